// The message list over a scripted chat model, offscreen with the test font, the manual clock,
// the manual animation clock and the frame pump: which rows exist, the jump button, paging near
// the top, filling a short list, the jump to a message, and the place kept while rows arrive.
#include "support/fake_chat_model.h"
#include "support/manual_clock.h"
#include "support/ui_test_font.h"

#include "varnel/ui/chat/chat_metrics.h"
#include "varnel/ui/chat/kav_chat_message_list.h"
#include "varnel/ui/chat/kav_message_scroll_view.h"
#include "varnel/ui/chat/kav_scroll_to_bottom_button.h"
#include "varnel/ui/chat/message_list_scroll_controller.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"

#include <QSignalSpy>
#include <QTest>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

// Each test builds a list at a fixed size, publishes a window of messages through the fake model,
// and checks scroll offset, built rows, controller state and request counters. Offsets are
// measured from the bottom, so 0 shows the newest message and a larger value lies further back.
// Time moves by hand: pump() runs frames, the rig's clock drives the wheel, recheck and spotlight
// delays, and the shared animation clock drives glides and fades. A step therefore takes effect
// when the matching clock or frame is advanced, and the order of those calls is part of what is
// tested.
const QString kBob = QStringLiteral("bob@example.org");

// The prefix depends on k alone, so a message keeps its id in every window that holds it: 500 % 3
// is 2 and gives "o500", while 499 % 3 is 1 and gives "i499". Tests that name ids literally, such
// as "i7", rely on this.
QString idFor(int k)
{
    return (k % 3 == 2 ? QStringLiteral("o") : QStringLiteral("i")) + QString::number(k);
}

// Messages `from` down to `to`, newest first.
QList<ChatMessage> window(int from, int to = 1)
{
    // Both ends are included and row i holds message from - i. So window(500) has 500 rows with
    // message 200 at row 300, and window(500, 101) has 400 rows. With from below to, the list is
    // empty.
    QList<ChatMessage> list;
    for (int k = from; k >= to; --k)
        list << message(idFor(k), kBob);
    return list;
}

// The scheduler is in manual mode during the tests, so frame work waits for this call. Most checks
// use two frames, because work in the first can leave more for the second.
void pump(int frames = 1)
{
    for (int i = 0; i < frames; ++i)
        KavFrameScheduler::instance().pump();
}

// The list is declared last and so destroyed first, while the model, clock and controller it was
// given by pointer or reference still exist. Keep that order when adding members.
struct ListRig {
    FakeChatModel model;
    ManualClock clock;
    MessageListScrollController controller;
    std::unique_ptr<KavChatMessageList> list;

    // Pass frames = 0 to look at the list as show() leaves it, before any scheduled frame has run.
    // An empty row factory selects the program's own rows.
    explicit ListRig(const QList<ChatMessage> &messages, KavMessageRowFactory rows = {}, int frames = 2)
    {
        model.show(kBob, messages);
        KavChatListContext context;
        context.model = &model;
        context.clock = &clock;
        context.rowFactory = rows ? std::move(rows) : programRows(model, clock);
        list = std::make_unique<KavChatMessageList>(context, controller);
        // The size is set before show() so that the first layout already uses it. Which rows are
        // built and whether a list fits both depend on these 600 px.
        list->resize(420, 600);
        list->show();
        pump(frames);
    }
    KavMessageScrollView *view() const { return list->view(); }
    // Where a row's bottom edge stands on screen.
    int screenBottom(const QString &id) const
    {
        // A row that is not built gives -1, so a test that compares positions should first make
        // sure the row exists. QRect::bottom() is the last pixel inside the row, one less than the
        // edge, which is why callers add 1.
        KavMessageRowBase *row = view()->rowFor(id);
        return row ? row->geometry().bottom() : -1;
    }
    // The row under the middle of the view.
    QString rowAtMiddle() const
    {
        const int middle = int(view()->viewportExtent() / 2);
        // Row 0 is the newest, so this walks upwards from the lowest built row. A negative
        // firstBuilt() ends the loop at once and gives an empty key, as does a middle that falls
        // between two rows.
        for (int i = view()->firstBuilt(); i >= 0 && i <= view()->lastBuilt(); ++i) {
            const QString &key = view()->keys().at(i);
            KavMessageRowBase *row = view()->rowFor(key);
            if (row && row->geometry().top() <= middle && row->geometry().bottom() >= middle)
                return key;
        }
        return QString();
    }
    int screenTop(const QString &id) const
    {
        KavMessageRowBase *row = view()->rowFor(id);
        return row ? row->geometry().top() : -1;
    }
};

