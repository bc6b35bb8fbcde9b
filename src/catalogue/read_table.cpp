#include "catalogue/read_table.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "base/parallel.h"
#include "platform/file_map.h"
#include "platform/files.h"
#include "platform/memory.h"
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
// splits its bytes where they lie, in the file mapped (or, where it cannot be mapped, read into
// their place in a copy, a chunk at a time): a cell's bytes are the file's, so text offsets are
// file offsets. A part writes row starts and field ends of its own as it goes; these are then
// put one after another. The file is read once and in one pass.
struct Part {
    uint64_t begin = 0, end = 0;  // raw bytes [begin, end)
    size_t lines = 0;
    size_t firstRow = 0;  // the row of its first line
    Status status = Success();
    LargeArray<uint32_t> rowStarts;
    LargeArray<uint16_t> fieldEnds;
    std::vector<std::pair<size_t, TextTable::Span>> apart;  // cells of its long lines, by its rows
};

Error ChangedText() {
    return MakeError(ErrorNumber::FileAccess, "файлът се промени по време на четенето");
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

// Reads on from `from` to the first CR LF whose LF lies at or after it, handing each byte before
// that LF to onByte; returns the position after the CR LF (end when there is none).
template <class OnByte>
Result<uint64_t> ReadToLineEnd(const RandomAccessFile& file, uint64_t from, uint64_t end,
                               OnByte&& onByte) {
    char buffer[4096];
    char previous = 0;
    if (from > 0) {
        auto got = file.ReadAt(from - 1, &previous, 1);
        if (!got)
            return got.error();
    }
    for (uint64_t pos = from; pos < end;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buffer, end - pos));
        auto got = file.ReadAt(pos, buffer, want);
        if (!got)
            return got.error();
        for (size_t i = 0; i < *got; ++i) {
            if (buffer[i] == '\n' && previous == '\r')
                return pos + i + 1;
            onByte(buffer[i]);
            previous = buffer[i];
        }
        if (*got < want)
            break;
        pos += want;
    }
    return end;
}

// The position after the first CR LF at or after `from` (end when there is none).
Result<uint64_t> NextLineStart(const RandomAccessFile& file, uint64_t from, uint64_t end) {
    return ReadToLineEnd(file, from, end, [](char) {});
}

// F: the fields of the first line.
Result<size_t> FirstLineFields(const RandomAccessFile& file, uint64_t end, char delimiter) {
    size_t fields = 1;
    auto read = ReadToLineEnd(file, 0, end, [&](char c) { fields += c == delimiter; });
    if (!read)
        return read.error();
    return fields;
}

// Writes the rows of one part in the table's compact layout: a row start and F field ends per
// line. A line with another field count than F is an empty row kept apart; a line too long
// for two-byte ends is kept apart with its cells. More than mostRows lines is a broken file.
class RowWriter {
    static constexpr size_t kEndsSlack = 8;

  public:
    RowWriter(Part& part, size_t fields, char delimiter, size_t mostRows)
        : m_part(part),
          m_fields(fields),
          m_columns(fields + 1),
          m_mostRows(mostRows),
          m_partBegin(static_cast<size_t>(part.begin)),
          m_delimiter(delimiter),
          m_spare(fields + kEndsSlack) {
        StartLine(m_partBegin);
    }

    bool Overflowed() const { return m_overflowed; }

    // Splits text[from, end) of the part; t is the whole text.
    void Scan(const char* t, size_t from, size_t end) {
        size_t i = from;
#if defined(__SSE2__)
        // The delimiters and line feeds of 64 bytes are found at once. The delimiters before a
        // line feed (most blocks have none, or one) are written as field ends in one go.
        const __m128i d = _mm_set1_epi8(m_delimiter);
        const __m128i lf = _mm_set1_epi8('\n');
        for (; i + 64 <= end; i += 64) {
            uint64_t tabs = 0, feeds = 0;
            for (int k = 0; k < 4; ++k) {
                const __m128i block =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + 16 * k));
                tabs |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, d)))}
                        << (16 * k);
                feeds |=
                    uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, lf)))}
                    << (16 * k);
            }
            while (feeds != 0) {
                const uint64_t below = (feeds & -feeds) - 1;  // the bits before the first feed
                EndFields(tabs & below, i);
                tabs &= ~below;
                LineFeed(t, i + static_cast<size_t>(__builtin_ctzll(feeds)));
                feeds &= feeds - 1;
            }
            EndFields(tabs, i);
        }
