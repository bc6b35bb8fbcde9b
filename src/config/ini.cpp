/*
 * Reads and edits INI text in two ways that share the rules for section lines. IniDocument splits
 * the text into lines and their ends, kept in two vectors of equal length, so that an edit touches
 * only its own lines. Its lookups go from Header to SectionEnd to Find, and the single-value
 * functions load a document, use it and, for a write, save it. The whole-section functions split
 * at CR LF only and let FindSection choose the range to read or erase. Both ways decode
 * Windows-1251 on reading and encode it on saving.
 */
#include "config/ini.h"

#include <optional>

#include "base/cp1251.h"
#include "base/text.h"
#include "base/utf8.h"
#include "platform/files.h"

namespace pf {
namespace {

// Gives nothing both for a missing file and for a failed read. Only the failed read fills error,
// so callers test error.number to tell them apart.
std::optional<std::string> ReadText(std::string_view path, Error* error) {
    if (!FileExists(path))
        return std::nullopt;
    auto bytes = ReadFileBytes(path, kMaxIniFileBytes);
    if (!bytes) {
        if (error)
            *error = bytes.error();
        return std::nullopt;
    }
    return cp1251::Decode(*bytes);
}

bool IsHeaderOf(std::string_view line, std::string_view section) {
    // An unclosed "[" line has header false, so it matches no name, not even an empty one.
    const auto s = SectionLineOf(line);
    return s && s->header && SameSectionName(s->name, section);
}

std::string_view Unquoted(std::string_view v) {
    // The size test keeps a lone quote character from counting as its own pair. Just one pair
    // goes: ""a"" becomes "a" with its quotes.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        return v.substr(1, v.size() - 2);
    }
    return v;
}

// Lines split at CR LF only, as the program's own section parser reads them.
std::vector<std::string_view> SplitCrLf(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (;;) {
        const size_t p = text.find("\r\n", start);
        if (p == std::string_view::npos) {
            // Text that ends in CR LF gives a last empty piece, and empty text gives one empty
            // piece, so the result is never empty. ErasedText relies on knowing this.
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, p - start));
        start = p + 2;
    }
}

}  // namespace

std::optional<SectionLine> SectionLineOf(std::string_view line) {
    const std::string_view t = TrimBlanks(line);
    if (t.empty() || t.front() != '[')
        return std::nullopt;
    // The last "]" closes the name, so "[a]b] x" is the section "a]b".
    const size_t close = t.rfind(']');
    if (close == std::string_view::npos)
        return SectionLine{};
    return SectionLine{true, TrimBlanks(t.substr(1, close - 1))};
}

bool SameSectionName(std::string_view a, std::string_view b) {
    return EqualsIgnoringCase(TrimBlanks(a), TrimBlanks(b));
}

std::optional<IniEntry> IniEntryOf(std::string_view line) {
    const std::string_view t = TrimBlanks(line);
    if (t.empty() || t.front() == ';')
        return std::nullopt;
    // Splits at the first "=", so "a=b=c" is key "a" with value "b=c". ReadIniSection treats such
    // a line differently.
    const size_t eq = t.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    return IniEntry{TrimBlanks(t.substr(0, eq)), TrimBlanks(t.substr(eq + 1))};
}

std::string WithoutLineBreaks(std::string_view text) {
    std::string line(text);
    for (char& c : line) {
        if (c == '\r' || c == '\n')
            c = ' ';
    }
    return line;
}

// Breaks at CR LF, a lone CR or a lone LF and stores each end beside its line. "a\r\nb" gives the
// lines "a" and "b" with the ends "\r\n" and "". A final line end adds no empty line, unlike in
// SplitCrLf.
IniDocument IniDocument::FromText(std::string_view text) {
    IniDocument doc;
    size_t i = 0;
    while (i < text.size()) {
        const size_t p = text.find_first_of("\r\n", i);
        if (p == std::string_view::npos) {
            doc.m_lines.emplace_back(text.substr(i));
            doc.m_ends.emplace_back();
            break;
        }
        doc.m_lines.emplace_back(text.substr(i, p - i));
        const size_t endLen =
            (text[p] == '\r' && p + 1 < text.size() && text[p + 1] == '\n') ? 2 : 1;
        doc.m_ends.emplace_back(text.substr(p, endLen));
        i = p + endLen;
    }
    return doc;
}

Result<IniDocument> IniDocument::Load(std::string_view path) {
    Error error;
    auto text = ReadText(path, &error);
    if (!text) {
        // Without an error number the file was simply missing, which counts as an empty document.
        if (error.number != 0)
            return error;
        return IniDocument{};
    }
    return FromText(*text);
}

