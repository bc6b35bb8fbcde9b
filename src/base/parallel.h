#pragma once
// Work shared out over threads. The calling thread takes tasks like the others, or it watches
// them (reports the progress of a long read, prints lines in their order). Where the system
// gives no more threads the ones there are do all of it; with none, the calling thread alone.
//
// A task that throws ends the run: no task is begun after it, the tasks under way end, every
// thread is joined, and the first exception is thrown again on the calling thread. No thread
// of a run outlives the call.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>

namespace pf {

// The calling thread's part when it watches instead of taking tasks.
struct TaskWatch {
    // Called on the calling thread as tasks end and at least every `period`, with the number
    // of tasks ended so far (the last call, once all have, gets them all); returns how many
    // tasks' results it has taken in.
    std::function<size_t(size_t ended)> watch;
    std::chrono::milliseconds period{20};
    // Task k is begun only while k < taken in + ahead, so that at most `ahead` results wait.
    // Alone on the calling thread, each task is watched as it ends and the bound is not needed.
    size_t ahead = std::numeric_limits<size_t>::max();
};

struct TaskShare {
    // The threads that take tasks: the calling thread and threads - 1 others, or, when it
    // watches, `threads` others (0: the calling thread does every task and watches between).
    size_t threads = 1;
    const TaskWatch* watch = nullptr;
    // When given: set once a task has thrown, so that a long task can end early; and a run
    // whose flag is set begins no more tasks.
    std::atomic<bool>* stop = nullptr;
};

// Runs task(k) for k = 0 to count - 1, the tasks begun in that order.
void RunTasks(size_t count, const TaskShare& share, const std::function<void(size_t)>& task);

inline void RunTasks(size_t count, size_t threads, const std::function<void(size_t)>& task) {
    RunTasks(count, TaskShare{threads}, task);
}

}  // namespace pf
