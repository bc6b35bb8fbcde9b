/*
 * Drives the country, type and genre pickers and the folder chooser through simulated clicks and
 * keys, and checks what ends up in the main window's text fields. The pickers are modal, so each
 * test arms a callback first and then clicks the label that opens the window; the callback works
 * inside it and closes it, and the click returns afterwards. Values seen inside are kept in locals
 * and mostly compared after that return. The last test shows a chooser without a modal loop,
 * because it needs to look at the window after the click.
 */
#include <QDir>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <memory>

#include "ui/directory_chooser.h"
#include "ui/main_window.h"
#include "ui_fixture.h"

namespace {

// Texts of the checked rows in list order, whatever order they were ticked in, so comparisons also
// pin the row order.
QStringList Ticks(const QListWidget* list) {
    QStringList ticked;
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->checkState() == Qt::Checked)
            ticked << list->item(i)->text();
    }
    return ticked;
}

QStringList Entries(const QListWidget* list) {
    QStringList entries;
    for (int i = 0; i < list->count(); ++i)
        entries << list->item(i)->text();
    return entries;
}

}  // namespace

class PickerTest : public pf::test::WindowTest {
    Q_OBJECT

  private:
    QLineEdit* Field(const char* name) const {
        return m_window->findChild<QLineEdit*>(QString::fromLatin1(name));
    }
    // Clicks the picker label and runs `inPicker` on the open picker; what it saw is returned.
    struct Seen {
        // If the picker never opens, the lists stay empty and `current` stays -1, which is also
        // what QListWidget reports when no row is current.
        QStringList entries, ticks;
        int current = -1;
    };
    // The callback has to be armed before the click, because the click does not return until the
    // picker is closed. `inPicker` must therefore end by closing it, through a button or a key. It
    // may use references to the caller's locals, since it runs before Pick returns.
    Seen Pick(const char* label, const std::function<void(QWidget*)>& inPicker) {
        Seen seen;
        pf::test::WhenModal([&](QWidget* picker) {
            auto* list = picker->findChild<QListWidget*>("lstCountry");
            // Taken before `inPicker` runs, so the result shows the picker as it opened, not as
            // the steps left it.
            seen = {Entries(list), Ticks(list), list->currentRow()};
            inPicker(picker);
        });
        QTest::mouseClick(m_window->findChild<QLabel*>(QString::fromLatin1(label)), Qt::LeftButton);
        return seen;
    }
    static void Press(QWidget* picker, const char* button) {
        QTest::mouseClick(picker->findChild<QPushButton*>(QString::fromLatin1(button)),
                          Qt::LeftButton);
    }
    // Sets the check state directly instead of clicking the box, so it does not depend on where
    // the row is drawn. `entry` is a zero-based row and must exist.
    static void Tick(QWidget* picker, int entry, bool on) {
        picker->findChild<QListWidget*>("lstCountry")
            ->item(entry)
            ->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }

  private slots:
    // Qt Test runs this before each test function and again for each data row, so files and fields
    // changed by one row do not reach the next. The folder chooser test moves on to tab 0 itself.
    void init() {
        MakeFolder();
        QVERIFY(OpenWindow());
        m_window->ShowTab(2);
    }
    void cleanup() { CloseAll(); }

    // The list shows the section's values while the field holds its keys. "ru ,  bg" has uneven
    // spaces and the reverse order; both keys are still recognised, and closing writes "bg, ru"
    // because bg stands before ru in the list. The setting has to follow the field.
    void nationalityPickerShowsValuesTicksAndWritesKeysInSectionOrder() {
        m_settings.criteria.country = "ru ,  bg";
        Field("txtCountry")->setText("ru ,  bg");
        const Seen seen = Pick("cmdCountry", [](QWidget* p) { Press(p, "cmdClose"); });
        QCOMPARE(seen.entries, (QStringList{"България", "САЩ", "Русия"}));
        QCOMPARE(seen.ticks, (QStringList{"България", "Русия"}));
        QCOMPARE(seen.current, 0);
        QCOMPARE(Field("txtCountry")->text(), QString("bg, ru"));
        QCOMPARE(m_settings.criteria.country, std::string("bg, ru"));
        QVERIFY(Field("txtCountry")->isReadOnly());
    }

