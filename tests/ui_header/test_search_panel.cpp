// The in-chat search panel over a scripted search, offscreen: one search per pause in typing,
// answers that arrive too late are dropped, what the region under the field shows, and how a hit
// is picked, stepped through and shown.
#include "support/manual_clock.h"
#include "support/ui_test_font.h"
#include "support/wait.h"

#include "sorvo/async/completion.h"
#include "varnel/ui/composer/kav_composer_controls.h"
#include "varnel/ui/header/header_metrics.h"
#include "varnel/ui/header/kav_chat_search_panel.h"
#include "varnel/ui/kit/kav_animation.h"

#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStyle>
#include <QTest>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

using Answer = sorvo::Completion<QList<ChatMessage>>;
// The one chat in these tests: the panel is opened on it, and incoming hits also name it as their
// sender.
const QString kBob = QStringLiteral("bob@example.org");

// Takes the pointer by value so that the coroutine's own frame keeps the completion alive while it
// waits; a reference would dangle once the caller's local is gone.
QCoro::Task<QList<ChatMessage>> answerOf(std::shared_ptr<Answer> answer)
{
    const QList<ChatMessage> hits = co_await *answer;
    co_return hits;
}

// Each search the panel starts waits until the test answers it.
struct ScriptedSearch {
    // What the panel asked for, with the handle that answers it. The list keeps the handle, so a
    // test can answer calls in whatever order it likes, or after the panel has been destroyed.
    struct Call {
        QString chat;
        QString query;
        std::shared_ptr<Answer> answer;
    };
    QList<Call> calls;

    // The function handed out points back at this object, so the script has to outlive the panel
    // that calls it.
    std::function<QCoro::Task<QList<ChatMessage>>(QString, QString)> function()
    {
        return [this](QString chat, QString query) {
            // Inline, because the tests look at the panel straight after complete() without
            // running the event loop: the waiting search has to resume inside that call.
            auto answer = std::make_shared<Answer>(sorvo::Resumption::Inline);
            calls << Call{chat, query, answer};
            // The lambda is not a coroutine itself. It records the call and passes the pointer on,
            // so nothing that waits depends on the lambda's captures.
            return answerOf(answer);
        };
    }
    QStringList queries() const
    {
        QStringList out;
        for (const Call &call : calls)
            out << call.query;
        return out;
    }
};

ChatMessage hit(const QString &id, const QString &body, bool outgoing = false, qint64 minute = 0)
{
    ChatMessage m;
    m.localId = id;
    m.chatJid = kBob;
    m.fromJid = outgoing ? QStringLiteral("me@example.org") : kBob;
    m.isOutgoing = outgoing;
    m.body = body;
    // Milliseconds, so one minute adds 60000; a higher minute makes a newer message.
    m.timestamp = 1717236000000 + minute * 60000;
    return m;
}

// Newest first, with the number in the id falling as the row rises: hits(3) gives m3, m2, m1 at
// minutes 3, 2, 1. The expected ids below rest on this, row i of n being m(n - i).
QList<ChatMessage> hits(int n, const QString &word = QStringLiteral("trip"))
{
    QList<ChatMessage> out;
    for (int i = 0; i < n; ++i)
        out << hit(QStringLiteral("m%1").arg(n - i), QStringLiteral("about the %1, number %2").arg(word).arg(n - i),
                   false, n - i);
    return out;
}

// The panel is declared last and so destroyed first, while the clock, the script and the counters
// that its callbacks write to still exist.
struct PanelRig {
    ManualClock clock;
    ScriptedSearch search;
    QStringList picked;
    int closes = 0;
    std::unique_ptr<KavChatSearchPanel> panel;

    explicit PanelRig(UiLanguage language = UiLanguage::English, bool group = false)
    {
        KavChatSearchPanelInputs in;
        in.chatJid = kBob;
        in.peerLabel = QStringLiteral("Bob");
        in.isGroupChat = group;
        in.search = search.function();
        in.onClose = [this] { ++closes; };
        in.onPick = [this](const ChatMessage &m) { picked << m.localId; };
        in.dayLabel = [](qint64) { return QStringLiteral("Today"); };
        in.language = language;
        in.clock = &clock;
        panel = std::make_unique<KavChatSearchPanel>(in);
        panel->resize(480, 400);
        panel->show();
        // Goes from the provisional 400 to the height the panel asks for while nothing stands
        // under the field. The rig does not follow later changes of that wish, so tests about size
        // read sizeHint() or resize again themselves.
        panel->resize(480, panel->sizeHint().height());
    }

