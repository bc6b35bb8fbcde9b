/*
 * Compares a transfer plan with the transfer that follows it. For each case the plan is made over
 * a prepared target folder, checked row by row and shown to leave the folder alone; then the real
 * run works from the same catalogue and settings, and its files and counts must match the plan's.
 * The order matters, since a plan made after the run would find the names already taken.
 */
#include "transfer/transfer_plan.h"

#include <gtest/gtest.h>

#include <set>

#include "library.h"

namespace pf::test {
namespace {

// A planned row with the temporary folder's random path cut off, so that a case can spell out its
// target in full.
struct Planned {
    std::string target;  // under the target folder
    PlanStatus status;
    bool operator==(const Planned&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the rows when a
// comparison of plans fails.
void PrintTo(const Planned& p, std::ostream* out) {
    *out << p.target << " " << StatusText(p.status);
}

// The plan names what the copy then writes: the files the run leaves in the target are those
// there before and the targets planned as new or numbered, and its counts are the plan's.
TEST(TransferPlan, NamesWhatTheCopyThenWrites) {
    using enum PlanStatus;
    struct Case {
        const char* name;
        bool pack, number;
        std::vector<Work> works;
        std::vector<std::string> before;
        std::vector<Planned> planned;
    };
    const Work missingБ = {.title = "Б", .inSource = false};
    // In the first numbering case А.fb2 and А_1.fb2 are on disk, so the first А becomes А_2; the
    // second becomes А_3 because the plan also counts the names it has itself given out, though
    // nothing is written yet. While packing, the file А_1.fb2 does not block А_1.fb2.zip, as only
    // the archive's name counts.
    const Case cases[] = {
        {"a free name, a taken one and a missing source",
         false,
         false,
         {{.title = "А"}, {.title = "Б"}, {.title = "В", .inSource = false}},
         {"Б.fb2"},
         {{"А.fb2", New}, {"Б.fb2", Skipped}, {"В.fb2", NoSource}}},
        {"packing: the archive's name, and only an archive stands in the way",
         true,
         false,
         {{.title = "А"}, {.title = "Б"}, {.title = "В"}},
         {"Б.fb2.zip", "В.fb2"},
         {{"А.fb2.zip", New}, {"Б.fb2.zip", Skipped}, {"В.fb2.zip", New}}},
        {"numbering past the taken names and the run's own",
         false,
         true,
         {{.title = "А"}, {.title = "А"}, {.title = "Б"}, {.title = "Б"}},
         {"А.fb2", "А_1.fb2"},
         {{"А_2.fb2", Numbered}, {"А_3.fb2", Numbered}, {"Б.fb2", New}, {"Б_1.fb2", Numbered}}},
        {"numbering while packing",
         true,
         true,
         {{.title = "А"}, {.title = "А"}},
         {"А.fb2.zip", "А_1.fb2"},
         {{"А_1.fb2.zip", Numbered}, {"А_2.fb2.zip", Numbered}}},
        {"a repeat within the run is skipped",
         false,
         false,
         {{.title = "А"}, {.title = "А"}},
         {},
         {{"А.fb2", New}, {"А.fb2", Skipped}}},
        {"a missing source under a taken name is a repeat",
         false,
         false,
         {missingБ},
         {"Б.fb2"},
         {{"Б.fb2", Skipped}}},
        {"a missing source under a taken name, numbered",
         false,
         true,
         {missingБ},
         {"Б.fb2"},
         {{"Б_1.fb2", NoSource}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Library lib;
        lib.settings.compressFB2 = c.pack;
        lib.settings.copyDoubledFiles = c.number;
        lib.SetWorks(c.works);
        std::set<std::string> expected;
        for (const std::string& name : c.before) {
            lib.target.Write(name, "there before");
            expected.insert(name);
        }
        const auto before = Library::Files(lib.target.path());

        const std::optional<TransferPlan> plan = PlanTransfer(lib.catalogue, lib.settings);
        ASSERT_TRUE(plan);
        EXPECT_EQ(Library::Files(lib.target.path()), before) << "the plan touches nothing";
        std::vector<Planned> planned;
        const std::string folder = lib.target.path().string() + "/";
        for (size_t i = 0; i < plan->Size(); ++i) {
            // Rows count from 1 and the cases leave no work unselected, so entry i of the plan is
            // row i + 1.
            EXPECT_EQ(plan->Row(i), i + 1);
            EXPECT_EQ(plan->Source(i),
                      (lib.source.path() / (std::to_string(i + 1) + ".fb2")).string());
            ASSERT_TRUE(plan->Target(i).starts_with(folder)) << plan->Target(i);
            planned.push_back(
                {std::string(plan->Target(i).substr(folder.size())), plan->Status(i)});
            // Skipped and NoSource rows add no file: the first keeps what is there, the second has
            // nothing to copy.
            if (plan->Status(i) == New || plan->Status(i) == Numbered)
                expected.insert(planned.back().target);
        }
        EXPECT_EQ(planned, c.planned);

        const TransferOutcome outcome = lib.Run();
        ASSERT_EQ(outcome.end, TransferEnd::Completed);
        std::set<std::string> written;
        for (const auto& [name, bytes] : Library::Files(lib.target.path()))
            written.insert(name);
        EXPECT_EQ(written, expected);
        EXPECT_EQ(outcome.statistics.copied, plan->Count(New) + plan->Count(Numbered));
        EXPECT_EQ(outcome.statistics.doubled, plan->Count(Skipped));
        EXPECT_EQ(outcome.statistics.missing, plan->Count(NoSource));
    }
}

// A stop ends the plan at the next work; the count of works planned goes up as it runs.
TEST(TransferPlan, AStopEndsItAndTheCountFollows) {
    Library lib;
    lib.SetWorks({{.title = "А"}, {.title = "Б"}, {.title = "В"}});
    std::atomic<bool> stop{false};
    std::atomic<size_t> done{0};
    const std::optional<TransferPlan> plan =
        PlanTransfer(lib.catalogue, lib.settings, {&stop, &done});
    ASSERT_TRUE(plan);
    EXPECT_EQ(done.load(), 3u);
    EXPECT_EQ(plan->Count(PlanStatus::New), 3u);
    // The flag is already up when the second plan starts, so the result is an empty optional and
    // not a plan with fewer rows.
    stop = true;
    EXPECT_FALSE(PlanTransfer(lib.catalogue, lib.settings, {&stop, &done}));
}

}  // namespace
}  // namespace pf::test
