// Turns for runs that must not overlap: arrival order, a turn handed straight on so that a
// newcomer cannot slip in while the next waiter is still to resume, and waiters woken with
// "no" when the owner closes the queue or goes away.

#include "support/wait.h"

#include "sorvo/async/completion.h"
#include "sorvo/async/turns.h"

#include <QTest>

#include <memory>

using sorvo::Completion;
using sorvo::TurnQueue;

namespace {

struct Log {
    QStringList events;
    int running = 0;
    int mostAtOnce = 0;
};

// Takes a turn, runs until `finish` completes, and passes the turn on.
QCoro::Task<> run(TurnQueue *turns, Log *log, QString name, std::shared_ptr<Completion<bool>> finish)
{
    QCoro::Task<bool> taking = turns->take();
    const bool mine = co_await std::move(taking);
    if (!mine) {
        log->events.append(name + QStringLiteral(" refused"));
        co_return;
    }
    ++log->running;
    log->mostAtOnce = std::max(log->mostAtOnce, log->running);
    log->events.append(name + QStringLiteral(" runs"));
    co_await *finish;
    --log->running;
    log->events.append(name + QStringLiteral(" ends"));
    turns->pass();
}

std::shared_ptr<Completion<bool>> gate()
{
    return std::make_shared<Completion<bool>>(sorvo::Resumption::Inline);
}

} // namespace

class TestTurns : public QObject {
    Q_OBJECT

private slots:
    void runsTakeTurnsInArrivalOrder()
    {
        TurnQueue turns;
        Log log;
        const auto a = gate(), b = gate(), c = gate(), d = gate();
        run(&turns, &log, QStringLiteral("a"), a);
        run(&turns, &log, QStringLiteral("b"), b);
        run(&turns, &log, QStringLiteral("c"), c);
        QCOMPARE(log.events, QStringList{QStringLiteral("a runs")});
        a->complete(true);
        // b holds the turn from here, though it resumes only from the event loop: d, arriving in
        // between, queues behind c.
        QVERIFY(turns.isTaken());
        run(&turns, &log, QStringLiteral("d"), d);
        QVERIFY(varnel::test::waitUntil([&] { return log.events.size() == 3; }));
        b->complete(true);
        QVERIFY(varnel::test::waitUntil([&] { return log.events.size() == 5; }));
        c->complete(true);
        QVERIFY(varnel::test::waitUntil([&] { return log.events.size() == 7; }));
        d->complete(true);
        QVERIFY(varnel::test::waitUntil([&] { return log.events.size() == 8; }));
        const QStringList expected{QStringLiteral("a runs"), QStringLiteral("a ends"), QStringLiteral("b runs"),
                                   QStringLiteral("b ends"), QStringLiteral("c runs"), QStringLiteral("c ends"),
                                   QStringLiteral("d runs"), QStringLiteral("d ends")};
        QCOMPARE(log.events, expected);
        QCOMPARE(log.mostAtOnce, 1);
        QVERIFY(!turns.isTaken());
    }

    void waitersAreRefusedWhenTheQueueEnds_data()
    {
        QTest::addColumn<bool>("destroyed");
        QTest::newRow("closed") << false;
        QTest::newRow("destroyed") << true;
    }

    void waitersAreRefusedWhenTheQueueEnds()
    {
        QFETCH(bool, destroyed);
        auto turns = std::make_unique<TurnQueue>();
        Log log;
        const auto a = gate(), b = gate(), c = gate();
        run(turns.get(), &log, QStringLiteral("a"), a);
        run(turns.get(), &log, QStringLiteral("b"), b);
        run(turns.get(), &log, QStringLiteral("c"), c);
        if (destroyed) {
            turns.reset();
        } else {
            turns->close();
            QVERIFY(turns->isTaken()); // a still runs
        }
        QVERIFY(varnel::test::waitUntil([&] { return log.events.size() == 3; }));
        const QStringList expected{QStringLiteral("a runs"), QStringLiteral("b refused"), QStringLiteral("c refused")};
        QCOMPARE(log.events, expected);
        if (!destroyed) {
            a->complete(true);
            QVERIFY(!turns->isTaken());
        }
    }
};

QTEST_GUILESS_MAIN(TestTurns)
#include "test_turns.moc"
