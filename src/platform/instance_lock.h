#pragma once
// Locks on a program folder. The instance lock keeps one desktop program per folder for its
// whole life; the writer lock is held by whatever writes into the folder (a rebuild, a copy,
// an export) of either program, for as long as it writes, and reading commands never take it.
// Each is an flock, which the kernel drops when the process ends, however it ends, so a copy
// that crashed never leaves a lock behind. The instance lock's file is in the user's runtime
// folder, named for the folder as the system resolves it (two spellings of one folder share
// it); the writer lock's file is in the program folder itself, so that writers of every
// session and user meet there: it is made readable for all (and writable for the folder's
// group when the folder is), and a user who may not write it locks it through a read-only
// descriptor. Only when the program folder has no such file and cannot take one (read-only,
// or not ours to write), or its file cannot even be read, is the lock in the runtime folder.

#include <optional>
#include <string>
#include <string_view>

namespace pf {

// The writer lock's file in the program folder.
inline constexpr std::string_view kWriterLockName = ".pavrenta.filter.lock";

// What a second writer tells the user, in both programs.
inline constexpr std::string_view kWriterBusyText =
    "Друго копие на програмата записва в папката на програмата (създава индекса, копира или "
    "записва списък). Опитайте отново, когато то приключи.";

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

    // The writer lock, or nothing when another writer holds it.
    static std::optional<InstanceLock> TryAcquireWriter(std::string_view programFolder);

    // The instance lock file used for programFolder: $XDG_RUNTIME_DIR, else the temporary
    // folder.
    static std::string LockFilePath(std::string_view programFolder);

  private:
    explicit InstanceLock(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

}  // namespace pf
