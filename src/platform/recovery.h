#pragma once
// What keeps a kill from splitting files that belong together, and from leaving temporaries
// behind: several staged files are put in place under a commit record that the next start
// completes, and the program's own temporaries of ended processes are swept.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/files.h"

namespace pf {

// Puts the staged files in place as one. A commit record naming every staged file and its
// target is written (and synced) before the first rename and removed after the last, so a
// kill between the renames leaves the record for CompleteCommit. A target that is no regular
// file fails the commit before anything changes. A rename that fails leaves the record, and
// the next CompleteCommit puts the rest in place.
Status CommitTogether(std::string_view recordPath, std::vector<StagedFile>& files);

// Completes the commit of a record left by a process that no longer runs: every staged file
// the record names that is still there is renamed over its target, then the record goes. A
// record of a running process is left alone; no record is nothing to do.
Status CompleteCommit(std::string_view recordPath);

// Removes a commit record that cannot be completed, and the staged files it names.
void AbandonCommit(std::string_view recordPath);

// The native paths of the staged files a record names (none without a record).
std::vector<std::string> StagedFilesOf(std::string_view recordPath);

// Removes from the folder every temporary file of the program (IsStaleTemporary) whose final
// name `ours` accepts, except those in `keep` (native paths). Returns the names removed.
std::vector<std::string> SweepOwnStaleTemporaries(
    std::string_view folder, const std::function<bool(std::string_view finalName)>& ours,
    const std::vector<std::string>& keep = {});

}  // namespace pf
