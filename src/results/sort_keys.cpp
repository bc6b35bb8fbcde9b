#include "results/sort_keys.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numeric>
#include <thread>

#include "base/cp1251.h"
#include "base/text.h"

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
            return std::string(table.Raw(row, Authors));
        case ByTitle:
            return std::string(table.Raw(row, Title));
        case BySeries:
            return std::string(table.Raw(row, Series)) +
                   FiveDigits(NumberValue(table.Raw(row, SeriesNumber)));
        case ByLabel:
            return std::string(table.Raw(row, Labels));
        case ByYear:
            return KeyNumberText(NumberValue(table.Raw(row, Year)), ".");
        case ByForm:
            return std::string(table.Raw(row, Form));
        case ByRating:
            return KeyNumberText(NumberValue(table.Raw(row, Rating)), decimalSeparator);
        case ByAdded:
            return std::string(table.Raw(row, Added));
    }
    return {};
}

namespace {

// Eight bytes of a text key from `depth` on, the first one highest, zeros past its end; and how
// many of the eight the key has, so that a key that ends sorts before one that goes on with a
// zero byte.
struct TextItem {
    uint64_t word;
    uint32_t bytes;
    uint32_t position;
};

void LoadWord(TextItem& item, std::string_view key, size_t depth) {
    const size_t left = key.size() > depth ? key.size() - depth : 0;
    unsigned char bytes[8] = {};
    std::memcpy(bytes, key.data() + (key.size() > depth ? depth : key.size()),
                std::min<size_t>(left, 8));
    // Keys are Windows-1251 bytes, whose byte order is not their character order.
    const auto& rank = cp1251::Tables().rank;
    uint64_t word = 0;
    for (size_t k = 0; k < 8; ++k)
        word = word << 8 | (k < left ? rank[bytes[k]] : 0);
    item.word = word;
    item.bytes = static_cast<uint32_t>(std::min<size_t>(left, 8));
}

bool TextBefore(const TextItem& a, const TextItem& b) {
    if (a.word != b.word)
        return a.word < b.word;
    if (a.bytes != b.bytes)
        return a.bytes < b.bytes;
    return a.position < b.position;
}

bool SameWord(const TextItem& a, const TextItem& b) {
    return a.word == b.word && a.bytes == b.bytes;
}

// Sorts items whose keys agree in their first `depth` bytes, eight bytes at a time: every run
// that agrees in the next eight is sorted again on the eight after them, so a key is read
// once per level and never compared whole. Keys that end together are equal and stay in their
// order.
void SortTextRun(TextItem* begin, TextItem* end, size_t depth,
                 const std::vector<std::string_view>& keys) {
    for (TextItem* item = begin; item != end; ++item)
        LoadWord(*item, keys[item->position], depth);
    std::sort(begin, end, TextBefore);
    for (TextItem* run = begin; run != end;) {
        TextItem* next = run + 1;
        while (next != end && SameWord(*run, *next))
            ++next;
        if (next - run > 1 && run->bytes == 8)
            SortTextRun(run, next, depth + 8, keys);
        run = next;
    }
}

struct NumberItem {
    float value;
    uint32_t position;
};

// Sorts items by `before` with the position as the last key, which gives exactly the order of
// a stable sort; with limit below the count only the first `limit` items are put in order.
template <class Item, class Before>
void SortItems(std::vector<Item>& items, size_t limit, Before before) {
    auto less = [&](const Item& a, const Item& b) {
        if (before(a, b))
            return true;
        if (before(b, a))
            return false;
        return a.position < b.position;
    };
    if (limit < items.size()) {
        const auto middle = items.begin() + static_cast<std::ptrdiff_t>(limit);
        std::nth_element(items.begin(), middle, items.end(), less);
        std::sort(items.begin(), middle, less);
        items.resize(limit);
    } else {
        std::sort(items.begin(), items.end(), less);
    }
}

template <class Item>
std::vector<size_t> PositionsOf(const std::vector<Item>& items) {
    std::vector<size_t> order;
    order.reserve(items.size());
    for (const Item& item : items)
        order.push_back(item.position);
    return order;
}

}  // namespace

