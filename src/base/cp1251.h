#pragma once
// The single-byte Windows-1251 code page of every file the program reads or writes, and the
// UTF-8 text used everywhere inside the program.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pf::cp1251 {

// Decodes every byte; the unassigned 0x98 becomes U+0098 so that decoding is lossless.
std::string Decode(std::string_view bytes);
// Appends the decoded bytes to out (the file loaders decode in chunks into one buffer).
void DecodeAppend(std::string_view bytes, std::string& out);
// The UTF-8 length that Decode would give, to size a buffer before decoding.
size_t DecodedSize(std::string_view bytes);
// Decodes into out, which must have room for 3 * bytes.size() + 4 bytes (more than is ever
// written); returns the number of bytes written.
size_t DecodeInto(std::string_view bytes, char* out);
// The same, writing nothing past the decoded bytes (for a piece whose neighbour is being
// written by another thread).
size_t DecodeIntoExact(std::string_view bytes, char* out);

// A character with no Windows-1251 byte, and a broken UTF-8 sequence, become '?'.
std::string Encode(std::string_view utf8);
void EncodeAppend(std::string_view utf8, std::string& out);

// The bytes of the text when every character has one; nothing for a character without one or
// a broken sequence (a search for such a text finds nothing in decoded bytes).
std::optional<std::string> EncodeExact(std::string_view utf8);

// The catalogue keeps the file's bytes: case folding and character-code order work on them
// directly and give what FoldCase and code-point order give on the decoded text.
struct ByteTables {
    std::array<unsigned char, 256> fold;  // the lower-case byte of each byte
    std::array<unsigned char, 256> rank;  // each byte's place in code-point order
};
const ByteTables& Tables();
inline unsigned char FoldByte(unsigned char b) {
    return Tables().fold[b];
}
void FoldInPlace(std::string& bytes);
std::string Fold(std::string_view bytes);
// Negative, zero or positive as the decoded texts compare by code point.
int Compare(std::string_view a, std::string_view b);

// The Windows-1251 byte of a code point, or -1 when it has none.
int ByteOf(char32_t codePoint);
char32_t CodePointOf(unsigned char byte);

}  // namespace pf::cp1251
