#pragma once
// The list export: lines for the works of the selection, or the lines of the result list,
// written to pavrenta.filter.log in the program folder (Windows-1251, CR LF after every line).

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/sink.h"
#include "catalogue/catalogue.h"
#include "config/settings.h"

namespace pf {

inline constexpr std::string_view kListFileName = "pavrenta.filter.log";
inline constexpr std::string_view kExportDoneText =
    "Списъкът е експортиран във файл \"pavrenta.filter.log\"";
// The program's default message title.
inline constexpr std::string_view kProgramTitle = "pavrenta.filter";
inline constexpr std::string_view kMobiPathTemplate =
    "<FL>\\<AUTHOR>\\<SERIE>\\<AUTHOR> - <SL> - <SN.> <TITLE>.mobi";

// The three exports of the main window.
enum class ExportForm {
    List,             // the button: list lines
    MobiPaths,        // the button with Ctrl: "/" paths of the fixed ".mobi" template
    TargetMobiPaths,  // Ctrl+F12: "/" paths of the stored target template, ".mobi" appended
};

// How one work's line is made.
struct ExportLine {
    std::string nameTemplate;
    bool normalize = false;
    bool slashPaths = false;  // every "\" becomes "/"
    bool appendMobi = false;
    bool operator==(const ExportLine&) const = default;
};

// The line of a form. The list and target templates are read from the user INI file (the
// target template as it was last saved, not as the window holds it now).
ExportLine ExportLineOf(ExportForm form, std::string_view userIniPath);

// ExportList: one line per selected work, in work-number order, then the message. It reports
// the share of the table gone through to the sink, and a stop the sink asks for ends it before
// the file is written: the file stays as it was, nothing is told, and Success comes back.
Status ExportList(Catalogue& catalogue, const Settings& settings, const ExportLine& line,
                  Sink& sink);
Status ExportList(Catalogue& catalogue, const Settings& settings, ExportForm form, Sink& sink);

// The result window's export: its lines as shown, then the message.
Status ExportResultLines(std::string_view programFolder, const std::vector<std::string>& lines,
                         Sink& sink);

}  // namespace pf
