// The message body: how a text splits into plain, link and smiley runs (peer text is never
// markup); a click opens the link under it and only that; selection runs across smileys and
// copies them back as tokens; width follows the longest line. The preview: from memory at once,
// otherwise fetched only once the body comes near the window, applied after a scroll ends,
// dropped when stale; a link-only text shows only the card. The card opens http(s) only.

#include "support/ui_rigs.h"
#include "support/ui_test_font.h"
#include "support/wait.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/message/kav_autolink_text.h"
#include "varnel/ui/message/kav_link_preview.h"
#include "varnel/ui/message/kav_message_body.h"
#include "varnel/ui/message/kav_message_metrics.h"
#include "varnel/ui/message/kav_when_visible.h"
#include "varnel/ui/message/link_preview_utils.h"

#include "sorvo/async/completion.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QPointer>
#include <QScopeGuard>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <memory>

using namespace varnel;
using namespace varnel::ui;

namespace {

// The body is placed 10 px from the left at 360 px wide, so it ends at 370 and fits the 420 px
// window; the previewed cases depend on the height, since a y above 600 starts below the window's
// edge.
constexpr int kWindowWidth = 420;
constexpr int kWindowHeight = 600;
constexpr int kBodyWidth = 360;

using PreviewCompletion = sorvo::Completion<LinkPreviewData>;

// Takes the shared pointer by value so the coroutine's frame keeps the completion alive while it
// waits, even if the pending table drops or replaces its entry.
QCoro::Task<LinkPreviewData> awaitPreview(std::shared_ptr<PreviewCompletion> completion)
{
    LinkPreviewData data = co_await *completion;
    co_return data;
}

// The preview service as the body sees it: a memory cache and fetches the test completes.
struct FakePreviews {
    // Addresses put here before the body is built count as already known; a test that leaves it
    // empty makes the body go through fetch.
    QHash<QString, LinkPreviewData> memory;
    // One entry for each fetch in call order, repeats included, so comparing the whole list also
    // proves that no address was asked for twice.
    QStringList asked;
    // Keyed by address: a second fetch of the same address replaces the first completion here, and
    // the test can then finish just the later one.
    QHash<QString, std::shared_ptr<PreviewCompletion>> pending;

    // Both lambdas hold a pointer to this struct, so it has to stay alive and in place for as long
    // as the body may call them. A fetch returns an unfinished task; nothing arrives until the
    // test completes or fails the entry in pending.
    KavLinkPreviewSource source()
    {
        KavLinkPreviewSource s;
        s.cached = [this](const QString &url) -> std::optional<LinkPreviewData> {
            // A lookup in memory is not logged, so asked counts real fetches and stays empty when
            // the card comes from the cache.
            if (memory.contains(url))
                return memory.value(url);
            return std::nullopt;
        };
        s.fetch = [this](QString url) {
            asked << url;
            auto completion = std::make_shared<PreviewCompletion>(sorvo::Resumption::Inline);
            pending.insert(url, completion);
            return awaitPreview(completion);
        };
        return s;
    }
};

// The last field is the picture's address and is left empty, so cards built from this have no
// picture strip unless a test sets imageUrl. Two calls with the same arguments give equal data,
// which lets tests compare the body's preview with a fresh one.
LinkPreviewData previewOf(const QString &url, const QString &title = QStringLiteral("A page"))
{
    return LinkPreviewData{url, QStringLiteral("example.org"), title, QStringLiteral("What the page says"),
                           std::nullopt};
}

// A shown window with a list that can report scrolling.
struct Window {
    // The window is shown while the list is still empty. A child added to a visible parent stays
    // hidden until shown itself, which is why body() and the card tests call show().
    Window()
    {
        window.resize(kWindowWidth, kWindowHeight);
        list = new QWidget(&window);
        list->setGeometry(0, 0, kWindowWidth, kWindowHeight);
        // Taken for the same list that later becomes the bodies' parent, so pausing it stands for
        // scrolling the list they sit in.
        activity = &KavScrollActivity::forScrollable(list);
        window.show();
    }

    // Returns a body owned by the list, so the pointer is good until the window goes or the test
    // deletes it. The y decides whether the body counts as near the window: 20 is on screen, 1000
    // is 400 px below it.
    KavMessageBody *body(KavLinkPreviewSource source, KavMessageBodyArgs args, int y = 20)
    {
        auto *b = new KavMessageBody(std::move(source), std::move(args), list);
        // The height is taken once, with the placeholder or card shown at that moment. Later
        // changes do not resize the widget here, so tests ask heightForWidth again instead of
        // reading the geometry.
        b->setGeometry(10, y, kBodyWidth, b->heightForWidth(kBodyWidth));
        b->show();
        return b;
    }

