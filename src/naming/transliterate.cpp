#include "naming/transliterate.h"

#include <algorithm>
#include <cstring>

#include "naming/cleanup.h"

namespace pf {
namespace {

enum class Case : unsigned char { None, Upper, Lower };  // None: not a letter

// One character of a UTF-8 name as the rules see it, told from its bytes alone: the rules run
// over every name, and most names need none of them.
struct Char {
    size_t length = 1;
    Case letter = Case::None;
    char32_t code = 0;  // for the letters of two bytes or one
};

// Latin letters (to U+023F) and Cyrillic ones are letters; a malformed byte is none.
Char CharAt(const unsigned char* p, size_t i, size_t n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
        const Case c = b >= 'A' && b <= 'Z'   ? Case::Upper
                       : b >= 'a' && b <= 'z' ? Case::Lower
                                              : Case::None;
        return {1, c, b};
    }
    if (b >= 0xC3 && b <= 0xD3 && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
        const unsigned char t = p[i + 1];
        const char32_t code = static_cast<char32_t>(((b & 0x1F) << 6) | (t & 0x3F));
        // Pairs of a capital and its small letter, but for the runs of capitals and of small
        // letters of Latin-1 and of Cyrillic.
        const Case paired = (code & 1) != 0 ? Case::Lower : Case::Upper;
        Case c;
        if (code < 0xDF)
            c = code == 0xD7 ? Case::None : Case::Upper;
        else if (code < 0x100)
            c = code == 0xF7 ? Case::None : Case::Lower;
        else if (code < 0x240)
            c = paired;
        else if (code < 0x400)
            c = Case::None;
        else if (code < 0x430)
            c = Case::Upper;
        else if (code < 0x460)
            c = Case::Lower;
        else
            c = paired;
        return {2, c, code};
    }
    const size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return {i + length <= n ? length : n - i, Case::None, 0};
}

char32_t LowerCyrillic(char32_t c) {
    return c >= 0x410 && c < 0x430 ? c + 0x20 : c;
}

// What the scan of one word found.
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

// The word "България" in any letter case: the state's name.
bool IsBulgaria(const unsigned char* p, const Word& w) {
    if (w.letters != kBulgaria.size() || LowerCyrillic(w.first) != kBulgaria.front())
        return false;
    size_t k = 0;
    for (size_t i = w.begin; i < w.end; ++k) {
        const Char c = CharAt(p, i, w.end);
        if (LowerCyrillic(c.code) != kBulgaria[k])
            return false;
        i += c.length;
    }
    return true;
}

// "bulgaria" with the letter case of each letter of the word.
std::string BulgariaAs(const unsigned char* p, const Word& w) {
    std::string out;
    size_t k = 0;
    for (size_t i = w.begin; i < w.end; ++k) {
        const Char c = CharAt(p, i, w.end);
        const char letter = kBulgariaLatin[k];
        out.push_back(c.letter == Case::Upper ? static_cast<char>(letter - 32) : letter);
        i += c.length;
    }
    return out;
}

bool EndsInIya(const Word& w) {
    return w.letters >= 2 && LowerCyrillic(w.beforeLast) == U'и' && LowerCyrillic(w.last) == U'я';
}

// Around a word of capitals while the table runs over the whole name, so that what the table
// gives for it can be put in capitals after one pass of the table, not one per word. A
// noncharacter, which Unicode keeps for a program's own use: no table pair holds it.
constexpr std::string_view kCapitalsMark = "\xEF\xB7\x90";  // U+FDD0

// The word as the rules write it, or false when no rule touches it. A word of capitals is
// written between marks when marks may be used, else through the table here.
bool ByTheRules(std::string_view name, const Word& w, const ReplacementTable& table, bool marks,
                std::string& out) {
    const bool capitals = w.allUpper && w.letters >= 2 && w.beyondAscii;
    const bool iya = EndsInIya(w);
    if (!iya && !capitals)
        return false;
    const auto* p = reinterpret_cast<const unsigned char*>(name.data());
    if (iya && IsBulgaria(p, w)) {
        out = BulgariaAs(p, w);
        return true;
    }
    out.clear();
    if (capitals && marks)
        out.append(kCapitalsMark);
    out.append(name.substr(w.begin, w.end - w.begin));
    if (iya) {
        // и and я are two bytes each in UTF-8.
        out.resize(out.size() - 4);
        out.push_back(w.beforeLast == U'И' ? 'I' : 'i');
        out.push_back(w.last == U'Я' ? 'A' : 'a');
    }
    if (capitals && marks) {
        out.append(kCapitalsMark);
    } else if (capitals) {
        ApplyReplacements(out, table);
        for (char& c : out) {
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 32);
        }
    }
    return true;
}

