#include "book/fb2_genres.h"

#include <gtest/gtest.h>

#include <string_view>

namespace pf {
namespace {

// Codes of the list come back by their Bulgarian names, at both ends of the list and between;
// any other text, a near miss or another letter case included, comes back as it is.
TEST(Fb2Genres, KnownCodesAreNamedAndOthersStayAsTheyAre) {
    const struct {
        std::string_view code;
        std::string_view shown;
    } cases[] = {
        {"adv_animal", "Природа и животни"},
        {"prose", "Проза"},
        {"prose_classic", "Класическа проза"},
        {"sf", "Научна фантастика"},
        {"sf_fantasy", "Фентъзи"},
        {"thriller", "Трилър"},
        {"sf_fantas", "sf_fantas"},
        {"SF_FANTASY", "SF_FANTASY"},
        {"prose ", "prose "},
        {"zzz", "zzz"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Fb2GenreName(c.code), c.shown) << c.code;
}

}  // namespace
}  // namespace pf
