#pragma once
// ExpandTemplate as its steps are defined, one tag after another over the whole name.
// ExpandTemplate itself expands a template in one pass where that gives the same text; the
// tests hold the two against each other.

#include <string>
#include <string_view>

#include "catalogue/catalogue.h"
#include "config/settings.h"

namespace pf {

std::string ExpandTemplateStepByStep(Catalogue& catalogue, const Settings& settings, size_t row,
                                     std::string_view nameTemplate, bool normalize);

}  // namespace pf
