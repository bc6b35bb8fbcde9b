#include "results/sort_keys.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>

#include "base/cp1251.h"
#include "base/parallel.h"
#include "base/text.h"
#include "platform/process.h"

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

// The cell a key is made of, in Windows-1251 as the table holds it: the one place the sorts
// read the table.
std::string_view KeyCell(const WorkTable& table, size_t row, Column column) {
    return table.Raw(row, column);
}

// The first `count` characters of a key (one byte each): the part of it that is compared.
std::string_view KeyCut(std::string_view key, size_t count) {
    return key.substr(0, count);
}

// The series key, the series name and its number, appended.
void AppendSeriesKey(std::string& out, const WorkTable& table, size_t row) {
    out += KeyCell(table, row, Series);
    const double value = NumberValue(KeyCell(table, row, SeriesNumber));
    const double rounded = std::round(value);
    if (!(std::fabs(rounded) < 1e15)) {
        out += FiveDigits(value);
        return;
    }
    // A whole number of this size is written with all its digits and nothing after them.
    char digits[24];
    const auto r =
        std::to_chars(digits, digits + sizeof digits, static_cast<uint64_t>(std::fabs(rounded)));
    const size_t length = static_cast<size_t>(r.ptr - digits);
    if (rounded < 0)
        out += '-';
    if (length < 5)
        out.append(5 - length, '0');
    out.append(digits, length);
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
        case BySeries: {
            std::string key;
            AppendSeriesKey(key, table, row);
            return key;
        }
        case ByYear:
            return KeyNumberText(NumberValue(KeyCell(table, row, Year)), ".");
        case ByRating:
            return KeyNumberText(NumberValue(KeyCell(table, row, Rating)), decimalSeparator);
        case ByAuthor:
        case ByTitle:
        case ByLabel:
        case ByForm:
        case ByAdded:
            return std::string(KeyCell(table, row, TextColumn(option)));
    }
    return {};
}

