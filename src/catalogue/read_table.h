#pragma once
// The one reader of tab-separated files: the index and every export file.

#include <string_view>

#include "base/error.h"
#include "base/sink.h"
#include "catalogue/text_table.h"

namespace pf {

// Reads folder\fileName (Windows-1251, CR LF between lines; the cells keep the file's bytes) into a
// table of rows 0 to L and columns 0 to F, where L is the number of lines and F the field count of
// the first line. Only CR LF ends a line; trailing CR LFs are dropped; a line with another field
// count than the first leaves its row empty; row 0 and column F stay empty. A file with no line
// fails with "index out of range", a missing file with "file not found". Progress (0 to 100) is
// reported to the sink as lines are stored.
// The delimiter is a byte other than CR and LF.
Result<TextTable> ReadTable(std::string_view folder, std::string_view fileName, char delimiter,
                            Sink* sink = nullptr);

namespace detail {
// The reader with its split into parts set: at most maxParts parts (threads) of at least
// minPartBytes each, the file mapped or read into a copy. Tests compare these on small files.
enum class TextSource { Mapped, Copied };
Result<TextTable> ReadTableFile(std::string_view path, char delimiter, size_t maxParts,
                                uint64_t minPartBytes, Sink* sink = nullptr,
                                TextSource source = TextSource::Mapped);
}  // namespace detail

}  // namespace pf
