#pragma once
// The criteria language written plainly, straight from its rules, for the tests to hold the
// program's one matcher (CompiledCriterion) against.

#include <string>

namespace pf::test {

// How the texts given to MatchCriterion are written: UTF-8, or the Windows-1251 bytes of the
// catalogue's files.
enum class TextCoding { Utf8, Cp1251 };

// Whether the cell text satisfies the criterion. Both texts are changed in place: the cell comes
// back trimmed of spaces, the criterion trimmed with every "!" and "," turned into "|".
bool MatchCriterion(std::string& cellText, std::string& criterionText, bool numeric,
                    TextCoding coding = TextCoding::Utf8);

}  // namespace pf::test
