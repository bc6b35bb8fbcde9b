#include "base/cp1251.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <sys/platform/x86.h>
#include <tmmintrin.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/text.h"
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

// UTF-8 form of every byte, precomputed: the loaders decode hundreds of megabytes. The bytes
// are packed little-end first so that one 4-byte store writes a whole character.
struct Utf8Forms {
    std::array<uint32_t, 256> packed{};
    std::array<unsigned char, 256> length{};
    Utf8Forms() {
        for (int b = 0; b < 256; ++b) {
            std::string s;
            utf8::Append(s, CodePointOf(static_cast<unsigned char>(b)));
            length[b] = static_cast<unsigned char>(s.size());
            uint32_t v = 0;
            for (size_t i = 0; i < s.size(); ++i)
                v |= uint32_t(static_cast<unsigned char>(s[i])) << (8 * i);
            packed[b] = v;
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
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t total = n;
    size_t i = 0;
#if defined(__SSE2__)
    // Every high byte adds one, counted in byte lanes; only high bytes below 0xC0 (no letters)
    // may add a third.
    const __m128i zero = _mm_setzero_si128();
    const __m128i c0 = _mm_set1_epi8(static_cast<char>(0xC0));
    while (i + 16 <= n) {
        __m128i lanes = zero;
        for (int round = 0; round < 255 && i + 16 <= n; ++round, i += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            const __m128i high = _mm_cmplt_epi8(x, zero);
            lanes = _mm_sub_epi8(lanes, high);
            const __m128i letter = _mm_cmpeq_epi8(_mm_and_si128(x, c0), c0);
            for (unsigned other =
                     static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(letter, high)));
                 other != 0; other &= other - 1) {
                total += f.length[in[i + static_cast<size_t>(__builtin_ctz(other))]] - 2u;
            }
        }
        const __m128i sums = _mm_sad_epu8(lanes, zero);
        total += static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<size_t>(_mm_extract_epi16(sums, 4));
    }
#endif
    for (; i < n; ++i)
        total += f.length[in[i]] - 1u;
    return total;
}

