#include "platform/interrupt.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <cstring>

namespace pf {
namespace {

bool Readable(int fd) {
    pollfd one{fd, POLLIN, 0};
    return ::poll(&one, 1, 0) == 1;
}

// Each stop signal is caught while a catcher lives, wakes a waiting event loop and is
// forgotten by the next catcher; once the catcher goes the signal does what it did before,
// and one that was ignored (SIGHUP under nohup) stays ignored.
TEST(InterruptCatcher, CatchesEveryStopSignalAndPutsBackWhatWasThere) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        struct sigaction before {};
        ASSERT_EQ(::sigaction(signal, nullptr, &before), 0);
        {
            const InterruptCatcher catcher;
            EXPECT_FALSE(InterruptRequested());
            ASSERT_GE(InterruptCatcher::Descriptor(), 0);
            EXPECT_FALSE(Readable(InterruptCatcher::Descriptor()));
            ASSERT_EQ(::raise(signal), 0);
            EXPECT_TRUE(InterruptRequested());
            EXPECT_TRUE(Readable(InterruptCatcher::Descriptor()));
            InterruptCatcher::Drain();
            EXPECT_FALSE(Readable(InterruptCatcher::Descriptor()));
        }
        {
            const InterruptCatcher next;
            EXPECT_FALSE(InterruptRequested()) << "a new catcher forgets the earlier signal";
        }
        struct sigaction after {};
        ASSERT_EQ(::sigaction(signal, nullptr, &after), 0);
        EXPECT_EQ(after.sa_handler, before.sa_handler);

        ::signal(signal, SIG_IGN);
        {
            const InterruptCatcher catcher;
            ASSERT_EQ(::raise(signal), 0);
            EXPECT_FALSE(InterruptRequested());
        }
        ::sigaction(signal, &before, nullptr);
    }
}

}  // namespace
}  // namespace pf
