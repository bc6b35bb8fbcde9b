/*
 * Makes a synthetic library: tab-separated export files, an index file built without reading them,
 * and small FB2 books with covers. Nothing is kept between files; persons, works and series names
 * are computed again from the seed and their number wherever they are needed, which is why
 * separately written files agree. WorkOf and PersonOf turn a number into a record, WorkLines turns
 * records into one file's lines, and LineFile encodes and writes them. The order of random draws
 * is part of the result: adding, removing or moving one changes what is drawn after it from that
 * stream.
 */
#include "library_generator.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/cp1251.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace pf::gen {
namespace {

// Every random choice is drawn from a stream named by (seed, kind, item), so a work's authors
// are the same whichever file is being written and in whatever order.
class Rng {
  public:
    // Seed, kind and item are mixed in nested steps, so neighbouring items start at unrelated
    // states. Mix turns 0 into 0, hence the constant added to item before it is mixed.
    Rng(uint64_t seed, uint64_t kind, uint64_t item)
        : m_state(
              Mix(seed ^ Mix(kind * 0x9E3779B97F4A7C15ull ^ Mix(item + 0x632BE59BD9B4E019ull)))) {}
    // The step is odd, so the state passes through all 2^64 values before it repeats.
    uint64_t Next() { return Mix(m_state += 0x9E3779B97F4A7C15ull); }
    // Gives 0 to n - 1. For n of 0 it returns 0 without drawing, so the stream does not advance.
    // The modulo's bias is negligible for the small ranges used here.
    size_t Below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(Next() % n); }
    // True with probability percent / 100.
    bool Chance(double percent) { return static_cast<double>(Next() % 1000000) < percent * 10000; }
    // Draws once and returns a reference into the array, so the array must outlive its use and
    // must not be empty.
    template <class T, size_t N>
    const T& Pick(const std::array<T, N>& items) {
        return items[Below(N)];
    }

