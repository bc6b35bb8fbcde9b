#pragma once
// Work shared out over threads: the calling thread takes part, and where the system gives no
// more threads the ones there are do all of it.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace pf {

// The processors there are, at most `most`.
inline size_t ThreadsUpTo(size_t most) {
    return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, std::max<size_t>(most, 1));
}

// Runs task(k) for k = 0 to count - 1 on up to `threads` threads, the tasks taken in turn.
template <class Task>
void RunTasks(size_t count, size_t threads, Task&& task) {
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t k; (k = next.fetch_add(1)) < count;)
            task(k);
    };
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < std::min(threads, count); ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // no thread to be had
        }
    }
    work();
    for (std::thread& helper : helpers)
        helper.join();
}

}  // namespace pf
