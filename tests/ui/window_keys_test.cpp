// The windows as a keyboard user and a small screen meet them: the Tab order, Bulgarian
// standard buttons, the statistics window's ways on, a second start's raise, and windows that
// fit the available area.
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHelpEvent>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>
#include <filesystem>
#include <memory>
#include <thread>

#include "filter/filter_run.h"
#include "platform/paths.h"
#include "transfer/transfer_run.h"
#include "ui/country_picker.h"
#include "ui/directory_chooser.h"
#include "ui/look.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/progress_window.h"
#include "ui/result_window.h"
#include "ui/single_instance.h"
#include "ui/startup.h"
#include "ui/startup_window.h"
#include "ui/statistics_window.h"
#include "ui_fixture.h"

namespace {

// The object names of the widgets that Tab visits, from the first one on.
QStringList TabOrder(QWidget* window) {
    QStringList names;
    QWidget* first = nullptr;
    // The focus chain is a ring through the window's widgets, focusable or not. The walk starts
    // after the window and ends when it is back at the window or at the first stop found, so it
    // can't go round for ever.
    for (QWidget* widget = window->nextInFocusChain(); widget != window && widget != first;
         widget = widget->nextInFocusChain()) {
        // isVisibleTo(window) asks whether the widget would show if the window did, so a window
        // can be checked without being shown. Testing the TabFocus bit also accepts StrongFocus
        // and WheelFocus, which include it.
        if (!(widget->focusPolicy() & Qt::TabFocus) || !widget->isVisibleTo(window) ||
            !widget->isEnabled() || widget->window() != window)
            continue;
        if (first == nullptr)
            first = widget;
        // Inner parts of a compound widget (a viewport, an editable box's line) are not stops.
        if (!widget->objectName().isEmpty())
            names << widget->objectName();
    }
    return names;
}

QStringList ButtonTexts(QWidget* dialog) {
    QStringList texts;
    for (const QAbstractButton* button : dialog->findChildren<QAbstractButton*>())
        texts << button->text();
    return texts;
}

}  // namespace

