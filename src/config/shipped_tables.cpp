#include "config/shipped_tables.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/text.h"

namespace pf {
namespace {

// The tables of the versions shipped before the file kept fingerprints: a file that holds one
// of them unchanged was never edited.
struct FormerTable {
    std::string_view key;
    std::string_view fingerprint;
};
constexpr FormerTable kFormerTables[] = {
    {"Transliterate", "64f2f07d59df1a9b"},
    {"Normalize", "205a82f7bfcdadd3"},
    {"Normalize", "cfa26e39c8ff195b"},
};

constexpr std::string_view kNewerSuffix = ".Newer";

// Lines split at CR LF only, as the section parser splits them; joining them with CR LF gives
// the text back byte for byte.
std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t p = text.find("\r\n", start);
        if (p == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            return lines;
        }
        lines.emplace_back(text.substr(start, p - start));
        start = p + 2;
    }
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            text += "\r\n";
        text += lines[i];
    }
    return text;
}

bool IsHeader(std::string_view line, std::string_view section) {
    const auto s = SectionLineOf(line);
    return s && s->header && SameSectionName(s->name, section);
}

std::optional<size_t> HeaderOf(const std::vector<std::string>& lines, std::string_view section) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (IsHeader(lines[i], section))
            return i;
    }
    return std::nullopt;
}

// The line after the entry lines of the section whose header is at line header: the first
// empty line, the next section line or the end, as ReadIniSection reads a section.
size_t EntriesEnd(const std::vector<std::string>& lines, size_t header) {
    size_t i = header + 1;
    while (i < lines.size() && !lines[i].empty() && !SectionLineOf(lines[i]))
        ++i;
    return i;
}

// The line of the next section line after the header, or the end.
size_t SectionEnd(const std::vector<std::string>& lines, size_t header) {
    size_t i = header + 1;
    while (i < lines.size() && !SectionLineOf(lines[i]))
        ++i;
    return i;
}

// A file that ends in CR LF has an empty last piece, which is no line of its own.
size_t EndOfLines(const std::vector<std::string>& lines) {
    return !lines.empty() && lines.back().empty() ? lines.size() - 1 : lines.size();
}

std::string Fingerprint(const std::vector<std::string>& lines, const ShippedTable& table) {
    // FNV-1a, 64 bits: a fingerprint against edits, not against an adversary.
    uint64_t hash = 0xcbf29ce484222325ULL;
    auto add = [&hash](std::string_view text) {
        for (const char c : text) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 0x100000001b3ULL;
        }
    };
    for (std::string_view section : table.sections) {
        const auto header = HeaderOf(lines, section);
        if (!header) {
            add("-");
            add(section);
            add("\n");
            continue;
        }
        add("[");
        add(section);
        add("]\n");
        for (size_t i = *header + 1, end = EntriesEnd(lines, *header); i < end; ++i) {
            add(lines[i]);
            add("\n");
        }
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, hash >>= 4)
        text[static_cast<size_t>(i)] = kHex[hash & 0xF];
    return text;
}

bool HasEntries(const std::vector<std::string>& lines, std::string_view section) {
    const auto header = HeaderOf(lines, section);
    return header && EntriesEnd(lines, *header) > *header + 1;
}

// Puts the entry lines of every section of the table as the shipped file has them; a section
// the shipped file lacks goes, one the file lacks comes after the table's section before it.
void PutShipped(std::vector<std::string>& lines, const std::vector<std::string>& shipped,
                const ShippedTable& table) {
    std::optional<std::string_view> previous;
    for (std::string_view section : table.sections) {
        const auto from = HeaderOf(shipped, section);
        const auto at = HeaderOf(lines, section);
        if (!from) {
            if (at) {
                lines.erase(lines.begin() + static_cast<long>(*at),
                            lines.begin() + static_cast<long>(SectionEnd(lines, *at)));
            }
            continue;
        }
        const auto first = shipped.begin() + static_cast<long>(*from) + 1;
        const auto last = shipped.begin() + static_cast<long>(EntriesEnd(shipped, *from));
        if (at) {
            lines.erase(lines.begin() + static_cast<long>(*at) + 1,
                        lines.begin() + static_cast<long>(EntriesEnd(lines, *at)));
            lines.insert(lines.begin() + static_cast<long>(*at) + 1, first, last);
            previous = section;
            continue;
        }
        std::vector<std::string> block;
        block.emplace_back("[" + std::string(section) + "]");
        block.insert(block.end(), first, last);
        size_t pos = EndOfLines(lines);
        const auto before = previous ? HeaderOf(lines, *previous) : std::nullopt;
        if (before && SectionEnd(lines, *before) < pos) {
            pos = SectionEnd(lines, *before);
            block.emplace_back();  // the empty line that closes it, before the next header
        } else if (pos == lines.size()) {
            lines.emplace_back();  // the file's last line gets its CR LF
        }
        if (pos > 0 && !TrimBlanks(lines[pos - 1]).empty())
            block.insert(block.begin(), std::string());
        lines.insert(lines.begin() + static_cast<long>(pos), block.begin(), block.end());
        previous = section;
    }
}

