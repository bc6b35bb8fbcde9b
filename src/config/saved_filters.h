#pragma once
// Named filters: the criteria saved under a name of the user's, a section each in a file of
// their own in the program folder, with the same keys as the user INI file and read by the same
// rules (config/ini.h). The file is Windows-1251 with CR LF and is replaced atomically on every
// change, as the other INI files are; a change touches the lines of its own filter alone.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/ini.h"
#include "config/settings.h"

namespace pf {

inline constexpr std::string_view kFiltersFileName = "pavrenta.filter.filters.ini";

inline constexpr std::string_view kFilterNameEmpty = "Името на филтъра не може да бъде празно.";
inline constexpr std::string_view kFilterNameBad =
    "Името на филтъра не може да съдържа \"[\", \"]\", нов ред или знаци извън кирилицата и "
    "латиницата на файла.";
inline constexpr std::string_view kFilterNameTaken = "Вече има запазен филтър с това име: ";
inline constexpr std::string_view kFilterNotSaved = "Няма запазен филтър с име ";
inline constexpr std::string_view kFilterUnreadable = "Не може да бъде приложен запазеният филтър ";

class SavedFilters {
  public:
    // A missing file holds no filter; an unreadable one is an error.
    static Result<SavedFilters> Load(std::string_view programFolder);

    // In the order of the file, each once: a name listed again (in any case) is no second
    // filter, as the INI reader reads the first section of a name alone. A header with an empty
    // name is no filter.
    std::vector<std::string> Names() const;
    bool Has(std::string_view name) const;
    // The criteria of the filter, or why there are none: no filter of the name, or a section
    // that holds no criterion or a line that is none (a key misspelt by hand, a line without
    // "="). Never empty criteria for a section that cannot be read: such a filter would select
    // every work.
    Result<Criteria> Find(std::string_view name) const;

    // Each writes the file; a bad or taken name changes nothing and says why. Every line of the
    // file that is not the filter's own stays byte for byte, other filters that cannot be read
    // included.
    Status Save(std::string_view name, const Criteria& criteria);  // replaces a filter of the name
    Status Rename(std::string_view from, std::string_view to);     // every section of the name
    Status Remove(std::string_view name);                          // every section of the name

  private:
    Status Write(IniDocument changed);

    std::string m_path;  // internal form
    IniDocument m_doc;
};

// The failure for a name that no filter has: kFilterNotSaved and the name in quotes.
Error FilterNotSaved(std::string_view name);

// The failure for a section that cannot be read as a filter: kFilterUnreadable, the name in
// quotes and the reason.
Error FilterUnreadable(std::string_view name, std::string_view reason);

// The name as it is kept (blanks at its ends removed), or the reason it cannot be: a name whose
// header would not read back as the name, or that Windows-1251 cannot hold.
Result<std::string> CheckFilterName(std::string_view name);

}  // namespace pf
