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

// The folder and the name of a native path.
std::pair<std::string, std::string> Split(const std::string& native) {
    const size_t slash = native.rfind('/');
    if (slash == std::string::npos)
        return {".", native};
    return {native.substr(0, slash + 1), native.substr(slash + 1)};
}

// The files of the program folder that the program replaces through temporaries (the list
// export's too, whose name the layer above keeps), and those that earlier versions staged a
// rebuild in.
bool IsOwnFileName(std::string_view name) {
    for (std::string_view own :
         {kIndexFileName, kMainIniName, kUserIniName, kCommitRecordName,
          std::string_view("pavrenta.filter.log"), std::string_view("pavrenta.filter.ttx.rebuild"),
          std::string_view("pavrenta.filter.ini.rebuild")}) {
        if (name == own)
            return true;
    }
    return false;
}

}  // namespace

Status CommitIndexAndMainIni(std::string_view programFolder, const WorkTable& table,
                             std::string_view mainIniBytes,
                             const std::function<void(size_t row)>& onRow) {
    return CommitIndexAndMainIni(programFolder, IndexContent(table, onRow), mainIniBytes);
}

Status CommitIndexAndMainIni(std::string_view programFolder, const ContentProducer& indexContent,
                             std::string_view mainIniBytes) {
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
    return CommitTogether(RecordPath(programFolder), files);
}

Status RecoverProgramFolder(std::string_view programFolder) {
    const std::string record = RecordPath(programFolder);
    const Status completed = CompleteCommit(record);
    // While a record is left, the staged files it names are no leftovers.
    const std::vector<std::string> keep = StagedFilesOf(record);
    SweepOwnStaleTemporaries(programFolder, IsOwnFileName, keep);
    for (std::string_view name : {kIndexFileName, kMainIniName, kUserIniName}) {
        const std::string path = JoinPath(programFolder, name);
        const std::string target = FollowLinks(path);
        if (target == NativePath(path))
            continue;
        const auto [folder, fileName] = Split(target);
        // A structured binding is named through a capture of its own: Clang before 16 cannot
        // capture one.
        SweepOwnStaleTemporaries(
            InternalPath(folder),
            [&name = fileName](std::string_view final) { return final == name; }, keep);
    }
    return completed;
}

}  // namespace pf
