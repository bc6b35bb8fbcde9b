/*
 * Runs copying, moving, converting and packing from the main window and checks the progress
 * window, the statistics, the messages and the files left on disk. A click on the copy button
 * returns only when the run is over, so timers armed beforehand act on the windows that appear
 * meanwhile. The tests share the selection made in init(): four works of which one has no source
 * file and one is already in the target, and the expected counts follow from that. Tests that need
 * another index, source or target change it before they start the run.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "platform/instance_lock.h"
#include "support/http_server.h"
#include "ui/main_window.h"
#include "ui_fixture.h"

namespace fs = std::filesystem;

class ProgressWindowTest : public pf::test::WindowTest {
    Q_OBJECT

  private:
    fs::path m_source, m_target;

    // Gives null when no such child exists, and callers use the result directly, so a renamed
    // widget crashes the test instead of failing a comparison.
    QLineEdit* Field(const char* name) const {
        return m_window->findChild<QLineEdit*>(QString::fromLatin1(name));
    }
    QPushButton* Button(const char* name) const {
        return m_window->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    // Waits for the named modal window and runs `action` on it.
    static QTimer* WhenShown(const char* name, std::function<void(QWidget*)> action) {
        // A timer still fires inside the event loop of a modal window, which is how `action` runs
        // while the caller's click is blocked. When the window comes up the timer stops and
        // deletes itself. A caller that expects no window must delete the returned timer, or it
        // keeps polling into later tests. `name` is kept as a pointer, so pass a string literal.
        auto* poll = new QTimer(qApp);
        QObject::connect(poll, &QTimer::timeout, qApp, [poll, name, action] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal != nullptr && modal->objectName() == QLatin1String(name)) {
                // Stopped before `action` runs, because an event loop started inside the action
                // would otherwise let the timer fire again for the same window.
                poll->stop();
                poll->deleteLater();
                action(modal);
            }
        });
        poll->start(10);
        return poll;
    }
    static QString Text(QWidget* window, const char* label) {
        return window->findChild<QLabel*>(QString::fromLatin1(label))->text();
    }

  private slots:
    void initTestCase() { pf::test::QuietOpacityWarnings(); }

    // Source, settings and window are made in that order, so the window opens on finished
    // settings. The <ID> format names each file after its work's number, so work 1 is read from
    // mirror/1.fb2 and goes to out/1.fb2.
    void init() {
        MakeFolder();
        m_source = m_folder->Dir().path() / "mirror";
        m_target = m_folder->Dir().path() / "out";
        fs::create_directories(m_source);
        for (const char* id : {"1", "2", "4", "5"})
            m_folder->Dir().Write(std::string("mirror/") + id + ".fb2", std::string("FB2 ") + id);
        m_folder->WriteUserIni("[Settings]\nDirSource=" + m_source.string() + "\nDirTarget=" +
                               m_target.string() + "\nSourceFormat=<ID>\nTargetFormat=<ID>\n");
        QVERIFY(OpenWindow());
        // Works 1, 3, 4 and 5: 3 has no source file, 4 is already in the target.
        Field("txtNumber")->setText("1, 3-5");
        QTest::mouseClick(Button("cmdFilter"), Qt::LeftButton);
        m_folder->Dir().Write("out/4.fb2", "already there");
        // Leaves out whatever was told while opening and filtering, so the tests can count the
        // messages of the run alone.
        m_messages->Clear();
    }
    void cleanup() { CloseAll(); }

    void completedRunShowsTheFourNumbersOverTheProgressWindow() {
        QStringList figures;
        bool mainHidden = false;
        QString lastCaption;
        bool barFull = false;
        WhenShown("frmStatistics", [&](QWidget* statistics) {
            auto* progress = qobject_cast<QDialog*>(statistics->parentWidget());
            // The caption is read as the progress window finishes, which comes after the
            // statistics over it are closed; reading it in the outer callback would be too early
            // to show the final text.
            connect(progress, &QDialog::finished, this, [&lastCaption, progress] {
                lastCaption = progress->findChild<QPushButton*>("cmdStop")->text();
            });
            mainHidden = !m_window->isVisible() && !m_window->isEnabled();
            // The bar is full when the inner frame is as wide as the one that bounds it.
            barFull = progress->findChild<QFrame*>("PB2")->width() ==
                      progress->findChild<QFrame*>("PB1")->width();
            figures << progress->windowTitle() << Text(progress, "lblPercent")
                    << Text(progress, "lblNumber") << Text(progress, "lblFileName");
            QVERIFY(progress->isVisible());
            QCOMPARE(statistics->windowTitle(), QString("Статистика"));
            // In this order the run gives 2, 2, 1, 1. Works 1 and 5 are copied; the second figure
            // is the sum of the last two, work 4 already in the target and work 3 without a
            // source.
            for (const char* number : {"lblCopied", "lblError", "lblDoubled", "lblMissed"})
                figures << Text(statistics, number);
            QTest::mouseClick(statistics->findChild<QPushButton*>("cmdClose"), Qt::LeftButton);
        });
        QTest::mouseClick(Button("cmdCopy"), Qt::LeftButton);
        QVERIFY(mainHidden);
        QCOMPARE(lastCaption, QString("Готово"));
        QVERIFY(barFull);
        QCOMPARE(figures, (QStringList{"100 % - копиране", "100 %", "2 / 4 файла", "5.fb2", "2",
                                       "2", "1", "1"}));
        QVERIFY(m_window->isVisible() && m_window->isEnabled());
        QCOMPARE(m_folder->Dir().Read("out/1.fb2"), std::string("FB2 1"));
        // The old content proves that a file already in the target is skipped and not overwritten.
        QCOMPARE(m_folder->Dir().Read("out/4.fb2"), std::string("already there"));
        QVERIFY(m_messages->Shown().empty());
    }

    // Converting: the progress window and the statistics count the EPUBs placed as they count
    // copies, and a book that cannot be converted as a problem.
    // A name longer than its line loses its middle to "…", never its end.
    void aLongFileNameIsElidedInTheMiddle() {
        const QString prefix = QString("Много дълго заглавие на едно произведение ").repeated(2);
        m_window->findChild<QComboBox*>("txtOutput")->setCurrentText(prefix + "<ID>");
        QString shown;
        int room = 0;
        QFont font;
        WhenShown("frmStatistics", [&](QWidget* statistics) {
            auto* name = statistics->parentWidget()->findChild<QLabel*>("lblFileName");
            // Text, width and font are copied out here because the label belongs to a window that
            // closes before the checks. The width check needs the label's own font, as another one
            // would measure differently.
            shown = name->text();
            room = name->width();
            font = name->font();
            statistics->close();
        });
        QTest::mouseClick(Button("cmdCopy"), Qt::LeftButton);
        QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
        QVERIFY2(shown.startsWith("Много") && shown.endsWith("5.fb2"), qPrintable(shown));
        QVERIFY(QFontMetrics(font).horizontalAdvance(shown) <= room);
    }

    // Works 1 and 4 get real books, while 5 keeps its "FB2 5" text, which cannot be converted. The
    // figures become 2, 2, 0, 1: two EPUBs placed, and two problems made up of work 5 and the
    // missing work 3. Nothing counts as doubled, because out/4.fb2 does not stand in the way of
    // out/4.epub.
    void convertingCountsTheEpubsAsCopies() {
        const fs::path sample = fs::path(PF_SOURCE_DIR) / "data/sample/mirror/00001-01000";
        fs::copy_file(sample / "00001.fb2", m_source / "1.fb2",
                      fs::copy_options::overwrite_existing);
        fs::copy_file(sample / "00002.fb2", m_source / "4.fb2",
                      fs::copy_options::overwrite_existing);
        auto* convert = m_window->findChild<QCheckBox*>("chkConvertEPUB");
        // setChecked works on a hidden box too, so visibility is checked separately.
        QVERIFY(convert->isVisible());
        convert->setChecked(true);
        QStringList figures;
        WhenShown("frmStatistics", [&](QWidget* statistics) {
            figures << Text(statistics->parentWidget(), "lblNumber");
            for (const char* number : {"lblCopied", "lblError", "lblDoubled", "lblMissed"})
                figures << Text(statistics, number);
            statistics->close();
        });
        QTest::mouseClick(Button("cmdCopy"), Qt::LeftButton);
        QCOMPARE(figures, (QStringList{"2 / 4 файла", "2", "2", "0", "1"}));
        // An EPUB is a ZIP archive, and those begin with the letters PK.
        for (const char* name : {"out/1.epub", "out/4.epub"})
            QCOMPARE(m_folder->Dir().Read(name).substr(0, 2), std::string("PK"));
        QVERIFY(!m_folder->Dir().Exists("out/5.epub"));
        QCOMPARE(m_folder->Dir().Read("out/4.fb2"), std::string("already there"));
        // The whole file is compared, so the missing source of work 3 must not appear in it, only
        // the failed conversion of work 5.
        QCOMPARE(m_folder->Dir().Read("pavrenta.filter.err"),
                 std::string("Cannot convert file 5\r\n"));
        QVERIFY(m_messages->Shown().empty());
    }

    void movingShowsItsHeading() {
        m_window->findChild<QCheckBox*>("chkMoveFiles")->setChecked(true);
        QString heading;
        WhenShown("frmStatistics", [&](QWidget* statistics) {
            // The heading is found by how its text starts, among all labels of the progress
            // window.
            for (QLabel* label : statistics->parentWidget()->findChildren<QLabel*>()) {
                if (label->text().startsWith("pavrenta.filter - "))
                    heading = label->text();
            }
            statistics->close();
        });
        QTest::mouseClick(Button("cmdCopy"), Qt::LeftButton);
        QCOMPARE(heading, QString("pavrenta.filter - преместване"));
        // Both halves matter: a plain copy would also leave out/1.fb2, but only a move takes the
        // source away.
        QVERIFY(!m_folder->Dir().Exists("mirror/1.fb2"));
        QVERIFY(m_folder->Dir().Exists("out/1.fb2"));
    }

    void targetQuestionAnsweredNoEndsWithoutStatistics() {
        // init() put a file into the target, so the folder has to be removed for the run to ask
        // whether to create it.
        fs::remove_all(m_target);
        m_messages->AnswerNext(false);
        bool statistics = false;
        // Closes the statistics if they do appear, so that the click returns and the test fails
        // instead of waiting.
        QTimer* watcher = WhenShown("frmStatistics", [&](QWidget* window) {
            statistics = true;
            window->close();
        });
        QTest::mouseClick(Button("cmdCopy"), Qt::LeftButton);
        delete watcher;
        QVERIFY(!statistics);
        QCOMPARE(m_messages->Shown().size(), size_t(1));
        QCOMPARE(m_messages->Shown().front().text,
                 std::string("Директорията-цел не съществува.\r\nДа се направи ли опит за "
                             "създаването и?"));
        QCOMPARE(m_messages->Shown().front().buttons, pf::ui::MessageButtons::YesNo);
        QVERIFY(!fs::exists(m_target));
        QVERIFY(m_window->isVisible() && m_window->isEnabled());
    }

    void stopClosesAtOnceAndTheRunSaysItStopped() {
        fs::remove_all(m_target);
        // While the run waits for the answer, the user presses "Стоп"; then answers Yes.
        bool closedAtOnce = false;
        bool mainHiddenAtTheMessage = false;
        std::vector<pf::ui::ShownMessage> told;
        // The hook runs while the run waits for its answer, which gives a fixed moment to press
        // "Стоп" without racing the copying. A question triggers the stop; any other message is
        // recorded. Returning true answers Yes, so the run goes on and has to notice the stop by
        // itself.
        pf::ui::SetMessageHook([&](const pf::ui::ShownMessage& message) {
            if (message.buttons == pf::ui::MessageButtons::YesNo) {
                QWidget* progress = m_window->findChild<QWidget*>("frmProgress");
                QTest::mouseClick(progress->findChild<QPushButton*>("cmdStop"), Qt::LeftButton);
                // Read straight after the click, with the question still unanswered, so the window
                // must close without waiting for the run.
                closedAtOnce = !progress->isVisible();
            } else {
                told.push_back(message);
                mainHiddenAtTheMessage = !m_window->isVisible();
            }
            return true;
        });
        bool statistics = false;
        QTimer* watcher = WhenShown("frmStatistics", [&](QWidget* window) {
            statistics = true;
            window->close();
        });
        QTest::mouseClick(Button("cmdCopy"), Qt::LeftButton);
        delete watcher;
        // The hook refers to locals of this test, so it is removed before the first check that
        // could leave the function.
        pf::ui::SetMessageHook({});
        QVERIFY(closedAtOnce);
        QVERIFY(mainHiddenAtTheMessage);
        QCOMPARE(told.size(), size_t(1));
        QCOMPARE(told.front().text, std::string("Процесът е спрян от потребителя."));
        QCOMPARE(told.front().title, std::string("Стоп"));
        QVERIFY(!statistics);
        // The run notices the stop after the row it is handling: work 1 is copied, no other.
        QVERIFY(m_folder->Dir().Exists("out/1.fb2"));
        QVERIFY(!m_folder->Dir().Exists("out/5.fb2"));
        QVERIFY(m_window->isVisible() && m_window->isEnabled());
    }

    // With weight 10 the second work still moves the bar, so the display ends at "2 / 2" and
    // 2.fb2. With weight 0 the first work already fills it, and the display stays at "1 / 2" and
    // 1.fb2 although the second file is copied as well.
    void displayStopsForGoodOnceTheBarIsFull_data() {
        QTest::addColumn<QString>("secondWeight");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("fileName");
        // Each download stalls, so the refresh sees every state the run reports.
        QTest::newRow("the last work has a weight: the end is shown") << "10"
                                                                      << "2 / 2 файла"
                                                                      << "2.fb2";
        QTest::newRow("a weightless work after the full bar is not shown") << "0"
                                                                           << "1 / 2 файла"
                                                                           << "1.fb2";
    }
    void displayStopsForGoodOnceTheBarIsFull() {
        QFETCH(QString, secondWeight);
        QFETCH(QString, number);
        QFETCH(QString, fileName);
        // The window is closed before the index and settings are replaced, and opened again below,
        // so that it starts from the new ones.
        m_window.reset();
        m_folder->WriteIndex({{.authors = "Иван Вълев", .title = "Под липите"},
                              {.authors = "Йордан Йонков",
                               .title = "Северин",
                               .weight = secondWeight.toStdString()}});
        const fs::path served = m_folder->Dir().path() / "served";
        for (const char* id : {"1", "2"})
            m_folder->Dir().Write(std::string("served/text/") + id + ".fb2", "FB2 FB2 FB2");
        // Declared here so that it lives until the run is over: the source folder in the settings
        // is an address on this server.
        pf::test::HttpServer server(served);
        m_folder->WriteUserIni("[Settings]\nDirSource=" + server.Url("/_stall/1/") +
                               "\nDirTarget=" + m_target.string() +
                               "\nSourceFormat=<ID>\nTargetFormat=<ID>\n");
        QVERIFY(OpenWindow());
        QTest::mouseClick(Button("cmdFilter"), Qt::LeftButton);
        m_messages->Clear();

        QStringList shown, counted;
        WhenShown("frmStatistics", [&](QWidget* statistics) {
            QWidget* progress = statistics->parentWidget();
            shown << progress->windowTitle() << Text(progress, "lblNumber")
                  << Text(progress, "lblFileName");
            counted << Text(statistics, "lblCopied");
            statistics->close();
        });
        QTest::mouseClick(Button("cmdCopy"), Qt::LeftButton);
        QCOMPARE(shown, (QStringList{"100 % - копиране", number, fileName}));
        // The statistics count both works in both cases, so only the display stops early, not the
        // copying.
        QCOMPARE(counted, QStringList{"2"});
        QVERIFY(m_folder->Dir().Exists("out/2.fb2"));
        QVERIFY(m_messages->Shown().empty());
    }

    // Quitting the program (the system closes its windows) while the run packs: the run ends
    // after the work in hand without waiting for the window thread, and the program ends.
    void quittingDuringACopyEndsTheRunAndTheProgram() {
        m_window->findChild<QCheckBox*>("chkPackFB2")->setChecked(true);
        // The work in hand ends within the second that a stop leaves it.
        m_folder->Dir().Write("7za", "#!/bin/sh\nsleep 0.5\nexec 7za \"$@\"\n");
        // The written script needs the execute permission before it can be started.
        fs::permissions(m_folder->Dir().path() / "7za", fs::perms::owner_all);
        connect(m_window.get(), &pf::ui::MainWindow::exited, qApp,
                [] { QCoreApplication::exit(0); });
        // A file whose name starts with ".pavrenta." in the target means that a work is being
        // packed. The folder is checked first, because iterating over one that does not exist
        // throws.
        const auto packing = [this] {
            if (!fs::exists(m_target))
                return false;
            for (const auto& entry : fs::directory_iterator(m_target)) {
                if (entry.path().filename().string().starts_with(".pavrenta."))
                    return true;
            }
            return false;
        };
        QTimer poll;
        connect(&poll, &QTimer::timeout, qApp, [&] {
            if (packing()) {
                // Stopped first, so that the program is asked to quit only once even if the work
                // in hand takes several more polls.
                poll.stop();
                QCoreApplication::quit();
            }
        });
        // Five milliseconds is short against the half second of the script, so the poll meets the
        // first work while it is being packed.
        poll.start(5);
        // Put off until exec() is running: a direct click would block here until the run ended,
        // and there would be no main event loop to quit.
        QTimer::singleShot(0, this,
                           [this] { QTest::mouseClick(Button("cmdCopy"), Qt::LeftButton); });
        // A hang would keep the next line from returning; end the test then, saying why.
        pf::test::Watchdog watchdog("quitting during a copy hangs");
        qApp->exec();
        watchdog.Done();

        QVERIFY(!m_window->isVisible());
        // The work in hand was finished, nothing after it was begun, and no question waited.
        QCOMPARE(m_folder->Dir().Read("out/1.fb2.zip").substr(0, 2), std::string("PK"));
        QVERIFY(!m_folder->Dir().Exists("out/5.fb2.zip"));
        // No temporary file may remain in the target once the program has ended.
        QVERIFY(!packing());
        // Quitting ends the run without the message that pressing "Стоп" brings, as nobody is left
        // to close it.
        for (const pf::ui::ShownMessage& message : m_messages->Shown())
            QVERIFY2(message.text != "Процесът е спрян от потребителя.", message.text.c_str());
    }

    // Another copy of either program writes into the program folder: neither a copy nor an
    // export of the list starts.
    void aSecondWriterIsToldAndNothingIsWritten_data() {
        QTest::addColumn<QString>("button");
        QTest::newRow("copy") << "cmdCopy";
        QTest::newRow("export") << "cmdList";
    }
    void aSecondWriterIsToldAndNothingIsWritten() {
        QFETCH(QString, button);
        // Must stay alive until the click is over, since the main window has to find the writer's
        // place taken. The result is empty when the place could not be had, and the test would
        // then prove nothing.
        const auto held = pf::InstanceLock::TryAcquireWriter(m_folder->Internal());
        QVERIFY(held.has_value());
        QTimer* watcher = WhenShown("frmProgress", [](QWidget* window) { window->close(); });
        QTest::mouseClick(Button(button.toLatin1().constData()), Qt::LeftButton);
        // The timer stops as soon as it finds its window, so one that is still active shows that
        // the progress window never came up.
        const bool progressShown = !watcher->isActive();
        delete watcher;
        QVERIFY(!progressShown);
        QCOMPARE(m_messages->Shown().size(), size_t(1));
        QCOMPARE(m_messages->Shown().front().text, std::string(pf::kWriterBusyText));
        QCOMPARE(m_messages->Shown().front().icon, pf::MessageIcon::Exclamation);
        QVERIFY(!m_folder->Dir().Exists("out/1.fb2"));
        QVERIFY(!m_folder->Dir().Exists("pavrenta.filter.log"));
        QVERIFY(m_window->isVisible() && m_window->isEnabled());
    }

    // A target that takes no file (a read-only card) is told before any work, and nothing is
    // copied: no statistics, no work logged as a problem.
    void aTargetThatCannotBeWrittenIsToldAndTheRunDoesNotStart() {
        // Starts from an empty folder that exists, so the run neither asks to create the target
        // nor finds work 4 in it.
        fs::remove_all(m_target);
        fs::create_directories(m_target);
        bool mounted = false;
        // Root may write in spite of the permission bits, so for root the target is made
        // unwritable by mounting a read-only file system over it. Other users only need the write
        // permission removed.
        if (::geteuid() == 0) {
            QProcess mount;
            mount.start("mount", {"-t", "tmpfs", "-o", "ro,size=1m", "pf",
                                  QString::fromStdString(m_target.string())});
            mounted = mount.waitForFinished(10000) && mount.exitCode() == 0;
            if (!mounted)
                QSKIP("root writes into any folder, and no read-only file system can be mounted");
        } else {
            // Reading and entering stay allowed, so the folder can still be found and listed and
            // only writing fails.
            fs::permissions(m_target, fs::perms::owner_read | fs::perms::owner_exec);
        }
        bool statistics = false;
        QTimer* watcher = WhenShown("frmStatistics", [&](QWidget* window) {
            statistics = true;
            window->close();
        });
        QTest::mouseClick(Button("cmdCopy"), Qt::LeftButton);
        delete watcher;
        // Undone before the checks, because a failed one leaves the function at once and the
        // folder would stay mounted or locked when it is time to clean up.
        if (mounted)
            QProcess::execute("umount", {QString::fromStdString(m_target.string())});
        else
            fs::permissions(m_target, fs::perms::owner_all);
        QVERIFY(!statistics);
        QCOMPARE(m_messages->Shown().size(), size_t(1));
        const std::string& text = m_messages->Shown().front().text;
        const std::string told =
            "Директорията-цел не може да бъде записвана: " + m_target.string() + " (";
        QVERIFY2(text.starts_with(told) && text.ends_with(")"), text.c_str());
        // The exact reason is compared only for the mount, where it is known; otherwise the text
        // just has to end with something in brackets.
        if (mounted)
            QCOMPARE(text, told + "Read-only file system)");
        QVERIFY(!m_folder->Dir().Exists("pavrenta.filter.err"));
        QVERIFY(m_window->isVisible() && m_window->isEnabled());
    }

    // The path is changed after the filter has run, so the selection is valid and the source
    // folder is what stops the copy. One message is expected, with the information icon, and the
    // main window must be usable again.
    void failedSourceCheckReportsAndBringsTheMainWindowBack() {
        Field("txtDirSource")->setText(QString::fromStdString((m_source / "none").string()));
        QTest::mouseClick(Button("cmdCopy"), Qt::LeftButton);
        QCOMPARE(m_messages->Shown().size(), size_t(1));
        QCOMPARE(m_messages->Shown().front().text,
                 std::string("Директорията-източник не съществува"));
        QCOMPARE(m_messages->Shown().front().icon, pf::MessageIcon::Information);
        QVERIFY(m_window->isVisible() && m_window->isEnabled());
    }
};

QTEST_MAIN(ProgressWindowTest)
#include "progress_window_test.moc"
