#pragma once
// One running copy of the program per program folder. The lock is an flock on a file in the
// user's runtime folder: the kernel drops it when the process ends, however it ends, so a copy
// that crashed never leaves a lock behind.

#include <optional>
#include <string>
#include <string_view>

namespace pf {

class InstanceLock {
  public:
    InstanceLock(InstanceLock&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

    // The lock for the program in programFolder, or nothing when another copy holds it (or the
    // lock file cannot be opened, which we treat the same: starting twice is the worse outcome).
    static std::optional<InstanceLock> TryAcquire(std::string_view programFolder);

    // The lock file used for programFolder: $XDG_RUNTIME_DIR, else the temporary folder.
    static std::string LockFilePath(std::string_view programFolder);

  private:
    explicit InstanceLock(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

}  // namespace pf
