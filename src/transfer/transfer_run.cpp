#include "transfer/transfer_run.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/text.h"
#include "book/epub.h"
#include "filter/filter_run.h"
#include "naming/cleanup.h"
#include "naming/source_path.h"
#include "platform/commit.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/packer.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "transfer/error_log.h"
#include "transfer/transfer_plan.h"

namespace pf {
namespace {

constexpr std::string_view kErrorTitle = "Грешка";
constexpr std::string_view kLibraryServerText =
    "Сървъра на Паврента може да се използва само\r\n"
    "за единично сваляне на файлове от списъка с резултат от филтриране.";
constexpr std::string_view kNoSourceText = "Директорията-източник не съществува";
constexpr std::string_view kNoTargetQuestion =
    "Директорията-цел не съществува.\r\nДа се направи ли опит за създаването и?";
constexpr std::string_view kTargetNotMadeText = "Не може да бъде създадена директорията-цел.";
constexpr std::string_view kTargetNotWritableText = "Директорията-цел не може да бъде записвана: ";
constexpr std::string_view kStoppedText = "Процесът е спрян от потребителя.";
constexpr std::string_view kStopTitle = "Стоп";
constexpr std::string_view kIndexChangedText = "Копирането е прекъснато.";

// Beyond this a weight sum is no longer exact in a double; treated as an arithmetic failure.
constexpr double kMaxWeight = 9.0e15;
constexpr std::chrono::milliseconds kPackerPoll{100};
// After a stop, the work in hand may still be finished within this time.
constexpr std::chrono::milliseconds kStopGrace{1000};
// 7-Zip's exit status when it was stopped (by Ctrl+C or SIGTERM).
constexpr int kPackerStopped = 255;
// Finished copies that may wait for a packer, per packer: each holds a copy in the target.
constexpr size_t kQueuedPerPacker = 4;

size_t g_packingProcesses = 0;
BookConverter g_converter = nullptr;

UserMessage Message(std::string_view text, std::string_view title, MessageIcon icon) {
    return UserMessage{std::string(text), std::string(title), icon};
}

// The part of a path up to and including its last "\", or "" when it has none.
std::string_view FolderPart(std::string_view path) {
    const size_t last = path.rfind('\\');
    return last == std::string_view::npos ? std::string_view() : path.substr(0, last + 1);
}

std::string_view AfterLastSeparator(std::string_view path) {
    const size_t last = path.rfind('\\');
    return last == std::string_view::npos ? path : path.substr(last + 1);
}

// A path handed to the packer never starts with "-" or "@", which it would read as a switch
// or a list file.
std::string PackerArgument(std::string_view internalPath) {
    std::string native = NativePath(internalPath);
    if (!native.starts_with('/'))
        native.insert(0, "./");
    return native;
}

// The names of one work: TargetPath and FinalPath as numbering leaves them.
struct WorkPaths {
    std::string source;     // SourcePath
    std::string target;     // TargetPath
    std::string final;      // FinalPath
    std::string candidate;  // CandidatePath
    std::string plain;      // TargetPath before numbering
    int nextNumber = 1;     // the next number to try for it
};

// The names window plans with the same final names.
using Form = TargetForm;

// The run's thread waits on this for any conversion to end, as it waits for any packer.
struct ConversionsEnded {
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t count = 0;  // conversions ended so far
};

// One book converted on a thread of its own. The object stays where it was made while the
// thread runs; it asks the thread to stop and waits for it when it goes.
class Conversion {
  public:
    Conversion(BookConverter convert, std::string from, std::string to, ConversionsEnded& ended)
        : m_convert(convert), m_from(std::move(from)), m_to(std::move(to)), m_ended(ended) {
        try {
            m_thread = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            // No thread to be had (a system at its limit): the book is converted here, now.
            Run();
        }
    }
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;
    ~Conversion() {
        Stop();
        if (m_thread.joinable())
            m_thread.join();
    }

    bool Done() const { return m_done.load(std::memory_order_acquire); }
    void Stop() { m_stop.store(true); }
    // Waits for the end; the outcome is the converter's.
    const EpubOutcome& Outcome() {
        if (m_thread.joinable())
            m_thread.join();
        return m_outcome;
    }

  private:
    void Run() {
        m_outcome = m_convert(m_from, m_to, &m_stop);
        {
            const std::lock_guard lock(m_ended.mutex);
            m_done.store(true, std::memory_order_release);
            ++m_ended.count;
        }
        m_ended.changed.notify_all();
    }

