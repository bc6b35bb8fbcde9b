#pragma once
// Putting a file under its final name in a target folder: the file is made under a temporary
// name of the program's own and moved to the final name by a step that never replaces a file
// there, so a final name always holds a complete file and two runs at once never lose one.
// Temporaries left by a process that has gone (a kill, a power cut) are swept by the next run.

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/files.h"

namespace pf {

// A file opened for copying: opened and looked at once, so a copy needs no second look.
class SourceFile {
  public:
    // Fails as the open fails (FileNotFound when there is nothing of the name).
    static Result<SourceFile> Open(std::string_view path);
    SourceFile(SourceFile&& other) noexcept;
    SourceFile& operator=(SourceFile&& other) noexcept;
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;
    ~SourceFile();

    bool IsFolder() const { return m_folder; }

  private:
    friend Status CopyFileNew(const SourceFile& from, std::string_view to);
    friend class UnnamedCopy;
    SourceFile(int fd, std::string native) : m_fd(fd), m_native(std::move(native)) {}
    int m_fd = -1;
    bool m_folder = false;
    struct timespec m_modified {};
    std::string m_native;
};

// Copies from to the new file to (which must not exist), keeping from's modification time.
// A copy that fails leaves nothing under to. The bytes go by copy_file_range, or by reads and
// writes where the file systems refuse it.
Status CopyFileNew(std::string_view from, std::string_view to);
Status CopyFileNew(const SourceFile& from, std::string_view to);

// Tests use it to take the way of file systems that refuse copy_file_range.
void SetCopyWithoutCopyRange(bool without);

// Makes a packing folder (a TemporaryName of kind PackingFolder) for this process only (mode
// 0700), with a marker file that names it, so that the sweep knows the folder for one of ours.
// What the program then puts there are plain files only: the book's copy under its target
// name, its archive, and what 7-Zip writes beside the archive while it packs.
Status CreateTemporaryFolder(std::string_view path);
// Removes a packing folder: the files named (inside it) and its marker first, then the folder,
// all without a descriptor (a run at its limit of open files still cleans up); anything else
// in it goes after them. A folder that is not there is no failure; one that stays is an error.
Status RemoveTemporaryFolder(std::string_view path, std::initializer_list<std::string_view> files);

// True when both paths (files or folders) lie on one file system, where a rename can move.
bool OnOneFileSystem(std::string_view a, std::string_view b);

// Gives the file at path the modification time of the file at like.
Status CopyModificationTime(std::string_view like, std::string_view path);
// The modification time of the file at path, in whole seconds since 1970 (UTC).
Result<int64_t> ModificationSeconds(std::string_view path);

enum class Placed { Done, NameTaken };

// The ways of moving without replacing, in the order they are tried: the first one the file
// system supports is used (exFAT through FUSE has neither the rename flag nor hard links).
enum class NoReplaceWay {
    RenameFlag,   // renameat2 with RENAME_NOREPLACE
    HardLink,     // link, then unlink the temporary
    Reservation,  // reserve the final name with O_EXCL and rename the temporary over it
};

// Moves the file at from to finalPath unless a file or folder holds that name: NameTaken when
// a file does; a folder of the name, or any other failure, is an error and from stays. A
// reservation that a kill leaves under the final name is recorded beside it, and the sweep
// below removes it. Ways before first are not tried (tests use it on any file system).
Result<Placed> PlaceWithoutReplacing(std::string_view from, std::string_view finalPath,
                                     NoReplaceWay first = NoReplaceWay::RenameFlag);

// A complete copy that has no name yet, in the folder of its final name (O_TMPFILE): it gets
// the name only once whole, by a link that never replaces, and it goes away with this object
// (or a crash) unless linked; no temporary name is ever seen.
class UnnamedCopy {
  public:
    UnnamedCopy() = default;
    UnnamedCopy(UnnamedCopy&& other) noexcept;
    UnnamedCopy& operator=(UnnamedCopy&&) = delete;
    UnnamedCopy(const UnnamedCopy&) = delete;
    ~UnnamedCopy();

    // Makes the unnamed file in folder; false when its file system makes none (a temporary
    // name is then the way).
    bool Open(std::string_view folder);
    // Copies the source into it, with its modification time.
    Status Fill(const SourceFile& from);
    // Gives the copy the name unless a file or folder holds it, as PlaceWithoutReplacing does.
    Result<Placed> Place(std::string_view finalPath) const;

  private:
    int m_fd = -1;
    std::string m_folder;
};

// What a sweep did: how many temporaries went, and, in words for the error log, each one it
// could not remove or left because not everything in it was the program's.
struct SweepOutcome {
    size_t removed = 0;
    std::vector<std::string> problems;
};

// Removes, anywhere under folder, the temporaries (ParseTemporaryName) of processes that no
// longer run, and any final name that such a process had reserved but not filled. Only the
// folder's own file system is walked (no mount under it is entered), no symbolic link is
// followed, and no hidden folder but a packing folder of ours is entered. A packing folder
// goes only when it holds its marker and plain files besides (or nothing at all); any other
// is left, and told.
SweepOutcome SweepStaleTemporaries(std::string_view folder);

}  // namespace pf
