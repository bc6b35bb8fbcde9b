// The OPDS index over a 1M-work catalogue whose mirror holds every tenth work's file, and the
// feeds a reader asks for most: the root, a letter of authors, a page of the newest, a search.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "naming/source_path.h"
#include "serve/opds_feeds.h"
#include "serve/opds_index.h"

namespace {

// Measures path resolution, the building of the OPDS index and the answers to six requests, and
// prints the times. It makes a catalogue in memory and a mirror folder of small files, then
// resolves all paths by themselves, builds the index from the same catalogue and settings, and
// sends the requests to that index. The files have to be in place before the index is built, and
// the folder is removed at the end.
double Milliseconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
        .count();
}

}  // namespace

// The work count, the seed and the requests are fixed, and the command line is not read.
int main() {
    const size_t n = 1000000;
    const char* first[] = {"Иван", "Пейо", "Елин", "Йордан", "Агата", "Айвор", "Станимир"};
    const char* last[] = {"Вълев", "Янков", "Пеев", "Йонков", "Кристов", "Азаров", "Лесов"};
    std::mt19937 random(7);
    pf::Catalogue catalogue;
    catalogue.works = pf::WorkTable(n);
    for (size_t row = 1; row <= n; ++row) {
        catalogue.works.SetCell(row, pf::Id, std::to_string(row));
        // Seven first names, seven surnames and 5,000 numbers allow at most 245,000 authors, so an
        // author has about four works or more on average.
        catalogue.works.SetCell(row, pf::Authors,
                                std::string(first[random() % 7]) + " " + last[random() % 7] +
                                    std::to_string(random() % 5000));
        catalogue.works.SetCell(row, pf::Title, "Творба " + std::to_string(random()));
        if (random() % 3 == 0)
            catalogue.works.SetCell(row, pf::Series,
                                    "Поредица " + std::to_string(random() % 20000));
        catalogue.works.SetCell(row, pf::Labels, random() % 2 ? "класика" : "поезия|класика");
        catalogue.works.SetCell(row, pf::Form, random() % 2 ? "Роман" : "Разказ");
        catalogue.works.SetCell(row, pf::Rating, std::to_string(random() % 6) + ".5");
        // Months run from 01 to 09 and days from 10 to 19, so the pieces always join into a valid
        // date of full width, such as "2020-07-13". That makes 90 dates for a million works, so
        // many works share one.
        catalogue.works.SetCell(
            row, pf::Added,
            "2020-0" + std::to_string(1 + random() % 9) + "-1" + std::to_string(random() % 10));
    }
    // The process number keeps runs at the same time out of each other's folders.
    const std::filesystem::path mirror =
        std::filesystem::temp_directory_path() / ("pf-opds-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(mirror);
    for (size_t row = 10; row <= n; row += 10) {
        char name[32];
        // Row 10 becomes "0000010.fb2". These names have to agree with what sourceFormat and
        // extension below resolve to, or the index would not find the files as present.
        std::snprintf(name, sizeof name, "%07zu.fb2", row);
        std::ofstream(mirror / name) << "<FictionBook/>";
    }
    pf::Settings settings;
    settings.dirSource = mirror.string();
    settings.sourceFormat = "<ID7>";
    settings.extension = ".fb2";

    // Resolves the paths without an index, to show how much of the index time below could be due
    // to names. The summed lengths are printed so that the results are used.
    auto start = std::chrono::steady_clock::now();
    size_t found = 0;
    for (size_t row = 1; row <= n; ++row)
        found += pf::ResolveSourcePath(catalogue, settings, row).source.size();
    std::printf("names alone: %.0f ms (%zu)\n", Milliseconds(start), found);
    start = std::chrono::steady_clock::now();
    const pf::OpdsIndex index = pf::BuildOpdsIndex(catalogue, settings);
    std::printf("index of %zu works (%zu present): %.0f ms\n", n, index.present.size(),
                Milliseconds(start));
    struct Request {
        const char* path;
        const char* query;
    };
    // The queries are written as they arrive in a URL, with letters percent-encoded and a plus for
    // a space.
    const Request requests[] = {{"/opds", ""},
                                {"/opds/authors", ""},
                                {"/opds/authors", "letter=%D0%98"},
                                {"/opds/new", "page=1000"},
                                {"/opds/series", "page=50"},
                                {"/opds/search", "q=%D0%B8%D0%B2%D0%B0%D0%BD+%D0%B2%D1%8A%D0%BB"}};
    // Each request is sent 20 times and the printed time is the average, the first answer
    // included. The size is that of the last answer.
    for (const Request& r : requests) {
        start = std::chrono::steady_clock::now();
        const int times = 20;
        size_t bytes = 0;
        for (int i = 0; i < times; ++i)
            bytes = pf::OpdsRespond(catalogue, index, r.path, r.query).body.size();
        std::printf("%s?%s: %.2f ms, %zu bytes\n", r.path, r.query, Milliseconds(start) / times,
                    bytes);
    }
    std::filesystem::remove_all(mirror);
    return 0;
}
