#pragma once
// Small UTF-8 helpers. Texts decoded from Windows-1251 hold one code point per file character,
// so "the first n characters" of a cell counts code points.

#include <cstddef>
#include <string>
#include <string_view>

namespace pf::utf8 {

struct Decoded {
    char32_t codePoint = 0;
    size_t length = 1;  // bytes consumed, at least 1 so that a loop always moves on
    bool valid = false;
};

Decoded DecodeAt(std::string_view s, size_t pos);
void Append(std::string& out, char32_t codePoint);

size_t Length(std::string_view s);
// The first n characters (the whole text when it is shorter).
std::string_view Left(std::string_view s, size_t n);
// The text after its first n characters.
std::string_view Mid(std::string_view s, size_t n);
// The byte length of the first character (0 for an empty text).
size_t FirstCharBytes(std::string_view s);

}  // namespace pf::utf8
