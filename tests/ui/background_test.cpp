// The one helper for work off the window thread: a result reaches a live window on its thread
// and never one that is gone or that gave the work up. Gates, not sleeps, hold the work.
#include <QCoreApplication>
#include <QObject>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>
#include <thread>

#include "ui/background.h"

namespace {

using pf::ui::BackgroundWork;
using pf::ui::RunThenDeliver;
using pf::ui::WorkThread;

// A door the work waits at until the test opens it, or until the work is told to stop.
struct Gate {
    std::atomic<bool> open{false};
    std::atomic<bool> reached{false};
    void WaitAt(const std::atomic<bool>& stop) {
        reached = true;
        while (!open.load() && !stop.load())
            std::this_thread::yield();
    }
};

// The receiver: what it was given, written into itself (a use after free if it were gone).
struct Receiver : QObject {
    int value = 0;
    QThread* thread = nullptr;
};

}  // namespace

class BackgroundTest : public QObject {
    Q_OBJECT

  private slots:
    void deliversTheResultOnTheReceiversThread_data() {
        QTest::addColumn<bool>("detached");
        QTest::newRow("pool") << false;
        QTest::newRow("detached") << true;
    }
    void deliversTheResultOnTheReceiversThread() {
        QFETCH(bool, detached);
        Receiver receiver;
        std::atomic<QThread*> workThread{nullptr};
        BackgroundWork work = RunThenDeliver<int>(
            &receiver,
            [&](const std::atomic<bool>&) {
                workThread = QThread::currentThread();
                return 42;
            },
            [&receiver](int value) {
                receiver.value = value;
                receiver.thread = QThread::currentThread();
            },
            detached ? WorkThread::Detached : WorkThread::Pool);
        QTRY_COMPARE_WITH_TIMEOUT(receiver.value, 42, 10000);
        QCOMPARE(receiver.thread, QThread::currentThread());
        QVERIFY(workThread.load() != QThread::currentThread());
        QVERIFY(!work.Running());
    }

    void aDestroyedReceiverGetsNothing() {
        auto gate = std::make_shared<Gate>();
        auto delivered = std::make_shared<std::atomic<int>>(0);
        auto receiver = std::make_unique<Receiver>();
        Receiver* raw = receiver.get();
        BackgroundWork work = RunThenDeliver<int>(
            raw,
            [gate](const std::atomic<bool>&) {
                // Not stop-aware: the work ends after its window has gone.
                const std::atomic<bool> never{false};
                gate->WaitAt(never);
                return 7;
            },
            [raw, delivered](int value) {
                raw->value = value;
                ++*delivered;
            });
        QTRY_VERIFY_WITH_TIMEOUT(gate->reached.load(), 10000);
        receiver.reset();
        gate->open = true;
        QTRY_VERIFY_WITH_TIMEOUT(!work.Running(), 10000);
        QCoreApplication::processEvents();
        QTest::qWait(50);
        QCOMPARE(delivered->load(), 0);
    }

    void anAbandonedWorkIsToldToStopAndItsResultDropped() {
        Receiver receiver;
        Gate gate;
        std::atomic<bool> sawStop{false};
        BackgroundWork work = RunThenDeliver<int>(
            &receiver,
            [&](const std::atomic<bool>& stop) {
                gate.WaitAt(stop);
                sawStop = stop.load();
                return 1;
            },
            [&receiver](int value) { receiver.value = value; });
        QTRY_VERIFY_WITH_TIMEOUT(gate.reached.load(), 10000);
        work.AbandonAndWait();
        QVERIFY(sawStop.load());
        QVERIFY(!work.Running());
        QTest::qWait(50);
        QCOMPARE(receiver.value, 0);
    }

    void aResultOnItsWayIsDroppedWhenAbandoned() {
        // The work has ended and its result waits in the event queue; the window gives it up
        // before the queue is run (a newer key came in the same turn).
        Receiver receiver;
        BackgroundWork work = RunThenDeliver<int>(
            &receiver, [](const std::atomic<bool>&) { return 5; },
            [&receiver](int value) { receiver.value = value; });
        while (work.Running())
            std::this_thread::yield();
        work.Abandon();
        QTest::qWait(50);
        QCOMPARE(receiver.value, 0);

        // A handle that goes out of scope abandons its work too.
        {
            BackgroundWork dropped = RunThenDeliver<int>(
                &receiver, [](const std::atomic<bool>&) { return 6; },
                [&receiver](int value) { receiver.value = value; });
        }
        QTest::qWait(50);
        QCOMPARE(receiver.value, 0);
    }

    void aThrowDeliversNothing() {
        Receiver receiver;
        BackgroundWork work = RunThenDeliver<int>(
            &receiver, [](const std::atomic<bool>&) -> int { throw std::runtime_error("bug"); },
            [&receiver](int value) { receiver.value = value + 1; });
        QTRY_VERIFY_WITH_TIMEOUT(!work.Running(), 10000);
        QTest::qWait(50);
        QCOMPARE(receiver.value, 0);
    }
};

QTEST_GUILESS_MAIN(BackgroundTest)
#include "background_test.moc"
