#include "platform/locale.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <string_view>

namespace pf {

namespace {

// The name the system takes for the number format: the first of LC_ALL, LC_NUMERIC and LANG
// that is set and not empty.
std::string_view NumericLocaleName() {
    for (const char* variable : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0')
            return value;
    }
    return "C";
}

}  // namespace

std::string UserDecimalSeparator() {
    // The C locales write numbers with a point; opening C.UTF-8 from its files would cost a
    // tenth of a millisecond at every start.
    const std::string_view name = NumericLocaleName();
    if (name == "C" || name == "POSIX" || name.starts_with("C."))
        return ".";
    locale_t loc = ::newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
    if (loc == static_cast<locale_t>(nullptr))
        return ".";
    const char* radix = ::nl_langinfo_l(RADIXCHAR, loc);
    std::string result = (radix && *radix) ? radix : ".";
    ::freelocale(loc);
    return result;
}

std::string UserGroupSeparator() {
    const std::string_view name = NumericLocaleName();
    if (name == "C" || name == "POSIX" || name.starts_with("C.") || name.starts_with("bg"))
        return std::string(kNarrowNoBreakSpace);
    locale_t loc = ::newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
    if (loc == static_cast<locale_t>(nullptr))
        return std::string(kNarrowNoBreakSpace);
    const char* group = ::nl_langinfo_l(THOUSEP, loc);
    std::string result = (group && *group) ? group : std::string(kNarrowNoBreakSpace);
    ::freelocale(loc);
    return result;
}

}  // namespace pf
