#include "transfer/transfer_run.h"

#include <cmath>
#include <string>
#include <vector>

#include "base/text.h"
#include "filter/filter_run.h"
#include "naming/cleanup.h"
#include "naming/source_path.h"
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
        return {TransferEnd::Completed, statistics};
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
        p.finalPath = FinalOf(p.targetPath);
        if (m_settings.copyDoubledFiles && FileExists(p.finalPath))
            NumberDuplicate();
        if (FileExists(p.finalPath)) {
            ++p.doubledCount;
            const std::string source = m_server ? p.sourcePath : NativePath(p.sourcePath);
            Log("Doubled file " + source + " to " + NativePath(p.finalPath));
            return;
        }
        if (!m_server && !FileExists(p.sourcePath)) {
            ++p.missingCount;
            return;
        }
        // A transfer that reports success has put the file in place; only a failed one needs
        // a look (a rename onto an existing file still leaves a file of the name).
        if (!BringOver(row) && !FileExists(p.targetPath))
            return;
        ++p.copiedCount;
        if (m_packing)
            Pack(row);
    }

    std::string FinalOf(const std::string& target) const {
        return m_packing ? target + ".zip" : target;
    }

    void NumberDuplicate() {
        TransferProgress& p = m_progress;
        const std::string_view ext = m_settings.extension;
        for (int k = 1; k <= kMaxCandidates; ++k) {
            p.candidatePath = NumberedName(p.targetPath, ext, k);
            p.finalPath = FinalOf(p.candidatePath);
            if (!FileExists(p.finalPath)) {
                p.targetPath = p.candidatePath;
                p.shownFileName = AfterLastSeparator(p.targetPath);
                return;
            }
        }
    }

    // True when the file is in place under TargetPath.
    bool BringOver(size_t row) {
        const TransferProgress& p = m_progress;
        MakeTargetFolder(row, FolderPart(p.targetPath));
        if (m_server) {
            // A failed download leaves no file and no log entry.
            return DownloadUrl(p.sourcePath, p.targetPath, false,
                               [this] { return m_sink.StopRequested(); });
        }
        // A move never replaces a file of the name: the rename fails, is logged, and the file
        // that was there counts (and is packed); the source stays where it was.
        const Status done = m_settings.moveFiles ? RenameFileKeeping(p.sourcePath, p.targetPath)
                                                 : CopyFileReplacing(p.sourcePath, p.targetPath);
        if (!done)
            LogRow(row);
        return done.ok();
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

    void Pack(size_t row) {
        const std::string& target = m_progress.targetPath;
        const std::string archive = target + ".zip";
        if (!m_packer)
            m_packer = FindPacker(m_catalogue.programFolder);
        if (!m_packer || m_packer->empty()) {
            m_packer = std::string();
            LogRow(row);
            return;
        }
        // -spd: a "*" or "?" in a name is a character, not a pattern that packs other files.
        auto child = StartProcess(
            *m_packer, {"a", "-spd", "--", PackerArgument(archive), PackerArgument(target)});
        if (!child) {
            LogRow(row);
            return;
        }
        while (!child->WaitFor(kPackerPoll)) {
            if (m_sink.StopRequested())
                m_stopSeen = true;
            Report();
        }
        if (FileExists(archive) && !RemoveFile(target))
            LogRow(row);
    }

    void Report() {
        m_sink.State(m_progress);
        m_sink.Progress(m_progress.percent);
    }

    void Log(const std::string& text) {
        // The log has no fallback of its own: a log that cannot be written loses the entry.
        (void)AppendErrorLog(m_catalogue.programFolder, text);
    }
    void LogRow(size_t row) { Log("Cannot copy file " + std::to_string(row)); }

    Catalogue& m_catalogue;
    const Settings& m_settings;
    TransferSink& m_sink;
    const bool m_packing;
    const bool m_server;
    TransferProgress m_progress;
    std::optional<std::string> m_packer;      // looked up once; "" when there is none
    bool m_stopSeen = false;                  // a stop asked for while the packer ran
    std::optional<std::string> m_madeFolder;  // the target folder known to exist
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
