// pavrenta.filter-cli converting with the real converter: the convert command on one book, and
// copy --convert-epub of the sample mirror.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "e2e/cli_runner.h"
#include "e2e/converted_books.h"
#include "e2e/program_folder.h"
#include "support/epubcheck.h"
#include "support/file_tree.h"
#include "support/temp_dir.h"

namespace pf::test {
namespace {

namespace fs = std::filesystem;

// The files of a folder, by name, with their bytes (no folders).
std::map<std::string, std::string> FilesIn(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file())
            files[entry.path().filename().string()] = FileBytes(entry.path());
    }
    return files;
}

// An environment variable set or removed for the length of a test.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const char* value) : m_name(name) {
        if (const char* before = std::getenv(name))
            m_before = before;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedVariable() {
        if (m_before)
            ::setenv(m_name, m_before->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

  private:
    const char* m_name;
    std::optional<std::string> m_before;
};

const std::string kSampleBook = std::string(PF_SOURCE_DIR) + "/data/sample/mirror/00001-01000/";

TEST(CliConvert, WritesTheEpubWhereToldAndReplacesNothingUnlessForced) {
    TempDir dir;
    const std::string plain = FileBytes(kSampleBook + "00001.fb2");
    dir.Write("Кладенец.fb2", plain);
    dir.Write("без име", plain);  // told apart by its content
    ASSERT_EQ(RunProgram("7za", {"a", "-tzip", (dir.path() / "packed.FB2.ZIP").string(),
                                 kSampleBook + "00003.fb2"})
                  .status,
              0);
    dir.Write("broken.fb2", "<FictionBook><body><p>cut off");
    dir.Write("taken.epub", "the user's");
    // Neither a program folder nor a catalogue is needed, and none is made.
    const ScopedVariable noFolder("PAVRENTA_FILTER_DIR", nullptr);
    const std::string data = (dir.path() / "data").string();
    const ScopedVariable dataHome("XDG_DATA_HOME", data.c_str());
    const auto path = [&](const char* name) { return (dir.path() / name).string(); };
    const std::string taken = "EPUB файлът вече съществува:\n" + path("taken.epub") +
                              "\nОпцията --force позволява той да бъде заменен.\n";
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* written;  // the EPUB the run leaves, of `from`; nullptr: none
        const char* from;
        std::string err;  // "*": the refusal and the converter's reason
    } cases[] = {
        {"OUT by default: .epub for .fb2",
         {path("Кладенец.fb2")},
         0,
         "Кладенец.epub",
         "Кладенец.fb2",
         ""},
        {"OUT by default: .epub for .fb2.zip in any letter case",
         {path("packed.FB2.ZIP")},
         0,
         "packed.epub",
         "packed.FB2.ZIP",
         ""},
        {"any name, OUT given",
         {path("без име"), path("друго.epub")},
         0,
         "друго.epub",
         "без име",
         ""},
        {"an OUT that exists stays",
         {path("Кладенец.fb2"), path("taken.epub")},
         1,
         nullptr,
         nullptr,
         taken},
        {"--force replaces it",
         {"--force", path("Кладенец.fb2"), path("taken.epub")},
         0,
         "taken.epub",
         "Кладенец.fb2",
         ""},
        {"a broken book, with --force too",
         {path("broken.fb2"), "--force", path("taken.epub")},
         1,
         nullptr,
         nullptr,
         "*"},
        {"no book",
         {path("няма.fb2")},
         1,
         nullptr,
         nullptr,
         "Файлът не съществува:\n" + path("няма.fb2") + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto before = FilesIn(dir.path());
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliRun run = RunCli(args);
        EXPECT_EQ(run.status, c.status) << Describe(run);
        EXPECT_EQ(run.out, "");
        if (c.err == "*") {
            // The refusal, then the converter's reason.
            const std::vector<std::string> lines = Lines(run.err);
            ASSERT_EQ(lines.size(), 2u) << run.err;
            EXPECT_EQ(lines[0], "Книгата не може да бъде конвертирана.");
            EXPECT_FALSE(lines[1].empty());
        } else {
            EXPECT_EQ(run.err, c.err);
        }
        if (c.written) {
            const std::string epub = ReferenceEpub(path(c.from));
            ASSERT_FALSE(epub.empty()) << "the converter refuses " << c.from;
            before[c.written] = epub;
        }
        // Only the EPUB is new: no temporary stays beside it, and nothing else changed.
        EXPECT_EQ(FilesIn(dir.path()), before);
        EXPECT_EQ(TreeOf(dir.path()).count("data/"), 0u);
    }
    const CliRun usage = RunCli({"convert"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_TRUE(usage.err.starts_with(
        "pavrenta.filter-cli: Командата convert изисква книга във формат FB2\n"))
        << usage.err;
    EXPECT_EQ(RunCli({"convert", "a", "b", "c"}).status, 2);
}

// Ctrl+C while a large book converts: the conversion stops, no EPUB and no temporary is left.
TEST(CliConvert, AnInterruptStopsItLeavingNoFile) {
    TempDir dir;
    dir.Write("big.fb2", Fb2Book(1, 40u << 20));
    int stopped = 0;
    for (int trial = 0; trial < 3 && stopped == 0; ++trial) {
        SCOPED_TRACE(trial);
        fs::remove(dir.path() / "big.epub");
        RunningProgram run(CliProgram().string(), {"convert", (dir.path() / "big.fb2").string()});
        // Its folder beside OUT shows that it has begun.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool begun = false;
        while (!begun && !run.Exited() && std::chrono::steady_clock::now() < deadline) {
            for (const auto& entry : fs::directory_iterator(dir.path()))
                begun = begun || entry.path().filename().string().starts_with(".pavrenta.");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20 * trial));
        run.Signal(SIGINT);
        const CliRun ended = run.Wait();
        // It was done before the signal came, or it ended a program that had placed its book
        // and was leaving.
        if (ended.status == 0 || (EndedBySignal(ended) && fs::exists(dir.path() / "big.epub")))
            continue;
        ++stopped;
        EXPECT_EQ(ended.status, 1) << Describe(ended);
        EXPECT_EQ(ended.err, "Книгата не може да бъде конвертирана.\nКонвертирането е спряно.\n");
        EXPECT_EQ(TreeOf(dir.path()).size(), 1u) << "more than the book is left";
    }
    EXPECT_GT(stopped, 0) << "every conversion ended before Ctrl+C";
}

// A folder with the sample mirror as source: works 1 to 6 have files, 7 and 8 do not.
struct CopyFolder {
    ProgramFolder folder;
    std::string target = folder.Path("out");
    std::string Source(int work) const {
        char name[32];
        std::snprintf(name, sizeof name, "mirror/00001-01000/%05d.fb2", work);
        return folder.Path(name);
    }
    std::vector<std::string> Args(std::vector<std::string> more) const {
        std::vector<std::string> args = {"copy",
                                         "--number",
                                         "1-8",
                                         "--dir-source",
                                         folder.Path("mirror"),
                                         "--source-format",
                                         "<01000>\\<ID5>",
                                         "--dir-target",
                                         target,
                                         "--target-format",
                                         "<ID5>",
                                         "--convert-epub"};
        args.insert(args.end(), more.begin(), more.end());
        return folder.Args(args);
    }
};

TEST(CliCopy, ConvertsTheSelectionToEpubsNumbersAndSkipsRepeatsAndMovesAfterwards) {
    const CopyFolder c;
    // The dry run names the EPUBs; the saved setting reads as the option does, and the option's
    // --no- form turns it off.
    const CliRun dry = RunCli(c.Args({"--dry-run", "--number", "2"}));
    EXPECT_EQ(dry.status, 0) << Describe(dry);
    EXPECT_EQ(dry.out, c.Source(2) + "\t" + c.target + "/00002.epub\tново\n");
    c.folder.WriteUserIni({"[Settings]", "ConvertFB2ToEPUB=1"});
    std::vector<std::string> saved = c.Args({"--dry-run", "--number", "2"});
    saved.erase(std::find(saved.begin(), saved.end(), "--convert-epub"));
    EXPECT_EQ(RunCli(saved).out, dry.out);
    saved.push_back("--no-convert-epub");
    EXPECT_EQ(RunCli(saved).out, c.Source(2) + "\t" + c.target + "/00002.fb2\tново\n");
    c.folder.WriteUserIni({"[Settings]"});

    const CliRun run = RunCli(c.Args({"--create-target"}));
    EXPECT_EQ(run.status, 0) << Describe(run);
    EXPECT_EQ(run.out, "copied 6\nproblems 2\ndoubled 0\nmissing 2\n");
    std::map<std::string, std::string> expected;
    for (int work = 1; work <= 6; ++work) {
        char name[16];
        std::snprintf(name, sizeof name, "%05d.epub", work);
        expected[name] = ReferenceEpub(c.Source(work));
        EXPECT_FALSE(expected[name].empty()) << name;
        EXPECT_TRUE(fs::exists(c.Source(work)));
    }
    EXPECT_EQ(FilesIn(c.target), expected);
    EXPECT_EQ(TreeOf(c.target).size(), expected.size()) << "something beside the EPUBs";

    // Again: every EPUB's name is taken, so each work is a repeat.
    const CliRun again = RunCli(c.Args({}));
    EXPECT_EQ(again.status, 0) << Describe(again);
    EXPECT_EQ(again.out, "copied 0\nproblems 8\ndoubled 6\nmissing 2\n");
    EXPECT_NE(c.folder.Dir().Read("pavrenta.filter.err").find(c.target + "/00001.epub"),
              std::string::npos);
    // Numbered, and moved: each source goes once its EPUB is in place.
    const std::string epub1 = ReferenceEpub(c.Source(1));
    const CliRun moved =
        RunCli(c.Args({"--copy-doubled-files", "--move-files", "--number", "1-2"}));
    EXPECT_EQ(moved.status, 0) << Describe(moved);
    EXPECT_EQ(moved.out, "copied 2\nproblems 0\ndoubled 0\nmissing 0\n");
    EXPECT_EQ(FileBytes(c.target + "/00001_1.epub"), epub1);
    EXPECT_TRUE(fs::exists(c.target + "/00002_1.epub"));
    EXPECT_FALSE(fs::exists(c.Source(1)));
    EXPECT_FALSE(fs::exists(c.Source(2)));
    EXPECT_EQ(TreeOf(c.target).size(), expected.size() + 2);

    // Every EPUB of the copy passes epubcheck without an error or a warning.
    if (const std::string missing = EpubcheckUnavailable(); !missing.empty())
        GTEST_SKIP() << "epubcheck cannot run: " << missing;
    std::vector<std::string> paths;
    for (const auto& entry : fs::directory_iterator(c.target))
        paths.push_back(entry.path().string());
    ASSERT_EQ(paths.size(), 8u);
    for (const EpubcheckReport& report : RunEpubcheck(paths))
        EXPECT_TRUE(report.Clean()) << report.path << "\n" << report.Describe();
}

// The first books of a copy are converted side by side, so their archives are begun at once,
// with libzip's first open still under way: libzip is held there for 300 ms by a stand-in for
// one of its functions, preloaded; every book is converted all the same.
TEST(CliCopy, BooksWhoseConversionsBeginTogetherAreAllConverted) {
    const CopyFolder c;
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The sanitizer runtime is then not the first library; it works all the same.
    const std::string options = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
    CliRun run;
    {
        const ScopedVariable preload("LD_PRELOAD", PF_SLOW_ZIP_LIBRARY);
        const ScopedVariable sanitizer("ASAN_OPTIONS", options.c_str());
        run = RunCli(c.Args({"--create-target"}));
    }
    EXPECT_EQ(run.status, 0) << Describe(run);
    EXPECT_EQ(run.out, "copied 6\nproblems 2\ndoubled 0\nmissing 2\n");
    EXPECT_EQ(c.folder.Dir().Read("pavrenta.filter.err").find("Cannot convert"), std::string::npos);
    for (int work = 1; work <= 6; ++work) {
        char name[16];
        std::snprintf(name, sizeof name, "/%05d.epub", work);
        EXPECT_TRUE(fs::exists(c.target + name)) << name;
        EXPECT_TRUE(FileBytes(c.target + name) == ReferenceEpub(c.Source(work))) << name;
    }
}

TEST(CliCopy, ABookThatCannotBeConvertedIsLoggedAndKeptAlsoWhenMoving) {
    const CopyFolder c;
    c.folder.Dir().Write("mirror/00001-01000/00003.fb2", "<FictionBook><body><p>cut off");
    const CliRun run =
        RunCli(c.Args({"--create-target", "--move-files", "--number", "1-4", "--json"}));
    EXPECT_EQ(run.status, 3) << Describe(run);
    EXPECT_EQ(run.out,
              "{\"copied\":3,\"problems\":1,\"doubled\":0,\"missing\":0,"
              "\"log\":[\"Cannot convert file 3\"]}\n");
    EXPECT_EQ(FileBytes(c.Source(3)), "<FictionBook><body><p>cut off");
    for (int work : {1, 2, 4})
        EXPECT_FALSE(fs::exists(c.Source(work))) << work;
    EXPECT_FALSE(fs::exists(c.target + "/00003.epub"));
    EXPECT_FALSE(fs::exists(c.target + "/00003.fb2"));
    EXPECT_EQ(TreeOf(c.target).size(), 3u);
}

}  // namespace
}  // namespace pf::test
