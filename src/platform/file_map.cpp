#include "platform/file_map.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace pf {
namespace {

// The mapped ranges, for the SIGBUS handler to find without a lock. A slot is claimed with
// `taken`; its range is published by storing end, then begin, and withdrawn by storing 0 in
// begin: a begin of 0 is no range (no mapping starts at address 0), so a handler that sees a
// begin other than 0 sees that range's end. A slot is given back only once no handler is
// running (see Release), so its end cannot change under a handler that read its begin.
struct Slot {
    std::atomic<bool> taken{false};
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};
    std::atomic<bool> torn{false};
};
static_assert(std::atomic<uintptr_t>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the fault handler needs lock-free atomics");

constexpr int kSlots = 64;
Slot g_slots[kSlots];
// Handlers between their first look at the slots and their last use of what they found.
std::atomic<int> g_inHandler{0};
uintptr_t g_pageSize = 4096;
struct sigaction g_previous {};

void PassOn(int signal, siginfo_t* info, void* context) {
    if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
        g_previous.sa_sigaction(signal, info, context);
    } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(signal);
    } else {
        // A fault comes again on return and ends the program as it would have; a signal sent
        // by someone is taken as before: sent again for the default action, or ignored.
        const bool sent = info == nullptr || info->si_code <= 0;
        if (sent && g_previous.sa_handler == SIG_IGN)
            return;
        ::signal(SIGBUS, SIG_DFL);
        if (sent)
            ::raise(SIGBUS);
    }
}

// A read past the end of a file cut off while mapped raises SIGBUS. Inside a mapping of ours
// the slot is marked torn and the page, with the rest of the mapping after it (a cut takes the
// whole tail), is replaced by zeros so the read goes on; any other SIGBUS goes where it went
// before.
void OnBusError(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    bool replaced = false;
    // Only the kernel's own faults name an address; si_code <= 0 is a signal someone sent.
    if (info != nullptr && info->si_code > 0) {
        const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
        g_inHandler.fetch_add(1);  // before any slot is read: see Release
        for (Slot& slot : g_slots) {
            const uintptr_t begin = slot.begin.load();
            if (begin == 0 || address < begin)
                continue;
            const uintptr_t end = slot.end.load();
            if (address >= end)
                continue;
            slot.torn.store(true);
            const uintptr_t page = address & ~(g_pageSize - 1);
            replaced = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED;
            break;
        }
        g_inHandler.fetch_sub(1);
    }
    errno = savedErrno;
    if (!replaced)
        PassOn(signal, info, context);
    errno = savedErrno;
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
        Slot& slot = g_slots[k];
        bool free = false;
        if (slot.taken.compare_exchange_strong(free, true)) {
            slot.torn.store(false);
            slot.end.store(end);
            slot.begin.store(begin);  // last: the range is whole once begin is seen
            return k;
        }
    }
    return -1;
}

// Withdraws the range, then waits for the handlers that may have read it before it was
// withdrawn: a handler counts itself in before it reads any slot, and the count is read after
// the withdrawal (both in one total order), so a handler either sees begin 0 or is waited for.
// Only then may the range be unmapped, its address be reused and the slot be taken again.
void Release(int k) {
    Slot& slot = g_slots[k];
    slot.begin.store(0);
    while (g_inHandler.load() != 0)
        ::sched_yield();
}

FileStamp StampOfStat(const struct stat& st) {
    return FileStamp{static_cast<uint64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
                     static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

}  // namespace

Result<FileStamp> StampOf(const RandomAccessFile& file) {
    struct stat st {};
    if (::fstat(file.Descriptor(), &st) != 0)
        return MakeError(ErrorNumber::FileAccess, "файлът не може да бъде прочетен");
    return StampOfStat(st);
}

std::unique_ptr<FileMapping> FileMapping::Map(const RandomAccessFile& file, size_t bytes,
                                              const FileStamp& stamp) {
    if (bytes == 0 || !InstallHandler())
        return nullptr;
    const int descriptor = ::fcntl(file.Descriptor(), F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0)
        return nullptr;
    const size_t mapped = (bytes + g_pageSize - 1) / g_pageSize * g_pageSize;
    void* p = ::mmap(nullptr, mapped, PROT_READ, MAP_PRIVATE, descriptor, 0);
    if (p == MAP_FAILED) {
        ::close(descriptor);
        return nullptr;
    }
    const auto begin = reinterpret_cast<uintptr_t>(p);
    const int slot = TakeSlot(begin, begin + mapped);
    if (slot < 0) {
        ::munmap(p, mapped);
        ::close(descriptor);
        return nullptr;
    }
    return std::unique_ptr<FileMapping>(
        new FileMapping(static_cast<const char*>(p), bytes, mapped, slot, descriptor, stamp));
}

FileMapping::~FileMapping() {
    Release(m_slot);
    ::munmap(const_cast<char*>(m_data), m_mapped);
    ::close(m_descriptor);
    g_slots[m_slot].taken.store(false);
}

bool FileMapping::Torn() const {
    return g_slots[m_slot].torn.load();
}

bool FileMapping::Changed() const {
    if (Torn())
        return true;
    struct stat st {};
    return ::fstat(m_descriptor, &st) != 0 || !(StampOfStat(st) == m_stamp);
}

}  // namespace pf