  private:
    // Each step can be undone on 64 bits, so two different states never give the same output.
    static uint64_t Mix(uint64_t z) {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint64_t m_state;
};

// The values go into the stream's starting state: renumbering them changes every library generated
// from a given seed.
enum Stream : uint64_t { kWork = 1, kPerson, kSeries, kBook, kAuthorPick, kFile };

using Names = std::array<std::string_view, 12>;

// A nation and its pools of names. The weights in kNations add up to 1000, which PersonOf's roll
// relies on. Each pool has room for 12 names; a shorter list would compile and leave empty names
// to be drawn.
struct Nation {
    std::string_view code;
    int weight;  // per thousand
    Names male, female, surnames;
};

// Bulgarian names first; foreign ones as Bulgarian texts write them.
const std::array<Nation, 10> kNations = {{
    {"bg",
     520,
     {"Иван", "Георги", "Петър", "Стоян", "Николай", "Димитър", "Христо", "Васил", "Тодор", "Антон",
      "Емил", "Калин"},
     {"Мария", "Елена", "Йорданка", "Надежда", "Радост", "Весела", "Цветана", "Милена", "Даниела",
      "Теодора", "Галина", "Ралица"},
     {"Петров", "Иванов", "Стоянов", "Маринов", "Кръстев", "Дончев", "Божилов", "Славов", "Вълчев",
      "Цанков", "Жеков", "Гърдев"}},
    {"ru",
     110,
     {"Алексей", "Сергей", "Михаил", "Юрий", "Борис", "Аркадий", "Владимир", "Олег", "Генадий",
      "Лев", "Фьодор", "Андрей"},
     {"Анна", "Олга", "Татяна", "Людмила", "Марина", "Вера", "Зоя", "Лариса", "Нина", "Ирина",
      "Галина", "Светлана"},
     {"Морозов", "Соколов", "Лебедев", "Кузнецов", "Волков", "Зайцев", "Орлов", "Белов", "Громов",
      "Тихонов", "Щукин", "Ершов"}},
    {"us",
     120,
     {"Джон", "Робърт", "Уилям", "Джеймс", "Чарлз", "Франк", "Айзък", "Рей", "Филип", "Стивън",
      "Даниел", "Томас"},
     {"Мери", "Елизабет", "Сюзан", "Патриша", "Урсула", "Джудит", "Нанси", "Лин", "Кони",
      "Маргарет", "Шърли", "Ан"},
     {"Смит", "Харисън", "Колинс", "Брадли", "Уокър", "Тейлър", "Хейл", "Мидълтън", "Бъркли",
      "Фостър", "Уинтър", "Грийн"}},
    {"gb",
     70,
     {"Артър", "Хърбърт", "Едуард", "Джордж", "Оливър", "Гилбърт", "Питър", "Найджъл", "Иън",
      "Роджър", "Саймън", "Колин"},
     {"Агата", "Дороти", "Джейн", "Вирджиния", "Емили", "Шарлот", "Айрис", "Мюриъл", "Дорис",
      "Хелън", "Сара", "Люси"},
     {"Уелс", "Кларидж", "Морис", "Ашфорд", "Блекуд", "Кенсингтън", "Далтън", "Пембрук", "Хауърд",
      "Уитби", "Норфолк", "Едисън"}},
    {"fr",
     50,
     {"Жан", "Пиер", "Жак", "Луи", "Анри", "Жул", "Франсоа", "Мишел", "Ален", "Робер", "Клод",
      "Ги"},
     {"Мари", "Жана", "Колет", "Симон", "Франсоаз", "Натали", "Анабел", "Жулиет", "Сесил", "Одри",
      "Елоди", "Камий"},
     {"Лефевр", "Моро", "Гарние", "Русо", "Бонар", "Дюпон", "Мартен", "Бертран", "Фонтен", "Лакроа",
      "Жирар", "Мерсие"}},
    {"de",
     40,
     {"Ханс", "Клаус", "Герхард", "Фридрих", "Томас", "Хайнрих", "Курт", "Гюнтер", "Ернст",
      "Волфганг", "Херман", "Йоханес"},
     {"Гертруда", "Хилда", "Урсула", "Ингрид", "Криста", "Моника", "Биргит", "Хелга", "Петра",
      "Сабине", "Рената", "Лизелоте"},
     {"Мюлер", "Шмит", "Вебер", "Бекер", "Хофман", "Шулц", "Кох", "Рихтер", "Клайн", "Волф",
      "Нойман", "Шварц"}},
    {"it",
     25,
     {"Джовани", "Марко", "Лука", "Алесандро", "Умберто", "Итало", "Примо", "Енцо", "Карло",
      "Данте", "Паоло", "Серджо"},
     {"Джулия", "Франческа", "Кяра", "Елза", "Наталия", "Грация", "Лучия", "Федерика", "Сара",
      "Паола", "Анна", "Роза"},
     {"Роси", "Бианки", "Ферари", "Конти", "Марини", "Галети", "Лоренци", "Сантини", "Фонтана",
      "Морети", "Барбиери", "Калви"}},
    {"es",
     25,
     {"Хосе", "Мигел", "Хорхе", "Габриел", "Хулио", "Карлос", "Педро", "Рафаел", "Луис", "Хуан",
      "Пабло", "Фернандо"},
     {"Кармен", "Исабел", "Долорес", "Лаура", "Марта", "Росарио", "Елена", "Анхела", "Пилар",
      "Хулия", "Луиса", "Тереса"},
     {"Гарсия", "Мартинес", "Лопес", "Гонсалес", "Перес", "Санчес", "Ромеро", "Наваро", "Торес",
      "Руис", "Морено", "Кастро"}},
    {"pl",
     25,
     {"Станислав", "Яцек", "Анджей", "Мариуш", "Збигнев", "Кшищоф", "Томаш", "Витолд", "Ян", "Адам",
      "Павел", "Марек"},
     {"Агнешка", "Малгожата", "Йоана", "Катажина", "Ева", "Магдалена", "Барбара", "Дорота",
      "Ядвига", "Уршула", "Халина", "Зофия"},
     {"Ковалски", "Новак", "Вишневски", "Вуйчик", "Лесни", "Каминска", "Зелински", "Шимански",
      "Домбровски", "Козловски", "Яворски", "Маевски"}},
    {"jp",
     15,
     {"Хироши", "Такеши", "Кенджи", "Юкио", "Харуки", "Акира", "Рюноске", "Ясунари", "Кобо",
      "Сейичи", "Котаро", "Шин"},
     {"Юко", "Банана", "Мичико", "Хироко", "Кейко", "Сачико", "Нацуо", "Йоко", "Аяко", "Мари",
      "Томоко", "Химари"},
     {"Танака", "Сузуки", "Такахаши", "Ватанабе", "Ито", "Ямамото", "Накамура", "Кобаяши", "Като",
      "Йошида", "Ямада", "Сасаки"}},
}};

// All are masculine and definite, and the nouns below are all masculine, so any adjective fits any
// noun. A feminine or neuter noun would break the agreement.
const std::array<std::string_view, 24> kAdjectives = {
    "Последният", "Тъмният",   "Стъкленият", "Забравеният", "Сребърният", "Тихият",
    "Далечният",  "Нощният",   "Железният",  "Червеният",   "Студеният",  "Изгубеният",
    "Вечният",    "Горският",  "Звездният",  "Каменният",   "Северният",  "Древният",
    "Огненият",   "Самотният", "Малкият",    "Пясъчният",   "Белият",     "Сънният"};
const std::array<std::string_view, 24> kNouns = {
    "град",     "път",      "остров", "кораб", "пазач", "часовник", "град под морето",
    "фар",      "замък",    "мост",   "лес",   "свят",  "бряг",     "прозорец",
    "пророк",   "странник", "воин",   "залез", "вятър", "архив",    "лабиринт",
    "кладенец", "сад",      "дом"};
// Every use puts a preposition before the place, which is why forms such as "Севера" and "Ориона"
// stand here.
const std::array<std::string_view, 16> kPlaces = {
    "Марс",    "Странджа", "Родопите", "Атлантида", "Дунава",   "Пирин",     "Севера", "Ориона",
    "Балкана", "Елдорадо", "Авалон",   "Тракия",    "Добруджа", "Пустинята", "Луната", "Охрид"};
const std::array<std::string_view, 12> kSubtitles = {"Роман",
                                                     "Разказ",
                                                     "Част първа",
                                                     "Част втора",
                                                     "Хроника",
                                                     "Фантастичен разказ",
                                                     "Повест в три части",
                                                     "Поема",
                                                     "Спомени",
                                                     "Стихове",
                                                     "Приказка",
                                                     "Пиеса в две действия"};
// Each form ends with a space because SeriesName appends the place directly.
const std::array<std::string_view, 8> kSeriesForms = {
    "Хрониките на ", "Сагата за ", "Приключенията на ", "Легендите на ",
    "Тайните на ",   "Пътят към ", "Пазителите на ",    "Светът на "};

// The position in this list decides a label's number, through LabelNumber, and its group in
// label.csv. Inserting or moving an entry therefore renumbers the labels after it.
const std::array<std::string_view, 48> kLabels = {"фантастика",
                                                  "научна фантастика",
                                                  "фентъзи",
                                                  "хумор",
                                                  "сатира",
                                                  "криминален",
                                                  "трилър",
                                                  "исторически",
                                                  "любовен",
                                                  "приключенски",
                                                  "детска литература",
                                                  "класика",
                                                  "ужаси",
                                                  "мистика",
                                                  "социална фантастика",
                                                  "космическа опера",
                                                  "киберпънк",
                                                  "алтернативна история",
                                                  "антиутопия",
                                                  "психологически",
                                                  "военен",
                                                  "биографичен",
                                                  "философски",
                                                  "морски",
                                                  "шпионски",
                                                  "семеен",
                                                  "пътепис",
                                                  "мемоари",
                                                  "лирика",
                                                  "епос",
                                                  "митология",
                                                  "фолклор",
                                                  "съвременна проза",
                                                  "български автори",
                                                  "руска класика",
                                                  "магически реализъм",
                                                  "постапокалипсис",
                                                  "пътуване във времето",
                                                  "роботи",
                                                  "извънземни",
                                                  "вампири",
                                                  "драконови истории",
                                                  "детективски",
                                                  "юношески",
                                                  "XX век",
                                                  "XIX век",
                                                  "Нобелова награда",
                                                  "разкази за животни"};

// A literary form and its range of sizes. The weights in kForms add up to 1000. minKb can be drawn
// but maxKb cannot: a "разказ" gets 5 to 79. maxKb must not be below minKb, or the unsigned range
// in WorkOf would become huge.
struct FormKind {
    std::string_view code, name;
    int weight;  // per thousand
    int minKb, maxKb;
};
const std::array<FormKind, 17> kForms = {{
    {"shortstory", "разказ", 330, 5, 80},
    {"novel", "роман", 190, 200, 1500},
    {"poem", "стихотворение", 180, 1, 6},
    {"novella", "повест", 70, 80, 300},
    {"poetry", "поема", 20, 10, 120},
    {"play", "пиеса", 20, 40, 250},
    {"essay", "есе", 30, 5, 60},
    {"fairytale", "приказка", 40, 3, 40},
    {"fable", "басня", 10, 1, 5},
    {"article", "статия", 40, 3, 50},
    {"review", "рецензия", 20, 3, 30},
    {"interview", "интервю", 10, 5, 40},
    {"feuilleton", "фейлетон", 10, 3, 20},
    {"memoir", "мемоари", 10, 100, 900},
    {"letter", "писмо", 10, 1, 10},
    {"screenplay", "сценарий", 5, 60, 300},
    {"other", "друго", 5, 1, 100},
}};

// Label numbers skip every eleventh number: the export's numbers need not be dense.
size_t LabelNumber(size_t index) {
    // Indexes 0 to 9 give 1 to 10, index 10 gives 12 and index 20 gives 23, so 11 and 22 are never
    // used. IndexLine holds the inverse of this formula, and the two must change together.
    return index + 1 + index / 10;
}

struct Counts {
    size_t works, persons, series, books;
};

// Everything is sized from the number of works: 300 works give 75 persons, 20 series and 25 books.
// The lower limits keep a tiny library usable, so a single work still has 8 persons, 3 series and
// 2 books to draw from. Zero works count as one.
Counts CountsOf(const LibraryShape& shape) {
    const size_t n = std::max<size_t>(shape.works, 1);
    return {n, std::max<size_t>(n / 4, 8), std::max<size_t>(n / 15, 3),
            std::max<size_t>(n / 12, 2)};
}

// Person numbers run 1 to persons; every 23rd number is missing from person.csv.
bool PersonListed(size_t p) {
    // Two missing numbers are never neighbours, so DrawPerson can step to the next number and land
    // on a listed one.
    return p % 23 != 0;
}

// nation points into kNations, which lives as long as the program, so copies of a Person stay
// valid. nationality is the text for the export and may be empty or hold two codes, so code that
// needs the real origin reads nation->code.
struct Person {
    size_t number = 0;
    const Nation* nation = nullptr;
    std::string name, nationality;
};

// Computes a person from the seed and the number alone, so every caller gets the same name for the
// same number. It also answers for numbers that person.csv leaves out; keeping those out is up to
// the callers.
Person PersonOf(const LibraryShape& shape, size_t p) {
    Rng r(shape.seed, kPerson, p);
    Person person;
    person.number = p;
    // The roll walks down the weights: 600 is not below 520, so 520 is taken off, and the
    // remaining 80 is below 110, which gives "ru".
    int roll = static_cast<int>(r.Below(1000));
    // Stands in case the weights ever add up to less than 1000 and the loop ends without a match.
    person.nation = &kNations.back();
    for (const Nation& nation : kNations) {
        if (roll < nation.weight) {
            person.nation = &nation;
            break;
        }
        roll -= nation.weight;
    }
    const Nation& nat = *person.nation;
    const bool female = r.Chance(30);
    std::string surname(r.Pick(nat.surnames));
    // Bulgarian and Russian surnames take the feminine ending.
    if (female && (nat.code == "bg" || nat.code == "ru") && surname.ends_with("в"))
        surname += "а";
    // Either branch draws exactly once, so the draws that follow do not depend on the sex chosen.
    person.name = std::string(female ? r.Pick(nat.female) : r.Pick(nat.male)) + " " + surname;
    // These are the two characters backslash and n, not a line break, so the export line stays
    // whole. IndexLine turns them into "_". The name is replaced after its draws, so the
    // nationality of person 7 is not affected.
    if (p == 7)
        person.name = std::string(nat.male[1]) + "\\n" + surname;  // an export artefact
    // The code is the usual value. 1.5 percent of persons lose it, and 8 percent of the remaining
    // Russian ones get two codes, which gives the reader both an empty cell and a list to handle.
    person.nationality = std::string(nat.code);
    if (r.Chance(1.5))
        person.nationality.clear();
    else if (nat.code == "ru" && r.Chance(8))
        person.nationality = "ru, ua";
    return person;
}

// A person number that person.csv lists, prolific ones drawn more often.
size_t DrawPerson(Rng& r, size_t persons) {
    // u lies in [0, 1), in steps of a millionth.
    const double u = static_cast<double>(r.Next() % 1000000) / 1000000.0;
    // Squaring favours low numbers: with 75 persons, u = 0.5 gives 1 + 18 = 19, so about half of
    // the draws fall within the first quarter.
    size_t p = 1 + static_cast<size_t>(u * u * static_cast<double>(persons));
    if (p > persons)
        p = persons;
    // A missing number moves to its neighbour: 23 becomes 22.
    if (!PersonListed(p))
        p = p > 1 ? p - 1 : p + 1;
    return p;
}

// Tries up to 12 draws and looks at nation, not nationality, so a person whose nationality was
// cleared still counts. After 12 misses it returns person 1, which person.csv always lists,
// whatever that person's nation. The number of draws varies, so what the caller draws next from r
// depends on the outcome here.
size_t DrawBulgarian(Rng& r, const LibraryShape& shape, size_t persons) {
    for (int i = 0; i < 12; ++i) {
        const size_t p = DrawPerson(r, persons);
        if (PersonOf(shape, p).nation->code == "bg")
            return p;
    }
    return 1;
}

// A work's link to one author. The position is text because the export may leave it empty, which
// is not the same as "0" in the file.
struct AuthorLink {
    size_t person;
    std::string position;
};

// A work as the files need it. Most fields are already the text of a cell, with empty meaning no
// value. series holds the series number, not its name, and labels holds numbers from LabelNumber,
// not indexes into kLabels. form points into kForms and needs no owner.
struct Work {
    size_t id = 0;
    std::string title, subtitle, series, seriesNumber, year, added, rating, votes, weight;
    const FormKind* form = nullptr;
    std::string language;
    std::vector<AuthorLink> authors;  // in file order
    std::vector<size_t> translators;
    std::vector<size_t> labels;  // label numbers
    std::vector<size_t> books;
};

// Latin letters for the slug fields that the export carries and the program never reads.
std::string Slug(std::string_view text) {
    // Indexed by a letter's place in the Windows-1251 alphabet, where capitals start at 0xC0 and
    // small letters at 0xE0. The remainder by 32 therefore maps both to the same entry: "Нощният
    // град" becomes "noshtniyat-grad".
    static const std::array<std::string_view, 32> kLatin = {
        "a", "b", "v", "g", "d", "e", "zh", "z",  "i",  "y",   "k", "l", "m", "n", "o",  "p",
        "r", "s", "t", "u", "f", "h", "ts", "ch", "sh", "sht", "a", "y", "y", "e", "yu", "ya"};
    std::string slug;
    for (unsigned char c : cp1251::Encode(text)) {
        // Checked before a letter is added, so the slug can pass 32: 31 characters followed by
        // "sht" make 34.
        if (slug.size() >= 32)
            break;
        if (c >= 0xC0) {
            slug.append(kLatin[(c - 0xC0) % 32]);
        } else if (std::isalnum(c)) {
            // c is unsigned, as isalnum and tolower require for bytes above 127.
            slug.push_back(static_cast<char>(std::tolower(c)));
        } else if (!slug.empty() && slug.back() != '-') {
            // A run of other characters gives one hyphen, and none at the start. One may remain at
            // the end.
            slug.push_back('-');
        }
    }
    // A text without a usable character still gets a slug, so the field is never empty.
    return slug.empty() ? "x" : slug;
}

// The text with its first letter in upper case (Latin or Cyrillic).
std::string Capitalized(std::string text) {
    // Works on Windows-1251, where a letter is one byte and a capital lies 0x20 below its small
    // letter, for Latin and for the main Cyrillic alphabet: 0xE3 "г" becomes 0xC3 "Г". In UTF-8
    // the first byte alone would not be enough. Other first characters are left as they are.
    std::string bytes = cp1251::Encode(text);
    if (!bytes.empty()) {
        const unsigned char c = static_cast<unsigned char>(bytes[0]);
        if (c >= 0xE0)
            bytes[0] = static_cast<char>(c - 0x20);
        else if (c >= 'a' && c <= 'z')
            bytes[0] = static_cast<char>(c - 0x20);
    }
    return cp1251::Decode(bytes);
}

std::string Title(Rng& r) {
    // Cases 0 and 1 take a fifth of the titles each, and the remaining three fifths are an
    // adjective with a noun.
    switch (r.Below(5)) {
        case 0:
            return Capitalized(std::string(r.Pick(kNouns))) + " на " + std::string(r.Pick(kPlaces));
        case 1:
            return "Завръщане в " + std::string(r.Pick(kPlaces));
        default: {
            std::string t = std::string(r.Pick(kAdjectives)) + " " + std::string(r.Pick(kNouns));
            return t;
        }
    }
}

// Pads to at least two digits and does not cut longer numbers: 7 gives "07" and 123 stays "123".
// The buffer holds up to seven digits.
std::string Padded2(size_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02zu", v);
    return buf;
}

// Computes work w, from 1 to counts.works, without any memory of earlier works, so each file can
// walk the works on its own. counts must be CountsOf(shape), otherwise the files would disagree on
// persons, series and books. Authors and translators come from a second stream, so changing their
// draws leaves title, form, labels and books as they were.
Work WorkOf(const LibraryShape& shape, const Counts& counts, size_t w) {
    Rng r(shape.seed, kWork, w);
    Work work;
    work.id = w;
    // The same walk down the weights as in PersonOf: 600 less 330 is 270, less 190 is 80, which is
    // below 180 and gives "poem".
    int roll = static_cast<int>(r.Below(1000));
    work.form = &kForms.back();
    for (const FormKind& f : kForms) {
        if (roll < f.weight) {
            work.form = &f;
            break;
        }
        roll -= f.weight;
    }
    work.title = Title(r);
    if (r.Chance(15))
        work.subtitle = std::string(r.Pick(kSubtitles));
    // A third of the works belong to a series. Numbers run from 1 to 12, but 3 percent are halves
    // such as "3.5", so the number cannot be read as an integer.
    if (r.Chance(33)) {
        work.series = std::to_string(1 + r.Below(counts.series));
        work.seriesNumber =
            r.Chance(3) ? std::to_string(1 + r.Below(6)) + ".5" : std::to_string(1 + r.Below(12));
    }
    // Years run from 1850 to 2023. One work in twenty has none, so users of the year must check
    // for empty before converting it.
    if (!r.Chance(5))
        work.year = std::to_string(1850 + r.Below(174));
    // Added dates grow with the work number, from 2006 on.
    const size_t day = 30 + w * 6500 / (counts.works + 1) + r.Below(20);
    // The day count stays below 6549, so with years of 365 days the last year is 2023.
    const size_t yearAdded = 2006 + day / 365;
    const size_t dayOfYear = day % 365;
    // Month and day are derived separately from the day of the year: 100 gives month 4 and day 17.
    // The day never passes 28, so the date is valid in every month. The text is "YYYY-MM-DD
    // hh:mm:ss", whose first ten characters IndexLine uses.
    work.added = std::to_string(yearAdded) + "-" + Padded2(1 + dayOfYear / 31 % 12) + "-" +
                 Padded2(1 + dayOfYear % 28) + " " + Padded2(r.Below(24)) + ":" +
                 Padded2(r.Below(60)) + ":" + Padded2(r.Below(60));
    // A fifth of the works have no votes, and those get the rating "0" without a draw.
    const size_t votes = r.Chance(20) ? 0 : 1 + r.Below(250);
    work.votes = std::to_string(votes);
    if (votes == 0) {
        work.rating = "0";
    } else {
        // Ratings run from 2.00 to 6.00. The padding matters: 405 must give "4.05", not "4.5".
        const size_t hundredths = 200 + r.Below(401);
        work.rating = std::to_string(hundredths / 100) + "." + Padded2(hundredths % 100);
    }
    work.weight = std::to_string(work.form->minKb +
                                 r.Below(static_cast<size_t>(work.form->maxKb - work.form->minKb)));

    // Authors: about 1.1 per work, a few works without any.
    Rng a(shape.seed, kAuthorPick, w);
    const size_t authorRoll = a.Below(100);
    // A roll of 0 gives no author, 1 to 90 one, 91 to 98 two and 99 three.
    const size_t authorCount = authorRoll < 1 ? 0 : authorRoll < 91 ? 1 : authorRoll < 99 ? 2 : 3;
    std::vector<size_t> positions(authorCount);
    for (size_t i = 0; i < authorCount; ++i)
        positions[i] = i;
    // In 40 percent of the works with several authors the file order runs against the positions,
    // so a reader has to sort by position and cannot trust the order of the lines.
    if (authorCount > 1 && a.Chance(40))
        std::reverse(positions.begin(), positions.end());
    for (size_t i = 0; i < authorCount; ++i) {
        // A person may be drawn twice for the same work; both links are kept.
        AuthorLink link{DrawPerson(a, counts.persons), std::to_string(positions[i])};
        // A tenth of the single authors have an empty position, which IndexLine reads as "0".
        if (authorCount == 1 && a.Chance(10))
            link.position.clear();
        work.authors.push_back(std::move(link));
    }
    // Taken from the first author in file order, not from the one in position 0. Works without
    // authors count as Bulgarian.
    work.language = work.authors.empty()
                        ? "bg"
                        : std::string(PersonOf(shape, work.authors[0].person).nation->code);
    // Bulgarian works get no translator, and no draw is made for them. Of the others, nine in ten
    // do.
    if (work.language != "bg" && a.Chance(90)) {
        const size_t t = a.Below(100);
        // A roll below 85 gives one translator, 85 to 96 two and 97 to 99 three. The third matters
        // for IndexLine, which shortens the list.
        const size_t translatorCount = t < 85 ? 1 : t < 97 ? 2 : 3;
        for (size_t i = 0; i < translatorCount; ++i)
            work.translators.push_back(DrawBulgarian(a, shape, counts.persons));
    }

    // Labels: about two per work, none repeated.
    const size_t l = r.Below(100);
    const size_t labelCount = l < 10 ? 0 : l < 35 ? 1 : l < 70 ? 2 : l < 90 ? 3 : 4;
    // A repeated label is drawn again. The loop ends because at most 4 of the 48 labels are
    // wanted.
    while (work.labels.size() < labelCount) {
        const size_t label = LabelNumber(r.Below(kLabels.size()));
        if (std::find(work.labels.begin(), work.labels.end(), label) == work.labels.end())
            work.labels.push_back(label);
    }

    // Books: half of the works, a few in more than one book.
    if (r.Chance(50)) {
        const size_t b = r.Below(100);
        const size_t bookCount = b < 88 ? 1 : b < 97 ? 2 : 3;
        // Spreads the works evenly, so neighbouring numbers share a book: with 300 works and 25
        // books, work 150 gets 1 + 3750 / 301 = 13.
        const size_t home = 1 + (w * counts.books / (counts.works + 1));
        work.books.push_back(std::min(home, counts.books));
        // Further books are drawn from the whole range and may repeat one that is already there.
        while (work.books.size() < bookCount)
            work.books.push_back(1 + r.Below(counts.books));
    }
    return work;
}

// Computes the name from the series number alone, so series.csv and the index show the same one.
// Two numbers may share a name, so only the number identifies a series.
std::string SeriesName(const LibraryShape& shape, size_t s) {
    Rng r(shape.seed, kSeries, s);
    if (r.Chance(30))
        return std::string(r.Pick(kAdjectives)) + " " + std::string(r.Pick(kNouns));
    return std::string(r.Pick(kSeriesForms)) + std::string(r.Pick(kPlaces));
}

// Streams lines into a Windows-1251 file with CR LF between lines and none after the last
// (the export files may end either way; the reader accepts both).
class LineFile {
  public:
    // next fills the line it is given, which arrives empty, and returns true, or returns false
    // when there are no more lines. It is used up by one Write.
    explicit LineFile(std::function<bool(std::string&)> next) : m_next(std::move(next)) {}
    Status Write(std::string_view folder, std::string_view name) {
        // Encoded lines gather in chunk and are passed on whenever it exceeds 1 MiB, so the memory
        // used does not grow with the file.
        return WriteFileAtomic(JoinPath(folder, name),
                               [&](const std::function<bool(std::string_view)>& write) {
                                   std::string line, chunk;
                                   bool first = true;
                                   while (m_next(line)) {
                                       // The separator goes before every line but the first, so
                                       // the loop need not know which line is the last.
                                       if (!first)
                                           chunk.append("\r\n");
                                       first = false;
                                       cp1251::EncodeAppend(line, chunk);
                                       line.clear();
                                       if (chunk.size() > (1 << 20)) {
                                           // A refused write ends the walk at once, and the false
                                           // is handed back to WriteFileAtomic.
                                           if (!write(chunk))
                                               return false;
                                           chunk.clear();
                                       }
                                   }
                                   // Ends the last line, which the loop left open, before the
                                   // remaining bytes are written.
                                   chunk.append("\r\n");
                                   return write(chunk);
                               });
    }