    // Replaces the whole text rather than adding to it: "tr" after "t" leaves "tr", not "ttr".
    void type(const QString &text) { panel->field()->setText(text); }
    // Types, waits out the pause and answers the search with `found`.
    void searchFor(const QString &text, const QList<ChatMessage> &found)
    {
        type(text);
        clock.advance(KavChatSearchMetrics::kDebounceMs);
        // A failed check leaves this helper, not the calling test; it keeps last() away from an
        // empty list.
        QVERIFY(!search.calls.isEmpty());
        // The newest call is the one answered, so a test can use this helper several times. When
        // it returns, the panel has already taken the hits.
        search.calls.last().answer->complete(found);
    }
    // Keys go to the field even when they are meant for the list, since that is where the user's
    // focus is while choosing a hit.
    void key(int key) { QTest::keyClick(panel->field(), Qt::Key(key)); }
    KavChatSearchPanel::Region region() const { return panel->region(); }
};

} // namespace

// Every test that needs a panel builds its own PanelRig, so no hits or calls carry over. Time
// comes from two hand-driven clocks: the rig's runs the typing pause, while animation_ serves the
// animations of the whole run.
class TestSearchPanel : public QObject {
    Q_OBJECT

    KavManualAnimationClock animation_;

private slots:
    void initTestCase()
    {
        loadTestFont();
        KavAnimationClock::install(&animation_);
    }
    // Withdraws the pointer to animation_ before this object, and the clock inside it, is
    // destroyed.
    void cleanupTestCase() { KavAnimationClock::install(nullptr); }

    void typingSearchesOncePerPause()
    {
        PanelRig rig;
        // Offscreen there may be no focused window at all, and then no widget can have focus; the
        // check counts only where focus exists.
        QVERIFY(rig.panel->field()->hasFocus() || !QGuiApplication::focusWindow());
        rig.type(QStringLiteral("t"));
        // Each edit lands one millisecond before the pause would end. Three such waits add up to
        // far more than one pause and still start no search, which shows that an edit restarts the
        // wait.
        rig.clock.advance(KavChatSearchMetrics::kDebounceMs - 1);
        rig.type(QStringLiteral("tr"));
        rig.clock.advance(KavChatSearchMetrics::kDebounceMs - 1);
        rig.type(QStringLiteral(" tri "));
        rig.clock.advance(KavChatSearchMetrics::kDebounceMs - 1);
        QVERIFY(rig.search.calls.isEmpty());
        // The spinner is already up during the pause, before a search has started.
        QCOMPARE(rig.region(), KavChatSearchPanel::Region::Spinner);
        rig.clock.advance(1);
        // One search for the last text, with the blanks around " tri " trimmed off.
        QCOMPARE(rig.search.queries(), QStringList{QStringLiteral("tri")});
        QCOMPARE(rig.search.calls.first().chat, kBob);
        rig.search.calls.first().answer->complete(hits(3));
        QCOMPARE(rig.region(), KavChatSearchPanel::Region::Hits);
        QCOMPARE(rig.panel->hitList()->count(), 3);
        QCOMPARE(rig.panel->hitsQuery(), QStringLiteral("tri"));
    }

    void blanksClearTheHits()
    {
        PanelRig rig;
        rig.searchFor(QStringLiteral("trip"), hits(2));
        QCOMPARE(rig.region(), KavChatSearchPanel::Region::Hits);
        const int withHits = rig.panel->sizeHint().height();
        rig.type(QStringLiteral("   "));
        QCOMPARE(rig.region(), KavChatSearchPanel::Region::None);
        QVERIFY(rig.panel->hits().isEmpty());
        QVERIFY(!rig.panel->isSearching());
        // Two full pauses pass and the count stays at the one call made by searchFor: blank text
        // clears at once and schedules nothing.
        rig.clock.advance(KavChatSearchMetrics::kDebounceMs * 2);
        QCOMPARE(rig.search.calls.size(), 1);
        QVERIFY(rig.panel->sizeHint().height() < withHits);
    }

