// The message row: the bubble's caps, a natural height that ends where the painting ends, the
// action strip over a hovered row (its content on desktop and handset layouts, its place, the
// newest row's lift off the list's bottom edge, its buttons' eased fills), Delete's second click
// within 3 s, More's actions sheet, the long press of a mouse or a finger, and swipe to reply on
// a touch screen.

#include "support/manual_clock.h"
#include "support/ui_test_font.h"
#include "support/wait.h"
#include "varnel/core/media/url_file_cache.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/kit/kav_layout.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/kit/kav_painting.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/message/kav_autolink_text.h"
#include "varnel/ui/message/kav_media_album.h"
#include "varnel/ui/message/kav_message_body.h"
#include "varnel/ui/row/kav_file_attachment.h"
#include "varnel/ui/row/kav_hover_actions.h"
#include "varnel/ui/row/kav_message_actions_sheet.h"
#include "varnel/ui/row/kav_message_reactions.h"
#include "varnel/ui/row/kav_message_row.h"
#include "varnel/ui/row/kav_row_head.h"
#include "varnel/ui/row/kav_row_metrics.h"
#include "varnel/ui/row/kav_row_panels.h"

#include <QAccessible>
#include <QCursor>
#include <QImage>
#include <QPainter>
#include <QPointingDevice>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace varnel;
using namespace varnel::ui;

// Lets the delivery table hold a DeliveryMark column. The macro specialises a Qt template, so it
// has to stand at global scope and name the type in full.
Q_DECLARE_METATYPE(varnel::ui::DeliveryMark)

namespace {

// Long enough to wrap at the widths used below, from 560 px to 1400 px, so the caps rather than
// the text decide the bubble's width.
const QString kLong = QStringLiteral(
    "A long message that wraps over several lines so that the bubble reaches its cap: the quick brown fox "
    "jumps over the lazy dog, again and again, until the line is full and the next one begins.");

// The fixed timestamp keeps the shown time equal between two rows, which the tests that compare
// whole pictures count on. The stanza id is derived from the local id, so distinct ids give
// messages that a reply can point at. Sent is the status for both directions; tests that need
// another one change the result.
ChatMessage message(const QString &id, const QString &body, bool own)
{
    ChatMessage m;
    m.localId = id;
    m.stanzaId = QStringLiteral("s-") + id;
    m.body = body;
    m.isOutgoing = own;
    m.fromJid = own ? QStringLiteral("alice@example.org") : QStringLiteral("bob@example.org");
    m.timestamp = 1700000000000;
    m.deliveryStatus = DeliveryStatus::kSent;
    return m;
}

// Carried through the data table as an int and cast back in the test, so it needs no meta-type
// registration.
enum class Extra { None, Reply, Reactions, FileChip, Forward, Placeholder, Nudge };

// What the row counts on the list for: the window for quotes, the clock for Delete.
struct Rig {
    // The clock is kept as a plain pointer, so it has to outlive the rig: the tests declare the
    // clock first, and it is then destroyed last.
    explicit Rig(varnel::test::ManualClock &clock)
    {
        window = std::make_shared<QList<ChatMessage>>();
        env.clock = &clock;
        // The closure holds its own share of the list instead of the rig's address. A fresh
        // MessageList is made on each call, so a message appended to the window after construction
        // is still found when the row looks for a quote.
        auto shared = window;
        env.window = [shared] { return MessageList(shared); };
        env.openAttachment = [](const ChatMessage &) {};
        host.resize(900, 700);
    }

    // Builds a row the way a list would: environment at construction, then inputs, then actions,
    // and the geometry last, because the natural height depends on the inputs. A test that changes
    // env, such as its handset flag, does so before calling this. The row belongs to the host, and
    // its callbacks hold the rig's address, so the rig must stay where it is while rows live.
    KavMessageRow *make(const ChatMessage &m, int width = 700, bool newest = false)
    {
        auto *row = new KavMessageRow(env, &host);
        KavMessageRowInputs in;
        in.message = m;
        in.peerName = QStringLiteral("Bob");
        in.ownInitial = QStringLiteral("A");
        in.isNewest = newest;
        row->setInputs(in);
        KavMessageRowActions a;
        a.onReply = [this](const ChatMessage &) { ++replies; };
        a.onDelete = [this](const ChatMessage &) { ++deletes; };
        a.onForward = [this](const ChatMessage &) { ++forwards; };
        a.onCopy = [this](const ChatMessage &) { ++copies; };
        a.onEdit = [this](const ChatMessage &) { ++edits; };
        a.onToggleReaction = [this](const ChatMessage &, const QString &emoji) { toggled << emoji; };
        row->setActions(a);
        row->setGeometry(0, 40, width, row->naturalHeight(width));
        return row;
    }

    std::shared_ptr<QList<ChatMessage>> window;
    KavMessageRowEnv env;
    // Declared after the window and env, so it is destroyed before them: the rows, being its
    // children, go while what they were given still stands.
    QWidget host;
    int replies = 0;
    int deletes = 0;
    int forwards = 0;
    int copies = 0;
    int edits = 0;
    QStringList toggled;
};

// The lowest row of pixels that holds any paint, or -1.
int lowestPaintedRow(QWidget *row, int width, int height)
{
    // Image and drawn region both run 40 px past the given height, so the answer can come out
    // larger than the height asked about instead of being cut at it.
    QImage image(width, height + 40, QImage::Format_ARGB32_Premultiplied);
    // Starting from full transparency makes "alpha above zero" mean "something painted here".
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixels are read.
        QPainter p(&image);
        // DrawChildren on its own leaves out the window background flag, which is on by default; a
        // filled background would make the last row of the widget count as painted.
        row->render(&p, QPoint(), QRegion(0, 0, width, height + 40), QWidget::DrawChildren);
    }
    // Scans upwards, so the first row with a visible pixel is the answer and the rest needn't be
    // looked at.
    for (int y = image.height() - 1; y >= 0; --y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            if (qAlpha(line[x]) > 0)
                return y;
        }
    }
    return -1;
}

// Outside every window of the tests.
const QPoint kAway(5000, 5000);

} // namespace

// Time runs on two separate clocks. Each test's ManualClock drives the timeouts, such as the long
// press and the armed Delete, while animation_ drives fades, fills, slots and the swipe's return.
// Advancing one leaves the other where it was, so a test has to step the one its check depends on.
// The tests also share the process-wide motion setting and pointer position, which init() puts
// back before each data row.
class TestMessageRow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void bubbleCaps_data();
    void bubbleCaps();
    void naturalHeightEndsWherePaintEnds_data();
    void naturalHeightEndsWherePaintEnds();
    void peerPictureOffTheAccountsReachStandsAsAFile_data();
    void peerPictureOffTheAccountsReachStandsAsAFile();
    void transitionPaintsThePiecesThroughTheRow();
    void rowFilledAgainWhileHiddenLooksLikeANewOne_data();
    void rowFilledAgainWhileHiddenLooksLikeANewOne();
    void highlightsShowOverTheText_data();
    void highlightsShowOverTheText();
    void reactionsSlotGrowsAndShrinks_data();
    void reactionsSlotGrowsAndShrinks();
    void stripOffsetKeepsClearOfTheBottom_data();
    void stripOffsetKeepsClearOfTheBottom();
    void stripContent_data();
    void stripContent();
    void hoverShowsTheStripAtTheCorner();
    void newestRowLiftsItsPinnedStrip();
    void longPressPinsTheLargeStrip();
    void touchLongPressPinsTheLargeStrip_data();
    void touchLongPressPinsTheLargeStrip();
    void buttonFillEases_data();
    void buttonFillEases();
    void stripOnAnotherRowShowsItsFillsAtOnce();
    void handsetMoreOpensTheSheet_data();
    void handsetMoreOpensTheSheet();
    void sheetOutlivingItsRowRunsNothing();
    void morePickerTogglesAndScrollCloses();
    void deleteNeedsASecondClickWithinThreeSeconds_data();
    void deleteNeedsASecondClickWithinThreeSeconds();
    void swipeToReply_data();
    void swipeToReply();
    void deliveryIsHeardAsItsMarkShows_data();
    void deliveryIsHeardAsItsMarkShows();

private:
    void hover(KavMessageRow *row);
    void touch(QWidget *host, KavMessageRow *row, QPoint at, const QList<QPoint> &moves,
               varnel::test::ManualClock &clock, int holdMs);
    void clickStrip(KavMessageRow *row, HoverAction action);

    // One clock for all the tests, installed by address. It isn't reset between them, so they
    // measure by how far they advance it and not by its absolute time.
    KavManualAnimationClock animation_;
    // The touch screen that the synthetic touch events claim to come from; made in initTestCase(),
    // before the first test needs it.
    std::unique_ptr<QPointingDevice> touch_;
};