    const BookConverter m_convert;
    const std::string m_from, m_to;
    ConversionsEnded& m_ended;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_done{false};
    EpubOutcome m_outcome;
    std::thread m_thread;
};

// A work whose copy waits in a folder of its own for its packer or its conversion, and for the
// works before it: the rest of its handling (the commit, the counts, its log lines) comes in
// work order.
struct PackJob {
    size_t row = 0;
    WorkPaths paths;
    std::string folder;  // the temporary folder of the work
    std::string staged;  // the copy in it, under the target's name; a download to convert
    std::string epub;    // the conversion's output in it
    ChildProcess packer;
    std::unique_ptr<Conversion> conversion;
    bool logged = false;  // its failure is logged already
    // Log lines of the works after this one that came before it ended, in order.
    std::vector<std::string> linesAfter;

    // The packer or the conversion may still be at work.
    bool Running() const { return packer.Running() || (conversion && !conversion->Done()); }
    // Asks it to end at once.
    void End() {
        packer.Kill();
        if (conversion)
            conversion->Stop();
    }
};

// Short fixed names inside a work's folder leave room for what the converter's zip library
// writes beside its output.
constexpr std::string_view kDownloadedBook = "book.fb2";
constexpr std::string_view kConvertedBook = "book.epub";

class Run {
  public:
    Run(Catalogue& catalogue, const Settings& settings, TransferSink& sink)
        : m_catalogue(catalogue),
          m_settings(settings),
          m_sink(sink),
          m_packing(IsPacking(settings)),
          m_converting(IsConverting(settings)),
          m_form(TargetFormOf(settings)),
          m_server(IsServerSource(settings.dirSource)),
          m_packers(PackersWithinDescriptorLimit(std::max<size_t>(
              1, g_packingProcesses > 0 ? g_packingProcesses : ProcessorCount()))) {}

    ~Run() { Abandon(); }

    TransferOutcome Go() {
        if (m_sink.StopRequested())
            return {TransferEnd::NotStarted, {}};
        m_sink.Heading(m_settings.moveFiles ? kMoveHeading : kCopyHeading);
        if (!Checks())
            return {TransferEnd::CheckFailed, {}};
        // What a killed run left in the target goes before this one adds its own.
        for (const std::string& problem :
             SweepStaleTemporaries(InternalPath(m_settings.dirTarget)).problems)
            Log(problem);
        SizingPass();
        m_progress.startTime = m_sink.Now();
        m_sink.Started(m_progress);
        // The names were made from the index's cells: a cut under a read made them of zeros.
        const bool passed = MainPass();
        if (m_catalogue.works.Changed()) {
            Abandon();
            m_sink.Tell(Message(std::string(kIndexChangedText) + "\r\n" +
                                    FailureReport(IndexChangedError(m_catalogue.programFolder)),
                                kErrorTitle, MessageIcon::Exclamation));
            return {TransferEnd::Failed, {}};
        }
        // A stop that came while the last works were finishing may have dropped one of them:
        // then the run was stopped, not completed with a problem.
        if (!passed || m_sink.StopRequested()) {
            Abandon();
            m_sink.Tell(Message(kStoppedText, kStopTitle, MessageIcon::None));
            return {TransferEnd::Stopped, CountsSoFar(), m_failures};
        }
        m_progress.percent = 100;
        Report();
        const TransferStatistics statistics{
            .copied = m_progress.copiedCount,
            .problems = MatchTotal(m_catalogue) - m_progress.copiedCount,
            .doubled = m_progress.doubledCount,
            .missing = m_progress.missingCount,
        };
        m_sink.Statistics(statistics);
        return {TransferEnd::Completed, statistics, m_failures};
    }

  private:
    bool Checks() {
        const std::string& source = m_settings.dirSource;
        if (IsLibraryServerSource(m_settings)) {
            m_sink.Tell(Message(kLibraryServerText, kErrorTitle, MessageIcon::Exclamation));
            return false;
        }
        if (!m_server && !FolderExists(InternalPath(source))) {
            m_sink.Tell(Message(kNoSourceText, kErrorTitle, MessageIcon::Information));
            return false;
        }
        const std::string target = InternalPath(m_settings.dirTarget);
        if (!FolderExists(target)) {
            if (!m_sink.Ask(Message(kNoTargetQuestion, kErrorTitle, MessageIcon::None)))
                return false;
            if (!MakeFolders(target))
                LogRow(0);
            if (!FolderExists(target)) {
                m_sink.Tell(Message(kTargetNotMadeText, kErrorTitle, MessageIcon::Information));
                return false;
            }
        }
        // A read-only card or a folder of another user is told once, before any work.
        if (const std::optional<std::string> problem = WritableFolderProblem(target)) {
            m_sink.Tell(Message(
                std::string(kTargetNotWritableText) + NativePath(target) + " (" + *problem + ")",
                kErrorTitle, MessageIcon::Exclamation));
            return false;
        }
        return true;
    }

