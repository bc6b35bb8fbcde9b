#pragma once
// Paths inside the program use "\" between parts, as the name templates do, so every name
// algorithm runs the same on every system. The conversion to the system's form happens here,
// at the system call, and in the texts shown to the user.

#include <string>
#include <string_view>

namespace pf {

// A folder or file text typed by the user, in the internal form (on POSIX "/" becomes "\").
std::string InternalPath(std::string_view userPath);
// The system's form of an internal path (on POSIX "\" becomes "/").
std::string NativePath(std::string_view internalPath);

// Folder + "\" + name, without doubling a separator that the folder already ends in.
std::string JoinPath(std::string_view folder, std::string_view name);

// A folder typed on the command line, made absolute against the current folder and without
// "." or ".." parts, internal form; as typed when the current folder cannot be read.
std::string AbsoluteFolder(std::string_view typed);

// The folder that holds the running executable, internal form, no trailing separator.
std::string ExecutableFolder();

}  // namespace pf
