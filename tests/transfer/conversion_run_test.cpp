// The transfer run converting FB2 books to EPUB: names, repeats, moves, failures, side-by-side
// conversions finished in work order, and stops. The converter here is a stand-in whose time
// and outcome the book's own bytes choose, so that the run's order and stops can be seen apart
// from any real book; the real converter goes through the same run in the end-to-end tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "library.h"
#include "platform/paths.h"
#include "support/http_server.h"
#include "transfer/transfer_plan.h"

namespace pf {
namespace {

namespace fs = std::filesystem;
using test::Library;
using test::Work;
using Files = std::map<std::string, std::string>;
using Clock = std::chrono::steady_clock;

std::atomic<int> g_running{0};      // stand-in conversions under way
std::atomic<int> g_mostRunning{0};  // the most seen at once

// "epub:" and the book's bytes. A book that says "slow" takes 300 ms, one that says "bad" is
// refused, one that says "endless" runs until it is asked to stop; a stopped one leaves no file.
EpubOutcome StandIn(std::string_view fb2, std::string_view epub, const std::atomic<bool>* stop) {
    std::ifstream in(NativePath(fb2), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int running = ++g_running;
    int most = g_mostRunning.load();
    while (running > most && !g_mostRunning.compare_exchange_weak(most, running)) {
    }
    const auto start = Clock::now();
    const bool endless = bytes.find("endless") != std::string::npos;
    const bool slow = bytes.find("slow") != std::string::npos;
    EpubOutcome outcome;
    while (endless || (slow && Clock::now() - start < std::chrono::milliseconds(300))) {
        if (stop->load()) {
            outcome.problem = kEpubStopped;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (outcome.problem.empty() && bytes.find("bad") != std::string::npos)
        outcome.problem = kEpubNotFb2;
    if (outcome.problem.empty())
        std::ofstream(NativePath(epub), std::ios::binary) << "epub:" << bytes;
    --g_running;
    return outcome;
}

// The stand-in for the length of a test.
class StandInConverter {
  public:
    explicit StandInConverter(size_t atOnce = 0) {
        g_mostRunning = 0;
        SetBookConverter(StandIn);
        SetPackingProcesses(atOnce);
    }
    ~StandInConverter() {
        SetBookConverter(nullptr);
        SetPackingProcesses(0);
    }
};

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::vector<std::string> Expanded(std::vector<std::string> lines, const Library& lib) {
    for (std::string& line : lines) {
        ReplaceAll(line, "{S}", lib.source.path().string());
        ReplaceAll(line, "{T}", lib.target.path().string());
    }
    return lines;
}

std::vector<std::string> SourceNames(const Library& lib) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : Library::Files(lib.source.path()))
        names.push_back(name);
    return names;
}

void Convert(Settings& s) {
    s.convertFB2ToEPUB = true;
}

// Works 1 to n titled as given; a source whose book text is set gets that text.
struct Book {
    std::string title;
    std::string text = "";  // empty: the library's "content <row>"
};

void SetBooks(Library& lib, const std::vector<Book>& books) {
    std::vector<Work> works;
    for (const Book& book : books)
        works.push_back({.title = book.title});
    lib.SetWorks(works);
    for (size_t row = 1; row <= books.size(); ++row) {
        if (!books[row - 1].text.empty())
            lib.source.Write(std::to_string(row) + ".fb2", books[row - 1].text);
    }
}

TEST(ConversionRun, NamesRepeatsMovesAndFailuresAsForAnyTarget) {
    const struct {
        const char* name;
        std::vector<Book> books;
        Files before;  // the target before; a name ending in "/" is a folder
        void (*adjust)(Settings&);
        TransferStatistics statistics;
        Files after;
        std::vector<std::string> sources;
        std::vector<std::string> log;
    } cases[] = {
        {"a book becomes its target name with .epub for .fb2, in the name's folders",
         {{"A\\Book"}},
         {},
         Convert,
         {1, 0, 0, 0},
         {{"A/", ""}, {"A/Book.epub", "epub:content 1"}},
         {"1.fb2"},
         {}},
        {"an FB2 of the name is in nobody's way",
         {{"Book"}},
         {{"Book.fb2", "old"}, {"Book.fb2.zip", "old"}},
         Convert,
         {1, 0, 0, 0},
         {{"Book.fb2", "old"}, {"Book.fb2.zip", "old"}, {"Book.epub", "epub:content 1"}},
         {"1.fb2"},
         {}},
        {"repeats numbered before .epub",
         {{"Book"}, {"Book"}},
         {{"Book.epub", "old"}},
         [](Settings& s) { s.convertFB2ToEPUB = s.copyDoubledFiles = true; },
         {2, 0, 0, 0},
         {{"Book.epub", "old"},
          {"Book_1.epub", "epub:content 1"},
          {"Book_2.epub", "epub:content 2"}},
         {"1.fb2", "2.fb2"},
         {}},
        {"repeats skipped and logged under the EPUB's name",
         {{"Book"}, {"Book"}},
         {},
         Convert,
         {1, 1, 1, 0},
         {{"Book.epub", "epub:content 1"}},
         {"1.fb2", "2.fb2"},
         {"Doubled file {S}/2.fb2 to {T}/Book.epub"}},
        {"both options on: converted, not packed",
         {{"Book"}},
         {},
         [](Settings& s) { s.convertFB2ToEPUB = s.compressFB2 = true; },
         {1, 0, 0, 0},
         {{"Book.epub", "epub:content 1"}},
         {"1.fb2"},
         {}},
        {"the option needs the extension .fb2 as written",
         {{"Book"}},
         {},
         [](Settings& s) { s.convertFB2ToEPUB = true, s.extension = ".FB2"; },
         {1, 0, 0, 0},
         {{"Book.FB2", "content 1"}},
         {"1.FB2"},
         {}},
        {"a move removes the source once its EPUB is in place",
         {{"A"}, {"B"}},
         {{"B.epub", "old"}},
         [](Settings& s) { s.convertFB2ToEPUB = s.moveFiles = true; },
         {1, 1, 1, 0},
         {{"A.epub", "epub:content 1"}, {"B.epub", "old"}},
         {"2.fb2"},
         {"Doubled file {S}/2.fb2 to {T}/B.epub"}},
        {"a book that cannot be converted: logged, nothing placed, its source kept when moving",
         {{"A", "bad 1"}, {"B"}, {"C", "bad 3"}},
         {},
         [](Settings& s) { s.convertFB2ToEPUB = s.moveFiles = s.copyDoubledFiles = true; },
         {1, 2, 0, 0},
         {{"B.epub", "epub:content 2"}},
         {"1.fb2", "3.fb2"},
         {"Cannot convert file 1", "Cannot convert file 3"}},
        {"a name the system refuses: a copy problem, the source kept",
         {{"Book"}},
         {{"Book.epub/", ""}},
         [](Settings& s) { s.convertFB2ToEPUB = s.moveFiles = true; },
         {0, 1, 0, 0},
         {{"Book.epub/", ""}},
         {"1.fb2"},
         {"Cannot copy file 1"}},
    };
    const StandInConverter converter;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Library lib;
        c.adjust(lib.settings);
        SetBooks(lib, c.books);
        for (const auto& [name, bytes] : c.before) {
            if (name.ends_with("/"))
                fs::create_directories(lib.target.path() / name);
            else
                lib.target.Write(name, bytes);
        }

        const TransferOutcome outcome = lib.Run();

        EXPECT_EQ(outcome.end, TransferEnd::Completed);
        EXPECT_EQ(outcome.statistics, c.statistics);
        EXPECT_EQ(outcome.HadProblems(), !c.log.empty() && !c.log[0].starts_with("Doubled"));
        EXPECT_EQ(Library::Files(lib.target.path()), c.after);
        EXPECT_EQ(SourceNames(lib), c.sources);
        EXPECT_EQ(lib.LogLines(), Expanded(c.log, lib));
    }
}

// Conversions that end out of work order, some refused, give the names, counts and log of one
// work at a time, with one conversion at a time or many side by side.
TEST(ConversionRun, ConversionsSideBySideKeepTheOrderOfNamesCountsAndLog) {
    const std::vector<Book> books = {{"A", "slow 1"}, {"B", "bad 2"},      {"A", "slow 3"}, {"C"},
                                     {"A"},           {"B", "slow bad 6"}, {"D", "slow 7"}};
    const struct {
        const char* name;
        void (*adjust)(Settings&);
        TransferStatistics statistics;
        Files after;
        std::vector<std::string> log;
    } cases[] = {
        {"repeats numbered",
         [](Settings& s) { s.convertFB2ToEPUB = s.copyDoubledFiles = true; },
         {5, 2, 0, 0},
         {{"A.epub", "epub:slow 1"},
          {"A_1.epub", "epub:slow 3"},
          {"C.epub", "epub:content 4"},
          {"A_2.epub", "epub:content 5"},
          {"D.epub", "epub:slow 7"}},
         {"Cannot convert file 2", "Cannot convert file 6"}},
        {"repeats skipped",
         Convert,
         {3, 4, 2, 0},
         {{"A.epub", "epub:slow 1"}, {"C.epub", "epub:content 4"}, {"D.epub", "epub:slow 7"}},
         {"Cannot convert file 2", "Doubled file {S}/3.fb2 to {T}/A.epub",
          "Doubled file {S}/5.fb2 to {T}/A.epub", "Cannot convert file 6"}},
    };
    for (const auto& c : cases) {
        for (const size_t atOnce : {size_t{1}, size_t{3}, size_t{16}}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(atOnce) + " at once");
            const StandInConverter converter(atOnce);
            Library lib;
            c.adjust(lib.settings);
            SetBooks(lib, books);

            const TransferOutcome outcome = lib.Run();

            EXPECT_EQ(outcome.end, TransferEnd::Completed);
            EXPECT_EQ(outcome.statistics, c.statistics);
            EXPECT_EQ(Library::Files(lib.target.path()), c.after);
            EXPECT_EQ(lib.LogLines(), Expanded(c.log, lib));
            // The progress counts the works placed so far, and reaches the end.
            ASSERT_FALSE(lib.sink.copiedCounts.empty());
            EXPECT_TRUE(std::is_sorted(lib.sink.copiedCounts.begin(), lib.sink.copiedCounts.end()));
            EXPECT_EQ(lib.sink.copiedCounts.back(), c.statistics.copied);
            EXPECT_EQ(lib.sink.percents.back(), 100.0f);
            EXPECT_LE(g_mostRunning.load(), static_cast<int>(atOnce));
            // The two slow books at the end: with room for more than one, side by side.
            if (atOnce > 1) {
                EXPECT_GT(g_mostRunning.load(), 1);
            }
        }
    }
}

// The window's Stop while books that would never end are converted side by side: they are
// asked to stop, the run ends soon after (the work in hand gets its second), and nothing but
// the complete EPUBs placed before is left: no temporary folder, no partial file. The sources
// stay, also when moving.
TEST(ConversionRun, AStopEndsTheConversionsInFlightAndLeavesOnlyCompleteFiles) {
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "moving" : "copying");
        const StandInConverter converter(4);
        Library lib;
        lib.settings.convertFB2ToEPUB = true;
        lib.settings.moveFiles = move;
        std::vector<Book> books = {{"A"}, {"B"}};
        for (int i = 3; i <= 12; ++i)
            books.push_back({"Book " + std::to_string(i), "endless " + std::to_string(i)});
        SetBooks(lib, books);
        std::optional<Clock::time_point> stopped;
        lib.sink.stopWhen = [&] {
            // Once all four conversions are under way.
            if (!stopped && g_running.load() == 4)
                stopped = Clock::now();
            return stopped.has_value();
        };