namespace {

constexpr size_t kParallelFrom = 1 << 16;  // items below this are sorted on one thread

size_t SortThreads() {
    return std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), 8);
}

// Runs task(k) for k = 0 to count - 1 on several threads, the tasks taken in turn.
template <class Task>
void RunTasks(size_t count, Task&& task) {
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t k; (k = next.fetch_add(1)) < count;)
            task(k);
    };
    std::vector<std::thread> threads;
    for (size_t t = 1; t < std::min(SortThreads(), count); ++t)
        threads.emplace_back(work);
    work();
    for (auto& t : threads)
        t.join();
}

// Items put in order of the top 16 bits of their first word, keeping their order within each
// (a counting sort); returns where each of the 65536 groups begins, and the end.
std::vector<size_t> GroupByTopBits(std::vector<TextItem>& items) {
    std::vector<size_t> starts(65537, 0);
    for (const TextItem& item : items)
        ++starts[(item.word >> 48) + 1];
    for (size_t g = 1; g < starts.size(); ++g)
        starts[g] += starts[g - 1];
    std::vector<TextItem> grouped(items.size());
    std::vector<size_t> fill(starts.begin(), starts.end() - 1);
    for (const TextItem& item : items)
        grouped[fill[item.word >> 48]++] = item;
    items.swap(grouped);
    return starts;
}

// Puts the first `limit` items (limit below their count) in order at the front, reading
// eight bytes at a time as SortTextRun does: the items before the limit's item by the next
// eight bytes are all among the first and are sorted; of those that agree with it there, the
// ones needed are chosen the same way on the eight bytes after.
void SelectFirst(TextItem* begin, TextItem* end, size_t limit, size_t depth,
                 const std::vector<std::string_view>& keys) {
    for (TextItem* item = begin; item != end; ++item)
        LoadWord(*item, keys[item->position], depth);
    std::nth_element(begin, begin + (limit - 1), end, TextBefore);
    const TextItem pivot = begin[limit - 1];
    TextItem* const equal = std::partition(begin, end, [&](const TextItem& item) {
        return item.word < pivot.word || (item.word == pivot.word && item.bytes < pivot.bytes);
    });
    TextItem* const after =
        std::partition(equal, end, [&](const TextItem& item) { return SameWord(item, pivot); });
    SortTextRun(begin, equal, depth, keys);
    const size_t wanted = limit - static_cast<size_t>(equal - begin);
    if (pivot.bytes < 8 || static_cast<size_t>(after - equal) <= wanted) {
        // Keys that end here are equal and go by position; a group taken whole is sorted.
        SortTextRun(equal, after, depth, keys);
        return;
    }
    SelectFirst(equal, after, wanted, depth + 8, keys);
}

}  // namespace

