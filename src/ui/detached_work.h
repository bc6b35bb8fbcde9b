#pragma once
// Work for a window that reads the user's files (the look inside a book) runs on a thread of
// its own that nothing joins: a read that never returns, on a share that stopped answering,
// keeps neither its window nor the program from closing. The toolkit's own thread pool would
// be waited for when the program ends. Windows start such work through RunThenDeliver
// (background.h).

#include <functional>

namespace pf::ui {

namespace detail {
// Runs work on a new thread, counted while it runs; false when no thread could be had.
bool StartDetached(std::function<void()> work);
}  // namespace detail

// How many such works are still running.
int DetachedWorkRunning();

// The end of the desktop program once its event loop has returned with exitCode. When such
// work still runs, the program ends here and now (its output flushed, its locks let go by the
// system), so that nothing waits for the work nor is torn down under it; else exitCode comes
// back for main() to return.
int LeaveProgram(int exitCode);

}  // namespace pf::ui
