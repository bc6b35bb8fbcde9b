/*
 * Resolves the work's source path and reads the first candidate that exists, after turning away
 * server sources before any path is made. A look without a file carries a problem text and an
 * empty path.
 */
#include "results/book_look.h"

#include "base/text.h"
#include "naming/source_path.h"
#include "platform/files.h"

namespace pf {

BookLook LookInsideBook(Catalogue& catalogue, const Settings& settings, size_t row,
                        const BookLimits& limits) {
    BookLook look;
    if (IsServerSource(settings.dirSource)) {
        look.info.problem = kBookOnServer;
        return look;
    }
    const std::string source = ResolveSourcePath(catalogue, settings, row).source;
    for (const std::string& candidate : {source, source + ".zip"}) {
        if (FileExists(candidate)) {
            look.path = candidate;
            look.info = ReadBookInfo(candidate, limits);
            return look;
        }
        // Folding the case gives "X.FB2" its ".zip" try too.
        if (!EndsWith(FoldCase(source), ".fb2"))
            break;
    }
    look.info.problem = kBookNotFound;
    return look;
}

}  // namespace pf