  private:
    std::function<bool(std::string&)> m_next;
};

// Appends the fields to line with a tab between them and does not clear it first. Nothing is
// escaped, so a field must hold no tab or line break. Temporaries such as std::to_string(...) may
// be passed as fields, because they live until the call has returned.
void Join(std::string& line, std::initializer_list<std::string_view> fields) {
    bool first = true;
    for (std::string_view f : fields) {
        if (!first)
            line.push_back('\t');
        first = false;
        line.append(f);
    }
}

// Walks the works in order and hands out the lines one work gives to a file.
class WorkLines {
  public:
    using Emit = std::function<void(const Work&, std::vector<std::string>&)>;
    // A function object that LineFile can hold as its source of lines. emit is called once for
    // each work, in number order, and adds any number of lines to the vector it gets.
    WorkLines(const LibraryShape& shape, Emit emit)
        : m_shape(shape), m_counts(CountsOf(shape)), m_emit(std::move(emit)) {}
    bool operator()(std::string& line) {
        // A loop and not a single test, because a work may give no lines, for example one without
        // authors. Returning false there would end the file early.
        while (m_pending.empty()) {
            if (m_next > m_counts.works)
                return false;
            const Work work = WorkOf(m_shape, m_counts, m_next++);
            m_emit(work, m_pending);
            // Reversed so that pop_back hands the lines out in the order in which emit added them,
            // without shifting the rest.
            std::reverse(m_pending.begin(), m_pending.end());
        }
        line = std::move(m_pending.back());
        m_pending.pop_back();
        return true;
    }

