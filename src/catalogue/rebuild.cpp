#include "catalogue/rebuild.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/cp1251.h"
#include "base/date.h"
#include "base/numbers.h"
#include "base/text.h"
#include "base/utf8.h"
#include "catalogue/index_commit.h"
#include "catalogue/read_table.h"
#include "catalogue/sort_helpers.h"
#include "catalogue/work_table.h"
#include "config/ini.h"
#include "criteria/criteria.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/recovery.h"

namespace pf {
namespace {

// A failure found while joining the files. It never leaves this file: Rebuild turns it into
// the outcome, so the phases read as the straight line they are.
struct Failure {
    Error error;
};

[[noreturn]] void Fail(ErrorNumber number, std::string detail) {
    throw Failure{MakeError(number, std::move(detail))};
}

// Tables with a row per number (persons, labels, series) are sized by the largest number in
// the file; a number beyond this is a broken file, not a library.
constexpr double kMaxNumberedRows = 100'000'000;

// A decimal number with "." as the decimal point and nothing else around it but blanks.
std::optional<double> DecimalNumber(std::string_view text) {
    text = TrimBlanks(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() || text.front() == '+')
        return std::nullopt;
    double value = 0;
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// A single-precision number as text: at most seven significant digits, no needless fraction.
std::string SingleText(float value, std::string_view decimalSeparator) {
    // As printf's "%.7g" writes it.
    char buf[64] = {};
    std::to_chars(buf, buf + sizeof buf - 1, static_cast<double>(value), std::chars_format::general,
                  7);
    std::string text;
    for (const char* p = buf; *p != '\0'; ++p) {
        if (*p == '.')
            text.append(decimalSeparator);
        else
            text.push_back(*p == 'e' ? 'E' : *p);
    }
    return text;
}

// The added date of text.csv, a date and a time, as "yyyy-MM-dd".
std::optional<std::string> AddedDate(std::string_view text) {
    const auto date = ParseDate(text);
    if (!date)
        return std::nullopt;
    return FormatIsoDate(*date);
}

std::string LineText(std::string_view file, size_t line) {
    return std::string(file) + ", ред " + std::to_string(line);
}

// A short text per work, all of them in one buffer: a string per work would cost a string's
// size for each of a million texts of ten bytes.
class PackedTexts {
  public:
    void Resize(size_t n) { m_spans.assign(n, Span{}); }
    // Set once per work, in any order.
    void Set(size_t i, std::string_view text) {
        m_spans[i] = Span{m_buffer.size(), text.size()};
        m_buffer.append(text);
    }
    std::string_view operator[](size_t i) const {
        return std::string_view(m_buffer).substr(m_spans[i].offset, m_spans[i].length);
    }

  private:
    struct Span {
        size_t offset = 0;
        size_t length = 0;
    };
    std::string m_buffer;
    std::vector<Span> m_spans;
};

Error ChangedWhileRead(std::string_view path) {
    return MakeError(ErrorNumber::FileAccess,
                     "файлът се промени по време на четенето (" + NativePath(path) + ")");
}

// One export file read whole, with checked access to its fields. The file stays mapped while
// the object lives, so a file cut or written meanwhile is told apart when it goes: its path is
// then added to `changed`, which the commit looks at first.
class ExportFile {
  public:
    ExportFile(std::string_view folder, std::string_view name, std::vector<std::string>& changed)
        : m_name(name), m_path(JoinPath(folder, name)), m_changed(changed) {
        auto table = ReadTable(folder, name, '\t');
        if (!table)
            throw Failure{table.error()};
        m_table = std::move(table).value();
    }
    ~ExportFile() {
        if (m_table.Changed())
            m_changed.push_back(m_path);
    }
    ExportFile(const ExportFile&) = delete;
    ExportFile& operator=(const ExportFile&) = delete;

    // The failure of a file that changed since it was read, if it did.
    std::optional<Error> Changed() const {
        if (m_table.Changed())
            return ChangedWhileRead(m_path);
        return std::nullopt;
    }

    size_t Lines() const { return m_table.LastRow(); }
    std::string_view Name() const { return m_name; }
    TextTable& Table() { return m_table; }
    const TextTable& Table() const { return m_table; }

    // Field `field` (from 0) of line `line`. The reader's spare column, one past the first
    // line's fields, reads as empty; anything further is out of range.
    std::string_view Field(size_t line, size_t field) const {
        if (field >= m_table.Columns()) {
            Fail(ErrorNumber::IndexOutOfRange, LineText(m_name, line) + ": редовете имат " +
                                                   std::to_string(m_table.Columns() - 1) +
                                                   " полета, а се чете поле " +
                                                   std::to_string(field + 1));
        }
        return m_table.Cell(line, field);
    }

    int64_t Whole(size_t line, size_t field) const {
        const std::string_view text = Field(line, field);
        const auto value = WholeNumber(text);
        if (!value) {
            Fail(ErrorNumber::TypeMismatch, LineText(m_name, line) + ", поле " +
                                                std::to_string(field + 1) + ": „" +
                                                cp1251::Decode(text) + "“ не е цяло число");
        }
        return *value;
    }

    // The largest number value of a field over all lines, 0 at least (texts that are no
    // number count as 0).
    double LargestNumber(size_t field) const {
        double largest = 0;
        for (size_t line = 1; line <= Lines(); ++line)
            largest = std::max(largest, NumberValue(Field(line, field)));
        if (largest > kMaxNumberedRows) {
            Fail(ErrorNumber::Overflow, std::string(m_name) + ": номер " +
                                            std::to_string(static_cast<int64_t>(largest)) +
                                            " е твърде голям");
        }
        return largest;
    }

  private:
    std::string m_name;
    std::string m_path;
    std::vector<std::string>& m_changed;
    TextTable m_table;
};

// The number of rows 0 to `last` for a table indexed by numbers up to `last`, as a whole number.
size_t RowsUpTo(double last) {
    return static_cast<size_t>(std::nearbyint(last)) + 1;
}

// Checks that `index` names a row of a table of `rows` rows.
size_t RowIndex(int64_t index, size_t rows, std::string_view what, std::string_view file,
                size_t line) {
    if (index < 0 || static_cast<uint64_t>(index) >= rows) {
        Fail(ErrorNumber::IndexOutOfRange, LineText(file, line) + ": " + std::string(what) + " " +
                                               std::to_string(index) + " е извън обхвата 0–" +
                                               std::to_string(rows - 1));
    }
    return static_cast<size_t>(index);
}

void AppendItem(std::string& cell, std::string_view item) {
    if (!cell.empty())
        cell.push_back('|');
    cell.append(item);
}

constexpr uint32_t kNoRow = 0;

class Build {
  public:
    Build(std::string_view folder, RebuildSink& sink, std::string_view decimalSeparator)
        : m_folder(folder), m_sink(sink), m_decimalSeparator(decimalSeparator) {}

    void Run() {
        Titles();
        AuthorNames();
        Authors();
        OrderAuthors();
        Translators();
        CleanAuthors();
        Labels();
        WorkLabels();
        SeriesNames();
        Types();
        BookNumbers();
        WriteResult();
        m_sink.Progress(100.0);
        SetPhase("none");
    }

    // The first export file that changed while it was in use: what was read from it may be
    // what the file never held (zeros where it was cut), so nothing made of it is kept.
    std::optional<Error> ChangedFile() const {
        if (!m_changed.empty())
            return ChangedWhileRead(m_changed.front());
        for (const std::optional<ExportFile>* file : {&m_texts, &m_persons, &m_labels, &m_series}) {
            if (*file) {
                if (std::optional<Error> changed = (*file)->Changed())
                    return changed;
            }
        }
        return std::nullopt;
    }

    std::string PhaseLabel() const {
        if (m_personLine > 0)
            return "Author name: " + std::to_string(m_personLine);
        return m_phase;
    }

  private:
    void SetPhase(std::string_view label) {
        m_phase = label;
        m_personLine = 0;
        m_sink.Phase(label);
    }

    // BuildProgress after line k of a phase: base + (100 k / N) / divisor, single precision.
    void Progress(double base, double divisor, size_t k) {
        const float percent = static_cast<float>(
            base + (100.0 * static_cast<double>(k) / static_cast<double>(m_n)) / divisor);
        m_sink.Progress(percent);
    }

    size_t WorkRow(int64_t w, std::string_view file, size_t line) const {
        return RowIndex(w, m_n + 1, "произведение", file, line);
    }

    void Titles() {
        SetPhase("Titles");
        m_texts.emplace(m_folder, "text.csv", m_changed);
        ExportFile& texts = *m_texts;
        m_n = texts.Lines();
        m_seriesNumber.Resize(m_n + 1);
        m_added.Resize(m_n + 1);
        for (size_t k = 1; k <= m_n; ++k) {
            texts.Field(k, 0);
            texts.Field(k, 3);
            const std::string_view number = texts.Field(k, 17);
            if (!number.empty()) {
                const auto value = DecimalNumber(number);
                if (!value) {
                    Fail(ErrorNumber::TypeMismatch, LineText("text.csv", k) + ", поле 18: „" +
                                                        cp1251::Decode(number) + "“ не е число");
                }
                if (std::fabs(*value) > std::numeric_limits<float>::max()) {
                    Fail(ErrorNumber::Overflow, LineText("text.csv", k) + ", поле 18: „" +
                                                    cp1251::Decode(number) + "“ е твърде голямо");
                }
                m_seriesNumber.Set(k, SingleText(static_cast<float>(*value), m_decimalSeparator));
            }
            for (size_t field : {6, 7, 8, 14, 19, 24, 25, 16})
                texts.Field(k, field);
            const std::string_view added = texts.Field(k, 21);
            auto date = AddedDate(added);
            if (!date) {
                Fail(ErrorNumber::TypeMismatch, LineText("text.csv", k) + ", поле 22: „" +
                                                    cp1251::Decode(added) + "“ не е дата");
            }
            m_added.Set(k, *date);
            Progress(0, 10, k);
        }
    }

    void AuthorNames() {
        SetPhase("Author names");
        m_persons.emplace(m_folder, "person.csv", m_changed);
        ExportFile& persons = *m_persons;
        m_personRow.assign(RowsUpTo(persons.LargestNumber(0) + 1), kNoRow);
        m_nationality.resize(persons.Lines() + 1);
        for (size_t k = 1; k <= persons.Lines(); ++k) {
            m_personLine = k;
            const size_t p =
                RowIndex(persons.Whole(k, 0), m_personRow.size(), "лице", "person.csv", k);
            persons.Field(k, 3);
            m_nationality[k] = std::string(persons.Field(k, 8));
            m_personRow[p] = static_cast<uint32_t>(k);
            Progress(10, 10, k);
        }
        m_authors.resize(m_n + 1);
        m_countries.resize(m_n + 1);
        m_translators.resize(m_n + 1);
    }

    size_t PersonIndex(const ExportFile& file, size_t line, size_t field) const {
        return RowIndex(file.Whole(line, field), m_personRow.size(), "лице", file.Name(), line);
    }
    std::string_view PersonName(size_t p) const {
        const uint32_t row = m_personRow[p];
        return row == kNoRow ? std::string_view() : m_persons->Table().Cell(row, 3);
    }

    void Authors() {
        ExportFile links(m_folder, "text_author.csv", m_changed);
        std::string empty;
        for (size_t k = 1; k <= links.Lines(); ++k) {
            if (!links.Field(k, 2).empty() && !links.Field(k, 1).empty()) {
                const size_t w = WorkRow(links.Whole(k, 2), "text_author.csv", k);
                const size_t p = PersonIndex(links, k, 1);
                const int64_t position = links.Field(k, 3).empty() ? 0 : links.Whole(k, 3);
                if (position < INT32_MIN || position > INT32_MAX)
                    Fail(ErrorNumber::Overflow,
                         LineText("text_author.csv", k) + ": позицията е твърде голяма");
                AppendItem(m_authors[w], ZeroPad(static_cast<int32_t>(position), 3));
                m_authors[w].append(PersonName(p));

                const uint32_t row = m_personRow[p];
                std::string& nationality = row == kNoRow ? empty : m_nationality[row];
                std::string& countries = m_countries[w];
                if (countries.empty()) {
                    countries = nationality;
                } else {
                    // The nationality is looked for as a criterion, and joined as one reads.
                    if (const std::string_view trimmed = TrimSpaces(countries);
                        trimmed.size() != countries.size())
                        countries = std::string(trimmed);
                    NormalizeCriterion(nationality);
                    if (!CompiledCriterion(cp1251::Decode(nationality), false).Matches(countries))
                        countries.append("|").append(nationality);
                }
                empty.clear();
            }
            Progress(20, 20, k);
        }
    }

    void OrderAuthors() {
        std::vector<std::string> entries;
        for (size_t w = 1; w <= m_n; ++w) {
            std::string& cell = m_authors[w];
            if (cell.find('|') == std::string::npos) {
                cell.erase(0, std::min<size_t>(3, cell.size()));
                continue;
            }
            entries.clear();
            for (std::string_view entry : Split(cell, '|'))
                entries.emplace_back(entry);
            SortByPrefix(entries, false, 3);
            cell.clear();
            for (size_t i = 0; i < entries.size(); ++i) {
                if (i > 0)
                    cell.push_back('|');
                cell.append(
                    std::string_view(entries[i]).substr(std::min<size_t>(3, entries[i].size())));
            }
        }
    }

    void Translators() {
        ExportFile links(m_folder, "text_translator.csv", m_changed);
        for (size_t k = 1; k <= links.Lines(); ++k) {
            if (DecimalNumber(links.Field(k, 2))) {
                const size_t w = WorkRow(links.Whole(k, 2), "text_translator.csv", k);
                const std::string_view name = PersonName(PersonIndex(links, k, 1));
                std::string& cell = m_translators[w];
                if (cell.empty())
                    cell = name;
                else if (cell.find('|') == std::string::npos)
                    cell.append("|").append(name);
                else if (!cell.ends_with(",_"))
                    cell.append(",_");
            }
            Progress(25, 20, k);
        }
        // The persons are no longer needed; their file is the second largest.
        m_persons.reset();
        m_personRow = {};
        m_nationality = {};
    }

    void CleanAuthors() {
        for (size_t w = 1; w <= m_n; ++w) {
            std::string& cell = m_authors[w];
            if (cell.empty()) {
                cell = m_noAuthor;
                continue;
            }
            if (cell.find('\\') == std::string::npos)
                continue;
            std::string clean;
            clean.reserve(cell.size());
            for (size_t i = 0; i < cell.size(); ++i) {
                if (cell[i] != '\\') {
                    clean.push_back(cell[i]);
                    continue;
                }
                clean.push_back('_');
                if (i + 1 < cell.size() && cell[i + 1] == 'n')
                    ++i;  // "\n" goes as a whole
            }
            cell = std::move(clean);
        }
    }

    void Labels() {
        SetPhase("Labels");
        m_labels.emplace(m_folder, "label.csv", m_changed);
        ExportFile& labels = *m_labels;
        // The sort reads every name, so a file without a name field fails here already.
        if (labels.Lines() >= 2)
            labels.Field(1, 3);
        CleanLabelNames(labels);
        SortTableByColumn(labels.Table(), 3, false);
        LoadMainIni();
        double largest = 0;
        for (size_t k = 1; k <= labels.Lines(); ++k) {
            largest = std::max(largest, NumberValue(labels.Field(k, 0)));
            m_ini.Set("Label", std::to_string(k), cp1251::Decode(labels.Field(k, 3)));
        }
        if (largest > kMaxNumberedRows)
            Fail(ErrorNumber::Overflow, "label.csv: номерът на етикет е твърде голям");
        m_labelRow.assign(RowsUpTo(largest), kNoRow);
        for (size_t k = 1; k <= labels.Lines(); ++k) {
            const size_t l =
                RowIndex(labels.Whole(k, 0), m_labelRow.size(), "етикет", "label.csv", k);
            m_labelRow[l] = static_cast<uint32_t>(k);
            Progress(30, 10, k);
        }
    }

    // A name goes into an INI line and the works' Labels cells: a line break in it would end
    // its entry and start lines of its own, so the names are cleaned as INI writes clean them.
    static void CleanLabelNames(ExportFile& labels) {
        for (size_t k = 1; k <= labels.Lines(); ++k) {
            const std::string_view name = labels.Field(k, 3);
            if (name.find_first_of("\r\n") != std::string_view::npos)
                labels.Table().SetCell(k, 3, WithoutLineBreaks(name));
        }
    }

    // The main INI file as it will be written: section [Label] erased as EraseIniSection
    // does it (header kept), then the entries added as INIWrite adds them.
    void LoadMainIni() {
        const std::string path = JoinPath(m_folder, kMainIniName);
        std::string before;
        if (FileExists(path)) {
            auto bytes = ReadFileBytes(path, kMaxIniFileBytes);
            if (!bytes)
                throw Failure{bytes.error()};
            before = std::move(bytes).value();
        }
        m_ini = IniDocument::FromText(EraseIniSectionText(cp1251::Decode(before), "Label", false));
    }

    void WorkLabels() {
        ExportFile links(m_folder, "text_label.csv", m_changed);
        m_workLabels.resize(m_n + 1);
        for (size_t k = 1; k <= links.Lines(); ++k) {
            const size_t w = WorkRow(links.Whole(k, 0), "text_label.csv", k);
            const size_t l =
                RowIndex(links.Whole(k, 1), m_labelRow.size(), "етикет", "text_label.csv", k);
            const uint32_t row = m_labelRow[l];
            const std::string_view name =
                row == kNoRow ? std::string_view() : m_labels->Table().Cell(row, 3);
            std::string& cell = m_workLabels[w];
            if (cell.empty())
                cell = name;
            else
                cell.append("|").append(name);
            Progress(40, 10, k);
        }
        m_labels.reset();
    }

    void SeriesNames() {
        SetPhase("Serie name");
        m_series.emplace(m_folder, "series.csv", m_changed);
        ExportFile& series = *m_series;
        std::vector<uint32_t> seriesRow(RowsUpTo(series.LargestNumber(0) + 1), kNoRow);
        for (size_t k = 1; k <= series.Lines(); ++k) {
            const size_t s =
                RowIndex(series.Whole(k, 0), seriesRow.size(), "поредица", "series.csv", k);
            series.Field(k, 2);
            seriesRow[s] = static_cast<uint32_t>(k);
        }
        m_seriesName.resize(m_n + 1);
        for (size_t w = 1; w <= m_n; ++w) {
            const std::string_view number = m_texts->Table().Cell(w, 3);
            if (!number.empty()) {
                const double value = std::nearbyint(NumberValue(number));
                const int64_t index =
                    std::fabs(value) < kMaxNumberedRows ? static_cast<int64_t>(value) : -1;
                const size_t s = RowIndex(index, seriesRow.size(), "поредица", "text.csv", w);
                const uint32_t row = seriesRow[s];
                m_seriesName[w] = row == kNoRow ? std::string_view() : series.Table().Cell(row, 2);
            }
            Progress(50, 10, w);
        }
    }

    void Types() {
        SetPhase("Types");
        m_formName.resize(m_n + 1);
        for (size_t w = 1; w <= m_n; ++w) {
            const std::string_view code = m_texts->Table().Cell(w, 16);
            if (!code.empty()) {
                auto [it, added] = m_formNames.try_emplace(std::string(code));
                if (added)
                    it->second = cp1251::Encode(m_ini.Get("Type", cp1251::Decode(code), ""));
                m_formName[w] = it->second;
            }
            Progress(60, 10, w);
        }
    }

    void BookNumbers() {
        SetPhase("Book numbers");
        ExportFile links(m_folder, "book_text.csv", m_changed);
        m_books.resize(m_n + 1);
        for (size_t k = 1; k <= links.Lines(); ++k) {
            const size_t w = WorkRow(links.Whole(k, 2), "book_text.csv", k);
            AppendItem(m_books[w], links.Field(k, 1));
            Progress(70, 10, k);
        }
    }

    void WriteResult() {
        SetPhase("Writing result");
        // The index is written from the files still mapped; only then are they known whole.
        const Status committed = CommitIndexAndMainIni(
            m_folder, JoinedIndex(), cp1251::Encode(m_ini.Text()), [this]() -> Status {
                if (std::optional<Error> changed = ChangedFile())
                    return *changed;
                return Success();
            });
        if (!committed)
            throw Failure{committed.error()};
    }

    // The joined cells go straight from where the phases left them into the file; no table of
    // them is made. The build must outlive the producer.
    ContentProducer JoinedIndex() {
        auto cellsOf = [this, &texts = m_texts->Table(), title = std::string()](
                           size_t w, IndexRow& cells) mutable {
            const std::string_view subtitle = texts.Cell(w, 7);
            std::string_view joinedTitle = texts.Cell(w, 6);
            if (!subtitle.empty()) {
                title.assign(joinedTitle).append(" - ").append(subtitle);
                joinedTitle = title;
            }
            cells[Column::Id] = texts.Cell(w, 0);
            cells[Column::Authors] = m_authors[w];
            cells[Column::Countries] = m_countries[w];
            cells[Column::Series] = m_seriesName[w];
            cells[Column::SeriesNumber] = m_seriesNumber[w];
            cells[Column::Title] = joinedTitle;
            cells[Column::TextField8] = texts.Cell(w, 8);
            cells[Column::Year] = texts.Cell(w, 14);
            cells[Column::Translators] = m_translators[w];
            cells[Column::Form] = m_formName[w];
            cells[Column::Labels] = m_workLabels[w];
            cells[Column::Votes] = texts.Cell(w, 25);
            cells[Column::Rating] = texts.Cell(w, 24);
            cells[Column::Books] = m_books[w];
            cells[Column::Added] = m_added[w];
            cells[Column::Weight] = texts.Cell(w, 19);
        };
        return IndexRowsContent(m_n, cellsOf, [this](size_t row) { Progress(90, 10, row); });
    }

    std::string m_folder;
    const std::string m_noAuthor = cp1251::Encode(NoAuthorText);
    RebuildSink& m_sink;
    std::string m_decimalSeparator;
    std::string m_phase;
    size_t m_personLine = 0;  // the person line at work, while it names the phase
    size_t m_n = 0;

    std::vector<std::string> m_changed;  // export files that changed while read, by path
    std::optional<ExportFile> m_texts, m_persons, m_labels, m_series;
    std::vector<uint32_t> m_personRow;       // person number -> line of person.csv
    std::vector<std::string> m_nationality;  // by line of person.csv, rewritten as matched
    std::vector<uint32_t> m_labelRow;        // label number -> row of the sorted label.csv
    IniDocument m_ini;

    // Per work row.
    PackedTexts m_seriesNumber, m_added;
    std::vector<std::string> m_authors, m_countries, m_translators, m_workLabels, m_books;
    std::vector<std::string_view> m_seriesName;
    // Each form's name once, by its code; the works point at them.
    std::unordered_map<std::string, std::string> m_formNames;
    std::vector<std::string_view> m_formName;
};

}  // namespace

std::string RebuildPhaseText(std::string_view label) {
    static constexpr std::pair<std::string_view, std::string_view> kPhases[] = {
        {"Titles", "заглавия (text.csv)"},
        {"Author names", "имена на автори (person.csv)"},
        {"Labels", "етикети (label.csv, text_label.csv)"},
        {"Serie name", "поредици (series.csv)"},
        {"Types", "форми ([Type] в pavrenta.filter.ini)"},
        {"Book numbers", "номера на книги (book_text.csv)"},
        {"Writing result", "записване на индекса"},
    };
    for (const auto& [english, text] : kPhases) {
        if (label == english)
            return "Етап: " + std::string(text);
    }
    // Phases 3 to 6 name the last person line read.
    constexpr std::string_view kPersonLine = "Author name: ";
    if (label.starts_with(kPersonLine))
        return "Етап: автори и преводачи (последен прочетен ред на person.csv: " +
               std::string(label.substr(kPersonLine.size())) + ")";
    return std::string(label);
}

RebuildOutcome Rebuild(std::string_view programFolder, RebuildSink& sink,
                       std::string_view decimalSeparator) {
    // A commit a killed rebuild left is completed first; one that cannot be is given up, as
    // this run writes both files anew. A record refused as none of ours stays (the start told
    // of it) until this run's own commit takes its name.
    if (!RecoverProgramFolder(programFolder))
        AbandonCommit(JoinPath(programFolder, kCommitRecordName),
                      RebuildCommitTargets(programFolder));
    Build build(programFolder, sink, decimalSeparator);
    RebuildOutcome outcome;
    std::optional<Error> failure;
    try {
        build.Run();
    } catch (const Failure& failed) {
        failure = failed.error;
    } catch (const std::bad_alloc&) {
        failure = MakeError(ErrorNumber::Overflow, "няма достатъчно памет");
    }
    if (failure) {
        // A file that changed under the read explains whatever failed after it.
        outcome.error = build.ChangedFile().value_or(*failure);
        outcome.phase = build.PhaseLabel();
        outcome.message = {FailureReport(outcome.error) + "\r\n" + RebuildPhaseText(outcome.phase),
                           std::string(kRebuildErrorTitle), MessageIcon::Exclamation};
        return outcome;
    }
    outcome.succeeded = true;
    outcome.message = {std::string(kRebuildDoneText), std::string(kRebuildTitle),
                       MessageIcon::Information};
    return outcome;
}

}  // namespace pf
