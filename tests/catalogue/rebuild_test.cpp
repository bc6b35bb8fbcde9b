/*
 * Runs the catalogue rebuild in temporary folders and checks what it leaves there: the index, the
 * main ini file, the progress reports and the failure message. Most tests build a small in-memory
 * library, let a case's function alter it, write it out as cp1251 export files, run the rebuild
 * and read single cells back through LoadIndex. The alteration has to come before the writing,
 * since the files are made from the library's members. Failure tests also hold copies of the old
 * index and ini file and demand them back unchanged. The last tests check the shipped data files
 * and compare the library generator's direct index with a rebuilt one.
 */
#include "catalogue/rebuild.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include "base/cp1251.h"
#include "base/text.h"
#include "catalogue/work_table.h"
#include "config/ini.h"
#include "library_generator.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace pf {
namespace {

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

// Joins the fields with tabs and ends each row, the last one too, with CR LF before encoding the
// whole text. Nothing is quoted or escaped, so a tab inside a value would shift the fields after
// it. No rows give an empty text, which the failure cases use to make an empty export file.
std::string Lines(const Rows& rows) {
    std::string text;
    for (const Row& row : rows) {
        for (size_t i = 0; i < row.size(); ++i)
            text += (i > 0 ? "\t" : "") + row[i];
        text += "\r\n";
    }
    return cp1251::Encode(text);
}

// A text.csv line of 26 fields; the named fields get their values.
Row Text(int id, std::string title, std::map<size_t, std::string> fields = {}) {
    // The defaults derive from the id so that each work is told apart: id 1 gives year 1981, votes
    // 3, weight 10 and the date 2010-05-01. The date puts one digit after "0", so only ids that do
    // not end in 0 give a real day.
    Row row(26);
    row[0] = std::to_string(id);
    row[6] = std::move(title);
    row[8] = "bg";
    row[14] = std::to_string(1980 + id);
    row[16] = "novel";
    row[19] = std::to_string(10 * id);
    row[21] = "2010-05-0" + std::to_string(id % 10) + " 10:20:30";
    row[24] = "4.5";
    row[25] = std::to_string(id + 2);
    // Runs after the defaults, so a given field wins over them. Field numbers start at 0 and must
    // stay below 26, as the row is indexed without a check.
    for (auto& [field, value] : fields)
        row[field] = std::move(value);
    return row;
}

// Nine fields, of which the number is at index 0, the name at 3 and the nationality at 8. The
// failure case that cuts the rows to seven fields therefore loses the nationality but not the
// name.
Row Person(int number, std::string name, std::string nationality) {
    return {std::to_string(number), "slug", "", std::move(name), "", "", "", "",
            std::move(nationality)};
}

// A small library with every kind of link, written as export files into a folder.
struct Library {
    // Work 1 has a series, a number in it and a subtitle, which the index joins as "Пясъчният град
    // - Роман". Work 3 has no author link, and its form "essay" has no entry in [Type], so its
    // Form cell comes out empty.
    Rows texts = {
        Text(1, "Пясъчният град", {{3, "2"}, {7, "Роман"}, {17, "1"}}),
        Text(2, "Малкият фар", {{16, "poem"}, {21, "2010-01-02 00:00:00"}}),
        Text(3, "Без автор", {{16, "essay"}}),
    };
    // Number 3 is left out on purpose of the links: person 4 stands in the third row, so a lookup
    // by row instead of by number would give wrong names.
    Rows persons = {
        Person(1, "Иван Петров", "bg"),
        Person(2, "Джон Смит", "us"),
        Person(4, "Анна Морозова", "ru, ua"),
        Person(5, "Мария Стоянова", "bg"),
    };
    // Fields are link, person, work and position. Work 1 lists person 2 at position 1 before
    // person 1 at position 0, so file order and position order differ.
    Rows authors = {{"1", "2", "1", "1"}, {"2", "1", "1", "0"}, {"3", "4", "2", "0"}};
    // Fields are link, person and work: person 5 translated work 2.
    Rows translators = {{"1", "5", "2", ""}};
    // Listed neither by number nor by name, so the order found in the rewritten [Label] section
    // can only come from sorting.
    Rows labels = {
        {"3", "s", "1", "хумор"}, {"1", "s", "1", "фантастика"}, {"2", "s", "1", "Класика"}};
    // Fields are work and label: work 1 carries labels 1 and 3, work 2 carries label 2.
    Rows textLabels = {{"1", "1"}, {"1", "3"}, {"2", "2"}};
    // Field 3 of a text names its series by number, not by row: "2" finds the first row here. With
    // 2 as the largest number, 0 and 3 give an empty name, while 4 ends the run with an error.
    Rows series = {{"2", "s", "Хрониките на Марс"}, {"1", "s", "Сагата"}};
    // Fields are link, book and work: work 1 is in books 7 and 8, work 2 in book 7, and work 3 in
    // none.
    Rows books = {{"1", "7", "1", "0"}, {"2", "8", "1", "0"}, {"3", "7", "2", "0"}};
    // [Label] stands between two other sections and holds two entries that match no label of the
    // library, so a test can see that the old entries go and that the text before and after them
    // stays.
    std::string ini =
        "[Type]\r\nnovel=роман\r\npoem=стихотворение\r\n\r\n[Label]\r\n1=стар\r\n2=по-стар\r\n"
        "\r\n[Country]\r\nbg=България\r\n";

