// The linked popup and the chat action menu: one popup per process, a press elsewhere closes it
// and still reaches its target, and the menu's delete row wants a second click within 3 s.

#include "support/manual_clock.h"
#include "support/ui_test_font.h"
#include "support/wait.h"
#include "varnel/ui/controls/kav_context_menu.h"

#include <QApplication>
#include <QLabel>
#include <QPointingDevice>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

using namespace varnel::ui;
using varnel::test::ManualClock;

namespace {

// A window with an anchor at the top left and an unrelated button far from where popups open.
struct Stage {
    // Must stay first: the two buttons are created as children of this window, which also deletes
    // them.
    QWidget window;
    QPushButton *anchor = new QPushButton(QStringLiteral("Open"), &window);
    QPushButton *elsewhere = new QPushButton(QStringLiteral("Elsewhere"), &window);
    // Counts real clicks on the button, which shows whether a press that closed a popup also
    // reached what lay under it.
    QSignalSpy elsewhereClicks{elsewhere, &QPushButton::clicked};

    Stage()
    {
        window.resize(640, 480);
        anchor->setGeometry(20, 20, 80, 30);
        // Lies at the bottom right of the 640 by 480 window, clear of a popup that opens just
        // below the anchor.
        elsewhere->setGeometry(480, 400, 120, 40);
        window.show();
        // The touch test sends its events to the native window handle, so the window has to be up
        // before a test goes on.
        QVERIFY(
            varnel::test::waitUntil([this] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    }
};

QWidget *plainBody(QWidget *parent, const QString &text)
{
    auto *label = new QLabel(text, parent);
    // Gives the body an area large enough to press on, whatever the size of its text. The width is
    // left to the popup.
    label->setMinimumHeight(60);
    return label;
}

} // namespace

// Each test builds its own Stage and opens a popup on it with the shared manual clock, so time
// limits are tested without real waiting. The active popup is a process-wide state, which is why
// the tests read it through activeLinkedPopup and cleanup clears it.
class TestLinkedPopup : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void opensAtOffsetFromAnchorAndFollowsIt();
    void secondPopupReplacesFirstWithoutItsClosedCallback();
    void pressElsewhereClosesAndPassesThrough_data();
    void pressElsewhereClosesAndPassesThrough();
    void pressOnBodyKeepsItOpen();
    void touchRightAfterOpeningIsIgnored_data();
    void touchRightAfterOpeningIsIgnored();
    void closeCallbackRunsOnce();
    void menuRows_data();
    void menuRows();
    void everyActionClosesBeforeItRuns_data();
    void everyActionClosesBeforeItRuns();
    void deleteWantsSecondClickWithinThreeSeconds_data();
    void deleteWantsSecondClickWithinThreeSeconds();
    void disarmTimerDiesWithMenu();

private:
    // Shared by the tests and not reset between them, so a test may rely only on the time it adds
    // itself, not on the clock's absolute value.
    ManualClock clock_;
};

void TestLinkedPopup::initTestCase()
{
    varnel::test::loadTestFont();
}

// QTest runs this after each test function and after each data row, so a popup left open by one
// cannot be replaced by, or counted in, the next.
void TestLinkedPopup::cleanup()
{
    dismissActiveLinkedPopup();
    QVERIFY(varnel::test::settle());
}

void TestLinkedPopup::opensAtOffsetFromAnchorAndFollowsIt()
{
    Stage stage;
    KavLinkedPopup *popup = showKavLinkedPopup(
        &stage.window, stage.anchor, QPoint(10, 40),
        [](QWidget *parent, auto) { return plainBody(parent, QStringLiteral("body")); }, {}, clock_);
    QVERIFY(popup->body()->isVisible());
    // Neither the label nor the call sets a width, so 212 is the popup's own.
    QCOMPARE(popup->body()->width(), 212);
    // The anchor stands at (20, 20) and the offset is (10, 40), which gives (30, 60).
    QCOMPARE(popup->body()->mapTo(&stage.window, QPoint(0, 0)), QPoint(30, 60));

    stage.anchor->move(100, 120);
    // Moved to (100, 120), the anchor puts the body at (110, 160). The position is checked with no
    // wait, so the body has to follow within the move itself.
    QCOMPARE(popup->body()->mapTo(&stage.window, QPoint(0, 0)), QPoint(110, 160));
    // While the anchor is not on screen, neither is the body.
    stage.anchor->hide();
    QVERIFY(!popup->body()->isVisible());
    stage.anchor->show();
    QVERIFY(popup->body()->isVisible());
}

void TestLinkedPopup::secondPopupReplacesFirstWithoutItsClosedCallback()
{
    Stage stage;
    int firstClosed = 0, secondClosed = 0;
    // A QPointer turns null when its object is destroyed, which lets the test tell a deleted popup
    // from one that is only hidden.
    QPointer<KavLinkedPopup> first = showKavLinkedPopup(
        &stage.window, stage.anchor, QPoint(0, 30), [](QWidget *p, auto) { return plainBody(p, QStringLiteral("1")); },
        [&] { ++firstClosed; }, clock_);
    // Opens above the second button, since there is little room left below it in the window.
    QPointer<KavLinkedPopup> second = showKavLinkedPopup(
        &stage.window, stage.elsewhere, QPoint(0, -70),
        [](QWidget *p, auto) { return plainBody(p, QStringLiteral("2")); }, [&] { ++secondClosed; }, clock_);
    // The new popup is the active one as soon as the call returns, while the old one may be
    // deleted a little later, hence the wait that follows.
    QCOMPARE(activeLinkedPopup(), second.data());
    QVERIFY(varnel::test::waitUntil([&] { return first.isNull(); }));
    // The removed popup's own close does nothing any more.
    QCOMPARE(firstClosed, 0);

    dismissActiveLinkedPopup();
    QVERIFY(activeLinkedPopup() == nullptr);
    QVERIFY(varnel::test::waitUntil([&] { return second.isNull(); }));
    // Dismissing from outside doesn't run the closed callback either. It is kept for closing by a
    // press elsewhere or through the popup's own Close.
    QCOMPARE(secondClosed, 0);
}

// Only the primary button closes the popup.
void TestLinkedPopup::pressElsewhereClosesAndPassesThrough_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<bool>("closes");
    QTest::newRow("primary click closes") << Qt::LeftButton << true;
    QTest::newRow("secondary click leaves it open") << Qt::RightButton << false;
    QTest::newRow("middle click leaves it open") << Qt::MiddleButton << false;
}

