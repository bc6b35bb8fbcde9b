/*
 * Runs a Python HTTP server as a child process and reads back the requests it logged. The
 * constructor starts the child and polls a ready file until it holds the port number, which Url
 * then puts into addresses. Requests parses the log afresh on every call, so it can be asked
 * repeatedly while the server runs.
 */
#include "support/http_server.h"

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "base/text.h"

namespace pf::test {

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
    auto started = StartProcess(
        "python3", {PF_SOURCE_DIR "/tests/support/http_server.py", "--root", root.string(), "--log",
                    (m_work.path() / "log").string(), "--ready", ready.string()});
    if (!started)
        throw std::runtime_error("cannot start python3: " + started.error().description);
    m_server = std::move(*started);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(ready);
        // Extraction fails while the file is missing or empty, and the loop tries again after a
        // short sleep.
        if (in >> m_port)
            return;
        // A child that has already ended is reported at once rather than after the full ten
        // seconds.
        if (m_server.WaitFor(std::chrono::milliseconds(0)))
            throw std::runtime_error("the test HTTP server ended at start");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The destructor does not run for an object whose constructor throws, so the child is told to
    // stop here.
    m_server.Terminate();
    throw std::runtime_error("the test HTTP server did not start in time");
}

HttpServer::~HttpServer() {
    // m_server's destructor then waits for it, before m_work is removed.
    m_server.Terminate();
}

std::string HttpServer::Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

std::vector<HttpRequest> HttpServer::Requests() const {
    std::vector<HttpRequest> requests;
    std::ifstream in(m_work.path() / "log");
    std::string line;
    bool inRequest = false;
    // The log is read as blocks parted by empty lines: a request line such as "GET /a?q=1", split
    // at its first space, then "name: value" lines.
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
        // requests is not empty here, because inRequest becomes true only after a push_back.
        if (colon != std::string::npos)
            requests.back().headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    }
    return requests;
}

}  // namespace pf::test
