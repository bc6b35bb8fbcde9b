#include "criteria/folded_text.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pf {

namespace {

// One character of a text and its lower-case form, as FoldCaseInPlace reads the text: a lead
// byte 0xD0 or 0xD2 always takes the next byte with it.
struct FoldedUnit {
    size_t width;
    char bytes[2];
};

bool IsLead(char c) {
    return c == '\xD0' || c == '\xD2';
}

inline FoldedUnit FoldUnitAt(std::string_view s, size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 'A' && c <= 'Z')
        return {1, {static_cast<char>(c + 32), 0}};
    if (!IsLead(s[i]) || i + 1 >= s.size())
        return {1, {static_cast<char>(c), 0}};
    const auto c1 = static_cast<unsigned char>(s[i + 1]);
    unsigned f0 = c, f1 = c1;
    if (c == 0xD0) {
        if (c1 >= 0x80 && c1 <= 0x8F) {
            f0 = 0xD1;
            f1 = c1 + 0x10;
        } else if (c1 >= 0x90 && c1 <= 0x9F) {
            f1 = c1 + 0x20;
        } else if (c1 >= 0xA0 && c1 <= 0xAF) {
            f0 = 0xD1;
            f1 = c1 - 0x20;
        }
    } else if (c1 == 0x90) {
        f1 = 0x91;
    }
    return {2, {static_cast<char>(f0), static_cast<char>(f1)}};
}

// Whether the folded text, read from byte `skip` of the character at i on, begins with needle.
// The loop is the hot part of every search that finds a candidate, so it compares the bytes of
// one character at a time without building the folded character first.
bool FoldedStartsWith(std::string_view text, size_t i, size_t skip, std::string_view needle) {
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    const auto* w = reinterpret_cast<const unsigned char*>(needle.data());
    const size_t n = text.size();
    const size_t m = needle.size();
    size_t j = 0;
    if (skip == 1) {
        if (static_cast<unsigned char>(FoldUnitAt(text, i).bytes[1]) != w[0])
            return false;
        j = 1;
        i += 2;
    }
    while (j < m) {
        if (i >= n)
            return false;
        const unsigned c = t[i];
        if (c < 0x80) {
            if ((c >= 'A' && c <= 'Z' ? c + 32 : c) != w[j])
                return false;
            ++i, ++j;
            continue;
        }
        if ((c != 0xD0 && c != 0xD2) || i + 1 >= n) {
            if (c != w[j])
                return false;
            ++i, ++j;
            continue;
        }
        const FoldedUnit unit = FoldUnitAt(text, i);
        if (static_cast<unsigned char>(unit.bytes[0]) != w[j])
            return false;
        if (j + 1 == m)
            return true;
        if (static_cast<unsigned char>(unit.bytes[1]) != w[j + 1])
            return false;
        i += 2, j += 2;
    }
    return true;
}

}  // namespace

bool ContainsFolded(std::string_view text, std::string_view needle) {
    const size_t m = needle.size();
    const size_t n = text.size();
    if (m == 0)
        return true;
    if (m > n)
        return false;
    const char first = needle[0];
    const char second = m > 1 ? needle[1] : 0;
    for (size_t i = 0; i + m <= n;) {
        const FoldedUnit unit = FoldUnitAt(text, i);
        // Most starts fail on the character already folded here, so they are settled at once.
        if (unit.bytes[0] == first && (unit.width == 1 || m == 1 || unit.bytes[1] == second) &&
            FoldedStartsWith(text, i, 0, needle))
            return true;
        if (unit.width == 2 && i + 1 + m <= n && unit.bytes[1] == first &&
            FoldedStartsWith(text, i, 1, needle))
            return true;
        i += unit.width;
    }
    return false;
}

bool FoldedEqualAt(std::string_view text, size_t pos, std::string_view needle) {
    if (pos + needle.size() > text.size())
        return false;
    if (needle.empty())
        return true;
    // Leads pair off from the last byte before them that is no lead, so an odd run of leads
    // just before pos makes pos the second byte of a character.
    size_t leads = 0;
    while (leads < pos && IsLead(text[pos - leads - 1]))
        ++leads;
    return leads % 2 == 0 ? FoldedStartsWith(text, pos, 0, needle)
                          : FoldedStartsWith(text, pos - 1, 1, needle);
}

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// 0x80 in every zero byte of the word (and maybe in bytes above one; the caller checks).
uint64_t ZeroBytes(uint64_t word) {
    return (word - kOnes) & ~word & kHighs;
}

