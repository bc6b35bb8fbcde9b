/*
 * Takes one row of the catalogue to a started reader program. OpenForReading settles two paths,
 * the work's file and the reader; a missing file is fetched, after a yes from the user, from the
 * address ReadingDownloadUrl builds. Both paths must then exist before the reader is started. The
 * file is tested again after the download, so a fetch that leaves no file ends in FileMissing
 * whatever the cause. Each early return except a declined question tells the sink why.
 */
#include "results/open_for_reading.h"

#include <chrono>

#include "base/text.h"
#include "config/ini.h"
#include "naming/source_path.h"
#include "naming/templates.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace pf {
namespace {

// These extensions share a default reader and the "text/" download addresses, so adding one here
// changes both.
bool IsTextLike(std::string_view extension) {
    return extension == ".fb2" || extension == ".epub" || extension == ".txt";
}

// Strips every closing slash, so that callers can append "/text/" or "/mobi/" without doubling it.
std::string WithoutClosingSlash(std::string_view address) {
    while (!address.empty() && address.back() == '/')
        address.remove_suffix(1);
    return std::string(address);
}

// The relative path in a URL: every byte but the unreserved ones and "/" as %XX of its UTF-8.
std::string EncodeUrlPath(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The byte must be unsigned: as a negative char, c >> 4 would index before kHex. A space
    // becomes "%20", and the two UTF-8 bytes D0 96 become "%D0%96".
    for (unsigned char c : path) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~' ||
                           c == '/';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

void TellError(Sink& sink, std::string text) {
    sink.Tell({std::move(text), "Грешка", MessageIcon::Exclamation});
}

}  // namespace

// The text formats and ".mobi" share the plain key "Program" and differ in the default; any other
// extension has a key of its own, such as "Program.pdf".
std::string ReaderProgramFor(std::string_view userIniPath, std::string_view programFolder,
                             std::string_view extension) {
    std::string key = "Program";
    std::string_view defaultReader = "Reader.exe";
    if (IsTextLike(extension)) {
        defaultReader = "CoolReader 3.0.51.exe";
    } else if (extension == ".mobi") {
        defaultReader = "Mobipocket Reader.exe";
    } else {
        key += extension;
    }
    // The empty default makes a missing key and an empty one the same: both take the platform's
    // reader.
    const std::string chosen = INIRead(userIniPath, kSettingsSection, key, "");
    if (!chosen.empty())
        return InternalPath(chosen);
#ifdef _WIN32
    return JoinPath(programFolder, defaultReader);
#else
    // The Windows readers of the program folder do not run here; the desktop's opener stands in.
    (void)programFolder;
    (void)defaultReader;
    return InternalPath(FindOnPath("xdg-open").value_or(""));
#endif
}

// Text formats are addressed by the work's id, ".mobi" by a path expanded from its name.
std::optional<std::string> ReadingDownloadUrl(Catalogue& catalogue, const Settings& settings,
                                              size_t row) {
    const std::string_view extension = settings.extension;
    const std::string id = catalogue.works.Text(row, Id);
    if (IsTextLike(extension)) {
        if (IsServerSource(settings.dirSource)) {
            std::string url = settings.dirSource;
            if (url.back() != '/')
                url += '/';
            return url + "text/" + id + std::string(extension);
        }
        return WithoutClosingSlash(settings.libraryAddress) + "/text/" + id +
               std::string(extension);
    }
    if (extension == ".mobi") {
        // The path comes from the default template, not the user's. Backslashes are turned before
        // the encoding, which would otherwise make them "%5C" and lose the folders.
        std::string path = ExpandTemplate(catalogue, settings, row, DefaultNameTemplate, true);
        for (char& c : path)
            if (c == '\\')
                c = '/';
        return WithoutClosingSlash(settings.conversionServerAddress) + "/mobi/" +
               EncodeUrlPath(path) + std::string(extension);
    }
    // The caller has already asked its question by then; without an address it goes on to
    // FileMissing.
    return std::nullopt;
}

ReadingOutcome OpenForReading(Catalogue& catalogue, const Settings& settings,
                              std::optional<size_t> row, Sink& sink,
                              std::function<void(std::string message)> readerFailed) {
    // Rows count from 1, so 0 is refused like a row past the end; the test for no row comes first
    // because the others read it.
    if (!row || *row == 0 || *row > catalogue.works.WorkCount()) {
        TellError(sink, std::string(kNoWorkChosenText));
        return ReadingOutcome::NoWork;
    }
    const SourceTarget paths = ResolveSourcePath(catalogue, settings, *row);
    // A local source file is opened where it lies; the target folder is the fallback.
    const std::string file =
        IsServerSource(paths.source) || !FileExists(paths.source) ? paths.target : paths.source;
    const std::string reader =
        ReaderProgramFor(catalogue.UserIniPath(), catalogue.programFolder, settings.extension);

    if (!FileExists(file)) {
        const UserMessage question{"Файлът " + NativePath(file) + " не може да бъде намерен.\r\n" +
                                       "\r\nЖелаете ли да бъде направен опит за изтегляне?",
                                   std::string(kMissingFileTitle), MessageIcon::None};
        if (!sink.Ask(question))
            return ReadingOutcome::Declined;
        // A folder that cannot be made shows as a file that could not be fetched.
        (void)MakeFolderPath(file.substr(0, file.rfind('\\') + 1));
        if (auto url = ReadingDownloadUrl(catalogue, settings, *row)) {
            // The only cause told here is HTTP being unavailable; other failures show in the file
            // test below.
            if (!DownloadUrl(*url, file, true, [&sink] { return sink.StopRequested(); })) {
                if (auto problem = HttpUnavailable())
                    TellError(sink, *problem);
            }
        }
    }
    if (!FileExists(file)) {
        TellError(sink, "Файлът " + NativePath(file) + " не може да бъде намерен или изтеглен.");
        return ReadingOutcome::FileMissing;
    }
    if (!FileExists(reader)) {
        TellError(sink, std::string(kNoReaderText));
        return ReadingOutcome::NoReader;
    }
    std::function<void(int)> ended;
    if (readerFailed) {
        // Everything is captured by value, since the callback can run after this function has
        // returned and its locals are gone. The clock is read here, just before the start.
        ended = [readerFailed, reader = NativePath(reader), file = NativePath(file),
                 start = std::chrono::steady_clock::now()](int status) {
            // Later, the status is that of a reading that went on for a while.
            if (status == 0 || std::chrono::steady_clock::now() - start > std::chrono::minutes(1))
                return;
            // A negative status is worded as a program that was stopped, a positive one as its
            // error code.
            readerFailed("Файлът " + file + " не може да бъде отворен.\r\nПрограмата " + reader +
                         (status < 0 ? std::string(" беше спряна.")
                                     : " завърши с грешка (код " + std::to_string(status) + ")."));
        };
    }
    if (Status started = StartDetached(NativePath(reader), {NativePath(file)}, std::move(ended));
        !started) {
        TellError(sink, "Програмата " + NativePath(reader) + " не може да бъде стартирана.\r\n" +
                            started.error().description);
        return ReadingOutcome::ReaderFailed;
    }
    return ReadingOutcome::Started;
}

}  // namespace pf
