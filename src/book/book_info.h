#pragma once
// A look inside a book: the cover, annotation and genres of an FB2 file, plain or packed in a
// zip archive. Files come from the user's mirror and may be broken or hostile, so every read is
// bounded and a failure is a short message, never an exception.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pf {

struct BookLimits {
    uint64_t maxFileBytes = 64u << 20;  // the file on disk, packed or not
    uint64_t maxBookBytes = 64u << 20;  // the FB2 text once unpacked
    uint64_t maxCoverBytes = 8u << 20;  // the decoded picture
    size_t maxAnnotationBytes = 16u << 10;
    size_t maxGenres = 32;
};

struct BookInfo {
    uint64_t fileSize = 0;  // of the file as it lies on disk
    std::vector<std::string> genres;
    std::string annotation;  // paragraphs separated by "\n"
    std::string language;    // the title-info's lang, e.g. "bg"; empty: none given
    std::string coverType;   // as the file declares it, e.g. "image/jpeg"
    std::string cover;       // the picture's bytes
    // Empty when the book was read; else a short message for the user. What was read before
    // the problem is kept.
    std::string problem;
};

// Reads an FB2 file, or a zip archive holding one (told apart by content, not by name).
BookInfo ReadBookInfo(std::string_view path, const BookLimits& limits = {});
// The same from bytes in memory.
BookInfo ReadBookInfoFromBytes(std::string_view bytes, const BookLimits& limits = {});

// Messages of the problems, as shown in the book pane and by the command line.
inline constexpr std::string_view kBookNotFound = "Файлът на произведението не е намерен.";
inline constexpr std::string_view kBookUnreadable = "Файлът не може да бъде прочетен.";
inline constexpr std::string_view kBookTooLarge = "Файлът е твърде голям за преглед.";
inline constexpr std::string_view kBookBrokenXml = "Файлът не е правилен FB2: ";
inline constexpr std::string_view kBookBadEncoding = "Кодировката на файла не се поддържа.";
inline constexpr std::string_view kBookEntities = "Файлът съдържа недопустими декларации (DTD).";
inline constexpr std::string_view kBookTooDeep = "Файлът съдържа твърде дълбоко вложени елементи.";
inline constexpr std::string_view kBookLongToken =
    "Файлът съдържа твърде дълго име, етикет или коментар.";
inline constexpr std::string_view kBookBrokenZip = "Архивът е повреден или не съдържа FB2 файл.";
inline constexpr std::string_view kBookCoverTooLarge = "Корицата е твърде голяма и не е показана.";
// Followed by the library's file name and the system's reason.
inline constexpr std::string_view kBookLibraryMissing =
    "Прегледът на книгата е невъзможен: не може да бъде заредена библиотеката";

}  // namespace pf
