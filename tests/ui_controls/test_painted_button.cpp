// The painted-button base and the controls built on it: Space, Enter and Return click a focused
// button once and nothing else does; the hover fraction eases on the animation clock, turns back
// from where it stands, and jumps under reduced motion; a disabled button is never over, never
// down and never clicks; a round control takes a click only on its disc.

#include "support/ui_rigs.h"
#include "support/ui_test_font.h"
#include "varnel/ui/composer/kav_composer_controls.h"
#include "varnel/ui/composer/kav_plus_menu.h"
#include "varnel/ui/controls/kav_composer_icon_button.h"
#include "varnel/ui/controls/kav_context_menu.h"
#include "varnel/ui/controls/kav_painted_button.h"
#include "varnel/ui/controls/kav_shared_controls.h"
#include "varnel/ui/demo/kav_workspace_detail.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/linking/kav_link_text_button.h"
#include "varnel/ui/notifications/notification_card.h"
#include "varnel/ui/sheets/kav_forward_dialog.h"
#include "varnel/ui/sheets/sheet_controls.h"
#include "varnel/ui/shell/kav_rail.h"

#include <QEnterEvent>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

using namespace varnel::ui;

namespace {

// Puts painted buttons through synthetic enter, leave, key and mouse events and checks their
// clicks, hover state and hover fraction. The tests on the base use BareButton, while the table of
// factories runs one shared script over each control built on the base. Hover time comes from a
// manual clock held by the fixture, so a fraction moves only when a test advances that clock.
// Reduced motion is a global setting, which is why init puts it back before each test. The orb
// test nests its control in a PressCounter to see where a refused press ends up.
class BareButton final : public KavPaintedButton {
public:
    using KavPaintedButton::KavPaintedButton;

protected:
    // QAbstractButton leaves paintEvent pure virtual, so a concrete button has to supply one. An
    // empty body is enough because the tests read state and signals, not pixels.
    void paintEvent(QPaintEvent *) override {}
};

// sendEvent delivers synchronously and straight to the widget, so the button needs neither a
// visible window nor a real pointer, and its hover state can be checked as soon as this returns.
void enter(QWidget *widget)
{
    QEnterEvent event(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(widget, &event);
}

void leave(QWidget *widget)
{
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(widget, &event);
}

using Make = std::function<KavPaintedButton *()>;

// Stands behind the orb as its parent. Qt passes an ignored mouse press on to the parent widget,
// so a press counted here is one the orb refused.
class PressCounter final : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent *) override { ++presses; }
};

} // namespace

// QTest keeps column values by metatype, so the factory type is declared as one. The macro
// specializes a Qt template and therefore stands outside the anonymous namespace.
Q_DECLARE_METATYPE(Make)

class TestPaintedButton : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void keysClickOnce_data();
    void keysClickOnce();
    void portedControlsAnswerAsButtons_data();
    void portedControlsAnswerAsButtons();
    void orbTakesClicksOnlyOnItsDisc_data();
    void orbTakesClicksOnlyOnItsDisc();
    void hoverEasesOnTheClock();
    void hoverTurnsBackFromWhereItStands();
    void hoverJumpsUnderReducedMotion();
    void disabledIsNeverOverNorDown();

private:
    varnel::test::MotionGuard motion_{varnel::test::MotionGuard::Frames::real};
    // Bound to the clock inside motion_, so it must stay declared after it: members are
    // initialized in declaration order.
    KavManualAnimationClock &clock_ = motion_.clock();
};

void TestPaintedButton::initTestCase()
{
    varnel::test::loadTestFont();
}

void TestPaintedButton::cleanupTestCase() {}

// Runs before each data row. hoverJumpsUnderReducedMotion switches the global setting on, and a
// failed check there returns before its own last line; without this reset the easing tests that
// follow would see jumps.
void TestPaintedButton::init()
{
    KavMotion::setReduced(false);
}

void TestPaintedButton::keysClickOnce_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("clicks");
    QTest::newRow("space") << int(Qt::Key_Space) << int(Qt::NoModifier) << true << 1;
    QTest::newRow("return") << int(Qt::Key_Return) << int(Qt::NoModifier) << true << 1;
    // Qt marks keypad Enter with KeypadModifier, so a button that insisted on no modifiers at all
    // would fail this row, yet the Ctrl row below must still be refused.
    QTest::newRow("enter on the keypad") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << true << 1;
    QTest::newRow("ctrl+return is someone else's") << int(Qt::Key_Return) << int(Qt::ControlModifier) << true << 0;
    QTest::newRow("escape") << int(Qt::Key_Escape) << int(Qt::NoModifier) << true << 0;
    QTest::newRow("a letter") << int(Qt::Key_A) << int(Qt::NoModifier) << true << 0;
    QTest::newRow("return while disabled") << int(Qt::Key_Return) << int(Qt::NoModifier) << false << 0;
    QTest::newRow("space while disabled") << int(Qt::Key_Space) << int(Qt::NoModifier) << false << 0;
}

