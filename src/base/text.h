#pragma once
// Text helpers shared by every subsystem: trimming, the number value of a text, whole-number
// conversion, case folding and splitting.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pf {

// Removes the space character (only U+0020) from both ends.
std::string_view TrimSpaces(std::string_view s);
// Removes spaces and tabs from both ends.
std::string_view TrimBlanks(std::string_view s);
// Removes spaces and tabs from the end only.
std::string_view TrimBlanksRight(std::string_view s);

// The number value of a text: blanks (space, tab, line feed) are skipped wherever they stand,
// then an optional sign, digits, an optional "." and digits; reading stops at the first
// character that cannot continue the number; no number reads as 0.
double NumberValue(std::string_view s);

// A whole-number conversion: blanks around the number are allowed, a decimal part is rounded
// half to even; an empty text or any other character fails.
std::optional<int64_t> WholeNumber(std::string_view s);

// Lower-case form of Latin and of the Cyrillic letters of Windows-1251 (Ё/ё, Ґ/ґ, Ў/ў and the
// others included); every other character is kept. Byte length never changes.
std::string FoldCase(std::string_view s);
void FoldCaseInPlace(std::string& s);
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// Splits at every occurrence of a one-character separator; an empty text gives one empty piece.
std::vector<std::string_view> Split(std::string_view s, char separator);

bool StartsWith(std::string_view s, std::string_view prefix);
bool EndsWith(std::string_view s, std::string_view suffix);

}  // namespace pf
