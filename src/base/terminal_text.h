#pragma once
// Text from books and catalogue cells on its way to a terminal. A control character there is
// no text but a command: ESC starts sequences that move the cursor, recolour or retitle the
// window, CR overwrites what a line showed, a line break fakes a line, a bidirectional override
// shows the letters after it in another order. Such characters are written as visible escapes
// instead; everything else, Cyrillic and Latin letters included, goes out byte for byte.

#include <cstddef>
#include <string>
#include <string_view>

namespace pf {

// One character of a text as a terminal would take it.
struct TerminalCharacter {
    size_t bytes = 1;
    char32_t codePoint = 0;
    // C0 controls, DEL, C1 controls, the bidirectional marks, embeddings, overrides and
    // isolates, and the line and paragraph separators; and a byte that starts no valid UTF-8
    // character, which counts as a character of one byte with the byte as its code point.
    bool control = false;
};
TerminalCharacter TerminalCharacterAt(std::string_view s, size_t at);

enum class LineFeeds {
    Escape,  // a value shown on one line
    Keep,    // text whose lines are the format's own (an annotation's paragraphs)
};

// The bytes of the character at s[at] when it is one of those seen most and needing no escape
// (printable ASCII, a letter of two bytes such as the Cyrillic ones), without decoding it; 0
// when a closer look is needed. C1 controls start with C2, and the Arabic letter mark with D8.
inline size_t PlainCharacterBytes(std::string_view s, size_t at) {
    const auto byte = static_cast<unsigned char>(s[at]);
    if (byte >= 0x20 && byte < 0x7F)
        return 1;
    if (byte >= 0xC3 && byte <= 0xDF && byte != 0xD8 && at + 1 < s.size() &&
        (static_cast<unsigned char>(s[at + 1]) & 0xC0) == 0x80)
        return 2;
    return 0;
}

// Where the run of characters from `at` that need no escape ends: at the first control
// character (a line feed is none with LineFeeds::Keep), or at the end.
size_t PlainRunEnd(std::string_view s, size_t at, LineFeeds lineFeeds = LineFeeds::Escape);

// Appends the text with each escaped character written as "\x1b" (a byte below 0x80, or a byte
// of broken UTF-8) or "\u202e" (a character above it).
void AppendForTerminal(std::string& out, std::string_view utf8,
                       LineFeeds lineFeeds = LineFeeds::Escape);
std::string ForTerminal(std::string_view utf8, LineFeeds lineFeeds = LineFeeds::Escape);

// The escape of one such character, as above.
void AppendTerminalEscape(std::string& out, const TerminalCharacter& c);

}  // namespace pf