std::optional<size_t> IniDocument::Header(std::string_view section, size_t from) const {
    for (size_t i = from; i < m_lines.size(); ++i) {
        if (IsHeaderOf(m_lines[i], section))
            return i;
    }
    return std::nullopt;
}

// Any section line stops the walk, an unclosed one too. Blank lines do not, so they belong to the
// section above them.
size_t IniDocument::SectionEnd(size_t header) const {
    size_t i = header + 1;
    while (i < m_lines.size() && !SectionLineOf(m_lines[i]))
        ++i;
    return i;
}

// Looks in the first section of the name only; a key that stands just in a repeated section is not
// found.
std::optional<size_t> IniDocument::Find(std::string_view section, std::string_view key) const {
    const auto header = Header(section);
    if (!header)
        return std::nullopt;
    for (size_t i = *header + 1, end = SectionEnd(*header); i < end; ++i) {
        if (auto e = IniEntryOf(m_lines[i]); e && EqualsIgnoringCase(e->key, key))
            return i;
    }
    return std::nullopt;
}

std::vector<std::string> IniDocument::Sections() const {
    std::vector<std::string> names;
    for (const std::string& line : m_lines) {
        if (auto s = SectionLineOf(line); s && s->header)
            names.emplace_back(s->name);
    }
    return names;
}

std::optional<std::vector<std::string_view>> IniDocument::SectionLines(
    std::string_view section) const {
    const auto header = Header(section);
    if (!header)
        return std::nullopt;
    // The views point into m_lines, so any change to the document may leave them dangling.
    return std::vector<std::string_view>(m_lines.begin() + static_cast<long>(*header) + 1,
                                         m_lines.begin() + static_cast<long>(SectionEnd(*header)));
}

void IniDocument::ClearSection(std::string_view section) {
    const auto header = Header(section);
    if (!header)
        return;
    for (size_t i = SectionEnd(*header); i-- > *header + 1;) {
        if (!TrimBlanks(m_lines[i]).empty()) {
            m_lines.erase(m_lines.begin() + static_cast<long>(i));
            m_ends.erase(m_ends.begin() + static_cast<long>(i));
        }
    }
}

void IniDocument::RenameSection(std::string_view from, std::string_view to) {
    // The search resumes below the renamed header. Starting from the top again would never end
    // when the new name still matches the old one, as when only its case changes.
    for (auto header = Header(from); header; header = Header(from, *header + 1))
        m_lines[*header] = "[" + WithoutLineBreaks(to) + "]";
}

void IniDocument::RemoveSection(std::string_view section) {
    // Each pass erases at least the header it found, so the loop ends once no section of the name
    // is left.
    while (const auto header = Header(section)) {
        const auto first = static_cast<long>(*header);
        const auto end = static_cast<long>(SectionEnd(*header));
        m_lines.erase(m_lines.begin() + first, m_lines.begin() + end);
        m_ends.erase(m_ends.begin() + first, m_ends.begin() + end);
    }
}

std::string IniDocument::Get(std::string_view section, std::string_view key,
                             std::string_view defaultValue) const {
    // Find returns only lines that IniEntryOf accepts, so the entry can be dereferenced without a
    // test. The default keeps its quotes; only a stored value loses them.
    if (const auto line = Find(section, key))
        return std::string(Unquoted(IniEntryOf(m_lines[*line])->value));
    return std::string(TrimBlanksRight(defaultValue));
}

void IniDocument::Remove(std::string_view section, std::string_view key) {
    // Repeats so that a duplicate of the key in the first section cannot come to light once the
    // first entry is gone.
    while (const auto line = Find(section, key)) {
        m_lines.erase(m_lines.begin() + static_cast<long>(*line));
        m_ends.erase(m_ends.begin() + static_cast<long>(*line));
    }
}

