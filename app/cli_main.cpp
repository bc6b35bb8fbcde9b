// The command-line program: the same core as the desktop program, without a window.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    pf::cli::Console console;
    console.errIsTerminal = ::isatty(STDERR_FILENO) == 1;
    const int status = pf::cli::RunCli(args, console);
    // Output that could not be written (a full disk, a closed pipe) is a failure too.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return status == 0 ? 1 : status;
    return status;
}