    // Row 0 is "роман" and row 1 is "разказ". In the first case "разказ" starts ticked, tick0 adds
    // "роман", and the result comes out in list order: "роман, разказ". In the last case "ром" is
    // shorter than "роман" and ticks nothing, so tick1 and Enter leave "разказ" alone.
    void pickerButtonsDecideWhatIsWritten_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("after");
        QTest::newRow("tick one more")
            << "разказ" << QStringList{"tick0", "cmdClose"} << "роман, разказ";
        QTest::newRow("Избор всички") << "" << QStringList{"cmdAll", "cmdClose"} << "роман, разказ";
        QTest::newRow("Избор нищо empties the field")
            << "роман" << QStringList{"cmdNone", "cmdClose"} << "";
        QTest::newRow("Отказ keeps the field after ticks changed")
            << "ром" << QStringList{"cmdNone", "tick1", "Command1"} << "ром";
        QTest::newRow("Esc keeps the field") << "ром" << QStringList{"cmdAll", "Esc"} << "ром";
        QTest::newRow("Enter chooses; a shorter text ticks nothing")
            << "ром" << QStringList{"tick1", "Enter"} << "разказ";
    }
    void pickerButtonsDecideWhatIsWritten() {
        QFETCH(QString, before);
        QFETCH(QStringList, steps);
        QFETCH(QString, after);
        m_window->ShowFilterPage(2);
        Field("txtType")->setText(before);
        Pick("cmdType", [&](QWidget* picker) {
            for (const QString& step : steps) {
                // "tick1" becomes row 1: the digits start after the four letters. A step that is
                // neither a tick nor a key is taken as the object name of a button.
                if (step.startsWith("tick"))
                    Tick(picker, step.mid(4).toInt(), true);
                else if (step == "Esc")
                    QTest::keyClick(picker, Qt::Key_Escape);
                else if (step == "Enter")
                    QTest::keyClick(picker->findChild<QListWidget*>("lstCountry"), Qt::Key_Return);
                else
                    Press(picker, step.toLatin1().constData());
            }
        });
        QCOMPARE(Field("txtType")->text(), after);
    }

    // An entry starts ticked when its text occurs anywhere in the field, ignoring case:
    // "ХУМОРИСТИЧНА" contains "хумор", but "научна фантастика" does not occur in the first text.
    // In the second, neither the "!" nor the words after an entry prevent a match, and the ticks
    // come back in list order. Both pickers are cancelled, as only the opening state matters.
    void entryContainedInTheFieldStartsTicked() {
        Field("txtLabel")->setText("ХУМОРИСТИЧНА ФАНТАСТИКА");
        const Seen seen = Pick("cmdGenre", [](QWidget* p) { Press(p, "Command1"); });
        QCOMPARE(seen.ticks, QStringList{"хумор"});
        Field("txtLabelNot")->setText("хумор, класика!научна фантастика и още");
        const Seen again = Pick("cmdGenreNot", [](QWidget* p) { Press(p, "Command1"); });
        QCOMPARE(again.ticks, (QStringList{"научна фантастика", "хумор", "класика"}));
    }

    void missingOrEmptySectionShowsNothing_data() {
        QTest::addColumn<QString>("mainIni");
        QTest::newRow("no such section") << "[Country]\nbg=България\n";
        QTest::newRow("empty section") << "[Type]\n\n[Label]\n1=хумор\n";
        QTest::newRow("line without =") << "[Type]\nроман\n";
        QTest::newRow("no main INI file") << "";
    }
    void missingOrEmptySectionShowsNothing() {
        QFETCH(QString, mainIni);
        // An empty `mainIni` stands for no file at all. The window is already open at this point,
        // so the picker has to go by the file as it is when the label is clicked.
        if (mainIni.isEmpty())
            QVERIFY(QFile::remove(
                QString::fromStdString(m_folder->Dir().path() / "pavrenta.filter.ini")));
        else
            m_folder->WriteMainIni(mainIni.toStdString());
        Field("txtType")->setText("роман");
        bool shown = false;
        // Closing an unexpected window lets the click return, so the test fails on `shown` instead
        // of hanging.
        QTimer* watcher = pf::test::WhenModal([&](QWidget* modal) {
            shown = true;
            modal->close();
        });
        QTest::mouseClick(m_window->findChild<QLabel*>("cmdType"), Qt::LeftButton);
        QVERIFY(!shown);
        // The callback has not fired when this line is reached, so the watcher is removed here
        // before it can catch a window of a later test.
        delete watcher;
        QCOMPARE(Field("txtType")->text(), QString("роман"));
    }

    // "Избор" takes the highlighted folder; the chooser opens at the field's folder.
    void folderChooserGivesTheHighlightedFolder_data() {
        // `taken` is relative to the folder in the field. An empty value means that folder itself,
        // and "unchanged" means the chooser was left without a choice; both expect the same text.
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("taken");
        QTest::newRow("Избор on a highlighted folder") << "cmdOk"
                                                       << "marked";
        QTest::newRow("Enter on a highlighted folder") << "Enter"
                                                       << "marked";
        QTest::newRow("Избор with nothing highlighted") << "open"
                                                        << "";
        QTest::newRow("a typed path") << "typed"
                                      << "marked/only";
        QTest::newRow("the system's dialog") << "system"
                                             << "marked/only";
        QTest::newRow("Затвори") << "cmdCancel"
                                 << "unchanged";
        QTest::newRow("Esc") << "Esc"
                             << "unchanged";
        QTest::newRow("title bar close") << "close"
                                         << "unchanged";
    }
    void folderChooserGivesTheHighlightedFolder() {
        QFETCH(QString, how);
        QFETCH(QString, taken);
        m_window->ShowTab(0);
        const QString open = QString::fromStdString(m_folder->Dir().path().string());
        QDir(open).mkpath("marked/only");
        Field("txtDirTarget")->setText(open);
        QString systemStart;
        // Stands in for the system's dialog: it notes the folder it was asked to start in and
        // answers with a fixed one. It refers to locals of this test, so it is taken out again
        // after the click.
        pf::ui::DirectoryChooser::SetSystemDialog([&](QWidget*, const QString& start) {
            systemStart = start;
            return open + "/marked/only";
        });
        pf::test::WhenModal([&](QWidget* modal) {
            auto* chooser = qobject_cast<pf::ui::DirectoryChooser*>(modal);
            QVERIFY(chooser != nullptr);
            QCOMPARE(chooser->OpenFolder(), open);
            auto* tree = chooser->findChild<QTreeView*>("Dir1");
            auto* model = qobject_cast<QFileSystemModel*>(tree->model());
            // The field's folder is already the current row, which is why "Избор" without a
            // further selection gives that folder back.
            QCOMPARE(tree->currentIndex(), model->index(open));
            if (how == "cmdOk" || how == "Enter")
                tree->setCurrentIndex(model->index(open + "/marked"));
            if (how == "Enter")
                QTest::keyClick(chooser->findChild<QPushButton*>("cmdOk"), Qt::Key_Return);
            else if (how == "Esc")
                QTest::keyClick(chooser, Qt::Key_Escape);
            else if (how == "close")
                chooser->close();
            else if (how == "typed") {
                auto* path = chooser->findChild<QLineEdit*>("txtPath");
                // The field is emptied first so that the typed path does not join text already
                // there.
                path->clear();
                pf::test::TypeText(path, open + "/marked/only");
                QTest::keyClick(path, Qt::Key_Return);
            } else if (how == "system")
                QTest::mouseClick(chooser->findChild<QPushButton*>("cmdSystemDialog"),
                                  Qt::LeftButton);
            else if (how == "open")
                QTest::mouseClick(chooser->findChild<QPushButton*>("cmdOk"), Qt::LeftButton);
            else
                QTest::mouseClick(chooser->findChild<QPushButton*>(how), Qt::LeftButton);
        });
        QTest::mouseClick(m_window->findChild<QLabel*>("cmdChoiceTarget"), Qt::LeftButton);
        pf::ui::DirectoryChooser::SetSystemDialog({});
        const QString expected = taken == "unchanged" ? open
                                 : taken.isEmpty()    ? open
                                                      : open + "/" + taken;
        QCOMPARE(Field("txtDirTarget")->text(), expected);
        if (how == "system")
            QCOMPARE(systemStart, open);
    }

    // A typed folder that does not exist is refused with a message; the chooser stays open.
    void folderChooserRefusesATypedFolderThatIsNotThere() {
        pf::test::MessageLog messages;
        const QString open = QString::fromStdString(m_folder->Dir().path().string());
        pf::ui::DirectoryChooser chooser(open + "/gone/deeper");
        QCOMPARE(chooser.OpenFolder(), open);  // the nearest folder that exists
        chooser.show();
        auto* path = chooser.findChild<QLineEdit*>("txtPath");
        path->setText(open + "/gone");
        QTest::mouseClick(chooser.findChild<QPushButton*>("cmdOk"), Qt::LeftButton);
        QVERIFY(chooser.isVisible());
        QCOMPARE(messages.Shown().size(), size_t(1));
        QVERIFY(messages.Shown().front().text.find("не съществува") != std::string::npos);
    }
};

QTEST_MAIN(PickerTest)
#include "picker_test.moc"
