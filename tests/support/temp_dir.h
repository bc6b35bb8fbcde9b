#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it at the end.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/paths.h"

namespace pf::test {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // The folder in the program's internal path form.
    std::string internal() const { return InternalPath(m_path.string()); }
    // Internal path of a file inside the folder.
    std::string internal(std::string_view name) const { return JoinPath(internal(), name); }

    // Writes raw bytes to a file inside the folder, creating its folders.
    void Write(std::string_view name, std::string_view bytes) const;
    // Reads a file inside the folder as raw bytes ("" when missing).
    std::string Read(std::string_view name) const;
    bool Exists(std::string_view name) const;

  private:
    std::filesystem::path m_path;
};

}  // namespace pf::test