    void noHitsSaysSo_data()
    {
        QTest::addColumn<UiLanguage>("language");
        QTest::addColumn<QString>("text");
        QTest::newRow("English") << UiLanguage::English << "No messages";
        QTest::newRow("Russian") << UiLanguage::Russian << "Нет сообщений";
        QTest::newRow("Ukrainian") << UiLanguage::Ukrainian << "Немає повідомлень";
    }
    void noHitsSaysSo()
    {
        QFETCH(UiLanguage, language);
        QFETCH(QString, text);
        PanelRig rig(language);
        rig.searchFor(QStringLiteral("zzz"), {});
        QCOMPARE(rig.region(), KavChatSearchPanel::Region::Empty);
        const QList<QLabel *> labels = rig.panel->findChildren<QLabel *>();
        // isVisibleTo asks whether the label would show if the panel did, so a label that exists
        // but is hidden does not pass for the message.
        QVERIFY(std::any_of(labels.begin(), labels.end(),
                            [&](QLabel *l) { return l->isVisibleTo(rig.panel.get()) && l->text() == text; }));
    }

    // "No messages" stands inside the card with its padding, across and down, and the card is
    // tall enough for it: the place the viewport gives the panel is the panel's own wish.
    void noHitsKeepsItsPadding()
    {
        PanelRig rig;
        rig.searchFor(QStringLiteral("zzz"), {});
        QCOMPARE(rig.region(), KavChatSearchPanel::Region::Empty);
        rig.panel->resize(rig.panel->width(), rig.panel->sizeHint().height());
        QLabel *empty = nullptr;
        for (QLabel *label : rig.panel->findChildren<QLabel *>()) {
            if (label->isVisibleTo(rig.panel.get()) && label->text() == QLatin1String("No messages"))
                empty = label;
        }
        QVERIFY(empty);
        const QFontMetrics metrics(empty->font());
        // Works out where the words themselves are drawn inside the label, as the label's own
        // rectangle may include the padding being measured. The shift by pos() then takes the
        // result from the label's coordinates to its parent's, for comparison with the field's
        // geometry.
        const QRect text = QStyle::alignedRect(Qt::LeftToRight, empty->alignment(),
                                               metrics.boundingRect(empty->text()).size(), empty->contentsRect())
                               .translated(empty->pos());
        // The card runs from the field's row to the panel's bottom, less its shadow's room.
        const QRect field = rig.panel->field()->geometry();
        // The card has no widget to ask here, so its left edge is found by walking back from the
        // field over the gap, the glyph and the lead gap.
        const int cardLeft = field.left() - KavChatSearchMetrics::kGlyphGap - KavChatSearchMetrics::kGlyph -
                             KavChatSearchMetrics::kLeadGap;
        // The shadow is taken to need as much room below the card as it does to the left of it.
        const int shadow = cardLeft;
        const int cardBottom = rig.panel->height() - shadow;
        QVERIFY2(text.left() - cardLeft >= KavChatSearchMetrics::kEmptyPadH, qPrintable(QString::number(text.left())));
        QVERIFY2(cardBottom - text.bottom() >= KavChatSearchMetrics::kEmptyPadV,
                 qPrintable(QStringLiteral("%1 %2").arg(cardBottom).arg(text.bottom())));
        // QRect::bottom() is the last row inside the rectangle, hence the + 1: a field at top 10
        // with height 20 has bottom 29, and the divider starts at 30.
        const int divider = field.bottom() + 1 + KavChatSearchMetrics::kDivider;
        QVERIFY2(text.top() - divider >= KavChatSearchMetrics::kEmptyPadV,
                 qPrintable(QStringLiteral("%1 %2").arg(divider).arg(text.top())));
    }