    // Adds the row's weight, brought to the nearest whole number; a weight that cannot be
    // added is logged and left out.
    void AddWeight(int64_t& sum, size_t row) {
        const double value =
            static_cast<double>(sum) + NumberValue(m_catalogue.works.Raw(row, Column::Weight));
        if (!std::isfinite(value) || std::fabs(value) > kMaxWeight) {
            LogRow(row);
            return;
        }
        sum = static_cast<int64_t>(std::nearbyint(value));
    }

    void SizingPass() {
        const size_t n = m_catalogue.works.WorkCount();
        for (size_t row = 1; row <= n; ++row) {
            if (IsSelected(m_catalogue, row))
                AddWeight(m_progress.totalWeight, row);
        }
    }

    // False when the user stopped the run.
    bool MainPass() {
        const size_t n = m_catalogue.works.WorkCount();
        for (size_t row = 1; row <= n; ++row) {
            if (m_indexChanged || m_catalogue.works.Torn())
                return false;
            if (IsSelected(m_catalogue, row)) {
                ++m_reached;
                HandleWork(row);
            }
            if (m_stopSeen || m_sink.StopRequested())
                return false;
            if (m_progress.totalWeight > 0)
                m_progress.percent = PercentOf(m_progress.doneWeight, m_progress.totalWeight);
            Report();
        }
        // The works still packing end the pass.
        RetireUpTo(std::numeric_limits<size_t>::max());
        return !m_stopSeen;
    }

    void Show(const WorkPaths& w) {
        TransferProgress& p = m_progress;
        p.sourcePath = w.source;
        p.targetPath = w.target;
        p.shownFileName = AfterLastSeparator(w.target);
        p.candidatePath = w.candidate;
        p.finalPath = w.final;
    }

    void HandleWork(size_t row) {
        AddWeight(m_progress.doneWeight, row);
        SourceTarget resolved = ResolveSourcePath(m_catalogue, m_settings, row);
        // Names made of a cut index's zeros name no work; the pass ends at the next row. A cut
        // inside a page raises no fault (the rest of that page reads as zeros), so the file's
        // size is looked at too, after the names were read.
        if (m_catalogue.works.Changed()) {
            m_indexChanged = true;
            return;
        }
        WorkPaths w;
        w.source = std::move(resolved.source);
        w.target = std::move(resolved.target);
        w.final = FinalOf(w.target, m_form);
        w.candidate = m_progress.candidatePath;
        w.plain = w.target;
        // A copy opens its source once; what cannot be opened takes the tests below.
        std::optional<SourceFile> opened;
        if (!m_server && !m_settings.moveFiles) {
            if (Result<SourceFile> file = SourceFile::Open(w.source); file && !file->IsFolder())
                opened.emplace(std::move(*file));
        }
        std::optional<bool> missing;
        const auto isMissing = [&] {
            if (!missing)
                missing = !m_server && !opened && !Present(w.source);
            return *missing;
        };
        // Without numbering a file of the final name makes the work a repeat. With numbering
        // only every numbered name taken does, and the number is found by the placing, which
        // tries each name without replacing: a name that another run takes meanwhile is never
        // a repeat. Packing needs its number before it packs (the archive's entry carries it),
        // and a missing work its shown names and its count, so those look for it first.
        const bool taken = Present(w.final);
        bool repeat = taken && !m_settings.copyDoubledFiles;
        if (taken && m_settings.copyDoubledFiles && (m_packing || isMissing()))
            repeat = !NumberDuplicate(w, m_form);
        if (repeat) {
            Doubled(w);
        } else if (isMissing()) {
            ++m_progress.missingCount;
        } else {
            MakeTargetFolder(row, FolderOf(w.target));
            if (m_packing || m_converting)
                PackLater(row, w, opened ? &*opened : nullptr);
            else
                BringAndPlace(row, w, opened ? &*opened : nullptr);
        }
        Show(w);
    }

