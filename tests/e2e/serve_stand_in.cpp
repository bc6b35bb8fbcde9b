// Stands in for "pavrenta.filter-cli serve" until the command is there, with the same command
// line and first line of output: --dir DIR serve [--listen 127.0.0.1:PORT] and the source
// options, the feeds alone (no downloads, no page).
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "catalogue/load_catalogue.h"
#include "config/ini.h"
#include "config/settings.h"
#include "platform/paths.h"
#include "serve/http_server.h"
#include "serve/opds_feeds.h"
#include "serve/opds_index.h"

// Loads the catalogue of the given folder, lays the source options over its settings, builds the
// feed index and answers requests from these until SIGTERM or SIGINT arrives. The handler holds
// the catalogue and the index by reference, so both must outlive the running server. A failed load
// or start ends with status 1 and a message on standard error.
int main(int argc, char** argv) {
    std::string folder, listen = "127.0.0.1:8733";
    std::vector<std::pair<std::string, std::string>> options;
    // An option counts only when a value follows it; "serve" matches no branch and is passed over.
    // "--dir-source X" is kept as {"dir-source", "X"} until the settings are loaded.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--dir" && i + 1 < argc)
            folder = argv[++i];
        else if (arg == "--listen" && i + 1 < argc)
            listen = argv[++i];
        else if (arg.starts_with("--") && i + 1 < argc)
            options.emplace_back(arg.substr(2), argv[++i]);
    }
    const std::string internal = pf::InternalPath(folder);
    pf::CatalogueLoad load = pf::LoadCatalogue(internal, ".");
    if (!load) {
        std::fprintf(stderr, "Каталогът не може да бъде зареден.\n");
        return 1;
    }
    pf::Settings settings = pf::LoadSettings(pf::JoinPath(internal, pf::kUserIniName), internal);
    for (const auto& [name, value] : options) {
        if (name == "dir-source")
            settings.dirSource = value;
        else if (name == "source-format")
            settings.sourceFormat = value;
        else if (name == "extension")
            settings.extension = value;
    }
    pf::Catalogue catalogue = std::move(load.catalogue);
    const pf::OpdsIndex index = pf::BuildOpdsIndex(catalogue, settings);

    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    // Blocked before the server starts, since threads inherit the mask of their creator: a stop
    // signal then stays pending for sigwait below instead of ending the process at once.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    pf::serve::HttpServerOptions http;
    http.address = listen.substr(0, listen.rfind(':'));
    http.port = static_cast<uint16_t>(std::stoi(listen.substr(listen.rfind(':') + 1)));
    pf::serve::HttpServer server;
    std::string error;
    const bool started = server.Start(
        http,
        [&](const pf::serve::HttpRequest& request) {
            // OpdsRespond takes the query as text, so the pairs are joined again, encoded so that
            // a "&" or "=" inside a value does not split it.
            std::string query;
            for (const auto& [key, value] : request.query)
                query +=
                    (query.empty() ? "" : "&") + pf::UrlEncoded(key) + "=" + pf::UrlEncoded(value);
            const pf::OpdsReply reply = pf::OpdsRespond(catalogue, index, request.path, query);
            pf::serve::HttpResponse response;
            if (reply.status != 200)
                response = pf::serve::ErrorResponse(reply.status);
            else
                response.body = reply.body;
            response.headers.emplace_back("Content-Type", reply.contentType);
            return response;
        },
        error);
    if (!started) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // The port comes from the server, as --listen may have asked for port 0. The flush matters
    // when the output is a pipe, where the line would otherwise stay in the buffer.
    std::printf("http://%s:%u/opds\n", http.address.c_str(), server.Port());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
    server.Stop();
    return 0;
}