    QWidget window;
    QWidget *list = nullptr;
    KavScrollActivity *activity = nullptr;
};

// Leaves the other arguments at their defaults; tests that need no preview switch showLinkPreview
// off themselves.
KavMessageBodyArgs argsFor(const QString &text)
{
    KavMessageBodyArgs args;
    args.text = text;
    return args;
}

// Repeats until a pump reports no work, because a frame callback may ask for another frame and a
// single pump would leave that one waiting. Work that asks for a new frame each time would keep
// this loop from ending.
void pumpFrames()
{
    while (KavFrameScheduler::instance().pump() > 0) {
    }
}

// The middle of the line at a text position, in the text part's coordinates.
QPointF pointAt(const KavAutolinkText &text, int position)
{
    text.linkAt(QPointF()); // lays the document out at the widget's width
    // The position counts document characters, where a smiley is one, so an index into the
    // original string fits only if no smiley comes before it.
    const QTextBlock block = text.document().findBlock(position);
    // A block's layout counts from the block's own start. In "one :smile:\ntwo" position 8 is in
    // the second block, which starts at 6, so the line is asked for position 2.
    const int inBlock = position - block.position();
    const QTextLine line = block.layout()->lineForTextPosition(inBlock);
    const QPointF origin = text.document().documentLayout()->blockBoundingRect(block).topLeft();
    // cursorToX gives the edge between two characters, not a character's middle. The line's x and
    // y are relative to its block, so the block's origin is added to reach the text part's
    // coordinates.
    return origin + QPointF(line.cursorToX(inBlock), line.y() + line.height() / 2);
}

// The event is delivered before this returns, without the event loop, so a test can check the
// result on the next line. The buttons argument is the state after the event, as Qt defines it:
// the pressed button for a press, none for a release.
void sendMouse(QWidget *widget, QEvent::Type type, const QPointF &pos, Qt::MouseButtons buttons)
{
    // A move is caused by no button, so the first button field is NoButton for it, while buttons
    // still tells whether the left one is held; that is what separates a drag from a hover.
    QMouseEvent event(type, pos, widget->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

void click(QWidget *widget, const QPointF &pos)
{
    sendMouse(widget, QEvent::MouseButtonPress, pos, Qt::LeftButton);
    sendMouse(widget, QEvent::MouseButtonRelease, pos, Qt::NoButton);
}

// The selection is expected to run from the press to the last move. The halfway move makes it a
// gradual drag, and from may lie after to, which selects backwards.
void drag(QWidget *widget, const QPointF &from, const QPointF &to)
{
    sendMouse(widget, QEvent::MouseButtonPress, from, Qt::LeftButton);
    sendMouse(widget, QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
    sendMouse(widget, QEvent::MouseMove, to, Qt::LeftButton);
    sendMouse(widget, QEvent::MouseButtonRelease, to, Qt::NoButton);
}

// Runs as "P(text)", "L(address)" and "S(token)".
QString describe(const QList<KavTextRun> &runs)
{
    QString out;
    for (const KavTextRun &run : runs) {
        // A kind that is neither link nor smiley is written as P, so a new kind of run would show
        // up as plain text in the expected strings.
        const char kind = run.kind == KavTextRun::Kind::Link ? 'L' : run.kind == KavTextRun::Kind::Smiley ? 'S' : 'P';
        // The run's text goes in unescaped, so its own parentheses sit beside the markers: the
        // plain run ")." is written "P().)".
        out += QString(QLatin1Char(kind)) + u'(' + run.text + u')';
    }
    return out;
}

// Stands in for the opener while it lives, so clicks on links are recorded and nothing is
// launched. The lambda points at this object, so it must not be moved or copied, and two alive at
// once would replace each other.
struct OpenedUrls {
    OpenedUrls()
    {
        setKavUrlOpener([this](const QUrl &url) {
            urls << url.toString();
            return true;
        });
    }
    // Removes the lambda before urls is destroyed; otherwise a click in a later test would write
    // into a dead list.
    ~OpenedUrls() { setKavUrlOpener({}); }
    QStringList urls;
};

} // namespace

// Tests of the body, its text part and the card. Qt Test runs a slot once for each row its _data
// twin adds and calls cleanup after each. Tests build a Window and FakePreviews, pump frames to
// let work near the window start, then complete or fail a fetch by hand. Frames are manual for the
// whole class, so the state before the first frame can be checked.
class TestMessageBody : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void textRuns_data();
    void textRuns();
    void clickOpensTheLinkUnderIt_data();
    void clickOpensTheLinkUnderIt();
    void selectionCopiesSmileysAsTokens_data();
    void selectionCopiesSmileysAsTokens();
    void selectionSurvivesThemeButNotNewText();
    void selectableOffIgnoresSelectionAndDoubleClick_data();
    void selectableOffIgnoresSelectionAndDoubleClick();
    void widthFollowsTheLongestLine();
    void plainTextDrawsAsItsDocument_data();
    void plainTextDrawsAsItsDocument();
    void previewWaitsForTheWindow_data();
    void previewWaitsForTheWindow();
    void previewArrivingWhileScrollingWaitsForTheEnd();
    void staleOrFailedPreviewChangesNothing_data();
    void staleOrFailedPreviewChangesNothing();
    void editToCachedAddressShowsTheCardAtOnce();
    void editToNewAddressFetchesAgain();
    void linkOnlyTextShowsOnlyTheCard_data();
    void linkOnlyTextShowsOnlyTheCard();
    void cardOpensOnlyWebAddresses_data();
    void cardOpensOnlyWebAddresses();
    void cardPictureWaitsForTheWindow_data();
    void cardPictureWaitsForTheWindow();
    void cardTexts_data();
    void cardTexts();

private:
    // Held as a member so that it covers each test from construction to the end of the run.
    // Without manual frames a fetch could start before a test has looked at the placeholder.
    varnel::test::MotionGuard motion_{varnel::test::MotionGuard::Frames::manual};
    KavManualAnimationClock &animationClock_ = motion_.clock();
};

// Runs once, before any text is measured: the widths, wraps and line counts checked further down
// depend on the font in use.
void TestMessageBody::initTestCase()
{
    varnel::test::loadTestFont();
}

void TestMessageBody::cleanupTestCase() {}

// Called after a test's local widgets are gone, also when a check failed and returned early, so
// frames they had asked for do not run inside the next row.
void TestMessageBody::cleanup()
{
    pumpFrames();
}

void TestMessageBody::textRuns_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("runs");
    QTest::newRow("plain text is one run") << "just words, no more"
                                           << "P(just words, no more)";
    QTest::newRow("comma after an address") << "see https://a.example/x, ok"
                                            << "P(see )L(https://a.example/x)P(, ok)";
    QTest::newRow("closing parenthesis and full stop") << "(at https://a.example/p)."
                                                       << "P((at )L(https://a.example/p)P().)";
    QTest::newRow("less-than ends an address") << "https://a.example/x<b>"
                                               << "L(https://a.example/x)P(<b>)";
    // The scheme is matched without regard to case, but the run keeps the address as it was typed.
    QTest::newRow("capitals") << "HTTPS://A.EXAMPLE/Q"
                              << "L(HTTPS://A.EXAMPLE/Q)";
    QTest::newRow("two addresses") << "http://one.example and https://two.example"
                                   << "L(http://one.example)P( and )L(https://two.example)";
    QTest::newRow("address, space, smiley") << "https://a.example :smile:"
                                            << "L(https://a.example)P( )S(:smile:)";
    // The address is found first and takes ":smile" as part of its path; the last colon is
    // trailing punctuation and falls back to plain text, so no token is left to match.
    QTest::newRow("smiley glued to an address joins it") << "https://a.example/x:smile:"
                                                         << "L(https://a.example/x:smile)P(:)";
    // Each token needs its own pair of colons. The two in the middle close the first and open the
    // second, so no plain run appears between them.
    QTest::newRow("name and number name one smiley") << ":smile::1:"
                                                     << "S(:smile:)S(:1:)";
    QTest::newRow("capital name stays text") << "a :Smile: b"
                                             << "P(a :Smile: b)";
    QTest::newRow("number 49 stays text") << ":49:"
                                          << "P(:49:)";
    // Thirty digits do not fit a 64-bit integer, so this row covers a number that cannot be
    // converted: it must stay text and not wrap round to a smiley's number.
    QTest::newRow("thirty digits stay text") << ":123456789012345678901234567890:"
                                             << "P(:123456789012345678901234567890:)";
    QTest::newRow("second set and pixel set") << ":dax-beer: :cool:"
                                              << "S(:dax-beer:)P( )S(:cool:)";
    // The address goes on through the quote and the greater-than sign and stops at the next
    // less-than sign, so the link run is longer than the address in the markup. The entity stays
    // as typed and is not turned into a plain ampersand.
    QTest::newRow("markup is text") << "<b>bold</b> &amp; <a href=\"https://x.example\">x</a>"
                                    << "P(<b>bold</b> &amp; <a href=\")L(https://x.example\">x)P(</a>)";
    QTest::newRow("other schemes are text") << "javascript:alert(1) file:///etc/passwd"
                                            << "P(javascript:alert(1) file:///etc/passwd)";
}

void TestMessageBody::textRuns()
{
    QFETCH(QString, text);
    QFETCH(QString, runs);
    KavAutolinkText part(
        {text, KavMessageBodyMetrics::kSmileyInText, KavMessageBodyArgs::defaultStyle(), true, {}, {}});
    // The part has no window and no size here: splitting depends on the text alone, not on layout.
    QCOMPARE(describe(part.runs()), runs);
    // Nothing of the text went missing or turned into markup.
    part.selectAll();
    QCOMPARE(part.selectedText(), text);
}

void TestMessageBody::clickOpensTheLinkUnderIt_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("opened");
    // The words looked for occur once each, or first where they are meant, because the test finds
    // them with indexOf.
    const QString text = QStringLiteral("go to https://a.example/x or http://b.example now");
    QTest::newRow("on the first link") << text << "a.example"
                                       << "https://a.example/x";
    QTest::newRow("on the second link") << text << "b.example"
                                        << "http://b.example";
    QTest::newRow("on a plain word") << text << "now"
                                     << "";
    QTest::newRow("on the word before a link") << text << "go"
                                               << "";
}

