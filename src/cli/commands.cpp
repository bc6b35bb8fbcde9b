#include "cli/commands.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "base/cp1251.h"
#include "base/parallel.h"
#include "base/terminal_text.h"
#include "base/text.h"
#include "catalogue/catalogue.h"
#include "catalogue/first_start.h"
#include "catalogue/index_commit.h"
#include "catalogue/load_catalogue.h"
#include "catalogue/rebuild.h"
#include "cli/command_line.h"
#include "cli/progress_bar.h"
#include "cli/serve_command.h"
#include "cli/settings_lines.h"
#include "config/ini.h"
#include "config/saved_filters.h"
#include "config/settings.h"
#include "criteria/criteria.h"
#include "filter/filter_run.h"
#include "naming/source_path.h"
#include "naming/templates.h"
#include "platform/commit.h"
#include "platform/files.h"
#include "platform/instance_lock.h"
#include "platform/interrupt.h"
#include "platform/locale.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/program_folder.h"
#include "results/book_look.h"
#include "results/list_export.h"
#include "results/result_list.h"
#include "results/sort_keys.h"
#include "results/work_records.h"
#include "transfer/error_log.h"
#include "transfer/transfer_plan.h"
#include "transfer/transfer_run.h"

namespace pf::cli {
namespace {

constexpr std::string_view kLoadFailedText = "Каталогът не може да бъде зареден.";
constexpr std::string_view kRunRebuildText =
    "Създайте индекса от файловете за импорт с командата rebuild.";
constexpr std::string_view kNoWorkText = "В каталога няма произведение с номер ";
constexpr std::string_view kNotCreatedHint =
    "Не. Опцията --create-target позволява директорията-цел да бъде създадена.";
constexpr std::string_view kNoBookText = "Файлът не съществува:";
constexpr std::string_view kNotConvertedText = "Книгата не може да бъде конвертирана.";
constexpr std::string_view kEpubExistsText = "EPUB файлът вече съществува:";
constexpr std::string_view kForceHint = "Опцията --force позволява той да бъде заменен.";

void PrintLine(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
}

// What a command told on standard error, and whether it printed its own JSON record, for the
// JSON object that a failure of a --json command prints.
struct Report {
    std::string told;
    bool recordPrinted = false;
};

// The command's context: the program folder and the streams.
struct Context {
    const Invocation& invocation;
    const Console& console;
    std::string folder;  // internal form
    Report& report;

