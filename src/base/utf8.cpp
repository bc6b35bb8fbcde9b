/*
 * Decodes, encodes, counts and cuts UTF-8 text without throwing on malformed bytes. DecodeAt
 * reports a bad sequence as U+FFFD with the bytes to skip, while the counting and cutting
 * functions don't decode: they look only for continuation bytes (10xxxxxx). Left, Mid and
 * FirstCharBytes all take their cut from ByteOffsetOfChar.
 */
#include "base/utf8.h"

namespace pf::utf8 {

// The caller must pass pos < s.size(). For the bytes D0 96 the lead leaves 0x10, and the second
// byte makes it (0x10 << 6) | 0x16 = 0x416.
Decoded DecodeAt(std::string_view s, size_t pos) {
    const auto c0 = static_cast<unsigned char>(s[pos]);
    if (c0 < 0x80)
        return {c0, 1, true};
    size_t need = 0;
    char32_t cp = 0;
    if ((c0 & 0xE0) == 0xC0) {
        need = 1;
        cp = c0 & 0x1F;
    } else if ((c0 & 0xF0) == 0xE0) {
        need = 2;
        cp = c0 & 0x0F;
    } else if ((c0 & 0xF8) == 0xF0) {
        need = 3;
        cp = c0 & 0x07;
    } else {
        return {0xFFFD, 1, false};
    }
    if (pos + need >= s.size())
        return {0xFFFD, 1, false};
    for (size_t k = 1; k <= need; ++k) {
        const auto c = static_cast<unsigned char>(s[pos + k]);
        // The length k stops before the offending byte, so the next call decodes that byte as a
        // possible start.
        if ((c & 0xC0) != 0x80)
            return {0xFFFD, k, false};
        cp = (cp << 6) | (c & 0x3F);
    }
    return {cp, need + 1, true};
}

void Append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// A continuation byte never starts a character, so counting the others counts characters.
size_t Length(std::string_view s) {
    size_t n = 0;
    for (char c : s)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// The result never exceeds s.size(), so the substr calls of Left and Mid cannot throw; with n = 0
// it is 0.
static size_t ByteOffsetOfChar(std::string_view s, size_t n) {
    size_t i = 0;
    while (i < s.size() && n > 0) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
            ++i;
        --n;
    }
    return i;
}

std::string_view Left(std::string_view s, size_t n) {
    return s.substr(0, ByteOffsetOfChar(s, n));
}
std::string_view Mid(std::string_view s, size_t n) {
    return s.substr(ByteOffsetOfChar(s, n));
}
size_t FirstCharBytes(std::string_view s) {
    return ByteOffsetOfChar(s, 1);
}

}  // namespace pf::utf8
