/*
 * Holds the works as the index file's own bytes and turns them back into such a file. Loading is
 * ReadTable followed by a check of the column count; text set later is encoded to Windows-1251 on
 * the way in. For writing, a producer joins the rows into chunks and passes them to a write
 * function, and WriteIndex hands that producer to WriteFileAtomic.
 */
#include "catalogue/work_table.h"

#include <functional>

#include "base/cp1251.h"
#include "catalogue/read_table.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace pf {

WorkTable::WorkTable(size_t n)
    : m_cells(n + 1, kWorkColumns), m_matchCount(n + 1, 0), m_booksZero(n + 1, 0) {}

// m_cells is declared first, so it already holds the table when the other two are sized from it.
WorkTable::WorkTable(TextTable cells)
    : m_cells(std::move(cells)), m_matchCount(m_cells.Rows(), 0), m_booksZero(m_cells.Rows(), 0) {}

std::string WorkTable::Text(size_t row, Column column) const {
    return cp1251::Decode(Raw(row, column));
}

void WorkTable::SetCell(size_t row, Column column, std::string_view text) {
    // Setting "0" on an empty cell sets the mark and leaves the cell alone. Any other text, or "0"
    // over a stored "5", clears the mark and is stored, so an old mark cannot hide the new text.
    if (column == Books) {
        const bool zero = text == "0" && m_cells.Cell(row, Books).empty();
        m_booksZero[row] = zero ? 1 : 0;
        if (zero)
            return;
    }
    m_cells.SetCell(row, column, cp1251::Encode(text));
}

Error IndexChangedError(std::string_view programFolder) {
    return MakeError(ErrorNumber::FileAccess,
                     "файлът " + NativePath(JoinPath(programFolder, kIndexFileName)) +
                         " се промени по време на четенето; каталогът трябва да бъде зареден "
                         "отново (стартирайте програмата отново)");
}

Result<WorkTable> LoadIndexFile(std::string_view folder, std::string_view fileName, Sink* sink) {
    auto table = ReadTable(folder, fileName, '\t', sink);
    if (!table)
        return table.error();
    // The table has one column more than the first line has fields: 15 fields give 16 columns and
    // the message says 15. In such a table column 16 of a row would have the cell number of column
    // 0 of the next row.
    if (table->Columns() != kWorkColumns) {
        return MakeError(ErrorNumber::IndexOutOfRange,
                         "първият ред на " + NativePath(JoinPath(folder, fileName)) + " има " +
                             std::to_string(table->Columns() - 1) + " полета вместо 16");
    }
    return WorkTable(std::move(table).value());
}

Result<WorkTable> LoadIndex(std::string_view programFolder, Sink* sink) {
    return LoadIndexFile(programFolder, kIndexFileName, sink);
}

ContentProducer IndexRowsContent(size_t n, std::function<void(size_t row, IndexRow& cells)> cellsOf,
                                 std::function<void(size_t row)> onRow) {
    return [n, cellsOf = std::move(cellsOf), onRow = std::move(onRow)](const ContentWriter& write) {
        constexpr size_t kChunk = size_t{1} << 20;
        std::string chunk;
        chunk.reserve(kChunk);
        IndexRow cells;
        for (size_t row = 1; row <= n; ++row) {
            cellsOf(row, cells);
            for (size_t c = 0; c < kStoredColumns; ++c) {
                if (c > 0)
                    chunk.push_back('\t');
                chunk.append(cells[c]);
            }
            if (row < n)
                chunk.append("\r\n");
            // The row is joined by now, but its bytes may still wait in the chunk.
            if (onRow)
                onRow(row);
            // Passed on from 1,048,576 - 4,096 = 1,044,480 bytes, so that a further row of up to 4
            // KiB fits the reserved space; a longer one makes the string grow.
            if (chunk.size() >= kChunk - 4096) {
                if (!write(chunk))
                    return false;
                chunk.clear();
            }
        }
        // The remainder, which is empty when n is 0 or the last row has just filled a chunk.
        return write(chunk);
    };
}

ContentProducer IndexContent(const WorkTable& table, const std::function<void(size_t row)>& onRow) {
    return IndexRowsContent(
        table.WorkCount(),
        [&table](size_t row, IndexRow& cells) {
            // Read through Raw, so a Books cell marked "0" is written as "0" and not as the empty
            // cell stored.
            for (size_t c = 0; c < kStoredColumns; ++c)
                cells[c] = table.Raw(row, static_cast<Column>(c));
        },
        onRow);
}

Status WriteIndex(std::string_view path, const WorkTable& table,
                  const std::function<void(size_t row)>& onRow) {
    return WriteFileAtomic(path, IndexContent(table, onRow), Links::Follow);
}

}  // namespace pf
