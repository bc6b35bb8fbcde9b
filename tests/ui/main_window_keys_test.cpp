// The main window as a keyboard user meets it: Tab in reading order on every tab and filter
// page, the "..." labels and links reached and opened by keys with a visible focus frame, Alt
// letters that never clash on one screen and act as clicks, and the page a wrong date brings
// forward.
#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMap>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include "config/criteria_fields.h"
#include "ui/look.h"
#include "ui/main_window.h"
#include "ui/main_window_layout.h"
#include "ui/widgets.h"
#include "ui_fixture.h"

using pf::ui::ButtonColour;
using pf::ui::kButtonColour;
using pf::ui::kFrontColour;

namespace {

// The control that has the focus, by name; the line inside an editable box names its box.
QString FocusedName() {
    QWidget* focused = QApplication::focusWidget();
    if (focused == nullptr)
        return QString();
    if (focused->objectName().isEmpty() && focused->parentWidget() != nullptr)
        return focused->parentWidget()->objectName();
    return focused->objectName();
}

// The Alt letter of a caption, upper case; none when it has no single "&".
QChar Mnemonic(const QString& caption) {
    const QKeySequence sequence = QKeySequence::mnemonic(caption);
    if (sequence.isEmpty())
        return QChar();
    return QChar(sequence[0].key()).toUpper();
}

QString CaptionOf(const QWidget* widget) {
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    if (const auto* group = qobject_cast<const QGroupBox*>(widget))
        return group->title();
    if (const auto* label = qobject_cast<const QLabel*>(widget); label && label->buddy())
        return label->text();
    return QString();
}

// Two rectangles on one line of text: they overlap vertically.
bool OnOneLine(const QRect& a, const QRect& b) {
    return a.top() < b.bottom() && b.top() < a.bottom();
}

}  // namespace

class MainWindowKeysTest : public pf::test::WindowTest {
    Q_OBJECT

  private:
    // Tab and page as a click on their buttons would bring them; page -1 for tabs 0 and 1.
    void ShowScreen(int tab, int page) {
        m_window->ShowTab(tab);
        if (page >= 0)
            m_window->ShowFilterPage(page);
    }

    // The stops Tab visits from the first one, until it comes round again.
    QStringList TabWalk() {
        Get("cmdTab0")->setFocus(Qt::TabFocusReason);
        QStringList names;
        const QString first = FocusedName();
        for (int i = 0; i < 200; ++i) {
            names << FocusedName();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            if (FocusedName() == first)
                break;
        }
        // The walk starts at the first button; the link above it is the first stop.
        names.prepend(names.takeLast());
        return names;
    }

    // QTest's own key clicks take Latin-1 letters only.
    void PressAlt(QChar letter) {
        QTest::sendKeyEvent(QTest::Click, m_window.get(), Qt::Key(letter.toUpper().unicode()),
                            QString(letter.toLower()), Qt::AltModifier);
    }

    // The buttons of the left column: the window's own, outside the tab frames.
    QList<QAbstractButton*> LeftColumnButtons() const {
        QList<QAbstractButton*> buttons;
        auto* tabs = m_window->findChild<QWidget*>("fraTab0")->parentWidget();
        for (QAbstractButton* button : m_window->findChildren<QAbstractButton*>()) {
            if (!tabs->isAncestorOf(button) && button->isVisibleTo(m_window.get()))
                buttons << button;
        }
        return buttons;
    }

  private slots:
    void initTestCase() { pf::ui::ApplyLook(*qApp); }
    void init() {
        MakeFolder();
        QVERIFY(OpenWindow());
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        // A run enables the three result buttons, so that they are Tab stops as well.
        QTest::mouseClick(Get("cmdFilter"), Qt::LeftButton);
        m_messages->Clear();
    }
    void cleanup() { CloseAll(); }

