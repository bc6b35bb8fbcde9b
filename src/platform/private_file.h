#pragma once
// Files that only their owner may read (the reader catalogue's password): written with mode
// 0600 from the first byte, never through a moment in which another user could open them, and
// put in place atomically. And the user's configuration folder they live in.

#include <string>
#include <string_view>

#include "base/error.h"

namespace pf {

// $XDG_CONFIG_HOME/pavrenta.filter (a relative value is not taken), else
// ~/.config/pavrenta.filter. Internal form; not created here.
std::string UserConfigFolder();

// Writes the bytes to a temporary file of mode 0600 in the file's folder (made with mode 0700
// when it is missing) and renames it over the path; a file already there is replaced, its link
// not followed.
Status WritePrivateFile(std::string_view path, std::string_view bytes);

// True when the file exists and neither its group nor others may read or write it.
bool IsPrivateFile(std::string_view path);

}  // namespace pf
