#pragma once
// Case-insensitive search in Windows-1251 bytes without a folded copy of the text: each byte is
// read as cp1251::FoldByte gives it, so every result equals a search in cp1251::Fold(text).

#include <cstdint>
#include <string>
#include <string_view>

namespace pf {

// Whether Fold(text) contains Fold(needle).
bool ContainsIgnoringCase(std::string_view text, std::string_view needle);

// Whether Fold(text) holds foldedNeedle at byte offset pos.
bool FoldedEqualAt(std::string_view text, size_t pos, std::string_view foldedNeedle);

// A folded needle prepared for searching many texts. A search looks at two chosen bytes of the
// needle for sixteen places of the text at once and compares exactly only where both fit.
class FoldedNeedle {
  public:
    // A needle that never occurs stands for a text no Windows-1251 bytes can hold.
    explicit FoldedNeedle(std::string_view foldedNeedle, bool never = false);

    // Same as ContainsIgnoringCase(text, needle); allocates nothing.
    bool FoundIn(std::string_view text) const;
    std::string_view Text() const { return m_text; }

  private:
    // A needle byte and the (one or two) text bytes that fold to it, each repeated in all
    // bytes of a word.
    struct Probe {
        size_t offset = 0;
        alignas(16) uint64_t forms[2][2] = {};  // each twice, to be read as 16 bytes
        bool Fits(unsigned char byte) const;
        uint64_t FitsInWord(uint64_t word) const;  // 0x80 in every byte that may fit
    };
    static Probe MakeProbe(std::string_view needle, size_t offset);

    std::string m_text;
    bool m_never = false;
    Probe m_first;
    Probe m_second;
};

}  // namespace pf
