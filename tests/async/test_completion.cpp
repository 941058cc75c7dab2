// The one-shot result every layer awaits: when its waiters resume (inline or from the event
// loop), the first completion winning, errors reaching every waiter, the time limit on a clock,
// a waiter keeping the result alive after its producer let go, and a result produced on another
// thread and handed over to the waiter's thread.

#include "support/manual_clock.h"
#include "support/wait.h"

#include "sorvo/async/completion.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTest>
#include <QThread>

#include <memory>
#include <stdexcept>
#include <thread>

using sorvo::Completion;
using sorvo::Resumption;
using varnel::test::ManualClock;

// The data tables hold Resumption values in QVariant columns; the macro has to stand at global
// scope, so it comes before the anonymous namespace.
Q_DECLARE_METATYPE(sorvo::Resumption)

namespace {

// What one waiter saw: its value or its error text, once it resumed.
struct Seen {
    // Set on both paths, so a test can tell "not resumed yet" from a result of 0. After an error
    // value keeps its 0, and after a value error stays empty.
    bool resumed = false;
    int value = 0;
    QString error;
    QThread *thread = nullptr;
};

// Starts at once on the caller's stack and stops at the co_await. Tests drop the returned Task,
// which does not cancel the coroutine: its frame lives on and holds its own share of the
// completion. seen is a bare pointer, so the Seen must outlive the wait.
QCoro::Task<> waitOn(std::shared_ptr<Completion<int>> completion, Seen *seen)
{
    try {
        seen->value = co_await *completion;
    } catch (const std::exception &e) {
        seen->error = QString::fromUtf8(e.what());
    }
    seen->resumed = true;
    // The thread that resumed the coroutine, which need not be the one that began the wait.
    seen->thread = QThread::currentThread();
}

// The marks end up in the list in resumption order. An error would leave through the co_await and
// append nothing.
QCoro::Task<> appendOnResume(std::shared_ptr<Completion<int>> completion, QList<int> *order, int mark)
{
    co_await *completion;
    order->append(mark);
}

// Wraps the text as a std::runtime_error without throwing it here; waitOn reads it back through
// what().
std::exception_ptr failure(const char *text)
{
    return std::make_exception_ptr(std::runtime_error(text));
}

} // namespace

class TestCompletion : public QObject {
    Q_OBJECT

private slots:
    // The second column says whether the waiter must have resumed by the time complete() returns.
    void resumption_data()
    {
        QTest::addColumn<Resumption>("resumption");
        QTest::addColumn<bool>("insideTheCompletingCall");
        QTest::newRow("inline: inside complete()") << Resumption::Inline << true;
        QTest::newRow("from the event loop: after the completing step") << Resumption::FromEventLoop << false;
    }

    void resumption()
    {
        QFETCH(Resumption, resumption);
        QFETCH(bool, insideTheCompletingCall);
        auto completion = std::make_shared<Completion<int>>(resumption);
        Seen seen;
        waitOn(completion, &seen);
        QVERIFY(!seen.resumed);
        completion->complete(7);
        // Checked before the event loop gets a chance to run: inline has resumed already, the
        // other mode has not. Only then does waitUntil let the queued resumption through.
        QCOMPARE(seen.resumed, insideTheCompletingCall);
        QVERIFY(varnel::test::waitUntil([&] { return seen.resumed; }));
        QCOMPARE(seen.value, 7);
    }

    void firstCompletionWins_data()
    {
        QTest::addColumn<bool>("failFirst");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("error");
        QTest::newRow("a value, then an error") << false << 1 << QString();
        // The value stays at Seen's initial 0, since an error delivers none.
        QTest::newRow("an error, then a value") << true << 0 << QStringLiteral("gone");
    }

    void firstCompletionWins()
    {
        QFETCH(bool, failFirst);
        QFETCH(int, value);
        QFETCH(QString, error);
        auto completion = std::make_shared<Completion<int>>(Resumption::Inline);
        Seen seen;
        waitOn(completion, &seen);
        if (failFirst) {
            completion->fail(failure("gone"));
            // Comes too late: fail("gone") has settled the result, so the waiter keeps value 0 and
            // error "gone", and 2 never shows.
            completion->complete(2);
        } else {
            completion->complete(1);
            completion->fail(failure("late"));
            // In this branch 1 stands, and neither the late error nor this second value may
            // replace it.
            completion->complete(2);
        }
        QVERIFY(seen.resumed);
        QCOMPARE(seen.value, value);
        QCOMPARE(seen.error, error);
    }

    void everyWaiterGetsTheResultInOrder_data()
    {
        QTest::addColumn<Resumption>("resumption");
        QTest::addColumn<bool>("fail");
        QTest::newRow("inline value") << Resumption::Inline << false;
        QTest::newRow("inline error") << Resumption::Inline << true;
        QTest::newRow("event loop value") << Resumption::FromEventLoop << false;
        QTest::newRow("event loop error") << Resumption::FromEventLoop << true;
    }

