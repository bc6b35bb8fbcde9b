/*
 * Replaces a file by filling a temporary one in the same folder and renaming it over the target,
 * so a reader finds either the old contents or the new. The folder is made first; the temporary is
 * written, synced and closed before the rename, and the folder is synced last. A failure up to the
 * rename leaves the target as it was.
 */
#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/fd_io.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/program_folder.h"

namespace pf {

using platform_detail::AccessError;
using platform_detail::WriteAll;

std::string UserConfigFolder() {
    const char* value = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (value != nullptr && value[0] == '/')
        base = value;
    else
        base = FolderSources::FromSystem({}).home + "/.config";
    return JoinPath(InternalPath(base), kDataFolderName);
}

namespace {

// The folder of a native path, without its closing separator.
std::string FolderOf(const std::string& native) {
    const size_t slash = native.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string(slash == 0 ? "/" : ".")
                                                    : native.substr(0, slash);
}

// Goes up to the parent only on ENOENT, then tries again; the climb ends at "/" or ".". EEXIST
// counts as success both times, since another process may create the folder in between.
Status MakePrivateFolder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST)
        return Success();
    if (errno != ENOENT)
        return AccessError("Не може да се създаде", folder, errno);
    if (Status parent = MakePrivateFolder(FolderOf(folder)); !parent)
        return parent;
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST)
        return Success();
    return AccessError("Не може да се създаде", folder, errno);
}

}  // namespace

Status WritePrivateFile(std::string_view path, std::string_view bytes) {
    const std::string native = NativePath(path);
    const std::string folder = FolderOf(native);
    if (Status made = MakePrivateFolder(folder); !made)
        return made;
    std::string temporary;
    int fd = -1;
    // O_EXCL refuses a name already taken, even by a link, so EEXIST asks for another name; other
    // errors end the loop at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = NativePath(TemporaryName(InternalPath(folder), TemporaryKind::File));
        // The umask can only take bits away: the file is never more than 0600.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return AccessError("Не може да се запише", native, errno);
    const bool written = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    // Saved here because close may overwrite errno; below, err is likewise taken before unlink can
    // change it.
    const int writeError = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), native.c_str()) != 0) {
        const int err = !written ? writeError : errno;
        ::unlink(temporary.c_str());
        return AccessError("Не може да се запише", native, err);
    }
    (void)SyncFolderOf(native);
    return Success();
}

bool IsPrivateFile(std::string_view path) {
    struct stat st {};
    // Any group or other bit fails the test: 0640 & 077 leaves 040, while 0600 leaves 0.
    return ::stat(NativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           (st.st_mode & 077) == 0;
}

}  // namespace pf