// Font, animation clock and frame scheduler are shared by the whole process, so one setup serves
// all the rows. They are in place before the first row is built, as its text is measured and its
// animations start against them.
void TestMessageRow::initTestCase()
{
    varnel::test::loadTestFont();
    KavAnimationClock::install(&animation_);
    KavFrameScheduler::instance().setManual(true);
    touch_.reset(QTest::createTouchDevice(QInputDevice::DeviceType::TouchScreen));
}

void TestMessageRow::cleanupTestCase()
{
    // Takes the address back while animation_ still exists; the member dies with the test object.
    KavAnimationClock::install(nullptr);
}

void TestMessageRow::init()
{
    // Drops a choice forced by an earlier test. Several tests set reduced motion and a failed
    // check returns early, so undoing it here works where a last line in the test would not.
    KavMotion::setReduced(std::nullopt);
    // A window shown under a pointer left there by an earlier test gets a stale hover: start away
    // from every window.
    QCursor::setPos(kAway);
}

// The share column has three readings. Above zero, the bubble must come close to that part of the
// content width; zero, it must shrink to its text; -1, the row is so wide that the cap on the
// text's width decides.
void TestMessageRow::bubbleCaps_data()
{
    QTest::addColumn<bool>("own");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<qreal>("share"); // of the content width the bubble must reach (0: shrinks)
    // At 600 px the share of the content width is the limit to be reached, at 1400 px the 520 px
    // text cap comes first, so each limit is tried where it is the one in force.
    const int narrow = 600, wide = 1400;
    QTest::newRow("own long text stops at 82 %") << true << kLong << narrow << 0.82;
    QTest::newRow("peer long text may use the full width") << false << kLong << narrow << 1.0;
    QTest::newRow("own short text shrinks to its text") << true << QStringLiteral("Hi") << narrow << 0.0;
    QTest::newRow("peer short text shrinks to its text") << false << QStringLiteral("Hi") << narrow << 0.0;
    QTest::newRow("text never wider than 520 on a wide row") << false << kLong << wide << -1.0;
    QTest::newRow("own text never wider than 520 either") << true << kLong << wide << -1.0;
}

void TestMessageRow::bubbleCaps()
{
    QFETCH(bool, own);
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(qreal, share);
    varnel::test::ManualClock clock;
    Rig rig(clock);
    KavMessageRow *row = rig.make(message(QStringLiteral("m1"), text, own), width);
    rig.host.resize(width + 100, 700);
    rig.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.host));
    const KavMessageRow::Layout &l = row->layoutFor(width);
    // The shares are taken of what is left beside the avatar, its gap and the room reserved for
    // hovering, not of the row's whole width.
    const qreal content =
        width - KavMessageRowMetrics::kAvatar - KavMessageRowMetrics::kAvatarGap - KavLayout::msgHoverReserve();
    const qreal pad = 2 * KavMessageRowMetrics::kBubblePadH;
    // Half a pixel is allowed for rounding when a fractional share becomes a whole width.
    QVERIFY(l.bubble.width() <= (own ? 0.82 : 1.0) * content + 0.5);
    QVERIFY(l.body.width() <= KavMessageRowMetrics::kTextCap);
    QCOMPARE(row->body()->geometry(), l.body);
    // Wrapping ends a line at a word, so the longest line can stop short of the limit by up to the
    // next word; 60 px covers that.
    if (share > 0) {
        // A long text fills what it may, to within a word.
        QVERIFY2(l.bubble.width() >= share * content - 60, qPrintable(QString::number(l.bubble.width())));
    } else if (share == 0) {
        QVERIFY(l.bubble.width() < 120);
        // The bubble is as wide as the wider of two things: the text, or the distance from the
        // text's left edge to the end of the meta line, plus the padding on both sides. With a 14
        // px text at x 40 and the meta ending at pixel 95, that is max(14, 95 - 40 + 1) = 56 plus
        // the padding.
        QCOMPARE(l.bubble.width(), qreal(qMax<qreal>(l.body.width(), l.meta.right() - l.body.left() + 1) + pad));
    } else {
        // The lower bound shows that the long text really spread out towards the cap; without it a
        // wrongly narrow body would pass the check below.
        QVERIFY(l.body.width() > 400);
        QVERIFY(l.bubble.width() <= KavMessageRowMetrics::kTextCap + pad);
    }
}

void TestMessageRow::naturalHeightEndsWherePaintEnds_data()
{
    QTest::addColumn<int>("extra");
    QTest::addColumn<bool>("own");
    QTest::newRow("text") << int(Extra::None) << false;
    QTest::newRow("own text") << int(Extra::None) << true;
    QTest::newRow("reply") << int(Extra::Reply) << false;
    QTest::newRow("reactions") << int(Extra::Reactions) << true;
    QTest::newRow("file chip") << int(Extra::FileChip) << false;
    QTest::newRow("forwarded") << int(Extra::Forward) << false;
    QTest::newRow("placeholder") << int(Extra::Placeholder) << false;
    QTest::newRow("nudge") << int(Extra::Nudge) << false;
}

// The first switch dresses the same long message with one extra, the second checks that extra's
// own place. Between them stands the check shared by all cases: the height a row claims agrees
// with where its paint stops. Too small a height would cut the row, too large a one would leave a
// hole in the list.
void TestMessageRow::naturalHeightEndsWherePaintEnds()
{
    QFETCH(int, extra);
    QFETCH(bool, own);
    varnel::test::ManualClock clock;
    Rig rig(clock);
    ChatMessage m = message(QStringLiteral("m2"), kLong, own);
    switch (Extra(extra)) {
    case Extra::Reply: {
        ChatMessage quoted = message(QStringLiteral("q1"), QStringLiteral("What time is it?"), !own);
        // The message itself carries nothing but the stanza id of what it answers. The quoted text
        // is found through the window, so the quoted message has to be in it before the row is
        // made.
        rig.window->append(quoted);
        m.replyToStanzaId = quoted.stanzaId;
        break;
    }
    case Extra::Reactions: {
        ReactionMap map;
        map.insert(QStringLiteral("\U0001F44D"), {QStringLiteral("me"), QStringLiteral("bob")});
        m.setReactions(map);
        break;
    }
    case Extra::FileChip:
        m.attachment.url = QStringLiteral("https://files.example.org/report.pdf");
        m.attachment.mime = QStringLiteral("application/pdf");
        m.attachment.name = QStringLiteral("report.pdf");
        m.attachment.size = 48213;
        break;
    case Extra::Forward:
        m.forwardFromName = QStringLiteral("Carol");
        m.forwardBody = QStringLiteral("Forwarded words");
        // With a forward the two texts change places: the message's own body becomes the comment
        // above the panel, and the forwarded words become what body() shows. The second switch
        // checks both.
        m.body = QStringLiteral("Look at this");
        break;
    case Extra::Placeholder:
        // The body is still set, so this also shows that a failed decryption hides it behind the
        // placeholder.
        m.decryptState = QStringLiteral("failed");
        break;
    case Extra::Nudge:
        // This exact text is taken as a nudge: it is drawn without a bubble and without the head's
        // meta line.
        m.body = QStringLiteral("*nudge*");
        break;
    case Extra::None:
        break;
    }
    const int width = 700;
    KavMessageRow *row = rig.make(m, width);
    const int natural = row->naturalHeight(width);
    QCOMPARE(row->height(), natural);
    // The row keeps its bottom inset and the highlight's pad below the last thing it paints.
    const QMarginsF insets = KavLayout::msgRowInsets(true, false);
    // The blank space expected at the bottom. With a natural height of 100 and a gap of 6, the
    // lowest painted row has to be 92, 93 or 94: the two pixels of play allow for a last line
    // whose paint ends a little above its box.
    const int gap = int(insets.bottom() + KavMessageRowMetrics::kHighlightPad);
    const int lowest = lowestPaintedRow(row, width, natural);
    QVERIFY2(lowest >= natural - gap - 2 && lowest <= natural - gap,
             qPrintable(QStringLiteral("painted to %1, natural %2").arg(lowest).arg(natural)));
    // Every piece lies inside the row.
    for (QWidget *piece : row->contentLayer()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        // The host isn't shown in this test, so isVisible() would be false for all the pieces.
        // isVisibleTo() asks whether a piece would show if the row did, which leaves out just the
        // ones the row itself has hidden.
        if (piece->isVisibleTo(row))
            QVERIFY2(piece->geometry().bottom() < natural, piece->metaObject()->className());
    }
    switch (Extra(extra)) {
    case Extra::Reply:
        QVERIFY(row->quote() && row->quote()->isVisibleTo(row));
        QCOMPARE(row->quote()->quote().body, QStringLiteral("What time is it?"));
        QVERIFY(row->quote()->geometry().bottom() < row->body()->geometry().top());
        break;
    case Extra::Reactions:
        QVERIFY(row->reactions()->geometry().top() >= row->layoutFor(width).bubble.bottom());
        break;
    case Extra::FileChip:
        QVERIFY(row->fileChip()->width() <= KavMessageRowMetrics::kMediaCap);
        QVERIFY(row->fileChip()->geometry().bottom() < row->body()->geometry().top());
        break;
    case Extra::Forward:
        QVERIFY(row->forwardPanel() && row->forwardPanel()->content().contains(row->body()));
        QCOMPARE(row->body()->args().text, QStringLiteral("Forwarded words"));
        QVERIFY(row->comment() && row->comment()->geometry().bottom() < row->forwardPanel()->geometry().top());
        break;
    case Extra::Placeholder:
        QVERIFY(row->placeholder()->isVisibleTo(row));
        QVERIFY(!row->body() || !row->body()->isVisibleTo(row));
        break;
    case Extra::Nudge:
        QVERIFY(!row->layoutFor(width).hasBubble);
        QVERIFY(!row->headMeta() || !row->headMeta()->isVisibleTo(row));
        break;
    case Extra::None:
        break;
    }
}

