#include "catalogue/read_table.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/cp1251.h"
#include "platform/files.h"
#include "platform/paths.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pf {
namespace {

using Span = TextTable::Span;

// Decodes the file chunk by chunk straight into the table's buffer and splits the decoded text
// as it arrives, so that the raw file is never held whole. For large files a second thread
// reads and decodes while this one splits. The buffer is contiguous, so a field or a CR LF that
// straddles two chunks needs no special care.
class StreamingReader {
  public:
    StreamingReader(char delimiter, uint64_t fileSize, Sink* sink)
        : m_delimiter(delimiter), m_fileSize(fileSize), m_sink(sink) {}

    Result<TextTable> Read(const std::string& path) {
        // Room for the worst case, reserved but untouched, so the buffer never moves while the
        // decoding thread writes into it.
        const size_t capacity = static_cast<size_t>(m_fileSize) * 3 + 64;
        m_text.Reserve(capacity);
        char* const out = m_text.data();

        std::mutex mutex;
        std::condition_variable wake;
        std::atomic<size_t> published{0};
        bool done = false;
        bool overflow = false;
        Status readStatus = Success();
        auto decode = [&] {
            size_t pos = 0;
            Status st = ReadFileChunks(
                path,
                [&](std::string_view chunk) {
                    if (overflow || pos + chunk.size() * 3 + 4 > capacity || pos > TextTable::kMaxBuffer) {
                        overflow = true;  // the file grew while read, or is too large
                        return;
                    }
                    pos += cp1251::DecodeInto(chunk, out + pos);
                    published.store(pos, std::memory_order_release);
                    wake.notify_one();
                },
                kChunk);
            {
                std::lock_guard lock(mutex);
                readStatus = std::move(st);
                done = true;
            }
            wake.notify_one();
        };

        std::thread worker;
        if (m_fileSize >= kThreadFrom) {
            worker = std::thread(decode);
        } else {
            decode();
        }
        size_t scanned = 0;
        for (;;) {
            size_t end = published.load(std::memory_order_acquire);
            if (end == scanned) {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return done || published.load(std::memory_order_acquire) != scanned; });
                end = published.load(std::memory_order_acquire);
                if (end == scanned) break;
            }
            Scan(scanned, end);
            scanned = end;
            if (m_sink && m_fileSize > 0) {
                m_sink->Progress(std::min(100.0, 100.0 * static_cast<double>(scanned) / (1.5 * static_cast<double>(m_fileSize))));
            }
        }
        if (worker.joinable()) worker.join();
        if (!readStatus) return readStatus.error();
        if (overflow || scanned > TextTable::kMaxBuffer) return MakeError(ErrorNumber::Overflow, "файлът е твърде голям");
        m_text.Commit(scanned);
        return Finish();
    }

  private:
    static constexpr size_t kChunk = size_t{1} << 19;
    static constexpr uint64_t kThreadFrom = uint64_t{1} << 21;

    Result<TextTable> Finish() {
        EndField(m_text.size());
        EndLine(m_text.size());
        // Trailing CR LFs are no lines: drop the empty lines they made at the end.
        const size_t columns = m_fields + 1;
        m_cells.Truncate(m_cells.size() - m_trailingEmpty * columns);
        if (m_cells.size() <= columns) return MakeError(ErrorNumber::IndexOutOfRange, "файлът няма нито един ред");
        if (m_sink) m_sink->Progress(100.0);
        return TextTable(std::move(m_text), std::move(m_cells), columns);
    }

    void Special(size_t i) {
        const char* t = m_text.data();
        if (t[i] == m_delimiter) {
            EndField(i);
            m_fieldStart = i + 1;
        } else if (i > 0 && t[i - 1] == '\r' && i - 1 >= m_fieldStart) {
            EndField(i - 1);
            EndLine(i - 1);
            m_fieldStart = i + 1;
        }
    }

    void Scan(size_t from, size_t end) {
        const char* t = m_text.data();
        size_t i = from;
#if defined(__SSE2__)
        const __m128i d = _mm_set1_epi8(m_delimiter);
        const __m128i lf = _mm_set1_epi8('\n');
        for (; i + 16 <= end; i += 16) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
            unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
                _mm_or_si128(_mm_cmpeq_epi8(block, d), _mm_cmpeq_epi8(block, lf))));
            for (; mask != 0; mask &= mask - 1) Special(i + static_cast<size_t>(__builtin_ctz(mask)));
        }
#endif
        for (; i < end; ++i) {
            if (t[i] == m_delimiter || t[i] == '\n') Special(i);
        }
    }

    // Spans are appended row after row; a row is fixed up when its line ends.
    void EndField(size_t end) {
        if (m_column < m_limit) {
            m_cells.push_back(Span{static_cast<uint32_t>(m_fieldStart), static_cast<uint32_t>(end - m_fieldStart)});
        }
        if (m_column == 0) m_firstFieldEmpty = end == m_fieldStart;
        ++m_column;
    }

    void EndLine(size_t lineEnd) {
        const bool empty = m_column == 1 && m_firstFieldEmpty;
        m_trailingEmpty = empty ? m_trailingEmpty + 1 : 0;
        if (m_fields == 0) StartTable(lineEnd);
        if (m_column != m_fields) {
            // Another field count than the first line's: the row stays empty.
            const size_t stored = m_column < m_fields ? m_column : m_fields;
            Span* row = m_cells.data() + m_cells.size() - stored;
            for (size_t c = 0; c < stored; ++c) row[c] = Span{};
            for (size_t c = stored; c < m_fields; ++c) m_cells.push_back(Span{});
        }
        m_cells.push_back(Span{});  // the spare column
        m_column = 0;
    }

    // The first line sets the field count F; every row has F + 1 cells, row 0 among them.
    void StartTable(size_t lineEnd) {
        m_fields = m_column;
        const size_t columns = m_fields + 1;
        const uint64_t lineBytes = lineEnd > 64 ? lineEnd : 64;
        const size_t rows = static_cast<size_t>(m_fileSize * 2 / lineBytes) + 16;
        Spans firstLine = std::move(m_cells);
        m_cells = Spans();
        m_cells.Reserve((rows + rows / 4) * columns);
        m_cells.Resize(columns);  // row 0
        m_cells.Append(firstLine.data(), firstLine.size());
        m_limit = m_fields;
    }

    char m_delimiter;
    uint64_t m_fileSize;
    Sink* m_sink;
    TextBuffer m_text;
    using Spans = TextTable::Spans;
    Spans m_cells;
    size_t m_fields = 0;  // F, known once the first line has ended
    size_t m_limit = static_cast<size_t>(-1);  // fields stored per line
    size_t m_column = 0;
    size_t m_fieldStart = 0;
    size_t m_trailingEmpty = 0;
    bool m_firstFieldEmpty = false;
};

}  // namespace

Result<TextTable> ReadTable(std::string_view folder, std::string_view fileName, char delimiter,
                            Sink* sink) {
    const std::string path = JoinPath(folder, fileName);
    auto size = FileSize(path);
    if (!size) return size.error();
    StreamingReader reader(delimiter, *size, sink);
    auto table = reader.Read(path);
    if (!table) {
        Error e = table.error();
        e.description += " (" + NativePath(path) + ")";
        return e;
    }
    return table;
}

}  // namespace pf
