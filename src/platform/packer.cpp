#include "platform/packer.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/process.h"

namespace pf {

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

}  // namespace pf