// A fixed-height row that counts how often the list filled it, by message.
class CountingRow final : public KavMessageRowBase {
public:
    // The counter map is held by reference and must outlive the rows, so a test declares it before
    // its ListRig.
    CountingRow(QHash<QString, int> &fills, QWidget *parent) : KavMessageRowBase(parent), fills_(fills) {}
    void setInputs(const KavMessageRowInputs &inputs) override
    {
        // Counts every call, even one with equal inputs, so a needless refill shows up as a higher
        // number.
        ++fills_[inputs.message.localId];
        KavMessageRowBase::setInputs(inputs);
    }
    // The same height at every width and for every body, so the row count alone decides how much
    // of the view is filled.
    int naturalHeight(int) override { return 40; }

protected:
    void paintContent(QPainter &, int) override {}

private:
    QHash<QString, int> &fills_;
};

} // namespace

class TestChatListScrolling : public QObject {
    Q_OBJECT

    KavManualAnimationClock animation_;

private slots:
    // Runs once before the first test. Reduced motion is forced off so that animations take their
    // full time whatever the desktop setting, and tests can stop them halfway.
    void initTestCase()
    {
        loadTestFont();
        KavAnimationClock::install(&animation_);
        KavFrameScheduler::instance().setManual(true);
        KavMotion::setReduced(false);
    }
    void cleanupTestCase()
    {
        // Undoes the global settings in reverse order. The animation clock is a member of this
        // object, so it has to be uninstalled before the object goes away.
        KavMotion::setReduced(std::nullopt);
        KavFrameScheduler::instance().setManual(false);
        KavAnimationClock::install(nullptr);
    }

    void onlyRowsNearTheViewExist()
    {
        ListRig rig(window(500));
        KavMessageScrollView *view = rig.view();
        QCOMPARE(view->count(), 500);
        QCOMPARE(view->pixels(), 0.0);
        // The three offsets cover the bottom, the middle and the top. maxExtent() is read once,
        // before the first jump, so the last target is the extent as it stood then.
        for (qreal at : {0.0, 3000.0, view->maxExtent()}) {
            view->jumpTo(at);
            QVERIFY(view->builtCount() > 0);
            QVERIFY(view->builtCount() < 100);
            for (int i = view->firstBuilt(); i <= view->lastBuilt(); ++i) {
                // A row covers the range from bottom to top in scroll offsets. It may exist only
                // if that range overlaps the view widened by the cache extent on both sides.
                const qreal bottom = view->layoutOffset(i), top = bottom + view->rowExtent(i);
                QVERIFY(top > view->pixels() - KavChatListMetrics::kCacheExtent);
                QVERIFY(bottom < view->pixels() + view->viewportExtent() + KavChatListMetrics::kCacheExtent);
            }
        }
        // The newest row sits on the bottom edge at offset 0.
        view->jumpTo(0);
        // The + 1 turns the last pixel row into the edge. The layout offset of row 0 is subtracted
        // because the newest row may start a little above the very bottom of the content.
        QCOMPARE(view->rowFor(idFor(500))->geometry().bottom() + 1,
                 int(view->viewportExtent() - view->layoutOffset(0)));
    }

    // Opening paints what shows first: the first frame has every row in view and no row out of
    // reach beyond what it needs; the rows within reach follow the frame after.
    void openingBuildsWhatShowsFirst()
    {
        ListRig rig(window(500), {}, 0);
        KavMessageScrollView *view = rig.view();
        QCOMPARE(view->count(), 500);
        // Strict comparisons, so a row that merely touches an edge of the view does not count as
        // showing.
        auto shows = [view](int i) {
            const qreal bottom = view->layoutOffset(i), top = bottom + view->rowExtent(i);
            return top > view->pixels() && bottom < view->pixels() + view->viewportExtent();
        };
        int showing = 0;
        // Offsets grow with the index, so the search can stop at the first row that starts above
        // the view.
        for (int i = 0; i < view->count() && view->layoutOffset(i) < view->viewportExtent(); ++i) {
            if (shows(i)) {
                QVERIFY2(view->rowFor(view->keys().at(i)), qPrintable(QString::number(i)));
                ++showing;
            }
        }
        // Without this the loop above could pass by finding no rows to check.
        QVERIFY(showing > 3);
        const int first = view->builtCount();
        pump();
        QVERIFY2(view->builtCount() > first,
                 qPrintable(QStringLiteral("%1 then %2").arg(first).arg(view->builtCount())));
        for (int i = view->firstBuilt(); i <= view->lastBuilt(); ++i)
            QVERIFY(view->rowFor(view->keys().at(i)));
        // The last built row starts beyond the top edge, so the frame also built rows that are out
        // of sight.
        QVERIFY(view->layoutOffset(view->lastBuilt()) > view->viewportExtent());
    }

