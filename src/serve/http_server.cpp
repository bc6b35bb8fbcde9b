#include "serve/http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <strings.h>

#include <cstring>
#include <fstream>

namespace pf::serve {

struct HttpServer::State {
    HttpServerOptions options;
    HttpHandler handler;
    MHD_Daemon* daemon = nullptr;
    uint16_t port = 0;
    std::atomic<unsigned> connections{0};
};

std::string HttpRequest::Header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0)
            return value;
    return {};
}

namespace {

const char* ReasonOf(int status) {
    switch (status) {
        case 400:
            return "Грешна заявка";
        case 401:
            return "Нужна е парола";
        case 403:
            return "Забранено";
        case 404:
            return "Няма такава страница";
        case 405:
            return "Методът не е позволен";
        case 413:
            return "Заявката не може да има тяло";
        case 414:
            return "Адресът е твърде дълъг";
        case 416:
            return "Исканата част е извън файла";
        case 431:
            return "Заглавките на заявката са твърде големи";
        case 503:
            return "Сървърът е зает, опитайте по-късно";
        default:
            return "Вътрешна грешка на сървъра";
    }
}

// Per-connection state: a request is answered at its first call, once the headers are in.
struct RequestMark {
    bool seen = false;
};

MHD_Result Collect(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto* list = static_cast<std::vector<std::pair<std::string, std::string>>*>(cls);
    list->emplace_back(key ? key : "", value ? value : "");
    return MHD_YES;
}

MHD_Result Send(MHD_Connection* connection, const HttpResponse& answer, bool head) {
    // HEAD gets the headers of GET, Content-Length included, and no body.
    MHD_Response* response = MHD_create_response_from_buffer(
        answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    for (const auto& [name, value] : answer.headers)
        MHD_add_response_header(response, name.c_str(), value.c_str());
    (void)head;
    MHD_Result result =
        MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
    MHD_destroy_response(response);
    return result;
}

size_t HeaderBytes(const std::vector<std::pair<std::string, std::string>>& headers) {
    size_t bytes = 0;
    for (const auto& [name, value] : headers)
        bytes += name.size() + value.size() + 4;
    return bytes;
}

MHD_Result Answer(void* cls, MHD_Connection* connection, const char* url, const char* method,
                  const char*, const char*, size_t* uploadSize, void** connectionCls) {
    auto* state = static_cast<HttpServer::State*>(cls);
    auto* mark = static_cast<RequestMark*>(*connectionCls);
    if (!mark) {
        mark = new RequestMark;
        *connectionCls = mark;
    }
    if (mark->seen) {
        // A body arrives after the answer was queued: libmicrohttpd wants it taken.
        *uploadSize = 0;
        return MHD_YES;
    }
    mark->seen = true;

    HttpRequest request;
    request.method = method;
    request.path = url;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, Collect, &request.headers);
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, Collect, &request.query);
    const bool head = request.method == "HEAD";

    HttpResponse answer;
    if (state->connections.load() > state->options.maxConnections) {
        answer = ErrorResponse(503);
        answer.headers.emplace_back("Retry-After", "5");
        answer.headers.emplace_back("Connection", "close");
    } else if (request.method != "GET" && !head) {
        answer = ErrorResponse(405);
        answer.headers.emplace_back("Allow", "GET, HEAD");
    } else if (std::strlen(url) > state->options.maxUrlBytes) {
        answer = ErrorResponse(414);
    } else if (HeaderBytes(request.headers) > state->options.maxHeaderBytes) {
        answer = ErrorResponse(431);
    } else if (*uploadSize > 0 || !request.Header("Transfer-Encoding").empty() ||
               (!request.Header("Content-Length").empty() &&
                request.Header("Content-Length") != "0")) {
        answer = ErrorResponse(413);
        answer.headers.emplace_back("Connection", "close");
    } else if (!state->options.password.empty() &&
               !BasicAuthorizes(request.Header("Authorization"), state->options.password)) {
        answer = ErrorResponse(401);
        answer.headers.emplace_back("WWW-Authenticate",
                                    "Basic realm=\"pavrenta.filter\", charset=\"UTF-8\"");
    } else {
        try {
            answer = state->handler(request);
        } catch (...) {
            answer = ErrorResponse(500);
        }
    }
    if (head)
        answer.body.clear();  // libmicrohttpd sends no body for HEAD itself
    return Send(connection, answer, head);
}

void Completed(void*, MHD_Connection*, void** connectionCls, MHD_RequestTerminationCode) {
    delete static_cast<RequestMark*>(*connectionCls);
    *connectionCls = nullptr;
}

