/*
 * Copies text for a terminal, writing control characters and broken bytes as visible escapes.
 * AppendForTerminal alternates two steps: PlainRunEnd finds how far the text can be copied
 * unchanged, and TerminalCharacterAt decodes the character that stopped it, which gives both the
 * escape and the place to go on from.
 */
#include "base/terminal_text.h"

namespace pf {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool IsControl(char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E ||
           c == 0x200F || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

TerminalCharacter TerminalCharacterAt(std::string_view s, size_t at) {
    const auto lead = static_cast<unsigned char>(s[at]);
    // Also the answer for every broken sequence below: only the first byte is used up, so decoding
    // resumes at the very next one.
    const TerminalCharacter single{1, lead, IsControl(lead) || lead >= 0x80};
    if (lead < 0x80)
        return single;
    size_t bytes = 0;
    char32_t c = 0;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF)
        bytes = 2, c = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF)
        bytes = 3, c = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4)
        bytes = 4, c = lead & 0x07;
    else
        return single;
    if (s.size() - at < bytes)
        return single;
    for (size_t k = 1; k < bytes; ++k) {
        const auto next = static_cast<unsigned char>(s[at + k]);
        if ((next & 0xC0) != 0x80)
            return single;
        c = (c << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past the last code point are broken UTF-8 too.
    if ((bytes == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) ||
        (bytes == 4 && (c < 0x10000 || c > 0x10FFFF)))
        return single;
    return {bytes, c, IsControl(c)};
}

void AppendTerminalEscape(std::string& out, const TerminalCharacter& c) {
    if (c.bytes == 1) {
        out += "\\x";
        out += kHex[(c.codePoint >> 4) & 15];
        out += kHex[c.codePoint & 15];
        return;
    }
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += kHex[(c.codePoint >> shift) & 15];
}

size_t PlainRunEnd(std::string_view s, size_t at, LineFeeds lineFeeds) {
    while (at < s.size()) {
        // The quick test settles common characters; a 0 does not mean an escape, only that the
        // character must be decoded.
        if (const size_t plain = PlainCharacterBytes(s, at)) {
            at += plain;
        } else if (s[at] == '\n' && lineFeeds == LineFeeds::Keep) {
            ++at;
        } else {
            const TerminalCharacter c = TerminalCharacterAt(s, at);
            if (c.control)
                return at;
            at += c.bytes;
        }
    }
    return s.size();
}

void AppendForTerminal(std::string& out, std::string_view utf8, LineFeeds lineFeeds) {
    for (size_t at = 0;;) {
        const size_t end = PlainRunEnd(utf8, at, lineFeeds);
        out.append(utf8, at, end - at);
        // A text that ends in an escaped character also leaves here, after one more round with an
        // empty run.
        if (end == utf8.size())
            return;
        const TerminalCharacter c = TerminalCharacterAt(utf8, end);
        AppendTerminalEscape(out, c);
        at = end + c.bytes;
    }
}

std::string ForTerminal(std::string_view utf8, LineFeeds lineFeeds) {
    std::string out;
    out.reserve(utf8.size());
    AppendForTerminal(out, utf8, lineFeeds);
    return out;
}

}  // namespace pf
