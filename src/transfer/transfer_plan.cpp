/*
 * Walks the selected rows in order and foretells each one's source, final name and status. Planner
 * resolves a work's paths, asks Present whether the names exist, and stores the result in a
 * TransferPlan. Present lays the effects of the works already planned over what the disk says, so
 * a work's outcome depends on the rows before it. The finished plan is moved out of the Planner,
 * which therefore serves one call of Make.
 */
#include "transfer/transfer_plan.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "filter/filter_run.h"
#include "naming/cleanup.h"
#include "naming/source_path.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "transfer/transfer_run.h"

namespace pf {
namespace {

constexpr size_t kBlockBytes = size_t{1} << 20;
// Unselected rows pass quickly; a stop is looked for this often among them.
constexpr size_t kStopLookEvery = 4096;

// One pass over the selection that answers "is there a file of this name?" as the run will
// find it when it comes to the work: earlier works of the run have written their targets and,
// when moving, taken their sources away.
class Planner {
  public:
    Planner(Catalogue& catalogue, const Settings& settings)
        : m_catalogue(catalogue),
          m_settings(settings),
          m_form(TargetFormOf(settings)),
          m_server(IsServerSource(settings.dirSource)) {}

    std::optional<TransferPlan> Make(PlanControl control) {
        const size_t n = m_catalogue.works.WorkCount();
        size_t planned = 0;
        for (size_t row = 1; row <= n; ++row) {
            const bool selected = IsSelected(m_catalogue, row);
            // Planning a selected row may look at the disk several times, so the stop is read
            // before each of them. Relaxed order is enough, since the flag guards no other data.
            if ((selected || row % kStopLookEvery == 0) && control.stop &&
                control.stop->load(std::memory_order_relaxed))
                return std::nullopt;
            if (!selected)
                continue;
            PlanWork(row);
            if (control.done)
                control.done->store(++planned, std::memory_order_relaxed);
        }
        return std::move(m_plan);
    }

  private:
    void PlanWork(size_t row) {
        const SourceTarget paths = ResolveSourcePath(m_catalogue, m_settings, row);
        // A server's file is not looked for, so its work is not marked NoSource. Present is asked
        // rather than the disk alone: when moving, an earlier work may already have taken the same
        // source.
        const bool missing = !m_server && !Present(paths.source);
        std::string final = FinalNameOf(paths.target, m_form);
        PlanStatus status = missing ? PlanStatus::NoSource : PlanStatus::New;
        if (Present(final)) {
            std::optional<std::string> numbered;
            if (m_settings.copyDoubledFiles)
                numbered = FirstFreeNumbered(paths.target);
            // With no numbered name to take, the work is Skipped even if its source is missing
            // too. With one, a missing source stays NoSource but still shows the numbered name.
            if (!numbered)
                status = PlanStatus::Skipped;
            else {
                final = std::move(*numbered);
                if (!missing)
                    status = PlanStatus::Numbered;
            }
        }
        m_plan.Add(row, m_server ? paths.source : NativePath(paths.source), NativePath(final),
                   status);
        // A work that writes nothing leaves the names as they were for the works after it.
        if (status != PlanStatus::New && status != PlanStatus::Numbered)
            return;
        // The sets hold views, so their keys must come from the plan's stored texts; the local
        // strings end with this call.
        const size_t last = m_plan.Size() - 1;
        m_gone.erase(m_plan.Target(last));
        m_written.insert(m_plan.Target(last));
        if (m_settings.moveFiles && !m_server) {
            // Present looks at the written names first, so a file that an earlier work wrote and
            // this one moves on would otherwise still seem to be there.
            m_written.erase(m_plan.Source(last));
            m_gone.insert(m_plan.Source(last));
        }
    }