#endif
        for (; i < end; ++i) {
            if (t[i] == m_delimiter)
                EndField(i);
            else if (t[i] == '\n')
                LineFeed(t, i);
        }
    }

    // The text's last line, which no CR LF ends.
    void FinishLastLine(const char* t, size_t end) {
        EndField(end);
        EndLine(t, end);
    }

  private:
    static int CountBits(uint64_t v) {
        v = v - ((v >> 1) & 0x5555555555555555ull);
        v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
        v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
        return static_cast<int>((v * 0x0101010101010101ull) >> 56);
    }

    // The delimiters at the bits of mask, in the block at `base`, end fields of one line.
    void EndFields(uint64_t mask, size_t base) {
        if (mask == 0)
            return;
        const size_t count = static_cast<size_t>(CountBits(mask));
        if (m_column + count > m_fields) [[unlikely]] {
            for (; mask != 0; mask &= mask - 1)
                EndField(base + static_cast<size_t>(__builtin_ctzll(mask)));
            return;
        }
        // Eight at a time, so that the loop runs a steady number of rounds: walking the mask bit
        // by bit mispredicts on every block otherwise. The ends array has room for eight more.
        uint16_t* out = m_ends + m_column;
        const auto offset = static_cast<uint16_t>(base - m_lineStart);
        for (size_t k = 0; k < count; k += 8) {
            for (size_t j = 0; j < 8; ++j) {
                out[k + j] = static_cast<uint16_t>(
                    offset + static_cast<uint16_t>(__builtin_ctzll(mask | (uint64_t{1} << 63))));
                mask &= mask - 1;
            }
        }
        m_column += count;
    }

    // A line feed ends the line when a CR comes before it.
    void LineFeed(const char* t, size_t i) {
        if (i > m_partBegin && t[i - 1] == '\r') {
            EndField(i - 1);
            EndLine(t, i - 1);
            StartLine(i + 1);
        }
    }

    // Ends are kept in two bytes; a line too long for them is found at its end and split again.
    void EndField(size_t end) {
        m_ends[m_column < m_fields ? m_column : m_fields] =
            static_cast<uint16_t>(end - m_lineStart);
        ++m_column;
    }

    void EndLine(const char* t, size_t end) {
        if (m_overflowed)
            return;
        uint32_t start = static_cast<uint32_t>(m_lineStart);
        if (m_column != m_fields) {
            start = TextTable::kApart;
        } else if (end - m_lineStart > 0xFFFF) {
            start = TextTable::kApart;
            KeepApart(t, end);
        }
        m_part.rowStarts.push_back(start);
        m_part.fieldEnds.Commit(m_fields);
        ++m_part.lines;
        m_column = 0;
        m_overflowed = m_part.lines > m_mostRows;
    }

    // The cells of a long line [m_lineStart, end), kept apart by offset and length.
    void KeepApart(const char* t, size_t end) {
        size_t cellStart = m_lineStart;
        size_t c = 0;
        for (size_t k = m_lineStart; k <= end; ++k) {
            if (k < end && t[k] != m_delimiter)
                continue;
            if (k > cellStart)
                m_part.apart.emplace_back(
                    m_part.lines * m_columns + c,
                    Span{static_cast<uint32_t>(cellStart), static_cast<uint32_t>(k - cellStart)});
            ++c;
            cellStart = k + 1;
        }
    }

    void StartLine(size_t at) {
        m_lineStart = at;
        // Room for more ends than the fields: the ends of a line with too many fall on the one
        // after them, and ends are written eight at a time. A broken file's lines go on being
        // split, into a spare row, until its part ends.
        m_ends = m_overflowed ? m_spare.data() : m_part.fieldEnds.Extend(m_fields + kEndsSlack);
    }

    Part& m_part;
    size_t m_fields;
    size_t m_columns;
    size_t m_mostRows;
    uint16_t* m_ends = nullptr;
    size_t m_column = 0;
    size_t m_lineStart = 0;
    size_t m_partBegin;
    char m_delimiter;
    bool m_overflowed = false;
    std::vector<uint16_t> m_spare;
};

// Works on the parts side by side, a thread each, while the calling thread reports the
// progress; a single part is read on the calling thread, which reports as it goes. A part
// that throws (no memory) ends the others early through `stop`.
template <class Work>
void RunParts(std::vector<Part>& parts, Sink* sink, const std::atomic<uint64_t>& done,
              uint64_t total, std::atomic<bool>& stop, Work&& work) {
    if (parts.size() == 1) {
        work(parts[0]);
        return;
    }
    const TaskWatch progress{[&](size_t) {
        if (sink && total > 0)
            sink->Progress(std::min(100.0, 100.0 * static_cast<double>(done.load()) / total));
        return size_t{0};
    }};
    RunTasks(parts.size(), TaskShare{parts.size(), &progress, &stop},
             [&](size_t k) { work(parts[k]); });
}