void TestLinkedPopup::pressElsewhereClosesAndPassesThrough()
{
    QFETCH(Qt::MouseButton, button);
    QFETCH(bool, closes);
    Stage stage;
    int closed = 0;
    showKavLinkedPopup(
        &stage.window, stage.anchor, QPoint(0, 30), [](QWidget *p, auto) { return plainBody(p, QStringLiteral("b")); },
        [&] { ++closed; }, clock_);
    QTest::mouseClick(stage.elsewhere, button);
    QCOMPARE(closed, closes ? 1 : 0);
    // The active popup is cleared together with the callback, with no wait between the click and
    // the check.
    QCOMPARE(activeLinkedPopup() == nullptr, closes);
    // The press was never swallowed: the button under it still got its click.
    if (button == Qt::LeftButton)
        QCOMPARE(stage.elsewhereClicks.count(), 1);
}

void TestLinkedPopup::pressOnBodyKeepsItOpen()
{
    Stage stage;
    int closed = 0;
    KavLinkedPopup *popup = showKavLinkedPopup(
        &stage.window, stage.anchor, QPoint(0, 30), [](QWidget *p, auto) { return plainBody(p, QStringLiteral("b")); },
        [&] { ++closed; }, clock_);
    // The point is inside the body's minimum height of 60, so the press lands on the popup and not
    // on the window behind it.
    QTest::mouseClick(popup->body(), Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(closed, 0);
    QCOMPARE(activeLinkedPopup(), popup);
}

// A touch counts only from 400 ms after opening, so 399 is still ignored and 400 already closes.
// Otherwise the finger that opened the popup with a long press could close it again.
void TestLinkedPopup::touchRightAfterOpeningIsIgnored_data()
{
    QTest::addColumn<int>("afterMs");
    QTest::addColumn<bool>("closes");
    QTest::newRow("lifting finger of the long press") << 0 << false;
    QTest::newRow("just under 400 ms") << 399 << false;
    QTest::newRow("at 400 ms") << 400 << true;
    QTest::newRow("later tap") << 1500 << true;
}

void TestLinkedPopup::touchRightAfterOpeningIsIgnored()
{
    QFETCH(int, afterMs);
    QFETCH(bool, closes);
    // Static, so the data rows share one touch device instead of registering another for each.
    static QPointingDevice *touchScreen = QTest::createTouchDevice();
    Stage stage;
    int closed = 0;
    showKavLinkedPopup(
        &stage.window, stage.anchor, QPoint(0, 30), [](QWidget *p, auto) { return plainBody(p, QStringLiteral("b")); },
        [&] { ++closed; }, clock_);
    // The time is added after the popup has opened, since the limit is counted from that moment.
    clock_.advance(afterMs);
    // The touch goes to the native window, so the button's centre is converted to window
    // coordinates.
    const QPoint target = stage.elsewhere->mapTo(&stage.window, stage.elsewhere->rect().center());
    // Each statement sends its event when its temporary object is destroyed, so the press and the
    // release arrive as two separate events.
    QTest::touchEvent(stage.window.windowHandle(), touchScreen).press(0, target);
    QTest::touchEvent(stage.window.windowHandle(), touchScreen).release(0, target);
    QVERIFY(varnel::test::settle());
    QCOMPARE(closed, closes ? 1 : 0);
    QCOMPARE(activeLinkedPopup() == nullptr, closes);
}

void TestLinkedPopup::closeCallbackRunsOnce()
{
    Stage stage;
    int closed = 0;
    KavLinkedPopup::Close close;
    showKavLinkedPopup(
        &stage.window, stage.anchor, QPoint(0, 30),
        [&](QWidget *p, KavLinkedPopup::Close c) {
            // The test keeps a copy of the Close, which outlives the popup and can be called again
            // after it has gone.
            close = c;
            return plainBody(p, QStringLiteral("b"));
        },
        [&] { ++closed; }, clock_);
    close();
    QVERIFY(activeLinkedPopup() == nullptr);
    // Three more attempts follow the first close: the same function at once, a press elsewhere,
    // and the function again after events have settled. Not one of them may run the callback a
    // second time.
    close();
    QTest::mouseClick(stage.elsewhere, Qt::LeftButton);
    QVERIFY(varnel::test::settle());
    close();
    QCOMPARE(closed, 1);
}

// A call or verify row needs both the permission and its callback, so each of the middle cases
// withholds one of the two. The delete row is present in all of them.
void TestLinkedPopup::menuRows_data()
{
    QTest::addColumn<bool>("canCall");
    QTest::addColumn<bool>("hasCall");
    QTest::addColumn<bool>("canVerify");
    QTest::addColumn<bool>("hasVerify");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("everything") << true << true << true << true << QStringList{"Call", "Verify key", "Delete chat"};
    QTest::newRow("call allowed but no callback")
        << true << false << true << true << QStringList{"Verify key", "Delete chat"};
    QTest::newRow("verify callback but not allowed")
        << true << true << false << true << QStringList{"Call", "Delete chat"};
    QTest::newRow("group chat") << false << false << false << false << QStringList{"Delete chat"};
}

void TestLinkedPopup::menuRows()
{
    QFETCH(bool, canCall);
    QFETCH(bool, hasCall);
    QFETCH(bool, canVerify);
    QFETCH(bool, hasVerify);
    QFETCH(QStringList, rows);
    KavChatActionMenuConfig config{.canVerify = canVerify, .canCall = canCall, .onDelete = [] {}, .onClose = [] {}};
    if (hasCall)
        config.onCall = [] {};
    if (hasVerify)
        config.onVerify = [] {};
    KavChatActionMenu menu(config, UiLanguage::English, nullptr, clock_);
    QStringList shown;
    // findChildren returns hidden children too, so a row that doesn't apply must not be created at
    // all. The list follows the order in which the rows were made, which lets one comparison check
    // both the choice and the order.
    for (KavContextMenuRow *row : menu.findChildren<KavContextMenuRow *>())
        shown << row->label();
    QCOMPARE(shown, rows);
}

// Delete takes two clicks, because the first only arms the row. Neither close nor delete may be
// noted for that first click.
void TestLinkedPopup::everyActionClosesBeforeItRuns_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("call") << "Call" << 1 << QStringList{"close", "call"};
    QTest::newRow("verify") << "Verify key" << 1 << QStringList{"close", "verify"};
    QTest::newRow("delete, second click") << "Delete chat" << 2 << QStringList{"close", "delete"};
}

