#include "ui/desktop_arguments.h"

namespace pf::ui {

DesktopArguments ParseDesktopArguments(const std::vector<std::string>& args) {
    DesktopArguments parsed;
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.rfind("--dir=", 0) == 0) {
            parsed.folder = arg.substr(6);
        } else if (arg == "--dir") {
            if (i + 1 >= args.size()) {
                parsed.problem = "Опцията --dir изисква папка";
                break;
            }
            parsed.folder = args[++i];
        } else {
            rest.push_back(arg);
            continue;
        }
        if (parsed.folder.empty())
            parsed.problem = "Опцията --dir изисква папка";
    }
    for (const std::string& arg : rest) {
        if (&arg != &rest.front())
            parsed.argumentText += ' ';
        parsed.argumentText += arg;
    }
    return parsed;
}

}  // namespace pf::ui