  private:
    // A copy, so the object does not depend on the caller's shape.
    LibraryShape m_shape;
    Counts m_counts;
    Emit m_emit;
    // Works are numbered from 1.
    size_t m_next = 1;
    std::vector<std::string> m_pending;
};

std::string TextLine(const Work& w) {
    std::string line;
    const std::string id = std::to_string(w.id);
    // Columns are known by position alone, so the empty and constant fields must stay: dropping
    // one would shift all that follow. There are 26. The fourth is the series number, whose name
    // is in series.csv.
    Join(line, {id,
                Slug(w.title),
                w.language,
                w.series,
                "",
                w.language,
                w.title,
                w.subtitle,
                "bg",
                "",
                w.language == "bg" ? "fc" : "pd",
                "0",
                "",
                "",
                w.year,
                "",
                w.form->code,
                w.seriesNumber,
                "1",
                w.weight,
                "0",
                w.added,
                "0",
                std::to_string(w.id % 7),
                w.rating,
                w.votes});
    return line;
}

Status WriteTexts(std::string_view folder, const LibraryShape& shape) {
    LineFile file(WorkLines(
        shape, [](const Work& w, std::vector<std::string>& out) { out.push_back(TextLine(w)); }));
    return file.Write(folder, "text.csv");
}

Status WritePersons(std::string_view folder, const LibraryShape& shape) {
    const Counts counts = CountsOf(shape);
    // Ascending, with every tenth pair swapped: the file need not be in number order.
    std::vector<size_t> order;
    for (size_t p = 1; p <= counts.persons; ++p) {
        if (PersonListed(p))
            order.push_back(p);
    }
    // The first swap exchanges indexes 9 and 10, so person 11 comes before person 10. The bound on
    // i + 1 leaves a last entry without a partner in place.
    for (size_t i = 9; i + 1 < order.size(); i += 10)
        std::swap(order[i], order[i + 1]);
    // Held outside the lambda and captured by reference; it must live until file.Write returns,
    // since lines are asked for only then.
    size_t next = 0;
    LineFile file([&](std::string& line) {
        if (next == order.size())
            return false;
        const Person p = PersonOf(shape, order[next++]);
        Join(line,
             {std::to_string(p.number), Slug(p.name), "", p.name, "", "a", "", "", p.nationality});
        return true;
    });
    return file.Write(folder, "person.csv");
}

Status WriteAuthorLinks(std::string_view folder, const LibraryShape& shape) {
    // Numbers the links through the whole file, starting at 1, not anew for each work. The lambda
    // refers to this variable while file.Write runs.
    size_t link = 0;
    LineFile file(WorkLines(shape, [&](const Work& w, std::vector<std::string>& out) {
        for (const AuthorLink& a : w.authors) {
            std::string line;
            // The person comes before the work here; in text_label.csv the work comes first.
            Join(line, {std::to_string(++link), std::to_string(a.person), std::to_string(w.id),
                        a.position});
            out.push_back(std::move(line));
        }
    }));
    return file.Write(folder, "text_author.csv");
}

Status WriteTranslatorLinks(std::string_view folder, const LibraryShape& shape) {
    size_t link = 0;
    LineFile file(WorkLines(shape, [&](const Work& w, std::vector<std::string>& out) {
        for (size_t t : w.translators) {
            std::string line;
            // The translation is dated three years after the work: 1950 gives 1953. An empty year
            // must be caught first, as std::stoi throws on it.
            Join(line, {std::to_string(++link), std::to_string(t), std::to_string(w.id),
                        w.year.empty() ? "" : std::to_string(std::stoi(w.year) + 3)});
            out.push_back(std::move(line));
        }
    }));
    return file.Write(folder, "text_translator.csv");
}

Status WriteLabels(std::string_view folder) {
    size_t next = 0;
    LineFile file([&](std::string& line) {
        if (next == kLabels.size())
            return false;
        const size_t i = next++;
        // Writes the label's number, not its index, and puts each eight labels in one group: index
        // 47 gets number 52 and group 6.
        Join(line, {std::to_string(LabelNumber(i)), Slug(kLabels[i]), std::to_string(1 + i / 8),
                    kLabels[i], ""});
        return true;
    });
    return file.Write(folder, "label.csv");
}

Status WriteLabelLinks(std::string_view folder, const LibraryShape& shape) {
    LineFile file(WorkLines(shape, [&](const Work& w, std::vector<std::string>& out) {
        for (size_t l : w.labels) {
            std::string line;
            // These links have no number of their own, unlike those of authors, translators and
            // books.
            Join(line, {std::to_string(w.id), std::to_string(l)});
            out.push_back(std::move(line));
        }
    }));
    return file.Write(folder, "text_label.csv");
}

Status WriteSeries(std::string_view folder, const LibraryShape& shape) {
    const size_t series = CountsOf(shape).series;
    size_t next = 1;
    LineFile file([&](std::string& line) {
        if (next > series)
            return false;
        const size_t s = next++;
        const std::string name = SeriesName(shape, s);
        // Every ninth series is marked as poetry, so both kinds occur once there are nine series.
        Join(line, {std::to_string(s), Slug(name), name, "", s % 9 == 0 ? "poetry" : "series"});
        return true;
    });
    return file.Write(folder, "series.csv");
}

Status WriteBookLinks(std::string_view folder, const LibraryShape& shape) {
    size_t link = 0;
    LineFile file(WorkLines(shape, [&](const Work& w, std::vector<std::string>& out) {
        for (size_t b : w.books) {
            std::string line;
            // The book number comes from the work's list and may repeat within one work, while the
            // link number is new each time.
            Join(line, {std::to_string(++link), std::to_string(b), std::to_string(w.id), "0"});
            out.push_back(std::move(line));
        }
    }));
    return file.Write(folder, "book_text.csv");
}

// The work's cells as the rebuild would make them, for the directly written index.
std::string IndexLine(const LibraryShape& shape, const Work& w) {
    // Numbers are replaced by names here, using the same PersonOf and SeriesName that feed the
    // exports, and lists are joined with "|". Authors are collected with their positions first,
    // since they may arrive out of order.
    std::vector<std::pair<std::string, std::string>> authors;  // position, name
    std::string countries;
    for (const AuthorLink& a : w.authors) {
        const Person p = PersonOf(shape, a.person);
        authors.emplace_back(a.position.empty() ? "0" : a.position, p.name);
        std::string nat = p.nationality;
        // With the removal of spaces below, this turns "ru, ua" into "ru|ua", the separator used
        // by the other lists.
        for (char& c : nat)
            c = c == ',' ? '|' : c;
        nat.erase(std::remove(nat.begin(), nat.end(), ' '), nat.end());
        // Countries follow the file order of the authors, not their positions. A second Bulgarian
        // author adds nothing, because "bg" is already found in the cell, and an empty nationality
        // is passed over.
        if (countries.empty())
            countries = nat;
        else if (!nat.empty() && countries.find(nat) == std::string::npos)
            countries += "|" + nat;
    }
    // Positions are compared as text, which is enough for the single digits 0 to 2 that WorkOf
    // gives. Equal positions keep their file order.
    std::stable_sort(authors.begin(), authors.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    std::string authorCell;
    for (const auto& [position, name] : authors) {
        if (!authorCell.empty())
            authorCell += "|";
        for (size_t i = 0; i < name.size(); ++i) {
            // A backslash becomes "_", and an n right after it is skipped, so the two characters
            // in the name of person 7 leave a single mark. The bounds test covers a backslash at
            // the very end.
            if (name[i] == '\\') {
                authorCell += '_';
                i += i + 1 < name.size() && name[i + 1] == 'n';
            } else {
                authorCell += name[i];
            }
        }
    }
    if (authorCell.empty())
        authorCell = "(неизвестен автор)";
    std::string translators;
    // At most two names are written out. A third translator is replaced by ",_", giving "A|B,_".
    for (size_t i = 0; i < w.translators.size() && i < 3; ++i) {
        if (i == 2) {
            translators += ",_";
            break;
        }
        if (i > 0)
            translators += "|";
        translators += PersonOf(shape, w.translators[i]).name;
    }
    std::string labels, books;
    for (size_t l : w.labels) {
        // Undoes LabelNumber: number 12 gives 11 - 1 = 10, and 52 gives 51 - 4 = 47.
        const size_t index = l - 1 - (l - 1) / 11;
        labels += (labels.empty() ? "" : "|") + std::string(kLabels[index]);
    }
    for (size_t b : w.books)
        books += (books.empty() ? "" : "|") + std::to_string(b);
    // The test for empty comes first because std::stoul throws on an empty text.
    const std::string series = w.series.empty() ? "" : SeriesName(shape, std::stoul(w.series));
    const std::string title = w.subtitle.empty() ? w.title : w.title + " - " + w.subtitle;
    std::string line;
    // The 16 cells are known by position. Here the form is its Bulgarian name, while text.csv
    // holds its code, and only the date is kept of the time added.
    Join(line, {std::to_string(w.id), authorCell, countries, series, w.seriesNumber, title, "bg",
                w.year, translators, w.form->name, labels, w.votes, w.rating, books,
                std::string_view(w.added).substr(0, 10), w.weight});
    return line;
}

// The CRC-32 that PNG requires, one bit at a time. 0 - (crc & 1) is all ones when the lowest bit
// is set and zero otherwise, so the polynomial is applied without a branch.
uint32_t Crc32(std::string_view bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Puts the highest byte first, as PNG and the zlib checksum require: 258 gives 00 00 01 02.
void AppendBigEndian(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((v >> shift) & 0xFF);
}

// The length counts the data alone, while the checksum covers type and data together.
void AppendChunk(std::string& png, std::string_view type, std::string_view data) {
    AppendBigEndian(png, static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type) + std::string(data);
    png += body;
    AppendBigEndian(png, Crc32(body));
}

// A small cover: a vertical gradient in two colours of the work's own, as a PNG whose pixels
// are stored without compression, so that no image library is needed to make it.
std::string CoverPng(Rng& r) {
    constexpr uint32_t kWidth = 60, kHeight = 90;
    // Takes three draws from the caller's stream. The top channels stay below 200 and the bottom
    // ones are between 156 and 255, each made from a different top channel: 100, 40, 0 gives 235,
    // 255, 205.
    const unsigned top[3] = {static_cast<unsigned>(r.Below(200)),
                             static_cast<unsigned>(r.Below(200)),
                             static_cast<unsigned>(r.Below(200))};
    const unsigned bottom[3] = {255 - top[1] / 2, 255 - top[2] / 2, 255 - top[0] / 2};
    std::string pixels;
    for (uint32_t y = 0; y < kHeight; ++y) {
        // PNG puts a filter byte before each row, so a row takes 181 bytes and the whole picture
        // 90 * 181 = 16290.
        pixels += '\0';  // no filter
        for (uint32_t x = 0; x < kWidth; ++x)
            for (int c = 0; c < 3; ++c)
                pixels += static_cast<char>((top[c] * (kHeight - y) + bottom[c] * y) / kHeight);
    }
    std::string zlib = "\x78\x01";
    // The two sums of Adler-32, taken over the raw pixels and not over the stored blocks. They
    // close the zlib stream, with b in the upper half.
    uint32_t a = 1, b = 0;
    for (unsigned char p : pixels) {
        a = (a + p) % 65521;
        b = (b + a) % 65521;
    }
    // A stored block has a 16-bit length, hence the limit of 65535. Its head is the last-block
    // flag, the length with the low byte first, and the complement of the length. For 16290 bytes
    // there is one block, with the head 01 A2 3F 5D C0.
    for (size_t at = 0; at < pixels.size(); at += 65535) {
        const size_t n = std::min<size_t>(65535, pixels.size() - at);
        zlib += static_cast<char>(at + n == pixels.size() ? 1 : 0);
        zlib += static_cast<char>(n & 0xFF);
        zlib += static_cast<char>(n >> 8);
        zlib += static_cast<char>(~n & 0xFF);
        zlib += static_cast<char>((~n >> 8) & 0xFF);
        zlib.append(pixels, at, n);
    }
    AppendBigEndian(zlib, (b << 16) | a);
    std::string header;
    AppendBigEndian(header, kWidth);
    AppendBigEndian(header, kHeight);
    // The length 5 is given because the text contains zero bytes, at which a plain conversion
    // would stop.
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB
    std::string png = "\x89PNG\r\n\x1a\n";
    // IHDR has to come first and IEND last.
    AppendChunk(png, "IHDR", header);
    AppendChunk(png, "IDAT", zlib);
    AppendChunk(png, "IEND", "");
    return png;
}

std::string Base64Lines(std::string_view bytes) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // The cast to unsigned keeps a byte above 127 from spreading its sign over the whole
        // value.
        uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 2]);
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        // Missing bytes become "=": the two bytes "Ma" give "TWE=", and a single byte gives two
        // signs.
        out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
        // Breaks the line after 19 groups, that is 76 characters.
        if ((i / 3 + 1) % 19 == 0)
            out += '\n';
    }
    return out;
}

