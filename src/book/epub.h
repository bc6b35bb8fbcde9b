#pragma once
// FB2 to EPUB 3: a book of the user's mirror, plain or packed in a zip archive, written as an
// EPUB 3 publication (with an EPUB 2 table of contents beside its navigation document) that the
// e-readers of today open. The book is read as a stream under the book reader's limits, so a
// broken or hostile file is a message, never a crash; the same book gives the same bytes.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "book/book_info.h"

namespace pf {

struct EpubOptions {
    // The package's dcterms:modified, in seconds since 1970 (UTC): the caller gives the
    // source's modification time, so that the output depends on nothing but its inputs.
    int64_t modified = 0;
    // Checked as the book is read and written; a conversion asked to stop ends soon after,
    // with kEpubStopped, and leaves no file.
    const std::atomic<bool>* stop = nullptr;
    BookLimits limits;
};

struct EpubOutcome {
    // Empty when the EPUB was written; else a short message for the user, and nothing is
    // left under the output's name.
    std::string problem;
    bool operator==(const EpubOutcome&) const = default;
};

// Converts the book at fb2Path (told apart by content: an FB2 file or a zip archive holding
// one) and writes the EPUB to epubPath, a new file that must not exist (internal paths). The
// caller writes to a temporary name and commits it.
EpubOutcome ConvertFb2ToEpub(std::string_view fb2Path, std::string_view epubPath,
                             const EpubOptions& options = {});

// The same from bytes in memory, to bytes in memory (tests, the server's cache).
EpubOutcome ConvertFb2BytesToEpub(std::string_view fb2, std::string& epub,
                                  const EpubOptions& options = {});

inline constexpr std::string_view kEpubStopped = "Конвертирането е спряно.";
inline constexpr std::string_view kEpubNotFb2 = "Файлът не е книга във формат FB2.";
inline constexpr std::string_view kEpubEmpty = "Файлът е празен.";
inline constexpr std::string_view kEpubNotWritten = "EPUB файлът не може да бъде записан.";
inline constexpr std::string_view kEpubNoBody = "Файлът не съдържа текст на книга.";
inline constexpr std::string_view kEpubTooLarge = "Файлът е твърде голям за конвертиране.";
// Followed by the library's file name and the system's reason.
inline constexpr std::string_view kEpubLibraryMissing =
    "Конвертирането е невъзможно: не може да бъде заредена библиотеката";

}  // namespace pf
