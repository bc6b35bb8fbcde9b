#include "base/parallel.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace pf {
namespace {

class Run {
  public:
    Run(size_t count, const TaskShare& share, const std::function<void(size_t)>& task)
        : m_count(count), m_task(task), m_watch(share.watch), m_stop(share.stop) {}
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    // Only reached with threads running when something unforeseen threw: they are stopped.
    ~Run() {
        if (!m_threads.empty()) {
            Fail(nullptr);
            Join();
        }
    }

    // Starts up to `helpers` threads; as many as the system gives.
    void Start(size_t helpers) {
        m_threads.reserve(helpers);
        const bool windowed =
            m_watch != nullptr && m_watch->ahead != std::numeric_limits<size_t>::max();
        for (size_t t = 0; t < helpers; ++t) {
            {
                std::lock_guard lock(m_mutex);
                ++m_running;
            }
            try {
                m_threads.emplace_back([this, windowed] { Help(windowed); });
            } catch (...) {
                // No thread to be had: the ones there are do the work.
                std::lock_guard lock(m_mutex);
                --m_running;
                break;
            }
        }
    }
    bool HasHelpers() const { return !m_threads.empty(); }

    // Takes tasks until none are left or the run has failed.
    void Work(bool windowed) {
        for (;;) {
            size_t k = 0;
            {
                std::unique_lock lock(m_mutex);
                if (windowed)
                    m_changed.wait(lock,
                                   [&] { return Over() || m_next - m_taken < m_watch->ahead; });
                if (Over())
                    return;
                k = m_next++;
            }
            try {
                m_task(k);
            } catch (...) {
                Fail(std::current_exception());
                return;
            }
            {
                std::lock_guard lock(m_mutex);
                ++m_ended;
            }
            m_changed.notify_all();
        }
    }

    // The calling thread watches the helpers until they are done.
    void Watch() {
        std::unique_lock lock(m_mutex);
        bool first = true;
        size_t seen = 0;
        for (;;) {
            if (!first) {
                m_changed.wait_for(lock, m_watch->period,
                                   [&] { return m_failed || m_running == 0 || m_ended != seen; });
            }
            first = false;
            if (m_failed)
                return;
            const bool last = m_running == 0;
            seen = m_ended;
            lock.unlock();
            size_t taken = 0;
            try {
                taken = m_watch->watch(seen);
            } catch (...) {
                Fail(std::current_exception());
                return;
            }
            lock.lock();
            m_taken = std::max(m_taken, taken);
            m_changed.notify_all();
            if (last)
                return;
        }
    }

    // No helper: the calling thread does every task, and watches after each.
    void Alone() {
        try {
            if (m_watch != nullptr && m_count == 0)
                m_watch->watch(0);
            for (size_t k = 0; k < m_count && !Stopped(); ++k) {
                m_task(k);
                if (m_watch != nullptr)
                    m_watch->watch(k + 1);
            }
        } catch (...) {
            if (m_stop != nullptr)
                m_stop->store(true);
            throw;
        }
    }

    void Join() {
        for (std::thread& thread : m_threads)
            thread.join();
        m_threads.clear();
    }

    void Rethrow() const {
        if (m_error)
            std::rethrow_exception(m_error);
    }

  private:
    void Help(bool windowed) {
        Work(windowed);
        {
            std::lock_guard lock(m_mutex);
            --m_running;
        }
        m_changed.notify_all();
    }

    bool Stopped() const { return m_stop != nullptr && m_stop->load(std::memory_order_relaxed); }
    // Under the lock.
    bool Over() const { return m_failed || m_next >= m_count || Stopped(); }

    void Fail(std::exception_ptr error) {
        {
            std::lock_guard lock(m_mutex);
            if (!m_error)
                m_error = std::move(error);
            m_failed = true;
            if (m_stop != nullptr)
                m_stop->store(true);
        }
        m_changed.notify_all();
    }

    const size_t m_count;
    const std::function<void(size_t)>& m_task;
    const TaskWatch* const m_watch;
    std::atomic<bool>* const m_stop;
    std::vector<std::thread> m_threads;

    std::mutex m_mutex;
    std::condition_variable m_changed;  // a task ended, results were taken in, or the run failed
    size_t m_next = 0;                  // the next task to begin
    size_t m_ended = 0;
    size_t m_taken = 0;    // results the watcher has taken in
    size_t m_running = 0;  // helpers still taking tasks
    bool m_failed = false;
    std::exception_ptr m_error;
};

}  // namespace

void RunTasks(size_t count, const TaskShare& share, const std::function<void(size_t)>& task) {
    Run run(count, share, task);
    const size_t takers = std::min(share.threads, count);
    run.Start(share.watch != nullptr ? takers : std::max<size_t>(takers, 1) - 1);
    if (!run.HasHelpers())
        return run.Alone();
    if (share.watch != nullptr)
        run.Watch();
    else
        run.Work(false);
    run.Join();
    run.Rethrow();
}

}  // namespace pf