    void lateAnswerForOldTextIsDropped()
    {
        PanelRig rig;
        rig.type(QStringLiteral("tr"));
        // A full pause after each text puts two searches in flight at once, so their answers can
        // be given in either order.
        rig.clock.advance(KavChatSearchMetrics::kDebounceMs);
        rig.type(QStringLiteral("trip"));
        rig.clock.advance(KavChatSearchMetrics::kDebounceMs);
        QCOMPARE(rig.search.queries(), (QStringList{QStringLiteral("tr"), QStringLiteral("trip")}));
        // "tr" answers after the field moved on: dropped, the spinner stays.
        rig.search.calls[0].answer->complete(hits(5, QStringLiteral("tr")));
        QVERIFY(rig.panel->hits().isEmpty());
        QCOMPARE(rig.region(), KavChatSearchPanel::Region::Spinner);
        rig.search.calls[1].answer->complete(hits(2));
        QCOMPARE(rig.panel->hits().size(), 2);
        QCOMPARE(rig.panel->hitsQuery(), QStringLiteral("trip"));
    }

    void olderAnswerNeverReplacesANewerOne()
    {
        PanelRig rig;
        // The same text searched twice (typed away and back): the second answers first.
        rig.type(QStringLiteral("trip"));
        rig.clock.advance(KavChatSearchMetrics::kDebounceMs);
        // No pause follows "tri", so it is never searched, but the change is enough to make the
        // return to "trip" start a second search. Both calls now carry the same text, so comparing
        // texts cannot tell the late answer from the new one; the order of the calls has to.
        rig.type(QStringLiteral("tri"));
        rig.type(QStringLiteral("trip"));
        rig.clock.advance(KavChatSearchMetrics::kDebounceMs);
        QCOMPARE(rig.search.calls.size(), 2);
        rig.search.calls[1].answer->complete(hits(1));
        QCOMPARE(rig.panel->hits().size(), 1);
        // The sizes differ on purpose: a count of 4 would mean that the older answer had replaced
        // the newer one.
        rig.search.calls[0].answer->complete(hits(4));
        QCOMPARE(rig.panel->hits().size(), 1);
    }

    void oldHitsStayWhileTheirTextReturns()
    {
        PanelRig rig;
        rig.searchFor(QStringLiteral("trip"), hits(2));
        // The hits on hand belong to "trip", not "trips", so they give way to the spinner but are
        // kept.
        rig.type(QStringLiteral("trips"));
        QCOMPARE(rig.region(), KavChatSearchPanel::Region::Spinner);
        rig.type(QStringLiteral("trip"));
        // A search is pending, but the hits on hand are for this very text.
        QVERIFY(rig.panel->isSearching());
        QCOMPARE(rig.region(), KavChatSearchPanel::Region::Hits);
    }

    void answerAfterThePanelWentIsDropped()
    {
        PanelRig rig;
        rig.type(QStringLiteral("trip"));
        rig.clock.advance(KavChatSearchMetrics::kDebounceMs);
        const std::shared_ptr<Answer> answer = rig.search.calls.first().answer;
        rig.panel.reset();
        // The main check is that this returns: the search resumes here with its panel destroyed
        // and must not reach into it.
        answer->complete(hits(3)); // nothing left to touch
        QVERIFY(rig.picked.isEmpty());
    }

    void pickFoldsTheListAndTheFieldBringsItBack()
    {
        PanelRig rig;
        rig.panel->activateWindow();
        rig.searchFor(QStringLiteral("trip"), hits(3));
        // Row 1 of m3, m2, m1 is m2. The signal is emitted directly, so the test does not depend
        // on where the tiles are laid out.
        emit rig.panel->hitList()->picked(1);
        QCOMPARE(rig.picked, QStringList{QStringLiteral("m2")});
        QVERIFY(rig.panel->isCollapsed());
        QCOMPARE(rig.region(), KavChatSearchPanel::Region::None);
        QVERIFY(!rig.panel->field()->hasFocus());
        // A press in the field shows the same hits again, without a new search.
        QTest::mousePress(rig.panel->field(), Qt::LeftButton);
        QCOMPARE(rig.region(), KavChatSearchPanel::Region::Hits);
        QCOMPARE(rig.search.calls.size(), 1);
        // So does focusField, which also selects the whole text.
        emit rig.panel->hitList()->picked(0);
        rig.panel->focusField();
        QCOMPARE(rig.region(), KavChatSearchPanel::Region::Hits);
        QCOMPARE(rig.panel->field()->selectedText(), QStringLiteral("trip"));
    }

