// freeze_probe PROGRAM_FOLDER [SOURCE TARGET]
// Drives the real desktop windows over a program folder's catalogue and reports, per action,
// the longest time the window thread could not run its event loop: a timer every 10 ms notes
// the longest gap between its ticks, less the 10 ms. Each action is started as a click or a key
// would start it; the windows it opens are closed after a while, messages answered at once.
// For the count while typing, the time from the key to the count shown is reported too.
// Run it under Xvfb (QT_QPA_PLATFORM=xcb) or offscreen; build it in release for figures.
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <string>

#include "catalogue/load_catalogue.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/widgets.h"

namespace {

// The longest gap between ticks of a 10 ms timer since the last Reset, less the 10 ms.
class StallMeter {
  public:
    StallMeter() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kTickMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_longest = std::max(m_longest, now - m_last - kTickMs);
            m_last = now;
        });
        m_clock.start();
        m_timer.start();
    }
    void Reset() {
        m_longest = 0;
        m_last = m_clock.elapsed();
    }
    // Counts the gap still open, for an action that has just returned.
    qint64 Longest() const { return std::max(m_longest, m_clock.elapsed() - m_last - kTickMs); }

  private:
    static constexpr int kTickMs = 10;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// Runs the event loop for ms milliseconds.
void Settle(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Closes the modal windows that open from now on, each after it has been up for `after` ms
// (a window that a test would look at), first running `inside` on it.
class ModalCloser {
  public:
    ModalCloser(int after, std::function<void(QWidget*)> inside = {})
        : m_inside(std::move(inside)) {
        m_poll.setInterval(5);
        QObject::connect(&m_poll, &QTimer::timeout, [this, after] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr) {
                m_seen = nullptr;
                return;
            }
            if (modal != m_seen) {
                m_seen = modal;
                m_since.start();
                if (m_inside) {
                    auto inside = std::move(m_inside);
                    m_inside = {};
                    inside(modal);
                    return;
                }
            }
            if (m_since.elapsed() >= after)
                modal->close();
        });
        m_poll.start();
    }

  private:
    QTimer m_poll;
    QWidget* m_seen = nullptr;
    QElapsedTimer m_since;
    std::function<void(QWidget*)> m_inside;
};

void Report(const char* action, qint64 stallMs, const std::string& extra = {}) {
    std::printf("| %-26s | %7lld |%s\n", action, static_cast<long long>(stallMs), extra.c_str());
    std::fflush(stdout);
}

template <class T>
T* Find(QWidget* window, const char* name) {
    T* found = window->findChild<T*>(QString::fromLatin1(name));
    if (found == nullptr) {
        std::fprintf(stderr, "no control %s\n", name);
        std::exit(1);
    }
    return found;
}

void TypeKey(QWidget* field, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
    QApplication::sendEvent(field, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, text);
    QApplication::sendEvent(field, &release);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: freeze_probe PROGRAM_FOLDER [SOURCE TARGET]\n");
        return 2;
    }
    pf::CatalogueLoad load = pf::LoadCatalogue(argv[1], ".", pf::MissingMainIni::Create);
    if (!load) {
        std::fprintf(stderr, "the catalogue could not be loaded\n");
        return 1;
    }
    pf::Catalogue catalogue = std::move(load.catalogue);
    pf::Settings settings;
    pf::ui::SetMessageHook([](const pf::ui::ShownMessage&) { return true; });
    pf::ui::MainWindow window(catalogue, settings);
    window.show();
    Settle(1000);
    std::printf("%zu works\n\n| action                     | stall ms | more\n|---|---|---|\n",
                catalogue.works.WorkCount());

    StallMeter meter;
    auto* author = Find<QLineEdit>(&window, "txtAuthor");
    for (const char* key : {"а", "з", "а"}) {
        bool shown = false;
        const auto connection = QObject::connect(&window, &pf::ui::MainWindow::liveCountShown,
                                                 [&shown](const QString&) { shown = true; });
        meter.Reset();
        QElapsedTimer clock;
        clock.start();
        author->setFocus();
        TypeKey(author, QString::fromUtf8(key));
        while (!shown && clock.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 1);
        const qint64 toCount = clock.elapsed();
        QObject::disconnect(connection);
        Report("count while typing", meter.Longest(),
               " key → count shown " + std::to_string(toCount) + " ms");
        Settle(300);
    }
    Settle(500);
    {
        ModalCloser closer(100);
        meter.Reset();
        Find<QPushButton>(&window, "cmdFilter")->click();
        Settle(500);
        Report("apply (author \"аза\")", meter.Longest());
    }
    author->clear();
    Settle(500);
    {
        ModalCloser closer(100);
        meter.Reset();
        Find<QPushButton>(&window, "cmdFilter")->click();
        Settle(500);
        Report("apply (every work)", meter.Longest());
    }
    // PF_PROBE_SKIP_NAMES=1 leaves the names window out (its 1M rows weigh on what follows).
    if (qEnvironmentVariableIsEmpty("PF_PROBE_SKIP_NAMES")) {
        ModalCloser closer(300);
        meter.Reset();
        Find<QPushButton>(&window, "cmdNames")->click();
        Settle(500);
        Report("names window", meter.Longest());
    }
    {
        ModalCloser closer(100000);  // the export's progress window ends by itself
        meter.Reset();
        emit Find<pf::ui::ReleaseButton>(&window, "cmdList")->leftReleased(Qt::NoModifier);
        Settle(500);
        Report("export (1M lines)", meter.Longest());
    }
    {
        qint64 open = 0;
        qint64 sort = 0;
        ModalCloser closer(3000, [&](QWidget* result) {
            open = meter.Longest();
            meter.Reset();
            Find<QRadioButton>(result, "optSort0")->click();
            Settle(1500);
            sort = meter.Longest();
            result->close();
        });
        meter.Reset();
        Find<QPushButton>(&window, "cmdShowResult")->click();
        Settle(300);
        Report("list open", open);
        Report("sort by author", sort);
    }
    if (argc >= 4) {
        Find<QLineEdit>(&window, "txtDirSource")->setText(QString::fromLocal8Bit(argv[2]));
        Find<QLineEdit>(&window, "txtDirTarget")->setText(QString::fromLocal8Bit(argv[3]));
        ModalCloser closer(100000, [&](QWidget* progress) {
            Settle(1500);
            if (auto* stop = progress->findChild<QPushButton*>(QStringLiteral("cmdStop")))
                stop->click();
        });
        meter.Reset();
        Find<QPushButton>(&window, "cmdCopy")->click();
        Settle(500);
        Report("copy start (1.5 s)", meter.Longest());
    }
    window.Exit();
    return 0;
}
