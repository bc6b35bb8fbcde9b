/*
 * Runs the catalogue server in the foreground until an interrupt is requested. Options are
 * gathered first: listen address, settings, optional password and two log callbacks. A password
 * file that cannot be read, or a non-loopback address without a password, ends the command with
 * the usage code before any server exists. A failed start gives the failure code instead. After a
 * successful start the address is printed, and the calling thread only waits, then stops the
 * server.
 */
#include "cli/serve_command.h"

#include <poll.h>

#include <chrono>
#include <thread>

#include "platform/interrupt.h"
#include "platform/locale.h"
#include "platform/paths.h"
#include "serve/catalogue_server.h"
#include "serve/http_server.h"

namespace pf::cli {

int RunServe(const Invocation& invocation, const Console& console, const std::string& folder,
             const Settings& settings) {
    const ListenAddress listen =
        ParseListenAddress(invocation.Value("listen").value_or("127.0.0.1:8733")).value();
    CatalogueServerOptions options;
    options.programFolder = folder;
    options.settings = settings;
    options.decimalSeparator = UserDecimalSeparator();
    options.http.address = listen.address;
    options.http.port = listen.port;
    if (auto file = invocation.Value("password-file")) {
        std::string error;
        if (!serve::ReadPasswordFile(NativePath(InternalPath(*file)), options.http.password,
                                     error)) {
            PrintText(console.err, "pavrenta.filter-cli: " + error);
            return kExitUsage;
        }
    }
    // Tested after the file is read, so a file that leaves the password empty is refused here too.
    if (options.http.password.empty() && !serve::IsLoopback(listen.address)) {
        PrintText(console.err,
                  "pavrenta.filter-cli: Сървърът слуша на " + listen.address +
                      " (не само на този компютър) само с парола: задайте я с --password-file "
                      "ФАЙЛ (първият ред на файла е паролата).");
        return kExitUsage;
    }
    // The callbacks copy this pointer, so they hold no reference to console.
    std::FILE* err = console.err;
    options.tell = [err](std::string_view line) { PrintText(err, line); };
    options.http.log = [err](const std::string& line) { PrintText(err, line); };

    // Caught from before the load, so that Ctrl+C during it ends the command too.
    const InterruptCatcher interrupt;
    CatalogueServer server;
    std::string error;
    if (!server.Start(options, error)) {
        PrintText(console.err, error);
        return kExitFailure;
    }
    PrintText(console.out, server.Address());
    // Piped output is usually buffered; without the flush a reader could wait for the address
    // until exit.
    std::fflush(console.out);
    const int descriptor = InterruptCatcher::Descriptor();
    // Each wait is bounded, to 1000 ms in poll or 100 ms asleep, so an interrupt that fails to
    // wake it is still noticed on the next check.
    while (!InterruptRequested()) {
        if (descriptor >= 0) {
            pollfd wait{descriptor, POLLIN, 0};
            ::poll(&wait, 1, 1000);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    server.Stop();
    return kExitSuccess;
}

}  // namespace pf::cli
