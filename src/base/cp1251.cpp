#include "base/cp1251.h"

#include <array>

#include "base/utf8.h"

namespace pf::cp1251 {
namespace {

constexpr std::array<char16_t, 128> kHigh = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039,
    0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408,
    0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB,
    0x0458, 0x0405, 0x0455, 0x0457, 0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423,
    0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B,
    0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// UTF-8 form of every byte, precomputed: the loaders decode hundreds of megabytes.
struct Utf8Forms {
    std::array<std::array<char, 4>, 256> bytes{};
    std::array<unsigned char, 256> length{};
    Utf8Forms() {
        for (int b = 0; b < 256; ++b) {
            std::string s;
            utf8::Append(s, CodePointOf(static_cast<unsigned char>(b)));
            length[b] = static_cast<unsigned char>(s.size());
            for (size_t i = 0; i < s.size(); ++i)
                bytes[b][i] = s[i];
        }
    }
};

const Utf8Forms& Forms() {
    static const Utf8Forms forms;
    return forms;
}

}  // namespace

char32_t CodePointOf(unsigned char byte) {
    return byte < 0x80 ? byte : kHigh[byte - 0x80];
}

int ByteOf(char32_t cp) {
    if (cp < 0x80)
        return static_cast<int>(cp);
    if (cp >= 0x0410 && cp <= 0x044F)
        return static_cast<int>(cp - 0x0410 + 0xC0);
    for (int i = 0; i < 64; ++i) {
        if (kHigh[i] == cp)
            return 0x80 + i;
    }
    return -1;
}

size_t DecodedSize(std::string_view bytes) {
    const auto& f = Forms();
    size_t n = 0;
    for (unsigned char b : bytes)
        n += f.length[b];
    return n;
}

void DecodeAppend(std::string_view bytes, std::string& out) {
    const auto& f = Forms();
    const size_t start = out.size();
    out.resize(start + DecodedSize(bytes));
    char* p = out.data() + start;
    for (unsigned char b : bytes) {
        if (b < 0x80) {
            *p++ = static_cast<char>(b);
        } else {
            const unsigned len = f.length[b];
            for (unsigned i = 0; i < len; ++i)
                *p++ = f.bytes[b][i];
        }
    }
}

std::string Decode(std::string_view bytes) {
    std::string out;
    DecodeAppend(bytes, out);
    return out;
}

void EncodeAppend(std::string_view utf8, std::string& out) {
    out.reserve(out.size() + utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        const utf8::Decoded d = utf8::DecodeAt(utf8, i);
        const int b = d.valid ? ByteOf(d.codePoint) : -1;
        out.push_back(b < 0 ? '?' : static_cast<char>(b));
        i += d.length;
    }
}

std::string Encode(std::string_view utf8) {
    std::string out;
    EncodeAppend(utf8, out);
    return out;
}

}  // namespace pf::cp1251
