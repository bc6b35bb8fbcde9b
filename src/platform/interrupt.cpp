#include "platform/interrupt.h"

#include <csignal>

namespace pf {
namespace {

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void OnInterrupt(int) {
    g_interrupted = 1;
}

}  // namespace

InterruptCatcher::InterruptCatcher() {
    g_interrupted = 0;
    m_previous = std::signal(SIGINT, OnInterrupt);
}

InterruptCatcher::~InterruptCatcher() {
    std::signal(SIGINT, m_previous);
}

bool InterruptRequested() {
    return g_interrupted != 0;
}

}  // namespace pf
