// The command-line program: the same core as the desktop program, without a window.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    pf::cli::Console console;
    console.errIsTerminal = pf::StandardErrorIsTerminal();
    const int status = pf::cli::RunCli(args, console);
    // Output that could not be written (a full disk, a closed pipe) is a failure too.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return status == 0 ? 1 : status;
    return status;
}
