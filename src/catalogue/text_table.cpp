#include "catalogue/text_table.h"

#include <functional>
#include <stdexcept>

#include "base/text.h"

namespace pf {

TextTable::TextTable(size_t rows, size_t columns)
    : m_rows(rows), m_columns(columns), m_cells(rows * columns) {}

TextTable::TextTable(TextBuffer text, Layout layout, size_t columns)
    : m_rows(layout.rowStarts.size()),
      m_columns(columns),
      m_fields(columns == 0 ? 0 : columns - 1),
      m_compact(true),
      m_text(std::move(text)),
      m_rowStarts(std::move(layout.rowStarts)),
      m_fieldEnds(std::move(layout.fieldEnds)) {
    m_apart.reserve(layout.apart.size());
    for (const auto& [cell, span] : layout.apart)
        m_apart.emplace(cell, span);
}

std::string_view TextTable::CompactCell(size_t row, size_t column) const {
    if (column >= m_fields)
        return {};
    const uint32_t start = m_rowStarts[row] & ~(kApart | kPatched);
    const uint16_t* ends = m_fieldEnds.data() + row * m_fields;
    const uint32_t begin = column == 0 ? 0 : uint32_t{ends[column - 1]} + 1;
    return std::string_view(m_text.data() + start + begin, ends[column] - begin);
}

std::string_view TextTable::ApartCell(size_t row, size_t column) const {
    const auto found = m_apart.find(row * m_columns + column);
    if (found != m_apart.end())
        return std::string_view(m_text.data() + found->second.offset, found->second.length);
    // A cell a patched row has not changed is where the file put it.
    if ((m_rowStarts[row] & kApart) != 0)
        return {};
    return CompactCell(row, column);
}

void TextTable::PlaceCell(size_t row, size_t column, size_t offset, size_t length) {
    const Span span{static_cast<uint32_t>(offset), static_cast<uint32_t>(length)};
    if (!m_compact) {
        m_cells[row * m_columns + column] = span;
        return;
    }
    if ((m_rowStarts[row] & kApart) == 0)
        m_rowStarts[row] |= kPatched;
    // An empty cell of a patched row must be kept too, or it would read as the file's.
    m_apart[row * m_columns + column] = span;
}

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
        const size_t offset = trimmed.empty() ? static_cast<size_t>(cell.data() - m_text.data())
                                              : static_cast<size_t>(trimmed.data() - m_text.data());
        PlaceCell(row, column, offset, trimmed.size());
    }
    return trimmed;
}

void TextTable::ClearRow(size_t row) {
    if (!m_compact) {
        for (size_t c = 0; c < m_columns; ++c)
            m_cells[row * m_columns + c] = Span{};
        return;
    }
    for (size_t c = 0; c < m_columns; ++c)
        m_apart.erase(row * m_columns + c);
    m_rowStarts[row] = (m_rowStarts[row] & ~kPatched) | kApart;
}

void TextTable::SwapRows(size_t a, size_t b) {
    if (!m_compact) {
        for (size_t c = 0; c < m_columns; ++c)
            std::swap(m_cells[a * m_columns + c], m_cells[b * m_columns + c]);
        return;
    }
    // Both rows are kept apart whole, each cell under the other row's number.
    auto wholeApart = [&](size_t row) {
        std::vector<Span> cells(m_columns);
        for (size_t c = 0; c < m_columns; ++c) {
            const std::string_view cell = Cell(row, c);
            cells[c] = Span{cell.empty() ? 0 : static_cast<uint32_t>(cell.data() - m_text.data()),
                            static_cast<uint32_t>(cell.size())};
            m_apart.erase(row * m_columns + c);
        }
        return cells;
    };
    const std::vector<Span> cellsOfA = wholeApart(a);
    const std::vector<Span> cellsOfB = wholeApart(b);
    for (size_t c = 0; c < m_columns; ++c) {
        if (cellsOfA[c].length > 0)
            m_apart[b * m_columns + c] = cellsOfA[c];
        if (cellsOfB[c].length > 0)
            m_apart[a * m_columns + c] = cellsOfB[c];
    }
    m_rowStarts[a] = (m_rowStarts[a] & ~kPatched) | kApart;
    m_rowStarts[b] = (m_rowStarts[b] & ~kPatched) | kApart;
}

}  // namespace pf
