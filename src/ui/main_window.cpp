#include "ui/main_window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QUrl>

#include "filter/filter_run.h"
#include "naming/templates.h"
#include "platform/instance_lock.h"
#include "platform/packer.h"
#include "results/list_export.h"
#include "ui/country_picker.h"
#include "ui/dialog_sink.h"
#include "ui/directory_chooser.h"
#include "ui/help_window.h"
#include "ui/look.h"
#include "ui/message_box.h"
#include "ui/progress_window.h"
#include "ui/result_window.h"
#include "ui/widgets.h"

namespace pf::ui {
namespace {

std::function<void(const QString&)>& LinkOpener() {
    static std::function<void(const QString&)> opener = [](const QString& address) {
        QDesktopServices::openUrl(QUrl(address));
    };
    return opener;
}

struct CriterionField {
    const char* name;
    std::string Criteria::*member;
    int page;
};

// The 25 criteria fields; each edit of any of them runs UpdateCriteriaMarks.
const CriterionField kCriterionFields[] = {
    {"txtAuthor", &Criteria::author, 0},
    {"txtAuthorNot", &Criteria::authorNot, 0},
    {"txtCountry", &Criteria::country, 0},
    {"txtCountryNot", &Criteria::countryNot, 0},
    {"txtTrans", &Criteria::translator, 0},
    {"txtTransNot", &Criteria::translatorNot, 0},
    {"txtSerie", &Criteria::serie, 1},
    {"txtSerieNot", &Criteria::serieNot, 1},
    {"txtTitle", &Criteria::title, 1},
    {"txtTitleNot", &Criteria::titleNot, 1},
    {"txtType", &Criteria::type, 2},
    {"txtTypeNot", &Criteria::typeNot, 2},
    {"txtLabel", &Criteria::label, 2},
    {"txtLabelNot", &Criteria::labelNot, 2},
    {"txtYear", &Criteria::year, 3},
    {"txtYearNot", &Criteria::yearNot, 3},
    {"txtAddedBegin", &Criteria::dateAddedBegin, 3},
    {"txtAddedEnd", &Criteria::dateAddedEnd, 3},
    {"txtNumber", &Criteria::number, 4},
    {"txtNumberNot", &Criteria::numberNot, 4},
    {"txtBookNumber", &Criteria::bookNumber, 4},
    {"txtBookNumberNot", &Criteria::bookNumberNot, 4},
    {"txtRating", &Criteria::rating, 5},
    {"txtRatingNot", &Criteria::ratingNot, 5},
    {"txtVotes", &Criteria::ratingNumber, 5},
};

// The clearing order; the translator fields are cleared as well, so that "clear" leaves no
// criterion behind (they come last, after the ones the original order names).
const char* const kClearOrder[] = {
    "txtAuthor",        "txtAuthorNot", "txtCountry",   "txtCountryNot", "txtTitle",
    "txtTitleNot",      "txtSerie",     "txtSerieNot",  nullptr,         "txtLabel",
    "txtLabelNot",      "txtYear",      "txtYearNot",   "txtAddedBegin", "txtAddedEnd",
    "txtType",          "txtTypeNot",   "txtNumber",    "txtNumberNot",  "txtBookNumber",
    "txtBookNumberNot", "txtRating",    "txtRatingNot", "txtVotes",      "txtTrans",
    "txtTransNot",
};

const char* const kTabCaptions[] = {"Директории", "Оформление", "Филтър"};
const char* const kPageCaptions[] = {
    "Автор и преводач", "Поредица и заглавие", "Форма и етикет", "Година", "Номер", "Оценка"};
const char* const kFormats[] = {".fb2", ".epub", ".mobi", ".txt", ".doc", ".docx", ".rtf", ".pdf"};

const char* const kHelpSeparators = "Може да се използват символ \"!\" или \",\" за разделители.";

struct TagRow {
    int index;
    const char* tag;
    const char* description;
};

// Two columns of ten rows, left column first.
const TagRow kTagRows[2][10] = {
    {{0, "<ID>", "Номер на произведението"},
     {1, "<ID5>", "Номер с 5 цифри"},
     {2, "<01000>", "Група: 00001-01000"},
     {15, "<AUTHOR>", "Пълно име на автора"},
     {18, "<FAUTHOR>", "Името на първия автор"},
     {3, "<FL>", "Първа буква от името на автора"},
     {4, "<TITLE>", "Заглавие на произведението"},
     {5, "<YEAR>", "Година на произведението"},
     {16, "<TRANS>", "Пълно име на преводача"},
     {7, "<TYPE>", "Форма"}},
    {{17, "<SLABEL>", "Етикет от полето за критерии"},
     {6, "<LABEL>", "Етикети на произведението"},
     {8, "<SERIE>", "Име на поредица"},
     {9, "<SN>", "Номер в поредицата"},
     {10, "<SN.>", "Номер в поредицата с точка"},
     {11, "<SL>", "Името на поредицата по букви"},
     {12, "<RATING_2>", "Оценка (със закръгление 0-5)"},
     {13, "<NRATING>", "Брой на оценките"},
     {14, "<ADDED>", "Дата на добавяне (YYYY-MM-DD)"},
     {19, "<APPDIR>", "Текуща директория"}},
};

QString TagToolTip(int index) {
    const QString label = QStringLiteral(
        "\"Етикет\" - научна фантастика, религия, готварство, мистика, хумор и др. Всяко "
        "произведение може да има повече от един етикет");
    switch (index) {
        case 1:
            return QStringLiteral("Позволява от 5 до 8 цифри. Пример: <ID8>");
        case 2:
            return QStringLiteral("Позволява допълване с нули до 8 знака: <00001000>");
        case 15:
            return QStringLiteral("Имената на авторите");
        case 18:
            return QStringLiteral(
                "В случай, че произведението има повече от един автор - ще даде името само на "
                "първия от тях");
        case 12:
            return QStringLiteral(
                "<RATING_0> до <RATING_5> - рейтинг със закръгление на броя цифри след "
                "десетичната запетая");
        case 7:
            return QStringLiteral(
                "\"Форма\" на произведенията - роман, повест, разказ, стихотворение и др.");
        case 6:
        case 17:
            return label;
        case 14:
            return QStringLiteral(
                "Дата на добавяне в библиотеката. Позволява таговете <ADDED_M> и <ADDED_Y>, "
                "които връщат резултат съответно \"YYYY-MM\" и \"YYYY\"");
        default:
            return {};
    }
}

QLabel* MakeHeading(QWidget* parent, const QString& caption, int x, int y, int width) {
    // The shadow comes first so the heading is drawn over it; Start moves it by 30 twips.
    auto* shadow = MakeLabel(parent, caption, TwipRect(x, y, width, 360));
    shadow->setFont(HeadingFont());
    shadow->setProperty("tag", QStringLiteral("shadow"));
    QPalette palette = shadow->palette();
    palette.setColor(QPalette::WindowText, kShadowColour);
    shadow->setPalette(palette);
    auto* heading = MakeLabel(parent, caption, TwipRect(x, y, width, 360));
    heading->setFont(HeadingFont());
    return heading;
}

QCheckBox* MakeCheck(QWidget* parent, const QString& name, const QString& caption,
                     const QRect& place) {
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(name);
    box->setGeometry(place);
    return box;
}

QComboBox* MakeCombo(QWidget* parent, const QString& name, const QRect& place) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setGeometry(place);
    return box;
}

QLabel* MakeLink(QWidget* parent, const QString& name, const QRect& place) {
    auto* link = new ClickLabel(QString(), parent);
    link->setObjectName(name);
    link->setGeometry(place);
    QPalette palette = link->palette();
    palette.setColor(QPalette::WindowText, kLinkColour);
    link->setPalette(palette);
    QFont font = link->font();
    font.setUnderline(true);
    link->setFont(font);
    return link;
}

// A "..." label that acts as a button.
ClickLabel* MakeDots(QWidget* parent, const QString& name, const QRect& place) {
    auto* dots = new ClickLabel(QStringLiteral("..."), parent);
    dots->setObjectName(name);
    dots->setGeometry(place);
    dots->setAlignment(Qt::AlignCenter);
    dots->setFrameShape(QFrame::Box);
    SetBackground(dots, kButtonColour);
    return dots;
}

// Lays out one filter page from the top down; positions are in twips.
class PageBuilder {
  public:
    explicit PageBuilder(QWidget* page) : m_page(page) {}

