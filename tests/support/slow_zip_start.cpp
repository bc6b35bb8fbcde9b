// Preloaded into a program under test (LD_PRELOAD) in place of libzip's
// zip_source_make_command_bitmap, which libzip calls through its own symbol table. It gives the
// same bitmaps, but its first call for the commands of writing takes 300 ms. libzip 1.7 works
// out, at the first zip_open_from_source of a process, one bitmap for reading and then one for
// writing, each kept in a static without a lock; this widens the moment between the two, which
// is otherwise a few instructions long, to one that every thread opening an archive meanwhile
// falls into.

#include <zip.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <thread>

// The signature is libzip's: its first command, an enumeration, comes as the int it promotes to.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif

extern "C" zip_int64_t zip_source_make_command_bitmap(zip_source_cmd_t first, ...) {
    zip_int64_t bitmap = ZIP_SOURCE_MAKE_COMMAND_BITMASK(first);
    va_list commands;
    va_start(commands, first);
    for (int command = va_arg(commands, int); command >= 0; command = va_arg(commands, int))
        bitmap |= ZIP_SOURCE_MAKE_COMMAND_BITMASK(command);
    va_end(commands);
    static std::atomic<bool> waited{false};
    if (first == ZIP_SOURCE_BEGIN_WRITE && !waited.exchange(true))
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return bitmap;
}
