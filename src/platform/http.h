#pragma once
// HTTP downloads into local files.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace pf {

struct DownloadLimits {
    std::chrono::seconds connectTimeout{15};
    // A server that sends no byte for this long (before or during the body) ends the download.
    std::chrono::seconds stallTimeout{30};
    long maxRedirects = 5;
};

// GETs url (http or https, redirects followed up to the limit) into filePath (internal form).
// dropCache asks every cache on the way for a fresh copy. True only for a complete response
// with an HTTP success status; the body goes to a temporary file beside filePath that is
// renamed into place at the end, so a failed download never leaves a file under that name.
bool DownloadUrl(std::string_view url, std::string_view filePath, bool dropCache);
bool DownloadUrl(std::string_view url, std::string_view filePath, bool dropCache,
                 const DownloadLimits& limits);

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
