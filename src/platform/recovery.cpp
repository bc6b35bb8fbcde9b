/*
 * Replaces several files as one step that can be finished after a kill halfway. CommitTogether
 * writes a record naming each staged file and its target, renames them one by one and deletes the
 * record last. A later run finds a leftover record and either carries it through with
 * CompleteCommit or drops it with AbandonCommit. Both read it through CheckRecord, which changes
 * nothing on disk and refuses the whole record if one pair looks foreign. SweepOwnStaleTemporaries
 * clears other leftovers; give it the list from StagedFilesOf, or it may delete files a pending
 * record still needs.
 */
#include "platform/recovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>

#include "base/terminal_text.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace pf {
namespace {

constexpr std::string_view kRecordHeader = "pavrenta.filter commit\n";

// The process id and start time name the writer. They tell whether it still runs, and each staged
// file's name must carry the same two values.
struct Record {
    int pid = 0;
    uint64_t startTime = 0;
    std::vector<std::pair<std::string, std::string>> moves;  // staged -> target, native
};

// "pavrenta.filter commit\n", "<pid> <start time>\n", then staged NUL target NUL for each file.
// NUL is the one byte no path holds.
std::string RecordText(const std::vector<StagedFile>& files) {
    const int pid = static_cast<int>(::getpid());
    std::string text(kRecordHeader);
    text += std::to_string(pid) + " " + std::to_string(OwnStartTime()) + "\n";
    for (const StagedFile& file : files) {
        text += file.StagedPath();
        text.push_back('\0');
        text += file.TargetPath();
        text.push_back('\0');
    }
    return text;
}

// The whole text must be the number: "12x" stops before the x and fails, and so does an empty
// text.
template <typename T>
bool ParseNumber(std::string_view text, T& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

std::optional<Record> ParseRecord(std::string_view text) {
    if (!text.starts_with(kRecordHeader))
        return std::nullopt;
    text.remove_prefix(kRecordHeader.size());
    const size_t lineEnd = text.find('\n');
    // In "812 4711\n" the space is at 3 and the line end at 8, so the numbers are the 3 characters
    // before the space and the 8 - 3 - 1 = 4 after it. A missing space is npos, the largest
    // size_t, so the one comparison below also catches that.
    const size_t space = text.find(' ');
    if (lineEnd == std::string_view::npos || space > lineEnd)
        return std::nullopt;
    Record record;
    if (!ParseNumber(text.substr(0, space), record.pid) ||
        !ParseNumber(text.substr(space + 1, lineEnd - space - 1), record.startTime))
        return std::nullopt;
    text.remove_prefix(lineEnd + 1);
    while (!text.empty()) {
        const size_t first = text.find('\0');
        // When the first NUL is missing, npos is passed on as it is, because npos + 1 would wrap
        // to 0 and search from the start.
        const size_t second = first == std::string_view::npos ? first : text.find('\0', first + 1);
        // A record cut off inside a pair, or one with an empty path, is refused as a whole; the
        // pairs read before it are not used.
        if (second == std::string_view::npos || first == 0 || second == first + 1)
            return std::nullopt;
        record.moves.emplace_back(text.substr(0, first),
                                  text.substr(first + 1, second - first - 1));
        text.remove_prefix(second + 1);
    }
    return record;
}

// Records are small: two pairs of paths.
constexpr size_t kRecordLimit = 64 * 1024;

std::string ParentOf(const std::string& native) {
    const size_t slash = native.rfind('/');
    return slash == std::string::npos ? std::string() : native.substr(0, slash);
}

std::string LastPart(const std::string& native) {
    const size_t slash = native.rfind('/');
    return slash == std::string::npos ? native : native.substr(slash + 1);
}

// What lstat finds at a path: nothing, a plain file, or anything else (a link, a folder).
enum class Found { Nothing, File, Other };

// Uses lstat, so a link counts as Other even when it leads to a plain file. Any failure of lstat,
// not just a missing file, gives Nothing.
Found Look(const std::string& native) {
    struct stat st {};
    if (::lstat(native.c_str(), &st) != 0)
        return Found::Nothing;
    return S_ISREG(st.st_mode) ? Found::File : Found::Other;
}

// A record as it was found: none, one to act on, or one refused with the reason.
struct Checked {
    // None is the default, so an empty Checked means there is no record. The record is filled only
    // for Ours, the reason only for Refused.
    enum class State { None, Ours, Refused } state = State::None;
    Record record;
    std::string why;
};

Checked Refuse(std::string why) {
    Checked checked;
    checked.state = Checked::State::Refused;
    checked.why = std::move(why);
    return checked;
}

// The bytes of the record, read without following a link and only from a plain file.
std::optional<std::string> ReadRecordBytes(const std::string& native) {
    // O_NONBLOCK keeps the open from hanging if the path has become a FIFO since Look saw a plain
    // file there.
    const int fd = ::open(native.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::optional<std::string> bytes;
    // Type and size are asked of the open descriptor, not the path, so they belong to the very
    // file that is read. The size limit is tested before memory is taken for it.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<size_t>(st.st_size) <= kRecordLimit) {
        std::string text(static_cast<size_t>(st.st_size), '\0');
        if (::read(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()))
            bytes = std::move(text);
    }
    ::close(fd);
    return bytes;
}

// A path from a record as it may be shown on a terminal and written to a log: control
// characters and the bidirectional overrides become visible escapes.
std::string Shown(std::string_view path) {
    return ForTerminal(path);
}

// Why a pair of the record is none of ours to move; nothing when it is.
std::optional<std::string> PairRefusal(const Record& record, const std::string& staged,
                                       const std::string& target,
                                       const std::vector<std::string>& allowed,
                                       std::vector<std::string>& seen) {
    // The comparison is by exact text, so a target must be spelled just as CheckRecord lists it.
    if (std::find(allowed.begin(), allowed.end(), target) == allowed.end())
        return "посочва файл, който не е индексът или основният INI файл: " + Shown(target);
    // Two staged files for one target would let the second rename overwrite the first.
    if (std::find(seen.begin(), seen.end(), target) != seen.end())
        return "посочва два пъти " + Shown(target);
    seen.push_back(target);
    // The staged file must lie in its target's folder, which also keeps the rename within one
    // folder, and must have been made by the process that wrote the record.
    const auto parts = ParseTemporaryName(LastPart(staged));
    if (ParentOf(staged) != ParentOf(target) || !parts || parts->kind != TemporaryKind::Staged ||
        parts->pid != record.pid || parts->startTime != record.startTime)
        return "посочва файл, който не е временен файл на програмата до " + Shown(target) + ": " +
               Shown(staged);
    // A missing file is accepted for either path: the staged one may already have been moved, and
    // the target may not have existed before.
    for (const std::string* path : {&staged, &target}) {
        if (Look(*path) == Found::Other)
            return "посочва нещо, което не е обикновен файл: " + Shown(*path);
    }
    return std::nullopt;
}

Checked CheckRecord(const std::string& native, const CommitTargets& targets) {
    const Found found = Look(native);
    if (found == Found::Nothing)
        return {};
    if (found == Found::Other)
        return Refuse("не е обикновен файл");
    const std::optional<std::string> bytes = ReadRecordBytes(native);
    if (!bytes)
        return Refuse("не може да се прочете");
    std::optional<Record> record = ParseRecord(*bytes);
    if (!record || record->moves.empty())
        return Refuse("не е записан от програмата");
    std::vector<std::string> allowed;
    // FollowLinks is applied here because PairRefusal compares text: the record has to name the
    // path a link leads to, not the link.
    for (const std::string& target : targets)
        allowed.push_back(FollowLinks(target));
    std::vector<std::string> seen;
    for (const auto& [staged, target] : record->moves) {
        if (auto why = PairRefusal(*record, staged, target, allowed, seen))
            return Refuse(std::move(*why));
    }
    Checked checked;
    checked.state = Checked::State::Ours;
    checked.record = std::move(*record);
    return checked;
}

// The error number comes in as an argument, so it is taken before building the message can change
// errno.
Error RenameError(const std::string& from, int err) {
    return MakeError(ErrorNumber::FileAccess,
                     "Не може да се премести " + from + " (" + std::strerror(err) + ")");
}

}  // namespace

Status CommitTogether(std::string_view recordPath, std::vector<StagedFile>& files) {
    // All targets are looked at before anything is written, so a folder or link in the way of the
    // last file stops the commit while every old file is still in place.
    for (const StagedFile& file : files) {
        if (Look(file.TargetPath()) == Found::Other) {
            return MakeError(ErrorNumber::FileAccess, "Не може да се запише " + file.TargetPath() +
                                                          " (" + std::strerror(EISDIR) + ")");
        }
    }
    if (Status written = WriteFileAtomic(recordPath, RecordText(files)); !written)
        return written;
    // The record's folder entry must be on disk before the first rename; otherwise a power cut
    // could leave some files replaced and no record of the rest.
    if (Status synced = SyncFolderOf(NativePath(recordPath)); !synced) {
        (void)RemoveFile(recordPath);
        return synced;
    }
    // From here on the record speaks for the staged files.
    for (StagedFile& file : files)
        file.Keep();
    // A failure here returns with the record still in place, so the remaining moves can be
    // completed by CompleteCommit once this process has ended.
    for (StagedFile& file : files) {
        if (Status placed = file.PutInPlace(); !placed)
            return placed;
    }
    // The renames are synced before the record goes. In the other order a power cut could keep the
    // removal but lose a rename.
    for (const StagedFile& file : files)
        (void)SyncFolderOf(file.TargetPath());
    if (Status removed = RemoveFile(recordPath); !removed)
        return removed;
    (void)SyncFolderOf(NativePath(recordPath));
    return Success();
}

Status CompleteCommit(std::string_view recordPath, const CommitTargets& targets) {
    const std::string native = NativePath(recordPath);
    const Checked checked = CheckRecord(native, targets);
    if (checked.state == Checked::State::None)
        return Success();
    if (checked.state == Checked::State::Refused) {
        return MakeError(ErrorNumber::FileAccess, "Записът " + native +
                                                      " е оставен, без нищо да бъде "
                                                      "преместено: " +
                                                      checked.why);
    }
    const Record& record = checked.record;
    // A living writer may be in the middle of its own renames, so its record is left alone.
    // Success here therefore does not mean that the moves are done.
    if (ProcessAlive(record.pid, record.startTime))
        return Success();
    // If the writer was killed after the first of two renames, the first staged file is missing
    // and skipped, and the second is moved now. A failed rename leaves the record, so a later call
    // can try again.
    for (const auto& [staged, target] : record.moves) {
        // A staged file that is gone was put in place before the kill.
        if (Look(staged) == Found::File && ::rename(staged.c_str(), target.c_str()) != 0)
            return RenameError(staged, errno);
    }
    for (const auto& move : record.moves)
        (void)SyncFolderOf(move.second);
    const Status removed = RemoveFile(recordPath);
    // A removal that failed because the record is already gone counts as done.
    if (!removed && FileExists(recordPath))
        return removed;
    return Success();
}

// Drops the staged files that remain; targets already replaced stay replaced. Unlike
// CompleteCommit it does not ask whether the writer still runs, so the caller must be sure of
// that.
void AbandonCommit(std::string_view recordPath, const CommitTargets& targets) {
    const Checked checked = CheckRecord(NativePath(recordPath), targets);
    if (checked.state != Checked::State::Ours)
        return;
    // The record goes last, so a kill in this loop still leaves the list of files to delete.
    for (const auto& move : checked.record.moves)
        (void)::unlink(move.first.c_str());
    (void)RemoveFile(recordPath);
}

// Gives the paths in the record's own spelling, and an empty list when there is no record or it
// was refused.
std::vector<std::string> StagedFilesOf(std::string_view recordPath, const CommitTargets& targets) {
    std::vector<std::string> staged;
    const Checked checked = CheckRecord(NativePath(recordPath), targets);
    if (checked.state == Checked::State::Ours) {
        for (const auto& move : checked.record.moves)
            staged.push_back(move.first);
    }
    return staged;
}

SweepOutcome SweepOwnStaleTemporaries(std::string_view folder,
                                      const std::vector<std::string>& keep) {
    SweepOutcome outcome;
    std::string native = NativePath(folder);
    if (native.empty())
        native = ".";
    const int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return outcome;
    // On success the stream owns the descriptor and closedir closes it; only on failure must it be
    // closed here.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return outcome;
    }
    // The paths compared with keep are built as folder, slash, name, so the folder must be spelled
    // as in the kept paths for a match.
    if (native.back() != '/')
        native.push_back('/');
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const auto parts = ParseTemporaryName(name);
        if (!parts || (parts->kind != TemporaryKind::File && parts->kind != TemporaryKind::Staged))
            continue;
        const std::string path = native + name;
        struct stat st {};
        // A file goes only if it is not kept, is a plain file itself and not a link to one, and
        // the process named in it no longer runs. The look and the deletion both go through the
        // open folder, so they stay in it even if its path changes meanwhile.
        if (std::find(keep.begin(), keep.end(), path) != keep.end() ||
            ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            ProcessAlive(parts->pid, parts->startTime))
            continue;
        // ENOENT means the file vanished in the meantime, which is neither counted as removed nor
        // reported.
        if (::unlinkat(fd, name.c_str(), 0) == 0)
            ++outcome.removed;
        else if (errno != ENOENT)
            outcome.problems.push_back("Не може да се изтрие " + path + " (" +
                                       std::strerror(errno) + ")");
    }
    ::closedir(dir);
    return outcome;
}

}  // namespace pf
