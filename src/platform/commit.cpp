#include "platform/commit.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/fd_io.h"
#include "platform/paths.h"

namespace pf {
namespace {

using platform_detail::AccessError;
using platform_detail::WriteAll;

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = ".pavrenta.";
constexpr std::string_view kJournalKind = ".res";
constexpr std::string_view kMoveFailed = "Не може да се премести";
// What one copy_file_range call asks for; a small file takes one call and the one that finds
// its end.
constexpr size_t kCopyChunk = size_t{1} << 30;

std::atomic<bool> g_withoutCopyRange{false};

// Unique within the process; the salt keeps a restarted process with the same id apart.
std::string UniquePart() {
    static std::atomic<uint64_t> counter{0};
    static const uint64_t salt = std::random_device{}();
    char text[24];
    std::snprintf(
        text, sizeof text, "%012llx",
        static_cast<unsigned long long>((salt ^ counter.fetch_add(1)) & 0xffffffffffffULL));
    return text;
}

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

bool ProcessRuns(int pid) {
    if (pid == static_cast<int>(::getpid()))
        return true;
    return ::kill(pid, 0) == 0 || errno == EPERM;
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
    const std::string journal = NativePath(TemporaryName(InternalPath(folder), kJournalKind));
    const std::string token =
        "pavrenta.filter reservation " + std::to_string(::getpid()) + " " + UniquePart() + "\n";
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

// A stale journal: its reservation goes if it still holds the journal's content.
void ClearReservation(const fs::path& journal) {
    std::error_code ec;
    const auto size = fs::file_size(journal, ec);
    if (ec || size > 4096)
        return;
    std::string bytes(static_cast<size_t>(size), '\0');
    {
        const int fd = ::open(journal.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        const ssize_t n = ::read(fd, bytes.data(), bytes.size());
        ::close(fd);
        if (n != static_cast<ssize_t>(bytes.size()))
            return;
    }
    const size_t end = bytes.find('\n');
    if (end == std::string::npos || end + 1 >= bytes.size())
        return;
    const std::string token = bytes.substr(0, end + 1);
    const std::string name = bytes.substr(end + 1);
    if (name.find('/') != std::string::npos || name == "." || name == "..")
        return;
    const fs::path reservation = journal.parent_path() / name;
    // A kill between making the reservation and filling it leaves a part of the content (or
    // none); only a file that held exactly such a part could be taken for one of ours.
    struct stat st {};
    if (::lstat(reservation.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<size_t>(st.st_size) > token.size())
        return;
    std::string held(static_cast<size_t>(st.st_size), '\0');
    const int fd = ::open(reservation.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    const ssize_t n = ::read(fd, held.data(), held.size());
    ::close(fd);
    if (n == static_cast<ssize_t>(held.size()) && token.starts_with(held))
        ::unlink(reservation.c_str());
}

}  // namespace

std::string TemporaryName(std::string_view folder, std::string_view kind) {
    std::string name(kPrefix);
    name += std::to_string(::getpid());
    name += '.';
    name += UniquePart();
    name += kind;
    return JoinPath(folder, name);
}

bool IsTemporaryName(std::string_view name, int& pid) {
    if (!name.starts_with(kPrefix))
        return false;
    name.remove_prefix(kPrefix.size());
    size_t digits = 0;
    long long value = 0;
    while (digits < name.size() && digits < 10 && name[digits] >= '0' && name[digits] <= '9') {
        value = value * 10 + (name[digits] - '0');
        ++digits;
    }
    if (digits == 0 || digits >= name.size() || name[digits] != '.' || value <= 0 ||
        value > 0x7fffffff)
        return false;
    pid = static_cast<int>(value);
    return true;
}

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

Status CreatePrivateFolder(std::string_view path) {
    const std::string native = NativePath(path);
    if (::mkdir(native.c_str(), 0700) != 0)
        return AccessError("Не може да се създаде", native, errno);
    return Success();
}

void RemoveTree(std::string_view path) {
    std::error_code ec;
    fs::remove_all(NativePath(path), ec);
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

size_t SweepStaleTemporaries(std::string_view folder) {
    const fs::path root = NativePath(folder);
    std::vector<fs::path> stale;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        std::error_code typeError;
        const bool folderEntry = entry.is_directory(typeError) && !entry.is_symlink(typeError);
        int pid = 0;
        if (IsTemporaryName(name, pid)) {
            if (!ProcessRuns(pid))
                stale.push_back(entry.path());
            if (folderEntry)
                it.disable_recursion_pending();
        } else if (folderEntry && name.starts_with('.')) {
            it.disable_recursion_pending();
        }
    }
    for (const fs::path& path : stale) {
        if (path.string().ends_with(kJournalKind))
            ClearReservation(path);
        std::error_code removeError;
        fs::remove_all(path, removeError);
    }
    return stale.size();
}

}  // namespace pf
