/*
 * Both files are staged in full before CommitTogether gets them, so a failed write or a refusing
 * check returns before the commit begins. Recovery derives the same record path and the same two
 * targets from the program folder alone, so the writing and recovering sides have to keep sharing
 * the helpers here. It completes the commit first and sweeps second, since the sweep must know
 * which staged files a remaining record still needs.
 */
#include "catalogue/index_commit.h"

#include <vector>

#include "config/ini.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/recovery.h"

namespace pf {
namespace {

std::string RecordPath(std::string_view programFolder) {
    return JoinPath(programFolder, kCommitRecordName);
}

// What a rebuild's commit record may put in place.
CommitTargets Targets(std::string_view programFolder) {
    return {JoinPath(programFolder, kIndexFileName), JoinPath(programFolder, kMainIniName)};
}

// The folder of a native path.
std::string FolderOf(const std::string& native) {
    // The slash is kept, so "/a/b.ini" gives "/a/" and "/b.ini" gives "/" rather than an empty
    // path; a bare name gives ".".
    const size_t slash = native.rfind('/');
    return slash == std::string::npos ? "." : native.substr(0, slash + 1);
}

}  // namespace

Status CommitIndexAndMainIni(std::string_view programFolder, const WorkTable& table,
                             std::string_view mainIniBytes,
                             const std::function<void(size_t row)>& onRow) {
    return CommitIndexAndMainIni(programFolder, IndexContent(table, onRow), mainIniBytes);
}

Status CommitIndexAndMainIni(std::string_view programFolder, const ContentProducer& indexContent,
                             std::string_view mainIniBytes,
                             const std::function<Status()>& beforeCommit) {
    std::vector<StagedFile> files;
    auto index = StagedFile::Write(JoinPath(programFolder, kIndexFileName), indexContent);
    if (!index)
        return index.error();
    files.push_back(std::move(index).value());
    auto ini = StagedFile::Write(JoinPath(programFolder, kMainIniName),
                                 [&](const ContentWriter& write) { return write(mainIniBytes); });
    if (!ini)
        return ini.error();
    files.push_back(std::move(ini).value());
    if (beforeCommit) {
        if (const Status ready = beforeCommit(); !ready)
            return ready;
    }
    return CommitTogether(RecordPath(programFolder), files);
}

Status RecoverProgramFolder(std::string_view programFolder, const RecoveryReport& report) {
    const std::string record = RecordPath(programFolder);
    const CommitTargets targets = Targets(programFolder);
    // A failure is held rather than returned at once, so the sweep below still runs; it is
    // returned at the end.
    const Status completed = CompleteCommit(record, targets);
    if (!completed && report)
        report(completed.error().description);
    // While a record is left, the staged files it names are no leftovers.
    const std::vector<std::string> keep = StagedFilesOf(record, targets);
    std::vector<std::string> folders = {std::string(programFolder)};
    for (std::string_view name : {kIndexFileName, kMainIniName, kUserIniName}) {
        const std::string path = JoinPath(programFolder, name);
        // Both sides are compared in native form. A main INI file linked to "/data/x.ini" adds
        // "/data/" to the sweep; an unlinked file adds nothing, as its folder is already listed.
        const std::string target = FollowLinks(path);
        if (target != NativePath(path))
            folders.push_back(InternalPath(FolderOf(target)));
    }
    for (const std::string& folder : folders) {
        // Problems found here are only reported and do not change the returned status.
        const SweepOutcome swept = SweepOwnStaleTemporaries(folder, keep);
        for (const std::string& problem : swept.problems) {
            if (report)
                report(problem);
        }
    }
    return completed;
}

CommitTargets RebuildCommitTargets(std::string_view programFolder) {
    return Targets(programFolder);
}

}  // namespace pf
