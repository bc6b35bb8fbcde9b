#include "catalogue/text_table.h"

#include <functional>
#include <stdexcept>

#include "base/text.h"

namespace pf {

TextTable::TextTable(size_t rows, size_t columns)
    : m_rows(rows), m_columns(columns), m_cells(rows * columns) {}

TextTable::TextTable(TextBuffer text, Spans cells, size_t columns)
    : m_rows(columns == 0 ? 0 : cells.size() / columns),
      m_columns(columns),
      m_text(std::move(text)),
      m_cells(std::move(cells)) {}

void TextTable::SetCell(size_t row, size_t column, std::string_view text) {
    const char* begin = m_text.data();
    const char* end = begin + m_text.size();
    const bool inside = !text.empty() && std::less_equal<const char*>()(begin, text.data()) &&
                        std::less_equal<const char*>()(text.data() + text.size(), end);
    if (inside) {
        PlaceCell(row, column, static_cast<size_t>(text.data() - begin), text.size());
        return;
    }
    if (m_text.size() + text.size() > kMaxBuffer)
        throw std::length_error("text table too large");
    const size_t offset = m_text.size();
    m_text.Append(text);
    PlaceCell(row, column, offset, text.size());
}

std::string_view TextTable::TrimCell(size_t row, size_t column) {
    const std::string_view cell = Cell(row, column);
    const std::string_view trimmed = TrimSpaces(cell);
    if (trimmed.size() != cell.size()) {
        Span& s = m_cells[row * m_columns + column];
        s.offset =
            trimmed.empty() ? s.offset : static_cast<uint32_t>(trimmed.data() - m_text.data());
        s.length = static_cast<uint32_t>(trimmed.size());
    }
    return trimmed;
}

void TextTable::ClearRow(size_t row) {
    for (size_t c = 0; c < m_columns; ++c)
        m_cells[row * m_columns + c] = Span{};
}

void TextTable::SwapRows(size_t a, size_t b) {
    for (size_t c = 0; c < m_columns; ++c)
        std::swap(m_cells[a * m_columns + c], m_cells[b * m_columns + c]);
}

}  // namespace pf
