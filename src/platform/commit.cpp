#include "platform/commit.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/fd_io.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace pf {
namespace {

using platform_detail::AccessError;
using platform_detail::WriteAll;

namespace fs = std::filesystem;

constexpr std::string_view kReservationHeader = "pavrenta.filter reservation ";
// In every packing folder, naming it: what tells the sweep that the folder is ours.
constexpr std::string_view kPackingMarker = ".pavrenta.folder";
constexpr std::string_view kMoveFailed = "Не може да се премести";
// What one copy_file_range call asks for; a small file takes one call and the one that finds
// its end.
constexpr size_t kCopyChunk = size_t{1} << 30;

std::atomic<bool> g_withoutCopyRange{false};

std::string ParentOf(const std::string& nativePath) {
    const size_t slash = nativePath.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : nativePath.substr(0, slash);
}

std::string LastPart(const std::string& nativePath) {
    const size_t slash = nativePath.rfind('/');
    return slash == std::string::npos ? nativePath : nativePath.substr(slash + 1);
}

// A name already there: a file makes it taken, anything else (a folder) a failure.
Result<Placed> Taken(const std::string& src, const std::string& dst) {
    struct stat st {};
    if (::lstat(dst.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return AccessError(kMoveFailed, src, EEXIST);
    return Placed::NameTaken;
}

bool Unsupported(int err) {
    return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EPERM;
}

Status WriteNewFile(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return AccessError("Не може да се запише", path, errno);
    const bool written = WriteAll(fd, bytes);
    const int err = errno;
    if (::close(fd) != 0 || !written) {
        ::unlink(path.c_str());
        return AccessError("Не може да се запише", path, written ? errno : err);
    }
    return Success();
}

// The journal beside a reservation holds the reservation's content and, after it, the final
// name; the sweep removes the final name only when it still holds exactly that content.
Result<Placed> PlaceByReservation(const std::string& src, const std::string& dst) {
    const std::string folder = ParentOf(dst);
    const std::string journal =
        NativePath(TemporaryName(InternalPath(folder), TemporaryKind::Journal));
    // The journal's own name makes the content unique.
    const std::string token = std::string(kReservationHeader) + LastPart(journal) + "\n";
    if (Status noted = WriteNewFile(journal, token + LastPart(dst)); !noted)
        return noted.error();
    const int fd = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int err = errno;
        ::unlink(journal.c_str());
        if (err == EEXIST)
            return Taken(src, dst);
        return AccessError(kMoveFailed, src, err);
    }
    const bool reserved = WriteAll(fd, token);
    int err = errno;
    if (::close(fd) != 0 && reserved)
        err = errno;
    if (!reserved || ::rename(src.c_str(), dst.c_str()) != 0) {
        err = reserved ? errno : err;
        ::unlink(dst.c_str());
        ::unlink(journal.c_str());
        return AccessError(kMoveFailed, src, err);
    }
    ::unlink(journal.c_str());
    return Placed::Done;
}

// Up to limit bytes of the plain file name in folder fd, never through a link; nothing for a
// larger file or any other kind.
std::optional<std::string> ReadSmallFile(int folder, const std::string& name, size_t limit) {
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::optional<std::string> bytes;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= limit) {
        std::string held(static_cast<size_t>(st.st_size), '\0');
        if (::read(fd, held.data(), held.size()) == static_cast<ssize_t>(held.size()))
            bytes = std::move(held);
    }
    ::close(fd);
    return bytes;
}

// A stale journal in folder fd: its reservation goes if it still holds the journal's content.
void ClearReservation(int folder, const std::string& journal) {
    const std::optional<std::string> bytes = ReadSmallFile(folder, journal, 4096);
    if (!bytes)
        return;
    const size_t end = bytes->find('\n');
    if (end == std::string::npos || end + 1 >= bytes->size())
        return;
    const std::string token = bytes->substr(0, end + 1);
    const std::string name = bytes->substr(end + 1);
    if (token != std::string(kReservationHeader) + journal + "\n" ||
        name.find('/') != std::string::npos || name == "." || name == "..")
        return;
    // A kill between making the reservation and filling it leaves a part of the content (or
    // none); only a file that held exactly such a part could be taken for one of ours.
    const std::optional<std::string> held = ReadSmallFile(folder, name, token.size());
    if (held && token.starts_with(*held))
        ::unlinkat(folder, name.c_str(), 0);
}

}  // namespace

Result<SourceFile> SourceFile::Open(std::string_view path) {
    std::string native = NativePath(path);
    // Without waiting for the writer of a named pipe; only a file or a folder is taken.
    const int fd = ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return AccessError("Не може да се прочете", native, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return AccessError("Не може да се прочете", native, err);
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        ::close(fd);
        return MakeError(ErrorNumber::FileAccess,
                         "Не може да се прочете " + native + " (не е обикновен файл)");
    }
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0)
        (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    SourceFile file(fd, std::move(native));
    file.m_folder = S_ISDIR(st.st_mode);
    file.m_modified = st.st_mtim;
    return file;
}