void TestMessageRow::peerPictureOffTheAccountsReachStandsAsAFile_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("ownHost");
    QTest::addColumn<bool>("picture");
    QTest::newRow("a public host") << "https://pictures.example.org/p.png"
                                   << "" << true;
    QTest::newRow("a loopback address") << "http://127.0.0.1:8080/p.png"
                                        << "" << false;
    QTest::newRow("loopback inside IPv6") << "http://[::ffff:127.0.0.1]/p.png"
                                          << "" << false;
    QTest::newRow("the private network") << "http://192.168.1.4/p.png"
                                         << "" << false;
    QTest::newRow("localhost") << "http://localhost:5280/p.png"
                               << "" << false;
    QTest::newRow("localhost as the account's own host") << "http://localhost:5280/p.png"
                                                         << "localhost" << true;
}

void TestMessageRow::peerPictureOffTheAccountsReachStandsAsAFile()
{
    QFETCH(QString, url);
    QFETCH(QString, ownHost);
    QFETCH(bool, picture);
    UrlFileCache::instance().setOwnHosts({ownHost});
    // The cache is one object for the whole process. The guard empties its list of own hosts on
    // every way out, including the early return of a failed check, so the next data row doesn't
    // inherit "localhost".
    const auto restore = qScopeGuard([] { UrlFileCache::instance().setOwnHosts({}); });
    varnel::test::ManualClock clock;
    Rig rig(clock);
    // No body text, so the attachment is the row's whole content.
    ChatMessage m = message(QStringLiteral("m3"), QString(), false);
    m.attachment.url = url;
    m.attachment.mime = QStringLiteral("image/png");
    m.attachment.name = QStringLiteral("p.png");
    KavMessageRow *row = rig.make(m);
    rig.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.host));
    // Either piece may not have been created at all, hence the null tests. The two lines together
    // require that exactly one of them stands in the row.
    QCOMPARE(row->album() && row->album()->isVisibleTo(row), picture);
    QCOMPARE(row->fileChip() && row->fileChip()->isVisibleTo(row), !picture);
}

void TestMessageRow::transitionPaintsThePiecesThroughTheRow()
{
    // A ghost at its full height draws its pieces through the row's painter: the same picture
    // as the live row, then fading with it.
    varnel::test::ManualClock clock;
    Rig rig(clock);
    ChatMessage m = message(QStringLiteral("m7"), QStringLiteral("Going away soon"), true);
    ReactionMap map;
    map.insert(QStringLiteral("\U0001F602"), {QStringLiteral("bob")});
    m.setReactions(map);
    KavMessageRow *row = rig.make(m);
    rig.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.host));
    // Taken while the content layer is still a visible set of widgets; it is what the ghost's
    // painted version is measured against.
    const QImage live = row->grab().toImage();
    QVERIFY(row->contentLayer()->isVisible());

    // Works on a copy of the row's present inputs, so that names and initials stay as they were
    // and the ghost flag is the one difference.
    KavMessageRowInputs ghost = row->inputs();
    ghost.isExitGhost = true;
    row->setInputs(ghost);
    row->setExitFraction(1);
    // The widgets are hidden now, so whatever the next picture shows was drawn by the row's own
    // painter.
    QVERIFY(!row->contentLayer()->isVisible());
    QCOMPARE(row->grab().toImage(), live);

    row->setExitFraction(0.5);
    const QImage fading = row->grab().toImage();
    QVERIFY(fading != live);
}

// Each pair makes something left over from the old message visible if it isn't cleared: a wide
// text box, a narrow one, a card for an address. The pair of equal size covers the case where the
// geometry doesn't change, and a refresh that hangs on a resize wouldn't come.
void TestMessageRow::rowFilledAgainWhileHiddenLooksLikeANewOne_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("own");
    QTest::addColumn<bool>("ghost");
    const QString address = QStringLiteral("see https://a.example/x");
    QTest::newRow("short to long") << "Message number 1" << kLong << false << false;
    QTest::newRow("long to short") << kLong << "Message number 2" << true << false;
    QTest::newRow("same size") << "Message number 1"
                               << "Message number 2" << false << false;
    QTest::newRow("text to an address and its card") << "Message number 1" << address << true << false;
    QTest::newRow("an address to text") << address << kLong << false << false;
    QTest::newRow("long to short, painted as a ghost") << kLong << "Message number 2" << true << true;
}

// The list keeps rows that left the view hidden and fills them with the next messages that come
// into it; such a row, shown again, looks exactly as a row made for its new message: its text
// laid out at the width it now stands at, not the one the old message had.
void TestMessageRow::rowFilledAgainWhileHiddenLooksLikeANewOne()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(bool, own);
    QFETCH(bool, ghost);
    varnel::test::ManualClock clock;
    Rig rig(clock);
    const int width = 560;
    // The first message comes from the other side, so the refill has to swap the row's side along
    // with its text.
    KavMessageRow *reused = rig.make(message(QStringLiteral("m1"), before, !own), width);
    rig.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.host));
    QVERIFY(reused->body() && reused->body()->isVisible());

    // The order matters to what is tested: hide, fill, set the geometry, show. The new text is
    // thus laid out while the row is hidden.
    reused->hide();
    KavMessageRowInputs next = reused->inputs();
    next.message = message(QStringLiteral("m2"), after, own);
    next.isExitGhost = ghost;
    reused->setInputs(next);
    if (ghost)
        reused->setExitFraction(1);
    // Asked after the new inputs are in, since the height of the old message no longer applies.
    reused->setGeometry(0, 40, width, reused->naturalHeight(width));
    reused->show();

    // The yardstick, made from the same message at the same place. It covers the reused row on
    // screen, which does no harm: grab() renders one widget with its children and not what lies
    // over it.
    KavMessageRow *fresh = rig.make(next.message, width);
    if (ghost) {
        fresh->setInputs(next);
        fresh->setExitFraction(1);
    }
    fresh->setGeometry(0, 40, width, fresh->naturalHeight(width));
    // A child added to a window that is already visible stays hidden until it is shown explicitly.
    fresh->show();
    QCOMPARE(reused->grab().toImage(), fresh->grab().toImage());
    QCOMPARE(reused->geometry(), fresh->geometry());
    QCOMPARE(reused->body()->geometry(), fresh->body()->geometry());
    QVERIFY(reused->body()->textPart());
    // Compares the inner text as well, because a body of the right size may still hold a text laid
    // out at the old width.
    QCOMPARE(reused->body()->textPart()->geometry(), fresh->body()->textPart()->geometry());
}

// peakMs is a moment at which the highlight is strong: the flash's own peak, or half of the
// spotlight's time, when it is still holding and hasn't begun to fade.
void TestMessageRow::highlightsShowOverTheText_data()
{
    QTest::addColumn<bool>("flash");
    QTest::addColumn<int>("peakMs");
    QTest::addColumn<int>("durationMs");
    using D = KavDividerMetrics;
    QTest::newRow("an edited message flashes") << true << int(D::kFlashMs * D::kFlashPeak) << D::kFlashMs;
    QTest::newRow("a search hit is spotlit") << false << D::kSpotlightMs / 2 << D::kSpotlightMs;
}

