#pragma once
// The FB2 genre codes (the <genre> elements of a book's description) and their Bulgarian
// names, for showing a book's genres to a reader.

#include <string_view>

namespace pf {

// The Bulgarian name of a genre code ("sf_fantasy" is "Фентъзи"); a code the list does not
// know comes back as it is.
std::string_view Fb2GenreName(std::string_view code);

}  // namespace pf