std::string Recorded(const IniDocument& doc, std::string_view key) {
    return doc.Get(kShippedSection, key, "");
}

bool WasShipped(std::string_view key, std::string_view fingerprint) {
    return std::any_of(
        std::begin(kFormerTables), std::end(kFormerTables),
        [&](const FormerTable& t) { return t.key == key && t.fingerprint == fingerprint; });
}

// Records a fingerprint in [Shipped], the section made at the file's end when missing.
void Record(std::string& text, std::string_view key, std::string_view fingerprint) {
    std::vector<std::string> lines = Lines(text);
    if (!HeaderOf(lines, kShippedSection)) {
        size_t pos = EndOfLines(lines);
        if (pos == lines.size())
            lines.emplace_back();
        std::vector<std::string> block = {"[" + std::string(kShippedSection) + "]"};
        if (pos > 0 && !TrimBlanks(lines[pos - 1]).empty())
            block.insert(block.begin(), std::string());
        lines.insert(lines.begin() + static_cast<long>(pos), block.begin(), block.end());
        text = Joined(lines);
    }
    IniDocument doc = IniDocument::FromText(text);
    doc.Set(kShippedSection, key, fingerprint);
    text = doc.Text();
}

}  // namespace

TransliterationRules TransliterationRulesOf(const IniDocument& mainIni) {
    return mainIni.Get(kTransliterateRulesSection, kLawRulesKey, "0") == "1"
               ? TransliterationRules::Law2009
               : TransliterationRules::TableOnly;
}

const std::vector<ShippedTable>& ShippedTables() {
    static const std::vector<ShippedTable> tables = {
        {kTransliterateSection, {kTransliterateSection, kTransliterateRulesSection}},
        {kNormalizeSection, {kNormalizeSection}},
    };
    return tables;
}

std::string TableFingerprint(std::string_view mainIniText, const ShippedTable& table) {
    return Fingerprint(Lines(mainIniText), table);
}

std::vector<std::string> MissingTables(std::string_view mainIniText) {
    const std::vector<std::string> lines = Lines(mainIniText);
    std::vector<std::string> missing;
    for (const ShippedTable& table : ShippedTables()) {
        if (!HasEntries(lines, table.sections.front()))
            missing.emplace_back(table.sections.front());
    }
    return missing;
}

TablesUpdate UpdateShippedTables(std::string_view mainIniText, std::string_view shippedText) {
    TablesUpdate update;
    update.text = std::string(mainIniText);
    const std::vector<std::string> shipped = Lines(shippedText);
    // Recorded after every table is in place, so that [Shipped] comes after them in a file
    // that had none.
    std::vector<std::pair<std::string, std::string>> records;
    for (const ShippedTable& table : ShippedTables()) {
        const std::string name(table.sections.front());
        if (!HasEntries(shipped, name))
            continue;
        const std::string now = Fingerprint(shipped, table);
        std::vector<std::string> lines = Lines(update.text);
        const std::string held = Fingerprint(lines, table);
        if (held == now)
            continue;
        const IniDocument doc = IniDocument::FromText(update.text);
        const bool missing = !HasEntries(lines, name);
        if (missing || held == Recorded(doc, table.key) || WasShipped(table.key, held)) {
            PutShipped(lines, shipped, table);
            update.text = Joined(lines);
            records.emplace_back(table.key, now);
            (missing ? update.added : update.followed).push_back(name);
            continue;
        }
        // Edited from the version shipped now, the table has nothing newer to be told of.
        const std::string newerKey = std::string(table.key) + std::string(kNewerSuffix);
        if (Recorded(doc, table.key) != now && Recorded(doc, newerKey) != now) {
            records.emplace_back(newerKey, now);
            update.newer.push_back(name);
        }
    }
    for (const auto& [key, fingerprint] : records)
        Record(update.text, key, fingerprint);
    update.changed = update.text != mainIniText;
    return update;
}

}  // namespace pf
