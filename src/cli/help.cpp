/*
 * Builds the two Bulgarian texts that tell a user how to call the program: a short usage summary
 * and the full help. The full help is hand-written prose with one generated block in the middle,
 * the criterion options, which is derived from the field table at each call. A field added to that
 * table therefore shows up in the help without an edit here, while commands and the other options
 * have to be kept up to date by hand. The functions only return strings and keep no state;
 * printing is left to the caller.
 */
#include "cli/command_line.h"

#include <string>
#include <string_view>
#include <vector>

#include "config/criteria_fields.h"

namespace pf::cli {
namespace {

// Besides indenting, its length marks a line that holds no item yet in the wrapping loop of
// CriteriaHelp.
constexpr std::string_view kIndent = "  ";
// Counted in bytes, like each size() here, so it equals screen columns only while the option names
// are ASCII.
constexpr size_t kLineWidth = 90;
// Counted from zero. The hand-written command rows in HelpText put their descriptions in the same
// column, so changing this value means realigning them too.
constexpr size_t kDescriptionColumn = 31;

// "  NAMES  description", the description in its column.
std::string OptionLine(std::string_view names, std::string_view description) {
    std::string line = std::string(kIndent) + std::string(names);
    // Names of up to 27 bytes are padded to the column: "--version" gives a line of 11 and gets 20
    // spaces. With 28 bytes the line is 30 long, 30 + 2 exceeds 31, and the description follows
    // after two spaces, one column late. The test also keeps the unsigned subtraction from
    // wrapping around when the names are longer than the column.
    line.append(line.size() + 2 <= kDescriptionColumn ? kDescriptionColumn - line.size() : 2, ' ');
    return line + std::string(description) + "\n";
}

// The criterion options from the field table: the text fields as one wrapped list taking
// ТЕКСТ, then each check box with its --no- form.
std::string CriteriaHelp() {
    // The names are collected before any layout, because the comma after an item depends on
    // whether another one follows.
    std::vector<std::string> names;
    for (const CriterionField& field : CriterionFields()) {
        // This test and the one in the second loop are complementary, so each field is listed
        // once. A new kind of field would land here, among the options that take a value.
        if (field.kind != FieldKind::Check)
            names.push_back("--" + std::string(field.option));
    }
    std::string text;
    std::string line(kIndent);
    for (size_t i = 0; i < names.size(); ++i) {
        // The comma is part of the item before it is measured, so it cannot push a line over the
        // limit or start the next one.
        const std::string item = names[i] + (i + 1 < names.size() ? "," : "");
        // The 1 is the space that would precede the item: on a line of 80, an item of 9 fits
        // exactly in 90 and an item of 10 wraps. The first condition keeps an item too long for
        // any line from leaving an empty indented line above it.
        if (line.size() > kIndent.size() && line.size() + 1 + item.size() > kLineWidth) {
            text += line + "\n";
            line = kIndent;
        }
        // The first item after the indent, also right after a wrap, needs no separator.
        if (line.size() > kIndent.size())
            line += " ";
        line += item;
    }
    // The loop stores a line only when the next item overflows it, so the last one is still
    // pending here. The suffix is added after the wrapping and is not counted in kLineWidth.
    text += line + "   ТЕКСТ\n";
    for (const CriterionField& field : CriterionFields()) {
        if (field.kind == FieldKind::Check) {
            // A std::string copy is needed because a literal and a string_view cannot be joined
            // with +.
            const std::string option(field.option);
            // The table's help text is shown only for check boxes; the text fields appear by name
            // alone.
            text += OptionLine("--" + option + ", --no-" + option, field.help);
        }
    }
    // The text has to end with a line end, since HelpText continues directly with the next option
    // row.
    return text;
}

}  // namespace

std::string UsageText() {
    // The command names repeat those described in HelpText, in the same order; a new command
    // belongs in both.
    return "Употреба: pavrenta.filter-cli [--dir ПАПКА] КОМАНДА [ОПЦИИ]\n"
           "Команди: rebuild, count, list, export, copy, expand, match, settings, show, filters,\n"
           "         convert, serve\n"
           "Подробности: pavrenta.filter-cli --help\n";
}

std::string HelpText() {
    // Raw literals print as typed: the line breaks and spaces are the layout, and sequences such
    // as \t or \x1b reach the user as visible characters. A closing parenthesis directly followed
    // by a double quote would end the literal early, so the prose must avoid that pair. The text
    // starts right after the opening parenthesis to avoid a blank first line. The literal is split
    // only to insert CriteriaHelp(), whose std::string result also makes the + on both sides
    // valid.
    return R"(pavrenta.filter-cli: филтриране и копиране на произведения от каталога без прозорец.

Употреба:
  pavrenta.filter-cli [--dir ПАПКА] КОМАНДА [ОПЦИИ]

  --dir ПАПКА   папката на програмата (индекс, INI файлове, файлове за импорт, 7za);
                без нея: PAVRENTA_FILTER_DIR, иначе папката на изпълнимия файл, ако в нея
                има индекс или файл portable, иначе $XDG_DATA_HOME/pavrenta.filter
                (~/.local/share/pavrenta.filter), създадена при първото ползване
  --version     версията на програмата

Команди:
  rebuild                      създава индекса наново от файловете за импорт
  count [КРИТЕРИИ]             брой на избраните произведения
  list [КРИТЕРИИ] [--template ШАБЛОН] [--sort КЛЮЧ] [--limit N] [--format ФОРМАТ]
                               по един ред за всяко избрано произведение;
                               КЛЮЧ: author, title, serie, label, year, type, rating, added;
                               шаблон по подразбиране: LogFormat от потребителския INI файл;
                               ФОРМАТ: text (по шаблона), json (обект за произведение),
                               tsv (заглавен ред и полетата, разделени с TAB);
                               в json числата са числа (празно поле: null), датата е
                               текст; в tsv TAB, нов ред, CR и \ в поле са \t, \n, \r, \\,
                               другите управляващи знаци (C0, DEL, C1) \x1b или \u0085
  export [КРИТЕРИИ] [--form plain|mobi|target]
                               записва списъка в pavrenta.filter.log
  copy [КРИТЕРИИ] [ОПЦИИ ЗА КОПИРАНЕ] [--dry-run] [--create-target] [--json]
                               копира, премества или изтегля файловете на избраните
                               произведения; --dry-run само показва "източник<TAB>цел";
                               --json извежда броячите и записаното в дневника като JSON,
                               а при грешка {"error": СЪОБЩЕНИЕ, "status": ИЗХОД}
  expand --work N [--normalize] ШАБЛОН
                               името на произведение N по шаблона
  match [--numeric] КРИТЕРИЙ ТЕКСТ
                               true, ако текстът отговаря на критерия, иначе false
  settings                     настройките от потребителския INI файл, Ключ=стойност
  show --work N [ОПЦИИ ЗА ИЗТОЧНИКА]
                               полетата на произведение N и, ако файлът му е в
                               директорията-източник, жанровете, корицата и анотацията;
                               опциите --dir-source, --extension, --source-format,
                               --source-transliterate, --source-space-replace са тези на copy
  filters                      имената на запазените филтри, по едно на ред
  convert [--force] КНИГА [EPUB]
                               конвертира книга във формат FB2 (също FB2.ZIP) до EPUB 3;
                               EPUB по подразбиране: името на книгата с .epub на мястото на
                               .fb2 или .fb2.zip; съществуващ файл се заменя само с --force;
                               не иска папка на програмата
  serve [--listen АДРЕС:ПОРТ] [--password-file ФАЙЛ] [ОПЦИИ ЗА ИЗТОЧНИКА]
                               каталог за четци (OPDS) и страница за браузъра на телефона
                               над произведенията, чийто файл е в директорията-източник,
                               докато не бъде спрян с Ctrl+C или SIGTERM; първият ред на
                               стандартния изход е адресът http://АДРЕС:ПОРТ/opds, а всяка
                               заявка е ред на стандартния изход за грешки (без паролата);
                               по подразбиране 127.0.0.1:8733 (само този компютър), порт 0
                               избира свободен; АДРЕС е IPv4; друг адрес освен 127.x.x.x
                               (например 0.0.0.0 за домашната мрежа) само с --password-file:
                               първият ред на ФАЙЛ е паролата (HTTP Basic, всяко име);
                               следи каталога: след rebuild показва новия без рестарт;
                               опциите за източника са тези на show, а --target-format,
                               --target-transliterate, --target-space-replace дават имената
                               на изтеглените файлове, както при copy

Критерии (празни, ако не са зададени):
)" + CriteriaHelp() +
           R"(  --saved-criteria             започва от критериите, запазени в потребителския INI файл
  --filter ИМЕ                 започва от запазения филтър ИМЕ (pavrenta.filter.filters.ini)

Опции за копиране (по подразбиране от потребителския INI файл):
  --dir-source ПАПКА|АДРЕС, --dir-target ПАПКА, --extension .РАЗШИРЕНИЕ,
  --source-format ШАБЛОН, --target-format ШАБЛОН
  --source-transliterate, --source-space-replace, --target-transliterate,
  --target-space-replace, --copy-doubled-files, --move-files, --compress-fb2,
  --convert-epub               и всяка от тях като --no-...; --convert-epub записва книгите
                               FB2 като EPUB (.epub на мястото на .fb2) и има предимство
                               пред --compress-fb2
  --create-target              създава липсващата директория-цел, без да пита

Изход: 0 успех, 1 грешка (съобщението е на стандартния изход за грешки; също когато
друго копие на програмата записва в папката й), 2 грешна употреба (също serve на друг адрес
без парола или с файл за паролата, който не може да бъде прочетен или е с празен първи ред), 3 копирането стигна до
края, но поне един файл не е копиран, преместен, изтеглен, компресиран или конвертиран
(вижте pavrenta.filter.err; четирите числа са изведени). Потребителският INI файл никога не се
променя.

Примери:
  pavrenta.filter-cli --dir ~/pavrenta rebuild
  pavrenta.filter-cli count --label фантастика --year 1950-1970
  pavrenta.filter-cli list --author "Йонков" --sort year --limit 20
  pavrenta.filter-cli list --saved-criteria --template "<ID>: <TITLE>"
  pavrenta.filter-cli export --label роман --form mobi
  pavrenta.filter-cli copy --label хумор --dir-target /mnt/reader --compress-fb2 --create-target
  pavrenta.filter-cli copy --number 1-100 --dry-run
  pavrenta.filter-cli copy --label роман --dir-target /mnt/reader --convert-epub
  pavrenta.filter-cli convert "Книга.fb2.zip" /mnt/reader/Книга.epub
  pavrenta.filter-cli expand --work 12 "<FL>\<AUTHOR>\<TITLE>"
  pavrenta.filter-cli match --numeric "1990-2000" 1995
  pavrenta.filter-cli serve
  pavrenta.filter-cli serve --listen 0.0.0.0:8733 --password-file ~/парола.txt
)";
}

}  // namespace pf::cli