    // Writes the members as they are at the time of the call, so changes made to the library later
    // do not reach the files. The ini file is written even when its text is empty.
    void WriteTo(const test::TempDir& dir) const {
        const std::pair<const char*, const Rows*> files[] = {
            {"text.csv", &texts},          {"person.csv", &persons},
            {"text_author.csv", &authors}, {"text_translator.csv", &translators},
            {"label.csv", &labels},        {"text_label.csv", &textLabels},
            {"series.csv", &series},       {"book_text.csv", &books},
        };
        for (const auto& [name, rows] : files)
            dir.Write(name, Lines(*rows));
        dir.Write(kMainIniName, cp1251::Encode(ini));
    }
};

// Keeps the reports in the order they arrive. Labels are copied into strings, so the list does not
// depend on what the passed view points to once the call is over.
class RecordingSink : public RebuildSink {
  public:
    void Progress(double percent) override { progress.push_back(percent); }
    void Phase(std::string_view label) override { phases.emplace_back(label); }
    std::vector<double> progress;
    std::vector<std::string> phases;
};

// Fixes the decimal separator to a point unless a test asks for another, so the expected numbers
// do not depend on the user's settings. The sink's record is dropped; tests that need it call
// Rebuild themselves.
RebuildOutcome RebuildIn(const test::TempDir& dir, std::string_view separator = ".") {
    RecordingSink sink;
    return Rebuild(dir.internal(), sink, separator);
}

TEST(Rebuild, JoinsTheExportFilesIntoTheIndexAndRewritesTheLabelSection) {
    test::TempDir dir;
    Library().WriteTo(dir);

    const RebuildOutcome outcome = RebuildIn(dir);

    ASSERT_TRUE(outcome.succeeded) << outcome.message.text;
    EXPECT_EQ(outcome.message,
              (UserMessage{"Rebuild process completed!", "Build", MessageIcon::Information}));
    // Sixteen cells a line, and no CR LF after the last one. In work 1 the authors follow their
    // positions, but the nationalities follow the order of the links: person 2 (us) is linked
    // before person 1 (bg), hence "us|bg" beside "Иван Петров|Джон Смит".
    const std::string expectedIndex =
        "1\tИван Петров|Джон Смит\tus|bg\tХрониките на Марс\t1\tПясъчният град - Роман\tbg\t1981"
        "\t\tроман\tфантастика|хумор\t3\t4.5\t7|8\t2010-05-01\t10\r\n"
        "2\tАнна Морозова\tru, ua\t\t\tМалкият фар\tbg\t1982\tМария Стоянова\tстихотворение"
        "\tКласика\t4\t4.5\t7\t2010-01-02\t20\r\n"
        "3\t(неизвестен автор)\t\t\t\tБез автор\tbg\t1983\t\t\t\t5\t4.5\t\t2010-05-03\t30";
    EXPECT_EQ(dir.Read(kIndexFileName), cp1251::Encode(expectedIndex));
    // Entries by character code of the names, the old ones gone, the sections around kept.
    const std::string mainIni = cp1251::Decode(dir.Read(kMainIniName));
    // The labels are numbered anew from 1 by their place in the sort, so Класика, number 2 in
    // label.csv, becomes 1: in cp1251 its capital К is 0xCA, before ф (0xF4) and х (0xF5).
    EXPECT_EQ(mainIni,
              "[Type]\r\nnovel=роман\r\npoem=стихотворение\r\n\r\n[Label]\r\n1=Класика\r\n"
              "2=фантастика\r\n3=хумор\r\n\r\n[Country]\r\nbg=България\r\n");
    // A second rebuild of the same files gives the same file: it does not grow by a line.
    ASSERT_TRUE(RebuildIn(dir).succeeded);
    EXPECT_EQ(cp1251::Decode(dir.Read(kMainIniName)), mainIni);
    EXPECT_FALSE(dir.Exists(std::string(kIndexFileName) + ".rebuild"));
    EXPECT_FALSE(dir.Exists(std::string(kMainIniName) + ".rebuild"));
}

TEST(Rebuild, CreatesTheLabelSectionWhenTheMainIniFileHasNone) {
    test::TempDir dir;
    Library library;
    library.ini.clear();
    library.WriteTo(dir);
    // WriteTo leaves an empty ini file even for an empty text, so it has to be removed for the run
    // to start without one. The form lookup then has no [Type] section either, and the run must
    // still succeed.
    std::filesystem::remove(dir.path() / std::string(kMainIniName));

    ASSERT_TRUE(RebuildIn(dir).succeeded);
    EXPECT_EQ(cp1251::Decode(dir.Read(kMainIniName)),
              "[Label]\r\n1=Класика\r\n2=фантастика\r\n3=хумор\r\n");
}

TEST(Rebuild, FieldRulesAndTheirEdgeCases) {
    // One change to the library and the one cell it should affect. The work counts from 1 while
    // the rows of the library count from 0, so l.texts[0] is checked as work 1.
    struct Case {
        const char* name;
        std::function<void(Library&)> change;
        size_t work;
        Column column;
        std::string expected;
        std::string separator = ".";
    } cases[] = {
        {"authors at positions 2, 0, 1 come out 0, 1, 2",
         [](Library& l) {
             // Sorting by the fourth field gives person 2 (0), person 4 (1) and person 1 (2).
             l.authors = {{"1", "1", "1", "2"}, {"2", "2", "1", "0"}, {"3", "4", "1", "1"}};
         },
         1, Authors, "Джон Смит|Анна Морозова|Иван Петров"},
        {"equal positions keep file order, an empty position is 0",
         [](Library& l) {
             // Persons 2 and 1 tie at 0, one by an empty field and one by "0", and keep their file
             // order. Only a stable sort gives this. Person 4 at position 1 comes last.
             l.authors = {{"1", "4", "1", "1"}, {"2", "2", "1", ""}, {"3", "1", "1", "0"}};
         },
         1, Authors, "Джон Смит|Иван Петров|Анна Морозова"},
        {"a person linked twice is listed twice",
         [](Library& l) {
             // Names are not compared with each other, so two links give two names; the next case
             // shows that nationalities are.
             l.authors = {{"1", "1", "1", "0"}, {"2", "1", "1", "1"}};
         },
         1, Authors, "Иван Петров|Иван Петров"},
        {"a person linked twice gives the nationality once",
         [](Library& l) {
             l.authors = {{"1", "1", "1", "0"}, {"2", "1", "1", "1"}};
         },
         1, Countries, "bg"},
        {"a nationality recorded already, in any case, is not added again",
         [](Library& l) {
             // Person 4 records "ru, ua" first. " UA " is then found in it despite its spaces and
             // capitals and adds nothing, and "bg" is new and is appended.
             l.persons.push_back(Person(6, "Олег Волков", " UA "));
             l.authors = {{"1", "4", "1", "0"}, {"2", "6", "1", "1"}, {"3", "1", "1", "2"}};
         },
         1, Countries, "ru, ua|bg"},
        {"the matched nationality is stored rewritten for later works",
         [](Library& l) {
             // The result of work 2 depends on work 1. Person 6 is linked there second, after "bg"
             // was recorded, and from then on his nationality has "|" in place of the comma. The
             // space after the comma stays, hence "ru| ua". Person 4, linked first in the case
             // above, keeps "ru, ua".
             l.persons.push_back(Person(6, "Олег Волков", "ru, ua"));
             l.authors = {{"1", "1", "1", "0"}, {"2", "6", "1", "1"}, {"3", "6", "2", "0"}};
         },
         2, Countries, "ru| ua"},
        {"an author without nationality adds nothing",
         [](Library& l) {
             // The empty nationality comes second, so a separator added without looking would show
             // as "us|".
             l.persons.push_back(Person(6, "Олег Волков", ""));
             l.authors = {{"1", "2", "1", "0"}, {"2", "6", "1", "1"}, {"3", "6", "2", "0"}};
         },
         1, Countries, "us"},
        {"an author without nationality leaves the cell empty",
         [](Library& l) {
             l.persons.push_back(Person(6, "Олег Волков", ""));
             l.authors = {{"3", "6", "2", "0"}};
         },
         2, Countries, ""},
        {"a backslash-n in a name and a lone backslash become one _ each",
         [](Library& l) {
             // In the first name the C++ literal is a backslash and the letter n, two characters
             // and not a line break, and both together become one "_". In the second only the
             // backslash is replaced and the С after it stays.
             l.persons = {Person(1, "Иван\\nПетров", "bg"), Person(2, "Джон\\Смит", "us")};
             l.authors = {{"1", "1", "1", "0"}, {"2", "2", "1", "1"}};
             // The persons above were replaced and number 5, the usual translator, is no longer
             // among them, so the link is moved to person 1.
             l.translators = {{"1", "1", "2", ""}};
         },
         1, Authors, "Иван_Петров|Джон_Смит"},
        {"links with an empty work or person number are skipped",
         [](Library& l) {
             // One link lacks the work and the other the person. With both skipped, work 1 has no
             // author and gets the placeholder name.
             l.authors = {{"1", "", "1", "0"}, {"2", "1", "", "0"}};
         },
         1, Authors, "(неизвестен автор)"},
        {"two translators",
         [](Library& l) {
             // Translators have no position that counts here: the names stand in the order of the
             // links, person 5 before person 1.
             l.translators = {{"1", "5", "1", ""}, {"2", "1", "1", ""}};
         },
         1, Translators, "Мария Стоянова|Иван Петров"},
        {"three translators",
         [](Library& l) {
             // Only the first two names are kept, and ",_" stands for the rest. It is added once,
             // so the next case with four translators expects the same text.
             l.translators = {{"1", "5", "1", ""}, {"2", "1", "1", ""}, {"3", "2", "1", ""}};
         },
         1, Translators, "Мария Стоянова|Иван Петров,_"},
        {"four translators",
         [](Library& l) {
             l.translators = {{"1", "5", "1", ""},
                              {"2", "1", "1", ""},
                              {"3", "2", "1", ""},
                              {"4", "4", "1", ""}};
         },
         1, Translators, "Мария Стоянова|Иван Петров,_"},
        {"a translator line whose work is no number is skipped",
         [](Library& l) {
             // Only the work number is treated this leniently: a translator number that is no
             // number ends the run with TypeMismatch, as the failure cases show.
             l.translators = {{"1", "5", "x", ""}, {"2", "1", "1", ""}};
         },
         1, Translators, "Иван Петров"},
        {"an unlisted label number adds an empty item",
         [](Library& l) {
             // The new label 9 raises the highest number, so 5 is within range but has no name and
             // leaves an empty item after the "|". Without label 9 the highest number is 3, and a
             // link to label 4 fails with IndexOutOfRange.
             l.labels.push_back({"9", "s", "1", "мистика"});
             l.textLabels = {{"1", "1"}, {"1", "5"}};
         },
         1, Labels, "фантастика|"},
        {"labels in the order of text_label.csv",
         [](Library& l) {
             l.textLabels = {{"1", "3"}, {"1", "2"}, {"1", "1"}};
         },
         1, Labels, "хумор|Класика|фантастика"},
        {"series 0 gives no name", [](Library& l) { l.texts[0][3] = "0"; }, 1, Series, ""},
        {"a series number one past the largest gives no name",
         [](Library& l) { l.texts[0][3] = "3"; }, 1, Series, ""},
        {"a series number is taken to the nearest whole number",
         [](Library& l) { l.texts[0][3] = "1.4"; }, 1, Series, "Сагата"},
        {"a work in three books",
         [](Library& l) {
             // The books keep the order of their links and are not sorted by number.
             l.books = {{"1", "9", "1", "0"}, {"2", "3", "1", "0"}, {"3", "5", "1", "0"}};
         },
         1, Books, "9|3|5"},
        {"a form code without a [Type] entry", [](Library& l) { l.texts[0][16] = "unknown"; }, 1,
         Form, ""},
        {"an empty form code", [](Library& l) { l.texts[0][16] = ""; }, 1, Form, ""},
        {"the form code matches without regard to case",
         [](Library& l) { l.texts[0][16] = "NOVEL"; }, 1, Form, "роман"},
        {"a series number with a fraction", [](Library& l) { l.texts[0][17] = "2.50"; }, 1,
         SeriesNumber, "2.5"},
        {"a whole series number shows no fraction", [](Library& l) { l.texts[0][17] = " 3.0 "; }, 1,
         SeriesNumber, "3"},
        {"the series number in the user's number format",
         [](Library& l) { l.texts[0][17] = "1.5"; }, 1, SeriesNumber, "1,5", ","},
        {"the added date without its time", [](Library& l) { l.texts[0][21] = "2009-3-7 8:05"; }, 1,
         Added, "2009-03-07"},
    };
    // Each case gets a new folder and a new library, so no change carries over to the next one. A
    // failed ASSERT ends the whole test, while a wrong cell only marks its case and lets the
    // others run.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        Library library;
        c.change(library);
        library.WriteTo(dir);
        const RebuildOutcome outcome = RebuildIn(dir, c.separator);
        ASSERT_TRUE(outcome.succeeded) << outcome.message.text;
        // Reading through LoadIndex instead of comparing text also checks that the written index
        // can be loaded again, and lets a case name a column instead of counting tabs.
        auto table = LoadIndex(dir.internal());
        ASSERT_TRUE(table.ok());
        EXPECT_EQ(table->Text(c.work, c.column), c.expected);
    }
}

