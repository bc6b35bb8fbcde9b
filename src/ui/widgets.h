#pragma once
// Small widgets the windows share.

#include <QLabel>
#include <QPushButton>

namespace pf::ui {

// A label that acts as a button on a left click. A click never takes the keyboard focus, so a
// tag click leaves the caret in the template box; Tab reaches it, Space or Enter acts as a
// click, and the style's focus frame shows where the focus is.
class ClickLabel : public QLabel {
    Q_OBJECT
  public:
    explicit ClickLabel(const QString& text, QWidget* parent = nullptr);
    // A label that only stands for another control (a check box's caption) is no Tab stop.
    void SetTabStop(bool stop);

  signals:
    void clicked();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

// A button that acts only on the release of the left mouse button over it, and tells which
// modifier keys were held. Space and Enter do nothing; its mnemonic acts as a plain release.
class ReleaseButton : public QPushButton {
    Q_OBJECT
  public:
    using QPushButton::QPushButton;

  signals:
    void leftReleased(Qt::KeyboardModifiers modifiers);

  protected:
    bool event(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
};

}  // namespace pf::ui
