#pragma once
// Small catalogues for the result tests: a few works with the cells the list, the export and
// the opening read, in a program folder of their own, and a sink that records what it is told.

#include <string>
#include <vector>

#include "base/sink.h"
#include "catalogue/catalogue.h"
#include "results/sort_keys.h"
#include "support/temp_dir.h"
#include "support/works.h"

namespace pf::test {

// Work k of the list is row and work number k. `selected` lists the rows the last filter run
// marked (one active criterion); every work is selected when it is empty.
inline Catalogue MakeCatalogue(const TempDir& dir, const std::vector<Work>& works,
                               const std::vector<size_t>& selected = {}) {
    Catalogue c = CatalogueOf(works, {}, dir.internal());
    if (!selected.empty())
        MarkSelected(c, selected);
    else
        c.filter.matchTotal = static_cast<int32_t>(works.size());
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