    static std::string FinalOf(const std::string& target, Form form) {
        return FinalNameOf(target, form);
    }

    // A folder part never empty, so a temporary beside the target stays beside it.
    static std::string FolderOf(std::string_view path) {
        const std::string_view folder = FolderPart(path);
        return folder.empty() ? std::string(".\\") : std::string(folder);
    }

    // A file of the name exists. A name that a work still packing may yet take is looked at
    // once that work is done, so the answer is the one a run of one work at a time gives.
    bool Present(const std::string& name) {
        if (m_retiring == 0 && !m_claims.empty()) {
            if (const auto it = m_claims.find(name); it != m_claims.end())
                RetireUpTo(it->second);
        }
        return FileExists(name);
    }

    // Takes the next numbered name whose final name looks free, only to choose the name to try
    // next; false when all are taken, with TargetPath back at its plain name and FinalPath at
    // the last candidate.
    bool NumberDuplicate(WorkPaths& w, Form form) {
        while (NextNumber(w, form)) {
            if (!Present(w.final))
                return true;
        }
        return false;
    }

    // The numbered name after the last one tried; false when all are used, as above.
    bool NextNumber(WorkPaths& w, Form form) {
        if (w.nextNumber > kMostNumberedNames) {
            w.target = w.plain;
            return false;
        }
        w.candidate = NumberedName(w.plain, m_settings.extension, w.nextNumber++);
        w.final = FinalOf(w.candidate, form);
        w.target = w.candidate;
        return true;
    }

    void Doubled(const WorkPaths& w) {
        ++m_progress.doubledCount;
        const std::string source = m_server ? w.source : NativePath(w.source);
        Log("Doubled file " + source + " to " + NativePath(w.final));
    }

    enum class PlaceEnd { Placed, Repeat, Failed, Renumbered };

    // One try at moving the file at `from` to TargetPath (or its archive or EPUB name) without
    // ever replacing a file. A name taken means the next number, Renumbered, or a repeat; an
    // archive skips the numbers that look taken, since each try packs again.
    PlaceEnd PlaceOnce(size_t row, WorkPaths& w, const std::string& from, Form form) {
        return PlaceOnceBy(row, w, form, [&](const std::string& final) {
            return PlaceWithoutReplacing(from, final);
        });
    }

    template <typename PlaceFn>
    PlaceEnd PlaceOnceBy(size_t row, WorkPaths& w, Form form, const PlaceFn& place) {
        w.final = FinalOf(w.target, form);
        const Result<Placed> placed = place(w.final);
        if (!placed) {
            LogRow(row);
            return PlaceEnd::Failed;
        }
        if (*placed == Placed::Done)
            return PlaceEnd::Placed;
        if (m_settings.copyDoubledFiles &&
            (form == Form::Packed ? NumberDuplicate(w, form) : NextNumber(w, form)))
            return PlaceEnd::Renumbered;
        Doubled(w);
        return PlaceEnd::Repeat;
    }

    PlaceEnd PlaceUnderTarget(size_t row, WorkPaths& w, const std::string& from, Form form) {
        for (;;) {
            const PlaceEnd end = PlaceOnce(row, w, from, form);
            if (end != PlaceEnd::Renumbered)
                return end;
        }
    }

    void TellHttpProblemOnce() {
        if (m_httpProblemTold)
            return;
        if (auto problem = HttpUnavailable()) {
            m_httpProblemTold = true;
            m_sink.Tell(Message(*problem, kErrorTitle, MessageIcon::Exclamation));
        }
    }

    // The file brought to the new file `to`: downloaded, or copied with its modification
    // time. A failed download leaves no file and no log entry.
    bool Fetch(size_t row, const WorkPaths& w, const SourceFile* opened, const std::string& to) {
        if (m_server) {
            // Downloaded under a short name first: the download's own temporary is made from
            // the name it is given, which must leave room within 255 bytes. A missing HTTP
            // library is told once.
            const std::string part = TemporaryName(FolderOf(to), TemporaryKind::Download);
            if (!DownloadUrl(w.source, part, false, [this] { return m_sink.StopRequested(); })) {
                TellHttpProblemOnce();
                return false;
            }
            if (!RenameFile(part, to)) {
                (void)RemoveFile(part);
                LogRow(row);
                return false;
            }
            return true;
        }
        const Status copied = opened ? CopyFileNew(*opened, to) : CopyFileNew(w.source, to);
        if (!copied) {
            LogRow(row);
            return false;
        }
        return true;
    }

