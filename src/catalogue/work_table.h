#pragma once
// The catalogue in memory: row k holds work number k, rows 1 to N; row 0 is empty.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/sink.h"
#include "base/work_columns.h"
#include "catalogue/text_table.h"
#include "platform/files.h"

namespace pf {

inline constexpr size_t kStoredColumns = 16;
inline constexpr size_t kWorkColumns = 17;
inline constexpr std::string_view kIndexFileName = "pavrenta.filter.ttx";
inline constexpr std::string_view NoAuthorText = "(неизвестен автор)";

// The cells of columns 0 to 16, kept as the index file's Windows-1251 bytes, and, beside them, the
// match counts of the last filter run kept as numbers (column 16 is never stored, and the filter
// counts in it for every row).
class WorkTable {
  public:
    WorkTable() = default;
    // A table of rows 0 to n, every cell empty.
    explicit WorkTable(size_t n);
    // Takes a table read from an index file; it must have at least the seventeen columns.
    explicit WorkTable(TextTable cells);

    // N, the number of works.
    size_t WorkCount() const { return m_cells.LastRow(); }
    size_t Rows() const { return m_cells.Rows(); }

    // The cell as the index file holds it, in Windows-1251: what the filter, the sorts and the
    // comparisons read. Views hold until the cell is changed.
    std::string_view Raw(size_t row, Column column) const {
        if (column == Books && m_booksZero[row] != 0)
            return "0";
        return m_cells.Cell(row, column);
    }
    // The cell decoded, for what is shown, written or built from it.
    std::string Text(size_t row, Column column) const;
    // Name expansion makes every empty Books cell it reads "0": that is kept as a mark beside
    // the cells, as it would otherwise change a cell of half the rows of a large table. The
    // text is UTF-8.
    void SetCell(size_t row, Column column, std::string_view text);
    // The cell trimmed of spaces at both ends, in place; returns the trimmed bytes.
    std::string_view TrimCell(size_t row, Column column) {
        if (column == Books && m_booksZero[row] != 0)
            return "0";
        return m_cells.TrimCell(row, column);
    }

    int32_t MatchCountOf(size_t row) const { return m_matchCount[row]; }
    void SetMatchCount(size_t row, int32_t value) { m_matchCount[row] = value; }
    std::vector<int32_t>& MatchCounts() { return m_matchCount; }
    const std::vector<int32_t>& MatchCounts() const { return m_matchCount; }

    // The index file is mapped: a cut or a change of it while the table is in use makes what
    // was read from it untrue (see TextTable). Whatever is made from the cells is to be
    // checked against Changed before it is kept; Torn is cheap enough for every row.
    bool Torn() const { return m_cells.Torn(); }
    bool Changed() const { return m_cells.Changed(); }

    // The cells as stored; a Books cell marked "0" reads empty here.
    const TextTable& Cells() const { return m_cells; }

  private:
    TextTable m_cells;
    std::vector<int32_t> m_matchCount;
    std::vector<uint8_t> m_booksZero;
};

// The failure of an operation over a table whose index file (in programFolder) changed while
// it was in use (WorkTable::Changed): what it made is not kept.
Error IndexChangedError(std::string_view programFolder);

// Loads the index file of the program folder. A missing file, an empty one, and one whose first
// line has not sixteen fields are failures.
Result<WorkTable> LoadIndex(std::string_view programFolder, Sink* sink = nullptr);
Result<WorkTable> LoadIndexFile(std::string_view folder, std::string_view fileName,
                                Sink* sink = nullptr);

// Writes rows 1 to N, columns 0 to 15, TAB between fields, CR LF between rows and none after the
// last, in Windows-1251; the file is replaced whole or not at all. onRow is told each row
// written (for the rebuild's progress).
Status WriteIndex(std::string_view path, const WorkTable& table,
                  const std::function<void(size_t row)>& onRow = {});
// The bytes WriteIndex writes, for a writer that puts the file in place itself. The table must
// outlive the producer.
ContentProducer IndexContent(const WorkTable& table,
                             const std::function<void(size_t row)>& onRow = {});

// The cells of one row, columns 0 to 15, in Windows-1251.
using IndexRow = std::array<std::string_view, kStoredColumns>;
// The same bytes for rows 1 to n that cellsOf fills in turn (the views must hold until the next
// call), so that the rebuild writes its joined cells without a table of them.
ContentProducer IndexRowsContent(size_t n, std::function<void(size_t row, IndexRow& cells)> cellsOf,
                                 std::function<void(size_t row)> onRow = {});

}  // namespace pf
