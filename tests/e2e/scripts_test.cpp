// The command line's output for scripts (JSON and tab-separated records) and its look inside a
// work's book, run as a separate program on the sample library.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/cp1251.h"
#include "base/text.h"
#include "base/work_columns.h"
#include "book/book_info.h"
#include "catalogue/load_catalogue.h"
#include "config/saved_filters.h"
#include "e2e/cli_runner.h"
#include "e2e/program_folder.h"

namespace pf::test {
namespace {

// Source options that lead work 3 to mirror/00001-01000/00003.fb2, the path at which the show test
// writes its book. The format gives no extension.
std::vector<std::string> Mirror(const ProgramFolder& folder) {
    return {"--dir-source", folder.Path("mirror"), "--source-format", "<01000>\\<ID5>"};
}

// The catalogue loaded in this process is the reference: what the program prints in each format is
// checked against its cells, row by row.
TEST(ScriptOutput, ListAsJsonAndTsvHoldsEveryFieldOfTheSelectedWorks) {
    ProgramFolder folder;
    const Catalogue catalogue = folder.Load();
    const CliRun count = RunCli(folder.Args({"count", "--label", "фантастика"}));
    ASSERT_EQ(count.status, 0) << Describe(count);
    // stoul stops at the first character that is no digit, so the line end after the count does no
    // harm; output that starts with no number throws and fails the test.
    const size_t selected = std::stoul(count.out);
    // With a single work the check of the order further down would prove nothing.
    ASSERT_GT(selected, 1u);

    const CliRun json = RunCli(
        folder.Args({"list", "--label", "фантастика", "--format", "json", "--sort", "year"}));
    ASSERT_EQ(json.status, 0) << Describe(json);
    const std::vector<std::string> objects = Lines(json.out);
    ASSERT_EQ(objects.size(), selected);
    // The same selection and sort through a template gives bare ids, one a line, to compare the
    // order of the JSON records with.
    const CliRun ids = RunCli(
        folder.Args({"list", "--label", "фантастика", "--sort", "year", "--template", "<ID>"}));
    std::vector<std::string> order;
    for (const std::string& line : objects) {
        const auto work = nlohmann::json::parse(line);
        // The id is also the work's row in the catalogue, so each record finds its own reference
        // whatever its place in the output.
        const size_t row = work.at("id").get<size_t>();
        SCOPED_TRACE(row);
        EXPECT_EQ(work.at("title").get<std::string>(), catalogue.works.Text(row, Title));
        EXPECT_EQ(work.at("added").get<std::string>(), catalogue.works.Text(row, Added));
        // The catalogue keeps a work's labels in one cell, parted by "|", while JSON gives an
        // array; joining turns ["a", "b"] back into "a|b", which checks the order of the labels
        // too.
        std::string labels;
        for (const auto& label : work.at("labels"))
            labels += (labels.empty() ? "" : "|") + label.get<std::string>();
        EXPECT_EQ(labels, catalogue.works.Text(row, Labels));
        EXPECT_NE(labels.find("фантастика"), std::string::npos);
        order.push_back(std::to_string(row));
    }
    EXPECT_EQ(order, Lines(ids.out)) << "the order of --sort";

    // Python's own JSON reader takes every line as it stands.
    folder.Dir().Write("list.json", json.out);
    // With --json-lines each line is parsed as a document of its own, and one that does not parse
    // ends the run with a status other than 0, so the status is the whole check.
    const CliRun python =
        RunProgram("python3", {"-m", "json.tool", "--json-lines", folder.Path("list.json")});
    EXPECT_EQ(python.status, 0) << Describe(python);

    const CliRun tsv = RunCli(folder.Args({"list", "--label", "фантастика", "--format", "tsv"}));
    ASSERT_EQ(tsv.status, 0) << Describe(tsv);
    const std::vector<std::string> records = Lines(tsv.out);
    // One record more than the works selected: the first holds the column names.
    ASSERT_EQ(records.size(), selected + 1);
    EXPECT_EQ(Split(records[0], '\t').size(), 16u);
    EXPECT_EQ(records[0].substr(0, 11), "id\tauthors\t");
    // Starts at 1 to pass over the column names. No --sort is given here, so each record is
    // matched by the id in its first field and not by its position.
    for (size_t i = 1; i < records.size(); ++i) {
        const std::vector<std::string_view> fields = Split(records[i], '\t');
        ASSERT_EQ(fields.size(), 16u) << records[i];
        const auto row = static_cast<size_t>(NumberValue(fields[0]));
        EXPECT_EQ(fields[5], catalogue.works.Text(row, Title));
    }

    // A format the program does not know is an error in the command line, status 2, and not a
    // failed command, status 1.
    const CliRun wrong = RunCli(folder.Args({"list", "--format", "xml"}));
    EXPECT_EQ(wrong.status, 2) << Describe(wrong);
}

// What a script in another language reads: Python's own JSON reader, strict (no NaN, no raw
// control characters in strings), takes every record, each with exactly the named keys and
// every value of the type its key stands for.
TEST(ScriptOutput, PythonsStrictJsonReaderFindsEveryFieldWithItsType) {
    ProgramFolder folder;
    const CliRun json = RunCli(folder.Args({"list", "--format", "json"}));
    ASSERT_EQ(json.status, 0) << Describe(json);
    folder.Dir().Write("list.json", json.out);
    // A failed assert ends the script with a status other than 0 and its reason on standard error.
    // Types are compared with "is" because Python's bool is a kind of int, and isinstance would
    // let true pass for a number. The script prints the number of records and then the types seen
    // for each numeric key, such as "year:NoneType,int"; capitals sort before small letters, so
    // NoneType comes first.
    folder.Dir().Write("check.py", R"(import json, re, sys
def refuse(constant):
    raise ValueError("not JSON: " + constant)
texts = ("series", "title", "language", "form")
lists = ("authors", "countries", "translators", "labels")
numbers = ("seriesNumber", "year", "votes", "rating", "weight")
seen = {name: set() for name in numbers}
records = 0
for line in open(sys.argv[1], encoding="utf-8", newline="\n"):
    work = json.loads(line, parse_constant=refuse)
    keys = ("id",) + texts + lists + numbers + ("books", "added")
    assert sorted(work) == sorted(keys), sorted(work)
    assert type(work["id"]) is int and work["id"] > 0, work["id"]
    for key in texts:
        assert type(work[key]) is str, (key, work[key])
    for key in lists:
        assert type(work[key]) is list and all(type(v) is str for v in work[key]), key
    for key in numbers:
        value = work[key]
        assert value is None or type(value) in (int, float), (work["id"], key, value)
        seen[key].add(type(value).__name__)
    assert all(type(b) is int for b in work["books"]), work["books"]
    assert re.fullmatch(r"\d{4}-\d\d-\d\d", work["added"]), work["added"]
    records += 1
print(records, " ".join(k + ":" + ",".join(sorted(v)) for k, v in sorted(seen.items())))
)");
    const CliRun python =
        RunProgram("python3", {folder.Path("check.py"), folder.Path("list.json")});
    ASSERT_EQ(python.status, 0) << Describe(python);
    const Catalogue catalogue = folder.Load();
    // The text before the first blank is the number of records, so a work left out of the list is
    // noticed even when every printed record is well formed.
    EXPECT_EQ(python.out.substr(0, python.out.find(' ')),
              std::to_string(catalogue.works.WorkCount()));
    // The sample has works with and without votes and a series; a rating with a fraction.
    for (const char* seen :
         {"rating:float", "votes:int", "year:NoneType,int", "seriesNumber:NoneType"})
        EXPECT_NE(python.out.find(seen), std::string::npos) << seen << " in " << python.out;
}

// The index holds Windows-1251 bytes, so a cell may hold any byte but the TAB between cells
// and CR LF between lines. One that holds all the others reaches the terminal through TSV with
// no control character raw, comes back whole when the escapes are read, and JSON gives it back
// to Python's reader as it is.
TEST(ScriptOutput, ACellOfEveryByteComesThroughTsvAndJsonWhole) {
    // No index is built, since the test writes one of a single work itself.
    ProgramFolder folder(false);
    std::string every;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int b = 0; b < 256; ++b) {
        if (b != '\t')
            every += static_cast<char>(b);
    }
    // Bytes in rising order put LF (0x0A) before CR (0x0D), so the pair that ends a line cannot
    // occur and the cell stays in one piece.
    ASSERT_EQ(every.find("\r\n"), std::string::npos);
    // The id, then a TAB before each further cell: the title holds the 255 bytes, the author a
    // plain name, and the rest are empty. No CR LF follows the only line.
    std::string line = "1";
    for (size_t c = 1; c < kStoredColumns; ++c)
        line += "\t" + (c == Title ? every : c == Authors ? cp1251::Encode("Автор") : "");
    folder.Dir().Write(std::string(kIndexFileName), line);
    // The output is UTF-8, so both formats are compared with the decoded title and not with the
    // bytes stored.
    const std::string title = cp1251::Decode(every);

