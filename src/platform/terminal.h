#pragma once
// Whether a person watches the program's output.

namespace pf {

// True when the standard error stream is a terminal (a progress bar may then redraw itself).
bool StandardErrorIsTerminal();

}  // namespace pf
