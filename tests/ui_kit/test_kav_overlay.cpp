// The overlay layer: the route stack, closing by barrier and by Escape, placement over the
// window, and results handed back to a waiting coroutine.
#include "support/ui_test_font.h"
#include "support/wait.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_dialog_frame.h"
#include "varnel/ui/kit/kav_layout.h"
#include "varnel/ui/kit/kav_overlay.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace varnel::ui;

namespace {

// Stands in for real content. Its size hint is fixed, so the expected rectangles can be worked out
// by hand, and its strong focus policy lets a pushed route give it the keyboard, which the Escape
// and focus tests rely on.
class Box final : public QWidget {
public:
    explicit Box(QSize size) : size_(size) { setFocusPolicy(Qt::StrongFocus); }
    QSize sizeHint() const override { return size_; }

private:
    QSize size_;
};

// Wraps a fresh Box in a route of the given kind. The default 200 x 100 is the size behind every
// rectangle in placement_data(), so changing it means working those rows out again.
KavRoute *route(KavRouteKind kind, QSize size = {200, 100})
{
    return new KavRoute(kind, new Box(size));
}

// What a caller of a dialog does: waits for its result and keeps it.
QCoro::Task<> awaitResult(KavOverlay *overlay, KavRoute *dialog, std::optional<QVariant> *out)
{
    // The push happens before the first suspension, so a caller finds the dialog on the stack as
    // soon as awaitResult() returns.
    QCoro::Task<QVariant> waiting = overlay->pushForResult(dialog);
    // The value is written through the caller's pointer only after the coroutine resumes, so the
    // optional behind it must outlive this task.
    const QVariant result = co_await waiting;
    out->emplace(result);
}

} // namespace

Q_DECLARE_METATYPE(KavRouteKind)

