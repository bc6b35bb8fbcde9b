#include "ui/dialog_sink.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include "ui/message_box.h"

namespace pf::ui {

void DialogSink::Tell(const UserMessage& message) {
    ShowMessage(m_parent, message);
}

bool DialogSink::Ask(const UserMessage& question) {
    return ShowMessage(m_parent, question, MessageButtons::YesNo);
}

void WorkerSink::Tell(const UserMessage& message) {
    ShowOnWindowThread(message, false);
}

bool WorkerSink::Ask(const UserMessage& question) {
    return ShowOnWindowThread(question, true);
}

bool WorkerSink::ShowOnWindowThread(const UserMessage& message, bool question) {
    const MessageButtons buttons = question ? MessageButtons::YesNo : MessageButtons::Ok;
    QObject* context = QCoreApplication::instance();
    if (QThread::currentThread() == context->thread())
        return ShowMessage(m_parent, message, buttons);
    bool answer = false;
    QMetaObject::invokeMethod(
        context, [&] { answer = ShowMessage(m_parent, message, buttons); },
        Qt::BlockingQueuedConnection);
    return answer;
}

}  // namespace pf::ui
