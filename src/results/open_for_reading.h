#pragma once
// Opening one work of the result list in the reader program for its extension: the file is
// taken from the source folder or the target folder, downloaded on request when missing.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/sink.h"
#include "catalogue/catalogue.h"
#include "config/settings.h"

namespace pf {

inline constexpr std::string_view kNoWorkChosenText = "Не е избрано произведение.";
inline constexpr std::string_view kNoReaderText =
    "Не може да бъде открита програма за зареждане на произведението.";
inline constexpr std::string_view kMissingFileTitle = "Липсва файл";

enum class ReadingOutcome {
    NoWork,        // no line chosen
    Declined,      // the user did not want a download
    FileMissing,   // neither found nor downloaded
    NoReader,      // no reader program
    ReaderFailed,  // the reader exists but would not start
    Started,
};

// The reader program for an extension, from the "Program" keys of the user INI file. Where
// none is set, the platform's default: the readers of the program folder on Windows, the
// desktop's opener elsewhere.
std::string ReaderProgramFor(std::string_view userIniPath, std::string_view programFolder,
                             std::string_view extension);

// Where a missing file of the work is fetched from; none for extensions that are never
// downloaded.
std::optional<std::string> ReadingDownloadUrl(Catalogue& catalogue, const Settings& settings,
                                              size_t row);

// OpenForReading for the work in `row` (none when no line is chosen). Questions and messages
// go to the sink; the reader is started with the file as its one argument and not waited for.
// A reader that ends with a failure status within a minute of its start (the desktop's opener
// with no program for the file) is told through `readerFailed`, called on another thread with
// the message, which names the reader and the file.
ReadingOutcome OpenForReading(Catalogue& catalogue, const Settings& settings,
                              std::optional<size_t> row, Sink& sink,
                              std::function<void(std::string message)> readerFailed = {});

}  // namespace pf
