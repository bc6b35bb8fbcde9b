#include "naming/templates.h"

#include <array>
#include <limits>
#include <optional>

#include "base/cp1251.h"
#include "base/numbers.h"
#include "base/text.h"
#include "base/utf8.h"
#include "naming/cleanup.h"

namespace pf {
namespace {

constexpr size_t kMaxValueLength = 100;
// A further pass is needed only where a value and the text around it form the tag anew; the
// bound keeps a contrived value from bringing it back without end.
constexpr size_t kMaxTagPasses = 4096;

std::optional<int32_t> Whole32(std::string_view cell) {
    const std::optional<int64_t> v = WholeNumber(cell);
    if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(*v);
}

// Appends cell with every "|" as ", " (one pass is ReplaceAll here: ", " holds no "|").
void AppendJoined(std::string& out, std::string_view cell) {
    for (char c : cell) {
        if (c == '|')
            out += ", ";
        else
            out += c;
    }
}

// Cuts what was appended to out after mark to its first kMaxValueLength characters.
void CutFrom(std::string& out, size_t mark) {
    const std::string_view added = std::string_view(out).substr(mark);
    out.resize(mark + FirstChars(added, kMaxValueLength).size());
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
    // Only a text without any item is "no label": spaces alone are one empty item.
    if (criterion.empty())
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

// Which of the character pairs that the clean-up looks for occur in the name, one bit each.
namespace pair {
enum : unsigned {
    kSpaceSpace = 1,
    kBackslashSpace = 2,
    kSpaceBackslash = 4,
    kBackslashBackslash = 8,
    kSlashSlash = 16,
    kDashSpace = 32,  // needed for "- -"
    kBackslashDash = 64,
    kDashBackslash = 128,
};
}  // namespace pair

// 0 for most characters; 1 space, 2 backslash, 3 dash, 4 slash.
constexpr std::array<uint8_t, 256> kCleanClass = [] {
    std::array<uint8_t, 256> t{};
    t[' '] = 1;
    t['\\'] = 2;
    t['-'] = 3;
    t['/'] = 4;
    return t;
}();

unsigned PairsIn(std::string_view s) {
    using namespace pair;
    static constexpr unsigned kBits[5][5] = {
        {0, 0, 0, 0, 0},
        {0, kSpaceSpace, kSpaceBackslash, 0, 0},
        {0, kBackslashSpace, kBackslashBackslash, kBackslashDash, 0},
        {0, kDashSpace, kDashBackslash, 0, 0},
        {0, 0, 0, 0, kSlashSlash},
    };
    unsigned bits = 0;
    unsigned previous = 0;
    for (char c : s) {
        const unsigned current = kCleanClass[static_cast<unsigned char>(c)];
        bits |= kBits[previous][current];
        previous = current;
    }
    return bits;
}

// The separator clean-up, each step a ReplaceAll in this order. A step whose pair does not
// occur cannot change the name and is passed over.
void CleanUp(std::string& name) {
    using namespace pair;
    struct CleanStep {
        std::string_view find, replacement;
        unsigned pair;
    };
    static constexpr CleanStep kSteps[] = {
        {"  ", " ", kSpaceSpace},
        {"\\ ", "\\", kBackslashSpace},
        {" \\", "\\", kSpaceBackslash},
        {"\\\\", "\\", kBackslashBackslash},
        {"//", "/", kSlashSlash},
        {"- -", "-", kDashSpace},
        {"\\-", "\\", kBackslashDash},
        {"-\\", "\\", kDashBackslash},
        {"\\\\", "\\", kBackslashBackslash},
        {"//", "/", kSlashSlash},
        {"  ", " ", kSpaceSpace},
    };
    unsigned pairs = PairsIn(name);
    for (const CleanStep& step : kSteps) {
        if ((pairs & step.pair) == 0)
            continue;
        if (step.find.size() == 2) {
            // The pair is the text searched for: ReplaceAll, with the pairs telling when to stop.
            while ((pairs & step.pair) != 0) {
                ReplaceInOnePass(name, step.find, step.replacement);
                pairs = PairsIn(name);
            }
        } else {
            ReplaceAll(name, step.find, step.replacement);
            pairs = PairsIn(name);
        }
    }
}

bool IsTagChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// The length of the tag-like text ("<", capitals, digits, "_" or ".", ">") that starts at the
// "<" at `at`, or 0. Runs longer than any tag's are not counted.
size_t TagLikeLength(std::string_view text, size_t at) {
    constexpr size_t kLongestBody = 10;  // the longest tags, such as "<00001000>", have 8
    size_t end = at + 1;
    while (end < text.size() && end - at <= kLongestBody && IsTagChar(text[end]))
        ++end;
    if (end == at + 1 || end >= text.size() || text[end] != '>')
        return 0;
    return end - at + 1;
}

// The tag-like texts ("<" + capitals, digits, "_" or "." + ">") of a name, found in one scan,
// so that each of the forty-odd steps need not search the whole name. Every tag has that form
// and two such texts never overlap, so a tag occurs in the name exactly where it is found here.
class TagScan {
  public:
    explicit TagScan(std::string& name) : m_name(name) { Rescan(); }

    bool Holds(std::string_view tag) const {
        if (m_overflow)
            return m_name.find(tag) != std::string::npos;
        const uint64_t key = KeyOf(tag.substr(1, tag.size() - 2));
        for (size_t i = 0; i < m_count; ++i) {
            if (m_found[i].key == key)
                return true;
        }
        return false;
    }

    // One left-to-right pass of tag by value, as ReplaceInOnePass, from the places found.
    void Replace(std::string_view tag, std::string_view value) {
        if (m_overflow) {
            ReplaceInOnePass(m_name, tag, value);
        } else {
            std::string out;
            out.reserve(m_name.size() + 2 * value.size());
            size_t start = 0;
            const uint64_t key = KeyOf(tag.substr(1, tag.size() - 2));
            for (size_t i = 0; i < m_count; ++i) {
                if (m_found[i].key != key)
                    continue;
                out.append(m_name, start, m_found[i].offset - start);
                out.append(value);
                start = m_found[i].offset + tag.size();
            }
            out.append(m_name, start, std::string::npos);
            m_name.swap(out);
        }
        Rescan();
    }

  private:
    void Rescan() {
        m_count = 0;
        m_overflow = false;
        const std::string_view name = m_name;
        for (size_t at = name.find('<'); at != std::string_view::npos;
             at = name.find('<', at + 1)) {
            const size_t length = TagLikeLength(name, at);
            if (length == 0)
                continue;
            if (m_count == m_found.size()) {
                m_overflow = true;
                return;
            }
            m_found[m_count++] = {at, KeyOf(name.substr(at + 1, length - 2))};
        }
    }
    // A tag's text between its brackets, up to 8 characters, as one number; no character of a
    // tag is 0, so texts of different lengths differ. A longer text is no tag and gets 0.
    static uint64_t KeyOf(std::string_view body) {
        if (body.size() > 8)
            return 0;
        uint64_t key = 0;
        for (char c : body)
            key = (key << 8) | static_cast<unsigned char>(c);
        return key;
    }

    struct Place {
        size_t offset = 0;
        uint64_t key = 0;
    };
    std::string& m_name;
    std::array<Place, 24> m_found;
    size_t m_count = 0;
    bool m_overflow = false;
};

// One work's row and what its tags read, with the author texts made once when first needed.
class RowValues {
  public:
    RowValues(const Catalogue& catalogue, const Settings& settings, size_t row)
        : catalogue(catalogue), settings(settings), m_row(row) {}

    // The cell decoded, once per cell and expansion.
    std::string_view Cell(Column c) const {
        std::optional<std::string>& text = m_texts[static_cast<size_t>(c)];
        if (!text)
            text = catalogue.works.Text(m_row, c);
        return *text;
    }
    const Authors& AuthorsOf() const {
        if (!m_authors)
            m_authors = AuthorTexts(Cell(Column::Authors));
        return *m_authors;
    }

    const Catalogue& catalogue;
    const Settings& settings;

  private:
    size_t m_row;
    mutable std::array<std::optional<std::string>, kWorkColumns> m_texts;
    mutable std::optional<Authors> m_authors;
};

// Appends the tag's value to out; false (out unchanged) when it cannot be computed.
using ValueFn = bool (*)(const RowValues&, std::string& out);

bool AppendText(std::string& out, std::string_view text) {
    out.append(text);
    return true;
}

template <Column column, int width>
bool Padded(const RowValues& r, std::string& out) {
    const std::optional<int32_t> n = Whole32(r.Cell(column));
    return n && AppendText(out, ZeroPad(*n, width));
}

template <int width>
bool Group(const RowValues& r, std::string& out) {
    const std::optional<int32_t> n = Whole32(r.Cell(Column::Id));
    return n && AppendText(out, GroupRange(*n, width));
}

template <int decimals>
bool Rating(const RowValues& r, std::string& out) {
    return AppendText(out, RoundText(NumberValue(r.Cell(Column::Rating)), decimals,
                                     r.catalogue.decimalSeparator));
}

template <Column column>
bool Plain(const RowValues& r, std::string& out) {
    return AppendText(out, r.Cell(column));
}

template <Column column>
bool JoinedAndCut(const RowValues& r, std::string& out) {
    const size_t mark = out.size();
    AppendJoined(out, r.Cell(column));
    CutFrom(out, mark);
    return true;
}

struct TagDef {
    std::string_view tag;
    ValueFn value;
};

// The tags in the order of the expansion's steps; a value that holds a later tag's text is
// expanded again by that later step.
constexpr TagDef kTags[] = {
    {"<FL>",
     [](const RowValues& r, std::string& out) {
         const std::string_view authors = r.Cell(Column::Authors);
         return AppendText(
             out, authors == NoAuthorText ? std::string_view("Н") : utf8::Left(authors, 1));
     }},
    {"<ID>", [](const RowValues& r,
                std::string& out) { return AppendText(out, TrimSpaces(r.Cell(Column::Id))); }},
    {"<ID5>", Padded<Column::Id, 5>},
    {"<ID6>", Padded<Column::Id, 6>},
    {"<ID7>", Padded<Column::Id, 7>},
    {"<ID8>", Padded<Column::Id, 8>},
    {"<BOOK_ID>",
     [](const RowValues& r, std::string& out) {
         return AppendText(out, TrimSpaces(r.Cell(Column::Books)));
     }},
    {"<BOOK_ID5>", Padded<Column::Books, 5>},
    {"<BOOK_ID6>", Padded<Column::Books, 6>},
    {"<BOOK_ID7>", Padded<Column::Books, 7>},
    {"<BOOK_ID8>", Padded<Column::Books, 8>},
    {"<AUTHOR>",
     [](const RowValues& r, std::string& out) {
         const size_t mark = out.size();
         AppendJoined(out, r.AuthorsOf().text);
         CutFrom(out, mark);
         return true;
     }},
    {"<FAUTHOR>",
     [](const RowValues& r, std::string& out) { return AppendText(out, r.AuthorsOf().first); }},
    {"<TRANS>", JoinedAndCut<Column::Translators>},
    {"<TITLE>",
     [](const RowValues& r, std::string& out) {
         return AppendText(out, FirstChars(r.Cell(Column::Title), kMaxValueLength));
     }},
    {"<SERIE>", Plain<Column::Series>},
    {"<SL>",
     [](const RowValues& r, std::string& out) {
         return AppendText(out, SeriesInitials(r.Cell(Column::Series)));
     }},
    {"<SN>", Plain<Column::SeriesNumber>},
    {"<SN.>",
     [](const RowValues& r, std::string& out) {
         const std::string_view number = r.Cell(Column::SeriesNumber);
         out.append(number);
         if (!number.empty())
             out += '.';
         return true;
     }},
    {"<LABEL>",
     [](const RowValues& r, std::string& out) {
         AppendJoined(out, r.Cell(Column::Labels));
         return true;
     }},
    {"<YEAR>", Plain<Column::Year>},
    {"<TYPE>", Plain<Column::Form>},
    {"<1000>", Group<4>},
    {"<01000>", Group<5>},
    {"<001000>", Group<6>},
    {"<0001000>", Group<7>},
    {"<00001000>", Group<8>},
    {"<RATING_0>", Rating<0>},
    {"<RATING_1>", Rating<1>},
    {"<RATING_2>", Rating<2>},
    {"<RATING_3>", Rating<3>},
    {"<RATING_4>", Rating<4>},
    {"<RATING_5>", Rating<5>},
    {"<NRATING>", Plain<Column::Votes>},
    {"<ADDED>", Plain<Column::Added>},
    {"<ADDED_M>",
     [](const RowValues& r, std::string& out) {
         return AppendText(out, utf8::Left(r.Cell(Column::Added), 7));
     }},
    {"<ADDED_Y>",
     [](const RowValues& r, std::string& out) {
         return AppendText(out, utf8::Left(r.Cell(Column::Added), 4));
     }},
    {"<APPDIR>", [](const RowValues& r,
                    std::string& out) { return AppendText(out, r.catalogue.programFolder); }},
    {"<SLABEL>",
     [](const RowValues& r, std::string& out) {
         const std::optional<std::string> label =
             LabelOfCriterion(r.settings.criteria.label, r.Cell(Column::Labels));
         return label && AppendText(out, *label);
     }},
};

// The steps one after another, as the expansion is defined: each tag is replaced (ReplaceAll)
// in the name that the steps before it left.
void ExpandStepByStep(const RowValues& values, std::string& name) {
    TagScan scan(name);
    std::string value;
    for (const TagDef& def : kTags) {
        if (!scan.Holds(def.tag))
            continue;
        value.clear();
        if (!def.value(values, value))
            continue;
        // A value that holds its own tag is put in once; otherwise passes go on while the
        // name still holds the tag, with a bound against a contrived value.
        const bool once = value.find(def.tag) != std::string::npos;
        size_t passes = kMaxTagPasses;
        do {
            scan.Replace(def.tag, value);
        } while (!once && --passes > 0 && scan.Holds(def.tag));
    }
}

const TagDef* FindTag(std::string_view tag) {
    for (const TagDef& def : kTags) {
        if (def.tag == tag)
            return &def;
    }
    return nullptr;
}

// The same result in one pass over the template, where that is sure to be the same: when every
// "<" of the template starts a tag-like text and no value brings a "<" in, no step can form a
// tag that was not in the template, so each tag gets its own value wherever it stands. Returns
// false, and leaves name alone, when that does not hold.
bool ExpandInOnePass(const RowValues& values, std::string& name) {
    const std::string_view text = name;
    std::string out;
    out.reserve(text.size() * 2 + 32);
    size_t start = 0;
    for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', start)) {
        out.append(text, start, at - start);
        const size_t length = TagLikeLength(text, at);
        if (length == 0)
            return false;
        const std::string_view tag = text.substr(at, length);
        start = at + length;
        const TagDef* def = FindTag(tag);
        const size_t mark = out.size();
        if (def == nullptr || !def->value(values, out)) {
            out.append(tag);
            continue;
        }
        if (std::string_view(out).substr(mark).find('<') != std::string_view::npos)
            return false;
    }
    out.append(text, start, std::string_view::npos);
    name.swap(out);
    return true;
}

std::string Expand(Catalogue& catalogue, const Settings& settings, size_t row,
                   std::string_view nameTemplate, bool normalize) {
    WorkTable& works = catalogue.works;
    std::string name(nameTemplate);
    if (row < works.Rows()) {
        // Done first, as no earlier step reads Books, and the cell texts read below stay valid.
        if (works.Raw(row, Column::Books).empty())
            works.SetCell(row, Column::Books, "0");
        if (name.find('<') != std::string::npos) {
            const RowValues values(catalogue, settings, row);
            if (!ExpandInOnePass(values, name))
                ExpandStepByStep(values, name);
        }
    }
    CleanUp(name);
    if (normalize) {
        ApplyReplacements(name, catalogue.normalize);
        ReplaceControlCharacters(name);
    }
    return std::string(TrimSpaces(name));
}

}  // namespace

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
    return Expand(catalogue, settings, row, nameTemplate, normalize);
}

}  // namespace pf
