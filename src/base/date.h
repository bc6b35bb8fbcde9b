#pragma once
// Calendar dates as the user types them and as the catalogue stores them.

#include <optional>
#include <string>
#include <string_view>

namespace pf {

struct Date {
    int year = 0;
    int month = 0;
    int day = 0;

    auto operator<=>(const Date&) const = default;
};

// Accepts, with optional spaces around the whole text:
//   d.M.yyyy and dd.MM.yyyy, also with "/" or "-" in place of "." (the same one twice);
//   yyyy-MM-dd (month and day may have one digit);
// each optionally followed by spaces and a time H:mm or H:mm:ss. Impossible dates and times
// (31.02.2020, 24:00) and anything else are rejected. The time is checked and then dropped.
std::optional<Date> ParseDate(std::string_view text);

// "yyyy-MM-dd".
std::string FormatIsoDate(Date date);

}  // namespace pf
