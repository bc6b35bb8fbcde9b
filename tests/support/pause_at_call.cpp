// Preloaded into a program under test (LD_PRELOAD) to stop it at an exact point: the program
// counts its calls that change a folder or make data durable (rename, unlink, fsync and their
// kin), and at call number PF_PAUSE_AT, before the call is made, it creates the file
// PF_PAUSE_FILE and waits for ever, so the test can kill it there with SIGKILL. Without
// PF_PAUSE_AT every call goes straight through.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<long> g_calls{0};

void CountCall() {
    static const long pauseAt = [] {
        const char* text = std::getenv("PF_PAUSE_AT");
        return text == nullptr ? 0L : std::atol(text);
    }();
    if (pauseAt <= 0 || ++g_calls != pauseAt)
        return;
    if (const char* file = std::getenv("PF_PAUSE_FILE")) {
        // A raw system call, so that telling the test is no counted call itself.
        const long fd = ::syscall(SYS_openat, AT_FDCWD, file, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::syscall(SYS_close, fd);
    }
    for (;;)
        ::pause();
}

template <typename F>
F Next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int rename(const char* from, const char* to) {
    static auto next = Next<int (*)(const char*, const char*)>("rename");
    CountCall();
    return next(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    static auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
    CountCall();
    return next(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
    static auto next = Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    CountCall();
    return next(fromDir, from, toDir, to, flags);
}

int unlink(const char* path) {
    static auto next = Next<int (*)(const char*)>("unlink");
    CountCall();
    return next(path);
}

int unlinkat(int dir, const char* path, int flags) {
    static auto next = Next<int (*)(int, const char*, int)>("unlinkat");
    CountCall();
    return next(dir, path, flags);
}

int fsync(int fd) {
    static auto next = Next<int (*)(int)>("fsync");
    CountCall();
    return next(fd);
}

int fdatasync(int fd) {
    static auto next = Next<int (*)(int)>("fdatasync");
    CountCall();
    return next(fd);
}

}  // extern "C"
