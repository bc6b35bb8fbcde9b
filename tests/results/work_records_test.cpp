#include "results/work_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/cp1251.h"
#include "base/text.h"

namespace pf {
namespace {

// Cells that a naive writer gets wrong: quotes, backslashes, a lone line feed (only CR LF ends
// an index line), a control character, empty lists and lists of one.
WorkTable TrickyWorks() {
    WorkTable works(2);
    const std::vector<std::vector<std::string>> rows = {
        {"1", "Ива Стоева|Марин \"Бистрия\" Колев", "България|Франция", "Сага\\първа", "2.5",
         "Нощ\nи ден", "x", "1999", "Тео Марков|,_", "Роман", "фантастика|хумор", "12", "4.13",
         "7|8", "2020-01-02", "350"},
        {"2", "(неизвестен автор)", "", "", "", "Табу\tи\x01знак\x1b[2J\u0085\u202e", "", "", "",
         "", "", "", "", "", "", ""},
    };
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < kStoredColumns; ++c)
            works.SetCell(r + 1, static_cast<Column>(c), rows[r][c]);
    return works;
}

// The TSV form's escapes: its own for tab, line breaks and backslash, and the terminal's for
// other control characters ("\x01", "\u0085").
std::string Unescape(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const char next = s[++i];
        if (next == 'x' || next == 'u') {
            const size_t digits = next == 'x' ? 2 : 4;
            const auto code = static_cast<uint32_t>(
                std::stoul(std::string(s.substr(i + 1, digits)), nullptr, 16));
            i += digits;
            if (next == 'x') {
                out += static_cast<char>(code);
            } else if (code < 0x800) {
                out += static_cast<char>(0xC0 | (code >> 6));
                out += static_cast<char>(0x80 | (code & 0x3F));
            } else {
                out += static_cast<char>(0xE0 | (code >> 12));
                out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (code & 0x3F));
            }
            continue;
        }
        out += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

TEST(WorkRecords, JsonAndTsvGiveBackEveryCell) {
    const WorkTable works = TrickyWorks();
    std::vector<std::string> names;
    const std::string header = WorkTsvHeader();
    for (std::string_view name : Split(header, '\t'))
        names.emplace_back(name);
    ASSERT_EQ(names.size(), kStoredColumns);
    const std::vector<std::string> lists = {"authors", "countries", "translators", "labels"};
    const std::vector<std::string> texts = {"series", "title", "language", "form", "added"};
    for (size_t row = 1; row <= works.WorkCount(); ++row) {
        SCOPED_TRACE(row);
        const auto json = nlohmann::json::parse(WorkJson(works, row));
        ASSERT_TRUE(json.is_object());
        EXPECT_EQ(json.size(), kStoredColumns);
        EXPECT_EQ(json.at("id"), row);
        const std::string line = WorkTsvLine(works, row);
        const std::vector<std::string_view> tsv = Split(line, '\t');
        ASSERT_EQ(tsv.size(), kStoredColumns);
        for (size_t c = 0; c < kStoredColumns; ++c) {
            SCOPED_TRACE(names[c]);
            const std::string cell(works.Text(row, static_cast<Column>(c)));
            EXPECT_EQ(Unescape(tsv[c]), cell);
            const auto& value = json.at(names[c]);
            if (std::find(lists.begin(), lists.end(), names[c]) != lists.end()) {
                ASSERT_TRUE(value.is_array());
                std::string joined;
                for (size_t i = 0; i < value.size(); ++i)
                    joined += (i ? "|" : "") + value[i].get<std::string>();
                EXPECT_EQ(joined, cell);
                EXPECT_EQ(value.empty(), cell.empty());
            } else if (std::find(texts.begin(), texts.end(), names[c]) != texts.end()) {
                EXPECT_EQ(value.get<std::string>(), cell);
            } else {
                // The number columns, whose forms the next test gives.
                EXPECT_TRUE(value.is_number() || value.is_null() || value.is_array()) << value;
            }
        }
    }
}

// A number column's cell is a JSON number when it holds one number, null when empty, and its
// text when it holds anything else, so a script never gets a number that was not there.
TEST(WorkRecords, JsonGivesNumbersAsNumbersEmptyCellsAsNullAndOtherTextAsText) {
    const struct {
        Column column;
        const char* name;
        std::string cell;
        const char* json;
    } cases[] = {
        {Votes, "votes", "83", "83"},
        {Votes, "votes", "", "null"},
        {Votes, "votes", "007", "7"},
        {Votes, "votes", "0", "0"},
        {Rating, "rating", "4.13", "4.13"},
        {Rating, "rating", "2.00", "2.0"},
        {Rating, "rating", " 5 ", "5"},
        {Year, "year", "1999", "1999"},
        {Year, "year", "-400", "-400"},
        {Year, "year", "1890-1895", "\"1890-1895\""},
        {Year, "year", "ок. 1900", "\"ок. 1900\""},
        {SeriesNumber, "seriesNumber", "2,5", "2.5"},
        {SeriesNumber, "seriesNumber", "3.", "\"3.\""},
        {SeriesNumber, "seriesNumber", ".5", "\".5\""},
        {Weight, "weight", "350", "350"},
        {Id, "id", "12", "12"},
        {Books, "books", "7|8", "[7,8]"},
        {Books, "books", "", "[]"},
        {Books, "books", "3|x", "[3,\"x\"]"},
        {Added, "added", "2020-01-02", "\"2020-01-02\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " «" + c.cell + "»");
        WorkTable works(1);
        works.SetCell(1, c.column, c.cell);
        const auto record = nlohmann::json::parse(WorkJson(works, 1));
        EXPECT_EQ(record.at(c.name), nlohmann::json::parse(c.json));
        EXPECT_EQ(record.at(c.name).type(), nlohmann::json::parse(c.json).type());
    }
}

// Every byte a catalogue cell can hold (the index is Windows-1251, so a byte is a character)
// comes out of TSV as a character that is no control, or as an escape, and back whole.
TEST(WorkRecords, TsvOfEveryByteHoldsNoControlCharacterAndGivesBackEveryCell) {
    WorkTable works(1);
    std::string every;
    for (int b = 0; b < 256; ++b)
        every += static_cast<char>(b);
    // Title holds every byte at once; the other text columns one byte range each.
    const std::string text = cp1251::Decode(every);
    works.SetCell(1, Title, text);
    works.SetCell(1, Series, cp1251::Decode(every.substr(0, 0x20)));
    works.SetCell(1, Form, cp1251::Decode(every.substr(0x7F, 0x21)));
    const std::string line = WorkTsvLine(works, 1);
    for (size_t i = 0; i < line.size(); ++i) {
        const auto b = static_cast<unsigned char>(line[i]);
        EXPECT_FALSE((b < 0x20 && b != '\t') || b == 0x7F) << "byte " << int(b) << " at " << i;
        // C1 controls are C2 80 to C2 9F in UTF-8.
        if (b == 0xC2 && i + 1 < line.size()) {
            EXPECT_GE(static_cast<unsigned char>(line[i + 1]), 0xA0) << "a C1 control at " << i;
        }
    }
    const std::vector<std::string_view> fields = Split(line, '\t');
    ASSERT_EQ(fields.size(), kStoredColumns);
    EXPECT_EQ(Unescape(fields[Title]), text);
    EXPECT_EQ(Unescape(fields[Series]), works.Text(1, Series));
    EXPECT_EQ(Unescape(fields[Form]), works.Text(1, Form));
    EXPECT_EQ(fields[Title].substr(0, 12), "\\x00\\x01\\x02");
}

TEST(WorkRecords, JsonStringEscapesWhatJsonForbids) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"обикновен", "\"обикновен\""},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\n\r\t", R"("\n\r\t")"},
        {std::string("\x00\x1f\x7f", 3), R"("\u0000\u001f\u007f")"},
        // Valid in JSON as they are, but not on a terminal that shows it.
        {"\u0085\u009b\u202e\u2066\u2028", R"("\u0085\u009b\u202e\u2066\u2028")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(JsonString(c.in), c.out);
        EXPECT_EQ(nlohmann::json::parse(JsonString(c.in)).get<std::string>(), c.in);
    }
}

}  // namespace
}  // namespace pf