// The text paints its bubble's fill under itself; while a highlight fades over the bubble the
// text lets it show through, and once it has faded the row looks as it did before.
void TestMessageRow::highlightsShowOverTheText()
{
    QFETCH(bool, flash);
    QFETCH(int, peakMs);
    QFETCH(int, durationMs);
    // The highlights fade only with motion on (init() hands the choice back afterwards).
    KavMotion::setReduced(false);
    varnel::test::ManualClock clock;
    Rig rig(clock);
    KavMessageRow *row =
        rig.make(message(QStringLiteral("m9"), QStringLiteral("Changed my mind about the plan"), true));
    rig.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.host));
    // The picture without a highlight. It serves twice: it tells which pixels are bare bubble, and
    // it is what the row has to return to.
    const QImage plain = row->grab().toImage();
    KavAutolinkText *text = row->body()->textPart();
    QVERIFY(text && text->backdrop());
    // Remembered before the highlight starts, because the backdrop is what the row takes away
    // while one is running.
    const QRgb fill = text->backdrop()->rgb();
    const QRect textBox(text->mapTo(row, QPoint()), text->size());

    // The highlight starts when a row that is already on screen gets the flag, as it does when a
    // message is edited or found. One of the two flags is set, the other keeps its value.
    KavMessageRowInputs lit = row->inputs();
    (flash ? lit.flashEdit : lit.searchSpotlight) = true;
    row->setInputs(lit);
    animation_.advance(peakMs);
    const QImage peak = row->grab().toImage();
    // Every pixel of bare bubble inside the text's box is tinted.
    int bare = 0, tinted = 0;
    for (int y = textBox.top(); y <= textBox.bottom(); ++y) {
        for (int x = textBox.left(); x <= textBox.right(); ++x) {
            // Pixels of letters, with their smoothed edges, differ from the fill already and would
            // say nothing about the tint, so they are left out.
            if (plain.pixel(x, y) != fill)
                continue;
            ++bare;
            tinted += peak.pixel(x, y) != fill ? 1 : 0;
        }
    }
    // Without this the comparison below would hold as 0 == 0 if no bare pixel had been found.
    QVERIFY(bare > 0);
    QCOMPARE(tinted, bare);

    // A full duration on top of the time already spent, so the end is passed with certainty: the
    // flash has then run its peak time plus its whole length.
    animation_.advance(durationMs);
    QCOMPARE(row->grab().toImage(), plain);
    QVERIFY2(text->backdrop(), "the text paints its own ground again once the highlight is over");
}

void TestMessageRow::reactionsSlotGrowsAndShrinks_data()
{
    QTest::addColumn<bool>("reduced");
    QTest::newRow("over 180 ms") << false;
    QTest::newRow("at once with motion reduced") << true;
}

void TestMessageRow::reactionsSlotGrowsAndShrinks()
{
    QFETCH(bool, reduced);
    KavMotion::setReduced(reduced);
    varnel::test::ManualClock clock;
    Rig rig(clock);
    const ChatMessage plain = message(QStringLiteral("m9"), QStringLiteral("React to me"), false);
    ChatMessage reacted = plain;
    ReactionMap map;
    map.insert(QStringLiteral("\U0001F44D"), {QStringLiteral("bob")});
    reacted.setReactions(map);
    KavMessageRow *row = rig.make(plain);
    rig.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.host));
    const int width = row->width();
    const int bare = row->naturalHeight(width);
    // A second row that has the reaction from its first inputs on. It stands at full height
    // straight away, which gives the target that the growing row must reach.
    KavMessageRow *reference = rig.make(reacted);
    const int full = reference->naturalHeight(width);
    QVERIFY(full > bare);

    KavMessageRowInputs in = row->inputs();
    in.message = reacted;
    row->setInputs(in);
    // With motion on, new inputs alone don't change the height: the slot starts closed and opens
    // as the animation clock moves. With motion reduced it is full before any step.
    QCOMPARE(row->naturalHeight(width), reduced ? full : bare);
    // 90 of the 180 ms, where the height must lie strictly between both ends.
    animation_.advance(KavMessageRowMetrics::kReactionsSlotMs / 2);
    if (!reduced) {
        const int mid = row->naturalHeight(width);
        QVERIFY2(mid > bare && mid < full, qPrintable(QString::number(mid)));
    }
    // 90 + 180 = 270 ms in all, well past the end, so the height has settled.
    animation_.advance(KavMessageRowMetrics::kReactionsSlotMs);
    QCOMPARE(row->naturalHeight(width), full);

    // Taken back: the slot closes over the last pills, then they go.
    in.message = plain;
    row->setInputs(in);
    QCOMPARE(row->naturalHeight(width), reduced ? bare : full);
    animation_.advance(KavMessageRowMetrics::kReactionsSlotMs + 1);
    QCOMPARE(row->naturalHeight(width), bare);
    // The pills stay while the slot closes over them and are hidden once it is shut. Asked
    // relative to the content layer, so the answer concerns the pills themselves.
    QVERIFY(!row->reactions()->isVisibleTo(row->contentLayer()));
}

void TestMessageRow::stripOffsetKeepsClearOfTheBottom_data()
{
    QTest::addColumn<bool>("newest");
    QTest::addColumn<bool>("laidOut");
    QTest::addColumn<qreal>("top");
    QTest::addColumn<qreal>("bottom");
    QTest::addColumn<qreal>("expected");
    // Inset 6: the strip stands 4 px below the row box, -2 from the stack's top.
    QTest::newRow("an older row keeps its place") << false << true << 590.0 << 600.0 << -2.0;
    QTest::newRow("newest far from the bottom") << true << true << 300.0 << 600.0 << -2.0;
    // -2 is the usual place: 4 px below the row box, less the inset of 6. The strip then ends at
    // 542 - 2 + 52 = 592, exactly 8 px above 600, so it needn't move.
    QTest::newRow("newest exactly clear") << true << true << 542.0 << 600.0 << -2.0;
    // At its usual place the strip would end at 560 - 2 + 52 = 610, which is 18 past the limit of
    // 592, so the offset becomes -2 - 18 = -20.
    QTest::newRow("newest near the bottom lifts by the overflow") << true << true << 560.0 << 600.0 << -20.0;
    // Without a known position there is no overflow to compute, and a fixed lift of 30 px stands
    // in for it. The top column isn't used in this row.
    QTest::newRow("newest not laid out lifts by a guess") << true << false << 0.0 << 600.0 << -30.0;
}

void TestMessageRow::stripOffsetKeepsClearOfTheBottom()
{
    QFETCH(bool, newest);
    QFETCH(bool, laidOut);
    QFETCH(qreal, top);
    QFETCH(qreal, bottom);
    QFETCH(qreal, expected);
    // An empty optional tells the function that the row has no position yet, which is not the same
    // as a position of 0.
    const qreal dy = stripOffsetForOpen(newest, laidOut ? std::optional<qreal>(top) : std::nullopt, 6, bottom);
    QCOMPARE(dy, expected);
    if (newest && laidOut)
        QVERIFY(top + dy + KavHoverActionsMetrics::kAssumedHeight <= bottom - KavHoverActionsMetrics::kBottomClearance);
}

// Aims at the left third of the row, clear of the strip at its right end. The hover arrives as an
// event, hence the wait instead of a plain check. The window has to be exposed before this is
// called.
void TestMessageRow::hover(KavMessageRow *row)
{
    QTest::mouseMove(row, QPoint(row->width() / 3, row->height() / 2));
    QVERIFY(varnel::test::waitUntil([row] { return row->isHovered(); }));
}

// Needs a strip, so the row must be hovered or pinned by then. The button's place is asked for at
// the time of the click, and the pointer moves there first, so the button is hovered when it is
// pressed, as it would be under a real mouse.
void TestMessageRow::clickStrip(KavMessageRow *row, HoverAction action)
{
    KavHoverActions *strip = row->strip();
    QVERIFY(strip);
    const QPoint at = strip->buttonRect(action).center();
    QTest::mouseMove(strip, at);
    QTest::mouseClick(strip, Qt::LeftButton, {}, at);
}