    void Heading(const QString& caption) {
        m_y += 60;
        MakeHeading(m_page, caption, 240, m_y, 7335);
        m_y += 420;
    }
    QLineEdit* Field(const QString& caption, const char* name, int x = 240, int width = 7335) {
        MakeLabel(m_page, caption, TwipRect(x, m_y, width, 240));
        auto* field = new QLineEdit(m_page);
        field->setObjectName(QString::fromLatin1(name));
        field->setGeometry(TwipRect(x, m_y + 240, width, 315));
        return field;
    }
    QLineEdit* Row(const QString& caption, const char* name) {
        QLineEdit* field = Field(caption, name);
        m_y += 615;
        return field;
    }
    void Pair(const char* include, const char* except) {
        Row(QStringLiteral("Търсене на:"), include);
        Row(QStringLiteral("С изключение на:"), except);
    }
    void Line(const QString& text) {
        MakeLabel(m_page, text, TwipRect(240, m_y, 7455, 255));
        m_y += 255;
    }
    void Skip(int twips) { m_y += twips; }
    int Y() const { return m_y; }

  private:
    QWidget* m_page;
    int m_y = 120;
};

}  // namespace

MainWindow::MainWindow(Catalogue& catalogue, Settings& settings, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_catalogue(catalogue),
      m_settings(settings) {
    setObjectName(QStringLiteral("frmMain"));
    setFixedSize(TwipSize(11295, 8535));
    SetBackground(this, kWindowColour);

    BuildLeftColumn();
    m_tabs = new QStackedWidget(this);
    m_tabs->setGeometry(TwipRect(2760, 120, 8295, 8295));
    for (int i = 0; i < 3; ++i) {
        auto* frame = new QFrame(m_tabs);
        frame->setObjectName(QStringLiteral("fraTab%1").arg(i));
        frame->setFrameShape(QFrame::Box);
        SetBackground(frame, kWindowColour);
        m_tabs->addWidget(frame);
    }
    BuildDirectoriesTab(m_tabs->widget(0));
    BuildTemplatesTab(m_tabs->widget(1));
    BuildFilterTab(m_tabs->widget(2));

    auto* emptyField = new QLineEdit(this);
    emptyField->setObjectName(QStringLiteral("txtEmptyField"));
    emptyField->hide();

    BindSettings();
    qApp->installEventFilter(this);
    m_focusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        for (QComboBox* box : {m_input, m_output}) {
            if (now != nullptr && (now == box || box->isAncestorOf(now)))
                m_activeTemplateBox = box;
        }
    });
    Start();
}