void TestMessageBody::clickOpensTheLinkUnderIt()
{
    QFETCH(QString, text);
    QFETCH(QString, word);
    QFETCH(QString, opened);
    OpenedUrls open;
    Window window;
    FakePreviews previews;
    KavMessageBody *body = window.body(previews.source(), argsFor(text));
    KavAutolinkText *part = body->textPart();
    QVERIFY(part);
    // One past the word's first letter, so the point lies inside the word and not on its edge,
    // where a link could go either way. "a.example" starts at 14 and gives position 15; no smiley
    // comes before it, so string index and document position agree.
    const QPointF point = pointAt(*part, int(text.indexOf(word)) + 1);
    QCOMPARE(part->linkAt(point), opened);
    // A move with no button held is a hover; it has to come first, since the cursor shape follows
    // the last position seen.
    sendMouse(part, QEvent::MouseMove, point, Qt::NoButton);
    QCOMPARE(part->cursor().shape(), opened.isEmpty() ? Qt::IBeamCursor : Qt::PointingHandCursor);
    click(part, point);
    QCOMPARE(open.urls, opened.isEmpty() ? QStringList() : QStringList{opened});
    // A drag that starts on a link selects and opens nothing.
    if (!opened.isEmpty()) {
        // The count stays at 1 from the click above. The release falls at the end of the text,
        // beyond the link where the press began.
        drag(part, point, pointAt(*part, int(text.size())));
        QCOMPARE(open.urls.size(), 1);
        QVERIFY(part->hasSelection());
    }
}