// The tail depends on three things: a nudge has no text to copy, Edit and Delete belong to own
// messages, and a handset folds whatever comes after Reply into More. The two translated rows
// check that the tooltip follows the language given with the inputs.
void TestMessageRow::stripContent_data()
{
    QTest::addColumn<bool>("own");
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("handset");
    QTest::addColumn<int>("language");
    QTest::addColumn<QStringList>("tail"); // the buttons after the quick reactions and the picker
    QTest::addColumn<QString>("lastTip");
    const int en = int(UiLanguage::English);
    QTest::newRow("peer text") << false << QStringLiteral("Hello") << false << en
                               << QStringList{"reply", "forward", "copy"} << QStringLiteral("Copy");
    QTest::newRow("own text") << true << QStringLiteral("Hello") << false << en
                              << QStringList{"reply", "forward", "copy", "edit", "delete"} << QStringLiteral("Delete");
    QTest::newRow("peer nudge has nothing to copy") << false << QStringLiteral("*nudge*") << false << en
                                                    << QStringList{"reply", "forward"} << QStringLiteral("Forward");
    QTest::newRow("own nudge") << true << QStringLiteral("*nudge*") << false << en
                               << QStringList{"reply", "forward", "edit", "delete"} << QStringLiteral("Delete");
    QTest::newRow("handset peer text") << false << QStringLiteral("Hello") << true << en << QStringList{"reply", "more"}
                                       << QStringLiteral("More");
    QTest::newRow("handset own text") << true << QStringLiteral("Hello") << true << en << QStringList{"reply", "more"}
                                      << QStringLiteral("More");
    QTest::newRow("handset own nudge") << true << QStringLiteral("*nudge*") << true << en
                                       << QStringList{"reply", "more"} << QStringLiteral("More");
    QTest::newRow("handset in Russian") << true << QStringLiteral("Hello") << true << int(UiLanguage::Russian)
                                        << QStringList{"reply", "more"} << QStringLiteral("Ещё");
    QTest::newRow("handset in Ukrainian") << false << QStringLiteral("Hello") << true << int(UiLanguage::Ukrainian)
                                          << QStringList{"reply", "more"} << QStringLiteral("Ще");
}

void TestMessageRow::stripContent()
{
    QFETCH(bool, own);
    QFETCH(QString, body);
    QFETCH(bool, handset);
    QFETCH(int, language);
    QFETCH(QStringList, tail);
    QFETCH(QString, lastTip);
    varnel::test::ManualClock clock;
    Rig rig(clock);
    // Set before the row is made, because the row receives env in its constructor.
    rig.env.handset = handset;
    KavMessageRow *row = rig.make(message(QStringLiteral("m11"), body, own));
    KavMessageRowInputs in = row->inputs();
    in.language = UiLanguage(language);
    row->setInputs(in);
    rig.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.host));
    hover(row);
    KavHoverActions *strip = row->strip();
    QVERIFY(strip && strip->isVisible());

    // An action missing from this table comes out as an empty string, so an unexpected button
    // shows up as a difference in the list and isn't skipped.
    static const QHash<HoverAction, QString> names{{HoverAction::Reply, "reply"},     {HoverAction::More, "more"},
                                                   {HoverAction::Forward, "forward"}, {HoverAction::Copy, "copy"},
                                                   {HoverAction::Edit, "edit"},       {HoverAction::Delete, "delete"}};
    const QList<KavHoverActions::Button> &buttons = strip->buttons();
    // Three quick reactions, the picker and at least one more button: this keeps the fixed indices
    // below inside the list.
    QVERIFY(buttons.size() > 4);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(buttons[i].action, HoverAction::React);
        QCOMPARE(buttons[i].emoji, quickReactions().at(i));
    }
    QCOMPARE(buttons[3].action, HoverAction::MoreReactions);
    QStringList shown;
    for (int i = 4; i < buttons.size(); ++i)
        shown << names.value(buttons[i].action);
    QCOMPARE(shown, tail);
    QCOMPARE(buttons.last().tooltip, lastTip);
    if (handset)
        QCOMPARE(buttons.last().icon, QStringLiteral("more-horizontal"));
}

void TestMessageRow::hoverShowsTheStripAtTheCorner()
{
    varnel::test::ManualClock clock;
    Rig rig(clock);
    // A place for the pointer to go that belongs neither to the row nor to its strip.
    auto *elsewhere = new QWidget(&rig.host);
    elsewhere->setGeometry(0, 600, 900, 100);
    KavMessageRow *row = rig.make(message(QStringLiteral("m3"), QStringLiteral("Hello there"), false));
    rig.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.host));

    hover(row);
    KavHoverActions *strip = row->strip();
    QVERIFY(strip && strip->isVisible());
    QVERIFY(!strip->state().large);
    // Peer messages offer neither Edit nor Delete.
    QVERIFY(strip->buttonRect(HoverAction::Edit).isNull());
    QVERIFY(strip->buttonRect(HoverAction::Delete).isNull());
    QVERIFY(!strip->buttonRect(HoverAction::Copy).isNull());
    // Its box's top-right corner is the row's right edge, 4 px below the top of the row box.
    const KavMessageRow::Layout &l = row->layoutFor(row->width());
    // stackTop less topInset is the top of the row box, and 4 px are added to it. The point is
    // then mapped to the host, the system in which the strip's position is compared.
    const QPoint corner = row->mapTo(&rig.host, QPoint(row->width(), int(l.stackTop - l.topInset + 4)));
    // boxRect() is given in the strip's own coordinates, so the strip's position is added to it.
    // The + 1 in the next check is there because QRect's right() names the last pixel inside.
    const QRect box = strip->boxRect().translated(strip->pos());
    QCOMPARE(box.right() + 1, corner.x());
    QCOMPARE(box.top(), corner.y());

    // Onto the strip: the row stays hovered.
    QTest::mouseMove(strip, strip->buttonRect(HoverAction::Reply).center());
    QVERIFY(varnel::test::settle());
    QVERIFY(row->isHovered());
    QVERIFY(strip->isShownTarget());

    // Away from both: the strip fades out and stops answering.
    QTest::mouseMove(elsewhere, QPoint(10, 10));
    QVERIFY(varnel::test::waitUntil([row] { return !row->isHovered(); }));
    // One millisecond past the fade: the strip stays a visible widget while it fades and is hidden
    // when the fade is over.
    animation_.advance(KavHoverActionsMetrics::kFadeMs + 1);
    QVERIFY(!strip->isVisible());
}

void TestMessageRow::newestRowLiftsItsPinnedStrip()
{
    varnel::test::ManualClock clock;
    Rig rig(clock);
    // Declared after the rig, so it is destroyed first and leaves the host before the host deletes
    // its children. The overlays in the later tests stand on the stack in the same way.
    QScrollArea area(&rig.host);
    area.setGeometry(0, 0, 800, 400);
    auto *canvas = new QWidget;
    canvas->resize(780, 600);
    area.setWidget(canvas);
    auto *row = new KavMessageRow(rig.env, canvas);
    KavMessageRowInputs in;
    in.message = message(QStringLiteral("m4"), QStringLiteral("The newest"), true);
    in.isNewest = true;
    row->setInputs(in);
    const int h = row->naturalHeight(760);
    rig.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.host));
    // The row's stack starts 40 px above the list's bottom edge: a 52 px strip would cross it.
    const int stackTop = int(row->layoutFor(760).stackTop);
    // Puts the top of the row's stack 40 px above the bottom edge of the viewport. The strip needs
    // 52 px and 8 more to stay clear, so it has to rise until it covers the stretch from 60 to 8
    // px above that edge.
    row->setGeometry(0, area.viewport()->height() - 40 - stackTop, 760, h);

    // Pins the strip without a pointer over the row, and unpins it when called again.
    row->toggleActions();
    QVERIFY(row->actionsOpen());
    KavHoverActions *strip = row->strip();
    QVERIFY(strip && strip->isVisible() && strip->state().large);
    // The strip and the viewport don't share a parent's coordinates, so both edges are compared on
    // the screen.
    const QRect box = strip->boxRect().translated(strip->mapToGlobal(QPoint()));
    const int bottom = area.viewport()->mapToGlobal(QPoint(0, area.viewport()->height())).y();
    QCOMPARE(box.top() + int(KavHoverActionsMetrics::kAssumedHeight),
             bottom - int(KavHoverActionsMetrics::kBottomClearance));
    // The large strip really is the assumed height.
    QCOMPARE(box.height(), int(KavHoverActionsMetrics::kAssumedHeight));

    row->toggleActions();
    QVERIFY(!row->actionsOpen());
}

