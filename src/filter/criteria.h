#pragma once
// The criteria language: alternatives ("!", ",", "|"), groups ("&"), numeric ranges ("-") and
// the whole-criterion "*".

#include <string>

namespace pf {

// Whether the cell text satisfies the criterion. Both texts are changed in place: the cell comes
// back trimmed of spaces, the criterion trimmed with every "!" and "," turned into "|".
bool MatchCriterion(std::string& cellText, std::string& criterionText, bool numeric);

}  // namespace pf