    std::string UserIniPath() const { return JoinPath(folder, kUserIniName); }
    // A message on standard error.
    void Tell(std::string_view text) const {
        PrintText(console.err, text);
        if (!report.told.empty())
            report.told += '\n';
        report.told += text;
    }
    int Fail(std::string_view text) const {
        Tell(text);
        return kExitFailure;
    }
    // A writing command holds the program folder's writer lock while it runs; a second writer
    // says so and ends at once.
    std::optional<InstanceLock> HoldWriterLock() const {
        auto lock = InstanceLock::TryAcquireWriter(folder);
        if (!lock)
            Fail(std::string(kWriterBusyText) + "\n" + NativePath(folder));
        return lock;
    }
};

// The start-up's load; a failure is printed, with the way out when the index is missing.
std::optional<Catalogue> LoadCatalogue(const Context& context) {
    CatalogueLoad load = pf::LoadCatalogue(context.folder, UserDecimalSeparator());
    if (const std::optional<LoadFailure>& failure = load.failure) {
        std::string text = std::string(kLoadFailedText) + "\n" + FailureReport(failure->error);
        if (failure->step == LoadStep::Index) {
            const std::string rebuild =
                "pavrenta.filter-cli --dir " + ShellWord(NativePath(context.folder)) + " rebuild";
            text +=
                "\n" + std::string(kRunRebuildText) + "\n" + NoIndexAdvice(context.folder, rebuild);
        }
        context.Fail(text);
        return std::nullopt;
    }
    return std::move(load.catalogue);
}

// The user's settings. A settings file that is there but cannot be read (a folder, a named
// pipe, a file of gigabytes) ends the command with the reason: its defaults would make a run
// the user did not ask for.
std::optional<Settings> LoadUserSettings(const Context& context) {
    const std::string path = context.UserIniPath();
    if (FileExists(path) || FolderExists(path)) {
        if (auto read = ReadFileBytes(path, kMaxIniFileBytes); !read) {
            context.Fail(FailureReport(read.error()));
            return std::nullopt;
        }
    }
    return LoadSettings(path, context.folder);
}

// The criteria of the command line, over the saved ones or a named filter when asked; nothing
// (with the message printed) when the named filter is not there or cannot be read.
std::optional<Criteria> CommandCriteria(const Context& context, const Settings& saved) {
    if (auto name = context.invocation.Value("filter")) {
        auto filters = SavedFilters::Load(context.folder);
        if (!filters) {
            context.Fail(FailureReport(filters.error()));
            return std::nullopt;
        }
        const Result<Criteria> named = filters->Find(*name);
        if (!named) {
            context.Fail(named.error().description);
            return std::nullopt;
        }
        return CriteriaOf(context.invocation, *named);
    }
    const bool fromSaved = context.invocation.Flag("saved-criteria");
    return CriteriaOf(context.invocation, fromSaved ? saved.criteria : Criteria{});
}

// The filter run; false (with the message printed) when the dates are wrong.
bool Filter(const Context& context, Catalogue& catalogue, Criteria& criteria) {
    FilterOutcome outcome = RunFilter(catalogue, criteria);
    if (!outcome.applied)
        context.Fail(outcome.message.text);
    return outcome.applied;
}

class RebuildProgress : public RebuildSink {
  public:
    explicit RebuildProgress(ProgressBar& bar) : m_bar(bar) {}
    void Progress(double percent) override { m_bar.Show(percent, m_phase); }
    void Phase(std::string_view label) override {
        if (label != "none")
            m_phase = RebuildPhaseText(label);
    }

