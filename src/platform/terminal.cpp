/*
 * Asks isatty whether descriptor 2, standard error, is a terminal.
 */
#include "platform/terminal.h"

#include <unistd.h>

namespace pf {

bool StandardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace pf
