/*
 * Builds the main window's controls from constant tables and later shrinks the window to fit a
 * small screen. BuildMainLayout makes the left column, a stack of tab frames, the filter pages
 * nested in the third tab and the saved-filter rows, then hands back both stacks. Rows with fixed
 * coordinates go through MakePlacedRows, while filter pages go through PageBuilder, which works
 * out each y as it descends. FitMainWindow runs on a window already built at full size: it finds
 * controls by object name, gives up the picture and link to gain height, and puts the tabs in a
 * scroll area. Table positions are in twips, whereas widget geometry is in pixels.
 */
#include "ui/main_window_layout.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <algorithm>
#include <limits>
#include <vector>

#include "config/criteria_fields.h"
#include "ui/look.h"
#include "ui/widgets.h"

namespace pf::ui {
namespace {

// Controls placed where the row says, in twips inside their frame.
enum class Item {
    // Filled from ProgramPicture at the label's own size; FitMainWindow may later redraw it
    // smaller or hide it.
    Picture,
    CentredLink,
    Button,
    ReleaseButton,  // acts on the release of the left mouse button
    Heading,        // 12-pt bold, with its silver shadow
    Label,
    BoldLabel,
    BoxCaption,  // the caption of the box in the next row, which stays clear of it
    Edit,
    Combo,  // editable
    List,   // a drop-down list that takes no typing
    Note,   // a named label whose text the window sets, centred, wrapping
    Check,
    Dots,    // a "..." label that acts as a button
    Option,  // an option button, disabled
    Tags,    // the tag table
};

// One control at a fixed place. A null name or caption becomes an empty string. Names matter
// beyond this table: FitMainWindow looks up "Image1" and "lblPavrenta" by them, so renaming a row
// there changes how the window shrinks. Not each number is used for each item: a Heading takes its
// height from MakeHeading, and Tags uses y alone.
struct PlacedRow {
    Item item;
    const char* name;
    const char* caption;
    int x, y, width, height;
};

// Every table lists its rows in reading order (top to bottom, left to right), and the controls
// are made in that order, so it is also the order in which Tab visits them. A "&" in a caption
// marks the button's Alt letter: no letter repeats among the left column and the page buttons
// of the filter tab, which are on the screen together ("И" is left for a button beside
// "Копиране на файловете").
const PlacedRow kLeftColumn[] = {
    {Item::Picture, "Image1", nullptr, 600, 360, 1515, 1695},
    {Item::CentredLink, "lblPavrenta", nullptr, 240, 2160, 2295, 255},
    {Item::Button, "cmdTab0", "&Директории", 240, 2640, 2295, 495},
    {Item::Button, "cmdTab1", "&Оформление", 240, 3120, 2295, 495},
    {Item::Button, "cmdTab2", "&Филтър", 240, 3960, 2295, 495},
    {Item::Button, "cmdFilter", "&Прилагане на филтъра", 240, 4440, 2295, 495},
    {Item::Button, "cmdClearFilter", "И&зчистване на филтъра", 240, 4920, 2295, 495},
    {Item::Note, "lblLiveCount", nullptr, 240, 5430, 2295, 315},
    {Item::Button, "cmdShowResult", "Отваряне на &списъка", 240, 5760, 2295, 495},
    {Item::ReleaseButton, "cmdList", "&Експортиране на списък", 240, 6240, 2295, 495},
    {Item::Button, "cmdCopy", "&Копиране на файловете", 240, 6720, 2295, 495},
    {Item::Button, "cmdNames", "&Имена преди копиране", 240, 7230, 2295, 315},
    {Item::Button, "cmdExit", "Из&ход", 240, 7560, 2295, 495},
};

// The order here also carries meaning for KeepCaptionsClear: cboFormat must directly follow its
// BoxCaption, and chkPackFB2 must come before chkConvertEPUB, which is moved because it sits under
// a control already moved. Edits run from 240 to 7575 and their "..." labels start at 7560, so the
// borders overlap by 15 twips and the pair ends at 8055, the right edge of the full-width rows.
const PlacedRow kDirectoriesTab[] = {
    {Item::Heading, nullptr, "Избор на директории и формат на файловете", 240, 360, 7815, 360},
    {Item::BoldLabel, nullptr, "Източник:", 240, 1200, 7335, 240},
    {Item::Edit, "txtDirSource", nullptr, 240, 1440, 7335, 315},
    {Item::Dots, "cmdChoiceSource", nullptr, 7560, 1440, 495, 315},
    {Item::Label, nullptr, "(път към директория, или http://адрес на виртуален Паврента сървър)",
     240, 1800, 7815, 255},
    {Item::Check, "chkCopyDoubled", "Копиране на повтарящи се заглавия на книги и произведения",
     240, 2520, 7815, 255},
    {Item::Check, "chkMoveFiles", "Преместване на файловете в директорията-цел", 240, 2880, 7815,
     255},
    {Item::BoldLabel, nullptr, "Цел:", 240, 3600, 7335, 240},
    {Item::Edit, "txtDirTarget", nullptr, 240, 3840, 7335, 315},
    {Item::Dots, "cmdChoiceTarget", nullptr, 7560, 3840, 495, 315},
    {Item::BoxCaption, nullptr, "Разширение на файловете:", 240, 4680, 2160, 255},
    {Item::Combo, "cboFormat", nullptr, 2400, 4635, 1575, 315},
    {Item::Check, "chkPackFB2", "Компресиране на FB2 до FB2.ZIP", 4320, 4680, 3735, 255},
    {Item::Check, "chkConvertEPUB", "Конвертиране на FB2 до EPUB", 4320, 5040, 3735, 255},
    {Item::Option, "optChoice0", "Сваляне само на произведения", 240, 6960, 7815, 255},
    {Item::Option, "optChoice1",
     "Сваляне само на книги (не всички произведения са включени в книги)", 240, 7200, 7815, 255},
    {Item::Option, "optChoice2", "Сваляне на книги и произведения", 240, 7440, 7815, 255},
    {Item::Option, "optChoice3",
     "Сваляне на книги и само тези произведения, които не са включени в книги", 240, 7680, 7815,
     255},
};

// The width and height of the Tags row have no effect on the table, since MakeTagTable has its own
// columns and a 240-twip row step. The height of 2400 just records ten such rows, ending at 7320,
// above the hint at 7800.
const PlacedRow kTemplatesTab[] = {
    {Item::Heading, nullptr, "Избор на оформление", 240, 360, 7815, 360},
    {Item::BoldLabel, nullptr, "Директория-източник - оформление на имената на файловете", 240,
     1200, 7815, 240},
    {Item::Combo, "txtInput", nullptr, 240, 1440, 7815, 315},
    {Item::Check, "chkInputTransliterate", "Имената на файловете са транслитерирани на латиница",
     240, 1920, 7815, 240},
    {Item::Check, "chkInputSpaceReplace", "\"Интервал\" е заменен с \"ниско тире\"", 240, 2160,
     7815, 240},
    {Item::BoldLabel, nullptr, "Директория-цел - оформление на имената на файловете", 240, 2880,
     7815, 240},
    {Item::Combo, "txtOutput", nullptr, 240, 3120, 7815, 315},
    {Item::Check, "chkOutputTransliterate", "Транслитерация на имената на файловете на латиница",
     240, 3600, 7815, 240},
    {Item::Check, "chkOutputSpaceReplace", "Замяна на \"интервал\" с \"ниско тире\"", 240, 3840,
     7815, 240},
    {Item::BoldLabel, nullptr, "Списък на таговете", 240, 4560, 7815, 240},
    {Item::Tags, nullptr, nullptr, 240, 4920, 8055, 2400},
    {Item::Label, nullptr,
     "(с кликване върху таг може да се прави добавяне в полетата за оформление)", 240, 7800, 7815,
     240},
};

// Below the filter pages: the criteria saved under a name.
const PlacedRow kSavedFiltersRows[] = {
    {Item::BoxCaption, nullptr, "Запазени филтри:", 240, 7365, 1680, 255},
    {Item::List, "cboSavedFilters", nullptr, 1920, 7335, 6135, 315},
    {Item::Button, "cmdSaveFilter", "Запазване...", 240, 7740, 1875, 375},
    {Item::Button, "cmdLoadFilter", "Зареждане", 2220, 7740, 1875, 375},
    {Item::Button, "cmdRenameFilter", "Преименуване...", 4200, 7740, 1875, 375},
    {Item::Button, "cmdDeleteFilter", "Изтриване", 6180, 7740, 1875, 375},
};

// Shared by the <SLABEL> and <LABEL> rows of the tag table.
const char* const kLabelTip =
    "\"Етикет\" - научна фантастика, религия, готварство, мистика, хумор и др. Всяко "
    "произведение може да има повече от един етикет";

// One tag with its explanation. The index goes into the object name and is independent of the
// position on screen: the fourth row of the left column is lblTag15. The indexes 0 to 19 each
// occur once, and a repeated one would give two labels the same name.
struct TagRow {
    int index;  // lblTag(index)
    const char* tag;
    const char* description;
    const char* toolTip = "";
    bool tipOnDescription = false;  // the description label shows the tool tip as well
};

// Two columns of ten rows, left column first; Tab reads them row by row.
const TagRow kTagRows[2][10] = {
    {{0, "<ID>", "Номер на произведението"},
     {1, "<ID5>", "Номер с 5 цифри", "Позволява от 5 до 8 цифри. Пример: <ID8>"},
     {2, "<01000>", "Група: 00001-01000", "Позволява допълване с нули до 8 знака: <00001000>"},
     {15, "<AUTHOR>", "Пълно име на автора", "Имената на авторите"},
     {18, "<FAUTHOR>", "Името на първия автор",
      "В случай, че произведението има повече от един автор - ще даде името само на първия от "
      "тях",
      true},
     {3, "<FL>", "Първа буква от името на автора"},
     {4, "<TITLE>", "Заглавие на произведението"},
     {5, "<YEAR>", "Година на произведението"},
     {16, "<TRANS>", "Пълно име на преводача"},
     {7, "<TYPE>", "Форма",
      "\"Форма\" на произведенията - роман, повест, разказ, стихотворение и др."}},
    {{17, "<SLABEL>", "Етикет от полето за критерии", kLabelTip},
     {6, "<LABEL>", "Етикети на произведението", kLabelTip},
     {8, "<SERIE>", "Име на поредица"},
     {9, "<SN>", "Номер в поредицата"},
     {10, "<SN.>", "Номер в поредицата с точка"},
     {11, "<SL>", "Името на поредицата по букви"},
     {12, "<RATING_2>", "Оценка (със закръгление 0-5)",
      "<RATING_0> до <RATING_5> - рейтинг със закръгление на броя цифри след десетичната "
      "запетая"},
     {13, "<NRATING>", "Брой на оценките"},
     {14, "<ADDED>", "Дата на добавяне (YYYY-MM-DD)",
      "Дата на добавяне в библиотеката. Позволява таговете <ADDED_M> и <ADDED_Y>, които връщат "
      "резултат съответно \"YYYY-MM\" и \"YYYY\""},
     {19, "<APPDIR>", "Текуща директория"}},
};

// Ties a "..." label to the field it serves. PageBuilder finds a row by its field name and gives
// the label the row's first string as object name, so a filter field gets a picker simply by being
// listed here. The Include and "Not" fields of a pair share one list name; the country rows use
// the Keys column, the others Values.
const PickerRow kPickers[] = {
    {"cmdCountry", "txtCountry", "Country", PickColumn::Keys},
    {"cmdCountryNot", "txtCountryNot", "Country", PickColumn::Keys},
    {"cmdType", "txtType", "Type", PickColumn::Values},
    {"cmdTypeNot", "txtTypeNot", "Type", PickColumn::Values},
    {"cmdGenre", "txtLabel", "Label", PickColumn::Values},
    {"cmdGenreNot", "txtLabelNot", "Label", PickColumn::Values},
};

// The rows of a filter page, laid out from the top down.
enum class PageItem {
    // Takes 480 twips in all: 60 of space above and 420 from the heading's top to the next row.
    Heading,
    Field,  // a criterion field with its caption and, when it has one, its picker
    Check,  // a check box with a caption that wraps
    Line,   // a line of help
    Link,
    Skip,
};

// One row of a filter page, with no y because PageBuilder supplies it. The defaults describe a
// full-width row at the left margin, so a table states just what differs. For a Field the name is
// also the key for FindCriterionField and PickerOf, so it has to match those tables exactly.
struct PageRow {
    PageItem item;
    const char* text = nullptr;  // the caption; for a field, one other than its role's
    const char* name = nullptr;  // the control
    int x = 240;
    int width = 7335;
    bool beside = false;    // a field: the next row stays on its line
    bool readOnly = false;  // a field that only its picker and the settings fill
    int twips = 0;          // Skip
};

constexpr PageRow Heading(const char* text) {
    return {.item = PageItem::Heading, .text = text};
}
// Without a caption the field takes the one that RoleCaption gives for its role.
constexpr PageRow Field(const char* name, const char* caption = nullptr) {
    return {.item = PageItem::Field, .text = caption, .name = name};
}
constexpr PageRow Line(const char* text) {
    return {.item = PageItem::Line, .text = text};
}
constexpr PageRow Skip(int twips) {
    return {.item = PageItem::Skip, .twips = twips};
}

const char* const kHelpLogic =
    "Може да се използват символ \"!\" за логическо \"или\" и символ \"&\" за логическо \"и\".";
const char* const kHelpSeparators = "Може да се използват символ \"!\" или \",\" за разделители.";

// Traced through PageBuilder: y starts at 120, the first heading moves it to 600, two fields to
// 1830, the second heading to 2310. The two country fields share that line and end at 2925; the
// third heading, two fields, the skip and three lines bring it to 5460. The first country field
// ends at 3495 and its picker at 3915, which leaves it clear of the second field at 4080.
const PageRow kAuthorPage[] = {
    Heading("Търсене по име на автор"),
    Field("txtAuthor"),
    Field("txtAuthorNot"),
    Heading("Търсене по националност на автора"),
    {.item = PageItem::Field,
     .name = "txtCountry",
     .width = 3255,
     .beside = true,
     .readOnly = true},
    {.item = PageItem::Field, .name = "txtCountryNot", .x = 4080, .width = 3255, .readOnly = true},
    Heading("Търсене по име на преводач"),
    Field("txtTrans"),
    Field("txtTransNot"),
    Skip(60),
    Line(kHelpLogic),
    Line("Пример 1: Вълев, Йонков, Тасев"),
    Line("Пример 2: Илков & Петров ! Булев"),
};

const PageRow kSeriesPage[] = {
    Heading("Търсене по име на поредица"),
    Field("txtSerie"),
    Field("txtSerieNot"),
    {.item = PageItem::Check,
     .text = "Копиране на всички произведения от поредицата, ако поне едно от тях отговаря на "
             "търсенето",
     .name = "chkSerieAll"},
    Heading("Търсене по заглавие на произведение"),
    Field("txtTitle"),
    Field("txtTitleNot"),
    Skip(60),
    Line(kHelpLogic),
    Line("Пример 1: Пазачите, Кулата"),
    Line("Пример 2: Пазачите ! Кулата"),
    Line("Пример 1: марс, космос"),
    Line("Пример 2: марс ! космос"),
};

// The width 6915 leaves room for the picker: 6915 + 45 of gap + 375 of label = 7335, so these
// fields end level with the full-width ones on other pages. The link stands last because a Link
// row does not move y down.
const PageRow kFormPage[] = {
    Heading("Търсене по форма"),
    {.item = PageItem::Field,
     .text = "Търсене на (пример: роман, повест):",
     .name = "txtType",
     .width = 6915},
    {.item = PageItem::Field, .name = "txtTypeNot", .width = 6915},
    Heading("Търсене по етикет"),
    {.item = PageItem::Field,
     .text = "Търсене на (пример: фантастика, фентъзи):",
     .name = "txtLabel",
     .width = 6915},
    {.item = PageItem::Field, .name = "txtLabelNot", .width = 6915},
    Skip(240),
    Line("Списък с наименованията на формите и етикетите можете да намерите на сайта:"),
    {.item = PageItem::Link, .name = "lblLabels"},
};

// The two dates share a line. Each takes 480 twips of caption and 1455 of edit, so the first spans
// 240 to 2175 and the second starts clear of it at 2520.
const PageRow kYearPage[] = {
    Heading("Търсене по година на написване"),
    Field("txtYear"),
    Field("txtYearNot"),
    Skip(60),
    Line(kHelpSeparators),
    Line("За диапазон от години може да се използва тире \"-\""),
    Line("Пример: 1992, 1993, 2001-2003"),
    Skip(240),
    Heading("Търсене по дата на добавяне в библиотеката"),
    {.item = PageItem::Field, .name = "txtAddedBegin", .beside = true},
    {.item = PageItem::Field, .name = "txtAddedEnd", .x = 2520},
};

const PageRow kNumberPage[] = {
    Heading("Търсене по номер на книга"),
    Field("txtBookNumber"),
    Field("txtBookNumberNot"),
    Heading("Търсене по номер на произведение"),
    Field("txtNumber"),
    Field("txtNumberNot"),
    Skip(60),
    Line(kHelpSeparators),
    Line("За диапазон от номера може да се използва тире \"-\""),
    Line("Пример: 15, 20, 56, 151-160"),
};

// The votes field has no "except" partner under it, so it brings its own caption in place of the
// one for its role.
const PageRow kRatingPage[] = {
    Heading("Търсене по оценка на произведението"),
    Field("txtRating"),
    Field("txtRatingNot"),
    Line("Оценките може да са дробни числа. Пример: 0.1-4"),
    Skip(240),
    Field("txtVotes", "Брой оценки:"),
    Skip(60),
    Line(kHelpSeparators),
    Line("За диапазон от стойности може да се използва тире \"-\""),
    Line("Произведенията без направена оценка имат стойност 0."),
    Line("Пример: 0, 4-6"),
};

// A filter page: its button and its rows. The position in the array is what links the button
// cmdFilterTab(i), the frame fraFilter(i) and the rows, so reordering entries changes those
// numbers too.
struct FilterPage {
    const char* caption;  // of its button cmdFilterTab(i)
    int buttonX;
    std::span<const PageRow> rows;
};

// The buttons are 1200 twips apart but 1215 wide, so neighbours overlap by 15 and their borders
// coincide.
const FilterPage kFilterPageRows[kFilterPages] = {
    {"&Автор и преводач", 480, kAuthorPage}, {"По&редица и заглавие", 1680, kSeriesPage},
    {"Фор&ма и етикет", 2880, kFormPage},    {"&Година", 4080, kYearPage},
    {"&Номер", 5280, kNumberPage},           {"О&ценка", 6480, kRatingPage},
};

// Captions hold Cyrillic text, so they have to be decoded as UTF-8. Object names are plain ASCII
// and go through fromLatin1 instead.
QString Text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Makes two labels with the same text and rectangle, a shadow and the heading itself, and returns
// the heading. Both start at the same spot; the height is fixed at 360 twips.
QLabel* MakeHeading(QWidget* parent, const QString& caption, int x, int y, int width) {
    // The shadow comes first so the heading is drawn over it; the window's start moves it by
    // 30 twips.
    auto* shadow = MakeLabel(parent, caption, TwipRect(x, y, width, 360));
    shadow->setFont(HeadingFont());
    // The mark that tells a shadow from its heading, as neither label has an object name.
    shadow->setProperty("tag", QStringLiteral("shadow"));
    QPalette palette = shadow->palette();
    palette.setColor(QPalette::WindowText, kShadowColour);
    shadow->setPalette(palette);
    auto* heading = MakeLabel(parent, caption, TwipRect(x, y, width, 360));
    heading->setFont(HeadingFont());
    return heading;
}

// Qt's own limit of 32767 characters would cut a long criterion, folder or template unseen, and
// the cut text would be saved.
constexpr int kAnyLength = std::numeric_limits<int>::max();

QLineEdit* MakeEdit(QWidget* parent, const char* name, const QRect& place) {
    auto* edit = new QLineEdit(parent);
    edit->setMaxLength(kAnyLength);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(place);
    return edit;
}

QCheckBox* MakeCheck(QWidget* parent, const char* name, const QString& caption,
                     const QRect& place) {
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setGeometry(place);
    return box;
}

// An editable combo box; its lines are filled in elsewhere.
QComboBox* MakeCombo(QWidget* parent, const char* name, const QRect& place) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setEditable(true);
    // lineEdit() is null until the box is editable, so this has to come after setEditable.
    box->lineEdit()->setMaxLength(kAnyLength);
    // By default Qt adds what is typed to the drop-down list when Enter is pressed. NoInsert
    // leaves the list as the program filled it.
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setGeometry(place);
    return box;
}

// Makes a link without text, styled with the link colour and an underline. The caller sets the
// alignment if it wants another one.
QLabel* MakeLink(QWidget* parent, const char* name, const QRect& place) {
    auto* link = new ClickLabel(QString(), parent);
    link->setObjectName(QString::fromLatin1(name));
    link->setGeometry(place);
    QPalette palette = link->palette();
    palette.setColor(QPalette::WindowText, kLinkColour);
    link->setPalette(palette);
    QFont font = link->font();
    font.setUnderline(true);
    link->setFont(font);
    return link;
}

ClickLabel* MakeDots(QWidget* parent, const char* name, const QRect& place) {
    auto* dots = new ClickLabel(QStringLiteral("..."), parent);
    dots->setObjectName(QString::fromLatin1(name));
    dots->setGeometry(place);
    dots->setAlignment(Qt::AlignCenter);
    dots->setFrameShape(QFrame::Box);
    SetBackground(dots, kButtonColour);
    return dots;
}

// Each tag gets a clickable label, 1080 twips wide, and its description right beside it. The left
// pair starts at 240 and 1320, the right pair at 4320 and 5400. The outer loop runs over rows
// although the table is stored by column, because creation order is Tab order and reading should
// go across before down.
void MakeTagTable(QWidget* frame, int top) {
    for (int row = 0; row < 10; ++row) {
        for (int column = 0; column < 2; ++column) {
            const TagRow& tag = kTagRows[column][row];
            const int y = top + 240 * row;
            auto* label = new ClickLabel(Text(tag.tag), frame);
            label->setObjectName(QStringLiteral("lblTag%1").arg(tag.index));
            label->setGeometry(TwipRect(column == 0 ? 240 : 4320, y, 1080, 240));
            label->setToolTip(Text(tag.toolTip));
            auto* description = MakeLabel(frame, Text(tag.description),
                                          TwipRect(column == 0 ? 1320 : 5400, y, 2895, 240));
            if (tag.tipOnDescription)
                description->setToolTip(Text(tag.toolTip));
        }
    }
}

// Makes the control for one row and returns it so that KeepCaptionsClear can move it. The result
// is null for Tags, which creates many labels rather than one control.
QWidget* MakePlaced(QWidget* parent, const PlacedRow& row) {
    const QRect place = TwipRect(row.x, row.y, row.width, row.height);
    const QString name = QString::fromLatin1(row.name != nullptr ? row.name : "");
    const QString caption = Text(row.caption != nullptr ? row.caption : "");
    switch (row.item) {
        case Item::Picture: {
            auto* image = new QLabel(parent);
            image->setObjectName(name);
            image->setGeometry(place);
            image->setPixmap(ProgramPicture(image->size()));
            return image;
        }
        case Item::CentredLink: {
            QLabel* link = MakeLink(parent, row.name, place);
            link->setAlignment(Qt::AlignCenter);
            return link;
        }
        case Item::Button:
            return MakeButton(parent, name, caption, place);
        case Item::ReleaseButton: {
            auto* button = new ReleaseButton(caption, parent);
            button->setObjectName(name);
            button->setGeometry(place);
            // In a dialog, a push button is auto-default unless told otherwise, and Enter would
            // then press it whenever it has the focus.
            button->setAutoDefault(false);
            SetButtonColour(button, kButtonColour);
            FitCaption(button);
            return button;
        }
        case Item::Heading:
            return MakeHeading(parent, caption, row.x, row.y, row.width);
        case Item::Label:
        case Item::BoxCaption:
            return MakeLabel(parent, caption, place);
        case Item::BoldLabel:
            return MakeLabel(parent, caption, place, true);
        case Item::Edit:
            return MakeEdit(parent, row.name, place);
        case Item::Combo:
            return MakeCombo(parent, row.name, place);
        case Item::List: {
            auto* box = new QComboBox(parent);
            box->setObjectName(name);
            box->setGeometry(place);
            return box;
        }
        case Item::Note: {
            QLabel* note = MakeLabel(parent, caption, place);
            note->setObjectName(name);
            note->setAlignment(Qt::AlignCenter);
            note->setWordWrap(true);
            return note;
        }
        case Item::Check:
            return MakeCheck(parent, row.name, caption, place);
        case Item::Dots:
            return MakeDots(parent, row.name, place);
        case Item::Option: {
            auto* option = new QRadioButton(caption, parent);
            option->setObjectName(name);
            option->setGeometry(place);
            option->setEnabled(false);
            return option;
        }
        case Item::Tags:
            MakeTagTable(parent, row.y);
            return nullptr;
    }
    // Reached just for a value outside the enumeration; the switch returns for each listed item.
    return nullptr;
}

// A wider system font than the original's must not hide a caption under its box: the box and
// what follows it on its line move right, and so does a control right below one of those in
// its column (the conversion's check box under the packing's).
void KeepCaptionsClear(std::span<const PlacedRow> rows, const std::vector<QWidget*>& made) {
    // The distance is measured from the bottom of the moved control. For example, chkPackFB2 ends
    // at 4680 + 255 = 4935, so a row at the same x with y from 4935 to 5295 follows it, and
    // chkConvertEPUB at 5040 does.
    constexpr int kColumnGap = 360;  // twips between a moved control and one kept under it
    // Written as i + 1 < size so that an empty table ends the loop at once; size - 1 would wrap
    // round for an unsigned zero. It also guarantees that a caption found here has a next row.
    for (size_t i = 0; i + 1 < rows.size(); ++i) {
        if (rows[i].item != Item::BoxCaption)
            continue;
        // The cast holds because MakePlaced builds a BoxCaption with MakeLabel. The indexes of
        // made and rows have to stay in step, which is why null entries are kept in made.
        auto* caption = static_cast<QLabel*>(made[i]);
        QWidget* box = made[i + 1];
        // Where the text really ends, in pixels, plus a small gap. With a caption at x = 16 that
        // needs 170 pixels and a gap of 4, the end is 190; a box at 160 then gives a shift of 30.
        const int captionEnd = caption->x() + caption->sizeHint().width() + Twips(60);
        if (captionEnd <= box->x())
            continue;
        const int shift = captionEnd - box->x();
        caption->resize(caption->sizeHint().width(), caption->height());
        const PlacedRow& boxRow = rows[i + 1];
        // Rows already shifted for this caption. Comparisons use the twips of the table and not
        // the widgets' current pixels, so moving one control does not disturb the test for the
        // next. Because rows run from top to bottom, a control is listed here before the one
        // beneath it is looked at.
        std::vector<const PlacedRow*> moved;
        for (size_t j = i + 1; j < rows.size(); ++j) {
            const PlacedRow& row = rows[j];
            // The line is the vertical span of the box. cboFormat covers 4635 up to 4950, so
            // chkPackFB2 at 4680 is on its line and chkConvertEPUB at 5040 is not.
            const bool onItsLine = row.y >= boxRow.y && row.y < boxRow.y + boxRow.height;
            const bool underOne = std::any_of(moved.begin(), moved.end(), [&](const PlacedRow* m) {
                return m->x == row.x && row.y >= m->y + m->height &&
                       row.y <= m->y + m->height + kColumnGap;
            });
            if ((onItsLine || underOne) && made[j] != nullptr) {
                made[j]->move(made[j]->x() + shift, made[j]->y());
                moved.push_back(&row);
            }
        }
    }
}

// Works in two passes, as the caption check needs the rows after a caption to exist already.
void MakePlacedRows(QWidget* parent, std::span<const PlacedRow> rows) {
    std::vector<QWidget*> made;
    made.reserve(rows.size());
    for (const PlacedRow& row : rows)
        made.push_back(MakePlaced(parent, row));
    KeepCaptionsClear(rows, made);
}

// Compares the text of the names and returns null for a field without a picker, such as txtAuthor.
// The pointer refers to the constant table and stays valid.
const PickerRow* PickerOf(std::string_view field) {
    for (const PickerRow& picker : kPickers) {
        if (picker.field == field)
            return &picker;
    }
    return nullptr;
}

// The caption a field takes from its part in the criterion.
QString RoleCaption(FieldRole role) {
    switch (role) {
        case FieldRole::Include:
            return QStringLiteral("Търсене на:");
        case FieldRole::Except:
            return QStringLiteral("С изключение на:");
        case FieldRole::FirstDate:
            return QStringLiteral("От:");
        case FieldRole::LastDate:
            return QStringLiteral("До:");
    }
    return {};
}

// Lays out one filter page from the top down; positions are in twips.
class PageBuilder {
  public:
    explicit PageBuilder(QWidget* page) : m_page(page) {}

