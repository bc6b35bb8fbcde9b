#pragma once
// What the desktop's "Каталог за четци" keeps between starts: in the user INI file only where
// it listens (this computer or the home network) and on which port; the password in a file of
// its own that only the user may read, in the form `serve --password-file` reads (its first
// line), never in the INI file.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace pf {

inline constexpr std::string_view kReaderCatalogueSection = "ReaderCatalogue";
inline constexpr std::string_view kReaderCataloguePasswordName = "reader-catalogue.password";

struct ReaderCatalogueSettings {
    bool homeNetwork = false;  // false: only this computer (127.0.0.1)
    uint16_t port = 0;         // 0: a free port
    bool operator==(const ReaderCatalogueSettings&) const = default;
};

// A missing file, key or a value out of range gives the default: this computer, defaultPort.
ReaderCatalogueSettings LoadReaderCatalogueSettings(std::string_view userIniPath,
                                                    uint16_t defaultPort);
// Writes both keys; the other lines of the file stay as they were.
Status SaveReaderCatalogueSettings(std::string_view userIniPath,
                                   const ReaderCatalogueSettings& settings);

// The password file in the user's configuration folder (internal form).
std::string ReaderCataloguePasswordPath();
// The password as the file holds it; empty when there is none or the file is not the user's
// alone (a password others can read is no password).
std::string LoadReaderCataloguePassword(std::string_view path);
// Writes the password as the file's one line, mode 0600; an empty password removes the file.
Status SaveReaderCataloguePassword(std::string_view path, std::string_view password);

}  // namespace pf
