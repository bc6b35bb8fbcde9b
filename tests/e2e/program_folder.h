#pragma once
// A program folder in a temporary folder: the sample library's export files, the shipped main
// INI file, the sample mirror of work files and, on request, the index built from them.

#include <string>
#include <string_view>

#include "catalogue/catalogue.h"
#include "support/temp_dir.h"

namespace pf::test {

class ProgramFolder {
  public:
    explicit ProgramFolder(bool withIndex = true);

    const TempDir& Dir() const { return m_dir; }
    // The folder as a user types it (native form).
    std::string Path() const { return m_dir.path().string(); }
    std::string Path(std::string_view name) const {
        return (m_dir.path() / std::string(name)).string();
    }
    // The arguments that put the program into this folder, followed by more.
    std::vector<std::string> Args(std::vector<std::string> more) const;

    // The catalogue as the core loads it at start, to compare the program's answers with.
    Catalogue Load() const;
    // The user INI file from UTF-8 lines, written as the program writes INI files.
    void WriteUserIni(const std::vector<std::string>& lines) const;

  private:
    TempDir m_dir;
};

}  // namespace pf::test
