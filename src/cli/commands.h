#pragma once
// The commands of pavrenta.filter-cli over the core: each fills the live settings from the
// user INI file and its options, runs the core operation and prints what it gives.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace pf::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
// A copy that went through to the end with problems: the counts say how many.
inline constexpr int kExitProblems = 3;

struct Console {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    bool errIsTerminal = false;  // the progress bar is drawn only then
};

// Runs the program on its arguments (without the program name); returns the exit status.
int RunCli(const std::vector<std::string>& args, const Console& console);

// A message of the core on one stream: its CR LF line ends become the system's, and the text
// ends with one line end.
void PrintText(std::FILE* stream, std::string_view text);

}  // namespace pf::cli
