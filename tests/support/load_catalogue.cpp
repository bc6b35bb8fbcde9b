/*
 * Gathers a folder's index and two INI tables into one Catalogue, all or nothing.
 */
#include "support/load_catalogue.h"

#include <utility>

#include "config/ini.h"

namespace pf::test {

std::optional<Catalogue> LoadProgramFolder(std::string_view programFolder) {
    Catalogue catalogue;
    catalogue.programFolder = std::string(programFolder);
    auto works = LoadIndex(catalogue.programFolder);
    auto transliterate = ReadIniSection(catalogue.MainIniPath(), "Transliterate");
    auto normalize = ReadIniSection(catalogue.MainIniPath(), "Normalize");
    // All three loads are checked before any value is moved out, so a caller gets either a
    // catalogue with every part filled or nullopt.
    if (!works || !transliterate || !normalize)
        return std::nullopt;
    catalogue.works = std::move(works).value();
    catalogue.transliterate = std::move(transliterate).value();
    catalogue.normalize = std::move(normalize).value();
    return catalogue;
}

}  // namespace pf::test
