// pavrenta.filter-cli run as a separate program on program folders made in temporary folders.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/cp1251.h"
#include "base/text.h"
#include "base/utf8.h"
#include "catalogue/catalogue.h"
#include "config/settings.h"
#include "e2e/cli_runner.h"
#include "e2e/program_folder.h"
#include "filter/filter_run.h"
#include "naming/source_path.h"
#include "naming/templates.h"
#include "platform/packer.h"
#include "platform/paths.h"
#include "results/sort_keys.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace pf::test {
namespace {
namespace fs = std::filesystem;

// Walks the text by the length of each decoded character, so a position never lands in the middle
// of one: a Cyrillic letter takes two bytes and moves i by 2. The first sequence the decoder marks
// invalid ends the check. Empty text counts as valid.
bool IsValidUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const utf8::Decoded d = utf8::DecodeAt(text, i);
        if (!d.valid)
            return false;
        i += d.length;
    }
    return true;
}

// Every file of a folder with its bytes, to see that a command changed nothing.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            // Paths are taken relative to the folder, and the file is read in binary mode, so two
            // snapshots differ exactly when a name or a byte does.
            files[fs::relative(entry.path(), folder).string()] =
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } else {
            // Entries that are not regular files are kept under their name with a slash at the end
            // and no content. An empty folder left behind by a command therefore shows up as a
            // difference too, and its key cannot equal that of a file.
            files[fs::relative(entry.path(), folder).string() + "/"] = "";
        }
    }
    return files;
}

// A command line that cannot be understood ends with status 2, prints nothing on standard output,
// names the problem on the first line of standard error and gives the usage text as well. Failures
// met while a well-formed command runs have status 1 in the tests further down.
TEST(CliUsage, ProblemsGiveTheUsageTextAndStatusTwo) {
    const ProgramFolder folder;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* problem;  // part of the first line of standard error
    };
    // The problem text is the part the user has to recognise: the option, the wrong value or the
    // command. Work 0 is refused like a missing --work, because works are numbered from 1.
    const Case cases[] = {
        {"no command", {}, "Не е зададена команда"},
        {"unknown command", {"filter"}, "Непозната команда: filter"},
        {"unknown option", {"count", "--autor", "x"}, "--autor"},
        {"option of another command", {"count", "--dry-run"}, "--dry-run"},
        {"no- of a text option", {"count", "--no-author"}, "--no-author"},
        {"missing value", {"list", "--author"}, "--author"},
        {"flag with a value", {"count", "--serie-all=1"}, "--serie-all"},
        {"unknown sort key", {"list", "--sort", "weight"}, "weight"},
        {"limit not a number", {"list", "--limit", "ten"}, "ten"},
        {"negative limit", {"list", "--limit", "-1"}, "-1"},
        {"unknown export form", {"export", "--form", "pdf"}, "pdf"},
        {"expand without work", {"expand", "<ID>"}, "--work"},
        {"expand with work 0", {"expand", "--work", "0", "<ID>"}, "--work"},
        {"expand without template", {"expand", "--work", "1"}, "expand"},
        {"match with one argument", {"match", "марс"}, "match"},
        {"extra argument", {"count", "марс"}, "count"},
        {"option before the command", {"--author", "x", "count"}, "--author"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun run = RunCli(folder.Args(c.args));
        EXPECT_EQ(run.status, 2) << Describe(run);
        EXPECT_EQ(run.out, "");
        const std::vector<std::string> err = Lines(run.err);
        // Asserted rather than expected, since err[0] is read next and an empty list has no first
        // element.
        ASSERT_FALSE(err.empty());
        EXPECT_NE(err[0].find(c.problem), std::string::npos) << err[0];
        EXPECT_NE(run.err.find("Употреба: pavrenta.filter-cli [--dir ПАПКА] КОМАНДА [ОПЦИИ]"),
                  std::string::npos);
    }
}

TEST(CliUsage, HelpShowsEveryCommandWithExamples) {
    // The first element spells out its type because the braced lists beside it give the compiler
    // nothing to deduce the element type from. The runs name no program folder, and --help after a
    // command must show the same words as --help alone.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"copy", "--help"}, {"-h"}}) {
        SCOPED_TRACE(args[0]);
        const CliRun run = RunCli(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        // The last entry holds a line break, so it checks where that sentence of the help wraps as
        // well as that it is there. Rewrapping the help text means changing it here.
        for (const char* word :
             {"rebuild", "count", "list", "export", "copy", "expand", "match", "settings",
              "--saved-criteria", "--create-target", "Примери:", "3 копирането стигна до\nкрая"})
            EXPECT_NE(run.out.find(word), std::string::npos) << word;
    }
}

TEST(CliUsage, VersionNamesTheProgramAndItsVersion) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"}, {"count", "--version"}}) {
        const CliRun run = RunCli(args);
        EXPECT_EQ(run.status, 0);
        // PF_VERSION is joined to the texts around it as adjacent literals, so it has to be a
        // macro that expands to a string literal. The comparison is exact: one line and nothing
        // else, also when a command stands before --version.
        EXPECT_EQ(run.out, "pavrenta.filter-cli " PF_VERSION "\n");
    }
}

