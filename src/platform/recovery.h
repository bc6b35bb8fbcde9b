#pragma once
// What keeps a kill from splitting files that belong together, and from leaving temporaries
// behind: several staged files are put in place under a commit record that the next start
// completes, and the program's own temporaries of ended processes are swept.
//
// A record is acted on only when it names nothing but the program's own staged files, each
// beside one of the files the caller allows and to be put over it: a record made by hand, or
// left by anything else, moves nothing and is refused whole.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/commit.h"
#include "platform/files.h"

namespace pf {

// Puts the staged files in place as one. A commit record naming every staged file and its
// target is written (and synced) before the first rename and removed after the last, so a
// kill between the renames leaves the record for CompleteCommit. A target that is no regular
// file fails the commit before anything changes. A rename that fails leaves the record, and
// the next CompleteCommit puts the rest in place.
Status CommitTogether(std::string_view recordPath, std::vector<StagedFile>& files);

// The files a record may put in place: `files` (internal paths) with their links followed, as
// StagedFile::TargetPath gives them.
using CommitTargets = std::vector<std::string>;

// Completes the commit of a record left by a process that no longer runs: every staged file
// the record names that is still there is renamed over its target, then the record goes. A
// record of a running process is left alone; no record is nothing to do. A record that is no
// plain file, or names anything but staged files of its process (TemporaryKind::Staged)
// beside the targets and over them, once each, is refused: nothing moves, the record stays,
// and the error says why.
Status CompleteCommit(std::string_view recordPath, const CommitTargets& targets);

// Removes a commit record that cannot be completed, and the staged files it names; a record
// that CompleteCommit would refuse is left whole, and nothing it names is touched.
void AbandonCommit(std::string_view recordPath, const CommitTargets& targets);

// The native paths of the staged files a record names (none without a record, or for a
// record CompleteCommit would refuse).
std::vector<std::string> StagedFilesOf(std::string_view recordPath, const CommitTargets& targets);

// Removes from the folder (not below it) every plain file that is a temporary of the kinds
// File or Staged of a process that no longer runs, except those in `keep` (native paths).
SweepOutcome SweepOwnStaleTemporaries(std::string_view folder,
                                      const std::vector<std::string>& keep = {});

}  // namespace pf