namespace {

// The rank of every byte in the order of text keys: the keys are Windows-1251 bytes, whose byte
// order is not their character order. Every byte of a text key is compared through it.
using ByteRank = std::array<unsigned char, 256>;
const ByteRank& KeyByteRank() {
    return cp1251::Tables().rank;
}

// Eight byte ranks of a text key, the first one highest, zeros past its end; the rest of the
// key from those eight bytes on and how many bytes it has (so that a key that ends sorts
// before one that goes on with a byte of rank zero); and the key's position.
struct TextItem {
    uint64_t word;
    const unsigned char* rest;
    uint32_t left;
    uint32_t position;
};

uint32_t BytesOf(const TextItem& item) {
    return std::min<uint32_t>(item.left, 8);
}

void LoadWord(TextItem& item, const ByteRank& rank) {
    const uint32_t count = BytesOf(item);
    uint64_t word = 0;
    for (uint32_t i = 0; i < 8; ++i)
        word = word << 8 | (i < count ? rank[item.rest[i]] : 0u);
    item.word = word;
}

// Items at the start of their keys (keyAt of their positions), their first words loaded.
template <class KeyAt>
void StartItems(TextItem* begin, TextItem* end, const KeyAt& keyAt) {
    const ByteRank& rank = KeyByteRank();
    for (TextItem* item = begin; item != end; ++item) {
        const std::string_view key = keyAt(item->position);
        item->rest = reinterpret_cast<const unsigned char*>(key.data());
        item->left = static_cast<uint32_t>(key.size());
        LoadWord(*item, rank);
    }
}

// Items whose words hold eight bytes moved on to the next eight. The keys lie anywhere in
// memory, so the one read a few items later is asked for ahead.
void NextWords(TextItem* begin, TextItem* end) {
    constexpr ptrdiff_t kAhead = 8;
    const ByteRank& rank = KeyByteRank();
    for (TextItem* item = begin; item != end; ++item) {
        if (end - item > kAhead)
            __builtin_prefetch(item[kAhead].rest + 8);
        item->rest += 8;
        item->left -= 8;
        LoadWord(*item, rank);
    }
}

bool TextBefore(const TextItem& a, const TextItem& b) {
    if (a.word != b.word)
        return a.word < b.word;
    if (BytesOf(a) != BytesOf(b))
        return BytesOf(a) < BytesOf(b);
    return a.position < b.position;
}

bool SameWord(const TextItem& a, const TextItem& b) {
    return a.word == b.word && BytesOf(a) == BytesOf(b);
}

// Sorts items whose keys agree up to their words: every run that agrees in those eight bytes
// is sorted again on the eight after them, so a key is read once per level and never compared
// whole. Keys that end together are equal and stay in their order.
void SortLoaded(TextItem* begin, TextItem* end) {
    // Many equal keys (titles, forms) come in order already.
    if (!std::is_sorted(begin, end, TextBefore))
        std::sort(begin, end, TextBefore);
    for (TextItem* run = begin; run != end;) {
        TextItem* next = run + 1;
        while (next != end && SameWord(*run, *next))
            ++next;
        if (next - run > 1 && BytesOf(*run) == 8) {
            NextWords(run, next);
            SortLoaded(run, next);
        }
        run = next;
    }
}

// Puts the first `limit` items (limit below their count) in order at the front, reading
// eight bytes at a time as SortLoaded does: the items before the limit's item by their words
// are all among the first and are sorted; of those that agree with it there, the ones needed
// are chosen the same way on the eight bytes after.
void SelectFirst(TextItem* begin, TextItem* end, size_t limit) {
    std::nth_element(begin, begin + (limit - 1), end, TextBefore);
    const TextItem pivot = begin[limit - 1];
    TextItem* const equal = std::partition(begin, end, [&](const TextItem& item) {
        return item.word < pivot.word ||
               (item.word == pivot.word && BytesOf(item) < BytesOf(pivot));
    });
    TextItem* const after =
        std::partition(equal, end, [&](const TextItem& item) { return SameWord(item, pivot); });
    SortLoaded(begin, equal);
    const size_t wanted = limit - static_cast<size_t>(equal - begin);
    if (BytesOf(pivot) < 8) {
        // Keys that end here are equal: the first by position are wanted.
        auto byPosition = [](const TextItem& a, const TextItem& b) {
            return a.position < b.position;
        };
        std::nth_element(equal, equal + (wanted - 1), after, byPosition);
        std::sort(equal, equal + wanted, byPosition);
        return;
    }
    if (static_cast<size_t>(after - equal) <= wanted) {
        SortLoaded(equal, after);  // a group taken whole
        return;
    }
    NextWords(equal, after);
    SelectFirst(equal, after, wanted);
}

// The first `limit` items of [begin, end) in order at the front, from the start of their keys.
template <class KeyAt>
void SortFirst(TextItem* begin, TextItem* end, size_t limit, const KeyAt& keyAt) {
    StartItems(begin, end, keyAt);
    if (limit < static_cast<size_t>(end - begin))
        SelectFirst(begin, end, limit);
    else
        SortLoaded(begin, end);
}

constexpr size_t kParallelFrom = 1 << 16;  // items below this are sorted on one thread

size_t SortThreads() {
    return ThreadsUpTo(16);
}

// [0, n) cut into as many pieces as there are sort threads, none below kParallelFrom / 4 but
// the only one: piece k is [Cut(k), Cut(k + 1)).
struct Pieces {
    explicit Pieces(size_t n)
        : n(n), count(std::clamp<size_t>(n / (kParallelFrom / 4), 1, SortThreads())) {}
    size_t Cut(size_t k) const { return n * k / count; }
    size_t n, count;
};

template <class Task>
void ForPieces(const Pieces& pieces, Task&& task) {
    RunTasks(pieces.count, SortThreads(),
             [&](size_t k) { task(k, pieces.Cut(k), pieces.Cut(k + 1)); });
}

// Items of one word put in order of how many of its bytes their keys have, keeping their order
// within each count (a counting sort through `spare`, as many items); returns where those with
// all eight begin.
TextItem* GroupByLength(TextItem* begin, TextItem* end, TextItem* spare) {
    size_t starts[10] = {};
    for (const TextItem* item = begin; item != end; ++item)
        ++starts[BytesOf(*item) + 1];
    for (size_t b = 1; b < 10; ++b)
        starts[b] += starts[b - 1];
    if (starts[8] == 0)
        return begin;  // all have eight
    for (const TextItem* item = begin; item != end; ++item)
        spare[starts[BytesOf(*item)]++] = *item;
    std::copy(spare, spare + (end - begin), begin);
    return begin + starts[7];
}

// Sorts items whose keys agree up to their words, on several threads, into `out` (as many
// items; [begin, end) is left in some order): the items go into buckets between and at
// splitting words taken from a sample, in order, and the buckets are sorted each on its own.
// A bucket of one word that is still large (many keys that agree in these eight bytes) is split
// again on the next eight. The items must be in the order of their positions, which the
// buckets keep until they are sorted.
void SortInParallel(TextItem* begin, TextItem* end, TextItem* out) {
    const size_t n = static_cast<size_t>(end - begin);
    const Pieces pieces(n);
    if (n < kParallelFrom) {
        std::copy(begin, end, out);
        SortLoaded(out, out + n);
        return;
    }
    constexpr size_t kSample = 4096, kEvery = 16;
    std::vector<uint64_t> sample(kSample);
    for (size_t i = 0; i < kSample; ++i)
        sample[i] = begin[i * n / kSample].word;
    std::sort(sample.begin(), sample.end());
    std::vector<uint64_t> splitters;
    for (size_t i = kEvery / 2; i < kSample; i += kEvery) {
        if (splitters.empty() || splitters.back() != sample[i])
            splitters.push_back(sample[i]);
    }
    // Bucket 2j holds the words between splitter j - 1 and splitter j, bucket 2j + 1 splitter
    // j's word itself.
    const size_t buckets = 2 * splitters.size() + 1;
    std::unique_ptr<uint16_t[]> bucketOf(new uint16_t[n]);
    std::vector<size_t> counts(pieces.count * buckets, 0);
    ForPieces(pieces, [&](size_t k, size_t from, size_t to) {
        size_t* count = &counts[k * buckets];
        for (size_t i = from; i < to; ++i) {
            const uint64_t word = begin[i].word;
            const size_t j = static_cast<size_t>(
                std::lower_bound(splitters.begin(), splitters.end(), word) - splitters.begin());
            const size_t bucket = 2 * j + (j < splitters.size() && splitters[j] == word);
            bucketOf[i] = static_cast<uint16_t>(bucket);
            ++count[bucket];
        }
    });
    // Where each piece's items of each bucket go, and where each bucket starts.
    std::vector<size_t> starts(buckets + 1, 0);
    size_t at = 0;
    for (size_t b = 0; b < buckets; ++b) {
        starts[b] = at;
        for (size_t k = 0; k < pieces.count; ++k) {
            const size_t c = counts[k * buckets + b];
            counts[k * buckets + b] = at;
            at += c;
        }
    }
    starts[buckets] = at;
    ForPieces(pieces, [&](size_t k, size_t from, size_t to) {
        size_t* fill = &counts[k * buckets];
        for (size_t i = from; i < to; ++i)
            out[fill[bucketOf[i]]++] = begin[i];
    });
    bucketOf.reset();
    std::vector<size_t> small;
    for (size_t b = 0; b < buckets; ++b) {
        TextItem* const first = out + starts[b];
        TextItem* const last = out + starts[b + 1];
        const size_t size = starts[b + 1] - starts[b];
        if (size < 2)
            continue;
        if (b % 2 == 0 || size < kParallelFrom) {
            small.push_back(b);
            continue;
        }
        // One word: the keys that end within it are equal when they end together and come
        // first, shorter ones before; the rest go on to the next eight bytes, sorted through
        // the same places of [begin, end) and copied back.
        TextItem* const longer = GroupByLength(first, last, begin + starts[b]);
        const size_t rest = static_cast<size_t>(last - longer);
        TextItem* const spare = begin + (longer - out);
        ForPieces(Pieces(rest),
                  [&](size_t, size_t from, size_t to) { NextWords(longer + from, longer + to); });
        SortInParallel(longer, last, spare);
        ForPieces(Pieces(rest), [&](size_t, size_t from, size_t to) {
            std::copy(spare + from, spare + to, longer + from);
        });
    }
    // The largest first, so that no thread is left with a large one at the end.
    std::sort(small.begin(), small.end(), [&](size_t a, size_t b) {
        return starts[a + 1] - starts[a] > starts[b + 1] - starts[b];
    });
    RunTasks(small.size(), SortThreads(), [&](size_t k) {
        const size_t b = small[k];
        SortLoaded(out + starts[b], out + starts[b + 1]);
    });
}

template <class Item>
std::vector<size_t> PositionsOf(const Item* begin, const Item* end) {
    std::vector<size_t> order;
    order.reserve(static_cast<size_t>(end - begin));
    for (const Item* item = begin; item != end; ++item)
        order.push_back(item->position);
    return order;
}

// The number of a key and its position as one value whose ascending order is the list's
// order: larger numbers first (both zeros are one number), equal numbers by position.
struct NumberItem {
    uint64_t pack;
    uint32_t Position() const { return static_cast<uint32_t>(pack); }
};

NumberItem PackNumber(float value, size_t position) {
    if (value == 0.0f)
        value = 0.0f;
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const uint32_t ascending = (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
    return {static_cast<uint64_t>(~ascending) << 32 | position};
}

bool NumberBefore(const NumberItem& a, const NumberItem& b) {
    return a.pack < b.pack;
}

// The first `limit` of items sorted at their front, the rest left in some order.
void NumberFirst(NumberItem* begin, NumberItem* end, size_t limit) {
    if (limit < static_cast<size_t>(end - begin))
        std::nth_element(begin, begin + limit, end, NumberBefore);
    std::sort(begin, begin + std::min(limit, static_cast<size_t>(end - begin)), NumberBefore);
}

}  // namespace

namespace {

// The order of the keys keyAt(0) to keyAt(n - 1), only the first `limit` of them.
template <class KeyAt>
std::vector<size_t> TextOrderOf(size_t n, size_t limit, const KeyAt& keyAt) {
    limit = std::min(limit, n);
    if (limit == 0)
        return {};
    // Filled on the threads that use them: fresh memory costs most where it is first touched.
    std::unique_ptr<TextItem[]> items(new TextItem[n]);
    TextItem* const begin = items.get();
    if (n < kParallelFrom) {
        for (size_t i = 0; i < n; ++i)
            begin[i].position = static_cast<uint32_t>(i);
        SortFirst(begin, begin + n, limit, keyAt);
        return PositionsOf(begin, begin + limit);
    }
    const Pieces pieces(n);
    if (limit <= n / 8) {
        // Each piece's first `limit` are found on a thread of their own, and the first of all
        // are among them.
        ForPieces(pieces, [&](size_t, size_t from, size_t to) {
            for (size_t i = from; i < to; ++i)
                begin[i].position = static_cast<uint32_t>(i);
            SortFirst(begin + from, begin + to, std::min(limit, to - from), keyAt);
        });
        std::vector<TextItem> chosen;
        for (size_t k = 0; k < pieces.count; ++k) {
            const size_t from = pieces.Cut(k);
            const size_t taken = std::min(limit, pieces.Cut(k + 1) - from);
            chosen.insert(chosen.end(), begin + from, begin + from + taken);
        }
        SortFirst(chosen.data(), chosen.data() + chosen.size(), limit, keyAt);
        return PositionsOf(chosen.data(), chosen.data() + limit);
    }
    std::unique_ptr<TextItem[]> sorted(new TextItem[n]);
    ForPieces(pieces, [&](size_t, size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            begin[i].position = static_cast<uint32_t>(i);
        StartItems(begin + from, begin + to, keyAt);
    });
    SortInParallel(begin, begin + n, sorted.get());
    items.reset();
    std::vector<size_t> order(limit);
    ForPieces(Pieces(limit), [&](size_t, size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            order[i] = sorted[i].position;
    });
    return order;
}

constexpr size_t kFew = 256;  // first rows below this many are chosen as the keys are read

// The first `limit` (a few) of the keys keyOf(0, scratch) to keyOf(n - 1, scratch), the key
// written into scratch or lying elsewhere: each piece reads its keys once and keeps its best so
// far with copies of their keys, and the first of all are among them. Nothing is kept for the
// other keys.
template <class KeyOf>
std::vector<size_t> FewFirst(size_t n, size_t limit, const KeyOf& keyOf) {
    if (limit == 0)
        return {};
    struct Best {
        std::string key;
        size_t position;
    };
    auto before = [&](const Best& a, const Best& b) {
        const int c = cp1251::Compare(a.key, b.key);
        return c != 0 ? c < 0 : a.position < b.position;
    };
    const Pieces pieces(n);
    std::vector<std::vector<Best>> bests(pieces.count);
    ForPieces(pieces, [&](size_t k, size_t from, size_t to) {
        std::vector<Best>& best = bests[k];  // a heap, the last of the best on top
        std::string scratch;
        for (size_t i = from; i < to; ++i) {
            const std::string_view key = keyOf(i, scratch);
            if (best.size() < limit) {
                best.push_back({std::string(key), i});
            } else {
                // An equal key comes later than the one on top, so it is not among the first.
                if (cp1251::Compare(key, best.front().key) >= 0)
                    continue;
                std::pop_heap(best.begin(), best.end(), before);
                best.back().key.assign(key);
                best.back().position = i;
            }
            std::push_heap(best.begin(), best.end(), before);
        }
    });
    std::vector<Best> all;
    for (std::vector<Best>& best : bests)
        std::move(best.begin(), best.end(), std::back_inserter(all));
    std::sort(all.begin(), all.end(), before);
    std::vector<size_t> order;
    for (size_t i = 0; i < std::min(limit, all.size()); ++i)
        order.push_back(all[i].position);
    return order;
}

}  // namespace

std::vector<size_t> TextOrder(const std::vector<std::string_view>& keys, size_t limit) {
    return TextOrderOf(keys.size(), limit, [&](size_t i) { return keys[i]; });
}

namespace {

// A stable radix sort of the items on the number's half, on several threads: for each byte the
// pieces count their items, then each puts its own where the counts say, in order.
void RadixSort(NumberItem*& items, NumberItem*& spare, size_t n) {
    const Pieces pieces(n);
    std::vector<size_t> counts(pieces.count * 256);
    for (unsigned shift = 32; shift < 64; shift += 8) {
        std::fill(counts.begin(), counts.end(), 0);
        ForPieces(pieces, [&](size_t k, size_t from, size_t to) {
            size_t* count = &counts[k * 256];
            for (size_t i = from; i < to; ++i)
                ++count[(items[i].pack >> shift) & 0xFF];
        });
        size_t at = 0;
        bool oneByte = false;  // every number has the same byte here
        for (size_t digit = 0; digit < 256; ++digit) {
            const size_t start = at;
            for (size_t k = 0; k < pieces.count; ++k) {
                const size_t c = counts[k * 256 + digit];
                counts[k * 256 + digit] = at;
                at += c;
            }
            oneByte = oneByte || at - start == n;
        }
        if (oneByte)
            continue;
        ForPieces(pieces, [&](size_t k, size_t from, size_t to) {
            size_t* fill = &counts[k * 256];
            for (size_t i = from; i < to; ++i)
                spare[fill[(items[i].pack >> shift) & 0xFF]++] = items[i];
        });
        std::swap(items, spare);
    }
}

// The order of the numbers valueAt(0) to valueAt(n - 1), larger first, only the first `limit`.
template <class ValueAt>
std::vector<size_t> NumberOrderOf(size_t n, size_t limit, const ValueAt& valueAt) {
    limit = std::min(limit, n);
    if (limit == 0)
        return {};
    std::unique_ptr<NumberItem[]> first(new NumberItem[n]);
    NumberItem* items = first.get();
    const Pieces pieces(n);
    auto fill = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            items[i] = PackNumber(valueAt(i), i);
    };
    std::vector<NumberItem> chosen;
    if (limit < n) {
        // Each piece's first `limit` are found on a thread of their own, and the first of all
        // are among them.
        ForPieces(pieces, [&](size_t, size_t from, size_t to) {
            fill(from, to);
            NumberFirst(items + from, items + to, std::min(limit, to - from));
        });
        for (size_t k = 0; k < pieces.count; ++k) {
            const size_t from = pieces.Cut(k);
            const size_t taken = std::min(limit, pieces.Cut(k + 1) - from);
            chosen.insert(chosen.end(), items + from, items + from + taken);
        }
        NumberFirst(chosen.data(), chosen.data() + chosen.size(), limit);
        items = chosen.data();
    } else {
        std::unique_ptr<NumberItem[]> second(new NumberItem[n]);
        NumberItem* spare = second.get();
        ForPieces(pieces, [&](size_t, size_t from, size_t to) { fill(from, to); });
        RadixSort(items, spare, n);
        std::vector<size_t> order(n);
        ForPieces(pieces, [&](size_t, size_t from, size_t to) {
            for (size_t i = from; i < to; ++i)
                order[i] = items[i].Position();
        });
        return order;
    }
    std::vector<size_t> order(limit);
    for (size_t i = 0; i < limit; ++i)
        order[i] = items[i].Position();
    return order;
}

}  // namespace

