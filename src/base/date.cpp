/*
 * Turns typed text into a calendar date, and a date into fixed-width text. ParseDate picks a
 * reader by the shape of the first characters, and both readers advance the one Reader cursor, so
 * each step begins where the last one stopped. The readers look only at digits and separators;
 * IsValid then checks the ranges. What follows the date must be spaces or a valid time, up to the
 * very end of the text.
 */
#include "base/date.h"

#include <cstdio>

namespace pf {

namespace {

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be 1 to 12, since it indexes the table; IsValid tests that before it calls
    // here.
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// A cursor over the text; every reader moves it only when it succeeds.
struct Reader {
    std::string_view s;
    size_t i = 0;

    bool AtEnd() const { return i == s.size(); }
    bool Peek(char c) const { return i < s.size() && s[i] == c; }
    bool Take(char c) {
        if (!Peek(c))
            return false;
        ++i;
        return true;
    }
    // Between minDigits and maxDigits decimal digits.
    std::optional<int> Digits(size_t minDigits, size_t maxDigits) {
        // Counts on k and moves i only once the whole field is accepted. The callers ask for at
        // most four digits, so value cannot overflow.
        size_t k = i;
        int value = 0;
        while (k < s.size() && k - i < maxDigits && s[k] >= '0' && s[k] <= '9')
            value = value * 10 + (s[k++] - '0');
        if (k - i < minDigits)
            return std::nullopt;
        if (k < s.size() && s[k] >= '0' && s[k] <= '9')
            return std::nullopt;  // more digits than the field allows
        i = k;
        return value;
    }
    void SkipSpaces() {
        while (Peek(' '))
            ++i;
    }
};

std::optional<Date> ReadDayFirst(Reader& r) {
    const auto day = r.Digits(1, 2);
    if (!day || r.AtEnd())
        return std::nullopt;
    // Kept so that the second separator must match the first: "1.2/2020" fails at Take. The AtEnd
    // test above keeps this index in range.
    const char separator = r.s[r.i];
    if (separator != '.' && separator != '/' && separator != '-')
        return std::nullopt;
    ++r.i;
    const auto month = r.Digits(1, 2);
    if (!month || !r.Take(separator))
        return std::nullopt;
    const auto year = r.Digits(4, 4);
    if (!year)
        return std::nullopt;
    return Date{*year, *month, *day};
}

std::optional<Date> ReadYearFirst(Reader& r) {
    const auto year = r.Digits(4, 4);
    if (!year || !r.Take('-'))
        return std::nullopt;
    const auto month = r.Digits(1, 2);
    if (!month || !r.Take('-'))
        return std::nullopt;
    const auto day = r.Digits(1, 2);
    if (!day)
        return std::nullopt;
    return Date{*year, *month, *day};
}

// H:mm or H:mm:ss.
bool ReadTime(Reader& r) {
    const auto hour = r.Digits(1, 2);
    if (!hour || *hour > 23 || !r.Take(':'))
        return false;
    const auto minute = r.Digits(2, 2);
    if (!minute || *minute > 59)
        return false;
    // Seconds are optional, but once the second colon is taken they must follow: "10:30:" is
    // refused.
    if (r.Take(':')) {
        const auto second = r.Digits(2, 2);
        if (!second || *second > 59)
            return false;
    }
    return true;
}

bool IsValid(Date d) {
    // The order matters: the month range is settled before DaysInMonth uses the month as an index.
    return d.year >= 1 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
           d.day <= DaysInMonth(d.year, d.month);
}

}  // namespace

std::optional<Date> ParseDate(std::string_view text) {
    Reader r{text};
    r.SkipSpaces();
    // Four digits and a dash can only begin the year-first form.
    const bool yearFirst =
        text.size() >= r.i + 5 && text[r.i + 4] == '-' &&
        text.substr(r.i, 4).find_first_not_of("0123456789") == std::string_view::npos;
    // The digit test matters as well as the dash: "1-12-2020" also has a dash in fifth place, but
    // its first four characters are "1-12", so it is read day first.
    const auto date = yearFirst ? ReadYearFirst(r) : ReadDayFirst(r);
    if (!date || !IsValid(*date))
        return std::nullopt;
    // Compared with the cursor after the spaces are skipped, this tells whether there were any.
    const size_t afterDate = r.i;
    r.SkipSpaces();
    if (r.AtEnd())
        return date;
    // A time must be set off from the date by a space.
    if (r.i == afterDate || !ReadTime(r))
        return std::nullopt;
    r.SkipSpaces();
    if (!r.AtEnd())
        return std::nullopt;
    return date;
}

std::string FormatIsoDate(Date date) {
    // The rebuild writes one per work; printf would be a tenth of its time.
    if (date.year >= 0 && date.year <= 9999 && date.month >= 0 && date.month <= 99 &&
        date.day >= 0 && date.day <= 99) {
        std::string text = "0000-00-00";
        // Fills the year from its last digit back, so a short year keeps its leading zeros: 987
        // gives "0987".
        for (int k = 3, y = date.year; k >= 0; --k, y /= 10)
            text[static_cast<size_t>(k)] = static_cast<char>('0' + y % 10);
        text[5] = static_cast<char>('0' + date.month / 10);
        text[6] = static_cast<char>('0' + date.month % 10);
        text[8] = static_cast<char>('0' + date.day / 10);
        text[9] = static_cast<char>('0' + date.day % 10);
        return text;
    }
    char buffer[32];
    // Here the widths are minimums, so a longer year is written in full: 12345 gives "12345-01-02"
    // for 2 January.
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", date.year, date.month, date.day);
    return buffer;
}

}  // namespace pf
