// The row head's time and mark: which mark each delivery state shows (the clock only while the
// message is held for a peer without a device), the retry link and only it resending, the
// 24-hour local time, and the waiting clock turning once per 1600 ms on the animation clock and
// standing still, pointing up, when motion is reduced.

#include "support/ui_test_font.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/row/kav_row_head.h"

#include <QDateTime>
#include <QTest>

using namespace varnel::ui;

// Drives the delivery mark, the retry link, the time text and the waiting clock, with animation
// time under the test's control. One manual clock is installed for the whole run, so a turn moves
// on only through advance() and its fraction can be compared with a fixed number. Each delivery
// row is checked twice, through deliveryMarkFor and through a widget given the same values, so the
// rule and what the head shows can't drift apart. The declared metatype lets the mark travel
// through addColumn and QFETCH.
Q_DECLARE_METATYPE(varnel::ui::DeliveryMark)

class TestRowHead : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    // Runs after each test function and each data row, also when a check has returned early, so a
    // motion setting made by one test doesn't reach the next.
    void cleanup() { KavMotion::setReduced(std::nullopt); }
    void markFollowsDeliveryState_data();
    void markFollowsDeliveryState();
    void onlyTheRetryLinkResends();
    void timeIsLocalTwentyFourHour_data();
    void timeIsLocalTwentyFourHour();
    void waitingClockTurnsOncePerPeriod();
    void waitingClockStandsStillWithoutMotion();

private:
    // Installed by address, so it has to outlive its installation; as a member it lives until the
    // test object goes.
    KavManualAnimationClock clock_;
};

void TestRowHead::initTestCase()
{
    varnel::test::loadTestFont();
    KavAnimationClock::install(&clock_);
}

void TestRowHead::cleanupTestCase()
{
    // Drops the installed pointer while clock_ still exists.
    KavAnimationClock::install(nullptr);
}

void TestRowHead::markFollowsDeliveryState_data()
{
    QTest::addColumn<bool>("outgoing");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("peerHasNoDevice");
    QTest::addColumn<DeliveryMark>("mark");
    QTest::newRow("0 held for a peer without a device: clock") << true << 0 << true << DeliveryMark::WaitingClock;
    // Status 0 alone doesn't settle the mark: the flag turns it into WaitingClock when true and
    // Sending when false.
    QTest::newRow("0 not yet acknowledged by the server: clock") << true << 0 << false << DeliveryMark::Sending;
    QTest::newRow("1 sent: check") << true << 1 << false << DeliveryMark::Check;
    QTest::newRow("1 sent, peer lost its device: still check") << true << 1 << true << DeliveryMark::Check;
    QTest::newRow("2 displayed: check-check") << true << 2 << false << DeliveryMark::CheckCheck;
    QTest::newRow("3 failed: retry") << true << 3 << false << DeliveryMark::Retry;
    QTest::newRow("3 failed beats the clock") << true << 3 << true << DeliveryMark::Retry;
    // Differs from the first row only in direction, which is enough to turn WaitingClock into
    // None.
    QTest::newRow("incoming: time alone") << false << 0 << true << DeliveryMark::None;
    QTest::newRow("incoming displayed: time alone") << false << 2 << false << DeliveryMark::None;
}

void TestRowHead::markFollowsDeliveryState()
{
    QFETCH(bool, outgoing);
    QFETCH(int, status);
    QFETCH(bool, peerHasNoDevice);
    QFETCH(DeliveryMark, mark);
    QCOMPARE(deliveryMarkFor(outgoing, status, peerHasNoDevice), mark);

    KavRowHeadMeta head;
    head.setValues({0, outgoing, status, peerHasNoDevice, QStringLiteral("Alice"), UiLanguage::English});
    head.resize(head.sizeHint());
    head.show();
    QCOMPARE(head.mark(), mark);
    // Both status 0 marks show the clock widget. A child counts as visible only once its parent is
    // shown, so show() has to come first.
    QCOMPARE(head.waitingClock()->isVisible(), mark == DeliveryMark::WaitingClock || mark == DeliveryMark::Sending);
    // The accessible name is what tells the two clocks apart; for the other marks it must be
    // empty.
    const QString clockName = mark == DeliveryMark::WaitingClock ? QStringLiteral("Waiting for Alice to update Varnel")
                              : mark == DeliveryMark::Sending    ? QStringLiteral("Sending")
                                                                 : QString();
    QCOMPARE(head.waitingClock()->accessibleName(), clockName);
    QCOMPARE(head.retryRect().isEmpty(), mark != DeliveryMark::Retry);
    // A later state replaces the clock on the same head.
    head.setValues({0, outgoing, 2, peerHasNoDevice, QStringLiteral("Alice"), UiLanguage::English});
    // Status 2 gives CheckCheck for an outgoing row and None for an incoming one, so the clock
    // must be hidden whichever mark the row began with, even if peerHasNoDevice is still true.
    QVERIFY(!head.waitingClock()->isVisible());
}