void TestMessageBody::selectionCopiesSmileysAsTokens_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("selected");
    // Document positions: a smiley takes one.
    QTest::newRow("across a smiley") << "ab :smile: cd" << 1 << 6 << "b :smile: c";
    // Positions are a 0, b 1, space 2, smiley 3, space 4, c 5, d 6, so 1 to 6 takes "b", the
    // smiley with both spaces, and "c". Dragging from 6 to 1 must give the same text in reading
    // order.
    QTest::newRow("backwards across a smiley") << "ab :smile: cd" << 6 << 1 << "b :smile: c";
    // The first smiley is at 0, the space at 1, the 17 letters of the address at 2 to 18, a space
    // at 19 and the second smiley at 20, so 21 is the end of the text.
    QTest::newRow("two smileys and a link")
        << ":1: https://a.example :dax-beer:" << 0 << 21 << ":1: https://a.example :dax-beer:";
    // The first line takes 0 to 4 and the break 5, so the second starts at 6 and position 8 lies
    // after "tw". The copied break must be a newline, not the paragraph separator Qt uses inside a
    // document.
    QTest::newRow("across a line break") << "one :smile:\ntwo" << 2 << 8 << "e :smile:\ntw";
}

void TestMessageBody::selectionCopiesSmileysAsTokens()
{
    QFETCH(QString, text);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, selected);
    Window window;
    FakePreviews previews;
    KavMessageBodyArgs args = argsFor(text);
    args.showLinkPreview = false;
    KavMessageBody *body = window.body(previews.source(), args);
    KavAutolinkText *part = body->textPart();
    drag(part, pointAt(*part, from), pointAt(*part, to));
    QCOMPARE(part->selectedText(), selected);
    // Cleared first, because the rows for both directions expect the same text and a copy that did
    // nothing would otherwise pass on the earlier row's clipboard.
    QApplication::clipboard()->clear();
    QTest::keyClick(part, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), selected);
}

void TestMessageBody::selectionSurvivesThemeButNotNewText()
{
    const KavTextStyle style = KavMessageBodyArgs::defaultStyle();
    KavAutolinkText part({QStringLiteral("keep :smile: this"), 48, style, true, {}, {}});
    part.select(0, 4);
    // Changing the theme changes colours while the text stays the same, so a redraw or rebuild of
    // the document has to carry the selection over.
    KavThemeController::instance().setDark(true, false);
    QCOMPARE(part.selectedText(), QStringLiteral("keep"));
    KavThemeController::instance().setDark(false, false);
    QCOMPARE(part.selectedText(), QStringLiteral("keep"));
    // The old selection's positions mean nothing in the new words, so it must be dropped, not
    // clamped or kept.
    part.setArgs({QStringLiteral("other words"), 48, style, true, {}, {}});
    QVERIFY(!part.hasSelection());
}

void TestMessageBody::selectableOffIgnoresSelectionAndDoubleClick_data()
{
    QTest::addColumn<bool>("selectable");
    QTest::newRow("selectable") << true;
    QTest::newRow("not selectable") << false;
}

void TestMessageBody::selectableOffIgnoresSelectionAndDoubleClick()
{
    QFETCH(bool, selectable);
    OpenedUrls open;
    Window window;
    FakePreviews previews;
    int doubleClicks = 0;
    KavMessageBodyArgs args = argsFor(QStringLiteral("hello there https://a.example"));
    args.selectable = selectable;
    args.showLinkPreview = false;
    args.onDoubleClick = [&doubleClicks] { ++doubleClicks; };
    KavMessageBody *body = window.body(previews.source(), args);
    KavAutolinkText *part = body->textPart();
    // Without selection the same drag has to leave nothing selected; the row with it on shows that
    // the drag itself is good enough to select.
    drag(part, pointAt(*part, 0), pointAt(*part, 8));
    QCOMPARE(part->hasSelection(), selectable);
    // Qt sends a double click in place of a second press, so it is followed by a release as a
    // press would be. Position 2 is inside "hello", which becomes the whole selection in place of
    // the eight characters dragged over.
    sendMouse(part, QEvent::MouseButtonDblClick, pointAt(*part, 2), Qt::LeftButton);
    sendMouse(part, QEvent::MouseButtonRelease, pointAt(*part, 2), Qt::NoButton);
    QCOMPARE(doubleClicks, selectable ? 1 : 0);
    if (selectable)
        QCOMPARE(part->selectedText(), QStringLiteral("hello"));
    // Links open either way.
    click(part, pointAt(*part, 15));
    // The address starts at 12, so position 15 is inside it. One entry also shows that the drag
    // and the double click before it opened nothing.
    QCOMPARE(open.urls, QStringList{QStringLiteral("https://a.example")});
}

