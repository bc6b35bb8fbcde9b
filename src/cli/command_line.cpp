/*
 * Turns the words of a command line into an Invocation, or into the text of the first problem
 * found. The parser goes through the words once: the first plain word picks the command, and that
 * decides which options may follow it. Options are kept as name and text in the order given, and
 * the Invocation's methods turn the text into typed values when asked. CriteriaOf and
 * ApplyTransferOptions then lay the given options over criteria and settings that already have
 * values. The completion listing is built from the same option tables, so it offers what the
 * parser accepts.
 */
#include "cli/command_line.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/text.h"
#include "config/criteria_fields.h"

namespace pf::cli {
namespace {

// A Value option needs a text. A Flag takes none and is kept as "1"; a NegatableFlag can also be
// given as --no-NAME, which is kept as "0" under the plain name.
enum class Kind { Value, Flag, NegatableFlag };

// What the shell completion offers for an option's value.
enum class Values {
    Text,      // nothing: a criterion, a template, a number
    Folders,   // folder names
    Files,     // file and folder names
    Filters,   // the saved filters' names of the program folder
    SortKeys,  // kSortKeys
    Formats,   // kListFormats
    Forms,     // kExportForms
    // kExtensionChoices
    Extensions,
};

struct CommandSpec {
    std::string_view word;
    Command command;
    size_t arguments;              // positional arguments the command takes
    bool filters;                  // takes the criteria options
    size_t optionalArguments = 0;  // positional arguments it may take after those
};

// The array's size is written in its type and must grow with a new entry: too small a number does
// not compile, while too large a one leaves a command with an empty word at the end. Of these
// commands convert alone has an optional argument, so it takes one or two.
constexpr std::array<CommandSpec, 12> kCommands = {{
    {"rebuild", Command::Rebuild, 0, false},
    {"count", Command::Count, 0, true},
    {"list", Command::List, 0, true},
    {"export", Command::Export, 0, true},
    {"copy", Command::Copy, 0, true},
    {"expand", Command::Expand, 1, false},
    {"match", Command::Match, 2, false},
    {"settings", Command::Settings, 0, false},
    {"show", Command::Show, 0, false},
    {"filters", Command::Filters, 0, false},
    {"convert", Command::Convert, 1, false, 1},
    {"serve", Command::Serve, 0, false},
}};

// One entry for each pair of command and option, so a name such as "work" stands once for every
// command that takes it.
struct Own {
    Command command;
    std::string_view name;
    Kind kind;
};

// The options of one command beside the criteria and transfer options.
constexpr Own kOwnOptions[] = {
    {Command::List, "template", Kind::Value},
    {Command::List, "sort", Kind::Value},
    {Command::List, "limit", Kind::Value},
    {Command::Export, "form", Kind::Value},
    {Command::Copy, "dry-run", Kind::Flag},
    {Command::Copy, "create-target", Kind::Flag},
    {Command::Expand, "work", Kind::Value},
    {Command::Expand, "normalize", Kind::Flag},
    {Command::Match, "numeric", Kind::Flag},
    {Command::List, "format", Kind::Value},
    {Command::Copy, "json", Kind::Flag},
    {Command::Show, "work", Kind::Value},
    {Command::Convert, "force", Kind::Flag},
    {Command::Serve, "listen", Kind::Value},
    {Command::Serve, "password-file", Kind::Value},
};

bool IsSourceOption(std::string_view name) {
    return std::find(std::begin(kSourceOptions), std::end(kSourceOptions), name) !=
           std::end(kSourceOptions);
}

// The server finds the files as show does and names the downloads as copy names its copies.
bool IsServeOption(std::string_view name) {
    return IsSourceOption(name) || name == "target-format" || name == "target-transliterate" ||
           name == "target-space-replace";
}

// Every option of the command with its kind: the one list the parser and the shell completion
// both read.
template <class Visit>
void ForEachOption(const CommandSpec& command, Visit visit) {
    // A check field can be turned off as well as on, because it may already be on in the criteria
    // that CriteriaOf starts from.
    if (command.filters) {
        for (const CriterionField& field : CriterionFields())
            visit(field.option, field.kind == FieldKind::Check ? Kind::NegatableFlag : Kind::Value);
        visit("saved-criteria", Kind::Flag);
        visit("filter", Kind::Value);
    }
    // Copy takes all the transfer options, show those that tell where the files are, and serve
    // those and the ones that shape a file's name.
    const auto transfers = [&command](std::string_view name) {
        return command.command == Command::Copy ||
               (command.command == Command::Show && IsSourceOption(name)) ||
               (command.command == Command::Serve && IsServeOption(name));
    };
    for (const TransferTextOption& o : kTransferTextOptions) {
        if (transfers(o.name))
            visit(o.name, Kind::Value);
    }
    for (const TransferFlagOption& o : kTransferFlagOptions) {
        if (transfers(o.name))
            visit(o.name, Kind::NegatableFlag);
    }
    for (const Own& o : kOwnOptions) {
        if (o.command == command.command)
            visit(o.name, o.kind);
    }
}

// The visit cannot be stopped early, so the test of found keeps the first match if a name should
// come up twice.
std::optional<Kind> KindOf(const CommandSpec& command, std::string_view name) {
    std::optional<Kind> found;
    ForEachOption(command, [&](std::string_view option, Kind kind) {
        if (!found && option == name)
            found = kind;
    });
    return found;
}

// The words of the list's formats and the export's forms, as the parser reads them.
constexpr std::string_view kListFormats[] = {"text", "json", "tsv"};
// A word's position is cast to the enumerator of the same value, so words and enumerators must be
// added or moved together.
constexpr std::string_view kExportForms[] = {"plain", "mobi", "target"};

// What the shell completion offers after an option that takes a value; any other value (a
// criterion, a template, a number) is free text, after which it offers nothing.
constexpr std::pair<std::string_view, Values> kOptionValues[] = {
    {"dir", Values::Folders},         {"dir-source", Values::Folders},
    {"dir-target", Values::Folders},  {"extension", Values::Extensions},
    {"filter", Values::Filters},      {"sort", Values::SortKeys},
    {"format", Values::Formats},      {"form", Values::Forms},
    {"password-file", Values::Files},
};

// The command is not asked for: an option name shared by several commands gets the same offer in
// each.
Values ValuesOf(std::string_view option) {
    for (const auto& [name, values] : kOptionValues) {
        if (name == option)
            return values;
    }
    return Values::Text;
}

const CommandSpec* FindCommand(std::string_view word) {
    for (const CommandSpec& c : kCommands) {
        if (c.word == word)
            return &c;
    }
    return nullptr;
}

// A sign is refused along with blanks and fractions. With least 1, "12" gives 12 while "0" and
// "-1" give nothing. The callers pass 0 or 1 as least, so the result is not negative and the cast
// keeps its value.
std::optional<uint64_t> WholeAtLeast(std::string_view text, int64_t least) {
    // Only digits: WholeNumber would round "2.5" and accept blanks.
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const std::optional<int64_t> n = WholeNumber(text);
    if (!n || *n < least)
        return std::nullopt;
    return static_cast<uint64_t>(*n);
}

// The word's place in its list, which is the order of the enumeration.
template <class E, size_t N>
std::optional<E> WordOf(const std::string_view (&words)[N], std::string_view text) {
    // "json" is the second word of kListFormats, so it gives the enumerator of value 1.
    for (size_t i = 0; i < N; ++i) {
        if (words[i] == text)
            return static_cast<E>(i);
    }
    return std::nullopt;
}

std::optional<ExportFormOption> FormOf(std::string_view text) {
    return WordOf<ExportFormOption>(kExportForms, text);
}

std::optional<ListFormat> ListFormatOf(std::string_view text) {
    return WordOf<ListFormat>(kListFormats, text);
}

std::optional<size_t> SortKeyOf(std::string_view text) {
    for (size_t i = 0; i < std::size(kSortKeys); ++i) {
        if (kSortKeys[i] == text)
            return i;
    }
    return std::nullopt;
}

// The values the parser checks, so that the commands can rely on them.
std::string CheckValues(const Invocation& inv) {
    // The first problem found is the one reported. Value gives the last occurrence of an option,
    // so in "--limit x --limit 5" the 5 is checked and the x is passed over.
    if (inv.Value("filter") && inv.Flag("saved-criteria"))
        return "--filter и --saved-criteria не могат да се дадат заедно";
    if (auto sort = inv.Value("sort"); sort && !SortKeyOf(*sort))
        return "Непознат ключ за сортиране: " + *sort;
    if (auto limit = inv.Value("limit"); limit && !WholeAtLeast(*limit, 0))
        return "--limit изисква цяло неотрицателно число: " + *limit;
    if (auto form = inv.Value("form"); form && !FormOf(*form))
        return "Непознат вид на списъка: " + *form;
    if (auto format = inv.Value("format"); format && !ListFormatOf(*format))
        return "Непознат формат на списъка: " + *format;
    if (auto listen = inv.Value("listen"); listen && !ParseListenAddress(*listen))
        return "--listen изисква АДРЕС:ПОРТ (IPv4, порт от 0 до 65535): " + *listen;
    // Both commands work on a single work, so the number is required. It starts at 1 because row 0
    // of the table is empty; whether the catalogue has that many works cannot be known here, as no
    // table is loaded yet.
    if (inv.command == Command::Expand || inv.command == Command::Show) {
        auto work = inv.Value("work");
        if (!work)
            return inv.command == Command::Expand ? "Командата expand изисква --work N"
                                                  : "Командата show изисква --work N";
        if (!WholeAtLeast(*work, 1))
            return "--work изисква номер на произведение: " + *work;
    }
    return {};
}

// "--name=value" or "--name".
std::pair<std::string, std::optional<std::string>> SplitOption(std::string_view arg) {
    // The argument must start with "--", or the first two characters cut off would belong to the
    // name. The split is at the first '=', so "--template=a=b" gives the value "a=b".
    // "--template=" gives an empty value, which differs from none: the next word is then not taken
    // as the value.
    std::string_view body = arg.substr(2);
    const size_t eq = body.find('=');
    if (eq == std::string_view::npos)
        return {std::string(body), std::nullopt};
    return {std::string(body.substr(0, eq)), std::string(body.substr(eq + 1))};
}

// Reads one argument list, once. Run and TakeValue share the position m_i: an option whose value
// is the next word moves it on, so that Run does not meet that word again as a command or an
// argument.
class Parser {
  public:
    explicit Parser(const std::vector<std::string>& args) : m_args(args) {}

