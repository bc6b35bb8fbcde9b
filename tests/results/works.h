#pragma once
// Small catalogues for the result tests: a few works with the cells the list, the export and
// the opening read, in a program folder of their own, and a sink that records what it is told.

#include <string>
#include <vector>

#include "base/sink.h"
#include "catalogue/catalogue.h"
#include "results/sort_keys.h"
#include "support/temp_dir.h"

namespace pf::test {

struct Work {
    std::string authors;
    std::string title;
    std::string series = "";
    std::string seriesNumber = "";
    std::string year = "";
    std::string labels = "";
    std::string added = "";
    std::string rating = "";
};

// Work k of the list is row and work number k. `selected` lists the rows the last filter run
// marked (one active criterion); every work is selected when it is empty.
inline Catalogue MakeCatalogue(const TempDir& dir, const std::vector<Work>& works,
                               const std::vector<size_t>& selected = {}) {
    Catalogue c;
    c.programFolder = dir.internal();
    c.works = WorkTable(works.size());
    for (size_t row = 1; row <= works.size(); ++row) {
        const Work& w = works[row - 1];
        c.works.SetCell(row, Id, std::to_string(row));
        c.works.SetCell(row, Authors, w.authors);
        c.works.SetCell(row, Title, w.title);
        c.works.SetCell(row, Series, w.series);
        c.works.SetCell(row, SeriesNumber, w.seriesNumber);
        c.works.SetCell(row, Year, w.year);
        c.works.SetCell(row, Labels, w.labels);
        c.works.SetCell(row, Added, w.added);
        c.works.SetCell(row, Rating, w.rating);
    }
    if (!selected.empty()) {
        c.filter.activeCriteria = 1;
        c.filter.matchTotal = static_cast<int32_t>(selected.size());
        for (size_t row : selected) {
            c.works.SetMatchCount(row, 1);
            c.works.SetCell(row, MatchCount, "1");
        }
    } else {
        c.filter.matchTotal = static_cast<int32_t>(works.size());
    }
    return c;
}

// Records every message; answers questions with `answer`.
class RecordingSink : public Sink {
  public:
    explicit RecordingSink(bool answer = false) : m_answer(answer) {}
    void Tell(const UserMessage& message) override { told.push_back(message); }
    bool Ask(const UserMessage& question) override {
        asked.push_back(question);
        return m_answer;
    }
    std::vector<UserMessage> told;
    std::vector<UserMessage> asked;

  private:
    bool m_answer;
};

// The works of a sort list, in its order.
inline std::vector<size_t> RowsOf(const SortKeyList& list) {
    std::vector<size_t> rows;
    for (const auto& e : list)
        rows.push_back(e.row);
    return rows;
}

}  // namespace pf::test
