#include "transfer/transfer_run.h"

#include <cmath>
#include <string>
#include <vector>

#include "base/text.h"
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
constexpr std::string_view kStoppedText = "Процесът е спрян от потребителя.";
constexpr std::string_view kStopTitle = "Стоп";

// The numbered names of duplicate numbering end here; all taken means the work is a repeat.
constexpr int kMaxCandidates = 1000000;
// Beyond this a weight sum is no longer exact in a double; treated as an arithmetic failure.
constexpr double kMaxWeight = 9.0e15;
constexpr std::chrono::milliseconds kPackerPoll{100};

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

class Run {
  public:
    Run(Catalogue& catalogue, const Settings& settings, TransferSink& sink)
        : m_catalogue(catalogue),
          m_settings(settings),
          m_sink(sink),
          m_packing(IsPacking(settings)),
          m_server(IsServerSource(settings.dirSource)) {}

    TransferOutcome Go() {
        if (m_sink.StopRequested())
            return {TransferEnd::NotStarted, {}};
        m_sink.Heading(m_settings.moveFiles ? kMoveHeading : kCopyHeading);
        if (!Checks())
            return {TransferEnd::CheckFailed, {}};
        // What a killed run left in the target goes before this one adds its own.
        SweepStaleTemporaries(InternalPath(m_settings.dirTarget));
        SizingPass();
        m_progress.startTime = m_sink.Now();
        m_sink.Started(m_progress);
        if (!MainPass()) {
            m_sink.Tell(Message(kStoppedText, kStopTitle, MessageIcon::None));
            return {TransferEnd::Stopped, {}};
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
        return true;
    }

    // Adds the row's weight, brought to the nearest whole number; a weight that cannot be
    // added is logged and left out.
    void AddWeight(int64_t& sum, size_t row) {
        const double value =
            static_cast<double>(sum) + NumberValue(m_catalogue.works.Cell(row, Column::Weight));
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
            if (IsSelected(m_catalogue, row))
                HandleWork(row);
            if (m_stopSeen || m_sink.StopRequested())
                return false;
            if (m_progress.totalWeight > 0)
                m_progress.percent = PercentOf(m_progress.doneWeight, m_progress.totalWeight);
            Report();
        }
        return true;
    }

    void HandleWork(size_t row) {
        TransferProgress& p = m_progress;
        AddWeight(p.doneWeight, row);
        SourceTarget paths = ResolveSourcePath(m_catalogue, m_settings, row);
        p.sourcePath = std::move(paths.source);
        p.targetPath = std::move(paths.target);
        p.shownFileName = AfterLastSeparator(p.targetPath);
        p.finalPath = FinalOf(p.targetPath, m_packing);
        m_plainTarget = p.targetPath;
        m_nextNumber = 1;
        if (m_settings.copyDoubledFiles && FileExists(p.finalPath))
            NumberDuplicate(m_packing);
        if (FileExists(p.finalPath)) {
            Doubled();
            return;
        }
        if (!m_server && !FileExists(p.sourcePath)) {
            ++p.missingCount;
            return;
        }
        MakeTargetFolder(row, FolderOf(p.targetPath));
        if (m_packing)
            PackAndPlace(row);
        else
            BringAndPlace(row);
    }

    static std::string FinalOf(const std::string& target, bool archive) {
        return archive ? target + ".zip" : target;
    }

    // A folder part never empty, so a temporary beside the target stays beside it.
    static std::string FolderOf(std::string_view path) {
        const std::string_view folder = FolderPart(path);
        return folder.empty() ? std::string(".\\") : std::string(folder);
    }

    // Takes the next numbered name whose final name is free; false when all are taken, with
    // FinalPath at the last candidate.
    bool NumberDuplicate(bool archive) {
        TransferProgress& p = m_progress;
        const std::string_view ext = m_settings.extension;
        for (int k = m_nextNumber; k <= kMaxCandidates; ++k) {
            p.candidatePath = NumberedName(m_plainTarget, ext, k);
            p.finalPath = FinalOf(p.candidatePath, archive);
            if (!FileExists(p.finalPath)) {
                m_nextNumber = k + 1;
                p.targetPath = p.candidatePath;
                p.shownFileName = AfterLastSeparator(p.targetPath);
                return true;
            }
        }
        m_nextNumber = kMaxCandidates + 1;
        return false;
    }

    void Doubled() {
        TransferProgress& p = m_progress;
        ++p.doubledCount;
        const std::string source = m_server ? p.sourcePath : NativePath(p.sourcePath);
        Log("Doubled file " + source + " to " + NativePath(p.finalPath));
    }

    enum class PlaceEnd { Placed, Repeat, Failed, Renumbered };

    // One try at moving the file at `from` to TargetPath (or its archive name) without ever
    // replacing a file. A name taken since it was looked at (by another run) means the next
    // number, Renumbered, or a repeat.
    PlaceEnd PlaceOnce(size_t row, const std::string& from, bool archive) {
        TransferProgress& p = m_progress;
        p.finalPath = FinalOf(p.targetPath, archive);
        const Result<Placed> placed = PlaceWithoutReplacing(from, p.finalPath);
        if (!placed) {
            LogRow(row);
            return PlaceEnd::Failed;
        }
        if (*placed == Placed::Done)
            return PlaceEnd::Placed;
        if (m_settings.copyDoubledFiles && NumberDuplicate(archive))
            return PlaceEnd::Renumbered;
        Doubled();
        return PlaceEnd::Repeat;
    }