    void BringAndPlace(size_t row, WorkPaths& w, const SourceFile* opened) {
        if (m_settings.moveFiles && !m_server) {
            // The rename is the move: a name taken leaves the source where it was.
            if (PlaceUnderTarget(row, w, w.source, Form::Plain) == PlaceEnd::Placed)
                ++m_progress.copiedCount;
            return;
        }
        if (opened) {
            // Where the file system has unnamed files, the copy needs no name of its own.
            if (UnnamedCopy unnamed; unnamed.Open(FolderOf(w.target))) {
                if (const Status filled = unnamed.Fill(*opened); !filled) {
                    LogRow(row);
                    return;
                }
                for (;;) {
                    const PlaceEnd end =
                        PlaceOnceBy(row, w, Form::Plain,
                                    [&](const std::string& final) { return unnamed.Place(final); });
                    if (end == PlaceEnd::Placed)
                        ++m_progress.copiedCount;
                    if (end != PlaceEnd::Renumbered)
                        return;
                }
            }
        }
        const std::string temporary = TemporaryName(FolderOf(w.target), TemporaryKind::File);
        if (!Fetch(row, w, opened, temporary))
            return;
        if (PlaceUnderTarget(row, w, temporary, Form::Plain) == PlaceEnd::Placed)
            ++m_progress.copiedCount;
        else if (!RemoveFile(temporary))
            LogRow(row);
    }

    // The file is packed in a folder of its own beside the target, under the target's name,
    // which the archive keeps for its entry; only a complete archive from a packer that ended
    // with success is moved to the final name. A move takes the source away only then, so a
    // kill at any moment loses nothing. The packer runs while the next works are copied; the
    // work is finished in work order (Retire).
    //
    // A book to convert goes the same way: the EPUB is written in the work's folder, from the
    // source itself (a download is brought there first), and only a complete one is moved to
    // the final name.
    void PackLater(size_t row, const WorkPaths& w, const SourceFile* opened) {
        // A move is a rename, also when packing: to another file system it fails. A converted
        // book is a new file, so its move only removes the source.
        if (m_packing && m_settings.moveFiles && !m_server &&
            !OnOneFileSystem(w.source, FolderOf(w.target))) {
            LogRow(row);
            return;
        }
        PackJob job;
        job.row = row;
        job.paths = w;
        job.folder = TemporaryName(FolderOf(w.target), TemporaryKind::PackingFolder);
        if (!CreateTemporaryFolder(job.folder)) {
            LogRow(row);
            return;
        }
        if (m_packing || m_server) {
            job.staged = JoinPath(job.folder, m_packing ? AfterLastSeparator(w.target)
                                                        : std::string_view(kDownloadedBook));
            if (!Fetch(row, w, opened, job.staged)) {
                RemoveWorkFolder(job);
                return;
            }
        }
        // The packer's slot, once the earlier works leave one.
        WaitForPackers(m_packers - 1, m_packers * kQueuedPerPacker - 1);
        if (m_stopSeen) {
            RemoveWorkFolder(job);
            return;
        }
        if (m_converting)
            StartConversion(job);
        else if (std::optional<ChildProcess> packer =
                     StartPacker(row, job.staged, job.staged + ".zip"))
            job.packer = std::move(*packer);
        else
            job.logged = true;
        Claim(job);
        m_jobs.push_back(std::move(job));
        RetireEnded();
    }

    void StartConversion(PackJob& job) {
        const std::string& from = m_server ? job.staged : job.paths.source;
        job.epub = JoinPath(job.folder, kConvertedBook);
        job.conversion = std::make_unique<Conversion>(g_converter ? g_converter : ConvertBook, from,
                                                      job.epub, m_conversionsEnded);
    }

    // The names a work still packing may take: its archive, its unpacked file and, when
    // moving, its source.
    void Claim(const PackJob& job) {
        m_claims[job.paths.final] = job.row;
        m_claims[job.paths.target] = job.row;
        if (m_settings.moveFiles)
            m_claims[job.paths.source] = job.row;
    }

    void Unclaim(const PackJob& job) {
        for (const std::string* name : {&job.paths.final, &job.paths.target, &job.paths.source}) {
            if (const auto it = m_claims.find(*name); it != m_claims.end() && it->second == job.row)
                m_claims.erase(it);
        }
    }