void TestMessageBody::widthFollowsTheLongestLine()
{
    const KavTextStyle style = KavMessageBodyArgs::defaultStyle();
    KavAutolinkText shortText({QStringLiteral("ok"), 48, style, true, {}, {}});
    KavAutolinkText longLine({QStringLiteral("a somewhat longer line of text"), 48, style, true, {}, {}});
    KavAutolinkText both({QStringLiteral("ok\na somewhat longer line of text"), 48, style, true, {}, {}});
    // Wide enough for the longest line to stay whole, so the measured widths are those of
    // unwrapped lines.
    const int available = 1000;
    QVERIFY(shortText.idealWidthFor(available) < longLine.idealWidthFor(available));
    QCOMPARE(both.idealWidthFor(available), longLine.idealWidthFor(available));
    // Narrower than the line: it wraps, stays within the width and grows taller.
    const int narrow = longLine.idealWidthFor(available) / 2;
    QVERIFY(longLine.idealWidthFor(narrow) <= narrow);
    QVERIFY(longLine.heightForWidth(narrow) > longLine.heightForWidth(available));
    // A smiley makes its line taller than a line of text.
    KavAutolinkText smiley({QStringLiteral(":smile:"), 72, style, true, {}, {}});
    // The second argument sets the smiley's size, 72 here, and the text is nothing but the smiley,
    // so both height and width have to hold it.
    QVERIFY(smiley.heightForWidth(available) >= 72);
    QVERIFY(smiley.idealWidthFor(available) >= 72);
}

// The plain column says whether the part can measure and draw the text without building a
// document. The rows with false are texts that need one from the start; for them the test compares
// the document with itself.
void TestMessageBody::plainTextDrawsAsItsDocument_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("cap");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("plain");
    const QString wraps = QStringLiteral("Message 10 runs a little longer, so that it wraps onto a second line in a "
                                         "bubble of the usual width, as longer messages do");
    QTest::newRow("one line") << "Message number 5" << kBodyWidth << false << true;
    QTest::newRow("one line, dark") << "Message number 5" << kBodyWidth << true << true;
    QTest::newRow("wraps at words") << wraps << kBodyWidth << false << true;
    QTest::newRow("wraps narrow, dark") << wraps << 80 << true << true;
    // There is no space to break at, so the word has to be broken inside to stay within 80, at the
    // same letters in both ways of drawing.
    QTest::newRow("a word wider than the line")
        << "Supercalifragilisticexpialidocious_with_no_break" << 80 << false << true;
    QTest::newRow("paragraphs and an empty one")
        << "line one\nline two\n\nafter the gap" << kBodyWidth << false << true;
    QTest::newRow("spaces around") << "  lead and trail  " << 60 << false << true;
    // The paragraph begins with a Latin letter and so runs left to right with one word reversed
    // inside, which still draws without a document. In the last row a paragraph begins with a
    // Hebrew letter, and that needs one.
    QTest::newRow("accents and a right-to-left word inside") << "Ça va? שלום is hello" << kBodyWidth << false << true;
    QTest::newRow("nothing") << "" << kBodyWidth << false << true;
    QTest::newRow("an address") << "see https://a.example/x" << kBodyWidth << false << false;
    QTest::newRow("a smiley token") << "hi :smile:" << kBodyWidth << false << false;
    // The token names no smiley and stays text, yet the text still goes to the document: its shape
    // alone is enough.
    QTest::newRow("an unknown token") << "a :Smile: b" << kBodyWidth << false << false;
    QTest::newRow("an emoji") << "ok \U0001F600" << kBodyWidth << false << false;
    QTest::newRow("a tab") << "a\tb" << kBodyWidth << false << false;
    QTest::newRow("a carriage return") << "a\r\nb" << kBodyWidth << false << false;
    QTest::newRow("a right-to-left paragraph") << "first\nשלום עולם" << kBodyWidth << false << false;
}

void TestMessageBody::plainTextDrawsAsItsDocument()
{
    QFETCH(QString, text);
    QFETCH(int, cap);
    QFETCH(bool, dark);
    QFETCH(bool, plain);
    KavThemeController::instance().setDark(dark, false);
    // A failing QCOMPARE returns from the function at once, so the theme is put back by a guard;
    // otherwise later rows would start in the dark one.
    const auto light = qScopeGuard([] { KavThemeController::instance().setDark(false, false); });
    KavAutolinkText part({text, 48, KavMessageBodyArgs::defaultStyle(), true, {}, {}});
    QCOMPARE(part.drawsWithoutDocument(), plain);
    // As a bubble lays it out: measured at its cap, then set to the width the text needs.
    const int ideal = part.idealWidthFor(cap);
    const int height = part.heightForWidth(ideal);
    const QSize natural = part.sizeHint();
    // Empty text may need no width, and grabbing a widget with an empty size gives a null image,
    // so each side is at least 1.
    part.resize(std::max(1, ideal), std::max(1, height));
    const QImage before = part.grab().toImage();
    QCOMPARE(part.runs().isEmpty(), text.isEmpty());
    // Copied before the document exists, so the later comparison is against the earlier result and
    // not against a list that may have been rebuilt.
    const QList<KavTextRun> runs = part.runs();

    part.document(); // from here on the document measures and draws
    QVERIFY(!part.drawsWithoutDocument());
    // Size hints, wraps and pixels must agree exactly: a text part may change over while on
    // screen, for instance when a position is looked up, and any difference would make the message
    // jump.
    QCOMPARE(part.runs(), runs);
    QCOMPARE(part.idealWidthFor(cap), ideal);
    QCOMPARE(part.heightForWidth(ideal), height);
    QCOMPARE(part.sizeHint(), natural);
    QCOMPARE(part.grab().toImage(), before);
}

