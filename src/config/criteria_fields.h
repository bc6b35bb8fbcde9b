#pragma once
// The criterion fields of the filter pages, one row each: where the text lives in the settings,
// its key in the user INI file, its command-line option, its control and page in the main
// window, and how the filter run reads it. The settings, the filter run, the main window, the
// command line and its help all walk this table, so a new field is one new row.

#include <span>
#include <string>
#include <string_view>

#include "base/work_columns.h"
#include "config/settings.h"

namespace pf {

// What the field's text is tested as.
enum class FieldKind {
    Text,    // a criterion in text mode
    Number,  // a criterion in numeric mode
    Date,    // one end of a date range
    Check,   // a check box, "1" or "0"
};

// The field's part in its criterion.
enum class FieldRole {
    Include,  // "Търсене на:": a work meets it when its cell matches
    Except,  // "С изключение на:": when its cell does not; pairs with the include field of the
             // same column
    FirstDate,  // the first and last day of a range over the column, both inclusive
    LastDate,
};

struct CriterionField {
    std::string_view key;      // in section [Settings] of the user INI file
    std::string_view option;   // on the command line, without "--"; a check box also takes --no-
    std::string_view control;  // the main window's objectName
    int page;                  // the filter page (0 to 5) that holds the control
    FieldRole role;
    FieldKind kind;
    Column column;                          // the work-table column the filter run tests
    std::string Criteria::*text = nullptr;  // every kind but Check
    bool Criteria::*check = nullptr;        // Check
    std::string_view help = {};             // --help's words for a check box
};

inline constexpr int kFilterPages = 6;

// In the order of the keys in the user INI file, which is also the order of --help.
std::span<const CriterionField> CriterionFields();

// The field of that control, or null.
const CriterionField* FindCriterionField(std::string_view control);
// The except field paired with an include field, or null when it has none.
const CriterionField* ExceptFieldOf(const CriterionField& include);

}  // namespace pf