void TestPaintedButton::keysClickOnce()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, enabled);
    QFETCH(int, clicks);
    BareButton button;
    button.setFocusPolicy(Qt::StrongFocus);
    button.setEnabled(enabled);
    // keyClick sends a press and a release. A button that clicked on both would give 2 here, so
    // the count proves "once" and not just "at least once".
    QSignalSpy clicked(&button, &QAbstractButton::clicked);
    QTest::keyClick(&button, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(clicked.size(), clicks);
}

// Rows hold factories, not widgets: a control is built only when its row runs, and each row gets a
// fresh one without a parent.
void TestPaintedButton::portedControlsAnswerAsButtons_data()
{
    QTest::addColumn<Make>("make");
    QTest::newRow("composer icon button")
        << Make([] { return new KavComposerIconButton(QStringLiteral("x"), QStringLiteral("Close"), 28, 16); });
    QTest::newRow("link text button") << Make(
        [] { return new KavLinkTextButton(QStringLiteral("Scan"), QStringLiteral("camera")); });
    QTest::newRow("modal button") << Make([] { return new KavModalButton(QStringLiteral("Cancel")); });
    QTest::newRow("sheet text button") << Make([] { return new KavSheetTextButton(QStringLiteral("Copy")); });
    QTest::newRow("glyph button") << Make([] { return new KavGlyphButton(QStringLiteral("x"), 16, 4, 6); });
    QTest::newRow("plus menu row") << Make(
        [] { return new KavPlusMenuRow(QStringLiteral("mic"), QStringLiteral("Voice")); });
    QTest::newRow("context menu row") << Make(
        [] { return new KavContextMenuRow(QStringLiteral("phone"), QStringLiteral("Call"), [] {}); });
    QTest::newRow("hide-all chip") << Make([] { return new KavHideAllChip; });
    QTest::newRow("rail button") << Make([] { return new KavRailButton(QStringLiteral("chat")); });
    QTest::newRow("forward target row") << Make([] {
        return new KavForwardTargetRow(QStringLiteral("Bob"), QStringLiteral("Direct message"), QStringLiteral("B"),
                                       false);
    });
    QTest::newRow("send button") << Make([] { return new KavSendButton; });
    QTest::newRow("glossy button") << Make([] { return new KavGlossyButton(QStringLiteral("Continue")); });
    QTest::newRow("workspace icon button") << Make([] { return new KavWorkspaceIconButton(QStringLiteral("x")); });
    // The handler does nothing but has to be set. An orb without one is decoration that takes
    // neither focus nor presses, as orbTakesClicksOnlyOnItsDisc checks.
    QTest::newRow("lime orb") << Make([] {
        auto *orb = new KavLimeOrb(new KavOrbGlyph(QStringLiteral("send"), 18), 40);
        orb->setOnTap([] {});
        return orb;
    });
}

void TestPaintedButton::orbTakesClicksOnlyOnItsDisc_data()
{
    QTest::addColumn<qreal>("size");
    // Zero means that setTapSize is not called and the orb's own size decides the reach.
    QTest::addColumn<qreal>("tapSize");
    QTest::addColumn<bool>("tappable");
    // Where the press lands, from the orb's centre.
    QTest::addColumn<QPoint>("offset");
    QTest::addColumn<int>("taps");
    QTest::addColumn<int>("parentPresses");
    QTest::newRow("centre") << 40.0 << 0.0 << true << QPoint(0, 0) << 1 << 0;
    QTest::newRow("inside the rim") << 40.0 << 0.0 << true << QPoint(0, 18) << 1 << 0;
    // The offset (20, 20) is about 28 px from the centre, past the 20 px radius of a 40 px orb,
    // but still within the widget's rectangle.
    QTest::newRow("the shadow's corner, outside the disc") << 40.0 << 0.0 << true << QPoint(20, 20) << 0 << 1;
    // The drawn disc has a radius of 10 and the tap disc one of 22, so 18 px falls between the two
    // and must count.
    QTest::newRow("outside a small orb, inside its tap size") << 20.0 << 44.0 << true << QPoint(18, 0) << 1 << 0;
    // Either coordinate alone is under 22, but the distance is about 24. A square hit area would
    // accept this press; a round one refuses it.
    QTest::newRow("beyond the tap size") << 20.0 << 44.0 << true << QPoint(17, 17) << 0 << 1;
    QTest::newRow("decoration lets the press through") << 40.0 << 0.0 << false << QPoint(0, 0) << 0 << 1;
}