SourceFile::SourceFile(SourceFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_folder(other.m_folder),
      m_modified(other.m_modified),
      m_native(std::move(other.m_native)) {}

SourceFile& SourceFile::operator=(SourceFile&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_folder = other.m_folder;
        m_modified = other.m_modified;
        m_native = std::move(other.m_native);
    }
    return *this;
}

SourceFile::~SourceFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void SetCopyWithoutCopyRange(bool without) {
    g_withoutCopyRange.store(without);
}

Status CopyFileNew(std::string_view from, std::string_view to) {
    Result<SourceFile> source = SourceFile::Open(from);
    if (!source)
        return source.error();
    return CopyFileNew(*source, to);
}

namespace {

// The bytes of in from its start to out; 0, or the errno of the failure with reading set when
// it was the read that failed.
int CopyBytes(int in, int out, bool& reading) {
    off_t offset = 0;
    bool plain = g_withoutCopyRange.load(std::memory_order_relaxed);
    reading = false;
    while (!plain) {
        const ssize_t n = ::copy_file_range(in, &offset, out, nullptr, kCopyChunk, 0);
        if (n > 0)
            continue;
        if (n == 0)
            return 0;
        if (errno == EINTR)
            continue;
        // Refused by the file systems: nothing was written, so plain copying starts afresh.
        if (offset == 0 &&
            (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
            plain = true;
            break;
        }
        return errno;
    }
    // Not zeroed: for small files clearing the buffer costs more than the copy.
    constexpr size_t kBufferSize = 1 << 17;
    const std::unique_ptr<char[]> buf(new char[kBufferSize]);
    for (;;) {
        const ssize_t n = ::pread(in, buf.get(), kBufferSize, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            reading = true;
            return errno;
        }
        if (n == 0)
            return 0;
        if (!WriteAll(out, std::string_view(buf.get(), static_cast<size_t>(n))))
            return errno;
        offset += n;
    }
}

}  // namespace

Status CopyFileNew(const SourceFile& from, std::string_view to) {
    const std::string& src = from.m_native;
    const std::string dst = NativePath(to);
    if (from.m_folder)
        return AccessError("Не може да се прочете", src, EISDIR);
    const int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0)
        return AccessError("Не може да се запише", dst, errno);
    const auto fail = [&](std::string_view what, const std::string& path, int err) -> Status {
        ::close(out);
        ::unlink(dst.c_str());
        return AccessError(what, path, err);
    };
    bool reading = false;
    if (const int err = CopyBytes(from.m_fd, out, reading); err != 0)
        return reading ? fail("Не може да се прочете", src, err)
                       : fail("Не може да се запише", dst, err);
    const struct timespec times[2] = {{0, UTIME_OMIT}, from.m_modified};
    if (::futimens(out, times) != 0)
        return fail("Не може да се запише", dst, errno);
    if (::close(out) != 0) {
        const int err = errno;
        ::unlink(dst.c_str());
        return AccessError("Не може да се запише", dst, err);
    }
    return Success();
}