    // The name the run numbers a repeat to: the first whose final name is free.
    std::optional<std::string> FirstFreeNumbered(const std::string& plain) {
        // Counting starts again at 1 for each work. If three works share one free name, the first
        // takes it, the second takes number 1, and the third finds 1 among the written names and
        // takes 2.
        for (int k = 1; k <= kMostNumberedNames; ++k) {
            std::string final = FinalNameOf(NumberedName(plain, m_settings.extension, k), m_form);
            if (!Present(final))
                return final;
        }
        return std::nullopt;
    }

    // The sets are keyed by native paths, while the disk is asked with the internal one. A planned
    // write outweighs the disk, and a planned removal hides a file that is still there.
    bool Present(const std::string& internalPath) {
        const std::string native = NativePath(internalPath);
        if (m_written.contains(native))
            return true;
        return !m_gone.contains(native) && FileExists(internalPath);
    }

    Catalogue& m_catalogue;
    const Settings& m_settings;
    const TargetForm m_form;
    const bool m_server;
    TransferPlan m_plan;
    // Views into the plan's texts, which never move.
    std::unordered_set<std::string_view> m_written;  // targets of earlier works
    std::unordered_set<std::string_view> m_gone;     // sources earlier works move away
};

}  // namespace

TargetForm TargetFormOf(const Settings& settings) {
    return IsConverting(settings) ? TargetForm::Converted
           : IsPacking(settings)  ? TargetForm::Packed
                                  : TargetForm::Plain;
}

std::string FinalNameOf(std::string_view target, TargetForm form) {
    switch (form) {
        case TargetForm::Plain:
            break;
        case TargetForm::Packed:
            return std::string(target) + ".zip";
        case TargetForm::Converted:
            return EpubNameOf(target);
    }
    return std::string(target);
}

std::string_view StatusText(PlanStatus status) {
    switch (status) {
        case PlanStatus::New:
            return "ново";
        case PlanStatus::Numbered:
            return "съществува — ще се номерира";
        case PlanStatus::Skipped:
            return "съществува — ще се пропусне";
        case PlanStatus::NoSource:
            return "липсва източник";
    }
    // Reached only by a value outside the enumeration.
    return {};
}

// The target's text follows the source's directly, so one offset and two sizes find both. The view
// lasts as long as the plan's blocks, and i must be below Size().
std::string_view TransferPlan::Source(size_t i) const {
    const Entry& e = m_entries[i];
    return {m_blocks[e.block].bytes.get() + e.offset, e.sourceSize};
}

std::string_view TransferPlan::Target(size_t i) const {
    const Entry& e = m_entries[i];
    return {m_blocks[e.block].bytes.get() + e.offset + e.sourceSize, e.targetSize};
}

void TransferPlan::Add(size_t row, std::string_view source, std::string_view target,
                       PlanStatus status) {
    const size_t bytes = source.size() + target.size();
    // Only the last block is filled, and a pair is not split: with 76 bytes left, a pair of 120
    // opens a new block and the 76 stay unused.
    if (m_blocks.empty() || m_blocks.back().capacity - m_blocks.back().size < bytes) {
        // A pair longer than a standard block gets one of exactly its own size. Growing the vector
        // moves the pointers, not the bytes they own.
        const size_t capacity = std::max(kBlockBytes, bytes);
        m_blocks.push_back({std::make_unique<char[]>(capacity), 0, capacity});
    }
    Block& block = m_blocks.back();
    char* at = block.bytes.get() + block.size;
    std::memcpy(at, source.data(), source.size());
    std::memcpy(at + source.size(), target.data(), target.size());
    // The offset counts from the start of its block, not of the plan, and is taken before the size
    // grows below.
    m_entries.push_back({static_cast<uint32_t>(m_blocks.size() - 1),
                         static_cast<uint32_t>(block.size), static_cast<uint32_t>(row),
                         static_cast<uint32_t>(source.size()), static_cast<uint32_t>(target.size()),
                         status});
    block.size += bytes;
    ++m_counts[static_cast<size_t>(status)];
}

std::optional<TransferPlan> PlanTransfer(Catalogue& catalogue, const Settings& settings,
                                         PlanControl control) {
    return Planner(catalogue, settings).Make(control);
}

}  // namespace pf