    ParseResult Run() {
        Invocation inv;
        const CommandSpec* command = nullptr;
        bool optionsEnd = false;
        for (m_i = 0; m_i < m_args.size(); ++m_i) {
            const std::string& arg = m_args[m_i];
            if (!optionsEnd && arg == "--") {
                optionsEnd = true;
                continue;
            }
            // After "--" each word is plain, even one that begins with dashes, and the command
            // itself may still follow it. A word with a single dash other than -h is plain too, so
            // "-5" can be an argument of match.
            const bool isOption = !optionsEnd && (StartsWith(arg, "--") || arg == "-h");
            if (!isOption) {
                // An empty word before the command (a script's empty "$@") names nothing.
                if (!command && arg.empty())
                    continue;
                if (!command) {
                    command = FindCommand(arg);
                    if (!command)
                        return Fail("Непозната команда: " + arg);
                    inv.command = command->command;
                } else {
                    // Empty words are kept from here on: after the command they are arguments and
                    // count as such.
                    inv.arguments.push_back(arg);
                }
                continue;
            }
            if (std::string problem = TakeOption(arg, command, inv); !problem.empty())
                return Fail(problem);
        }
        // These requests need neither a command nor a full set of arguments, so they come before
        // those checks. They are looked at after the whole line is read, so an unknown option
        // still fails even beside --help. An empty --completion-values counts as not given.
        if (inv.help || inv.version || inv.completionWords || !inv.completionValues.empty())
            return ParseResult{std::move(inv), {}};
        if (!command)
            return Fail("Не е зададена команда");
        // For convert this lets 1 to 1 + 1 = 2 arguments through; for a command without optional
        // ones the number must match exactly.
        if (inv.arguments.size() < command->arguments ||
            inv.arguments.size() > command->arguments + command->optionalArguments)
            return Fail(ArgumentsProblem(*command, inv.arguments.size()));
        if (std::string problem = CheckValues(inv); !problem.empty())
            return Fail(problem);
        return ParseResult{std::move(inv), {}};
    }

