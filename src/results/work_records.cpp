#include "results/work_records.h"

#include <algorithm>
#include <array>
#include <optional>

#include "base/terminal_text.h"
#include "base/text.h"

namespace pf {

namespace {

// How a column's cells stand in a JSON record.
enum class Value {
    Text,
    Number,      // a JSON number, null when empty, text when the cell holds no one number
    List,        // "|"-joined texts: an array of strings
    NumberList,  // "|"-joined numbers: an array of numbers
};

struct Field {
    std::string_view name;
    Column column;
    Value value;
};

// Every stored column, in column order; the names are those of JSON and of the TSV header.
constexpr std::array<Field, kStoredColumns> kFields = {{
    {"id", Id, Value::Number},
    {"authors", Authors, Value::List},
    {"countries", Countries, Value::List},
    {"series", Series, Value::Text},
    {"seriesNumber", SeriesNumber, Value::Number},
    {"title", Title, Value::Text},
    // The export's language of the text, carried unchanged.
    {"language", TextField8, Value::Text},
    {"year", Year, Value::Number},
    {"translators", Translators, Value::List},
    {"form", Form, Value::Text},
    {"labels", Labels, Value::List},
    {"votes", Votes, Value::Number},
    {"rating", Rating, Value::Number},
    {"books", Books, Value::NumberList},
    // A date as text, "yyyy-MM-dd".
    {"added", Added, Value::Text},
    {"weight", Weight, Value::Number},
}};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A cell as a JSON number, when it is one number: an optional minus, digits and an optional
// fraction after "." or the decimal comma a series number may carry. Leading zeros, which JSON
// forbids, go.
std::optional<std::string> JsonNumber(std::string_view cell) {
    std::string_view s = TrimSpaces(cell);
    std::string out;
    if (s.starts_with('-')) {
        out += '-';
        s.remove_prefix(1);
    }
    size_t whole = 0;
    while (whole < s.size() && IsDigit(s[whole]))
        ++whole;
    if (whole == 0)
        return std::nullopt;
    size_t first = 0;
    while (first + 1 < whole && s[first] == '0')
        ++first;
    out.append(s.substr(first, whole - first));
    if (whole == s.size())
        return out;
    if (s[whole] != '.' && s[whole] != ',')
        return std::nullopt;
    const std::string_view fraction = s.substr(whole + 1);
    if (fraction.empty() || !std::all_of(fraction.begin(), fraction.end(), IsDigit))
        return std::nullopt;
    out += '.';
    out.append(fraction);
    return out;
}

void AppendJsonNumber(std::string& out, std::string_view cell) {
    if (TrimSpaces(cell).empty())
        out += "null";
    else if (std::optional<std::string> number = JsonNumber(cell))
        out += *number;
    else
        out += JsonString(cell);
}

void AppendJsonList(std::string& out, std::string_view cell, bool numbers) {
    out += '[';
    if (!cell.empty()) {
        bool first = true;
        for (std::string_view item : Split(cell, '|')) {
            if (!first)
                out += ',';
            first = false;
            if (numbers)
                AppendJsonNumber(out, item);
            else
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
        switch (field.value) {
            case Value::Text:
                out += JsonString(cell);
                break;
            case Value::Number:
                AppendJsonNumber(out, cell);
                break;
            case Value::List:
            case Value::NumberList:
                AppendJsonList(out, cell, field.value == Value::NumberList);
                break;
        }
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
