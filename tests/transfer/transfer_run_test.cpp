/*
 * Runs whole transfers between temporary folders and compares what they leave behind: the end, the
 * statistics, the files, the log and what the sink was told. A test changes the settings, calls
 * SetWorks, prepares the target, calls Run and then reads the folders. The sink doubles as a hook,
 * since the run asks it for a stop while it works: a test can count those calls, change the index
 * or press Stop at a chosen moment. Packing is steered by a shell script named 7za in the program
 * folder, where it comes before PATH.
 */
#include "transfer/transfer_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "base/cp1251.h"
#include "library.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "support/exfat_stick.h"
#include "support/http_server.h"
#include "support/processes.h"

namespace pf {
namespace {

namespace fs = std::filesystem;
using test::Library;
using test::Work;
using Files = std::map<std::string, std::string>;

// The search goes on after the inserted text, so a replacement that contains the searched text is
// not replaced again and the loop ends.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// A name ending in "/" makes a folder, the same form in which Library::Files lists one, so a case
// can give equal entries for before and after the run.
void Put(const test::TempDir& dir, const Files& files) {
    for (const auto& [name, bytes] : files) {
        if (name.ends_with("/"))
            fs::create_directories(dir.path() / name);
        else
            dir.Write(name, bytes);
    }
}

const UserMessage kStopped{"Процесът е спрян от потребителя.", "Стоп", MessageIcon::None};

// One run of the table below. The four statistics are the works copied, the works not copied, and
// how many of the latter were repeats or had no source: {7, 3, 2, 1} is 7 copied and 3 not, of
// which 2 were repeats and 1 was missing. A copy that fails for another reason raises only the
// second number.
struct Case {
    const char* name;
    std::vector<Work> works;
    Files before;  // the target folder before the run; a name ending in "/" is a folder
    void (*adjust)(Settings&);
    TransferStatistics statistics;
    Files after;                       // the whole target folder afterwards
    std::vector<std::string> sources;  // the files left in the source folder
    // "{S}" and "{T}" stand for the native source and target folders.
    std::vector<std::string> log;
};

void Nothing(Settings&) {}
void Repeats(Settings& s) {
    s.copyDoubledFiles = true;
}
void Pack(Settings& s) {
    s.compressFB2 = true;
}
void PackRepeats(Settings& s) {
    s.compressFB2 = s.copyDoubledFiles = true;
}
void Move(Settings& s) {
    s.moveFiles = true;
}

// The entry carries the name of the target file, Book.fb2, and not that of the source, 1.fb2.
const std::string kZip1 = "zip:Book.fb2=content 1;";

TEST(TransferRun, CopiesNumbersPacksAndCountsEveryWork) {
    // With Book.fb2 in the target and repeats numbered, the first work becomes Book_1 and the
    // second Book_2. When packing, only Book.fb2.zip counts as taken, so a plain Book.fb2 stays
    // untouched beside the new archive. A folder called Book.fb2 is no repeat but a failed copy,
    // logged with the row number.
    const Case cases[] = {
        {"nothing selected", {{.selected = false}}, {}, Nothing, {0, 0, 0, 0}, {}, {"1.fb2"}, {}},
        {"a repeated name gets the next free number",
         {{.title = "Book"}, {.title = "Book"}},
         {{"Book.fb2", "old"}},
         Repeats,
         {2, 0, 0, 0},
         {{"Book.fb2", "old"}, {"Book_1.fb2", "content 1"}, {"Book_2.fb2", "content 2"}},
         {"1.fb2", "2.fb2"},
         {}},
        {"numbering while packing looks at the archives",
         {{.title = "Book"}},
         {{"Book.fb2.zip", "old"}},
         PackRepeats,
         {1, 0, 0, 0},
         {{"Book.fb2.zip", "old"}, {"Book_1.fb2.zip", "zip:Book_1.fb2=content 1;"}},
         {"1.fb2"},
         {}},
        {"repeats off: an existing name is skipped and logged",
         {{.title = "Книга"}},
         {{"Книга.fb2", "старо"}},
         Nothing,
         {0, 1, 1, 0},
         {{"Книга.fb2", "старо"}},
         {"1.fb2"},
         {"Doubled file {S}/1.fb2 to {T}/Книга.fb2"}},
        {"repeats off while packing: the archive is the name that counts",
         {{.title = "Book"}},
         {{"Book.fb2.zip", "old"}},
         Pack,
         {0, 1, 1, 0},
         {{"Book.fb2.zip", "old"}},
         {"1.fb2"},
         {"Doubled file {S}/1.fb2 to {T}/Book.fb2.zip"}},
        {"packing leaves an unpacked file of the name as it was",
         {{.title = "Book"}},
         {{"Book.fb2", "old"}},
         Pack,
         {1, 0, 0, 0},
         {{"Book.fb2", "old"}, {"Book.fb2.zip", kZip1}},
         {"1.fb2"},
         {}},
        {"packing makes the name's folders",
         {{.title = "A\\B\\Book"}},
         {},
         Pack,
         {1, 0, 0, 0},
         {{"A/", ""}, {"A/B/", ""}, {"A/B/Book.fb2.zip", "zip:Book.fb2=content 1;"}},
         {"1.fb2"},
         {}},
        {"the pack option leaves other extensions alone",
         {{.title = "Book"}},
         {},
         [](Settings& s) { s.compressFB2 = true, s.extension = ".epub"; },
         {1, 0, 0, 0},
         {{"Book.epub", "content 1"}},
         {"1.epub"},
         {}},
        {"the pack option needs the extension in small letters",
         {{.title = "Book"}},
         {},
         [](Settings& s) { s.compressFB2 = true, s.extension = ".FB2"; },
         {1, 0, 0, 0},
         {{"Book.FB2", "content 1"}},
         {"1.FB2"},
         {}},
        {"move on one file system takes the file away",
         {{.title = "Book"}},
         {},
         Move,
         {1, 0, 0, 0},
         {{"Book.fb2", "content 1"}},
         {},
         {}},
        {"move and pack",
         {{.title = "Book"}},
         {},
         [](Settings& s) { s.moveFiles = s.compressFB2 = true; },
         {1, 0, 0, 0},
         {{"Book.fb2.zip", kZip1}},
         {},
         {}},
        {"move while packing beside an unpacked file of the name: the moved file is packed",
         {{.title = "Book"}},
         {{"Book.fb2", "old"}},
         [](Settings& s) { s.moveFiles = s.compressFB2 = true; },
         {1, 0, 0, 0},
         {{"Book.fb2", "old"}, {"Book.fb2.zip", kZip1}},
         {},
         {}},
        {"move onto a name taken by a file: a repeat, the source stays",
         {{.title = "Book"}},
         {{"Book.fb2", "old"}},
         Move,
         {0, 1, 1, 0},
         {{"Book.fb2", "old"}},
         {"1.fb2"},
         {"Doubled file {S}/1.fb2 to {T}/Book.fb2"}},
        {"move onto a name the system refuses",
         {{.title = "Book"}},
         {{"Book.fb2/", ""}},
         Move,
         {0, 1, 0, 0},
         {{"Book.fb2/", ""}},
         {"1.fb2"},
         {"Cannot copy file 1"}},
        {"a copy that cannot be put in place leaves nothing behind",
         {{.title = "Book"}},
         {{"Book.fb2/", ""}},
         Nothing,
         {0, 1, 0, 0},
         {{"Book.fb2/", ""}},
         {"1.fb2"},
         {"Cannot copy file 1"}},
        {"7 copied, 2 repeats, 1 missing among unselected works",
         {{.title = "T1"},
          {.title = "skip", .selected = false},
          {.title = "T2", .weight = ""},
          {.title = "Old1"},
          {.title = "T3", .weight = "abc"},
          {.title = "T4"},
          {.title = "gone", .weight = "10", .inSource = false},
          {.title = "T5"},
          {.title = "skip", .weight = "10", .selected = false, .inSource = false},
          {.title = "Old2"},
          {.title = "T6"},
          {.title = "T7", .weight = "0"}},
         {{"Old1.fb2", "old 1"}, {"Old2.fb2", "old 2"}},
         Nothing,
         {7, 3, 2, 1},
         {{"Old1.fb2", "old 1"},
          {"Old2.fb2", "old 2"},
          {"T1.fb2", "content 1"},
          {"T2.fb2", "content 3"},
          {"T3.fb2", "content 5"},
          {"T4.fb2", "content 6"},
          {"T5.fb2", "content 8"},
          {"T6.fb2", "content 11"},
          {"T7.fb2", "content 12"}},
         {"1.fb2", "10.fb2", "11.fb2", "12.fb2", "2.fb2", "3.fb2", "4.fb2", "5.fb2", "6.fb2",
          "8.fb2"},
         {"Doubled file {S}/4.fb2 to {T}/Old1.fb2", "Doubled file {S}/10.fb2 to {T}/Old2.fb2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Library lib;
        // The changes come before SetWorks because the source files are written with the extension
        // from the settings: 1.epub in the .epub case, not 1.fb2.
        c.adjust(lib.settings);
        lib.SetWorks(c.works);
        Put(lib.target, c.before);

        const TransferOutcome outcome = lib.Run();

        EXPECT_EQ(outcome.end, TransferEnd::Completed);
        EXPECT_EQ(outcome.statistics, c.statistics);
        EXPECT_EQ(lib.sink.statistics, c.statistics);
        EXPECT_TRUE(lib.sink.told.empty());
        EXPECT_EQ(Library::Files(lib.target.path()), c.after);
        // The names come out of a map in byte order, which is why the last case lists 10.fb2,
        // 11.fb2 and 12.fb2 before 2.fb2.
        std::vector<std::string> sources;
        for (const auto& [name, bytes] : Library::Files(lib.source.path()))
            sources.push_back(name);
        EXPECT_EQ(sources, c.sources);
        // The temporary folders have new paths for each case, so the placeholders can be filled in
        // only here, in a copy of the const case.
        std::vector<std::string> log = c.log;
        for (std::string& line : log) {
            ReplaceAll(line, "{S}", lib.source.path().string());
            ReplaceAll(line, "{T}", lib.target.path().string());
        }
        EXPECT_EQ(lib.LogLines(), log);
    }
}

TEST(TransferRun, TheLogIsWindows1251WithCrLfAndGrowsAcrossRuns) {
    Library lib;
    lib.SetWorks({{.title = "Книга"}});
    lib.target.Write("Книга.fb2", "старо");
    // The old file stands in the way both times, so the second run must add its line after the
    // first one's and not start the log afresh.
    lib.Run();
    lib.Run();
    const std::string line = "Doubled file " + lib.source.path().string() + "/1.fb2 to " +
                             lib.target.path().string() + "/Книга.fb2\r\n";
    // The raw bytes are compared because LogLines decodes them and would not show the encoding
    // itself.
    EXPECT_EQ(lib.program.Read("pavrenta.filter.err"), cp1251::Encode(line + line));
}

TEST(TransferRun, ProgressGoesByRoundedWeightAndEndsAt100) {
    // In the first case the selected weights make 1 + 3 + 0 = 4: A gives 25, the unselected B
    // repeats 25, C reaches 4 of 4, D adds nothing, and the closing state is the fifth entry.
    // Twenty nines exceed what a 64-bit integer holds, so in the last case A adds nothing to the
    // total and B alone gives 4 of 4.
    const struct {
        const char* name;
        std::vector<Work> works;
        std::vector<float> percents;  // after every row, then at the end
        std::vector<std::string> log;
    } cases[] = {
        {"weights of selected works only",
         {{.title = "A", .weight = "1"},
          {.title = "B", .weight = "100", .selected = false},
          {.title = "C", .weight = "3"},
          {.title = "D", .weight = "0"}},
         {25, 25, 100, 100, 100},
         {}},
        // Half to even at every addition: 2, then 4 (half up would give 3, then 5: 66 %).
        {"each sum is brought to a whole number",
         {{.title = "A", .weight = "2.5"}, {.title = "B", .weight = "1.5"}},
         {50, 100, 100},
         {}},
        {"no weight at all stays at 0 until the end",
         {{.title = "A", .weight = "0"}, {.title = "B", .weight = ""}},
         {0, 0, 100},
         {}},
        {"a weight that cannot be added counts as none",
         {{.title = "A", .weight = std::string(20, '9')}, {.title = "B", .weight = "4"}},
         {0, 100, 100},
         {"Cannot copy file 1", "Cannot copy file 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Library lib;
        lib.SetWorks(c.works);
        ASSERT_EQ(lib.Run().end, TransferEnd::Completed);
        EXPECT_EQ(lib.sink.percents, c.percents);
        EXPECT_EQ(lib.LogLines(), c.log);
    }
}

TEST(TransferRun, ReportsHeadingStartTimeAndCopiedCountsAsItGoes) {
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "move" : "copy");
        Library lib;
        lib.settings.moveFiles = move;
        lib.SetWorks(
            {{.title = "A"}, {.title = "B", .weight = "1", .inSource = false}, {.title = "C"}});
        lib.Run();
        EXPECT_EQ(lib.sink.headings, std::vector<std::string>{move ? "pavrenta.filter - преместване"
                                                                   : "pavrenta.filter - копиране"});
        // The sink's clock stands still at a fixed value, so equality shows that the start time
        // was taken from Now and not from the system clock.
        EXPECT_EQ(lib.sink.started, lib.sink.now);
        // One entry for each of the three rows and one for the end; the missing B leaves the count
        // at 1.
        EXPECT_EQ(lib.sink.copiedCounts, (std::vector<int32_t>{1, 1, 2, 2}));
    }
}

const UserMessage kServerRefused{
    "Сървъра на Паврента може да се използва само\r\nза единично сваляне на файлове от списъка с "
    "резултат от филтриране.",
    "Грешка", MessageIcon::Exclamation};
const UserMessage kNoSource{"Директорията-източник не съществува", "Грешка",
                            MessageIcon::Information};
const UserMessage kMakeTarget{
    "Директорията-цел не съществува.\r\nДа се направи ли опит за създаването и?", "Грешка",
    MessageIcon::None};
const UserMessage kTargetNotMade{"Не може да бъде създадена директорията-цел.", "Грешка",
                                 MessageIcon::Information};

TEST(TransferRun, ChecksTheServerAndBothFoldersBeforeAnything) {
    const struct {
        const char* name;
        void (*adjust)(Library&);
        bool answer;
        std::vector<UserMessage> asked, told;
        std::vector<std::string> log;
    } cases[] = {
        {"the library's server",
         [](Library& l) { l.settings.dirSource = "http://library.example"; },
         true,
         {},
         {kServerRefused},
         {}},
        {"the library's server with a path, in other letter case",
         [](Library& l) { l.settings.dirSource = "HTTP://Library.EXAMPLE/text/"; },
         true,
         {},
         {kServerRefused},
         {}},
        {"a missing source folder",
         [](Library& l) { l.settings.dirSource = (l.source.path() / "нищо").string(); },
         true,
         {},
         {kNoSource},
         {}},
        {"a server address in capitals is a folder",
         [](Library& l) { l.settings.dirSource = "HTTP://127.0.0.1:9/"; },
         true,
         {},
         {kNoSource},
         {}},
        {"a missing target folder, not to be made",
         [](Library& l) { l.settings.dirTarget = (l.target.path() / "нова/цел").string(); },
         false,
         {kMakeTarget},
         {},
         {}},
        {"a target folder that cannot be made",
         [](Library& l) {
             // A plain file stands where a parent folder would have to be, so making the folder
             // fails whatever rights the test runs with.
             l.target.Write("файл", "");
             l.settings.dirTarget = (l.target.path() / "файл/цел").string();
         },
         true,
         {kMakeTarget},
         {kTargetNotMade},
         {"Cannot copy file 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Library lib;
        lib.SetWorks({{.title = "Book"}});
        lib.sink.answer = c.answer;
        c.adjust(lib);
        // Taken after adjust, because one case itself puts a file into the target.
        const Files targetBefore = Library::Files(lib.target.path());

        EXPECT_EQ(lib.Run().end, TransferEnd::CheckFailed);
        EXPECT_EQ(lib.sink.asked, c.asked);
        EXPECT_EQ(lib.sink.told, c.told);
        // A target that cannot be made is logged as file 0: rows start at 1, and none is in hand
        // yet.
        EXPECT_EQ(lib.LogLines(), c.log);
        EXPECT_FALSE(lib.sink.statistics.has_value());
        EXPECT_FALSE(lib.sink.started.has_value());
        EXPECT_EQ(Library::Files(lib.target.path()), targetBefore);
        EXPECT_TRUE(lib.source.Exists("1.fb2"));
    }
}

TEST(TransferRun, CopiedFilesGetTheModeOfAnOrdinaryNewFile) {
    Library lib;
    lib.SetWorks({{.title = "Book"}});
    // An ordinary new file asks for 0666, and the mask 027 takes away group write and all rights
    // of others, which leaves 0640. The mask belongs to the whole process, so it is put back
    // straight after the run.
    const mode_t old = ::umask(027);
    lib.Run();
    ::umask(old);
    EXPECT_EQ(fs::status(lib.target.path() / "Book.fb2").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(TransferRun, NoLibraryAddressRefusesNoSource) {
    Library lib;
    lib.settings.libraryAddress = "";
    lib.SetWorks({{.title = "Book"}});
    EXPECT_EQ(lib.Run().end, TransferEnd::Completed);
    EXPECT_TRUE(lib.sink.told.empty());
    EXPECT_EQ(lib.target.Read("Book.fb2"), "content 1");
}

TEST(TransferRun, MakesAMissingTargetFolderWhenTheAnswerIsYes) {
    Library lib;
    lib.SetWorks({{.title = "Book"}});
    lib.sink.answer = true;
    lib.settings.dirTarget = (lib.target.path() / "нова/цел").string();
    EXPECT_EQ(lib.Run().end, TransferEnd::Completed);
    EXPECT_EQ(lib.sink.asked, std::vector<UserMessage>{kMakeTarget});
    EXPECT_EQ(lib.target.Read("нова/цел/Book.fb2"), "content 1");
}

TEST(TransferRun, AStopEndsTheRunAfterTheRowInHandKeepingItsFiles) {
    Library lib;
    lib.SetWorks({{.title = "A"}, {.title = "B"}, {.title = "C"}, {.title = "D"}, {.title = "E"}});
    lib.sink.stopAfterStates = 2;  // asked for while the second row is shown
    // StopRequested turns true once A and B have been shown; C is then the row in hand and is
    // still finished, while D and E are not begun.
    EXPECT_EQ(lib.Run().end, TransferEnd::Stopped);
    EXPECT_EQ(lib.sink.told, std::vector<UserMessage>{kStopped});
    EXPECT_FALSE(lib.sink.statistics.has_value());
    EXPECT_EQ(Library::Files(lib.target.path()),
              (Files{{"A.fb2", "content 1"}, {"B.fb2", "content 2"}, {"C.fb2", "content 3"}}));
}

// The catalogue loaded from its index file, which another program cuts or writes while the
// run goes through it: the run ends as a failure with the message at the first work after the
// change, every file it placed is a whole work under that work's name, and no statistics claim
// a completed run. A cut far past the rows in hand, or a write that cuts nothing, stops the run
// as well: the names of the rows after it may have been read from the changed file.
TEST(TransferRun, AnIndexCutOrWrittenUnderTheRunEndsItAsAFailure) {
    constexpr size_t kWorks = 240;
    std::vector<Work> works;
    for (size_t k = 1; k <= kWorks; ++k)
        works.push_back({.title = "Книга " + std::to_string(k), .labels = std::string(300, 'x')});
    const Work defaults{.weight = "10"};
    enum class Change { CutToAThird, WrittenInPlace };
    const struct {
        const char* name;
        Change change;
        bool pack;
    } cases[] = {
        {"cut", Change::CutToAThird, false},
        {"cut while packing", Change::CutToAThird, true},
        {"written in place", Change::WrittenInPlace, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Library lib;
        lib.settings.compressFB2 = c.pack;
        lib.SetWorks(works);
        // SetWorks has built a catalogue in memory and the source files; the index is written from
        // the same works, so the table loaded from it has the same rows.
        lib.program.Write(kIndexFileName, test::IndexBytes(works, defaults));
        const std::string index = (lib.program.path() / std::string(kIndexFileName)).string();
        // The index is dated far in the past before it is loaded, so the later change gives it a
        // clearly different modification time, even on a file system with a coarse clock.
        const struct timespec old[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, index.c_str(), old, 0), 0);
        auto loaded = LoadIndex(lib.program.internal());
        ASSERT_TRUE(loaded.ok());
        lib.catalogue.works = std::move(loaded).value();
        test::MarkSelected(lib.catalogue, test::SelectedRows(works));
        const auto size = static_cast<off_t>(fs::file_size(index));
        int rows = 0;
        // This hook never asks for a stop. It uses the run's own looks at Stop to change the index
        // in the middle of the pass, at a counted look, so the test needs neither a second thread
        // nor a guess at the timing.
        lib.sink.stopWhen = [&] {
            if (++rows != 20)
                return false;
            if (c.change == Change::CutToAThird) {
                EXPECT_EQ(::truncate(index.c_str(), size / 3), 0);
            } else {
                const int fd = ::open(index.c_str(), O_WRONLY);
                // One byte near the end is replaced, so the size stays as it was, and a comparison
                // of sizes alone could not notice the write.
                EXPECT_EQ(::pwrite(fd, "x", 1, size - 10), 1);
                ::close(fd);
            }
            return false;
        };

        const TransferOutcome outcome = lib.Run();

        EXPECT_EQ(outcome.end, TransferEnd::Failed);
        ASSERT_EQ(lib.sink.told.size(), 1u);
        EXPECT_EQ(lib.sink.told[0].title, "Грешка");
        EXPECT_EQ(lib.sink.told[0].icon, MessageIcon::Exclamation);
        EXPECT_EQ(lib.sink.told[0].text,
                  "Копирането е прекъснато.\r\n" +
                      FailureReport(IndexChangedError(lib.catalogue.programFolder)));
        EXPECT_FALSE(lib.sink.statistics.has_value());
        const Files files = Library::Files(lib.target.path());
        // Each file found under a work's name raises placed; when it equals the number of files at
        // the end, nothing is left over that belongs to no work, such as a temporary.
        size_t placed = 0;
        for (size_t k = 1; k <= kWorks; ++k) {
            const std::string name = "Книга " + std::to_string(k) + ".fb2";
            const auto it = files.find(c.pack ? name + ".zip" : name);
            if (it == files.end())
                continue;
            EXPECT_EQ(it->second,
                      c.pack ? "zip:" + name + "=" + test::Content(k) + ";" : test::Content(k));
            ++placed;
        }
        EXPECT_EQ(placed, files.size()) << "a file under a name of no work";
        // The change comes after the 19th work (the first look at Stop is before the pass).
        // Packed works still in their packer then are given up.
        if (c.pack) {
            EXPECT_LE(placed, 19u) << "works after the change were placed";
        } else {
            EXPECT_EQ(placed, 19u) << "the works before the change, and none after it";
        }
    }
}

TEST(TransferRun, AStopAskedForBeforeTheStartShowsNothing) {
    Library lib;
    lib.SetWorks({{.title = "A"}});
    // Zero states are enough, so the first look already asks for a stop. The run ends as
    // NotStarted and, unlike a stop later on, without the message kStopped.
    lib.sink.stopAfterStates = 0;
    EXPECT_EQ(lib.Run().end, TransferEnd::NotStarted);
    EXPECT_TRUE(lib.sink.told.empty());
    EXPECT_TRUE(lib.sink.headings.empty());
    EXPECT_TRUE(Library::Files(lib.target.path()).empty());
}

TEST(TransferRun, AMoveToAnotherFileSystemIsLoggedAndNotCounted) {
    struct stat tmp {
    }, shm{};
    // A rename cannot cross file systems, so the test needs two of them: differing device numbers
    // show that /dev/shm is not the one that holds the temporary folders.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(fs::temp_directory_path().c_str(), &tmp) != 0 ||
        tmp.st_dev == shm.st_dev) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    for (const bool pack : {false, true}) {
        SCOPED_TRACE(pack ? "packing" : "not packing");
        // mkdtemp writes the chosen name over the X's, so this has to be an array and not a
        // pointer to a literal.
        char name[] = "/dev/shm/pf-test-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        const fs::path other = name;
        Library lib;
        lib.settings.dirSource = other.string();
        lib.settings.moveFiles = true;
        lib.settings.compressFB2 = pack;
        // SetWorks would write the source file into the library's own folder, so the work is
        // marked as having none and the file is written into the other folder by hand.
        lib.SetWorks({{.title = "Book", .weight = "1", .inSource = false}});
        std::ofstream(other / "1.fb2") << "content 1";

        const TransferOutcome outcome = lib.Run();
        EXPECT_EQ(outcome.statistics, (TransferStatistics{0, 1, 0, 0}));
        EXPECT_EQ(lib.LogLines(), std::vector<std::string>{"Cannot copy file 1"});
        EXPECT_TRUE(fs::exists(other / "1.fb2"));
        EXPECT_TRUE(Library::Files(lib.target.path()).empty());
        fs::remove_all(other);
    }
}

TEST(TransferRun, DownloadsFromAWebSourceAndRemovesNothing) {
    const struct {
        const char* name;
        bool finalSlash;
        void (*adjust)(Settings&);
        Files after;
    } cases[] = {
        {"copy", true, Nothing, {{"A.fb2", "served 1"}}},
        {"move, address without a final slash", false, Move, {{"A.fb2", "served 1"}}},
        {"packing", true, Pack, {{"A.fb2.zip", "zip:A.fb2=served 1;"}}},
    };
    test::TempDir served;
    // The works are fetched from text/ below the source address, whether or not the setting ends
    // in a slash.
    served.Write("text/1.fb2", "served 1");
    test::HttpServer server(served.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Library lib;
        c.adjust(lib.settings);
        lib.settings.dirSource = server.Url(c.finalSlash ? "/" : "");
        // Work 2 is not on the server: it answers 404.
        lib.SetWorks({{.title = "A", .weight = "1", .inSource = false},
                      {.title = "B", .weight = "1", .inSource = false}});

        const TransferOutcome outcome = lib.Run();
        // The 404 for work 2 counts as not copied but not as missing, and it puts no line in the
        // log.
        EXPECT_EQ(outcome.statistics, (TransferStatistics{1, 1, 0, 0}));
        EXPECT_EQ(Library::Files(lib.target.path()), c.after);
        EXPECT_EQ(served.Read("text/1.fb2"), "served 1");
        EXPECT_TRUE(lib.LogLines().empty());
    }
}

std::string Repeated(std::string_view piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out.append(piece);
    return out;
}

TEST(TransferRun, LongNamesArriveUnderNamesTheFileSystemTakes) {
    // Titles of 300, 247 and 255 bytes (100 characters each), each twice, with repeats
    // numbered and packed: every name, its "_1" and ".zip" included, must be made for real.
    const std::vector<std::string> titles = {
        Repeated("—", 100),
        Repeated("„", 47) + Repeated("Ж", 53),
        Repeated("Ж", 45) + Repeated("„", 55),
    };
    // The 247-byte title is the edge: with .fb2.zip it takes exactly 255 bytes, the most that
    // common file systems allow for a name, but its repeat with _1 would need 257 and has to be
    // shortened. The other two, 304 and 259 bytes with .fb2 alone, do not fit even once.
    for (void (*adjust)(Settings&) : {Repeats, PackRepeats}) {
        Library lib;
        adjust(lib.settings);
        std::vector<Work> works;
        for (const std::string& title : titles) {
            works.push_back({.title = title});
            works.push_back({.title = title});
        }
        lib.SetWorks(works);

        const TransferOutcome outcome = lib.Run();

        EXPECT_EQ(outcome.statistics, (TransferStatistics{6, 0, 0, 0}));
        EXPECT_TRUE(lib.LogLines().empty());
        const Files files = Library::Files(lib.target.path());
        // Six files for six works show that the shortening did not bring two names together, which
        // would have cost a work or replaced one.
        EXPECT_EQ(files.size(), 6u);
        for (const auto& [name, content] : files) {
            EXPECT_LE(name.size(), 255u) << name;
            // The cut has to come out of the title and not off the end, or the extension would be
            // lost.
            EXPECT_TRUE(name.ends_with(adjust == Repeats ? ".fb2" : ".fb2.zip")) << name;
        }
    }
}

TEST(TransferRun, AStopDuringADownloadEndsItAtOnceAndLeavesNoFile) {
    test::TempDir served;
    // These 13 bytes take about 13 s at one a second, far above the 4 s allowed below, so ending
    // within that limit shows the download was cut short.
    served.Write("text/1.fb2", "served slowly");
    test::HttpServer server(served.path());
    Library lib;
    // One byte a second: the download would last as many seconds as the file has bytes.
    lib.settings.dirSource = server.Url("/_trickle/1/");
    lib.SetWorks({{.title = "A", .weight = "1", .inSource = false},
                  {.title = "B", .weight = "1", .inSource = false}});
    const auto start = std::chrono::steady_clock::now();
    // The window's Stop, pressed two seconds into the first download.
    lib.sink.stopWhen = [&] {
        // The run has to ask this while the bytes trickle in; a look only between works would come
        // too late.
        return std::chrono::steady_clock::now() - start > std::chrono::seconds(2);
    };

    EXPECT_EQ(lib.Run().end, TransferEnd::Stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_EQ(lib.sink.told, std::vector<UserMessage>{kStopped});
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_TRUE(fs::is_empty(lib.target.path()));
}

TEST(TransferRun, PackedNamesReachThePackerUnchanged) {
    Library lib;
    lib.settings.compressFB2 = true;
    // Each of the first two titles means something to 7-Zip on its command line: a leading dash
    // marks a switch, a leading @ a list file, and ? matches any one character. The archives must
    // still hold entries with exactly these names.
    lib.SetWorks({{.title = "-x \"q\" ?"}, {.title = "@list"}, {.title = "a b"}});
    // A pattern-matching packer would take this file into the first archive too.
    lib.target.Write("-x \"q\" !.fb2", "sibling");

    EXPECT_EQ(lib.Run().statistics, (TransferStatistics{3, 0, 0, 0}));
    EXPECT_EQ(Library::Files(lib.target.path()),
              (Files{{"-x \"q\" !.fb2", "sibling"},
                     {"-x \"q\" ?.fb2.zip", "zip:-x \"q\" ?.fb2=content 1;"},
                     {"@list.fb2.zip", "zip:@list.fb2=content 2;"},
                     {"a b.fb2.zip", "zip:a b.fb2=content 3;"}}));
    EXPECT_TRUE(lib.LogLines().empty());
}

TEST(TransferRun, ARelativeTargetWithALeadingDashIsPackedThere) {
    Library lib;
    const fs::path oldFolder = fs::current_path();
    // A relative target is looked up from the current folder, which belongs to the whole process,
    // so it is changed for the run and put back before the checks.
    fs::current_path(lib.target.path());
    lib.settings.compressFB2 = true;
    lib.settings.dirTarget = "-out";
    lib.sink.answer = true;
    lib.SetWorks({{.title = "@list"}});

    const TransferOutcome outcome = lib.Run();
    fs::current_path(oldFolder);
    EXPECT_EQ(outcome.statistics, (TransferStatistics{1, 0, 0, 0}));
    EXPECT_EQ(Library::Files(lib.target.path() / "-out"),
              (Files{{"@list.fb2.zip", "zip:@list.fb2=content 1;"}}));
}

// The script stands in for the real packer because the program folder comes before PATH. A script
// that ends in exec 7za still reaches the real one, since sh looks that name up on PATH.
void WriteProgram(const test::TempDir& folder, const std::string& script) {
    folder.Write("7za", script);
    fs::permissions(folder.path() / "7za", fs::perms::owner_all);
}

// PATH for the length of a test.
class ScopedPath {
  public:
    // The old value is copied before the body runs, since setenv may change the string that getenv
    // points to.
    explicit ScopedPath(const std::string& value) : m_old(std::getenv("PATH")) {
        ::setenv("PATH", value.c_str(), 1);
    }
    ~ScopedPath() { ::setenv("PATH", m_old.c_str(), 1); }

  private:
    std::string m_old;
};

TEST(TransferRun, APackerThatFailsOrIsMissingLeavesTheFileUnpacked) {
    // The second script walks its arguments with two variables that lag behind: at the end prev
    // holds the last argument and last the one before it, which is the archive. It writes two
    // bytes there and fails, so a broken archive exists for a moment that must not stay in the
    // target.
    const struct {
        const char* name;
        const char* programFolderPacker;  // nullptr: none there
        bool emptyPath;
        std::vector<std::string> log;
    } cases[] = {
        {"the program folder's packer comes first and makes no archive",
         "#!/bin/sh\nexit 2\n",
         false,
         {"Cannot copy file 1", "Cannot copy file 2"}},
        {"a packer that fails after writing part of the archive",
         "#!/bin/sh\nfor a; do last=$prev; prev=$a; done\nprintf PK > \"$last\"\nexit 2\n",
         false,
         {"Cannot copy file 1", "Cannot copy file 2"}},
        {"no packer anywhere", nullptr, true, {"Cannot copy file 1", "Cannot copy file 2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Library lib;
        lib.settings.compressFB2 = true;
        lib.SetWorks({{.title = "A"}, {.title = "B"}});
        if (c.programFolderPacker)
            WriteProgram(lib.program, c.programFolderPacker);
        test::TempDir emptyFolder;
        ScopedPath path(c.emptyPath ? emptyFolder.path().string() : std::getenv("PATH"));

        // Both works count as copied although both are logged: the log notes the failed packing,
        // and the file arrives without it.
        EXPECT_EQ(lib.Run().statistics, (TransferStatistics{2, 0, 0, 0}));
        EXPECT_EQ(Library::Files(lib.target.path()),
                  (Files{{"A.fb2", "content 1"}, {"B.fb2", "content 2"}}));
        EXPECT_EQ(lib.LogLines(), c.log);
    }
}

TEST(TransferRun, WhileThePackerRunsTheSinkIsServedAndAStopWaitsForTheRow) {
    Library lib;
    lib.settings.compressFB2 = true;
    lib.SetWorks({{.title = "A"}, {.title = "B"}});
    // Half a second is less than the second a work in hand is given after a stop, so this packing
    // still finishes and A arrives.
    WriteProgram(lib.program, "#!/bin/sh\nsleep 0.5\nexec 7za \"$@\"\n");
    lib.sink.stopAfterStates = 1;  // a stop while the first work packs

    EXPECT_EQ(lib.Run().end, TransferEnd::Stopped);
    // Only one work is placed here, so three states or more mean that the sink was also served
    // during the wait for the packer.
    EXPECT_GE(lib.sink.percents.size(), 3u);
    EXPECT_EQ(lib.sink.told, std::vector<UserMessage>{kStopped});
    EXPECT_EQ(Library::Files(lib.target.path()), (Files{{"A.fb2.zip", "zip:A.fb2=content 1;"}}));
}

TEST(TransferRun, WhileThePackersRunTheSinkIsServedAndAStopEndsThemLeavingNothing) {
    Library lib;
    lib.settings.compressFB2 = true;
    lib.SetWorks({{.title = "A"}, {.title = "B"}});
    // Packers that would not end for a long time on their own, nor the program they start:
    // the work in hand gets its second and is ended too.
    WriteProgram(lib.program, "#!/bin/sh\nsleep 600\nexec 7za \"$@\"\n");
    lib.sink.stopAfterStates = 4;  // two rows, then two states from the wait for the packers

    EXPECT_EQ(lib.Run().end, TransferEnd::Stopped);
    EXPECT_GE(lib.sink.percents.size(), 4u);
    EXPECT_EQ(lib.sink.told, std::vector<UserMessage>{kStopped});
    // No archive under a final name, no copy, no temporary.
    EXPECT_EQ(Library::Files(lib.target.path()), Files{});
    EXPECT_TRUE(lib.source.Exists("1.fb2") && lib.source.Exists("2.fb2"));
    // Packings that were given up are not failures: they leave no line in the log, and their
    // sources stay.
    EXPECT_TRUE(lib.LogLines().empty());
}

// Packers that end out of work order, some failing, give the names, counts and log of one work
// at a time, with one packer or many.
TEST(TransferRun, PackersSideBySideKeepTheOrderOfNamesCountsAndLog) {
    // A packer that takes its time for a "slow" work and fails for a "bad" one, told apart by
    // the file's own name: the folders around it have random parts, which may spell "bad".
    const std::string packer =
        "#!/bin/sh\n"
        "for a; do file=${a##*/}; done\n"
        "case \"$file\" in *slow*) sleep 0.3 ;; esac\n"
        "case \"$file\" in *bad*) exit 2 ;; esac\n"
        "exec 7za \"$@\"\n";
    const std::vector<Work> works = {
        {.title = "A"},     {.title = "slow B"}, {.title = "A"},
        {.title = "bad C"}, {.title = "slow B"}, {.title = "E", .inSource = false},
        {.title = "D"},     {.title = "bad C"},  {.title = "A"}};
    // row tells whose content the file must hold, so a name handed to the wrong work is caught;
    // packed says whether it stands there as an archive or, for instance after a failed packing,
    // as it is.
    struct Placed {
        std::string name;
        size_t row;
        bool packed;
    };
    // With repeats numbered, rows 1, 3 and 9 become A, A_1 and A_2 however late each packer ends,
    // and only row 6 has no source: 8 copied, 1 not. Without it, rows 3, 5, 8 and 9 are repeats
    // and row 6 is missing, which makes the 5 of {4, 5, 4, 1}. Row 8 is logged twice when packing:
    // no bad C.fb2.zip stands in its way, so it is packed, that fails, and then the plain name
    // turns out to be taken by row 4.
    const struct {
        const char* name;
        void (*adjust)(Settings&);
        TransferStatistics statistics;
        std::vector<Placed> after;
        std::vector<std::string> log;  // "{S}" and "{T}": the source and target folders
    } cases[] = {
        {"packing and repeats",
         PackRepeats,
         {8, 1, 0, 1},
         {{"A.fb2", 1, true},
          {"slow B.fb2", 2, true},
          {"A_1.fb2", 3, true},
          {"bad C.fb2", 4, false},
          {"slow B_1.fb2", 5, true},
          {"D.fb2", 7, true},
          {"bad C_1.fb2", 8, false},
          {"A_2.fb2", 9, true}},
         {"Cannot copy file 4", "Cannot copy file 8"}},
        {"packing without repeats",
         Pack,
         {4, 5, 4, 1},
         {{"A.fb2", 1, true}, {"slow B.fb2", 2, true}, {"bad C.fb2", 4, false}, {"D.fb2", 7, true}},
         {"Doubled file {S}/3.fb2 to {T}/A.fb2.zip", "Cannot copy file 4",
          "Doubled file {S}/5.fb2 to {T}/slow B.fb2.zip", "Cannot copy file 8",
          "Doubled file {S}/8.fb2 to {T}/bad C.fb2", "Doubled file {S}/9.fb2 to {T}/A.fb2.zip"}},
        {"repeats without packing",
         Repeats,
         {8, 1, 0, 1},
         {{"A.fb2", 1, false},
          {"slow B.fb2", 2, false},
          {"A_1.fb2", 3, false},
          {"bad C.fb2", 4, false},
          {"slow B_1.fb2", 5, false},
          {"D.fb2", 7, false},
          {"bad C_1.fb2", 8, false},
          {"A_2.fb2", 9, false}},
         {}},
        {"neither",
         Nothing,
         {4, 5, 4, 1},
         {{"A.fb2", 1, false},
          {"slow B.fb2", 2, false},
          {"bad C.fb2", 4, false},
          {"D.fb2", 7, false}},
         {"Doubled file {S}/3.fb2 to {T}/A.fb2", "Doubled file {S}/5.fb2 to {T}/slow B.fb2",
          "Doubled file {S}/8.fb2 to {T}/bad C.fb2", "Doubled file {S}/9.fb2 to {T}/A.fb2"}},
    };
    for (const auto& c : cases) {
        // One packer works strictly in turn, three overlap, and sixteen are more than the nine
        // works can use.
        for (const size_t packers : {size_t{1}, size_t{3}, size_t{16}}) {
            SCOPED_TRACE(std::string(c.name) + ", packers " + std::to_string(packers));
            SetPackingProcesses(packers);
            Library lib;
            c.adjust(lib.settings);
            lib.SetWorks(works);
            WriteProgram(lib.program, packer);

            const TransferOutcome outcome = lib.Run();
            // The number of packers is not part of the Library and would carry over to later runs,
            // so it is set back before a check can leave the test.
            SetPackingProcesses(0);
            EXPECT_EQ(outcome.end, TransferEnd::Completed);
            EXPECT_EQ(outcome.statistics, c.statistics);
            Files after;
            for (const Placed& placed : c.after) {
                if (placed.packed)
                    after[placed.name + ".zip"] =
                        "zip:" + placed.name + "=" + test::Content(placed.row) + ";";
                else
                    after[placed.name] = test::Content(placed.row);
            }
            EXPECT_EQ(Library::Files(lib.target.path()), after);
            std::vector<std::string> log = c.log;
            for (std::string& line : log) {
                ReplaceAll(line, "{S}", lib.source.path().string());
                ReplaceAll(line, "{T}", lib.target.path().string());
            }
            EXPECT_EQ(lib.LogLines(), log);
            // The progress counts the works placed so far, never more than at the end.
            ASSERT_FALSE(lib.sink.copiedCounts.empty());
            EXPECT_TRUE(std::is_sorted(lib.sink.copiedCounts.begin(), lib.sink.copiedCounts.end()));
            EXPECT_EQ(lib.sink.copiedCounts.back(), c.statistics.copied);
            EXPECT_EQ(lib.sink.percents.back(), 100.0f);
        }
    }
}

// A stop at any moment of a run with the real packer: every final name holds a complete
// archive of its own work, and nothing else is left in the target.
TEST(TransferRun, AStopWhilePackingLeavesOnlyCompleteArchives) {
    constexpr size_t kWorks = 40;
    // The stops fall after the first state, early, past the middle and beyond the fortieth. The
    // last may come too late to stop anything, which is why both ends are accepted below.
    for (const int stopAfter : {1, 8, 25, 45}) {
        SCOPED_TRACE("stop after state " + std::to_string(stopAfter));
        Library lib;
        lib.settings.compressFB2 = true;
        std::vector<Work> works;
        for (size_t i = 1; i <= kWorks; ++i)
            works.push_back({.title = "Book " + std::to_string(i)});
        lib.SetWorks(works);
        lib.sink.stopAfterStates = stopAfter;

        const TransferOutcome outcome = lib.Run();
        for (const auto& [name, bytes] : Library::Files(lib.target.path())) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(name.starts_with("Book ") && name.ends_with(".fb2.zip"));
            // Five characters of "Book " in front and eight of .fb2.zip behind are cut away: Book
            // 12.fb2.zip has 15, so two are left, the 12 whose content the archive must hold.
            const std::string number = name.substr(5, name.size() - 5 - 8);
            EXPECT_EQ(bytes,
                      "zip:Book " + number + ".fb2=" + test::Content(std::stoul(number)) + ";");
        }
        if (outcome.end == TransferEnd::Stopped)
            EXPECT_EQ(lib.sink.told, std::vector<UserMessage>{kStopped});
        else
            EXPECT_EQ(Library::Files(lib.target.path()).size(), kWorks);
        EXPECT_TRUE(lib.LogLines().empty());
    }
}

// Another run takes the final name while this one packs: a packer that, the first time only,
// writes a file under the name the archive is to have before it packs.
TEST(TransferRun, ANameTakenWhilePackingIsNeverReplaced) {
    const struct {
        const char* name;
        void (*adjust)(Settings&);
        TransferStatistics statistics;
        Files after;
        std::vector<std::string> log;
    } cases[] = {
        {"repeats off: a repeat",
         Pack,
         {0, 1, 1, 0},
         {{"Book.fb2.zip", "other run's"}},
         {"Doubled file {S}/1.fb2 to {T}/Book.fb2.zip"}},
        {"repeats on: the next number, its archive's entry numbered too",
         PackRepeats,
         {1, 0, 0, 0},
         {{"Book.fb2.zip", "other run's"}, {"Book_1.fb2.zip", "zip:Book_1.fb2=content 1;"}},
         {}},
        {"repeats on and moving: the source goes once the archive is in place",
         [](Settings& s) { s.compressFB2 = s.copyDoubledFiles = s.moveFiles = true; },
         {1, 0, 0, 0},
         {{"Book.fb2.zip", "other run's"}, {"Book_1.fb2.zip", "zip:Book_1.fb2=content 1;"}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Library lib;
        c.adjust(lib.settings);
        lib.SetWorks({{.title = "Book"}});
        // In the loop archive lags one behind file, so it ends as the argument before the last.
        // The archive is packed in a temporary folder inside the target, so two dirname steps lead
        // from it to the target folder, where the script puts the other run's file. The .done mark
        // beside the script keeps this to its first start, so a second packing finds the next
        // number free.
        WriteProgram(lib.program,
                     "#!/bin/sh\n"
                     "for a; do archive=$file; file=$a; done\n"
                     "final=\"$(dirname \"$(dirname \"$archive\")\")/$(basename \"$archive\")\"\n"
                     "if [ ! -e \"$0.done\" ]; then : > \"$0.done\"; printf \"other run's\" > "
                     "\"$final\"; fi\n"
                     "exec 7za \"$@\"\n");

        EXPECT_EQ(lib.Run().statistics, c.statistics);
        EXPECT_EQ(Library::Files(lib.target.path()), c.after);
        // The source may go only in a move that placed the work; in a copy it stays, whether the
        // work was placed or not.
        EXPECT_EQ(lib.source.Exists("1.fb2"), !lib.settings.moveFiles || c.statistics.copied == 0);
        std::vector<std::string> log = c.log;
        for (std::string& line : log) {
            ReplaceAll(line, "{S}", lib.source.path().string());
            ReplaceAll(line, "{T}", lib.target.path().string());
        }
        EXPECT_EQ(lib.LogLines(), log);
    }
}

// Another run numbers the same names at the same time: each time this run places a name, the
// other takes the next free one a moment later, as its own placing would. Whenever that comes,
// every work arrives under a name of its own, none counts as a repeat, and nothing of the other
// run's is replaced.
TEST(TransferRun, NamesTakenByARunAtTheSameTimeLoseNoWork) {
    const struct {
        const char* name;
        void (*adjust)(Settings&);
        size_t works;
        std::string suffix;  // of the final names
    } cases[] = {
        {"copies", Repeats, 300, ""},
        {"moves", [](Settings& s) { s.copyDoubledFiles = s.moveFiles = true; }, 300, ""},
        {"packed copies", PackRepeats, 30, ".zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Library lib;
        c.adjust(lib.settings);
        lib.SetWorks(std::vector<Work>(c.works, Work{.title = "Book"}));
        const auto name = [&](size_t k) {
            const std::string stem = k == 0 ? "Book" : "Book_" + std::to_string(k);
            return (lib.target.path() / (stem + ".fb2" + c.suffix)).string();
        };
        const auto exists = [](const std::string& path) {
            struct stat st {};
            return ::stat(path.c_str(), &st) == 0;
        };
        // done is atomic because both threads use it; others is a plain number, since the main
        // thread reads it only after join.
        std::atomic<bool> done = false;
        size_t others = 0;
        std::thread other([&] {
            // The seed is fixed, so the delays come in the same sequence each time, though how the
            // two threads meet still varies.
            std::mt19937 random(static_cast<unsigned>(c.works));
            size_t free = 0;  // no name from here on is known to be taken
            while (!done) {
                // This run places a name, then the other takes the next free one.
                const size_t before = free;
                while (exists(name(free)))
                    ++free;
                // The run has taken no name since the last look, so the thread waits. This also
                // keeps it from taking the plain Book name before the run has placed its first
                // work.
                if (free == before) {
                    std::this_thread::sleep_for(std::chrono::microseconds(5));
                    continue;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 200));
                // O_EXCL makes the system refuse a name that exists, so losing the race for one
                // gives a negative value. free then stays as it is, and the next round steps past
                // the name the run has taken.
                const int fd = ::open(name(free).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                if (fd >= 0) {
                    EXPECT_EQ(::write(fd, "other run's", 11), 11);
                    ::close(fd);
                    ++others;
                    ++free;
                }
            }
        });
        const TransferOutcome outcome = lib.Run();
        done = true;
        other.join();

        EXPECT_GT(others, 0u) << "the other run took no name";
        EXPECT_EQ(outcome.statistics, (TransferStatistics{static_cast<int32_t>(c.works), 0, 0, 0}));
        const Files files = Library::Files(lib.target.path());
        // One file for each work and one for each name the other took: a file replaced on either
        // side would make the sum fall short.
        EXPECT_EQ(files.size(), c.works + others);
        std::vector<int> placed(c.works + 1, 0);
        for (const auto& [file, bytes] : files) {
            if (bytes == "other run's")
                continue;
            const std::string plain = file.substr(0, file.size() - c.suffix.size());
            const std::string prefix = c.suffix.empty() ? "" : "zip:" + plain + "=";
            const std::string_view suffix = c.suffix.empty() ? "" : ";";
            ASSERT_TRUE(bytes.starts_with(prefix + "content ") && bytes.ends_with(suffix)) << file;
            // Book_3.fb2.zip shown as "zip:Book_3.fb2=content 7;" has the prefix "zip:Book_3.fb2="
            // and the suffix ";". Without these and the eight characters of "content " the row 7
            // is left.
            const std::string row =
                bytes.substr(prefix.size() + 8, bytes.size() - prefix.size() - 8 - suffix.size());
            ++placed.at(std::stoul(row));
        }
        // Only slots that are exactly 1 are counted, so a work placed twice fails the check as
        // well as one that is lost.
        EXPECT_EQ(std::count(placed.begin() + 1, placed.end(), 1), static_cast<long>(c.works));
        EXPECT_TRUE(lib.LogLines().empty());
    }
}

TEST(TransferRun, CopiesKeepTheSourcesModificationTime) {
    // Some 25 years back is far from the time of the run, so a file dated by its own writing
    // cannot match by chance.
    const auto dated = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 25);
    for (const bool pack : {false, true}) {
        SCOPED_TRACE(pack ? "packed" : "copied");
        Library lib;
        lib.settings.compressFB2 = pack;
        lib.SetWorks({{.title = "Book"}});
        fs::last_write_time(lib.source.path() / "1.fb2", dated);
        ASSERT_EQ(lib.Run().statistics, (TransferStatistics{1, 0, 0, 0}));
        const fs::path placed = lib.target.path() / (pack ? "Book.fb2.zip" : "Book.fb2");
        EXPECT_EQ(fs::last_write_time(placed), dated);
        if (pack) {
            // The entry keeps it too: 7-Zip gives it back to the unpacked file.
            test::TempDir out;
            auto child = StartProcess("7za", {"x", "-o" + out.path().string(), placed.string()});
            ASSERT_TRUE(child && child->WaitFor(std::chrono::seconds(30)));
            // The time of the unpacked file is compared in whole seconds, so a time stored less
            // finely in the archive still passes.
            EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(
                          fs::last_write_time(out.path() / "Book.fb2")),
                      std::chrono::floor<std::chrono::seconds>(dated));
        }
    }
}

// What a killed run left in the target goes at the start of the next; what a running process
// or the user keeps there stays.
TEST(TransferRun, TheStartSweepsTheTemporariesOfEndedRuns) {
    Library lib;
    lib.settings.compressFB2 = true;
    lib.SetWorks({{.title = "A\\Book"}});
    const int ended = test::EndedProcessId();
    // This name and the next belong to a process that has ended, so the sweep may take them. The
    // folder lies in A, where the title A\Book leads, and not at the top of the target.
    const std::string tmp = test::StrictName(ended, 4711, 10, ".tmp");
    const std::string dir = test::StrictName(ended, 4711, 11, ".dir");
    // Process 1 is always there on Linux, and its real start time goes into the name, so this
    // temporary counts as one in use and must stay.
    const std::string running = test::StrictName(1, ProcessStartTime(1), 12, ".tmp");
    lib.target.Write(tmp, "half a copy");
    lib.target.Write("A/" + dir + "/.pavrenta.folder", dir + "\n");
    lib.target.Write("A/" + dir + "/Book.fb2", "whole copy");
    lib.target.Write("A/" + dir + "/Book.fb2.zip", "PK half an archive");
    lib.target.Write(running, "a running process's");
    // The folder's name starts like the program's own but does not have their full form, so the
    // sweep must leave it alone.
    lib.target.Write(".pavrenta.2024.backup/photo.jpg", "the user's");

    EXPECT_EQ(lib.Run().statistics, (TransferStatistics{1, 0, 0, 0}));
    EXPECT_EQ(Library::Files(lib.target.path()),
              (Files{{running, "a running process's"},
                     {".pavrenta.2024.backup/", ""},
                     {".pavrenta.2024.backup/photo.jpg", "the user's"},
                     {"A/", ""},
                     {"A/Book.fb2.zip", kZip1}}));
}

// Every temporary fits wherever its final name fits: a name of 247 bytes (81 three-byte
// characters and ".fb2"), packed into one of 251, copied and downloaded.
TEST(TransferRun, ALongNameFitsWithItsTemporaries) {
    // With .zip the name takes 251 of the 255 bytes that common file systems allow, so a temporary
    // that added more than four bytes to it could not be made.
    std::string title;
    for (int i = 0; i < 81; ++i)
        title += "—";
    test::TempDir served;
    served.Write("text/1.fb2", "content 1");
    test::HttpServer server(served.path());
    for (const bool download : {false, true}) {
        for (const bool pack : {false, true}) {
            SCOPED_TRACE(std::string(download ? "downloaded" : "copied") +
                         (pack ? ", packed" : ""));
            Library lib;
            lib.settings.compressFB2 = pack;
            if (download)
                lib.settings.dirSource = server.Url("/");
            lib.SetWorks({{.title = title, .weight = "1", .inSource = !download}});
            EXPECT_EQ(lib.Run().statistics, (TransferStatistics{1, 0, 0, 0}));
            const Files expected =
                pack ? Files{{title + ".fb2.zip", "zip:" + title + ".fb2=content 1;"}}
                     : Files{{title + ".fb2", "content 1"}};
            EXPECT_EQ(Library::Files(lib.target.path()), expected);
            EXPECT_TRUE(lib.LogLines().empty());
        }
    }
}

// A reader's exFAT stick through FUSE: copies, packed copies and their numbered repeats arrive
// there as anywhere else, and nothing of the program's own is left beside them.
TEST(TransferRun, CopiesToAnExfatStickKeepTheSamePromises) {
    test::ExfatStick stick;
    if (!stick.Skip().empty())
        GTEST_SKIP() << "no exFAT stick to copy to: " << stick.Skip();
    const struct {
        const char* name;
        const char* folder;
        void (*adjust)(Settings&);
        Files after;
    } cases[] = {
        {"copies", "A", Repeats, {{"Book.fb2", "content 1"}, {"Book_1.fb2", "content 1"}}},
        {"packed copies",
         "B",
         PackRepeats,
         {{"Book.fb2.zip", kZip1}, {"Book_1.fb2.zip", "zip:Book_1.fb2=content 1;"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Library lib;
        c.adjust(lib.settings);
        // Each case has a folder of its own on the one stick, so archives and copies do not mix in
        // the listings. The folder does not exist at first, and the yes below lets the run make
        // it.
        lib.settings.dirTarget = (stick.Path() / c.folder).string();
        lib.sink.answer = true;
        lib.SetWorks({{.title = "Book"}});
        EXPECT_EQ(lib.Run().statistics, (TransferStatistics{1, 0, 0, 0}));
        // The second run finds Book taken by the first and numbers its own file, so both files
        // hold content 1 and each run counts one copied work.
        EXPECT_EQ(lib.Run().statistics, (TransferStatistics{1, 0, 0, 0}));
        EXPECT_EQ(Library::Files(stick.Path() / c.folder), c.after);
        EXPECT_TRUE(lib.LogLines().empty());
    }
}

}  // namespace
}  // namespace pf
