#include "results/book_look.h"

#include "base/text.h"
#include "naming/source_path.h"
#include "platform/files.h"

namespace pf {

BookSource FindBookSource(Catalogue& catalogue, const Settings& settings, size_t row) {
    if (IsServerSource(settings.dirSource))
        return {{}, std::string(kBookOnServer)};
    return {ResolveSourcePath(catalogue, settings, row).source, {}};
}

BookLook LookAtBookFile(const std::string& source, const BookLimits& limits) {
    BookLook look;
    for (const std::string& candidate : {source, source + ".zip"}) {
        if (FileExists(candidate)) {
            look.path = candidate;
            look.info = ReadBookInfo(candidate, limits);
            return look;
        }
        if (!EndsWith(FoldCase(source), ".fb2"))
            break;
    }
    look.info.problem = kBookNotFound;
    return look;
}

BookLook LookInsideBook(Catalogue& catalogue, const Settings& settings, size_t row,
                        const BookLimits& limits) {
    const BookSource source = FindBookSource(catalogue, settings, row);
    if (!source.problem.empty()) {
        BookLook look;
        look.info.problem = source.problem;
        return look;
    }
    return LookAtBookFile(source.path, limits);
}

}  // namespace pf