// Hovering gives the small strip with tooltips, and holding the button replaces it by the large
// one without them. The timer belongs to the manual clock, so the press is held without any real
// waiting.
void TestMessageRow::longPressPinsTheLargeStrip()
{
    varnel::test::ManualClock clock;
    Rig rig(clock);
    auto *elsewhere = new QWidget(&rig.host);
    elsewhere->setGeometry(0, 600, 900, 100);
    KavMessageRow *row = rig.make(message(QStringLiteral("m10"), QStringLiteral("Hold me"), true));
    rig.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.host));
    hover(row);
    QVERIFY(!row->strip()->state().large);
    QVERIFY(!row->strip()->button(HoverAction::Reply)->tooltip.isEmpty());

    // Beside the bubble, where no piece takes the press.
    const QPoint spot(row->width() / 2, row->height() / 2);
    QTest::mousePress(row, Qt::LeftButton, {}, spot);
    // Stops one millisecond short and then takes the last one, which pins down the limit: still
    // closed at one less, open at exactly the full time.
    clock.advance(KavMessageRowMetrics::kLongPressMs - 1);
    QVERIFY(!row->actionsOpen());
    clock.advance(1);
    QVERIFY(row->actionsOpen());
    // Letting go must not undo what the hold has just opened, so the checks on the strip come
    // after the release.
    QTest::mouseRelease(row, Qt::LeftButton, {}, spot);
    KavHoverActions *strip = row->strip();
    QVERIFY(strip->state().large);
    QCOMPARE(strip->boxRect().height(), int(KavHoverActionsMetrics::kAssumedHeight));
    for (const KavHoverActions::Button &b : strip->buttons())
        QVERIFY(b.tooltip.isEmpty());

    // Pinned, it stays when the pointer leaves; a press elsewhere closes it.
    QTest::mouseMove(elsewhere, QPoint(10, 10));
    QVERIFY(varnel::test::waitUntil([row] { return !row->isHovered(); }));
    QVERIFY(row->actionsOpen() && strip->isVisible());
    // This closes the strip with no step of the animation clock, unlike the strip of a row that is
    // merely no longer hovered, which fades out first.
    QTest::mouseClick(elsewhere, Qt::LeftButton, {}, QPoint(10, 10));
    QVERIFY(!row->actionsOpen());
    QVERIFY(!strip->isVisible());
}

// Puts a finger down, drags it and holds it, and returns with the finger still down: the caller
// has to release it. Since at is a copy, the caller adds up the moves itself to find the point of
// release. Every statement sends one event, as the sequence QTest returns is committed when the
// temporary ends.
void TestMessageRow::touch(QWidget *host, KavMessageRow *row, QPoint at, const QList<QPoint> &moves,
                           varnel::test::ManualClock &clock, int holdMs)
{
    QTest::touchEvent(host, touch_.get()).press(0, row->mapTo(host, at), host);
    for (const QPoint &delta : moves) {
        at += delta;
        QTest::touchEvent(host, touch_.get()).move(0, row->mapTo(host, at), host);
    }
    // The hold is counted from the last move, and it is the timer's clock that advances; no
    // animation runs meanwhile.
    clock.advance(holdMs);
}

void TestMessageRow::touchLongPressPinsTheLargeStrip_data()
{
    QTest::addColumn<QList<QPoint>>("moves"); // deltas before the finger holds still
    QTest::addColumn<int>("holdMs");
    QTest::addColumn<bool>("openWhileHeld");
    QTest::addColumn<bool>("openAfterLift");
    QTest::newRow("held still for 500 ms pins, lifting keeps it") << QList<QPoint>{} << 500 << true << true;
    QTest::newRow("a wobble inside the slop still pins") << QList<QPoint>{{3, 2}, {-2, 3}} << 500 << true << true;
    // 499 ms is one short of the long press, so nothing is open while the finger is down. The
    // release then counts as a tap, and a tap pins the strip as well.
    QTest::newRow("lifted at 499 ms is a tap, which pins too") << QList<QPoint>{} << 499 << false << true;
    QTest::newRow("a scroll first is no long press and no tap")
        << QList<QPoint>{{0, 12}, {0, 20}} << 800 << false << false;
    // 20 px to the left is too much for a hold or a tap and too little for a reply, so the touch
    // ends without any effect.
    QTest::newRow("a short swipe first is no long press and no tap")
        << QList<QPoint>{{-10, 0}, {-10, 0}} << 800 << false << false;
}

void TestMessageRow::touchLongPressPinsTheLargeStrip()
{
    QFETCH(QList<QPoint>, moves);
    QFETCH(int, holdMs);
    QFETCH(bool, openWhileHeld);
    QFETCH(bool, openAfterLift);
    varnel::test::ManualClock clock;
    Rig rig(clock);
    KavMessageRow *row = rig.make(message(QStringLiteral("m12"), QStringLiteral("Hold me down"), false));
    rig.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.host));

    QPoint at(200, row->height() / 2);
    touch(&rig.host, row, at, moves, clock, holdMs);
    // Read before the finger lifts, which separates a strip opened by the hold from one opened by
    // the tap.
    QCOMPARE(row->actionsOpen(), openWhileHeld);
    if (openWhileHeld) {
        KavHoverActions *strip = row->strip();
        QVERIFY(strip && strip->isVisible());
        QVERIFY(strip->state().large);
        QCOMPARE(strip->boxRect().height(), int(KavHoverActionsMetrics::kAssumedHeight));
        for (const KavHoverActions::Button &b : strip->buttons())
            QVERIFY(b.tooltip.isEmpty());
    }
    for (const QPoint &delta : moves)
        at += delta;
    // Released where the last move ended; a release at another point would itself add to the
    // distance travelled.
    QTest::touchEvent(&rig.host, touch_.get()).release(0, row->mapTo(&rig.host, at), &rig.host);
    QCOMPARE(row->actionsOpen(), openAfterLift);
    QCOMPARE(rig.replies, 0);
    // A late timer never fires after the finger lifted.
    clock.advance(KavMessageRowMetrics::kLongPressMs);
    QCOMPARE(row->actionsOpen(), openAfterLift);
    // Steps of 16 ms, about one frame each, until a row that was dragged is back in place. The
    // limit of 200 frames, 3.2 s, keeps a row that doesn't return from looping for good.
    for (int frame = 0; frame < 200 && row->swipeReveal() > 0; ++frame)
        animation_.advance(16);
}

void TestMessageRow::buttonFillEases_data()
{
    QTest::addColumn<bool>("reduced");
    QTest::addColumn<int>("action");
    QTest::addColumn<bool>("arm");
    QTest::newRow("hovered Reply over 200 ms") << false << int(HoverAction::Reply) << false;
    QTest::newRow("hovered quick reaction over 200 ms") << false << int(HoverAction::React) << false;
    QTest::newRow("armed Delete over 200 ms") << false << int(HoverAction::Delete) << true;
    QTest::newRow("hovered Reply at once with motion reduced") << true << int(HoverAction::Reply) << false;
    QTest::newRow("armed Delete at once with motion reduced") << true << int(HoverAction::Delete) << true;
}

// Follows one button's fill from its resting colour to its target. For a hover that is the hover
// tint to the selected background; for Delete it is the selected background to the danger fill,
// and the button has to be fully hovered first or the start would be a mixed colour.
void TestMessageRow::buttonFillEases()
{
    QFETCH(bool, reduced);
    QFETCH(int, action);
    QFETCH(bool, arm);
    KavMotion::setReduced(reduced);
    varnel::test::ManualClock clock;
    Rig rig(clock);
    KavMessageRow *row = rig.make(message(QStringLiteral("m13"), QStringLiteral("Mine to fill"), true));
    rig.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.host));
    hover(row);
    KavHoverActions *strip = row->strip();
    QVERIFY(strip);
    const HoverAction which = HoverAction(action);
    const KavColors &c = kav();
    // The pointer is over the row but not yet over this button, so the fill is at rest.
    QCOMPARE(strip->fillOf(which), c.hoverTint);

    const QPoint at = strip->buttonRect(which).center();
    QTest::mouseMove(strip, at);
    QColor from = c.hoverTint;
    QColor to = c.selectedBg;
    if (arm) {
        // Fully hovered first; the click then turns the fill to the danger look.
        animation_.advance(KavHoverActionsMetrics::kFillMs);
        QCOMPARE(strip->fillOf(which), c.selectedBg);
        QTest::mouseClick(strip, Qt::LeftButton, {}, at);
        QVERIFY(row->deleteArmed());
        from = c.selectedBg;
        to = KavHoverActionsMetrics::kDangerFill;
    }
    if (reduced) {
        // With motion reduced the target is there without a step of the clock, and there is no
        // half way to look at.
        QCOMPARE(strip->fillOf(which), to);
        return;
    }
    QCOMPARE(strip->fillOf(which), from);
    // 100 of the 200 ms.
    animation_.advance(KavHoverActionsMetrics::kFillMs / 2);
    const QColor mid = strip->fillOf(which);
    QVERIFY(mid != from && mid != to);
    // Takes its bounds in either order, because a channel may rise or fall between the two
    // colours.
    auto between = [](int v, int a, int b) { return v >= qMin(a, b) && v <= qMax(a, b); };
    QVERIFY2(between(mid.red(), from.red(), to.red()) && between(mid.green(), from.green(), to.green()) &&
                 between(mid.blue(), from.blue(), to.blue()) && between(mid.alpha(), from.alpha(), to.alpha()),
             qPrintable(mid.name(QColor::HexArgb)));
    // Half way in time is half way in colour: the ease is linear.
    QVERIFY(qAbs(mid.alpha() - (from.alpha() + to.alpha()) / 2) <= 1);
    animation_.advance(KavHoverActionsMetrics::kFillMs / 2);
    QCOMPARE(strip->fillOf(which), to);
}