// Variables set for one run of the program and put back afterwards.
class ScopedEnvironment {
  public:
    // The old value is kept before the change, because Keep reads the environment as it is at that
    // moment.
    void Set(const char* name, const std::string& value) {
        Keep(name);
        ::setenv(name, value.c_str(), 1);
    }
    void Unset(const char* name) {
        Keep(name);
        ::unsetenv(name);
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : m_kept) {
            // An empty optional means the variable was not set at all. It is then removed rather
            // than set to empty text, since a program can tell the two apart.
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

  private:
    void Keep(const char* name) {
        // The pointer from getenv may stop being valid once the variable is changed, so the value
        // is copied into a string at once. A null pointer, for a variable that is not set, becomes
        // nullopt.
        const char* value = std::getenv(name);
        m_kept.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> m_kept;
};

// --help names the folder a command would use and why, and makes nothing; the first command
// that needs the per-user data folder makes it.
TEST(CliProgramFolder, HelpNamesTheFolderItWouldUse) {
    const TempDir home;
    const ProgramFolder folder;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string environment;
        std::string expected;
        const char* why;
    } cases[] = {
        {"the option", {"--dir", folder.Path(), "--help"}, "/elsewhere", folder.Path(), "--dir"},
        {"the variable", {"--help"}, folder.Path(), folder.Path(), "PAVRENTA_FILTER_DIR"},
        {"the data folder",
         {"--help"},
         "",
         (home.path() / ".local/share/pavrenta.filter").string(),
         "XDG_DATA_HOME"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop so that it is destroyed after each case and the next one starts
        // from the test process's own environment. HOME points to a temporary folder, which keeps
        // the real data folder of whoever runs the tests out of it.
        ScopedEnvironment environment;
        environment.Set("HOME", home.path().string());
        environment.Unset("XDG_DATA_HOME");
        if (c.environment.empty())
            environment.Unset("PAVRENTA_FILTER_DIR");
        else
            environment.Set("PAVRENTA_FILTER_DIR", c.environment);
        const CliRun run = RunCli(c.args);
        EXPECT_EQ(run.status, 0);
        // The line end belongs to the searched text, so a longer path that merely begins with the
        // expected one does not pass.
        const size_t at = run.out.find("Папка на програмата: " + c.expected + "\n");
        ASSERT_NE(at, std::string::npos) << run.out;
        // The reason is searched for from the folder line onward, because a word such as --dir can
        // also stand earlier in the help.
        EXPECT_NE(run.out.find(c.why, at), std::string::npos) << run.out;
    }
    // Checked after the three help runs and before any other command, as the settings run below
    // makes this folder.
    EXPECT_FALSE(fs::exists(home.path() / ".local"));

    ScopedEnvironment environment;
    environment.Set("HOME", home.path().string());
    environment.Unset("XDG_DATA_HOME");
    environment.Unset("PAVRENTA_FILTER_DIR");
    // match has to run before settings: once settings has made the data folder, nothing would show
    // whether match had made it.
    EXPECT_EQ(RunCli({"match", "а", "а"}).out, "true\n");
    EXPECT_FALSE(fs::exists(home.path() / ".local")) << "match needs no folder";
    const CliRun settings = RunCli({"settings"});
    EXPECT_EQ(settings.status, 0) << Describe(settings);
    EXPECT_TRUE(fs::is_directory(home.path() / ".local/share/pavrenta.filter"));
}

// The criteria block of --help is written from the field table; every option it names must be
// one the criteria commands take.
TEST(CliUsage, EveryCriterionOptionTheHelpNamesIsTaken) {
    const std::string help = RunCli({"--help"}).out;
    // If the heading is missing, begin is npos and the search for the end from there gives npos
    // too. The two assertions then stop the test before substr, which throws for a start past the
    // end.
    const size_t begin = help.find("Критерии");
    const size_t end = help.find("--saved-criteria", begin);
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    const std::string block = help.substr(begin, end - begin);
    const ProgramFolder folder;
    int named = 0;
    // Steps over the two dashes and reads the name up to the first character that is neither a
    // small Latin letter nor a dash, so \"--label-not ТЕКСТ\" gives label-not. A name at the very
    // end of the block makes nameEnd npos, and substr then takes what is left. The next search
    // starts after the dashes just read.
    for (size_t at = block.find("--"); at != std::string::npos; at = block.find("--", at)) {
        at += 2;
        const size_t nameEnd = block.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", at);
        const std::string name = block.substr(at, nameEnd - at);
        SCOPED_TRACE(name);
        ++named;
        // These two options are flags and a value after them would be an extra argument, which is
        // a usage problem. Another flag among the criteria has to be added here.
        const bool flag = name == "serie-all" || name == "no-serie-all";
        std::vector<std::string> args = {"count", "--" + name};
        if (!flag)
            args.push_back("01.01.2000");  // a date, a number and a text alike
        const CliRun run = RunCli(folder.Args(args));
        EXPECT_EQ(run.status, 0) << Describe(run);
        EXPECT_EQ(run.err, "");
    }
    // Without this the test would pass with no option checked if the help changed its form and the
    // loop found nothing.
    EXPECT_GT(named, 0);
}

TEST(CliRebuild, WritesTheIndexAndReportsCompletion) {
    // The argument false gives a folder with the export files but no index yet, which is also how
    // the test of the missing index gets its folder.
    const ProgramFolder folder(false);
    const CliRun run = RunCli(folder.Args({"rebuild"}));
    EXPECT_EQ(run.status, 0) << Describe(run);
    EXPECT_EQ(run.out, "Rebuild process completed!\n");
    // Not a terminal: no progress bar, nothing at all on standard error.
    EXPECT_EQ(run.err, "");
    const Catalogue catalogue = folder.Load();
    // The export file has one work on each line and no heading line, so its line count is the
    // number of works the new index must hold.
    EXPECT_EQ(catalogue.works.WorkCount(), Lines(folder.Dir().Read("text.csv")).size());
}

TEST(CliRebuild, AFailureIsReportedAndKeepsTheOldIndex) {
    const ProgramFolder folder;
    // Both files are read before the rebuild that is to fail, and compared byte for byte
    // afterwards. A rebuild that wrote over them before it had checked the links would be caught
    // here.
    const std::string index = folder.Dir().Read("pavrenta.filter.ttx");
    const std::string mainIni = folder.Dir().Read("pavrenta.filter.ini");
    // A link to a person that does not exist.
    folder.Dir().Write("text_author.csv", "1\t999999\t1\t1\r\n");
    const CliRun run = RunCli(folder.Args({"rebuild"}));
    EXPECT_EQ(run.status, 1) << Describe(run);
    EXPECT_EQ(run.out, "");
    const std::vector<std::string> err = Lines(run.err);
    // Exactly two lines are expected: the error with its number, then a second line that only has
    // to hold some text. The assertion also guards the reads of err[0] and err[1].
    ASSERT_EQ(err.size(), 2u) << run.err;
    EXPECT_TRUE(StartsWith(err[0], "Грешка: 9 / ")) << err[0];
    EXPECT_FALSE(err[1].empty());
    EXPECT_EQ(folder.Dir().Read("pavrenta.filter.ttx"), index);
    EXPECT_EQ(folder.Dir().Read("pavrenta.filter.ini"), mainIni);
}

TEST(CliRebuild, ProgressBarUpdatesInPlaceOnATerminal) {
    const ProgramFolder folder(false);
    // On a terminal the bar and the report arrive in one stream, so both are looked for in
    // run.out. The part between the first carriage return and the report is the bar.
    const CliRun run = RunCliOnTerminal(folder.Args({"rebuild"}));
    EXPECT_EQ(run.status, 0) << run.out;
    const size_t first = run.out.find('\r');
    const size_t done = run.out.find("Rebuild process completed!");
    ASSERT_NE(first, std::string::npos) << run.out;
    ASSERT_NE(done, std::string::npos) << run.out;
    // The frames: each begins with a carriage return, none ends a line; one line end closes
    // the bar before the report.
    const std::string bar = run.out.substr(first, done - first);
    ASSERT_EQ(bar.back(), '\n');
    // The first line end is also the last character, which means there is exactly one.
    EXPECT_EQ(bar.find('\n'), bar.size() - 1) << bar;
    // Drops the leading carriage return and the closing line end, so that the split gives no empty
    // first frame: \"\\rA\\rB\\n\" becomes \"A\\rB\" and then the frames A and B. The frames are
    // views, so the text they look into is kept in a variable of its own.
    const std::string inner = bar.substr(1, bar.size() - 2);
    const std::vector<std::string_view> frames = Split(inner, '\r');
    EXPECT_GE(frames.size(), 2u) << bar;
    for (std::string_view frame : frames)
        EXPECT_NE(frame.find(" %"), std::string_view::npos) << frame;
    // The last frame has to show a full bar of thirty signs and exactly 100.00, so the bar is not
    // left short when the work ends.
    EXPECT_NE(frames.back().find("[##############################] 100.00 %"),
              std::string_view::npos)
        << frames.back();
}

TEST(CliCatalogue, AMissingIndexTellsToRebuild) {
    const ProgramFolder folder(false);
    // The four commands all read the catalogue and must fail alike. They are given without
    // options, so copy too has to report the missing index before anything else it might object
    // to.
    for (const char* command : {"count", "list", "export", "copy"}) {
        SCOPED_TRACE(command);
        const CliRun run = RunCli(folder.Args({command}));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("Грешка: 53 / "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("rebuild"), std::string::npos) << run.err;
        // After the report: where the export files go and the command that rebuilds there.
        for (const std::string& advice :
             {"Папка на програмата: " + folder.Path(), std::string("text.csv, person.csv"),
              "pavrenta.filter-cli --dir " + folder.Path() + " rebuild"})
            EXPECT_GT(run.err.find(advice), run.err.find("Грешка: 53 / ")) << run.err;
    }
    // A folder that does not exist is a failure of its own with status 1, and the message must
    // name the path that was given.
    const CliRun noFolder = RunCli({"--dir", folder.Path("missing"), "count"});
    EXPECT_EQ(noFolder.status, 1);
    EXPECT_NE(noFolder.err.find(folder.Path("missing")), std::string::npos) << noFolder.err;
}

// The count of the program and the core's filter run over the same folder and criteria.
TEST(CliCount, GivesTheCoreFilterRunsNumber) {
    const ProgramFolder folder;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // Puts into the core's criteria the same values that args gives on the command line. The
        // two are written out separately, so an option wired to the wrong field makes the two
        // counts differ.
        std::function<void(Criteria&)> set;
    };
    // Nearly every criterion has a case of its own, so a mix-up between a field and its -not
    // partner shows. A new criterion needs both its option and the matching assignment here. Some
    // values are joined to the option by an equals sign, to cover that form as well.
    const Case cases[] = {
        {"nothing", {}, [](Criteria&) {}},
        {"label", {"--label", "фантастика"}, [](Criteria& c) { c.label = "фантастика"; }},
        {"label and except",
         {"--label", "фантастика", "--label-not", "научна"},
         [](Criteria& c) {
             c.label = "фантастика";
             c.labelNot = "научна";
         }},
        {"author, upper case", {"--author", "ХРИСТО"}, [](Criteria& c) { c.author = "ХРИСТО"; }},
        {"country", {"--country", "us"}, [](Criteria& c) { c.country = "us"; }},
        {"country except", {"--country-not", "bg"}, [](Criteria& c) { c.countryNot = "bg"; }},
        {"translator except",
         {"--translator-not", "*"},
         [](Criteria& c) { c.translatorNot = "*"; }},
        {"translator", {"--translator", "*"}, [](Criteria& c) { c.translator = "*"; }},
        {"title", {"--title", "кладенец, марс"}, [](Criteria& c) { c.title = "кладенец, марс"; }},
        {"title except", {"--title-not", "а"}, [](Criteria& c) { c.titleNot = "а"; }},
        {"serie", {"--serie", "*"}, [](Criteria& c) { c.serie = "*"; }},
        {"serie except", {"--serie-not", "*"}, [](Criteria& c) { c.serieNot = "*"; }},
        {"whole series",
         {"--serie", "*", "--number", "1-60", "--serie-all"},
         [](Criteria& c) {
             c.serie = "*";
             c.number = "1-60";
             c.serieAll = true;
         }},
        {"year range", {"--year", "1900-1950"}, [](Criteria& c) { c.year = "1900-1950"; }},
        {"year except", {"--year-not", "1950-2100"}, [](Criteria& c) { c.yearNot = "1950-2100"; }},
        {"type", {"--type", "роман"}, [](Criteria& c) { c.type = "роман"; }},
        {"type except", {"--type-not", "роман"}, [](Criteria& c) { c.typeNot = "роман"; }},
        {"number", {"--number", "5, 10-20"}, [](Criteria& c) { c.number = "5, 10-20"; }},
        {"number except", {"--number-not", "1-100"}, [](Criteria& c) { c.numberNot = "1-100"; }},
        {"book number", {"--book-number", "1-50"}, [](Criteria& c) { c.bookNumber = "1-50"; }},
        {"book number except",
         {"--book-number-not", "0"},
         [](Criteria& c) { c.bookNumberNot = "0"; }},
        {"rating", {"--rating", "4-6"}, [](Criteria& c) { c.rating = "4-6"; }},
        {"rating except", {"--rating-not", "0-3"}, [](Criteria& c) { c.ratingNot = "0-3"; }},
        {"votes",
         {"--rating-number", "100-100000"},
         [](Criteria& c) { c.ratingNumber = "100-100000"; }},
        {"added from",
         {"--date-added-begin", "01.01.2008"},
         [](Criteria& c) { c.dateAddedBegin = "01.01.2008"; }},
        {"added until",
         {"--date-added-end=31.12.2007"},
         [](Criteria& c) { c.dateAddedEnd = "31.12.2007"; }},
        {"spaces only except", {"--author-not", " "}, [](Criteria& c) { c.authorNot = " "; }},
        {"several pages",
         {"--label", "фантастика ! хумор", "--year", "1900-2000", "--rating-not", "0"},
         [](Criteria& c) {
             c.label = "фантастика ! хумор";
             c.year = "1900-2000";
             c.ratingNot = "0";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Loaded anew for every case because the filter run marks the selected works in the
        // catalogue itself, which is where IsSelected reads them. A shared one would carry the
        // marks of one case into the next.
        Catalogue catalogue = folder.Load();
        Criteria criteria;
        c.set(criteria);
        const FilterOutcome core = RunFilter(catalogue, criteria);
        ASSERT_TRUE(core.applied);
        std::vector<std::string> args = {"count"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliRun run = RunCli(folder.Args(args));
        EXPECT_EQ(run.status, 0) << Describe(run);
        // The output is the bare number and a line end, so that a script can use it as it is.
        EXPECT_EQ(run.out, std::to_string(core.matchTotal) + "\n");
        EXPECT_EQ(run.err, "");
    }
}

TEST(CliCount, WrongDatesAreAFailureWithTheFiltersMessage) {
    const ProgramFolder folder;
    // The option takes any text, and the date is found wrong only when the filter is applied. That
    // makes it a failure with status 1, unlike a wrong --limit, which is a usage problem with
    // status 2.
    const CliRun run = RunCli(folder.Args({"count", "--date-added-end", "вчера"}));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "Неправилно зададени дати на добавяне в библиотеката.\nНе може да се приложи "
              "филтъра\n");
}

// The HTTP library, the book reader's XML and zip libraries and the many libraries they need
// are opened at their first use only: a count loads none of them, a look inside a plain book
// only the XML one, a look inside a packed book the XML and zip ones.
TEST(CliStart, LibrariesAreOpenedAtFirstUseOnly) {
    const ProgramFolder folder;
    const std::string book =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><FictionBook><description><title-info>"
        "<genre>sf</genre></title-info></description></FictionBook>";
    // Works 7 and 8 have no file in the sample mirror.
    folder.Dir().Write("mirror/00001-01000/00007.fb2", book);
    const TempDir packing;
    packing.Write("00008.fb2", book);
    // The packed book is made with the packer that the program's own lookup finds, starting from
    // the folder where the book was written. Without a packer the test stops here.
    const std::optional<std::string> packer = FindPacker(packing.internal());
    ASSERT_TRUE(packer.has_value());
    const std::string packed = folder.Path("mirror/00001-01000/00008.fb2.zip");
    const CliRun pack =
        RunProgram(*packer, {"a", "-tzip", "-bd", packed, (packing.path() / "00008.fb2").string()});
    ASSERT_EQ(pack.status, 0) << Describe(pack);
    // For work 7 this format gives 00001-01000 as the folder and 00007 as the name, which is where
    // the books above were put. The C++ text holds a single backslash.
    const std::vector<std::string> mirror = {"--dir-source", folder.Path("mirror"),
                                             "--source-format", "<01000>\\<ID5>"};
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string_view> loaded;
        std::vector<std::string_view> notLoaded;
    };
    const Case cases[] = {
        {"count", {"count"}, {}, {"libcurl", "libexpat", "libzip"}},
        {"plain book", {"show", "--work", "7"}, {"libexpat"}, {"libcurl", "libzip"}},
        {"packed book", {"show", "--work", "8"}, {"libexpat", "libzip"}, {"libcurl"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        if (args[0] == "show")
            args.insert(args.end(), mirror.begin(), mirror.end());
        // With LD_DEBUG=libs the loader of glibc reports on standard error each library it looks
        // for. Going through env sets the variable for this one program and not for the tests
        // themselves.
        std::vector<std::string> command = {"LD_DEBUG=libs", CliProgram().string()};
        for (const std::string& a : folder.Args(args))
            command.push_back(a);
        const CliRun run = RunProgram("env", command);
        ASSERT_EQ(run.status, 0) << Describe(run);
        // The C library is always loaded, so its name proves that the loader did report. Without
        // this check the notLoaded searches would pass on empty output.
        EXPECT_NE(run.err.find("libc.so.6"), std::string::npos) << "the loader reported nothing";
        // The genre comes from inside the book, so finding it shows that the book was really
        // opened and that the libraries were needed.
        if (args[0] == "show") {
            EXPECT_NE(run.out.find("Жанрове: sf"), std::string::npos) << run.out;
        }
        for (std::string_view library : c.loaded)
            EXPECT_NE(run.err.find(library), std::string::npos) << library;
        for (std::string_view library : c.notLoaded)
            EXPECT_EQ(run.err.find(library), std::string::npos) << library << "\n" << run.err;
    }
}

TEST(CliCount, SavedCriteriaAreTheStartAndOptionsOverrideThem) {
    const ProgramFolder folder;
    folder.WriteUserIni({"[Settings]", "Label=фантастика", "Year=1900-1990"});
    const std::string userIni = folder.Dir().Read(kUserIniName);
    // Runs count with the given options and returns what it printed. The comparisons below are
    // between two runs of the program, so no number of the sample catalogue is written into the
    // test.
    auto count = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "count");
        const CliRun run = RunCli(folder.Args(args));
        EXPECT_EQ(run.status, 0) << Describe(run);
        return run.out;
    };
    EXPECT_EQ(count({"--saved-criteria"}), count({"--label", "фантастика", "--year", "1900-1990"}));
    // Only the year is given anew, so the label must still come from the saved criteria: an option
    // replaces its own field and leaves the others.
    EXPECT_EQ(count({"--saved-criteria", "--year", "1991-2100"}),
              count({"--label", "фантастика", "--year", "1991-2100"}));
    // Without the option the saved criteria take no part.
    EXPECT_EQ(count({}), std::to_string(folder.Load().works.WorkCount()) + "\n");
    // Criteria given as options hold for one run and must not be written back to the user INI
    // file.
    EXPECT_EQ(folder.Dir().Read(kUserIniName), userIni);
}

// The ids of a list printed with the template "<ID>".
std::vector<size_t> ListedIds(const ProgramFolder& folder, std::vector<std::string> args) {
    // The command and its template go in front, which leaves the caller's options last on the
    // line.
    args.insert(args.begin(), {"list", "--template", "<ID>"});
    const CliRun run = RunCli(folder.Args(args));
    EXPECT_EQ(run.status, 0) << Describe(run);
    // A line that is not a whole number becomes 0, which is no work's number. It stays in the
    // list, so the size and order checks of the callers still see it.
    std::vector<size_t> ids;
    for (const std::string& line : Lines(run.out))
        ids.push_back(static_cast<size_t>(WholeNumber(line).value_or(0)));
    return ids;
}

TEST(CliList, LinesFollowTheTemplateInWorkNumberOrder) {
    const ProgramFolder folder;
    Catalogue catalogue = folder.Load();
    const std::string label = "фантастика";

    // No LogFormat in the user INI file: the default list template.
    const CliRun run = RunCli(folder.Args({"list", "--label", label}));
    ASSERT_EQ(run.status, 0) << Describe(run);
    EXPECT_TRUE(IsValidUtf8(run.out));
    // Holds default settings with just the label set, to match a folder whose user INI file has no
    // settings saved.
    Settings settings;
    settings.criteria.label = label;
    ASSERT_TRUE(RunFilter(catalogue, settings.criteria).applied);
    std::vector<std::string> expected;
    // Rows are counted from 1 and a row's number is the work's id. Going through them upward gives
    // the order the list must have without --sort.
    for (size_t row = 1; row <= catalogue.works.WorkCount(); ++row) {
        if (IsSelected(catalogue, row))
            expected.push_back(ExpandTemplate(catalogue, settings, row, ListTemplate, false));
    }
    // Two empty lists would be equal, so the label must select something for the comparison to
    // mean anything.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(Lines(run.out), expected);

    // LogFormat of the user INI file, and --template over it.
    folder.WriteUserIni({"[Settings]", "LogFormat=<ID> <TITLE>"});
    const std::vector<std::string> stored = Lines(RunCli(folder.Args({"list"})).out);
    ASSERT_EQ(stored.size(), catalogue.works.WorkCount());
    // The first printed line belongs to row 1: lines are counted from 0 here and works from 1.
    EXPECT_EQ(stored[0], "1 " + std::string(catalogue.works.Text(1, Column::Title)));
    EXPECT_EQ(Lines(RunCli(folder.Args({"list", "--template", "<ID>!"})).out)[1], "2!");
}

// A large catalogue is sorted in groups and its lines expanded in blocks on several threads;
// what is printed must still be every line in the window's order.
TEST(CliList, ALargeCatalogueListsAsTheCoreOrdersAndExpandsIt) {
    const ProgramFolder folder;
    const CliRun generated =
        RunProgram((CliProgram().parent_path() / "gen_library").string(),
                   {"--works", "70000", "--out", folder.Path(), "--index-only", "--seed", "4"});
    ASSERT_EQ(generated.status, 0) << Describe(generated);
    Catalogue catalogue = folder.Load();
    // The size is asserted because the test is about large catalogues, and the limits in the cases
    // below are written for exactly this many works.
    ASSERT_EQ(catalogue.works.WorkCount(), 70000u);
    const Settings settings;
    struct Case {
        std::vector<std::string> args;
        // Without a sort option the keys stay empty and the sort is left out, so the expected
        // order is that of the work numbers.
        std::optional<SortOption> option;
        size_t limit;
    } cases[] = {
        {{}, std::nullopt, 70000},
        {{"--sort", "title"}, ByTitle, 70000},
        {{"--sort", "author", "--limit", "25"}, ByAuthor, 25},
        {{"--sort", "rating"}, ByRating, 70000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> args = {"list"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliRun run = RunCli(folder.Args(args));
        ASSERT_EQ(run.status, 0) << run.err;
        SortKeyList list;
        for (size_t row = 1; row <= catalogue.works.WorkCount(); ++row)
            list.push_back({row, c.option ? SortKeyOf(catalogue.works, row, *c.option,
                                                      catalogue.decimalSeparator)
                                          : ""});
        if (c.option)
            SortForOption(list, *c.option, catalogue.decimalSeparator);
        std::string expected;
        // Takes the first c.limit entries after sorting, as --limit is to cut the sorted list and
        // not the catalogue. A limit above the number of works would read past the end of the
        // list.
        for (size_t i = 0; i < c.limit; ++i)
            expected +=
                ExpandTemplate(catalogue, settings, list[i].row, ListTemplate, false) + "\n";
        // Compared inside EXPECT_TRUE on purpose of size: EXPECT_EQ would print both texts on a
        // failure, and each can have 70000 lines.
        EXPECT_TRUE(run.out == expected) << "the lines differ";
    }
}

TEST(CliList, SortsInTheResultWindowsOrders) {
    const ProgramFolder folder;
    const Catalogue catalogue = folder.Load();
    const WorkTable& t = catalogue.works;
    // Builds a key function that gives the first count characters of a column. The column and
    // count are captured by value, because the returned function is used after this call has
    // ended. Texts that agree in those characters are ties.
    auto text = [&](Column column, size_t count) {
        return [&t, column, count](size_t row) {
            return std::string(utf8::Left(t.Text(row, column), count));
        };
    };
    auto number = [&](Column column) {
        // The key is a float, so two numbers that differ only beyond its precision count as equal
        // and fall back to work-number order.
        return [&t, column](size_t row) {
            return static_cast<float>(NumberValue(t.Text(row, column)));
        };
    };
    // The number rounded half away from zero, as the "00000" format does: 6.5 sorts as 7.
    auto serie = [&](size_t row) {
        char digits[16];
        // Zeros in front make the text order agree with the number order: 2 becomes 00002 and 10
        // becomes 00010, while \"10\" would sort before \"2\" without them.
        std::snprintf(digits, sizeof digits, "%05lld",
                      std::llround(NumberValue(t.Text(row, Column::SeriesNumber))));
        // The cut to 50 characters comes after the number is added. A series name of 50 characters
        // or more therefore pushes its number out of the key, and the works of that series tie.
        return std::string(utf8::Left(std::string(t.Text(row, Column::Series)) + digits, 50));
    };
    // Ascending text keys compare by character code, which is the order of their UTF-8 bytes;
    // number keys are descending.
    struct Case {
        const char* key;
        std::function<int(size_t, size_t)> compare;  // < 0 when a must come before b
    };
    // Turns a key function into a three-way comparison; descending below is the same with the
    // signs turned round. Equal keys give 0, which the loop over the cases then settles by work
    // number.
    auto ascending = [](auto key) {
        return [key](size_t a, size_t b) { return key(a) < key(b) ? -1 : key(b) < key(a) ? 1 : 0; };
    };
    auto descending = [](auto key) {
        return [key](size_t a, size_t b) { return key(a) > key(b) ? -1 : key(b) > key(a) ? 1 : 0; };
    };
    const Case cases[] = {
        {"author", ascending(text(Column::Authors, 50))},
        {"title", ascending(text(Column::Title, 50))},
        {"serie", ascending(serie)},
        {"label", ascending(text(Column::Labels, 50))},
        {"year", descending(number(Column::Year))},
        {"type", ascending(text(Column::Form, 50))},
        {"rating", descending(number(Column::Rating))},
        {"added", ascending(text(Column::Added, 10))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Leaves out one work, so the sort is seen working on a filtered list and not on the whole
        // catalogue. The ids that come back serve directly as rows in the comparisons below.
        const std::vector<size_t> ids = ListedIds(folder, {"--number-not", "7", "--sort", c.key});
        ASSERT_EQ(ids.size(), t.WorkCount() - 1);
        size_t ties = 0;
        for (size_t i = 1; i < ids.size(); ++i) {
            const int order = c.compare(ids[i - 1], ids[i]);
            // Stable: equal keys keep work-number order.
            EXPECT_TRUE(order < 0 || (order == 0 && ids[i - 1] < ids[i]))
                << "work " << ids[i - 1] << " before " << ids[i];
            // Adds 1 for every neighbouring pair with equal keys.
            ties += order == 0;
        }
        EXPECT_LT(ties, ids.size() - 1) << "every key equal: the case shows nothing";
    }
    // --limit keeps the first lines of the sorted list.
    const std::vector<size_t> all = ListedIds(folder, {"--sort", "year"});
    const std::vector<size_t> first = ListedIds(folder, {"--sort", "year", "--limit", "5"});
    EXPECT_EQ(first, std::vector<size_t>(all.begin(), all.begin() + 5));
    // A limit of 0 means no lines at all and not an absent limit.
    EXPECT_TRUE(ListedIds(folder, {"--limit", "0"}).empty());
}

TEST(CliExport, WritesTheListFileInEachFormOfTheMainWindow) {
    const ProgramFolder folder;
    folder.WriteUserIni({"[Settings]", "LogFormat=<ID>. <TITLE>", "TargetFormat=<FL>\\<ID5>"});
    const std::string userIni = folder.Dir().Read(kUserIniName);
    const std::vector<std::string> criteria = {"--number", "1-3, 250"};
    // Exports with the shared criteria, checks the message and returns the written file as UTF-8,
    // since the list file is in Windows-1251. Every call writes the same file name, so the text
    // has to be taken before the next export.
    auto exported = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "export");
        args.insert(args.end(), criteria.begin(), criteria.end());
        const CliRun run = RunCli(folder.Args(args));
        EXPECT_EQ(run.status, 0) << Describe(run);
        EXPECT_EQ(run.out, "Списъкът е експортиран във файл \"pavrenta.filter.log\"\n");
        return cp1251::Decode(folder.Dir().Read("pavrenta.filter.log"));
    };
    Catalogue catalogue = folder.Load();
    std::vector<std::string> listArgs = {"list"};
    listArgs.insert(listArgs.end(), criteria.begin(), criteria.end());
    std::string plain;
    // The list command ends its lines with a line feed alone, the export file with carriage return
    // and line feed. Otherwise the plain form must be the same text, and it is also the form used
    // when none is named.
    for (const std::string& line : Lines(RunCli(folder.Args(listArgs)).out))
        plain += line + "\r\n";
    EXPECT_EQ(exported({}), plain);
    EXPECT_EQ(exported({"--form", "plain"}), plain);

    const std::vector<std::string> mobi = Lines(exported({"--form", "mobi"}));
    // The criteria 1-3, 250 select four works: 1, 2, 3 and 250.
    ASSERT_EQ(mobi.size(), 4u);
    for (const std::string& line : mobi) {
        // The lines still end in a carriage return, because Lines cuts at the line feed alone. The
        // paths must use forward slashes.
        EXPECT_TRUE(EndsWith(line, ".mobi\r")) << line;
        EXPECT_EQ(line.find('\\'), std::string::npos) << line;
        EXPECT_NE(line.find('/'), std::string::npos) << line;
    }
    const std::vector<std::string> target = Lines(exported({"--form=target"}));
    ASSERT_EQ(target.size(), 4u);
    const std::string firstLetter(utf8::Left(catalogue.works.Text(1, Column::Authors), 1));
    // The stored format <FL>\\<ID5> gives, for work 1, the first letter of its authors, a
    // separator and 00001. The backslash of the format comes out as a slash.
    EXPECT_EQ(target[0], firstLetter + "/00001.mobi\r");
    EXPECT_TRUE(EndsWith(target[3], "/00250.mobi\r")) << target[3];
    EXPECT_EQ(folder.Dir().Read(kUserIniName), userIni);
}

TEST(CliExpand, GivesTheCoresNameForTheWork) {
    const ProgramFolder folder;
    Catalogue catalogue = folder.Load();
    const Settings settings;
    struct Case {
        std::vector<std::string> args;
        size_t work;
        const char* nameTemplate;
        bool normalize;
    };
    // The cases cover the value after a space and after an equals sign. In the last one \"--\"
    // ends the options, so that a template which itself begins with dashes is taken as an
    // argument.
    const Case cases[] = {
        {{"expand", "--work", "1", std::string(DefaultNameTemplate)},
         1,
         DefaultNameTemplate.data(),
         false},
        {{"expand", "--work=42", "--normalize", "<AUTHOR>: <TITLE>?"},
         42,
         "<AUTHOR>: <TITLE>?",
         true},
        {{"expand", "--work", "3", "--", "--<ID5>"}, 3, "--<ID5>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nameTemplate);
        const CliRun run = RunCli(folder.Args(c.args));
        EXPECT_EQ(run.status, 0) << Describe(run);
        EXPECT_EQ(run.out,
                  ExpandTemplate(catalogue, settings, c.work, c.nameTemplate, c.normalize) + "\n");
    }
    // One past the last work is the smallest number that has no work. The command line is well
    // formed, so this is a failure with status 1, and the message has to name the number.
    const size_t past = catalogue.works.WorkCount() + 1;
    const CliRun missing = RunCli(folder.Args({"expand", "--work", std::to_string(past), "<ID>"}));
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err.find(std::to_string(past)), std::string::npos) << missing.err;
}

TEST(CliMatch, AnswersTrueOrFalse) {
    struct Case {
        std::vector<std::string> args;
        const char* answer;
    };
    // A comma offers alternatives and letter case does not matter, so \"марс, космос\" finds Марс;
    // an ampersand asks for both words. The star does not match empty text while an empty
    // expression does. With --numeric 2002 lies within 2001-2003, and after \"--\" the text --help
    // is an argument.
    const Case cases[] = {
        {{"марс, космос", "Полет до Марс"}, "true"},
        {{"фантастика & хумор", "научна фантастика"}, "false"},
        {{"*", ""}, "false"},
        {{"", ""}, "true"},
        {{"--numeric", "1992, 2001-2003", "2002"}, "true"},
        {{"--numeric", "15, 151-160", "12|155"}, "false"},
        {{"1,5", "--numeric", "1.5"}, "false"},
        {{"--", "--help", "x --help y"}, "true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> args = {"match"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // match needs no program folder.
        const CliRun run = RunCli(args);
        // The status is 0 for false as well: the answer is on standard output, and a script must
        // read it there.
        EXPECT_EQ(run.status, 0) << Describe(run);
        EXPECT_EQ(run.out, std::string(c.answer) + "\n");
    }
}

TEST(CliSettings, PrintsEveryKeyOfAHandWrittenFile) {
    const ProgramFolder folder;
    // Holds the readings that are easy to break: an Author in another section must not count, an
    // empty TargetFormat falls back to the default template, yes is not taken as true for a flag,
    // and 1.0 is.
    folder.WriteUserIni({
        "[Other]",
        "Author=не оттук",
        "[Settings]",
        "DirSource=/srv/библиотека",
        "Extention=.epub",
        "SourceFormat=<01000>\\<ID5>",
        "TargetFormat=",
        "CompressFB2=1",
        "MoveFiles=yes",
        "FileChoice=2",
        "Author=Йонков",
        "SerieAll=1.0",
        "Label=роман, разказ",
        "RatingNumber=10-",
        "LibraryAddress=http://books.example",
    });
    const std::string userIni = folder.Dir().Read(kUserIniName);
    const CliRun run = RunCli(folder.Args({"settings"}));
    EXPECT_EQ(run.status, 0) << Describe(run);
    // DirTarget is not in the file, so its default applies: the program folder's own path with
    // _filtered added, which is a neighbour of the folder and not inside it.
    const std::string target = folder.Path() + "_filtered";
    // Compared as a whole list, so the order of the keys counts and a new key needs its line at
    // the right place. Keys missing from the file are printed with their defaults.
    const std::vector<std::string> expected = {
        "DirSource=/srv/библиотека",
        "DirTarget=" + target,
        "Extention=.epub",
        "SourceFormat=<01000>\\<ID5>",
        "SourceTransliterate=0",
        "SourceSpaceReplace=0",
        "TargetFormat=" + std::string(DefaultNameTemplate),
        "TargetTransliterate=0",
        "TargetSpaceReplace=0",
        "CopyDoubledFiles=0",
        "MoveFiles=0",
        "CompressFB2=1",
        "ConvertFB2ToEPUB=0",
        "FileChoice=2",
        "Author=Йонков",
        "AuthorNot=",
        "Country=",
        "CountryNot=",
        "Translator=",
        "TranslatorNot=",
        "Title=",
        "TitleNot=",
        "Serie=",
        "SerieNot=",
        "SerieAll=1",
        "Label=роман, разказ",
        "LabelNot=",
        "Year=",
        "YearNot=",
        "DateAddedBegin=",
        "DateAddedEnd=",
        "Type=",
        "TypeNot=",
        "Number=",
        "NumberNot=",
        "BookNumber=",
        "BookNumberNot=",
        "Rating=",
        "RatingNot=",
        "RatingNumber=10-",
        "LibraryAddress=http://books.example",
        "ConversionServerAddress=http://convert.example:4801",
    };
    EXPECT_EQ(Lines(run.out), expected);
    EXPECT_EQ(folder.Dir().Read(kUserIniName), userIni);
}

// A folder with the sample mirror as source: works 1 to 6 have files, 7 and 8 do not.
struct CopyFolder {
    ProgramFolder folder;
    // Set from folder, so it must stay declared after it: members are initialised in the order of
    // their declaration. The path is only named here; the target folder itself does not exist yet.
    std::string target = folder.Path("out");
    // The caller's options go after the ones set here, and the last of a repeated option wins.
    // That is how a test narrows --number 1-8 to 1-2 or names another source.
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
                                         "<ID5>"};
        args.insert(args.end(), more.begin(), more.end());
        return folder.Args(args);
    }
};

// The files of an archive, unpacked by 7-Zip, as "name=content".
std::string Unpacked(const std::string& archive) {
    TempDir into;
    // The e command unpacks without folder paths and -y answers its questions. The text returned
    // for a failure cannot equal any expected name and content, so a missing or broken archive
    // shows plainly in the comparison.
    if (RunProgram("7za", {"e", "-y", "-o" + into.path().string(), archive}).status != 0)
        return "(not an archive)";
    std::string files;
    // The order of a folder's entries is not defined, so the joined text can be compared directly
    // only for an archive with one file, as the ones here are.
    for (const auto& entry : fs::directory_iterator(into.path()))
        files +=
            entry.path().filename().string() + "=" + into.Read(entry.path().filename().string());
    return files;
}

TEST(CliCopy, CopiesAndPacksWithSevenZipAndCountsTheOutcome) {
    const CopyFolder c;
    const CliRun run = RunCli(c.Args({"--compress-fb2", "--create-target"}));
    EXPECT_EQ(run.status, 0) << Describe(run);
    // Of the works 1 to 8 six have files. The two without one are counted both as missing and as
    // problems.
    EXPECT_EQ(run.out, "copied 6\nproblems 2\ndoubled 0\nmissing 2\n");
    EXPECT_EQ(run.err, "");
    for (int work = 1; work <= 6; ++work) {
        SCOPED_TRACE(work);
        char name[16];
        std::snprintf(name, sizeof name, "%05d.fb2", work);
        const fs::path packed = fs::path(c.target) / (std::string(name) + ".zip");
        // The copy that was packed must be gone once its archive is there.
        EXPECT_FALSE(fs::exists(fs::path(c.target) / name));
        EXPECT_EQ(Unpacked(packed.string()),
                  std::string(name) + "=" +
                      c.folder.Dir().Read("mirror/00001-01000/" + std::string(name)));
    }
    EXPECT_TRUE(fs::exists(c.folder.Path("mirror/00001-01000/00001.fb2")));

    // Again: every final name exists now.
    const CliRun again = RunCli(c.Args({"--compress-fb2"}));
    EXPECT_EQ(again.status, 0) << Describe(again);
    // The problems are the sum of the other two counts: 6 repeats and 2 missing sources make 8.
    EXPECT_EQ(again.out, "copied 0\nproblems 8\ndoubled 6\nmissing 2\n");
    // Numbered names instead of repeats, and the files moved out of the source.
    const CliRun moved = RunCli(
        c.Args({"--compress-fb2", "--copy-doubled-files", "--move-files", "--number", "1-2"}));
    EXPECT_EQ(moved.status, 0) << Describe(moved);
    EXPECT_EQ(moved.out, "copied 2\nproblems 0\ndoubled 0\nmissing 0\n");
    // The file inside the archive carries the numbered name as well. The first archive's text
    // begins with \"00002.fb2=\", which is 10 characters, so cutting them leaves the content to
    // compare.
    EXPECT_EQ(Unpacked(c.target + "/00002_1.fb2.zip"),
              "00002_1.fb2=" + Unpacked(c.target + "/00002.fb2.zip").substr(10));
    EXPECT_FALSE(fs::exists(fs::path(c.target) / "00002_1.fb2"));
    EXPECT_FALSE(fs::exists(c.folder.Path("mirror/00001-01000/00001.fb2")));
    EXPECT_FALSE(fs::exists(c.folder.Path("mirror/00001-01000/00002.fb2")));
}

TEST(CliCopy, TheTargetCheckIsAnsweredByCreateTarget) {
    const CopyFolder c;
    // Without --create-target there is nobody to answer the question about making the folder, so
    // the run ends as a failure that shows the question and makes nothing.
    const CliRun refused = RunCli(c.Args({}));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("Директорията-цел не съществува.\nДа се направи ли опит за "
                               "създаването и?"),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(fs::exists(c.target));

    const CliRun noSource = RunCli(c.Args({"--dir-source", c.folder.Path("nowhere")}));
    EXPECT_EQ(noSource.status, 1);
    EXPECT_EQ(noSource.err, "Директорията-източник не съществува\n");

    // The library's own server is refused as typed, whatever its letter case; it is no folder
    // to be taken from the current one.
    c.folder.WriteUserIni({"[Settings]", "LibraryAddress=http://books.example"});
    const CliRun server = RunCli(c.Args({"--dir-source", "HTTP://Books.EXAMPLE/text/"}));
    EXPECT_EQ(server.status, 1);
    EXPECT_EQ(server.err,
              "Сървъра на Паврента може да се използва само\nза единично сваляне на файлове от "
              "списъка с резултат от филтриране.\n");
}

// The transfer options over the saved settings, seen through the names a dry run prints: each
// line must be the core's source and target for the same settings.
TEST(CliCopy, DryRunListsSourceAndTargetAndTouchesNothing) {
    const CopyFolder c;
    c.folder.WriteUserIni({"[Settings]", "TargetTransliterate=1", "Extention=.txt"});
    // Taken after the user INI file is written, so that whatever differs at the end was done by
    // the runs.
    const auto before = Snapshot(c.folder.Dir().path());
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::function<void(Settings&)> set;
    };
    const Case cases[] = {
        {"saved settings", {}, [](Settings&) {}},
        {"no target transliteration",
         {"--no-target-transliterate"},
         [](Settings& s) { s.targetTransliterate = false; }},
        {"source transliteration",
         {"--source-transliterate"},
         [](Settings& s) { s.sourceTransliterate = true; }},
        {"source spaces",
         {"--source-space-replace"},
         [](Settings& s) { s.sourceSpaceReplace = true; }},
        {"target spaces",
         {"--target-space-replace"},
         [](Settings& s) { s.targetSpaceReplace = true; }},
        {"extension", {"--extension", ".epub"}, [](Settings& s) { s.extension = ".epub"; }},
    };
    Catalogue catalogue = c.folder.Load();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // These options come after the ones CopyFolder sets and so replace its number range and
        // both formats. The templates use author and title because the options in the cases act on
        // those texts and would not show on a bare number.
        std::vector<std::string> args = {"--dry-run",       "--number",          "2, 7",
                                         "--source-format", "<AUTHOR>\\<TITLE>", "--target-format",
                                         "<TITLE>"};
        args.insert(args.end(), k.args.begin(), k.args.end());
        const CliRun run = RunCli(c.Args(args));
        EXPECT_EQ(run.status, 0) << Describe(run);
        EXPECT_EQ(run.err, "");

        // Starts from the same saved settings as the program and then applies by hand what the
        // command line says. The field a case changes comes last, as its option does.
        Settings settings =
            LoadSettings(c.folder.Dir().internal(kUserIniName), c.folder.Dir().internal());
        settings.dirSource = c.folder.Path("mirror");
        settings.dirTarget = c.target;
        settings.sourceFormat = "<AUTHOR>\\<TITLE>";
        settings.targetFormat = "<TITLE>";
        k.set(settings);
        std::vector<std::string> expected;
        for (size_t row : {2, 7}) {
            const SourceTarget paths = ResolveSourcePath(catalogue, settings, row);
            // Nothing is in the target folder; the status says whether the source is there.
            const char* status = fs::exists(NativePath(paths.source)) ? "ново" : "липсва източник";
            // A line has three fields with tabs between them: source, target and status.
            expected.push_back(NativePath(paths.source) + "\t" + NativePath(paths.target) + "\t" +
                               status);
        }
        EXPECT_EQ(Lines(run.out), expected);
    }

