#pragma once
// The transfer run: copies, moves or downloads the file of every selected work into the target
// folder under the names the naming rules build, packs FB2 files or converts them to EPUB on
// request, logs every problem and counts the outcome. The desktop program runs it on a worker
// thread, the command-line program directly. Packers (or conversions, each on a thread of its
// own) run side by side, one per processor, while the next works are named and copied; each
// work is finished in work order, so the names, the counts and the log read as if one work
// were handled at a time.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/sink.h"
#include "book/epub.h"
#include "catalogue/catalogue.h"
#include "config/settings.h"
#include "transfer/progress.h"

namespace pf {

// The four numbers of the statistics window.
struct TransferStatistics {
    int32_t copied = 0;    // CopiedCount
    int32_t problems = 0;  // MatchTotal - CopiedCount: repeats and missing works included
    int32_t doubled = 0;   // DoubledCount
    int32_t missing = 0;   // MissingCount
    bool operator==(const TransferStatistics&) const = default;
};

enum class TransferEnd {
    NotStarted,   // a stop was asked for before the run began; nothing was shown
    CheckFailed,  // the server, source or target check failed; its message was shown
    Stopped,      // the user stopped the run; files handled so far stay
    Failed,       // the index file changed under the run; its message was shown, files stay
    Completed,    // every row was handled; the statistics were reported
};

struct TransferOutcome {
    TransferEnd end = TransferEnd::NotStarted;
    TransferStatistics statistics;  // set when Completed; when Stopped, of the works begun
    int32_t loggedFailures = 0;     // "Cannot copy/convert file" entries of a completed run
    // A completed run had a problem: a failure was logged, or a work was neither copied nor a
    // repeat nor missing (a failed download logs nothing).
    bool HadProblems() const {
        return loggedFailures > 0 || statistics.problems != statistics.doubled + statistics.missing;
    }
};

// What the progress window needs besides the messages, the question and the stop flag of
// Sink. Every call comes from the run's thread; a window copies what it shows.
class TransferSink : public Sink {
  public:
    // The moving heading text, "pavrenta.filter - копиране" or "... - преместване".
    virtual void Heading(std::string_view /*text*/) {}
    // StartTime is set: the elapsed time and the remaining-time estimate start from it.
    virtual void Started(const TransferProgress& /*progress*/) {}
    // The state after every row of the main pass, and at least every 100 ms while the packer
    // runs; a million rows give a million calls, so keep it cheap (keep what the next refresh
    // shows, copy the texts only when it asks). Sink::Progress gets Percent at the same moments.
    virtual void State(const TransferProgress& /*progress*/) {}
    // The end of a completed run, before RunTransfer returns.
    virtual void Statistics(const TransferStatistics& /*statistics*/) {}
    // The clock that StartTime is read from.
    virtual TimePoint Now() { return TransferClock::now(); }
};

// The whole run over rows 1 to N of the catalogue, with the live settings as they are now.
// The Books cells it expands may change (an empty one becomes "0"), so nothing else may use the
// catalogue while it runs. Problems are appended to the error log of the program folder.
TransferOutcome RunTransfer(Catalogue& catalogue, const Settings& settings, TransferSink& sink);

// How many packers (or conversions) may run at once: 0 (the default) for one per processor.
void SetPackingProcesses(size_t count);

// Packing happens exactly when the option is on and the extension is ".fb2" as written, and
// the books are not converted instead.
bool IsPacking(const Settings& settings);

// Converting to EPUB happens exactly when its option is on and the extension is ".fb2" as
// written; it wins over packing where both are on.
bool IsConverting(const Settings& settings);

// The final name of a converted book: its target name with ".epub" in place of ".fb2".
std::string EpubNameOf(std::string_view fb2Name);

// Converts the book (an FB2 file or a zip archive holding one) to the new file epubPath, dated
// by the book's modification time; the outcome as ConvertFb2ToEpub gives it, also when the
// memory runs out. stop may be null.
EpubOutcome ConvertBook(std::string_view fb2Path, std::string_view epubPath,
                        const std::atomic<bool>* stop);

// The converter the run calls on its threads: ConvertBook, unless tests set another (nullptr
// puts it back) to see the run's order and stops apart from any book.
using BookConverter = EpubOutcome (*)(std::string_view fb2Path, std::string_view epubPath,
                                      const std::atomic<bool>* stop);
void SetBookConverter(BookConverter converter);

// The source is the library's own server, which the run refuses: the source text, in any
// letter case, begins with the library address (an empty address refuses nothing).
bool IsLibraryServerSource(const Settings& settings);

}  // namespace pf
