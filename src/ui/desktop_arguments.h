#pragma once
// The desktop program's own arguments: --dir FOLDER names the program folder; what remains is
// the argument text of the start-up, where exactly "/rebuild" runs the rebuild. Any other
// option (a word that begins with "-", before a "--") is a usage problem, as on the command
// line: the program says so and ends with status 2.

#include <string>
#include <string_view>
#include <vector>

namespace pf::ui {

struct DesktopArguments {
    std::string folder;        // --dir as given; empty when not given
    std::string argumentText;  // the other arguments, joined by one space
    std::string problem;       // set when --dir has no folder, or an option is unknown
};

// args without the program name, after the window toolkit has taken out its own options.
DesktopArguments ParseDesktopArguments(const std::vector<std::string>& args);

// What --help prints (the program answers it, and --version, without opening a window).
inline constexpr std::string_view kDesktopUsage =
    "Употреба: pavrenta.filter [--dir ПАПКА] [/rebuild]\n"
    "  --dir ПАПКА   папката на програмата (вижте pavrenta.filter-cli --help)\n"
    "  /rebuild      създава индекса наново от файловете за импорт\n"
    "  --version     версията на програмата\n"
    "Приемат се и опциите на Qt (-platform, -style, -reverse и другите).\n";

// The status of a start with a usage problem, as pavrenta.filter-cli's.
inline constexpr int kDesktopUsageStatus = 2;

}  // namespace pf::ui
