#pragma once
// An exFAT file system through FUSE, as on a reader's USB stick: a small image made here on a
// loop device, mounted by exfat-fuse. It has neither renameat2's RENAME_NOREPLACE nor hard
// links. Only root can make one; Skip() says why there is none.

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace pf::test {

class ExfatStick {
  public:
    ExfatStick();
    ~ExfatStick();
    ExfatStick(const ExfatStick&) = delete;
    ExfatStick& operator=(const ExfatStick&) = delete;

    // Empty when the stick is mounted; otherwise why it is not.
    const std::string& Skip() const { return m_skip; }
    std::filesystem::path Path() const { return m_dir.path() / "mnt"; }

  private:
    TempDir m_dir;
    std::string m_skip;
    std::string m_loop;  // the loop device, once attached
    bool m_mounted = false;
};

}  // namespace pf::test
