#pragma once
// What a start that finds no index tells the user: where the program folder is, which of the
// library's export files belong there and how to build the index from them.

#include <string>
#include <string_view>

namespace pf {

// The library's export files that the rebuild reads.
inline constexpr std::string_view kExportFileNames[] = {
    "text.csv",  "person.csv",     "text_author.csv", "text_translator.csv",
    "label.csv", "text_label.csv", "series.csv",      "book_text.csv"};

// programFolder: internal form. rebuildCommand: how to start the rebuild, as the user types
// it. Lines end in CR LF, as the program's other messages do.
std::string NoIndexAdvice(std::string_view programFolder, std::string_view rebuildCommand);

// A path as one shell word: left as it is when it holds nothing the shell reads, else quoted.
std::string ShellWord(std::string_view text);

}  // namespace pf
