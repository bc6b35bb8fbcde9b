/*
 * Checks the texts and numbers a progress window shows for a transfer, with fixed times passed in
 * so that nothing waits on a clock. Time spans and percentages are tested alone first, then the
 * figures built from a TransferProgress, and last the remaining time, whose RemainingEstimate
 * keeps its text from one Tick to the next.
 */
#include "transfer/progress.h"

#include <gtest/gtest.h>

namespace pf {
namespace {

using namespace std::chrono_literals;

TEST(TransferFigures, TimeSpansShowHoursMinutesSecondsWithoutDays) {
    // Fractions of a second are cut, not rounded, a negative span shows as zero, and whole days
    // drop out: 25 h leaves 01:00:00.
    const struct {
        std::chrono::nanoseconds span;
        const char* text;
    } cases[] = {
        {0s, "00:00:00"},
        {999ms, "00:00:00"},
        {59s, "00:00:59"},
        {1h + 2min + 3s, "01:02:03"},
        {23h + 59min + 59s + 900ms, "23:59:59"},
        {25h, "01:00:00"},
        {-5s, "00:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TimeSpanText(c.span), c.text);
    }
}

TEST(TransferFigures, PercentIsTheFlooredShareOfTheWeight) {
    // 0.29 * 100 and 0.57 * 100 come out just below 29 and 57 in double, so flooring that product
    // would show one percent too little. A total of 0 gives 0, and a share outside 0 to 100 is
    // held at the nearer end.
    const struct {
        int64_t done, total;
        float percent;
    } cases[] = {
        {0, 0, 0},
        {5, 0, 0},
        {1, 3, 33},
        {2, 3, 66},
        {29, 100, 29},
        {57, 100, 57},
        {999, 1000, 99},
        {3, 3, 100},
        {-1, 3, 0},
        {4, 3, 100},
        {8000000000000000, 9000000000000000, 88},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.done) + " of " + std::to_string(c.total));
        EXPECT_EQ(PercentOf(c.done, c.total), c.percent);
    }
}

TEST(TransferFigures, TheWindowShowsCountsPercentTimeAndName) {
    const TimePoint start = TimePoint(1000h);
    TransferProgress p;
    p.copiedCount = 5;
    p.percent = 37;
    p.shownFileName = "Име - Заглавие.fb2";
    p.startTime = start;

    // 26 h and 65 s is 26:01:05, which shows as 02:01:05 once the day is dropped.
    const ProgressFigures f = FiguresOf(p, 12, start + 26h + 65s);
    EXPECT_EQ(f.wholePercent, 37);
    EXPECT_EQ(f.title, "37 % - копиране");
    EXPECT_EQ(f.percentText, "37 %");
    EXPECT_EQ(f.numberText, "5 / 12 файла");
    EXPECT_EQ(f.elapsedText, "Изминало време: 02:01:05");
    EXPECT_EQ(f.fileName, "Име - Заглавие.fb2");

    const ProgressFigures before = FiguresOf(TransferProgress{}, 0, start);
    EXPECT_EQ(before.title, "0 % - копиране");
    EXPECT_EQ(before.numberText, "0 / 0 файла");
    EXPECT_EQ(before.elapsedText, "Изминало време: 00:00:00");
}

TEST(TransferFigures, TheRemainingTimeIsEstimatedFromTheShareDone) {
    const TimePoint start = TimePoint(1000h);
    struct Tick {
        int64_t done, total;
        float percent;
        std::chrono::milliseconds at;  // after StartTime
        const char* text;
    };
    // The estimate is the time passed times the weight left over the weight done: 1 of 4 after 8 s
    // gives 8 * 3 / 1 = 24 s, and 2 of 4 after 10 s gives 10 s.
    const struct {
        const char* name;
        std::vector<Tick> ticks;
    } cases[] = {
        {"nothing before the first delay", {{1, 4, 25, 4999ms, "Оставащо време: Изчислява се..."}}},
        {"a quarter done after 8 s leaves 24 s",
         {{1, 4, 25, 8s, "Оставащо време: 00:00:24"}, {2, 4, 50, 10s, "Оставащо време: 00:00:10"}}},
        {"nothing done keeps the text",
         {{0, 4, 0, 6s, "Оставащо време: Изчислява се..."},
          {1, 4, 25, 8s, "Оставащо време: 00:00:24"},
          {1, 0, 0, 9s, "Оставащо време: 00:00:24"}}},
        {"100 shows zero and stays",
         {{4, 4, 100, 6s, "Оставащо време: 00:00:00"}, {1, 4, 25, 8s, "Оставащо време: 00:00:00"}}},
        {"days are not shown", {{1, 2, 50, 25h, "Оставащо време: 01:00:00"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemainingEstimate estimate;
        for (const Tick& t : c.ticks) {
            TransferProgress p;
            p.doneWeight = t.done;
            p.totalWeight = t.total;
            p.percent = t.percent;
            p.startTime = start;
            estimate.Tick(p, start + t.at);
            EXPECT_EQ(estimate.Finished(), t.text == std::string_view("Оставащо време: 00:00:00"));
            EXPECT_EQ(estimate.Text(), t.text);
        }
    }
}

TEST(TransferFigures, NoEstimateBeforeTheMainPassBegins) {
    // The test sets no start time, so even a finished share of 1 of 1 must not count as the end.
    RemainingEstimate estimate;
    TransferProgress p;
    p.doneWeight = p.totalWeight = 1;
    p.percent = 100;
    estimate.Tick(p, TimePoint(1000h));
    EXPECT_EQ(estimate.Text(), "Оставащо време: Изчислява се...");
    EXPECT_FALSE(estimate.Finished());
}

}  // namespace
}  // namespace pf
