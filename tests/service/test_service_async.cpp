// The service's asynchronous tools: the session gate with its limits on the service clock,
// waits that end later from the event loop, and fire-and-forget work whose failure is logged
// and never escapes.

#include "support/manual_clock.h"
#include "support/wait.h"

#include "varnel/service/connection/service_async.h"

#include "sorvo/log/log_capture.h"

#include <QCoreApplication>
#include <QTest>

#include <stdexcept>

using namespace varnel;
using namespace varnel::test;

namespace {

// Each waiter in this class goes through this coroutine. QCoro starts it at once and lets it run
// on after the returned task is dropped, so gate and out must outlive the wait. *out stays empty
// while the wait is pending, which lets a test tell "not ended yet" from an ended wait that gave
// false.
QCoro::Task<> waitGate(SessionGate *gate, std::optional<std::chrono::milliseconds> limit, std::optional<bool> *out)
{
    *out = co_await gate->wait(limit);
}

QCoro::Task<> failing()
{
    throw std::runtime_error("store closed");
    // Not reached, but its presence makes the function a coroutine: the exception is then kept in
    // the task. Without it the throw would leave failing() before runDetached() is entered.
    co_return;
}

void pump()
{
    QVERIFY(settle());
}

} // namespace

class TestServiceAsync : public QObject {
    Q_OBJECT

private slots:
    void gateReleasesEveryWaiterAfterTheOpeningStep()
    {
        ManualClock clock;
        SessionGate gate(clock);
        std::optional<bool> first, second;
        waitGate(&gate, std::nullopt, &first);
        // The clock is not advanced in this test, so the 8000 ms limit cannot end this wait; only
        // open() can.
        waitGate(&gate, std::chrono::milliseconds(8000), &second);
        gate.open();
        // Released from the event loop, not inside open().
        QVERIFY(!first && !second);
        pump();
        QCOMPARE(first, std::optional(true));
        QCOMPARE(second, std::optional(true));
        QCOMPARE(gate.waiterCount(), 0);
    }

    void limitedWaitEndsOnTheServiceClock()
    {
        ManualClock clock;
        SessionGate gate(clock);
        std::optional<bool> result;
        waitGate(&gate, std::chrono::milliseconds(8000), &result);
        // 7999 ms is one short of the limit, so the wait must still be pending after the loop has
        // run; the next millisecond ends it with false.
        clock.advance(7999);
        pump();
        QVERIFY(!result);
        clock.advance(1);
        pump();
        QCOMPARE(result, std::optional(false));
        QCOMPARE(gate.waiterCount(), 0);
        // A later session does not touch it.
        gate.open();
        pump();
        QCOMPARE(result, std::optional(false));
    }

    void waiterAfterALostSessionWaitsForTheNextOne()
    {
        ManualClock clock;
        SessionGate gate(clock);
        gate.open();
        std::optional<bool> atOnce;
        waitGate(&gate, std::nullopt, &atOnce);
        // No pump() before this check: on an open gate the wait finishes inside the call.
        QCOMPARE(atOnce, std::optional(true));
        gate.close();
        std::optional<bool> next;
        waitGate(&gate, std::nullopt, &next);
        pump();
        QVERIFY(!next);
        gate.open();
        pump();
        QCOMPARE(next, std::optional(true));
    }

    void gateGoneWakesWaitersWithNoSession()
    {
        ManualClock clock;
        std::optional<bool> result;
        {
            // The inner scope destroys the gate while the coroutine is suspended on it. The waiter
            // must still be resumed, with false, the same answer as a passed limit.
            SessionGate gate(clock);
            waitGate(&gate, std::nullopt, &result);
        }
        pump();
        QCOMPARE(result, std::optional(false));
    }

    void detachedFailureIsLoggedAndSwallowed()
    {
        // The capture has to exist before the work starts, because failing() throws without
        // suspending.
        sorvo::LogCapture capture;
        runDetached(failing(), QStringLiteral("[outbox] flush"));
        pump();
        QVERIFY2(capture.hookTexts().contains(QStringLiteral("warning [outbox] flush failed: store closed")),
                 qPrintable(capture.hookTexts().join('\n')));
    }
};

QTEST_GUILESS_MAIN(TestServiceAsync)
#include "test_service_async.moc"
