#pragma once
// The text of a table: one growable buffer of the file's bytes, which the reader reads into.

#include <string_view>

#include "platform/large_array.h"

namespace pf {

class TextBuffer : public LargeArray<char> {
  public:
    std::string_view View() const { return std::string_view(data(), size()); }
    void Append(std::string_view s) { LargeArray<char>::Append(s.data(), s.size()); }
};

}  // namespace pf
