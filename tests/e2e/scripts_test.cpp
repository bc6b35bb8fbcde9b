// The command line's output for scripts (JSON and tab-separated records) and its look inside a
// work's book, run as a separate program on the sample library.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/cp1251.h"
#include "base/text.h"
#include "book/book_info.h"
#include "config/saved_filters.h"
#include "e2e/cli_runner.h"
#include "e2e/program_folder.h"

namespace pf::test {
namespace {

std::vector<std::string> Mirror(const ProgramFolder& folder) {
    return {"--dir-source", folder.Path("mirror"), "--source-format", "<01000>\\<ID5>"};
}

TEST(ScriptOutput, ListAsJsonAndTsvHoldsEveryFieldOfTheSelectedWorks) {
    ProgramFolder folder;
    const Catalogue catalogue = folder.Load();
    const CliRun count = RunCli(folder.Args({"count", "--label", "фантастика"}));
    ASSERT_EQ(count.status, 0) << Describe(count);
    const size_t selected = std::stoul(count.out);
    ASSERT_GT(selected, 1u);

    const CliRun json = RunCli(
        folder.Args({"list", "--label", "фантастика", "--format", "json", "--sort", "year"}));
    ASSERT_EQ(json.status, 0) << Describe(json);
    const std::vector<std::string> objects = Lines(json.out);
    ASSERT_EQ(objects.size(), selected);
    const CliRun ids = RunCli(
        folder.Args({"list", "--label", "фантастика", "--sort", "year", "--template", "<ID>"}));
    std::vector<std::string> order;
    for (const std::string& line : objects) {
        const auto work = nlohmann::json::parse(line);
        const size_t row = work.at("id").get<size_t>();
        SCOPED_TRACE(row);
        EXPECT_EQ(work.at("title").get<std::string>(), catalogue.works.Text(row, Title));
        EXPECT_EQ(work.at("added").get<std::string>(), catalogue.works.Text(row, Added));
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
    const CliRun python =
        RunProgram("python3", {"-m", "json.tool", "--json-lines", folder.Path("list.json")});
    EXPECT_EQ(python.status, 0) << Describe(python);

    const CliRun tsv = RunCli(folder.Args({"list", "--label", "фантастика", "--format", "tsv"}));
    ASSERT_EQ(tsv.status, 0) << Describe(tsv);
    const std::vector<std::string> records = Lines(tsv.out);
    ASSERT_EQ(records.size(), selected + 1);
    EXPECT_EQ(Split(records[0], '\t').size(), 16u);
    EXPECT_EQ(records[0].substr(0, 11), "id\tauthors\t");
    for (size_t i = 1; i < records.size(); ++i) {
        const std::vector<std::string_view> fields = Split(records[i], '\t');
        ASSERT_EQ(fields.size(), 16u) << records[i];
        const auto row = static_cast<size_t>(NumberValue(fields[0]));
        EXPECT_EQ(fields[5], catalogue.works.Text(row, Title));
    }

    const CliRun wrong = RunCli(folder.Args({"list", "--format", "xml"}));
    EXPECT_EQ(wrong.status, 2) << Describe(wrong);
}

TEST(ScriptOutput, CopyAsJsonGivesTheCountsAndTheLinesLogged) {
    ProgramFolder folder;
    std::vector<std::string> copy = {
        "copy",  "--number", "1-12", "--dir-target", folder.Path("target"), "--create-target",
        "--json"};
    for (const std::string& arg : Mirror(folder))
        copy.push_back(arg);

    const CliRun first = RunCli(folder.Args(copy));
    ASSERT_EQ(first.status, 0) << Describe(first);
    const auto report = nlohmann::json::parse(first.out);
    EXPECT_EQ(report.at("copied"), 6);
    EXPECT_EQ(report.at("missing"), 6);
    EXPECT_EQ(report.at("doubled"), 0);
    EXPECT_TRUE(report.at("log").empty());

    // Again into the same folder: every file is there, so each is a repeat the log names.
    const CliRun second = RunCli(folder.Args(copy));
    const auto again = nlohmann::json::parse(second.out);
    EXPECT_EQ(again.at("copied"), 0);
    EXPECT_EQ(again.at("doubled"), 6);
    ASSERT_EQ(again.at("log").size(), 6u);
    for (const auto& line : again.at("log"))
        EXPECT_EQ(line.get<std::string>().substr(0, 12), "Doubled file");
}

TEST(ScriptOutput, ShowPrintsTheFieldsAndWhatTheBookSays) {
    ProgramFolder folder;
    const std::string book =
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?><FictionBook><description><title-info>"
        "<genre>sf</genre><annotation><p>Лодка без весла.</p></annotation>"
        "<coverpage><image href=\"#c\"/></coverpage></title-info></description>"
        "<binary id=\"c\" content-type=\"image/jpeg\">AAECAw==</binary></FictionBook>";
    folder.Dir().Write("mirror/00001-01000/00003.fb2", cp1251::Encode(book));
    const Catalogue catalogue = folder.Load();

    std::vector<std::string> show = {"show", "--work", "3"};
    for (const std::string& arg : Mirror(folder))
        show.push_back(arg);
    const CliRun run = RunCli(folder.Args(show));
    ASSERT_EQ(run.status, 0) << Describe(run);
    const std::vector<std::string> lines = Lines(run.out);
    EXPECT_EQ(lines[0], "Номер: 3");
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Заглавие: " + std::string(catalogue.works.Text(3, Title))),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Жанрове: sf"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Корица: image/jpeg, 4 байта"), lines.end());
    EXPECT_EQ(lines.back(), "Лодка без весла.");

    // A work without its file still shows its fields, and says the file is not there.
    show[2] = "20";
    const CliRun missing = RunCli(folder.Args(show));
    EXPECT_EQ(missing.status, 0) << Describe(missing);
    EXPECT_EQ(Lines(missing.out).back(), kBookNotFound);

    show[2] = "100000";
    EXPECT_EQ(RunCli(folder.Args(show)).status, 1);
    EXPECT_EQ(RunCli(folder.Args({"show"})).status, 2);
}

TEST(NamedFilters, TheCommandLineStartsFromANamedFilterAndListsTheNames) {
    ProgramFolder folder;
    const CliRun none = RunCli(folder.Args({"filters"}));
    EXPECT_EQ(none.status, 0) << Describe(none);
    EXPECT_EQ(none.out, "") << "no filters saved: no lines";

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
    EXPECT_EQ(Lines(names.out), (std::vector<std::string>{"Фантастика", "Стари"}));

    struct Case {
        std::vector<std::string> named, spelled;
    };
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
        SCOPED_TRACE(Describe(RunCli(folder.Args(b))));
        const CliRun named = RunCli(folder.Args(a));
        EXPECT_EQ(named.status, 0) << Describe(named);
        EXPECT_EQ(named.out, RunCli(folder.Args(b)).out);
    }
    const CliRun listed =
        RunCli(folder.Args({"list", "--filter", "Фантастика", "--template", "<ID>"}));
    EXPECT_EQ(listed.out,
              RunCli(folder.Args({"list", "--label", "фантастика", "--template", "<ID>"})).out);

    const CliRun missing = RunCli(folder.Args({"count", "--filter", "Няма такъв"}));
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err.find(std::string(kFilterNotSaved)), std::string::npos) << missing.err;