void TestLinkedPopup::everyActionClosesBeforeItRuns()
{
    QFETCH(QString, row);
    QFETCH(int, clicks);
    QFETCH(QStringList, order);
    Stage stage;
    QStringList happened;
    showKavLinkedPopup(
        &stage.window, stage.anchor, QPoint(0, 30),
        [&](QWidget *parent, KavLinkedPopup::Close close) {
            // The close function is captured by copy, because the parameter is gone once this
            // builder returns, while the menu calls it much later. The list is captured by
            // reference and outlives the popup.
            return new KavChatActionMenu({.canVerify = true,
                                          .onVerify = [&] { happened << "verify"; },
                                          .canCall = true,
                                          .onCall = [&] { happened << "call"; },
                                          .onDelete = [&] { happened << "delete"; },
                                          .onClose =
                                              [&, close] {
                                                  happened << "close";
                                                  close();
                                              }},
                                         UiLanguage::English, parent, clock_);
        },
        {}, clock_);
    // The popup's body is the very widget the builder returned, so the cast gives the menu back.
    auto *menu = qobject_cast<KavChatActionMenu *>(activeLinkedPopup()->body());
    QVERIFY(menu);
    QPointer<KavContextMenuRow> target;
    for (KavContextMenuRow *candidate : menu->findChildren<KavContextMenuRow *>())
        if (candidate->label() == row)
            target = candidate;
    QVERIFY(target);
    // The clock is not moved between the clicks, so the second one on delete falls well within its
    // 3 s.
    for (int i = 0; i < clicks; ++i)
        QTest::mouseClick(target, Qt::LeftButton);
    QCOMPARE(happened, order);
    QVERIFY(activeLinkedPopup() == nullptr);
}

