#pragma once
// The one way a window runs work off its thread: the work runs on a worker, and its result is
// handed to the window on the window thread, unless the window is gone or the work was
// abandoned meanwhile. The worker never holds the window: it holds its inputs, a stop flag and
// the promise of its result; the hand-over goes through a watcher that is a child of the
// receiver, so a destroyed receiver gets nothing and nothing dangles. Long runs with their own
// progress window (rebuild, transfer) keep their job object instead.

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace pf::ui {

// Where the work runs. Pool: the toolkit's thread pool, for work on the catalogue in memory,
// which the program waits for at its end. Detached: a thread of its own that nothing joins,
// for work that reads the user's files (a share that stopped answering keeps nothing waiting).
enum class WorkThread { Pool, Detached };

class BackgroundWork;

// Runs work on a worker and then calls deliver with its result on the receiver's thread, unless
// the receiver was destroyed or the work abandoned first. The work should return soon once its
// stop flag is true; a throw from it delivers nothing.
template <class T>
BackgroundWork RunThenDeliver(QObject* receiver,
                              std::function<T(const std::atomic<bool>& stop)> work,
                              std::function<void(T)> deliver, WorkThread where = WorkThread::Pool);

// The window's hold on one work it started. Abandoning it asks the work to stop and drops its
// result; a handle that goes out of scope abandons its work too.
class BackgroundWork {
  public:
    BackgroundWork() = default;
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;
    BackgroundWork(BackgroundWork&& other) noexcept;
    BackgroundWork& operator=(BackgroundWork&& other) noexcept;
    ~BackgroundWork();

    // The work has not ended yet (an abandoned one may still be running).
    bool Running() const;
    // Asks the work to stop; its result, if any comes, is not delivered.
    void Abandon();
    // Abandons the work and waits for it to end: for pooled work on data the caller is about
    // to change or free. Detached work is not waited for.
    void AbandonAndWait();
    // The flag the work reads; true once abandoned.
    const std::shared_ptr<std::atomic<bool>>& StopFlag() const { return m_stop; }

  private:
    template <class T>
    friend BackgroundWork RunThenDeliver(QObject* receiver,
                                         std::function<T(const std::atomic<bool>& stop)> work,
                                         std::function<void(T)> deliver, WorkThread where);
    BackgroundWork(std::shared_ptr<std::atomic<bool>> stop, QFuture<void> done, bool detached,
                   QObject* watcher);

    std::shared_ptr<std::atomic<bool>> m_stop;
    QFuture<void> m_done;
    bool m_detached = false;
    QPointer<QObject> m_watcher;
};

namespace detail {
// Starts run on the chosen thread; without a thread it runs on the calling one.
void StartWork(std::function<void()> run, WorkThread where);
}  // namespace detail

template <class T>
BackgroundWork RunThenDeliver(QObject* receiver,
                              std::function<T(const std::atomic<bool>& stop)> work,
                              std::function<void(T)> deliver, WorkThread where) {
    static_assert(!std::is_void_v<T>, "the work gives a result");
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    auto* watcher = new QFutureWatcher<T>(receiver);
    QObject::connect(watcher, &QFutureWatcher<T>::finished, watcher,
                     [watcher, stop, deliver = std::move(deliver)] {
                         QFuture<T> result = watcher->future();
                         watcher->deleteLater();
                         if (stop->load() || result.resultCount() == 0)
                             return;
                         deliver(result.takeResult());
                     });
    watcher->setFuture(future);
    detail::StartWork(
        [promise, stop, work = std::move(work)] {
            try {
                promise->addResult(work(*stop));
            } catch (...) {
                // No result: nothing is delivered.
            }
            promise->finish();
        },
        where);
    return BackgroundWork(stop, QFuture<void>(future), where == WorkThread::Detached, watcher);
}

}  // namespace pf::ui
