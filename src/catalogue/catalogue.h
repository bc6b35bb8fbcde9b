#pragma once
// The catalogue state the program creates at start and passes by reference: the work table,
// the two replacement tables, and the counts of the last filter run.

#include <cstdint>
#include <string>

#include "catalogue/work_table.h"
#include "config/ini.h"
#include "config/shipped_tables.h"
#include "platform/paths.h"

namespace pf {

struct FilterCounts {
    int16_t activeCriteria = 0;  // ActiveCriteria: criteria that took part in the last run
    int32_t matchTotal = 0;      // MatchTotal: works selected by the last run
};

struct Catalogue {
    std::string programFolder;  // internal path form, no trailing separator
    WorkTable works;
    ReplacementTable transliterate;  // TransliterateTable, section [Transliterate]
    ReplacementTable normalize;      // NormalizeTable, section [Normalize]
    // The law's rules over the transliteration table, as [TransliterateRules] says.
    TransliterationRules transliterateRules = TransliterationRules::TableOnly;
    FilterCounts filter;
    // The user's decimal separator for numbers in names (the front ends set it from locale.h).
    std::string decimalSeparator = ".";

    std::string MainIniPath() const { return JoinPath(programFolder, kMainIniName); }
    std::string UserIniPath() const { return JoinPath(programFolder, kUserIniName); }
    std::string File(std::string_view name) const { return JoinPath(programFolder, name); }
};

}  // namespace pf
