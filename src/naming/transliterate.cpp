#include "naming/transliterate.h"

#include "base/utf8.h"
#include "naming/cleanup.h"

namespace pf {
namespace {

enum class Case : unsigned char { None, Upper, Lower };  // None: not a letter

// Latin and Cyrillic letters, the two scripts names here are written in.
Case CaseOf(char32_t c) {
    if (c < 0x80) {
        if (c >= U'A' && c <= U'Z')
            return Case::Upper;
        return c >= U'a' && c <= U'z' ? Case::Lower : Case::None;
    }
    if (c >= 0x400 && c <= 0x4FF) {
        if (c < 0x430)
            return Case::Upper;
        if (c < 0x460)
            return Case::Lower;
        return (c & 1) != 0 ? Case::Lower : Case::Upper;
    }
    if (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7) {
        if (c <= 0xDE)
            return Case::Upper;
        if (c <= 0xFF)
            return Case::Lower;
        return (c & 1) != 0 ? Case::Lower : Case::Upper;
    }
    return Case::None;
}

// The character at pos: ASCII and two-byte characters (all of Cyrillic) decoded here, the
// rest by the decoder.
utf8::Decoded CharAt(std::string_view s, size_t pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80)
        return {b0, 1, true};
    if ((b0 & 0xE0) == 0xC0 && pos + 1 < s.size()) {
        const auto b1 = static_cast<unsigned char>(s[pos + 1]);
        if ((b1 & 0xC0) == 0x80 && b0 >= 0xC2)
            return {static_cast<char32_t>(((b0 & 0x1F) << 6) | (b1 & 0x3F)), 2, true};
    }
    return utf8::DecodeAt(s, pos);
}

char32_t LowerCyrillic(char32_t c) {
    return c >= 0x410 && c < 0x430 ? c + 0x20 : c;
}

// What a scan of one word found.
struct Word {
    size_t begin = 0;
    size_t end = 0;
    size_t letters = 0;
    bool allUpper = true;
    bool beyondAscii = false;
    char32_t first = 0;
    char32_t beforeLast = 0;
    char32_t last = 0;
};

constexpr std::u32string_view kBulgaria = U"българия";
constexpr std::string_view kBulgariaLatin = "bulgaria";

bool IsBulgaria(std::string_view name, const Word& w) {
    if (w.letters != kBulgaria.size() || LowerCyrillic(w.first) != kBulgaria.front())
        return false;
    size_t k = 0;
    for (size_t i = w.begin; i < w.end; ++k) {
        const utf8::Decoded d = CharAt(name, i);
        if (LowerCyrillic(d.codePoint) != kBulgaria[k])
            return false;
        i += d.length;
    }
    return true;
}

// "bulgaria" with the letter case of each letter of the word.
std::string BulgariaAs(std::string_view name, const Word& w) {
    std::string out;
    size_t k = 0;
    for (size_t i = w.begin; i < w.end; ++k) {
        const utf8::Decoded d = CharAt(name, i);
        const char letter = kBulgariaLatin[k];
        out.push_back(CaseOf(d.codePoint) == Case::Upper ? static_cast<char>(letter - 32) : letter);
        i += d.length;
    }
    return out;
}

bool EndsInIya(const Word& w) {
    return w.letters >= 2 && LowerCyrillic(w.beforeLast) == U'и' && LowerCyrillic(w.last) == U'я';
}

// The word as the rules write it, or false when no rule touches it.
bool ByTheRules(std::string_view name, const Word& w, const ReplacementTable& table,
                std::string& out) {
    const bool capitals = w.allUpper && w.letters >= 2 && w.beyondAscii;
    if (IsBulgaria(name, w)) {
        out = BulgariaAs(name, w);
        return true;
    }
    const bool iya = EndsInIya(w);
    if (!iya && !capitals)
        return false;
    out.assign(name.substr(w.begin, w.end - w.begin));
    if (iya) {
        // и and я are two bytes each in UTF-8.
        out.resize(out.size() - 4);
        out.push_back(w.beforeLast == U'И' ? 'I' : 'i');
        out.push_back(w.last == U'Я' ? 'A' : 'a');
    }
    if (capitals) {
        ApplyReplacements(out, table);
        for (char& c : out) {
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 32);
        }
    }
    return true;
}

void ApplyLawRules(std::string& name, const ReplacementTable& table) {
    std::string out;
    std::string word;
    bool changed = false;
    size_t copied = 0;
    size_t i = 0;
    while (i < name.size()) {
        utf8::Decoded d = CharAt(name, i);
        Case c = CaseOf(d.codePoint);
        if (c == Case::None) {
            i += d.length;
            continue;
        }
        Word w;
        w.begin = i;
        w.first = d.codePoint;
        do {
            ++w.letters;
            w.allUpper = w.allUpper && c == Case::Upper;
            w.beyondAscii = w.beyondAscii || d.codePoint >= 0x80;
            w.beforeLast = w.last;
            w.last = d.codePoint;
            i += d.length;
            if (i == name.size())
                break;
            d = CharAt(name, i);
            c = CaseOf(d.codePoint);
        } while (c != Case::None);
        w.end = i;
        if (ByTheRules(name, w, table, word)) {
            out.append(name, copied, w.begin - copied);
            out.append(word);
            copied = w.end;
            changed = true;
        }
    }
    if (!changed)
        return;
    out.append(name, copied, std::string::npos);
    name.swap(out);
}

}  // namespace

void Transliterate(std::string& name, const ReplacementTable& table, TransliterationRules rules) {
    if (rules == TransliterationRules::Law2009)
        ApplyLawRules(name, table);
    ApplyReplacements(name, table);
}

}  // namespace pf
