#pragma once
// What a start does before the catalogue loads and what it tells the user: the program folder
// made ready with the shipped replacement tables in its main INI file, and, when there is no
// index, where the program folder is, which of the library's export files belong there and how
// to build the index from them.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/program_folder.h"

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

// Told each line for the user and the error log of what the start changed or found.
using StartReport = std::function<void(std::string_view line)>;

// The shipped main INI file a program folder takes its tables from: the first of candidates
// (ShippedFileCandidates) that exists and is not the folder's own main INI file; empty when
// there is none.
std::string FindShippedMainIni(std::string_view programFolder,
                               const std::vector<std::string>& candidates);

// Both programs' start: PrepareProgramFolder, seeding a missing main INI file from the shipped
// one, then EnsureShippedTables. The shipped file is looked for beside executableFolder.
Status PrepareProgramFolderAndTables(const ProgramFolderChoice& choice,
                                     std::string_view executableFolder, const StartReport& report);

// Brings the tables of the folder's main INI file up to the shipped file's (shippedMainIni,
// empty when none was found; lookedIn names where it was looked for), as UpdateShippedTables
// says, and tells report what it added, followed or found edited. The file is written only when
// something changes, under the folder's writer lock. Fails, naming the file, when [Transliterate]
// or [Normalize] is missing and cannot be taken from a shipped file: without them names would
// keep characters that file systems refuse. A main INI file that cannot be read is left to the
// load, which says why.
Status EnsureShippedTables(std::string_view programFolder, std::string_view shippedMainIni,
                           const std::vector<std::string>& lookedIn, const StartReport& report);

}  // namespace pf