namespace {

constexpr std::string_view kWholeValueSuffix = ".Unicode";
constexpr char kHex[] = "0123456789ABCDEF";

// What Get gives back for a value once Set has written it and the file has been saved and
// read again.
std::string ReadBack(std::string_view value) {
    // Goes through the same steps as a real save and load: line breaks to spaces, encode, decode,
    // trim, unquote. It must stay in step with Set and Get, since SetWhole and GetWhole both
    // decide by it.
    const std::string stored = cp1251::Decode(cp1251::Encode(WithoutLineBreaks(value)));
    return std::string(Unquoted(TrimBlanks(stored)));
}

// The value with "%" and every character the file or the reading would change written as
// "%" and two hex digits per UTF-8 byte; all else (Cyrillic too) stays readable.
std::string Escaped(std::string_view value) {
    std::string out;
    for (size_t i = 0; i < value.size();) {
        const utf8::Decoded d = utf8::DecodeAt(value, i);
        const unsigned char first = static_cast<unsigned char>(value[i]);
        const bool atEdge = i == 0 || i + d.length == value.size();
        // Quotes are escaped wherever they stand, but blanks only at the two ends, where trimming
        // would take them. Thus " a%" becomes "%20a%25", and "é", which Windows-1251 lacks,
        // becomes "%C3%A9". The result itself passes through Set and Get unchanged.
        const bool keep = d.valid && cp1251::ByteOf(d.codePoint) >= 0x20 && d.codePoint != 0x7F &&
                          first != '%' && first != '"' && first != '\'' &&
                          !(atEdge && (first == ' ' || first == '\t'));
        for (size_t k = 0; k < d.length; ++k) {
            const unsigned char byte = static_cast<unsigned char>(value[i + k]);
            if (keep) {
                out.push_back(static_cast<char>(byte));
            } else {
                out.push_back('%');
                out.push_back(kHex[byte >> 4]);
                out.push_back(kHex[byte & 0xF]);
            }
        }
        i += d.length;
    }
    return out;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string Unescaped(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A "%" without two hex digits after it is kept as it is: "%41%4" gives "A%4".
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace

void IniDocument::SetWhole(std::string_view section, std::string_view key, std::string_view value) {
    Set(section, key, value);
    const std::string companion = std::string(key) + std::string(kWholeValueSuffix);
    // The plain key is written in either case. The companion goes when it is not needed, so that
    // no old one is left beside a new value.
    if (ReadBack(value) == value)
        Remove(section, companion);
    else
        Set(section, companion, Escaped(value));
}

std::string IniDocument::GetWhole(std::string_view section, std::string_view key,
                                  std::string_view defaultValue) const {
    std::string value = Get(section, key, defaultValue);
    const std::string companion = std::string(key) + std::string(kWholeValueSuffix);
    // A companion whose own key is gone is ignored, and the default is returned.
    if (!Find(section, key) || !Find(section, companion))
        return value;
    // Take "a", a line break and "b": the key holds "a b" and the companion "a%0Ab". Reading back
    // the unescaped text gives "a b" again, so the whole value is returned. If the key is edited
    // to "a c", the two differ and "a c" is returned.
    std::string whole = Unescaped(Get(section, companion, ""));
    // A value changed by hand (or by a program that knows no companion) wins over it.
    return ReadBack(whole) == value ? whole : value;
}

void IniDocument::Set(std::string_view sectionText, std::string_view keyText,
                      std::string_view value) {
    const std::string section = WithoutLineBreaks(sectionText);
    const std::string key = WithoutLineBreaks(keyText);
    std::string entry = key + "=" + WithoutLineBreaks(value);
    auto insertAt = [&](size_t pos, std::string line) {
        // A last line without a line end gets one first; otherwise the new line would be joined to
        // it in the file.
        if (pos > 0 && m_ends[pos - 1].empty())
            m_ends[pos - 1] = "\r\n";
        m_lines.insert(m_lines.begin() + static_cast<long>(pos), std::move(line));
        m_ends.insert(m_ends.begin() + static_cast<long>(pos), "\r\n");
    };
    const auto header = Header(section);
    if (!header) {
        insertAt(m_lines.size(), "[" + section + "]");
        insertAt(m_lines.size(), std::move(entry));
        return;
    }
    // A new key goes after the last line that is not blank, so the blank lines before the next
    // section stay below it. With the header at 0, "a=1" at 1 and a blank line at 2, it is
    // inserted at 2. In an empty section it lands right under the header.
    size_t lastFilled = *header;
    for (size_t i = *header + 1, end = SectionEnd(*header); i < end; ++i) {
        if (auto e = IniEntryOf(m_lines[i]); e && EqualsIgnoringCase(e->key, key)) {
            // Only the text is replaced. The line keeps its own end from m_ends, and the key takes
            // the spelling passed in.
            m_lines[i] = std::move(entry);
            return;
        }
        if (!TrimBlanks(m_lines[i]).empty())
            lastFilled = i;
    }
    insertAt(lastFilled + 1, std::move(entry));
}

std::string IniDocument::Text() const {
    std::string text;
    // Ends come out as stored, so a lone LF that was read is written as a lone LF, and an unedited
    // document gives back its text exactly.
    for (size_t i = 0; i < m_lines.size(); ++i)
        text.append(m_lines[i]).append(m_ends[i]);
    return text;
}

Status IniDocument::Save(std::string_view path) const {
    return WriteFileAtomic(path, cp1251::Encode(Text()), Links::Follow);
}

std::string INIRead(std::string_view path, std::string_view section, std::string_view key,
                    std::string_view defaultValue) {
    auto doc = IniDocument::Load(path);
    // A file that cannot be read gives the same trimmed default as a missing key.
    if (!doc)
        return std::string(TrimBlanksRight(defaultValue));
    return doc->Get(section, key, defaultValue);
}

Status INIWrite(std::string_view path, std::string_view section, std::string_view key,
                std::string_view value) {
    auto doc = IniDocument::Load(path);
    // Stops before saving when the file exists but could not be read; going on from an empty
    // document would replace its contents with this one key.
    if (!doc)
        return doc.error();
    doc->Set(section, key, value);
    return doc->Save(path);
}

namespace {

struct SectionBounds {
    size_t first = 0;  // first line of the range
    size_t last = 0;   // last line of the range, inclusive
};

// The walk of both section operations. For reading, withHeader is false and the range holds the
// entry lines; for erasing, the range is what goes.
std::optional<SectionBounds> FindSection(const std::vector<std::string_view>& lines,
                                         std::string_view section, bool withHeader) {
    size_t h = 0;
    while (h < lines.size() && !IsHeaderOf(lines[h], section))
        ++h;
    if (h == lines.size())
        return std::nullopt;
    const size_t first = withHeader ? h : h + 1;
    std::optional<size_t> last;
    for (size_t i = h + 1; i < lines.size(); ++i) {
        if (lines[i].empty()) {
            last = withHeader ? i : i - 1;
            break;
        }
        if (SectionLineOf(lines[i])) {
            last = i - 1;
            break;
        }
        // No empty line or section line followed, so the range runs to the end of the text.
        if (i + 1 == lines.size())
            last = i;
    }
    // Catches a header with no entries: for reading, last is the header line itself and first is
    // one past it.
    if (!last || *last < first)
        return std::nullopt;
    return SectionBounds{first, *last};
}

}  // namespace

Result<ReplacementTable> ReadIniSection(std::string_view path, std::string_view section) {
    Error error;
    auto text = ReadText(path, &error);
    if (!text) {
        if (error.number != 0)
            return error;
        return ReplacementTable{};
    }
    const auto lines = SplitCrLf(*text);
    const auto bounds = FindSection(lines, section, false);
    if (!bounds)
        return ReplacementTable{};
    ReplacementTable table;
    table.reserve(bounds->last - bounds->first + 1);
    for (size_t i = bounds->first; i <= bounds->last; ++i) {
        // Unlike IniEntryOf, nothing is trimmed and ";" has no meaning: "a=b=c" gives "a" and "b"
        // and drops "c", while a comment or a line of blanks without "=" fails the whole read.
        const auto parts = Split(lines[i], '=');
        if (parts.size() < 2) {
            return MakeError(
                ErrorNumber::IndexOutOfRange,
                "ред без \"=\" в раздел [" + std::string(section) + "]: " + std::string(lines[i]));
        }
        table.push_back({std::string(parts[0]), std::string(parts[1])});
    }
    return table;
}

namespace {

// The erased text, or nothing when the section is not there (the file is then left alone).
std::optional<std::string> ErasedText(std::string_view text, std::string_view section,
                                      bool withHeader) {
    const auto lines = SplitCrLf(text);
    const auto bounds = FindSection(lines, section, withHeader);
    if (!bounds)
        return std::nullopt;
    std::string out;
    // The two extra bytes are for a last line without CR LF, which gains one when it is written
    // out.
    out.reserve(text.size() + 2);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i >= bounds->first && i <= bounds->last)
            continue;
        // After a final CR LF comes an empty piece that is no line: written as one, it would
        // grow the file by a line at every erase.
        if (i + 1 == lines.size() && lines[i].empty())
            break;
        out.append(lines[i]).append("\r\n");
    }
    return out;
}

}  // namespace

std::string EraseIniSectionText(std::string_view text, std::string_view section, bool withHeader) {
    auto erased = ErasedText(text, section, withHeader);
    // Here a section that is not found gives a copy of the input text.
    return erased ? std::move(*erased) : std::string(text);
}

Status EraseIniSection(std::string_view path, std::string_view section, bool withHeader) {
    Error error;
    auto text = ReadText(path, &error);
    if (!text) {
        if (error.number != 0)
            return error;
        return Success();
    }
    const auto erased = ErasedText(*text, section, withHeader);
    // Returns without writing, so a file that lacks the section is not even replaced by an equal
    // one.
    if (!erased)
        return Success();
    return WriteFileAtomic(path, cp1251::Encode(*erased), Links::Follow);
}

}  // namespace pf
