#include "transfer/transfer_plan.h"

#include <gtest/gtest.h>

#include "library.h"

namespace pf::test {
namespace {

TEST(TransferPlan, NamesTheSelectedWorksAndWhatStandsInTheWay) {
    Library library;
    library.SetWorks({{.title = "Първа"},
                      {.title = "Втора", .selected = false},
                      {.title = "Трета", .inSource = false},
                      {.title = "Четвърта"},
                      {.title = "Пета"}});
    library.target.Write("Четвърта.fb2", "there before");
    library.target.Write("Пета.fb2.zip", "packed before");
    const auto before = Library::Files(library.target.path());

    struct Case {
        bool pack;
        std::vector<size_t> rows, missing, existing;
    };
    const Case cases[] = {
        {false, {1, 3, 4, 5}, {3}, {4}},
        {true, {1, 3, 4, 5}, {3}, {4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pack);
        library.settings.compressFB2 = c.pack;
        std::vector<size_t> rows, missing, existing;
        for (const PlannedCopy& copy : PlanTransfer(library.catalogue, library.settings)) {
            rows.push_back(copy.row);
            if (copy.sourceMissing)
                missing.push_back(copy.row);
            if (copy.targetExists)
                existing.push_back(copy.row);
            EXPECT_EQ(copy.source,
                      (library.source.path() / (std::to_string(copy.row) + ".fb2")).string());
            EXPECT_EQ(copy.target.substr(0, library.target.path().string().size() + 1),
                      library.target.path().string() + "/");
        }
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(missing, c.missing);
        EXPECT_EQ(existing, c.existing);
    }
    EXPECT_EQ(Library::Files(library.target.path()), before) << "the plan touches nothing";
}

}  // namespace
}  // namespace pf::test
