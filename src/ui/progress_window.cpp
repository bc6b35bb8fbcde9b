/*
 * Runs a transfer on a worker thread and shows its progress in a modal dialog. Run opens the
 * dialog, the first showEvent starts the worker, and RunTransfer reports through ProgressSink: the
 * figures are copied under a mutex for the window's timers to read, while the heading, the start
 * of the estimate and the end of the run arrive as queued calls on the window's thread. RunEnded
 * closes the window after the run; Stop closes it at once, and Run then waits for the worker's
 * end. The worker uses the window, sink and catalogue by reference, so it is joined before the
 * window goes.
 */
#include "ui/progress_window.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <mutex>

#include "filter/filter_run.h"
#include "platform/paths.h"
#include "transfer/error_log.h"
#include "ui/dialog_sink.h"
#include "ui/look.h"
#include "ui/statistics_window.h"

namespace pf::ui {
namespace {

QString FromView(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ErrorLogPath(const Catalogue& catalogue) {
    return NativePath(JoinPath(catalogue.programFolder, kErrorLogName));
}

// A missing log counts as 0 bytes, so a log that this run creates shows as grown.
qint64 ErrorLogSize(const Catalogue& catalogue) {
    const QFileInfo log(QString::fromStdString(ErrorLogPath(catalogue)));
    return log.exists() ? log.size() : 0;
}

// The error log when this run wrote to it, else nothing.
QString ErrorLogIfGrown(const Catalogue& catalogue, qint64 sizeAtStart) {
    // A log of 1200 bytes at the start and 1500 now gives the path; still 1200 gives an empty
    // string.
    return ErrorLogSize(catalogue) > sizeAtStart ? QString::fromStdString(ErrorLogPath(catalogue))
                                                 : QString();
}

QString TargetFolderShown(const Settings& settings) {
    return QString::fromStdString(NativePath(InternalPath(settings.dirTarget)));
}

}  // namespace

// The run's side: copies of the state for the window's timers, messages and the question
// shown by the window thread while the run waits.
class ProgressSink : public TransferSink {
  public:
    explicit ProgressSink(ProgressWindow* window) : m_window(window), m_dialogs(window) {}

    void Tell(const UserMessage& message) override { m_dialogs.Tell(message); }
    bool Ask(const UserMessage& question) override { return m_dialogs.Ask(question); }
    bool StopRequested() override { return m_dialogs.StopRequested(); }
    void RequestStop() { m_dialogs.RequestStop(); }
    void Abandon() { m_dialogs.Abandon(); }

    void Heading(std::string_view text) override {
        // The viewed text may be gone when the window's thread gets to this call, so the lambda
        // carries its own copy.
        QMetaObject::invokeMethod(
            m_window, [w = m_window, t = std::string(text)] { w->SetHeading(t); },
            Qt::QueuedConnection);
    }
    void Started(const TransferProgress& progress) override {
        // The figures are stored before the estimate's start is queued, so its first tick finds
        // them.
        State(progress);
        QMetaObject::invokeMethod(
            m_window, [w = m_window] { w->StartRemainingEstimate(); }, Qt::QueuedConnection);
    }
    void State(const TransferProgress& progress) override {
        // The worker writes here while the window's thread reads through Snapshot; the lock keeps
        // a half-written copy from being read.
        const std::lock_guard lock(m_mutex);
        m_progress = progress;
    }
    TransferProgress Snapshot() const {
        const std::lock_guard lock(m_mutex);
        return m_progress;
    }