    // Places one row at the current y and moves y past it. Rows must therefore be added in table
    // order, and one builder serves one page.
    void Add(const PageRow& row) {
        switch (row.item) {
            case PageItem::Heading:
                m_y += 60;
                MakeHeading(m_page, Text(row.text), 240, m_y, 7335);
                m_y += 420;
                break;
            case PageItem::Field:
                AddField(row);
                break;
            case PageItem::Check:
                AddCheck(row);
                break;
            case PageItem::Line:
                MakeLabel(m_page, Text(row.text), TwipRect(240, m_y, 7455, 255));
                m_y += 255;
                break;
            // Leaves y where it was, so a row added after a link would be drawn over it.
            case PageItem::Link:
                MakeLink(m_page, row.name, TwipRect(240, m_y, 7335, 255));
                break;
            case PageItem::Skip:
                m_y += row.twips;
                break;
        }
    }

  private:
    // A date field has its short caption beside it; the others have theirs above.
    void AddField(const PageRow& row) {
        // The result is used without a null test, so each Field row must carry a name that
        // FindCriterionField knows.
        const CriterionField* field = FindCriterionField(row.name);
        const QString caption = row.text != nullptr ? Text(row.text) : RoleCaption(field->role);
        if (field->kind == FieldKind::Date) {
            // The caption is 255 high beside an edit of 315, so 30 twips down centres it on the
            // edit.
            MakeLabel(m_page, caption, TwipRect(row.x, m_y + 30, 480, 255));
            MakeEdit(m_page, row.name, TwipRect(row.x + 480, m_y, 1455, 315));
        } else {
            MakeLabel(m_page, caption, TwipRect(row.x, m_y, row.width, 240));
            QLineEdit* edit =
                MakeEdit(m_page, row.name, TwipRect(row.x, m_y + 240, row.width, 315));
            if (row.readOnly)
                edit->setReadOnly(true);
        }
        // The picker starts 45 twips after the field and is level with the edit, below the
        // 240-twip caption. That position assumes the layout with the caption above, so it does
        // not suit a date field.
        if (const PickerRow* picker = PickerOf(row.name))
            MakeDots(m_page, picker->name, TwipRect(row.x + row.width + 45, m_y + 240, 375, 315));
        // 615 is the caption's 240, the edit's 315 and 60 of space. When the row is marked beside,
        // y stays put and the next field must set its own x to stand clear.
        if (!row.beside)
            m_y += 615;
    }