std::string Fb2(const LibraryShape& shape, const Work& w) {
    std::string author = "(неизвестен автор)";
    if (!w.authors.empty())
        author = PersonOf(shape, w.authors[0].person).name;
    // Splits at the first space. Person 7 has none, so the whole name goes into first-name and
    // last-name stays empty.
    const size_t space = author.find(' ');
    const std::string first = space == std::string::npos ? author : author.substr(0, space);
    const std::string last = space == std::string::npos ? "" : author.substr(space + 1);
    // A stream of its own, so changes to this text leave the catalogue data as it was.
    Rng r(shape.seed, kFile, w.id);
    std::string body;
    for (int i = 0; i < 3; ++i) {
        body += "<p>" + std::string(r.Pick(kAdjectives)) + " " + std::string(r.Pick(kNouns)) +
                " се виждаше чак от " + std::string(r.Pick(kPlaces)) + ".</p>\n";
    }
    const std::string annotation =
        "<annotation><p>" + std::string(r.Pick(kAdjectives)) + " " + std::string(r.Pick(kNouns)) +
        " и пътят към " + std::string(r.Pick(kPlaces)) + ".</p><p>Разказ за " +
        std::string(r.Pick(kNouns)) + ", който никой не помни.</p>" + "</annotation>";
    // Every other work has a cover, so both kinds of book are in the sample.
    const bool cover = w.id % 2 == 1;
    // Texts go in without escaping, which holds because the word lists contain no "&" or "<"; a
    // new entry with either would break the XML. The image link and the id of the binary must stay
    // the same name. CoverPng draws after the texts are made, so it cannot change them.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
           "xmlns:l=\"http://www.w3.org/1999/xlink\">\n"
           "<description><title-info><genre>prose</genre><author><first-name>" +
           first + "</first-name><last-name>" + last + "</last-name></author><book-title>" +
           w.title + "</book-title>" + annotation +
           (cover ? "<coverpage><image l:href=\"#cover.png\"/></coverpage>" : "") +
           "<lang>bg</lang></title-info></description>\n<body><title><p>" + w.title +
           "</p></title><section>\n" + body + "</section></body>\n" +
           (cover ? "<binary id=\"cover.png\" content-type=\"image/png\">\n" +
                        Base64Lines(CoverPng(r)) + "\n</binary>\n"
                  : "") +
           "</FictionBook>\n";
}

}  // namespace

