#include "ui/widgets.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace pf::ui {

ClickLabel::ClickLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
}

void ClickLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

void ReleaseButton::mouseReleaseEvent(QMouseEvent* event) {
    const bool left = event->button() == Qt::LeftButton;
    const bool inside = rect().contains(event->position().toPoint());
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    QPushButton::mouseReleaseEvent(event);
    if (left && inside && isEnabled())
        emit leftReleased(modifiers);
}

void ReleaseButton::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Select) {
        event->ignore();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void ReleaseButton::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Select) {
        event->ignore();
        return;
    }
    QPushButton::keyReleaseEvent(event);
}

}  // namespace pf::ui
