#pragma once
// Small catalogues for the naming tests: a table of rows 0 to n with a few works filled in.

#include <algorithm>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"

namespace pf::test {

struct Work {
    size_t row = 1;  // also the Id cell, unless id is given
    std::string authors = "Име Фамилия";
    std::string title = "Заглавие";
    std::string series = "", seriesNumber = "", year = "", translators = "", form = "";
    std::string labels = "", votes = "", rating = "", books = "", added = "";
    std::string id = "";
};

inline Catalogue CatalogueOf(const std::vector<Work>& works, size_t rows = 0) {
    for (const Work& w : works)
        rows = std::max(rows, w.row);
    Catalogue c;
    c.programFolder = "\\opt\\pf";
    c.works = WorkTable(rows);
    for (const Work& w : works) {
        WorkTable& t = c.works;
        t.SetCell(w.row, Column::Id, w.id.empty() ? std::to_string(w.row) : w.id);
        t.SetCell(w.row, Column::Authors, w.authors);
        t.SetCell(w.row, Column::Title, w.title);
        t.SetCell(w.row, Column::Series, w.series);
        t.SetCell(w.row, Column::SeriesNumber, w.seriesNumber);
        t.SetCell(w.row, Column::Year, w.year);
        t.SetCell(w.row, Column::Translators, w.translators);
        t.SetCell(w.row, Column::Form, w.form);
        t.SetCell(w.row, Column::Labels, w.labels);
        t.SetCell(w.row, Column::Votes, w.votes);
        t.SetCell(w.row, Column::Rating, w.rating);
        t.SetCell(w.row, Column::Books, w.books);
        t.SetCell(w.row, Column::Added, w.added);
    }
    return c;
}

}  // namespace pf::test
