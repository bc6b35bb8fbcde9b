/*
 * Checks the expansion of name templates and the number and initials helpers beside it against
 * fixed texts. RunExpandCases sends a case through both ExpandTemplate and the step-by-step
 * reference, so a wrong expectation and a difference between the two show up separately. A random
 * test then compares the two on names that nobody wrote by hand. Tests that look at changed cells
 * or at the replacement table build their own catalogue, because an expansion can write to the row
 * it reads.
 */
#include "naming/templates.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "naming/template_reference.h"
#include "naming/works.h"

namespace pf {
namespace {

using test::CatalogueOf;
using test::ExpandTemplateStepByStep;
using test::RowOf;
using test::Work;

std::string Repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// The template is held as a view, so its text must outlive the case; literals and the built-in
// templates do.
struct ExpandCase {
    const char* name;
    Work work;
    std::string_view nameTemplate;
    std::string expected;
    std::string labelCriterion = "";
    std::string decimalSeparator = ".";
};

// Both expansions work on the same catalogue, the program's first, so the reference finds an empty
// Books cell already filled with 0. Normalising is off here and has its own test.
void RunExpandCases(const std::vector<ExpandCase>& cases) {
    for (const ExpandCase& c : cases) {
        SCOPED_TRACE(c.name);
        Catalogue catalogue = CatalogueOf({c.work});
        catalogue.decimalSeparator = c.decimalSeparator;
        Settings settings;
        settings.criteria.label = c.labelCriterion;
        EXPECT_EQ(ExpandTemplate(catalogue, settings, RowOf(c.work), c.nameTemplate, false),
                  c.expected);
        EXPECT_EQ(
            ExpandTemplateStepByStep(catalogue, settings, RowOf(c.work), c.nameTemplate, false),
            c.expected);
    }
}

// With three authors an underscore takes the place of the third, and the joined text is cut to 100
// characters. FAUTHOR takes the first piece uncut, here 120 letters. The bars in the templates are
// plain text; those in the cells separate authors.
TEST(ExpandTemplate, AuthorTagsForNoneOneTwoAndThreeAuthors) {
    const std::string longName = Repeat("Я", 120);
    RunExpandCases({
        {"no author",
         {.authors = std::string(NoAuthorText)},
         "<FL>|<AUTHOR>|<FAUTHOR>",
         "Н|(неизвестен автор)|(неизвестен автор)"},
        {"one author", {}, "<FL>|<AUTHOR>|<FAUTHOR>", "И|Име Фамилия|Име Фамилия"},
        {"two authors", {.authors = "Първи|Втори"}, "<AUTHOR>|<FAUTHOR>", "Първи, Втори|Първи"},
        {"three authors",
         {.authors = "Първи|Втори|Трети"},
         "<AUTHOR>|<FAUTHOR>",
         "Първи, Втори, _|Първи"},
        {"empty authors cell", {.authors = ""}, "[<FL>][<AUTHOR>]", "[][]"},
        {"author text cut to 100 characters", {.authors = longName}, "<AUTHOR>", Repeat("Я", 100)},
        {"first author never cut", {.authors = longName + "|Б"}, "<FAUTHOR>", longName},
    });
}

// A group runs from a multiple of 1000 plus 1 to the next multiple: 1000 still belongs to
// 0001-1000 and 1001 opens 01001-02000. Padding does not shorten, so 123456 keeps its six digits
// at width 5. 4294967296 does not fit in 32 bits, so its tags stay as written.
TEST(ExpandTemplate, NumberTagsPadAndGroup) {
    RunExpandCases({
        {"ID5 of 42",
         {.row = 42},
         "<ID>/<ID5>/<ID6>/<ID7>/<ID8>",
         "42/00042/000042/0000042/00000042"},
        {"ID is trimmed", {.id = " 42 "}, "[<ID>]", "[42]"},
        {"ID5 of 123456", {.row = 123456}, "<ID5>", "123456"},
        {"1000 of work 1", {.row = 1}, "<1000>", "0001-1000"},
        {"00001000 of 12345", {.row = 12345}, "<00001000>", "00012001-00013000"},
        {"every group width of work 1000",
         {.row = 1000},
         "<1000> <01000> <001000> <0001000> <00001000>",
         "0001-1000 00001-01000 000001-001000 0000001-0001000 00000001-00001000"},
        {"01000 of 1001", {.row = 1001}, "<01000>", "01001-02000"},
        {"Id that is no number leaves its tags",
         {.id = "x7"},
         "<ID>/<ID5>/<1000>",
         "x7/<ID5>/<1000>"},
        {"Id beyond 32 bits leaves its tags", {.id = "4294967296"}, "<ID8>/<1000>", "<ID8>/<1000>"},
    });
}

TEST(ExpandTemplate, BookTagsAndTheZeroWrittenIntoAnEmptyBooksCell) {
    RunExpandCases({
        {"no book", {}, "<BOOK_ID>/<BOOK_ID6>", "0/000000"},
        {"one book", {.books = " 77 "}, "<BOOK_ID>/<BOOK_ID5>/<BOOK_ID8>", "77/00077/00000077"},
        {"several books leave the padded tags",
         {.books = "12|34"},
         "<BOOK_ID>/<BOOK_ID5>",
         "12|34/<BOOK_ID5>"},
    });

    // The zero is written although the template has no tag, but into the expanded row alone; the
    // empty series cell of that row stays empty.
    Catalogue catalogue = CatalogueOf({{.row = 1}, {.row = 2}});
    EXPECT_EQ(ExpandTemplate(catalogue, Settings{}, 1, "no tags", false), "no tags");
    EXPECT_EQ(catalogue.works.Text(1, Column::Books), "0");
    EXPECT_EQ(catalogue.works.Text(2, Column::Books), "");
    EXPECT_EQ(catalogue.works.Text(1, Column::Series), "");
    EXPECT_EQ(catalogue.works.Text(1, Column::Title), "Заглавие");
}

TEST(ExpandTemplate, TextTagsDatesAndRatings) {
    const std::string longTitle = Repeat("д", 101);
    const Work full{.series = "Хладният пламък",
                    .seriesNumber = "3",
                    .year = "1999",
                    .translators = "Един|Друг",
                    .form = "роман",
                    .labels = "фентъзи|детска",
                    .votes = "17",
                    .added = "2011-03-09"};
    // Ratings round half to even and lose trailing zeros: 4.5 gives 4 with no decimals, and an
    // empty rating gives 0 even with three. In the cases with a comma, the empty string before it
    // is the label criterion, given just to reach the separator.
    RunExpandCases({
        {"series tags", full, "<SERIE>|<SL>|<SN>|<SN.>", "Хладният пламък|ХП|3|3."},
        {"no series number", {}, "[<SN>][<SN.>]", "[][]"},
        {"lists join with commas", full, "<TRANS>|<LABEL>", "Един, Друг|фентъзи, детска"},
        {"year form votes", full, "<YEAR>|<TYPE>|<NRATING>", "1999|роман|17"},
        {"dates", full, "<ADDED>|<ADDED_M>|<ADDED_Y>", "2011-03-09|2011-03|2011"},
        {"title cut to 100", {.title = longTitle}, "<TITLE>", Repeat("д", 100)},
        {"translators cut to 100", {.translators = longTitle}, "<TRANS>", Repeat("д", 100)},
        {"series and labels never cut",
         {.series = longTitle, .labels = longTitle},
         "<SERIE>|<LABEL>",
         longTitle + "|" + longTitle},
        {"program folder", {}, "<APPDIR>", "\\opt\\pf"},
        {"rating half to even, comma",
         {.rating = "4.5"},
         "<RATING_0>|<RATING_1>",
         "4|4,5",
         "",
         ","},
        {"rating with a point", {.rating = "4.5"}, "<RATING_1>", "4.5"},
        {"rating of every width",
         {.rating = "4.666666"},
         "<RATING_0> <RATING_1> <RATING_2> <RATING_3> <RATING_4> <RATING_5>",
         "5 4,7 4,67 4,667 4,6667 4,66667",
         "",
         ","},
        {"empty rating", {}, "<RATING_0>|<RATING_3>", "0|0"},
        {"rating that is no number", {.rating = "n/a"}, "<RATING_2>", "0"},
    });
}

// The criterion's order counts, not the row's: Сатира wins although the row lists Хумор first. The
// result is the item as typed in the criterion, so хумор stays in small letters.
TEST(ExpandTemplate, LabelOfTheCriterion) {
    const Work humour{.labels = "Хумор|Сатира"};
    RunExpandCases({
        {"first item found, as typed", humour, "<SLABEL>", "хумор", "фантастика, хумор"},
        {"items tried in order", humour, "<SLABEL>", "Сатира", " Сатира ,Хумор"},
        {"empty criterion", humour, "<SLABEL>", std::string(NoLabelText), ""},
        {"spaces only are one empty item", humour, "[<SLABEL>]", "[]", "   "},
        {"spaces only and no label", {}, "[<SLABEL>]", "[<SLABEL>]", "   "},
        {"no item found leaves the tag", humour, "<SLABEL>", "<SLABEL>", "проза"},
        {"empty item matches any label", humour, "[<SLABEL>]", "[]", "проза,"},
        {"empty item does not match no label", {}, "[<SLABEL>]", "[<SLABEL>]", "проза,"},
    });
}

// An empty series leaves two backslashes side by side, which the clean-up folds so that no empty
// level remains. The list template keeps its brackets and slash around missing values.
TEST(ExpandTemplate, BuiltInTemplatesAndTheCleanUp) {
    const Work plain{.row = 42};
    const Work inSeries{.series = "Поредица", .seriesNumber = "3"};
    RunExpandCases({
        {"default without series", plain, DefaultNameTemplate,
         "И\\Име Фамилия\\Име Фамилия - Заглавие"},
        {"default with series", inSeries, DefaultNameTemplate,
         "И\\Име Фамилия\\Поредица\\Име Фамилия - П - 3. Заглавие"},
        {"list template", plain, ListTemplate, "42. Име Фамилия - Заглавие ( / )"},
        {"group template", {.row = 1234}, GroupNameTemplate, "01001-02000\\01234"},
        {"no tags: spaces folded and trimmed", {}, "  a    b  ", "a b"},
        {"lower-case tag is text", {}, "<id>", "<id>"},
        {"separators folded", {}, "a\\\\\\\\b//c////d", "a\\b/c/d"},
        {"dash before and after a backslash", {}, "a -\\- b", "a \\ b"},
        {"empty series folder", {}, "a\\<SERIE>\\b", "a\\b"},
    });
}

// The steps run in a fixed order, TITLE before SERIE, so a title may bring in a series tag but not
// the reverse. In the last case removing the inner YEAR tag joins the text around it into a new
// one, which is removed as well and leaves the final bracket.
TEST(ExpandTemplate, ValuesMeetLaterStepsButNeverLoop) {
    RunExpandCases({
        {"title holding a later tag is expanded",
         {.series = "С", .title = "<SERIE>"},
         "<TITLE>",
         "С"},
        {"series holding an earlier tag stays", {.series = "<TITLE>"}, "<SERIE>", "<TITLE>"},
        {"title holding its own tag", {.title = "<TITLE>"}, "<TITLE> <TITLE>", "<TITLE> <TITLE>"},
        {"author holding its own tag", {.authors = "x<AUTHOR>y"}, "<AUTHOR>", "x<AUTHOR>y"},
        {"value that rebuilds its tag with the template", {.year = ""}, "<<YEAR>YEAR>>", ">"},
    });
}

TEST(ExpandTemplate, NormalizeRunsAfterTheCleanUpAndBeforeTrimming) {
    Catalogue catalogue = CatalogueOf({{.title = "Кой?: Аз!"}});
    // The entry with an empty search text has no effect. The others run in order: Кой?: Аз!
    // becomes Кой: Аз!, then Кой - Аз!, and the exclamation mark turns into two spaces that the
    // final trimming takes off.
    catalogue.normalize = {{"", "x"}, {"?", ""}, {":", " -"}, {"!", "  "}};
    const Settings settings;
    EXPECT_EQ(ExpandTemplate(catalogue, settings, 1, "<TITLE>", true), "Кой - Аз");
    EXPECT_EQ(ExpandTemplate(catalogue, settings, 1, "<TITLE>", false), "Кой?: Аз!");
    catalogue.normalize.clear();
    EXPECT_EQ(ExpandTemplate(catalogue, settings, 1, "<TITLE>", true), "Кой?: Аз!");
}

// The first expansion writes a 0 into the empty Books cell; the second must not come out
// differently because of it.
TEST(ExpandTemplate, SameRowTwiceGivesTheSameName) {
    Catalogue catalogue = CatalogueOf({{.series = "Поредица", .seriesNumber = "2"}});
    const Settings settings;
    const std::string first = ExpandTemplate(catalogue, settings, 1, DefaultNameTemplate, true);
    EXPECT_EQ(ExpandTemplate(catalogue, settings, 1, DefaultNameTemplate, true), first);
    EXPECT_EQ(catalogue.works.Text(1, Column::Series), "Поредица");
}

// ExpandTemplate takes a one-pass form where it gives the same text as the steps one after
// another; random templates and cells made of tags, pieces of tags and separators hold it
// against the plain step-by-step reference.
TEST(ExpandTemplate, AgreesWithTheStepsOneAfterAnother) {
    const std::vector<std::string> tags = {
        "<FL>",       "<ID>",       "<ID5>",      "<ID8>",     "<BOOK_ID>", "<BOOK_ID6>",
        "<AUTHOR>",   "<FAUTHOR>",  "<TRANS>",    "<TITLE>",   "<SERIE>",   "<SL>",
        "<SN>",       "<SN.>",      "<LABEL>",    "<YEAR>",    "<TYPE>",    "<1000>",
        "<00001000>", "<RATING_0>", "<RATING_3>", "<NRATING>", "<ADDED>",   "<ADDED_M>",
        "<ADDED_Y>",  "<APPDIR>",   "<SLABEL>",   "<FOO>",     "<id>",      "<00000001000>",
    };
    // Halves of tags, such as those of SERIE and TITLE, form a tag when they meet, also across the
    // edge of an inserted value, where one pass and separate steps could differ.
    const std::vector<std::string> pieces = {
        "",   "<",   ">",       "<SER",    "IE>", "SERIE", "<TIT", "LE>", "\\",
        " ",  "  ",  "-",       "- -",     "/",   "Я",     "x",    "..",  "|",
        "42", "3.5", "<TITLE>", "<SERIE>", "<SL", ">>",    "<<",
    };
    // A fixed seed with plain remainders draws from the same number sequence with any standard
    // library, which the library's distributions do not promise.
    std::mt19937 rng(2024);
    auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
    auto text = [&](int parts, bool withTags) {
        std::string s;
        for (int i = 0; i < parts; ++i)
            s += withTags && rng() % 2 == 0 ? pick(tags) : pick(pieces);
        return s;
    };
    for (int round = 0; round < 3000; ++round) {
        // Drawn in this order, so that the rounds stay those the test has always run.
        const size_t row = 1 + rng() % 3000;
        const std::string authors = text(rng() % 3, false);
        const std::string title = text(rng() % 4, rng() % 4 == 0);
        // Braced initialisers are evaluated in the order written, so moving a field that draws a
        // number changes the later draws. The title was drawn above, before the series, although
        // it stands after it here.
        const Work work{.row = row,
                        .authors = authors,
                        .series = text(rng() % 3, rng() % 4 == 0),
                        .seriesNumber = rng() % 2 ? "" : "2",
                        .title = title,
                        .year = text(rng() % 2, false),
                        .labels = text(rng() % 3, false),
                        .rating = rng() % 2 ? "4.25" : text(1, false),
                        .books = rng() % 2 ? "" : text(1, false),
                        .added = "2011-03-09"};
        const std::string nameTemplate = text(1 + rng() % 8, true);
        SCOPED_TRACE(testing::Message() << "round " << round << ": " << nameTemplate);
        Settings settings;
        settings.criteria.label = rng() % 2 ? "" : text(1, false) + ", " + text(1, false);
        // Two catalogues, because an expansion writes to an empty Books cell; both start from the
        // same work.
        Catalogue fast = CatalogueOf({work});
        Catalogue steps = CatalogueOf({work});
        ASSERT_EQ(ExpandTemplate(fast, settings, work.row, nameTemplate, false),
                  ExpandTemplateStepByStep(steps, settings, work.row, nameTemplate, false));
    }
}

// Group ends are multiples of 1000 for negative numbers too: 0 closes the group from -999, and
// -1000 the one from -1999. For INT32_MAX the end is 2147484000, beyond 32 bits, so the sum needs
// a wider type. A width of zero or less adds no padding.
TEST(NumberTexts, ZeroPadAndGroupRange) {
    struct Case {
        int32_t number;
        int16_t width;
        std::string pad, range;
    } cases[] = {
        {42, 5, "00042", "00001-01000"},
        {123456, 5, "123456", "123001-124000"},
        {1000, 5, "01000", "00001-01000"},
        {1001, 5, "01001", "01001-02000"},
        {2500, 4, "2500", "2001-3000"},
        {7, 0, "7", "1-1000"},
        {7, -3, "7", "1-1000"},
        {0, 4, "0000", "-999-0000"},
        {-5, 3, "0-5", "-999-000"},
        {-1000, 4, "-1000", "-1999--1000"},
        {INT32_MAX, 4, "2147483647", "2147483001-2147484000"},
        {INT32_MIN, 4, "-2147483648", "-2147483999--2147483000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.number << " width " << c.width);
        EXPECT_EQ(ZeroPad(c.number, c.width), c.pad);
        EXPECT_EQ(GroupRange(c.number, c.width), c.range);
    }
}

// Ties are judged on the stored binary value. 0.125 is exact and goes to the even 0.12; 2.675 is
// stored slightly below and gives 2.67, while 1.55 is stored slightly above and gives 1,6 with its
// sign. A result of zero loses its minus sign.
TEST(NumberTexts, RoundTextHalfToEvenShortestWithSeparator) {
    struct Case {
        double value;
        int decimals;
        std::string separator, expected;
    } cases[] = {
        {2.5, 0, ".", "2"},
        {3.5, 0, ".", "4"},
        {4.5, 0, ",", "4"},
        {4.5, 1, ",", "4,5"},
        {4.666, 2, ",", "4,67"},
        {5.0, 2, ",", "5"},
        {10.0, 0, ".", "10"},
        {4.10, 3, ".", "4.1"},
        {0.125, 2, ".", "0.12"},
        {0.375, 2, ".", "0.38"},
        {2.675, 2, ".", "2.67"},
        {1.25, 1, ".", "1.2"},
        {0.0, 5, ",", "0"},
        {-0.4, 0, ".", "0"},
        {-1.55, 1, ",", "-1,6"},
        {1e-7, 5, ".", "0"},
        {123.45678, 5, "<>", "123<>45678"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " to " << c.decimals);
        EXPECT_EQ(RoundText(c.value, c.decimals, c.separator), c.expected);
    }
}

TEST(NumberTexts, GroupedCountSeparatesThreesFromTheRight) {
    // This character takes three bytes in UTF-8, so the separator has to be a string, not a char.
    const std::string narrow = "\u202F";
    struct Case {
        uint64_t count;
        std::string separator, expected;
    } cases[] = {
        {0, narrow, "0"},
        {999, narrow, "999"},
        {1000, narrow, "1\u202F000"},
        {47281, narrow, "47\u202F281"},
        {1000000, narrow, "1\u202F000\u202F000"},
        {123456789, "'", "123'456'789"},
        {UINT64_MAX, ".", "18.446.744.073.709.551.615"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count);
        EXPECT_EQ(GroupedCount(c.count, c.separator), c.expected);
    }
}

TEST(SeriesInitials, FirstLettersOfWordsWithPunctuationAsSpaces) {
    struct Case {
        std::string text, expected;
    } cases[] = {
        {"", ""},
        {"Поредица", "П"},
        {"хладни планини", "ХП"},
        {"Book 2", "B2"},
        {"  Междузвездни    вълци  ", "МВ"},
        {"мистерии-и-загадки", "МИЗ"},
        {"Night Owls: Chapter IV", "NOCI"},
        {"«Кръг»", "К"},
        {"Ёлка ёлка", "ЛЛ"},  // Ё and ё lie in the replaced range
        {"Über Land", "BL"},  // Ü has no Windows-1251 byte and counts as "?"
        {"9 принца", "9П"},
        {"a\tb_c", "ABC"},
        {"—", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SeriesInitials(c.text), c.expected);
    }
}

}  // namespace
}  // namespace pf