  private:
    static ParseResult Fail(std::string problem) { return ParseResult{std::nullopt, problem}; }

    // Called when the number is already known to be wrong, so more than the required number means
    // too many. Otherwise some are lacking, which can happen to expand, convert and match alone;
    // the last text is therefore the one for match, and a new command with required arguments
    // needs its own.
    static std::string ArgumentsProblem(const CommandSpec& command, size_t given) {
        if (given > command.arguments)
            return "Излишен аргумент за командата " + std::string(command.word);
        if (command.command == Command::Expand)
            return "Командата expand изисква шаблон";
        if (command.command == Command::Convert)
            return "Командата convert изисква книга във формат FB2";
        return "Командата match изисква критерий и текст";
    }

    // Returns the problem, or an empty text when the option was taken. The options compared as
    // whole words, --dir and --completion-values are taken before or after the command and go into
    // fields of their own, not into inv.options. The others need the command, since it decides
    // whether a name is known and what kind it is.
    std::string TakeOption(const std::string& arg, const CommandSpec* command, Invocation& inv) {
        if (arg == "-h" || arg == "--help") {
            inv.help = true;
            return {};
        }
        if (arg == "--version" || arg == "--completion-words") {
            (arg == "--version" ? inv.version : inv.completionWords) = true;
            return {};
        }
        auto [name, inlineValue] = SplitOption(arg);
        if (name == "dir")
            return TakeValue(name, inlineValue, inv.folder);
        if (name == "completion-values")
            return TakeValue(name, inlineValue, inv.completionValues);
        if (!command)
            return "Непозната опция преди командата: " + arg;
        std::optional<Kind> kind = KindOf(*command, name);
        // What a flag is stored as when it is given without "no-".
        std::string value = "1";
        // Tried after the full name, so an option whose own name began with "no-" would be found
        // as it is. "--no-dry-run" is refused as unknown, because dry-run is a plain flag.
        if (!kind && StartsWith(name, "no-")) {
            kind = KindOf(*command, std::string_view(name).substr(3));
            if (kind != Kind::NegatableFlag)
                kind.reset();
            else {
                // Stored under the plain name, so that the two spellings override each other: of
                // "--NAME --no-NAME" the later one counts, and the value is "0".
                name.erase(0, 3);
                value = "0";
            }
        }
        if (!kind)
            return "Непозната опция за командата " + std::string(command->word) + ": " + arg;
        // A flag refuses any value written into it, so "--dry-run=1" is a problem and not another
        // way to turn it on.
        if (*kind != Kind::Value) {
            if (inlineValue)
                return "Опцията --" + name + " не приема стойност";
        } else if (std::string problem = TakeValue(name, inlineValue, value); !problem.empty()) {
            return problem;
        }
        inv.options.push_back(GivenOption{std::move(name), std::move(value)});
        return {};
    }

