#pragma once
// Work for a window that reads the user's files (the look inside a book) runs on a thread of
// its own that nothing joins: a read that never returns, on a share that stopped answering,
// keeps neither its window nor the program from closing. The toolkit's own thread pool would
// be waited for when the program ends.

#include <QFuture>
#include <QPromise>
#include <functional>
#include <memory>

namespace pf::ui {

namespace detail {
// Runs work on a new thread, counted while it runs; false when no thread could be had.
bool StartDetached(std::function<void()> work);
}  // namespace detail

// The work's result, once it is there. Without a thread the work runs on the calling one.
template <class T>
QFuture<T> RunDetached(std::function<T()> work) {
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    std::function<void()> run = [promise, work = std::move(work)] {
        try {
            promise->addResult(work());
        } catch (...) {
            // No result: the window shows nothing for it.
        }
        promise->finish();
    };
    if (!detail::StartDetached(run))
        run();
    return future;
}

// How many such works are still running.
int DetachedWorkRunning();

// The end of the desktop program once its event loop has returned with exitCode. When such
// work still runs, the program ends here and now (its output flushed, its locks let go by the
// system), so that nothing waits for the work nor is torn down under it; else exitCode comes
// back for main() to return.
int LeaveProgram(int exitCode);

}  // namespace pf::ui