MainWindow::~MainWindow() {
    // The application outlives the window and keeps sending it focus and key events.
    disconnect(m_focusWatch);
    qApp->removeEventFilter(this);
}

void MainWindow::BuildLeftColumn() {
    auto* image = new QLabel(this);
    image->setObjectName(QStringLiteral("Image1"));
    image->setGeometry(TwipRect(600, 360, 1515, 1695));
    image->setPixmap(ProgramPicture(image->size()));

    m_libraryLink = MakeLink(this, QStringLiteral("lblPavrenta"), TwipRect(240, 2160, 2295, 255));
    m_libraryLink->setAlignment(Qt::AlignCenter);
    connect(static_cast<ClickLabel*>(m_libraryLink), &ClickLabel::clicked, this,
            [this] { OpenLink(m_libraryLink); });

    const int tabTops[] = {2640, 3120, 3960};
    for (int i = 0; i < 3; ++i) {
        m_tabButtons[i] =
            MakeButton(this, QStringLiteral("cmdTab%1").arg(i), QString::fromUtf8(kTabCaptions[i]),
                       TwipRect(240, tabTops[i], 2295, 495));
        connect(m_tabButtons[i], &QPushButton::clicked, this, [this, i] { ShowTab(i); });
    }
    m_filter = MakeButton(this, QStringLiteral("cmdFilter"), QStringLiteral("Прилагане на филтъра"),
                          TwipRect(240, 4440, 2295, 495));
    m_clearFilter =
        MakeButton(this, QStringLiteral("cmdClearFilter"), QStringLiteral("Изчистване на филтъра"),
                   TwipRect(240, 4920, 2295, 495));
    m_showResult =
        MakeButton(this, QStringLiteral("cmdShowResult"), QStringLiteral("Отваряне на списъка"),
                   TwipRect(240, 5760, 2295, 495));
    m_list = new ReleaseButton(QStringLiteral("Експортиране на списък"), this);
    m_list->setObjectName(QStringLiteral("cmdList"));
    m_list->setGeometry(TwipRect(240, 6240, 2295, 495));
    m_list->setAutoDefault(false);
    SetButtonColour(m_list, kButtonColour);
    FitCaption(m_list);
    m_copy = MakeButton(this, QStringLiteral("cmdCopy"), QStringLiteral("Копиране на файловете"),
                        TwipRect(240, 6720, 2295, 495));
    m_exit = MakeButton(this, QStringLiteral("cmdExit"), QStringLiteral("Изход"),
                        TwipRect(240, 7560, 2295, 495));

    connect(m_filter, &QPushButton::clicked, this, &MainWindow::RunFilter);
    connect(m_clearFilter, &QPushButton::clicked, this, &MainWindow::ClearFilter);
    connect(m_showResult, &QPushButton::clicked, this, &MainWindow::ShowResult);
    connect(m_list, &ReleaseButton::leftReleased, this, [this](Qt::KeyboardModifiers modifiers) {
        ExportFromMain(modifiers.testFlag(Qt::ControlModifier) ? ExportForm::MobiPaths
                                                               : ExportForm::List);
    });
    connect(m_copy, &QPushButton::clicked, this, &MainWindow::StartTransfer);
    connect(m_exit, &QPushButton::clicked, this, &MainWindow::Exit);
}

