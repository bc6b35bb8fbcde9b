/*
 * Follows OpenForReading from a chosen work to a started reader: look for the file, ask before a
 * download, fetch it into the target folder, then start the reader program. Library sets up the
 * folders, templates and one work with known names, and a small shell script plays the reader and
 * records its arguments. Since that script runs detached, a test has to wait for its record before
 * reading it. Downloads go to a local HTTP server whose request log shows what was asked for. The
 * last test checks separately how the reader program is chosen.
 */
#include "results/open_for_reading.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/paths.h"
#include "results/works.h"
#include "support/http_server.h"

namespace pf {
namespace {

using test::MakeCatalogue;
using test::RecordingSink;
using test::TempDir;

// A reader that writes the arguments it was given, one a line, beside itself.
void WriteReader(const TempDir& dir, std::string_view name) {
    // The script writes under a temporary name and then renames the file, so whoever waits for
    // "reader.sh.args" never finds it half written. "$0" is the path the script was started by,
    // which is why the record lands beside it.
    dir.Write(name,
              "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args.tmp\" && mv \"$0.args.tmp\" "
              "\"$0.args\"\n");
    std::filesystem::permissions(dir.path() / std::string(name), std::filesystem::perms::owner_all);
}

// The reader runs detached; wait for what it records.
std::string ReaderArguments(const TempDir& dir, std::string_view reader) {
    const std::string args = std::string(reader) + ".args";
    // Waits at most 500 times 10 ms, about five seconds, and goes on as soon as the record exists.
    for (int i = 0; i < 500 && !dir.Exists(args); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return dir.Read(args);
}

// A program folder with a reader set for every extension, a source and a target folder, and
// work 7 by Име Фамилия, "Заглавие", number 3 of the series "Поредица".
struct Library {
    // Declared first so that it is destroyed last: the catalogue made from this folder goes away
    // before the folder object does.
    TempDir dir;
    Catalogue catalogue;
    Settings settings;

    explicit Library(std::string extension = ".fb2") {
        WriteReader(dir, "reader.sh");
        const std::string reader = NativePath(dir.internal("reader.sh"));
        dir.Write(std::string(kUserIniName),
                  "[Settings]\r\nProgram=" + reader + "\r\nProgram.pdf=" + reader + "\r\n");
        // Rows count from 1 and the vector from 0, so works[6] is work 7. The six before it stay
        // empty.
        std::vector<test::Work> works(7);
        works[6] = {.authors = "Име Фамилия",
                    .series = "Поредица",
                    .seriesNumber = "3",
                    .title = "Заглавие"};
        catalogue = MakeCatalogue(dir, works);
        settings.dirSource = NativePath(dir.internal("src"));
        settings.dirTarget = NativePath(dir.internal("dst"));
        settings.extension = std::move(extension);
        settings.sourceFormat = "<ID>";
        // For work 7 this expands to the folder 00007 and the file name Заглавие, which TargetFile
        // spells out. SourceFile does the same for the plain <ID>, giving "src/7.fb2". Change a
        // template and its function together.
        settings.targetFormat = "<ID5>\\<TITLE>";
        settings.libraryAddress = "http://127.0.0.1:9";  // never asked unless a test says so
        settings.conversionServerAddress = "http://127.0.0.1:9";
    }
    std::string SourceFile() const { return "src/7" + settings.extension; }
    std::string TargetFile() const { return "dst/00007/Заглавие" + settings.extension; }
    // The script ends each argument with a line feed, so comparing its whole record with this
    // string also proves that the reader got exactly one argument.
    std::string Native(std::string_view name) const {
        return NativePath(dir.internal(name)) + "\n";
    }
};

TEST(OpenForReading, OpensAFileWhereItIsFound) {
    struct Case {
        const char* name;
        bool inSource;
        bool inTarget;
        bool webSource;
        // In the first case both files exist and the source folder wins. In the third both exist
        // as well, but the source setting is a web address, so the copy in "src" must be passed
        // over and the one in the target folder opened.
        bool inSourceExpected;  // where the reader is pointed
    } cases[] = {
        {"in the source folder", true, true, false, true},
        {"only in the target folder", false, true, false, false},
        {"a web source is looked for in the target folder", true, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Library lib;
        if (c.webSource)
            lib.settings.dirSource = "http://127.0.0.1:9/";
        if (c.inSource)
            lib.dir.Write(lib.SourceFile(), "книга");
        if (c.inTarget)
            lib.dir.Write(lib.TargetFile(), "книга");
        RecordingSink sink;
        EXPECT_EQ(OpenForReading(lib.catalogue, lib.settings, 7, sink), ReadingOutcome::Started);
        EXPECT_EQ(ReaderArguments(lib.dir, "reader.sh"),
                  lib.Native(c.inSourceExpected ? lib.SourceFile() : lib.TargetFile()));
        // A file that is already there is opened without a question and without a message.
        EXPECT_TRUE(sink.asked.empty());
        EXPECT_TRUE(sink.told.empty());
    }
}

// The request path as the server reads it.
std::string Unescaped(std::string_view path) {
    std::string out;
    for (size_t i = 0; i < path.size(); ++i) {
        // Needs two characters after the percent sign: "a%20b" becomes "a b", the two digits being
        // skipped by the extra step of 2. A percent sign too close to the end is copied as it is.
        // A Cyrillic letter arrives as two such groups, one for each of its UTF-8 bytes.
        if (path[i] == '%' && i + 2 < path.size()) {
            out += static_cast<char>(std::stoi(std::string(path.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += path[i];
        }
    }
    return out;
}

TEST(OpenForReading, FetchesAMissingFileFromTheRightServer) {
    struct Case {
        const char* extension;
        bool webSource;
        // The path alone tells where a request was meant to go, as one server stands in for all
        // the addresses. With a web source an .fb2 is asked for under /lib; without one a .txt
        // comes from the library address, which has no such prefix. A .mobi does not use the web
        // source even when there is one: its path starts with /mobi, not /lib.
        std::string servedPath;
    } cases[] = {
        {".fb2", true, "/lib/text/7.fb2"},
        {".txt", false, "/text/7.txt"},
        {".mobi", true, "/mobi/И/Име Фамилия/Поредица/Име Фамилия - П - 3. Заглавие.mobi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        TempDir root;
        // The leading slash is dropped to make the served path a name relative to the server's
        // root folder.
        root.Write(c.servedPath.substr(1), "книга от сървъра");
        test::HttpServer server(root.path());
        Library lib(c.extension);
        if (c.webSource)
            lib.settings.dirSource = server.Url("/lib");
        lib.settings.libraryAddress = server.Url("");
        lib.settings.conversionServerAddress = server.Url("");
        RecordingSink sink(true);

        EXPECT_EQ(OpenForReading(lib.catalogue, lib.settings, 7, sink), ReadingOutcome::Started);
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(Unescaped(requests[0].path), c.servedPath);
        // The download is kept under the name the target template gives, and that copy is what the
        // reader opens.
        EXPECT_EQ(lib.dir.Read(lib.TargetFile()), "книга от сървъра");
        EXPECT_EQ(ReaderArguments(lib.dir, "reader.sh"), lib.Native(lib.TargetFile()));
        ASSERT_EQ(sink.asked.size(), 1u);
        EXPECT_EQ(sink.asked[0],
                  (UserMessage{"Файлът " + NativePath(lib.dir.internal(lib.TargetFile())) +
                                   " не може да бъде намерен.\r\n\r\nЖелаете ли да бъде "
                                   "направен опит за изтегляне?",
                               "Липсва файл", MessageIcon::None}));
        EXPECT_TRUE(sink.told.empty());
    }
}

TEST(OpenForReading, ReportsWhatItCannotDo) {
    enum class ReaderState { Present, Missing, NotExecutable };
    struct Case {
        const char* name;
        const char* extension;
        bool answer;
        bool fileInTarget;
        ReaderState reader;
        ReadingOutcome outcome;
        // The target folder must not appear when the user declines. In the two reader cases it
        // exists because the test put the book there.
        bool folderMade;
        size_t requests;      // what reached the server
        std::string message;  // "" for none; "<F>" stands for the target file, "<R>" the reader
    } cases[] = {
        {"a pdf is never downloaded", ".pdf", true, false, ReaderState::Present,
         ReadingOutcome::FileMissing, true, 0, "Файлът <F> не може да бъде намерен или изтеглен."},
        {"a failed download", ".fb2", true, false, ReaderState::Present,
         ReadingOutcome::FileMissing, true, 1, "Файлът <F> не може да бъде намерен или изтеглен."},
        {"no download wanted", ".fb2", false, false, ReaderState::Present, ReadingOutcome::Declined,
         false, 0, ""},
        {"no reader", ".fb2", true, true, ReaderState::Missing, ReadingOutcome::NoReader, true, 0,
         "Не може да бъде открита програма за зареждане на произведението."},
        {"a reader that cannot start", ".fb2", true, true, ReaderState::NotExecutable,
         ReadingOutcome::ReaderFailed, true, 0, "Програмата <R> не може да бъде стартирана."},
    };
    TempDir root;
    root.Write("text/7.pdf", "never asked for");  // the server would have it; .fb2 is a 404
    test::HttpServer server(root.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Library lib(c.extension);
        lib.settings.libraryAddress = server.Url("");
        lib.settings.conversionServerAddress = server.Url("");
        if (c.fileInTarget)
            lib.dir.Write(lib.TargetFile(), "книга");
        const auto reader = lib.dir.path() / "reader.sh";
        if (c.reader == ReaderState::Missing)
            std::filesystem::remove(reader);
        // The permissions are replaced, not added to, so the script can still be found but no
        // longer run. That separates ReaderFailed from NoReader, where the file is gone.
        if (c.reader == ReaderState::NotExecutable)
            std::filesystem::permissions(reader, std::filesystem::perms::owner_read);
        // One server serves all the cases and its log keeps growing, so only the difference from
        // this count belongs to the current case.
        const size_t before = server.Requests().size();
        RecordingSink sink(c.answer);

        EXPECT_EQ(OpenForReading(lib.catalogue, lib.settings, 7, sink), c.outcome);
        EXPECT_EQ(server.Requests().size() - before, c.requests);
        EXPECT_EQ(lib.dir.Exists("dst/00007"), c.folderMade);
        EXPECT_FALSE(lib.dir.Exists("reader.sh.args"));
        // Stops the test here on a wrong count, because told[0] is read below.
        ASSERT_EQ(sink.told.size(), c.message.empty() ? 0u : 1u);
        if (!c.message.empty()) {
            std::string text = c.message;
            if (const size_t at = text.find("<F>"); at != std::string::npos)
                text.replace(at, 3, NativePath(lib.dir.internal(lib.TargetFile())));
            std::string told = sink.told[0].text;
            if (const size_t at = text.find("<R>"); at != std::string::npos) {
                text.replace(at, 3, reader.string());
                told = told.substr(0, told.find("\r\n"));  // the system's reason follows
            }
            EXPECT_EQ(told, text);
            EXPECT_EQ(sink.told[0].title, "Грешка");
            EXPECT_EQ(sink.told[0].icon, MessageIcon::Exclamation);
        }
    }
}

TEST(OpenForReading, WithoutAChosenLineSaysSo) {
    Library lib;
    // Tries no row at all and row 8, one past the seven works. Both must be answered the same way,
    // before any question is asked of the user.
    for (std::optional<size_t> row : {std::optional<size_t>{}, std::optional<size_t>{8}}) {
        RecordingSink sink(true);
        EXPECT_EQ(OpenForReading(lib.catalogue, lib.settings, row, sink), ReadingOutcome::NoWork);
        EXPECT_EQ(sink.told, (std::vector<UserMessage>{{"Не е избрано произведение.", "Грешка",
                                                        MessageIcon::Exclamation}}));
    }
}

TEST(ReaderProgramFor, TakesTheProgramKeyOfTheExtension) {
    TempDir dir;
    WriteReader(dir, "bin/xdg-open");
    const std::string ini = dir.internal(kUserIniName);
    dir.Write(std::string(kUserIniName),
              "[Settings]\r\nProgram=/opt/cr3\r\nProgram.pdf=/opt/okular\r\n");
    const std::string opener = JoinPath(dir.internal("bin"), "xdg-open");
    struct Case {
        // The four reading formats share the Program key and .pdf has its own. ".FB2" goes to the
        // system's opener because extensions are compared with regard to case.
        const char* extension;
        std::string expected;
    } cases[] = {
        {".fb2", InternalPath("/opt/cr3")},
        {".epub", InternalPath("/opt/cr3")},
        {".txt", InternalPath("/opt/cr3")},
        {".mobi", InternalPath("/opt/cr3")},
        {".pdf", InternalPath("/opt/okular")},
        {".doc", opener},
        {".FB2", opener},
    };
    // Copied into a string before PATH is set, because the pointer from getenv may not be used
    // after setenv.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", NativePath(dir.internal("bin")).c_str(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        // EXPECT and not ASSERT: a failed ASSERT would leave the test at once, before the old PATH
        // is put back for the tests that follow.
        EXPECT_EQ(ReaderProgramFor(ini, dir.internal(), c.extension), c.expected);
    }
    ::setenv("PATH", oldPath.c_str(), 1);
}

}  // namespace
}  // namespace pf
