#pragma once
// Small widgets the windows share.

#include <QLabel>
#include <QPushButton>

namespace pf::ui {

// A label that acts as a button on a left click and never takes the keyboard focus, so a tag
// click leaves the caret in the template box.
class ClickLabel : public QLabel {
    Q_OBJECT
  public:
    explicit ClickLabel(const QString& text, QWidget* parent = nullptr);

  signals:
    void clicked();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// A button that acts only on the release of the left mouse button over it, and tells which
// modifier keys were held; it has no keyboard action.
class ReleaseButton : public QPushButton {
    Q_OBJECT
  public:
    using QPushButton::QPushButton;

  signals:
    void leftReleased(Qt::KeyboardModifiers modifiers);

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
};

}  // namespace pf::ui
