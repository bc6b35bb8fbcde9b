#include "platform/recovery.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

#include "platform/paths.h"
#include "platform/process.h"

namespace pf {
namespace {

constexpr std::string_view kRecordHeader = "pavrenta.filter commit\n";
// A record names a few files; anything larger is no record of ours.
constexpr uint64_t kMaxRecordBytes = uint64_t{1} << 20;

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
    text += std::to_string(pid) + " " + std::to_string(ProcessStartTime(pid)) + "\n";
    for (const StagedFile& file : files) {
        text += file.StagedPath();
        text.push_back('\0');
        text += file.TargetPath();
        text.push_back('\0');
    }
    return text;
}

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
        const size_t second = first == std::string_view::npos ? first : text.find('\0', first + 1);
        if (second == std::string_view::npos || first == 0 || second == first + 1)
            return std::nullopt;
        record.moves.emplace_back(text.substr(0, first),
                                  text.substr(first + 1, second - first - 1));
        text.remove_prefix(second + 1);
    }
    return record;
}

std::optional<Record> ReadRecord(std::string_view recordPath) {
    if (!FileExists(recordPath))
        return std::nullopt;
    auto bytes = ReadFileBytes(recordPath, kMaxRecordBytes);
    if (!bytes)
        return std::nullopt;
    return ParseRecord(*bytes);
}

bool Exists(const std::string& native) {
    struct stat st {};
    return ::lstat(native.c_str(), &st) == 0;
}

bool IsNoRegularFile(const std::string& native) {
    struct stat st {};
    return ::lstat(native.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

Error RenameError(const std::string& from, int err) {
    return MakeError(ErrorNumber::FileAccess,
                     "Не може да се премести " + from + " (" + std::strerror(err) + ")");
}

}  // namespace

Status CommitTogether(std::string_view recordPath, std::vector<StagedFile>& files) {
    for (const StagedFile& file : files) {
        if (IsNoRegularFile(file.TargetPath())) {
            return MakeError(ErrorNumber::FileAccess, "Не може да се запише " + file.TargetPath() +
                                                          " (" + std::strerror(EISDIR) + ")");
        }
    }
    if (Status written = WriteFileAtomic(recordPath, RecordText(files)); !written)
        return written;
    if (Status synced = SyncFolderOf(NativePath(recordPath)); !synced) {
        (void)RemoveFile(recordPath);
        return synced;
    }
    // From here on the record speaks for the staged files.
    for (StagedFile& file : files)
        file.Keep();
    for (StagedFile& file : files) {
        if (Status placed = file.PutInPlace(); !placed)
            return placed;
    }
    for (const StagedFile& file : files)
        (void)SyncFolderOf(file.TargetPath());
    if (Status removed = RemoveFile(recordPath); !removed)
        return removed;
    (void)SyncFolderOf(NativePath(recordPath));
    return Success();
}

Status CompleteCommit(std::string_view recordPath) {
    if (!FileExists(recordPath))
        return Success();
    const std::optional<Record> record = ReadRecord(recordPath);
    if (!record) {
        // Records are written whole by rename, so this one is not ours; its staged files, if
        // any, are swept as stale temporaries.
        AbandonCommit(recordPath);
        return Success();
    }
    if (record->pid == static_cast<int>(::getpid()) || ProcessAlive(record->pid, record->startTime))
        return Success();
    for (const auto& [staged, target] : record->moves) {
        // A staged file that is gone was put in place before the kill.
        if (Exists(staged) && ::rename(staged.c_str(), target.c_str()) != 0)
            return RenameError(staged, errno);
    }
    for (const auto& move : record->moves)
        (void)SyncFolderOf(move.second);
    const Status removed = RemoveFile(recordPath);
    if (!removed && FileExists(recordPath))
        return removed;
    return Success();
}

void AbandonCommit(std::string_view recordPath) {
    for (const std::string& staged : StagedFilesOf(recordPath))
        (void)::unlink(staged.c_str());
    (void)RemoveFile(recordPath);
}

std::vector<std::string> StagedFilesOf(std::string_view recordPath) {
    std::vector<std::string> staged;
    if (const std::optional<Record> record = ReadRecord(recordPath)) {
        for (const auto& move : record->moves)
            staged.push_back(move.first);
    }
    return staged;
}

std::vector<std::string> SweepOwnStaleTemporaries(
    std::string_view folder, const std::function<bool(std::string_view finalName)>& ours,
    const std::vector<std::string>& keep) {
    std::vector<std::string> removed;
    std::string native = NativePath(folder);
    if (native.empty())
        native = ".";
    DIR* dir = ::opendir(native.c_str());
    if (dir == nullptr)
        return removed;
    if (native.back() != '/')
        native.push_back('/');
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        const auto temporary = ParseTemporaryName(name);
        if (!temporary || !ours(temporary->finalName) || !IsStaleTemporary(name))
            continue;
        const std::string path = native + std::string(name);
        if (std::find(keep.begin(), keep.end(), path) != keep.end())
            continue;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.c_str()) == 0)
            removed.emplace_back(name);
    }
    ::closedir(dir);
    return removed;
}

}  // namespace pf
