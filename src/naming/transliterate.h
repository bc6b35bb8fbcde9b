#pragma once
// Transliteration of a name with [Transliterate]: the table's pairs, and where the main INI file
// turns them on, the rules of the transliteration law of 2009 (the Streamlined System) that a
// table of single letters cannot say:
//
// - "ия" at the end of a word is "ia" ("София" gives "Sofia", "Марияна" keeps "iya": Mariyana);
// - the word "България", the name of the state, is "Bulgaria". The law names that one word:
//   inflected and derived words ("Българията", "български") follow the table;
// - in a word of capitals alone (two letters or more), what the table gives for each letter is
//   written in capitals: "ЩЪРБАНОВ" gives "SHTARBANOV", where the table's "Sht" serves the
//   capital that starts a word ("Щерю" gives "Shteryu").
//
// A word is a run of letters: spaces, hyphens, digits, punctuation, "\" and the name's ends
// end it. Each rule keeps the letter case of the letters it replaces.

#include <string>

#include "config/ini.h"
#include "config/shipped_tables.h"

namespace pf {

// In place: the rules (when asked for), then the table's pairs as ApplyReplacements runs them.
void Transliterate(std::string& name, const ReplacementTable& table, TransliterationRules rules);

}  // namespace pf