        const TransferOutcome outcome = lib.Run();
        const auto took = Clock::now() - stopped.value_or(Clock::now());

        EXPECT_EQ(outcome.end, TransferEnd::Stopped);
        ASSERT_TRUE(stopped.has_value());
        EXPECT_LT(took, std::chrono::seconds(3)) << "the conversions were not asked to stop";
        EXPECT_EQ(g_running.load(), 0);
        EXPECT_EQ(Library::Files(lib.target.path()),
                  (Files{{"A.epub", "epub:content 1"}, {"B.epub", "epub:content 2"}}));
        EXPECT_EQ(SourceNames(lib).size(), move ? 10u : 12u);
        EXPECT_TRUE(lib.LogLines().empty());
    }
}

// A server source: the book is downloaded into the work's folder first, then converted there.
TEST(ConversionRun, ABookFromAServerIsDownloadedThenConverted) {
    test::TempDir served;
    served.Write("text/1.fb2", "served 1");
    served.Write("text/3.fb2", "bad served 3");
    test::HttpServer server(served.path());
    const StandInConverter converter;
    Library lib;
    lib.settings.convertFB2ToEPUB = lib.settings.moveFiles = true;
    lib.settings.dirSource = server.Url("/");
    // Work 2 is not on the server: it answers 404.
    lib.SetWorks({{.title = "A", .weight = "1", .inSource = false},
                  {.title = "B", .weight = "1", .inSource = false},
                  {.title = "C", .weight = "1", .inSource = false}});

    const TransferOutcome outcome = lib.Run();
    EXPECT_EQ(outcome.statistics, (TransferStatistics{1, 2, 0, 0}));
    EXPECT_EQ(Library::Files(lib.target.path()), (Files{{"A.epub", "epub:served 1"}}));
    EXPECT_EQ(lib.LogLines(), std::vector<std::string>{"Cannot convert file 3"});
    EXPECT_EQ(served.Read("text/1.fb2"), "served 1");
}