void MainWindow::BuildDirectoriesTab(QWidget* frame) {
    MakeHeading(frame, QStringLiteral("Избор на директории и формат на файловете"), 240, 360, 7815);
    MakeLabel(frame, QStringLiteral("Източник:"), TwipRect(240, 1200, 7335, 240), true);
    m_dirSource = new QLineEdit(frame);
    m_dirSource->setObjectName(QStringLiteral("txtDirSource"));
    m_dirSource->setGeometry(TwipRect(240, 1440, 7335, 315));
    auto* chooseSource =
        MakeDots(frame, QStringLiteral("cmdChoiceSource"), TwipRect(7560, 1440, 495, 315));
    connect(chooseSource, &ClickLabel::clicked, this, [this] { ChooseFolder(m_dirSource); });
    MakeLabel(frame,
              QStringLiteral("(път към директория, или http://адрес на виртуален Паврента сървър)"),
              TwipRect(240, 1800, 7815, 255));
    m_copyDoubled =
        MakeCheck(frame, QStringLiteral("chkCopyDoubled"),
                  QStringLiteral("Копиране на повтарящи се заглавия на книги и произведения"),
                  TwipRect(240, 2520, 7815, 255));
    m_moveFiles = MakeCheck(frame, QStringLiteral("chkMoveFiles"),
                            QStringLiteral("Преместване на файловете в директорията-цел"),
                            TwipRect(240, 2880, 7815, 255));

    MakeLabel(frame, QStringLiteral("Цел:"), TwipRect(240, 3600, 7335, 240), true);
    m_dirTarget = new QLineEdit(frame);
    m_dirTarget->setObjectName(QStringLiteral("txtDirTarget"));
    m_dirTarget->setGeometry(TwipRect(240, 3840, 7335, 315));
    auto* chooseTarget =
        MakeDots(frame, QStringLiteral("cmdChoiceTarget"), TwipRect(7560, 3840, 495, 315));
    connect(chooseTarget, &ClickLabel::clicked, this, [this] { ChooseFolder(m_dirTarget); });

    QLabel* formatLabel = MakeLabel(frame, QStringLiteral("Разширение на файловете:"),
                                    TwipRect(240, 4680, 2160, 255));
    m_format = MakeCombo(frame, QStringLiteral("cboFormat"), TwipRect(2400, 4635, 1575, 315));
    m_packFB2 = MakeCheck(frame, QStringLiteral("chkPackFB2"),
                          QStringLiteral("Компресиране на FB2 до FB2.ZIP"),
                          TwipRect(4320, 4680, 3735, 255));
    // A wider system font than the original's must not hide the caption under the box.
    const int captionEnd = formatLabel->x() + formatLabel->sizeHint().width() + Twips(60);
    if (captionEnd > m_format->x()) {
        const int shift = captionEnd - m_format->x();
        formatLabel->resize(formatLabel->sizeHint().width(), formatLabel->height());
        m_format->move(m_format->x() + shift, m_format->y());
        m_packFB2->move(m_packFB2->x() + shift, m_packFB2->y());
    }

    const char* const choices[] = {
        "Сваляне само на произведения",
        "Сваляне само на книги (не всички произведения са включени в книги)",
        "Сваляне на книги и произведения",
        "Сваляне на книги и само тези произведения, които не са включени в книги"};
    m_choice = new QButtonGroup(this);
    for (int i = 0; i < 4; ++i) {
        auto* option = new QRadioButton(QString::fromUtf8(choices[i]), frame);
        option->setObjectName(QStringLiteral("optChoice%1").arg(i));
        option->setGeometry(TwipRect(240, 6960 + 240 * i, 7815, 255));
        option->setEnabled(false);
        m_choice->addButton(option, i);
    }
}

void MainWindow::BuildTemplatesTab(QWidget* frame) {
    MakeHeading(frame, QStringLiteral("Избор на оформление"), 240, 360, 7815);
    MakeLabel(frame, QStringLiteral("Директория-източник - оформление на имената на файловете"),
              TwipRect(240, 1200, 7815, 240), true);
    m_input = MakeCombo(frame, QStringLiteral("txtInput"), TwipRect(240, 1440, 7815, 315));
    m_inputTransliterate =
        MakeCheck(frame, QStringLiteral("chkInputTransliterate"),
                  QStringLiteral("Имената на файловете са транслитерирани на латиница"),
                  TwipRect(240, 1920, 7815, 240));
    m_inputSpaceReplace = MakeCheck(frame, QStringLiteral("chkInputSpaceReplace"),
                                    QStringLiteral("\"Интервал\" е заменен с \"ниско тире\""),
                                    TwipRect(240, 2160, 7815, 240));
    MakeLabel(frame, QStringLiteral("Директория-цел - оформление на имената на файловете"),
              TwipRect(240, 2880, 7815, 240), true);
    m_output = MakeCombo(frame, QStringLiteral("txtOutput"), TwipRect(240, 3120, 7815, 315));
    m_outputTransliterate =
        MakeCheck(frame, QStringLiteral("chkOutputTransliterate"),
                  QStringLiteral("Транслитерация на имената на файловете на латиница"),
                  TwipRect(240, 3600, 7815, 240));
    m_outputSpaceReplace = MakeCheck(frame, QStringLiteral("chkOutputSpaceReplace"),
                                     QStringLiteral("Замяна на \"интервал\" с \"ниско тире\""),
                                     TwipRect(240, 3840, 7815, 240));

    MakeLabel(frame, QStringLiteral("Списък на таговете"), TwipRect(240, 4560, 7815, 240), true);
    for (int column = 0; column < 2; ++column) {
        for (int row = 0; row < 10; ++row) {
            const TagRow& tag = kTagRows[column][row];
            const int y = 4920 + 240 * row;
            auto* label = new ClickLabel(QString::fromUtf8(tag.tag), frame);
            label->setObjectName(QStringLiteral("lblTag%1").arg(tag.index));
            label->setGeometry(TwipRect(column == 0 ? 240 : 4320, y, 1080, 240));
            label->setToolTip(TagToolTip(tag.index));
            connect(label, &ClickLabel::clicked, this, [this, i = tag.index] { InsertTag(i); });
            m_tags[static_cast<size_t>(tag.index)] = label;
            auto* description = MakeLabel(frame, QString::fromUtf8(tag.description),
                                          TwipRect(column == 0 ? 1320 : 5400, y, 2895, 240));
            if (tag.index == 18)
                description->setToolTip(TagToolTip(18));
        }
    }
    MakeLabel(
        frame,
        QStringLiteral("(с кликване върху таг може да се прави добавяне в полетата за оформление)"),
        TwipRect(240, 7800, 7815, 240));
}

