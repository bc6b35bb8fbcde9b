/*
 * Splits the arguments into a folder, one joined text and a problem; the loop ends at the first
 * problem found.
 */
#include "ui/desktop_arguments.h"

namespace pf::ui {

DesktopArguments ParseDesktopArguments(const std::vector<std::string>& args) {
    DesktopArguments parsed;
    std::vector<std::string> rest;
    bool optionsEnd = false;
    for (size_t i = 0; i < args.size() && parsed.problem.empty(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" is an ordinary argument, and so is everything after "--".
        if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
            rest.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnd = true;
        } else if (arg.rfind("--dir=", 0) == 0 || arg == "--dir") {
            // "--dir=/a" loses its first 6 characters and gives "/a"; a final "--dir" gives an
            // empty folder, hence the problem below.
            if (arg == "--dir" && i + 1 < args.size())
                parsed.folder = args[++i];
            else
                parsed.folder = arg.substr(arg == "--dir" ? arg.size() : 6);
            if (parsed.folder.empty())
                parsed.problem = "Опцията --dir изисква папка";
        } else if (arg != "--help" && arg != "--version") {
            // What the window toolkit takes is no longer here; anything else is a mistake.
            parsed.problem = "Непозната опция: " + arg;
        }
    }
    for (const std::string& arg : rest) {
        // Compares addresses, not texts, so a repeat of the first argument still gets its space.
        if (&arg != &rest.front())
            parsed.argumentText += ' ';
        parsed.argumentText += arg;
    }
    return parsed;
}

}  // namespace pf::ui