    void tabVisitsTheLeftColumnThenTheScreenInReadingOrder_data() {
        QTest::addColumn<int>("tab");
        QTest::addColumn<int>("page");
        QTest::addColumn<QStringList>("screen");
        const QStringList pageButtons = {"cmdFilterTab0", "cmdFilterTab1", "cmdFilterTab2",
                                         "cmdFilterTab3", "cmdFilterTab4", "cmdFilterTab5"};
        QTest::newRow("Директории")
            << 0 << -1
            << QStringList{"txtDirSource", "cmdChoiceSource", "chkCopyDoubled", "chkMoveFiles",
                           "txtDirTarget", "cmdChoiceTarget", "cboFormat", "chkPackFB2",
                           "chkConvertEPUB",
                           // "Каталог за четци": the chosen option, then row by row
                           "optCatalogueLocal", "txtCataloguePort", "txtCataloguePassword",
                           "cmdCatalogue", "txtCatalogueAddress"};
        QStringList templates = {"txtInput",  "chkInputTransliterate",  "chkInputSpaceReplace",
                                 "txtOutput", "chkOutputTransliterate", "chkOutputSpaceReplace"};
        // The tag table row by row: left tag, then right tag.
        for (const int tag : {0, 17, 1, 6, 2, 8, 15, 9, 18, 10, 3, 11, 4, 12, 5, 13, 16, 14, 7, 19})
            templates << QString("lblTag%1").arg(tag);
        QTest::newRow("Оформление") << 1 << -1 << templates;
        QTest::newRow("Автор и преводач")
            << 2 << 0 << pageButtons + QStringList{"txtAuthor",  "txtAuthorNot",  "txtCountry",
                                                   "cmdCountry", "txtCountryNot", "cmdCountryNot",
                                                   "txtTrans",   "txtTransNot"};
        QTest::newRow("Поредица и заглавие")
            << 2 << 1
            << pageButtons +
                   QStringList{"txtSerie", "txtSerieNot", "chkSerieAll", "txtTitle", "txtTitleNot"};
        QTest::newRow("Форма и етикет")
            << 2 << 2 << pageButtons + QStringList{"txtType",     "cmdType",     "txtTypeNot",
                                                   "cmdTypeNot",  "txtLabel",    "cmdGenre",
                                                   "txtLabelNot", "cmdGenreNot", "lblLabels"};
        QTest::newRow("Година") << 2 << 3
                                << pageButtons + QStringList{"txtYear", "txtYearNot",
                                                             "txtAddedBegin", "txtAddedEnd"};
        QTest::newRow("Номер") << 2 << 4
                               << pageButtons + QStringList{"txtBookNumber", "txtBookNumberNot",
                                                            "txtNumber", "txtNumberNot"};
        QTest::newRow("Оценка") << 2 << 5
                                << pageButtons +
                                       QStringList{"txtRating", "txtRatingNot", "txtVotes"};
    }
    void tabVisitsTheLeftColumnThenTheScreenInReadingOrder() {
        QFETCH(int, tab);
        QFETCH(int, page);
        QFETCH(QStringList, screen);
        // Below every filter page: the saved filters (with none saved, only these two act).
        if (tab == 2)
            screen << "cboSavedFilters"
                   << "cmdSaveFilter";
        ShowScreen(tab, page);
        const QStringList leftColumn = {"lblPavrenta", "cmdTab0",        "cmdTab1",       "cmdTab2",
                                        "cmdFilter",   "cmdClearFilter", "cmdShowResult", "cmdList",
                                        "cmdCopy",     "cmdNames",       "cmdExit"};
        const QStringList walked = TabWalk();
        QCOMPARE(walked, leftColumn + screen);

        // Beyond the names: on the screen each stop lies after the one before, as text is read.
        QRect before;
        for (const QString& name : screen) {
            QWidget* stop = Get<QWidget>(name);
            const QRect place(stop->mapTo(m_window.get(), QPoint(0, 0)), stop->size());
            if (before.isValid()) {
                const bool later = OnOneLine(before, place) ? place.left() > before.left()
                                                            : place.top() >= before.bottom();
                QVERIFY2(later, qPrintable(name));
            }
            before = place;
        }
    }

    // On a screen too small for the window its content scrolls; Tab keeps its path and brings
    // the stop it reaches into view.
    void tabKeepsItsOrderWhenTheContentScrolls() {
        ShowScreen(2, 2);
        const QStringList before = TabWalk();
        pf::ui::FitInside(m_window.get(), QRect(0, 0, 480, 360));
        auto* area = m_window->findChild<QScrollArea*>("scrollFit");
        QVERIFY(area != nullptr);
        QCOMPARE(TabWalk(), before);
        Get<QWidget>("cmdGenreNot")->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(FocusedName(), QString("lblLabels"));
        QWidget* link = Get<QWidget>("lblLabels");
        const QPoint centre = link->mapTo(area->viewport(), link->rect().center());
        QVERIFY(area->viewport()->rect().contains(centre));
    }

