/*
 * Hands a path or address to xdg-open and reports failure at three points: when the opener is not
 * found, when it cannot be started, and when it ends with a bad status. The first two are shown at
 * once by the caller's thread. The third arrives later on another thread and is queued to the
 * window thread.
 */
#include "ui/desktop_opener.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <string>

#include "platform/process.h"
#include "ui/message_box.h"

namespace pf::ui {
namespace {

// An opener that ends later than this has started something that ran for a while; its status
// is that program's, not the opener's.
constexpr std::chrono::seconds kOpenerAnswers{60};

std::string CannotOpen(const QString& what) {
    return "\"" + what.toStdString() + "\" не може да бъде отворен.\r\n";
}

// What xdg-open's documented exit statuses mean.
std::string OpenerFailure(const std::string& opener, int status) {
    // A status without its own case keeps its number in the text, so 7 reads "код 7".
    std::string reason;
    switch (status) {
        case -1:
            reason = "спряна отвън";
            break;
        case 1:
            reason = "грешка в командния ред";
            break;
        case 2:
            reason = "няма такъв файл или папка";
            break;
        case 3:
            reason = "няма програма, която да го отвори";
            break;
        case 4:
            reason = "отварянето не успя";
            break;
        default:
            reason = "код " + std::to_string(status);
            break;
    }
    return "Програмата за отваряне " + opener + " завърши с грешка: " + reason + ".";
}

}  // namespace

void OpenOnDesktop(QWidget* parent, const QString& what, const QString& title) {
    const std::string caption = title.toStdString();
    const std::optional<std::string> opener = FindOnPath("xdg-open");
    if (!opener) {
        ShowMessage(parent, {CannotOpen(what) + "Няма програма за отваряне (xdg-open).", caption,
                             MessageIcon::Exclamation});
        return;
    }
    // The opener may outlive the widget; this pointer turns null when the widget is destroyed,
    // where a plain one would dangle in the callback.
    const QPointer<QWidget> window(parent);
    // A steady clock, so setting the system time does not change the measured run. A status of 3
    // after 2 seconds is reported; the same status after 90 seconds is ignored.
    const auto started = std::chrono::steady_clock::now();
    const Status run =
        StartDetached(*opener, {what.toStdString()}, [=, name = *opener](int status) {
            if (status == 0 || std::chrono::steady_clock::now() - started > kOpenerAnswers)
                return;
            // On the waiter's thread: the message is shown by the window thread.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [=] {
                    ShowMessage(window, {CannotOpen(what) + OpenerFailure(name, status), caption,
                                         MessageIcon::Exclamation});
                },
                Qt::QueuedConnection);
        });
    // The callback above covers only an opener that did start; a failed start is told here.
    if (!run)
        ShowMessage(parent, {CannotOpen(what) + "Програмата за отваряне " + *opener +
                                 " не може да бъде стартирана.\r\n" + run.error().description,
                             caption, MessageIcon::Exclamation});
}

}  // namespace pf::ui
