/*
 * Keeps the listening settings in the user INI file and the password in a separate file. Both
 * loading and saving settings read the INI file afresh, so no state is held between calls. Loading
 * a password gives the same empty string whether the file is not private, cannot be read or has an
 * empty first line.
 */
#include "config/reader_catalogue_settings.h"

#include "base/text.h"
#include "config/ini.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/private_file.h"

namespace pf {
namespace {

constexpr std::string_view kHomeNetworkKey = "HomeNetwork";
constexpr std::string_view kPortKey = "Port";
// A password file is one short line; a larger file is not read.
constexpr uint64_t kMaxPasswordFileBytes = 64 * 1024;

}  // namespace

ReaderCatalogueSettings LoadReaderCatalogueSettings(std::string_view userIniPath,
                                                    uint16_t defaultPort) {
    ReaderCatalogueSettings settings;
    settings.port = defaultPort;
    auto doc = IniDocument::Load(userIniPath);
    if (!doc)
        return settings;
    settings.homeNetwork = doc->Get(kReaderCatalogueSection, kHomeNetworkKey, "0") == "1";
    const auto port = WholeNumber(doc->Get(kReaderCatalogueSection, kPortKey, ""));
    // Checked before the cast, which would wrap 65536 to 0; 70000 leaves defaultPort, while 0 is
    // accepted.
    if (port && *port >= 0 && *port <= 65535)
        settings.port = static_cast<uint16_t>(*port);
    return settings;
}

Status SaveReaderCatalogueSettings(std::string_view userIniPath,
                                   const ReaderCatalogueSettings& settings) {
    // Loaded first so that the other lines survive; a failed load returns before anything is
    // written.
    auto doc = IniDocument::Load(userIniPath);
    if (!doc)
        return doc.error();
    doc->Set(kReaderCatalogueSection, kHomeNetworkKey, settings.homeNetwork ? "1" : "0");
    doc->Set(kReaderCatalogueSection, kPortKey, std::to_string(settings.port));
    return doc->Save(userIniPath);
}

std::string ReaderCataloguePasswordPath() {
    return JoinPath(UserConfigFolder(), kReaderCataloguePasswordName);
}

std::string LoadReaderCataloguePassword(std::string_view path) {
    if (!IsPrivateFile(path))
        return {};
    auto bytes = ReadFileBytes(path, kMaxPasswordFileBytes);
    if (!bytes)
        return {};
    std::string_view text = *bytes;
    // With no line feed, find gives npos and the whole text stays.
    text = text.substr(0, text.find('\n'));
    if (text.ends_with('\r'))
        text.remove_suffix(1);
    return std::string(text);
}

Status SaveReaderCataloguePassword(std::string_view path, std::string_view password) {
    if (password.empty()) {
        if (!FileExists(path))
            return Success();
        return RemoveFile(path);
    }
    // Loading stops at the first line feed, so one inside the password would cut it short.
    return WritePrivateFile(path, std::string(WithoutLineBreaks(password)) + "\n");
}

}  // namespace pf
