#pragma once
// frmProgress and frmStatistics: the transfer runs on a worker thread while the progress
// window refreshes its figures on its own timers; the statistics close a completed run.

#include <QDialog>
#include <QTimer>
#include <memory>
#include <thread>

#include "catalogue/catalogue.h"
#include "config/settings.h"
#include "transfer/progress.h"
#include "transfer/transfer_run.h"

class QFrame;
class QLabel;
class QPushButton;

namespace pf::ui {

class ProgressSink;

class ProgressWindow : public QDialog {
    Q_OBJECT
  public:
    ProgressWindow(Catalogue& catalogue, const Settings& settings, QWidget* parent = nullptr);
    ~ProgressWindow() override;

    // Opens modally and runs the transfer; returns once the run has ended, also when "Стоп"
    // closed the window before the run noticed.
    TransferOutcome Run();

    // The program quits: Run returned before the run ended, which no longer asks anything.
    bool Quitting() const { return m_quitting; }

    // The Stop button: the run is asked to stop and the window closes at once.
    void Stop();
    void SetHeading(const std::string& text);
    void StartRemainingEstimate();

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

  private:
    void StartRun();
    void Refresh();
    void EstimateTick();
    void RunEnded(TransferOutcome outcome);
    void EndWorker();

    Catalogue& m_catalogue;
    const Settings& m_settings;
    std::unique_ptr<ProgressSink> m_sink;
    std::thread m_worker;
    bool m_started = false;
    bool m_ended = false;
    bool m_quitting = false;
    TransferOutcome m_outcome;
    qint64 m_errorLogSizeAtStart = 0;
    RemainingEstimate m_estimate;

    QLabel* m_heading = nullptr;
    QLabel* m_number = nullptr;     // lblNumber
    QLabel* m_percent = nullptr;    // lblPercent
    QFrame* m_empty = nullptr;      // PB1
    QFrame* m_filled = nullptr;     // PB2
    QLabel* m_fileName = nullptr;   // lblFileName
    QLabel* m_elapsed = nullptr;    // lblElapsed
    QLabel* m_remaining = nullptr;  // lblRemaining
    QPushButton* m_stop = nullptr;  // cmdStop
    QTimer m_refresh;               // tmrTimer
    QTimer m_estimateTimer;         // tmrTimer3
};

}  // namespace pf::ui