    // A QCheckBox does not wrap its caption, so the box is made empty and a wrapping label is laid
    // over its right part, from 540. The label is created second to lie on top and take the
    // clicks, which are passed on to toggle. The box keeps the Tab stop, and it gets the caption
    // as its accessible name because it has no text of its own.
    void AddCheck(const PageRow& row) {
        QCheckBox* box = MakeCheck(m_page, row.name, QString(), TwipRect(240, m_y, 7455, 480));
        auto* caption = new ClickLabel(Text(row.text), m_page);
        caption->setCursor(Qt::ArrowCursor);
        caption->SetTabStop(false);
        caption->setWordWrap(true);
        caption->setGeometry(TwipRect(540, m_y, 7155, 480));
        QObject::connect(caption, &ClickLabel::clicked, box, &QCheckBox::toggle);
        box->setAccessibleName(caption->text());
        m_y += 540;
    }

    QWidget* m_page;
    // The top of the next row, in twips from the top of the page.
    int m_y = 120;
};

// Makes a stack of count boxed frames whose object names are the given name and their index, such
// as fraTab0. The index in the stack equals the number in the name.
QStackedWidget* MakeFrames(QWidget* parent, const QRect& place, const char* name, int count) {
    auto* stack = new QStackedWidget(parent);
    stack->setGeometry(place);
    for (int i = 0; i < count; ++i) {
        auto* frame = new QFrame(stack);
        frame->setObjectName(QStringLiteral("%1%2").arg(QLatin1String(name)).arg(i));
        frame->setFrameShape(QFrame::Box);
        SetBackground(frame, kWindowColour);
        stack->addWidget(frame);
    }
    return stack;
}

// The page buttons are made before the stack, so Tab goes through them before the fields. Making
// the buttons is all that happens here; switching pages is not connected.
QStackedWidget* MakeFilterTab(QWidget* frame) {
    for (int i = 0; i < kFilterPages; ++i) {
        auto* button = MakeButton(frame, QStringLiteral("cmdFilterTab%1").arg(i), QString(),
                                  TwipRect(kFilterPageRows[i].buttonX, 360, 1215, 735));
        // Two-word captions wrap inside the button, as they do on the original layout.
        QString caption = Text(kFilterPageRows[i].caption);
        // Just the first space becomes a line break: "&Автор и преводач" turns into "&Автор" over
        // "и преводач". The length of 12 includes the "&". FitCaption comes after setText because
        // the button is created without a caption.
        const int space = caption.indexOf(QLatin1Char(' '));
        if (caption.size() > 12 && space > 0)
            caption[space] = QLatin1Char('\n');
        button->setText(caption);
        FitCaption(button);
    }
    // The pages end above the saved filters; the longest page's rows end near 5500 twips.
    QStackedWidget* pages =
        MakeFrames(frame, TwipRect(240, 1080, 7815, 6135), "fraFilter", kFilterPages);
    for (int i = 0; i < kFilterPages; ++i) {
        PageBuilder builder(pages->widget(i));
        for (const PageRow& row : kFilterPageRows[i].rows)
            builder.Add(row);
    }
    return pages;
}

}  // namespace

