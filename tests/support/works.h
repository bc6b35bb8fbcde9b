#pragma once
// Test works: the cells a test cares about, made into a work table, a catalogue or an index
// file. A cell the work leaves unset takes the test's defaults, else stays empty.

#include <optional>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"

namespace pf::test {

using Cell = std::optional<std::string>;

// The stored cells in the index's column order, so that designated initialisers read as a row.
struct Work {
    size_t row = 0;  // 0: the row after the work before it (the first work is row 1)
    Cell id = {};    // unset: the row number
    Cell authors = {}, countries = {}, series = {}, seriesNumber = {}, title = {}, textField8 = {},
         year = {}, translators = {}, form = {}, labels = {}, votes = {}, rating = {}, books = {},
         added = {}, weight = {};
    bool selected = true;  // marked by a filter run over one criterion (MarkSelected)
    bool inSource = true;  // its file is in the source folder, where a test makes one
};

// The row of a work put alone into a table.
size_t RowOf(const Work& work);

// Rows 0 to the last work's row, or to `rows` when that is more; rows of no work stay empty.
WorkTable TableOf(const std::vector<Work>& works, const Work& defaults = {}, size_t rows = 0);

// The table in a catalogue whose program folder is `programFolder` (internal form).
Catalogue CatalogueOf(const std::vector<Work>& works, const Work& defaults,
                      std::string programFolder, size_t rows = 0);

// Marks rows as the last filter run over one criterion marks the works it selects.
void MarkSelected(Catalogue& catalogue, const std::vector<size_t>& rows);
// The rows of the works whose `selected` is set, in the table that TableOf makes of them.
std::vector<size_t> SelectedRows(const std::vector<Work>& works);

// The index file of the works: rows 1 to N, sixteen fields a line, TAB between fields and
// CR LF between lines, in Windows-1251.
std::string IndexBytes(const std::vector<Work>& works, const Work& defaults = {});

}  // namespace pf::test
