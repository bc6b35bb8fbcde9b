#include "platform/file_map.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace pf {
namespace {

// The mapped ranges, for the SIGBUS handler to find without a lock.
constexpr int kSlots = 64;
std::atomic<uintptr_t> g_begin[kSlots];
std::atomic<uintptr_t> g_end[kSlots];
uintptr_t g_pageSize = 4096;
struct sigaction g_previous {};

// A read past the end of a file cut off while mapped raises SIGBUS. Inside a mapping of ours
// the page is replaced by a page of zeros and the read goes on; any other SIGBUS goes where it
// went before.
void OnBusError(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    for (int k = 0; k < kSlots; ++k) {
        const uintptr_t begin = g_begin[k].load(std::memory_order_acquire);
        if (begin != 0 && begin <= address && address < g_end[k].load(std::memory_order_acquire)) {
            void* page = reinterpret_cast<void*>(address & ~(g_pageSize - 1));
            if (::mmap(page, g_pageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
                       0) != MAP_FAILED)
                return;
        }
    }
    if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
        g_previous.sa_sigaction(signal, info, context);
    } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(signal);
    } else {
        // The fault comes again on return and ends the program as it would have.
        ::signal(SIGBUS, SIG_DFL);
    }
}

bool InstallHandler() {
    static std::once_flag once;
    static bool installed = false;
    std::call_once(once, [] {
        const long page = ::sysconf(_SC_PAGESIZE);
        if (page > 0)
            g_pageSize = static_cast<uintptr_t>(page);
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        installed = ::sigaction(SIGBUS, &action, &g_previous) == 0;
    });
    return installed;
}

int TakeSlot(uintptr_t begin, uintptr_t end) {
    for (int k = 0; k < kSlots; ++k) {
        uintptr_t free = 0;
        if (g_begin[k].compare_exchange_strong(free, 1)) {
            g_end[k].store(end, std::memory_order_release);
            g_begin[k].store(begin, std::memory_order_release);
            return k;
        }
    }
    return -1;
}

}  // namespace

std::unique_ptr<FileMapping> FileMapping::Map(const RandomAccessFile& file, size_t bytes) {
    if (bytes == 0 || !InstallHandler())
        return nullptr;
    const size_t mapped = (bytes + g_pageSize - 1) / g_pageSize * g_pageSize;
    void* p = ::mmap(nullptr, mapped, PROT_READ, MAP_PRIVATE, file.Descriptor(), 0);
    if (p == MAP_FAILED)
        return nullptr;
    const auto begin = reinterpret_cast<uintptr_t>(p);
    const int slot = TakeSlot(begin, begin + mapped);
    if (slot < 0) {
        ::munmap(p, mapped);
        return nullptr;
    }
    return std::unique_ptr<FileMapping>(
        new FileMapping(static_cast<const char*>(p), bytes, mapped, slot));
}

FileMapping::~FileMapping() {
    g_begin[m_slot].store(0, std::memory_order_release);
    ::munmap(const_cast<char*>(m_data), m_mapped);
}

}  // namespace pf