void TestPaintedButton::orbTakesClicksOnlyOnItsDisc()
{
    QFETCH(qreal, size);
    QFETCH(qreal, tapSize);
    QFETCH(bool, tappable);
    QFETCH(QPoint, offset);
    QFETCH(int, taps);
    QFETCH(int, parentPresses);
    PressCounter parent;
    auto *orb = new KavLimeOrb(new KavOrbGlyph(QStringLiteral("send"), 18), size, &parent);
    if (tapSize > 0)
        orb->setTapSize(tapSize);
    int tapped = 0;
    if (tappable)
        orb->setOnTap([&] { ++tapped; });
    // The size is read after setTapSize, since a 20 px orb with a 44 px tap size must cover points
    // 18 px from its centre.
    parent.resize(orb->size());
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    QCOMPARE(orb->focusPolicy() != Qt::NoFocus, tappable);
    const QPoint at = orb->rect().center() + offset;
    // Guards the table itself: a point outside the widget would say nothing about the disc.
    QVERIFY(orb->rect().contains(at));
    QTest::mouseClick(orb, Qt::LeftButton, {}, at);
    QCOMPARE(tapped, taps);
    // A press has one taker. In each row taps and parentPresses add up to 1, so a press that is
    // swallowed or counted twice fails.
    QCOMPARE(parent.presses, parentPresses);
}

void TestPaintedButton::portedControlsAnswerAsButtons()
{
    QFETCH(Make, make);
    // The factory hands over a parentless control, so the test owns it and must delete it.
    std::unique_ptr<KavPaintedButton> button(make());
    QSignalSpy clicked(button.get(), &QAbstractButton::clicked);
    enter(button.get());
    QVERIFY(button->isOver());
    // No hover duration is set here, so one second has to be enough for whatever duration each
    // control uses.
    clock_.advance(1000);
    QCOMPARE(button->overFraction(), 1.0);
    QTest::keyClick(button.get(), Qt::Key_Return);
    QCOMPARE(clicked.size(), 1);
    leave(button.get());
    QVERIFY(!button->isOver());
    clock_.advance(1000);
    QCOMPARE(button->overFraction(), 0.0);
    button->setEnabled(false);
    QTest::keyClick(button.get(), Qt::Key_Return);
    // The spy is cumulative: still 1 means the Return sent while disabled added nothing to the
    // earlier click.
    QCOMPARE(clicked.size(), 1);
}

void TestPaintedButton::hoverEasesOnTheClock()
{
    BareButton button;
    button.setHoverDuration(200);
    QSignalSpy over(&button, &KavPaintedButton::overChanged);
    enter(&button);
    QCOMPARE(over.size(), 1);
    QVERIFY(button.isOver());
    QCOMPARE(button.overFraction(), 0.0);
    clock_.advance(100);
    // Halfway through the 200 ms the bounds are wide, so the shape of the easing curve may change
    // without breaking the test.
    QVERIFY(button.overFraction() > 0.1 && button.overFraction() < 0.9);
    clock_.advance(100);
    QCOMPARE(button.overFraction(), 1.0);
    // A finished fade must let go of the animation clock; a frame still held would show as a
    // nonzero count.
    QCOMPARE(KavAnimationClock::current().frameHolders(), 0);
    // A second enter is no change.
    enter(&button);
    QCOMPARE(over.size(), 1);
}

void TestPaintedButton::hoverTurnsBackFromWhereItStands()
{
    BareButton button;
    button.setHoverDuration(200);
    enter(&button);
    clock_.advance(100);
    const qreal halfway = button.overFraction();
    leave(&button);
    QVERIFY(!button.isOver());
    // Leaving changes the direction, not the value. With a fraction of 0.5 at this moment, it must
    // still read 0.5, then lie between 0 and 0.5 after 100 ms, and be 0 after 200 ms.
    QCOMPARE(button.overFraction(), halfway);
    clock_.advance(100);
    QVERIFY(button.overFraction() < halfway && button.overFraction() > 0);
    clock_.advance(100);
    QCOMPARE(button.overFraction(), 0.0);
}

void TestPaintedButton::hoverJumpsUnderReducedMotion()
{
    KavMotion::setReduced(true);
    BareButton button;
    button.setHoverDuration(200);
    enter(&button);
    QCOMPARE(button.overFraction(), 1.0);
    // A jump needs no frames, so none may be held even right after the enter.
    QCOMPARE(KavAnimationClock::current().frameHolders(), 0);
    leave(&button);
    QCOMPARE(button.overFraction(), 0.0);
    KavMotion::setReduced(std::nullopt);
}

void TestPaintedButton::disabledIsNeverOverNorDown()
{
    BareButton button;
    button.resize(40, 20);
    QSignalSpy clicked(&button, &QAbstractButton::clicked);
    enter(&button);
    QVERIFY(button.isOver());
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(button.isDown());
    // Disabling in the middle of a press has to clear both states at once; the release that
    // follows must then not complete a click.
    button.setEnabled(false);
    QVERIFY(!button.isOver());
    QVERIFY(!button.isDown());
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(clicked.size(), 0);
    enter(&button);
    QVERIFY(!button.isOver());
    button.setEnabled(true);
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(5, 5));
    // The first click counted in this test, which shows that the cancelled press left nothing
    // behind to block or double a later one.
    QCOMPARE(clicked.size(), 1);
}

QTEST_MAIN(TestPaintedButton)
#include "test_painted_button.moc"
