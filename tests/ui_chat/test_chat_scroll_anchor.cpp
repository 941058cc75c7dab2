// A block that grows inside a message row (a link card replacing its placeholder), offscreen in
// the real message list: its scroll anchor records the first height, reports growth after the
// frame with whether the block lies below the view, reports no shrinking, and the list holds the
// user's place (a block growing below the view moves the offset by exactly its growth, one above
// or inside the view moves nothing, a pinned list stays at the bottom).
#include "support/fake_chat_model.h"
#include "support/manual_clock.h"
#include "support/ui_rigs.h"
#include "support/ui_test_font.h"

#include "varnel/ui/chat/kav_chat_message_list.h"
#include "varnel/ui/chat/kav_message_scroll_view.h"
#include "varnel/ui/chat/message_list_scroll_controller.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/message/kav_scroll_anchor.h"

#include <QTest>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

// Chat id given to each history message; the checks themselves only look at ids, heights and
// offsets.
const QString kBob = QStringLiteral("bob@example.org");
// With the defaults a row is 8 + 40 = 48 high, so 60 rows make at least 2880, far more than the
// 600-high list. That leaves room to put a middle row inside, above or below the view.
constexpr int kTop = 8;
constexpr int kBlock = 40;
constexpr int kRows = 60;

// The frame scheduler is in manual mode here, so nothing that waits for a frame happens until this
// runs.
void pump(int frames = 1)
{
    for (int i = 0; i < frames; ++i)
        KavFrameScheduler::instance().pump();
}

// What the rows reported, as "growth:below" or "growth:in".
QStringList reports;

// A row that is a margin and one anchored block whose height the test sets.
class AnchoredRow final : public KavMessageRowBase {
public:
    KavScrollAnchor *anchor;
    QWidget *block;
    int blockHeight = kBlock;

    explicit AnchoredRow(QWidget *parent) : KavMessageRowBase(parent)
    {
        // The anchor reports to the row, which notes the growth and then hands it to the list
        // through its onBlockResize action. That action may be unset, so it is tested before the
        // call.
        anchor = new KavScrollAnchor(
            [this](qreal growth, bool below) {
                // A whole growth prints without decimals (30.0 gives "30"), which the expected
                // strings rely on. "in" means only "not below", so a block above the view is also
                // noted as "in".
                reports << QStringLiteral("%1:%2").arg(growth).arg(below ? QStringLiteral("below")
                                                                         : QStringLiteral("in"));
                if (actions().onBlockResize)
                    actions().onBlockResize(growth, below);
            },
            this);
        block = new QWidget;
        anchor->setChild(block);
    }
    // The new height must be stored first, since both place() and naturalHeight() read it. Several
    // calls before one pump count as a single change for the anchor.
    void setBlockHeight(int h)
    {
        blockHeight = h;
        place();
        emit revealChanged();
    }
    // The width is ignored, so a row's extent depends only on the height the test sets: 48 at
    // first, 78 once the block is 70.
    int naturalHeight(int) override { return kTop + blockHeight; }

protected:
    void paintContent(QPainter &, int) override {}
    void resizeEvent(QResizeEvent *) override { place(); }

private:
    // Runs on a resize as well as on a height change, so the anchor follows the row's width and
    // keeps its top margin.
    void place() { anchor->setGeometry(0, kTop, width(), blockHeight); }
};

// Newest first, as the list expects: i60 is at index 0 and i40 at index 20.
QList<ChatMessage> history()
{
    QList<ChatMessage> list;
    for (int k = kRows; k >= 1; --k)
        list << message(QStringLiteral("i") + QString::number(k), kBob);
    return list;
}

// The list is declared last and so destroyed first, while the model, clock and controller it was
// given still exist.
struct AnchorRig {
    FakeChatModel model;
    ManualClock clock;
    MessageListScrollController controller;
    std::unique_ptr<KavChatMessageList> list;

    AnchorRig()
    {
        model.show(kBob, history());
        KavChatListContext context;
        context.model = &model;
        context.clock = &clock;
        context.rowFactory = [](QWidget *parent) { return new AnchoredRow(parent); };
        list = std::make_unique<KavChatMessageList>(context, controller);
        list->resize(420, 600);
        list->show();
        // Lets the rows be built and their anchors record the starting height of 40, so that a
        // later change is measured against it.
        pump(3);
    }
    KavMessageScrollView *view() const { return list->view(); }
    // The cast holds because the factory above makes nothing but AnchoredRow. The result is null
    // when the row is not built, so callers check it.
    AnchoredRow *row(const QString &id) const { return static_cast<AnchoredRow *>(view()->rowFor(id)); }
};

} // namespace

class TestChatScrollAnchor : public QObject {
    Q_OBJECT

    varnel::test::MotionGuard motion_{varnel::test::MotionGuard::Frames::manual};

    // Must stay below motion_: members are initialised in declaration order and this reference is
    // taken from it.
    KavManualAnimationClock &animation_ = motion_.clock();

private slots:
    void initTestCase()
    {
        loadTestFont();
        KavMotion::setReduced(false);
    }
    void cleanupTestCase() { KavMotion::setReduced(std::nullopt); }
    void init() { reports.clear(); }