Status WriteExports(std::string_view folder, const LibraryShape& shape) {
    const std::function<Status()> steps[] = {
        [&] { return WriteTexts(folder, shape); },
        [&] { return WritePersons(folder, shape); },
        [&] { return WriteAuthorLinks(folder, shape); },
        [&] { return WriteTranslatorLinks(folder, shape); },
        [&] { return WriteLabels(folder); },
        [&] { return WriteLabelLinks(folder, shape); },
        [&] { return WriteSeries(folder, shape); },
        [&] { return WriteBookLinks(folder, shape); },
    };
    // Runs the steps in order and returns the first failure; files already finished stay in the
    // folder.
    for (const auto& step : steps) {
        if (Status st = step(); !st)
            return st;
    }
    return Success();
}

// Computes every work itself, so it does not need the export files. The same shape must be given
// to both for them to describe the same library.
Status WriteIndexFile(std::string_view folder, const LibraryShape& shape) {
    const Counts counts = CountsOf(shape);
    size_t next = 1;
    return WriteFileAtomic(JoinPath(folder, "pavrenta.filter.ttx"),
                           [&](const std::function<bool(std::string_view)>& write) {
                               std::string chunk;
                               for (; next <= counts.works; ++next) {
                                   // Separators only go between lines, so the index has no line
                                   // end after its last one, unlike the files from LineFile.
                                   if (next > 1)
                                       chunk.append("\r\n");
                                   cp1251::EncodeAppend(
                                       IndexLine(shape, WorkOf(shape, counts, next)), chunk);
                                   if (chunk.size() > (1 << 20)) {
                                       if (!write(chunk))
                                           return false;
                                       chunk.clear();
                                   }
                               }
                               // Writes what is left over since the last full chunk.
                               return write(chunk);
                           });
}

Status WriteWorkFiles(std::string_view folder, const LibraryShape& shape, size_t count) {
    const Counts counts = CountsOf(shape);
    // A count above the number of works is no error; the loop stops at the last work.
    for (size_t w = 1; w <= count && w <= counts.works; ++w) {
        char group[32], name[32];
        // The first number of the group of a thousand: work 1000 still goes to 00001-01000, and
        // work 1001 opens 01001-02000.
        const size_t low = (w - 1) / 1000 * 1000 + 1;
        std::snprintf(group, sizeof group, "%05zu-%05zu", low, low + 999);
        std::snprintf(name, sizeof name, "%05zu.fb2", w);
        const std::string dir = JoinPath(folder, group);
        if (!FolderExists(dir)) {
            if (Status st = CreateFolder(dir); !st)
                return st;
        }
        // The book is written as it is, in the UTF-8 its header declares, without the conversion
        // to Windows-1251 that the other files go through.
        if (Status st = WriteFileAtomic(JoinPath(dir, name), Fb2(shape, WorkOf(shape, counts, w)));
            !st)
            return st;
    }
    return Success();
}

}  // namespace pf::gen
