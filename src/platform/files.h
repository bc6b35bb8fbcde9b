#pragma once
// File operations on internal paths (see paths.h). Failures come back as errors with the
// native path in their description.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace pf {

bool FileExists(std::string_view path);
bool FolderExists(std::string_view path);
Result<uint64_t> FileSize(std::string_view path);

// What tells one version of a file from the next (its link followed): a file renamed into its
// place has another inode, one written over another size or time.
struct FileIdentity {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t mtimeNanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
};
// Nothing when the file cannot be looked at.
std::optional<FileIdentity> IdentityOfFile(std::string_view path);

// Whole-file reads take ordinary files only: a folder, a device or a named pipe is refused at
// once (a pipe is opened without waiting for a writer), and so is a file of more than maxBytes,
// by its size or by what it gives when it grows while it is read, so that no file can make the
// program wait for ever or read to the end of its memory. A file that reports no size (those of
// /proc) is read to its end within maxBytes.

// The whole file as raw bytes; a file over maxBytes is an overflow error.
Result<std::string> ReadFileBytes(std::string_view path, uint64_t maxBytes);
// Reads the file in chunks, handing each to consume; for files too large to hold twice.
Status ReadFileChunks(std::string_view path, const std::function<void(std::string_view)>& consume,
                      uint64_t maxBytes, size_t chunkSize = 1 << 20);

// A file opened for reading at any offset, from several threads at once; an ordinary file only,
// as above, of any size.
class RandomAccessFile {
  public:
    static Result<RandomAccessFile> Open(std::string_view path);
    RandomAccessFile(RandomAccessFile&& other) noexcept;
    RandomAccessFile& operator=(RandomAccessFile&&) = delete;
    RandomAccessFile(const RandomAccessFile&) = delete;
    ~RandomAccessFile();

    uint64_t Size() const { return m_size; }
    int Descriptor() const { return m_fd; }
    // Reads up to n bytes at offset; fewer only at the end of the file.
    Result<size_t> ReadAt(uint64_t offset, char* buffer, size_t n) const;

  private:
    RandomAccessFile(int fd, uint64_t size, std::string native)
        : m_fd(fd), m_size(size), m_native(std::move(native)) {}
    int m_fd = -1;
    uint64_t m_size = 0;
    std::string m_native;
};

// What an atomic replacement does with a symbolic link in the target's place: a file the
// user keeps elsewhere (an INI file in a dotfiles folder) is replaced through the link; in a
// target folder the link itself is replaced, so nothing is written outside that folder.
enum class Links { Replace, Follow };

// Writes a temporary file in the same folder and renames it over the target, so a failure
// never leaves a partial file under the target name. A file that is replaced keeps its mode.
Status WriteFileAtomic(std::string_view path, std::string_view bytes, Links links = Links::Replace);
// The same, for writers that produce their content in pieces.
using ContentWriter = std::function<bool(std::string_view)>;
using ContentProducer = std::function<bool(const ContentWriter&)>;
Status WriteFileAtomic(std::string_view path, const ContentProducer& produce,
                       Links links = Links::Replace);

// New content for a file, written and synced beside the file it replaces (through its links,
// keeping its mode) but not yet put in its place, so that several files can be put in place
// together. The staged file is removed when this object goes, unless it was put in place or
// kept.
class StagedFile {
  public:
    static Result<StagedFile> Write(std::string_view path, const ContentProducer& produce);
    StagedFile(StagedFile&&) noexcept;
    StagedFile& operator=(StagedFile&&) = delete;
    ~StagedFile();

    const std::string& StagedPath() const;                      // native
    const std::string& TargetPath() const { return m_target; }  // native, links followed
    // Renames the staged file over its target.
    Status PutInPlace();
    // Leaves the staged file on disk whatever happens (a commit record names it).
    void Keep();

  private:
    struct Temporary;
    StagedFile(std::unique_ptr<Temporary> file, std::string target);
    std::unique_ptr<Temporary> m_file;
    std::string m_target;
};

// Makes the folder entries of a file (a rename, a new name) durable: fsync of its folder.
Status SyncFolderOf(std::string_view nativePath);

// The native path a path names once its symbolic links are followed (a link may point to a
// file that does not exist yet); the native path itself when it is no link.
std::string FollowLinks(std::string_view path);

// The program's temporaries, in every folder it writes, have one name form:
// ".pavrenta.<process id>.<its start time>.<16 hex digits>.<kind>", the start time in clock
// ticks since boot (ProcessStartTime), the hex digits a 64-bit random number. The kind tells
// what the name holds. Short and not derived from any final name, so it fits wherever a final
// name of up to 255 bytes fits.
enum class TemporaryKind {
    File,           // ".tmp": a file written whole, then renamed to its final name
    Staged,         // ".new": a staged file that a commit record may name
    Download,       // ".part": a download under way
    PackingFolder,  // ".dir": a folder a book is packed in (see CreateTemporaryFolder)
    Journal,        // ".res": the record of a reservation under a final name
};
// A new temporary name of this process in folder (internal paths).
std::string TemporaryName(std::string_view folder, TemporaryKind kind);
struct TemporaryParts {
    int pid = 0;
    uint64_t startTime = 0;
    TemporaryKind kind = TemporaryKind::File;
};
// The parts of a name (a path's last part) of exactly that form; nothing for any other name.
std::optional<TemporaryParts> ParseTemporaryName(std::string_view fileName);
// True for a temporary name whose process no longer runs: what a kill left behind.
bool IsStaleTemporary(std::string_view fileName);

// Why nothing can be written into the folder (internal path), found by making a temporary file
// there and removing it again: the system's reason ("Read-only file system"), or nothing when
// the folder takes files.
std::optional<std::string> WritableFolderProblem(std::string_view folder);

// Writes a new file, made with O_EXCL so that nothing under its name is ever replaced: a name
// that is taken is an error and the file there stays as it was. A write that fails, or a
// producer that gives up, removes the new file again.
Status WriteNewFile(std::string_view path, const ContentProducer& produce);

// Opens for appending (creating the file), writes, closes.
Status AppendFile(std::string_view path, std::string_view bytes);

// Copies through a temporary file in the target's folder, then renames it into place.
Status CopyFileReplacing(std::string_view from, std::string_view to);
// A rename within one file system; it fails across file systems.
Status RenameFile(std::string_view from, std::string_view to);
// The same, but it fails when a file or folder of the new name exists, as a rename on Windows
// does, instead of replacing it.
Status RenameFileKeeping(std::string_view from, std::string_view to);
Status RemoveFile(std::string_view path);
// Creates one folder; its parent must exist.
Status CreateFolder(std::string_view path);

// Creates every missing folder along the path, from the first level down ("D:\a\b" or, on
// POSIX, "\home\u\b"; a final "\" is optional). A path of fewer than 3 characters is left
// alone. Stops at the first level that cannot be made (or that is a file), keeping the levels
// made before it, and returns that level's error.
Status MakeFolders(std::string_view path);
// The same as a flag: true when every folder of the path exists afterwards.
bool MakeFolderPath(std::string_view path);

}  // namespace pf
