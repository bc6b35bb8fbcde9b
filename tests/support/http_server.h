#pragma once
// A real HTTP server on 127.0.0.1 for tests: python3 running http_server.py beside this file,
// on a free port, serving the files of a folder. It is ready when the constructor returns and
// is stopped by the destructor. The constructor throws when the server does not start.
//
// Paths that ask for a misbehaviour (see http_server.py):
//   /_status/<code>/<any>      answers <code>
//   /_close/<bytes>/<file>     announces the whole file, sends <bytes> bytes and closes
//   /_redirect/<n>/<file>      redirects n times, then serves <file>
//   /_stall/<seconds>/<file>   sends half of the file, waits, then the rest
//   /_trickle/<seconds>/<file> announces the whole file, then one byte every <seconds>
// Any other path is a file under the root; a missing one gets 404.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace pf::test {

struct HttpRequest {
    std::string method;  // "GET"
    std::string path;    // as sent, with its query
    std::vector<std::pair<std::string, std::string>> headers;

    // The value of a header, its name matched without regard to case; "" when absent.
    std::string Header(std::string_view name) const;
    bool HasHeader(std::string_view name) const;
};

class HttpServer {
  public:
    explicit HttpServer(std::filesystem::path root);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int Port() const { return m_port; }
    // "http://127.0.0.1:<port>" followed by path (which should start with "/").
    std::string Url(std::string_view path = "/") const;
    // The requests received so far, in order of arrival.
    std::vector<HttpRequest> Requests() const;

  private:
    TempDir m_work;  // the log and the ready file, apart from the served folder
    ChildProcess m_server;
    int m_port = 0;
};

}  // namespace pf::test