    void jumpButtonFollowsTheBottom_data()
    {
        QTest::addColumn<qreal>("offset");
        QTest::addColumn<bool>("shown");
        QTest::newRow("at the bottom") << 0.0 << false;
        QTest::newRow("80 px up: still at the bottom") << 80.0 << false;
        // The margin includes its end: 80 px still counts as the bottom, and 81 px is the first
        // offset that unpins the list and shows the button.
        QTest::newRow("81 px up") << 81.0 << true;
        QTest::newRow("far up") << 2500.0 << true;
    }
    void jumpButtonFollowsTheBottom()
    {
        QFETCH(qreal, offset);
        QFETCH(bool, shown);
        ListRig rig(window(500));
        rig.view()->jumpTo(offset);
        QCOMPARE(rig.controller.showJump(), shown);
        QCOMPARE(rig.list->jumpButton()->isShown(), shown);
        QCOMPARE(rig.controller.pinned(), !shown);
        // The state flips at once but the fade needs its full time, so shownValue() is read only
        // after the clock has moved. While hidden, the button lets the mouse through to the rows
        // beneath it.
        animation_.advance(KavJumpButtonMetrics::kAnimMs);
        QCOMPARE(rig.list->jumpButton()->shownValue(), shown ? 1.0 : 0.0);
        QCOMPARE(rig.list->jumpButton()->testAttribute(Qt::WA_TransparentForMouseEvents), !shown);
    }

    void arrivalsBelowTheViewKeepThePlaceAndCount()
    {
        ListRig rig(window(500));
        rig.view()->jumpTo(1500);
        const QString watched = rig.rowAtMiddle();
        const int before = rig.screenBottom(watched);
        // Rejects the -1 of an unbuilt row, which would make the later comparisons meaningless.
        QVERIFY(before > 0);
        // One new id joins below a view that is not at the bottom, so it counts as unseen and the
        // divider goes to row 0, the new message.
        QList<ChatMessage> next = window(501);
        rig.model.show(kBob, next);
        pump(2);
        QCOMPARE(rig.screenBottom(watched), before);
        QCOMPARE(rig.controller.unseenCount(), 1);
        QCOMPARE(rig.list->jumpButton()->badgeText(), QStringLiteral("1"));
        QCOMPARE(rig.list->dividerRow(), 0);
        // Prepending in rising order keeps the list newest first. Messages 502 to 600 add 99 to
        // the one already unseen, giving 100, the first count checked here that the badge shows as
        // "99+".
        for (int k = 502; k <= 600; ++k)
            next.prepend(message(idFor(k), kBob));
        rig.model.show(kBob, next);
        pump(2);
        QCOMPARE(rig.controller.unseenCount(), 100);
        QCOMPARE(rig.list->jumpButton()->badgeText(), QStringLiteral("99+"));
        QCOMPARE(rig.screenBottom(watched), before);
        // Back at the bottom: the count clears.
        rig.view()->jumpTo(0);
        QCOMPARE(rig.controller.unseenCount(), 0);
    }

    void pinnedArrivalStaysAtTheBottom()
    {
        ListRig rig(window(50));
        rig.model.show(kBob, window(51));
        pump(2);
        // Lets the entering animation run to its end before measuring, since the new row's
        // geometry may still be changing until then.
        animation_.advance(KavChatListMetrics::kEnterMs);
        pump(2);
        QCOMPARE(rig.view()->pixels(), 0.0);
        QCOMPARE(rig.controller.unseenCount(), 0);
        QCOMPARE(rig.screenBottom(idFor(51)) + 1, int(rig.view()->viewportExtent() - rig.view()->layoutOffset(0)));
    }