void TestMessageBody::previewWaitsForTheWindow_data()
{
    QTest::addColumn<int>("y");
    QTest::addColumn<bool>("cached");
    QTest::addColumn<bool>("showPreview");
    QTest::addColumn<bool>("fetches");
    QTest::newRow("on screen fetches after its first frame") << 20 << false << true << true;
    // Together with the next row this brackets the reach: a body whose top is 100 px below the
    // window counts as near, one 400 px below does not.
    QTest::newRow("100 below the window fetches") << kWindowHeight + 100 << false << true << true;
    QTest::newRow("400 below the window waits") << kWindowHeight + 400 << false << true << false;
    QTest::newRow("in memory shows at once without a fetch") << 20 << true << true << false;
    QTest::newRow("preview off never fetches") << 20 << false << false << false;
}

void TestMessageBody::previewWaitsForTheWindow()
{
    QFETCH(int, y);
    QFETCH(bool, cached);
    QFETCH(bool, showPreview);
    QFETCH(bool, fetches);
    const QString url = QStringLiteral("https://a.example/page");
    Window window;
    FakePreviews previews;
    if (cached)
        previews.memory.insert(url, previewOf(url));
    KavMessageBodyArgs args = argsFor(QStringLiteral("read this: ") + url);
    args.showLinkPreview = showPreview;
    QList<qreal> growths;
    // Collects each reported growth; the second argument is not looked at here.
    args.onBlockResize = [&growths](qreal growth, bool) { growths << growth; };
    KavMessageBody *body = window.body(previews.source(), args, y);

    // Before any frame: the card from memory, or the placeholder while one is to come.
    QCOMPARE(body->previewCard() != nullptr, cached && showPreview);
    QCOMPARE(body->skeleton() != nullptr, !cached && showPreview);
    QCOMPARE(body->isLoading(), !cached && showPreview);
    // Nothing may be asked while the body is being built, even for the row on screen: nearness is
    // judged in a frame, after the body has its place.
    QVERIFY(previews.asked.isEmpty());

    pumpFrames();
    QCOMPARE(previews.asked, fetches ? QStringList{url} : QStringList());
    // The rows in memory, switched off and too far below end here, as they have no pending fetch
    // to complete.
    if (!fetches)
        return;
    // Measured with the placeholder still showing, as the base for the growth the body is expected
    // to report.
    const int before = body->heightForWidth(kBodyWidth);
    previews.pending.value(url)->complete(previewOf(url));
    // Completing the fetch need not show the card before complete() returns, so the test waits for
    // it.
    QVERIFY(varnel::test::waitUntil([&] { return body->previewCard() != nullptr; }));
    QVERIFY(!body->skeleton());
    QVERIFY(!body->isLoading());
    QCOMPARE(body->preview(), std::optional<LinkPreviewData>(previewOf(url)));
    const int growth = body->heightForWidth(kBodyWidth) - before;
    pumpFrames(); // the card's anchor measures after the frame
    // Only growth is reported. The card has no picture strip while the placeholder has one, so it
    // may well come out shorter; the growth is then zero or negative and the expected list is
    // empty.
    QCOMPARE(growths, growth > 0 ? QList<qreal>{qreal(growth)} : QList<qreal>());
}

void TestMessageBody::previewArrivingWhileScrollingWaitsForTheEnd()
{
    const QString url = QStringLiteral("https://a.example/scroll");
    Window window;
    FakePreviews previews;
    // The word after the address keeps the text part in the body, so this is a message with text
    // and card, not the card alone.
    KavMessageBody *body = window.body(previews.source(), argsFor(url + QStringLiteral(" nice")));
    pumpFrames();
    QCOMPARE(previews.asked, QStringList{url});
    window.activity->pause();
    previews.pending.value(url)->complete(previewOf(url));
    // Gives the finished fetch time to reach the body. Without it the next two checks would pass
    // simply because the result had not arrived yet.
    QVERIFY(varnel::test::settle());
    QVERIFY(!body->previewCard());
    QVERIFY(body->skeleton());
    // The card is checked on the next line with no wait or frame between, so the held preview has
    // to be applied within resume() itself.
    window.activity->resume();
    QVERIFY(body->previewCard());
    QVERIFY(!body->skeleton());
}

void TestMessageBody::staleOrFailedPreviewChangesNothing_data()
{
    QTest::addColumn<bool>("fail");
    QTest::addColumn<bool>("editFirst");
    QTest::addColumn<bool>("deleteFirst");
    QTest::newRow("fetch fails: the placeholder stays") << true << false << false;
    QTest::newRow("text edited to another address meanwhile") << false << true << false;
    QTest::newRow("body gone meanwhile") << false << false << true;
}