    size_t RunningPackers() const {
        size_t running = 0;
        for (const PackJob& job : m_jobs)
            running += job.Running() ? 1 : 0;
        return running;
    }

    // Waits, serving the sink every 100 ms, until at most `running` packers run and at most
    // `queued` works wait; false when a stop came first.
    bool WaitForPackers(size_t running, size_t queued) {
        for (;;) {
            RetireEnded();
            if (m_stopSeen)
                return false;
            if (RunningPackers() <= running && m_jobs.size() <= queued)
                return true;
            WaitForOnePacker();
        }
    }

    // Waits up to 100 ms for a packer or a conversion to end, serving the sink when none does.
    void WaitForOnePacker() {
        if (!(m_converting ? WaitForAnyConversion(kPackerPoll) : WaitForAnyPacker(kPackerPoll))) {
            if (m_sink.StopRequested())
                m_stopSeen = true;
            Report();
        }
    }

    bool WaitForAnyPacker(std::chrono::milliseconds timeout) {
        std::vector<ChildProcess*> children;
        for (PackJob& job : m_jobs)
            children.push_back(&job.packer);
        return ChildProcess::WaitForAny(children, timeout).has_value();
    }

    // True when a conversion ended since the last look (an ended packer is reaped; an ended
    // conversion is counted).
    bool WaitForAnyConversion(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_conversionsEnded.mutex);
        const bool ended = m_conversionsEnded.changed.wait_for(
            lock, timeout, [this] { return m_conversionsEnded.count != m_conversionsSeen; });
        m_conversionsSeen = m_conversionsEnded.count;
        return ended;
    }

    // Finishes the works at the front whose packers have ended.
    void RetireEnded() {
        while (!m_stopSeen && !m_jobs.empty() && !m_jobs.front().Running())
            RetireFront();
    }

    // Finishes, in work order, every work up to row, waiting for their packers.
    void RetireUpTo(size_t row) {
        while (!m_stopSeen && !m_jobs.empty() && m_jobs.front().row <= row) {
            if (m_jobs.front().Running())
                WaitForOnePacker();
            else
                RetireFront();
        }
    }

    void RetireFront() {
        PackJob job = std::move(m_jobs.front());
        m_jobs.pop_front();
        Unclaim(job);
        ++m_retiring;
        Retire(job);
        for (const std::string& line : job.linesAfter)
            Log(line);
        --m_retiring;
    }

    void Retire(PackJob& job) {
        if (m_converting) {
            RetireConverted(job);
            return;
        }
        const size_t row = job.row;
        WorkPaths& w = job.paths;
        bool packed = !job.logged && Packed(row, job.packer, job.staged + ".zip");
        // A packer that was stopped (7-Zip's 255, or ended by a signal: a logout signals every
        // process of the session), or that failed once a stop was asked for, drops the work:
        // its unpacked copy is not what the reader asked for.
        const std::optional<int> code = job.packer.ExitCode();
        const bool stopped = code == -1 || code == kPackerStopped;
        if (!packed && !job.logged && (stopped || m_abandoning || m_sink.StopRequested())) {
            RemoveWorkFolder(job);
            return;
        }
        for (;;) {
            const std::string archive = job.staged + ".zip";
            if (!packed) {
                // The unpacked file stays, under the target's own name.
                if (PlaceUnderTarget(row, w, job.staged, Form::Plain) == PlaceEnd::Placed)
                    WorkPlaced(row, w);
                break;
            }
            if (!m_server)
                (void)CopyModificationTime(w.source, archive);
            const PlaceEnd end = PlaceOnce(row, w, archive, Form::Packed);
            if (end == PlaceEnd::Placed)
                WorkPlaced(row, w);
            if (end != PlaceEnd::Renumbered)
                break;
            // The archive's entry takes the new number too: pack again.
            (void)RemoveFile(archive);
            const std::string renamed = JoinPath(job.folder, AfterLastSeparator(w.target));
            if (!RenameFile(job.staged, renamed)) {
                LogRow(row);
                break;
            }
            job.staged = renamed;
            std::optional<ChildProcess> packer = StartPacker(row, job.staged, job.staged + ".zip");
            if (!packer) {
                packed = false;
                continue;
            }
            while (!packer->WaitFor(kPackerPoll)) {
                if (m_sink.StopRequested()) {
                    m_stopSeen = true;
                    packer->Kill();
                }
                Report();
            }
            if (m_stopSeen)
                break;
            packed = Packed(row, *packer, job.staged + ".zip");
            if (!packed && (packer->ExitCode() == -1 || packer->ExitCode() == kPackerStopped))
                break;  // stopped from outside, as above: nothing is placed
        }
        RemoveWorkFolder(job);
    }