// The span points at a constant table that lives as long as the program, so callers may keep it.
std::span<const PickerRow> Pickers() {
    return kPickers;
}

// Creation order is Tab order, hence the left column first, then the tabs, and within the filter
// tab the pages before the saved filters. The tabs are addressed by index 0 to 2, so kTabCount
// must be at least three. The window owns what is made here, directly or through a frame.
MainLayout BuildMainLayout(QWidget* window) {
    MakePlacedRows(window, kLeftColumn);
    QStackedWidget* tabs = MakeFrames(window, TwipRect(2760, 120, 8295, 8295), "fraTab", kTabCount);
    MakePlacedRows(tabs->widget(0), kDirectoriesTab);
    MakePlacedRows(tabs->widget(1), kTemplatesTab);
    QStackedWidget* pages = MakeFilterTab(tabs->widget(2));
    MakePlacedRows(tabs->widget(2), kSavedFiltersRows);

    auto* emptyField = new QLineEdit(window);
    emptyField->setObjectName(QStringLiteral("txtEmptyField"));
    // Children appear together with their window unless hidden explicitly. Being hidden also keeps
    // this field out of the content height that FitMainWindow measures.
    emptyField->hide();
    return {tabs, pages};
}

namespace {

// The title bar and borders the window manager adds, or a fair guess before the first show.
QSize FrameOf(const QWidget* window) {
    // Equal sizes mean that the window manager has not reported a frame, so the guess serves for
    // that case too.
    if (window->isVisible() && window->frameGeometry().size() != window->size())
        return window->frameGeometry().size() - window->size();
    return QSize(Twips(120), Twips(480));
}

}  // namespace

