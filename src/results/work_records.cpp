#include "results/work_records.h"

#include <array>

#include "base/terminal_text.h"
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
    size_t copied = 0;
    const auto escape = [&](size_t at, size_t bytes, std::string_view text) {
        out.append(utf8, copied, at - copied);
        out += text;
        copied = at + bytes;
    };
    for (size_t at = 0; at < utf8.size();) {
        const auto byte = static_cast<unsigned char>(utf8[at]);
        if (byte == '"' || byte == '\\') {
            escape(at, 1, byte == '"' ? "\\\"" : "\\\\");
            ++at;
            continue;
        }
        if (const size_t plain = PlainCharacterBytes(utf8, at)) {
            at += plain;
            continue;
        }
        const TerminalCharacter c = TerminalCharacterAt(utf8, at);
        if (c.codePoint == '\n') {
            escape(at, 1, "\\n");
        } else if (c.codePoint == '\r') {
            escape(at, 1, "\\r");
        } else if (c.codePoint == '\t') {
            escape(at, 1, "\\t");
        } else if (c.control && (c.bytes > 1 || c.codePoint < 0x80)) {
            // C1 controls and bidirectional overrides may stand raw in a JSON string; escaped,
            // they make the same string and cannot act on a terminal that shows it. (A byte of
            // broken UTF-8 stays as it was.)
            char code[7] = {'\\', 'u'};
            for (int k = 0; k < 4; ++k)
                code[2 + k] = kHex[(c.codePoint >> (12 - 4 * k)) & 15];
            escape(at, c.bytes, std::string_view(code, 6));
        }
        at += c.bytes;
    }
    out.append(utf8, copied, utf8.size() - copied);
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
        const std::string cell = works.Text(row, kFields[i].column);
        for (size_t at = 0;;) {
            const size_t end = PlainRunEnd(cell, at);
            for (size_t next; (next = cell.find('\\', at)) < end; at = next + 1) {
                out.append(cell, at, next - at);
                out += "\\\\";
            }
            out.append(cell, at, end - at);
            if (end == cell.size())
                break;
            const TerminalCharacter c = TerminalCharacterAt(cell, end);
            at = end + c.bytes;
            // Its own escapes for a field's and a line's ends; any other control character as
            // the terminal output writes it.
            if (c.codePoint == '\t')
                out += "\\t";
            else if (c.codePoint == '\n')
                out += "\\n";
            else if (c.codePoint == '\r')
                out += "\\r";
            else
                AppendTerminalEscape(out, c);
        }
    }
    return out;
}

}  // namespace pf
