#pragma once
// A made-up library for trying the program and for the benchmarks: the export files of the
// catalogue, an index file written directly, and small FB2 work files. Everything follows from
// the seed, so the same options give the same bytes on every machine.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace pf::gen {

struct LibraryShape {
    size_t works = 300;
    uint64_t seed = 1;
};

// text.csv, person.csv, text_author.csv, text_translator.csv, label.csv, text_label.csv,
// series.csv and book_text.csv, Windows-1251, TAB-separated, CR LF, no header line.
Status WriteExports(std::string_view folder, const LibraryShape& shape);

// pavrenta.filter.ttx for the same library, built from the generator's own model rather than
// by a rebuild (the index load benchmark needs large ones quickly).
Status WriteIndexFile(std::string_view folder, const LibraryShape& shape);

// FB2 files for works 1 to count under folder\<group of 1000>\<five-digit number>.fb2, the
// layout of the group name template.
Status WriteWorkFiles(std::string_view folder, const LibraryShape& shape, size_t count);

}  // namespace pf::gen