void MainWindow::BuildFilterTab(QWidget* frame) {
    const int lefts[] = {480, 1680, 2880, 4080, 5280, 6480};
    for (int i = 0; i < 6; ++i) {
        auto* button = MakeButton(frame, QStringLiteral("cmdFilterTab%1").arg(i), QString(),
                                  TwipRect(lefts[i], 360, 1215, 735));
        // Two-word captions wrap inside the button, as they do on the original layout.
        QString caption = QString::fromUtf8(kPageCaptions[i]);
        const int space = caption.indexOf(QLatin1Char(' '));
        if (caption.size() > 12 && space > 0)
            caption[space] = QLatin1Char('\n');
        button->setText(caption);
        FitCaption(button);
        m_pageButtons[i] = button;
        connect(button, &QPushButton::clicked, this, [this, i] { ShowFilterPage(i); });
    }
    m_pages = new QStackedWidget(frame);
    m_pages->setGeometry(TwipRect(240, 1080, 7815, 6975));
    for (int i = 0; i < 6; ++i) {
        auto* page = new QFrame(m_pages);
        page->setObjectName(QStringLiteral("fraFilter%1").arg(i));
        page->setFrameShape(QFrame::Box);
        SetBackground(page, kWindowColour);
        m_pages->addWidget(page);
    }
    BuildFilterPages();
}

void MainWindow::BuildFilterPages() {
    const QString helpLogic = QStringLiteral(
        "Може да се използват символ \"!\" за логическо \"или\" и символ \"&\" за логическо "
        "\"и\".");
    auto picker = [this](QWidget* page, const char* name, const char* fieldName,
                         const char* section, PickColumn column, int x, int y) {
        auto* dots = MakeDots(page, QString::fromLatin1(name), TwipRect(x, y, 375, 315));
        connect(dots, &ClickLabel::clicked, this, [this, fieldName, section, column] {
            GetCountry(this, Field(fieldName), m_catalogue.MainIniPath(), section, column);
        });
    };

    {
        QWidget* page = m_pages->widget(0);
        PageBuilder b(page);
        b.Heading(QStringLiteral("Търсене по име на автор"));
        b.Pair("txtAuthor", "txtAuthorNot");
        b.Heading(QStringLiteral("Търсене по националност на автора"));
        b.Field(QStringLiteral("Търсене на:"), "txtCountry", 240, 3255)->setReadOnly(true);
        picker(page, "cmdCountry", "txtCountry", "Country", PickColumn::Keys, 3540, b.Y() + 240);
        b.Field(QStringLiteral("С изключение на:"), "txtCountryNot", 4080, 3255)->setReadOnly(true);
        picker(page, "cmdCountryNot", "txtCountryNot", "Country", PickColumn::Keys, 7380,
               b.Y() + 240);
        b.Skip(615);
        b.Heading(QStringLiteral("Търсене по име на преводач"));
        b.Pair("txtTrans", "txtTransNot");
        b.Skip(60);
        b.Line(helpLogic);
        b.Line(QStringLiteral("Пример 1: Вазов, Йовков, Талев"));
        b.Line(QStringLiteral("Пример 2: Илф & Петров ! Булгаков"));
    }
    {
        PageBuilder b(m_pages->widget(1));
        b.Heading(QStringLiteral("Търсене по име на поредица"));
        b.Pair("txtSerie", "txtSerieNot");
        m_serieAll = MakeCheck(m_pages->widget(1), QStringLiteral("chkSerieAll"), QString(),
                               TwipRect(240, b.Y(), 7455, 480));
        auto* caption = new ClickLabel(
            QStringLiteral("Копиране на всички произведения от поредицата, ако поне едно от тях "
                           "отговаря на търсенето"),
            m_pages->widget(1));
        caption->setCursor(Qt::ArrowCursor);
        caption->setWordWrap(true);
        caption->setGeometry(TwipRect(540, b.Y(), 7155, 480));
        connect(caption, &ClickLabel::clicked, m_serieAll, &QCheckBox::toggle);
        m_serieAll->setAccessibleName(caption->text());
        b.Skip(540);
        b.Heading(QStringLiteral("Търсене по заглавие на произведение"));
        b.Pair("txtTitle", "txtTitleNot");
        b.Skip(60);
        b.Line(helpLogic);
        b.Line(QStringLiteral("Пример 1: Фондацията, Дюна"));
        b.Line(QStringLiteral("Пример 2: Фондацията ! Дюна"));
        b.Line(QStringLiteral("Пример 1: марс, космос"));
        b.Line(QStringLiteral("Пример 2: марс ! космос"));
    }
    {
        QWidget* page = m_pages->widget(2);
        PageBuilder b(page);
        b.Heading(QStringLiteral("Търсене по форма"));
        b.Field(QStringLiteral("Търсене на (пример: роман, повест):"), "txtType", 240, 6915);
        picker(page, "cmdType", "txtType", "Type", PickColumn::Values, 7200, b.Y() + 240);
        b.Skip(615);
        b.Field(QStringLiteral("С изключение на:"), "txtTypeNot", 240, 6915);
        picker(page, "cmdTypeNot", "txtTypeNot", "Type", PickColumn::Values, 7200, b.Y() + 240);
        b.Skip(615);
        b.Heading(QStringLiteral("Търсене по етикет"));
        b.Field(QStringLiteral("Търсене на (пример: фантастика, фентъзи):"), "txtLabel", 240, 6915);
        picker(page, "cmdGenre", "txtLabel", "Label", PickColumn::Values, 7200, b.Y() + 240);
        b.Skip(615);
        b.Field(QStringLiteral("С изключение на:"), "txtLabelNot", 240, 6915);
        picker(page, "cmdGenreNot", "txtLabelNot", "Label", PickColumn::Values, 7200, b.Y() + 240);
        b.Skip(615);
        b.Skip(240);
        b.Line(QStringLiteral(
            "Списък с наименованията на формите и етикетите можете да намерите на сайта:"));
        m_labelsLink = MakeLink(page, QStringLiteral("lblLabels"), TwipRect(240, b.Y(), 7335, 255));
        connect(static_cast<ClickLabel*>(m_labelsLink), &ClickLabel::clicked, this,
                [this] { OpenLink(m_labelsLink); });
    }
    {
        QWidget* page = m_pages->widget(3);
        PageBuilder b(page);
        b.Heading(QStringLiteral("Търсене по година на написване"));
        b.Pair("txtYear", "txtYearNot");
        b.Skip(60);
        b.Line(QString::fromUtf8(kHelpSeparators));
        b.Line(QStringLiteral("За диапазон от години може да се използва тире \"-\""));
        b.Line(QStringLiteral("Пример: 1992, 1993, 2001-2003"));
        b.Skip(240);
        b.Heading(QStringLiteral("Търсене по дата на добавяне в библиотеката"));
        MakeLabel(page, QStringLiteral("От:"), TwipRect(240, b.Y() + 30, 480, 255));
        auto* begin = new QLineEdit(page);
        begin->setObjectName(QStringLiteral("txtAddedBegin"));
        begin->setGeometry(TwipRect(720, b.Y(), 1455, 315));
        MakeLabel(page, QStringLiteral("До:"), TwipRect(2520, b.Y() + 30, 480, 255));
        auto* end = new QLineEdit(page);
        end->setObjectName(QStringLiteral("txtAddedEnd"));
        end->setGeometry(TwipRect(3000, b.Y(), 1455, 315));
    }
    {
        PageBuilder b(m_pages->widget(4));
        b.Heading(QStringLiteral("Търсене по номер на книга"));
        b.Pair("txtBookNumber", "txtBookNumberNot");
        b.Heading(QStringLiteral("Търсене по номер на произведение"));
        b.Pair("txtNumber", "txtNumberNot");
        b.Skip(60);
        b.Line(QString::fromUtf8(kHelpSeparators));
        b.Line(QStringLiteral("За диапазон от номера може да се използва тире \"-\""));
        b.Line(QStringLiteral("Пример: 15, 20, 56, 151-160"));
    }
    {
        QWidget* page = m_pages->widget(5);
        PageBuilder b(page);
        b.Heading(QStringLiteral("Търсене по оценка на произведението"));
        b.Pair("txtRating", "txtRatingNot");
        b.Line(QStringLiteral("Оценките може да са дробни числа. Пример: 0.1-4"));
        b.Skip(240);
        b.Row(QStringLiteral("Брой оценки:"), "txtVotes");
        b.Skip(60);
        b.Line(QString::fromUtf8(kHelpSeparators));
        b.Line(QStringLiteral("За диапазон от стойности може да се използва тире \"-\""));
        b.Line(QStringLiteral("Произведенията без направена оценка имат стойност 0."));
        b.Line(QStringLiteral("Пример: 0, 4-6"));
    }
}