  private:
    ProgressWindow* m_window;
    WorkerSink m_dialogs;
    mutable std::mutex m_mutex;
    TransferProgress m_progress;
};

ProgressWindow::ProgressWindow(Catalogue& catalogue, const Settings& settings, QWidget* parent)
    : QDialog(parent), m_catalogue(catalogue), m_settings(settings) {
    setObjectName(QStringLiteral("frmProgress"));
    setWindowTitle(QStringLiteral("0 % - копиране"));
    // These hints leave a title bar without a close button; the Stop button and Escape both lead
    // to Stop.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(TwipSize(6855, 3135));
    SetBackground(this, kWindowColour);

    m_heading = MakeLabel(this, FromView(kCopyHeading), TwipRect(240, 120, 6375, 495));
    QFont font = m_heading->font();
    font.setPointSize(14);
    font.setItalic(true);
    m_heading->setFont(font);
    m_heading->setAlignment(Qt::AlignCenter);

    m_number = MakeLabel(this, QStringLiteral("0 / 0 файла"), TwipRect(240, 720, 4000, 255));
    m_number->setObjectName(QStringLiteral("lblNumber"));
    m_percent = MakeLabel(this, QStringLiteral("0 %"), TwipRect(4615, 720, 2000, 255));
    m_percent->setObjectName(QStringLiteral("lblPercent"));
    m_percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    m_empty = new QFrame(this);
    m_empty->setObjectName(QStringLiteral("PB1"));
    m_empty->setGeometry(TwipRect(240, 1020, 6375, 300));
    SetBackground(m_empty, Qt::black);
    // Made after PB1 and so drawn over it; it starts with width 0, and Refresh changes only the
    // width.
    m_filled = new QFrame(this);
    m_filled->setObjectName(QStringLiteral("PB2"));
    m_filled->setGeometry(TwipRect(240, 1020, 0, 300));
    SetBackground(m_filled, kButtonColour);

    m_fileName = MakeLabel(this, QStringLiteral("Filename"), TwipRect(240, 1440, 6375, 255));
    m_fileName->setObjectName(QStringLiteral("lblFileName"));
    m_elapsed =
        MakeLabel(this, QStringLiteral("Изминало време: 00:00:00"), TwipRect(240, 1800, 6375, 255));
    m_elapsed->setObjectName(QStringLiteral("lblElapsed"));
    m_remaining = MakeLabel(this, FromView(kRemainingFirstText), TwipRect(240, 2070, 6375, 255));
    m_remaining->setObjectName(QStringLiteral("lblRemaining"));
    m_stop = MakeButton(this, QStringLiteral("cmdStop"), QStringLiteral("Стоп"),
                        TwipRect(2580, 2460, 1695, 495));
    connect(m_stop, &QPushButton::clicked, this, &ProgressWindow::Stop);

    m_refresh.setInterval(200);
    connect(&m_refresh, &QTimer::timeout, this, &ProgressWindow::Refresh);
    connect(&m_estimateTimer, &QTimer::timeout, this, &ProgressWindow::EstimateTick);
    m_sink = std::make_unique<ProgressSink>(this);
    CentreOnScreen(this);
}

ProgressWindow::~ProgressWindow() {
    EndWorker();
}

// Does nothing when RunEnded has already joined the worker. A std::thread destroyed while still
// joinable ends the program, so the destructor must come through here too.
void ProgressWindow::EndWorker() {
    if (!m_worker.joinable())
        return;
    // The run ends after the work in hand and, from here on, waits for nobody.
    m_sink->Abandon();
    m_worker.join();
}

TransferOutcome ProgressWindow::Run() {
    exec();
    // "Стоп" closes the window before the run has noticed; wait for it (its stop message
    // still appears) so nothing else touches the catalogue while it runs.
    if (m_started && !m_ended) {
        // RunEnded is a queued call on this window, so an event loop has to run for it to be
        // delivered and set m_ended; the poll then notices the flag within about 20 ms.
        QEventLoop loop;
        QTimer poll;
        connect(&poll, &QTimer::timeout, &loop, [this, &loop] {
            if (m_ended)
                loop.quit();
        });
        poll.start(20);
        loop.exec();
    }
    // The program is quitting (every event loop has been told to end): the run's questions
    // would never be answered, so none is asked.
    if (m_started && !m_ended) {
        // RunEnded has not run on this path, so m_outcome still has its initial value when Run
        // returns it.
        m_quitting = true;
        EndWorker();
    }
    return m_outcome;
}

void ProgressWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog can be shown more than once; the flag keeps a second show from assigning over a
    // running thread, which would end the program.
    if (!m_started) {
        m_started = true;
        m_refresh.start();
        StartRun();
    }
}

void ProgressWindow::StartRun() {
    // Measured before the worker starts, or entries written by this run could count as old.
    m_errorLogSizeAtStart = ErrorLogSize(m_catalogue);
    m_worker = std::thread([this] {
        const TransferOutcome outcome = RunTransfer(m_catalogue, m_settings, *m_sink);
        QMetaObject::invokeMethod(
            this, [this, outcome] { RunEnded(outcome); }, Qt::QueuedConnection);
    });
}

void ProgressWindow::RunEnded(TransferOutcome outcome) {
    // Queuing this call was the worker's last act, so the join is brief.
    if (m_worker.joinable())
        m_worker.join();
    m_outcome = outcome;
    m_ended = true;
    // After Stop the window is already hidden and Run is waiting: m_ended is enough to release it,
    // and no statistics appear.
    if (!isVisible())
        return;
    if (outcome.end == TransferEnd::Completed) {
        // The worker may end between two refreshes; a display already stopped at 100 % keeps
        // what it shows.
        if (m_refresh.isActive())
            Refresh();
        StatisticsWindow statistics(outcome.statistics, TargetFolderShown(m_settings),
                                    ErrorLogIfGrown(m_catalogue, m_errorLogSizeAtStart), this);
        statistics.exec();
        m_stop->setText(QStringLiteral("Готово"));
    }
    m_refresh.stop();
    m_estimateTimer.stop();
    done(QDialog::Accepted);
}

void ProgressWindow::SetHeading(const std::string& text) {
    m_heading->setText(QString::fromStdString(text));
}

void ProgressWindow::Refresh() {
    const TransferProgress progress = m_sink->Snapshot();
    const ProgressFigures figures = FiguresOf(progress, MatchTotal(m_catalogue), m_sink->Now());
    // Whole-number arithmetic: a track 400 pixels wide at 37 % is filled for 148 pixels.
    m_filled->resize(m_empty->width() * figures.wholePercent / 100, m_filled->height());
    setWindowTitle(QString::fromStdString(figures.title));
    m_percent->setText(QString::fromStdString(figures.percentText));
    m_number->setText(QString::fromStdString(figures.numberText));
    m_elapsed->setText(QString::fromStdString(figures.elapsedText));
    // A long name loses its middle, never its end (the number and the extension).
    m_fileName->setText(m_fileName->fontMetrics().elidedText(
        QString::fromStdString(figures.fileName), Qt::ElideMiddle, m_fileName->width()));
    m_fileName->setToolTip(QString::fromStdString(figures.fileName));
    // At 100 % the display freezes, elapsed time included.
    if (figures.wholePercent >= 100)
        m_refresh.stop();
}

void ProgressWindow::StartRemainingEstimate() {
    m_estimateTimer.start(static_cast<int>(RemainingEstimate::kFirstDelay.count()));
}

void ProgressWindow::EstimateTick() {
    // The first tick came after kFirstDelay; from here on the timer repeats at kInterval.
    m_estimateTimer.setInterval(static_cast<int>(RemainingEstimate::kInterval.count()));
    m_estimate.Tick(m_sink->Snapshot(), m_sink->Now());
    m_remaining->setText(QString::fromStdString(m_estimate.Text()));
    if (m_estimate.Finished())
        m_estimateTimer.stop();
}

void ProgressWindow::Stop() {
    m_sink->RequestStop();
    m_refresh.stop();
    m_estimateTimer.stop();
    // This must be done() and not reject(), which is overridden to call Stop and would recurse
    // without end.
    done(QDialog::Rejected);
}

// QDialog sends Escape here, so the key acts like the Stop button.
void ProgressWindow::reject() {
    Stop();
}

void ProgressWindow::closeEvent(QCloseEvent* event) {
    m_sink->RequestStop();
    // For a visible dialog the base handler calls reject(), so Stop follows and repeats the
    // request.
    QDialog::closeEvent(event);
}

}  // namespace pf::ui
