#pragma once
// The names of a copy before it runs: for every selected work the source and the name that the
// run will really write, and what becomes of the work, with nothing on disk touched. The run
// takes its final names and numbers from the same functions, so the two cannot drift apart.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.h"
#include "config/settings.h"

namespace pf {

// What a work's final name is made of: the file itself, its archive, or its EPUB.
enum class TargetForm { Plain, Packed, Converted };

TargetForm TargetFormOf(const Settings& settings);

// The name a work's target is committed under: the target itself, with ".zip" when packing,
// or its EPUB's name when converting.
std::string FinalNameOf(std::string_view target, TargetForm form);

// The numbered names of duplicate numbering end here; all taken means the work is a repeat.
inline constexpr int kMostNumberedNames = 1000000;

// What the run will do with a work, in the order the run decides it: a taken name is a repeat
// unless repeats are numbered, and only then does a missing source count.
enum class PlanStatus : uint8_t {
    New,       // written under its own name
    Numbered,  // its name is taken: written under the first free numbered name
    Skipped,   // its name is taken and repeats are not copied (or every number is taken)
    NoSource,  // the source folder does not hold its file
};
inline constexpr size_t kPlanStatuses = 4;

// The words the names window and the dry run show for a status.
std::string_view StatusText(PlanStatus status);

// The selected works in row order. The texts are kept in large blocks, not a string each, so
// a plan of a million works takes little more memory than its paths.
class TransferPlan {
  public:
    size_t Size() const { return m_entries.size(); }
    size_t Row(size_t i) const { return m_entries[i].row; }
    PlanStatus Status(size_t i) const { return m_entries[i].status; }
    // A native path, or the URL of a server source.
    std::string_view Source(size_t i) const;
    // The native path the copy writes: numbered, with ".zip" or as an EPUB as the run names it.
    std::string_view Target(size_t i) const;
    size_t Count(PlanStatus status) const { return m_counts[static_cast<size_t>(status)]; }

    void Add(size_t row, std::string_view source, std::string_view target, PlanStatus status);

  private:
    struct Entry {
        uint32_t block, offset, row, sourceSize, targetSize;
        PlanStatus status;
    };
    // Filled within their capacity and never moved, so views into them stay valid.
    struct Block {
        std::unique_ptr<char[]> bytes;
        size_t size = 0, capacity = 0;
    };
    std::vector<Block> m_blocks;
    std::vector<Entry> m_entries;
    std::array<size_t, kPlanStatuses> m_counts{};
};

// For a plan made on a worker: a stop ends it early, and `done` counts the works planned.
struct PlanControl {
    const std::atomic<bool>* stop = nullptr;
    std::atomic<size_t>* done = nullptr;
};

// The plan of a copy with these settings as the run would make it now, including the names that
// earlier works of the same run take (and, when moving, the sources they take away); nullopt
// when stopped. Writes "0" into empty Books cells, as naming does.
std::optional<TransferPlan> PlanTransfer(Catalogue& catalogue, const Settings& settings,
                                         PlanControl control = {});

}  // namespace pf
