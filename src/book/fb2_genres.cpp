/*
 * Turns a genre code into a Bulgarian name by binary search in a table built at compile time. The
 * search is right only while the table is in strictly ascending order, so a compile-time check
 * walks the table and stops the build when an entry is misplaced or doubled. Nothing is allocated
 * or changed at run time, so calls need no order or locking among themselves. A code without an
 * entry is handed back to the caller, which therefore always has something to show.
 */
#include "book/fb2_genres.h"

#include <algorithm>
#include <iterator>

namespace pf {
namespace {

// Both views point at string literals, which live as long as the program, so a name taken from the
// table can be kept without copying.
struct Genre {
    std::string_view code;
    std::string_view name;
};

// The public FB2 genre list, with the general codes that books use as well ("prose"), sorted by
// code.
constexpr Genre kGenres[] = {
    {"adv_animal", "Природа и животни"},
    {"adv_geo", "Пътешествия и география"},
    {"adv_history", "Исторически приключения"},
    {"adv_indian", "Приключения за индианци"},
    {"adv_maritime", "Морски приключения"},
    {"adv_western", "Уестърн"},
    {"adventure", "Приключения"},
    {"antique", "Старинна литература"},
    {"antique_ant", "Антична литература"},
    {"antique_east", "Старинна източна литература"},
    {"antique_european", "Старинна европейска литература"},
    {"antique_myths", "Митове, легенди, епос"},
    {"antique_russian", "Старинна руска литература"},
    {"child_adv", "Приключения за деца"},
    {"child_det", "Криминални романи за деца"},
    {"child_education", "Образователна литература за деца"},
    {"child_prose", "Проза за деца"},
    {"child_sf", "Фантастика за деца"},
    {"child_tale", "Приказки"},
    {"child_verse", "Поезия за деца"},
    {"children", "Детска литература"},
    {"comp_db", "Бази данни"},
    {"comp_hard", "Компютърна техника"},
    {"comp_osnet", "Операционни системи и мрежи"},
    {"comp_programming", "Програмиране"},
    {"comp_soft", "Програми"},
    {"comp_www", "Интернет"},
    {"computers", "Компютри"},
    {"design", "Изкуство и дизайн"},
    {"det_action", "Криминален екшън"},
    {"det_classic", "Класически криминален роман"},
    {"det_crime", "Криминален роман"},
    {"det_espionage", "Шпионски роман"},
    {"det_hard", "Твърд криминален роман"},
    {"det_history", "Исторически криминален роман"},
    {"det_irony", "Ироничен криминален роман"},
    {"det_maniac", "Маниаци"},
    {"det_police", "Полицейски роман"},
    {"det_political", "Политически криминален роман"},
    {"detective", "Криминална литература"},
    {"dramaturgy", "Драматургия"},
    {"home", "Дом и семейство"},
    {"home_cooking", "Кулинария"},
    {"home_crafts", "Хобита и занаяти"},
    {"home_diy", "Направи си сам"},
    {"home_entertain", "Развлечения"},
    {"home_garden", "Градина"},
    {"home_health", "Здраве"},
    {"home_pets", "Домашни любимци"},
    {"home_sex", "Интимни отношения"},
    {"home_sport", "Спорт"},
    {"humor", "Хумор"},
    {"humor_anecdote", "Вицове"},
    {"humor_prose", "Хумористична проза"},
    {"humor_verse", "Хумористична поезия"},
    {"love", "Любовен роман"},
    {"love_contemporary", "Съвременен любовен роман"},
    {"love_detective", "Любовен криминален роман"},
    {"love_erotica", "Еротика"},
    {"love_history", "Исторически любовен роман"},
    {"love_short", "Кратък любовен роман"},
    {"nonf_biography", "Биографии и мемоари"},
    {"nonf_criticism", "Критика"},
    {"nonf_publicism", "Публицистика"},
    {"nonfiction", "Документална литература"},
    {"poetry", "Поезия"},
    {"prose", "Проза"},
    {"prose_classic", "Класическа проза"},
    {"prose_contemporary", "Съвременна проза"},
    {"prose_counter", "Контракултура"},
    {"prose_history", "Историческа проза"},
    {"prose_military", "Военна проза"},
    {"prose_rus_classic", "Руска класическа проза"},
    {"prose_su_classics", "Съветска класическа проза"},
    {"ref_dict", "Речници"},
    {"ref_encyc", "Енциклопедии"},
    {"ref_guide", "Ръководства"},
    {"ref_ref", "Справочници"},
    {"reference", "Справочна литература"},
    {"religion", "Религия и духовност"},
    {"religion_esoterics", "Езотерика"},
    {"religion_rel", "Религия"},
    {"religion_self", "Самоусъвършенстване"},
    {"sci_biology", "Биология"},
    {"sci_business", "Бизнес литература"},
    {"sci_chem", "Химия"},
    {"sci_culture", "Културология"},
    {"sci_history", "История"},
    {"sci_juris", "Право"},
    {"sci_linguistic", "Езикознание"},
    {"sci_math", "Математика"},
    {"sci_medicine", "Медицина"},
    {"sci_philosophy", "Философия"},
    {"sci_phys", "Физика"},
    {"sci_politics", "Политика"},
    {"sci_psychology", "Психология"},
    {"sci_religion", "Религиознание"},
    {"sci_tech", "Технически науки"},
    {"science", "Научна литература"},
    {"sf", "Научна фантастика"},
    {"sf_action", "Бойна фантастика"},
    {"sf_cyberpunk", "Киберпънк"},
    {"sf_detective", "Криминална фантастика"},
    {"sf_epic", "Епична фантастика"},
    {"sf_fantasy", "Фентъзи"},
    {"sf_heroic", "Героична фантастика"},
    {"sf_history", "Алтернативна история"},
    {"sf_horror", "Ужаси и мистика"},
    {"sf_humor", "Хумористична фантастика"},
    {"sf_social", "Социална фантастика"},
    {"sf_space", "Космическа фантастика"},
    {"thriller", "Трилър"},
};

// Compares each entry with the one before it, at compile time. Starting at 1 gives the first
// comparison a left neighbour; a table of one entry would pass without any comparison.
constexpr bool Sorted() {
    for (size_t i = 1; i < std::size(kGenres); ++i) {
        // Strictly less, so a code entered twice fails as well as one out of order. The order is
        // by byte value: '_' (0x5F) comes before the small letters, which puts "adv_western"
        // before "adventure", and a code comes before the longer ones it begins, as "antique"
        // before "antique_ant".
        if (!(kGenres[i - 1].code < kGenres[i].code))
            return false;
    }
    return true;
}
// A new entry has to go in at its place by byte order; appended at the end it would break the
// build here instead of making lookups miss at run time.
static_assert(Sorted(), "the genre list is searched by halves");

}  // namespace

// The match is exact, so case and surrounding spaces count. For a code not in the list the result
// views the caller's own characters and must not outlive them; a name found in the table has no
// such bound.
std::string_view Fb2GenreName(std::string_view code) {
    // Finds the first entry whose code is not less than the one asked for, which is the match
    // itself or the place where it would stand. The comparison takes a Genre on the left and a
    // bare code on the right, so no Genre has to be made up for the search.
    const auto found =
        std::lower_bound(std::begin(kGenres), std::end(kGenres), code,
                         [](const Genre& g, std::string_view c) { return g.code < c; });
    // The end is tested first because a code after "thriller" leaves no entry to look at. The
    // equality test is needed too: "sf_zzz" lands on "thriller", differs from it and comes back as
    // "sf_zzz".
    return found != std::end(kGenres) && found->code == code ? found->name : code;
}

}  // namespace pf
