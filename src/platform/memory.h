#pragma once
// Large blocks of memory straight from the system, with transparent huge pages requested, for
// the catalogue's big tables: a block grows in place or moves without being copied.

#include <cstddef>

namespace pf {

// A new block of bytes, zero-filled; nullptr when the system has no room.
void* MapBlock(size_t bytes);
// The block grown (or shrunk) to newBytes, perhaps at another address, its contents kept;
// nullptr when the system has no room (the block is then unchanged).
void* RemapBlock(void* block, size_t oldBytes, size_t newBytes);
void UnmapBlock(void* block, size_t bytes);
// Gives the whole pages inside [begin, begin + bytes) of a block back to the system; they read
// as zeros if touched again.
void ReleasePages(void* begin, size_t bytes);

}  // namespace pf