void TestRowHead::onlyTheRetryLinkResends()
{
    KavRowHeadMeta head;
    int retries = 0;
    head.setOnRetry([&retries] { ++retries; });
    head.setValues({0, true, 3, false, QString(), UiLanguage::Russian});
    head.resize(head.sizeHint());
    head.show();
    // One pixel from the left edge has to fall outside the retry link, so the count stays 0.
    QTest::mouseClick(&head, Qt::LeftButton, {}, QPoint(1, head.height() / 2));
    QCOMPARE(retries, 0);
    QTest::mouseClick(&head, Qt::LeftButton, {}, head.retryRect().center());
    QCOMPARE(retries, 1);
    head.setValues({0, true, 1, false, QString(), UiLanguage::Russian});
    // The callback is still attached but the status is now 1, so a click near the right edge must
    // leave the count at 1.
    QTest::mouseClick(&head, Qt::LeftButton, {}, QPoint(head.width() - 2, head.height() / 2));
    QCOMPARE(retries, 1);
}

void TestRowHead::timeIsLocalTwentyFourHour_data()
{
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("text");
    QTest::newRow("midnight") << QTime(0, 0) << "00:00";
    QTest::newRow("five past nine") << QTime(9, 5) << "09:05";
    QTest::newRow("evening") << QTime(21, 47) << "21:47";
}

void TestRowHead::timeIsLocalTwentyFourHour()
{
    QFETCH(QTime, time);
    QFETCH(QString, text);
    // Starting from local wall time keeps the expected text the same in whatever time zone the
    // test runs. 9:05 must come back as "09:05", with its leading zero.
    const qint64 ms = QDateTime(QDate(2026, 3, 14), time, Qt::LocalTime).toMSecsSinceEpoch();
    QCOMPARE(formatMessageTime(ms), text);
}

void TestRowHead::waitingClockTurnsOncePerPeriod()
{
    KavMotion::setReduced(false);
    KavWaitingClock waiting;
    waiting.show();
    QVERIFY(waiting.isTurning());
    QCOMPARE(waiting.turn(), 0.0);
    clock_.advance(400);
    // The turn is a fraction of the period: 400 / 1600 = 0.25, and after 800 more, 1200 / 1600 =
    // 0.75.
    QCOMPARE(waiting.turn(), 0.25);
    clock_.advance(800);
    QCOMPARE(waiting.turn(), 0.75);
    // The turn ends at 1600 ms and the next one starts from the top.
    clock_.advance(400);
    QVERIFY(waiting.isTurning());
    // At 1600 ms the fraction wraps to 0.0 instead of reaching 1.0. QCOMPARE's tolerance for
    // doubles is relative, so against zero even a tiny remainder fails.
    QCOMPARE(waiting.turn(), 0.0);
    clock_.advance(800);
    QCOMPARE(waiting.turn(), 0.5);
    // A hidden clock stops asking for frames.
    waiting.hide();
    QVERIFY(!waiting.isTurning());
}

void TestRowHead::waitingClockStandsStillWithoutMotion()
{
    KavMotion::setReduced(true);
    KavWaitingClock waiting;
    waiting.show();
    QVERIFY(!waiting.isTurning());
    // With motion on, 900 ms would read 900 / 1600 = 0.5625, so 0.0 here can't come from a
    // completed turn.
    clock_.advance(900);
    QCOMPARE(waiting.turn(), 0.0);
}

QTEST_MAIN(TestRowHead)
#include "test_row_head.moc"