void TestMessageBody::staleOrFailedPreviewChangesNothing()
{
    QFETCH(bool, fail);
    QFETCH(bool, editFirst);
    QFETCH(bool, deleteFirst);
    const QString url = QStringLiteral("https://a.example/old");
    const QString other = QStringLiteral("https://b.example/new");
    Window window;
    FakePreviews previews;
    // A QPointer turns null when the body is deleted, which the last row checks; a plain pointer
    // would dangle.
    QPointer<KavMessageBody> body = window.body(previews.source(), argsFor(url));
    pumpFrames();
    QCOMPARE(previews.asked, QStringList{url});
    // The edit comes after the fetch began and before it ends, so the old address's preview
    // arrives at a body that now shows another address.
    if (editFirst)
        body->setArgs(argsFor(other));
    if (deleteFirst)
        delete body;
    // The fetch is finished in each row, also after the body is gone, so its continuation has to
    // notice that and leave the deleted body alone.
    const std::shared_ptr<PreviewCompletion> pending = previews.pending.value(url);
    if (fail)
        pending->fail(std::make_exception_ptr(std::runtime_error("store failed")));
    else
        pending->complete(previewOf(url));
    QVERIFY(varnel::test::settle());
    if (deleteFirst) {
        QVERIFY(!body);
        return;
    }
    QVERIFY(!body->previewCard());
    // After a failure this is the placeholder of the same address. After the edit it belongs to
    // the new one, whose fetch has not begun because no frame was pumped since.
    QVERIFY(body->skeleton());
    QCOMPARE(body->url(), std::optional<QString>(editFirst ? other : url));
}

void TestMessageBody::editToCachedAddressShowsTheCardAtOnce()
{
    const QString url = QStringLiteral("https://a.example/cached");
    Window window;
    FakePreviews previews;
    previews.memory.insert(url, previewOf(url, QStringLiteral("Cached")));
    KavMessageBody *body = window.body(previews.source(), argsFor(QStringLiteral("no address yet")));
    QVERIFY(!body->skeleton() && !body->previewCard());
    // No frame is pumped before the card is checked, so setArgs itself has to look in memory and
    // put up the card.
    body->setArgs(argsFor(QStringLiteral("now ") + url));
    QVERIFY(body->previewCard());
    QCOMPARE(body->previewCard()->preview().title, QStringLiteral("Cached"));
    pumpFrames();
    QVERIFY(previews.asked.isEmpty());
}

void TestMessageBody::editToNewAddressFetchesAgain()
{
    const QString first = QStringLiteral("https://a.example/first");
    const QString second = QStringLiteral("https://a.example/second");
    Window window;
    FakePreviews previews;
    KavMessageBody *body = window.body(previews.source(), argsFor(first));
    pumpFrames();
    previews.pending.value(first)->complete(previewOf(first));
    QVERIFY(varnel::test::waitUntil([&] { return body->previewCard() != nullptr; }));
    body->setArgs(argsFor(second + QStringLiteral(" instead")));
    // The first address's card has to go at the edit, not when the second preview arrives, or the
    // message would show a card for a link it no longer holds.
    QVERIFY(body->skeleton());
    pumpFrames();
    QCOMPARE(previews.asked, (QStringList{first, second}));
    // Arguments that leave the text alone start nothing.
    KavMessageBodyArgs same = argsFor(second + QStringLiteral(" instead"));
    // A changed flag makes the arguments differ while the address stays the same and its fetch is
    // still unfinished, so asking again here would double the request.
    same.outgoing = true;
    body->setArgs(same);
    pumpFrames();
    QCOMPARE(previews.asked.size(), 2);
}

void TestMessageBody::linkOnlyTextShowsOnlyTheCard_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("textShown");
    QTest::newRow("address alone") << "https://a.example/x" << false;
    // Blanks and line breaks do not count as text beside the address, so the text part is left out
    // as if the address stood alone.
    QTest::newRow("blanks and line breaks around") << " \n https://a.example/x \n " << false;
    QTest::newRow("a word after") << "https://a.example/x wow" << true;
    QTest::newRow("two addresses") << "https://a.example/x https://b.example/y" << true;
}

void TestMessageBody::linkOnlyTextShowsOnlyTheCard()
{
    QFETCH(QString, text);
    QFETCH(bool, textShown);
    Window window;
    FakePreviews previews;
    // Kept in memory so the card is there as soon as the body is built, with no frame or fetch to
    // wait for.
    previews.memory.insert(QStringLiteral("https://a.example/x"), previewOf(QStringLiteral("https://a.example/x")));
    KavMessageBody *body = window.body(previews.source(), argsFor(text));
    QCOMPARE(body->textPart() != nullptr, textShown);
    QVERIFY(body->previewCard());
    // Only the first address gets a card.
    QCOMPARE(body->previewCard()->preview().url, QStringLiteral("https://a.example/x"));
}

// The address comes from the preview's data, not from the message text, so the limit to web
// schemes that the text's links follow has to hold here separately.
void TestMessageBody::cardOpensOnlyWebAddresses_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("opens");
    QTest::newRow("https") << "https://a.example/x" << true;
    QTest::newRow("http") << "http://a.example/x" << true;
    QTest::newRow("javascript from a page's metadata") << "javascript:alert(document.cookie)" << false;
    QTest::newRow("local file") << "file:///home/user/.ssh/id_ed25519" << false;
    QTest::newRow("custom scheme") << "steam://run/1" << false;
    QTest::newRow("host with a space") << "https://a example/x" << false;
}