void MainWindow::BindSettings() {
    auto bindText = [this](QLineEdit* box, std::string Settings::*member) {
        connect(box, &QLineEdit::textChanged, this,
                [this, member](const QString& text) { m_settings.*member = text.toStdString(); });
    };
    auto bindCombo = [this](QComboBox* box, std::string Settings::*member) {
        connect(box, &QComboBox::currentTextChanged, this,
                [this, member](const QString& text) { m_settings.*member = text.toStdString(); });
    };
    auto bindCheck = [this](QCheckBox* box, bool Settings::*member) {
        connect(box, &QCheckBox::toggled, this,
                [this, member](bool on) { m_settings.*member = on; });
    };
    bindText(m_dirSource, &Settings::dirSource);
    bindText(m_dirTarget, &Settings::dirTarget);
    bindCombo(m_format, &Settings::extension);
    bindCombo(m_input, &Settings::sourceFormat);
    bindCombo(m_output, &Settings::targetFormat);
    bindCheck(m_inputTransliterate, &Settings::sourceTransliterate);
    bindCheck(m_inputSpaceReplace, &Settings::sourceSpaceReplace);
    bindCheck(m_outputTransliterate, &Settings::targetTransliterate);
    bindCheck(m_outputSpaceReplace, &Settings::targetSpaceReplace);
    bindCheck(m_copyDoubled, &Settings::copyDoubledFiles);
    bindCheck(m_moveFiles, &Settings::moveFiles);
    bindCheck(m_packFB2, &Settings::compressFB2);
    connect(m_choice, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        if (on)
            m_settings.fileChoice = id;
    });
    connect(m_format, &QComboBox::currentTextChanged, this, &MainWindow::UpdatePackVisibility);

    for (const CriterionField& field : kCriterionFields) {
        connect(Field(field.name), &QLineEdit::textChanged, this,
                [this, member = field.member](const QString& text) {
                    m_settings.criteria.*member = text.toStdString();
                    UpdateCriteriaMarks();
                });
    }
    connect(m_serieAll, &QCheckBox::toggled, this, [this](bool on) {
        m_settings.criteria.serieAll = on;
        UpdateCriteriaMarks();
    });
}