    EXPECT_EQ(RunCli(folder.Args({"count", "--filter", "Стари", "--saved-criteria"})).status, 2);
}

// A filters file edited by hand: a name with "]" or blanks selects by its criteria, and a name
// that opens no section or a section that cannot be read fails; none selects every work.
TEST(NamedFilters, AHandEditedFileSelectsByItsCriteriaOrFails) {
    ProgramFolder folder;
    folder.Dir().Write(
        kFiltersFileName,
        cp1251::Encode("[a]b]\r\nLabel=фантастика\r\n[ Петров ]\r\nLabel=фантастика\r\n"
                       "[x\r\nLabel=хумор\r\n[Грешен]\r\nLable=фантастика\r\n"
                       "[Празен]\r\n[Двоен]\r\nLabel=фантастика\r\n[двоен]\r\n"
                       "Label=хумор\r\n"));
    const CliRun all = RunCli(folder.Args({"count"}));
    const CliRun fantasy = RunCli(folder.Args({"count", "--label", "фантастика"}));
    ASSERT_EQ(fantasy.status, 0) << Describe(fantasy);
    ASSERT_NE(fantasy.out, all.out);

    const CliRun names = RunCli(folder.Args({"filters"}));
    EXPECT_EQ(Lines(names.out),
              (std::vector<std::string>{"a]b", "Петров", "Грешен", "Празен", "Двоен"}));
    for (const char* name : {"a]b", "Петров", " петров ", "ДВОЕН"}) {
        SCOPED_TRACE(name);
        const CliRun named = RunCli(folder.Args({"count", "--filter", name}));
        EXPECT_EQ(named.status, 0) << Describe(named);
        EXPECT_EQ(named.out, fantasy.out);
    }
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
        EXPECT_EQ(named.status, 1) << Describe(named);
        EXPECT_EQ(named.out, "");
        EXPECT_NE(named.err.find(std::string(c.message)), std::string::npos) << named.err;
    }
}

}  // namespace
}  // namespace pf::test