TEST(Rebuild, ReportsEachFailureWithItsPhaseAndChangesNothing) {
    // The phase is the label in force when the run failed. Person lines count up in it, so a bad
    // third line gives "Author name: 3". Author and translator links are read after the four
    // persons and fail under "Author name: 4".
    struct Case {
        const char* name;
        std::function<void(Library&)> change;
        ErrorNumber number;
        const char* phase;
        const char* missing = nullptr;   // an export file taken away
        const char* inTheWay = nullptr;  // a folder where the run writes a file
    } cases[] = {
        {"text.csv missing", [](Library&) {}, ErrorNumber::FileNotFound, "Titles", "text.csv"},
        {"text.csv empty", [](Library& l) { l.texts.clear(); }, ErrorNumber::IndexOutOfRange,
         "Titles"},
        {"text.csv with too few fields",
         [](Library& l) {
             // All rows are cut alike, so they agree with each other and the error is the absent
             // column, IndexOutOfRange. The next case changes a single row, which then disagrees
             // with the others and gives TypeMismatch.
             for (Row& r : l.texts)
                 r.resize(24);
         },
         ErrorNumber::IndexOutOfRange, "Titles"},
        {"a text.csv line with another field count", [](Library& l) { l.texts[1].push_back("x"); },
         ErrorNumber::TypeMismatch, "Titles"},
        {"an added date that is no date",
         [](Library& l) { l.texts[2][21] = "2010-02-30 10:00:00"; }, ErrorNumber::TypeMismatch,
         "Titles"},
        {"a series number within the series that is no number",
         [](Library& l) { l.texts[2][17] = "втори"; }, ErrorNumber::TypeMismatch, "Titles"},
        {"person.csv with too few fields",
         [](Library& l) {
             for (Row& r : l.persons)
                 r.resize(7);
         },
         ErrorNumber::IndexOutOfRange, "Author name: 1"},
        {"a person.csv line with another field count", [](Library& l) { l.persons[2].resize(5); },
         ErrorNumber::TypeMismatch, "Author name: 3"},
        {"person.csv missing", [](Library&) {}, ErrorNumber::FileNotFound, "Author names",
         "person.csv"},
        {"an author of a work above N",
         [](Library& l) {
             // Work 4 with only three works in text.csv.
             l.authors.push_back({"9", "1", "4", "0"});
         },
         ErrorNumber::IndexOutOfRange, "Author name: 4"},
        {"an author above M + 1",
         [](Library& l) {
             // Person 7, where the highest number in person.csv is 5.
             l.authors.push_back({"9", "7", "1", "0"});
         },
         ErrorNumber::IndexOutOfRange, "Author name: 4"},
        {"an author position that is no whole number",
         [](Library& l) {
             // An empty position counts as 0 and is accepted, but text that is no number is not.
             l.authors.push_back({"9", "1", "1", "първи"});
         },
         ErrorNumber::TypeMismatch, "Author name: 4"},
        {"text_author.csv with too few fields", [](Library& l) { l.authors = {{"1"}}; },
         ErrorNumber::IndexOutOfRange, "Author name: 4"},
        {"text_translator.csv empty", [](Library& l) { l.translators.clear(); },
         ErrorNumber::IndexOutOfRange, "Author name: 4"},
        {"a translator who is no whole number",
         [](Library& l) {
             // The bad field is the translator; a bad work in the same file would only skip the
             // line.
             l.translators.push_back({"9", "Мария", "1", ""});
         },
         ErrorNumber::TypeMismatch, "Author name: 4"},
        {"a translation of a work above N",
         [](Library& l) {
             l.translators.push_back({"9", "5", "4", ""});
         },
         ErrorNumber::IndexOutOfRange, "Author name: 4"},
        {"label.csv missing", [](Library&) {}, ErrorNumber::FileNotFound, "Labels", "label.csv"},
        {"label.csv with too few fields",
         [](Library& l) {
             for (Row& r : l.labels)
                 r.resize(2);
         },
         ErrorNumber::IndexOutOfRange, "Labels"},
        {"a label.csv line with another field count",
         [](Library& l) { l.labels[1].push_back("x"); }, ErrorNumber::TypeMismatch, "Labels"},
        {"a label above B",
         [](Library& l) {
             // Label 4 is past the highest label number, 3. A number below the highest that merely
             // has no row gives an empty item instead.
             l.textLabels.push_back({"1", "4"});
         },
         ErrorNumber::IndexOutOfRange, "Labels"},
        {"a labelled work above N",
         [](Library& l) {
             l.textLabels.push_back({"4", "1"});
         },
         ErrorNumber::IndexOutOfRange, "Labels"},
        {"series.csv with too few fields",
         [](Library& l) {
             for (Row& r : l.series)
                 r.resize(1);
         },
         ErrorNumber::IndexOutOfRange, "Serie name"},
        {"a series number above S + 1", [](Library& l) { l.texts[1][3] = "4"; },
         ErrorNumber::IndexOutOfRange, "Serie name"},
        {"a series.csv line with another field count", [](Library& l) { l.series[1].resize(2); },
         ErrorNumber::TypeMismatch, "Serie name"},
        {"book_text.csv empty", [](Library& l) { l.books.clear(); }, ErrorNumber::IndexOutOfRange,
         "Book numbers"},
        {"a book link whose work is no whole number",
         [](Library& l) {
             // Unlike a translator line, a book line whose work is no number is not skipped but
             // ends the run.
             l.books.push_back({"4", "9", "x", "0"});
         },
         ErrorNumber::TypeMismatch, "Book numbers"},
        {"a book link of a work above N",
         [](Library& l) {
             l.books.push_back({"4", "9", "5", "0"});
         },
         ErrorNumber::IndexOutOfRange, "Book numbers"},
        {"the commit of the two files cannot be recorded", [](Library&) {}, ErrorNumber::FileAccess,
         "Writing result", nullptr, "pavrenta.filter.commit"},
    };
    // A well-formed index of one work with sixteen cells. No run over the library would produce
    // it, so finding it afterwards proves that the index was not replaced.
    const std::string oldIndex = "1\told\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        Library library;
        dir.Write(kIndexFileName, oldIndex);
        c.change(library);
        library.WriteTo(dir);
        if (c.missing)
            std::filesystem::remove(dir.path() / c.missing);
        // The inner folder keeps the outer one from being empty, so neither writing a file of that
        // name nor simply removing the folder can succeed.
        if (c.inTheWay)
            std::filesystem::create_directories(dir.path() / c.inTheWay / "x");
        // Read after WriteTo, so this is the state just before the run.
        const std::string iniBefore = dir.Read(kMainIniName);

        const RebuildOutcome outcome = RebuildIn(dir);

        ASSERT_FALSE(outcome.succeeded);
        EXPECT_EQ(outcome.error.number, static_cast<int>(c.number)) << outcome.error.description;
        EXPECT_EQ(outcome.phase, c.phase);
        // The expected message is put together from the outcome's own error and phase, so this
        // checks the layout, the title and the icon, while the error's number and phase are
        // checked above.
        EXPECT_EQ(outcome.message,
                  (UserMessage{"Грешка: " + std::to_string(static_cast<int>(c.number)) + " / " +
                                   outcome.error.description + "\r\n" + RebuildPhaseText(c.phase),
                               "Грешка", MessageIcon::Exclamation}));
        EXPECT_EQ(dir.Read(kIndexFileName), oldIndex);
        EXPECT_EQ(dir.Read(kMainIniName), iniBefore);
        // Nothing written on the way is left behind.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            EXPECT_FALSE(ParseTemporaryName(entry.path().filename().string())) << entry.path();
    }
}

