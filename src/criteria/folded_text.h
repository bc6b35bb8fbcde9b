#pragma once
// Case-insensitive search without a folded copy of the text: the text is read as FoldCase
// reads it, so every result equals a search in FoldCase(text).

#include <cstdint>
#include <string>
#include <string_view>

namespace pf {

// Whether FoldCase(text) contains foldedNeedle.
bool ContainsFolded(std::string_view text, std::string_view foldedNeedle);

// Whether FoldCase(text) holds foldedNeedle at byte offset pos.
bool FoldedEqualAt(std::string_view text, size_t pos, std::string_view foldedNeedle);

// Calls add(b) for every byte b of a text that can stand at the place of the byte `folded` of
// FoldCase(text): the byte itself and its upper-case forms. A superset, for quick filters.
template <class Add>
void ForEachRawByte(unsigned char folded, Add add) {
    add(folded);
    if (folded >= 'a' && folded <= 'z')
        add(static_cast<unsigned char>(folded - 32));
    else if (folded == 0xD1)
        add(static_cast<unsigned char>(0xD0));
    else if (folded >= 0x80 && folded <= 0x8F)
        add(static_cast<unsigned char>(folded + 0x20));
    else if (folded >= 0x90 && folded <= 0x9F)
        add(static_cast<unsigned char>(folded - 0x10));
    else if (folded >= 0xB0 && folded <= 0xBF)
        add(static_cast<unsigned char>(folded - 0x20));
    if (folded == 0x91)
        add(static_cast<unsigned char>(0x90));
}

// A folded needle prepared for searching many texts. A search looks at two chosen bytes of the
// needle for eight places of the text at once and compares exactly only where both fit.
class FoldedNeedle {
  public:
    explicit FoldedNeedle(std::string_view foldedNeedle);

    // Same as ContainsFolded(text, needle); allocates nothing.
    bool FoundIn(std::string_view text) const;
    std::string_view Text() const { return m_text; }

  private:
    // A needle byte and the (up to three) text bytes that can stand for it, each repeated in
    // all eight bytes of a word.
    struct Probe {
        size_t offset = 0;
        alignas(16) uint64_t forms[3][2] = {};  // each twice, to be read as 16 bytes
        bool Fits(unsigned char byte) const;
        uint64_t FitsInWord(uint64_t word) const;  // 0x80 in every byte that may fit
    };
    static Probe MakeProbe(std::string_view needle, size_t offset);

    std::string m_text;
    Probe m_first;
    Probe m_second;
};

}  // namespace pf
