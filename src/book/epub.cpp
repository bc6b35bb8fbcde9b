#include "book/epub.h"

namespace pf {

// The writer comes next; until then every conversion is refused.
EpubOutcome ConvertFb2BytesToEpub(std::string_view, std::string&, const EpubOptions&) {
    return {std::string(kEpubNotWritten)};
}

EpubOutcome ConvertFb2ToEpub(std::string_view, std::string_view, const EpubOptions&) {
    return {std::string(kEpubNotWritten)};
}

}  // namespace pf
