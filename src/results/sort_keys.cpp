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
    // The keys are short: read them through a buffer on the stack, the separator made a point.
    char buffer[512];
    size_t length = 0;
    for (size_t i = 0; i < key.size() && length < sizeof buffer; ++length) {
        if (!decimalSeparator.empty() &&
            key.substr(i, decimalSeparator.size()) == decimalSeparator) {
            buffer[length] = '.';
            i += decimalSeparator.size();
        } else {
            buffer[length] = key[i++];
        }
    }
    double value = 0.0;
    std::from_chars(buffer, buffer + length, value, std::chars_format::fixed);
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

// Sorting (key, position) pairs keeps the comparisons on contiguous memory; the entries move
// once at the end.
template <class Key, class Before>
void StableSortBy(SortKeyList& list, Key keyOf, Before before) {
    using K = decltype(keyOf(list.front()));
    std::vector<std::pair<K, size_t>> keyed;
    keyed.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i)
        keyed.emplace_back(keyOf(list[i]), i);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [&](const auto& a, const auto& b) { return before(a.first, b.first); });
    std::vector<size_t> order;
    order.reserve(keyed.size());
    for (const auto& k : keyed)
        order.push_back(k.second);
    Reorder(list, order);
}

void SortByText(SortKeyList& list, size_t count) {
    if (list.size() < 2)
        return;
    // UTF-8 bytes compare in code-point order, so this is the character-code comparison.
    StableSortBy(
        list, [count](const SortEntry& e) { return utf8::Left(e.key, count); },
        [](std::string_view a, std::string_view b) { return a < b; });
}

void SortByNumber(SortKeyList& list, std::string_view decimalSeparator) {
    if (list.size() < 2)
        return;
    StableSortBy(
        list, [&](const SortEntry& e) { return KeyNumberValue(e.key, decimalSeparator); },
        [](float a, float b) { return a > b; });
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
