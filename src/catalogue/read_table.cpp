#include "catalogue/read_table.h"

#include <cstring>

#include "base/cp1251.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace pf {
namespace {

constexpr size_t kProgressEvery = 1 << 14;

size_t CountLines(std::string_view text) {
    size_t lines = 1;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
        if (nl == nullptr)
            break;
        const char* q = static_cast<const char*>(nl);
        if (q > text.data() && q[-1] == '\r')
            ++lines;
        p = q + 1;
    }
    return lines;
}

// The end of the line that starts at pos: the position of its CR LF, or the end of the text.
size_t LineEnd(std::string_view text, size_t pos) {
    for (;;) {
        const size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos)
            return text.size();
        if (nl > 0 && text[nl - 1] == '\r' && nl - 1 >= pos)
            return nl - 1;
        pos = nl + 1;
    }
}

}  // namespace

Result<TextTable> ParseTable(std::string text, char delimiter, Sink* sink) {
    while (text.size() >= 2 && text.ends_with("\r\n"))
        text.resize(text.size() - 2);
    if (text.empty())
        return MakeError(ErrorNumber::IndexOutOfRange, "файлът няма нито един ред");
    if (text.size() > TextTable::kMaxBuffer)
        return MakeError(ErrorNumber::Overflow, "файлът е твърде голям");

    const std::string_view all(text);
    const size_t lines = CountLines(all);
    const size_t firstEnd = LineEnd(all, 0);
    size_t fields = 1;
    for (size_t i = 0; i < firstEnd; ++i)
        fields += all[i] == delimiter;

    TextTable table(lines + 1, fields + 1);
    table.Buffer() = std::move(text);
    const std::string_view t(table.Buffer());

    size_t pos = 0;
    for (size_t row = 1; row <= lines; ++row) {
        const size_t end = row == lines ? t.size() : LineEnd(t, pos);
        size_t start = pos;
        size_t column = 0;
        bool fits = true;
        for (;;) {
            const void* hit = std::memchr(t.data() + start, delimiter, end - start);
            const size_t stop =
                hit ? static_cast<size_t>(static_cast<const char*>(hit) - t.data()) : end;
            if (column == fields) {
                fits = false;
                break;
            }
            table.PlaceCell(row, column++, start, stop - start);
            if (!hit)
                break;
            start = stop + 1;
        }
        if (!fits || column != fields)
            table.ClearRow(row);
        pos = end + 2;
        if (sink && row % kProgressEvery == 0)
            sink->Progress(100.0 * static_cast<double>(row) / lines);
    }
    if (sink)
        sink->Progress(100.0);
    return table;
}

Result<TextTable> ReadTable(std::string_view folder, std::string_view fileName, char delimiter,
                            Sink* sink) {
    const std::string path = JoinPath(folder, fileName);
    auto size = FileSize(path);
    if (!size)
        return size.error();
    std::string text;
    // Reserved, not touched: only the decoded bytes ever take memory.
    text.reserve(static_cast<size_t>(*size) * 3 + 16);
    Status st =
        ReadFileChunks(path, [&](std::string_view chunk) { cp1251::DecodeAppend(chunk, text); });
    if (!st)
        return st.error();
    auto table = ParseTable(std::move(text), delimiter, sink);
    if (!table) {
        Error e = table.error();
        e.description += " (" + NativePath(path) + ")";
        return e;
    }
    return table;
}

}  // namespace pf
