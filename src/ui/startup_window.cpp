#include "ui/startup_window.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>

#include "ui/look.h"

namespace pf::ui {
namespace {

// The headless platforms have no window opacity and warn on every attempt.
bool PlatformHasOpacity() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

}  // namespace

StartupWindow::StartupWindow(bool rebuild, QString decimalSeparator, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_decimalSeparator(std::move(decimalSeparator)) {
    setObjectName(QStringLiteral("frmStartup"));
    setFixedSize(TwipSize(2775, 3375));
    SetBackground(this, kWindowColour);

    auto* border = new QFrame(this);
    border->setFrameShape(QFrame::Box);
    border->setGeometry(rect());

    auto* image = new QLabel(this);
    image->setObjectName(QStringLiteral("Image1"));
    image->setGeometry(TwipRect(120, 120, 2520, 2805));
    image->setPixmap(ProgramPicture(image->size()));

    m_percent = new QLabel(QStringLiteral("0 %"), this);
    m_percent->setObjectName(QStringLiteral("Label1"));
    m_percent->setGeometry(TwipRect(120, 3000, 2535, 255));
    m_percent->setAlignment(Qt::AlignCenter);
    m_percent->setVisible(rebuild);

    m_bar = new QFrame(this);
    m_bar->setObjectName(QStringLiteral("Shape"));
    m_bar->setGeometry(TwipRect(0, 3240, 2775, 135));
    SetBackground(m_bar, kBarColour);

    CentreOnScreen(this);

    m_fadeCounter = 0;
    SetWindowFade(0);
    m_timer.setInterval(25);
    connect(&m_timer, &QTimer::timeout, this, &StartupWindow::Tick);
    m_timer.start();
}

void StartupWindow::SetFinalCaption(const QString& caption) {
    m_percent->setText(caption);
}

void StartupWindow::Tick() {
    const bool done = m_fadeCounter >= 400;
    if (!done)
        m_fadeCounter = static_cast<int16_t>(m_fadeCounter + 4);
    if (m_fadeCounter <= 255)
        SetWindowFade(m_fadeCounter);
    else if (m_fadeCounter < 263)
        SetWindowFade(255);

    const float progress = m_buildProgress.load();
    QString caption = QString::number(progress, 'f', 2);
    caption.replace(QLatin1Char('.'), m_decimalSeparator);
    m_percent->setText(caption + QStringLiteral(" %"));
    m_bar->resize(static_cast<int>(progress * frameGeometry().width() / 100.0f), m_bar->height());

    if (done)
        emit ready();
}

void StartupWindow::hideEvent(QHideEvent* event) {
    m_timer.stop();
    QWidget::hideEvent(event);
}

void StartupWindow::SetWindowFade(int alpha) {
    // The system's colour key (pure red shows through) has no counterpart here; the picture
    // holds no pure red, so the whole window taking the alpha looks the same.
    m_alpha = alpha;
    if (!PlatformHasOpacity())
        return;
    setWindowOpacity(alpha / 255.0);
    // On X11 the new opacity is only a buffered property change that nothing sends until the
    // next request that flushes the connection; a repaint of the window is one, so every step
    // of the fade reaches the screen at its tick.
    update();
}

}  // namespace pf::ui
