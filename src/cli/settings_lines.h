#pragma once
// The settings as "Key=value" lines: the 39 keys of section [Settings] in their order, written
// as the desktop program saves them, then the keys the program adds.

#include <string>
#include <vector>

#include "config/settings.h"

namespace pf::cli {

std::vector<std::string> SettingsLines(const Settings& settings);

}  // namespace pf::cli
