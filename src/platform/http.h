#pragma once
// HTTP downloads into local files.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pf {

struct DownloadLimits {
    std::chrono::seconds connectTimeout{15};
    // A server that sends no byte for this long (before or during the body) ends the download.
    std::chrono::seconds stallTimeout{30};
    // A download slower than lowSpeedBytes per second for lowSpeedTime ends too, so a server
    // that trickles a byte now and then cannot keep it alive for ever.
    long lowSpeedBytes = 1024;
    std::chrono::seconds lowSpeedTime{60};
    long maxRedirects = 5;
};

// Asked several times a second while a download runs; true ends it at once.
using StopCheck = std::function<bool()>;

// GETs url (http or https, redirects followed up to the limit) into filePath (internal form).
// dropCache asks every cache on the way for a fresh copy. True only for a complete response
// with an HTTP success status; the body goes to a temporary file beside filePath that is
// renamed into place at the end, so a failed download never leaves a file under that name.
bool DownloadUrl(std::string_view url, std::string_view filePath, bool dropCache);
bool DownloadUrl(std::string_view url, std::string_view filePath, bool dropCache,
                 const DownloadLimits& limits, const StopCheck& stop = {});
// With the usual limits; a stopped download is a failed one and leaves no file either.
bool DownloadUrl(std::string_view url, std::string_view filePath, bool dropCache,
                 const StopCheck& stop);

inline constexpr std::string_view kHttpMissingText =
    "Изтеглянето е невъзможно: библиотеката libcurl.so.4 не може да бъде заредена.";

// The HTTP library is loaded at the first download. When it cannot be, every download fails
// and this tells why (kHttpMissingText and the system's reason); nothing when downloads work.
std::optional<std::string> HttpUnavailable();

namespace detail {
// Loads an HTTP library of the given file name the same way, for tests of a missing one.
std::optional<std::string> TryOpenHttpLibrary(const char* libraryName);
}  // namespace detail

}  // namespace pf