    // The window opens with the focus on the filter button, so Enter applies the filter.
    void opensWithTheFocusOnTheFilterButton() {
        m_window.reset();
        QVERIFY(OpenWindow());
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        QCOMPARE(FocusedName(), QString("cmdFilter"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(m_messages->Shown().size(), size_t(1));
        QVERIFY(m_messages->Shown().front().text.find("произведени") != std::string::npos);
    }

    // Space or Enter on a "..." label opens its picker for its field, as a click does.
    void keysOnAPickerLabelOpenItsPicker_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("Space on cmdCountry")
            << "cmdCountry" << 0 << int(Qt::Key_Space) << "txtCountry"
            << "bg, us, ru";
        QTest::newRow("Enter on cmdCountryNot")
            << "cmdCountryNot" << 0 << int(Qt::Key_Return) << "txtCountryNot"
            << "bg, us, ru";
        QTest::newRow("Space on cmdTypeNot")
            << "cmdTypeNot" << 2 << int(Qt::Key_Space) << "txtTypeNot"
            << "роман, разказ";
        QTest::newRow("Enter on cmdGenre") << "cmdGenre" << 2 << int(Qt::Key_Enter) << "txtLabel"
                                           << "научна фантастика, хумор, класика";
    }
    void keysOnAPickerLabelOpenItsPicker() {
        QFETCH(QString, label);
        QFETCH(int, page);
        QFETCH(int, key);
        QFETCH(QString, field);
        QFETCH(QString, chosen);
        ShowScreen(2, page);
        auto* dots = Get<QLabel>(label);
        dots->setFocus(Qt::TabFocusReason);
        QVERIFY(dots->hasFocus());
        QString opened;
        pf::test::WhenModal([&](QWidget* modal) {
            opened = modal->objectName();
            QTest::mouseClick(modal->findChild<QPushButton*>("cmdAll"), Qt::LeftButton);
            QTest::keyClick(modal->findChild<QListWidget*>("lstCountry"), Qt::Key_Return);
        });
        QTest::keyClick(dots, Qt::Key(key));
        QCOMPARE(opened, QString("frmCountry"));
        QCOMPARE(Field(qPrintable(field))->text(), chosen);
        QVERIFY(m_messages->Shown().empty());  // Enter reached the label, not the filter run
    }

    // The other click labels take the keyboard too: the folder choosers, the links, the tags.
    void keysOnFolderChoosersLinksAndTags() {
        QString chooser;
        pf::test::WhenModal([&](QWidget* modal) {
            chooser = modal->objectName();
            QTest::keyClick(modal, Qt::Key_Escape);
        });
        Get<QLabel>("cmdChoiceTarget")->setFocus(Qt::TabFocusReason);
        QTest::keyClick(Get<QLabel>("cmdChoiceTarget"), Qt::Key_Space);
        QCOMPARE(chooser, QString("frmDirectory"));
        QVERIFY(m_window->isVisible());  // Esc closed the chooser, not the main window
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));

        QStringList opened;
        pf::ui::MainWindow::SetLinkOpener([&](const QString& address) { opened << address; });
        Get<QLabel>("lblPavrenta")->setFocus(Qt::TabFocusReason);
        QTest::keyClick(Get<QLabel>("lblPavrenta"), Qt::Key_Return);
        pf::ui::MainWindow::SetLinkOpener({});
        QCOMPARE(opened, QStringList{QString::fromStdString(m_settings.libraryAddress)});
        QVERIFY(m_messages->Shown().empty());