std::vector<size_t> NumberOrder(const std::vector<float>& values, size_t limit) {
    return NumberOrderOf(values.size(), limit, [&](size_t i) { return values[i]; });
}

void SortByText(SortKeyList& list, size_t count) {
    if (list.size() < 2)
        return;
    std::vector<std::string_view> keys;
    keys.reserve(list.size());
    for (const SortEntry& e : list)
        keys.push_back(KeyCut(e.key, count));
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

// The number a number list sorts by: the value the window reads back from the key text it
// wrote. A separator made of none of the characters of a written number is replaced back
// exactly, and the shortest text of a double reads back as that double, so no text is made.
float NumberKeyOf(const WorkTable& table, size_t row, Column column, std::string_view separator,
                  bool exact) {
    const double value = NumberValue(KeyCell(table, row, column));
    if (exact && std::isfinite(value))
        return static_cast<float>(value);
    return KeyNumberValue(KeyNumberText(value, separator), separator);
}

bool ReadsBackExactly(std::string_view separator) {
    return separator == "." ||
           (!separator.empty() && separator.find_first_of("0123456789-.") == std::string::npos);
}

}  // namespace

std::vector<size_t> SortRows(const WorkTable& table, const std::vector<size_t>& rows,
                             SortOption option, std::string_view decimalSeparator, size_t limit) {
    const size_t n = rows.size();
    const Pieces pieces(n);
    std::vector<size_t> order;
    if (option == ByYear || option == ByRating) {
        const std::string_view separator = option == ByYear ? "." : decimalSeparator;
        const Column column = option == ByYear ? Year : Rating;
        const bool exact = ReadsBackExactly(separator);
        order = NumberOrderOf(n, limit, [&](size_t i) {
            return NumberKeyOf(table, rows[i], column, separator, exact);
        });
    } else if (limit <= kFew && n >= kParallelFrom) {
        const Column column = TextColumn(option);
        const size_t count = TextCount(option);
        order = FewFirst(n, limit, [&](size_t i, std::string& scratch) {
            if (option != BySeries)
                return KeyCut(KeyCell(table, rows[i], column), count);
            scratch.clear();
            AppendSeriesKey(scratch, table, rows[i]);
            return KeyCut(scratch, count);
        });
    } else if (option != BySeries) {
        // The keys are the cells themselves, read where they are sorted.
        const Column column = TextColumn(option);
        const size_t count = TextCount(option);
        order = TextOrderOf(
            n, limit, [&](size_t i) { return KeyCut(KeyCell(table, rows[i], column), count); });
    } else {
        // The series keys are made, each piece's in one buffer of its own.
        std::vector<std::string_view> keys(n);
        std::vector<std::string> made(pieces.count);
        ForPieces(pieces, [&](size_t k, size_t from, size_t to) {
            std::string& buffer = made[k];
            size_t size = 0;
            for (size_t i = from; i < to; ++i)
                size += KeyCell(table, rows[i], Series).size() + 6;
            buffer.reserve(size);
            std::vector<size_t> ends;
            ends.reserve(to - from);
            for (size_t i = from; i < to; ++i) {
                AppendSeriesKey(buffer, table, rows[i]);
                ends.push_back(buffer.size());
            }
            size_t begin = 0;
            for (size_t i = from; i < to; ++i) {
                const size_t end = ends[i - from];
                keys[i] = KeyCut(std::string_view(buffer).substr(begin, end - begin), 50);
                begin = end;
            }
        });
        order = TextOrder(keys, limit);
    }
    for (size_t& position : order)
        position = rows[position];
    return order;
}

}  // namespace pf