uint64_t LoadWord(const char* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Lead bytes say little about a Cyrillic needle; its other bytes tell letters apart.
bool IsCommonLead(unsigned char c) {
    return c == 0xD0 || c == 0xD1;
}

}  // namespace

FoldedNeedle::Probe FoldedNeedle::MakeProbe(std::string_view needle, size_t offset) {
    Probe probe;
    probe.offset = offset;
    unsigned char forms[3];
    size_t count = 0;
    ForEachRawByte(static_cast<unsigned char>(needle[offset]),
                   [&](unsigned char raw) { forms[count++] = raw; });
    for (size_t k = 0; k < 3; ++k)
        probe.forms[k][0] = probe.forms[k][1] = kOnes * forms[k < count ? k : 0];
    return probe;
}

bool FoldedNeedle::Probe::Fits(unsigned char byte) const {
    const uint64_t word = kOnes * byte;
    return word == forms[0][0] || word == forms[1][0] || word == forms[2][0];
}

uint64_t FoldedNeedle::Probe::FitsInWord(uint64_t word) const {
    return ZeroBytes(word ^ forms[0][0]) | ZeroBytes(word ^ forms[1][0]) |
           ZeroBytes(word ^ forms[2][0]);
}

FoldedNeedle::FoldedNeedle(std::string_view foldedNeedle) : m_text(foldedNeedle) {
    if (m_text.empty())
        return;
    const size_t last = m_text.size() - 1;
    size_t first = 0;
    while (first < last && IsCommonLead(static_cast<unsigned char>(m_text[first])))
        ++first;
    if (first == last)
        first = 0;
    m_first = MakeProbe(m_text, first);
    m_second = MakeProbe(m_text, last);
}

bool FoldedNeedle::FoundIn(std::string_view text) const {
    const size_t m = m_text.size();
    if (m == 0)
        return true;
    if (m > text.size())
        return false;
    const size_t starts = text.size() - m + 1;  // places where the needle may begin
    const char* data = text.data();
    size_t s = 0;
#if defined(__SSE2__)
    // Sixteen places at once: a place is a candidate when both probe bytes may fit there.
    const auto fitsInBlock = [](const Probe& probe, const char* at) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const auto form = [&](size_t k) {
            return _mm_cmpeq_epi8(block,
                                  _mm_load_si128(reinterpret_cast<const __m128i*>(probe.forms[k])));
        };
        return _mm_or_si128(_mm_or_si128(form(0), form(1)), form(2));
    };
    const auto candidatesAt = [&](const char* at) {
        return static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_and_si128(fitsInBlock(m_first, at + m_first.offset),
                                            fitsInBlock(m_second, at + m_second.offset))));
    };
    const auto verify = [&](uint32_t candidates, size_t base) {
        for (; candidates != 0; candidates &= candidates - 1) {
            if (FoldedEqualAt(text, base + static_cast<size_t>(std::countr_zero(candidates)),
                              m_text))
                return true;
        }
        return false;
    };
    if (starts < 16) {
        // A short cell is copied into a padded block, so that one block covers every place;
        // for a few places, looking at each is quicker.
        constexpr size_t kShort = 64;
        if (starts > 4 && text.size() <= kShort) {
            char padded[kShort + 16];
            std::memcpy(padded, data, text.size());
            std::memset(padded + text.size(), 0, 16);
            return verify(candidatesAt(padded) & ((1u << starts) - 1), 0);
        }
    } else {
        for (; s + 16 <= starts; s += 16) {
            if (verify(candidatesAt(data + s), s))
                return true;
        }
        if (s == starts)
            return false;
        // The last block ends at the last place and overlaps places already looked at.
        const size_t base = starts - 16;
        return verify(candidatesAt(data + base) & ~((1u << (s - base)) - 1), base);
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        for (; s + 8 <= starts; s += 8) {
            uint64_t candidates = m_first.FitsInWord(LoadWord(data + s + m_first.offset)) &
                                  m_second.FitsInWord(LoadWord(data + s + m_second.offset));
            while (candidates != 0) {
                const size_t start = s + static_cast<size_t>(std::countr_zero(candidates)) / 8;
                candidates &= candidates - 1;
                if (FoldedEqualAt(text, start, m_text))
                    return true;
            }
        }
    }
    for (; s < starts; ++s) {
        if (m_first.Fits(static_cast<unsigned char>(data[s + m_first.offset])) &&
            m_second.Fits(static_cast<unsigned char>(data[s + m_second.offset])) &&
            FoldedEqualAt(text, s, m_text))
            return true;
    }
    return false;
}

}  // namespace pf
