#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/paths.h"

namespace pf {
namespace {

// FNV-1a: stable across runs and builds, unlike std::hash.
uint64_t Fnv1a(std::string_view s) {
    uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    return h;
}

std::string RuntimeFolder() {
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir != nullptr && *dir != '\0')
        return dir;
    std::error_code ec;
    auto tmp = std::filesystem::temp_directory_path(ec);
    return ec ? std::string("/tmp") : tmp.string();
}

// The folder as the system resolves it, so that "a/../b", a symbolic link and the plain path
// of one folder name one lock; the text itself when it does not resolve.
std::string ResolvedFolder(std::string_view programFolder) {
    const std::string native = NativePath(programFolder);
    char* resolved = ::realpath(native.c_str(), nullptr);
    if (resolved == nullptr)
        return std::string(programFolder);
    std::string text = InternalPath(resolved);
    std::free(resolved);
    return text;
}

std::string LockPath(std::string_view programFolder, const char* kind) {
    char name[80];
    std::snprintf(name, sizeof name, "pavrenta.filter-%016llx%s.lock",
                  static_cast<unsigned long long>(Fnv1a(ResolvedFolder(programFolder))), kind);
    return (std::filesystem::path(RuntimeFolder()) / name).string();
}

int TryLock(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

constexpr int kNoFolderLock = -2;

// The writer lock's file in the program folder: opened for writing where we may, else for
// reading, which is all flock needs, so that the writers of every user of a shared folder meet
// on one file. A file that we create gets read for all and the folder's group-write, whatever
// the umask, so that the next user can open it too. kNoFolderLock when the folder can hold no
// lock file of ours (read-only, not ours to write, or a file we may not even read), -1 on any
// other failure.
int OpenWriterLock(const std::string& folder) {
    const std::string path = folder + "/" + std::string(kWriterLockName);
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            // One made private by an umask before: readable now, so the others can lock it.
            struct stat st {};
            if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0044) != 0044)
                (void)::fchmod(fd, (st.st_mode & 07777) | 0044);
            return fd;
        }
        if (errno == EACCES || errno == EPERM || errno == EROFS)
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0)
            return fd;
        if (errno != ENOENT)
            return errno == EACCES || errno == EPERM ? kNoFolderLock : -1;
        struct stat dir {};
        if (::stat(folder.c_str(), &dir) != 0)
            return -1;
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            (void)::fchmod(fd, 0644 | (dir.st_mode & S_IWGRP));
            return fd;
        }
        if (errno == EACCES || errno == EPERM || errno == EROFS)
            return kNoFolderLock;
        if (errno != EEXIST)
            return -1;
        // Another writer made it between our two opens: open that one.
    }
    return -1;
}

}  // namespace

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    if (m_fd >= 0)
        ::close(m_fd);
}

std::string InstanceLock::LockFilePath(std::string_view programFolder) {
    return LockPath(programFolder, "");
}

std::optional<InstanceLock> InstanceLock::TryAcquire(std::string_view programFolder) {
    const int fd = TryLock(LockFilePath(programFolder));
    if (fd < 0)
        return std::nullopt;
    return InstanceLock(fd);
}

std::optional<InstanceLock> InstanceLock::TryAcquireWriter(std::string_view programFolder) {
    int fd = OpenWriterLock(NativePath(programFolder));
    if (fd == kNoFolderLock)
        fd = ::open(LockPath(programFolder, "-writer").c_str(),
                    O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        return std::nullopt;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return InstanceLock(fd);
}

}  // namespace pf
