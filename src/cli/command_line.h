#pragma once
// The command line of pavrenta.filter-cli: its commands and options, and the parser that turns
// the arguments into an Invocation or a usage problem.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "serve/catalogue_server.h"

namespace pf::cli {

enum class Command {
    Rebuild,
    Count,
    List,
    Export,
    Copy,
    Expand,
    Match,
    Settings,
    Show,
    Filters,
    Convert,
    Serve
};

struct TransferTextOption {
    std::string_view name;
    std::string Settings::*field;
};
inline constexpr TransferTextOption kTransferTextOptions[] = {
    {"dir-source", &Settings::dirSource},       {"dir-target", &Settings::dirTarget},
    {"extension", &Settings::extension},        {"source-format", &Settings::sourceFormat},
    {"target-format", &Settings::targetFormat},
};

struct TransferFlagOption {
    std::string_view name;
    bool Settings::*field;
};
inline constexpr TransferFlagOption kTransferFlagOptions[] = {
    {"source-transliterate", &Settings::sourceTransliterate},
    {"source-space-replace", &Settings::sourceSpaceReplace},
    {"target-transliterate", &Settings::targetTransliterate},
    {"target-space-replace", &Settings::targetSpaceReplace},
    {"copy-doubled-files", &Settings::copyDoubledFiles},
    {"move-files", &Settings::moveFiles},
    {"compress-fb2", &Settings::compressFB2},
    {"convert-epub", &Settings::convertFB2ToEPUB},
};

// The list's sort keys, in the order of the result window's options.
inline constexpr std::string_view kSortKeys[] = {"author", "title", "serie",  "label",
                                                 "year",   "type",  "rating", "added"};

enum class ExportFormOption { Plain, Mobi, Target };

// What list prints for a work: its template line, a JSON object, or a tab-separated record.
enum class ListFormat { Lines, Json, Tsv };

// The source options that show takes from those of copy, to find a work's file as a copy does.
inline constexpr std::string_view kSourceOptions[] = {
    "dir-source", "extension", "source-format", "source-transliterate", "source-space-replace"};

// One option as given: its name without "--" and its value ("1" or "0" for a flag, "0" when
// given as --no-NAME).
struct GivenOption {
    std::string name;
    std::string value;
};

struct Invocation {
    Command command = Command::Count;
    std::string folder;  // --dir as typed; empty: the program folder is chosen by the rules
    bool help = false;
    bool version = false;
    bool completionWords = false;      // the hidden option the shell completion is made from
    std::string completionValues;      // the hidden option the completion asks values with
    std::vector<GivenOption> options;  // in the order given; a later one wins
    std::vector<std::string> arguments;

    // The last value of an option, if it was given.
    std::optional<std::string> Value(std::string_view name) const;
    bool Flag(std::string_view name) const { return Value(name) == "1"; }

    // Read by the parser, so they are valid here.
    std::optional<size_t> SortKey() const;  // index into kSortKeys
    std::optional<uint64_t> Limit() const;
    ExportFormOption Form() const;
    ListFormat Format() const;
    size_t Work() const;
};

struct ParseResult {
    std::optional<Invocation> invocation;  // set unless there was a problem
    std::string problem;                   // what is wrong, for the usage error
};

// Where serve listens: --listen ADDRESS[:PORT], 127.0.0.1 and the default port when not given.
struct ListenAddress {
    std::string address = "127.0.0.1";
    uint16_t port = kDefaultServePort;
};
// Nothing for a text that is no IPv4 address with an optional port.
std::optional<ListenAddress> ParseListenAddress(std::string_view text);

// args without the program name.
ParseResult ParseCommandLine(const std::vector<std::string>& args);

// Starts from `base` (empty, or the saved criteria) and applies the criterion options given.
Criteria CriteriaOf(const Invocation& invocation, Criteria base);
// Applies the transfer options given to settings loaded from the user INI file.
void ApplyTransferOptions(const Invocation& invocation, Settings& settings);

// The full interface with examples, for --help.
std::string HelpText();
// A few lines after a usage problem.
std::string UsageText();
// The words the shell may complete, one line per command: the command, then its options
// (negatable flags also as --no-...; an option that takes a value as "--name=" and what the
// value is: nothing for free text, "@folders", "@files", "@filters" for the saved filters'
// names, or the words it takes separated by commas). The first line, "-", holds the options
// before a command.
std::string CompletionWords();

}  // namespace pf::cli