    void olderPageMovesNothing()
    {
        ListRig rig(window(500, 101));
        rig.view()->jumpTo(2000);
        const qreal pixels = rig.view()->pixels();
        const QString watched = rig.view()->keys().at(rig.view()->firstBuilt() + 5);
        const int before = rig.screenBottom(watched);
        // Messages 100 down to 61 join at the far end, taking 400 rows to 440. Offsets count from
        // the bottom, so rows added above need no correction of the scroll offset.
        rig.model.show(kBob, window(500, 61));
        pump(2);
        QCOMPARE(rig.view()->count(), 440);
        QCOMPARE(rig.view()->pixels(), pixels);
        QCOMPARE(rig.screenBottom(watched), before);
    }

    // A window paged far from the newest messages holds 500 rows here: a page joins at one end
    // and as many rows leave the other, and what the user reads does not move by a pixel.
    void pagesKeepTheRowUnderTheMiddle_data()
    {
        QTest::addColumn<bool>("older");
        QTest::addColumn<qreal>("offset");
        QTest::newRow("older page at the top, the newest 40 leave") << true << 9000.0;
        QTest::newRow("newer page at the bottom, the oldest 40 leave, view at 0") << false << 0.0;
    }
    void pagesKeepTheRowUnderTheMiddle()
    {
        QFETCH(bool, older);
        QFETCH(qreal, offset);
        // Messages 540 to 41 make 500 rows. The older page, 500 to 1, drops 540–501 from below the
        // view, so the offset must shrink by their height. The newer page, 580 to 81, adds 40 rows
        // below, so it must grow.
        ListRig rig(window(540, 41));
        rig.view()->jumpTo(offset);
        QCOMPARE(rig.view()->pixels(), offset);
        rig.model.detached = true;
        const QString watched = rig.rowAtMiddle();
        QVERIFY(!watched.isEmpty());
        const int top = rig.screenTop(watched);
        // showPage() publishes the window as a page, unlike show(). Rows that join must not count
        // as arrivals, and rows that leave must not linger as ghosts; the checks below cover both.
        rig.model.showPage(kBob, older ? window(500, 1) : window(580, 81));
        pump(2);
        QCOMPARE(rig.view()->count(), 500);
        QCOMPARE(rig.screenTop(watched), top);
        QCOMPARE(rig.rowAtMiddle(), watched);
        QVERIFY(rig.list->diff().ghostIds().isEmpty());
        QCOMPARE(rig.controller.unseenCount(), 0);
        QVERIFY(!rig.controller.pinned());
        QVERIFY(rig.controller.showJump());
        QCOMPARE(rig.list->dividerRow(), -1);
        QVERIFY(!rig.list->diff().enteringId());
        // The view stood at 0, so the 40 rows that joined beneath it alone carry the offset past
        // the paging distance.
        if (!older)
            QVERIFY(rig.view()->pixels() > KavChatListMetrics::kLocalPagingDistance);
    }

    void pagingTowardsTheNewest_data()
    {
        QTest::addColumn<bool>("canLoad");
        QTest::addColumn<qreal>("offset");
        QTest::addColumn<bool>("asks");
        QTest::newRow("1799 px from the newest edge: asks") << true << 1799.0 << true;
        // The limit includes its end: 1800 px asks and 1801 px does not.
        QTest::newRow("1800 px: asks") << true << 1800.0 << true;
        QTest::newRow("1801 px: not yet") << true << 1801.0 << false;
        QTest::newRow("at the edge, but the model cannot page") << false << 0.0 << false;
    }
    void pagingTowardsTheNewest()
    {
        QFETCH(bool, canLoad);
        QFETCH(qreal, offset);
        QFETCH(bool, asks);
        ListRig rig(window(500));
        // The rows the wheel passes are measured already, so their heights move nothing under it.
        rig.view()->jumpTo(offset);
        // Moves out of range again before the model is detached, so these two jumps cannot cause
        // the request that the wheel move is tested for.
        rig.view()->jumpTo(5000);
        rig.model.detached = true;
        rig.model.canLoadNewer = canLoad;
        // By the wheel: asked on the move and on the rest, never more than the model allows.
        rig.view()->wheelBy(offset - rig.view()->pixels());
        QCOMPARE(rig.view()->pixels(), offset);
        QCOMPARE(rig.model.newerRequests > 0, asks);
        rig.clock.advance(KavChatListMetrics::kWheelQuietMs);
        QVERIFY(!rig.view()->isScrolling());
        // Checked again after the wheel has gone quiet, since coming to rest is a second occasion
        // to ask. A row that expects no request must stay silent on both.
        QCOMPARE(rig.model.newerRequests > 0, asks);
        QCOMPARE(rig.model.olderRequests, 0);
    }

