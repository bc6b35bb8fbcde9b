/*
 * Formats each pair from SavedValues as "key=value", keeping the order it gives.
 */
#include "cli/settings_lines.h"

namespace pf::cli {

std::vector<std::string> SettingsLines(const Settings& settings) {
    std::vector<std::string> lines;
    for (const SettingValue& v : SavedValues(settings))
        lines.push_back(std::string(v.key) + "=" + v.value);
    return lines;
}

}  // namespace pf::cli