namespace {

// Decodes bytes [i, stop) one by one; returns the new output position.
inline char* DecodeScalar(const unsigned char* in, size_t i, size_t stop, char* p,
                          const Utf8Forms& f) {
    for (; i < stop; ++i) {
        const unsigned char b = in[i];
        const uint32_t v = f.packed[b];
        // Little-endian store of up to four bytes; only `length` of them count.
        const unsigned char four[4] = {
            static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
            static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
        std::memcpy(p, four, 4);
        p += f.length[b];
    }
    return p;
}

// Copies the run of ASCII bytes at `i`, eight at a time, which both directions keep as they
// are; stops at the first block holding a byte of 0x80 or more, or fewer than eight from the end.
inline void CopyAsciiRun(const unsigned char* in, size_t n, size_t& i, char*& p) {
    while (i + 8 <= n) {
        uint64_t block;
        std::memcpy(&block, in + i, 8);
        if (block & 0x8080808080808080ull)
            break;
        std::memcpy(p, &block, 8);
        p += 8;
        i += 8;
    }
}

size_t DecodePortable(const unsigned char* in, size_t n, char* out) {
    const auto& f = Forms();
    char* p = out;
    size_t i = 0;
    while (i < n) {
        CopyAsciiRun(in, n, i, p);
        const size_t stop = i + 8 < n ? i + 8 : n;
        p = DecodeScalar(in, i, stop, p, f);
        i = stop;
    }
    return static_cast<size_t>(p - out);
}

#if defined(__x86_64__)
// Shuffle masks that keep the lead byte of every pair and the trail byte only where the input
// byte was a Cyrillic letter; one per 8-bit mask of such bytes.
struct PairMasks {
    alignas(16) unsigned char mask[256][16];
    PairMasks() {
        for (int m = 0; m < 256; ++m) {
            int k = 0;
            for (int j = 0; j < 8; ++j) {
                mask[m][k++] = static_cast<unsigned char>(2 * j);
                if (m & (1 << j))
                    mask[m][k++] = static_cast<unsigned char>(2 * j + 1);
            }
            while (k < 16)
                mask[m][k++] = 0x80;
        }
    }
};

// Eight bytes at a time: ASCII and the Cyrillic letters 0xC0..0xFF (U+0410..U+044F, two bytes
// each) are expanded with one shuffle; blocks with any other high byte go the scalar way.
__attribute__((target("ssse3,popcnt"))) size_t DecodeSsse3(const unsigned char* in, size_t n,
                                                           char* out) {
    static const PairMasks masks;
    const auto& f = Forms();
    char* p = out;
    size_t i = 0;
    const __m128i zero = _mm_setzero_si128();
    const __m128i c0 = _mm_set1_epi8(static_cast<char>(0xC0));
    const __m128i x80 = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i x6f = _mm_set1_epi8(0x6F);
    const __m128i leadBase = _mm_set1_epi8(static_cast<char>(0xD0));
    const __m128i one = _mm_set1_epi8(1);
    const __m128i x30 = _mm_set1_epi8(0x30);
    const __m128i x40 = _mm_set1_epi8(0x40);
    for (; i + 8 <= n; i += 8) {
        const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i));
        const __m128i high = _mm_cmplt_epi8(x, zero);
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(high)) & 0xFF;
        const __m128i letter = _mm_cmpeq_epi8(_mm_and_si128(x, c0), c0);
        if ((static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(letter, high))) & 0xFF) !=
            0) {
            p = DecodeScalar(in, i, i + 8, p, f);
            continue;
        }
        const __m128i upperHalf = _mm_and_si128(_mm_cmpgt_epi8(_mm_xor_si128(x, x80), x6f), high);
        const __m128i lead = _mm_or_si128(
            _mm_andnot_si128(high, x),
            _mm_and_si128(high, _mm_add_epi8(leadBase, _mm_and_si128(upperHalf, one))));
        const __m128i trail = _mm_sub_epi8(_mm_sub_epi8(x, x30), _mm_and_si128(upperHalf, x40));
        const __m128i pairs = _mm_unpacklo_epi8(lead, trail);
        const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(masks.mask[mask]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_shuffle_epi8(pairs, shuffle));
        p += 8 + __builtin_popcount(mask);
    }
    p = DecodeScalar(in, i, n, p, f);
    return static_cast<size_t>(p - out);
}
#endif

}  // namespace

size_t DecodeInto(std::string_view bytes, char* out) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
#if defined(__x86_64__)
    // The C library's loader has already asked the processor; __builtin_cpu_supports would
    // ask it again at every start, which is slow in a virtual machine.
    static const bool ssse3 = CPU_FEATURE_ACTIVE(SSSE3) && CPU_FEATURE_ACTIVE(POPCNT);
    if (ssse3)
        return DecodeSsse3(in, bytes.size(), out);
#endif
    return DecodePortable(in, bytes.size(), out);
}

size_t DecodeIntoExact(std::string_view bytes, char* out) {
    // Everything but the last few bytes may go the fast way: its overshoot is overwritten by
    // the exact tail that follows.
    const size_t tail = bytes.size() < 16 ? bytes.size() : 16;
    size_t written = DecodeInto(bytes.substr(0, bytes.size() - tail), out);
    const auto& f = Forms();
    for (unsigned char b : bytes.substr(bytes.size() - tail)) {
        const uint32_t v = f.packed[b];
        for (unsigned k = 0; k < f.length[b]; ++k)
            out[written++] = static_cast<char>(v >> (8 * k));
    }
    return written;
}

void DecodeAppend(std::string_view bytes, std::string& out) {
    const size_t start = out.size();
    out.resize(start + bytes.size() * 3 + 4);
    const size_t written = DecodeInto(bytes, out.data() + start);
    out.resize(start + written);
}

std::string Decode(std::string_view bytes) {
    std::string out;
    DecodeAppend(bytes, out);
    return out;
}

