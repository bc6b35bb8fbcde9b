#pragma once
// What the tests of planted and lookalike files compare: a whole folder tree as it is on disk,
// and a file system of its own mounted in a test folder.

#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

namespace pf::test {

using Tree = std::map<std::string, std::string>;

// A file's bytes; what cannot be read (a file gone meanwhile) reads as nothing.
inline std::string FileBytes(const std::filesystem::path& path) {
    std::string bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return bytes;
    char buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.append(buffer, n);
    std::fclose(f);
    return bytes;
}

// Everything under root, links not followed: a file as its bytes, a folder as "/", a link as
// "-> where". A root that is not there is an empty tree.
inline Tree TreeOf(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    Tree tree;
    if (!fs::exists(root))
        return tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string name = it->path().lexically_relative(root).string();
        if (it->is_symlink()) {
            tree[name] = "-> " + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            tree[name] = "/";
        } else {
            tree[name] = FileBytes(it->path());
        }
    }
    return tree;
}

// A tmpfs mounted in a test folder; Skip() says why there is none (only root may mount).
class TmpfsMount {
  public:
    explicit TmpfsMount(const std::filesystem::path& at) : m_at(at) {
        std::filesystem::create_directories(at);
        if (::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=1m") != 0)
            m_skip = std::string("mount -t tmpfs: ") + std::strerror(errno);
    }
    ~TmpfsMount() {
        if (m_skip.empty())
            ::umount2(m_at.c_str(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    const std::string& Skip() const { return m_skip; }
    bool ReadOnly() const {
        return ::mount(nullptr, m_at.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

  private:
    std::filesystem::path m_at;
    std::string m_skip;
};

}  // namespace pf::test
