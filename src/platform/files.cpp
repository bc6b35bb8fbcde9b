/*
 * Carries out the program's file work on POSIX calls: bounded and positioned reads, atomic
 * replacement, renames, folder creation and the naming of temporary files. A path is first turned
 * by NativePath into the system's form, and a failed system call is reported with its errno.
 * ReadFileChunks, ReadFileBytes and RandomAccessFile open through OpenOrdinaryFile, so they never
 * wait on a pipe or read a device. Replacing writers fill a TempFile beside the target and rename
 * it over the target only when it is complete; until then the old file is untouched. StagedFile
 * splits this into Write and a later PutInPlace.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <utility>

#include "base/utf8.h"
#include "platform/fd_io.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace pf {
namespace {

using platform_detail::AccessError;
using platform_detail::WriteAll;

// The system reads a path only up to a NUL character, so such a path would name another one.
bool HoldsNul(std::string_view path) {
    return path.find('\0') != std::string_view::npos;
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    // The descriptor must be open, because the destructor closes it without a check; callers build
    // this only after a successful open.
    explicit Descriptor(int d) : fd(d) {}
    ~Descriptor() { ::close(fd); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
};

// Serves the error text of OpenOrdinaryFile, which has already ruled out regular files; a regular
// mode would fall through to the last answer.
std::string_view KindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return "папка";
    if (S_ISFIFO(mode))
        return "именуван канал";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "устройство";
    if (S_ISSOCK(mode))
        return "сокет";
    return "непознат вид";
}

// Opens an ordinary file for reading, and nothing else. O_NONBLOCK keeps open() from waiting
// for the writer of a named pipe (or for a device); the file's type is then looked at, and the
// flag is taken off again for the file's reads.
Result<int> OpenOrdinaryFile(const std::string& native, struct stat& st) {
    const int fd = ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return AccessError("Не може да се отвори", native, errno);
    if (::fstat(fd, &st) != 0) {
        // errno is kept before close, which may overwrite it.
        const int err = errno;
        ::close(fd);
        return AccessError("Не може да се прочете", native, err);
    }
    // The type comes from the open descriptor, not from the path, so the file checked is the file
    // read even if the name is given to another one meanwhile.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return MakeError(ErrorNumber::FileAccess,
                         "Не може да се прочете " + native +
                             " (не е обикновен файл: " + std::string(KindOf(st.st_mode)) + ")");
    }
    // A failure to read or change the flags is no error: the descriptor is returned as it is.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// A larger unit is used only when it divides the size exactly, so the number shown is never
// rounded: 3145728 gives "3 MB", 1572864 gives "1536 KB", and 1500 stays in bytes.
std::string SizeText(uint64_t bytes) {
    if (bytes >= (uint64_t{1} << 20) && bytes % (uint64_t{1} << 20) == 0)
        return std::to_string(bytes >> 20) + " MB";
    if (bytes >= (uint64_t{1} << 10) && bytes % (uint64_t{1} << 10) == 0)
        return std::to_string(bytes >> 10) + " KB";
    return std::to_string(bytes) + " байта";
}

Error TooLarge(const std::string& native, uint64_t maxBytes) {
    return MakeError(ErrorNumber::Overflow, "Не може да се прочете " + native +
                                                " (файлът е твърде голям: над " +
                                                SizeText(maxBytes) + ")");
}

// The same, for a file of at most maxBytes by its size.
Result<int> OpenOrdinaryFileWithin(const std::string& native, uint64_t maxBytes, struct stat& st) {
    auto fd = OpenOrdinaryFile(native, st);
    // An early refusal before anything is read. The size can still grow afterwards, so the readers
    // also hold to the limit while they read.
    if (fd && static_cast<uint64_t>(st.st_size) > maxBytes) {
        ::close(*fd);
        return TooLarge(native, maxBytes);
    }
    return fd;
}

// Writes what the producer hands over: nothing when all went, else the errno of the write that
// failed (0 when the producer itself gave up).
std::optional<int> WriteProduced(int fd, const ContentProducer& produce) {
    // The producer's own result decides: it must return false once a write has returned false,
    // since err is looked at only then. An err still 0 at that point means that no write failed.
    int err = 0;
    const bool written = produce([&](std::string_view piece) {
        if (WriteAll(fd, piece))
            return true;
        err = errno;
        return false;
    });
    return written ? std::nullopt : std::optional<int>(err);
}

constexpr std::string_view kTemporaryPrefix = ".pavrenta.";

// The table is used both ways: SuffixOf writes the suffix, ParseTemporaryName reads the kind back
// from it. The suffixes must therefore differ, and changing one makes files left under the old
// suffix unrecognised.
struct KindName {
    TemporaryKind kind;
    std::string_view suffix;
};
constexpr KindName kKindNames[] = {
    {TemporaryKind::File, ".tmp"},      {TemporaryKind::Staged, ".new"},
    {TemporaryKind::Download, ".part"}, {TemporaryKind::PackingFolder, ".dir"},
    {TemporaryKind::Journal, ".res"},
};

std::string_view SuffixOf(TemporaryKind kind) {
    for (const KindName& k : kKindNames) {
        if (k.kind == kind)
            return k.suffix;
    }
    // Reached only by a kind missing from the table; its files would parse back as
    // TemporaryKind::File.
    return ".tmp";
}

// 64 bits that no other name of this process repeats: splitmix64 of a counter from a random
// start, a bijection, so names differ within the process, and others cannot foresee them.
uint64_t RandomPart() {
    // Drawn once, on the first call, from two values of the random device, one for each half of
    // the 64 bits. A forked child inherits seed and counter, but the pid in the name keeps its
    // names apart.
    static const uint64_t seed = [] {
        std::random_device device;
        return (static_cast<uint64_t>(device()) << 32) ^ device();
    }();
    static std::atomic<uint64_t> counter{0};
    // The multiplier is odd, so different counter values stay different modulo 2^64. Relaxed order
    // is enough: only the uniqueness of each fetched value matters, and no other data is published
    // through the counter.
    uint64_t z = seed + counter.fetch_add(1, std::memory_order_relaxed) * 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// The last part of a new temporary name of this process.
std::string TemporaryFileName(TemporaryKind kind) {
    char text[80];
    // Pid 4711, start time 98765 and random part 0x2a give
    // ".pavrenta.4711.98765.000000000000002a.tmp" for a File. ParseTemporaryName expects exactly
    // this form, with 16 lowercase hex digits, so both must change together. The longest text is
    // far below 80 characters.
    std::snprintf(text, sizeof text, "%d.%llu.%016llx", static_cast<int>(::getpid()),
                  static_cast<unsigned long long>(OwnStartTime()),
                  static_cast<unsigned long long>(RandomPart()));
    std::string name(kTemporaryPrefix);
    name += text;
    name += SuffixOf(kind);
    return name;
}

// A decimal number of at most maxDigits digits without a leading zero (but "0" itself).
template <typename T>
bool TakeNumber(std::string_view& text, size_t maxDigits, T& value) {
    // When the text is digits to its end the search gives npos, and min turns that into the
    // length. From "4711.98" with maxDigits 10, four digits are taken, value becomes 4711 and
    // ".98" is left in text; "007" is refused, and text is then unchanged.
    const size_t digits = std::min(text.find_first_not_of("0123456789"), text.size());
    if (digits == 0 || digits > maxDigits || (digits > 1 && text[0] == '0'))
        return false;
    // The digit count alone does not rule out overflow: twenty nines pass it but do not fit in 64
    // bits, and from_chars reports that.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + digits, value);
    if (ec != std::errc() || end != text.data() + digits)
        return false;
    text.remove_prefix(digits);
    return true;
}

// A temporary file beside the target; the caller renames it into place or removes it.
class TempFile {
  public:
    // Opened with the mode of an ordinary new file (the umask applies), under a name no other
    // writer uses: O_EXCL refuses one that exists, and the next name is tried.
    TempFile(const std::string& target, TemporaryKind kind) {
        // The file is made in the target's own folder because rename cannot cross file systems.
        // "/a/b.txt" gives "/a/", and a bare "b.txt" gives an empty prefix, the current folder.
        const size_t slash = target.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
        for (int attempt = 0; attempt < 100; ++attempt) {
            m_name = folder + TemporaryFileName(kind);
            m_fd = ::open(m_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            m_opened = m_fd >= 0;
            // Any error but a taken name ends the attempts. The constructor reports nothing
            // itself: fd() stays negative, and the caller must check it and read errno at once.
            if (m_opened || errno != EEXIST)
                return;
        }
    }
    ~TempFile() {
        if (m_fd >= 0)
            ::close(m_fd);
        // m_opened is kept apart from m_fd because Close sets m_fd to -1 while the file still has
        // to be removed. A name that was never opened here is not unlinked: it may belong to
        // another writer.
        if (m_opened && !m_committed)
            ::unlink(m_name.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return m_fd; }
    const std::string& name() const { return m_name; }
    bool Close(bool sync) {
        // After a failed fsync the descriptor stays open and the destructor closes it.
        if (sync && ::fsync(m_fd) != 0)
            return false;
        const int rc = ::close(m_fd);
        // Forgotten whatever close returned: the number may already be free for reuse, and a
        // second close could hit a file opened since.
        m_fd = -1;
        return rc == 0;
    }
    bool Rename(const std::string& target) {
        if (::rename(m_name.c_str(), target.c_str()) != 0)
            return false;
        // Set only after success, so a failed rename leaves the file to the destructor, or to
        // another try.
        m_committed = true;
        return true;
    }
    // The order matters: with sync, the content is on disk before the name points to it, so a
    // crash does not leave the target's name on unwritten data.
    bool Commit(const std::string& target, bool sync) { return Close(sync) && Rename(target); }
    // The file stays on disk whatever happens to this object.
    void Keep() { m_committed = true; }

  private:
    std::string m_name;
    int m_fd = -1;
    bool m_opened = false;
    bool m_committed = false;
};

// A replaced file keeps its mode (0600 for private settings, 0444 for a file kept read-only)
// and, where we may, its owner. A new file takes the usual mode.
void KeepModeOf(const std::string& native, int fd) {
    // Both writers that use this call it before the first byte is written, so the content of a
    // private file does not lie under the wider mode of a new one. With no regular file at the
    // target nothing is changed.
    struct stat st {};
    if (::stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    (void)::fchmod(fd, st.st_mode & 07777);
    struct stat mine {};
    // Another owner needs a privilege that a user seldom has; the file is then the user's.
    if (::fstat(fd, &mine) == 0 && (mine.st_uid != st.st_uid || mine.st_gid != st.st_gid) &&
        ::fchown(fd, st.st_uid, st.st_gid) != 0)
        return;
}

}  // namespace

// Anything but a folder counts, devices and pipes included. stat follows links, so a link to a
// missing file does not exist here.
bool FileExists(std::string_view path) {
    struct stat st {};
    return ::stat(NativePath(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FolderExists(std::string_view path) {
    if (HoldsNul(path))
        return false;
    struct stat st {};
    return ::stat(NativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<uint64_t> FileSize(std::string_view path) {
    const std::string native = NativePath(path);
    struct stat st {};
    if (::stat(native.c_str(), &st) != 0)
        return AccessError("Не може да се прочете", native, errno);
    return static_cast<uint64_t>(st.st_size);
}

// Device and inode tell which file it is, size and modification time tell its state. The time is
// one count of nanoseconds: 5 s and 7 ns become 5000000007.
std::optional<FileIdentity> IdentityOfFile(std::string_view path) {
    struct stat st {};
    if (::stat(NativePath(path).c_str(), &st) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                        static_cast<uint64_t>(st.st_size),
                        static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Each piece lies in one reused buffer, so it is valid only during the call of consume. After an
// error the pieces already handed over are an incomplete file and the caller must drop them.
// chunkSize must be above 0, since a read of 0 bytes looks like the end.
Status ReadFileChunks(std::string_view path, const std::function<void(std::string_view)>& consume,
                      uint64_t maxBytes, size_t chunkSize) {
    const std::string native = NativePath(path);
    struct stat st {};
    auto fd = OpenOrdinaryFileWithin(native, maxBytes, st);
    if (!fd)
        return fd.error();
    const Descriptor file(*fd);
    // Not zero-filled: a small file then touches only the pages it is read into.
    const auto buf = std::make_unique_for_overwrite<char[]>(chunkSize);
    uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(file.fd, buf.get(), chunkSize);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return AccessError("Не може да се прочете", native, errno);
        }
        if (n == 0)
            break;
        total += static_cast<uint64_t>(n);
        // Checked before consume, which thus never gets more than maxBytes in all. With a limit of
        // 10 and chunks of 8, the first 8 bytes are passed on; a further 5 make 13, and the piece
        // is refused.
        if (total > maxBytes)
            return TooLarge(native, maxBytes);
        consume(std::string_view(buf.get(), static_cast<size_t>(n)));
    }
    return Success();
}

// No limit on size here; the size kept is the one at opening and does not follow later changes.
Result<RandomAccessFile> RandomAccessFile::Open(std::string_view path) {
    std::string native = NativePath(path);
    struct stat st {};
    auto fd = OpenOrdinaryFile(native, st);
    if (!fd)
        return fd.error();
    return RandomAccessFile(*fd, static_cast<uint64_t>(st.st_size), std::move(native));
}

RandomAccessFile::RandomAccessFile(RandomAccessFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_size(other.m_size),
      m_native(std::move(other.m_native)) {}

RandomAccessFile::~RandomAccessFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

// pread takes its own offset and moves no shared position, so calls do not disturb each other.
// Fewer than n bytes come back only at the end of the file: at offset 90 of a 100-byte file, a
// request for 20 returns 10, and one past the end returns 0.
Result<size_t> RandomAccessFile::ReadAt(uint64_t offset, char* buffer, size_t n) const {
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(m_fd, buffer + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return AccessError("Не може да се прочете", m_native, errno);
        }
        if (r == 0)
            break;
        done += static_cast<size_t>(r);
    }
    return done;
}

Result<std::string> ReadFileBytes(std::string_view path, uint64_t maxBytes) {
    const std::string native = NativePath(path);
    struct stat st {};
    auto fd = OpenOrdinaryFileWithin(native, maxBytes, st);
    if (!fd)
        return fd.error();
    const Descriptor file(*fd);
    // Read straight into the result, sized by the file with a byte to spare so that the end
    // shows in the next read; a file that grows meanwhile is read on to its new end, but never
    // past a byte over the limit.
    const size_t most = maxBytes < SIZE_MAX ? static_cast<size_t>(maxBytes) + 1 : SIZE_MAX;
    // A file of 10000 bytes gets 10001: the first read may fill 10000 and the next finds the end
    // in the spare byte, without growing. The floor of 4096 serves files whose reported size is 0
    // or small, and the cap is one byte over the limit.
    std::string out(std::min(std::max<size_t>(static_cast<size_t>(st.st_size) + 1, 4096), most),
                    '\0');
    size_t used = 0;
    for (;;) {
        if (used == out.size()) {
            // A buffer full at the cap holds one byte more than maxBytes allows, which proves the
            // file too large.
            if (used == most)
                return TooLarge(native, maxBytes);
            // Doubles up to the cap; the comparison with half the cap also keeps the doubling from
            // overflowing. With a cap of 10001 the sizes run 4096, 8192, 10001.
            out.resize(out.size() <= most / 2 ? out.size() * 2 : most);
        }
        const ssize_t n = ::read(file.fd, out.data() + used, out.size() - used);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return AccessError("Не може да се прочете", native, errno);
        }
        if (n == 0)
            break;
        used += static_cast<size_t>(n);
    }
    if (used > maxBytes)
        return TooLarge(native, maxBytes);
    out.resize(used);
    return out;
}

Status WriteFileAtomic(std::string_view path, const ContentProducer& produce, Links links) {
    // rename replaces a link itself, not what it points to. Following the links first keeps them
    // and replaces the file at their end; otherwise a link at path gives way to a regular file.
    const std::string native = links == Links::Follow ? FollowLinks(path) : NativePath(path);
    TempFile tmp(native, TemporaryKind::File);
    if (tmp.fd() < 0)
        return AccessError("Не може да се запише", native, errno);
    KeepModeOf(native, tmp.fd());
    // Returning here destroys tmp, which removes the unfinished file.
    if (const auto err = WriteProduced(tmp.fd(), produce))
        return AccessError("Не може да се запише", native, *err);
    if (!tmp.Commit(native, true))
        return AccessError("Не може да се запише", native, errno);
    return Success();
}

Status WriteFileAtomic(std::string_view path, std::string_view bytes, Links links) {
    return WriteFileAtomic(
        path, [&](const ContentWriter& write) { return write(bytes); }, links);
}

// Gives the file-local TempFile a name that StagedFile can hold through a pointer.
struct StagedFile::Temporary : TempFile {
    using TempFile::TempFile;
};

StagedFile::StagedFile(std::unique_ptr<Temporary> file, std::string target)
    : m_file(std::move(file)), m_target(std::move(target)) {}
// Defaulted here, where Temporary is complete, because unique_ptr needs the full type to destroy
// it.
StagedFile::StagedFile(StagedFile&&) noexcept = default;
StagedFile::~StagedFile() = default;

// Does all of an atomic write but the rename: the content is synced and closed under its temporary
// name, and the resolved target is remembered. An object dropped without PutInPlace or Keep
// removes its file.
Result<StagedFile> StagedFile::Write(std::string_view path, const ContentProducer& produce) {
    std::string target = FollowLinks(path);
    auto file = std::make_unique<Temporary>(target, TemporaryKind::Staged);
    if (file->fd() < 0)
        return AccessError("Не може да се запише", target, errno);
    KeepModeOf(target, file->fd());
    if (const auto err = WriteProduced(file->fd(), produce))
        return AccessError("Не може да се запише", target, *err);
    if (!file->Close(true))
        return AccessError("Не може да се запише", target, errno);
    return StagedFile(std::move(file), std::move(target));
}

const std::string& StagedFile::StagedPath() const {
    return m_file->name();
}

// Leaves the file under StagedPath after this object is gone; removing or renaming it is then up
// to the caller.
void StagedFile::Keep() {
    m_file->Keep();
}

// Only a rename, as the content was synced by Write. After a failure the staged file is still
// there and the call can be repeated.
Status StagedFile::PutInPlace() {
    if (!m_file->Rename(m_target))
        return AccessError("Не може да се запише", m_target, errno);
    return Success();
}

// Syncing a file does not cover its entry in the folder; a new or renamed name is sure to last
// through a crash only once the folder is synced too.
Status SyncFolderOf(std::string_view nativePath) {
    const size_t slash = nativePath.rfind('/');
    // "a/b" gives "a/", "/b" gives "/", and a name without a slash gives the current folder.
    const std::string folder =
        slash == std::string_view::npos ? "." : std::string(nativePath.substr(0, slash + 1));
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return AccessError("Не може да се запише", folder, errno);
    // EINVAL means that the file system cannot sync a folder, which counts as done.
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    const int err = errno;
    ::close(fd);
    if (!synced)
        return AccessError("Не може да се запише", folder, err);
    return Success();
}

// Returns the first name that is not a link, even if nothing exists there, so a link to a missing
// file leads to the place where that file is to be created. After 40 links the name reached is
// returned as it stands.
std::string FollowLinks(std::string_view path) {
    std::string current = NativePath(path);
    // As many links as the system itself follows in one path.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        // A link's size is the length of its target, but some file systems report 0; then 4096
        // bytes are offered.
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096), '\0');
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n <= 0)
            return current;
        target.resize(static_cast<size_t>(n));
        // A relative target counts from the folder of the link, not from the current one:
        // "/home/a/link" pointing to "../b/f" becomes "/home/a/../b/f".
        if (target.front() != '/') {
            const size_t slash = current.rfind('/');
            target.insert(0, slash == std::string::npos ? "" : current.substr(0, slash + 1));
        }
        current = std::move(target);
    }
    return current;
}

std::string TemporaryName(std::string_view folder, TemporaryKind kind) {
    return JoinPath(folder, TemporaryFileName(kind));
}

// Creates and removes a real file, since permission bits alone do not show a read-only mount or a
// full disk. No value means the folder is writable; otherwise the system's message is returned.
std::optional<std::string> WritableFolderProblem(std::string_view folder) {
    const std::string probe = NativePath(TemporaryName(folder, TemporaryKind::File));
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::string(std::strerror(errno));
    ::close(fd);
    if (::unlink(probe.c_str()) != 0)
        return std::string(std::strerror(errno));
    return std::nullopt;
}

// Reads back what TemporaryFileName writes, part by part, and refuses any other spelling, so that
// a stranger's file is not taken for one of ours.
std::optional<TemporaryParts> ParseTemporaryName(std::string_view fileName) {
    if (!fileName.starts_with(kTemporaryPrefix))
        return std::nullopt;
    std::string_view rest = fileName.substr(kTemporaryPrefix.size());
    TemporaryParts parts;
    if (!TakeNumber(rest, 10, parts.pid) || parts.pid <= 0 || !rest.starts_with('.'))
        return std::nullopt;
    rest.remove_prefix(1);
    if (!TakeNumber(rest, 20, parts.startTime) || !rest.starts_with('.'))
        return std::nullopt;
    rest.remove_prefix(1);
    constexpr size_t kRandomDigits = 16;
    if (rest.size() < kRandomDigits ||
        rest.substr(0, kRandomDigits).find_first_not_of("0123456789abcdef") !=
            std::string_view::npos)
        return std::nullopt;
    rest.remove_prefix(kRandomDigits);
    for (const KindName& k : kKindNames) {
        // The whole rest must be the suffix: ".tmp.bak" matches none.
        if (rest == k.suffix) {
            parts.kind = k.kind;
            return parts;
        }
    }
    return std::nullopt;
}

// The start time tells the process that made the file from a later one given the same pid. A name
// that does not parse is not stale, so foreign files are left alone.
bool IsStaleTemporary(std::string_view fileName) {
    const auto parts = ParseTemporaryName(fileName);
    return parts && !ProcessAlive(parts->pid, parts->startTime);
}

Status WriteNewFile(std::string_view path, const ContentProducer& produce) {
    const std::string native = NativePath(path);
    if (HoldsNul(path))
        return AccessError("Не може да се запише", native, EINVAL);
    // O_EXCL refuses an existing file with EEXIST and leaves it untouched. The unlink below is
    // reached only after this open succeeded, so it removes only a file created here.
    const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return AccessError("Не може да се запише", native, errno);
    const std::optional<int> failed = WriteProduced(fd, produce);
    // close can report a write that failed late, so it counts as a failure too; an error from the
    // producer's writes takes precedence.
    const int closed = ::close(fd) == 0 ? 0 : errno;
    if (!failed && closed == 0)
        return Success();
    ::unlink(native.c_str());
    return AccessError("Не може да се запише", native, failed ? *failed : closed);
}

Status AppendFile(std::string_view path, std::string_view bytes) {
    const std::string native = NativePath(path);
    const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        return AccessError("Не може да се запише", native, errno);
    const bool ok = WriteAll(fd, bytes);
    const int err = errno;
    // close comes first so that it runs even after a failed write. Its errno is used only when the
    // write went well; otherwise the saved one is. A failure may leave part of the bytes appended.
    if (::close(fd) != 0 || !ok)
        return AccessError("Не може да се запише", native, ok ? errno : err);
    return Success();
}

Status CopyFileReplacing(std::string_view from, std::string_view to) {
    const std::string src = NativePath(from);
    const std::string dst = NativePath(to);
    const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return AccessError("Не може да се прочете", src, errno);
    // The copy is an ordinary new file: it takes neither the source's mode nor that of the file it
    // replaces.
    TempFile tmp(dst, TemporaryKind::File);
    if (tmp.fd() < 0) {
        const int err = errno;
        ::close(in);
        return AccessError("Не може да се запише", dst, err);
    }
    // Not zeroed: for small files clearing the buffer costs more than the copy.
    constexpr size_t kBufferSize = 1 << 17;
    const std::unique_ptr<char[]> buf(new char[kBufferSize]);
    for (;;) {
        const ssize_t n = ::read(in, buf.get(), kBufferSize);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            ::close(in);
            return AccessError("Не може да се прочете", src, err);
        }
        if (n == 0)
            break;
        if (!WriteAll(tmp.fd(), std::string_view(buf.get(), static_cast<size_t>(n)))) {
            const int err = errno;
            ::close(in);
            return AccessError("Не може да се запише", dst, err);
        }
    }
    ::close(in);
    // No fsync: other programs see either the old file or the whole copy, but the content is not
    // forced to disk before the rename.
    if (!tmp.Commit(dst, false))
        return AccessError("Не може да се запише", dst, errno);
    return Success();
}

// An existing file at the target is replaced. A move to another file system fails, as rename does
// not copy.
Status RenameFile(std::string_view from, std::string_view to) {
    const std::string src = NativePath(from);
    const std::string dst = NativePath(to);
    if (::rename(src.c_str(), dst.c_str()) != 0)
        return AccessError("Не може да се премести", src, errno);
    return Success();
}

Status RenameFileKeeping(std::string_view from, std::string_view to) {
    const std::string src = NativePath(from);
    const std::string dst = NativePath(to);
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0)
        return Success();
    // These two mean that the file system or kernel lacks the flag, and the fallback follows.
    // Other errors are final, EEXIST for a taken target among them.
    if (errno != EINVAL && errno != ENOSYS)
        return AccessError("Не може да се премести", src, errno);
#endif
    // A file system without the flag: look first, then rename.
    struct stat st {};
    // lstat, so that a link to a missing file also counts as a taken name.
    if (::lstat(dst.c_str(), &st) == 0)
        return AccessError("Не може да се премести", src, EEXIST);
    return RenameFile(from, to);
}

Status RemoveFile(std::string_view path) {
    const std::string native = NativePath(path);
    if (::unlink(native.c_str()) != 0)
        return AccessError("Не може да се изтрие", native, errno);
    return Success();
}

Status CreateFolder(std::string_view path) {
    const std::string native = NativePath(path);
    if (HoldsNul(path))
        return AccessError("Не може да се създаде", native, EINVAL);
    // Whatever already has the name counts as success, even a file; a caller that needs a folder
    // checks afterwards, as MakeFolders does.
    if (::mkdir(native.c_str(), 0777) != 0 && errno != EEXIST) {
        return AccessError("Не може да се създаде", native, errno);
    }
    return Success();
}

// Creates the missing levels from the top down: "C:\a\b" is tried as "C:\", "C:\a\" and "C:\a\b\".
// Paths under three characters succeed with nothing made. After a failure the levels already
// created stay.
Status MakeFolders(std::string_view path) {
    if (utf8::Length(path) < 3)
        return Success();
    std::string prefix;
    prefix.reserve(path.size() + 1);
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos)
            end = path.size();
        prefix.append(path.substr(start, end - start));
        prefix.push_back('\\');
        start = end + 1;
        // Existing levels are skipped before mkdir, so an upper folder where we may not write is
        // no obstacle.
        if (FolderExists(prefix))
            continue;
        Status made = CreateFolder(prefix);
        if (!made)
            return made;
        // mkdir reports a file of that name as "exists"; such a level is no folder.
        if (!FolderExists(prefix))
            return AccessError("Не може да се създаде", NativePath(prefix), ENOTDIR);
    }
    return Success();
}

bool MakeFolderPath(std::string_view path) {
    return MakeFolders(path).ok();
}

}  // namespace pf