void TestMessageRow::stripOnAnotherRowShowsItsFillsAtOnce()
{
    varnel::test::ManualClock clock;
    Rig rig(clock);
    ChatMessage liked = message(QStringLiteral("m15"), QStringLiteral("Liked"), false);
    ReactionMap map;
    // The user's own reaction with the first quick emoji, which gives that button its selected
    // look in the strip.
    map.insert(quickReactions().first(), {QStringLiteral("me")});
    liked.setReactions(map);
    KavMessageRow *first = rig.make(liked);
    KavMessageRow *second = rig.make(message(QStringLiteral("m16"), QStringLiteral("Not liked"), false));
    // Below the first row with a gap, so that hovering one can't touch the other.
    second->move(0, first->geometry().bottom() + 40);
    rig.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.host));
    hover(first);
    const KavColors &c = kav();
    QCOMPARE(first->strip()->fillOf(HoverAction::React),
             KavColors::withOpacity(c.accent, KavHoverActionsMetrics::kSelectedAlpha));
    // The one strip moves to the other row: a fresh strip there, nothing eases.
    hover(second);
    QVERIFY(second->strip());
    // Read without advancing the animation clock. A fill carried over from the first row would
    // still show the accent here, at the start of its way back.
    QCOMPARE(second->strip()->fillOf(HoverAction::React), c.hoverTint);
}

// tap is the index of the tile to press, counted in the order of tiles. A peer's message has no
// Edit or Delete, and a peer's nudge has no Copy either, so index 0 is Forward there.
void TestMessageRow::handsetMoreOpensTheSheet_data()
{
    QTest::addColumn<bool>("own");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QStringList>("tiles");
    QTest::addColumn<int>("tap");
    QTest::addColumn<QList<int>>("counts"); // forwards, copies, edits, deletes
    QTest::newRow("own: Delete deletes at once")
        << true << QStringLiteral("Mine") << QStringList{"Forward", "Copy", "Edit", "Delete"} << 3
        << QList<int>{0, 0, 0, 1};
    QTest::newRow("own: Edit") << true << QStringLiteral("Mine") << QStringList{"Forward", "Copy", "Edit", "Delete"}
                               << 2 << QList<int>{0, 0, 1, 0};
    QTest::newRow("peer: Copy") << false << QStringLiteral("Theirs") << QStringList{"Forward", "Copy"} << 1
                                << QList<int>{0, 1, 0, 0};
    QTest::newRow("peer nudge: Forward alone")
        << false << QStringLiteral("*nudge*") << QStringList{"Forward"} << 0 << QList<int>{1, 0, 0, 0};
}

void TestMessageRow::handsetMoreOpensTheSheet()
{
    QFETCH(bool, own);
    QFETCH(QString, body);
    QFETCH(QStringList, tiles);
    QFETCH(int, tap);
    QFETCH(QList<int>, counts);
    varnel::test::ManualClock clock;
    Rig rig(clock);
    rig.env.handset = true;
    // Made before More is pressed, as the sheet opens in it. It is destroyed ahead of the rig,
    // whose host is its parent.
    KavOverlay overlay(&rig.host);
    KavMessageRow *row = rig.make(message(QStringLiteral("m14"), body, own));
    rig.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.host));

    // A tap pins the strip, as on a phone.
    const QPoint at(200, row->height() / 2);
    // No moves and no hold, so the release that follows makes it a tap.
    touch(&rig.host, row, at, {}, clock, 0);
    QTest::touchEvent(&rig.host, touch_.get()).release(0, row->mapTo(&rig.host, at), &rig.host);
    QVERIFY(row->actionsOpen());
    clickStrip(row, HoverAction::More);
    // The strip closed first, then the sheet opened over the row, which is no longer hovered.
    QVERIFY(!row->actionsOpen());
    QCOMPARE(overlay.depth(), 1);
    QVERIFY(varnel::test::waitUntil([row] { return !row->isHovered(); }));
    animation_.advance(KavHoverActionsMetrics::kFadeMs + 1);
    QVERIFY(!row->strip() || !row->strip()->isVisible());
    auto *sheet = qobject_cast<KavMessageActionsSheet *>(overlay.top()->content());
    QVERIFY(sheet);
    QStringList shown;
    for (KavMessageActionTile *tile : sheet->tiles())
        shown << tile->text();
    QCOMPARE(shown, tiles);

    // One press is enough here, even on Delete: the second click that the strip asks for doesn't
    // apply in the sheet, and the row isn't left armed.
    QTest::mouseClick(sheet->tiles().at(tap), Qt::LeftButton);
    QCOMPARE(overlay.depth(), 0);
    QCOMPARE((QList<int>{rig.forwards, rig.copies, rig.edits, rig.deletes}), counts);
    QVERIFY(varnel::test::settle());
    // The same counts again after pending work has run: the action happened once and not a second
    // time behind the closing sheet.
    QCOMPARE((QList<int>{rig.forwards, rig.copies, rig.edits, rig.deletes}), counts);
    QVERIFY(!row->deleteArmed());
}

void TestMessageRow::sheetOutlivingItsRowRunsNothing()
{
    varnel::test::ManualClock clock;
    Rig rig(clock);
    rig.env.handset = true;
    KavOverlay overlay(&rig.host);
    KavMessageRow *row = rig.make(message(QStringLiteral("m17"), QStringLiteral("Going"), true));
    rig.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.host));
    // Pins the strip directly; how a tap does the same is covered by the test above.
    row->toggleActions();
    clickStrip(row, HoverAction::More);
    QCOMPARE(overlay.depth(), 1);
    auto *sheet = qobject_cast<KavMessageActionsSheet *>(overlay.top()->content());
    QVERIFY(sheet);
    // The list drops the row while its sheet is open.
    delete row;
    // The last tile of an own message is Delete, the one whose late effect would matter most. The
    // press still closes the sheet, but it finds no row to act for.
    QTest::mouseClick(sheet->tiles().last(), Qt::LeftButton);
    QCOMPARE(overlay.depth(), 0);
    QVERIFY(varnel::test::settle());
    QCOMPARE(rig.deletes, 0);
}

void TestMessageRow::morePickerTogglesAndScrollCloses()
{
    varnel::test::ManualClock clock;
    Rig rig(clock);
    KavOverlay overlay(&rig.host);
    QScrollArea area(&rig.host);
    area.setGeometry(0, 0, 800, 400);
    auto *canvas = new QWidget;
    // Taller than the 400 px area, which gives the scroll bar the range that the scroll to 40
    // needs.
    canvas->resize(780, 900);
    area.setWidget(canvas);
    auto *row = new KavMessageRow(rig.env, canvas);
    KavMessageRowInputs in;
    in.message = message(QStringLiteral("m8"), QStringLiteral("Pick something"), false);
    row->setInputs(in);
    row->setGeometry(0, 100, 760, row->naturalHeight(760));
    rig.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.host));
    hover(row);
    KavHoverActions *strip = row->strip();
    QVERIFY(strip);
    // The button's place, handed to the callback just as the strip would on a click; calling it
    // directly keeps the pointer out of the test.
    const QRect more = strip->buttonRect(HoverAction::MoreReactions);

    // "More reactions" opens the picker, and a second time closes it.
    strip->onMoreReactions(more);
    QVERIFY(row->isPickerOpen());
    // The same call with the same rectangle: whether it opens or closes depends on the picker
    // being open already.
    strip->onMoreReactions(more);
    QVERIFY(!row->isPickerOpen());

    // Any scroll of the list closes it too.
    strip->onMoreReactions(more);
    QVERIFY(row->isPickerOpen());
    area.verticalScrollBar()->setValue(40);
    QVERIFY(!row->isPickerOpen());
    QVERIFY(varnel::test::settle());
    // Not merely marked as closed: nothing is left on the overlay once pending events have run.
    QCOMPARE(overlay.depth(), 0);
}

