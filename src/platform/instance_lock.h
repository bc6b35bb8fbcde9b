#pragma once
// Locks on a program folder. The instance lock keeps one desktop program per folder for its
// whole life; the writer lock is held by whatever writes into the folder (a rebuild, a copy,
// an export) of either program, for as long as it writes, and reading commands never take it.
// Each is an flock, which the kernel drops when the process ends, however it ends, so a copy
// that crashed never leaves a lock behind. The instance lock's file is in the user's runtime
// folder ($XDG_RUNTIME_DIR, else a private folder pavrenta.filter-UID of the user's in the
// temporary folder), named for the folder as the system resolves it (two spellings of one
// folder share it), and holds its holder's process id; the writer lock's file is in the program
// folder itself, so that writers of every session and user meet there: it is made readable for all
// (and writable for the folder's group when the folder is), and a user who may not write it locks
// it through a read-only descriptor. Only when the program folder has no such file and cannot take
// one (read-only, or not ours to write), or its file cannot even be read, is the lock in the
// runtime folder.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace pf {

// The writer lock's file in the program folder.
inline constexpr std::string_view kWriterLockName = ".pavrenta.filter.lock";

// What a second writer tells the user, in both programs.
// The start of the reason a lock file or its folder is refused, before its path.
inline constexpr std::string_view kForeignLockText =
    "ключалката на програмата е в папка или файл, които не са на потребителя: ";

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

    // The lock for the program in programFolder, or nothing when another copy holds it; an
    // error when the lock file or its folder cannot be made or is not the user's own (a folder
    // of that name made by another user, a link), so that a start never ends without a word.
    // A lock file that no running copy holds is taken over.
    static Result<std::optional<InstanceLock>> TryAcquire(std::string_view programFolder);
    // The process id the holder of the instance lock wrote, if it is there.
    static std::optional<int> Holder(std::string_view programFolder);

    // The writer lock, or nothing when another writer holds it.
    static std::optional<InstanceLock> TryAcquireWriter(std::string_view programFolder);

    // The instance lock file used for programFolder, in the runtime folder above; an error
    // when that folder is refused.
    static Result<std::string> LockFilePath(std::string_view programFolder);

  private:
    explicit InstanceLock(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

}  // namespace pf