    // An ended conversion: its EPUB is placed as a packed archive is, numbered again without
    // being made again (its bytes do not hold its name). A book that cannot be converted is
    // logged and nothing of it is placed, not even the FB2: the target holds only books the
    // reader asked for, and the source stays, also when moving.
    void RetireConverted(PackJob& job) {
        const size_t row = job.row;
        WorkPaths& w = job.paths;
        if (!job.conversion->Outcome().problem.empty()) {
            LogConversion(row);
        } else {
            if (!m_server)
                (void)CopyModificationTime(w.source, job.epub);
            if (PlaceUnderTarget(row, w, job.epub, Form::Converted) == PlaceEnd::Placed)
                WorkPlaced(row, w);
        }
        RemoveWorkFolder(job);
    }

    // A stop. The work in hand, the first still packing, is finished as a run of one work at a
    // time finishes it, if its packer or conversion ends within a second; every other one is
    // ended at once, and those works leave nothing but the log lines of the works before them.
    void Abandon() {
        if (m_jobs.empty())
            return;
        for (size_t i = 1; i < m_jobs.size(); ++i)
            m_jobs[i].End();
        m_abandoning = true;
        PackJob& inHand = m_jobs.front();
        const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
        bool ended = true;
        while (inHand.Running()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                inHand.End();
                ended = false;
                break;
            }
            const auto wait = std::min(left, kPackerPoll);
            if (!(inHand.conversion ? WaitForAnyConversion(wait) : inHand.packer.WaitFor(wait)))
                Report();
        }
        if (ended)
            RetireFront();
        ++m_retiring;
        while (!m_jobs.empty()) {
            PackJob job = std::move(m_jobs.front());
            m_jobs.pop_front();
            job.packer.WaitFor(std::chrono::hours(1));
            job.conversion.reset();
            RemoveWorkFolder(job);
            for (const std::string& line : job.linesAfter)
                Log(line);
        }
        --m_retiring;
        m_claims.clear();
    }

    // The work's packing folder goes; one that stays is a problem of the work.
    void RemoveWorkFolder(const PackJob& job) {
        const Status removed =
            m_converting ? RemoveTemporaryFolder(job.folder, {job.staged, job.epub})
                         : RemoveTemporaryFolder(job.folder, {job.staged, job.staged + ".zip"});
        if (!removed)
            LogRow(job.row);
    }

    // The counts of a stopped run, over the works it reached.
    TransferStatistics CountsSoFar() const {
        return {.copied = m_progress.copiedCount,
                .problems = m_reached - m_progress.copiedCount,
                .doubled = m_progress.doubledCount,
                .missing = m_progress.missingCount};
    }

    void WorkPlaced(size_t row, const WorkPaths& w) {
        ++m_progress.copiedCount;
        if (m_settings.moveFiles && !m_server && !RemoveFile(w.source))
            LogRow(row);
    }

    // Works in one folder follow each other, so the folder made for the last work is not
    // looked at again; one that went away since makes the copy fail, which is logged.
    void MakeTargetFolder(size_t row, std::string_view folder) {
        if (m_madeFolder && folder == *m_madeFolder)
            return;
        m_madeFolder.reset();
        if (!FolderExists(folder) && !MakeFolders(folder)) {
            LogRow(row);
            return;
        }
        m_madeFolder = std::string(folder);
    }

    // The packer started on file; nullopt, logged, when there is none or it cannot start.
    std::optional<ChildProcess> StartPacker(size_t row, const std::string& file,
                                            const std::string& archive) {
        if (!m_packer)
            m_packer = FindPacker(m_catalogue.programFolder);
        if (!m_packer || m_packer->empty()) {
            m_packer = std::string();
            LogRow(row);
            return std::nullopt;
        }
        // -spd: a "*" or "?" in a name is a character, not a pattern that packs other files.
        // A group of its own: a terminal's Ctrl+C or hang-up reaches only us, and we end the
        // packers after the work in hand; when we are killed instead, they die with us.
        auto child = StartProcess(
            *m_packer, {"a", "-spd", "--", PackerArgument(archive), PackerArgument(file)},
            ProcessGroup::Own);
        if (!child) {
            LogRow(row);
            return std::nullopt;
        }
        return std::move(*child);
    }