// The limit itself is outside: at 2999 ms the second click still deletes, at 3000 ms it finds
// Delete disarmed. Leaving the row disarms it at once, however little time has passed.
void TestMessageRow::deleteNeedsASecondClickWithinThreeSeconds_data()
{
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<bool>("leaveBetween");
    QTest::addColumn<int>("deletes");
    QTest::newRow("second click at once") << 0 << false << 1;
    QTest::newRow("second click just inside 3 s") << 2999 << false << 1;
    QTest::newRow("arm expired at 3 s") << 3000 << false << 0;
    QTest::newRow("leaving the row disarms") << 0 << true << 0;
}

void TestMessageRow::deleteNeedsASecondClickWithinThreeSeconds()
{
    QFETCH(int, waitMs);
    QFETCH(bool, leaveBetween);
    QFETCH(int, deletes);
    varnel::test::ManualClock clock;
    Rig rig(clock);
    auto *elsewhere = new QWidget(&rig.host);
    elsewhere->setGeometry(0, 600, 900, 100);
    KavMessageRow *row = rig.make(message(QStringLiteral("m5"), QStringLiteral("Mine"), true));
    rig.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.host));
    hover(row);

    clickStrip(row, HoverAction::Delete);
    QVERIFY(row->deleteArmed());
    QCOMPARE(rig.deletes, 0);
    // Looked up again after the first click, because arming changes the button's icon, tooltip and
    // danger look.
    const KavHoverActions::Button *armed = row->strip()->button(HoverAction::Delete);
    QVERIFY(armed && armed->danger);
    QCOMPARE(armed->icon, QStringLiteral("x"));
    QCOMPARE(armed->tooltip, QStringLiteral("Click again to delete"));

    clock.advance(waitMs);
    if (leaveBetween) {
        QTest::mouseMove(elsewhere, QPoint(10, 10));
        QVERIFY(varnel::test::waitUntil([row] { return !row->isHovered(); }));
        QVERIFY(!row->deleteArmed());
        // The strip has to be back under the pointer for the second click to be possible at all.
        hover(row);
    }
    clickStrip(row, HoverAction::Delete);
    QCOMPARE(rig.deletes, deletes);
    // Without a delete the click only armed again.
    QCOMPARE(row->deleteArmed(), deletes == 0);
}

// What counts at the release is the sum of the moves, not the last one. Three updates of (-20, 5),
// (-20, 3) and (-20, 2) make 60 to the left with 10 of drift. Whether the row slides is decided
// apart from that, so the slides column can disagree with the replies.
void TestMessageRow::swipeToReply_data()
{
    QTest::addColumn<QList<QPoint>>("moves"); // deltas, one touch update each
    QTest::addColumn<bool>("pinned");
    QTest::addColumn<int>("replies");
    QTest::addColumn<bool>("slides");
    QTest::newRow("60 left with 10 of drift replies")
        << QList<QPoint>{{-20, 5}, {-20, 3}, {-20, 2}} << false << 1 << true;
    QTest::newRow("70 of drift does not") << QList<QPoint>{{-20, 10}, {-20, 30}, {-20, 30}} << false << 0 << true;
    // -28 twice is -56, the limit itself, which isn't enough; the first row's 60 is beyond it.
    QTest::newRow("exactly 56 does not") << QList<QPoint>{{-28, 0}, {-28, 0}} << false << 0 << true;
    QTest::newRow("short swipe springs back") << QList<QPoint>{{-15, 0}, {-15, 0}} << false << 0 << true;
    // The first move is vertical, so the row doesn't follow the finger, yet the total of (-80, 9)
    // at the release still satisfies the reply.
    QTest::newRow("vertical first never slides, totals still reply")
        << QList<QPoint>{{0, 9}, {-40, 0}, {-40, 0}} << false << 1 << false;
    QTest::newRow("vertical drag") << QList<QPoint>{{0, 20}, {2, 40}} << false << 0 << false;
    // 80 to the left would be plenty, but an open strip holds the reply back while the row still
    // slides.
    QTest::newRow("pinned strip: slides, never replies") << QList<QPoint>{{-40, 0}, {-40, 0}} << true << 0 << true;
}

void TestMessageRow::swipeToReply()
{
    QFETCH(QList<QPoint>, moves);
    QFETCH(bool, pinned);
    QFETCH(int, replies);
    QFETCH(bool, slides);
    varnel::test::ManualClock clock;
    Rig rig(clock);
    KavMessageRow *row = rig.make(message(QStringLiteral("m6"), QStringLiteral("Swipe me"), false));
    rig.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.host));
    if (pinned)
        row->toggleActions();

    // Left of where a pinned strip stands.
    QPoint at(200, row->height() / 2);
    QTest::touchEvent(&rig.host, touch_.get()).press(0, row->mapTo(&rig.host, at), &rig.host);
    qreal most = 0;
    for (const QPoint &delta : moves) {
        at += delta;
        QTest::touchEvent(&rig.host, touch_.get()).move(0, row->mapTo(&rig.host, at), &rig.host);
        // Keeps the furthest the row was drawn out, as it may have come back by the last move.
        most = qMax(most, row->swipeReveal());
    }
    QCOMPARE(most > 0, slides);
    // The reveal is a fraction, so 80 px of travel must not push it beyond 1.
    QVERIFY(most <= 1);
    QTest::touchEvent(&rig.host, touch_.get()).release(0, row->mapTo(&rig.host, at), &rig.host);
    QCOMPARE(rig.replies, replies);
    // The row springs back on the animation clock.
    for (int frame = 0; frame < 200 && row->swipeReveal() > 0; ++frame)
        animation_.advance(16);
    QCOMPARE(row->swipeReveal(), 0.0);
    QVERIFY(!row->isSettling());
    // Checked again after the spring back, which must not count as another swipe.
    QCOMPARE(rig.replies, replies);
}

// The status numbers read, by the marks they give: 0 not yet acknowledged, 1 sent, 2 displayed, 3
// failed. A peer without a device changes the mark for status 0 alone; a message that was already
// sent keeps its check. An incoming message shows no mark whatever its status.
void TestMessageRow::deliveryIsHeardAsItsMarkShows_data()
{
    QTest::addColumn<bool>("own");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("peerHasNoDevice");
    QTest::addColumn<DeliveryMark>("mark");
    QTest::addColumn<QString>("heard"); // the delivery's words at the end of what is heard
    QTest::newRow("not yet acknowledged by the server: the clock")
        << true << 0 << false << DeliveryMark::Sending << "Sending";
    QTest::newRow("sent: one check") << true << 1 << false << DeliveryMark::Check << "Sent";
    QTest::newRow("sent, the peer's device gone since: one check")
        << true << 1 << true << DeliveryMark::Check << "Sent";
    QTest::newRow("displayed: two checks") << true << 2 << false << DeliveryMark::CheckCheck << "Seen";
    QTest::newRow("failed: retry") << true << 3 << false << DeliveryMark::Retry << "Not sent";
    QTest::newRow("held for a peer without a device: the clock")
        << true << 0 << true << DeliveryMark::WaitingClock << "Waiting for Bob to update Varnel";
    QTest::newRow("incoming: no mark") << false << 2 << false << DeliveryMark::None << "";
}

// What a screen reader hears of a row's delivery is what its mark shows: one word per mark,
// never one the painting does not show.
void TestMessageRow::deliveryIsHeardAsItsMarkShows()
{
    QFETCH(bool, own);
    QFETCH(int, status);
    QFETCH(bool, peerHasNoDevice);
    QFETCH(DeliveryMark, mark);
    QFETCH(QString, heard);
    varnel::test::ManualClock clock;
    Rig rig(clock);
    ChatMessage m = message(QStringLiteral("m1"), QStringLiteral("a note"), own);
    m.deliveryStatus = status;
    KavMessageRow *row = rig.make(m);
    KavMessageRowInputs in = row->inputs();
    // Set through the inputs because it describes the peer and not the message.
    in.peerHasNoDevice = peerHasNoDevice;
    row->setInputs(in);
    rig.host.show();
    QVERIFY(row->headMeta());
    QCOMPARE(row->headMeta()->mark(), mark);

    QAccessibleInterface *spoken = QAccessible::queryAccessibleInterface(row);
    QVERIFY(spoken);
    // The time is read from the row's own head, since its text depends on the machine's zone. For
    // a sent message of one's own the whole name reads "You", the time, "a note", "Sent", joined
    // by commas.
    QStringList parts{own ? QStringLiteral("You") : QStringLiteral("Bob"), row->headMeta()->timeText(),
                      QStringLiteral("a note")};
    // With no mark the name ends at the body; an empty part would leave a trailing comma to be
    // read out.
    if (!heard.isEmpty())
        parts.append(heard);
    QCOMPARE(spoken->text(QAccessible::Name), parts.join(QStringLiteral(", ")));
}

QTEST_MAIN(TestMessageRow)
#include "test_message_row.moc"
