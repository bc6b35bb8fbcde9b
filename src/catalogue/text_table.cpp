/*
 * Keeps each cell as a span into one of two buffers, the loaded text or the cells set later, so
 * that trimming and swapping move bounds and copy no text. A compact table works a cell out from
 * its row start and field ends; for a row marked patched or apart, ApartCell looks in the map of
 * single cells first. The marks and the map must change together, since the mark decides what a
 * cell lacking from the map means.
 */
#include "catalogue/text_table.h"

#include <functional>
#include <stdexcept>

#include "base/text.h"

namespace pf {

TextTable::TextTable(size_t rows, size_t columns)
    : m_rows(rows), m_columns(columns), m_cells(rows * columns) {}

// The text must not be null. Members are set in the order the class declares them: the row count
// is taken before rowStarts is moved away, and the base pointer is read from m_loaded, not from
// the moved argument.
TextTable::TextTable(std::shared_ptr<const LoadedText> text, Layout layout, size_t columns)
    : m_rows(layout.rowStarts.size()),
      m_columns(columns),
      m_fields(columns == 0 ? 0 : columns - 1),
      m_compact(true),
      m_loaded(std::move(text)),
      m_base(m_loaded->data()),
      m_baseSize(m_loaded->size()),
      m_rowStarts(std::move(layout.rowStarts)),
      m_fieldEnds(std::move(layout.fieldEnds)) {
    m_apart.reserve(layout.apart.size());
    for (const auto& [cell, span] : layout.apart)
        m_apart.emplace(cell, span);
}

std::string_view TextTable::CompactCell(size_t row, size_t column) const {
    if (column >= m_fields)
        return {};
    // With a row start of 100 and field ends 3 and 8, column 0 is the 3 bytes from 100; column 1
    // begins at 3 + 1 = 4, so it is the 4 bytes from 104.
    const uint32_t start = m_rowStarts[row] & ~(kApart | kPatched);
    const uint16_t* ends = m_fieldEnds.data() + row * m_fields;
    const uint32_t begin = column == 0 ? 0 : uint32_t{ends[column - 1]} + 1;
    return std::string_view(m_base + start + begin, ends[column] - begin);
}

TextTable::Span TextTable::SpanOf(std::string_view text, bool* inside) const {
    // The view may lie in neither buffer, and the built-in <= gives no specified result for
    // pointers into unrelated arrays; std::less_equal orders them all.
    const std::less_equal<const char*> le;
    const auto within = [&](const char* begin, size_t size) {
        return begin != nullptr && le(begin, text.data()) &&
               le(text.data() + text.size(), begin + size);
    };
    const auto length = static_cast<uint32_t>(text.size());
    if (inside)
        *inside = true;
    if (within(m_base, m_baseSize))
        return Span{static_cast<uint32_t>(text.data() - m_base), length};
    if (within(m_added.data(), m_added.size()))
        return Span{static_cast<uint32_t>(text.data() - m_added.data()) | kAdded, length};
    if (inside)
        *inside = false;
    return Span{};
}

std::string_view TextTable::ApartCell(size_t row, size_t column) const {
    const auto found = m_apart.find(row * m_columns + column);
    if (found != m_apart.end())
        return TextOf(found->second);
    // A cell a patched row has not changed is where the file put it.
    if ((m_rowStarts[row] & kApart) != 0)
        return {};
    return CompactCell(row, column);
}

void TextTable::PlaceCell(size_t row, size_t column, Span span) {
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
    bool inside = false;
    const Span span = text.empty() ? Span{} : SpanOf(text, &inside);
    if (inside || text.empty()) {
        PlaceCell(row, column, span);
        return;
    }
    // Checked before the append, so a refusal leaves the table as it was; the limit also keeps the
    // offset clear of the kAdded bit.
    if (m_added.size() + text.size() > kMaxBuffer)
        throw std::length_error("text table too large");
    const size_t offset = m_added.size();
    m_added.Append(text);
    PlaceCell(row, column,
              Span{static_cast<uint32_t>(offset) | kAdded, static_cast<uint32_t>(text.size())});
}

std::string_view TextTable::TrimCell(size_t row, size_t column) {
    const std::string_view cell = Cell(row, column);
    const std::string_view trimmed = TrimSpaces(cell);
    // A cell with nothing to trim leaves its row unmarked. One of 4 bytes at offset 50 with a
    // space at each end becomes 2 bytes at 51.
    if (trimmed.size() != cell.size())
        PlaceCell(row, column, trimmed.empty() ? Span{} : SpanOf(trimmed));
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
    // A row marked apart with no cells in the map reads as empty.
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
            cells[c] = cell.empty() ? Span{} : SpanOf(cell);
            m_apart.erase(row * m_columns + c);
        }
        return cells;
    };
    // Both rows are read before either mark changes, because Cell needs the old marks to find the
    // old texts.
    const std::vector<Span> cellsOfA = wholeApart(a);
    const std::vector<Span> cellsOfB = wholeApart(b);
    // Empty cells get no entry: a row marked apart reads them as empty anyway.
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
