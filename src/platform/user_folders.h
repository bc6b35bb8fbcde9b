#pragma once
// The user's own folders as the desktop names them, for the defaults that should land where a
// user looks for files rather than in the hidden data folder.

#include <string>
#include <string_view>

namespace pf {

// The documents folder, as `xdg-user-dir DOCUMENTS` gives it: XDG_DOCUMENTS_DIR from the file
// user-dirs.dirs in configHome (a value "$HOME/..." or an absolute path), else that variable in
// the environment, else the home folder. Native form.
std::string DocumentsFolder(std::string_view home, std::string_view configHome,
                            std::string_view documentsVariable);
// The same for the running process: HOME, XDG_CONFIG_HOME (else ~/.config), XDG_DOCUMENTS_DIR.
std::string DocumentsFolder();

// The target folder a first start proposes (native form). For the per-user data folder, or a
// program folder inside any hidden folder, the folder "pavrenta.filter" in the documents
// folder, where the copies can be found; else the program folder followed by "_filtered", as a
// portable folder always had it.
std::string DefaultTargetFolder(std::string_view programFolder);

}  // namespace pf
