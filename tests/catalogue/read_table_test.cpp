#include "catalogue/read_table.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <utility>

#include "base/cp1251.h"
#include "base/utf8.h"
#include "catalogue/work_table.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

namespace pf {
namespace {

using test::TempDir;

// Rows 1..L as the cells of columns 0..F-1 joined by "," and the spare column checked empty.
std::vector<std::string> Dump(const TextTable& t) {
    std::vector<std::string> rows;
    for (size_t r = 1; r < t.Rows(); ++r) {
        std::string line;
        for (size_t c = 0; c + 1 < t.Columns(); ++c) {
            if (c)
                line += ",";
            line += t.Cell(r, c);
        }
        EXPECT_TRUE(t.Cell(r, t.Columns() - 1).empty());
        rows.push_back(line);
    }
    for (size_t c = 0; c < t.Columns(); ++c)
        EXPECT_TRUE(t.Cell(0, c).empty());
    return rows;
}

TEST(ReadTable, SplitsLinesAndFieldsAsTheFileGivesThem) {
    struct Case {
        const char* name;
        std::string bytes;
        size_t columns;  // F + 1
        std::vector<std::string> rows;
    } cases[] = {
        {"plain", "a\tb\r\nc\td", 3, {"a,b", "c,d"}},
        {"trailing line ends dropped", "a\tb\r\nc\td\r\n\r\n\r\n", 3, {"a,b", "c,d"}},
        {"lone LF stays inside the line", "a\tb\nc\td", 4, {"a,b\nc,d"}},
        {"lone CR stays inside the line", "a\rb\r\nc\rd", 2, {"a\rb", "c\rd"}},
        {"adjacent tabs give empty cells", "a\t\tc\r\n\t\t", 4, {"a,,c", ",,"}},
        {"another field count leaves its row empty",
         "a\tb\r\nc\r\nd\te\tf\r\ng\th",
         3,
         {"a,b", ",", ",", "g,h"}},
        {"the first line alone sets the count", "a\r\nb\tc\r\nd\te", 2, {"a", "", ""}},
        {"empty lines inside the file", "a\r\n\r\nb", 2, {"a", "", "b"}},
        {"bytes kept as the file has them", "\xC8\xE2\xE0\xED\t\xB9", 3, {"\xC8\xE2\xE0\xED,\xB9"}},
        {"CR before CR LF", "a\r\r\nb", 2, {"a\r", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.Write("t.csv", c.bytes);
        auto table = ReadTable(dir.internal(), "t.csv", '\t');
        ASSERT_TRUE(table.ok()) << table.error().description;
        EXPECT_EQ(table->Columns(), c.columns);
        EXPECT_EQ(Dump(*table), c.rows);
    }
}

// The reader's rules written plainly: trailing CR LFs dropped, lines split at CR LF, fields
// at TAB, a line with another field count than the first an empty row.
std::vector<std::string> ReferenceDump(std::string bytes) {
    while (bytes.ends_with("\r\n"))
        bytes.resize(bytes.size() - 2);
    std::vector<std::string> lines;
    for (size_t start = 0;;) {
        const size_t end = bytes.find("\r\n", start);
        lines.push_back(bytes.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            break;
        start = end + 2;
    }
    const auto fieldsOf = [](const std::string& line) {
        return static_cast<size_t>(std::count(line.begin(), line.end(), '\t')) + 1;
    };
    const size_t fields = fieldsOf(lines.front());
    std::vector<std::string> rows;
    for (std::string line : lines) {
        if (fieldsOf(line) != fields)
            line = std::string(fields - 1, '\t');
        std::replace(line.begin(), line.end(), '\t', ',');
        rows.push_back(line);
    }
    return rows;
}

// Wherever the parts split, mapped or copied, the table is what the rules give: lines with CRs
// and LFs inside, other field counts (more fields too), runs of many delimiters, empty lines,
// trailing line ends, lines long enough that the reader takes them in blocks.
TEST(ReadTable, PartsGiveWhatTheRulesGive) {
    std::mt19937 rng(5);
    const std::vector<std::string> pieces = {"a",
                                             "\xC8\xE2",
                                             "\t",
                                             "\t",
                                             "\r\n",
                                             "\r\n",
                                             "\n",
                                             "\r",
                                             " ",
                                             "\x98",
                                             "word of some length",
                                             "\t\t\t\t\t\t\t\t\t\t",
                                             "\r\n",
                                             "0123456789abcdef0123456789"};
    for (int round = 0; round < 300; ++round) {
        std::string bytes = round % 2 ? "f\tg\th" : "f\tg\th\ti\tj\tk\tl\tm\tn\to\tp";
        const size_t n = rng() % (round % 3 == 0 ? 2000 : 200);
        for (size_t i = 0; i < n; ++i)
            bytes += pieces[rng() % pieces.size()];
        if (rng() % 3 == 0)
            bytes += "\r\n\r\n";
        SCOPED_TRACE(testing::PrintToString(bytes));
        TempDir dir;
        dir.Write("t.csv", bytes);
        const std::vector<std::string> expected = ReferenceDump(bytes);
        for (const auto source : {detail::TextSource::Mapped, detail::TextSource::Copied}) {
            for (size_t parts : {1, 2, 3, 8}) {
                SCOPED_TRACE(parts);
                auto table =
                    detail::ReadTableFile(dir.internal("t.csv"), '\t', parts, 4, nullptr, source);
                ASSERT_TRUE(table.ok());
                ASSERT_EQ(Dump(*table), expected);
            }
        }
    }
}

// A file cut off by another program while its table is loaded reads as zero bytes there; the
// program goes on, and the table tells what happened.
TEST(ReadTable, AFileCutOffWhileLoadedReadsAsZerosAndIsTorn) {
    std::string bytes;
    for (int k = 0; k < 2000; ++k)
        bytes += "work " + std::to_string(k) + "\t\xF2\xE5\xEA\xF1\xF2\r\n";
    TempDir dir;
    dir.Write("t.csv", bytes);
    auto table = ReadTable(dir.internal(), "t.csv", '\t');
    ASSERT_TRUE(table.ok());
    ASSERT_EQ(Dump(*table)[1999], "work 1999,\xF2\xE5\xEA\xF1\xF2");
    EXPECT_FALSE(table->Torn());
    EXPECT_FALSE(table->Changed());
    ASSERT_EQ(::truncate(NativePath(dir.internal("t.csv")).c_str(), 100), 0);
    EXPECT_EQ(table->Cell(1, 0), "work 0");
    EXPECT_FALSE(table->Torn()) << "no read past the cut yet";
    EXPECT_TRUE(table->Changed());
    for (size_t row = 1500; row <= 2000; ++row)
        EXPECT_EQ(table->Cell(row, 0), std::string(table->Cell(row, 0).size(), '\0')) << row;
    EXPECT_TRUE(table->Torn());
}

// A file cut or written in place by another program while the reader goes through it gives no
// table, whether it is mapped or read into a copy: what was read need not be one state of it.
TEST(ReadTable, AFileCutOrWrittenWhileReadGivesNoTable) {
    std::string bytes;
    for (int k = 0; bytes.size() < (size_t{3} << 20); ++k)
        bytes += "work " + std::to_string(k) + "\tsome title of a work\t" + std::to_string(k % 97) +
                 "\r\n";
    struct Case {
        const char* name;
        std::function<void(int fd)> change;
    } cases[] = {
        {"cut to a tenth", [&](int fd) { ASSERT_EQ(::ftruncate(fd, bytes.size() / 10), 0); }},
        {"cut by a few bytes",
         [&](int fd) { ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes.size() - 7)), 0); }},
        {"a byte near the end written in place",
         [&](int fd) {
             ASSERT_EQ(::pwrite(fd, "#", 1, static_cast<off_t>(bytes.size() - 40)), 1);
         }},
    };
    // Called after each block the reader has gone through.
    struct Changer : Sink {
        std::function<void()> change;
        void Progress(double) override {
            if (change)
                std::exchange(change, nullptr)();
        }
    };
    for (const Case& c : cases) {
        for (const auto source : {detail::TextSource::Mapped, detail::TextSource::Copied}) {
            SCOPED_TRACE(std::string(c.name) +
                         (source == detail::TextSource::Mapped ? ", mapped" : ", copied"));
            TempDir dir;
            dir.Write("t.csv", bytes);
            const std::string path = NativePath(dir.internal("t.csv"));
            // An old time, so that a write now moves it whatever the clock's step.
            const struct timespec old[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
            const int fd = ::open(path.c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            Changer sink;
            sink.change = [&] { c.change(fd); };
            // One part, on the calling thread, which reports after every block.
            const auto table =
                detail::ReadTableFile(dir.internal("t.csv"), '\t', 1, 1, &sink, source);
            ::close(fd);
            ASSERT_FALSE(sink.change) << "the file was never changed";
            ASSERT_FALSE(table.ok());
            EXPECT_EQ(table.error().number, static_cast<int>(ErrorNumber::FileAccess));
            EXPECT_EQ(
                table.error().description,
                "Грешка при достъп до файл: файлът се промени по време на четенето (" + path + ")");
        }
    }
}

// A table read from a file keeps its cells in a compact form, with rows that do not fit it
// (another field count, a line of more than 64 KiB) and changed cells kept apart. Every change
// must read back as on a table filled cell by cell, which keeps every cell the same way.
TEST(ReadTable, ALoadedTableChangesLikeAFilledOne) {
    const std::string wide(70000, 'w');
    const std::string bytes = "a\t b \tc\r\n" + wide + "\t" + wide + "x\tz\r\nlone\r\n\t\t\r\n" +
                              "\xC8\xE2\xE0\xED\t  \t\xB9 ";
    TempDir dir;
    dir.Write("t.csv", bytes);
    auto loaded = ReadTable(dir.internal(), "t.csv", '\t');
    ASSERT_TRUE(loaded.ok()) << loaded.error().description;
    TextTable& table = *loaded;
    ASSERT_EQ(table.Columns(), 4u);
    ASSERT_EQ(table.Rows(), 6u);
    EXPECT_EQ(table.Cell(2, 1), wide + "x");
    EXPECT_EQ(table.Cell(3, 0), "");

    TextTable filled(table.Rows(), table.Columns());
    for (size_t r = 0; r < table.Rows(); ++r) {
        for (size_t c = 0; c < table.Columns(); ++c)
            filled.SetCell(r, c, std::string(table.Cell(r, c)));
    }
    auto expectSame = [&](const char* step) {
        SCOPED_TRACE(step);
        for (size_t r = 0; r < table.Rows(); ++r) {
            for (size_t c = 0; c < table.Columns(); ++c)
                ASSERT_EQ(table.Cell(r, c), filled.Cell(r, c)) << r << "," << c;
        }
    };
    expectSame("as read");
    const struct {
        const char* name;
        std::function<void(TextTable&)> change;
    } steps[] = {
        {"trim a cell", [](TextTable& t) { EXPECT_EQ(t.TrimCell(1, 1), "b"); }},
        {"trim a cell of spaces alone", [](TextTable& t) { EXPECT_EQ(t.TrimCell(5, 1), ""); }},
        {"trim a cell that needs none", [](TextTable& t) { EXPECT_EQ(t.TrimCell(1, 2), "c"); }},
        {"set a new text", [](TextTable& t) { t.SetCell(1, 0, "ново"); }},
        {"set the spare column", [](TextTable& t) { t.SetCell(5, 3, "0"); }},
        {"set a cell of a long row", [](TextTable& t) { t.SetCell(2, 2, "кратко"); }},
        {"set a cell of an empty row", [](TextTable& t) { t.SetCell(3, 1, "x"); }},
        {"set a part of another cell",
         [](TextTable& t) { t.SetCell(4, 2, t.Cell(5, 0).substr(2)); }},
        {"empty a cell", [](TextTable& t) { t.SetCell(5, 2, ""); }},
        {"swap rows", [](TextTable& t) { t.SwapRows(1, 5); }},
        {"swap a row with a long one", [](TextTable& t) { t.SwapRows(2, 4); }},
        {"clear a row", [](TextTable& t) { t.ClearRow(4); }},
        {"set a cell of a cleared row", [](TextTable& t) { t.SetCell(4, 0, "отново"); }},
    };
    for (const auto& step : steps) {
        step.change(table);
        step.change(filled);
        expectSame(step.name);
    }
}

TEST(ReadTable, FileWithoutALineFails) {
    for (const char* bytes : {"", "\r\n", "\r\n\r\n\r\n"}) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        TempDir dir;
        dir.Write("t.csv", bytes);
        auto table = ReadTable(dir.internal(), "t.csv", '\t');
        ASSERT_FALSE(table.ok());
        EXPECT_EQ(table.error().number, 9);
    }
}

TEST(ReadTable, MissingFileFailsAndIsNotCreated) {
    TempDir dir;
    auto table = ReadTable(dir.internal(), "none.csv", '\t');
    ASSERT_FALSE(table.ok());
    EXPECT_EQ(table.error().number, 53);
    EXPECT_NE(table.error().description.find("none.csv"), std::string::npos);
    EXPECT_FALSE(dir.Exists("none.csv"));
}

// The table has a cell for every field of the first line on every row, so a broken file whose
// first line is far wider than the short lines after it would ask for a table many thousand
// times its own size. It fails with a message instead; a wide file whose lines all match reads.
TEST(ReadTable, FirstLineFarWiderThanTheRestFailsInsteadOfExhaustingMemory) {
    struct Case {
        const char* name;
        std::string bytes;
        bool reads;
    } cases[] = {
        {"wide first line over many short lines",
         std::string(200000, '\t') +
             [] {
                 std::string rest;
                 for (int i = 0; i < 200000; ++i)
                     rest += "\r\nx";
                 return rest;
             }(),
         false},
        {"wide lines that all match",
         [] {
             std::string bytes;
             for (int i = 0; i < 1000; ++i)
                 bytes += std::string(999, '\t') + "\r\n";
             return bytes;
         }(),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.Write("t.csv", c.bytes);
        auto table = ReadTable(dir.internal(), "t.csv", '\t');
        ASSERT_EQ(table.ok(), c.reads);
        if (c.reads) {
            EXPECT_EQ(table->Rows(), 1001u);
            EXPECT_EQ(table->Columns(), 1001u);
        } else {
            EXPECT_EQ(table.error().number, 6);
            EXPECT_NE(table.error().description.find("t.csv"), std::string::npos);
        }
    }
}

TEST(ReadTable, ReportsProgressUpToTheEnd) {
    struct Recorder : Sink {
        std::vector<double> seen;
        void Progress(double p) override { seen.push_back(p); }
    } sink;
    std::string bytes;
    for (int i = 0; i < 40000; ++i)
        bytes += "x\ty\r\n";
    TempDir dir;
    dir.Write("t.csv", bytes);
    ASSERT_TRUE(ReadTable(dir.internal(), "t.csv", '\t', &sink).ok());
    ASSERT_GE(sink.seen.size(), 2u);
    EXPECT_TRUE(std::is_sorted(sink.seen.begin(), sink.seen.end()));
    EXPECT_DOUBLE_EQ(sink.seen.back(), 100.0);
}

std::string IndexLine(const std::string& id, const std::string& rest = "") {
    std::string line = id;
    for (int i = 1; i < 16; ++i)
        line += "\t" + (i == 1 ? rest : std::string());
    return line;
}

TEST(Index, LoadGivesRowsZeroToNAndSeventeenColumns) {
    TempDir dir;
    dir.Write("pavrenta.filter.ttx", IndexLine("1", "A") + "\r\n" + IndexLine("2", "B") +
                                         "\r\nbroken\r\n" + IndexLine("4", "D") + "\r\n");
    auto table = LoadIndex(dir.internal());
    ASSERT_TRUE(table.ok()) << table.error().description;
    EXPECT_EQ(table->WorkCount(), 4u);
    EXPECT_EQ(table->Cells().Columns(), 17u);
    EXPECT_EQ(table->Text(2, Authors), "B");
    EXPECT_EQ(table->Text(3, Id), "");  // the broken line keeps its row number, empty
    EXPECT_EQ(table->Text(4, Id), "4");
    for (size_t r = 0; r <= 4; ++r)
        EXPECT_EQ(table->Text(r, MatchCount), "");
}

TEST(Index, FirstLineWithAnotherFieldCountFails) {
    TempDir dir;
    dir.Write("pavrenta.filter.ttx", "1\t2\t3\r\n");
    auto table = LoadIndex(dir.internal());
    ASSERT_FALSE(table.ok());
    EXPECT_EQ(table.error().number, 9);
}

TEST(Index, WriteThenLoadKeepsEveryStoredByte) {
    // Every Windows-1251 byte but TAB, CR and LF, spread over the sixteen stored columns.
    std::string bytes;
    for (int b = 0; b < 256; ++b) {
        if (b != '\t' && b != '\r' && b != '\n')
            bytes.push_back(static_cast<char>(b));
    }
    const std::string text = cp1251::Decode(bytes);
    const size_t n = 3;
    WorkTable table(n);
    for (size_t r = 1; r <= n; ++r) {
        for (size_t c = 0; c < kStoredColumns; ++c) {
            const std::string cell = (c == 0)
                                         ? std::to_string(r)
                                         : std::string(utf8::Mid(text, ((r * 16 + c) * 7) % 253));
            table.SetCell(r, static_cast<Column>(c), cell);
        }
    }
    table.SetCell(2, Title, "");  // empty cells survive too
    TempDir dir;
    ASSERT_TRUE(WriteIndex(dir.internal("pavrenta.filter.ttx"), table).ok());
    const std::string file = dir.Read("pavrenta.filter.ttx");
    EXPECT_FALSE(file.ends_with("\r\n"));
    EXPECT_EQ(std::count(file.begin(), file.end(), '\t'), static_cast<long>(n * 15));

    auto loaded = LoadIndex(dir.internal());
    ASSERT_TRUE(loaded.ok()) << loaded.error().description;
    ASSERT_EQ(loaded->WorkCount(), n);
    for (size_t r = 1; r <= n; ++r) {
        for (size_t c = 0; c < kStoredColumns; ++c) {
            EXPECT_EQ(loaded->Text(r, static_cast<Column>(c)),
                      table.Text(r, static_cast<Column>(c)))
                << "row " << r << " column " << c;
        }
    }
    // Written again, the file is the same bytes.
    ASSERT_TRUE(WriteIndex(dir.internal("again.ttx"), *loaded).ok());
    EXPECT_EQ(dir.Read("again.ttx"), file);
}

// Name expansion makes an empty Books cell "0"; the table keeps that as a mark, which must
// read, trim and give way to a later text like a stored cell.
TEST(Index, AnEmptyBooksCellMadeZeroReadsAsAStoredOne) {
    TempDir dir;
    dir.Write("pavrenta.filter.ttx",
              "1\ta\t\t\t\t\t\t\t\t\t\t\t\t\t\t\r\n"
              "2\tb\t\t\t\t\t\t\t\t\t\t\t\t7\t\t");
    auto table = LoadIndex(dir.internal());
    ASSERT_TRUE(table.ok()) << table.error().description;
    table->SetCell(1, Books, "0");
    EXPECT_EQ(table->Text(1, Books), "0");
    EXPECT_EQ(table->TrimCell(1, Books), "0");
    table->SetCell(2, Books, "0");
    EXPECT_EQ(table->Text(2, Books), "0");
    table->SetCell(1, Books, "12|13");
    EXPECT_EQ(table->Text(1, Books), "12|13");
    ASSERT_TRUE(WriteIndex(dir.internal("again.ttx"), *table).ok());
    auto again = LoadIndexFile(dir.internal(), "again.ttx");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->Text(1, Books), "12|13");
    EXPECT_EQ(again->Text(2, Books), "0");
}

TEST(Index, FailedWriteLeavesTheOldFile) {
    TempDir dir;
    dir.Write("pavrenta.filter.ttx", "old");
    WorkTable table(1);
    table.SetCell(1, Id, "1");
    // A folder that does not exist cannot take the temporary file: nothing changes.
    EXPECT_FALSE(WriteIndex(dir.internal("missing\\pavrenta.filter.ttx"), table).ok());
    EXPECT_EQ(dir.Read("pavrenta.filter.ttx"), "old");
    std::size_t entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace pf
