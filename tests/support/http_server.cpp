#include "support/http_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "base/text.h"

extern char** environ;

namespace pf::test {
namespace {

int Spawn(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error(std::string("cannot start python3: ") + std::strerror(rc));
    return pid;
}

}  // namespace

std::string HttpRequest::Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (EqualsIgnoringCase(key, name))
            return value;
    }
    return {};
}

bool HttpRequest::HasHeader(std::string_view name) const {
    for (const auto& header : headers) {
        if (EqualsIgnoringCase(header.first, name))
            return true;
    }
    return false;
}

HttpServer::HttpServer(std::filesystem::path root) {
    const auto ready = m_work.path() / "ready";
    m_pid =
        Spawn({"python3", PF_SOURCE_DIR "/tests/support/http_server.py", "--root", root.string(),
               "--log", (m_work.path() / "log").string(), "--ready", ready.string()});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(ready);
        if (in >> m_port)
            return;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = 0;
            throw std::runtime_error("the test HTTP server ended at start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = 0;
    throw std::runtime_error("the test HTTP server did not start in time");
}

HttpServer::~HttpServer() {
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

std::string HttpServer::Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

std::vector<HttpRequest> HttpServer::Requests() const {
    std::vector<HttpRequest> requests;
    std::ifstream in(m_work.path() / "log");
    std::string line;
    bool inRequest = false;
    while (std::getline(in, line)) {
        if (line.empty()) {
            inRequest = false;
            continue;
        }
        if (!inRequest) {
            HttpRequest r;
            const size_t space = line.find(' ');
            r.method = line.substr(0, space);
            r.path = space == std::string::npos ? "" : line.substr(space + 1);
            requests.push_back(std::move(r));
            inRequest = true;
            continue;
        }
        const size_t colon = line.find(": ");
        if (colon != std::string::npos)
            requests.back().headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    }
    return requests;
}

}  // namespace pf::test
