#include "results/work_records.h"

#include <array>

#include "base/text.h"

namespace pf {

namespace {

struct Field {
    std::string_view name;
    Column column;
    bool list;  // "|"-joined in the table
};

// Every stored column, in column order.
constexpr std::array<Field, kStoredColumns> kFields = {{
    {"id", Id, false},
    {"authors", Authors, true},
    {"countries", Countries, true},
    {"series", Series, false},
    {"seriesNumber", SeriesNumber, false},
    {"title", Title, false},
    {"field8", TextField8, false},
    {"year", Year, false},
    {"translators", Translators, true},
    {"form", Form, false},
    {"labels", Labels, true},
    {"votes", Votes, false},
    {"rating", Rating, false},
    {"books", Books, true},
    {"added", Added, false},
    {"weight", Weight, false},
}};

void AppendJsonList(std::string& out, std::string_view cell) {
    out += '[';
    if (!cell.empty()) {
        bool first = true;
        for (std::string_view item : Split(cell, '|')) {
            if (!first)
                out += ',';
            first = false;
            out += JsonString(item);
        }
    }
    out += ']';
}

}  // namespace

std::string JsonString(std::string_view utf8) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(utf8.size() + 2);
    out += '"';
    for (char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 15];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

std::string WorkJson(const WorkTable& works, size_t row) {
    std::string out = "{";
    for (const Field& field : kFields) {
        if (out.size() > 1)
            out += ',';
        out += JsonString(field.name);
        out += ':';
        const std::string cell = works.Text(row, field.column);
        if (field.column == Id && !cell.empty() && WholeNumber(cell))
            out += std::to_string(*WholeNumber(cell));
        else if (field.list)
            AppendJsonList(out, cell);
        else
            out += JsonString(cell);
    }
    out += '}';
    return out;
}

std::string WorkTsvHeader() {
    std::string out;
    for (const Field& field : kFields) {
        if (!out.empty())
            out += '\t';
        out += field.name;
    }
    return out;
}

std::string WorkTsvLine(const WorkTable& works, size_t row) {
    std::string out;
    for (size_t i = 0; i < kFields.size(); ++i) {
        if (i > 0)
            out += '\t';
        for (char c : works.Text(row, kFields[i].column)) {
            switch (c) {
                case '\t':
                    out += "\\t";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                default:
                    out += c;
            }
        }
    }
    return out;
}

}  // namespace pf
