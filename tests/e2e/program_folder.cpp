/*
 * Builds a program folder in a temporary folder from the source tree's sample library and main INI
 * file, so that tests can run the program and change its files freely. The constructor fills the
 * folder and the other methods work on it as it stands when they are called.
 */
#include "e2e/program_folder.h"

#include <filesystem>
#include <stdexcept>

#include "base/cp1251.h"
#include "catalogue/load_catalogue.h"
#include "catalogue/rebuild.h"
#include "config/ini.h"

namespace pf::test {
namespace fs = std::filesystem;

ProgramFolder::ProgramFolder(bool withIndex) {
    const fs::path sample = fs::path(PF_SOURCE_DIR) / "data" / "sample";
    fs::copy(sample, m_dir.path(), fs::copy_options::recursive);
    fs::copy_file(fs::path(PF_SOURCE_DIR) / "data" / "pavrenta.filter.ini",
                  m_dir.path() / "pavrenta.filter.ini");
    // Both copies come first, since the rebuild works on what they put there.
    if (withIndex) {
        RebuildSink quiet;
        if (!Rebuild(m_dir.internal(), quiet).succeeded)
            throw std::runtime_error("the sample library does not rebuild");
    }
}

std::vector<std::string> ProgramFolder::Args(std::vector<std::string> more) const {
    std::vector<std::string> args = {"--dir", Path()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

Catalogue ProgramFolder::Load() const {
    CatalogueLoad load = LoadCatalogue(m_dir.internal(), ".");
    if (!load)
        throw std::runtime_error("the program folder does not load");
    // Returning a member of a local would copy the whole catalogue, hence the explicit move.
    return std::move(load.catalogue);
}

void ProgramFolder::WriteUserIni(const std::vector<std::string>& lines) const {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    m_dir.Write(kUserIniName, cp1251::Encode(text));
}

}  // namespace pf::test
