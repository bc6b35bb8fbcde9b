#include "base/parallel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

extern char** environ;

namespace pf {
namespace {

using namespace std::chrono_literals;

// Threads meet here; a wait that lasts longer than a run ever should fails the test instead of
// hanging it.
class Gate {
  public:
    explicit Gate(size_t expected) : m_expected(expected) {}
    bool ArriveAndWait() {
        std::unique_lock lock(m_mutex);
        if (++m_arrived == m_expected)
            m_all.notify_all();
        return m_all.wait_for(lock, 20s, [&] { return m_arrived >= m_expected; });
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_all;
    size_t m_expected;
    size_t m_arrived = 0;
};

bool WaitFor(const std::atomic<bool>& flag) {
    for (auto waited = 0ms; waited < 20s; waited += 1ms) {
        if (flag.load())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

TEST(RunTasks, DoesEveryTaskOnceOnTheThreadsItIsGiven) {
    for (const bool watched : {false, true}) {
        for (const size_t count : {0, 1, 7, 300}) {
            for (const size_t threads : {0, 1, 3, 8}) {
                SCOPED_TRACE(testing::Message() << "watched " << watched << ", " << count
                                                << " tasks, " << threads << " threads");
                const std::thread::id caller = std::this_thread::get_id();
                std::vector<std::atomic<int>> done(count);
                std::mutex mutex;
                std::set<std::thread::id> takers;
                std::vector<size_t> seen;
                const TaskWatch watch{[&](size_t ended) {
                    EXPECT_EQ(std::this_thread::get_id(), caller);
                    seen.push_back(ended);
                    return ended;
                }};
                RunTasks(count, TaskShare{threads, watched ? &watch : nullptr}, [&](size_t k) {
                    ++done[k];
                    std::lock_guard lock(mutex);
                    takers.insert(std::this_thread::get_id());
                });
                for (size_t k = 0; k < count; ++k)
                    ASSERT_EQ(done[k].load(), 1) << k;
                EXPECT_LE(takers.size(), std::max<size_t>(threads, 1));
                // A watching caller takes no task while it has helpers.
                if (watched && threads > 0 && count > 0) {
                    EXPECT_FALSE(takers.contains(caller));
                }
                if (watched) {
                    ASSERT_FALSE(seen.empty());
                    EXPECT_EQ(seen.back(), count);
                    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
                } else if (threads <= 1) {
                    EXPECT_TRUE(takers.empty() || takers == std::set{caller});
                }
            }
        }
    }
}

// The first exception of a task is thrown again on the calling thread once every other thread
// has ended its task; no task is begun after it. A throw on the calling thread must not leave
// the helpers joinable either (that ends the program).
TEST(RunTasks, AnExceptionOfATaskComesBackToTheCallerAfterEveryThreadHasEnded) {
    constexpr size_t kThreads = 4;
    for (const bool onCaller : {false, true}) {
        SCOPED_TRACE(onCaller ? "thrown on the calling thread" : "thrown on a helper");
        const std::thread::id caller = std::this_thread::get_id();
        Gate gate(kThreads);
        std::atomic<bool> stop{false};
        std::atomic<bool> thrown{false};
        std::atomic<int> begun{0}, running{0};
        const auto task = [&](size_t) {
            ++begun;
            ++running;
            // Each thread holds its first task until all have one.
            ASSERT_TRUE(gate.ArriveAndWait());
            const bool mine = (std::this_thread::get_id() == caller) == onCaller;
            if (mine && !thrown.exchange(true)) {
                --running;
                if (onCaller)
                    throw std::runtime_error("на извикващата нишка");
                throw std::bad_alloc();
            }
            // The others are told to stop, and end their task.
            EXPECT_TRUE(WaitFor(stop));
            std::this_thread::sleep_for(20ms);
            --running;
        };
        bool caught = false;
        try {
            RunTasks(100, TaskShare{kThreads, nullptr, &stop}, task);
        } catch (const std::bad_alloc&) {
            caught = !onCaller;
        } catch (const std::runtime_error&) {
            caught = onCaller;
        }
        EXPECT_TRUE(caught);
        EXPECT_EQ(running.load(), 0);
        EXPECT_EQ(begun.load(), static_cast<int>(kThreads));
    }
}

// The calling thread prints while helpers make what it prints: at most `ahead` results wait to
// be taken in; and when the watcher itself throws, helpers held back by that bound end too.
TEST(RunTasks, AWatcherTakesResultsInTurnWithinItsBoundAndItsThrowStopsTheHelpers) {
    constexpr size_t kTasks = 200, kAhead = 3;
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::atomic<bool>> ready(kTasks);
    std::atomic<size_t> taken{0};
    std::atomic<size_t> beyond{0};
    std::vector<size_t> order;
    const TaskWatch inTurn{[&](size_t) {
                               while (taken < kTasks && ready[taken].load())
                                   order.push_back(taken++);
                               return taken.load();
                           },
                           5ms, kAhead};
    RunTasks(kTasks, TaskShare{6, &inTurn}, [&](size_t k) {
        if (k >= taken.load() + kAhead || std::this_thread::get_id() == caller)
            ++beyond;
        std::this_thread::sleep_for(100us);
        ready[k].store(true);
    });
    EXPECT_EQ(beyond.load(), 0u);
    ASSERT_EQ(order.size(), kTasks);
    for (size_t k = 0; k < kTasks; ++k)
        ASSERT_EQ(order[k], k);

    std::atomic<int> begun{0};
    size_t calls = 0;
    const TaskWatch failing{[&](size_t ended) -> size_t {
                                if (++calls == 3)
                                    throw std::runtime_error("принтерът спря");
                                return ended;
                            },
                            5ms, 1};
    EXPECT_THROW(RunTasks(kTasks, TaskShare{4, &failing}, [&](size_t) { ++begun; }),
                 std::runtime_error);
    EXPECT_LT(begun.load(), static_cast<int>(kTasks));
}

// A process that may run on two processors (taskset -c 0,1) counts two, and a run of work for
// every processor takes two threads, however many the machine has.
TEST(ProcessorCount, FollowsTheAffinityMaskOfAChildProcess) {
    if (const char* expected = std::getenv("PF_EXPECTED_PROCESSORS")) {
        // The child: started below with its mask narrowed.
        const size_t n = std::strtoul(expected, nullptr, 10);
        EXPECT_EQ(ProcessorCount(), n);
        EXPECT_EQ(ThreadsUpTo(16), n);
        std::mutex mutex;
        std::set<std::thread::id> takers;
        RunTasks(64, ThreadsUpTo(16), [&](size_t) {
            std::this_thread::sleep_for(1ms);
            std::lock_guard lock(mutex);
            takers.insert(std::this_thread::get_id());
        });
        EXPECT_LE(takers.size(), n);
        return;
    }
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    if (CPU_COUNT(&allowed) < 2)
        GTEST_SKIP() << "the process may run on one processor only";
    EXPECT_EQ(ProcessorCount(), static_cast<size_t>(CPU_COUNT(&allowed)));
    // Two of them, or one where the process has only two.
    const int narrowed = std::min(2, CPU_COUNT(&allowed) - 1);
    cpu_set_t fewer;
    CPU_ZERO(&fewer);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < narrowed; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &fewer);
            ++taken;
        }
    }
    std::string filter =
        "--gtest_filter=" +
        std::string(testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) +
        "." + testing::UnitTest::GetInstance()->current_test_info()->name();
    std::vector<std::string> environment = {"PF_EXPECTED_PROCESSORS=" + std::to_string(narrowed)};
    for (char** e = environ; *e != nullptr; ++e)
        environment.emplace_back(*e);
    int status = -1;
    // The mask is the spawning thread's, and the child starts with it.
    std::thread spawner([&] {
        ASSERT_EQ(::sched_setaffinity(0, sizeof fewer, &fewer), 0);
        std::vector<char*> argv = {const_cast<char*>("/proc/self/exe"), filter.data(), nullptr};
        std::vector<char*> envp;
        for (std::string& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        ASSERT_EQ(
            ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    });
    spawner.join();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace pf