    PlaceEnd PlaceUnderTarget(size_t row, const std::string& from, bool archive) {
        for (;;) {
            const PlaceEnd end = PlaceOnce(row, from, archive);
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
    bool Fetch(size_t row, const std::string& to) {
        const TransferProgress& p = m_progress;
        if (m_server) {
            // Downloaded under a short name first: the download's own temporary is made from
            // the name it is given, which must leave room within 255 bytes. A missing HTTP
            // library is told once.
            const std::string part = TemporaryName(FolderOf(to), ".part");
            if (!DownloadUrl(p.sourcePath, part, false,
                             [this] { return m_sink.StopRequested(); })) {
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
        if (const Status copied = CopyFileNew(p.sourcePath, to); !copied) {
            LogRow(row);
            return false;
        }
        return true;
    }

    void BringAndPlace(size_t row) {
        TransferProgress& p = m_progress;
        if (m_settings.moveFiles && !m_server) {
            // The rename is the move: a name taken leaves the source where it was.
            if (PlaceUnderTarget(row, p.sourcePath, false) == PlaceEnd::Placed)
                ++p.copiedCount;
            return;
        }
        const std::string temporary = TemporaryName(FolderOf(p.targetPath), ".tmp");
        if (!Fetch(row, temporary))
            return;
        if (PlaceUnderTarget(row, temporary, false) == PlaceEnd::Placed)
            ++p.copiedCount;
        else
            (void)RemoveFile(temporary);
    }

    // The file is packed in a folder of its own beside the target, under the target's name,
    // which the archive keeps for its entry; only a complete archive from a packer that ended
    // with success is moved to the final name. A move takes the source away only then, so a
    // kill at any moment loses nothing.
    void PackAndPlace(size_t row) {
        TransferProgress& p = m_progress;
        // A move is a rename, also when packing: to another file system it fails.
        if (m_settings.moveFiles && !m_server &&
            !OnOneFileSystem(p.sourcePath, FolderOf(p.targetPath))) {
            LogRow(row);
            return;
        }
        const std::string work = TemporaryName(FolderOf(p.targetPath), ".dir");
        if (!CreatePrivateFolder(work)) {
            LogRow(row);
            return;
        }
        std::string staged = JoinPath(work, AfterLastSeparator(p.targetPath));
        if (Fetch(row, staged)) {
            for (;;) {
                const std::string archive = staged + ".zip";
                if (!RunPacker(row, staged, archive)) {
                    // The unpacked file stays, under the target's own name.
                    if (PlaceUnderTarget(row, staged, false) == PlaceEnd::Placed)
                        WorkPlaced(row);
                    break;
                }
                if (!m_server)
                    (void)CopyModificationTime(p.sourcePath, archive);
                const PlaceEnd end = PlaceOnce(row, archive, true);
                if (end == PlaceEnd::Placed)
                    WorkPlaced(row);
                if (end != PlaceEnd::Renumbered)
                    break;
                // The archive's entry takes the new number too: pack again.
                (void)RemoveFile(archive);
                const std::string renamed = JoinPath(work, AfterLastSeparator(p.targetPath));
                if (!RenameFile(staged, renamed)) {
                    LogRow(row);
                    break;
                }
                staged = renamed;
            }
        }
        RemoveTree(work);
    }

    void WorkPlaced(size_t row) {
        ++m_progress.copiedCount;
        if (m_settings.moveFiles && !m_server && !RemoveFile(m_progress.sourcePath))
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

    // True when the packer ended with success and made the archive; a failure is logged and
    // leaves no archive.
    bool RunPacker(size_t row, const std::string& file, const std::string& archive) {
        if (!m_packer)
            m_packer = FindPacker(m_catalogue.programFolder);
        if (!m_packer || m_packer->empty()) {
            m_packer = std::string();
            LogRow(row);
            return false;
        }
        // -spd: a "*" or "?" in a name is a character, not a pattern that packs other files.
        auto child = StartProcess(
            *m_packer, {"a", "-spd", "--", PackerArgument(archive), PackerArgument(file)});
        if (!child) {
            LogRow(row);
            return false;
        }
        while (!child->WaitFor(kPackerPoll)) {
            if (m_sink.StopRequested())
                m_stopSeen = true;
            Report();
        }
        if (child->ExitCode() == 0 && FileExists(archive))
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
        // The log has no fallback of its own: a log that cannot be written loses the entry.
        (void)AppendErrorLog(m_catalogue.programFolder, text);
    }
    void LogRow(size_t row) {
        ++m_failures;
        Log("Cannot copy file " + std::to_string(row));
    }

    Catalogue& m_catalogue;
    const Settings& m_settings;
    TransferSink& m_sink;
    const bool m_packing;
    const bool m_server;
    TransferProgress m_progress;
    std::optional<std::string> m_packer;      // looked up once; "" when there is none
    bool m_stopSeen = false;                  // a stop asked for while the packer ran
    bool m_httpProblemTold = false;           // a missing HTTP library was told
    std::optional<std::string> m_madeFolder;  // the target folder known to exist
    std::string m_plainTarget;                // TargetPath before numbering
    int m_nextNumber = 1;                     // the next number to try for it
    int32_t m_failures = 0;                   // "Cannot copy file" entries of this run
};

}  // namespace

bool IsPacking(const Settings& settings) {
    return settings.compressFB2 && settings.extension == ".fb2";
}

bool IsLibraryServerSource(const Settings& settings) {
    // An empty address would refuse every source.
    return !settings.libraryAddress.empty() &&
           FoldCase(settings.dirSource).starts_with(FoldCase(settings.libraryAddress));
}

TransferOutcome RunTransfer(Catalogue& catalogue, const Settings& settings, TransferSink& sink) {
    return Run(catalogue, settings, sink).Go();
}

}  // namespace pf
