// The command-line program: the same core as the desktop program, without a window.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/commands.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    pf::cli::Console console;
    console.errIsTerminal = pf::StandardErrorIsTerminal();
    int status = 1;
    try {
        status = pf::cli::RunCli(args, console);
    } catch (const std::bad_alloc&) {
        // Memory that ran out in a command's work, on any of its threads, ends it as a failure.
        pf::cli::PrintText(console.err, pf::FailureReport(pf::MakeError(pf::ErrorNumber::Overflow,
                                                                        "няма достатъчно памет")));
    }
    // Output that could not be written (a full disk, a closed pipe) is a failure too.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return status == 0 ? 1 : status;
    return status;
}
