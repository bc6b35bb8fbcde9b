/*
 * Gives a test a uniquely named folder that is removed with its contents when the object is
 * destroyed. File names are taken relative to it.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace pf::test {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pf-test-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so it needs a writable buffer with a closing null.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_path = buf.data();
}

TempDir::~TempDir() {
    // With an error code remove_all reports failure without a filesystem_error, which must not
    // escape a destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

void TempDir::Write(std::string_view name, std::string_view bytes) const {
    const auto p = m_path / std::string(name);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TempDir::Read(std::string_view name) const {
    // A file that cannot be opened reads as "".
    std::ifstream in(m_path / std::string(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TempDir::Exists(std::string_view name) const {
    return std::filesystem::exists(m_path / std::string(name));
}

}  // namespace pf::test
