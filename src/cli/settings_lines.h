#pragma once
// The settings as "Key=value" lines: the 40 keys of section [Settings] in their order, written
// as the desktop program saves them (ConvertFB2ToEPUB after CompressFB2), then the two server
// addresses.

#include <string>
#include <vector>

#include "config/settings.h"

namespace pf::cli {

std::vector<std::string> SettingsLines(const Settings& settings);

}  // namespace pf::cli
