#include "platform/locale.h"

#include <langinfo.h>
#include <locale.h>

namespace pf {

std::string UserDecimalSeparator() {
    locale_t loc = ::newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
    if (loc == static_cast<locale_t>(nullptr))
        return ".";
    const char* radix = ::nl_langinfo_l(RADIXCHAR, loc);
    std::string result = (radix && *radix) ? radix : ".";
    ::freelocale(loc);
    return result;
}

}  // namespace pf
