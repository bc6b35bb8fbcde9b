#pragma once
// The index file and the main INI file change together: a rebuild puts both in place under a
// commit record, and every start of either program completes a commit that a kill cut short,
// then sweeps the temporaries that killed runs left in the program folder.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "catalogue/work_table.h"

namespace pf {

inline constexpr std::string_view kCommitRecordName = "pavrenta.filter.commit";

// Writes the new index and the new main INI file (bytes as they go to disk) beside the old
// ones and puts both in place as one: after a kill at any point, the next start finds both
// old or both new. onRow is told each index row written.
Status CommitIndexAndMainIni(std::string_view programFolder, const WorkTable& table,
                             std::string_view mainIniBytes,
                             const std::function<void(size_t row)>& onRow = {});
// The same with the index's bytes from a producer (IndexRowsContent for a rebuild that holds
// no table). beforeCommit, when given, is asked once both files are written and synced: a
// failure it returns puts neither in place.
Status CommitIndexAndMainIni(std::string_view programFolder, const ContentProducer& index,
                             std::string_view mainIniBytes,
                             const std::function<Status()>& beforeCommit = {});

// Told each line for the user (and the error log) of what the recovery could not do.
using RecoveryReport = std::function<void(std::string_view line)>;

// At the start of both programs and of a rebuild: completes a commit that a killed rebuild
// left, then removes the program's own temporaries of ended processes from the program
// folder and from the folders its linked files live in. A record that names anything but the
// rebuild's own staged files beside the index and the main INI file is refused: it stays,
// nothing moves, and the error (also told to report) says why; so does a record whose
// completion failed. Temporaries that cannot be removed are told to report.
Status RecoverProgramFolder(std::string_view programFolder, const RecoveryReport& report = {});

// The files a rebuild's commit record may put in place.
std::vector<std::string> RebuildCommitTargets(std::string_view programFolder);

}  // namespace pf
