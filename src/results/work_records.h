#pragma once
// A work's fields as records for scripts: JSON (one object a line, UTF-8) and tab-separated
// lines with a header. Lists kept with "|" in the table become JSON arrays; number columns
// (id, seriesNumber, year, votes, rating, weight and the books' numbers) JSON numbers, null when
// empty, and text where a cell holds something else than one number; the date stays text.

#include <string>
#include <string_view>

#include "catalogue/work_table.h"

namespace pf {

// A JSON string literal, quotes included; control characters are escaped.
std::string JsonString(std::string_view utf8);

// {"id":12,"authors":[...],"year":1999,...}: every stored column of the row, without a line
// end.
std::string WorkJson(const WorkTable& works, size_t row);

// The header line's field names, TAB-separated, without a line end.
std::string WorkTsvHeader();
// The row's stored columns, TAB-separated; a TAB, line feed, carriage return or backslash
// inside a cell is written as \t, \n, \r or \\ so that every line is one record.
std::string WorkTsvLine(const WorkTable& works, size_t row);

}  // namespace pf
