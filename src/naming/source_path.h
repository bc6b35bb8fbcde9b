#pragma once
// Where a work's file is found and where it is written: the source (a path in the source
// folder, or a URL on a library server) and the target path, built from the live settings.

#include <string>
#include <string_view>

#include "catalogue/catalogue.h"
#include "config/settings.h"

namespace pf {

struct SourceTarget {
    std::string source;  // internal path, or a URL when the source is a server
    std::string target;  // internal path
};

// A source text is a library server when it starts with exactly "http://".
bool IsServerSource(std::string_view dirSource);

// The source and target of work `row` under the settings' folders, templates, options and
// extension. Checks nothing on disk or on the server. Writes "0" into an empty Books cell.
SourceTarget ResolveSourcePath(Catalogue& catalogue, const Settings& settings, size_t row);

}  // namespace pf
