#pragma once
// The serve command: the catalogue for readers over HTTP until Ctrl+C or SIGTERM.

#include <string>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "config/settings.h"

namespace pf::cli {

// Serves the catalogue of the program folder (internal form) with the settings the command
// line and the user INI file give; the first line on standard output is the address.
int RunServe(const Invocation& invocation, const Console& console, const std::string& folder,
             const Settings& settings);

}  // namespace pf::cli