    const CliRun tsv = RunCli(folder.Args({"list", "--format", "tsv"}));
    ASSERT_EQ(tsv.status, 0) << Describe(tsv);
    const std::vector<std::string> records = Lines(tsv.out);
    ASSERT_EQ(records.size(), 2u) << tsv.out;
    // A TAB is let through here as it parts the fields; one left raw inside the title shows later
    // as a field too many. The controls U+0080 to U+009F are the byte C2 followed by 80 to 9F in
    // UTF-8, whereas C2 A0 and above are ordinary characters, so C2 is judged by the byte after
    // it. At the last byte, i + 1 reads the string's closing null, which std::string allows.
    for (size_t i = 0; i < records[1].size(); ++i) {
        const auto b = static_cast<unsigned char>(records[1][i]);
        ASSERT_FALSE((b < 0x20 && b != '\t') || b == 0x7F) << "byte " << int(b) << " at " << i;
        ASSERT_FALSE(b == 0xC2 && static_cast<unsigned char>(records[1][i + 1]) < 0xA0)
            << "a C1 control at " << i;
    }
    const std::vector<std::string_view> fields = Split(records[1], '\t');
    // Must hold before fields[Title] is used: a missing field would put the index out of range,
    // and a raw TAB in the title would shift the fields after it.
    ASSERT_EQ(fields.size(), kStoredColumns);
    // The escapes as README gives them: \t \n \r \\ and \xNN or \uNNNN for the others.
    std::string back;
    for (size_t i = 0; i < fields[Title].size(); ++i) {
        const std::string_view f = fields[Title];
        if (f[i] != '\\') {
            back += f[i];
            continue;
        }
        // Steps from the backslash to the letter that names the escape. For \x01 starting at 0,
        // the letter is at 1 and the digits at 2 and 3.
        const char kind = f[++i];
        if (kind == 'x' || kind == 'u') {
            const size_t digits = kind == 'x' ? 2 : 4;
            const auto code = std::stoul(std::string(f.substr(i + 1, digits)), nullptr, 16);
            // Leaves i on the last digit, and the loop's own step then moves past it.
            i += digits;
            // Codes below 0x80 are one byte in UTF-8. The others are built as two, which reaches
            // up to 0x7FF: 0x98 gives 0xC0 | 2 = 0xC2 and 0x80 | 0x18 = 0x98.
            if (code < 0x80) {
                back += static_cast<char>(code);
            } else {
                back += static_cast<char>(0xC0 | (code >> 6));
                back += static_cast<char>(0x80 | (code & 0x3F));
            }
        } else {
            // Any other letter stands for itself, which turns a doubled backslash into one. An
            // escape that is not known would leave its letter in the text and fail the comparison
            // below.
            back += kind == 'n' ? '\n' : kind == 'r' ? '\r' : kind == 't' ? '\t' : kind;
        }
    }
    EXPECT_EQ(back, title);

