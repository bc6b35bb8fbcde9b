#include "transfer/transfer_plan.h"

#include "base/text.h"
#include "filter/filter_run.h"
#include "naming/source_path.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "transfer/transfer_run.h"

namespace pf {

std::vector<PlannedCopy> PlanTransfer(Catalogue& catalogue, const Settings& settings) {
    const bool server = IsServerSource(settings.dirSource);
    const bool converts = IsConverting(settings);
    const bool packs = settings.compressFB2 && EqualsIgnoringCase(settings.extension, ".fb2");
    std::vector<PlannedCopy> plan;
    for (size_t row = 1; row <= catalogue.works.WorkCount(); ++row) {
        if (!IsSelected(catalogue, row))
            continue;
        const SourceTarget paths = ResolveSourcePath(catalogue, settings, row);
        PlannedCopy copy;
        copy.row = row;
        copy.source = server ? paths.source : NativePath(paths.source);
        copy.sourceMissing = !server && !FileExists(paths.source);
        if (converts) {
            // The book's final name is its EPUB's, and only a file of that name is in the way.
            const std::string epub = EpubNameOf(paths.target);
            copy.target = NativePath(epub);
            copy.targetExists = FileExists(epub);
        } else {
            copy.target = NativePath(paths.target);
            copy.targetExists =
                FileExists(paths.target) || (packs && FileExists(paths.target + ".zip"));
        }
        plan.push_back(std::move(copy));
    }
    return plan;
}

}  // namespace pf
