#pragma once
// frmStartup: the splash that fades in while the catalogue loads and that shows the rebuild's
// progress. It tells whoever waits that the fade is complete through the ready signal.

#include <QTimer>
#include <QWidget>
#include <atomic>
#include <cstdint>

class QFrame;
class QLabel;

namespace pf::ui {

class StartupWindow : public QWidget {
    Q_OBJECT
  public:
    // rebuild: the program was started with exactly "/rebuild"; the percent label shows, with
    // the user's decimal separator.
    explicit StartupWindow(bool rebuild, QString decimalSeparator = QStringLiteral("."),
                           QWidget* parent = nullptr);

    // BuildProgress; may be called from any thread, the next tick shows it.
    void SetBuildProgress(float percent) { m_buildProgress.store(percent); }
    // The rebuild's own last caption, set directly.
    void SetFinalCaption(const QString& caption);

    int FadeCounter() const { return m_fadeCounter; }
    int Alpha() const { return m_alpha; }
    QTimer& Timer() { return m_timer; }

  public slots:
    // One tick of the 25 ms timer; public so tests can step the fade.
    void Tick();

  signals:
    // "Ready": emitted on every tick from the 101st on.
    void ready();

  protected:
    // The timer lives as long as the window is up; a closed splash no longer ticks.
    void hideEvent(QHideEvent* event) override;

  private:
    void SetWindowFade(int alpha);

    QLabel* m_percent = nullptr;  // Label1
    QFrame* m_bar = nullptr;      // Shape
    QTimer m_timer;               // Timer
    QString m_decimalSeparator;
    int16_t m_fadeCounter = 0;
    int m_alpha = 0;
    std::atomic<float> m_buildProgress{0.0f};
};

}  // namespace pf::ui