bool UnnamedCopy::Open(std::string_view folder) {
    m_folder = NativePath(folder);
    m_fd = ::open(m_folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    return m_fd >= 0;
}

Status UnnamedCopy::Fill(const SourceFile& from) {
    if (from.m_folder)
        return AccessError("Не може да се прочете", from.m_native, EISDIR);
    bool reading = false;
    if (const int err = CopyBytes(from.m_fd, m_fd, reading); err != 0) {
        return reading ? AccessError("Не може да се прочете", from.m_native, err)
                       : AccessError("Не може да се запише", m_folder, err);
    }
    const struct timespec times[2] = {{0, UTIME_OMIT}, from.m_modified};
    if (::futimens(m_fd, times) != 0)
        return AccessError("Не може да се запише", m_folder, errno);
    return Success();
}

UnnamedCopy::UnnamedCopy(UnnamedCopy&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_folder(std::move(other.m_folder)) {}

UnnamedCopy::~UnnamedCopy() {
    if (m_fd >= 0)
        ::close(m_fd);
}

Result<Placed> UnnamedCopy::Place(std::string_view finalPath) const {
    const std::string dst = NativePath(finalPath);
    // Through /proc needs no privilege; the descriptor itself (AT_EMPTY_PATH) may.
    const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
    int rc = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, dst.c_str(), AT_SYMLINK_FOLLOW);
    if (rc != 0 && errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0)
        rc = ::linkat(m_fd, "", AT_FDCWD, dst.c_str(), AT_EMPTY_PATH);
    if (rc == 0)
        return Placed::Done;
    if (errno == EEXIST)
        return Taken(self, dst);
    return AccessError(kMoveFailed, dst, errno);
}

Status CreateTemporaryFolder(std::string_view path) {
    const std::string native = NativePath(path);
    if (::mkdir(native.c_str(), 0700) != 0)
        return AccessError("Не може да се създаде", native, errno);
    const std::string marker = native + "/" + std::string(kPackingMarker);
    if (Status written = WriteNewFile(marker, LastPart(native) + "\n"); !written) {
        ::rmdir(native.c_str());
        return written;
    }
    return Success();
}

Status RemoveTemporaryFolder(std::string_view path, std::initializer_list<std::string_view> files) {
    const std::string native = NativePath(path);
    const std::string marker = native + "/" + std::string(kPackingMarker);
    for (std::string_view file : files) {
        const std::string inside = NativePath(file);
        if (::unlink(inside.c_str()) != 0 && errno != ENOENT)
            return AccessError("Не може да се изтрие", inside, errno);
    }
    if (::unlink(marker.c_str()) != 0 && errno != ENOENT)
        return AccessError("Не може да се изтрие", marker, errno);
    if (::rmdir(native.c_str()) == 0 || errno == ENOENT)
        return Success();
    if (errno != ENOTEMPTY && errno != EEXIST)
        return AccessError("Не може да се изтрие", native, errno);
    // What 7-Zip left beside the archive, which only a listing finds.
    std::error_code ec;
    fs::remove_all(native, ec);
    if (ec)
        return AccessError("Не може да се изтрие", native, ec.value());
    return Success();
}

bool OnOneFileSystem(std::string_view a, std::string_view b) {
    struct stat first {
    }, second{};
    return ::stat(NativePath(a).c_str(), &first) == 0 &&
           ::stat(NativePath(b).c_str(), &second) == 0 && first.st_dev == second.st_dev;
}

Status CopyModificationTime(std::string_view like, std::string_view path) {
    const std::string from = NativePath(like);
    const std::string to = NativePath(path);
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0)
        return AccessError("Не може да се прочете", from, errno);
    const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    if (::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0)
        return AccessError("Не може да се запише", to, errno);
    return Success();
}

Result<int64_t> ModificationSeconds(std::string_view path) {
    const std::string native = NativePath(path);
    struct stat st {};
    if (::stat(native.c_str(), &st) != 0)
        return AccessError("Не може да се прочете", native, errno);
    return static_cast<int64_t>(st.st_mtim.tv_sec);
}

Result<Placed> PlaceWithoutReplacing(std::string_view from, std::string_view finalPath,
                                     NoReplaceWay first) {
    const std::string src = NativePath(from);
    const std::string dst = NativePath(finalPath);
    if (first == NoReplaceWay::RenameFlag) {
        if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0)
            return Placed::Done;
        if (errno == EEXIST)
            return Taken(src, dst);
        if (!Unsupported(errno))
            return AccessError(kMoveFailed, src, errno);
        first = NoReplaceWay::HardLink;
    }
    if (first == NoReplaceWay::HardLink) {
        if (::link(src.c_str(), dst.c_str()) == 0) {
            // Both names hold the complete file now; a temporary left behind is swept later.
            ::unlink(src.c_str());
            return Placed::Done;
        }
        if (errno == EEXIST)
            return Taken(src, dst);
        if (!Unsupported(errno))
            return AccessError(kMoveFailed, src, errno);
    }
    return PlaceByReservation(src, dst);
}

namespace {

struct Entry {
    std::string name;
    struct stat st {};
};

// Entries of a folder that the walk looks at: its own temporaries, and the folders it may
// enter. Plain files of other names need no look (a mirror holds many).
bool WorthALook(std::string_view name, unsigned char type) {
    if (ParseTemporaryName(name))
        return true;
    return !name.starts_with('.') && (type == DT_DIR || type == DT_UNKNOWN);
}

bool Every(std::string_view, unsigned char) {
    return true;
}

// The entries of the open folder fd (its own stays open) that `wanted` takes, each as lstat
// sees it; "." and ".." and entries gone meanwhile are left out. False when the folder
// cannot be read.
bool ReadEntries(int fd, std::vector<Entry>& entries,
                 bool (*wanted)(std::string_view, unsigned char)) {
    const int copy = ::dup(fd);
    if (copy < 0)
        return false;
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        ::close(copy);
        return false;
    }
    errno = 0;
    while (const dirent* found = ::readdir(dir)) {
        const std::string_view name = found->d_name;
        if (name == "." || name == ".." || !wanted(name, found->d_type)) {
            errno = 0;
            continue;
        }
        Entry entry{std::string(name), {}};
        if (::fstatat(fd, entry.name.c_str(), &entry.st, AT_SYMLINK_NOFOLLOW) == 0)
            entries.push_back(std::move(entry));
        errno = 0;
    }
    const bool read = errno == 0;
    ::closedir(dir);
    return read;
}

