// pavrenta.filter-cli on files made to hurt it: settings files, filters files and indexes that
// are named pipes, devices, folders or far too large end the command with a message instead of
// a wait or the end of memory; control characters in catalogue cells, books and filter names
// reach the terminal only as visible escapes.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/cp1251.h"
#include "book/book_info.h"
#include "catalogue/catalogue.h"
#include "config/ini.h"
#include "config/saved_filters.h"
#include "e2e/cli_runner.h"
#include "e2e/program_folder.h"
#include "platform/paths.h"

namespace pf::test {
namespace {
namespace fs = std::filesystem;

// What a file of the program folder is replaced by.
enum class Hostile { Pipe, Zeros, Folder, OverLimit };

void MakeHostile(const fs::path& file, Hostile kind, uint64_t limit) {
    fs::remove_all(file);
    switch (kind) {
        case Hostile::Pipe:
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
            break;
        case Hostile::Zeros:
            fs::create_symlink("/dev/zero", file);
            break;
        case Hostile::Folder:
            fs::create_directory(file);
            break;
        case Hostile::OverLimit:
            // Sparse: its size is all that is over the limit.
            std::ofstream(file).close();
            fs::resize_file(file, limit + 1);
            break;
    }
}

TEST(CliHostileFiles, AnUnreadableFileEndsTheCommandWithAMessage) {
    constexpr uint64_t kIndexLimit = 0x3FFFFFFF;
    struct Case {
        const char* name;
        std::string file;
        Hostile kind;
        uint64_t limit;
        std::vector<std::string> command;
        std::string_view message;  // a part of what the command says
    };
    const std::string userIni(kUserIniName), mainIni(kMainIniName);
    const Case cases[] = {
        {"user INI, a pipe", userIni, Hostile::Pipe, 0, {"settings"}, "именуван канал"},
        {"user INI, /dev/zero", userIni, Hostile::Zeros, 0, {"settings"}, "устройство"},
        {"user INI, a folder", userIni, Hostile::Folder, 0, {"list"}, "папка"},
        {"user INI, over its limit",
         userIni,
         Hostile::OverLimit,
         kMaxIniFileBytes,
         {"show", "--work", "1"},
         "твърде голям"},
        {"main INI, a pipe", mainIni, Hostile::Pipe, 0, {"count"}, "именуван канал"},
        {"main INI, over its limit",
         mainIni,
         Hostile::OverLimit,
         kMaxIniFileBytes,
         {"count"},
         "твърде голям"},
        {"filters file, a pipe",
         std::string(kFiltersFileName),
         Hostile::Pipe,
         0,
         {"filters"},
         "именуван канал"},
        {"index, a pipe", "pavrenta.filter.ttx", Hostile::Pipe, 0, {"count"}, "именуван канал"},
        {"index, 10 GB of nothing",
         "pavrenta.filter.ttx",
         Hostile::OverLimit,
         uint64_t{10} << 30,
         {"count"},
         "твърде голям"},
        {"index, just over its limit",
         "pavrenta.filter.ttx",
         Hostile::OverLimit,
         kIndexLimit,
         {"count"},
         "твърде голям"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFolder folder;
        MakeHostile(folder.Dir().path() / c.file, c.kind, c.limit);
        const auto start = std::chrono::steady_clock::now();
        RunningProgram program(CliProgram().string(), folder.Args(c.command));
        while (!program.Exited() &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!program.Exited()) {
            ADD_FAILURE() << "still running after 30 s";
            continue;  // killed as it goes
        }
        const CliRun run = program.Wait();
        EXPECT_EQ(run.status, 1) << Describe(run);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << Describe(run);
    }
}

// A work whose book is a named pipe (or a link to a device): the look inside it says it cannot
// be read, and a copy counts it as a problem; neither waits for a writer.
TEST(CliHostileFiles, ABookThatIsAPipeOrADeviceIsAProblemNotAWait) {
    ProgramFolder folder;
    const fs::path book = folder.Dir().path() / "mirror/00001-01000/00001.fb2";
    const std::vector<std::string> mirror = {"--dir-source", folder.Path("mirror"),
                                             "--source-format", "<01000>\\<ID5>"};
    for (const Hostile kind : {Hostile::Pipe, Hostile::Zeros}) {
        SCOPED_TRACE(kind == Hostile::Pipe ? "a pipe" : "/dev/zero");
        MakeHostile(book, kind, 0);
        struct Case {
            std::vector<std::string> args;
            int status;
            std::string_view shown;
        };
        const std::string target = folder.Path("target");
        const Case cases[] = {
            {{"show", "--work", "1"}, 0, kBookUnreadable},
            {{"copy", "--dir-target", target, "--create-target", "--title", "кладенец на дунава"},
             3,
             "problems 1\n"},
            {{"copy", "--dir-target", target + "-packed", "--create-target", "--compress-fb2",
              "--title", "кладенец на дунава"},
             3,
             "problems 1\n"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.args[0]);
            std::vector<std::string> args = c.args;
            args.insert(args.end(), mirror.begin(), mirror.end());
            RunningProgram program(CliProgram().string(), folder.Args(args));
            const auto start = std::chrono::steady_clock::now();
            while (!program.Exited() &&
                   std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!program.Exited()) {
                ADD_FAILURE() << "still running after 30 s";
                continue;
            }
            const CliRun run = program.Wait();
            EXPECT_EQ(run.status, c.status) << Describe(run);
            EXPECT_NE(run.out.find(c.shown), std::string::npos) << Describe(run);
        }
    }
}

// The first control character of the output that could act on a terminal, but for those the
// format has of its own (line feeds, and tabs between fields), or nothing. Checked byte by
// byte, on its own terms.
std::optional<std::string> RawControl(std::string_view out, std::string_view own) {
    for (size_t i = 0; i < out.size(); ++i) {
        const auto b = static_cast<unsigned char>(out[i]);
        const auto next = [&](size_t k) {
            return i + k < out.size() ? static_cast<unsigned char>(out[i + k]) : 0;
        };
        const bool c0 =
            (b < 0x20 && own.find(static_cast<char>(b)) == std::string_view::npos) || b == 0x7F;
        const bool c1 = b == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F;
        const bool bidi =
            b == 0xE2 && ((next(1) == 0x80 && (next(2) == 0x8E || next(2) == 0x8F ||
                                               (next(2) >= 0xAA && next(2) <= 0xAE))) ||
                          (next(1) == 0x81 && next(2) >= 0xA6 && next(2) <= 0xA9));
        if (c0 || c1 || bidi)
            return "byte " + std::to_string(b) + " at " + std::to_string(i) + " in \"" +
                   std::string(out.substr(i > 40 ? i - 40 : 0, 80)) + "\"";
    }
    return std::nullopt;
}

// Replaces field `field` (from 0) of line `line` (from 0) of a tab-separated CR LF file.
void SetField(const TempDir& dir, const std::string& file, size_t line, size_t field,
              const std::string& bytes) {
    std::string text = dir.Read(file);
    size_t start = 0;
    for (size_t k = 0; k < line; ++k)
        start = text.find("\r\n", start) + 2;
    for (size_t k = 0; k < field; ++k)
        start = text.find('\t', start) + 1;
    const size_t end = text.find_first_of("\t\r", start);
    text.replace(start, end - start, bytes);
    dir.Write(file, text);
}

TEST(CliTerminalOutput, ControlCharactersReachTheTerminalOnlyAsEscapes) {
    ProgramFolder folder(false);
    // Work 1's title, as the export file has it in Windows-1251: a screen clear, a reset, a
    // bell, backspaces, DEL, a lone CR and LF, and the one C1 control the code page holds.
    const std::string title =
        "Кладенец\x1b[2J\x1b"
        "c\x07\x08\x08\x7f\rа\nб\u0098край";
    SetField(folder.Dir(), "text.csv", 0, 6, cp1251::Encode(title));
    const CliRun rebuilt = RunCli(folder.Args({"rebuild"}));
    ASSERT_EQ(rebuilt.status, 0) << Describe(rebuilt);
    const std::string stored = folder.Load().works.Text(1, Title);
    ASSERT_NE(stored.find("\x1b[2J"), std::string::npos) << "the catalogue keeps what it got";
    // Its book: C1 controls and bidirectional overrides and isolates, which XML allows, and a
    // line break inside a genre and inside the cover's type.
    folder.Dir().Write(
        "mirror/00001-01000/00001.fb2",
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><FictionBook><description><title-info>"
        "<genre>sf&#10;Заглавие: друго</genre><genre>&#x9b;31mчервено</genre>"
        "<annotation><p>Първи&#x85;ред</p><p>&#x202e;обърнат&#x202c; &#x2066;изолиран&#x2069;"
        "&#x200f;</p></annotation><coverpage><image href=\"#c\"/></coverpage></title-info>"
        "</description><binary id=\"c\" content-type=\"image/png&#10;Корица: фалшива&#x9b;2J\">"
        "AAECAw==</binary></FictionBook>");
    // A named filter whose name resets the terminal and rings.
    folder.Dir().Write(std::string(kFiltersFileName),
                       cp1251::Encode("[Червено\x1b"
                                      "c\x07\u0098]\r\nTitle=кладенец\r\n"));

    const std::vector<std::string> mirror = {"--dir-source", folder.Path("mirror"),
                                             "--source-format", "<01000>\\<ID5>"};
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> shown;  // parts the output must hold
    };
    std::vector<std::string> show = {"show", "--work", "1"};
    show.insert(show.end(), mirror.begin(), mirror.end());
    const Case cases[] = {
        {"show",
         show,
         {"Заглавие: Кладенец\\x1b[2J\\x1bc\\x07\\x08\\x08\\x7f\\x0dа\\x0aб\\u0098край\n",
          "Жанрове: sf Заглавие: друго, \\u009b31mчервено\n",
          "Корица: image/png\\x0aКорица: фалшива\\u009b2J, 4 байта\n",
          "Анотация:\nПърви\\u0085ред\n\\u202eобърнат\\u202c \\u2066изолиран\\u2069\\u200f\n"}},
        {"list", {"list", "--template", "<ID> <TITLE>"}, {"\\x1b"}},
        {"list as TSV", {"list", "--format", "tsv"}, {"\\x1b[2J"}},
        {"list as JSON", {"list", "--format", "json"}, {"\\u001b[2J"}},
        {"expand", {"expand", "--work", "1", "<TITLE>"}, {}},
        {"filters", {"filters"}, {"Червено\\x1bc\\x07\\u0098\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun run = RunCli(folder.Args(c.args));
        ASSERT_EQ(run.status, 0) << Describe(run);
        if (const auto raw = RawControl(run.out, c.args[0] == "list" ? "\n\t" : "\n"))
            ADD_FAILURE() << *raw;
        for (const std::string& part : c.shown)
            EXPECT_NE(run.out.find(part), std::string::npos) << part << "\n" << run.out;
    }
    // JSON stays JSON, and gives back the very title.
    const CliRun json = RunCli(folder.Args({"list", "--format", "json", "--limit", "1"}));
    ASSERT_EQ(json.status, 0) << Describe(json);
    EXPECT_EQ(nlohmann::json::parse(json.out).at("title").get<std::string>(), stored);
}

}  // namespace
}  // namespace pf::test
