#pragma once
// A two-dimensional table of texts addressed (row, column), as every tab-separated file of the
// program is read. Row 0 is the reader's empty row; data rows start at 1.
//
// The table is stored for reading: the texts are the bytes of the file, row after row, as the
// file is laid out (the file mapped, or read into memory), and cells set later are kept in a
// buffer of their own. A table read from a file keeps per row the offset of its first byte and, per
// stored field, where the field ends relative to it (two bytes): a field begins one byte after
// the end of the one before it. Rows that do not fit that form (a field count other than the
// first line's, a line longer than 64 KiB) are kept apart with an offset and a length per
// cell; a cell changed after the load is kept apart alone. A table made empty to be filled
// keeps offset and length for every cell. Trimming a cell only moves its bounds.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalogue/text_buffer.h"
#include "platform/file_map.h"
#include "platform/large_array.h"

namespace pf {

// The bytes a table was read from: the file mapped, or a copy read into memory.
struct LoadedText {
    std::unique_ptr<FileMapping> mapping;
    TextBuffer copy;
    const char* data() const { return mapping ? mapping->data() : copy.data(); }
    size_t size() const { return mapping ? mapping->size() : copy.size(); }
    // See FileMapping: a copy is the program's own and never changes.
    bool Torn() const { return mapping && mapping->Torn(); }
    bool Changed() const { return mapping && mapping->Changed(); }
};

class TextTable {
  public:
    // A span with kAdded in its offset lies in the buffer of cells set after the load.
    struct Span {
        uint32_t offset = 0;
        uint32_t length = 0;
    };
    static constexpr uint32_t kAdded = 0x80000000u;
    using Spans = LargeArray<Span>;
    // A row start with kApart marks a row kept apart whole; with kPatched, a row some of
    // whose cells are kept apart.
    static constexpr uint32_t kApart = 0x80000000u;
    static constexpr uint32_t kPatched = 0x40000000u;
    // The reader's layout of a table (see above). `apart` holds the cells (row * columns +
    // column) of the rows marked apart; a cell of such a row that it lacks is empty.
    struct Layout {
        LargeArray<uint32_t> rowStarts;
        LargeArray<uint16_t> fieldEnds;  // rows times (columns - 1)
        std::vector<std::pair<size_t, Span>> apart;
    };

    TextTable() = default;
    // For the reader: the text and the layout of its cells; the last column is not stored.
    TextTable(std::shared_ptr<const LoadedText> text, Layout layout, size_t columns);
    // rows counts row 0 too: a table of rows 0 to n has n + 1 rows.
    TextTable(size_t rows, size_t columns);

    size_t Rows() const { return m_rows; }
    size_t Columns() const { return m_columns; }
    // The highest row number, n for a table of rows 0 to n (0 for a table without rows).
    size_t LastRow() const { return m_rows == 0 ? 0 : m_rows - 1; }

    std::string_view Cell(size_t row, size_t column) const {
        if (!m_compact)
            return TextOf(m_cells[row * m_columns + column]);
        const uint32_t start = m_rowStarts[row];
        if ((start & (kApart | kPatched)) != 0 || column >= m_fields) [[unlikely]]
            return ApartCell(row, column);
        const uint16_t* ends = m_fieldEnds.data() + row * m_fields;
        const uint32_t begin = column == 0 ? 0 : uint32_t{ends[column - 1]} + 1;
        return std::string_view(m_base + start + begin, ends[column] - begin);
    }
    // Copies the text into the table, unless it already lies inside the table's text (a
    // trimmed or cut view of a cell), in which case only the bounds are taken.
    void SetCell(size_t row, size_t column, std::string_view text);
    // The cell trimmed of spaces at both ends, in place; returns the trimmed text.
    std::string_view TrimCell(size_t row, size_t column);
    void ClearRow(size_t row);
    void SwapRows(size_t a, size_t b);

    // The file the table's cells lie in (when it is mapped) was cut under a read, which then
    // read zeros (Torn, cheap), or it was changed in any way since it was read (Changed, a
    // system call): cells read from it may hold what the file never held.
    bool Torn() const { return m_loaded && m_loaded->Torn(); }
    bool Changed() const { return m_loaded && m_loaded->Changed(); }

    // Largest buffer the offsets can address (two bits of a row start mark rows apart).
    static constexpr size_t kMaxBuffer = 0x3FFFFFFFu;

  private:
    std::string_view TextOf(Span span) const {
        return (span.offset & kAdded) != 0
                   ? std::string_view(m_added.data() + (span.offset & ~kAdded), span.length)
                   : std::string_view(m_base + span.offset, span.length);
    }
    // Where a view into the table's text lies (an empty span for a view outside it).
    Span SpanOf(std::string_view text, bool* inside = nullptr) const;
    std::string_view ApartCell(size_t row, size_t column) const;
    std::string_view CompactCell(size_t row, size_t column) const;
    void PlaceCell(size_t row, size_t column, Span span);

    size_t m_rows = 0;
    size_t m_columns = 0;
    size_t m_fields = 0;  // stored fields per row of the compact form
    bool m_compact = false;
    std::shared_ptr<const LoadedText> m_loaded;
    const char* m_base = "";  // never null, so that every view has an address
    size_t m_baseSize = 0;
    TextBuffer m_added;
    Spans m_cells;  // every cell, when the table is not compact
    LargeArray<uint32_t> m_rowStarts;
    LargeArray<uint16_t> m_fieldEnds;
    std::unordered_map<size_t, Span> m_apart;
};

}  // namespace pf