        ShowScreen(1, -1);
        auto* output = Get<QComboBox>("txtOutput");
        output->setFocus(Qt::TabFocusReason);
        output->setEditText("<ID>");
        Get<QLabel>("lblTag3")->setFocus(Qt::TabFocusReason);
        QTest::keyClick(Get<QLabel>("lblTag3"), Qt::Key_Space);
        QCOMPARE(output->currentText(), QString("<ID><FL>"));
        // A mouse click on a label never takes the focus from where the caret is.
        output->setFocus(Qt::MouseFocusReason);
        QTest::mouseClick(Get<QLabel>("lblTag0"), Qt::LeftButton);
        QCOMPARE(FocusedName(), QString("txtOutput"));
    }

    // The frame the style draws around a focused button shows on a focused label too.
    void aFocusedLabelShowsTheFocusFrame() {
        auto* dots = Get<QLabel>("cmdChoiceSource");
        const auto framePixels = [](const QImage& image) {
            int count = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    count += image.pixelColor(x, y) == pf::ui::kFocusColour ? 1 : 0;
            return count;
        };
        Get("cmdTab0")->setFocus(Qt::TabFocusReason);
        const int without = framePixels(dots->grab().toImage());
        dots->setFocus(Qt::TabFocusReason);
        const int with = framePixels(dots->grab().toImage());
        QCOMPARE(without, 0);
        // Most of the border: at least both long sides.
        QVERIFY2(with >= 2 * (dots->width() - 4), qPrintable(QString::number(with)));
    }

    // Every screen is the left column with one tab (the filter tab with one page): every button
    // of the column and every page button has an Alt letter, and no letter is there twice.
    void altLettersNeverClashOnAScreen() {
        for (int tab = 0; tab < pf::ui::kTabCount; ++tab) {
            for (int page = tab == 2 ? 0 : -1; page < (tab == 2 ? pf::kFilterPages : 0); ++page) {
                ShowScreen(tab, page);
                const QString screen = QString("tab %1 page %2").arg(tab).arg(page);
                QMap<QChar, QString> owners;
                for (QWidget* widget : m_window->findChildren<QWidget*>()) {
                    if (!widget->isVisibleTo(m_window.get()))
                        continue;
                    const QChar letter = Mnemonic(CaptionOf(widget));
                    if (letter.isNull())
                        continue;
                    QVERIFY2(!owners.contains(letter),
                             qPrintable(screen + ": " + owners.value(letter) + " and " +
                                        widget->objectName() + " share " + letter));
                    owners.insert(letter, widget->objectName());
                }
                QList<QAbstractButton*> needed = LeftColumnButtons();
                for (int i = 0; tab == 2 && i < pf::kFilterPages; ++i)
                    needed << Get(QString("cmdFilterTab%1").arg(i));
                for (const QAbstractButton* button : needed)
                    QVERIFY2(!Mnemonic(button->text()).isNull(),
                             qPrintable(screen + ": " + button->objectName()));
            }
        }
        // The "&" only marks the letter: the caption drawn is the one the window always had.
        QCOMPARE(pf::ui::DrawnCaption(Get("cmdExit")->text()), QString("Изход"));
        QCOMPARE(pf::ui::DrawnCaption(Get("cmdFilterTab3")->text()), QString("Година"));
        QCOMPARE(pf::ui::DrawnCaption("Илков && Петров"), QString("Илков & Петров"));
    }

    // Alt with a button's letter acts as its click: a tab or page comes forward, the run, the
    // clearing, the list, the export and the exit happen.
    void altLetterActsAsTheButtonsClick_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("tab");  // the tab in front before the key
        QTest::newRow("tab Оформление") << "cmdTab1" << 0;
        QTest::newRow("tab Филтър") << "cmdTab2" << 1;
        QTest::newRow("tab Директории") << "cmdTab0" << 2;
        QTest::newRow("page Година") << "cmdFilterTab3" << 2;
        QTest::newRow("page Оценка") << "cmdFilterTab5" << 2;
        QTest::newRow("filter run") << "cmdFilter" << 0;
        QTest::newRow("clearing") << "cmdClearFilter" << 1;
        QTest::newRow("result list") << "cmdShowResult" << 0;
        QTest::newRow("list export") << "cmdList" << 2;
        QTest::newRow("copy") << "cmdCopy" << 0;
        QTest::newRow("exit") << "cmdExit" << 1;
    }
    void altLetterActsAsTheButtonsClick() {
        QFETCH(QString, button);
        QFETCH(int, tab);
        ShowScreen(tab, tab == 2 ? 0 : -1);
        Field("txtAuthor")->setText("азаров");
        QTest::mouseClick(Get("cmdFilter"), Qt::LeftButton);
        m_messages->Clear();
        QAbstractButton* pressed = Get(button);
        const QChar letter = Mnemonic(pressed->text());
        QVERIFY(!letter.isNull());
        QSignalSpy exited(m_window.get(), &pf::ui::MainWindow::exited);
        QSignalSpy clicked(pressed, &QAbstractButton::clicked);
        if (button == "cmdCopy")  // the transfer itself is the progress window's tests' part
            disconnect(pressed, &QAbstractButton::clicked, m_window.get(), nullptr);
        QString modal;
        QTimer* watch = pf::test::WhenModal([&](QWidget* window) {
            modal = window->objectName();
            QTest::keyClick(window, Qt::Key_Escape);
        });

        PressAlt(letter);
        if (button.startsWith("cmdTab")) {
            const int index = button.right(1).toInt();
            QTRY_COMPARE(m_window->FrontTab(), index);
            QCOMPARE(ButtonColour(pressed), kFrontColour);
        } else if (button.startsWith("cmdFilterTab")) {
            QTRY_COMPARE(m_window->FrontFilterPage(), button.right(1).toInt());
            QCOMPARE(ButtonColour(pressed), kFrontColour);
        } else if (button == "cmdFilter") {
            QTRY_COMPARE(m_messages->Shown().size(), size_t(1));
            QVERIFY(m_messages->Shown().front().text.starts_with("2 произведения"));
        } else if (button == "cmdClearFilter") {
            QTRY_COMPARE(Field("txtAuthor")->text(), QString());
        } else if (button == "cmdShowResult") {
            QTRY_COMPARE(modal, QString("frmResult"));
        } else if (button == "cmdList") {
            QTRY_COMPARE(m_messages->Shown().size(), size_t(1));
            QCOMPARE(m_messages->Shown().front().text,
                     std::string("Списъкът е експортиран във файл \"pavrenta.filter.log\""));
            QVERIFY(m_folder->ReadText("pavrenta.filter.log").find("Фабриката") !=
                    std::string::npos);
        } else if (button == "cmdCopy") {
            QTRY_COMPARE(clicked.count(), 1);
        } else if (button == "cmdExit") {
            QTRY_COMPARE(exited.count(), 1);
        }
        if (modal.isEmpty())
            delete watch;
    }

    // A refused date brings the page "Година" forward with its button marked, as a click on
    // it would, from wherever the user was; the caret waits in the first date.
    void wrongDateBringsTheYearPageForwardMarked_data() {
        QTest::addColumn<int>("tab");
        QTest::addColumn<int>("page");
        QTest::newRow("from Директории, page 0 behind") << 0 << 0;
        QTest::newRow("from Оформление, page 5 behind") << 1 << 5;
        QTest::newRow("from the filter tab, page 1") << 2 << 1;
    }
    void wrongDateBringsTheYearPageForwardMarked() {
        QFETCH(int, tab);
        QFETCH(int, page);
        m_window->ShowFilterPage(page);
        m_window->ShowTab(tab);
        Field("txtAddedEnd")->setText("32.13.2011");
        PressAlt(Mnemonic(Get("cmdFilter")->text()));
        QTRY_COMPARE(m_messages->Shown().size(), size_t(1));
        QCOMPARE(m_messages->Shown().front().title, std::string("Грешка"));
        QCOMPARE(m_window->FrontTab(), 2);
        QCOMPARE(m_window->FrontFilterPage(), 3);
        for (int i = 0; i < pf::ui::kTabCount; ++i)
            QCOMPARE(ButtonColour(Get(QString("cmdTab%1").arg(i))),
                     i == 2 ? kFrontColour : kButtonColour);
        for (int i = 0; i < pf::kFilterPages; ++i)
            QCOMPARE(ButtonColour(Get(QString("cmdFilterTab%1").arg(i))),
                     i == 3 ? kFrontColour : kButtonColour);
        QCOMPARE(FocusedName(), QString("txtAddedBegin"));
    }
};

QTEST_MAIN(MainWindowKeysTest)
#include "main_window_keys_test.moc"
