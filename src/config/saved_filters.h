#pragma once
// Named filters: the criteria saved under a name of the user's, a section each in a file of
// their own in the program folder, with the same keys as the user INI file. The file is
// Windows-1251 with CR LF and is replaced whole on every change, as the other INI files are.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/settings.h"

namespace pf {

inline constexpr std::string_view kFiltersFileName = "pavrenta.filter.filters.ini";

inline constexpr std::string_view kFilterNameEmpty = "Името на филтъра не може да бъде празно.";
inline constexpr std::string_view kFilterNameBad =
    "Името на филтъра не може да съдържа \"[\", \"]\", нов ред или знаци извън кирилицата и "
    "латиницата на файла.";
inline constexpr std::string_view kFilterNameTaken = "Вече има запазен филтър с това име: ";
inline constexpr std::string_view kFilterNotSaved = "Няма запазен филтър с име ";

class SavedFilters {
  public:
    // A missing file holds no filter; an unreadable one is an error.
    static Result<SavedFilters> Load(std::string_view programFolder);

    // In the order they were saved.
    std::vector<std::string> Names() const;
    std::optional<Criteria> Find(std::string_view name) const;

    // Each writes the file; a bad or taken name changes nothing and says why.
    Status Save(std::string_view name, const Criteria& criteria);  // replaces a filter of the name
    Status Rename(std::string_view from, std::string_view to);
    Status Remove(std::string_view name);

  private:
    struct Filter {
        std::string name;
        Criteria criteria;
    };
    std::vector<Filter>::iterator FindFilter(std::string_view name);
    Status Write() const;

    std::string m_path;  // internal form
    std::vector<Filter> m_filters;
};

// The failure for a name that no filter has: kFilterNotSaved and the name in quotes.
Error FilterNotSaved(std::string_view name);

// The name as it is kept (blanks at its ends removed), or the reason it cannot be.
Result<std::string> CheckFilterName(std::string_view name);

}  // namespace pf
