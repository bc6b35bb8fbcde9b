/*
 * Turns mouse, key and shortcut events into the signals of two controls, a label that can be
 * clicked and a button that acts on release. The label treats a left release and a plain key press
 * alike. The button has two ways to its signal, the mouse and its mnemonic, and keeps Space from
 * its base class.
 */
#include "ui/widgets.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcutEvent>
#include <QStyleOptionFocusRect>

namespace pf::ui {

ClickLabel::ClickLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
}

void ClickLabel::SetTabStop(bool stop) {
    setFocusPolicy(stop ? Qt::TabFocus : Qt::NoFocus);
}

void ClickLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // Qt sends the release to the widget that was pressed even when the pointer has left it, so
    // dragging off the label cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

void ClickLabel::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool press = key == Qt::Key_Space || key == Qt::Key_Select || key == Qt::Key_Return ||
                       key == Qt::Key_Enter;
    if (!press || event->modifiers() != Qt::NoModifier) {
        QLabel::keyPressEvent(event);
        return;
    }
    event->accept();
    // A key held down clicks once; its repeats are accepted without a signal.
    if (!event->isAutoRepeat())
        emit clicked();
}

void ClickLabel::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    if (!hasFocus())
        return;
    QPainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = rect();
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

bool ReleaseButton::event(QEvent* event) {
    // QPushButton would answer the mnemonic with clicked alone, so it is caught here; an ambiguous
    // one still goes to the base.
    if (event->type() == QEvent::Shortcut && isEnabled()) {
        if (!static_cast<QShortcutEvent*>(event)->isAmbiguous()) {
            emit leftReleased(Qt::NoModifier);
            return true;
        }
    }
    return QPushButton::event(event);
}

void ReleaseButton::mouseReleaseEvent(QMouseEvent* event) {
    const bool left = event->button() == Qt::LeftButton;
    const bool inside = rect().contains(event->position().toPoint());
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    QPushButton::mouseReleaseEvent(event);
    // Asked after the base handler, since a slot of clicked may have disabled the button.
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