void MainWindow::Start() {
    for (QLabel* label : findChildren<QLabel*>()) {
        if (label->property("tag").toString() == QLatin1String("shadow"))
            label->move(label->pos() + QPoint(Twips(30), Twips(30)));
    }
    setWindowTitle(QStringLiteral("pavrenta.filter v") + QStringLiteral(PF_VERSION) +
                   QStringLiteral(" - декември 2022"));

    for (QComboBox* box : {m_input, m_output}) {
        box->clear();
        box->addItem(QString());
        box->addItem(QString::fromUtf8(DefaultNameTemplate.data(), DefaultNameTemplate.size()));
        box->addItem(QString::fromUtf8(GroupNameTemplate.data(), GroupNameTemplate.size()));
        box->setCurrentIndex(0);
    }
    m_format->clear();
    for (const char* format : kFormats)
        m_format->addItem(QString::fromLatin1(format));
    m_format->setCurrentIndex(0);

    DisableResultButtons(true);
    m_settings = LoadSettings(m_catalogue.UserIniPath(), m_catalogue.programFolder);
    ShowSettings();
    if (m_output->currentText().isEmpty())
        m_output->setCurrentIndex(1);
    if (!FindPacker(m_catalogue.programFolder)) {
        m_packFB2->setChecked(false);
        m_packFB2->setEnabled(false);
    }
    UpdatePackVisibility();
    ShowFilterPage(0);
    ShowTab(0);

    CentreOnScreen(this);
}

// Picks the list entry that holds the text, so the list shows it chosen; else types it in.
static void SetComboText(QComboBox* box, const std::string& text) {
    const int entry = box->findText(QString::fromStdString(text), Qt::MatchExactly);
    if (entry >= 0)
        box->setCurrentIndex(entry);
    else
        box->setCurrentText(QString::fromStdString(text));
}

void MainWindow::ShowSettings() {
    const Settings s = m_settings;
    m_dirSource->setText(QString::fromStdString(s.dirSource));
    m_dirTarget->setText(QString::fromStdString(s.dirTarget));
    SetComboText(m_format, s.extension);
    SetComboText(m_input, s.sourceFormat);
    m_inputTransliterate->setChecked(s.sourceTransliterate);
    m_inputSpaceReplace->setChecked(s.sourceSpaceReplace);
    SetComboText(m_output, s.targetFormat);
    m_outputTransliterate->setChecked(s.targetTransliterate);
    m_outputSpaceReplace->setChecked(s.targetSpaceReplace);
    m_copyDoubled->setChecked(s.copyDoubledFiles);
    m_moveFiles->setChecked(s.moveFiles);
    m_packFB2->setChecked(s.compressFB2);
    // A hand-edited choice outside 0 to 3 falls back to the first option.
    QAbstractButton* option = m_choice->button(s.fileChoice);
    (option != nullptr ? option : m_choice->button(0))->setChecked(true);
    m_settings.fileChoice = m_choice->checkedId();
    m_libraryLink->setText(QString::fromStdString(s.libraryAddress));
    m_labelsLink->setText(QString::fromStdString(s.libraryAddress) + QStringLiteral("/texts"));
    ShowCriteria();
}

void MainWindow::ShowCriteria() {
    const Criteria c = m_settings.criteria;
    for (const CriterionField& field : kCriterionFields)
        Field(field.name)->setText(QString::fromStdString(c.*field.member));
    m_serieAll->setChecked(c.serieAll);
}

QLineEdit* MainWindow::Field(const char* name) const {
    return findChild<QLineEdit*>(QString::fromLatin1(name));
}

void MainWindow::ShowTab(int index) {
    for (int j = 0; j < 3; ++j) {
        if (j == index) {
            SetButtonColour(m_tabButtons[j], kFrontColour);
            m_tabs->setCurrentIndex(j);
        } else {
            SetButtonColour(m_tabButtons[j], ButtonColour(m_exit));
        }
    }
}

void MainWindow::ShowFilterPage(int index) {
    for (int j = 0; j < 6; ++j) {
        if (j == index) {
            SetButtonColour(m_pageButtons[j], kFrontColour);
            m_pages->setCurrentIndex(j);
        } else {
            SetButtonColour(m_pageButtons[j], ButtonColour(m_exit));
        }
    }
}

int MainWindow::FrontTab() const {
    return m_tabs->currentIndex();
}

int MainWindow::FrontFilterPage() const {
    return m_pages->currentIndex();
}

void MainWindow::UpdateCriteriaMarks() {
    DisableResultButtons(true);
    std::array<bool, 6> filled{};
    for (const CriterionField& field : kCriterionFields) {
        if (!Field(field.name)->text().isEmpty())
            filled[static_cast<size_t>(field.page)] = true;
    }
    if (m_serieAll->isChecked())
        filled[1] = true;
    bool any = false;
    for (int i = 0; i < 6; ++i) {
        QFont font = m_pageButtons[i]->font();
        font.setBold(filled[static_cast<size_t>(i)]);
        m_pageButtons[i]->setFont(font);
        any = any || filled[static_cast<size_t>(i)];
    }
    QFont font = m_tabButtons[2]->font();
    font.setBold(any);
    m_tabButtons[2]->setFont(font);
}

void MainWindow::DisableResultButtons(bool disable) {
    setEnabled(true);
    for (QPushButton* button : {m_showResult, static_cast<QPushButton*>(m_list), m_copy})
        button->setEnabled(!disable);
}