    // True when the ended packer succeeded and made the archive; a failure is logged and
    // leaves no archive.
    bool Packed(size_t row, const ChildProcess& packer, const std::string& archive) {
        if (packer.ExitCode() == 0 && FileExists(archive))
            return true;
        LogRow(row);
        (void)RemoveFile(archive);
        return false;
    }

    void Report() {
        m_sink.State(m_progress);
        m_sink.Progress(m_progress.percent);
    }

    void Log(const std::string& text) {
        // Lines of a work that follows one still packing wait for it.
        if (m_retiring == 0 && !m_jobs.empty()) {
            m_jobs.back().linesAfter.push_back(text);
            return;
        }
        // The log has no fallback of its own: a log that cannot be written loses the entry.
        (void)AppendErrorLog(m_catalogue.programFolder, text);
    }
    void LogRow(size_t row) {
        ++m_failures;
        Log("Cannot copy file " + std::to_string(row));
    }
    void LogConversion(size_t row) {
        ++m_failures;
        Log("Cannot convert file " + std::to_string(row));
    }

    Catalogue& m_catalogue;
    const Settings& m_settings;
    TransferSink& m_sink;
    const bool m_packing;
    const bool m_converting;
    const Form m_form;  // of every work's final name
    const bool m_server;
    const size_t m_packers;  // packers at most at once
    TransferProgress m_progress;
    std::optional<std::string> m_packer;      // looked up once; "" when there is none
    bool m_stopSeen = false;                  // a stop asked for while waiting for packers
    bool m_abandoning = false;                // the works in hand are finished after a stop
    bool m_indexChanged = false;              // the index changed under the names of a work
    bool m_httpProblemTold = false;           // a missing HTTP library was told
    std::optional<std::string> m_madeFolder;  // the target folder known to exist
    // Before the works, which the conversions' threads tell of their ends through it.
    ConversionsEnded m_conversionsEnded;
    uint64_t m_conversionsSeen = 0;  // the conversions' end count at the last look
    std::deque<PackJob> m_jobs;      // works packing or waiting, in work order
    std::unordered_map<std::string, size_t> m_claims;  // name -> the last work that may take it
    int m_retiring = 0;                                // finishing a work: its lines go out
    int32_t m_failures = 0;                            // "Cannot copy file" entries of this run
    int32_t m_reached = 0;                             // selected works begun
};

}  // namespace

bool IsPacking(const Settings& settings) {
    return settings.compressFB2 && settings.extension == ".fb2" && !IsConverting(settings);
}

EpubOutcome ConvertBook(std::string_view fb2Path, std::string_view epubPath,
                        const std::atomic<bool>* stop) {
    EpubOptions options;
    // The package's date is the book's own, so the same book gives the same bytes.
    if (const Result<int64_t> modified = ModificationSeconds(fb2Path))
        options.modified = *modified;
    options.stop = stop;
    try {
        return ConvertFb2ToEpub(fb2Path, epubPath, options);
    } catch (const std::bad_alloc&) {
        // On a thread of its own, memory that ran out is the book's failure. Callers write into
        // a folder of their own, which goes with whatever the converter left in it.
        return {FailureReport(MakeError(ErrorNumber::Overflow, "няма достатъчно памет"))};
    }
}

bool IsConverting(const Settings& settings) {
    return settings.convertFB2ToEPUB && settings.extension == ".fb2";
}

std::string EpubNameOf(std::string_view fb2Name) {
    std::string name(fb2Name);
    if (name.ends_with(".fb2"))
        name.resize(name.size() - 4);
    return name + ".epub";
}

bool IsLibraryServerSource(const Settings& settings) {
    // An empty address would refuse every source.
    return !settings.libraryAddress.empty() &&
           FoldCase(settings.dirSource).starts_with(FoldCase(settings.libraryAddress));
}

void SetPackingProcesses(size_t count) {
    g_packingProcesses = count;
}

void SetBookConverter(BookConverter converter) {
    g_converter = converter;
}

TransferOutcome RunTransfer(Catalogue& catalogue, const Settings& settings, TransferSink& sink) {
    return Run(catalogue, settings, sink).Go();
}

}  // namespace pf
