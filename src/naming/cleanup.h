#pragma once
// The text operations that names pass through before they become paths: replacing a text until
// none is left, running a replacement table over a name, and keeping every path part short.

#include <string>
#include <string_view>

#include "base/utf8.h"
#include "config/ini.h"

namespace pf {

// The longest folder or file name part that CutPathParts keeps, in characters.
inline constexpr size_t kMaxPathPart = 100;

// The longest name part a file system takes, in bytes.
inline constexpr size_t kMaxNameBytes = 255;
// Room kept in every file name for ".zip", which packing adds to a name already chosen.
inline constexpr size_t kPackedSuffixBytes = 4;

// The first n characters of s; a text of at most n bytes is returned without a walk over it.
inline std::string_view FirstChars(std::string_view s, size_t n) {
    return s.size() <= n ? s : utf8::Left(s, n);
}

// Replaces every occurrence of find, left to right, and repeats until find no longer occurs.
// Changes text in place and returns it. An empty find changes nothing. When replacement itself
// contains find, one pass is made, so the call always ends.
std::string& ReplaceAll(std::string& text, std::string_view find, std::string_view replacement);

// One left-to-right pass of ReplaceAll: every occurrence of find (not empty) is replaced, and
// what the replacements bring in is not searched again. True when anything was replaced.
bool ReplaceInOnePass(std::string& text, std::string_view find, std::string_view replacement);

// Runs the table's pairs over text in table order, each in one left-to-right pass; a later pair
// works on the result of the earlier ones. An empty from text changes nothing. In place.
void ApplyReplacements(std::string& text, const ReplacementTable& table);

// No control character may reach a path, whatever a hand-edited [Normalize] table holds: TAB,
// LF and CR become spaces, as the shipped table has it, and the other characters below U+0020
// and DEL go; of the C1 controls U+0080 to U+009F (U+0098 is what the index's byte 0x98 reads
// as), NEL becomes a space and the others go. In place.
void ReplaceControlCharacters(std::string& name);

// The longest start of s of at most maxBytes bytes that ends at a character boundary.
std::string_view FirstBytes(std::string_view s, size_t maxBytes);

// The path with every part between backslashes cut to its first kMaxPathPart characters and,
// at a character boundary, to kMaxNameBytes bytes; empty parts (leading, trailing or doubled
// backslashes) stay.
std::string CutPathParts(std::string_view path);

// Appends suffix (an extension, or "_N" and the extension) to the path, its last part cut
// first so that the file name, suffix and a later ".zip" fit in kMaxNameBytes bytes. The
// suffix is kept whole unless it alone is too long. In place.
void AppendSuffixFitted(std::string& path, std::string_view suffix);

// The name a repeat of the work takes: target (which ends with extension) numbered "_k" before
// its extension, cut as AppendSuffixFitted cuts, so the number and the extension stay.
std::string NumberedName(std::string_view target, std::string_view extension, int k);

// A name part that is "." or ".." (between "\" or "/", both of which the file system may treat
// as a separator) becomes "_" or "__", so a name built from catalogue values cannot climb out
// of the folder it is put under. In place.
void NeutraliseDotParts(std::string& name);

}  // namespace pf