// Tries the mildest change first: nothing, then cutting the empty bottom edge, then shrinking the
// left column and scrolling the tabs. Each way out ends in FitInside, which is also the sole
// remedy when even the column cannot fit. The window must still have its full size on entry, since
// the shortage is computed from it.
void FitMainWindow(QWidget* window, const MainLayout& layout, const QRect& available) {
    const QSize room = (available.size() - FrameOf(window)).expandedTo(QSize(1, 1));
    const QSize full = window->size();
    QWidget* tabs = layout.tabs;
    auto* picture = window->findChild<QLabel*>(QStringLiteral("Image1"));
    // The scroll area doubles as a mark that the tabs were already fitted. A second pass would
    // take height from the picture again and wrap the tabs twice.
    const bool fitted = window->findChild<QScrollArea*>(QStringLiteral("scrollFit")) != nullptr;
    const int lacking = full.height() - room.height();
    if (fitted || picture == nullptr || (lacking <= 0 && full.width() <= room.width())) {
        FitInside(window, available);
        return;
    }
    // A window short by no more than its empty bottom edge only loses that edge.
    int contentBottom = 0;
    // isHidden tells what was hidden on purpose, whereas isVisible would be false for all children
    // before the window's first show. QRect::bottom() is the last row inside the rectangle, hence
    // the + 1.
    for (const QWidget* widget : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!widget->isWindow() && !widget->isHidden())
            contentBottom = std::max(contentBottom, widget->geometry().bottom() + 1);
    }
    // With a full height of 600, room for 580 and content ending at 570, 20 pixels are lacking and
    // 30 are empty, so the height becomes 580 and no control moves.
    if (lacking <= full.height() - contentBottom && full.width() <= room.width()) {
        window->setFixedHeight(full.height() - lacking);
        FitInside(window, available);
        return;
    }
    // The picture above the actions gives up its room, then the link's; what is still lacking
    // means that not even the actions fit.
    auto* link = window->findChild<QLabel*>(QStringLiteral("lblPavrenta"));
    // 480 twips is the distance from the link's top at 2160 to the first button at 2640, which is
    // what hiding the link frees.
    const int linkRoom = link != nullptr ? Twips(480) : 0;
    if (lacking > picture->height() + linkRoom) {
        FitInside(window, available);
        return;
    }
    if (lacking > 0) {
        int freed = std::min(lacking, picture->height());
        // Taken before the picture shrinks, since it decides below which controls belong under it.
        const int pictureBottom = picture->geometry().bottom();
        // A remnant of 150 twips or less is not worth showing. In twips, the picture is 1695 high:
        // lacking 1000 leaves 695 of it, while lacking 1600 passes the limit of 1545, so the
        // picture is hidden and all 1695 are freed.
        if (freed >= picture->height() - Twips(150)) {
            freed = picture->height();
            picture->hide();
        } else {
            picture->setFixedHeight(picture->height() - freed);
            picture->setPixmap(ProgramPicture(picture->size()));
        }
        int linkFreed = 0;
        if (lacking > freed && link != nullptr) {
            link->hide();
            linkFreed = linkRoom;
        }
        // Moves up what lies under the picture in the column. The tabs start at the top and are
        // dealt with separately. The link moves by the picture's share alone, because the space of
        // the link itself lies below its top.
        for (QObject* child : window->children()) {
            auto* widget = qobject_cast<QWidget*>(child);
            if (widget == nullptr || widget == tabs || widget == picture || widget->isWindow() ||
                widget->y() <= pictureBottom)
                continue;
            widget->move(widget->x(), widget->y() - freed - (widget == link ? 0 : linkFreed));
        }
    }
    // The tabs scroll inside the room left beside the column; a vertical scroll bar widens
    // the window where there is room for it.
    const int bar = window->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const QRect place = tabs->geometry();
    const int rightMargin = full.width() - place.right() - 1;
    const int bottomMargin = full.height() - place.bottom() - 1;
    const int height = std::min(full.height(), room.height());
    const int viewHeight = height - place.y() - bottomMargin;
    // True once the window is lower than its full height, as the view then loses exactly that
    // difference. If just the width was short, viewHeight equals the tabs' height and no width is
    // added for a bar.
    const bool verticalBar = viewHeight < place.height();
    const int width =
        std::min(room.width(), place.right() + 1 + (verticalBar ? bar : 0) + rightMargin);
    auto* area = new QScrollArea(window);
    area->setObjectName(QStringLiteral("scrollFit"));
    area->setFrameShape(QFrame::NoFrame);
    // Not a Tab stop of its own: Tab goes from control to control and scrolls to each.
    area->setFocusPolicy(Qt::NoFocus);
    area->setPalette(window->palette());
    const QSize tabsSize = tabs->size();
    // The scroll area takes ownership and makes the tabs a child of its viewport, so they are no
    // longer a direct child of the window; layout.tabs still points to them. The fixed size keeps
    // them at full size, to be scrolled rather than squeezed.
    area->setWidget(tabs);
    tabs->setFixedSize(tabsSize);
    area->setGeometry(place.x(), place.y(), width - place.x() - rightMargin, viewHeight);
    // A child added to a window that is already on the screen stays hidden until shown.
    area->show();
    window->setMinimumSize(0, 0);
    window->setFixedSize(width, height);
    FitInside(window, available);
}

// Fits the window to the free area of its own screen, without taskbars and the like, or of the
// primary one. With no screen at all the window keeps its size.
void FitMainWindowOnScreen(QWidget* window, const MainLayout& layout) {
    const QScreen* screen = window->screen();
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    if (screen != nullptr)
        FitMainWindow(window, layout, screen->availableGeometry());
}

}  // namespace pf::ui