// The first two gaps stay below the 3000 ms for which the row is armed, and the last one goes past
// it.
void TestLinkedPopup::deleteWantsSecondClickWithinThreeSeconds_data()
{
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<bool>("deletes");
    QTest::newRow("2.9 s apart") << 2900 << true;
    QTest::newRow("just inside") << 2999 << true;
    QTest::newRow("3.1 s apart") << 3100 << false;
}

void TestLinkedPopup::deleteWantsSecondClickWithinThreeSeconds()
{
    QFETCH(int, gapMs);
    QFETCH(bool, deletes);
    int deleted = 0, closed = 0;
    // Ukrainian is used here, so both the plain label and the armed one are checked in a language
    // other than the English of the tests above.
    KavChatActionMenu menu({.onDelete = [&] { ++deleted; }, .onClose = [&] { ++closed; }}, UiLanguage::Ukrainian,
                           nullptr, clock_);
    menu.show();
    KavContextMenuRow *row = menu.deleteRow();
    QCOMPARE(row->label(), QStringLiteral("Видалити чат"));
    QTest::mouseClick(row, Qt::LeftButton);
    // The first click only arms the row and changes its label. Had it deleted as well, the count
    // at the end would be too high.
    QVERIFY(menu.isArmed());
    QCOMPARE(row->label(), QStringLiteral("Натисніть ще раз"));
    QVERIFY(row->emphasis());
    clock_.advance(gapMs);
    // The row disarms as the clock passes 3000 ms, not at the next click: it is still armed after
    // 2900 or 2999 and no longer after 3100.
    QCOMPARE(menu.isArmed(), deletes);
    QTest::mouseClick(row, Qt::LeftButton);
    QCOMPARE(deleted, deletes ? 1 : 0);
    // The menu closes only when it really deletes, so a late click leaves it open.
    QCOMPARE(closed, deletes ? 1 : 0);
    if (!deletes) {
        // The late click arms the row again rather than deleting.
        QVERIFY(menu.isArmed());
        QCOMPARE(row->label(), QStringLiteral("Натисніть ще раз"));
    }
}

void TestLinkedPopup::disarmTimerDiesWithMenu()
{
    auto *menu = new KavChatActionMenu({.onDelete = [] {}, .onClose = [] {}}, UiLanguage::English, nullptr, clock_);
    QTest::mouseClick(menu->deleteRow(), Qt::LeftButton);
    // Arming sets exactly one timer, for 3000 ms.
    QCOMPARE(clock_.pendingDelays(), QList<int>{3000});
    delete menu;
    // Deleting the menu has to cancel its timer, or the timer would later fire for a menu that no
    // longer exists.
    QVERIFY(clock_.pendingDelays().isEmpty());
    QCOMPARE(clock_.advance(5000), 0);
}

int main(int argc, char **argv)
{
    // Must exist before the test object and before the first widget is created.
    QApplication app(argc, argv);
    TestLinkedPopup test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_linked_popup.moc"
