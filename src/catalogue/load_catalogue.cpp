/*
 * One CatalogueLoad is filled step by step, and the first step that fails returns it with the
 * failure set. The index comes first, so a folder whose index cannot be read does not get an empty
 * main INI file. Running out of memory is the one failure that arrives as an exception, and
 * LoadCatalogue turns it into the same kind of result.
 */
#include "catalogue/load_catalogue.h"

#include <new>
#include <utility>

#include "config/ini.h"
#include "config/shipped_tables.h"
#include "platform/files.h"

namespace pf {
namespace {

// The load is moved through, so what earlier steps filled in travels with the failure.
CatalogueLoad Failed(CatalogueLoad load, LoadStep step, Error error) {
    load.failure = LoadFailure{step, std::move(error)};
    return load;
}

CatalogueLoad Load(std::string_view programFolder, std::string_view decimalSeparator,
                   MissingMainIni missingMainIni) {
    CatalogueLoad load;
    Catalogue& catalogue = load.catalogue;
    catalogue.programFolder = std::string(programFolder);
    catalogue.decimalSeparator = std::string(decimalSeparator);

    auto works = LoadIndex(catalogue.programFolder);
    if (!works)
        return Failed(std::move(load), LoadStep::Index, works.error());
    catalogue.works = std::move(works).value();

    const std::string mainIni = catalogue.MainIniPath();
    if (missingMainIni == MissingMainIni::Create && !FileExists(mainIni)) {
        if (Status created = WriteFileAtomic(mainIni, "", Links::Follow); !created)
            return Failed(std::move(load), LoadStep::ReplacementTables, created.error());
    }
    // The pairs are copied by the loop but hold pointers, so each table read lands in the
    // catalogue itself.
    for (auto [section, table] : {std::pair{"Transliterate", &catalogue.transliterate},
                                  std::pair{"Normalize", &catalogue.normalize}}) {
        auto read = ReadIniSection(mainIni, section);
        if (!read)
            return Failed(std::move(load), LoadStep::ReplacementTables, read.error());
        *table = std::move(read).value();
    }
    // A failure here does not fail the load: transliterateRules just keeps its initial value.
    if (auto doc = IniDocument::Load(mainIni); doc)
        catalogue.transliterateRules = TransliterationRulesOf(*doc);
    return load;
}

}  // namespace

CatalogueLoad LoadCatalogue(std::string_view programFolder, std::string_view decimalSeparator,
                            MissingMainIni missingMainIni) {
    try {
        return Load(programFolder, decimalSeparator, missingMainIni);
    } catch (const std::bad_alloc&) {
        // Thrown on the reader's threads too: they are joined by then, and what was read is
        // given back as the exception leaves.
        return Failed(CatalogueLoad{}, LoadStep::Memory,
                      MakeError(ErrorNumber::Overflow, "няма достатъчно памет"));
    }
}

}  // namespace pf