    void growthIsReportedAndThePlaceHeld_data()
    {
        QTest::addColumn<QString>("where"); // of the block's row against the view
        QTest::addColumn<QString>("steps"); // block heights, one frame each; "a+b" within one frame
        QTest::addColumn<QString>("reported");
        QTest::addColumn<qreal>("shift"); // of the list's offset
        QTest::newRow("the first measurement only records") << "in"
                                                            << ""
                                                            << "" << 0.0;
        QTest::newRow("growth in the view") << "in"
                                            << "70"
                                            << "30:in" << 0.0;
        QTest::newRow("growth below the view moves the offset by it") << "below"
                                                                      << "70"
                                                                      << "30:below" << 30.0;
        QTest::newRow("growth above the view moves nothing") << "above"
                                                             << "70"
                                                             << "30:in" << 0.0;
        QTest::newRow("shrinking reports nothing") << "in"
                                                   << "20"
                                                   << "" << 0.0;
        // The offset still drops by 20 (40 to 20) although nothing is reported, so the list keeps
        // the place here without the anchor's help.
        QTest::newRow("shrinking below the view reports nothing") << "below"
                                                                  << "20"
                                                                  << "" << -20.0;
        // The shrink to 20 is recorded silently, so the step to 50 reports 30 and not the 10 above
        // the original 40.
        QTest::newRow("growth after a shrink counts from the smaller") << "in"
                                                                       << "20 50"
                                                                       << "30:in" << 0.0;
        // Only the height at the frame counts: 75 against the recorded 40 gives 35, and the 60 in
        // between is never seen.
        QTest::newRow("two changes in one frame are one report") << "in"
                                                                 << "60+75"
                                                                 << "35:in" << 0.0;
        QTest::newRow("pinned: the list stays at the bottom") << "bottom"
                                                              << "90"
                                                              << "50:in" << 0.0;
    }
    // Places the block's row relative to the view, checks the starting state, then applies the
    // height steps and compares both the reports and the movement of the offset.
    void growthIsReportedAndThePlaceHeld()
    {
        QFETCH(QString, where);
        QFETCH(QString, steps);
        QFETCH(QString, reported);
        QFETCH(qreal, shift);
        AnchorRig rig;
        KavMessageScrollView *view = rig.view();
        const QString id = where == QLatin1String("bottom") ? QStringLiteral("i%1").arg(kRows) : QStringLiteral("i40");
        const int index = view->indexOf(id);
        // Offsets grow from the newest row upwards, so a row's bottom edge has the smaller value
        // and its top edge is one extent further.
        const qreal bottom = view->layoutOffset(index), top = bottom + view->rowExtent(index);
        // The jump sets the offset of the view's bottom edge. "in" leaves the row 200 above that
        // edge, "below" puts its top 100 under it, and "above" puts its bottom 100 past the view's
        // top. "bottom" does not jump, so the list stays pinned at i60.
        if (where == QLatin1String("in"))
            view->jumpTo(bottom - 200);
        else if (where == QLatin1String("below"))
            view->jumpTo(top + 100);
        else if (where == QLatin1String("above"))
            view->jumpTo(bottom - view->viewportExtent() - 100);
        pump(2);
        AnchoredRow *row = rig.row(id);
        // The row must still be built when it lies 100 outside the view, or there would be no
        // block to resize.
        QVERIFY(row);
        QCOMPARE(row->anchor->measuredHeight(), std::optional<int>(kBlock));
        QCOMPARE(row->anchor->isBelowViewport(), where == QLatin1String("below"));
        // Neither the first measurement nor the jump may count as growth.
        QVERIFY(reports.isEmpty());
        QCOMPARE(rig.controller.pinned(), where == QLatin1String("bottom"));

        const qreal before = view->pixels();
        // An empty step list skips the loop, so that case checks that two idle frames' worth of
        // setup left no report and no shift.
        for (const QString &step : steps.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            for (const QString &height : step.split(QLatin1Char('+')))
                row->setBlockHeight(height.toInt());
            pump(2);
        }
        QCOMPARE(reports.join(QLatin1Char(' ')), reported);
        QCOMPARE(view->pixels() - before, shift);
        // Zero is the newest end, so the growing last row pushes older rows up instead of moving
        // the offset.
        if (where == QLatin1String("bottom"))
            QCOMPARE(view->pixels(), 0.0);
    }

    // Outside a scroll area, and once taken out of its parent, the anchor still measures sanely.
    void anchorOutsideAList()
    {
        // With no scroll area around it the anchor has no view to be below, so the flag is false
        // and prints as 0. The first height, 30, is only recorded; 50 then gives "20:0".
        QWidget host;
        QStringList seen;
        auto *anchor = new KavScrollAnchor(
            [&](qreal growth, bool below) { seen << QStringLiteral("%1:%2").arg(growth).arg(below); }, &host);
        anchor->setChild(new QWidget);
        host.resize(200, 200);
        host.show();
        anchor->setGeometry(0, 0, 200, 30);
        pump();
        anchor->setGeometry(0, 0, 200, 50);
        pump();
        QCOMPARE(seen, QStringList{QStringLiteral("20:0")});
        // The child fills the anchor in the anchor's own coordinates.
        QCOMPARE(anchor->child()->geometry(), anchor->rect());
        // Hidden, it does not measure: a change while hidden is neither reported nor recorded.
        anchor->hide();
        anchor->setGeometry(0, 0, 200, 90);
        pump();
        QCOMPARE(seen.size(), 1);
        QCOMPARE(anchor->measuredHeight(), std::optional<int>(50));
    }
};

QTEST_MAIN(TestChatScrollAnchor)
#include "test_chat_scroll_anchor.moc"