// Changes an export file once, at a chosen moment of the run: when a phase begins, or after
// the n-th progress report within it.
class ChangingSink : public RebuildSink {
  public:
    // With reports = 0 the change is made as the phase begins, before any progress is reported in
    // it.
    ChangingSink(std::string phase, int reports, std::function<void()> change)
        : m_phase(std::move(phase)), m_reports(reports), m_change(std::move(change)) {}
    void Phase(std::string_view label) override {
        m_now = label;
        // The count starts again with each phase, so m_reports is relative to the phase and not to
        // the whole run.
        m_seen = 0;
        Maybe();
    }
    void Progress(double) override {
        ++m_seen;
        Maybe();
    }
    // An emptied m_change serves as the record that the change was made, so the constructor must
    // be given a callable function.
    bool Changed() const { return !m_change; }

  private:
    // The exchange empties m_change before the function runs, so it can run only once even if the
    // same phase and count come round again.
    void Maybe() {
        if (m_change && m_now == m_phase && m_seen == m_reports)
            std::exchange(m_change, nullptr)();
    }
    std::string m_phase, m_now;
    int m_reports, m_seen = 0;
    std::function<void()> m_change;
};

// An export file cut or written by another program while the rebuild has it in use: whatever
// the zeros of a cut made of the joined cells, nothing is committed and the failure names the
// file. The files are large enough that a cut takes whole pages of the mapping.
TEST(Rebuild, AnExportFileCutOrWrittenWhileInUseCommitsNothing) {
    test::TempDir base;
    ASSERT_TRUE(gen::WriteExports(base.internal(), {4000, 3}).ok());
    std::filesystem::copy_file(PF_SOURCE_DIR "/data/pavrenta.filter.ini",
                               base.path() / "pavrenta.filter.ini");
    const std::string oldIndex = "1\told\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
    base.Write(kIndexFileName, oldIndex);
    {
        // An untouched copy has to rebuild first. Otherwise the failures below could come from the
        // generated files and not from the change made to them.
        test::TempDir whole;
        std::filesystem::copy(base.path(), whole.path(), std::filesystem::copy_options::recursive);
        ASSERT_TRUE(RebuildIn(whole).succeeded) << "the library itself rebuilds";
    }
    // The three changes leave different traces: a cut to a third loses whole pages, a cut of a few
    // bytes shows only in the size, and a write in place keeps the size and shows only in the
    // file's time.
    enum class Change { CutToAThird, CutByAFewBytes, WrittenInPlace };
    struct Case {
        const char* file;
        Change change;
        const char* phase;  // where the change is made
        int reports;        // after so many progress reports of the phase
        // The start of the phase in which the run fails, often later than the change: text.csv
        // changed during "Types" is reported only in "Writing result", but still before anything
        // is committed.
        const char* failedIn;
    } cases[] = {
        // Its cells are read again by later phases and by the writing of the index.
        {"text.csv", Change::CutToAThird, "Serie name", 0, "Writing result"},
        {"text.csv", Change::CutToAThird, "Writing result", 1000, "Writing result"},
        {"text.csv", Change::WrittenInPlace, "Types", 10, "Writing result"},
        // Read while its zeros are taken for person numbers.
        {"person.csv", Change::CutToAThird, "Author names", 10, "Author name: "},
        {"book_text.csv", Change::CutToAThird, "Book numbers", 5, "Book numbers"},
        {"label.csv", Change::CutByAFewBytes, "Labels", 2, "Writing result"},
        // A cut inside the last page loses no page: only the file's size tells.
        {"series.csv", Change::CutByAFewBytes, "Types", 0, "Writing result"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " changed in " + c.phase);
        test::TempDir dir;
        std::filesystem::copy(base.path(), dir.path(), std::filesystem::copy_options::recursive);
        const std::string path = (dir.path() / c.file).string();
        // An old time, so that a write now moves it whatever the clock's step.
        const struct timespec old[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
        // Taken before the run, because the cuts and the write position are worked out from the
        // original size.
        const auto size = static_cast<off_t>(std::filesystem::file_size(path));
        const std::string iniBefore = dir.Read(kMainIniName);
        // A failed ASSERT in here leaves only this function and not the test. The sink would still
        // count the change as made, so the checks after the run must not rely on Changed() alone.
        ChangingSink sink(c.phase, c.reports, [&] {
            switch (c.change) {
                case Change::CutToAThird:
                    ASSERT_EQ(::truncate(path.c_str(), size / 3), 0);
                    break;
                case Change::CutByAFewBytes:
                    ASSERT_EQ(::truncate(path.c_str(), size - 3), 0);
                    break;
                case Change::WrittenInPlace: {
                    // Opened without O_TRUNC and not replaced by a new file, so the very file the
                    // rebuild has in use changes while its size stays the same.
                    const int fd = ::open(path.c_str(), O_WRONLY);
                    ASSERT_GE(fd, 0);
                    ASSERT_EQ(::pwrite(fd, "#", 1, size / 2), 1);
                    ::close(fd);
                    break;
                }
            }
        });

        // Called directly and not through RebuildIn, which has a sink of its own and could not
        // make the change.
        const RebuildOutcome outcome = Rebuild(dir.internal(), sink, ".");

        // If the phase label or the count never matched, the file would be untouched and the case
        // would test nothing.
        ASSERT_TRUE(sink.Changed()) << "the moment never came";
        ASSERT_FALSE(outcome.succeeded);
        EXPECT_EQ(outcome.error,
                  MakeError(ErrorNumber::FileAccess,
                            "файлът се промени по време на четенето (" + path + ")"));
        // Only the start is compared, as the number in "Author name: " depends on how far the run
        // got. The sink sees that phase announced as "Author names", so the two columns of the
        // table differ.
        EXPECT_TRUE(outcome.phase.starts_with(c.failedIn)) << outcome.phase;
        EXPECT_EQ(outcome.message.text,
                  FailureReport(outcome.error) + "\r\n" + RebuildPhaseText(outcome.phase));
        EXPECT_EQ(dir.Read(kIndexFileName), oldIndex);
        EXPECT_EQ(dir.Read(kMainIniName), iniBefore);
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            EXPECT_FALSE(ParseTemporaryName(entry.path().filename().string())) << entry.path();
    }
}

// The failure report is Bulgarian to its end: the phase it names too (only file names stay).
TEST(Rebuild, TheFailureReportNamesThePhaseInBulgarian) {
    const struct {
        const char* label;
        const char* text;
    } cases[] = {
        {"Titles", "Етап: заглавия (text.csv)"},
        {"Author names", "Етап: имена на автори (person.csv)"},
        {"Author name: 4", "Етап: автори и преводачи (последен прочетен ред на person.csv: 4)"},
        {"Labels", "Етап: етикети (label.csv, text_label.csv)"},
        {"Serie name", "Етап: поредици (series.csv)"},
        {"Types", "Етап: форми ([Type] в pavrenta.filter.ini)"},
        {"Book numbers", "Етап: номера на книги (book_text.csv)"},
        {"Writing result", "Етап: записване на индекса"},
    };
    // The number in "Author name: 4" has to be carried over into the Bulgarian text, so this label
    // cannot be a plain table lookup.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(RebuildPhaseText(c.label), c.text);
    }
    // As the run reports it: text.csv missing fails in the first phase.
    test::TempDir dir;
    Library().WriteTo(dir);
    std::filesystem::remove(dir.path() / "text.csv");
    const RebuildOutcome outcome = RebuildIn(dir);
    ASSERT_FALSE(outcome.succeeded);
    EXPECT_TRUE(outcome.message.text.ends_with("\r\nЕтап: заглавия (text.csv)"))
        << outcome.message.text;
    // The English label stays in outcome.phase, where other tests compare it; it must not show in
    // the text meant for the user.
    EXPECT_EQ(outcome.message.text.find("Titles"), std::string::npos);
}

