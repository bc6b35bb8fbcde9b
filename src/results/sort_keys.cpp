#include "results/sort_keys.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

#include "base/text.h"
#include "base/utf8.h"

namespace pf {
namespace {

// Puts the entries into the order given by a permutation of their positions.
void Reorder(SortKeyList& list, const std::vector<size_t>& order) {
    SortKeyList sorted;
    sorted.reserve(list.size());
    for (size_t i : order)
        sorted.push_back(std::move(list[i]));
    list = std::move(sorted);
}

std::vector<size_t> Positions(size_t n) {
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    return order;
}

// The series number as Format(value, "00000") gives it: rounded half away from zero, at least
// five digits.
std::string FiveDigits(double value) {
    const double rounded = std::round(value);
    std::string digits = KeyNumberText(std::fabs(rounded), ".");
    if (digits.size() < 5)
        digits.insert(0, 5 - digits.size(), '0');
    return rounded < 0 ? "-" + digits : digits;
}

}  // namespace

std::string KeyNumberText(double value, std::string_view decimalSeparator) {
    if (value == 0.0)
        value = 0.0;  // no "-0"
    char buffer[400];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text(buffer, r.ptr);
    if (const size_t point = text.find('.'); point != std::string::npos)
        text.replace(point, 1, decimalSeparator);
    return text;
}

float KeyNumberValue(std::string_view key, std::string_view decimalSeparator) {
    std::string text(key);
    if (!decimalSeparator.empty() && decimalSeparator != ".") {
        if (const size_t at = text.find(decimalSeparator); at != std::string::npos)
            text.replace(at, decimalSeparator.size(), ".");
    }
    double value = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    return static_cast<float>(value);
}

std::string SortKeyOf(const WorkTable& table, size_t row, SortOption option,
                      std::string_view decimalSeparator) {
    switch (option) {
        case ByAuthor:
            return std::string(table.Cell(row, Authors));
        case ByTitle:
            return std::string(table.Cell(row, Title));
        case BySeries:
            return std::string(table.Cell(row, Series)) +
                   FiveDigits(NumberValue(table.Cell(row, SeriesNumber)));
        case ByLabel:
            return std::string(table.Cell(row, Labels));
        case ByYear:
            return KeyNumberText(NumberValue(table.Cell(row, Year)), ".");
        case ByForm:
            return std::string(table.Cell(row, Form));
        case ByRating:
            return KeyNumberText(NumberValue(table.Cell(row, Rating)), decimalSeparator);
        case ByAdded:
            return std::string(table.Cell(row, Added));
    }
    return {};
}

void SortByText(SortKeyList& list, size_t count) {
    std::vector<std::string_view> prefixes;
    prefixes.reserve(list.size());
    for (const SortEntry& e : list)
        prefixes.push_back(utf8::Left(e.key, count));
    std::vector<size_t> order = Positions(list.size());
    // UTF-8 bytes compare in code-point order, so this is the character-code comparison.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return prefixes[a] < prefixes[b]; });
    Reorder(list, order);
}

void SortByNumber(SortKeyList& list, std::string_view decimalSeparator) {
    std::vector<float> values;
    values.reserve(list.size());
    for (const SortEntry& e : list)
        values.push_back(KeyNumberValue(e.key, decimalSeparator));
    std::vector<size_t> order = Positions(list.size());
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return values[a] > values[b]; });
    Reorder(list, order);
}

void SortForOption(SortKeyList& list, SortOption option, std::string_view decimalSeparator) {
    switch (option) {
        case ByYear:
            SortByNumber(list, ".");
            break;
        case ByRating:
            SortByNumber(list, decimalSeparator);
            break;
        case ByAdded:
            SortByText(list, 10);
            break;
        default:
            SortByText(list, 50);
            break;
    }
}

}  // namespace pf