    // A slice that fits the view keeps asking, once after each page, until it no longer fits.
    void shortDetachedSliceKeepsFilling_data()
    {
        QTest::addColumn<bool>("page");
        QTest::addColumn<int>("requests");
        QTest::newRow("after a page: asks once") << true << 1;
        QTest::newRow("after other changes: asks nothing") << false << 0;
    }
    void shortDetachedSliceKeepsFilling()
    {
        QFETCH(bool, page);
        QFETCH(int, requests);
        ListRig rig(window(3));
        rig.model.detached = true;
        rig.model.canLoadNewer = true;
        // Both branches leave a slice that fits the view, five rows or four. Only the way it is
        // published differs, and only a page may lead to another request; otherwise any content
        // change would ask again.
        if (page)
            rig.model.showPage(kBob, window(5));
        else
            rig.model.show(kBob, window(5, 2));
        pump(2);
        QCOMPARE(rig.view()->maxExtent(), 0.0);
        QCOMPARE(rig.model.newerRequests, requests);
    }

    void reachingTheNewestPinsAgainNearTheBottom()
    {
        ListRig rig(window(500, 41));
        QVERIFY(rig.controller.pinned());
        // Paged back far enough to leave the newest messages; the view stood at its bottom.
        rig.model.detached = true;
        rig.model.canLoadNewer = true;
        // The view is at offset 0 and was pinned, yet the bottom of a detached window is not the
        // newest message. The list therefore becomes anchored in history and unpins without having
        // been scrolled.
        rig.model.showPage(kBob, window(500, 1));
        pump(2);
        QVERIFY(rig.controller.historyAnchored());
        QVERIFY(!rig.controller.pinned());
        QVERIFY(rig.controller.showJump());
        // Detached, the bottom by hand re-pins nothing.
        rig.view()->jumpTo(10);
        rig.view()->jumpTo(0);
        QVERIFY(!rig.controller.pinned());
        QVERIFY(rig.list->jumpButton()->isShown());
        QVERIFY(rig.model.newerRequests > 0);
        // The page that reaches the newest joins below the view without pulling it down.
        const QString watched = rig.rowAtMiddle();
        const int top = rig.screenTop(watched);
        // The flags change before the page is published, so the list finds an attached model when
        // it takes the page in. Forty messages, 501 to 540, join below the row being watched.
        rig.model.detached = false;
        rig.model.canLoadNewer = false;
        rig.model.showPage(kBob, window(540, 1));
        pump(2);
        QVERIFY(!rig.controller.historyAnchored());
        QCOMPARE(rig.screenTop(watched), top);
        // Joining the newest messages clears the anchor but does not pin by itself: the view now
        // stands 40 rows up, outside the margin.
        QVERIFY(rig.view()->pixels() > MessageListScrollController::nearBottom);
        QVERIFY(!rig.controller.pinned());
        QVERIFY(rig.controller.showJump());
        QCOMPARE(rig.controller.unseenCount(), 0);
        // Near the bottom it pins again and the button goes.
        rig.view()->jumpTo(MessageListScrollController::nearBottom);
        QVERIFY(rig.controller.pinned());
        QVERIFY(!rig.controller.showJump());
        QVERIFY(!rig.list->jumpButton()->isShown());
    }

    void jumpWhileDetachedReturnsToLatest()
    {
        ListRig rig(window(500, 41));
        rig.model.detached = true;
        rig.model.showPage(kBob, window(500, 1));
        pump(2);
        rig.view()->jumpTo(3000);
        // One call both asks the model to return to the newest messages and starts the scroll
        // down. The offset is checked only after the full animation time.
        rig.list->jumpToLatest();
        QCOMPARE(rig.model.returns, 1);
        animation_.advance(KavChatListMetrics::kScrollToBottomMs);
        pump(2);
        QCOMPARE(rig.view()->pixels(), 0.0);
        QVERIFY(!rig.controller.historyAnchored());
        QVERIFY(rig.controller.pinned());
        QVERIFY(!rig.controller.showJump());
    }

