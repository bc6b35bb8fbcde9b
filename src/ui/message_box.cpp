/*
 * Turns messages and questions into modal Qt dialogs and hands the answer back as a plain value.
 * ShowMessage and AskText first look for a hook held in a static of this unit; with one set, no
 * dialog is built and the hook's return value goes straight to the caller. Otherwise a PlainCursor
 * covers the wait, the dialog runs its own event loop, and its result becomes a bool or an
 * optional string.
 */
#include "ui/message_box.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "ui/look.h"

namespace pf::ui {
namespace {

// The function-local static is created at first use, and the reference lets SetMessageHook assign
// through it.
MessageHook& CurrentMessageHook() {
    static MessageHook hook;
    return hook;
}

InputHook& CurrentInputHook() {
    static InputHook hook;
    return hook;
}

QMessageBox::Icon ToQt(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Information:
            return QMessageBox::Information;
        case MessageIcon::Exclamation:
            return QMessageBox::Warning;
        case MessageIcon::Question:
            return QMessageBox::Question;
        case MessageIcon::Critical:
            return QMessageBox::Critical;
        case MessageIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

// Qt breaks lines at "\n"; a CR left in would show as a box on some fonts.
QString ForScreen(const std::string& text) {
    return QString::fromStdString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// A question in the middle of busy work gets the ordinary pointer while it is open.
class PlainCursor {
  public:
    // Qt keeps override cursors as a stack: the arrow is pushed only over an existing one, and
    // m_busy makes the destructor pop exactly what was pushed. A copy would pop twice.
    PlainCursor() : m_busy(QApplication::overrideCursor() != nullptr) {
        if (m_busy)
            QApplication::setOverrideCursor(Qt::ArrowCursor);
    }
    ~PlainCursor() {
        if (m_busy)
            QApplication::restoreOverrideCursor();
    }
    PlainCursor(const PlainCursor&) = delete;
    PlainCursor& operator=(const PlainCursor&) = delete;

  private:
    bool m_busy;
};

}  // namespace

bool ShowMessage(QWidget* parent, const UserMessage& message, MessageButtons buttons) {
    // The hook gets the title as it was given, even empty; the program title is filled in only for
    // the real dialog.
    const ShownMessage shown{message.text, message.title, message.icon, buttons};
    if (CurrentMessageHook())
        return CurrentMessageHook()(shown);
    const PlainCursor plain;
    const std::string& title = message.title.empty() ? std::string(kProgramTitle) : message.title;
    QMessageBox box(ToQt(message.icon), QString::fromStdString(title), ForScreen(message.text),
                    QMessageBox::NoButton, parent);
    if (buttons == MessageButtons::YesNo) {
        // The buttons must exist before button() can return them for renaming.
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.button(QMessageBox::Yes)->setText(QStringLiteral("Да"));
        box.button(QMessageBox::Yes)->setObjectName(QStringLiteral("cmdYes"));
        box.button(QMessageBox::No)->setText(QStringLiteral("Не"));
        box.button(QMessageBox::No)->setObjectName(QStringLiteral("cmdNo"));
        // Enter answers Yes, while Escape or closing the box answers No.
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
        box.button(QMessageBox::Ok)->setText(QString::fromUtf8(kOkCaption));
        box.button(QMessageBox::Ok)->setObjectName(QStringLiteral("cmdOk"));
    }
    // A message without a parent window (at start-up) has nothing to keep it in front; ask the
    // window manager once it is up.
    QTimer::singleShot(0, &box, [&box] {
        box.raise();
        box.activateWindow();
    });
    // With only OK on the box the result cannot be No, so dismissing it with Escape gives true as
    // well.
    return box.exec() != QMessageBox::No;
}

std::optional<std::string> AskText(QWidget* parent, const ShownInput& input) {
    if (CurrentInputHook())
        return CurrentInputHook()(input);
    const PlainCursor plain;
    QInputDialog dialog(parent);
    dialog.setWindowTitle(QString::fromStdString(input.title));
    dialog.setLabelText(QString::fromStdString(input.prompt));
    dialog.setTextValue(QString::fromStdString(input.proposed));
    dialog.setOkButtonText(QString::fromUtf8(kOkCaption));
    dialog.setCancelButtonText(QStringLiteral("Отказ"));
    dialog.resize(Twips(7000), dialog.sizeHint().height());
    // An accepted empty field returns an empty string, which differs from the nullopt of a cancel.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue().toStdString();
}

void SetMessageHook(MessageHook hook) {
    CurrentMessageHook() = std::move(hook);
}

void SetInputHook(InputHook hook) {
    CurrentInputHook() = std::move(hook);
}

}  // namespace pf::ui