    const CliRun json = RunCli(folder.Args({"list", "--format", "json"}));
    ASSERT_EQ(json.status, 0) << Describe(json);
    folder.Dir().Write("list.json", json.out);
    folder.Dir().Write("expected.txt", title);
    // Unpacking into "line," fails unless the output is exactly one line. Both files are opened
    // with newline set, as Python would otherwise turn the CR in the title into LF and compare
    // altered text. The last assert asks more than JSON does, which allows 0x7F to 0x9F raw.
    folder.Dir().Write("check.py", R"(import json, sys
line, = open(sys.argv[1], encoding="utf-8", newline="\n").read().rstrip("\n").split("\n")
expected = open(sys.argv[2], encoding="utf-8", newline="").read()
title = json.loads(line)["title"]
assert title == expected, (title, expected)
assert not [c for c in line if ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F], "a raw control"
)");
    const CliRun python = RunProgram("python3", {folder.Path("check.py"), folder.Path("list.json"),
                                                 folder.Path("expected.txt")});
    EXPECT_EQ(python.status, 0) << Describe(python);
}

// A --json command that fails prints one JSON object on standard output, beside the message
// on standard error: a script that reads the output never gets nothing.
TEST(ScriptOutput, AFailedJsonCommandPrintsOneObjectWithTheMessageAndTheStatus) {
    ProgramFolder folder;
    ProgramFolder noIndex(false);
    // A path in the test's own folder that nothing creates; the end of the test checks that the
    // refused copy did not make it either.
    const std::string missing = folder.Path("no-such-target");
    const struct {
        const char* name;
        std::vector<std::string> args;
        // 1 for a command that was understood but could not be done, 2 for a command line that is
        // wrong.
        int status;
        const char* says;  // a part of the message
    } cases[] = {
        {"a target that is not there, without --create-target",
         folder.Args({"copy", "--number", "1", "--dir-target", missing, "--json"}), 1,
         "--create-target"},
        {"no index", noIndex.Args({"copy", "--json"}), 1, "rebuild"},
        {"a named filter that is not saved", folder.Args({"copy", "--filter", "няма", "--json"}), 1,
         "няма"},
        {"an option copy does not take", folder.Args({"copy", "--json", "--sort", "year"}), 2,
         "--sort"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun run = RunCli(c.args);
        EXPECT_EQ(run.status, c.status) << Describe(run);
        // Asserted before parsing, because empty output would make the parser throw and hide which
        // run failed.
        ASSERT_EQ(Lines(run.out).size(), 1u) << Describe(run);
        const auto report = nlohmann::json::parse(run.out);
        ASSERT_TRUE(report.is_object());
        // Exactly the status and the error: a key added to the report fails here.
        EXPECT_EQ(report.size(), 2u) << run.out;
        EXPECT_EQ(report.at("status"), c.status);
        // Compared with standard error only up to its first line break, or whole if it has none.
        const std::string error = report.at("error").get<std::string>();
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        // The message on standard error is the same text.
        EXPECT_NE(run.err.find(error.substr(0, error.find('\n'))), std::string::npos) << run.err;
    }
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(ScriptOutput, CopyAsJsonGivesTheCountsAndTheLinesLogged) {
    ProgramFolder folder;
    // Both runs below take these same arguments, so the second finds the target as the first left
    // it.
    std::vector<std::string> copy = {
        "copy",  "--number", "1-12", "--dir-target", folder.Path("target"), "--create-target",
        "--json"};
    for (const std::string& arg : Mirror(folder))
        copy.push_back(arg);

    const CliRun first = RunCli(folder.Args(copy));
    ASSERT_EQ(first.status, 0) << Describe(first);
    const auto report = nlohmann::json::parse(first.out);
    // Of the 12 works asked for, 6 have a file in the sample mirror; copied and missing must add
    // up to 12. Files added to the mirror for works 1 to 12 change these numbers.
    EXPECT_EQ(report.at("copied"), 6);
    EXPECT_EQ(report.at("missing"), 6);
    EXPECT_EQ(report.at("doubled"), 0);
    // Missing files are counted but not logged, so the log is empty although six are missing.
    EXPECT_TRUE(report.at("log").empty());

    // Again into the same folder: every file is there, so each is a repeat the log names.
    const CliRun second = RunCli(folder.Args(copy));
    const auto again = nlohmann::json::parse(second.out);
    EXPECT_EQ(again.at("copied"), 0);
    // The six files copied before are now the six repeats, and the missing ones do not count among
    // them.
    EXPECT_EQ(again.at("doubled"), 6);
    ASSERT_EQ(again.at("log").size(), 6u);
    for (const auto& line : again.at("log"))
        EXPECT_EQ(line.get<std::string>().substr(0, 12), "Doubled file");
}

TEST(ScriptOutput, ShowPrintsTheFieldsAndWhatTheBookSays) {
    ProgramFolder folder;
    // The cover is found through its reference: "#c" leads to the binary whose id is "c". Its
    // eight base64 characters, two of them padding, hold 4 bytes, the size expected below.
    const std::string book =
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?><FictionBook><description><title-info>"
        "<genre>sf</genre><annotation><p>Лодка без весла.</p></annotation>"
        "<coverpage><image href=\"#c\"/></coverpage></title-info></description>"
        "<binary id=\"c\" content-type=\"image/jpeg\">AAECAw==</binary></FictionBook>";
    // Encoded because the book declares windows-1251; the path is the one the Mirror options give
    // for work 3.
    folder.Dir().Write("mirror/00001-01000/00003.fb2", cp1251::Encode(book));
    const Catalogue catalogue = folder.Load();

    // The work's number stays at index 2, as the mirror options are added after it; the later runs
    // replace only that element.
    std::vector<std::string> show = {"show", "--work", "3"};
    for (const std::string& arg : Mirror(folder))
        show.push_back(arg);
    const CliRun run = RunCli(folder.Args(show));
    ASSERT_EQ(run.status, 0) << Describe(run);
    const std::vector<std::string> lines = Lines(run.out);
    EXPECT_EQ(lines[0], "Номер: 3");
    // std::find compares whole lines, so a title with anything before or after it does not pass.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Заглавие: " + std::string(catalogue.works.Text(3, Title))),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Жанрове: sf"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Корица: image/jpeg, 4 байта"), lines.end());
    // The annotation closes the output, after all the fields.
    EXPECT_EQ(lines.back(), "Лодка без весла.");

    // A work without its file still shows its fields, and says the file is not there.
    show[2] = "20";
    const CliRun missing = RunCli(folder.Args(show));
    EXPECT_EQ(missing.status, 0) << Describe(missing);
    EXPECT_EQ(Lines(missing.out).back(), kBookNotFound);

    // A work number that is refused gives status 1, and show with no work named gives status 2.
    show[2] = "100000";
    EXPECT_EQ(RunCli(folder.Args(show)).status, 1);
    EXPECT_EQ(RunCli(folder.Args({"show"})).status, 2);
}

TEST(NamedFilters, TheCommandLineStartsFromANamedFilterAndListsTheNames) {
    ProgramFolder folder;
    const CliRun none = RunCli(folder.Args({"filters"}));
    EXPECT_EQ(none.status, 0) << Describe(none);
    EXPECT_EQ(none.out, "") << "no filters saved: no lines";

    // Saved through the program's own class into the folder the command reads, so the test also
    // covers that the two agree on the file.
    auto filters = SavedFilters::Load(folder.Dir().internal());
    ASSERT_TRUE(filters.ok());
    Criteria fantasy;
    fantasy.label = "фантастика";
    ASSERT_TRUE(filters->Save("Фантастика", fantasy).ok());
    Criteria old;
    old.year = "1900-1950";
    ASSERT_TRUE(filters->Save("Стари", old).ok());

    const CliRun names = RunCli(folder.Args({"filters"}));
    EXPECT_EQ(names.status, 0) << Describe(names);
    // The names come in the order they were saved; sorted by letter, "Стари" would stand first.
    EXPECT_EQ(Lines(names.out), (std::vector<std::string>{"Фантастика", "Стари"}));

    // Two spellings of one selection: options that start from a named filter, and the same
    // criteria written out in full.
    struct Case {
        std::vector<std::string> named, spelled;
    };
    // The second case finds the filter in spite of the small first letter and narrows it by year.
    // In the third, --label takes the place of the filter's own label, while in the fourth
    // --label-not joins the filter's year.
    const Case cases[] = {
        {{"--filter", "Фантастика"}, {"--label", "фантастика"}},
        {{"--filter", "фантастика", "--year", "1950-1990"},
         {"--label", "фантастика", "--year", "1950-1990"}},
        {{"--filter", "Фантастика", "--label", "хумор"}, {"--label", "хумор"}},
        {{"--filter", "Стари", "--label-not", "роман"},
         {"--year", "1900-1950", "--label-not", "роман"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> a = {"count"}, b = {"count"};
        a.insert(a.end(), c.named.begin(), c.named.end());
        b.insert(b.end(), c.spelled.begin(), c.spelled.end());
        // Runs the spelled-out command once more, only to show its result if a check below fails.
        SCOPED_TRACE(Describe(RunCli(folder.Args(b))));
        const CliRun named = RunCli(folder.Args(a));
        // Needed beside the comparison: two runs that both fail may print nothing and so look
        // equal.
        EXPECT_EQ(named.status, 0) << Describe(named);
        EXPECT_EQ(named.out, RunCli(folder.Args(b)).out);
    }
    // Equal counts could still come from different works, so here the ids themselves are compared,
    // in order.
    const CliRun listed =
        RunCli(folder.Args({"list", "--filter", "Фантастика", "--template", "<ID>"}));
    EXPECT_EQ(listed.out,
              RunCli(folder.Args({"list", "--label", "фантастика", "--template", "<ID>"})).out);

    const CliRun missing = RunCli(folder.Args({"count", "--filter", "Няма такъв"}));
    EXPECT_EQ(missing.status, 1);
    // Nothing on standard output, so a script cannot take the failure for a count of zero.
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err.find(std::string(kFilterNotSaved)), std::string::npos) << missing.err;

    // Two starting points for the criteria exclude each other, which makes this an error in the
    // command line.
    EXPECT_EQ(RunCli(folder.Args({"count", "--filter", "Стари", "--saved-criteria"})).status, 2);
}

// A filters file edited by hand: a name with "]" or blanks selects by its criteria, and a name
// that opens no section or a section that cannot be read fails; none selects every work.
TEST(NamedFilters, AHandEditedFileSelectsByItsCriteriaOrFails) {
    ProgramFolder folder;
    // "[x" lacks its closing bracket and opens no section, and the label under it must not reach
    // "Петров" above. "Грешен" has a key that is not known, "Празен" has no criteria at all, and
    // "Двоен" comes twice, differing only in case and label.
    folder.Dir().Write(
        kFiltersFileName,
        cp1251::Encode("[a]b]\r\nLabel=фантастика\r\n[ Петров ]\r\nLabel=фантастика\r\n"
                       "[x\r\nLabel=хумор\r\n[Грешен]\r\nLable=фантастика\r\n"
                       "[Празен]\r\n[Двоен]\r\nLabel=фантастика\r\n[двоен]\r\n"
                       "Label=хумор\r\n"));
    const CliRun all = RunCli(folder.Args({"count"}));
    const CliRun fantasy = RunCli(folder.Args({"count", "--label", "фантастика"}));
    ASSERT_EQ(fantasy.status, 0) << Describe(fantasy);
    // If both counts were the same, a filter that was silently ignored would pass the checks
    // below.
    ASSERT_NE(fantasy.out, all.out);

    // The list also names the sections that cannot be read. The repeated name appears once, as
    // first written, and "[x" is not there.
    const CliRun names = RunCli(folder.Args({"filters"}));
    EXPECT_EQ(Lines(names.out),
              (std::vector<std::string>{"a]b", "Петров", "Грешен", "Празен", "Двоен"}));
    // Blanks around the name and the case of its letters do not matter. "ДВОЕН" must give the
    // count of the first section; the second would select "хумор".
    for (const char* name : {"a]b", "Петров", " петров ", "ДВОЕН"}) {
        SCOPED_TRACE(name);
        const CliRun named = RunCli(folder.Args({"count", "--filter", name}));
        EXPECT_EQ(named.status, 0) << Describe(named);
        EXPECT_EQ(named.out, fantasy.out);
    }
    // "a" is refused because the name in "[a]b]" runs to the last bracket and is not cut at the
    // first. A section that is there but cannot be read has a message of its own.
    const struct {
        const char* name;
        std::string_view message;
    } refused[] = {
        {"a", kFilterNotSaved}, {"x", kFilterNotSaved},        {"[x", kFilterNotSaved},
        {"", kFilterNotSaved},  {"Грешен", kFilterUnreadable}, {"Празен", kFilterUnreadable},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const CliRun named = RunCli(folder.Args({"count", "--filter", c.name}));
        // Both kinds of refusal share status 1, so only the message tells them apart.
        EXPECT_EQ(named.status, 1) << Describe(named);
        EXPECT_EQ(named.out, "");
        EXPECT_NE(named.err.find(std::string(c.message)), std::string::npos) << named.err;
    }
}

}  // namespace
}  // namespace pf::test