  private:
    ProgressBar& m_bar;
    std::string m_phase;
};

int RunRebuild(const Context& context) {
    const auto lock = context.HoldWriterLock();
    if (!lock)
        return kExitFailure;
    ProgressBar bar(context.console.err, context.console.errIsTerminal);
    RebuildProgress sink(bar);
    const RebuildOutcome outcome = Rebuild(context.folder, sink, UserDecimalSeparator());
    bar.Finish();
    if (!outcome.succeeded)
        return context.Fail(outcome.message.text);
    PrintText(context.console.out, outcome.message.text);
    return kExitSuccess;
}

int RunCount(const Context& context) {
    std::optional<Catalogue> catalogue = LoadCatalogue(context);
    if (!catalogue)
        return kExitFailure;
    const std::optional<Settings> saved =
        context.invocation.Flag("saved-criteria") ? LoadUserSettings(context) : Settings{};
    if (!saved)
        return kExitFailure;
    std::optional<Criteria> criteria = CommandCriteria(context, *saved);
    if (!criteria || !Filter(context, *catalogue, *criteria))
        return kExitFailure;
    PrintLine(context.console.out, std::to_string(MatchTotal(*catalogue)));
    return kExitSuccess;
}

// The selected rows in work-number order, or in the order of a sort option; the first `limit`.
std::vector<size_t> ListedRows(const Catalogue& catalogue, std::optional<size_t> sortKey,
                               size_t limit) {
    std::vector<size_t> rows = SelectedRows(catalogue, std::numeric_limits<size_t>::max());
    if (sortKey)
        return SortRows(catalogue.works, rows, static_cast<SortOption>(*sortKey),
                        catalogue.decimalSeparator, limit);
    if (limit < rows.size())
        rows.resize(limit);
    return rows;
}

constexpr size_t kPrefetch = 8;

// The start of a row's cells and its later cells, which lie in the next cache line or so.
void PrefetchRow(const WorkTable& works, size_t row) {
    __builtin_prefetch(works.Raw(row, Id).data());
    __builtin_prefetch(works.Raw(row, Labels).data());
}

// The lines of the rows in their order. A line depends on its row alone (expanding a work
// changes nothing but the mark of that row's empty Books cell), so blocks of rows are expanded
// on several threads and printed in order as they are done.
void PrintListLines(std::FILE* out, Catalogue& catalogue, const Settings& settings,
                    const std::vector<size_t>& rows, const std::string& nameTemplate) {
    constexpr size_t kBlock = 4096;
    constexpr size_t kAhead = 64;  // blocks made before the printer has taken them
    const size_t blocks = (rows.size() + kBlock - 1) / kBlock;
    auto expandBlock = [&](size_t b) {
        std::string text;
        text.reserve(kBlock * 128);
        const size_t end = std::min(rows.size(), (b + 1) * kBlock);
        for (size_t i = b * kBlock; i < end; ++i) {
            // A sorted list reads its rows anywhere in the table: the row a few lines on is
            // asked for ahead.
            if (i + kPrefetch < end)
                PrefetchRow(catalogue.works, rows[i + kPrefetch]);
            AppendForTerminal(text,
                              ExpandTemplate(catalogue, settings, rows[i], nameTemplate, false));
            text += '\n';
        }
        return text;
    };
    // Every core expands while the calling thread prints the blocks in their order, at most
    // kAhead of them made before it has taken them; one core, or one block, is done in turn.
    const size_t cores = ThreadsUpTo(16);
    const size_t threads = blocks < 2 || cores < 2 ? 0 : cores;
    std::vector<std::string> done(blocks);
    const std::unique_ptr<std::atomic<bool>[]> ready(new std::atomic<bool>[blocks] {});
    size_t printed = 0;
    const TaskWatch printer{[&](size_t) {
                                for (; printed < blocks && ready[printed].load(); ++printed) {
                                    std::string text = std::move(done[printed]);
                                    std::fwrite(text.data(), 1, text.size(), out);
                                }
                                return printed;
                            },
                            std::chrono::milliseconds(20), kAhead};
    RunTasks(blocks, TaskShare{threads, &printer}, [&](size_t b) {
        done[b] = expandBlock(b);
        ready[b].store(true);
    });
}

int RunList(const Context& context) {
    std::optional<Catalogue> catalogue = LoadCatalogue(context);
    if (!catalogue)
        return kExitFailure;
    std::optional<Settings> loaded = LoadUserSettings(context);
    if (!loaded)
        return kExitFailure;
    Settings settings = std::move(*loaded);
    if (std::optional<Criteria> criteria = CommandCriteria(context, settings))
        settings.criteria = std::move(*criteria);
    else
        return kExitFailure;
    if (!Filter(context, *catalogue, settings.criteria))
        return kExitFailure;
    const std::string nameTemplate =
        context.invocation.Value("template").value_or(StoredListTemplate(context.UserIniPath()));
    const std::vector<size_t> rows =
        ListedRows(*catalogue, context.invocation.SortKey(),
                   context.invocation.Limit().value_or(std::numeric_limits<size_t>::max()));
    switch (context.invocation.Format()) {
        case ListFormat::Lines:
            PrintListLines(context.console.out, *catalogue, settings, rows, nameTemplate);
            break;
        case ListFormat::Json:
            for (size_t row : rows)
                PrintLine(context.console.out, WorkJson(catalogue->works, row));
            break;
        case ListFormat::Tsv:
            PrintLine(context.console.out, WorkTsvHeader());
            for (size_t row : rows)
                PrintLine(context.console.out, WorkTsvLine(catalogue->works, row));
            break;
    }
    return kExitSuccess;
}

// Keeps the messages of an operation, to print them once it has ended.
class CollectingSink : public Sink {
  public:
    void Tell(const UserMessage& message) override { messages.push_back(message); }
    std::vector<UserMessage> messages;
};

int RunExport(const Context& context) {
    const auto lock = context.HoldWriterLock();
    if (!lock)
        return kExitFailure;
    std::optional<Catalogue> catalogue = LoadCatalogue(context);
    if (!catalogue)
        return kExitFailure;
    std::optional<Settings> loaded = LoadUserSettings(context);
    if (!loaded)
        return kExitFailure;
    Settings settings = std::move(*loaded);
    if (std::optional<Criteria> criteria = CommandCriteria(context, settings))
        settings.criteria = std::move(*criteria);
    else
        return kExitFailure;
    if (!Filter(context, *catalogue, settings.criteria))
        return kExitFailure;
    ExportForm form = ExportForm::List;
    switch (context.invocation.Form()) {
        case ExportFormOption::Plain:
            form = ExportForm::List;
            break;
        case ExportFormOption::Mobi:
            form = ExportForm::MobiPaths;
            break;
        case ExportFormOption::Target:
            form = ExportForm::TargetMobiPaths;
            break;
    }
    CollectingSink sink;
    const Status written = ExportList(*catalogue, settings, form, sink);
    if (!written)
        return context.Fail(FailureReport(written.error()));
    for (const UserMessage& message : sink.messages)
        PrintText(context.console.out, message.text);
    return kExitSuccess;
}

class CopySink : public TransferSink {
  public:
    CopySink(const Context& context, ProgressBar& bar, bool createTarget)
        : m_context(context), m_bar(bar), m_createTarget(createTarget) {}

