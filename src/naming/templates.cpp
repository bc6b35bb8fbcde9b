#include "naming/templates.h"

#include <charconv>
#include <limits>
#include <optional>

#include "base/cp1251.h"
#include "base/text.h"
#include "base/utf8.h"
#include "naming/cleanup.h"

namespace pf {
namespace {

constexpr size_t kMaxValueLength = 100;

// Replaces tag by the value of valueOf when the name holds the tag. valueOf returns nothing
// when the value cannot be computed, and the tag then stays in the name.
template <class ValueOf>
void Step(std::string& name, std::string_view tag, ValueOf&& valueOf) {
    if (name.find(tag) == std::string::npos)
        return;
    std::optional<std::string> value = valueOf();
    if (value)
        ReplaceAll(name, tag, *value);
}

std::optional<int32_t> Whole32(std::string_view cell) {
    const std::optional<int64_t> v = WholeNumber(cell);
    if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(*v);
}

std::string JoinedWithCommas(std::string_view cell) {
    std::string s(cell);
    return ReplaceAll(s, "|", ", ");
}

std::string Cut(std::string_view s) {
    return std::string(utf8::Left(s, kMaxValueLength));
}

std::string ZeroPad64(int64_t number, int width) {
    std::string digits = std::to_string(number);
    if (static_cast<int>(digits.size()) < width)
        digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
    return digits;
}

int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

struct Authors {
    std::string first;  // FAUTHOR
    std::string text;   // AUTHOR before its "|" become ", "
};

Authors AuthorTexts(std::string_view cell) {
    const size_t bar = cell.find('|');
    if (bar == std::string_view::npos)
        return {std::string(cell), std::string(cell)};
    const std::vector<std::string_view> pieces = Split(cell, '|');
    Authors a{std::string(pieces[0]), std::string(pieces[0])};
    a.text += '|';
    a.text += pieces[1];
    if (pieces.size() >= 3)
        a.text += "|_";
    return a;
}

std::optional<std::string> LabelOfCriterion(std::string_view criterion, std::string_view labels) {
    if (TrimSpaces(criterion).empty())
        return std::string(NoLabelText);
    const std::string foldedLabels = FoldCase(labels);
    for (std::string_view item : Split(criterion, ',')) {
        item = TrimSpaces(item);
        if (item.empty()) {
            if (!labels.empty())
                return std::string();
            continue;
        }
        if (foldedLabels.find(FoldCase(item)) != std::string::npos)
            return std::string(item);
    }
    return std::nullopt;
}

// Windows-1251 codes that SeriesInitials treats as a space: controls, punctuation and symbols,
// the typographic signs and Ё/ё. A character outside the code page is written as "?", which
// is one of them.
bool IsSeparatorCode(int code) {
    return code < 0 || (code <= 31) || (code >= 33 && code <= 47) || (code >= 58 && code <= 64) ||
           (code >= 91 && code <= 96) || (code >= 123 && code <= 191);
}

char32_t UpperOf(char32_t c) {
    if (c >= U'a' && c <= U'z')
        return c - 32;
    if (c >= U'а' && c <= U'я')
        return c - 0x20;
    return c;
}

void CleanUp(std::string& name) {
    static constexpr std::pair<std::string_view, std::string_view> kSteps[] = {
        {"  ", " "},   {"\\ ", "\\"}, {" \\", "\\"},  {"\\\\", "\\"}, {"//", "/"}, {"- -", "-"},
        {"\\-", "\\"}, {"-\\", "\\"}, {"\\\\", "\\"}, {"//", "/"},    {"  ", " "},
    };
    for (const auto& [find, replacement] : kSteps)
        ReplaceAll(name, find, replacement);
}

void ExpandTags(Catalogue& catalogue, const Settings& settings, size_t row, std::string& name) {
    const WorkTable& works = catalogue.works;
    auto cell = [&](Column c) { return works.Cell(row, c); };
    const std::string_view authorsCell = cell(Column::Authors);

    Step(name, "<FL>", [&] {
        return std::string(authorsCell == NoAuthorText ? std::string_view("Н")
                                                       : utf8::Left(authorsCell, 1));
    });
    const Authors authors = AuthorTexts(authorsCell);

    const std::string_view id = cell(Column::Id);
    Step(name, "<ID>", [&] { return std::string(TrimSpaces(id)); });
    static constexpr std::string_view kIdTags[] = {"<ID5>", "<ID6>", "<ID7>", "<ID8>"};
    static constexpr std::string_view kBookTags[] = {"<BOOK_ID5>", "<BOOK_ID6>", "<BOOK_ID7>",
                                                     "<BOOK_ID8>"};
    for (int16_t w = 5; w <= 8; ++w) {
        Step(name, kIdTags[w - 5], [&]() -> std::optional<std::string> {
            if (auto n = Whole32(id))
                return ZeroPad(*n, w);
            return std::nullopt;
        });
    }

    const std::string_view books = cell(Column::Books);
    Step(name, "<BOOK_ID>", [&] { return std::string(TrimSpaces(books)); });
    for (int16_t w = 5; w <= 8; ++w) {
        Step(name, kBookTags[w - 5], [&]() -> std::optional<std::string> {
            if (auto n = Whole32(books))
                return ZeroPad(*n, w);
            return std::nullopt;
        });
    }

    Step(name, "<AUTHOR>", [&] { return Cut(JoinedWithCommas(authors.text)); });
    Step(name, "<FAUTHOR>", [&] { return authors.first; });
    Step(name, "<TRANS>", [&] { return Cut(JoinedWithCommas(cell(Column::Translators))); });
    Step(name, "<TITLE>", [&] { return Cut(cell(Column::Title)); });
    const std::string_view series = cell(Column::Series);
    Step(name, "<SERIE>", [&] { return std::string(series); });
    Step(name, "<SL>", [&] { return SeriesInitials(series); });
    const std::string_view seriesNumber = cell(Column::SeriesNumber);
    Step(name, "<SN>", [&] { return std::string(seriesNumber); });
    Step(name, "<SN.>",
         [&] { return seriesNumber.empty() ? std::string() : std::string(seriesNumber) + "."; });
    Step(name, "<LABEL>", [&] { return JoinedWithCommas(cell(Column::Labels)); });
    Step(name, "<YEAR>", [&] { return std::string(cell(Column::Year)); });
    Step(name, "<TYPE>", [&] { return std::string(cell(Column::Form)); });

    static constexpr std::string_view kGroupTags[] = {"<1000>", "<01000>", "<001000>", "<0001000>",
                                                      "<00001000>"};
    for (int16_t w = 4; w <= 8; ++w) {
        Step(name, kGroupTags[w - 4], [&]() -> std::optional<std::string> {
            if (auto n = Whole32(id))
                return GroupRange(*n, w);
            return std::nullopt;
        });
    }

    static constexpr std::string_view kRatingTags[] = {"<RATING_0>", "<RATING_1>", "<RATING_2>",
                                                       "<RATING_3>", "<RATING_4>", "<RATING_5>"};
    for (int d = 0; d <= 5; ++d) {
        Step(name, kRatingTags[d], [&] {
            return RoundText(NumberValue(cell(Column::Rating)), d, catalogue.decimalSeparator);
        });
    }

    Step(name, "<NRATING>", [&] { return std::string(cell(Column::Votes)); });
    const std::string_view added = cell(Column::Added);
    Step(name, "<ADDED>", [&] { return std::string(added); });
    Step(name, "<ADDED_M>", [&] { return std::string(utf8::Left(added, 7)); });
    Step(name, "<ADDED_Y>", [&] { return std::string(utf8::Left(added, 4)); });
    Step(name, "<APPDIR>", [&] { return catalogue.programFolder; });
    Step(name, "<SLABEL>",
         [&] { return LabelOfCriterion(settings.criteria.label, cell(Column::Labels)); });
}

}  // namespace

std::string ZeroPad(int32_t number, int16_t width) {
    return ZeroPad64(number, width);
}

std::string GroupRange(int32_t number, int16_t width) {
    const int64_t first = FloorDiv(static_cast<int64_t>(number) - 1, 1000) * 1000 + 1;
    return ZeroPad64(first, width) + "-" + ZeroPad64(first + 999, width);
}

std::string RoundText(double value, int decimals, std::string_view decimalSeparator) {
    if (decimals < 0)
        decimals = 0;
    // Fixed notation with a precision rounds the exact binary value, ties to even.
    char buf[400];
    const auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (ec != std::errc())
        return "0";
    std::string text(buf, end);
    const size_t point = text.find('.');
    if (point != std::string::npos) {
        size_t last = text.find_last_not_of('0');
        if (last == point)
            --last;
        text.erase(last + 1);
    }
    if (text == "-0")
        text = "0";
    const size_t sep = text.find('.');
    if (sep != std::string::npos)
        text.replace(sep, 1, decimalSeparator);
    return text;
}

std::string SeriesInitials(std::string_view text) {
    std::string initials;
    bool atWordStart = true;
    for (size_t i = 0; i < text.size();) {
        const utf8::Decoded d = utf8::DecodeAt(text, i);
        i += d.length;
        const int code = d.valid ? cp1251::ByteOf(d.codePoint) : -1;
        if (code == ' ' || IsSeparatorCode(code)) {
            atWordStart = true;
            continue;
        }
        if (atWordStart)
            utf8::Append(initials, UpperOf(d.codePoint));
        atWordStart = false;
    }
    return initials;
}

std::string ExpandTemplate(Catalogue& catalogue, const Settings& settings, size_t row,
                           std::string_view nameTemplate, bool normalize) {
    WorkTable& works = catalogue.works;
    std::string name(nameTemplate);
    if (row < works.Rows()) {
        // Done first, as no earlier step reads Books, and the cell texts read below stay valid.
        if (works.Cell(row, Column::Books).empty())
            works.SetCell(row, Column::Books, "0");
        if (name.find('<') != std::string::npos)
            ExpandTags(catalogue, settings, row, name);
    }
    CleanUp(name);
    if (normalize)
        ApplyReplacements(name, catalogue.normalize);
    return std::string(TrimSpaces(name));
}

}  // namespace pf