// The EPUB keeps the book's modification time, as a copy does.
TEST(ConversionRun, TheEpubKeepsTheBooksModificationTime) {
    const auto dated = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 25);
    const StandInConverter converter;
    Library lib;
    lib.settings.convertFB2ToEPUB = true;
    lib.SetWorks({{.title = "Book"}});
    fs::last_write_time(lib.source.path() / "1.fb2", dated);
    ASSERT_EQ(lib.Run().statistics, (TransferStatistics{1, 0, 0, 0}));
    EXPECT_EQ(fs::last_write_time(lib.target.path() / "Book.epub"), dated);
}

// The names window and the dry run: the EPUB's name, and whether a file holds it.
TEST(ConversionRun, ThePlanShowsTheEpubNamesAndWhatStandsInTheWay) {
    Library lib;
    lib.settings.convertFB2ToEPUB = lib.settings.compressFB2 = true;
    lib.SetWorks({{.title = "Първа"}, {.title = "Втора"}, {.title = "Трета"}});
    lib.target.Write("Първа.fb2.zip", "packed before");
    lib.target.Write("Втора.epub", "converted before");
    lib.target.Write("Трета.fb2", "copied before");
    std::vector<std::string> targets;
    std::vector<PlanStatus> statuses;
    const std::optional<TransferPlan> plan = PlanTransfer(lib.catalogue, lib.settings);
    for (size_t i = 0; i < plan->Size(); ++i) {
        targets.emplace_back(plan->Target(i).substr(lib.target.path().string().size() + 1));
        statuses.push_back(plan->Status(i));
    }
    EXPECT_EQ(targets, (std::vector<std::string>{"Първа.epub", "Втора.epub", "Трета.epub"}));
    EXPECT_EQ(statuses,
              (std::vector<PlanStatus>{PlanStatus::New, PlanStatus::Skipped, PlanStatus::New}));
}

}  // namespace
}  // namespace pf