Result<TextTable> Read(const RandomAccessFile& file, const FileStamp& stamp, char delimiter,
                       size_t maxParts, uint64_t minPartBytes, Sink* sink,
                       detail::TextSource source) {
    // Before any of it is read: a sparse file of gigabytes would take minutes to scan.
    if (file.Size() > TextTable::kMaxBuffer)
        return MakeError(ErrorNumber::Overflow, "файлът е твърде голям");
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
    std::atomic<bool> stop{false};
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

    // The file mapped is read by the threads straight from the page cache; where it cannot be
    // mapped, each thread reads its part into a copy.
    auto text = std::make_shared<LoadedText>();
    if (source == detail::TextSource::Mapped)
        text->mapping = FileMapping::Map(file, static_cast<size_t>(*end), stamp);
    char* const copy = text->mapping ? nullptr : text->copy.Extend(static_cast<size_t>(*end) + 64);
    const char* const bytes = text->mapping ? text->mapping->data() : copy;
    // A file whose lines match its first line needs about a cell per byte; only a broken one,
    // a very wide first line over many short lines, needs more than this.
    const auto mostRows = [&](uint64_t bytes) {
        return static_cast<size_t>((kMostCellsPerByte * bytes + kMostCellsAnyway) / columns);
    };
    RunParts(parts, sink, done, total, stop, [&](Part& part) {
        // Lines of the library's index are about a hundred bytes long.
        const size_t likelyLines = static_cast<size_t>((part.end - part.begin) / 64 + 16);
        part.rowStarts.Reserve(likelyLines);
        part.fieldEnds.Reserve(likelyLines * *fields);
        RowWriter writer(part, *fields, delimiter, mostRows(part.end - part.begin));
        for (uint64_t pos = part.begin; pos < part.end && !writer.Overflowed();) {
            if (stop.load(std::memory_order_relaxed))
                return;
            const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, part.end - pos));
            if (copy != nullptr) {
                auto got = file.ReadAt(pos, copy + pos, want);
                if (!got) {
                    part.status = got.error();
                    return;
                }
                if (*got != want) {
                    part.status = ChangedText();
                    return;
                }
            }
            writer.Scan(bytes, static_cast<size_t>(pos), static_cast<size_t>(pos + want));
            pos += want;
            advance(want);
        }
        if (&part == lastPart && !writer.Overflowed())
            writer.FinishLastLine(bytes, static_cast<size_t>(part.end));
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
    RunTasks(parts.size(), parts.size(), [&](size_t k) {
        Part& part = parts[k];
        std::memcpy(starts + part.firstRow, part.rowStarts.data(), part.lines * sizeof *starts);
        // In steps, each one's pages given back once copied, so that the part's ends and their
        // copy are not both held whole.
        constexpr size_t kStep = size_t{1} << 20;
        const size_t count = part.lines * *fields;
        for (size_t copied = 0; copied < count; copied += kStep) {
            const size_t n = std::min(kStep, count - copied);
            std::memcpy(ends + part.firstRow * *fields + copied, part.fieldEnds.data() + copied,
                        n * sizeof *ends);
            ReleasePages(part.fieldEnds.data() + copied, n * sizeof *ends);
        }
        part.rowStarts = {};
        part.fieldEnds = {};
    });
    if (copy != nullptr)
        text->copy.Commit(static_cast<size_t>(*end));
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
                                uint64_t minPartBytes, Sink* sink, TextSource source) {
    auto file = RandomAccessFile::Open(path);
    if (!file)
        return file.error();
    // The file's stamp before and after the read: a file written while it is read (or, mapped,
    // cut under the read) gives no table.
    const auto before = StampOf(*file);
    Result<TextTable> table = before ? ChangedText() : before.error();
    if (before && before->size == file->Size()) {
        table = Read(*file, *before, delimiter, std::max<size_t>(maxParts, 1),
                     std::max<uint64_t>(minPartBytes, 1), sink, source);
        auto after = StampOf(*file);
        if (table && (!after || !(*after == *before) || table->Changed()))
            table = ChangedText();
    }
    if (!table) {
        Error e = table.error();
        e.description += " (" + NativePath(path) + ")";
        return e;
    }
    return table;
}

}  // namespace detail
}  // namespace pf
