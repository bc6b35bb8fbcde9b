/*
 * Expands a name template by replacing one tag after another over the whole name, then folds
 * separators, applies the replacement table if asked and trims. A value put in early is searched
 * again by the later steps, so the order of the steps is part of the result. The helpers return no
 * value when a cell cannot fill a tag, and the tag then stays in the name. Besides returning the
 * name, the expansion may write to the catalogue.
 */
#include "naming/template_reference.h"

#include <limits>
#include <optional>

#include "base/numbers.h"
#include "base/text.h"
#include "base/utf8.h"
#include "naming/cleanup.h"
#include "naming/templates.h"

namespace pf::test {
namespace {

using Value = std::optional<std::string>;

constexpr size_t kCut = 100;

std::optional<int32_t> Whole32(std::string_view cell) {
    const std::optional<int64_t> n = WholeNumber(cell);
    // The range is tested in 64 bits before the cast, so 4294967296 is refused here instead of
    // being narrowed to another number.
    if (!n || *n < std::numeric_limits<int32_t>::min() || *n > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(*n);
}

std::string Joined(std::string_view cell) {
    std::string text(cell);
    ReplaceAll(text, "|", ", ");
    return text;
}

std::string Cut(std::string_view text) {
    return std::string(utf8::Left(text, kCut));
}

Value Padded(std::string_view cell, int16_t width) {
    const std::optional<int32_t> n = Whole32(cell);
    return n ? Value(ZeroPad(*n, width)) : std::nullopt;
}

Value Group(std::string_view cell, int16_t width) {
    const std::optional<int32_t> n = Whole32(cell);
    return n ? Value(GroupRange(*n, width)) : std::nullopt;
}

// An item matches anywhere inside the labels, without regard to case, and is returned as typed.
// The emptiness test on the labels is needed because an empty item is found in any text, even an
// empty one. A criterion of spaces alone is not empty: it gives one empty item.
Value LabelOfCriterion(std::string_view criterion, std::string_view labels) {
    if (criterion.empty())
        return std::string(NoLabelText);
    for (std::string_view item : Split(criterion, ',')) {
        item = TrimSpaces(item);
        if (FoldCase(labels).find(FoldCase(item)) != std::string::npos && !labels.empty())
            return std::string(item);
    }
    return std::nullopt;
}

}  // namespace

std::string ExpandTemplateStepByStep(Catalogue& catalogue, const Settings& settings, size_t row,
                                     std::string_view nameTemplate, bool normalize) {
    WorkTable& works = catalogue.works;
    const auto cell = [&](Column column) { return std::string(works.Text(row, column)); };
    std::string name(nameTemplate);
    // No value leaves the tag standing; an empty text removes it.
    const auto step = [&](std::string_view tag, const Value& value) {
        if (value)
            ReplaceAll(name, tag, *value);
    };

    const std::string authors = cell(Column::Authors);
    step("<FL>", authors == NoAuthorText ? "Н" : std::string(utf8::Left(authors, 1)));

    // Split has to return one piece even for an empty cell, as the first is read without a check.
    const std::vector<std::string_view> pieces = Split(authors, '|');
    const std::string firstAuthor(pieces[0]);
    std::string authorText(firstAuthor);
    if (pieces.size() >= 2)
        authorText += "|" + std::string(pieces[1]);
    if (pieces.size() >= 3)
        authorText += "|_";

    const std::string id = cell(Column::Id);
    step("<ID>", std::string(TrimSpaces(id)));
    for (int16_t width = 5; width <= 8; ++width)
        step("<ID" + std::to_string(width) + ">", Padded(id, width));

    // This changes the catalogue even if the template names no book tag, and must come before the
    // cell is read: BOOK_ID6 then gives 000000.
    if (works.Text(row, Column::Books).empty())
        works.SetCell(row, Column::Books, "0");
    const std::string books = cell(Column::Books);
    step("<BOOK_ID>", std::string(TrimSpaces(books)));
    for (int16_t width = 5; width <= 8; ++width)
        step("<BOOK_ID" + std::to_string(width) + ">", Padded(books, width));

    step("<AUTHOR>", Cut(Joined(authorText)));
    step("<FAUTHOR>", firstAuthor);
    step("<TRANS>", Cut(Joined(cell(Column::Translators))));
    step("<TITLE>", Cut(cell(Column::Title)));
    step("<SERIE>", cell(Column::Series));
    step("<SL>", SeriesInitials(cell(Column::Series)));
    const std::string number = cell(Column::SeriesNumber);
    step("<SN>", number);
    step("<SN.>", number.empty() ? "" : number + ".");
    step("<LABEL>", Joined(cell(Column::Labels)));
    step("<YEAR>", cell(Column::Year));
    step("<TYPE>", cell(Column::Form));
    step("<1000>", Group(id, 4));
    step("<01000>", Group(id, 5));
    step("<001000>", Group(id, 6));
    step("<0001000>", Group(id, 7));
    step("<00001000>", Group(id, 8));
    for (int decimals = 0; decimals <= 5; ++decimals) {
        step("<RATING_" + std::to_string(decimals) + ">",
             RoundText(NumberValue(cell(Column::Rating)), decimals, catalogue.decimalSeparator));
    }
    step("<NRATING>", cell(Column::Votes));
    const std::string added = cell(Column::Added);
    step("<ADDED>", added);
    step("<ADDED_M>", std::string(utf8::Left(added, 7)));
    step("<ADDED_Y>", std::string(utf8::Left(added, 4)));
    step("<APPDIR>", catalogue.programFolder);
    if (name.find("<SLABEL>") != std::string::npos)
        step("<SLABEL>", LabelOfCriterion(settings.criteria.label, cell(Column::Labels)));

    for (const auto& [find, replacement] : {
             std::pair{"  ", " "},
             {"\\ ", "\\"},
             {" \\", "\\"},
             {"\\\\", "\\"},
             {"//", "/"},
             {"- -", "-"},
             {"\\-", "\\"},
             {"-\\", "\\"},
             {"\\\\", "\\"},
             {"//", "/"},
             {"  ", " "},
         }) {
        ReplaceAll(name, find, replacement);
    }
    // Follows the folding, so what the table inserts is trimmed at the ends but not folded.
    if (normalize)
        ApplyReplacements(name, catalogue.normalize);
    return std::string(TrimSpaces(name));
}

}  // namespace pf::test
