#pragma once
// ExpandTemplate written the slow, plain way: each tag replaced over the whole name, one step
// after another, as the expansion is defined. The program expands in one pass where that gives
// the same text; the tests hold it against this.

#include <string>
#include <string_view>

#include "catalogue/catalogue.h"
#include "config/settings.h"

namespace pf::test {

std::string ExpandTemplateStepByStep(Catalogue& catalogue, const Settings& settings, size_t row,
                                     std::string_view nameTemplate, bool normalize);

}  // namespace pf::test
