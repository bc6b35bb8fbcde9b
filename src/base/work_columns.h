#pragma once
// The seventeen columns of the work table, shared by the catalogue and by the tables below it
// that name a column (the criterion fields).

#include <cstddef>

namespace pf {

enum Column : size_t {
    Id = 0,
    Authors = 1,
    Countries = 2,
    Series = 3,
    SeriesNumber = 4,
    Title = 5,
    TextField8 = 6,
    Year = 7,
    Translators = 8,
    Form = 9,
    Labels = 10,
    Votes = 11,
    Rating = 12,
    Books = 13,
    Added = 14,
    Weight = 15,
    MatchCount = 16,
};

}  // namespace pf
