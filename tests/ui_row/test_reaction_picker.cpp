// The reaction picker and burst: the card's placement above, below and kept inside the window;
// Escape, a click outside and the handle each closing it with one closed call; a pick reported
// before the card closes; and the burst's dots timed by their stagger over 540 ms, the layer gone
// at 700 ms, never drawn with motion reduced.

#include "support/ui_test_font.h"
#include "support/wait.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/row/kav_reaction_picker.h"

#include <QPointer>
#include <QTest>

using namespace varnel::ui;

// Placement and dot timing are checked as plain functions of their inputs, and the picker and
// burst as live widgets in a window that has an overlay. The picker is driven through its handle,
// whose route gives the card to click or type into. The burst runs on a manual clock installed for
// the whole run, so its time moves only when a test advances it. The motion setting is
// process-wide and is cleared after each test.
class TestReactionPicker : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    // Qt Test calls this after each test and data row, even when a check returned early, so a
    // reduced setting cannot leak into the next one.
    void cleanup() { KavMotion::setReduced(std::nullopt); }
    void placement_data();
    void placement();
    void closesOnceWhicheverWay_data();
    void closesOnceWhicheverWay();
    void pickReportedBeforeClosing();
    void burstParticles_data();
    void burstParticles();
    void burstRemovesItselfAndSkipsWithoutMotion();

private:
    // Installed by pointer, so it must outlive its use; cleanupTestCase takes it out before this
    // object goes.
    KavManualAnimationClock clock_;
};

void TestReactionPicker::initTestCase()
{
    varnel::test::loadTestFont();
    KavAnimationClock::install(&clock_);
}

void TestReactionPicker::cleanupTestCase()
{
    KavAnimationClock::install(nullptr);
}

void TestReactionPicker::placement_data()
{
    QTest::addColumn<QRect>("anchor");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QRect>("card");
    // Centred on the anchor: 300 + 12 - 116 = 196. Above it: 500 - 8 - 232 = 260.
    QTest::newRow("room above: 8 px over the anchor")
        << QRect(300, 500, 24, 24) << QSize(1000, 800) << QRect(196, 260, 232, 232);
    // Above would start at 100 - 8 - 232 = -140, so the card goes below: 100 + 24 + 8 = 132.
    QTest::newRow("100 px from the top: below")
        << QRect(300, 100, 24, 24) << QSize(1000, 800) << QRect(196, 132, 232, 232);
    // Centring would give 995 - 116 = 879; 1000 - 240 = 760 leaves 8 px to the right of the 232 px
    // card.
    QTest::newRow("far right: W - 240") << QRect(990, 500, 10, 24) << QSize(1000, 800) << QRect(760, 260, 232, 232);
    QTest::newRow("far left: 8") << QRect(0, 500, 10, 24) << QSize(1000, 800) << QRect(8, 260, 232, 232);
    // Neither side has room for 232 px, so the card takes the window's height less 8 px at both
    // ends: 200 - 16 = 184.
    QTest::newRow("200 px window: 184 high at the top")
        << QRect(300, 150, 24, 24) << QSize(1000, 200) << QRect(196, 8, 232, 184);
}

void TestReactionPicker::placement()
{
    QFETCH(QRect, anchor);
    QFETCH(QSize, window);
    QFETCH(QRect, card);
    QCOMPARE(reactionPickerRect(anchor, window), card);
}

void TestReactionPicker::closesOnceWhicheverWay_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Escape") << "escape";
    QTest::newRow("click outside") << "outside";
    QTest::newRow("handle") << "handle";
}

void TestReactionPicker::closesOnceWhicheverWay()
{
    QFETCH(QString, how);
    QWidget window;
    window.resize(800, 800);
    auto *overlay = new KavOverlay(&window);
    auto *anchor = new QWidget(&window);
    anchor->setGeometry(300, 100, 24, 24);
    window.show();
    int closed = 0;
    // The rectangle is in the anchor's own coordinates; the card's expected place below matches
    // the "below" row of the placement table.
    const auto handle = showKavReactionPicker(anchor, anchor->rect(), {}, [&closed] { ++closed; }, {});
    QVERIFY(handle && handle->isOpen());
    QWidget *card = handle->route()->content();
    QCOMPARE(card->geometry(), QRect(196, 132, 232, 232));
    // The card ends at x = 428 and y = 364, so (700, 700) is well outside it.
    if (how == u"escape")
        QTest::keyClick(card, Qt::Key_Escape);
    else if (how == u"outside")
        QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(700, 700));
    else
        handle->close();
    QVERIFY(!handle->isOpen());
    QCOMPARE(closed, 1);
    // Closing again must be harmless: the count stays at one.
    handle->close();
    QCOMPARE(closed, 1);
}

