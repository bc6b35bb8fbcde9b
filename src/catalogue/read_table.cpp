#include "catalogue/read_table.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <type_traits>

#include "base/cp1251.h"
#include "platform/files.h"
#include "platform/paths.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pf {
namespace {

using Span = TextTable::Span;

constexpr size_t kChunk = size_t{1} << 18;
constexpr uint64_t kPartFrom = uint64_t{1} << 21;  // bytes a thread must have to be worth it
constexpr size_t kMaxParts = 8;
// Bounds of the table's cells (rows times columns) for a file of a given size.
constexpr uint64_t kMostCellsPerByte = 16;
constexpr uint64_t kMostCellsAnyway = uint64_t{1} << 20;

// The file is split into parts that begin at line starts. Each part, on a thread of its own,
// reads its bytes straight into their place in the table's buffer (a cell's bytes are the
// file's, so text offsets are file offsets) and splits each chunk as soon as it is read, into
// row starts and field ends of its own; these are then put one after another. The file is read
// once and in one pass.
struct Part {
    uint64_t begin = 0, end = 0;  // raw bytes [begin, end)
    size_t lines = 0;
    size_t firstRow = 0;  // the row of its first line
    Status status = Success();
    LargeArray<uint32_t> rowStarts;
    LargeArray<uint16_t> fieldEnds;
    std::vector<std::pair<size_t, TextTable::Span>> apart;  // cells of its long lines, by its rows
};

// Calls visit(chunk) for raw bytes [begin, end) in chunks.
template <class Visit>
Status ForChunks(const RandomAccessFile& file, uint64_t begin, uint64_t end,
                 std::vector<char>& buffer, Visit&& visit) {
    buffer.resize(kChunk);
    for (uint64_t pos = begin; pos < end;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, end - pos));
        auto got = file.ReadAt(pos, buffer.data(), want);
        if (!got)
            return got.error();
        if (*got != want)
            return MakeError(ErrorNumber::FileAccess, "файлът се промени по време на четенето");
        // A visitor that returns false has seen enough.
        if constexpr (std::is_same_v<decltype(visit(std::string_view())), bool>) {
            if (!visit(std::string_view(buffer.data(), want)))
                break;
        } else {
            visit(std::string_view(buffer.data(), want));
        }
        pos += want;
    }
    return Success();
}

// The end of the text once every trailing CR LF is cut off.
Result<uint64_t> TextEnd(const RandomAccessFile& file) {
    uint64_t end = file.Size();
    char pair[2];
    while (end >= 2) {
        auto got = file.ReadAt(end - 2, pair, 2);
        if (!got)
            return got.error();
        if (*got != 2 || pair[0] != '\r' || pair[1] != '\n')
            break;
        end -= 2;
    }
    return end;
}

// The position after the first CR LF at or after `from` (end when there is none).
Result<uint64_t> NextLineStart(const RandomAccessFile& file, uint64_t from, uint64_t end) {
    std::vector<char> buffer(4096);
    char previous = 0;
    if (from > 0) {
        auto got = file.ReadAt(from - 1, &previous, 1);
        if (!got)
            return got.error();
    }
    for (uint64_t pos = from; pos < end;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), end - pos));
        auto got = file.ReadAt(pos, buffer.data(), want);
        if (!got)
            return got.error();
        for (size_t i = 0; i < *got; ++i) {
            if (buffer[i] == '\n' && previous == '\r')
                return pos + i + 1;
            previous = buffer[i];
        }
        if (*got < want)
            break;
        pos += want;
    }
    return end;
}

// F: the fields of the first line.
Result<size_t> FirstLineFields(const RandomAccessFile& file, uint64_t end, char delimiter) {
    std::vector<char> buffer;
    size_t fields = 1;
    char previous = 0;
    bool ended = false;
    Status st = ForChunks(file, 0, end, buffer, [&](std::string_view chunk) {
        for (size_t i = 0; i < chunk.size(); ++i) {
            if (chunk[i] == '\n' && previous == '\r') {
                ended = true;
                break;
            }
            fields += chunk[i] == delimiter;
            previous = chunk[i];
        }
        return !ended;
    });
    if (!st)
        return st.error();
    return fields;
}

