// The serve command as a user runs it: a real child process, its first line, its sockets as the
// system lists them, the password, and the stop signals.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "cli_runner.h"
#include "program_folder.h"
#include "support/fb2_books.h"
#include "support/http_client.h"

namespace pf::test {
namespace {

using Clock = std::chrono::steady_clock;

// The local addresses (as /proc/net/tcp writes them, "0100007F") of the listening sockets on
// `port`, IPv4 and IPv6.
std::set<std::string> ListeningOn(uint16_t port) {
    std::set<std::string> addresses;
    char portHex[8];
    // The tables write ports as four upper-case hex digits, so 8733 is looked for as "221D".
    std::snprintf(portHex, sizeof portHex, "%04X", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream file(table);
        std::string line;
        // The first line of each table holds the column titles.
        std::getline(file, line);
        while (std::getline(file, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const size_t colon = local.find(':');
            // 0A is the state of a listening socket. Without this test, connections the server has
            // accepted would count too, as they share its local port.
            if (state == "0A" && colon != std::string::npos && local.substr(colon + 1) == portHex)
                addresses.insert(local.substr(0, colon));
        }
    }
    return addresses;
}

// `serve` started, and its first line once it has printed it.
class Serving {
  public:
    // Starts the program at once and does not wait for it; the arguments in `more` come after the
    // common ones.
    Serving(const ProgramFolder& folder, std::vector<std::string> more) {
        std::vector<std::string> args =
            folder.Args({"serve", "--dir-source", folder.Path("mirror")});
        args.insert(args.end(), more.begin(), more.end());
        m_program = std::make_unique<RunningProgram>(CliProgram().string(), args);
    }
    // The first line, waited for up to 60 s (a loaded machine, the sanitizers); "" when the
    // program ended first.
    std::string FirstLine() {
        const auto end = Clock::now() + std::chrono::seconds(60);
        // Polls what has been written so far and returns only a complete line, so a half-written
        // address is not taken for the whole. Running out of time gives "" as well, which PortOf
        // turns into 0.
        while (Clock::now() < end) {
            const std::string out = m_program->Written("out");
            if (const size_t eol = out.find('\n'); eol != std::string::npos)
                return out.substr(0, eol);
            if (m_program->Exited())
                return {};
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return {};
    }
    // Signals it and gives how long it took to end, with its outcome.
    std::pair<long long, CliRun> StopWith(int signal) {
        const auto sent = Clock::now();
        m_program->Signal(signal);
        // The wait is bounded so that the time is measured even when the program is slow to end:
        // after 10 s the loop gives up, and the time returned then fails a caller's one-second
        // limit. Wait then collects the status and the output.
        while (!m_program->Exited() && Clock::now() - sent < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const long long took =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
        return {took, m_program->Wait()};
    }
    RunningProgram& Program() { return *m_program; }

  private:
    std::unique_ptr<RunningProgram> m_program;
};

// The port of "http://ADDRESS:PORT/opds"; 0 for any other line.
uint16_t PortOf(const std::string& firstLine, const std::string& address) {
    const std::string start = "http://" + address + ":", end = "/opds";
    if (!firstLine.starts_with(start) || !firstLine.ends_with(end))
        return 0;
    const std::string port =
        firstLine.substr(start.size(), firstLine.size() - start.size() - end.size());
    // Digits only and at most five of them, so std::stoi can neither throw nor overflow.
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return static_cast<uint16_t>(std::stoi(port));
}

TEST(ServeTest, PrintsItsAddressServesAndEndsWithinASecondOfAStopSignal) {
    const ProgramFolder folder;
    // Each signal gets a new process, and port 0 lets the system choose a free port, so the runs
    // do not depend on a port being free.
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        Serving serving(folder, {"--listen", "127.0.0.1:0"});
        const std::string first = serving.FirstLine();
        const uint16_t port = PortOf(first, "127.0.0.1");
        ASSERT_NE(port, 0) << first << "\n" << serving.Program().Written("err");
        // Comparing the whole set also rules out a second listener on the same port, on every
        // address or on IPv6.
        EXPECT_EQ(ListeningOn(port), std::set<std::string>{"0100007F"});
        const HttpReply root = Fetch(port, "/opds");
        EXPECT_EQ(root.status, 200);
        EXPECT_NE(root.body.find("<feed"), std::string::npos);
        EXPECT_EQ(Fetch(port, "/opds/none").status, 404);
        // Stopped before the log is checked: the outcome then holds all that the program wrote,
        // the lines of both requests included.
        const auto [took, run] = serving.StopWith(signal);
        EXPECT_EQ(run.status, 0) << Describe(run);
        EXPECT_LT(took, 1000);
        // The one line per request, on standard error; nothing after the address on the output.
        EXPECT_NE(run.err.find("127.0.0.1 GET /opds 200 "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("127.0.0.1 GET /opds/none 404 "), std::string::npos) << run.err;
        EXPECT_EQ(run.out, first + "\n");
    }
}

TEST(ServeTest, ListensOnlyOnThisComputerAtTheDefaultPort) {
    const ProgramFolder folder;
    Serving serving(folder, {});
    const std::string first = serving.FirstLine();
    // The default port is fixed, so another program may hold it. The test is skipped only when no
    // line came and the error names the port; an empty line for another reason fails the
    // comparison below.
    if (first.empty() && serving.Program().Written("err").find("8733") != std::string::npos)
        GTEST_SKIP() << "the default port is taken: " << serving.Program().Written("err");
    EXPECT_EQ(first, "http://127.0.0.1:8733/opds");
    EXPECT_EQ(ListeningOn(8733), std::set<std::string>{"0100007F"});
    EXPECT_EQ(serving.StopWith(SIGTERM).second.status, 0);
}

TEST(ServeTest, AnotherAddressIsRefusedWithoutAPasswordItCanRead) {
    const ProgramFolder folder;
    // The second line has text, so the refusal shows that only the first line is taken as the
    // password.
    folder.Dir().Write("empty-first-line", "\nтайна\n");
    struct Case {
        std::vector<std::string> args;
        std::string told;
    };
    const Case cases[] = {
        {{"--listen", "0.0.0.0:0"}, "само с парола: задайте я с --password-file"},
        {{"--listen", "192.0.2.1:0"}, "само с парола: задайте я с --password-file"},
        {{"--listen", "0.0.0.0:0", "--password-file", folder.Path("none")},
         "Файлът с паролата не може да бъде прочетен"},
        {{"--listen", "127.0.0.1:0", "--password-file", folder.Path("empty-first-line")},
         "Първият ред на файла с паролата е празен"},
        {{"--listen", "localhost:8080"}, "--listen изисква АДРЕС:ПОРТ"},
        {{"--listen", "127.0.0.1:65536"}, "--listen изисква АДРЕС:ПОРТ"},
        {{"--listen", "127.0.0.1:"}, "--listen изисква АДРЕС:ПОРТ"},
        {{"--listen", "[::1]:0"}, "--listen изисква АДРЕС:ПОРТ"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args =
            folder.Args({"serve", "--dir-source", folder.Path("mirror")});
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliRun run = RunCli(args);
        // The trace shows the address, so each case must keep it as its second argument.
        SCOPED_TRACE(c.args[1]);
        EXPECT_EQ(run.status, 2) << Describe(run);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.told), std::string::npos) << run.err;
    }
}

TEST(ServeTest, OnEveryAddressAPasswordIsAskedForAndNeverLogged) {
    const ProgramFolder folder;
    const std::string password = "Тайна дума 7";
    // The second line must not become part of the password; the 200 below, for the first line
    // alone, shows this.
    folder.Dir().Write("password", password + "\nвтори ред\n");
    Serving serving(folder, {"--listen", "0.0.0.0:0", "--password-file", folder.Path("password")});
    const std::string first = serving.FirstLine();
    const uint16_t port = PortOf(first, "0.0.0.0");
    ASSERT_NE(port, 0) << first << "\n" << serving.Program().Written("err");
    EXPECT_EQ(ListeningOn(port), std::set<std::string>{"00000000"});

    const HttpReply none = Fetch(port, "/opds");
    EXPECT_EQ(none.status, 401);
    EXPECT_NE(none.head.find("WWW-Authenticate: Basic"), std::string::npos) << none.head;
    // The wrong password is the right one without its last two characters, so a comparison that
    // accepts a matching beginning would be caught.
    const HttpReply wrong =
        Fetch(port, "/opds", "Authorization: Basic " + Base64("четец:Тайна дума") + "\r\n");
    EXPECT_EQ(wrong.status, 401);
    const HttpReply right =
        Fetch(port, "/opds", "Authorization: Basic " + Base64("четец:" + password) + "\r\n");
    EXPECT_EQ(right.status, 200);
    EXPECT_NE(right.body.find("<feed"), std::string::npos);

    const auto [took, run] = serving.StopWith(SIGTERM);
    EXPECT_EQ(run.status, 0) << Describe(run);
    EXPECT_LT(took, 1000);
    EXPECT_NE(run.err.find("GET /opds 401 "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("GET /opds 200 "), std::string::npos) << run.err;
    // Looks for the whole password, its first word and the encoded credentials as sent. The first
    // word also finds a password logged in part, and the one from the refused request.
    for (const std::string& secret : {password, std::string("Тайна"), Base64("четец:" + password)})
        EXPECT_EQ(run.err.find(secret), std::string::npos) << secret << "\n" << run.err;
}

}  // namespace
}  // namespace pf::test
