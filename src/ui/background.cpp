/*
 * Keeps a window's hold on one piece of work and starts that work on a pool thread or a detached
 * one. Destroying a handle or assigning over it goes through Abandon, so a handle must be kept for
 * as long as its result is wanted.
 */
#include "ui/background.h"

#include <QThreadPool>

#include "ui/detached_work.h"

namespace pf::ui {

BackgroundWork::BackgroundWork(std::shared_ptr<std::atomic<bool>> stop, QFuture<void> done,
                               bool detached, QObject* watcher)
    : m_stop(std::move(stop)), m_done(std::move(done)), m_detached(detached), m_watcher(watcher) {}

BackgroundWork::BackgroundWork(BackgroundWork&& other) noexcept
    : m_stop(std::move(other.m_stop)),
      m_done(std::move(other.m_done)),
      m_detached(other.m_detached),
      m_watcher(std::move(other.m_watcher)) {
    other.m_stop.reset();
    other.m_done = QFuture<void>();
}

BackgroundWork& BackgroundWork::operator=(BackgroundWork&& other) noexcept {
    if (this != &other) {
        // The work held until now is let go first; once its flag and watcher are overwritten, this
        // handle could no longer stop it or block its result.
        Abandon();
        m_stop = std::move(other.m_stop);
        m_done = std::move(other.m_done);
        m_detached = other.m_detached;
        m_watcher = std::move(other.m_watcher);
        other.m_stop.reset();
        other.m_done = QFuture<void>();
    }
    return *this;
}

BackgroundWork::~BackgroundWork() {
    Abandon();
}

bool BackgroundWork::Running() const {
    return m_done.isValid() && !m_done.isFinished();
}

void BackgroundWork::Abandon() {
    if (m_stop)
        m_stop->store(true);
    // A result already on its way to the window thread is not handed over either.
    if (m_watcher) {
        m_watcher->disconnect();
        m_watcher->deleteLater();
    }
}

void BackgroundWork::AbandonAndWait() {
    Abandon();
    if (!m_detached && m_done.isValid())
        m_done.waitForFinished();
}

namespace detail {

void StartWork(std::function<void()> run, WorkThread where) {
    if (where == WorkThread::Detached) {
        // run is passed as a copy, so it can still be called here when no thread could be had.
        if (!StartDetached(run))
            run();
        return;
    }
    QThreadPool::globalInstance()->start(std::move(run));
}

}  // namespace detail

}  // namespace pf::ui