TEST(Rebuild, KeepsTheMainIniFileWhenTheIndexCannotBeReplaced) {
    test::TempDir dir;
    Library().WriteTo(dir);
    // A folder in the index file's place: the new index cannot be renamed over it.
    std::filesystem::create_directories(dir.path() / "pavrenta.filter.ttx" / "x");
    const std::string iniBefore = dir.Read(kMainIniName);

    const RebuildOutcome outcome = RebuildIn(dir);

    EXPECT_FALSE(outcome.succeeded);
    EXPECT_EQ(outcome.phase, "Writing result");
    // A finished run would have replaced the two old [Label] entries by three new ones, so
    // equality shows that the ini file was not changed ahead of the index or was put back.
    EXPECT_EQ(dir.Read(kMainIniName), iniBefore);
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "pavrenta.filter.ttx" / "x"));
}

TEST(Rebuild, ALabelNameWithLineBreaksAddsNoSection) {
    test::TempDir dir;
    Library library;
    // CR LF ends a line of label.csv, so a name holds lone CRs and LFs.
    library.labels = {{"3", "s", "1", "хумор\n[Country]\nbg=Измислена"},
                      {"1", "s", "1", "фантастика\r[Type]\rnovel=x"},
                      {"2", "s", "1", "Класика"}};
    library.WriteTo(dir);

    ASSERT_TRUE(RebuildIn(dir).succeeded);
    const std::string ini = cp1251::Decode(dir.Read(kMainIniName));
    // Each lone CR or LF becomes a space. "[Country]" then stands in the middle of a line and
    // cannot open a section, and "bg=Измислена" cannot become an entry.
    EXPECT_EQ(ini,
              "[Type]\r\nnovel=роман\r\npoem=стихотворение\r\n\r\n[Label]\r\n1=Класика\r\n"
              "2=фантастика [Type] novel=x\r\n3=хумор [Country] bg=Измислена\r\n\r\n"
              "[Country]\r\nbg=България\r\n");
    // The value still comes from the real [Country] section and not from the label's text.
    EXPECT_EQ(INIRead(dir.internal(kMainIniName), "Country", "bg", ""), "България");
    // The works carry the names the label picker finds in [Label].
    auto works = LoadIndex(dir.internal());
    ASSERT_TRUE(works.ok());
    EXPECT_EQ(works->Text(1, Labels), "фантастика [Type] novel=x|хумор [Country] bg=Измислена");
}