    void everyWaiterGetsTheResultInOrder()
    {
        QFETCH(Resumption, resumption);
        QFETCH(bool, fail);
        auto completion = std::make_shared<Completion<int>>(resumption);
        // late begins to wait only after the completion. In the inline rows the first two have
        // resumed by then; in the event loop rows they are still queued.
        Seen first, second, late;
        waitOn(completion, &first);
        waitOn(completion, &second);
        if (fail)
            completion->fail(failure("closed"));
        else
            completion->complete(5);
        // Done by now, but a waiter that comes while the others are still to resume goes after them.
        waitOn(completion, &late);
        QVERIFY(varnel::test::waitUntil([&] { return first.resumed && second.resumed && late.resumed; }));
        for (const Seen *seen : {&first, &second, &late}) {
            // Both fields are compared for each waiter: a value gives 5 and no text, an error
            // gives 0 and "closed".
            QCOMPARE(seen->value, fail ? 0 : 5);
            QCOMPARE(seen->error, fail ? QStringLiteral("closed") : QString());
        }
    }

    void waitersQueuedBehindAPendingResumptionKeepTheirOrder()
    {
        // Built without a mode, and the test relies on that meaning the event loop: order must
        // still be empty after complete(0).
        auto completion = std::make_shared<Completion<int>>();
        QList<int> order;
        appendOnResume(completion, &order, 1);
        completion->complete(0);
        // The result exists already, yet this waiter must not run straight through: that would put
        // 2 before 1, whose resumption is still pending.
        appendOnResume(completion, &order, 2);
        QVERIFY(order.isEmpty());
        QVERIFY(varnel::test::waitUntil([&] { return order.size() == 2; }));
        QCOMPARE(order, (QList<int>{1, 2}));
    }

    void timeLimitOnTheClock_data()
    {
        QTest::addColumn<bool>("completedFirst");
        QTest::newRow("the limit passes first: the fallback") << false;
        QTest::newRow("completed first: the limit is dropped") << true;
    }

    void timeLimitOnTheClock()
    {
        QFETCH(bool, completedFirst);
        ManualClock clock;
        auto completion = std::make_shared<Completion<int>>(Resumption::Inline);
        // Armed before anyone waits: 8000 ms from now the result becomes the fallback -1, unless
        // something completes it first.
        completion->expireAfter(clock, std::chrono::milliseconds(8000), -1);
        Seen seen;
        waitOn(completion, &seen);
        // One millisecond short of the limit, so nothing may have happened yet.
        clock.advance(7999);
        QVERIFY(!seen.resumed);
        if (completedFirst) {
            completion->complete(3);
            // Completing takes the timer off the clock at once rather than leaving it to fire on a
            // settled result.
            QVERIFY(clock.pendingDelays().isEmpty());
        }
        // Reaches exactly 8000 ms: the limit fires in one row, and in the other the 3 must stand.
        clock.advance(1);
        QVERIFY(seen.resumed);
        QCOMPARE(seen.value, completedFirst ? 3 : -1);
        // Tells a fallback from an ordinary completion, which the value alone could not do.
        QCOMPARE(completion->timedOut(), !completedFirst);
    }

    void waiterKeepsTheResultAfterItsProducerLetGo()
    {
        ManualClock clock;
        Seen seen;
        {
            // This share goes at the end of the block, leaving the one in waitOn's frame to keep
            // the result alive until the clock reaches 100 ms.
            auto completion = std::make_shared<Completion<int>>();
            completion->expireAfter(clock, std::chrono::milliseconds(100), 9);
            waitOn(completion, &seen);
        }
        clock.advance(100);
        QVERIFY(varnel::test::waitUntil([&] { return seen.resumed; }));
        QCOMPARE(seen.value, 9);
    }

    void resultThatCannotBeCopiedReachesItsWaiter()
    {
        // unique_ptr can only be moved, so this compiles only if awaiting moves the result out
        // instead of copying it.
        auto completion = std::make_shared<Completion<std::unique_ptr<int>>>(Resumption::Inline);
        std::unique_ptr<int> got;
        // Captures nothing: parameters are kept in the coroutine frame, whereas captures would
        // live in the lambda object.
        auto task = [](std::shared_ptr<Completion<std::unique_ptr<int>>> completion,
                       std::unique_ptr<int> *out) -> QCoro::Task<> { *out = co_await *completion; };
        auto running = task(completion, &got);
        completion->complete(std::make_unique<int>(4));
        QVERIFY(got);
        QCOMPARE(*got, 4);
    }

    void resultFromAnotherThreadResumesOnTheWaitersThread()
    {
        // Inline resumes inside complete(), so the thread that calls complete() is the one the
        // waiter goes on in.
        auto completion = std::make_shared<Completion<int>>(Resumption::Inline);
        Seen seen;
        waitOn(completion, &seen);
        // Lives on the test's thread, which is therefore where the queued call runs.
        QObject context;
        std::thread producer([completion, &context] {
            const int value = 6 * 7;
            // Handed over to the waiter's thread, which completes it there.
            QMetaObject::invokeMethod(
                &context, [completion, value] { completion->complete(value); }, Qt::QueuedConnection);
        });
        // After the join the call is already posted but has not run; it waits for waitUntil to
        // turn the event loop.
        producer.join();
        QVERIFY(varnel::test::waitUntil([&] { return seen.resumed; }));
        QCOMPARE(seen.value, 42);
        QCOMPARE(seen.thread, QThread::currentThread());
    }
};

// A core application is enough: the queued resumptions need an event loop but no display.
QTEST_GUILESS_MAIN(TestCompletion)
#include "test_completion.moc"