void Connected(void* cls, MHD_Connection*, void**, MHD_ConnectionNotificationCode code) {
    auto* state = static_cast<HttpServer::State*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED)
        state->connections.fetch_add(1);
    else
        state->connections.fetch_sub(1);
}

}  // namespace

bool IsLoopback(const std::string& address) {
    in_addr parsed{};
    return inet_pton(AF_INET, address.c_str(), &parsed) == 1 && (ntohl(parsed.s_addr) >> 24) == 127;
}

bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "Файлът с паролата не може да бъде прочетен: " + path;
        return false;
    }
    std::getline(file, password);
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    if (password.empty()) {
        error = "Първият ред на файла с паролата е празен: " + path;
        return false;
    }
    return true;
}

namespace {

std::string DecodeBase64(std::string_view text) {
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            value = c - '0' + 52;
        else if (c == '+')
            value = 62;
        else if (c == '/')
            value = 63;
        else if (c == '=')
            break;
        else
            return {};
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

}  // namespace

bool BasicAuthorizes(std::string_view header, std::string_view password) {
    constexpr std::string_view scheme = "Basic ";
    if (header.size() < scheme.size() ||
        strncasecmp(header.data(), scheme.data(), scheme.size()) != 0)
        return false;
    header.remove_prefix(scheme.size());
    while (!header.empty() && header.front() == ' ')
        header.remove_prefix(1);
    const std::string credentials = DecodeBase64(header);
    const size_t colon = credentials.find(':');
    if (colon == std::string::npos)
        return false;
    const std::string_view given = std::string_view(credentials).substr(colon + 1);
    // Every byte of the password is looked at whatever the given one holds.
    unsigned difference = given.size() == password.size() ? 0 : 1;
    for (size_t i = 0; i < password.size(); ++i)
        difference |= static_cast<unsigned char>(password[i]) ^
                      static_cast<unsigned char>(i < given.size() ? given[i] : 0);
    return difference == 0;
}

HttpResponse ErrorResponse(int status) {
    const std::string reason = ReasonOf(status);
    HttpResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    response.body = "<!DOCTYPE html>\n<html lang=\"bg\"><head><meta charset=\"utf-8\"><title>" +
                    std::to_string(status) + " " + reason + "</title></head><body><h1>" +
                    std::to_string(status) + "</h1><p>" + reason + "</p></body></html>\n";
    return response;
}

HttpServer::HttpServer() : state_(std::make_unique<State>()) {}

HttpServer::~HttpServer() {
    Stop();
}

bool HttpServer::Start(const HttpServerOptions& options, HttpHandler handler, std::string& error) {
    Stop();
    state_->options = options;
    state_->handler = std::move(handler);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options.port);
    if (inet_pton(AF_INET, options.address.c_str(), &address.sin_addr) != 1) {
        error = "Неправилен адрес за слушане: " + options.address;
        return false;
    }
    if (options.password.empty() && !IsLoopback(options.address)) {
        error = "Сървърът слуша на " + options.address +
                " (не само на този компютър) само с парола: задайте я с --password-file";
        return false;
    }
    // libmicrohttpd drops connections past its own limit without a word: it is set above ours so
    // that those past ours still read a 503. Its memory per connection holds the largest request
    // line and headers we take, so that the 414 and 431 are ours too.
    const unsigned hardLimit = options.maxConnections + 64;
    const size_t memory = options.maxUrlBytes + options.maxHeaderBytes + 16 * 1024;
    state_->daemon = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ERROR_LOG, options.port, nullptr,
        nullptr, Answer, state_.get(), MHD_OPTION_SOCK_ADDR,
        reinterpret_cast<const sockaddr*>(&address), MHD_OPTION_THREAD_POOL_SIZE,
        static_cast<unsigned>(options.threads), MHD_OPTION_CONNECTION_LIMIT, hardLimit,
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(options.idleSeconds),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, memory, MHD_OPTION_NOTIFY_COMPLETED, Completed, nullptr,
        MHD_OPTION_NOTIFY_CONNECTION, Connected, state_.get(), MHD_OPTION_END);
    if (!state_->daemon) {
        error = "Сървърът не може да слуша на " + options.address + ":" +
                std::to_string(options.port) + ": " + std::strerror(errno);
        return false;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(state_->daemon, MHD_DAEMON_INFO_BIND_PORT);
    state_->port = info ? info->port : options.port;
    return true;
}

void HttpServer::Stop() {
    if (state_->daemon)
        MHD_stop_daemon(state_->daemon);
    state_->daemon = nullptr;
}

uint16_t HttpServer::Port() const {
    return state_->port;
}

}  // namespace pf::serve
