// The program under a small address-space limit (ulimit -v), where its threads find no memory.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/cp1251.h"
#include "cli_runner.h"
#include "support/temp_dir.h"

namespace pf::test {
namespace {

// The sanitizers reserve far more address space than such a limit allows.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Runs the program with its address space limited to `kilobytes`, set in the child before exec.
CliRun RunCliWithin(size_t kilobytes, const std::vector<std::string>& args) {
    const TempDir streams;
    const std::string out = (streams.path() / "out").string();
    const std::string err = (streams.path() / "err").string();
    const std::string program = CliProgram().string();
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const rlimit limit{kilobytes * 1024, kilobytes * 1024};
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int inFd = ::open("/dev/null", O_RDONLY);
        if (outFd < 0 || errFd < 0 || inFd < 0 || ::dup2(inFd, 0) < 0 || ::dup2(outFd, 1) < 0 ||
            ::dup2(errFd, 2) < 0 || ::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(127);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    CliRun run;
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = streams.Read("out");
    run.err = streams.Read("err");
    return run;
}

// `ulimit -v 80000; pavrenta.filter-cli count` on a large catalogue: the threads that read the
// index find no memory, and the load fails as a load fails, with the reason.
TEST(CliMemory, ALoadWithoutEnoughMemoryFailsWithTheReason) {
    if (kSanitized)
        GTEST_SKIP() << "built with a sanitizer, which cannot run within 80 MB of address space";
    TempDir folder;
    const std::string line = cp1251::Encode(
        "\tАна Тестова|Борис Пробов\tbg\tПоредица\t1\tЗаглавие на произведението\t\t1990\tВера "
        "Преводачева\tроман\tНаучна фантастика|Хумор\t3\t4.25\t120\t2010-01-01\t10");
    {
        std::ofstream index(folder.path() / "pavrenta.filter.ttx", std::ios::binary);
        for (size_t k = 1; k <= 300'000; ++k)
            index << (k > 1 ? "\r\n" : "") << k << line;
    }
    const CliRun run = RunCliWithin(80'000, {"--dir", folder.path().string(), "count"});
    EXPECT_EQ(run.status, 1) << Describe(run);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "Каталогът не може да бъде зареден.\nГрешка: 6 / Препълване: няма достатъчно памет\n")
        << Describe(run);
    // With room, the same folder counts its works.
    const CliRun counted = RunCli({"--dir", folder.path().string(), "count"});
    EXPECT_EQ(counted.status, 0) << Describe(counted);
    EXPECT_EQ(counted.out, "300000\n");
}

}  // namespace
}  // namespace pf::test