    // A value after '=' is used even when it is empty. Otherwise the next word is taken whatever
    // it looks like, so in "--template --sort" the template is the text "--sort". A problem arises
    // when no word is left.
    std::string TakeValue(const std::string& name, const std::optional<std::string>& inlineValue,
                          std::string& value) {
        if (inlineValue) {
            value = *inlineValue;
            return {};
        }
        if (m_i + 1 >= m_args.size())
            return "Опцията --" + name + " изисква стойност";
        value = m_args[++m_i];
        return {};
    }

    // A reference: the list must outlive the parser, as it does within ParseCommandLine.
    const std::vector<std::string>& m_args;
    size_t m_i = 0;
};

}  // namespace

// Searched from the end, so the last occurrence wins: "--limit 5 --limit 10" gives 10. Nothing
// means the option was not given, while an empty text means it was given empty.
std::optional<std::string> Invocation::Value(std::string_view name) const {
    for (auto it = options.rbegin(); it != options.rend(); ++it) {
        if (it->name == name)
            return it->value;
    }
    return std::nullopt;
}

// The place in kSortKeys. The parser has refused unknown keys, so in an invocation it made,
// nothing means that no order was asked for.
std::optional<size_t> Invocation::SortKey() const {
    if (auto sort = Value("sort"))
        return SortKeyOf(*sort);
    return std::nullopt;
}

// Nothing means no limit was given, which is not the same as a limit of 0.
std::optional<uint64_t> Invocation::Limit() const {
    if (auto limit = Value("limit"))
        return WholeAtLeast(*limit, 0);
    return std::nullopt;
}

// Plain stands in when no form was given, and also for an unknown word in an invocation that did
// not pass the parser's checks.
ExportFormOption Invocation::Form() const {
    if (auto form = Value("form"))
        return FormOf(*form).value_or(ExportFormOption::Plain);
    return ExportFormOption::Plain;
}

ListFormat Invocation::Format() const {
    if (auto format = Value("format"))
        return ListFormatOf(*format).value_or(ListFormat::Lines);
    return ListFormat::Lines;
}

// 0 means no work was given; it cannot be mistaken for one, as the parser accepts numbers from 1.
size_t Invocation::Work() const {
    if (auto work = Value("work"))
        return WholeAtLeast(*work, 1).value_or(0);
    return 0;
}

namespace {

// An option's completion word: "--name" for a flag, "--name=" and what its value is for one
// that takes a value ("@folders", "@files", "@filters", or the words it takes, with commas).
void AppendCompletionWord(std::string& words, std::string_view name, Kind kind) {
    // Joins the words with commas and none before the first, so the option "form" becomes "
    // --form=plain,mobi,target".
    const auto list = [&words](auto const& items) {
        for (size_t i = 0; i < std::size(items); ++i) {
            words += i ? "," : "";
            words += items[i];
        }
    };
    // Each word brings its own space in front, so the caller can append it straight after the
    // command's word.
    words += " --";
    words += name;
    if (kind == Kind::NegatableFlag) {
        words += " --no-";
        words += name;
    }
    if (kind != Kind::Value)
        return;
    words += '=';
    switch (ValuesOf(name)) {
        // Free text leaves the word ending in '=', as in "--limit=": a value is expected and
        // nothing is offered for it.
        case Values::Text:
            break;
        case Values::Folders:
            words += "@folders";
            break;
        case Values::Files:
            words += "@files";
            break;
        case Values::Filters:
            words += "@filters";
            break;
        case Values::SortKeys:
            list(kSortKeys);
            break;
        case Values::Formats:
            list(kListFormats);
            break;
        case Values::Forms:
            list(kExportForms);
            break;
        case Values::Extensions:
            list(kExtensionChoices);
            break;
    }
}

}  // namespace

// One line for each place a word can be completed, its first word telling which: "-" for the place
// before a command, then each command. The line for expand is "expand --work= --normalize --help".
// The options that ask for the completion lists are not offered.
std::string CompletionWords() {
    std::string words = "-";
    AppendCompletionWord(words, "dir", Kind::Value);
    words += " --help --version\n";
    for (const CommandSpec& command : kCommands) {
        words += command.word;
        ForEachOption(command, [&words](std::string_view name, Kind kind) {
            AppendCompletionWord(words, name, kind);
        });
        words += " --help\n";
    }
    return words;
}

std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
    ListenAddress listen;
    // Without a colon substr takes the whole text as the host, and the port stays what
    // ListenAddress starts with. With a colon the port must be there: nothing after it is a
    // failure.
    const size_t colon = text.rfind(':');
    std::string_view host = text.substr(0, colon);
    if (colon != std::string_view::npos) {
        const std::optional<uint64_t> port = WholeAtLeast(text.substr(colon + 1), 0);
        // Tested before the cast to 16 bits, which would turn 65536 into 0. Port 0 itself is
        // accepted.
        if (!port || *port > 65535)
            return std::nullopt;
        listen.port = static_cast<uint16_t>(*port);
    }
    // Four numbers of at most 255: the server takes IPv4 addresses.
    int parts = 0;
    for (std::string_view part : Split(host, '.')) {
        const std::optional<uint64_t> n = WholeAtLeast(part, 0);
        // The length is tested beside the value because leading zeros do not change the number:
        // "0001" is refused for its four digits, "256" for its value.
        if (!n || *n > 255 || part.size() > 3)
            return std::nullopt;
        ++parts;
    }
    if (parts != 4)
        return std::nullopt;
    listen.address = std::string(host);
    return listen;
}

