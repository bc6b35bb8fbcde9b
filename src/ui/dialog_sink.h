#pragma once
// The window side of pf::Sink: a core operation's messages and questions become message boxes.

#include <QPointer>
#include <QWidget>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/sink.h"

namespace pf::ui {

// For operations that run on the window thread (exports, opening a work).
class DialogSink : public Sink {
  public:
    explicit DialogSink(QWidget* parent) : m_parent(parent) {}
    void Tell(const UserMessage& message) override;
    bool Ask(const UserMessage& question) override;

  private:
    QPointer<QWidget> m_parent;
};

// For operations on a worker thread: messages and questions are shown by the window thread
// while the worker waits for the answer; progress and the stop request are plain atomics.
// Once the window that runs the worker goes away (Abandon), the worker never waits for the
// window thread again: a message is not shown and a question is answered No.
class WorkerSink : public Sink {
  public:
    explicit WorkerSink(QWidget* parent);
    void Progress(double percent) override { m_percent.store(percent); }
    bool StopRequested() override { return m_stop.load(); }
    void Tell(const UserMessage& message) override;
    bool Ask(const UserMessage& question) override;

    double Percent() const { return m_percent.load(); }
    void RequestStop() { m_stop.store(true); }
    // Asks for a stop and releases a worker that waits for an answer now.
    void Abandon();

    // What the worker and the window thread share about the message on its way.
    struct Exchange {
        std::mutex mutex;
        std::condition_variable answered;
        bool abandoned = false;
    };

  private:
    bool ShowOnWindowThread(const UserMessage& message, bool question);

    QPointer<QWidget> m_parent;
    std::atomic<double> m_percent{0.0};
    std::atomic<bool> m_stop{false};
    std::shared_ptr<Exchange> m_exchange;
};

}  // namespace pf::ui
