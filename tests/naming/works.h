#pragma once
// The naming tests' works: by Име Фамилия, titled "Заглавие", unless a test says otherwise.

#include <vector>

#include "support/works.h"

namespace pf::test {

inline const Work kNamedWork{.authors = "Име Фамилия", .title = "Заглавие"};

inline Catalogue CatalogueOf(const std::vector<Work>& works, size_t rows = 0) {
    return CatalogueOf(works, kNamedWork, "\\opt\\pf", rows);
}

}  // namespace pf::test