class TestKavOverlay : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { varnel::test::loadTestFont(); }

    // Runs before each test function and each data row, so no stack carries over. The window must
    // be active before the field takes focus, because QApplication::focusWidget() reports only the
    // active window's focus widget.
    void init()
    {
        window_ = std::make_unique<QWidget>();
        window_->resize(800, 600);
        auto *layout = new QVBoxLayout(window_.get());
        field_ = new QLineEdit(window_.get());
        layout->addWidget(field_);
        layout->addStretch();
        overlay_ = new KavOverlay(window_.get());
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        field_->setFocus();
    }
    // Deleting the window deletes the field with it. A test that has already reset the window
    // leaves a null pointer here, and resetting that does nothing.
    void cleanup() { window_.reset(); }

    void stackPushPopReplace()
    {
        QCOMPARE(KavOverlay::of(field_), overlay_);
        QVERIFY(!overlay_->isVisible());
        KavRoute *first = overlay_->push(route(KavRouteKind::Dialog));
        KavRoute *second = overlay_->push(route(KavRouteKind::Popup));
        QCOMPARE(overlay_->depth(), 2);
        QCOMPARE(overlay_->top(), second);
        QVERIFY(overlay_->isVisible());
        // The spies are attached before anything closes, since the counts are read straight after
        // replace() and finish() with no turn of the event loop between.
        QSignalSpy firstClosed(first, &KavRoute::closed);
        QSignalSpy secondClosed(second, &KavRoute::closed);

        // Only the top route is swapped: second closes with an invalid QVariant, meaning no
        // answer, and first stays beneath, so the depth is still 2.
        KavRoute *third = overlay_->replace(route(KavRouteKind::Sheet));
        QCOMPARE(secondClosed.count(), 1);
        QVERIFY(!secondClosed.first().first().isValid());
        QCOMPARE(overlay_->depth(), 2);
        QCOMPARE(overlay_->top(), third);

        QVERIFY(overlay_->pop(QString("chosen")));
        QCOMPARE(overlay_->top(), first);
        QVERIFY(first->content()->isVisible());

        // A route closes itself from anywhere in the stack; the one above stays.
        KavRoute *fourth = overlay_->push(route(KavRouteKind::Popup));
        first->finish(7);
        QCOMPARE(firstClosed.count(), 1);
        QCOMPARE(firstClosed.first().first().toInt(), 7);
        QCOMPARE(overlay_->top(), fourth);
        QCOMPARE(overlay_->depth(), 1);
        // A second finish() must be silent, or a waiting caller would be answered twice. The
        // pointer can still be used because closed routes are deleted later by the loop, which has
        // not turned since.
        first->finish(8);
        QCOMPARE(firstClosed.count(), 1);

        // The first pop closes fourth, the last route. The second finds an empty stack and reports
        // false, and the empty overlay hides itself.
        QVERIFY(overlay_->pop());
        QVERIFY(!overlay_->pop());
        QVERIFY(!overlay_->isVisible());
        // Closed routes go with their content on the next turn of the loop.
        QPointer<KavRoute> gone = fourth;
        QVERIFY(varnel::test::waitUntil([&] { return gone.isNull(); }));
    }

    void barrierPress_data()
    {
        QTest::addColumn<KavRouteKind>("kind");
        QTest::addColumn<bool>("dismissible");
        QTest::addColumn<bool>("inside");
        QTest::addColumn<bool>("closes");
        QTest::newRow("dialog, press outside") << KavRouteKind::Dialog << true << false << true;
        QTest::newRow("dialog, press on its content") << KavRouteKind::Dialog << true << true << false;
        QTest::newRow("dialog that must be answered") << KavRouteKind::Dialog << false << false << false;
        QTest::newRow("popup, press outside") << KavRouteKind::Popup << true << false << true;
        QTest::newRow("sheet, press outside") << KavRouteKind::Sheet << true << false << true;
    }
    // The point (2, 2) is in the window's corner, clear of the content of each kind, and (5, 5) is
    // inside the content, in the content's own coordinates.
    void barrierPress()
    {
        QFETCH(KavRouteKind, kind);
        QFETCH(bool, dismissible);
        QFETCH(bool, inside);
        QFETCH(bool, closes);
        KavRoute *r = overlay_->push(route(kind));
        r->setBarrierDismissible(dismissible);
        const QRect content = r->content()->geometry();
        // Guards the premise of the outside rows: if the content reached the corner, the press
        // would no longer stand for one on the barrier.
        QVERIFY(!content.contains(QPoint(2, 2)));
        // mouseClick() delivers to the widget it is given, without looking up what lies under the
        // point, so the barrier press goes to the overlay itself.
        QWidget *target = inside ? r->content() : static_cast<QWidget *>(overlay_);
        const QPoint at = inside ? QPoint(5, 5) : QPoint(2, 2);
        QTest::mouseClick(target, Qt::LeftButton, {}, at);
        QCOMPARE(overlay_->depth(), closes ? 0 : 1);
    }

    void escapeClosesTheTopOnePerPress()
    {
        // Counts the Escapes that get past the overlay to the window's own shortcut. It must stay
        // 0 while any dialog or popup is open, even one that refuses to close.
        int windowShortcut = 0;
        QShortcut shortcut(QKeySequence(Qt::Key_Escape), window_.get());
        connect(&shortcut, &QShortcut::activated, this, [&] { ++windowShortcut; });

        KavRoute *must = overlay_->push(route(KavRouteKind::Dialog));
        must->setEscapeDismissible(false);
        overlay_->push(route(KavRouteKind::Dialog));
        overlay_->push(route(KavRouteKind::Popup));
        overlay_->push(route(KavRouteKind::Toast));
        QCOMPARE(overlay_->depth(), 4);

        // Keys are sent to whichever widget has focus, as a keyboard would. It is asked for again
        // before each later press, because closing a route moves the focus and the old widget is
        // on its way out.
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus);
        // The toast is passed over; the popup goes first, then the dialog under it.
        QTest::keyClick(focus, Qt::Key_Escape);
        QCOMPARE(overlay_->depth(), 3);
        // Three routes are left: the unyielding dialog, the plain dialog and the toast. A dialog
        // in the middle proves it was the popup that went.
        QCOMPARE(overlay_->routes().at(1)->kind(), KavRouteKind::Dialog);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(overlay_->depth(), 2);
        // The dialog that must be answered stays, and Escape still goes no further.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(overlay_->depth(), 2);
        QCOMPARE(windowShortcut, 0);

        // Refusing Escape does not stop a route from being finished in code.
        must->finish();
        QCOMPARE(overlay_->top()->kind(), KavRouteKind::Toast);
        // With only a toast left, Escape is the window's again.
        QTest::keyClick(field_, Qt::Key_Escape);
        QCOMPARE(windowShortcut, 1);
        QCOMPARE(overlay_->depth(), 1);
    }

    // The dialog's content takes the focus on push, and closing gives it back to the widget that
    // had it before, here the field. Both are checked at once, without waiting for the loop.
    void focusReturnsWhenARouteCloses()
    {
        QCOMPARE(QApplication::focusWidget(), field_);
        KavRoute *dialog = overlay_->push(route(KavRouteKind::Dialog));
        QCOMPARE(QApplication::focusWidget(), dialog->content());
        overlay_->pop();
        QCOMPARE(QApplication::focusWidget(), field_);
    }

    // The dialog row is plain centring: (800 - 200) / 2 = 300 across and (600 - 100) / 2 = 250
    // down. The popup rows use a gap of 6 between anchor and content.
    void placement_data()
    {
        QTest::addColumn<KavRouteKind>("kind");
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<QRect>("expected");
        // 800 x 600 window, 200 x 100 content.
        QTest::newRow("dialog centred") << KavRouteKind::Dialog << QRect() << QRect(300, 250, 200, 100);
        // The anchor ends at 40 + 30 = 70, and the gap of 6 puts the popup at 76, lined up with
        // the anchor's left edge.
        QTest::newRow("popup below its anchor")
            << KavRouteKind::Popup << QRect(100, 40, 80, 30) << QRect(100, 76, 200, 100);
        // Below the anchor the popup would run from 576 to 676, past the window's 600, so it flips
        // above: 540 - 6 - 100 = 434.
        QTest::newRow("popup above an anchor near the bottom")
            << KavRouteKind::Popup << QRect(100, 540, 80, 30) << QRect(100, 434, 200, 100);
        // Starting at 750 the popup would reach 950, so it is shifted left to 800 - 200 = 600. The
        // vertical rule is unchanged.
        QTest::newRow("popup kept inside the right edge")
            << KavRouteKind::Popup << QRect(750, 40, 40, 30) << QRect(600, 76, 200, 100);
        // The content asks for 200 but the sheet is widened to 560, then centred at (800 - 560) /
        // 2 = 120 and set flush with the bottom at 600 - 100 = 500.
        QTest::newRow("sheet at the bottom, at least its width")
            << KavRouteKind::Sheet << QRect() << QRect(120, 500, 560, 100);
        // Centred like a dialog, with its lower edge at 476 + 100 = 576, which leaves 24 free
        // under it.
        QTest::newRow("toast above the bottom edge") << KavRouteKind::Toast << QRect() << QRect(300, 476, 200, 100);
    }
    void placement()
    {
        QFETCH(KavRouteKind, kind);
        QFETCH(QRect, anchor);
        QFETCH(QRect, expected);
        auto *r = route(kind);
        // The anchor is set before the push, because the geometry is read right after it. Dialog,
        // sheet and toast rows pass a null rectangle.
        r->setAnchor(anchor);
        overlay_->push(r);
        QCOMPARE(r->content()->geometry(), expected);
    }

    void overlayFollowsTheWindowSize()
    {
        KavRoute *dialog = overlay_->push(route(KavRouteKind::Dialog));
        window_->resize(400, 300);
        // The overlay may follow the resize only when the loop delivers it, hence the wait.
        QVERIFY(varnel::test::waitUntil([&] { return overlay_->geometry() == QRect(0, 0, 400, 300); }));
        // Centres are compared with QRect's integer rounding: a 200 x 100 dialog at (100, 100) has
        // its centre at (199, 149), and so has the 400 x 300 window.
        QCOMPARE(dialog->content()->geometry().center(), QRect(0, 0, 400, 300).center());
    }

    void toastsLeaveTheWindowUsable()
    {
        overlay_->push(route(KavRouteKind::Toast));
        // With only a toast up, the mask limits the overlay to part of the window, so presses on
        // the field beneath still reach it.
        QVERIFY(!overlay_->mask().isEmpty());
        QVERIFY(!overlay_->mask().contains(field_->geometry().center()));
        overlay_->push(route(KavRouteKind::Dialog));
        // An empty region from mask() means no mask is set: under a dialog the whole overlay takes
        // the presses again.
        QVERIFY(overlay_->mask().isEmpty());
    }

    void dialogFrameMakesRoomForItsText_data()
    {
        QTest::addColumn<int>("words");
        QTest::newRow("no message") << 0;
        QTest::newRow("one line") << 4;
        QTest::newRow("many lines") << 120;
    }
    void dialogFrameMakesRoomForItsText()
    {
        QFETCH(int, words);
        auto *frame = new KavDialogFrame("Delete this chat?");
        // Zero words join to an empty string, which covers the frame without a message.
        frame->setMessage(QStringList(words, "conversation").join(' '));
        auto *ok = new QPushButton("Delete");
        frame->actions()->addWidget(ok);
        KavRoute *dialog = overlay_->push(new KavRoute(KavRouteKind::Dialog, frame));
        QVERIFY(varnel::test::settle());
        // The button sits inside the frame, below the text, whatever the text's length.
        const QRect inFrame = QRect(ok->mapTo(frame, QPoint(0, 0)), ok->size());
        QVERIFY2(frame->rect().contains(inFrame),
                 qPrintable(QString("button at y %1 of %2").arg(inFrame.y()).arg(frame->height())));
        // The frame's width includes the room its shadow needs on both sides, hence twice the
        // reach on top of the widest dialog.
        QVERIFY(frame->width() <= KavThemeMetrics::kDialogMaxWidth + 2 * KavThemeMetrics::kDialogShadowReach);
        // Holds the height for this row's own message, at the width the frame really has. Sixty
        // more words at that same width must need more, which shows that the height follows the
        // text and not a fixed hint.
        const int oneLine = frame->heightForWidth(frame->width());
        frame->setMessage(QStringList(words + 60, "conversation").join(' '));
        QVERIFY(frame->heightForWidth(frame->width()) > oneLine);
        QCOMPARE(dialog->content(), frame);
    }

    void dialogResultReachesTheWaitingCoroutine_data()
    {
        QTest::addColumn<int>("how");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("answered") << 0 << QVariant(QString("yes"));
        QTest::newRow("dismissed by Escape") << 1 << QVariant();
        QTest::newRow("window closed under it") << 2 << QVariant();
    }
    // The three ways a dialog can end: 0 finishes it with a value, 1 presses Escape, 2 destroys
    // the window with the dialog still open. The last must also resume the caller, or it would
    // wait for ever.
    void dialogResultReachesTheWaitingCoroutine()
    {
        QFETCH(int, how);
        QFETCH(QVariant, expected);
        auto *dialog = route(KavRouteKind::Dialog);
        // The optional tells "not resumed yet" from "resumed with no answer": a dismissed dialog
        // fills it with an invalid QVariant, so has_value() is true even then.
        std::optional<QVariant> result;
        QCoro::Task<> caller = awaitResult(overlay_, dialog, &result);
        QCOMPARE(overlay_->top(), dialog);
        QVERIFY(!result);
        if (how == 0)
            dialog->finish(QString("yes"));
        else if (how == 1)
            QTest::keyClick(dialog->content(), Qt::Key_Escape);
        else
            window_.reset();
        QVERIFY(varnel::test::waitUntil([&] { return result.has_value(); }));
        QCOMPARE(*result, expected);
        // Sees the task through to its end while the result it writes to is still in scope on this
        // stack.
        varnel::test::await(caller);
    }

private:
    std::unique_ptr<QWidget> window_;
    // These two are not owned here and go stale when window_ is reset. init() points them at new
    // objects before the next test.
    QLineEdit *field_ = nullptr;
    KavOverlay *overlay_ = nullptr;
};

QTEST_MAIN(TestKavOverlay)
#include "test_kav_overlay.moc"