ParseResult ParseCommandLine(const std::vector<std::string>& args) {
    return Parser(args).Run();
}

// Takes the base by value and changes the fields whose options were given; the rest keep what the
// base had. An option given with an empty value does replace the text, so a saved criterion can be
// cleared for one run.
Criteria CriteriaOf(const Invocation& invocation, Criteria base) {
    for (const CriterionField& field : CriterionFields()) {
        const std::optional<std::string> value = invocation.Value(field.option);
        if (!value)
            continue;
        // A check is kept as "1", or as "0" when it was given with "no-", so it can be switched
        // either way over the base.
        if (field.kind == FieldKind::Check)
            base.*field.check = *value == "1";
        else
            base.*field.text = *value;
    }
    return base;
}

// Changes the caller's settings in place, leaving alone those whose option was not given. It need
// not ask which command runs: the parser has already refused transfer options that the command
// does not take.
void ApplyTransferOptions(const Invocation& invocation, Settings& settings) {
    for (const TransferTextOption& o : kTransferTextOptions) {
        if (auto value = invocation.Value(o.name))
            settings.*o.field = *value;
    }
    for (const TransferFlagOption& o : kTransferFlagOptions) {
        if (auto value = invocation.Value(o.name))
            settings.*o.field = *value == "1";
    }
}

}  // namespace pf::cli