void TestMessageBody::cardOpensOnlyWebAddresses()
{
    QFETCH(QString, url);
    QFETCH(bool, opens);
    OpenedUrls open;
    Window window;
    auto *card = new KavLinkPreview(previewOf(url), false, window.list);
    // The card gets the whole 360 px although its box is narrower, which leaves room beside the
    // box for the second click to land.
    card->setGeometry(0, 0, kBodyWidth, card->heightForWidth(kBodyWidth));
    card->show();
    click(card, card->boxRect().center());
    QCOMPARE(open.urls.size(), opens ? 1 : 0);
    // Outside the box (right of its 320 px) nothing opens.
    click(card, QPointF(card->boxRect().right() + 10, card->boxRect().center().y()));
    // The same number as before, so for the web addresses the first click is still the only one
    // that opened something.
    QCOMPARE(open.urls.size(), opens ? 1 : 0);
}

void TestMessageBody::cardPictureWaitsForTheWindow_data()
{
    QTest::addColumn<int>("y");
    QTest::addColumn<bool>("loads");
    QTest::newRow("near the window") << kWindowHeight + 50 << true;
    QTest::newRow("far below") << kWindowHeight + 400 << false;
}

void TestMessageBody::cardPictureWaitsForTheWindow()
{
    QFETCH(int, y);
    QFETCH(bool, loads);
    QStringList asked;
    // Answers inside the call with a small red picture, so the card has its image by the time the
    // frame ends and no loading has to be waited for.
    setKavPreviewImageLoader([&asked](const QString &url, QObject *, std::function<void(const QImage &)> done) {
        asked << url;
        QImage image(4, 4, QImage::Format_ARGB32);
        image.fill(Qt::red);
        done(image);
    });
    // The loader refers to the local list, so it is removed on leaving the test, also after a
    // failed check. Being declared after the list, the guard runs before the list is destroyed.
    const auto restore = qScopeGuard([] { setKavPreviewImageLoader({}); });
    Window window;
    LinkPreviewData data = previewOf(QStringLiteral("https://a.example"));
    data.imageUrl = QStringLiteral("https://a.example/cover.png");
    auto *card = new KavLinkPreview(data, false, window.list);
    card->setGeometry(0, y, kBodyWidth, card->heightForWidth(kBodyWidth));
    card->show();
    // Showing the card alone asks for nothing; the frame decides by how near it is, as with the
    // body's fetch.
    QVERIFY(asked.isEmpty());
    pumpFrames();
    QCOMPARE(asked, loads ? QStringList{*data.imageUrl} : QStringList());
    QCOMPARE(card->imageLoaded(), loads);
}

void TestMessageBody::cardTexts_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("image");
    QTest::addColumn<int>("titleLines");
    QTest::addColumn<bool>("titleCut");
    QTest::addColumn<int>("descriptionLines");
    const QString longText = QStringLiteral("A title long enough that it cannot possibly fit on two lines of a card "
                                            "that is only three hundred and twenty pixels wide, however it wraps");
    QTest::newRow("short title, no description") << "Short"
                                                 << "" << false << 1 << false << 0;
    // The only row with a picture: the strip is independent of how the texts are cut.
    QTest::newRow("long title cut after two lines") << longText << "d" << true << 2 << true << 1;
    QTest::newRow("long description cut too") << "T" << longText << false << 1 << false << 2;
    // Each break starts a line, so there are three; two are kept and the second ends in an
    // ellipsis although both are short.
    QTest::newRow("line breaks count") << "one\ntwo\nthree"
                                       << "" << false << 2 << true << 0;
}

void TestMessageBody::cardTexts()
{
    QFETCH(QString, title);
    QFETCH(QString, description);
    QFETCH(bool, image);
    QFETCH(int, titleLines);
    QFETCH(bool, titleCut);
    QFETCH(int, descriptionLines);
    // The picture need not exist: the card is not shown and no frame is pumped, and having an
    // address is enough to reserve the strip.
    LinkPreviewData data{QStringLiteral("https://a.example"), QStringLiteral("www-site.example"), title, description,
                         image ? std::optional<QString>(QStringLiteral("/nonexistent/picture.png")) : std::nullopt};
    KavLinkPreview card(data, true);
    card.resize(600, card.heightForWidth(600));
    // Given 600 px, the box keeps its fixed width, so the line counts below do not depend on how
    // wide the card is made.
    QCOMPARE(card.boxRect().width(), KavLinkPreviewMetrics::kWidth);
    QCOMPARE(card.siteText(), QStringLiteral("WWW-SITE.EXAMPLE"));
    const QStringList titles = card.titleLines();
    // Checked before the last title is read: a different count returns here, so last() is not
    // called on an empty list.
    QCOMPARE(titles.size(), titleLines);
    QCOMPARE(titles.last().endsWith(QChar(0x2026)), titleCut);
    QCOMPARE(card.descriptionLines().size(), descriptionLines);
    QCOMPARE(card.hasImageStrip(), image);
    // The placeholder always has the strip: a card without a picture is shorter.
    KavLinkPreviewSkeleton skeleton(true);
    // With a picture the card must be at least as tall as the placeholder; without one it must be
    // shorter, even with two lines of description.
    QCOMPARE(card.heightForWidth(600) < skeleton.heightForWidth(600), !image);
}

// Supplies main() with the application object that widgets need. The class is declared in a source
// file, not a header, so its generated moc code has to be included after it.
QTEST_MAIN(TestMessageBody)
#include "test_message_body.moc"