namespace {

// The byte of every code point below U+2200 (the highest of the code page is U+2122), -1 where
// there is none: the rebuild encodes a whole index.
struct ByteTable {
    static constexpr char32_t kEnd = 0x2200;
    std::array<int16_t, kEnd> byte{};
    ByteTable() {
        byte.fill(-1);
        for (int b = 255; b >= 0; --b)
            byte[CodePointOf(static_cast<unsigned char>(b))] = static_cast<int16_t>(b);
    }
};

char ByteOrQuestion(char32_t cp) {
    static const ByteTable table;
    const int b = cp < ByteTable::kEnd ? table.byte[cp] : -1;
    return b < 0 ? '?' : static_cast<char>(b);
}

}  // namespace

void EncodeAppend(std::string_view utf8, std::string& out) {
    // One byte per character, so the text's length is room enough.
    const size_t start = out.size();
    out.resize(start + utf8.size());
    char* const begin = out.data() + start;
    char* p = begin;
    const auto* in = reinterpret_cast<const unsigned char*>(utf8.data());
    const size_t n = utf8.size();
    size_t i = 0;
    while (i < n) {
        CopyAsciiRun(in, n, i, p);
        if (i >= n)
            break;
        const unsigned char c = in[i];
        if (c < 0x80) {
            *p++ = static_cast<char>(c);
            ++i;
            continue;
        }
        // The Cyrillic letters U+0410 to U+044F, most of the catalogue's text.
        if (i + 1 < n) {
            const unsigned char c1 = in[i + 1];
            if (c == 0xD0 && c1 >= 0x90 && c1 <= 0xBF) {
                *p++ = static_cast<char>(c1 + 0x30);
                i += 2;
                continue;
            }
            if (c == 0xD1 && c1 >= 0x80 && c1 <= 0x8F) {
                *p++ = static_cast<char>(c1 + 0x70);
                i += 2;
                continue;
            }
        }
        const utf8::Decoded d = utf8::DecodeAt(utf8, i);
        *p++ = d.valid ? ByteOrQuestion(d.codePoint) : '?';
        i += d.length;
    }
    out.resize(start + static_cast<size_t>(p - begin));
}

std::string Encode(std::string_view utf8) {
    std::string out;
    EncodeAppend(utf8, out);
    return out;
}

std::optional<std::string> EncodeExact(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        const utf8::Decoded d = utf8::DecodeAt(utf8, i);
        const int b = d.valid ? ByteOf(d.codePoint) : -1;
        if (b < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(b));
        i += d.length;
    }
    return out;
}

namespace {

ByteTables MakeTables() {
    ByteTables t{};
    std::array<unsigned char, 256> byCodePoint{};
    for (int b = 0; b < 256; ++b) {
        // What FoldCase makes of the byte's character, which is a Windows-1251 one again.
        const std::string folded = FoldCase(Decode(std::string(1, static_cast<char>(b))));
        t.fold[b] = static_cast<unsigned char>(Encode(folded).front());
        byCodePoint[b] = static_cast<unsigned char>(b);
    }
    std::sort(byCodePoint.begin(), byCodePoint.end(),
              [](unsigned char x, unsigned char y) { return CodePointOf(x) < CodePointOf(y); });
    for (int i = 0; i < 256; ++i)
        t.rank[byCodePoint[i]] = static_cast<unsigned char>(i);
    return t;
}

}  // namespace

const ByteTables& Tables() {
    static const ByteTables tables = MakeTables();
    return tables;
}

void FoldInPlace(std::string& bytes) {
    const auto& fold = Tables().fold;
    for (char& c : bytes)
        c = static_cast<char>(fold[static_cast<unsigned char>(c)]);
}

std::string Fold(std::string_view bytes) {
    std::string out(bytes);
    FoldInPlace(out);
    return out;
}

int Compare(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    const auto& rank = Tables().rank;
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i])
            return rank[static_cast<unsigned char>(a[i])] < rank[static_cast<unsigned char>(b[i])]
                       ? -1
                       : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace pf::cp1251