// The letters between pairs of marks in capitals, the marks taken out.
void CapitalsBetweenMarks(std::string& name) {
    size_t write = 0;
    size_t read = 0;
    for (size_t open; (open = name.find(kCapitalsMark, read)) != std::string::npos;) {
        std::memmove(name.data() + write, name.data() + read, open - read);
        write += open - read;
        const size_t from = open + kCapitalsMark.size();
        size_t close = name.find(kCapitalsMark, from);
        if (close == std::string::npos)
            close = name.size();
        for (size_t k = from; k < close; ++k) {
            const char c = name[k];
            name[write++] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
        }
        read = std::min(close + kCapitalsMark.size(), name.size());
    }
    std::memmove(name.data() + write, name.data() + read, name.size() - read);
    name.resize(write + name.size() - read);
}

// Where the next word that a rule may apply to starts, from a quick look at the bytes, as most
// names need no rule: a word that ends in "ия" (the state's name among them) holds "ия" in
// some letter case, and a word of capitals holds a letter beyond ASCII next to another capital.
// It may find a word that no rule applies to, never pass one that a rule does; npos when
// there is none.
size_t NextCandidate(const unsigned char* p, size_t n, size_t from) {
    // 0: no capital; 1: an ASCII capital; 2: a capital, or a letter beyond ASCII whose case
    // is not told here.
    unsigned previous = 0;
    size_t wordStart = std::string_view::npos;
    for (size_t i = from; i < n;) {
        const unsigned char b = p[i];
        unsigned kind = 0;
        bool letter = true;
        size_t length = 2;
        if (b < 0x80) {
            kind = static_cast<unsigned char>(b - 'A') < 26 ? 1 : 0;
            letter = kind != 0 || static_cast<unsigned char>(b - 'a') < 26;
            length = 1;
        } else if (b == 0xD0 && i + 1 < n) {
            const unsigned char c = p[i + 1];
            if ((c == 0xB8 || c == 0x98) && i + 3 < n &&
                ((p[i + 2] == 0xD1 && p[i + 3] == 0x8F) || (p[i + 2] == 0xD0 && p[i + 3] == 0xAF)))
                return wordStart == std::string_view::npos ? i : wordStart;
            kind = c < 0xB0 ? 2 : 0;
        } else if (b == 0xD1 && i + 1 < n) {
            kind = p[i + 1] >= 0xA0 ? 2 : 0;
        } else {
            // The other letters CharAt knows; punctuation, such as the typographic quotes and
            // dashes, is none.
            letter = b >= 0xC3 && b <= 0xD3;
            kind = letter ? 2 : 0;
            length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        }
        if (!letter) {
            wordStart = std::string_view::npos;
            previous = 0;
        } else {
            if (wordStart == std::string_view::npos)
                wordStart = i;
            if (kind != 0 && previous != 0 && (kind | previous) >= 2)
                return wordStart;
            previous = kind;
        }
        i += length;
    }
    return std::string_view::npos;
}

// The rules before the table's pass; true when words of capitals were marked for
// CapitalsBetweenMarks after it.
bool ApplyLawRules(std::string& name, const ReplacementTable& table) {
    const auto* p = reinterpret_cast<const unsigned char*>(name.data());
    const size_t n = name.size();
    size_t start = NextCandidate(p, n, 0);
    if (start == std::string_view::npos)
        return false;
    // A name that holds the mark already has its words of capitals done here.
    const bool marks = name.find(kCapitalsMark) == std::string::npos;
    bool marked = false;
    std::string out;
    std::string word;
    size_t copied = 0;
    for (; start < n; start = NextCandidate(p, n, start)) {
        Word w;
        w.begin = start;
        size_t i = start;
        Char c = CharAt(p, i, n);
        w.first = c.code;
        while (c.letter != Case::None) {
            ++w.letters;
            w.allUpper = w.allUpper && c.letter == Case::Upper;
            w.beyondAscii = w.beyondAscii || c.length > 1;
            w.beforeLast = w.last;
            w.last = c.code;
            i += c.length;
            if (i == n)
                break;
            c = CharAt(p, i, n);
        }
        w.end = i;
        if (ByTheRules(name, w, table, marks, word)) {
            marked = marked || (marks && word.starts_with(kCapitalsMark));
            out.append(name, copied, w.begin - copied);
            out.append(word);
            copied = w.end;
        }
        // A candidate that is no letter (a malformed byte) is passed by one.
        start = std::max(w.end, start + 1);
    }
    if (copied == 0)
        return false;
    out.append(name, copied, std::string::npos);
    name.swap(out);
    return marked;
}

}  // namespace

void Transliterate(std::string& name, const ReplacementTable& table, TransliterationRules rules) {
    const bool marked = rules == TransliterationRules::Law2009 && ApplyLawRules(name, table);
    ApplyReplacements(name, table);
    if (marked)
        CapitalsBetweenMarks(name);
}

}  // namespace pf
