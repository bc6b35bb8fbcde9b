/*
 * Turns messages and questions into message boxes, directly for DialogSink and through the window
 * thread's event queue for WorkerSink. There the worker queues the box, then sleeps on the shared
 * Exchange until an answer is given or Abandon is called.
 */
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

WorkerSink::WorkerSink(QWidget* parent)
    : m_parent(parent), m_exchange(std::make_shared<Exchange>()) {}

void WorkerSink::Tell(const UserMessage& message) {
    ShowOnWindowThread(message, false);
}

bool WorkerSink::Ask(const UserMessage& question) {
    return ShowOnWindowThread(question, true);
}

void WorkerSink::Abandon() {
    m_stop.store(true);
    // The flag changes under the mutex, so a worker between testing its condition and falling
    // asleep cannot miss the wake-up.
    const std::lock_guard lock(m_exchange->mutex);
    m_exchange->abandoned = true;
    m_exchange->answered.notify_all();
}

bool WorkerSink::ShowOnWindowThread(const UserMessage& message, bool question) {
    const MessageButtons buttons = question ? MessageButtons::YesNo : MessageButtons::Ok;
    QObject* context = QCoreApplication::instance();
    // Already on the window thread: queueing the box and waiting would block the very loop that
    // has to show it.
    if (QThread::currentThread() == context->thread())
        return ShowMessage(m_parent, message, buttons);
    // Not a blocking queued call: the window thread may be waiting for this worker to end,
    // and then nothing would ever show the message.
    struct Answer {
        bool given = false;
        bool yes = false;
    };
    // Shared, because an abandoned worker returns while the queued call may still run and write
    // its answer.
    const auto answer = std::make_shared<Answer>();
    const std::shared_ptr<Exchange> exchange = m_exchange;
    {
        const std::lock_guard lock(exchange->mutex);
        if (exchange->abandoned)
            return false;
    }
    QMetaObject::invokeMethod(
        context,
        [exchange, answer, message, buttons, parent = m_parent] {
            {
                const std::lock_guard lock(exchange->mutex);
                if (exchange->abandoned)
                    return;
            }
            // The mutex is free while the box is open; otherwise Abandon would block until the
            // user answered.
            const bool yes = ShowMessage(parent, message, buttons);
            const std::lock_guard lock(exchange->mutex);
            answer->yes = yes;
            answer->given = true;
            exchange->answered.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(exchange->mutex);
    exchange->answered.wait(lock, [&] { return answer->given || exchange->abandoned; });
    return answer->given && answer->yes;
}

}  // namespace pf::ui