    void tapOnATilePicksIt()
    {
        PanelRig rig;
        rig.searchFor(QStringLiteral("trip"), hits(3));
        KavSearchHitList *list = rig.panel->hitList();
        // A tile has no valid rectangle until the list is laid out, so this runs the event loop
        // until it has one.
        QTRY_VERIFY(list->tileRect(2).isValid());
        QTest::mouseClick(list, Qt::LeftButton, {}, list->tileRect(2).center());
        QCOMPARE(rig.picked, QStringList{QStringLiteral("m1")});
    }

    void enterOpensTheChosenHit_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QStringList>("picked");
        // The choice starts on row 0, so Enter alone opens m3. Two Downs reach row 2, m1; further
        // Downs stop there instead of wrapping round; an Up from there gives row 1, m2. Return and
        // the keypad's Enter both count.
        QTest::newRow("Enter: the newest") << QList<int>{Qt::Key_Return} << QStringList{"m3"};
        QTest::newRow("Down, Down, Enter: the third")
            << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Enter} << QStringList{"m1"};
        QTest::newRow("Down past the end stays on the oldest")
            << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Return} << QStringList{"m1"};
        QTest::newRow("Down, Down, Up, Enter: the second")
            << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Up, Qt::Key_Return} << QStringList{"m2"};
    }
    void enterOpensTheChosenHit()
    {
        QFETCH(QList<int>, keys);
        QFETCH(QStringList, picked);
        PanelRig rig;
        rig.searchFor(QStringLiteral("trip"), hits(3));
        for (int key : keys)
            rig.key(key);
        QCOMPARE(rig.picked, picked);
    }

    void enterWithoutHitsDoesNothing()
    {
        PanelRig rig;
        // Covers both ways of having no hits: nothing typed yet, and below, a search that found
        // nothing.
        rig.key(Qt::Key_Return);
        rig.searchFor(QStringLiteral("zzz"), {});
        rig.key(Qt::Key_Return);
        QVERIFY(rig.picked.isEmpty());
    }

    void arrowsStepToOlderAndNewerHits()
    {
        PanelRig rig;
        rig.searchFor(QStringLiteral("trip"), hits(3));
        // The step buttons stay hidden while hits are merely listed; opening one brings them out.
        QVERIFY(!rig.panel->olderButton()->isVisibleTo(rig.panel.get()));
        rig.key(Qt::Key_Return);
        QCOMPARE(rig.panel->counterText(), QStringLiteral("1/3"));
        QVERIFY(rig.panel->olderButton()->isVisibleTo(rig.panel.get()));
        QVERIFY(!rig.panel->newerButton()->isEnabled());
        QTest::mouseClick(rig.panel->olderButton(), Qt::LeftButton);
        QTest::mouseClick(rig.panel->olderButton(), Qt::LeftButton);
        QCOMPARE(rig.panel->counterText(), QStringLiteral("3/3"));
        QVERIFY(!rig.panel->olderButton()->isEnabled());
        // Called directly because the button is disabled by now and would swallow a click. At 3/3
        // it must add no pick, so the picks below run m3, m2, m1 and then m2 from the newer
        // button.
        rig.panel->openOlder(); // nothing older
        QTest::mouseClick(rig.panel->newerButton(), Qt::LeftButton);
        QCOMPARE(rig.picked, (QStringList{"m3", "m2", "m1", "m2"}));
        // Each step jumps, and the list stays folded meanwhile.
        QVERIFY(rig.panel->isCollapsed());
        // Counted from zero, unlike the counter text: hit 1 is m2, which the counter would call
        // 2/3.
        QCOMPARE(rig.panel->openedHit(), 1);
        // New text: the steps go until a hit of it is opened.
        rig.type(QStringLiteral("tripx"));
        QVERIFY(!rig.panel->olderButton()->isVisibleTo(rig.panel.get()));
    }

    void closeButtonAndEscapeClose()
    {
        PanelRig rig;
        // The rig's onClose just counts and leaves the panel standing, which is why the same panel
        // can be closed again by Escape below.
        QTest::mouseClick(rig.panel->closeButton(), Qt::LeftButton);
        QCOMPARE(rig.closes, 1);
        QCOMPARE(rig.panel->closeButton()->toolTip(), QStringLiteral("Close chat"));
        // Without a shell chain in front, Escape in the field closes too.
        rig.key(Qt::Key_Escape);
        QCOMPARE(rig.closes, 2);
    }

    void tilesShowWhoWhenAndTheMatch_data()
    {
        QTest::addColumn<UiLanguage>("language");
        QTest::addColumn<bool>("group");
        QTest::addColumn<bool>("outgoing");
        QTest::addColumn<QString>("sender");
        QTest::newRow("outgoing: You") << UiLanguage::English << false << true << "You";
        QTest::newRow("outgoing in Russian: Вы") << UiLanguage::Russian << false << true << "Вы";
        QTest::newRow("outgoing in Ukrainian: Ви") << UiLanguage::Ukrainian << false << true << "Ви";
        QTest::newRow("incoming one-to-one: the peer") << UiLanguage::English << false << false << "Bob";
        QTest::newRow("incoming in a group: the member") << UiLanguage::English << true << false << "bob";
    }
    void tilesShowWhoWhenAndTheMatch()
    {
        QFETCH(UiLanguage, language);
        QFETCH(bool, group);
        QFETCH(bool, outgoing);
        QFETCH(QString, sender);
        PanelRig rig(language, group);
        ChatMessage m = hit(QStringLiteral("m1"), QStringLiteral("first line\nthe <b>Trip</b> plan"), outgoing);
        // Incoming messages carry a resource after the address, and the sender shown must not
        // include "/phone".
        m.fromJid = outgoing ? m.fromJid : kBob + QStringLiteral("/phone");
        rig.searchFor(QStringLiteral("trip"), {m});
        KavSearchHitList *list = rig.panel->hitList();
        QCOMPARE(list->senderOf(0), sender);
        QVERIFY(list->timeOf(0).startsWith(QStringLiteral("Today ")));
        // The rig's dayLabel says "Today" for every timestamp. For the time just the shape is
        // checked, so the result does not hang on the machine's time zone.
        QVERIFY(QRegularExpression(QStringLiteral("^Today \\d\\d:\\d\\d$")).match(list->timeOf(0)).hasMatch());
        // One line of plain text, markup as typed, the match highlighted where it stands.
        QCOMPARE(list->bodyOf(0), QStringLiteral("first line the <b>Trip</b> plan"));
        // The end lies one past the match. Here the pair is 18 and 22, counted in the flattened
        // line with its tags, and lower-case "trip" has found "Trip".
        const auto [start, end] = list->highlightOf(0);
        QCOMPARE(list->bodyOf(0).mid(start, end - start), QStringLiteral("Trip"));
    }

    void longBodiesKeepTwoLines()
    {
        PanelRig rig;
        // Measured before any search, with no region under the field, as the base for the height
        // check at the end.
        const int bare = rig.panel->sizeHint().height();
        // 300 characters on either side of the match, far more than two lines of a tile hold, so
        // the body has to be cut and end in an ellipsis.
        const QString words = QStringLiteral("walk ").repeated(60);
        ChatMessage plain = hit(QStringLiteral("m2"), words + QStringLiteral("trip ") + words);
        rig.searchFor(QStringLiteral("trip"), {plain});
        KavSearchHitList *list = rig.panel->hitList();
        QTRY_VERIFY(list->width() > 0);
        QVERIFY(list->bodyLineCount(0) <= KavChatSearchMetrics::kTileBodyLines);
        QVERIFY(list->bodyOf(0).endsWith(QChar(0x2026)));
        // The region never grows past its cap however many hits there are.
        rig.searchFor(QStringLiteral("walk"), hits(40, QStringLiteral("walk")));
        QCOMPARE(rig.panel->hitList()->count(), 40);
        // All 40 hits are in the list, yet the panel asks just for its bare height, the divider
        // and the capped region; the remaining tiles do not add to it.
        QCOMPARE(rig.panel->sizeHint().height(),
                 bare + KavChatSearchMetrics::kDivider + KavChatSearchMetrics::kRegionMax);
    }
};

// Supplies main() with the application object that widgets need. The .moc include after it is
// required because a Q_OBJECT class is defined in this source file itself.
QTEST_MAIN(TestSearchPanel)
#include "test_search_panel.moc"
