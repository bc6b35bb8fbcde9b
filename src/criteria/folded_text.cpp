/*
 * Finds a needle in Windows-1251 bytes regardless of case by folding each text byte through a
 * table as it is compared. ContainsIgnoringCase does this plainly and folds both sides.
 * FoldedNeedle picks two bytes of its needle when it is built, and FoundIn uses them to sift the
 * possible places, in blocks where it can and one by one otherwise. FoldedEqualAt then confirms
 * each candidate, so a probe may let a wrong place through but must not miss a right one.
 */
#include "criteria/folded_text.h"

#include <bit>
#include <cstring>

#include "base/cp1251.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pf {

// The needle's bytes are compared as they stand, so the caller has to fold them first; only the
// text goes through the table.
bool FoldedEqualAt(std::string_view text, size_t pos, std::string_view needle) {
    if (pos + needle.size() > text.size())
        return false;
    const auto& fold = cp1251::Tables().fold;
    const auto* t = reinterpret_cast<const unsigned char*>(text.data()) + pos;
    const auto* w = reinterpret_cast<const unsigned char*>(needle.data());
    for (size_t j = 0; j < needle.size(); ++j) {
        if (fold[t[j]] != w[j])
            return false;
    }
    return true;
}

bool ContainsIgnoringCase(std::string_view text, std::string_view needle) {
    if (needle.empty())
        return true;
    const auto& fold = cp1251::Tables().fold;
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    const auto* w = reinterpret_cast<const unsigned char*>(needle.data());
    const unsigned char first = fold[w[0]];
    // Written as a sum because text.size() - needle.size() would wrap around for a text shorter
    // than the needle.
    for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
        if (fold[t[i]] != first)
            continue;
        size_t j = 1;
        while (j < needle.size() && fold[t[i + j]] == fold[w[j]])
            ++j;
        if (j == needle.size())
            return true;
    }
    return false;
}

namespace {

// Multiplying by kOnes repeats a byte in all eight places: 0x41 becomes 0x4141414141414141.
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// 0x80 in every zero byte of the word (and maybe in bytes above one; the caller checks).
uint64_t ZeroBytes(uint64_t word) {
    // A zero byte borrows and gets its top bit set, and ~word drops bytes that had it before. The
    // borrow can spill: with 00 in the lowest byte and 01 above it, both are marked. The lowest
    // mark is exact.
    return (word - kOnes) & ~word & kHighs;
}

// Copied with memcpy because p may have any alignment.
uint64_t LoadWord(const char* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Vowels and the commonest consonants say little about where a needle is; a rarer byte
// rules out more places. A rough order is enough.
int Commonness(unsigned char c) {
    // The literal is cut in two because a hex escape takes in every hex digit after it, and the
    // "a" would become part of the last one.
    constexpr std::string_view common =
        " \xE0\xEE\xE5\xE8\xED\xF2\xF0\xF1"
        "aeoint";
    return common.find(static_cast<char>(c)) != std::string_view::npos ? 1 : 0;
}

}  // namespace

FoldedNeedle::Probe FoldedNeedle::MakeProbe(std::string_view needle, size_t offset) {
    Probe probe;
    probe.offset = offset;
    const auto folded = static_cast<unsigned char>(needle[offset]);
    unsigned char forms[2] = {folded, folded};
    const auto& fold = cp1251::Tables().fold;
    // Looks for the other byte that folds to the same one, such as the capital of a small letter.
    // Without one, both forms stay equal, which changes no result. There is room for two forms, so
    // a fold table with three bytes for one letter would lose matches.
    for (int b = 0; b < 256; ++b) {
        if (b != folded && fold[b] == folded)
            forms[1] = static_cast<unsigned char>(b);
    }
    for (size_t k = 0; k < 2; ++k)
        probe.forms[k][0] = probe.forms[k][1] = kOnes * forms[k];
    return probe;
}

bool FoldedNeedle::Probe::Fits(unsigned char byte) const {
    const uint64_t word = kOnes * byte;
    return word == forms[0][0] || word == forms[1][0];
}

uint64_t FoldedNeedle::Probe::FitsInWord(uint64_t word) const {
    // XOR turns the bytes equal to a form into zero, which ZeroBytes then marks.
    return ZeroBytes(word ^ forms[0][0]) | ZeroBytes(word ^ forms[1][0]);
}

FoldedNeedle::FoldedNeedle(std::string_view foldedNeedle, bool never)
    : m_text(foldedNeedle), m_never(never) {
    // The probes stay unset for an empty needle; FoundIn answers before it would use them.
    if (m_text.empty())
        return;
    const size_t last = m_text.size() - 1;
    size_t first = 0;
    // In "table9" the common "t" and "a" are passed over, so the probes are "b" at 2 and "9" at 5.
    // In "note5" only the last byte is rare and is probed anyway, so the first probe goes back to
    // 0.
    while (first < last && Commonness(static_cast<unsigned char>(m_text[first])) > 0)
        ++first;
    if (first == last)
        first = 0;
    m_first = MakeProbe(m_text, first);
    m_second = MakeProbe(m_text, last);
}

bool FoldedNeedle::FoundIn(std::string_view text) const {
    const size_t m = m_text.size();
    // Has to come before the empty test, since a needle that never occurs may have an empty text.
    if (m_never)
        return false;
    if (m == 0)
        return true;
    // Also keeps the subtraction below from wrapping around.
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
            // The aligned load relies on the alignas(16) of forms; the text block may lie anywhere
            // and is loaded unaligned.
            return _mm_cmpeq_epi8(block,
                                  _mm_load_si128(reinterpret_cast<const __m128i*>(probe.forms[k])));
        };
        return _mm_or_si128(form(0), form(1));
    };
    const auto candidatesAt = [&](const char* at) {
        return static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_and_si128(fitsInBlock(m_first, at + m_first.offset),
                                            fitsInBlock(m_second, at + m_second.offset))));
    };
    const auto verify = [&](uint32_t candidates, size_t base) {
        // Takes the lowest set bit, whose number is the place within the block, and then clears
        // it.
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
            // Keeps only the real places: 5 starts give the mask 0b11111, so none is tried where
            // the needle would run into the padding.
            return verify(candidatesAt(padded) & ((1u << starts) - 1), 0);
        }
    } else {
        // Reads stay inside the text: the last byte read is at most s + 15 + m - 1, and s + 16 <=
        // starts keeps that below text.size().
        for (; s + 16 <= starts; s += 16) {
            if (verify(candidatesAt(data + s), s))
                return true;
        }
        if (s == starts)
            return false;
        // The last block ends at the last place and overlaps places already looked at.
        const size_t base = starts - 16;
        // With 20 starts, s is 16 and base is 4, so the low 12 bits are cleared and places 16 to
        // 19 remain.
        return verify(candidatesAt(data + base) & ~((1u << (s - base)) - 1), base);
    }
#endif
    // Needs little-endian order, where the lowest byte of a word is the first in the text: a mark
    // at bit 15 gives 15 / 8 = 1, the place s + 1.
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
    // Takes the places that the word loop left over, or all of them where that loop did not run.
    for (; s < starts; ++s) {
        if (m_first.Fits(static_cast<unsigned char>(data[s + m_first.offset])) &&
            m_second.Fits(static_cast<unsigned char>(data[s + m_second.offset])) &&
            FoldedEqualAt(text, s, m_text))
            return true;
    }
    return false;
}

}  // namespace pf
