#pragma once
// Where the program folder is. Both programs decide it once at start, in this order: the
// folder named by --dir, the environment variable, the executable's own folder when it holds
// the index or a "portable" marker (a folder copied to a stick), and else the per-user data
// folder of the desktop (an installed program lives in a read-only folder).

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace pf {

inline constexpr std::string_view kProgramFolderVariable = "PAVRENTA_FILTER_DIR";
inline constexpr std::string_view kPortableMarker = "portable";
// The folder's name under the data home, and the shipped files' folder under share/.
inline constexpr std::string_view kDataFolderName = "pavrenta.filter";

enum class FolderReason { Option, Environment, Portable, UserData };

// What the decision reads. FromSystem fills it from the running process.
struct FolderSources {
    std::string option;            // --dir as typed; empty when not given
    std::string environment;       // PAVRENTA_FILTER_DIR; empty when unset
    std::string executableFolder;  // internal form
    std::string dataHome;          // XDG_DATA_HOME; empty when unset
    std::string home;              // the user's home folder, native form
    std::string currentFolder;     // native form; relative folders are taken from here

    static FolderSources FromSystem(std::string option);
};

struct ProgramFolderChoice {
    std::string folder;  // internal form, absolute, no trailing separator
    FolderReason reason = FolderReason::UserData;
};

// indexName: the index file whose presence beside the executable makes the portable layout.
ProgramFolderChoice ChooseProgramFolder(const FolderSources& sources, std::string_view indexName);

// The per-user data folder: $XDG_DATA_HOME/pavrenta.filter, else ~/.local/share/pavrenta.filter.
std::string UserDataFolder(const FolderSources& sources);

// Why the folder was chosen, in the user's language, for --help and the first-start advice.
std::string FolderReasonText(FolderReason reason);

// The main INI file that ships with the program: share/pavrenta.filter/ beside the bin/ folder
// of the executable. Internal form; the file may not exist (the portable layout has none).
std::string ShippedFile(std::string_view executableFolder, std::string_view name);

// Where a shipped file is looked for, first to last: the installed copy (ShippedFile), then a
// copy beside the executable (a portable folder's own, when another program folder is used).
std::vector<std::string> ShippedFileCandidates(std::string_view executableFolder,
                                               std::string_view name);

// Makes the chosen folder ready for use. The per-user data folder is created when missing; a
// folder named by the user must exist. A folder without the main INI file gets a copy of the
// shipped one, when there is one, so the replacement tables are not empty.
Status PrepareProgramFolder(const ProgramFolderChoice& choice, std::string_view mainIniName,
                            std::string_view shippedMainIni);

}  // namespace pf
