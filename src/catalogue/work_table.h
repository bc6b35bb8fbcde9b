#pragma once
// The catalogue in memory: row k holds work number k, rows 1 to N; row 0 is empty.

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/sink.h"
#include "catalogue/text_table.h"
#include "platform/files.h"

namespace pf {

enum Column : size_t {
    Id = 0,
    Authors = 1,
    Countries = 2,
    Series = 3,
    SeriesNumber = 4,
    Title = 5,
    TextField8 = 6,
    Year = 7,
    Translators = 8,
    Form = 9,
    Labels = 10,
    Votes = 11,
    Rating = 12,
    Books = 13,
    Added = 14,
    Weight = 15,
    MatchCount = 16,
};

inline constexpr size_t kStoredColumns = 16;
inline constexpr size_t kWorkColumns = 17;
inline constexpr std::string_view kIndexFileName = "pavrenta.filter.ttx";
inline constexpr std::string_view NoAuthorText = "(неизвестен автор)";

// The texts of columns 0 to 16 and, beside them, the match counts of the last filter run kept
// as numbers (column 16 is never stored, and the filter counts in it for every row).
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

    std::string_view Cell(size_t row, Column column) const { return m_cells.Cell(row, column); }
    void SetCell(size_t row, Column column, std::string_view text) {
        m_cells.SetCell(row, column, text);
    }
    std::string_view TrimCell(size_t row, Column column) { return m_cells.TrimCell(row, column); }

    int32_t MatchCountOf(size_t row) const { return m_matchCount[row]; }
    void SetMatchCount(size_t row, int32_t value) { m_matchCount[row] = value; }
    std::vector<int32_t>& MatchCounts() { return m_matchCount; }
    const std::vector<int32_t>& MatchCounts() const { return m_matchCount; }

    TextTable& Cells() { return m_cells; }
    const TextTable& Cells() const { return m_cells; }

  private:
    TextTable m_cells;
    std::vector<int32_t> m_matchCount;
};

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

}  // namespace pf