// Writes the rows of one part in the table's compact layout: a row start and F field ends per
// line. A line with another field count than F is an empty row kept apart; a line too long
// for two-byte ends is kept apart with its cells. More than mostRows lines is a broken file.
class RowWriter {
  public:
    RowWriter(Part& part, size_t fields, char delimiter, size_t mostRows)
        : m_part(part),
          m_fields(fields),
          m_columns(fields + 1),
          m_mostRows(mostRows),
          m_partBegin(static_cast<size_t>(part.begin)),
          m_delimiter(delimiter),
          m_line(fields),
          m_spare(fields) {
        StartLine(m_partBegin);
    }

    bool Overflowed() const { return m_overflowed; }

    // Splits text[from, end) of the part; t is the whole buffer.
    void Scan(const char* t, size_t from, size_t end) {
        size_t i = from;
#if defined(__SSE2__)
        // Positions are gathered a block of 64 bytes at a time and handled in a second, tight
        // loop: walking each mask bit by bit mispredicts on every block otherwise.
        const __m128i d = _mm_set1_epi8(m_delimiter);
        const __m128i lf = _mm_set1_epi8('\n');
        uint32_t positions[64 + 8];
        for (; i + 64 <= end; i += 64) {
            uint64_t mask = 0;
            for (int k = 0; k < 4; ++k) {
                const __m128i block =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + 16 * k));
                const uint64_t m = static_cast<uint32_t>(_mm_movemask_epi8(
                    _mm_or_si128(_mm_cmpeq_epi8(block, d), _mm_cmpeq_epi8(block, lf))));
                mask |= m << (16 * k);
            }
            size_t count = 0;
            while (mask != 0) {
                // Eight at a time, so that the loop runs a steady number of rounds.
                for (int k = 0; k < 8; ++k) {
                    positions[count + k] =
                        static_cast<uint32_t>(__builtin_ctzll(mask | (uint64_t{1} << 63)));
                    mask &= mask - 1;
                }
                count += 8;
            }
            for (size_t k = 0; k < count; ++k) {
                if (positions[k] == 63 && !IsSpecial(t[i + 63]))
                    break;
                Special(t, i + positions[k]);
                if (positions[k] == 63)
                    break;
            }
        }
#endif
        for (; i < end; ++i) {
            if (IsSpecial(t[i]))
                Special(t, i);
        }
    }

    // The text's last line, which no CR LF ends.
    void FinishLastLine(size_t end) {
        EndField(end);
        EndLine();
    }

  private:
    bool IsSpecial(char c) const {
        return c == m_delimiter || c == '\n';
    }

    void Special(const char* t, size_t i) {
        if (t[i] == m_delimiter) {
            EndField(i);
            m_fieldStart = i + 1;
        } else if (i > m_partBegin && t[i - 1] == '\r' && i - 1 >= m_fieldStart) {
            EndField(i - 1);
            EndLine();
            StartLine(i + 1);
        }
    }

    void EndField(size_t end) {
        if (m_column < m_fields) {
            m_line[m_column] = Span{static_cast<uint32_t>(m_fieldStart),
                                    static_cast<uint32_t>(end - m_fieldStart)};
            m_ends[m_column] = static_cast<uint16_t>(end - m_lineStart);
            m_longest = std::max(m_longest, end - m_lineStart);
        }
        ++m_column;
    }

    void EndLine() {
        if (m_overflowed)
            return;
        uint32_t start = static_cast<uint32_t>(m_lineStart);
        if (m_column != m_fields) {
            start = TextTable::kApart;
        } else if (m_longest > 0xFFFF) {
            start = TextTable::kApart;
            for (size_t c = 0; c < m_fields; ++c) {
                if (m_line[c].length > 0)
                    m_part.apart.emplace_back(m_part.lines * m_columns + c, m_line[c]);
            }
        }
        m_part.rowStarts.push_back(start);
        m_part.fieldEnds.Commit(m_fields);
        ++m_part.lines;
        m_column = 0;
        m_longest = 0;
        m_overflowed = m_part.lines > m_mostRows;
    }

    void StartLine(size_t at) {
        m_fieldStart = at;
        m_lineStart = at;
        // A broken file's lines go on being split, into a spare row, until its part ends.
        m_ends = m_overflowed ? m_spare.data() : m_part.fieldEnds.Extend(m_fields);
    }

    Part& m_part;
    size_t m_fields;
    size_t m_columns;
    size_t m_mostRows;
    uint16_t* m_ends = nullptr;
    size_t m_column = 0;
    size_t m_longest = 0;
    size_t m_lineStart = 0;
    size_t m_fieldStart = 0;
    size_t m_partBegin;
    char m_delimiter;
    bool m_overflowed = false;
    std::vector<Span> m_line;
    std::vector<uint16_t> m_spare;
};

