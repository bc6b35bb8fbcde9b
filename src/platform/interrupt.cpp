#include "platform/interrupt.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace pf {
namespace {

// Atomic, not only volatile: the signal may come on any thread (a conversion's), and the run's
// thread reads it. A lock-free atomic is safe in a signal handler.
std::atomic<int> g_interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free);
// A pipe that the handler writes a byte to; made once and kept for the life of the process, so
// that a handler running late never writes into a descriptor that was closed and reused.
int g_wake[2] = {-1, -1};

extern "C" void OnInterrupt(int) {
    const int saved = errno;
    g_interrupted.store(1);
    if (g_wake[1] >= 0) {
        const char byte = 1;
        (void)!::write(g_wake[1], &byte, 1);
    }
    errno = saved;
}

}  // namespace

InterruptCatcher::InterruptCatcher() {
    if (g_wake[0] < 0 && ::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        g_wake[0] = g_wake[1] = -1;
    Drain();
    g_interrupted.store(0);
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals)
        sigaddset(&action.sa_mask, signal);
    for (int i = 0; i < 3; ++i) {
        if (::sigaction(kSignals[i], nullptr, &m_previous[i]) != 0 ||
            m_previous[i].sa_handler == SIG_IGN)
            continue;
        m_caught[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
    }
}

InterruptCatcher::~InterruptCatcher() {
    for (int i = 0; i < 3; ++i) {
        if (m_caught[i])
            ::sigaction(kSignals[i], &m_previous[i], nullptr);
    }
}

int InterruptCatcher::Descriptor() {
    return g_wake[0];
}

void InterruptCatcher::Drain() {
    if (g_wake[0] < 0)
        return;
    char bytes[64];
    while (::read(g_wake[0], bytes, sizeof bytes) > 0) {
    }
}

bool InterruptRequested() {
    return g_interrupted.load() != 0;
}

}  // namespace pf
