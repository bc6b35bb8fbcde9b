#pragma once
// The works whose file is in the source folder, and the groups the feeds list them by. Built
// once over the catalogue, so that every feed and its page counts are exact without a look at
// the disk per request.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.h"
#include "config/settings.h"

namespace pf {

using OpdsRows = std::vector<uint32_t>;

struct OpdsIndex {
    OpdsRows present;  // works with a file, in work-number order
    OpdsRows byId;     // the same by the text of their id, for a request that names one
    // Groups of the present works by the UTF-8 text of a cell (each of several authors or
    // labels on its own), in the catalogue's text order.
    std::map<std::string, OpdsRows> authors, series, labels, forms;
    // Authors by the first letter of their name (upper case), in the same order.
    std::map<std::string, std::vector<std::string>> authorLetters;
    // How many works each feed of groups holds, a work of several groups counted once: those
    // with an author (and under each letter), a series, a label, a form.
    std::map<std::string, size_t> letterWorks;
    size_t authoredWorks = 0, seriesWorks = 0, labelledWorks = 0, formWorks = 0;
    OpdsRows newest;     // date added, newest first
    OpdsRows bestRated;  // rating, highest first; unrated works left out
    // What each saved named filter selects, in the file's order, and what the settings'
    // criteria select; a filter that cannot be read or run is left out.
    std::vector<std::pair<std::string, OpdsRows>> filters;
    OpdsRows current;
    std::string updated;    // when it was built, RFC 3339
    std::string extension;  // the settings' extension, as the files have it
};

// Looks for every work's file as a copy would (plain, or packed for an FB2); a server source
// has no present works. The filters are run over the catalogue, whose counts of the last run
// are put back after.
OpdsIndex BuildOpdsIndex(Catalogue& catalogue, const Settings& settings);

// The present work of that id (its trimmed text); nothing when there is none.
std::optional<uint32_t> PresentRowOfId(const Catalogue& catalogue, const OpdsIndex& index,
                                       std::string_view id);

}  // namespace pf
