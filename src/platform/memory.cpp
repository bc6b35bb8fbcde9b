/*
 * Maps, resizes and unmaps private anonymous memory; new and resized mappings pass through one
 * helper that turns MAP_FAILED into nullptr and requests huge pages.
 */
#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace pf {
namespace {

void* Advised(void* p, size_t bytes) {
    if (p == MAP_FAILED)
        return nullptr;
    ::madvise(p, bytes, MADV_HUGEPAGE);
    return p;
}

}  // namespace

void* MapBlock(size_t bytes) {
    return Advised(
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0), bytes);
}

void* RemapBlock(void* block, size_t oldBytes, size_t newBytes) {
    return Advised(::mremap(block, oldBytes, newBytes, MREMAP_MAYMOVE), newBytes);
}

void ReleasePages(void* begin, size_t bytes) {
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Rounds the start up and the end down, so pages shared with neighbouring bytes stay: with
    // 4096-byte pages, 100 to 9000 gives back only 4096 to 8192.
    const auto first = (reinterpret_cast<uintptr_t>(begin) + page - 1) / page * page;
    const auto last = (reinterpret_cast<uintptr_t>(begin) + bytes) / page * page;
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

void UnmapBlock(void* block, size_t bytes) {
    ::munmap(block, bytes);
}

}  // namespace pf