void MainWindow::ClearFilter() {
    DisableResultButtons(true);
    for (const char* name : kClearOrder) {
        if (name == nullptr)
            m_serieAll->setChecked(false);
        else
            Field(name)->clear();
    }
}

void MainWindow::InsertTag(int index) {
    if (m_activeTemplateBox == nullptr || index < 0 || index >= 20)
        return;
    QLineEdit* edit = m_activeTemplateBox->lineEdit();
    if (edit == nullptr)
        return;
    const QString text = edit->text();
    const QString tag = m_tags[static_cast<size_t>(index)]->text();
    const int start = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
    const int length = edit->hasSelectedText() ? static_cast<int>(edit->selectedText().size()) : 0;
    edit->setText(text.left(start) + tag + text.mid(start + length));
    edit->setCursorPosition(start + static_cast<int>(tag.size()));
}

void MainWindow::UpdatePackVisibility() {
    m_packFB2->setVisible(m_format->currentText() == QLatin1String(".fb2"));
}

void MainWindow::ChooseFolder(QLineEdit* box) {
    if (const auto folder = DirectoryChooser::Choose(this, box->text()))
        box->setText(*folder);
}

void MainWindow::SetLinkOpener(std::function<void(const QString&)> opener) {
    LinkOpener() = std::move(opener);
}

void MainWindow::OpenLink(const QLabel* link) {
    if (!link->text().isEmpty() && LinkOpener())
        LinkOpener()(link->text());
}

void MainWindow::ShowHelp() {
    HelpWindow help(this);
    help.exec();
}

void MainWindow::RunFilter() {
    if (const auto wrongDates = CheckAddedDates(m_settings.criteria)) {
        ShowMessage(this, *wrongDates);
        // The date fields are on page "Година": bring it forward so the user sees them.
        ShowTab(2);
        ShowFilterPage(3);
        return;
    }
    setEnabled(false);
    const FilterOutcome outcome = pf::RunFilter(m_catalogue, m_settings.criteria);
    // The run may have emptied a date field that held its default.
    const std::pair<const char*, std::string> dates[] = {
        {"txtAddedBegin", m_settings.criteria.dateAddedBegin},
        {"txtAddedEnd", m_settings.criteria.dateAddedEnd}};
    for (const auto& [name, text] : dates) {
        if (Field(name)->text().toStdString() != text)
            Field(name)->setText(QString::fromStdString(text));
    }
    DisableResultButtons(false);
    ShowMessage(this, outcome.message);
}
// The writer lock of the program folder, or a message that another copy writes there.
std::optional<InstanceLock> MainWindow::HoldWriterLock() {
    auto lock = InstanceLock::TryAcquireWriter(m_catalogue.programFolder);
    if (!lock)
        ShowMessage(this, {std::string(kWriterBusyText), "Грешка", MessageIcon::Exclamation});
    return lock;
}

void MainWindow::StartTransfer() {
    const auto lock = HoldWriterLock();
    if (!lock)
        return;
    setEnabled(false);
    hide();
    bool quitting = false;
    {
        ProgressWindow progress(m_catalogue, m_settings, this);
        progress.Run();
        quitting = progress.Quitting();
    }
    // Quitting during the run ended it; the window stays closed.
    if (m_exited || quitting)
        return;
    setEnabled(true);
    show();
}

void MainWindow::ShowResult() {
    std::unique_ptr<ResultWindow> result;
    {
        const BusyCursor busy;  // building up to 10000 lines takes a moment
        result = std::make_unique<ResultWindow>(
            m_catalogue, m_settings,
            [this](const QString& extension) { m_format->setCurrentText(extension); }, this);
    }
    result->exec();
}

void MainWindow::ExportFromMain(ExportForm form) {
    const auto lock = HoldWriterLock();
    if (!lock)
        return;
    const BusyCursor busy;
    DialogSink sink(this);
    (void)ExportList(m_catalogue, m_settings, form, sink);
}

void MainWindow::Exit() {
    if (m_exited)
        return;
    m_exited = true;
    // The profile functions would lose the settings without a word; say so instead.
    if (const Status saved = SaveSettings(m_catalogue.UserIniPath(), m_settings); !saved) {
        ShowMessage(this,
                    {"Настройките не могат да бъдат записани във файла "
                     "\"pavrenta.filter.user.ini\".\r\nГрешка: " +
                         std::to_string(saved.error().number) + " / " + saved.error().description,
                     "Грешка", MessageIcon::Exclamation});
    }
    qApp->removeEventFilter(this);
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window != this && window->isVisible())
            window->close();
    }
    hide();
    emit exited();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    Exit();
    event->accept();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return QWidget::eventFilter(watched, event);
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->window() != this || !isEnabled())
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const bool ctrl = key->modifiers().testFlag(Qt::ControlModifier);
    switch (key->key()) {
        case Qt::Key_F12:
            if (!ctrl)
                break;
            ExportFromMain(ExportForm::TargetMobiPaths);
            return true;
        case Qt::Key_F1:
            ShowHelp();
            return true;
        case Qt::Key_Escape:
            Exit();
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter: {
            auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
            if (focused != nullptr && focused != m_filter) {
                if (focused->isEnabled())
                    focused->animateClick();
            } else if (m_filter->isEnabled()) {
                m_filter->click();
            }
            return true;
        }
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace pf::ui
