/*
 * Counts the works on unjoined threads, so that LeaveProgram knows whether to end the process at
 * once.
 */
#include "ui/detached_work.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace pf::ui {
namespace {

std::atomic<int> g_running{0};

}  // namespace

namespace detail {

bool StartDetached(std::function<void()> work) {
    // Counted before the thread exists, so a work is never running uncounted.
    g_running.fetch_add(1);
    try {
        std::thread([work = std::move(work)] {
            work();
            g_running.fetch_sub(1);
        }).detach();
    } catch (const std::system_error&) {
        g_running.fetch_sub(1);
        return false;
    }
    return true;
}

}  // namespace detail

int DetachedWorkRunning() {
    return g_running.load();
}

int LeaveProgram(int exitCode) {
    if (DetachedWorkRunning() == 0)
        return exitCode;
    // _Exit runs no static destructors and need not flush open streams.
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

}  // namespace pf::ui
