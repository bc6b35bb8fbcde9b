#pragma once
// The catalogue of a program folder as the tests load it: the one place where a test fixture
// reads an index and the main INI file's replacement tables.

#include <optional>
#include <string_view>

#include "catalogue/catalogue.h"

namespace pf::test {

// The index and the [Transliterate] and [Normalize] tables of the folder (internal form);
// nothing when one of them does not load.
std::optional<Catalogue> LoadProgramFolder(std::string_view programFolder);

}  // namespace pf::test
