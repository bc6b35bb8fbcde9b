#pragma once
// The two INI files: single values by section and key (INIRead, INIWrite) with the lookup rules
// of the system profile functions, and whole sections through the program's own line parser
// (ReadIniSection, EraseIniSection). Files are Windows-1251 with CR LF; texts here are UTF-8.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace pf {

inline constexpr std::string_view kMainIniName = "pavrenta.filter.ini";
inline constexpr std::string_view kUserIniName = "pavrenta.filter.user.ini";
// No settings file the program writes comes near this; a larger one is refused, not read.
inline constexpr uint64_t kMaxIniFileBytes = uint64_t{64} << 20;

// The one rule for section lines, used by every reader and writer here and by the filters
// file: a line that begins with "[" (after blanks) is a section line. With a "]" after it, it is
// a header, and the name is the text between the first "[" and the last "]" with blanks around
// it removed; the rest of the line is ignored. Without one, it opens no section but still ends
// the section before it, so its lines never join that one.
struct SectionLine {
    bool header = false;
    std::string_view name;  // of a header
};
std::optional<SectionLine> SectionLineOf(std::string_view line);

// Section names match without regard to case, blanks at their ends ignored.
bool SameSectionName(std::string_view a, std::string_view b);

// A key=value line: blanks around key and value removed. Comments (";"), blank lines and lines
// without "=" are none.
struct IniEntry {
    std::string_view key;
    std::string_view value;
};
std::optional<IniEntry> IniEntryOf(std::string_view line);

// Sections follow SectionLine; key names match without regard to case; blanks around keys and
// values are ignored; a value in a matching pair of quotes comes back without them; the first
// matching section and key win (a section listed again is never read). A missing file, section
// or key gives the default with its trailing blanks removed. Values of any length come back
// whole.
std::string INIRead(std::string_view path, std::string_view section, std::string_view key,
                    std::string_view defaultValue);

// Writes key=value into the section, creating file, section and key as needed; every other line
// of the file stays byte for byte. A CR or LF in the section, key or value is written as a
// space, so no write can add a line. The file is replaced atomically. Callers that follow the
// profile functions ignore the result.
Status INIWrite(std::string_view path, std::string_view section, std::string_view key,
                std::string_view value);

// The text with each CR and LF turned into a space: a line break inside a section, key or value
// would end its line early and could start a section of its own.
std::string WithoutLineBreaks(std::string_view text);

// An INI file held in memory, for many reads or writes with one read and one write of the file.
// Get and Set follow INIRead and INIWrite exactly.
class IniDocument {
  public:
    // A missing file gives an empty document; an unreadable one an error.
    static Result<IniDocument> Load(std::string_view path);
    static IniDocument FromText(std::string_view utf8Text);

    std::string Get(std::string_view section, std::string_view key,
                    std::string_view defaultValue) const;
    // Line breaks in the section, key and value are written as spaces.
    void Set(std::string_view section, std::string_view key, std::string_view value);
    void Remove(std::string_view section, std::string_view key);

    // For values that must come back whole (the user's settings): Set, and when the value
    // would not read back the same (a character Windows-1251 lacks, a line break, blanks or
    // quotes at its ends), also "<key>.Unicode" with the value in an escaped form: "%" and
    // two hex digits for each UTF-8 byte of such a character and of "%" itself. A value that
    // reads back whole removes that key.
    void SetWhole(std::string_view section, std::string_view key, std::string_view value);
    // Get, or the escaped value of "<key>.Unicode" while it still agrees with the key's own
    // value; a key changed by hand since wins.
    std::string GetWhole(std::string_view section, std::string_view key,
                         std::string_view defaultValue) const;
    // The names of the headers in file order, a repeated name each time it stands.
    std::vector<std::string> Sections() const;
    // The lines of the first section of the name, its header left out; none without one.
    std::optional<std::vector<std::string_view>> SectionLines(std::string_view section) const;
    // Removes the lines of the first section of the name but its header and blank lines.
    void ClearSection(std::string_view section);
    // Every section of the name: its header given the new name, or removed with all its lines.
    void RenameSection(std::string_view from, std::string_view to);
    void RemoveSection(std::string_view section);

    // The whole file as UTF-8 text with CR LF, as Save writes it (before encoding).
    std::string Text() const;
    Status Save(std::string_view path) const;

  private:
    // The line of the key's entry in the first section of the name.
    std::optional<size_t> Find(std::string_view section, std::string_view key) const;
    // The first header of the name at or after line from.
    std::optional<size_t> Header(std::string_view section, size_t from = 0) const;
    // The line after the last line of the section whose header is at line header.
    size_t SectionEnd(size_t header) const;

    std::vector<std::string> m_lines;  // without their line ends
    std::vector<std::string> m_ends;   // the line end each line had ("\r\n", "\n", "\r" or "")
};

// One (from, to) pair per entry line of a section, in file order, untrimmed.
struct ReplacementEntry {
    std::string from;
    std::string to;
    bool operator==(const ReplacementEntry&) const = default;
};
using ReplacementTable = std::vector<ReplacementEntry>;

// The entry lines of the first section of the name (headers as SectionLine says) up to the
// first empty line or the next section line. Two "=" give the text between them as "to". A line
// without "=" inside the section fails with "index out of range". A missing file or section gives
// an empty table.
Result<ReplacementTable> ReadIniSection(std::string_view path, std::string_view section);

// Removes the entry lines of the section; withHeader also removes the header line and the empty
// line that closes the section. A file without the section is left unchanged.
Status EraseIniSection(std::string_view path, std::string_view section, bool withHeader);
// The same over a file's text held in memory: the text as EraseIniSection would write it, or
// the text unchanged when it has no such section.
std::string EraseIniSectionText(std::string_view text, std::string_view section, bool withHeader);

}  // namespace pf