    // A server source is an address, not a folder of the current directory.
    const CliRun server =
        RunCli(c.Args({"--dry-run", "--number", "2", "--dir-source", "http://127.0.0.1:9/lib"}));
    EXPECT_EQ(server.status, 0) << Describe(server);
    // Nothing in this test serves that address; the dry run must print it unchanged at the start
    // of the line, with no folder put in front.
    EXPECT_TRUE(StartsWith(server.out, "http://127.0.0.1:9/lib")) << server.out;
    EXPECT_EQ(Snapshot(c.folder.Dir().path()), before);
}

// The dry run names what the copy then writes: packed, numbered past taken names and names the
// run itself takes, or skipped as a repeat. After it, the copy leaves in the target exactly the
// files there before and the targets the dry run called new or numbered, with its counts.
TEST(CliCopy, TheDryRunNamesWhatTheCopyThenWrites) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> before;
    } cases[] = {
        {"packing", {"--compress-fb2"}, {"00002.fb2.zip", "00003.fb2"}},
        {"numbering", {"--copy-doubled-files", "--target-format", "Книга"}, {"Книга_2.fb2"}},
        {"packing and numbering",
         {"--compress-fb2", "--copy-doubled-files", "--target-format", "Книга"},
         {"Книга.fb2.zip", "Книга_1.fb2"}},
        {"skipping", {"--target-format", "Книга"}, {"00004.fb2"}},
        {"skipping a taken name", {"--no-copy-doubled-files"}, {"00004.fb2", "00005.fb2"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const CopyFolder c;
        // Begins with the files placed in the target and grows by the names the dry run promises.
        // Being a set, it does not depend on the order in which the folder is read later.
        std::set<std::string> expected;
        for (const std::string& name : k.before) {
            fs::create_directories(c.target);
            std::ofstream(fs::path(c.target) / name) << "there before";
            expected.insert(name);
        }
        // Both runs get the same arguments and differ only in the last one, so a difference in the
        // outcome comes from the dry run itself.
        const auto with = [&](const char* more) {
            std::vector<std::string> args = k.args;
            args.emplace_back(more);
            return c.Args(args);
        };
        // Has to run before the copy, as it judges the target by the files that are there at that
        // moment.
        const CliRun dry = RunCli(with("--dry-run"));
        ASSERT_EQ(dry.status, 0) << Describe(dry);
        std::map<std::string, int> statuses;
        for (const std::string& line : Lines(dry.out)) {
            // Splits the line into source, target and status. If there is no tab at all, tab is
            // npos and tab + 1 wraps round to 0, so the second search fails too and the assertion
            // below stops the test.
            const size_t tab = line.find('\t'), second = line.find('\t', tab + 1);
            ASSERT_NE(second, std::string::npos) << line;
            const std::string target = line.substr(tab + 1, second - tab - 1);
            const std::string status = line.substr(second + 1);
            ++statuses[status];
            // The prefix is asserted before it is cut off below, where the rest must be a bare
            // file name for the comparison with the folder's entries.
            ASSERT_TRUE(StartsWith(target, c.target + "/")) << line;
            if (status == "ново" || status == "съществува — ще се номерира")
                expected.insert(target.substr(c.target.size() + 1));
        }
        const CliRun run = RunCli(with("--create-target"));
        ASSERT_EQ(run.status, 0) << Describe(run);
        std::set<std::string> written;
        for (const auto& entry : fs::directory_iterator(c.target))
            written.insert(entry.path().filename().string());
        EXPECT_EQ(written, expected) << dry.out;
        // A work counts as copied under a free name and under a numbered one alike.
        const int copied = statuses["ново"] + statuses["съществува — ще се номерира"];
        EXPECT_EQ(Lines(run.out)[0], "copied " + std::to_string(copied));
        EXPECT_EQ(Lines(run.out)[2],
                  "doubled " + std::to_string(statuses["съществува — ще се пропусне"]));
        EXPECT_EQ(Lines(run.out)[3], "missing " + std::to_string(statuses["липсва източник"]));
        EXPECT_GT(statuses.size(), 1u) << "each case shows more than one status";
    }
}

// Ctrl+C is the Stop button: the work being handled is finished, no further one is started.
TEST(CliCopy, AnInterruptStopsTheRunDuringADownload) {
    const CopyFolder c;
    TempDir served;
    served.Write("text/1.fb2", "first");
    served.Write("text/2.fb2", "second");
    HttpServer server(served.path());
    // Every answer sends one byte a second, so the first download is under way for seconds.
    RunningProgram program(
        CliProgram().string(),
        c.Args({"--number", "1-2", "--dir-source", server.Url("/_trickle/1"), "--create-target"}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits for the first request instead of a fixed time, since the program may start slowly. The
    // deadline keeps a program that never asks from hanging the tests, and the assertion below
    // then reports it.
    while (server.Requests().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server.Requests().size(), 1u);
    // Gives the download time to receive a byte or so, so that the signal meets a file already
    // begun.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    program.Signal(SIGINT);
    const CliRun run = program.Wait();
    EXPECT_EQ(run.status, 1) << Describe(run);
    // The counts of the works begun: the one stopped half way is not copied.
    EXPECT_EQ(run.out, "copied 0\nproblems 1\ndoubled 0\nmissing 0\n");
    EXPECT_EQ(run.err, "Процесът е спрян от потребителя.\n");
    // Still one request after the program has ended: the second work was not started.
    EXPECT_EQ(server.Requests().size(), 1u);
    // The download stopped half way leaves nothing, under its name or a temporary one.
    EXPECT_TRUE(std::filesystem::is_empty(c.folder.Dir().path() / "out"));
}

// Ctrl+C, SIGTERM or a closed terminal's SIGHUP while several packers run: they are ended, the
// counts so far are printed, and the target keeps no archive of theirs, no copy and no
// temporary; the sources stay.
TEST(CliCopy, AStopSignalWhilePackingEndsThePackersAndLeavesNothingOfTheirs) {
    const struct {
        const char* name;
        int signal;
        bool toGroup;  // as a terminal sends it, to the program's whole process group
    } cases[] = {
        {"Ctrl+C", SIGINT, true},
        {"SIGTERM", SIGTERM, false},
        {"SIGHUP of a closed terminal", SIGHUP, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CopyFolder copy;
        // Packers that would run for ten minutes: the run ends only if it ends them.
        copy.folder.Dir().Write("7za",
                                "#!/bin/sh\n: > \"$0.started\"\nsleep 600\nexec 7za \"$@\"\n");
        // The script must be executable to be run as a packer. It writes its marker beside itself,
        // as $0 is its own path, which is why the test looks for 7za.started in the program
        // folder.
        fs::permissions(copy.folder.Path("7za"), fs::perms::owner_all);
        RunningProgram program(CliProgram().string(),
                               copy.Args({"--compress-fb2", "--create-target"}), true);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!copy.folder.Dir().Exists("7za.started") &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(copy.folder.Dir().Exists("7za.started"));
        // The packers are listed before the signal, because once the program has ended they could
        // no longer be found as its children.
        const std::vector<SeenProcess> packers = ChildrenOf(program.Pid());
        EXPECT_FALSE(packers.empty());
        if (c.toGroup)
            program.SignalGroup(c.signal);
        else
            program.Signal(c.signal);
        const CliRun run = program.Wait();
        EXPECT_EQ(run.status, 1) << Describe(run);
        EXPECT_EQ(run.err, "Процесът е спрян от потребителя.\n");
        const std::vector<std::string> lines = Lines(run.out);
        ASSERT_EQ(lines.size(), 4u) << run.out;
        EXPECT_EQ(lines[0], "copied 0");
        // How many packers had begun when the signal came differs from run to run, so the test
        // asks only that there is at least one problem. The missing count below is left open for
        // the same reason.
        EXPECT_TRUE(lines[1].starts_with("problems ") && lines[1] != "problems 0") << lines[1];
        EXPECT_EQ(lines[2], "doubled 0");
        EXPECT_TRUE(lines[3].starts_with("missing ")) << lines[3];
        EXPECT_EQ(StillRunning(packers, 0), std::vector<SeenProcess>{});
        // Looks by the target path as well, for a process that the list taken before the signal
        // does not hold.
        EXPECT_EQ(ProcessesNaming(copy.target), std::vector<SeenProcess>{});
        EXPECT_TRUE(fs::is_empty(copy.target)) << "the target keeps something of an ended packer";
        EXPECT_TRUE(fs::exists(copy.folder.Path("mirror/00001-01000/00001.fb2")));
    }
}

}  // namespace
}  // namespace pf::test
