#pragma once
// The names of a copy before it runs: for every selected work the source and the target that
// the run would take, and what stands in the way, with nothing on disk touched.

#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "config/settings.h"

namespace pf {

struct PlannedCopy {
    size_t row = 0;
    std::string source;          // native path, or the URL of a server source
    std::string target;          // native path; the EPUB's when converting
    bool sourceMissing = false;  // a folder source without the file (a server is not asked)
    // The target, or its packed form when packing, is there; when converting, its EPUB.
    bool targetExists = false;
};

// The selected works in row order. Writes "0" into empty Books cells, as naming does.
std::vector<PlannedCopy> PlanTransfer(Catalogue& catalogue, const Settings& settings);

}  // namespace pf
