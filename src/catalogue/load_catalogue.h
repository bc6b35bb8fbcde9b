#pragma once
// The catalogue load both programs start with: the index of the program folder, the two
// replacement tables of the main INI file, and the user's decimal separator for names.

#include <optional>
#include <string_view>

#include "base/error.h"
#include "catalogue/catalogue.h"

namespace pf {

// The file a failed load could not read, or the memory that ran out.
enum class LoadStep {
    Index,              // pavrenta.filter.ttx
    ReplacementTables,  // [Transliterate] or [Normalize] of pavrenta.filter.ini
    Memory,             // either, for want of memory: no file is at fault
};

struct LoadFailure {
    LoadStep step = LoadStep::Index;
    Error error;
};

struct CatalogueLoad {
    Catalogue catalogue;                 // whole only when there is no failure
    std::optional<LoadFailure> failure;  // the first step that failed; nothing is read after it

    explicit operator bool() const { return !failure; }
};

// What a missing main INI file becomes: the desktop start creates it empty, a command that
// only reads leaves the folder as it is. Both read it as two empty tables.
enum class MissingMainIni { Create, Leave };

// Loads the index, then [Transliterate] and [Normalize]; decimalSeparator is the one names and
// sort keys show numbers with (the front ends pass the user's, tests any other).
CatalogueLoad LoadCatalogue(std::string_view programFolder, std::string_view decimalSeparator,
                            MissingMainIni missingMainIni = MissingMainIni::Leave);

}  // namespace pf