    bool StopRequested() override { return InterruptRequested(); }
    void Tell(const UserMessage& message) override {
        m_bar.Finish();
        m_context.Tell(message.text);
    }
    bool Ask(const UserMessage& question) override {
        if (!m_createTarget) {
            m_bar.Finish();
            m_context.Tell(question.text);
            m_context.Tell(kNotCreatedHint);
        }
        return m_createTarget;
    }
    void State(const TransferProgress& progress) override {
        m_bar.Show(progress.percent, progress.shownFileName);
    }

  private:
    const Context& m_context;
    ProgressBar& m_bar;
    bool m_createTarget;
};

// A folder option typed on the command line is taken from the current folder, as a shell
// user expects; a server address stays as it is, and so does the library's own in any letter
// case, for the run to refuse as typed.
void MakeTypedFoldersAbsolute(const Invocation& invocation, Settings& settings) {
    if (invocation.Value("dir-source") && !IsServerSource(settings.dirSource) &&
        !IsLibraryServerSource(settings) && !settings.dirSource.empty())
        settings.dirSource = NativePath(AbsoluteFolder(settings.dirSource));
    if (invocation.Value("dir-target") && !settings.dirTarget.empty())
        settings.dirTarget = NativePath(AbsoluteFolder(settings.dirTarget));
}

int PrintDryRun(const Context& context, Catalogue& catalogue, const Settings& settings) {
    for (const PlannedCopy& copy : PlanTransfer(catalogue, settings))
        PrintLine(context.console.out, ForTerminal(copy.source) + "\t" + ForTerminal(copy.target));
    return kExitSuccess;
}

// The lines the error log got after it had `size` bytes: this run's problems.
std::vector<std::string> LogLinesAfter(const std::string& logPath, uint64_t size) {
    std::vector<std::string> lines;
    // Only the run's own part is read, and no more of it than a report can show.
    constexpr uint64_t kMostBytes = uint64_t{16} << 20;
    auto log = RandomAccessFile::Open(logPath);
    if (!log || log->Size() <= size)
        return lines;
    std::string bytes(static_cast<size_t>(std::min(log->Size() - size, kMostBytes)), '\0');
    auto read = log->ReadAt(size, bytes.data(), bytes.size());
    if (!read)
        return lines;
    bytes.resize(*read);
    const std::string text = cp1251::Decode(bytes);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

std::string CopyJson(const TransferStatistics& s, const std::vector<std::string>& problems) {
    std::string json = "{\"copied\":" + std::to_string(s.copied) +
                       ",\"problems\":" + std::to_string(s.problems) +
                       ",\"doubled\":" + std::to_string(s.doubled) +
                       ",\"missing\":" + std::to_string(s.missing) + ",\"log\":[";
    for (size_t i = 0; i < problems.size(); ++i)
        json += (i ? "," : "") + JsonString(problems[i]);
    return json + "]}";
}

int RunCopy(const Context& context) {
    std::optional<InstanceLock> lock;
    if (!context.invocation.Flag("dry-run")) {
        lock = context.HoldWriterLock();
        if (!lock)
            return kExitFailure;
    }
    std::optional<Catalogue> catalogue = LoadCatalogue(context);
    if (!catalogue)
        return kExitFailure;
    std::optional<Settings> loaded = LoadUserSettings(context);
    if (!loaded)
        return kExitFailure;
    Settings settings = std::move(*loaded);
    ApplyTransferOptions(context.invocation, settings);
    MakeTypedFoldersAbsolute(context.invocation, settings);
    if (std::optional<Criteria> criteria = CommandCriteria(context, settings))
        settings.criteria = std::move(*criteria);
    else
        return kExitFailure;
    if (!Filter(context, *catalogue, settings.criteria))
        return kExitFailure;
    if (context.invocation.Flag("dry-run"))
        return PrintDryRun(context, *catalogue, settings);

    // Ctrl+C, SIGTERM and a closed terminal's SIGHUP ask the transfer to stop after the work in
    // hand, as the Stop button does; the counts so far are printed all the same.
    InterruptCatcher interrupt;
    ProgressBar bar(context.console.err, context.console.errIsTerminal);
    CopySink sink(context, bar, context.invocation.Flag("create-target"));
    const std::string logPath = JoinPath(context.folder, kErrorLogName);
    const uint64_t logSizeBefore = FileSize(logPath).ok() ? *FileSize(logPath) : 0;
    const TransferOutcome outcome = RunTransfer(*catalogue, settings, sink);
    bar.Finish();
    const bool stopped = outcome.end == TransferEnd::Stopped;
    if (outcome.end != TransferEnd::Completed && !stopped)
        return kExitFailure;
    const int status = stopped                 ? kExitFailure
                       : outcome.HadProblems() ? kExitProblems
                                               : kExitSuccess;
    const TransferStatistics& s = outcome.statistics;
    if (context.invocation.Flag("json")) {
        PrintLine(context.console.out, CopyJson(s, LogLinesAfter(logPath, logSizeBefore)));
        context.report.recordPrinted = true;
        return status;
    }
    PrintLine(context.console.out, "copied " + std::to_string(s.copied));
    PrintLine(context.console.out, "problems " + std::to_string(s.problems));
    PrintLine(context.console.out, "doubled " + std::to_string(s.doubled));
    PrintLine(context.console.out, "missing " + std::to_string(s.missing));
    return status;
}

// The work's fields, one "name: value" line each, lists as they are kept.
constexpr std::pair<std::string_view, Column> kShownFields[] = {
    {"Номер", Id},
    {"Автори", Authors},
    {"Националност", Countries},
    {"Поредица", Series},
    {"Номер в поредицата", SeriesNumber},
    {"Заглавие", Title},
    {"Година", Year},
    {"Преводачи", Translators},
    {"Форма", Form},
    {"Етикети", Labels},
    {"Гласове", Votes},
    {"Оценка", Rating},
    {"Книги", Books},
    {"Добавено", Added},
};

// The catalogue for a command about one work; nothing (with the message printed) when it
// cannot be loaded or has no such work.
std::optional<Catalogue> LoadForWork(const Context& context) {
    std::optional<Catalogue> catalogue = LoadCatalogue(context);
    const size_t work = context.invocation.Work();
    if (catalogue && work > catalogue->works.WorkCount()) {
        context.Fail(std::string(kNoWorkText) + std::to_string(work) + ".");
        return std::nullopt;
    }
    return catalogue;
}

int RunShow(const Context& context) {
    std::optional<Catalogue> catalogue = LoadForWork(context);
    if (!catalogue)
        return kExitFailure;
    const size_t work = context.invocation.Work();
    std::optional<Settings> loaded = LoadUserSettings(context);
    if (!loaded)
        return kExitFailure;
    Settings settings = std::move(*loaded);
    ApplyTransferOptions(context.invocation, settings);
    MakeTypedFoldersAbsolute(context.invocation, settings);
    // Every text of the catalogue and the book goes out with its control characters escaped.
    for (const auto& [name, column] : kShownFields)
        PrintLine(context.console.out,
                  std::string(name) + ": " + ForTerminal(catalogue->works.Text(work, column)));
    const BookLook look = LookInsideBook(*catalogue, settings, work);
    if (!look.path.empty())
        PrintLine(context.console.out, "Файл: " + ForTerminal(NativePath(look.path)) + " (" +
                                           std::to_string(look.info.fileSize) + " байта)");
    if (!look.info.genres.empty()) {
        std::string genres;
        for (const std::string& genre : look.info.genres)
            genres += (genres.empty() ? "" : ", ") + ForTerminal(genre);
        PrintLine(context.console.out, "Жанрове: " + genres);
    }
    if (!look.info.cover.empty())
        PrintLine(context.console.out, "Корица: " + ForTerminal(look.info.coverType) + ", " +
                                           std::to_string(look.info.cover.size()) + " байта");
    // Its paragraphs are its lines.
    if (!look.info.annotation.empty())
        PrintLine(context.console.out,
                  "Анотация:\n" + ForTerminal(look.info.annotation, LineFeeds::Keep));
    if (!look.info.problem.empty())
        PrintLine(context.console.out, ForTerminal(look.info.problem));
    return kExitSuccess;
}

int RunExpand(const Context& context) {
    std::optional<Catalogue> catalogue = LoadForWork(context);
    if (!catalogue)
        return kExitFailure;
    const size_t work = context.invocation.Work();
    // The criteria are empty here, as everywhere unless given: <SLABEL> shows its default.
    const Settings settings;
    PrintLine(context.console.out, ForTerminal(ExpandTemplate(
                                       *catalogue, settings, work, context.invocation.arguments[0],
                                       context.invocation.Flag("normalize"))));
    return kExitSuccess;
}

int RunMatch(const Context& context) {
    const CompiledCriterion criterion(context.invocation.arguments[0],
                                      context.invocation.Flag("numeric"));
    const bool matches = criterion.MatchesText(context.invocation.arguments[1]);
    PrintLine(context.console.out, matches ? "true" : "false");
    return kExitSuccess;
}

int RunSettings(const Context& context) {
    const std::optional<Settings> settings = LoadUserSettings(context);
    if (!settings)
        return kExitFailure;
    for (const std::string& line : SettingsLines(*settings))
        PrintLine(context.console.out, line);
    return kExitSuccess;
}

// For the shell's completion: read only, and silent when there is nothing to offer. A name
// that a terminal would take for commands is no word to type.
void PrintFilterNamesToComplete(std::FILE* out, const std::string& folder) {
    auto filters = SavedFilters::Load(folder);
    if (!filters)
        return;
    for (const std::string& name : filters->Names()) {
        if (ForTerminal(name) == name)
            PrintLine(out, name);
    }
}

int RunFilters(const Context& context) {
    auto filters = SavedFilters::Load(context.folder);
    if (!filters)
        return context.Fail(FailureReport(filters.error()));
    for (const std::string& name : filters->Names())
        PrintLine(context.console.out, ForTerminal(name));
    return kExitSuccess;
}

// The EPUB's name for a book: ".fb2" or ".fb2.zip" (in any letter case) at its end becomes
// ".epub"; any other name gets ".epub" after it.
std::string DefaultEpubName(const std::string& book) {
    for (std::string_view ending : {".fb2.zip", ".fb2"}) {
        const size_t stem = book.size() - std::min(book.size(), ending.size());
        if (stem > 0 && book[stem - 1] != '/' &&
            EqualsIgnoringCase(std::string_view(book).substr(stem), ending))
            return book.substr(0, stem) + ".epub";
    }
    return book + ".epub";
}

// The folder part of an internal path, "." for a bare name.
std::string FolderOfPath(std::string_view path) {
    const size_t last = path.rfind('\\');
    if (last == std::string_view::npos)
        return ".";
    return last == 0 ? std::string("\\") : std::string(path.substr(0, last));
}

// One book to EPUB, outside any program folder: written in a folder of ours beside OUT (a
// kill leaves nothing under OUT's name), then put under OUT without replacing a file there, or
// over it with --force. Ctrl+C stops the conversion and leaves no file.
int RunConvert(const Context& context) {
    const std::string& typedBook = context.invocation.arguments[0];
    const std::string typedOut = context.invocation.arguments.size() > 1
                                     ? context.invocation.arguments[1]
                                     : DefaultEpubName(typedBook);
    const std::string book = InternalPath(typedBook);
    const std::string out = InternalPath(typedOut);
    const bool force = context.invocation.Flag("force");
    if (!FileExists(book) && !FolderExists(book))
        return context.Fail(std::string(kNoBookText) + "\n" + ForTerminal(typedBook));
    if (!force && (FileExists(out) || FolderExists(out)))
        return context.Fail(std::string(kEpubExistsText) + "\n" + ForTerminal(typedOut) + "\n" +
                            std::string(kForceHint));

    const InterruptCatcher interrupt;
    const std::string folder = TemporaryName(FolderOfPath(out), TemporaryKind::PackingFolder);
    if (const Status made = CreateTemporaryFolder(folder); !made)
        return context.Fail(FailureReport(made.error()));
    const std::string epub = JoinPath(folder, "book.epub");
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    EpubOutcome outcome;
    // On a thread of its own, so that this one passes Ctrl+C on to it.
    const auto convert = [&] {
        EpubOutcome converted = ConvertBook(book, epub, &stop);
        const std::lock_guard lock(mutex);
        outcome = std::move(converted);
        done = true;
        ended.notify_all();
    };
    std::thread converter;
    try {
        converter = std::thread(convert);
    } catch (const std::system_error&) {
        convert();  // no thread to be had: converted here, and Ctrl+C is seen at its end
    }
    {
        std::unique_lock lock(mutex);
        while (!ended.wait_for(lock, std::chrono::milliseconds(20), [&] { return done; })) {
            if (InterruptRequested())
                stop.store(true);
        }
    }
    if (converter.joinable())
        converter.join();
    if (InterruptRequested() && outcome.problem.empty())
        outcome.problem = kEpubStopped;

    std::string problem;
    if (!outcome.problem.empty()) {
        problem = std::string(kNotConvertedText) + "\n" + outcome.problem;
    } else if (force) {
        if (const Status renamed = RenameFile(epub, out); !renamed)
            problem = FailureReport(renamed.error());
    } else if (const Result<Placed> placed = PlaceWithoutReplacing(epub, out); !placed) {
        problem = FailureReport(placed.error());
    } else if (*placed == Placed::NameTaken) {
        problem = std::string(kEpubExistsText) + "\n" + ForTerminal(typedOut) + "\n" +
                  std::string(kForceHint);
    }
    const Status removed = RemoveTemporaryFolder(folder, {epub});
    if (!problem.empty())
        return context.Fail(problem);
    if (!removed)
        return context.Fail(FailureReport(removed.error()));
    return kExitSuccess;
}

int RunServeCommand(const Context& context) {
    std::optional<Settings> loaded = LoadUserSettings(context);
    if (!loaded)
        return kExitFailure;
    ApplyTransferOptions(context.invocation, *loaded);
    MakeTypedFoldersAbsolute(context.invocation, *loaded);
    return RunServe(context.invocation, context.console, context.folder, *loaded);
}

bool NeedsFolder(Command command) {
    return command != Command::Match && command != Command::Convert;
}

}  // namespace

void PrintText(std::FILE* stream, std::string_view text) {
    std::string out;
    out.reserve(text.size() + 1);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out.push_back(text[i]);
    }
    if (out.empty() || out.back() != '\n')
        out.push_back('\n');
    std::fwrite(out.data(), 1, out.size(), stream);
}

// The one JSON object of a --json command that failed before it could print its record.
static void PrintFailureJson(std::FILE* out, std::string_view told, int status) {
    std::string text;
    for (size_t i = 0; i < told.size(); ++i) {
        if (!(told[i] == '\r' && i + 1 < told.size() && told[i + 1] == '\n'))
            text += told[i];
    }
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    PrintLine(out,
              "{\"error\":" + JsonString(text) + ",\"status\":" + std::to_string(status) + "}");
}

static int RunCommand(const Invocation& invocation, const Console& console, Report& report);

int RunCli(const std::vector<std::string>& args, const Console& console) {
    const ParseResult parsed = ParseCommandLine(args);
    if (!parsed.invocation) {
        PrintText(console.err, "pavrenta.filter-cli: " + parsed.problem);
        std::fputs(UsageText().c_str(), console.err);
        // The arguments are not understood, but one of them may still ask for JSON.
        if (std::find(args.begin(), args.end(), "--json") != args.end())
            PrintFailureJson(console.out, parsed.problem, kExitUsage);
        return kExitUsage;
    }
    Report report;
    int status = kExitFailure;
    try {
        status = RunCommand(*parsed.invocation, console, report);
    } catch (const std::bad_alloc&) {
        // Memory that ran out in a command's work, on any of its threads, ends it as a failure.
        const std::string text =
            FailureReport(MakeError(ErrorNumber::Overflow, "няма достатъчно памет"));
        PrintText(console.err, text);
        report.told = text;
    }
    if (status != kExitSuccess && !report.recordPrinted && parsed.invocation->Flag("json"))
        PrintFailureJson(console.out, report.told, status);
    return status;
}

static int RunCommand(const Invocation& invocation, const Console& console, Report& report) {
    if (invocation.version) {
        PrintLine(console.out, "pavrenta.filter-cli " PF_VERSION);
        return kExitSuccess;
    }
    if (invocation.completionWords) {
        std::fputs(CompletionWords().c_str(), console.out);
        return kExitSuccess;
    }
    const ProgramFolderChoice choice =
        ChooseProgramFolder(FolderSources::FromSystem(invocation.folder), kIndexFileName);
    if (!invocation.completionValues.empty()) {
        if (invocation.completionValues == "filters")
            PrintFilterNamesToComplete(console.out, choice.folder);
        return kExitSuccess;
    }
    if (invocation.help) {
        std::fputs(HelpText().c_str(), console.out);
        PrintLine(console.out, "\nПапка на програмата: " + NativePath(choice.folder) + "\n  (" +
                                   FolderReasonText(choice.reason) + ")");
        return kExitSuccess;
    }
    Context context{invocation, console, choice.folder, report};
    if (NeedsFolder(invocation.command)) {
        // A rebuild's commit that a kill cut short is completed before anything reads the
        // folder, and before a missing main INI file is seeded.
        // What it cannot do (a record refused as none of ours) is told and logged, and the
        // command goes on: nothing was moved.
        if (FolderExists(context.folder)) {
            (void)RecoverProgramFolder(context.folder, [&](std::string_view line) {
                PrintText(context.console.err, line);
                (void)AppendErrorLog(context.folder, line);
            });
        }
        // What the shipped tables brought in is told and logged.
        const Status ready =
            PrepareProgramFolderAndTables(choice, ExecutableFolder(), [&](std::string_view line) {
                PrintText(context.console.err, line);
                (void)AppendErrorLog(context.folder, line);
            });
        if (!ready)
            return context.Fail(ready.error().description);
    }
    switch (invocation.command) {
        case Command::Rebuild:
            return RunRebuild(context);
        case Command::Count:
            return RunCount(context);
        case Command::List:
            return RunList(context);
        case Command::Export:
            return RunExport(context);
        case Command::Copy:
            return RunCopy(context);
        case Command::Expand:
            return RunExpand(context);
        case Command::Match:
            return RunMatch(context);
        case Command::Settings:
            return RunSettings(context);
        case Command::Show:
            return RunShow(context);
        case Command::Filters:
            return RunFilters(context);
        case Command::Convert:
            return RunConvert(context);
        case Command::Serve:
            return RunServeCommand(context);
    }
    return kExitFailure;
}

}  // namespace pf::cli
