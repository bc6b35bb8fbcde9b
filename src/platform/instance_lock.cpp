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

// The folder of the instance locks and sockets: $XDG_RUNTIME_DIR when it is an absolute path
// to a folder of ours, else a folder of ours in the temporary folder, made private at its
// creation. A folder there of that name that is no folder of ours (another user's, a link) is
// refused with the reason: a lock or socket in it could be anybody's.
Result<std::string> RuntimeFolder() {
    const uid_t uid = ::geteuid();
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir != nullptr && *dir == '/') {
        struct stat st {};
        if (::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid)
            return std::string(dir);
    }
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec)
        base = "/tmp";
    const std::string folder = (base / ("pavrenta.filter-" + std::to_string(uid))).string();
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return MakeError(
            ErrorNumber::FileAccess,
            "папката за ключалката на програмата не може да бъде създадена (" + folder + ")");
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid)
        return MakeError(ErrorNumber::FileAccess, std::string(kForeignLockText) + folder);
    // Ours, but opened to others by hand: private again.
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return MakeError(ErrorNumber::FileAccess, std::string(kForeignLockText) + folder);
    return folder;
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

Result<std::string> LockPath(std::string_view programFolder, const char* kind) {
    Result<std::string> folder = RuntimeFolder();
    if (!folder)
        return folder;
    char name[80];
    std::snprintf(name, sizeof name, "pavrenta.filter-%016llx%s.lock",
                  static_cast<unsigned long long>(Fnv1a(ResolvedFolder(programFolder))), kind);
    return (std::filesystem::path(*folder) / name).string();
}

// Opens (or makes) a lock file of ours in the runtime folder, never through a link.
Result<int> OpenLockFile(const std::string& path) {
    const int fd =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0600);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
        return fd;
    if (fd >= 0)
        ::close(fd);
    return MakeError(ErrorNumber::FileAccess, std::string(kForeignLockText) + path);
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

Result<std::string> InstanceLock::LockFilePath(std::string_view programFolder) {
    return LockPath(programFolder, "");
}

Result<std::optional<InstanceLock>> InstanceLock::TryAcquire(std::string_view programFolder) {
    const Result<std::string> path = LockFilePath(programFolder);
    if (!path)
        return path.error();
    const Result<int> fd = OpenLockFile(*path);
    if (!fd)
        return fd.error();
    if (::flock(*fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(*fd);
        return std::optional<InstanceLock>();
    }
    // The holder's process id, for a later start that finds the lock taken; what an earlier
    // holder wrote goes, with that holder.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(*fd, 0) == 0)
        (void)!::pwrite(*fd, pid.data(), pid.size(), 0);
    return std::optional<InstanceLock>(InstanceLock(*fd));
}

std::optional<int> InstanceLock::Holder(std::string_view programFolder) {
    const Result<std::string> path = LockFilePath(programFolder);
    if (!path)
        return std::nullopt;
    const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    char text[24] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    ::close(fd);
    if (got <= 0)
        return std::nullopt;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    if (pid <= 0 || end == text || *end != '\n')
        return std::nullopt;
    return static_cast<int>(pid);
}

std::optional<InstanceLock> InstanceLock::TryAcquireWriter(std::string_view programFolder) {
    int fd = OpenWriterLock(NativePath(programFolder));
    if (fd == kNoFolderLock) {
        const Result<std::string> path = LockPath(programFolder, "-writer");
        const Result<int> opened = path ? OpenLockFile(*path) : Result<int>(path.error());
        fd = opened ? *opened : -1;
    }
    if (fd < 0)
        return std::nullopt;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return InstanceLock(fd);
}

}  // namespace pf
