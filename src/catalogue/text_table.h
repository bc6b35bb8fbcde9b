#pragma once
// A two-dimensional table of texts addressed (row, column), as every tab-separated file of the
// program is read. Row 0 is the reader's empty row; data rows start at 1.
//
// The table is stored for reading: all texts live in one buffer, row after row, as the file is
// laid out. A table read from a file keeps per row the offset of its first byte and, per
// stored field, where the field ends relative to it (two bytes): a field begins one byte after
// the end of the one before it. Rows that do not fit that form (a field count other than the
// first line's, a line longer than 64 KiB) are kept apart with an offset and a length per
// cell; a cell changed after the load is kept apart alone. A table made empty to be filled
// keeps offset and length for every cell. Trimming a cell only moves its bounds.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalogue/text_buffer.h"
#include "platform/large_array.h"

namespace pf {

class TextTable {
  public:
    struct Span {
        uint32_t offset = 0;
        uint32_t length = 0;
    };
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
    TextTable(TextBuffer text, Layout layout, size_t columns);
    // rows counts row 0 too: a table of rows 0 to n has n + 1 rows.
    TextTable(size_t rows, size_t columns);

    size_t Rows() const { return m_rows; }
    size_t Columns() const { return m_columns; }
    // The highest row number, n for a table of rows 0 to n (0 for a table without rows).
    size_t LastRow() const { return m_rows == 0 ? 0 : m_rows - 1; }

    std::string_view Cell(size_t row, size_t column) const {
        if (!m_compact) {
            const Span s = m_cells[row * m_columns + column];
            return std::string_view(m_text.data() + s.offset, s.length);
        }
        const uint32_t start = m_rowStarts[row];
        if ((start & (kApart | kPatched)) != 0 || column >= m_fields) [[unlikely]]
            return ApartCell(row, column);
        const uint16_t* ends = m_fieldEnds.data() + row * m_fields;
        const uint32_t begin = column == 0 ? 0 : uint32_t{ends[column - 1]} + 1;
        return std::string_view(m_text.data() + start + begin, ends[column] - begin);
    }
    // Copies the text into the table, unless it already lies inside the table's buffer (a
    // trimmed or cut view of a cell), in which case only the bounds are taken.
    void SetCell(size_t row, size_t column, std::string_view text);
    // The cell trimmed of spaces at both ends, in place; returns the trimmed text.
    std::string_view TrimCell(size_t row, size_t column);
    void ClearRow(size_t row);
    void SwapRows(size_t a, size_t b);

    // Largest buffer the offsets can address (two bits of a row start mark rows apart).
    static constexpr size_t kMaxBuffer = 0x3FFFFFFFu;

  private:
    std::string_view ApartCell(size_t row, size_t column) const;
    std::string_view CompactCell(size_t row, size_t column) const;
    void PlaceCell(size_t row, size_t column, size_t offset, size_t length);

    size_t m_rows = 0;
    size_t m_columns = 0;
    size_t m_fields = 0;  // stored fields per row of the compact form
    bool m_compact = false;
    TextBuffer m_text;
    Spans m_cells;  // every cell, when the table is not compact
    LargeArray<uint32_t> m_rowStarts;
    LargeArray<uint16_t> m_fieldEnds;
    std::unordered_map<size_t, Span> m_apart;
};

}  // namespace pf