// Walks a target folder on its own file system, by descriptors, so that no link or renamed
// folder can lead it anywhere else.
class Sweep {
  public:
    explicit Sweep(dev_t device) : m_device(device) {}

    void Folder(int fd, const std::string& path) {
        std::vector<Entry> entries;
        if (!ReadEntries(fd, entries, WorthALook))
            Problem("Не може да се прочете", path, errno);
        for (const Entry& entry : entries) {
            if (entry.st.st_dev != m_device)
                continue;
            const std::string inside = path + "/" + entry.name;
            if (const auto parts = ParseTemporaryName(entry.name)) {
                if (!ProcessAlive(parts->pid, parts->startTime))
                    Temporary(fd, entry, parts->kind, inside);
                continue;
            }
            // A hidden folder is the user's own business (or another program's).
            if (!S_ISDIR(entry.st.st_mode) || entry.name.starts_with('.'))
                continue;
            const int sub = OpenFolder(fd, entry, inside);
            if (sub < 0)
                continue;
            Folder(sub, inside);
            ::close(sub);
        }
    }

    SweepOutcome& Outcome() { return m_outcome; }

  private:
    // The folder that entry names, when it still is that folder.
    int OpenFolder(int parent, const Entry& entry, const std::string& path) {
        const int fd =
            ::openat(parent, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno != ENOENT && errno != EACCES)
                Problem("Не може да се прочете", path, errno);
            return -1;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_dev != entry.st.st_dev || st.st_ino != entry.st.st_ino) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    void Temporary(int fd, const Entry& entry, TemporaryKind kind, const std::string& path) {
        if (kind == TemporaryKind::PackingFolder) {
            if (S_ISDIR(entry.st.st_mode))
                PackingFolder(fd, entry, path);
            return;
        }
        // Only a plain file: a link or a folder of such a name is none of ours.
        if (!S_ISREG(entry.st.st_mode))
            return;
        if (kind == TemporaryKind::Journal)
            ClearReservation(fd, entry.name);
        if (Remove(fd, entry.name, path, 0))
            ++m_outcome.removed;
    }

    // Goes when it holds nothing, or its marker and plain files besides, or only the start of
    // its marker (killed while the marker was written, before anything else could be put in).
    void PackingFolder(int parent, const Entry& entry, const std::string& path) {
        const int fd = OpenFolder(parent, entry, path);
        if (fd < 0)
            return;
        std::vector<Entry> entries;
        bool ours = ReadEntries(fd, entries, Every);
        bool marked = false;
        bool begun = false;
        for (const Entry& inside : entries) {
            if (inside.name == kPackingMarker) {
                const std::string whole = entry.name + "\n";
                const auto marker = ReadSmallFile(fd, inside.name, 4096);
                marked = marker && *marker == whole;
                begun = marker && marker->size() < whole.size() && whole.starts_with(*marker);
            }
            ours = ours && S_ISREG(inside.st.st_mode) && inside.st.st_dev == m_device;
        }
        marked = marked || (begun && entries.size() == 1);
        if (!ours || (!marked && !entries.empty())) {
            m_outcome.problems.push_back("Папката " + path +
                                         " не е изтрита: не всичко в нея е от програмата");
            ::close(fd);
            return;
        }
        bool emptied = true;
        for (const Entry& inside : entries) {
            if (inside.name != kPackingMarker)
                emptied = Remove(fd, inside.name, path + "/" + inside.name, 0) && emptied;
        }
        if (marked)
            emptied = Remove(fd, std::string(kPackingMarker),
                             path + "/" + std::string(kPackingMarker), 0) &&
                      emptied;
        ::close(fd);
        if (emptied && Remove(parent, entry.name, path, AT_REMOVEDIR))
            ++m_outcome.removed;
    }

    // True when the name is gone; a failure is told.
    bool Remove(int fd, const std::string& name, const std::string& path, int flags) {
        if (::unlinkat(fd, name.c_str(), flags) == 0 || errno == ENOENT)
            return true;
        Problem("Не може да се изтрие", path, errno);
        return false;
    }

    void Problem(std::string_view what, const std::string& path, int err) {
        m_outcome.problems.push_back(std::string(what) + " " + path + " (" + std::strerror(err) +
                                     ")");
    }

    const dev_t m_device;
    SweepOutcome m_outcome;
};

}  // namespace

SweepOutcome SweepStaleTemporaries(std::string_view folder) {
    std::string native = NativePath(folder);
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    // The folder the user named may be a link; what lies under it is not followed.
    const int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return {};
    }
    Sweep sweep(st.st_dev);
    sweep.Folder(fd, native == "/" ? "" : native);
    ::close(fd);
    return std::move(sweep.Outcome());
}
}  // namespace pf
