/*
 * Turns a list of test works into a work table, a catalogue holding that table, or the bytes of an
 * index file. Rows settles where each work stands, then SetCells writes its cells with the
 * defaults filling the gaps. IndexBytes builds the same table and reads it back, so a file and a
 * table made from one list agree. SelectedRows numbers the works through Rows too, which lets its
 * result go straight to MarkSelected for a catalogue made from the same list.
 */
#include "support/works.h"

#include <algorithm>
#include <utility>

#include "base/cp1251.h"

namespace pf::test {
namespace {

// Each stored cell of a work with its column.
const std::pair<Column, Cell Work::*> kCells[] = {
    {Column::Authors, &Work::authors}, {Column::Countries, &Work::countries},
    {Column::Series, &Work::series},   {Column::SeriesNumber, &Work::seriesNumber},
    {Column::Title, &Work::title},     {Column::TextField8, &Work::textField8},
    {Column::Year, &Work::year},       {Column::Translators, &Work::translators},
    {Column::Form, &Work::form},       {Column::Labels, &Work::labels},
    {Column::Votes, &Work::votes},     {Column::Rating, &Work::rating},
    {Column::Books, &Work::books},     {Column::Added, &Work::added},
    {Column::Weight, &Work::weight},
};

// The row of every work, in list order.
std::vector<size_t> Rows(const std::vector<Work>& works) {
    std::vector<size_t> rows;
    size_t previous = 0;
    for (const Work& w : works) {
        // An explicit row also moves the count for the works after it: rows 0, 5, 0 become 1, 5,
        // 6.
        previous = w.row != 0 ? w.row : previous + 1;
        rows.push_back(previous);
    }
    return rows;
}

void SetCells(WorkTable& table, size_t row, const Work& w, const Work& defaults) {
    // The work's own id wins, then the default id, then the row number.
    const Cell& id = w.id ? w.id : defaults.id;
    table.SetCell(row, Column::Id, id ? *id : std::to_string(row));
    for (const auto& [column, member] : kCells) {
        // A cell set to an empty string counts as set and hides the default.
        const Cell& cell = (w.*member) ? w.*member : defaults.*member;
        if (cell)
            table.SetCell(row, column, *cell);
    }
}

}  // namespace

size_t RowOf(const Work& work) {
    // Agrees with what Rows gives for a list of one work.
    return work.row != 0 ? work.row : 1;
}

WorkTable TableOf(const std::vector<Work>& works, const Work& defaults, size_t rows) {
    const std::vector<size_t> placed = Rows(works);
    // The largest row counts, since explicit rows may go backwards: 5 then 2 still needs row 5.
    for (size_t row : placed)
        rows = std::max(rows, row);
    WorkTable table(rows);
    for (size_t i = 0; i < works.size(); ++i)
        SetCells(table, placed[i], works[i], defaults);
    return table;
}

Catalogue CatalogueOf(const std::vector<Work>& works, const Work& defaults,
                      std::string programFolder, size_t rows) {
    Catalogue catalogue;
    catalogue.programFolder = std::move(programFolder);
    catalogue.works = TableOf(works, defaults, rows);
    return catalogue;
}

void MarkSelected(Catalogue& catalogue, const std::vector<size_t>& rows) {
    catalogue.filter = {.activeCriteria = 1, .matchTotal = 0};
    // Rows are expected to be distinct, as each entry adds one to matchTotal.
    for (size_t row : rows) {
        catalogue.works.SetMatchCount(row, 1);
        // The match count is held both as a number and as cell text, so both are written.
        catalogue.works.SetCell(row, Column::MatchCount, "1");
        ++catalogue.filter.matchTotal;
    }
}

std::vector<size_t> SelectedRows(const std::vector<Work>& works) {
    const std::vector<size_t> placed = Rows(works);
    std::vector<size_t> rows;
    for (size_t i = 0; i < works.size(); ++i) {
        if (works[i].selected)
            rows.push_back(placed[i]);
    }
    return rows;
}

std::string IndexBytes(const std::vector<Work>& works, const Work& defaults) {
    const WorkTable table = TableOf(works, defaults);
    std::string text;
    // Row 0 is left out, and a row without a work still gives its line of TABs, so line N stays
    // row N.
    for (size_t row = 1; row <= table.WorkCount(); ++row) {
        // Separators go before all but the first line, so the text has no CR LF at its end.
        if (row > 1)
            text += "\r\n";
        for (size_t column = 0; column < kStoredColumns; ++column) {
            if (column > 0)
                text += '\t';
            text += table.Raw(row, static_cast<Column>(column));
        }
    }
    return text;
}

}  // namespace pf::test