template <class Work>
void RunParts(std::vector<Part>& parts, Sink* sink, std::atomic<uint64_t>& done, uint64_t total,
              Work&& work) {
    if (parts.size() == 1) {
        work(parts[0]);
        return;
    }
    std::vector<std::thread> threads;
    std::atomic<size_t> finished{0};
    std::mutex mutex;
    std::condition_variable wake;
    for (Part& part : parts) {
        threads.emplace_back([&, p = &part] {
            work(*p);
            finished.fetch_add(1);
            wake.notify_one();
        });
    }
    // The calling thread reports progress while the parts are worked on.
    std::unique_lock lock(mutex);
    while (finished.load() < parts.size()) {
        wake.wait_for(lock, std::chrono::milliseconds(20));
        if (sink && total > 0)
            sink->Progress(std::min(100.0, 100.0 * static_cast<double>(done.load()) / total));
    }
    lock.unlock();
    for (auto& t : threads)
        t.join();
}

Result<TextTable> Read(const RandomAccessFile& file, char delimiter, size_t maxParts,
                       uint64_t minPartBytes, Sink* sink) {
    auto end = TextEnd(file);
    if (!end)
        return end.error();
    if (*end == 0)
        return MakeError(ErrorNumber::IndexOutOfRange, "файлът няма нито един ред");
    auto fields = FirstLineFields(file, *end, delimiter);
    if (!fields)
        return fields.error();
    const size_t columns = *fields + 1;

    const size_t count =
        static_cast<size_t>(std::clamp<uint64_t>(*end / minPartBytes, 1, maxParts));
    std::vector<Part> parts(count);
    uint64_t begin = 0;
    for (size_t k = 0; k < count; ++k) {
        parts[k].begin = begin;
        if (k + 1 == count) {
            parts[k].end = *end;
        } else {
            auto next = NextLineStart(file, std::max(begin, *end * (k + 1) / count), *end);
            if (!next)
                return next.error();
            parts[k].end = *next;
        }
        begin = parts[k].end;
    }

    std::atomic<uint64_t> done{0};
    const uint64_t total = *end;
    // With one part the work runs on the calling thread, which reports as it goes.
    auto advance = [&](size_t bytes) {
        const uint64_t now = done.fetch_add(bytes, std::memory_order_relaxed) + bytes;
        if (count == 1 && sink)
            sink->Progress(100.0 * static_cast<double>(now) / static_cast<double>(total));
    };
    if (*end > TextTable::kMaxBuffer)
        return MakeError(ErrorNumber::Overflow, "файлът е твърде голям");

    // The part that holds the end of the text ends the last line; parts after it are empty.
    const Part* lastPart = &parts.front();
    for (const Part& part : parts) {
        if (part.begin < part.end)
            lastPart = &part;
    }

    TextBuffer text;
    char* const out = text.Extend(static_cast<size_t>(*end) + 64);
    // A file whose lines match its first line needs about a cell per byte; only a broken one,
    // a very wide first line over many short lines, needs more than this.
    const auto mostRows = [&](uint64_t bytes) {
        return static_cast<size_t>((kMostCellsPerByte * bytes + kMostCellsAnyway) / columns);
    };
    RunParts(parts, sink, done, total, [&](Part& part) {
        // Lines of the library's index are about a hundred bytes long.
        const size_t likelyLines = static_cast<size_t>((part.end - part.begin) / 64 + 16);
        part.rowStarts.Reserve(likelyLines);
        part.fieldEnds.Reserve(likelyLines * *fields);
        RowWriter writer(part, *fields, delimiter, mostRows(part.end - part.begin));
        for (uint64_t pos = part.begin; pos < part.end && !writer.Overflowed();) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, part.end - pos));
            auto got = file.ReadAt(pos, out + pos, want);
            if (!got) {
                part.status = got.error();
                return;
            }
            if (*got != want) {
                part.status =
                    MakeError(ErrorNumber::FileAccess, "файлът се промени по време на четенето");
                return;
            }
            writer.Scan(out, static_cast<size_t>(pos), static_cast<size_t>(pos + want));
            pos += want;
            advance(want);
        }
        if (&part == lastPart && !writer.Overflowed())
            writer.FinishLastLine(static_cast<size_t>(part.end));
        if (writer.Overflowed())
            part.status = MakeError(ErrorNumber::Overflow,
                                    "първият ред има " + std::to_string(*fields) +
                                        " полета, а редовете след него са много по-къси");
    });
    size_t rows = 1;
    for (Part& part : parts) {
        if (!part.status)
            return part.status.error();
        part.firstRow = rows;
        rows += part.lines;
    }

    TextTable::Layout layout;
    uint32_t* const starts = layout.rowStarts.Extend(rows);
    uint16_t* const ends = layout.fieldEnds.Extend(rows * *fields);
    starts[0] = TextTable::kApart;  // row 0, empty
    std::fill(ends, ends + *fields, uint16_t{0});
    RunParts(parts, nullptr, done, total, [&](Part& part) {
        std::memcpy(starts + part.firstRow, part.rowStarts.data(), part.lines * sizeof *starts);
        std::memcpy(ends + part.firstRow * *fields, part.fieldEnds.data(),
                    part.lines * *fields * sizeof *ends);
        part.rowStarts = {};
        part.fieldEnds = {};
    });
    text.Commit(static_cast<size_t>(*end));
    layout.rowStarts.Commit(rows);
    layout.fieldEnds.Commit(rows * *fields);
    for (Part& part : parts) {
        for (const auto& [cell, span] : part.apart)
            layout.apart.emplace_back(cell + part.firstRow * columns, span);
    }
    if (sink)
        sink->Progress(100.0);
    return TextTable(std::move(text), std::move(layout), columns);
}

}  // namespace

Result<TextTable> ReadTable(std::string_view folder, std::string_view fileName, char delimiter,
                            Sink* sink) {
    return detail::ReadTableFile(JoinPath(folder, fileName), delimiter, kMaxParts, kPartFrom, sink);
}

namespace detail {

Result<TextTable> ReadTableFile(std::string_view path, char delimiter, size_t maxParts,
                                uint64_t minPartBytes, Sink* sink) {
    auto file = RandomAccessFile::Open(path);
    if (!file)
        return file.error();
    auto table = Read(*file, delimiter, std::max<size_t>(maxParts, 1),
                      std::max<uint64_t>(minPartBytes, 1), sink);
    if (!table) {
        Error e = table.error();
        e.description += " (" + NativePath(path) + ")";
        return e;
    }
    return table;
}

}  // namespace detail
}  // namespace pf