// Each test, and each row of a _data table, starts from a folder, catalogue and settings that
// init() makes new. Tests build the windows they need themselves. Where a message may come up,
// they put a recorder or hook in first or catch the real box with WhenModal.
class WindowKeysTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<pf::test::ProgramFolder> m_folder;
    pf::Catalogue m_catalogue;
    pf::Settings m_settings;

  private slots:
    // Runs once before the first test. Nothing else here sets up the application, so the Bulgarian
    // texts of Qt's own buttons checked below depend on it.
    void initTestCase() { pf::ui::ApplyLook(*qApp); }
    void init() {
        m_folder = std::make_unique<pf::test::ProgramFolder>();
        m_folder->WriteIndex(pf::test::ProgramFolder::SmallLibrary());
        m_folder->WriteMainIni(pf::test::ProgramFolder::SmallMainIni());
        m_catalogue = pf::Catalogue{};
        // Only the program folder and the works are filled in. Unlike OpenMainWindow, this reads
        // the index alone, so the rest of the catalogue keeps its defaults.
        m_catalogue.programFolder = m_folder->Internal();
        m_catalogue.works = std::move(*pf::LoadIndex(m_catalogue.programFolder));
        m_settings = pf::Settings{};
    }
    void cleanup() { m_folder.reset(); }

    void tabVisitsEveryControlInReadingOrder() {
        // Held by a pointer so that the recorder can be dropped halfway, before the part that
        // needs real message boxes.
        auto quiet = std::make_unique<pf::test::MessageLog>();
        pf::ui::CountryPicker picker;
        picker.AddEntry("България", false);
        QCOMPARE(TabOrder(&picker),
                 QStringList({"lstCountry", "cmdClose", "cmdAll", "cmdNone", "Command1"}));

        pf::ui::DirectoryChooser chooser(QString::fromStdString(m_folder->Dir().path().string()));
        QCOMPARE(TabOrder(&chooser), QStringList({"txtPath", "Drive1", "Dir1", "cmdOk", "cmdCancel",
                                                  "cmdSystemDialog"}));

        pf::ui::ResultWindow result(m_catalogue, m_settings, [](const QString&) {});
        QCOMPARE(TabOrder(&result),
                 QStringList({"lstTexts", "cmdOpenText", "cmdExport", "Command2", "cboFormat",
                              "optSort0", "optSort1", "optSort2", "optSort3", "optSort4",
                              "optSort5", "optSort6", "optSort7", "cmdExit"}));

        pf::ui::StatisticsWindow withLog(pf::TransferStatistics{1, 2, 1, 1}, "/tmp", "/tmp/x.err");
        QCOMPARE(TabOrder(&withLog), QStringList({"cmdOpenFolder", "cmdOpenLog", "cmdClose"}));
        // The log button is a stop only when there is a log: an empty log path takes cmdOpenLog
        // out of the order.
        pf::ui::StatisticsWindow withoutLog(pf::TransferStatistics{1, 0, 0, 0}, "/tmp", "");
        QCOMPARE(TabOrder(&withoutLog), QStringList({"cmdOpenFolder", "cmdClose"}));

        pf::ui::ProgressWindow progress(m_catalogue, m_settings);
        QCOMPARE(TabOrder(&progress), QStringList({"cmdStop"}));

        quiet.reset();  // the message boxes themselves, this time
        for (const auto buttons : {pf::ui::MessageButtons::YesNo, pf::ui::MessageButtons::Ok}) {
            QStringList order;
            QString focused;
            // Set up before ShowMessage, which blocks until the box closes; Escape closes it and
            // lets the loop go on. The captured locals belong to this round and outlive the call.
            pf::test::WhenModal([&](QWidget* modal) {
                order = TabOrder(modal);
                if (auto* box = qobject_cast<QMessageBox*>(modal); box && box->defaultButton())
                    focused = box->defaultButton()->objectName();
                QTest::keyClick(modal, Qt::Key_Escape);
            });
            pf::ui::ShowMessage(nullptr, {"Въпрос", "Заглавие", pf::MessageIcon::Question},
                                buttons);
            if (buttons == pf::ui::MessageButtons::YesNo) {
                QCOMPARE(order, QStringList({"cmdYes", "cmdNo"}));
                QCOMPARE(focused, QString("cmdYes"));
            } else {
                QCOMPARE(order, QStringList({"cmdOk"}));
            }
        }
    }

    // No "OK", "Cancel" or other English button text in any dialog a user meets.
    void standardButtonsAreBulgarian_data() {
        QTest::addColumn<QString>("dialog");
        QTest::newRow("message") << "message";
        QTest::newRow("question") << "question";
        QTest::newRow("input box") << "input";
        QTest::newRow("Qt's folder dialog") << "folder dialog";
    }
    void standardButtonsAreBulgarian() {
        QFETCH(QString, dialog);
        QStringList texts;
        // Reads the buttons while the dialog is up, then ends it with Escape so that the blocking
        // call below returns.
        pf::test::WhenModal([&](QWidget* modal) {
            texts = ButtonTexts(modal);
            QTest::keyClick(modal, Qt::Key_Escape);
        });
        if (dialog == "folder dialog") {
            QFileDialog folders(nullptr, "Избор на директория", QDir::tempPath());
            folders.setFileMode(QFileDialog::Directory);
            // A native folder dialog has no Qt buttons to read, so Qt's own is asked for.
            folders.setOption(QFileDialog::DontUseNativeDialog);
            folders.exec();
        } else if (dialog == "input")
            (void)pf::ui::AskText(nullptr,
                                  {"Оформление на имената за списък:", "Оформление", "<ID>"});
        else
            pf::ui::ShowMessage(
                nullptr, {"Текст", "Заглавие", pf::MessageIcon::Information},
                dialog == "question" ? pf::ui::MessageButtons::YesNo : pf::ui::MessageButtons::Ok);
        texts.removeAll(QString());  // the folder dialog's tool buttons show only icons
        // Without this an empty list would pass the loop below unchecked.
        QVERIFY(!texts.isEmpty());
        for (const QString& text : texts) {
            // The & that marks a shortcut goes first, so &OK is still found as OK.
            const QString plain = QString(text).remove('&');
            // Whole texts are compared, in any letter case, so a short word such as No isn't found
            // inside a longer text.
            for (const char* english : {"OK", "Cancel", "Yes", "No", "Close", "Choose", "Open"})
                QVERIFY2(plain.compare(QLatin1String(english), Qt::CaseInsensitive) != 0,
                         qPrintable(texts.join('|')));
        }
    }

    // Qt's own texts come from its Bulgarian translation.
    void qtsOwnTextsAreTranslated() {
        QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        QCOMPARE(box.button(QDialogButtonBox::Cancel)->text(), QString("Отказ"));
        QCOMPARE(box.button(QDialogButtonBox::Ok)->text(), QString("Добре"));
    }

    void statisticsOpenTheFolderAndThisRunsLog() {
        QStringList opened;
        bool starts = true;
        // The opener is static, so it serves both statistics windows of this test. It records the
        // paths in place of opening them, and its result plays the system's success or failure
        // through starts.
        pf::ui::StatisticsWindow::SetOpener([&](const QString& path) {
            opened << path;
            return starts;
        });
        pf::test::MessageLog messages;
        pf::ui::StatisticsWindow window(pf::TransferStatistics{7, 3, 2, 1}, "/home/reader/книги",
                                        "/home/reader/pavrenta.filter.err");
        window.show();
        QTest::mouseClick(window.findChild<QPushButton*>("cmdOpenFolder"), Qt::LeftButton);
        QTest::mouseClick(window.findChild<QPushButton*>("cmdOpenLog"), Qt::LeftButton);
        QCOMPARE(opened, QStringList({"/home/reader/книги", "/home/reader/pavrenta.filter.err"}));
        QVERIFY(messages.Shown().empty());
        QVERIFY(window.isVisible());
        QCOMPARE(window.findChild<QPushButton*>("cmdOpenFolder")->text(),
                 QString("Отваряне на папката"));

        starts = false;  // no opener on the system: said, not hidden
        QTest::mouseClick(window.findChild<QPushButton*>("cmdOpenFolder"), Qt::LeftButton);
        // One message from three clicks: only the failed opening is reported.
        QCOMPARE(messages.Shown().size(), size_t(1));
        QVERIFY(messages.Shown().front().text.find("/home/reader/книги") != std::string::npos);
        // The opener refers to locals of this test, so it is taken out before they go.
        pf::ui::StatisticsWindow::SetOpener({});

        pf::ui::StatisticsWindow clean(pf::TransferStatistics{1, 0, 0, 0}, "/tmp", "");
        // Shown first, because a child of a hidden window is never visible and the check would
        // prove nothing.
        clean.show();
        QVERIFY(!clean.findChild<QPushButton*>("cmdOpenLog")->isVisible());
    }

    // The main window's export runs under the wait cursor; a message on the way gets the
    // ordinary pointer, and nothing is left over afterwards.
    void exportShowsTheWaitCursorButNotOverItsMessages() {
        std::vector<int> shapesAtMessages;
        // A hook of its own instead of a MessageLog, since the cursor has to be read at the moment
        // of the message; -1 stands for no override cursor.
        pf::ui::SetMessageHook([&](const pf::ui::ShownMessage&) {
            const QCursor* cursor = QApplication::overrideCursor();
            shapesAtMessages.push_back(cursor != nullptr ? cursor->shape() : -1);
            return true;
        });
        pf::ui::MainWindow window(m_catalogue, m_settings);
        window.show();
        QTest::mouseClick(window.findChild<QPushButton*>("cmdFilter"), Qt::LeftButton);
        // Messages from the filter run don't count; only those of the list export are looked at.
        shapesAtMessages.clear();
        QTest::mouseClick(window.findChild<QPushButton*>("cmdList"), Qt::LeftButton);
        pf::ui::SetMessageHook({});
        QVERIFY(!shapesAtMessages.empty());
        // Still the wait cursor, because the hook answers in place of the box. The arrow belongs
        // to a real box and is checked below, once the hook is gone.
        QCOMPARE(shapesAtMessages.front(), int(Qt::WaitCursor));
        QVERIFY(QApplication::overrideCursor() == nullptr);

        int shapeOverBox = -1;
        {
            // The braces set the life of the busy cursor: it has to give way to the box, come back
            // after it and be gone at the closing brace.
            const pf::ui::BusyCursor busy;
            pf::test::WhenModal([&](QWidget* modal) {
                shapeOverBox = QApplication::overrideCursor()->shape();
                QTest::keyClick(modal, Qt::Key_Escape);
            });
            pf::ui::ShowMessage(nullptr, {"Текст", "Заглавие", pf::MessageIcon::Information});
            QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        }
        QCOMPARE(shapeOverBox, int(Qt::ArrowCursor));
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

    // A second start reaches the running copy through the socket; its window comes forward.
    void secondStartRaisesTheRunningWindow_data() {
        QTest::addColumn<bool>("staleSocket");
        QTest::newRow("clean start") << false;
        QTest::newRow("socket left by a crashed copy") << true;
    }
    void secondStartRaisesTheRunningWindow() {
        QFETCH(bool, staleSocket);
        const std::string folder = m_folder->Internal();
        if (staleSocket) {
            // A plain file under the socket's name stands for what a crashed copy leaves. The
            // server has to listen in spite of it.
            QFile leftover(pf::ui::InstanceSocketName(folder));
            QVERIFY(leftover.open(QIODevice::WriteOnly));
        }
        pf::test::MessageLog quiet;
        pf::ui::Startup startup(folder, QString(), ".");
        pf::ui::InstanceServer server(folder);
        QVERIFY(server.Listening());
        connect(&server, &pf::ui::InstanceServer::showRequested, &startup,
                &pf::ui::Startup::BringToFront);
        startup.Start();
        // The splash is stepped by hand: with its timer stopped, 101 ticks run at once instead of
        // in real time. The main window is then waited for with QTRY_VERIFY, which keeps the event
        // loop running.
        startup.Splash()->Timer().stop();
        for (int i = 0; i < 101; ++i)
            startup.Splash()->Tick();
        QTRY_VERIFY(startup.Main() != nullptr);
        // Minimised first, so that coming forward is a change the test can see.
        startup.Main()->showMinimized();
        QTRY_VERIFY(startup.Main()->isMinimized());

        bool answered = false;
        // The request waits for its answer, and the server answers from this thread's event loop.
        // Asking from here would block that loop, so a second thread asks while QTRY_VERIFY keeps
        // the loop running.
        std::thread second([&] { answered = pf::ui::AskRunningCopyToShow(folder); });
        QTRY_VERIFY(!startup.Main()->isMinimized());
        // The other thread writes answered, so it is read only after join().
        second.join();
        QVERIFY(answered);
        QTRY_VERIFY(startup.Main()->isActiveWindow());
    }

    // The real program answers a second start's request, and that second start ends at once.
    void theRunningProgramAnswersASecondStart() {
        const QString built = qEnvironmentVariable("PF_BIN_DIR") + "/pavrenta.filter";
        QVERIFY2(QFile::exists(built), qPrintable(built));
        // One resolved path, free of symbolic links, serves both the copied program and the folder
        // name asked for below, so the two agree.
        const std::filesystem::path dir = std::filesystem::canonical(m_folder->Dir().path());
        const QString program = QString::fromStdString((dir / "pavrenta.filter").string());
        QVERIFY(QFile::copy(built, program));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess first;
        first.setProcessEnvironment(environment);
        first.start(program, {});
        QVERIFY(first.waitForStarted());
        const std::string folder = pf::InternalPath(dir.string());
        // The program needs time to start, so short requests are repeated for up to 15 seconds
        // until one is answered.
        QTRY_VERIFY_WITH_TIMEOUT(pf::ui::AskRunningCopyToShow(folder, 200), 15000);
        QProcess second;
        second.setProcessEnvironment(environment);
        second.start(program, {});
        // The second start has to end by itself with code 0 while the first goes on. If it stayed
        // open with a window of its own, this wait would run out.
        QVERIFY(second.waitForFinished(5000));
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(first.state(), QProcess::Running);
        // The first copy would run on, so it is killed and waited for before cleanup() drops the
        // folder it runs in.
        first.kill();
        first.waitForFinished();
    }

    void nobodyListeningMeansNoAnswer() {
        QVERIFY(!pf::ui::AskRunningCopyToShow(m_folder->Internal(), 300));
    }

    // On a screen smaller than a window, the window still fits and stays inside.
    void windowsFitASmallAvailableArea_data() {
        QTest::addColumn<QString>("window");
        QTest::newRow("main window (fixed places)") << "main";
        QTest::newRow("result window (layout)") << "result";
        QTest::newRow("folder chooser") << "chooser";
    }
    void windowsFitASmallAvailableArea() {
        QFETCH(QString, window);
        pf::test::MessageLog quiet;
        std::unique_ptr<QWidget> shown;
        if (window == "main")
            shown = std::make_unique<pf::ui::MainWindow>(m_catalogue, m_settings);
        else if (window == "result")
            shown = std::make_unique<pf::ui::ResultWindow>(m_catalogue, m_settings,
                                                           [](const QString&) {});
        else
            shown = std::make_unique<pf::ui::DirectoryChooser>();
        // Covers x 100 to 519 and y 50 to 349. The area doesn't start at 0, 0, so its position is
        // tested as well as its size.
        const QRect available(100, 50, 420, 300);
        pf::ui::FitInside(shown.get(), available);
        shown->show();
        QVERIFY2(available.contains(shown->geometry()), qPrintable(QString("%1,%2 %3x%4")
                                                                       .arg(shown->x())
                                                                       .arg(shown->y())
                                                                       .arg(shown->width())
                                                                       .arg(shown->height())));
        // Nothing is lost: what does not fit scrolls.
        if (window != "result") {
            // The result window is left out because it fits through its layout; the other two keep
            // their content in a scroll area.
            auto* area = shown->findChild<QScrollArea*>("scrollFit");
            QVERIFY(area != nullptr);
            // The content is larger than the window in at least one direction, so it was not
            // squeezed to fit.
            QVERIFY(area->widget()->width() > shown->width() ||
                    area->widget()->height() > shown->height());
        }
        // A large area changes nothing but the place.
        const QSize before = shown->size();
        pf::ui::FitInside(shown.get(), QRect(0, 0, 4000, 3000));
        QCOMPARE(shown->size(), before);
    }

    void resultWindowGrowsAndCountsItsLines() {
        pf::test::MessageLog quiet;
        pf::Criteria criteria;
        pf::RunFilter(m_catalogue, criteria);
        pf::ui::ResultWindow result(m_catalogue, m_settings, [](const QString&) {});
        result.show();
        auto* list = result.findChild<QListWidget*>("lstTexts");
        const QSize listBefore = list->size();
        result.resize(result.width() + 300, result.height() + 200);
        // The list has to take the whole extra width. The layout may settle later, so the check is
        // repeated; for the height it is enough to grow.
        QTRY_COMPARE(list->width(), listBefore.width() + 300);
        QVERIFY(list->height() > listBefore.height());
        QVERIFY(result.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        QCOMPARE(result.findChild<QLabel*>("lblCount")->text(), QString("Показани: 5 от 5"));
        // Every line can be read whole: its tool tip, and no cutting with "…".
        QCOMPARE(list->textElideMode(), Qt::ElideNone);
        for (int i = 0; i < list->count(); ++i) {
            // Item rectangles are in viewport coordinates, so the help event goes to the viewport,
            // with the global point worked out from the same spot. Sent directly, it needs no
            // hovering mouse.
            const QPoint at = list->visualItemRect(list->item(i)).center();
            QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
            QApplication::sendEvent(list->viewport(), &help);
            QCOMPARE(QToolTip::text(), list->item(i)->text());
        }
        QToolTip::hideText();
    }

    // The view measures only the first line; a longer one further down still scrolls whole.
    void aLongLineFurtherDownScrollsToItsEnd() {
        const std::string longTitle(40, 'x');
        std::string longer;
        for (int i = 0; i < 12; ++i)
            longer += "Дълго заглавие " + std::to_string(i) + " ";
        // The two short lines come first, so a width measured on the first line alone would be too
        // small for the third.
        m_folder->WriteIndex({{.authors = "Ана Измислена", .title = "Кратко"},
                              {.authors = "Ана Измислена", .title = "Също кратко"},
                              {.authors = "Ана Измислена", .title = longer + longTitle}});
        m_catalogue.works = std::move(*pf::LoadIndex(m_catalogue.programFolder));
        pf::Criteria criteria;
        pf::RunFilter(m_catalogue, criteria);
        pf::test::MessageLog quiet;
        pf::ui::ResultWindow result(m_catalogue, m_settings, [](const QString&) {});
        result.show();
        auto* list = result.findChild<QListWidget*>("lstTexts");
        QCOMPARE(list->count(), 3);
        const int needed = list->fontMetrics().horizontalAdvance(list->item(2)->text());
        // Makes sure that the line really is too wide, or the scroll check would hold without any
        // scrolling.
        QVERIFY(needed > list->viewport()->width());
        // The end of the scroll range plus one viewport is what can be reached: with 400 visible
        // and 1000 needed, the maximum has to be at least 600.
        QTRY_VERIFY(list->horizontalScrollBar()->maximum() + list->viewport()->width() >= needed);
        // The line's own box is as wide as its text: nothing is drawn cut.
        QVERIFY2(
            list->visualItemRect(list->item(2)).width() >= needed,
            qPrintable(
                QString("%1 < %2").arg(list->visualItemRect(list->item(2)).width()).arg(needed)));
    }

    // Over the limit: the count says so, and the warning comes centred on the window.
    void overTheLimitCountsAndWarnsOverTheWindow() {
        std::vector<pf::test::Work> works;
        for (int id = 1; id <= 10001; ++id)
            works.push_back(
                {.authors = "Иван Измислев", .title = "Заглавие " + std::to_string(id)});
        m_folder->WriteIndex(works);
        m_catalogue.works = std::move(*pf::LoadIndex(m_catalogue.programFolder));
        pf::Criteria criteria;
        pf::RunFilter(m_catalogue, criteria);
        pf::ui::ResultWindow result(m_catalogue, m_settings, [](const QString&) {});
        pf::ui::FitOnScreen(&result);
        QPoint boxCentre;
        QString boxText;
        // No recorder is installed, so a real box opens. Its centre and text are read before it
        // closes, to be compared afterwards.
        pf::test::WhenModal([&](QWidget* modal) {
            boxCentre = modal->frameGeometry().center();
            if (auto* box = qobject_cast<QMessageBox*>(modal))
                boxText = box->text();
            modal->close();
        });
        result.show();
        // The text stays empty until the watcher has met the warning, which needs the event loop
        // that QTRY_VERIFY runs.
        QTRY_VERIFY(!boxText.isEmpty());
        QVERIFY2(boxText.contains("10000"), qPrintable(boxText));
        const QPoint windowCentre = result.frameGeometry().center();
        // The distance is dx plus dy: 15 across and 10 down make 25 and pass, 30 and 15 make 45
        // and don't.
        QVERIFY2((boxCentre - windowCentre).manhattanLength() < 40,
                 qPrintable(QString("%1,%2 vs %3,%4")
                                .arg(boxCentre.x())
                                .arg(boxCentre.y())
                                .arg(windowCentre.x())
                                .arg(windowCentre.y())));
        QCOMPARE(result.findChild<QLabel*>("lblCount")->text(),
                 QString("Показани: 10000 от 10001"));
    }
};

QTEST_MAIN(WindowKeysTest)
#include "window_keys_test.moc"
