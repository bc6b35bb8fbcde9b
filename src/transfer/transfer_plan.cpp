#include "transfer/transfer_plan.h"

#include "base/text.h"
#include "filter/filter_run.h"
#include "naming/source_path.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace pf {

std::vector<PlannedCopy> PlanTransfer(Catalogue& catalogue, const Settings& settings) {
    const bool server = IsServerSource(settings.dirSource);
    const bool packs = settings.compressFB2 && EqualsIgnoringCase(settings.extension, ".fb2");
    std::vector<PlannedCopy> plan;
    for (size_t row = 1; row <= catalogue.works.WorkCount(); ++row) {
        if (!IsSelected(catalogue, row))
            continue;
        const SourceTarget paths = ResolveSourcePath(catalogue, settings, row);
        PlannedCopy copy;
        copy.row = row;
        copy.source = server ? paths.source : NativePath(paths.source);
        copy.target = NativePath(paths.target);
        copy.sourceMissing = !server && !FileExists(paths.source);
        copy.targetExists =
            FileExists(paths.target) || (packs && FileExists(paths.target + ".zip"));
        plan.push_back(std::move(copy));
    }
    return plan;
}

}  // namespace pf
