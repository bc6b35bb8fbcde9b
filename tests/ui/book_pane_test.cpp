// The result window's look inside the book: the sample mirror's FB2 files, one of them broken
// and one missing, read for the selected line.
#include <sys/stat.h>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "book/book_info.h"
#include "results/book_look.h"
#include "ui/detached_work.h"
#include "ui/result_window.h"
#include "ui_fixture.h"

namespace fs = std::filesystem;

class BookPaneTest : public pf::test::WindowTest {
    Q_OBJECT

  private:
    // Runs the filter with every field empty and runs `inside` on the open result window.
    void WithResultWindow(const std::function<void(pf::ui::ResultWindow*)>& inside) {
        QTest::mouseClick(m_window->findChild<QPushButton*>("cmdFilter"), Qt::LeftButton);
        m_messages->Clear();
        bool opened = false;
        pf::test::WhenModal([&](QWidget* window) {
            opened = true;
            inside(qobject_cast<pf::ui::ResultWindow*>(window));
            window->close();
        });
        QTest::mouseClick(m_window->findChild<QPushButton*>("cmdShowResult"), Qt::LeftButton);
        QVERIFY(opened);
    }
    // Selects the line of work `row` (the list is in work order) and waits for its book.
    static void Select(pf::ui::ResultWindow* window, int row, QSignalSpy& shown) {
        shown.clear();
        window->findChild<QListWidget*>("lstTexts")->setCurrentRow(row - 1);
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 10000);
    }

  private slots:
    void init() {
        MakeFolder();
        const fs::path mirror = m_folder->Dir().path() / "mirror";
        fs::copy(fs::path(PF_SOURCE_DIR) / "data/sample/mirror", mirror,
                 fs::copy_options::recursive);
        // Work 2's file is cut short, work 4's is not there.
        m_folder->Dir().Write("mirror/00001-01000/00002.fb2",
                              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FictionBook><descr");
        fs::remove(mirror / "00001-01000/00004.fb2");
        // Work 3's is an entity bomb.
        m_folder->Dir().Write("mirror/00001-01000/00003.fb2",
                              "<?xml version=\"1.0\"?>\n<!DOCTYPE b [<!ENTITY a \"aaaaaaaaaa\">"
                              "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                              "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>\n"
                              "<FictionBook><description><title-info><annotation><p>&c;&c;&c;"
                              "</p></annotation></title-info></description></FictionBook>");
        m_folder->WriteUserIni("[Settings]\nLogFormat=<ID>\nDirSource=" + mirror.string() +
                               "\nSourceFormat=<01000>\\<ID5>\nExtention=.fb2\n");
        QVERIFY(OpenWindow());
    }
    void cleanup() { CloseAll(); }

    void paneShowsTheSelectedWorksBook() {
        struct Expected {
            int row;
            bool cover;
            QString facts;       // a part of the facts label
            QString annotation;  // a part of the annotation
            QString note;        // the start of the note
        };
        const QString size = QString("Размер на файла: 23") + QChar(0x00A0);
        const Expected cases[] = {
            {1, true, "Жанрове: Проза\n" + size + "114 байта", "Самотният лабиринт", ""},
            {2, false, "", "", QString::fromUtf8(pf::kBookBrokenXml.data())},
            {3, false, "", "", QString::fromUtf8(pf::kBookEntities.data())},
            {4, false, "", "", QString::fromUtf8(pf::kBookNotFound.data())},
            {5, true, "Размер на файла: ", "", ""},
        };
        WithResultWindow([&](pf::ui::ResultWindow* window) {
            QSignalSpy shown(window, &pf::ui::ResultWindow::bookShown);
            const auto* cover = window->findChild<QLabel*>("lblCover");
            const auto* facts = window->findChild<QLabel*>("lblBookFacts");
            const auto* annotation = window->findChild<QPlainTextEdit*>("txtAnnotation");
            const auto* note = window->findChild<QLabel*>("lblBookNote");
            for (const Expected& c : cases) {
                Select(window, c.row, shown);
                const QString where = QString("work %1").arg(c.row);
                QCOMPARE(shown.first().first().toULongLong(), qulonglong(c.row));
                QVERIFY2(cover->pixmap().isNull() != c.cover, qPrintable(where));
                if (c.cover) {
                    // Scaled to fit its room, the picture's shape kept.
                    QVERIFY(cover->pixmap().width() <= cover->width());
                    QVERIFY(cover->pixmap().height() <= cover->height());
                    QVERIFY(cover->pixmap().width() == cover->width() ||
                            cover->pixmap().height() == cover->height());
                }
                QVERIFY2(facts->text().contains(c.facts), qPrintable(where + facts->text()));
                QVERIFY2(annotation->toPlainText().contains(c.annotation), qPrintable(where));
                if (c.note.isEmpty())
                    QVERIFY2(note->text().isEmpty(), qPrintable(where + note->text()));
                else
                    QVERIFY2(note->text().startsWith(c.note), qPrintable(where + note->text()));
            }
        });
        QVERIFY(m_messages->Shown().empty());
    }

    void aServerSourceIsNeverAsked() {
        m_window.reset();
        m_folder->WriteUserIni("[Settings]\nLogFormat=<ID>\nDirSource=http://127.0.0.1:9/\n");
        QVERIFY(OpenWindow());
        WithResultWindow([&](pf::ui::ResultWindow* window) {
            QSignalSpy shown(window, &pf::ui::ResultWindow::bookShown);
            Select(window, 1, shown);
            QCOMPARE(window->findChild<QLabel*>("lblBookNote")->text(),
                     QString::fromUtf8(pf::kBookOnServer.data()));
            QVERIFY(window->findChild<QLabel*>("lblBookFacts")->text().isEmpty());
        });
    }

    // Work 2's file a named pipe with no writer, work 3's a link to /dev/zero: each is said to
    // be unreadable at once, not read for ever.
    void aPipeOrADeviceIsNoBook() {
        const fs::path folder = m_folder->Dir().path() / "mirror/00001-01000";
        fs::remove(folder / "00002.fb2");
        QCOMPARE(::mkfifo((folder / "00002.fb2").c_str(), 0600), 0);
        fs::remove(folder / "00003.fb2");
        fs::create_symlink("/dev/zero", folder / "00003.fb2");
        WithResultWindow([&](pf::ui::ResultWindow* window) {
            QSignalSpy shown(window, &pf::ui::ResultWindow::bookShown);
            for (int row : {2, 3}) {
                Select(window, row, shown);
                QCOMPARE(window->findChild<QLabel*>("lblBookNote")->text(),
                         QString::fromUtf8(pf::kBookUnreadable.data()));
            }
        });
    }

    // A read that does not come back (a share that stopped answering) holds neither the window
    // nor anything that waits for the window: the window closes, the read is left to itself.
    void aReadThatHangsIsLeftBehind() {
        std::atomic<bool> reading{false}, release{false};
        pf::ui::ResultWindow::SetLookHook([&] {
            reading = true;
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        });
        const int before = pf::ui::DetachedWorkRunning();
        QElapsedTimer closing;
        WithResultWindow([&](pf::ui::ResultWindow* window) {
            window->findChild<QListWidget*>("lstTexts")->setCurrentRow(0);
            QTRY_VERIFY_WITH_TIMEOUT(reading.load(), 10000);
            closing.start();
        });
        QVERIFY2(closing.elapsed() < 2000, "the window waited for the read");
        QCOMPARE(pf::ui::DetachedWorkRunning(), before + 1);
        pf::ui::ResultWindow::SetLookHook({});
        release = true;
        QTRY_COMPARE_WITH_TIMEOUT(pf::ui::DetachedWorkRunning(), before, 10000);
    }

    void theNewestSelectionWins() {
        WithResultWindow([&](pf::ui::ResultWindow* window) {
            QSignalSpy shown(window, &pf::ui::ResultWindow::bookShown);
            auto* list = window->findChild<QListWidget*>("lstTexts");
            // Work 1's file is read on a worker; work 4 is chosen before it is handed over.
            list->setCurrentRow(0);
            list->setCurrentRow(3);
            QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 10000);
            QTest::qWait(300);
            QCOMPARE(shown.count(), 1);
            QCOMPARE(shown.first().first().toULongLong(), qulonglong(4));
            QVERIFY(window->findChild<QLabel*>("lblCover")->pixmap().isNull());
            QCOMPARE(window->findChild<QLabel*>("lblBookNote")->text(),
                     QString::fromUtf8(pf::kBookNotFound.data()));
        });
    }
};

QTEST_MAIN(BookPaneTest)
#include "book_pane_test.moc"
