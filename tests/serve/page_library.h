#pragma once
// A small catalogue with a mirror, its index of present works and the phone page over them, for
// the page's tests and the browser's.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "results/works.h"
#include "serve/opds_index.h"
#include "serve/phone_page.h"

namespace pf::test {

struct PageLibrary {
    TempDir dir;
    Catalogue catalogue;
    Settings settings;
    OpdsIndex index;
    BookExtrasLookup extras;

    explicit PageLibrary(const std::vector<Work>& works) {
        catalogue = MakeCatalogue(dir, works);
        settings.dirSource = dir.internal("mirror");
        settings.sourceFormat = "<ID5>";
        settings.extension = ".fb2";
        for (size_t row = 1; row <= works.size(); ++row)
            if (works[row - 1].inSource)
                dir.Write(FileName(row),
                          "<FictionBook>книга " + std::to_string(row) + "</FictionBook>");
        index = BuildOpdsIndex(catalogue, settings);
    }
    static std::string FileName(size_t row) {
        char name[32];
        std::snprintf(name, sizeof name, "mirror/%05zu.fb2", row);
        return name;
    }
    OpdsReply Get(std::string_view href) const {
        const size_t mark = href.find('?');
        return PageRespond(catalogue, index, href.substr(0, mark),
                           mark == std::string_view::npos ? "" : href.substr(mark + 1), extras);
    }
};

// 130 works by four authors (one Latin, one with a work written with another), one series,
// two labels, two forms; every eleventh work has no file.
inline std::vector<Work> PageWorks() {
    std::vector<Work> works;
    const char* authors[] = {"Ива Стоева", "Боян Марков|Ива Стоева", "Anna Vale", "Елка Пенева"};
    for (int i = 1; i <= 130; ++i) {
        Work w;
        w.authors = authors[i % 4];
        w.title = "Творба " + std::to_string(i);
        w.series = i % 5 == 0 ? "Звезден път" : "";
        w.seriesNumber = i % 5 == 0 ? std::to_string(i / 5) : "";
        w.year = std::to_string(1950 + i % 60);
        w.form = i % 2 ? "роман" : "разказ";
        w.labels = i % 7 == 0 ? "класика|фантастика" : "класика";
        w.rating = i % 4 ? std::to_string(i % 10) + ".5" : "";
        w.added = "2020-01-" + std::string(i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1);
        w.inSource = i % 11 != 0;
        works.push_back(w);
    }
    works[41].title = "<script>alert('x')</script> & Co\"";
    works[42].authors = "Ян \"Бурята\" О'Нийл|Ива Стоева";
    works[44].title = "Silver Harbour";
    works[45].series = "<b>Тъмна</b> & \"светла\"";
    works[45].seriesNumber = "2";
    return works;
}

}  // namespace pf::test