TEST(Rebuild, ReplacesALinkedIndexAndMainIniFileWhereTheyLieWithTheirModes) {
    namespace fs = std::filesystem;
    test::TempDir dir, elsewhere;
    Library library;
    library.WriteTo(dir);
    // The real files are moved to another folder and links put in their places, so link and target
    // lie in different folders.
    fs::rename(dir.path() / std::string(kMainIniName), elsewhere.path() / "main.ini");
    elsewhere.Write("index.ttx", "1\told\t\t\t\t\t\t\t\t\t\t\t\t\t\t");
    // Readable and writable by the owner only, so a new file with ordinary default permissions
    // would be noticed.
    fs::permissions(elsewhere.path() / "main.ini", fs::perms::owner_read | fs::perms::owner_write);
    // Read-only even for its owner: an ordinary user could not open it for writing, but can still
    // replace it, since that needs write permission on the folder and not on the file.
    fs::permissions(elsewhere.path() / "index.ttx",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::create_symlink(elsewhere.path() / "main.ini", dir.path() / std::string(kMainIniName));
    fs::create_symlink(elsewhere.path() / "index.ttx", dir.path() / std::string(kIndexFileName));

    ASSERT_TRUE(RebuildIn(dir).succeeded);

    // Renaming a new file over the link itself would turn it into a regular file and leave the old
    // target behind.
    EXPECT_TRUE(fs::is_symlink(dir.path() / std::string(kMainIniName)));
    EXPECT_TRUE(fs::is_symlink(dir.path() / std::string(kIndexFileName)));
    auto works = LoadIndex(dir.internal());
    ASSERT_TRUE(works.ok());
    EXPECT_EQ(works->WorkCount(), 3u);
    EXPECT_EQ(INIRead(elsewhere.internal("main.ini"), "Label", "1", ""), "Класика");
    EXPECT_EQ(fs::status(elsewhere.path() / "main.ini").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(elsewhere.path() / "index.ttx").permissions(),
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Both folders are searched, as a file written on the way may lie beside the link or beside
    // its target.
    for (const test::TempDir* folder : {&dir, &elsewhere}) {
        for (const auto& entry : fs::directory_iterator(folder->path()))
            EXPECT_FALSE(ParseTemporaryName(entry.path().filename().string())) << entry.path();
    }
}

TEST(Rebuild, ReportsBuildProgressAfterEveryLineAndThePhases) {
    test::TempDir dir;
    Library().WriteTo(dir);
    RecordingSink sink;

    ASSERT_TRUE(Rebuild(dir.internal(), sink).succeeded);

    // N = 3 works, 4 persons, 3 author links, 1 translator, 3 labels, 3 label links, 3 books.
    const std::vector<double> expected = {3.33,  6.67,  10,          // Titles
                                          13.33, 16.67, 20,  23.33,  // persons
                                          21.67, 23.33, 25,          // authors
                                          26.67,                     // translators
                                          33.33, 36.67, 40,          // labels
                                          43.33, 46.67, 50,          // works' labels
                                          53.33, 56.67, 60,          // series, over the works
                                          63.33, 66.67, 70,          // forms, over the works
                                          73.33, 76.67, 80,          // books
                                          93.33, 96.67, 100,         // writing, over the works
                                          100};
    // Must stop the test on a mismatch, since the loop below indexes both lists by the expected
    // size.
    ASSERT_EQ(sink.progress.size(), expected.size());
    // The expected values are rounded to two decimals and so up to 0.0034 off, which the tolerance
    // of 0.005 covers.
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(sink.progress[i], expected[i], 0.005) << "update " << i;
    EXPECT_EQ(sink.phases,
              (std::vector<std::string>{"Titles", "Author names", "Labels", "Serie name", "Types",
                                        "Book numbers", "Writing result", "none"}));
}

// Takes the relative part with backslashes, as its callers write it, to fit the internal form of
// the source folder's path.
std::string SourceFile(std::string_view relative) {
    return JoinPath(InternalPath(PF_SOURCE_DIR), relative);
}

// Returns a value, so ASSERT cannot be used here: a section that cannot be read marks the test as
// failed and gives an empty set. A caller that expects an empty set relies on that mark to tell
// the two apart.
std::set<std::string> Keys(std::string_view section) {
    auto table = ReadIniSection(SourceFile("data\\pavrenta.filter.ini"), section);
    EXPECT_TRUE(table.ok());
    std::set<std::string> keys;
    if (table.ok()) {
        for (const auto& entry : *table)
            keys.insert(entry.from);
    }
    return keys;
}

TEST(ShippedData, TheSampleLibraryRebuildsAndTheMainIniFileNamesAllItsCodes) {
    test::TempDir dir;
    for (const auto& entry : std::filesystem::directory_iterator(PF_SOURCE_DIR "/data/sample")) {
        if (entry.is_regular_file())
            std::filesystem::copy_file(entry.path(), dir.path() / entry.path().filename());
    }
    // copy_file throws when the target exists, so the sample folder must not hold a main ini file
    // of its own.
    std::filesystem::copy_file(PF_SOURCE_DIR "/data/pavrenta.filter.ini",
                               dir.path() / "pavrenta.filter.ini");

    const RebuildOutcome outcome = RebuildIn(dir);
    ASSERT_TRUE(outcome.succeeded) << outcome.message.text;
    auto works = LoadIndex(dir.internal());
    ASSERT_TRUE(works.ok());
    // Keeps the loop below from passing because there is next to nothing to check.
    EXPECT_GE(works->WorkCount(), 200u);

    const std::set<std::string> countries = Keys("Country");
    const std::set<std::string> forms = Keys("Type");
    // The index holds the name of a form and not its code, so the cells are compared with the
    // values of [Type].
    std::set<std::string> formNames;
    if (auto table = ReadIniSection(SourceFile("data\\pavrenta.filter.ini"), "Type"); table.ok()) {
        for (const auto& entry : *table)
            formNames.insert(entry.to);
    }
    for (size_t w = 1; w <= works->WorkCount(); ++w) {
        // A code without an entry gives an empty cell, which is not among the names, so this finds
        // codes that [Type] lacks.
        EXPECT_TRUE(formNames.count(std::string(works->Text(w, Form)))) << "work " << w;
        // Kept in a variable of its own so that the text outlives the views taken from it in the
        // loop.
        const std::string countriesCell = works->Text(w, Countries);
        // Nationalities stay codes in the index, so they are looked up among the keys. Only "|"
        // separates them here: a cell part such as "ru, ua" would need a key of exactly that text.
        for (std::string_view country : Split(countriesCell, '|')) {
            EXPECT_TRUE(country.empty() || countries.count(std::string(country))) << country;
        }
    }
    // Read from the rebuilt copy and not from the shipped file, whose [Label] section is empty
    // until a rebuild fills it.
    auto labels = ReadIniSection(dir.internal(kMainIniName), "Label");
    ASSERT_TRUE(labels.ok());
    EXPECT_FALSE(labels->empty());
}

TEST(ShippedData, TheReplacementSectionsCoverTheLettersAndTheCharactersPathsRefuse) {
    const std::set<std::string> transliterated = Keys("Transliterate");
    // These 64 codes are the letters А to я in cp1251. The counter is an int because a one-byte
    // counter could never exceed 0xFF and the loop would not end.
    for (int byte = 0xC0; byte <= 0xFF; ++byte) {
        const std::string letter = cp1251::Decode(std::string(1, static_cast<char>(byte)));
        EXPECT_TRUE(transliterated.count(letter)) << letter;
    }
    auto table = ReadIniSection(SourceFile("data\\pavrenta.filter.ini"), "Transliterate");
    ASSERT_TRUE(table.ok());
    for (const auto& entry : *table) {
        // Taken as unsigned: where char is signed, a byte of 0x80 or more would be negative and
        // pass the comparison.
        for (unsigned char c : entry.to)
            EXPECT_LT(c, 0x80) << entry.from << " gives " << entry.to;
    }

    const std::string refused = ":*?\"<>|/\t\x01\x1f";
    auto normalize = ReadIniSection(SourceFile("data\\pavrenta.filter.ini"), "Normalize");
    ASSERT_TRUE(normalize.ok());
    // The backslash is not required as a key, but no replacement may contain it or another refused
    // character, or normalizing would bring back what it removes.
    for (char c : refused) {
        const auto it = std::find_if(normalize->begin(), normalize->end(),
                                     [&](const auto& e) { return e.from == std::string(1, c); });
        // Has to end the test, as the next check reads through the iterator. The character is
        // shown as a number because some of them are not printable.
        ASSERT_NE(it, normalize->end()) << int(c);
        EXPECT_EQ(it->to.find_first_of(refused + "\\"), std::string::npos) << int(c);
    }
    EXPECT_TRUE(Keys("Label").empty());
}

TEST(LibraryGenerator, GivesTheSameBytesForTheSameSeedAndTheProportionsOfALibrary) {
    test::TempDir a, b;
    const gen::LibraryShape shape{4000, 7};
    ASSERT_TRUE(gen::WriteExports(a.internal(), shape).ok());
    ASSERT_TRUE(gen::WriteExports(b.internal(), shape).ok());
    // Counts CR LF pairs, which equals the rows if each row ends with one. The result is a double
    // so that the ratios below are not cut to whole numbers.
    auto lines = [](const test::TempDir& d, const char* name) {
        const std::string text = d.Read(name);
        size_t n = 0;
        for (size_t p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n", p + 2))
            ++n;
        return static_cast<double>(n);
    };
    for (const char* name : {"text.csv", "person.csv", "text_author.csv", "text_translator.csv",
                             "label.csv", "text_label.csv", "series.csv", "book_text.csv"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(a.Read(name), b.Read(name));
    }
    EXPECT_EQ(lines(a, "text.csv"), 4000);
    // Allows 920 to 1080 persons for 4000 works; the next two lines allow 4200 to 4600 author
    // links and 7600 to 8400 label links.
    EXPECT_NEAR(lines(a, "person.csv") / 4000, 0.25, 0.02);
    EXPECT_NEAR(lines(a, "text_author.csv") / 4000, 1.1, 0.05);
    EXPECT_NEAR(lines(a, "text_label.csv") / 4000, 2.0, 0.1);

    // Only the first folder is rebuilt and needs the ini file. The second keeps the same export
    // files but gets its index straight from the generator.
    std::filesystem::copy_file(PF_SOURCE_DIR "/data/pavrenta.filter.ini",
                               a.path() / "pavrenta.filter.ini");
    ASSERT_TRUE(RebuildIn(a).succeeded);
    auto rebuilt = LoadIndex(a.internal());
    ASSERT_TRUE(gen::WriteIndexFile(b.internal(), shape).ok());
    auto direct = LoadIndex(b.internal());
    ASSERT_TRUE(rebuilt.ok() && direct.ok());
    // Checked before the loop, which uses the rebuilt count to read cells from both tables.
    ASSERT_EQ(direct->WorkCount(), rebuilt->WorkCount());
    size_t inSeries = 0, inBooks = 0;
    for (size_t w = 1; w <= rebuilt->WorkCount(); ++w) {
        inSeries += !rebuilt->Text(w, Series).empty();
        inBooks += !rebuilt->Text(w, Books).empty();
        // The index written directly agrees with the rebuild on what both derive.
        for (Column c : {Id, Authors, Series, SeriesNumber, Title, TextField8, Year, Translators,
                         Form, Labels, Votes, Rating, Books, Added, Weight}) {
            EXPECT_EQ(direct->Text(w, c), rebuilt->Text(w, c)) << "work " << w << " column " << c;
        }
    }
    EXPECT_NEAR(inSeries / 4000.0, 1.0 / 3, 0.03);
    EXPECT_NEAR(inBooks / 4000.0, 0.5, 0.03);
}

}  // namespace
}  // namespace pf
