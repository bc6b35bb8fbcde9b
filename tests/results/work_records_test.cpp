#include "results/work_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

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
    const std::vector<std::string> lists = {"authors", "countries", "translators", "labels",
                                            "books"};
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
            if (names[c] == "id")
                continue;
            if (std::find(lists.begin(), lists.end(), names[c]) != lists.end()) {
                ASSERT_TRUE(value.is_array());
                std::string joined;
                for (size_t i = 0; i < value.size(); ++i)
                    joined += (i ? "|" : "") + value[i].get<std::string>();
                EXPECT_EQ(joined, cell);
                EXPECT_EQ(value.empty(), cell.empty());
            } else {
                EXPECT_EQ(value.get<std::string>(), cell);
            }
        }
    }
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
