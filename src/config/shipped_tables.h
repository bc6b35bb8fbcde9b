#pragma once
// The replacement tables that come with the program, in the main INI file: which of them a
// folder's file lacks, which it holds as some version of the program shipped them (and so may
// follow a newer one), and which the user has edited (and are left as they are).
//
// Each table is told by a fingerprint of its lines as the section parser reads them. The main
// INI file keeps, in section [Shipped], the fingerprint of every table as it was last put there
// from the shipped file; a table whose lines still give that fingerprint (or one of a version
// shipped before fingerprints were kept) was never edited.

#include <string>
#include <string_view>
#include <vector>

#include "config/ini.h"

namespace pf {

inline constexpr std::string_view kTransliterateSection = "Transliterate";
inline constexpr std::string_view kNormalizeSection = "Normalize";
// The switch of the law's rules, beside [Transliterate]: "Law2009=1" turns them on.
inline constexpr std::string_view kTransliterateRulesSection = "TransliterateRules";
inline constexpr std::string_view kLawRulesKey = "Law2009";
// The fingerprints of the tables as they were put into the file.
inline constexpr std::string_view kShippedSection = "Shipped";

// How [Transliterate] is applied: its pairs alone, or under the rules of the transliteration
// law of 2009 that a table of pairs cannot say (see naming/transliterate.h).
enum class TransliterationRules { TableOnly, Law2009 };

// The switch as the main INI file sets it; a file without it applies the pairs alone, as a
// table made before the switch existed always did.
TransliterationRules TransliterationRulesOf(const IniDocument& mainIni);

// A table of the shipped file with the sections that belong to it: [Transliterate] goes with
// its switch, so a user's own table never gets the rules by a refresh.
struct ShippedTable {
    std::string_view key;  // its key in [Shipped]
    std::vector<std::string_view> sections;
};
const std::vector<ShippedTable>& ShippedTables();

// The fingerprint of a table in a main INI file's text (UTF-8, CR LF): 16 hex digits over the
// entry lines of its sections, up to the first empty line as ReadIniSection reads them.
std::string TableFingerprint(std::string_view mainIniText, const ShippedTable& table);

// The tables the start cannot do without ([Transliterate], [Normalize]) that the text lacks: no
// header, or a header without an entry line, which reads as an empty table all the same.
std::vector<std::string> MissingTables(std::string_view mainIniText);

// What UpdateShippedTables did to a main INI file, table by table (the first section's name).
struct TablesUpdate {
    std::string text;                   // the file's new text (UTF-8, CR LF)
    bool changed = false;               // text differs from the file's
    std::vector<std::string> added;     // were missing, taken from the shipped file
    std::vector<std::string> followed;  // were as once shipped, now as shipped now
    // Edited by the user and left, while the shipped file has another version: to be said
    // once (the file records that it was).
    std::vector<std::string> newer;
};

// Brings the tables of mainIniText up to those of shippedText, as the header says: a missing
// table is added, an unedited one follows the shipped one, an edited one stays. Every other
// line of the file stays byte for byte; [Shipped] is updated for what was put in.
TablesUpdate UpdateShippedTables(std::string_view mainIniText, std::string_view shippedText);

}  // namespace pf
