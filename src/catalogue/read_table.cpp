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

// The file is split into parts that begin at line starts. A first pass over every part, in
// parallel, counts its lines and the UTF-8 size of its text; a second pass decodes each part
// straight into its place in the table's buffer and writes the spans of its rows into theirs.
// TAB, CR and LF are the same bytes in Windows-1251 and UTF-8, so lines can be found in the raw
// bytes; no raw copy of the file is ever held whole.
struct Part {
    uint64_t begin = 0, end = 0;  // raw bytes [begin, end)
    size_t lines = 0;             // CR LFs inside the part
    size_t decodedSize = 0;
    size_t outOffset = 0;  // where its text starts in the buffer
    size_t firstRow = 0;   // the row of its first line
    Status status = Success();
    std::vector<std::pair<size_t, TextTable::Span>> apart;  // cells of its long lines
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

size_t CountCrLf(std::string_view chunk, char& previous) {
    size_t count = 0;
    const char* p = chunk.data();
    const char* e = p + chunk.size();
    if (!chunk.empty() && chunk[0] == '\n' && previous == '\r')
        ++count;
    for (const char* q = p;
         (q = static_cast<const char*>(std::memchr(q, '\n', static_cast<size_t>(e - q))));) {
        if (q > p && q[-1] == '\r')
            ++count;
        ++q;
    }
    if (!chunk.empty())
        previous = chunk.back();
    return count;
}

// Writes the rows of one part in the table's compact layout: a row start and F field ends per
// line. A line with another field count than F is an empty row kept apart; a line too long
// for two-byte ends is kept apart with its cells.
class RowWriter {
  public:
    RowWriter(TextTable::Layout& layout, size_t fields, size_t firstRow, size_t textBegin,
              char delimiter, std::vector<std::pair<size_t, Span>>& apart)
        : m_start(layout.rowStarts.data() + firstRow),
          m_ends(layout.fieldEnds.data() + firstRow * fields),
          m_row(firstRow),
          m_fields(fields),
          m_lineStart(textBegin),
          m_fieldStart(textBegin),
          m_partBegin(textBegin),
          m_delimiter(delimiter),
          m_line(fields),
          m_apart(apart) {}

    // Splits text[from, end) of the part's decoded text; t is the whole buffer.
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
        const size_t columns = m_fields + 1;
        if (m_column != m_fields) {
            *m_start = TextTable::kApart;
        } else if (m_longest > 0xFFFF) {
            *m_start = TextTable::kApart;
            for (size_t c = 0; c < m_fields; ++c) {
                if (m_line[c].length > 0)
                    m_apart.emplace_back(m_row * columns + c, m_line[c]);
            }
        } else {
            *m_start = static_cast<uint32_t>(m_lineStart);
        }
        ++m_start;
        m_ends += m_fields;
        ++m_row;
        m_column = 0;
        m_longest = 0;
    }

    void StartLine(size_t at) {
        m_fieldStart = at;
        m_lineStart = at;
    }

    uint32_t* m_start;
    uint16_t* m_ends;
    size_t m_row;
    size_t m_fields;
    size_t m_column = 0;
    size_t m_longest = 0;
    size_t m_lineStart;
    size_t m_fieldStart;
    size_t m_partBegin;
    char m_delimiter;
    std::vector<Span> m_line;
    std::vector<std::pair<size_t, Span>>& m_apart;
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

    // Both passes count raw bytes towards the progress.
    std::atomic<uint64_t> done{0};
    const uint64_t total = *end * 2;
    // With one part the work runs on the calling thread, which reports as it goes.
    auto advance = [&](size_t bytes) {
        const uint64_t now = done.fetch_add(bytes, std::memory_order_relaxed) + bytes;
        if (count == 1 && sink)
            sink->Progress(100.0 * static_cast<double>(now) / static_cast<double>(total));
    };
    RunParts(parts, sink, done, total, [&](Part& part) {
        std::vector<char> buffer;
        char previous = 0;
        part.status = ForChunks(file, part.begin, part.end, buffer, [&](std::string_view chunk) {
            part.lines += CountCrLf(chunk, previous);
            part.decodedSize += cp1251::DecodedSize(chunk);
            advance(chunk.size());
        });
    });
    size_t textSize = 0, rows = 1;
    for (Part& part : parts) {
        if (!part.status)
            return part.status.error();
        part.outOffset = textSize;
        part.firstRow = rows;
        textSize += part.decodedSize;
        rows += part.lines;
    }
    rows += 1;  // the last line, which no CR LF ends
    if (textSize > TextTable::kMaxBuffer)
        return MakeError(ErrorNumber::Overflow, "файлът е твърде голям");
    // A file whose lines match its first line needs about a cell per byte; only a broken one,
    // a very wide first line over many short lines, needs more than this.
    if (rows > (kMostCellsPerByte * *end + kMostCellsAnyway) / columns)
        return MakeError(ErrorNumber::Overflow,
                         "първият ред има " + std::to_string(*fields) +
                             " полета, а редовете след него са много по-къси");

    // The part that holds the end of the text ends the last line; parts after it are empty.
    const Part* lastPart = &parts.front();
    for (const Part& part : parts) {
        if (part.begin < part.end)
            lastPart = &part;
    }

    TextBuffer text;
    char* const out = text.Extend(textSize + 64);
    TextTable::Layout layout;
    layout.rowStarts.Extend(rows);
    layout.fieldEnds.Extend(rows * *fields);
    layout.rowStarts[0] = TextTable::kApart;  // row 0, empty

    RunParts(parts, sink, done, total, [&](Part& part) {
        std::vector<char> buffer;
        size_t pos = part.outOffset;
        RowWriter writer(layout, *fields, part.firstRow, part.outOffset, delimiter, part.apart);
        part.status = ForChunks(file, part.begin, part.end, buffer, [&](std::string_view chunk) {
            const size_t from = pos;
            pos += cp1251::DecodeIntoExact(chunk, out + pos);
            writer.Scan(out, from, pos);
            advance(chunk.size());
        });
        if (&part == lastPart)
            writer.FinishLastLine(pos);
    });
    for (Part& part : parts) {
        if (!part.status)
            return part.status.error();
    }
    text.Commit(textSize);
    layout.rowStarts.Commit(rows);
    layout.fieldEnds.Commit(rows * *fields);
    for (Part& part : parts)
        layout.apart.insert(layout.apart.end(), part.apart.begin(), part.apart.end());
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