void TestReactionPicker::pickReportedBeforeClosing()
{
    QWidget window;
    window.resize(800, 800);
    new KavOverlay(&window);
    auto *anchor = new QWidget(&window);
    anchor->setGeometry(400, 600, 24, 24);
    window.show();
    QStringList events;
    // Declared ahead of the call because the pick callback reads it by reference; by the time a
    // pick comes it has been assigned.
    std::shared_ptr<KavReactionPickerHandle> handle;
    handle = showKavReactionPicker(
        anchor, anchor->rect(), {}, [&events] { events << QStringLiteral("closed"); },
        [&](const QString &emoji, const QPoint &) {
            events << emoji + (handle->isOpen() ? QStringLiteral(" open") : QStringLiteral(" shut"));
        });
    QVERIFY(handle);
    // The click below lands at (61, 25): 8 px of edge, a 34 px cell and a 2 px gap, then 17 px to
    // the middle of the second cell.
    QWidget *card = handle->route()->content();
    // The second cell is the heart, handed on with its U+FE0F.
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(8 + 34 + 2 + 17, 8 + 17));
    // One list takes both callbacks, so this comparison fixes their order as well as their number.
    QCOMPARE(events, (QStringList{reactionPickerEmoji()[1] + QStringLiteral(" open"), QStringLiteral("closed")}));
    QCOMPARE(reactionPickerEmoji()[1], QString::fromUtf8("\u2764\uFE0F"));
    QCOMPARE(reactionPickerEmoji().size(), 36);
    // An anchor that is not shown opens nothing.
    anchor->hide();
    QVERIFY(!showKavReactionPicker(anchor, anchor->rect(), {}, {}, {}));
}

void TestReactionPicker::burstParticles_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<qreal>("elapsed");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("done");
    QTest::newRow("first dot at the start") << 0 << qreal(0) << false << false;
    // Dots start 15 ms apart, so dot 6 waits 6 * 15 = 90 ms; at exactly 90 it is still hidden.
    // Each flies for 450 ms, which puts its landing at 90 + 450 = 540.
    QTest::newRow("last dot waits for its stagger") << 6 << qreal(90) << false << false;
    QTest::newRow("last dot starts after 90 ms") << 6 << qreal(95) << true << false;
    QTest::newRow("first dot lands at 450 ms") << 0 << qreal(450) << true << true;
    QTest::newRow("last dot lands at 540 ms") << 6 << qreal(540) << true << true;
}

void TestReactionPicker::burstParticles()
{
    QFETCH(int, index);
    QFETCH(qreal, elapsed);
    QFETCH(bool, visible);
    QFETCH(bool, done);
    const BurstParticle dot = burstParticle(index, elapsed, 20);
    QCOMPARE(dot.visible, visible);
    // A landed dot still counts as visible, but is fully faded, shrunk to 0.4 and 20 px out, the
    // distance passed in. The distance gets a tolerance because it comes from rounded coordinates.
    if (done) {
        QCOMPARE(dot.opacity, 0.0);
        QCOMPARE(dot.scale, 0.4);
        QVERIFY(qAbs(std::hypot(dot.offset.x(), dot.offset.y()) - 20) < 1e-9);
    }
    // Dot 0 flies along the x axis, the others turn by a seventh of a circle each, downwards.
    if (visible && index == 0)
        QVERIFY(dot.offset.y() == 0 && dot.offset.x() > 0);
}

void TestReactionPicker::burstRemovesItselfAndSkipsWithoutMotion()
{
    QWidget window;
    window.resize(400, 400);
    new KavOverlay(&window);
    window.show();
    KavMotion::setReduced(false);
    // The burst deletes itself, so a QPointer is needed: it turns null then, where a plain pointer
    // would dangle.
    QPointer<QWidget> burst = showReactionBurst(&window, window.mapToGlobal(QPoint(200, 200)), Qt::green);
    QVERIFY(burst);
    QVERIFY(burst->testAttribute(Qt::WA_TransparentForMouseEvents));
    // QRect::center() rounds down for even sizes: a 40 px side around 200 would run from 180 to
    // 219, whose centre is 199.
    QCOMPARE(burst->geometry().center(), QPoint(199, 199));
    clock_.advance(540);
    QVERIFY(burst);
    // 540 + 160 = 700 ms. The wait that follows lets the event loop run, as the deletion need not
    // happen inside advance().
    clock_.advance(160);
    QVERIFY(varnel::test::waitUntil([&burst] { return burst.isNull(); }));
    KavMotion::setReduced(true);
    QVERIFY(!showReactionBurst(&window, window.mapToGlobal(QPoint(200, 200)), Qt::green));
}

QTEST_MAIN(TestReactionPicker)
#include "test_reaction_picker.moc"
