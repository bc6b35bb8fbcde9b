#include "platform/packer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/paths.h"
#include "platform/process.h"

namespace pf {
namespace {

// Descriptors a running packer holds: the one its end is waited on, and on kernels without
// pidfd a second one that its waiter thread signals.
constexpr size_t kPerPacker = 2;
// Descriptors the run needs beside its packers: the source and the copy (three at most), the
// error log, a download's connections, the pipe and descriptor of a packer being started, a
// folder being removed.
constexpr size_t kKeptForTheRun = 12;

size_t OpenDescriptors(size_t limit) {
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        size_t open = 0;
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.')
                ++open;
        }
        ::closedir(dir);
        return open > 0 ? open - 1 : 0;  // less the listing's own
    }
    size_t open = 0;
    for (size_t fd = 0; fd < std::min<size_t>(limit, 65536); ++fd)
        open += ::fcntl(static_cast<int>(fd), F_GETFD) != -1 ? 1 : 0;
    return open;
}

}  // namespace

std::optional<std::string> FindPacker(std::string_view programFolder) {
    const std::string beside = NativePath(JoinPath(programFolder, "7za"));
    struct stat st {};
    if (::stat(beside.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(beside.c_str(), X_OK) == 0) {
        return beside;
    }
    for (const char* name : {"7za", "7z", "7zz"}) {
        if (auto found = FindOnPath(name))
            return found;
    }
    return std::nullopt;
}

size_t PackersWithinDescriptorLimit(size_t wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::max<size_t>(wanted, 1);
    const size_t total = static_cast<size_t>(limit.rlim_cur);
    const size_t used = OpenDescriptors(total) + kKeptForTheRun;
    const size_t fit = total > used ? (total - used) / kPerPacker : 0;
    return std::clamp<size_t>(fit, 1, std::max<size_t>(wanted, 1));
}

}  // namespace pf
