#pragma once
// Name templates: tags such as "<AUTHOR>" replaced by the values of one work.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/numbers.h"
#include "catalogue/catalogue.h"
#include "config/name_templates.h"
#include "config/settings.h"

namespace pf {

// The name of work `row` built from the template. Never fails: a tag whose value cannot be
// computed stays in the name. Writes "0" into an empty Books cell of the row. settings gives the
// label criterion; the catalogue gives the program folder and NormalizeTable (normalize true).
std::string ExpandTemplate(Catalogue& catalogue, const Settings& settings, size_t row,
                           std::string_view nameTemplate, bool normalize);

// The upper-cased first characters of the words of a series name, punctuation counting as a
// space: "Book 2" gives "B2". Judged by the Windows-1251 code of each character.
std::string SeriesInitials(std::string_view text);

}  // namespace pf