    // A short page that reaches the newest while the view stands at the bottom pins at once and
    // shows the newest message whole, however tall its row.
    void reachingTheNewestNearTheBottomPinsAtOnce_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("tallerThanMargin");
        // The page's one message continues its sender's group, so it joins shorter than the margin.
        QTest::newRow("one line, shorter than the margin") << QString() << false;
        QTest::newRow("six lines, taller than the margin")
            << QStringLiteral("first line\nsecond line\nthird line\nfourth line\nfifth line\nsixth line") << true;
    }
    void reachingTheNewestNearTheBottomPinsAtOnce()
    {
        QFETCH(QString, body);
        QFETCH(bool, tallerThanMargin);
        // One message is left out at the old end, so the next page has something to add and puts
        // the list into the anchored state at offset 0.
        ListRig rig(window(498, 2));
        rig.model.detached = true;
        rig.model.showPage(kBob, window(498, 1));
        pump(2);
        QVERIFY(!rig.controller.pinned());
        QCOMPARE(rig.view()->pixels(), 0.0);
        rig.model.detached = false;
        // Only message 499 is new, so whether the view stays within the margin depends on how the
        // list treats this one row's height.
        QList<ChatMessage> reached = window(499, 1);
        if (!body.isEmpty())
            reached.first().body = body;
        rig.model.showPage(kBob, reached);
        pump(2);
        const QString newest = reached.first().localId;
        // Confirms that the data row tests the case it names: with the long body, keeping the old
        // place exactly would put the view outside the margin.
        QCOMPARE(rig.view()->rowExtent(0) > MessageListScrollController::nearBottom, tallerThanMargin);
        QVERIFY(rig.view()->pixels() <= MessageListScrollController::nearBottom);
        QVERIFY(rig.controller.pinned());
        QVERIFY(!rig.controller.showJump());
        QVERIFY(!rig.controller.historyAnchored());
        QCOMPARE(rig.controller.unseenCount(), 0);
        // The newest row stands whole inside the view.
        QVERIFY(rig.screenBottom(newest) >= 0);
        QVERIFY(rig.screenBottom(newest) < int(rig.view()->viewportExtent()));
        QVERIFY(rig.screenTop(newest) >= 0);
    }

    // A page or a content change fills again only the rows whose inputs changed; a row quoting
    // another message reads the window, so it is filled on every change.
    void changesFillOnlyRowsThatChanged_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("filled");
        QTest::newRow("older page: the old oldest row loses its day divider and group start")
            << "older page" << QStringList{QStringLiteral("i0"), QStringLiteral("i1"), QStringLiteral("i7")};
        QTest::newRow("one row's delivery changed")
            << "delivery" << QStringList{QStringLiteral("i4"), QStringLiteral("i7")};
        QTest::newRow("same rows published again") << "same" << QStringList{QStringLiteral("i7")};
    }
    void changesFillOnlyRowsThatChanged()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, filled);
        // Message 7 quotes message 3 in every window. Applying this to each published list keeps
        // the quote itself from being a difference between two windows.
        auto withQuote = [](QList<ChatMessage> rows) {
            for (ChatMessage &m : rows) {
                if (m.localId == QStringLiteral("i7"))
                    m.replyToLocalId = QStringLiteral("i3");
            }
            return rows;
        };
        QHash<QString, int> fills;
        ListRig rig(withQuote(window(10)), [&fills](QWidget *parent) { return new CountingRow(fills, parent); });
        // All ten rows must be built, because an unbuilt row is not filled and would be absent
        // from the result.
        QCOMPARE(rig.view()->builtCount(), 10);
        QVERIFY(rig.view()->rowFor(QStringLiteral("i1"))->inputs().showDayDivider);
        // A snapshot of the counts after opening, so the fills made while the list was set up are
        // left out.
        const QHash<QString, int> before = fills;
        if (change == QStringLiteral("older page")) {
            rig.model.showPage(kBob, withQuote(window(10, 0)));
        } else if (change == QStringLiteral("delivery")) {
            QList<ChatMessage> rows = withQuote(window(10));
            // Row 6 of a window starting at 10 is message 10 - 6 = 4. The next line guards that
            // index should the window change.
            rows[6].deliveryStatus = 2;
            QCOMPARE(rows[6].localId, QStringLiteral("i4"));
            rig.model.show(kBob, rows);
        } else {
            rig.model.show(kBob, withQuote(window(10)));
        }
        pump(2);
        QStringList refilled;
        for (auto it = fills.constBegin(); it != fills.constEnd(); ++it) {
            // A row that did not exist before, such as i0, has no entry in the snapshot; value()
            // then gives 0, so its first fill counts as a change.
            if (it.value() != before.value(it.key()))
                refilled << it.key();
        }
        // QHash has no fixed order, so the ids are sorted to match the expected lists.
        refilled.sort();
        QCOMPARE(refilled, filled);
        // What changed reached the rows.
        for (const ChatMessage &m : *rig.model.states.state().activeMessages)
            QCOMPARE(rig.view()->rowFor(m.localId)->inputs().message, m);
        if (change == QStringLiteral("older page")) {
            QVERIFY(!rig.view()->rowFor(QStringLiteral("i1"))->inputs().showDayDivider);
            QVERIFY(rig.view()->rowFor(QStringLiteral("i0"))->inputs().showDayDivider);
        }
    }

    void pagingNearTheTop_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<qreal>("fromTop");
        QTest::addColumn<bool>("whileScrolling");
        QTest::addColumn<bool>("afterRest");
        QTest::newRow("local page at 1799 px: at once") << true << 1799.0 << true << true;
        QTest::newRow("local page at 1801 px: not yet") << true << 1801.0 << false << false;
        QTest::newRow("server page at 599 px: once the scroll rests") << false << 599.0 << false << true;
        QTest::newRow("server page at 601 px: not yet") << false << 601.0 << false << false;
    }
    void pagingNearTheTop()
    {
        QFETCH(bool, local);
        QFETCH(qreal, fromTop);
        QFETCH(bool, whileScrolling);
        QFETCH(bool, afterRest);
        ListRig rig(window(500));
        KavMessageScrollView *view = rig.view();
        // Near the top first, so the rows there are measured and the extent stands still.
        view->jumpTo(view->maxExtent());
        rig.model.local = local;
        rig.model.server = !local;
        // From the top the move is -fromTop, so the view ends exactly that far below the top, with
        // the wheel still counted as moving.
        view->wheelBy(view->maxExtent() - fromTop - view->pixels());
        QVERIFY(view->isScrolling());
        QVERIFY(rig.model.scrolling);
        QCOMPARE(rig.model.olderRequests > 0, whileScrolling);
        // Server pages are re-checked every 90 ms, and wait while the wheel still moves.
        rig.clock.advance(KavChatListMetrics::kOlderRecheckMs);
        QCOMPARE(rig.model.olderRequests > 0, whileScrolling);
        rig.clock.advance(KavChatListMetrics::kWheelQuietMs - KavChatListMetrics::kOlderRecheckMs);
        QVERIFY(!view->isScrolling());
        QVERIFY(!rig.model.scrolling);
        // Brings the total to 2 × 90 - 1 = 179 ms. The wheel is at rest by now, yet a server
        // request comes only with the next recheck, at 180 ms. The steps assume that the quiet
        // time lies between one and two recheck intervals.
        rig.clock.advance(2 * KavChatListMetrics::kOlderRecheckMs - KavChatListMetrics::kWheelQuietMs - 1);
        QCOMPARE(rig.model.olderRequests > 0, local && afterRest);
        rig.clock.advance(1);
        QCOMPARE(rig.model.olderRequests > 0, afterRest);
    }

    void shortListAsksToFill_data()
    {
        QTest::addColumn<int>("messages");
        QTest::addColumn<int>("requests");
        QTest::newRow("three short messages: six requests, no more") << 3 << 6;
        QTest::newRow("a list that scrolls asks nothing") << 200 << 0;
    }
    void shortListAsksToFill()
    {
        QFETCH(int, messages);
        QFETCH(int, requests);
        ListRig rig(window(messages));
        rig.model.local = true;
        // Ten rounds are more than the six requests allowed. Each round publishes equal rows that
        // still do not fill the view, so without a limit the list would keep asking.
        for (int i = 0; i < 10; ++i) {
            rig.model.show(kBob, window(messages)); // a new window of the same rows
            pump(2);
        }
        // The list's own count and the model's must agree, so no request is made outside the
        // filling that is being counted.
        QCOMPARE(rig.list->fillRequests(), requests);
        QCOMPARE(rig.model.olderRequests, requests);
    }

    void jumpToAMessageGlidesIntoPlace()
    {
        ListRig rig(window(500));
        const QString target = idFor(200); // row 300, far above the view
        const int index = rig.view()->indexOf(target);
        QCOMPARE(index, 300);
        QVERIFY(!rig.view()->rowFor(target));
        rig.model.scrollTo(target);
        // The spotlight is set as soon as the jump is asked for, before the target row exists.
        QCOMPARE(rig.list->spotlightId(), std::optional<QString>(target));
        pump(); // the first try jumps toward it by the spacing of the rows that exist
        QVERIFY(rig.view()->rowFor(target));
        pump(); // the row exists: it glides
        QVERIFY(rig.view()->isScrolling());
        animation_.advance(KavChatListMetrics::kJumpGlideMs / 2);
        // Halfway through the glide the view must still be at least 1 px from its goal, which
        // tells a glide from an instant jump.
        QVERIFY(qAbs(rig.view()->pixels() - rig.view()->offsetToReveal(index, KavChatListMetrics::kJumpAlignment)) >=
                1);
        animation_.advance(KavChatListMetrics::kJumpGlideMs / 2);
        // Worked out afresh, because heights measured during the glide can move the goal.
        const qreal goal = rig.view()->offsetToReveal(index, KavChatListMetrics::kJumpAlignment);
        QVERIFY2(qAbs(rig.view()->pixels() - goal) < 1, qPrintable(QString::number(rig.view()->pixels() - goal)));
        QVERIFY(!rig.view()->isScrolling());
        QVERIFY(!rig.controller.pinned());
        // The row's bottom edge stands 38 % of the free height above the list's bottom.
        KavMessageRowBase *row = rig.view()->rowFor(target);
        // Free space below the row. In a 600 px view a 40 px row leaves 560 px free, so about 213
        // px should lie beneath it; 1 px is allowed for rounding to whole pixels.
        const qreal fromBottom = rig.view()->viewportExtent() - (row->geometry().bottom() + 1);
        QVERIFY(qAbs(fromBottom - 0.38 * (rig.view()->viewportExtent() - row->height())) <= 1);
        // The spotlight goes after 2 s.
        rig.clock.advance(KavChatListMetrics::kSpotlightMs);
        QVERIFY(!rig.list->spotlightId());
    }

    void wheelAndScrollSignals()
    {
        ListRig rig(window(500));
        QSignalSpy started(rig.list.get(), &KavChatMessageList::scrollStarted);
        QSignalSpy ended(rig.list.get(), &KavChatMessageList::scrollEnded);
        // Carries a pixel delta of 30 and no angle delta, so two events give exactly 60 px. With
        // no scroll phase there is no event that marks the end, and the quiet time alone ends the
        // scroll.
        QWheelEvent up(QPointF(100, 100), QPointF(100, 100), QPoint(0, 30), QPoint(0, 0), Qt::NoButton, Qt::NoModifier,
                       Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(rig.view()->viewport(), &up);
        QCoreApplication::sendEvent(rig.view()->viewport(), &up);
        QCOMPARE(rig.view()->pixels(), 60.0);
        // The second event falls within the same scroll, so the start is signalled once.
        QCOMPARE(started.size(), 1);
        QVERIFY(rig.list->isScrolling());
        rig.clock.advance(KavChatListMetrics::kWheelQuietMs);
        QCOMPARE(ended.size(), 1);
        // A mouse drag over the rows does not scroll.
        QTest::mousePress(rig.view()->viewport(), Qt::LeftButton, {}, QPoint(100, 300));
        QTest::mouseMove(rig.view()->viewport(), QPoint(100, 100));
        QTest::mouseRelease(rig.view()->viewport(), Qt::LeftButton, {}, QPoint(100, 100));
        QCOMPARE(rig.view()->pixels(), 60.0);
    }
};

// Supplies main() with the application object that widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in a source file rather than a header.
QTEST_MAIN(TestChatListScrolling)
#include "test_chat_list_scrolling.moc"
