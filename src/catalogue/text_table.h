#pragma once
// A two-dimensional table of texts addressed (row, column), as every tab-separated file of the
// program is read. Row 0 is the reader's empty row; data rows start at 1.
//
// The table is stored for reading: all texts live in one buffer and a cell is an offset and a
// length into it, row after row, as the file is laid out, so that loading writes one array from
// start to end. Trimming a cell only moves its bounds.

#include <cstdint>
#include <string>
#include <string_view>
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

    TextTable() = default;
    // For the loaders: the text and the spans of every cell, row after row.
    TextTable(TextBuffer text, Spans cells, size_t columns);
    // rows counts row 0 too: a table of rows 0 to n has n + 1 rows.
    TextTable(size_t rows, size_t columns);

    size_t Rows() const { return m_rows; }
    size_t Columns() const { return m_columns; }
    // The highest row number, n for a table of rows 0 to n (0 for a table without rows).
    size_t LastRow() const { return m_rows == 0 ? 0 : m_rows - 1; }

    std::string_view Cell(size_t row, size_t column) const {
        const Span s = m_cells[row * m_columns + column];
        return std::string_view(m_text.data() + s.offset, s.length);
    }
    // Copies the text into the table, unless it already lies inside the table's buffer (a
    // trimmed or cut view of a cell), in which case only the bounds are taken.
    void SetCell(size_t row, size_t column, std::string_view text);
    // The cell trimmed of spaces at both ends, in place; returns the trimmed text.
    std::string_view TrimCell(size_t row, size_t column);
    void ClearRow(size_t row);
    void SwapRows(size_t a, size_t b);

    // Largest buffer the 32-bit offsets can address.
    static constexpr size_t kMaxBuffer = 0xFFFFFFFFu;

  private:
    void PlaceCell(size_t row, size_t column, size_t offset, size_t length) {
        m_cells[row * m_columns + column] =
            Span{static_cast<uint32_t>(offset), static_cast<uint32_t>(length)};
    }

    size_t m_rows = 0;
    size_t m_columns = 0;
    TextBuffer m_text;
    Spans m_cells;
};

}  // namespace pf
