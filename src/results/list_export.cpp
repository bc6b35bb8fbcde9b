#include "results/list_export.h"

#include "base/cp1251.h"
#include "config/ini.h"
#include "filter/filter_run.h"
#include "naming/templates.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "results/result_list.h"

namespace pf {
namespace {

// How often the export looks at the stop and reports how far it got.
constexpr size_t kRowsBetweenReports = 4096;

std::string ReplaceBackslashes(std::string text) {
    for (char& c : text)
        if (c == '\\')
            c = '/';
    return text;
}

// Replaces the file whole, so that a failed export never leaves half a list; a failure is
// told to the user as well as returned.
Status WriteListFile(std::string_view programFolder, const std::string& bytes, Sink& sink) {
    const std::string path = JoinPath(programFolder, kListFileName);
    Status written = WriteFileAtomic(path, bytes);
    if (!written) {
        sink.Tell({"Списъкът не може да бъде записан във файл \"" + NativePath(path) + "\".\r\n" +
                       written.error().description,
                   "Грешка", MessageIcon::Exclamation});
        return written;
    }
    sink.Tell({std::string(kExportDoneText), std::string(kProgramTitle), MessageIcon::None});
    return Success();
}

void AppendLine(std::string& bytes, std::string_view line) {
    cp1251::EncodeAppend(line, bytes);
    bytes += "\r\n";
}

}  // namespace

ExportLine ExportLineOf(ExportForm form, std::string_view userIniPath) {
    switch (form) {
        case ExportForm::List:
            return {StoredListTemplate(userIniPath), false, false, false};
        case ExportForm::MobiPaths:
            return {std::string(kMobiPathTemplate), true, true, false};
        case ExportForm::TargetMobiPaths:
            // A stored empty template stays empty: only a missing key takes the default.
            return {INIRead(userIniPath, kSettingsSection, "TargetFormat", DefaultNameTemplate),
                    true, true, true};
    }
    return {};
}

Status ExportList(Catalogue& catalogue, const Settings& settings, const ExportLine& line,
                  Sink& sink) {
    std::string bytes;
    const size_t n = catalogue.works.WorkCount();
    for (size_t row = 1; row <= n; ++row) {
        if (row % kRowsBetweenReports == 0) {
            if (sink.StopRequested())
                return Success();
            sink.Progress(100.0 * static_cast<double>(row) / static_cast<double>(n));
        }
        if (!IsSelected(catalogue, row))
            continue;
        std::string text =
            ExpandTemplate(catalogue, settings, row, line.nameTemplate, line.normalize);
        if (line.slashPaths)
            text = ReplaceBackslashes(std::move(text));
        if (line.appendMobi)
            text += ".mobi";
        AppendLine(bytes, text);
    }
    if (sink.StopRequested())
        return Success();
    // The lines were made from the index's cells: a cut under a read made them of zeros.
    if (catalogue.works.Changed()) {
        const Error changed = IndexChangedError(catalogue.programFolder);
        sink.Tell({"Списъкът не е експортиран.\r\n" + FailureReport(changed), "Грешка",
                   MessageIcon::Exclamation});
        return changed;
    }
    return WriteListFile(catalogue.programFolder, bytes, sink);
}

Status ExportList(Catalogue& catalogue, const Settings& settings, ExportForm form, Sink& sink) {
    return ExportList(catalogue, settings, ExportLineOf(form, catalogue.UserIniPath()), sink);
}

Status ExportResultLines(std::string_view programFolder, const std::vector<std::string>& lines,
                         Sink& sink) {
    std::string bytes;
    for (const std::string& line : lines)
        AppendLine(bytes, line);
    return WriteListFile(programFolder, bytes, sink);
}

}  // namespace pf