std::vector<size_t> TextOrder(const std::vector<std::string_view>& keys, size_t limit) {
    std::vector<TextItem> items(keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        items[i].position = static_cast<uint32_t>(i);
    if (limit == 0)
        return {};
    if (limit < items.size()) {
        SelectFirst(items.data(), items.data() + items.size(), limit, 0, keys);
        items.resize(limit);
        return PositionsOf(items);
    }
    if (items.size() < kParallelFrom) {
        SortTextRun(items.data(), items.data() + items.size(), 0, keys);
        return PositionsOf(items);
    }
    // Groups of the first two bytes are sorted each on its own, on several threads.
    for (TextItem& item : items)
        LoadWord(item, keys[item.position], 0);
    const std::vector<size_t> starts = GroupByTopBits(items);
    std::vector<size_t> groups;
    for (size_t g = 0; g + 1 < starts.size(); ++g) {
        if (starts[g + 1] - starts[g] > 1)
            groups.push_back(g);
    }
    // The largest first, so that no thread is left with a large one at the end.
    std::sort(groups.begin(), groups.end(), [&](size_t a, size_t b) {
        return starts[a + 1] - starts[a] > starts[b + 1] - starts[b];
    });
    RunTasks(groups.size(), [&](size_t k) {
        const size_t g = groups[k];
        SortTextRun(items.data() + starts[g], items.data() + starts[g + 1], 0, keys);
    });
    return PositionsOf(items);
}

std::vector<size_t> NumberOrder(const std::vector<float>& values, size_t limit) {
    if (limit < values.size()) {
        std::vector<NumberItem> items(values.size());
        for (size_t i = 0; i < values.size(); ++i)
            items[i] = NumberItem{values[i], static_cast<uint32_t>(i)};
        SortItems(items, limit,
                  [](const NumberItem& a, const NumberItem& b) { return a.value > b.value; });
        return PositionsOf(items);
    }
    // A stable radix sort on the bits of the numbers, made to order larger numbers first; both
    // zeros are one number.
    std::vector<uint32_t> keys(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        const float value = values[i] == 0.0f ? 0.0f : values[i];
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        const uint32_t ascending = (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
        keys[i] = ~ascending;
    }
    std::vector<uint32_t> order(values.size()), next(values.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<uint32_t>(i);
    for (unsigned shift = 0; shift < 32 && !order.empty(); shift += 8) {
        size_t counts[257] = {};
        for (uint32_t position : order)
            ++counts[((keys[position] >> shift) & 0xFF) + 1];
        if (counts[((keys[order[0]] >> shift) & 0xFF) + 1] == order.size())
            continue;  // every key has the same byte here
        for (size_t b = 1; b < 257; ++b)
            counts[b] += counts[b - 1];
        for (uint32_t position : order)
            next[counts[(keys[position] >> shift) & 0xFF]++] = position;
        order.swap(next);
    }
    return std::vector<size_t>(order.begin(), order.end());
}

void SortByText(SortKeyList& list, size_t count) {
    if (list.size() < 2)
        return;
    std::vector<std::string_view> keys;
    keys.reserve(list.size());
    for (const SortEntry& e : list)
        keys.push_back(std::string_view(e.key).substr(0, count));
    Reorder(list, TextOrder(keys, list.size()));
}

void SortByNumber(SortKeyList& list, std::string_view decimalSeparator) {
    if (list.size() < 2)
        return;
    std::vector<float> values;
    values.reserve(list.size());
    for (const SortEntry& e : list)
        values.push_back(KeyNumberValue(e.key, decimalSeparator));
    Reorder(list, NumberOrder(values, list.size()));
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

namespace {

size_t TextCount(SortOption option) {
    return option == ByAdded ? 10 : 50;
}

Column TextColumn(SortOption option) {
    switch (option) {
        case ByTitle:
            return Title;
        case ByLabel:
            return Labels;
        case ByForm:
            return Form;
        case ByAdded:
            return Added;
        default:
            return Authors;
    }
}

}  // namespace

std::vector<size_t> SortRows(const WorkTable& table, const std::vector<size_t>& rows,
                             SortOption option, std::string_view decimalSeparator, size_t limit) {
    std::vector<size_t> order;
    if (option == ByYear || option == ByRating) {
        // The value the window reads back from the key text it wrote.
        const std::string_view separator = option == ByYear ? "." : decimalSeparator;
        const Column column = option == ByYear ? Year : Rating;
        std::vector<float> values;
        values.reserve(rows.size());
        for (size_t row : rows)
            values.push_back(KeyNumberValue(
                KeyNumberText(NumberValue(table.Raw(row, column)), separator), separator));
        order = NumberOrder(values, limit);
    } else {
        // The keys are the cells themselves; only the series key is made, all of them in one
        // buffer.
        std::vector<std::string_view> keys;
        keys.reserve(rows.size());
        std::string made;
        std::vector<size_t> ends;
        if (option == BySeries) {
            ends.reserve(rows.size());
            for (size_t row : rows) {
                made += table.Raw(row, Series);
                made += FiveDigits(NumberValue(table.Raw(row, SeriesNumber)));
                ends.push_back(made.size());
            }
            size_t begin = 0;
            for (size_t end : ends) {
                keys.push_back(std::string_view(made).substr(begin, std::min<size_t>(end - begin, 50)));
                begin = end;
            }
        } else {
            const Column column = TextColumn(option);
            for (size_t row : rows)
                keys.push_back(table.Raw(row, column).substr(0, TextCount(option)));
        }
        order = TextOrder(keys, limit);
    }
    for (size_t& position : order)
        position = rows[position];
    return order;
}

}  // namespace pf
