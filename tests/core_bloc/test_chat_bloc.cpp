// ChatBloc over a real store: the epochs readers rely on, the hold of the window during archive
// syncs, the window's merge and cache, opening a chat (read marker, catch-up, holes), paging
// (local, then the server), search hits, sending, and the handling of existing conversations
// and foreign reactions.

#include "bloc_rig.h"

using namespace varnel;
using namespace varnel::test;

namespace {

// The change that one row of epochsOfWindowChanges makes to an open chat. The switch there has no
// default branch, so a value added here needs its own case as well as a data row; without the case
// the test would compare two equal states.
enum class Action { arrival, olderPage, editInPlace, reaction, invisibleChange };

// history() with the same first and last number gives a list of one message, whose time is kT0
// plus n seconds. Number 61 therefore lands just above a chat stored up to 60. The message is
// marked unread, as a fresh arrival would be.
ChatMessage newer(const QString &chat, int n)
{
    ChatMessage m = history(chat, n, n).first();
    m.isRead = false;
    return m;
}

// Ids "m<n>" run down by one from the first, without a gap.
bool runsDownWithoutGap(const QStringList &ids)
{
    // Each id is compared with the one before it, so m62 followed by m61 passes, while m62
    // followed by m60 or by a second m62 fails. A list with no id or a single one passes without
    // any comparison, which is why a test that expects more rows has to check the size itself.
    for (qsizetype i = 1; i < ids.size(); ++i) {
        if (ids[i].mid(1).toInt() != ids[i - 1].mid(1).toInt() - 1)
            return false;
    }
    return true;
}

// Opens Anna's chat with messages m1..m`stored` and pages back to the first.
void openAndPageBackToTheStart(BlocRig &rig, int stored)
{
    rig.storeBatch(history(kAnna, 1, stored));
    rig.start();
    rig.open(kAnna);
    // The flag is asked again only after settle(), once the page just requested has been read and
    // joined. When the loop ends, the store holds nothing older than the window's last row, and
    // with more messages than the window may hold the newest ones have been dropped from it.
    while (rig.bloc->canLoadOlderHistory()) {
        rig.bloc->dispatch(LoadOlderMessages{});
        rig.settle();
    }
}

// The target is named by its stanza id ("s60"), not by the local id ("m60") that the window's rows
// are usually checked by. `from` is taken as it stands, with or without a resource.
XmppEvent reactionEvent(const QString &from, const QString &target, const QStringList &emojis)
{
    XmppEvent event(XmppEventType::reactions);
    event.jid = from;
    event.id = target;
    event.emojis = emojis;
    return event;
}

} // namespace

// The open chat's window as a test asks for it: the newest rows ("open"), a page read back
// ("paged"), or around a search hit ("hit").
static void shapeWindow(BlocRig &rig, const QString &shape)
{
    // "open" matches neither branch and leaves the newest 50 rows as they are. "paged" takes 120
    // stored messages from m120..m71 to m120..m31. "hit" needs a chat long enough for m100 to lie
    // far behind the newest rows, such as the 300 messages its data rows store; in a short chat
    // the window would not detach.
    if (shape == QLatin1String("paged")) {
        rig.bloc->dispatch(LoadOlderMessages{});
        rig.settle();
    } else if (shape == QLatin1String("hit")) {
        await(rig.bloc->revealSearchHit(QStringLiteral("m100")));
        rig.settle();
    }
}

// Every test builds its own BlocRig, so no store, clock or service call carries over from one test
// or data row to the next. A slot named like a test with "_data" added fills the table for that
// test, and QFETCH finds the columns by the names given there.
class TestChatBloc : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again before each data row.
    void init() { QCoreApplication::setApplicationName(QStringLiteral("varnel-test")); }

    // ---- epochs ----------------------------------------------------------------------------------

    void openingAndClosingRaiseBothEpochs()
    {
        BlocRig rig;
        rig.storeBatch(history(kAnna, 1, 60));
        rig.start();
        // Whatever starting the bloc published is dropped here, so that states[0] below is the
        // first state the selection itself sends out.
        rig.spy->clear();
        const ChatState before = rig.state();
        SelectChat select;
        select.jid = kAnna;
        rig.bloc->dispatch(select);
        rig.settle();

        const QList<ChatState> states = rig.published();
        QVERIFY(!states.isEmpty());
        // Nothing is remembered of it: the chat goes out once, with its newest 50, and never
        // as an empty window (the list would take the page's newest row for an arrival).
        QCOMPARE(states[0].activeChatJid, std::optional<QString>(kAnna));
        QCOMPARE(states[0].activeMessages->size(), 50);
        QCOMPARE(states[0].activeMessages->first().localId, QStringLiteral("m60"));
        QCOMPARE(states[0].messagesEpoch, before.messagesEpoch + 1);
        QCOMPARE(states[0].contentEpoch, before.contentEpoch + 1);
        // This counts how often the published window changed, starting from the list given.
        // Together with the checks on states[0] it shows that the whole page came in one step and
        // that no later state replaced it.
        QCOMPARE(rig.windowPublications(before.activeMessages), 1);
        QCOMPARE(rig.window().size(), 50);
        QCOMPARE(rig.state().messagesEpoch, before.messagesEpoch + 1);
        QCOMPARE(rig.state().contentEpoch, before.contentEpoch + 1);

        // Closing is checked without settle(): the chat has to be gone and its window empty by the
        // time dispatch() returns. Both epochs rise again, by one each, because readers must drop
        // the rows they hold.
        const ChatState open = rig.state();
        rig.bloc->dispatch(CloseChat{});
        QVERIFY(!rig.state().activeChatJid);
        QVERIFY(rig.window().isEmpty());
        QCOMPARE(rig.state().messagesEpoch, open.messagesEpoch + 1);
        QCOMPARE(rig.state().contentEpoch, open.contentEpoch + 1);
        QVERIFY(rig.service->calls.contains(QStringLiteral("gone ") + kAnna));
    }

    // Selecting a chat says so at once, before its first page is read and the chat goes out, so
    // that what shows it can get ready meanwhile; each selection says it once.
    void selectingAChatSaysSoBeforeItsPageIsRead()
    {
        BlocRig rig;
        rig.storeBatch(history(kAnna, 1, 60));
        rig.storeBatch(history(kBob, 1, 3));
        rig.start();
        rig.spy->clear();
        QStringList told;
        QList<qsizetype> publishedBefore;
        // The handler notes how many states were out at the moment of the signal. Comparing that
        // number afterwards proves the order of the two, which the list of names alone could not.
        QObject::connect(rig.bloc.get(), &ChatBloc::chatOpening, [&](const QString &jid) {
            told << jid;
            publishedBefore << rig.spy->size();
        });
        SelectChat select;
        select.jid = kAnna;
        rig.bloc->dispatch(select);
        // There is no settle() before this check, so the signal has to come from within dispatch()
        // itself. The check after settle() then makes sure that the finished opening does not
        // announce the chat a second time.
        QCOMPARE(told, QStringList{kAnna});
        QCOMPARE(publishedBefore, QList<qsizetype>{0});
        rig.settle();
        QCOMPARE(rig.state().activeChatJid, std::optional<QString>(kAnna));
        QCOMPARE(told, QStringList{kAnna});

        // Anna's opening has published by now, so the baseline for the second selection is the
        // current count and not zero. The signal for Bob must carry exactly this number, meaning
        // nothing of his chat went out first.
        const qsizetype published = rig.spy->size();
        SelectChat other;
        other.jid = kBob;
        rig.bloc->dispatch(other);
        QCOMPARE(told, (QStringList{kAnna, kBob}));
        QCOMPARE(publishedBefore.last(), published);
        rig.settle();
        QCOMPARE(rig.state().activeChatJid, std::optional<QString>(kBob));
        QCOMPARE(told.size(), 2);
    }

    // The deltas are measured against the state just before the action. messagesDelta follows rows
    // that join the window, contentDelta anything a row shows, and pageDelta only a page that was
    // asked for. An arrival and an older page differ in that last column alone, which lets a view
    // tell them apart.
    void epochsOfWindowChanges_data()
    {
        QTest::addColumn<Action>("action");
        QTest::addColumn<int>("messagesDelta");
        QTest::addColumn<int>("contentDelta");
        QTest::addColumn<bool>("newList");
        QTest::addColumn<int>("pageDelta");
        QTest::newRow("an arrival in the open chat") << Action::arrival << 1 << 1 << true << 0;
        QTest::newRow("an older page") << Action::olderPage << 1 << 1 << true << 1;
        QTest::newRow("an edit in place") << Action::editInPlace << 0 << 1 << true << 0;
        QTest::newRow("a reaction repaint") << Action::reaction << 0 << 1 << true << 0;
        QTest::newRow("a write that changes nothing shown") << Action::invisibleChange << 0 << 0 << false << 0;
    }
    void epochsOfWindowChanges()
    {
        QFETCH(Action, action);
        QFETCH(int, messagesDelta);
        QFETCH(int, contentDelta);
        QFETCH(bool, newList);
        QFETCH(int, pageDelta);
        BlocRig rig;
        rig.storeBatch(history(kAnna, 1, 60));
        rig.start();
        rig.open(kAnna);
        // The copy keeps the old list as well as the epochs. The last check of this test reads
        // "text 60" from it, which would fail if an edit were written into the list that readers
        // already hold instead of into a new one.
        const ChatState before = rig.state();

        switch (action) {
        case Action::arrival:
            rig.store({newer(kAnna, 61)});
            break;
        case Action::olderPage:
            rig.bloc->dispatch(LoadOlderMessages{});
            break;
        // The copy keeps its local id and its time, so storing it overwrites m60 where it stands.
        // No row joins or moves, and so the content epoch rises while the messages epoch stays.
        case Action::editInPlace: {
            ChatMessage m = rig.window().first();
            m.body = QStringLiteral("corrected");
            m.isEdited = true;
            rig.store({m});
            break;
        }
        // This one comes in as an event from the service instead of a write by the test. It names
        // the target by stanza id, and the bloc has to find the matching row, m60, in the open
        // window.
        case Action::reaction:
            rig.service->emitEvent(reactionEvent(kAnna, QStringLiteral("s60"), {QStringLiteral("👍")}));
            break;
        case Action::invisibleChange: {
            ChatMessage m = rig.window().first();
            m.serverTimestamp = m.timestamp; // the order time stays; no row shows it
            rig.store({m});
            break;
        }
        }
        rig.settle();
        // Going past the debounce period matters most for the rows that expect no change: a
        // publication that was merely delayed would otherwise slip by after the checks.
        rig.advance(ChatBloc::kWatchDebounce.count());

        QCOMPARE(rig.state().messagesEpoch - before.messagesEpoch, messagesDelta);
        QCOMPARE(rig.state().contentEpoch - before.contentEpoch, contentDelta);
        QCOMPARE(rig.state().activeMessages != before.activeMessages, newList);
        QCOMPARE(rig.state().pageEpoch - before.pageEpoch, pageDelta);
        if (action == Action::reaction)
            QCOMPARE(rig.window().first().reactions().value(QStringLiteral("👍")), QStringList{kAnna});
        if (action == Action::editInPlace)
            QCOMPARE(rig.window().first().body, QStringLiteral("corrected"));
        // The list a reader held before is untouched.
        QCOMPARE(before.activeMessages->first().body, QStringLiteral("text 60"));
    }

    // ---- the hold during archive syncs -----------------------------------------------------------

    void syncHoldsTheWindowUntilItEnds()
    {
        BlocRig rig;
        rig.storeBatch(history(kAnna, 1, 60));
        rig.start();
        rig.open(kAnna);
        const MessageList before = rig.state().activeMessages;
        const qint64 rosterBefore = rig.state().rosterEpoch;
        rig.spy->clear();

        // From here the arrivals come at 0, 50 and 110 ms, and then a full second passes. Outside
        // a sync the first of them would show at once; inside one even the long quiet spell must
        // not let any of them through.
        rig.service->beginSync();
        rig.store({newer(kAnna, 61)});
        rig.advance(50);
        rig.store({newer(kAnna, 62)});
        rig.advance(60);
        rig.store({newer(kAnna, 63)});
        rig.advance(1000);
        QCOMPARE(rig.windowPublications(before), 0);
        QCOMPARE(rig.window().first().localId, QStringLiteral("m60"));
        // The fourth message is stored without moving the clock, so its results are still under
        // way when the sync ends. This is the case in which the end of the sync has to collect
        // what is pending instead of leaving it to a timer.
        rig.store({newer(kAnna, 64)});
        rig.settle(); // its roster result waits in the debounce, its window result for the end
        const int statesBeforeEnd = rig.spy->size();

        rig.service->endSync();
        rig.settle();
        // Four messages, one publication. If each held result were sent out separately at the end,
        // this would count up to four, and the list would jump as often.
        QCOMPARE(rig.windowPublications(before), 1);
        QCOMPARE(rig.ids().mid(0, 4), (QStringList{QStringLiteral("m64"), QStringLiteral("m63"), QStringLiteral("m62"),
                                                   QStringLiteral("m61")}));
        // The conversation list goes first, then the window.
        const QList<ChatState> states = rig.published().mid(statesBeforeEnd);
        // The first state after the end must carry a new roster epoch with the old window still in
        // place, and the last one the new window. The emptiness check has to come first, since
        // first() and last() need an element.
        QVERIFY(!states.isEmpty());
        QVERIFY(states.first().rosterEpoch > rosterBefore);
        QCOMPARE(states.first().activeMessages, before);
        QVERIFY(states.last().activeMessages != before);
        // Timers started during the sync may still run out after it. Another second on the clock
        // shows that none of them publishes the same rows again.
        rig.advance(1000);
        QCOMPARE(rig.windowPublications(before), 1);
    }

    // Outside a sync a new message shows at once; the changes that follow within the debounce
    // period show together at its end, and after a quiet spell the next one shows at once again.
    void messageChangesShowAtOnceThenOncePerPeriod()
    {
        BlocRig rig;
        rig.storeBatch(history(kAnna, 1, 60));
        rig.start();
        rig.open(kAnna);
        const MessageList before = rig.state().activeMessages;
        rig.spy->clear();

        rig.store({newer(kAnna, 61)});
        // Moving the clock by zero lets finished work come out without any time passing. If the
        // message appears now, it did not wait for a debounce timer.
        rig.advance(0);
        QCOMPARE(rig.windowPublications(before), 1);
        QCOMPARE(rig.window().first().localId, QStringLiteral("m61"));

        rig.advance(50);
        rig.store({newer(kAnna, 62)});
        rig.advance(30);
        rig.store({newer(kAnna, 63)});
        // m61 showed at time 0, m62 came at 50 ms and m63 at 80 ms. This step stops one
        // millisecond short of a full period counted from m61, and the next step completes it.
        // Both waiting messages must appear exactly then, so the period is not started afresh by
        // the changes that fall into it.
        rig.advance(ChatBloc::kWatchDebounce.count() - 80 - 1);
        QCOMPARE(rig.windowPublications(before), 1);
        rig.advance(1);
        QCOMPARE(rig.windowPublications(before), 2);
        QCOMPARE(rig.window().first().localId, QStringLiteral("m63"));

        // A second without changes is well beyond the period, so m64 is again the first change
        // after a quiet spell and must not wait.
        rig.advance(1000);
        rig.store({newer(kAnna, 64)});
        rig.advance(0);
        QCOMPARE(rig.windowPublications(before), 3);
        QCOMPARE(rig.window().first().localId, QStringLiteral("m64"));
    }

    // The first change of a chat just opened shows at once, even when the chat before it showed
    // one a moment ago.
    void firstChangeOfAChatJustOpenedShowsAtOnce()
    {
        BlocRig rig;
        rig.storeBatch(history(kAnna, 1, 60));
        rig.storeBatch(history(kBob, 1, 60));
        rig.start();
        rig.open(kAnna);
        rig.store({newer(kAnna, 61)});
        rig.advance(0);
        QCOMPARE(rig.window().first().localId, QStringLiteral("m61"));

        // Only 20 ms after Anna's arrival showed, her debounce period is still running. If that
        // period were kept across the switch, Bob's first message would have to wait for its end.
        rig.advance(20);
        SelectChat select;
        select.jid = kBob;
        rig.bloc->dispatch(select);
        rig.settle();
        QCOMPARE(rig.state().activeChatJid, std::optional<QString>(kBob));
        rig.store({newer(kBob, 61)});
        rig.advance(0);
        // Both chats have a message called m61, so the local id alone would not prove that the
        // window moved on to Bob's.
        QCOMPARE(rig.window().first().chatJid, kBob);
        QCOMPARE(rig.window().first().localId, QStringLiteral("m61"));
    }

    // The own conversation is listed first and the others newest first, wherever the own one's
    // activity puts it, at the start and after the store changes.
    void ownConversationListedFirst_data()
    {
        QTest::addColumn<qint64>("ownActivity"); // -1: no own conversation
        QTest::addColumn<QStringList>("atStart");
        QTest::addColumn<QStringList>("afterBobWrites");
        // Anna's activity stands at kT0 + 20 and Bob's at kT0 + 10, so the own chat's +30, +15 and
        // +0 place it above, between and below them. In each case it has to lead the list. Bob
        // then moves to kT0 + 40 and passes Anna, but not the own chat.
        QTest::newRow("own newest") << kT0 + 30 << QStringList{kMe, kAnna, kBob} << QStringList{kMe, kBob, kAnna};
        QTest::newRow("own between") << kT0 + 15 << QStringList{kMe, kAnna, kBob} << QStringList{kMe, kBob, kAnna};
        QTest::newRow("own oldest") << kT0 << QStringList{kMe, kAnna, kBob} << QStringList{kMe, kBob, kAnna};
        QTest::newRow("no own") << qint64(-1) << QStringList{kAnna, kBob} << QStringList{kBob, kAnna};
    }
    void ownConversationListedFirst()
    {
        QFETCH(qint64, ownActivity);
        BlocRig rig;
        // The activity times are set directly instead of through messages, which gives each
        // conversation an exact place in the order. A negative ownActivity skips the own
        // conversation, so the list has to work without one too.
        await(rig.db->bumpSessionActivity(kAnna, kT0 + 20));
        await(rig.db->bumpSessionActivity(kBob, kT0 + 10));
        if (ownActivity >= 0)
            await(rig.db->bumpSessionActivity(kMe, ownActivity));
        rig.start();
        const auto listed = [&rig] {
            QStringList jids;
            for (const ChatSession &session : *rig.state().sessions)
                jids << session.remoteJid;
            return jids;
        };
        // QTEST compares with the data column of that name, so these two columns are used without
        // a QFETCH.
        QTEST(listed(), "atStart");
        await(rig.db->bumpSessionActivity(kBob, kT0 + 40));
        rig.settle();
        QTEST(listed(), "afterBobWrites");
    }

    // afterBoth is the number of list publications 119 ms after the second change, afterQuiet the
    // number one millisecond later. Outside a sync both changes have long been published by then.
    // During one the count goes from 0 to 1 between the two checks, which fixes the wait at
    // exactly 120 ms.
    void conversationListDebounce_data()
    {
        QTest::addColumn<bool>("syncing");
        QTest::addColumn<int>("afterBoth");
        QTest::addColumn<int>("afterQuiet");
        QTest::newRow("during a sync: one, 120 ms after the second") << true << 0 << 1;
        QTest::newRow("outside a sync: each at once") << false << 2 << 2;
    }
    void conversationListDebounce()
    {
        QFETCH(bool, syncing);
        QFETCH(int, afterBoth);
        QFETCH(int, afterQuiet);
        BlocRig rig;
        rig.storeBatch(history(kAnna, 1, 3));
        rig.start();
        const qint64 epoch = rig.state().rosterEpoch;
        if (syncing)
            rig.service->beginSync();

        // The changes come at 0 and 50 ms, and the first check at 169 ms. A wait counted from the
        // first change would have ended at 120 ms and been seen there, so the second change must
        // have started the wait afresh. The activity times lie far above those of the three stored
        // messages, so each write really changes the conversation.
        await(rig.db->bumpSessionActivity(kAnna, kT0 + 10000000));
        rig.settle();
        rig.advance(50);
        await(rig.db->bumpSessionActivity(kAnna, kT0 + 20000000));
        rig.settle();
        rig.advance(119);
        QCOMPARE(rig.state().rosterEpoch - epoch, afterBoth);
        rig.advance(1);
        QCOMPARE(rig.state().rosterEpoch - epoch, afterQuiet);
        // However many publications were joined into one, the list has to show the last activity
        // time and not the one that started the wait.
        QCOMPARE(rig.state().sessions->first().lastActivityAt, kT0 + 20000000);
    }

    void reactionsDuringSyncRepaintOnceAtItsEnd()
    {
        BlocRig rig;
        rig.storeBatch(history(kAnna, 1, 60));
        rig.start();
        rig.open(kAnna);
        const ChatState before = rig.state();
        rig.service->beginSync();
        // The two reactions go to different rows, so a repaint for each would raise the content
        // epoch by two. At the end of the sync it may rise by only one, with both reactions in
        // place, and the messages epoch stays because no row was added or moved.
        rig.service->emitEvent(reactionEvent(kAnna, QStringLiteral("s60"), {QStringLiteral("👍")}));
        rig.service->emitEvent(reactionEvent(kAnna, QStringLiteral("s59"), {QStringLiteral("❤")}));
        rig.settle();
        QCOMPARE(rig.state().contentEpoch, before.contentEpoch);
        QCOMPARE(rig.state().activeMessages, before.activeMessages);

        rig.service->endSync();
        rig.settle();
        QCOMPARE(rig.state().contentEpoch, before.contentEpoch + 1);
        QCOMPARE(rig.state().messagesEpoch, before.messagesEpoch);
        QCOMPARE(rig.window()[0].reactions().value(QStringLiteral("👍")), QStringList{kAnna});
        QCOMPARE(rig.window()[1].reactions().value(QStringLiteral("❤")), QStringList{kAnna});
    }

    // ---- the window ------------------------------------------------------------------------------

    void arrivalsKeepOlderRowsOfTheWindow()
    {
        BlocRig rig;
        rig.storeBatch(history(kAnna, 1, 120));
        rig.start();
        rig.open(kAnna);
        // The opening shows m120..m71, and the older page adds the 40 rows down to m31. Those lie
        // behind the newest rows that the store watch reports, so a window simply replaced by the
        // watch's result would lose them again.
        rig.bloc->dispatch(LoadOlderMessages{});
        rig.settle();
        QCOMPARE(rig.window().size(), 90);

        rig.store({newer(kAnna, 121)});
        rig.advance(ChatBloc::kWatchDebounce.count());
        // m121 is added on top and m31 stays at the bottom, which makes 91 rows. The loop that
        // follows asks for strictly falling times and so also catches a row merged in twice or at
        // the wrong place.
        QCOMPARE(rig.window().size(), 91);
        QCOMPARE(rig.window().first().localId, QStringLiteral("m121"));
        QCOMPARE(rig.window().last().localId, QStringLiteral("m31"));
        for (qsizetype i = 1; i < rig.window().size(); ++i)
            QVERIFY(rig.window()[i - 1].timestamp > rig.window()[i].timestamp);
    }

    // A message retracted by the peer or by the person's other device (both reach the store the
    // same way), or deleted here, leaves the open chat's window wherever it stands in it: the
    // newest row, one behind the newest rows the store watch follows, one of a page read back, one
    // around a search hit. During an archive sync it leaves at the sync's end. No other row goes.
    void aRetractionLeavesTheWindow_data()
    {
        // With 60 messages stored, the open window holds m60..m11 while the watch follows the
        // newest 40, m60..m21. Row 15 is therefore shown but not watched. Row 35 of 120 lies in
        // the page that was read back, and rows 101 and 99 stand next to the hit m100.
        QTest::addColumn<int>("stored");
        QTest::addColumn<QString>("shape"); // "open", "paged" (one older page), "hit" (around m100)
        QTest::addColumn<int>("target");
        QTest::addColumn<bool>("own"); // deleted here, through the chat's DeleteMessage
        QTest::addColumn<bool>("syncing");
        QTest::newRow("retracted, the newest") << 60 << "open" << 60 << false << false;
        QTest::newRow("retracted, past the watched rows") << 60 << "open" << 15 << false << false;
        QTest::newRow("retracted, in a page read back") << 120 << "paged" << 35 << false << false;
        QTest::newRow("retracted, around a search hit") << 300 << "hit" << 101 << false << false;
        QTest::newRow("retracted during a sync, gone at its end") << 60 << "open" << 15 << false << true;
        QTest::newRow("deleted here, the newest") << 60 << "open" << 60 << true << false;
        QTest::newRow("deleted here, past the watched rows") << 60 << "open" << 15 << true << false;
        QTest::newRow("deleted here, around a search hit") << 300 << "hit" << 99 << true << false;
    }
    void aRetractionLeavesTheWindow()
    {
        QFETCH(int, stored);
        QFETCH(QString, shape);
        QFETCH(int, target);
        QFETCH(bool, own);
        QFETCH(bool, syncing);
        BlocRig rig;
        rig.storeBatch(history(kAnna, 1, stored));
        rig.start();
        rig.open(kAnna);
        shapeWindow(rig, shape);
        if (shape == QLatin1String("hit"))
            QVERIFY(rig.bloc->isDetached());
        const QString id = QStringLiteral("m%1").arg(target);
        const QStringList before = rig.ids();
        // This check also protects the lookup below: for an id outside the window indexOf() gives
        // -1, and at() would be called with it.
        QVERIFY(before.contains(id));
        const qint64 epoch = rig.state().messagesEpoch;

        if (syncing)
            rig.service->beginSync();
        // A deletion made here goes through the bloc, with the row as the window shows it. The
        // other case writes to the store behind the bloc's back, the way a retraction from outside
        // arrives, and the bloc has to learn of it from the store alone.
        if (own) {
            DeleteMessage deleting;
            deleting.message = rig.window().at(before.indexOf(id));
            rig.bloc->dispatch(deleting);
            rig.settle();
        } else {
            // The row is read back from the store and not taken from the window, so the write
            // differs from what is stored only by what retract() does to it.
            ChatMessage row = *await(rig.db->getByLocalId(id));
            row.retract();
            await(rig.db->upsertMessage(row));
        }
        rig.advance(ChatBloc::kWatchDebounce.count());
        // The debounce period is over and the row still stands, because the sync holds the window.
        // It has to go when the sync ends, without any further write to the store.
        if (syncing) {
            QCOMPARE(rig.ids(), before);
            rig.service->endSync();
            rig.settle();
        }

        // Comparing the whole list and not just looking for the id shows two more things: no other
        // row left with it, and the order of the rest is the same. No row from farther back moves
        // up to fill the place either.
        QStringList expected = before;
        expected.removeAll(id);
        QCOMPARE(rig.ids(), expected);
        QVERIFY(rig.state().messagesEpoch > epoch);
        // The remembered rows a reopening shows first have it gone too.
        rig.bloc->dispatch(CloseChat{});
        // Clearing the spy after closing leaves only the states of the reopening. All of them are
        // searched and not just the last, since a stale remembered window would show the row for a
        // moment and then be corrected by the store.
        rig.spy->clear();
        rig.open(kAnna);
        for (const ChatState &state : rig.published()) {
            for (const ChatMessage &m : *state.activeMessages)
                QVERIFY2(m.localId != id, "shown again on reopening");
        }
    }

    // A correction reaches the row it corrects wherever the window holds it, also a row corrected
    // once already before the chat opened (which the chat shows corrected from its first page).
    void aCorrectionReachesTheWindow_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<QString>("shape");
        QTest::addColumn<int>("target");
        // A row that was corrected before is already marked as edited, so the second correction
        // changes only its body and the time of the edit. A comparison that looked at the edited
        // mark alone would miss it.
        QTest::addColumn<bool>("correctedBefore");
        QTest::newRow("the newest") << 60 << "open" << 60 << false;
        QTest::newRow("past the watched rows") << 60 << "open" << 15 << false;
        QTest::newRow("in a page read back") << 120 << "paged" << 35 << false;
        QTest::newRow("around a search hit") << 300 << "hit" << 101 << false;
        QTest::newRow("corrected before, the newest") << 60 << "open" << 60 << true;
        QTest::newRow("corrected before, past the watched rows") << 60 << "open" << 15 << true;
        QTest::newRow("corrected before, around a search hit") << 300 << "hit" << 101 << true;
    }
    void aCorrectionReachesTheWindow()
    {
        QFETCH(int, stored);
        QFETCH(QString, shape);
        QFETCH(int, target);
        QFETCH(bool, correctedBefore);
        BlocRig rig;
        rig.storeBatch(history(kAnna, 1, stored));
        const QString id = QStringLiteral("m%1").arg(target);
        // The first correction is written before the bloc starts, so it reaches the chat through
        // the reading of its page or of the hit's surroundings and not as a change. The one
        // written later carries a later edit time, 5000 against 1000 ms after the message.
        if (correctedBefore) {
            ChatMessage row = *await(rig.db->getByLocalId(id));
            row.body = QStringLiteral("first correction");
            row.isEdited = true;
            row.editedAt = row.timestamp + 1000;
            await(rig.db->upsertMessage(row));
        }
        rig.start();
        rig.open(kAnna);
        shapeWindow(rig, shape);
        const QStringList before = rig.ids();
        QVERIFY(before.contains(id));
        if (correctedBefore)
            QCOMPARE(rig.window().at(before.indexOf(id)).body, QStringLiteral("first correction"));

        ChatMessage row = *await(rig.db->getByLocalId(id));
        row.body = QStringLiteral("corrected");
        row.isEdited = true;
        row.editedAt = row.timestamp + 5000;
        await(rig.db->upsertMessage(row));
        rig.advance(ChatBloc::kWatchDebounce.count());

        // A correction keeps the row's place: the same ids in the same order, with no second row
        // for the corrected text.
        QCOMPARE(rig.ids(), before);
        const ChatMessage &shown = rig.window().at(before.indexOf(id));
        QCOMPARE(shown.body, QStringLiteral("corrected"));
        QVERIFY(shown.isEdited);
        // A neighbouring row is checked as a counterpart, to show that the edited mark went to the
        // target alone. It is row 0, or row 1 when the target itself is the newest.
        QCOMPARE(rig.window().at(before.indexOf(id) == 0 ? 1 : 0).isEdited, false);
    }

    // An own message the window holds past the newest rows the store watch follows: what the
    // store records of its delivery shows, however it came (the server's acknowledgement, a
    // failure, a marker's read-through from the archive), in the window as it stands and in one
    // re-centred on a search hit, during a sync at its end.
    void ownMarksPastTheWatchedRowsShow_data()
    {
        // The numbers are delivery states: 0 sending, 1 sent, 2 displayed, 3 failed. Going from 3
        // back to 0 is a legitimate step when a message is sent again, so a window that accepted
        // only rising states would get that row wrong.
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after"); // 2 is brought by a marker of a newer own message
        QTest::addColumn<bool>("searchHit");
        QTest::addColumn<bool>("syncing");
        QTest::newRow("acknowledged by the server") << 0 << 1 << false << false;
        QTest::newRow("failed") << 0 << 3 << false << false;
        QTest::newRow("sent again after failing") << 3 << 0 << false << false;
        QTest::newRow("read through by a later marker") << 1 << 2 << false << false;
        QTest::newRow("read through, around a search hit") << 1 << 2 << true << false;
        QTest::newRow("read through during a sync, shown at its end") << 1 << 2 << false << true;
    }
    void ownMarksPastTheWatchedRowsShow()
    {
        QFETCH(int, before);
        QFETCH(int, after);
        QFETCH(bool, searchHit);
        QFETCH(bool, syncing);
        const int own = searchHit ? 100 : 15; // past the newest 40 of 300 or 60
        const QString ownId = QStringLiteral("m%1").arg(own);
        QList<ChatMessage> rows = history(kAnna, 1, searchHit ? 300 : 60);
        // The history row is replaced by an own message with the same local id, body, time and
        // stanza id. It therefore takes the same place in the window, and the row counts the test
        // relies on stay as they are.
        for (ChatMessage &m : rows) {
            if (m.localId == ownId) {
                ChatMessage mine = sent(kAnna, ownId, m.body, m.timestamp);
                mine.stanzaId = m.stanzaId;
                mine.deliveryStatus = before;
                m = mine;
            }
        }
        // At kT0 + 400000 this message is newer than m300, the newest that history() makes here,
        // which stands at kT0 + 300000. A marker with its time therefore covers the older own row
        // as well.
        ChatMessage marked = sent(kAnna, QStringLiteral("own-new"), QStringLiteral("newest"), kT0 + 400000);
        marked.deliveryStatus = 1;
        rows << marked;
        BlocRig rig;
        rig.storeBatch(rows);
        rig.start();
        rig.open(kAnna);
        if (searchHit) {
            await(rig.bloc->revealSearchHit(ownId));
            rig.settle();
            QVERIFY(rig.bloc->isDetached());
        }
        // -1 means that the row is not in the window. It is none of the delivery states, so a lost
        // row fails the comparison instead of passing for a message still being sent, which is 0.
        const auto shown = [&rig, &ownId] {
            for (const ChatMessage &m : rig.window()) {
                if (m.localId == ownId)
                    return m.deliveryStatus;
            }
            return -1;
        };
        QCOMPARE(shown(), before);
        if (syncing)
            rig.service->beginSync();

        // A read-through names only the time of the newer message, and the store marks the older
        // own rows by itself. In the other cases the test writes the one row. The window must
        // follow both, though the read-through never hands the bloc the row concerned.
        if (after == DeliveryStatus::kDisplayed) {
            await(rig.db->markOutgoingReadThrough(kAnna, marked.timestamp));
        } else {
            ChatMessage changed = *await(rig.db->getByLocalId(ownId));
            changed.deliveryStatus = after;
            await(rig.db->upsertMessage(changed));
        }
        rig.advance(ChatBloc::kWatchDebounce.count());
        if (syncing) {
            QCOMPARE(shown(), before);
            rig.service->endSync();
            rig.settle();
        }
        QCOMPARE(shown(), after);
    }

    void scrollingParksRowChangesButNotContent()
    {
        BlocRig rig;
        rig.storeBatch(history(kAnna, 1, 60));
        rig.start();
        rig.open(kAnna);
        const ChatState before = rig.state();
        rig.bloc->setListScrolling(true);

        // The edit changes a row's text but neither adds nor moves a row, so it may show in the
        // middle of scrolling, and the messages epoch stays.
        ChatMessage edited = rig.window().first();
        edited.body = QStringLiteral("corrected");
        rig.store({edited});
        rig.advance(ChatBloc::kWatchDebounce.count());
        QCOMPARE(rig.window().first().body, QStringLiteral("corrected"));
        QCOMPARE(rig.state().messagesEpoch, before.messagesEpoch);

        // A new row would shift the list under the reader's hand. It stays out although the
        // debounce period is over, and m60 remains on top until scrolling ends.
        rig.store({newer(kAnna, 61)});
        rig.advance(ChatBloc::kWatchDebounce.count());
        QCOMPARE(rig.window().first().localId, QStringLiteral("m60"));

        rig.bloc->setListScrolling(false);
        rig.settle();
        QCOMPARE(rig.window().first().localId, QStringLiteral("m61"));
        // Exactly one step for the whole test: the parked arrival counts when it goes out, and the
        // edit shown earlier does not.
        QCOMPARE(rig.state().messagesEpoch, before.messagesEpoch + 1);
    }

    // A page that joins while the list scrolls is kept when the arrival parked meanwhile goes out.
    void aPageJoiningWhileScrollingSurvivesTheParkedArrival()
    {
        BlocRig rig;
        rig.storeBatch(history(kAnna, 1, 120));
        rig.start();
        rig.open(kAnna);
        rig.bloc->setListScrolling(true);
        // m121 is parked before the older page is asked for, so its result was computed for a
        // window of 50 rows. When scrolling ends it has to be merged into the window as it is
        // then, with 90 rows; putting the earlier result in place would throw the page away.
        rig.store({newer(kAnna, 121)});
        rig.advance(ChatBloc::kWatchDebounce.count());
        rig.bloc->dispatch(LoadOlderMessages{});
        rig.settle();
        QCOMPARE(rig.window().size(), 90);

        rig.bloc->setListScrolling(false);
        rig.settle();
        QCOMPARE(rig.window().size(), 91);
        QCOMPARE(rig.window().first().localId, QStringLiteral("m121"));
        QCOMPARE(rig.window().last().localId, QStringLiteral("m31"));
    }

    void recentWindowsAreRememberedEightByFifty()
    {
        BlocRig rig;
        QStringList chats;
        // Nine chats are one more than the eight that are remembered, and 120 messages in each are
        // more than the 50 rows kept of one. Both limits are thus passed.
        for (int c = 1; c <= 9; ++c) {
            chats << QStringLiteral("c%1@home.example").arg(c);
            rig.storeBatch(history(chats.last(), 1, 120));
        }
        rig.start();
        for (const QString &chat : chats)
            rig.open(chat);
        // Newer messages while those chats are closed: a remembered window shows first as it
        // was, a forgotten chat shows its newest page straight away.
        for (const QString &chat : {chats[0], chats[1]})
            rig.storeBatch(history(chat, 121, 121));

        // This returns the rows of the first state that shows the chat, before the store's newer
        // rows have been added. The spy is cleared first so that the chat's earlier opening is not
        // found instead. If the chat is not published at all, the empty list fails the size check.
        const auto shownAtOnce = [&rig](const QString &chat) {
            rig.spy->clear();
            rig.open(chat);
            for (const ChatState &s : rig.published()) {
                if (s.activeChatJid == chat)
                    return *s.activeMessages;
            }
            return QList<ChatMessage>();
        };
        const QList<ChatMessage> second = shownAtOnce(chats[1]);
        QCOMPARE(second.size(), 50);
        QCOMPARE(second.first().localId, QStringLiteral("m120"));
        // 50 rows from m120 down end at m71. m121, stored while the chat was closed, is missing
        // from this first showing and is on top by the time the opening has settled.
        QCOMPARE(second.last().localId, QStringLiteral("m71"));
        QCOMPARE(rig.window().first().localId, QStringLiteral("m121"));
        // The ninth chat pushed out the one remembered longest ago.
        const QList<ChatMessage> first = shownAtOnce(chats[0]);
        QCOMPARE(first.size(), 50);
        QCOMPARE(first.first().localId, QStringLiteral("m121"));
        QCOMPARE(rig.window().size(), 50);
    }

    // ---- opening a chat --------------------------------------------------------------------------

    // The writes an open makes (the chat read, the chat last open, the read marker) wait until
    // the views have the chat's rows on screen; a bloc closed by then makes none.
    void openingWritesWaitForTheRowsOnScreen_data()
    {
        QTest::addColumn<bool>("closedFirst");
        QTest::newRow("the rows are shown") << false;
        QTest::newRow("closed before they are shown") << true;
    }
    void openingWritesWaitForTheRowsOnScreen()
    {
        QFETCH(bool, closedFirst);
        BlocRig rig;
        rig.storeUnread(kAnna, 1, 3);
        std::vector<std::function<void()>> held;
        rig.start();
        // The hook collects the callbacks instead of running them, so the test itself decides when
        // the rows count as being on screen. Everything checked up to the loop below describes the
        // time before that moment.
        rig.bloc->setAfterShown([&held](QObject *, std::function<void()> then) { held.push_back(std::move(then)); });
        rig.open(kAnna);

        // The rows are already in the state here, while the store still has no chat last open and
        // counts 3 unread. The opening is thus complete for the reader without having written any
        // of this.
        QCOMPARE(rig.ids().first(), QStringLiteral("m3"));
        QVERIFY(!held.empty());
        QCOMPARE(await(rig.db->lastActiveChat()), std::nullopt);
        QCOMPARE(await(rig.db->getSession(kAnna))->unreadCount, 3);
        // The callbacks already exist when the bloc closes and are run afterwards all the same.
        // They have to notice the closing themselves, since nobody takes them back from the views.
        if (closedFirst)
            await(rig.bloc->close());
        // std::exchange empties `held` before the first call. A callback that registers another
        // one then adds it to the new, empty vector, and not to the one this loop is walking
        // through.
        for (const std::function<void()> &then : std::exchange(held, {}))
            then();
        // The read marker has a delay of its own after the rows are shown. Without this step its
        // absence in the closed case would prove nothing.
        rig.advance(ChatBloc::kReadMarkerDelay.count());

        QCOMPARE(await(rig.db->lastActiveChat()) == kAnna, !closedFirst);
        QCOMPARE(await(rig.db->getSession(kAnna))->unreadCount, closedFirst ? 3 : 0);
        QCOMPARE(rig.service->calls.contains(QStringLiteral("markRead ") + kAnna + QStringLiteral(" m3")),
                 !closedFirst);
    }

    // Reading ahead what an open reads shows and writes nothing: no state goes out, the chat
    // stays unread and unopened, and the chat opened afterwards shows its own rows.
    void readingAheadChangesNothing()
    {
        BlocRig rig;
        rig.storeUnread(kAnna, 1, 3);
        rig.storeBatch(history(kBob, 1, 2));
        rig.start();
        const qsizetype published = rig.spy->count();

        rig.bloc->warmChatOpen();
        rig.settle();

        // Beyond the number of states, the checks below go through the places where an opening
        // leaves traces: the active chat, the service's active conversations, the chat last open
        // and the unread count. Bob is then opened to make sure that nothing read ahead from
        // Anna's chat ends up in his window.
        QCOMPARE(rig.spy->count(), published);
        QVERIFY(!rig.bloc->state().activeChatJid);
        QVERIFY(rig.service->activeConversations.isEmpty());
        QCOMPARE(await(rig.db->lastActiveChat()), std::nullopt);
        QCOMPARE(await(rig.db->getSession(kAnna))->unreadCount, 3);
        rig.open(kBob);
        QCOMPARE(rig.ids(), (QStringList{QStringLiteral("m2"), QStringLiteral("m1")}));
    }

    void readMarkerAfterTheDelay_data()
    {
        QTest::addColumn<int>("interruption"); // 0 none, 1 closed, 2 another chat opened
        QTest::addColumn<bool>("marked");
        QTest::newRow("the chat stays open for 400 ms") << 0 << true;
        QTest::newRow("closed within 400 ms") << 1 << false;
        QTest::newRow("another chat opened within 400 ms") << 2 << false;
    }
    void readMarkerAfterTheDelay()
    {
        QFETCH(int, interruption);
        QFETCH(bool, marked);
        BlocRig rig;
        QList<ChatMessage> rows = history(kAnna, 1, 5);
        for (ChatMessage &m : rows)
            m.isRead = false;
        rig.storeBatch(rows);
        // The newest row of the chat is an own message at kT0 + 9000, above m5 at kT0 + 5000. The
        // marker must skip it and name m5, the newest message received.
        rig.store({sent(kAnna, QStringLiteral("out1"), QStringLiteral("mine"), kT0 + 9000)});
        rig.storeBatch(history(kBob, 1, 2));
        rig.start();

        SelectChat select;
        select.jid = kAnna;
        rig.bloc->dispatch(select);
        rig.settle();
        // One millisecond before the delay ends nothing may have been marked. The calls are joined
        // into one text because contains() on a list compares whole entries, while here any entry
        // starting with "markRead" would be wrong.
        rig.advance(399);
        QVERIFY(!rig.service->calls.join(u'\n').contains(QStringLiteral("markRead")));
        if (interruption == 1) {
            rig.bloc->dispatch(CloseChat{});
        } else if (interruption == 2) {
            SelectChat other;
            other.jid = kBob;
            rig.bloc->dispatch(other);
            rig.settle();
        }
        // This millisecond completes the 400 since the opening. The 400 that follow cover the
        // delay of the chat opened second, so that a marker for Anna set off by Bob's timer would
        // be caught too.
        rig.advance(1);
        rig.advance(400);

        QCOMPARE(rig.service->calls.contains(QStringLiteral("markRead ") + kAnna + QStringLiteral(" m5")), marked);
        QCOMPARE(await(rig.db->unreadIncoming(kAnna)).isEmpty(), marked);
    }

    // The views say the open chat cannot be seen (the window minimised, say): opening it reads
    // nothing, the service is told so that what arrives stays unread, and coming into sight reads
    // the chat as opening it would have.
    void aChatOutOfSightIsReadOnceInSight()
    {
        BlocRig rig;
        QList<ChatMessage> rows = history(kAnna, 1, 5);
        for (ChatMessage &m : rows)
            m.isRead = false;
        rig.storeBatch(rows);
        // The unread count of the conversation is set separately from the unread rows. Both are
        // checked later, as reading the chat has to clear the one and the other.
        await(rig.db->bumpSessionActivity(kAnna, kT0 + 5000, 5));
        rig.start();
        rig.bloc->setChatInSight(false);
        QCOMPARE(rig.service->sight, QList<bool>{false});

        rig.open(kAnna);
        // Twice the delay passes, so the missing marker is held back by the chat being out of
        // sight and not merely still waiting.
        rig.advance(ChatBloc::kReadMarkerDelay.count() * 2);
        QVERIFY(!rig.service->calls.join(u'\n').contains(QStringLiteral("markRead")));
        QCOMPARE(await(rig.db->unreadIncoming(kAnna)).size(), 5);
        QCOMPARE(await(rig.db->getSession(kAnna))->unreadCount, 5);

        rig.bloc->setChatInSight(true);
        rig.settle();
        rig.advance(ChatBloc::kReadMarkerDelay.count());
        // The service hears each change of sight once, in order. Opening the chat in between adds
        // no entry of its own.
        QCOMPARE(rig.service->sight, (QList<bool>{false, true}));
        QVERIFY(rig.service->calls.contains(QStringLiteral("markRead ") + kAnna + QStringLiteral(" m5")));
        QVERIFY(await(rig.db->unreadIncoming(kAnna)).isEmpty());
        QCOMPARE(await(rig.db->getSession(kAnna))->unreadCount, 0);
    }

    void catchUpAfterOpening_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::newRow("nothing stored: the newest two pages, all time covered") << false;
        QTest::newRow("messages stored: everything since the newest") << true;
    }
    void catchUpAfterOpening()
    {
        QFETCH(bool, stored);
        BlocRig rig;
        // Both cases leave a conversation to open: one with m1..m10, the other with a bare
        // activity time and no message. The archive holds m1..m130 either way.
        if (stored)
            rig.storeBatch(history(kAnna, 1, 10));
        else
            await(rig.db->bumpSessionActivity(kAnna, kT0));
        rig.service->archive[kAnna] = history(kAnna, 1, 130);
        rig.start();
        // The time is taken before the opening, so covers(..., now) below asks for a record that
        // reaches at least up to the moment the chat was opened.
        const qint64 now = rig.clock.nowMs();
        rig.open(kAnna);

        // (With messages stored, a hole fill below the newest follows; it is tested on its own.)
        QVERIFY(!rig.service->historyRequests.isEmpty());
        const ArchiveHistoryRequest request = rig.service->historyRequests.first();
        QCOMPARE(request.chatJid, std::optional<QString>(kAnna));
        QVERIFY(!request.until);
        const MamCursor cursor = await(rig.db->getMamCursor(kAnna));
        // With m10 as the newest stored, the request starts at its time, kT0 + 10000, and has no
        // page limit, because a limit could leave a gap above m10. The store ends up with 130
        // messages, so the rows it already had were not stored twice.
        if (stored) {
            const qint64 latest = kT0 + 10 * 1000;
            QCOMPARE(request.since, std::optional<QString>(ArchiveSync::isoUtc(latest)));
            QVERIFY(!request.maxPages);
            QVERIFY(cursor.covers(latest, now));
            QCOMPARE(cursor.tailTs, std::optional<qint64>(latest));
            QCOMPARE(await(rig.db->messageCount(kAnna)), 130);
        } else {
            QVERIFY(!request.since);
            QCOMPARE(request.maxPages, std::optional<int>(2));
            // The whole time counts as covered although only the newest 100 of 130 messages came.
            // That keeps the rest from being taken for a hole to be filled at once; that older
            // messages exist is recorded by archiveComplete staying false.
            QVERIFY(cursor.covers(0, now));
            QVERIFY(!cursor.archiveComplete); // 130 do not fit in two pages
            QCOMPARE(await(rig.db->messageCount(kAnna)), 100);
        }
        // What the catch-up stored reaches the window through the watch.
        rig.advance(ChatBloc::kWatchDebounce.count());
        QCOMPARE(rig.window().first().localId, QStringLiteral("m130"));
    }

    void aHoleIsFilledFromTheServer()
    {
        BlocRig rig;
        const QList<ChatMessage> older = history(kAnna, 1, 10);
        const QList<ChatMessage> gap = history(kAnna, 11, 15);
        const QList<ChatMessage> recent = history(kAnna, 16, 25);
        rig.storeBatch(older + recent);
        rig.service->archive[kAnna] = older + gap + recent;
        // Two covered stretches, m1..m10 and m16..m25, leave the time between kT0 + 10000 and kT0
        // + 16000 open. Without this cursor the store could not tell a real pause in the
        // conversation from messages it has not fetched.
        MamCursor cursor;
        cursor.addCover(older.first().timestamp, older.last().timestamp);
        cursor.addCover(recent.first().timestamp, recent.last().timestamp);
        await(rig.db->setMamCursor(kAnna, cursor));
        rig.start();
        const qint64 now = rig.clock.nowMs();
        rig.open(kAnna);

        // The catch-up first, then one page for the stretch no request has covered.
        QCOMPARE(rig.service->historyRequests.size(), 2);
        // The fill is bounded on both sides by the rows next to the hole, m10 and m16, and limited
        // to one page. Afterwards the window has 10 + 5 + 10 rows, and the cover runs without a
        // break from m1 to the time of opening.
        const ArchiveHistoryRequest fill = rig.service->historyRequests[1];
        QCOMPARE(parseIso(fill.since), older.last().timestamp);
        QCOMPARE(parseIso(fill.until), recent.first().timestamp);
        QCOMPARE(fill.maxPages, std::optional<int>(1));
        QCOMPARE(rig.window().size(), 25);
        QVERIFY(rig.ids().contains(QStringLiteral("m13")));
        QVERIFY(await(rig.db->getMamCursor(kAnna)).covers(older.first().timestamp, now));
    }

    void holeScanWaitsForTheEndOfScrolling()
    {
        BlocRig rig;
        const QList<ChatMessage> older = history(kAnna, 1, 10);
        const QList<ChatMessage> recent = history(kAnna, 16, 25);
        rig.storeBatch(older + recent);
        rig.service->archive[kAnna] = older + history(kAnna, 11, 15) + recent;
        rig.start();
        SelectChat select;
        select.jid = kAnna;
        rig.bloc->dispatch(select);
        // Scrolling is switched on between dispatch() and settle(), so it is already on while the
        // rest of the opening runs. The catch-up goes out regardless; only the search for holes
        // waits.
        rig.bloc->setListScrolling(true);
        rig.settle();
        QCOMPARE(rig.service->historyRequests.size(), 1); // the catch-up only

        rig.bloc->setListScrolling(false);
        // The end of scrolling alone sets off the second request; no further action asks for it.
        // m11..m15 then join, which makes 25 rows.
        rig.settle();
        QCOMPARE(rig.service->historyRequests.size(), 2);
        QCOMPARE(rig.window().size(), 25);
    }

    // ---- paging ----------------------------------------------------------------------------------

    void pagingWidensLocallyThenAsksTheServer()
    {
        BlocRig rig;
        rig.storeBatch(history(kAnna, 1, 120));
        // The archive holds 180 messages: the 120 stored ones and 60 older ones numbered from -59
        // to 0.
        rig.service->archive[kAnna] = history(kAnna, -59, 120);
        rig.start();
        rig.open(kAnna);
        QCOMPARE(rig.window().size(), 50);
        QVERIFY(rig.bloc->canLoadOlderHistory());
        // As long as the store has older rows, the server is not on offer. The two flags change
        // places once the window has reached m1, after 50, 90 and 120 rows; the last local page is
        // short, with 30 rows instead of 40.
        QVERIFY(!rig.bloc->canFetchOlderFromServer());

        rig.bloc->dispatch(LoadOlderMessages{});
        rig.settle();
        QCOMPARE(rig.window().size(), 90);
        rig.bloc->dispatch(LoadOlderMessages{});
        rig.settle();
        QCOMPARE(rig.window().size(), 120);
        QVERIFY(!rig.bloc->canLoadOlderHistory());
        QVERIFY(rig.bloc->canFetchOlderFromServer());

        const int requestsBefore = rig.service->historyRequests.size();
        rig.bloc->dispatch(LoadOlderMessages{});
        rig.settle();
        const ArchiveHistoryRequest older = rig.service->historyRequests[requestsBefore];
        // The request ends at the time of m1, the oldest row held, and asks for a single page.
        QCOMPARE(parseIso(older.until), kT0 + 1000);
        QCOMPARE(older.maxPages, std::optional<int>(1));
        QCOMPARE(rig.window().size(), 145); // 25 of the page's rows join the window
        // More of the page was stored than joined the window, so local paging is possible again.
        // The next step must read those rows before it turns to the server once more.
        QVERIFY(rig.bloc->canLoadOlderHistory());

        // The limit of 20 rounds keeps a flag that stays true from hanging the test. The check
        // after the loop then reports it.
        for (int round = 0; round < 20 && rig.bloc->canRequestOlderHistory(); ++round) {
            rig.bloc->dispatch(LoadOlderMessages{});
            rig.settle();
        }
        QVERIFY(!rig.bloc->canRequestOlderHistory());
        QCOMPARE(rig.window().size(), 180);
        QCOMPARE(rig.window().last().localId, QStringLiteral("m-59"));
        QVERIFY(await(rig.db->getMamCursor(kAnna)).archiveComplete);
    }

    // The archive has nothing older than what is stored, and a live message lands while the
    // request is out: the archive is complete all the same, and the list does not ask again.
    void anOlderPageWithNothingOlderCompletesTheArchiveDespiteALiveArrival()
    {
        BlocRig rig;
        rig.storeBatch(history(kAnna, 1, 30));
        rig.service->archive[kAnna] = history(kAnna, 1, 30);
        rig.start();
        rig.open(kAnna);
        QCOMPARE(rig.window().size(), 30);
        QVERIFY(rig.bloc->canFetchOlderFromServer());

        // The live message is stored while the request is out. Judging by whether the store has
        // grown would take m31 for an older row found and leave the archive open, so the list
        // would keep asking for pages that do not exist.
        rig.service->arrivesDuringHistory = history(kAnna, 31, 31).first();
        const int requestsBefore = rig.service->historyRequests.size();
        rig.bloc->dispatch(LoadOlderMessages{});
        rig.settle();
        QCOMPARE(rig.service->historyRequests.size(), requestsBefore + 1);
        QVERIFY(await(rig.db->getMamCursor(kAnna)).archiveComplete);
        QVERIFY(!rig.bloc->canRequestOlderHistory());
    }

    // Opening a chat with nothing stored fills the store from the archive; scrolling up then
    // reads what that stored before it asks the server again.
    void pagingAfterAnEmptyOpenReadsTheStoreFirst()
    {
        BlocRig rig;
        rig.service->archive[kAnna] = history(kAnna, 1, 300);
        rig.start();
        rig.open(kAnna);
        // The opening has made its requests, and the store holds two pages. Any rise above this
        // number during the loop would mean that the server was asked for rows already stored.
        const int requestsAfterOpen = rig.service->historyRequests.size();
        const qint64 stored = await(rig.db->messageCount(kAnna));
        QCOMPARE(stored, 2 * qint64(ArchiveSync::kPageSize));
        QVERIFY(rig.window().size() > 0);

        for (int round = 0; round < 10 && rig.window().size() < stored; ++round) {
            rig.bloc->dispatch(LoadOlderMessages{});
            rig.settle();
            QCOMPARE(rig.service->historyRequests.size(), requestsAfterOpen);
        }
        QCOMPARE(rig.window().size(), int(stored));

        // The window now shows all that is stored, so the next step has to go to the server. Its
        // request ends at the oldest row shown, which joins the new page to the rows already
        // there.
        const qint64 oldestShown = rig.window().last().timestamp;
        rig.bloc->dispatch(LoadOlderMessages{});
        rig.settle();
        QCOMPARE(rig.service->historyRequests.size(), requestsAfterOpen + 1);
        QCOMPARE(parseIso(rig.service->historyRequests.last().until), oldestShown);
        QVERIFY(rig.window().size() > int(stored));
    }

    // However far the list pages, the window stays within its limit and without a gap: paging
    // back drops the newest rows, paging forward again drops the oldest, and the page that
    // reaches the newest message ends the detached state and lets arrivals in again.
    void theWindowPagesBothWaysWithinItsLimit()
    {
        // 500 messages beyond the limit force the window to drop rows at its newest end on the way
        // back, and at its oldest end on the way forward.
        constexpr int kStored = ChatBloc::kWindowLimit + 500;
        BlocRig rig;
        rig.storeBatch(history(kAnna, 1, kStored));
        rig.start();
        rig.open(kAnna);
        const auto contiguous = [&rig] { return runsDownWithoutGap(rig.ids()); };
        qint64 pages = rig.state().pageEpoch;
        while (rig.bloc->canLoadOlderHistory()) {
            rig.bloc->dispatch(LoadOlderMessages{});
            rig.settle();
            QVERIFY(rig.window().size() <= ChatBloc::kWindowLimit);
            QVERIFY(contiguous());
            // The counter rises before the comparison, so each page must raise the page epoch by
            // exactly one. It runs on through the second loop, where pages toward the newest rows
            // count in the same way.
            QCOMPARE(rig.state().pageEpoch, ++pages);
        }
        QCOMPARE(rig.window().last().localId, QStringLiteral("m1"));
        QCOMPARE(rig.window().size(), ChatBloc::kWindowLimit);
        QVERIFY(rig.bloc->isDetached());
        QVERIFY(!rig.bloc->canLoadOlderHistory());

        // What arrives far up stays out of the window until it reaches the newest rows.
        rig.store({newer(kAnna, kStored + 1)});
        rig.advance(ChatBloc::kWatchDebounce.count());
        // The window holds m1 up to the number of the limit, and its head stays there. The arrival
        // is only counted, in newerBeyondWindow, since adding it on top would leave a gap of some
        // 500 messages below it.
        QCOMPARE(rig.window().first().localId, QStringLiteral("m%1").arg(ChatBloc::kWindowLimit));
        QCOMPARE(rig.state().newerBeyondWindow, 1);

        while (rig.bloc->canLoadNewerHistory()) {
            rig.bloc->loadNewerMessages();
            rig.settle();
            QVERIFY(rig.window().size() <= ChatBloc::kWindowLimit);
            QVERIFY(contiguous());
            QCOMPARE(rig.state().pageEpoch, ++pages);
        }
        // The arrival that was counted before now stands at the head, read in as part of the last
        // page. With the window attached again the count is back to zero, and the oldest rows,
        // dropped on the way, can be paged in once more.
        QVERIFY(!rig.bloc->isDetached());
        QCOMPARE(rig.state().newerBeyondWindow, 0);
        QCOMPARE(rig.window().first().localId, QStringLiteral("m%1").arg(kStored + 1));
        QCOMPARE(rig.window().size(), ChatBloc::kWindowLimit);
        QVERIFY(rig.bloc->canLoadOlderHistory());

        rig.store({newer(kAnna, kStored + 2)});
        rig.advance(ChatBloc::kWatchDebounce.count());
        QCOMPARE(rig.window().first().localId, QStringLiteral("m%1").arg(kStored + 2));
        // An arrival in the attached window shows up at the head and leaves the page epoch alone,
        // so a view does not mistake it for a page.
        QCOMPARE(rig.state().pageEpoch, pages);
    }

    // Archived messages often share a second: a page edge inside such a run skips and repeats
    // none of them.
    void pagesAcrossSharedTimesMissNothing()
    {
        QList<ChatMessage> batch = history(kAnna, 1, 150);
        // Whole-number division puts seven messages on one time: m98..m104 all get kT0 + 14000.
        // The first page of 50 ends at m101, in the middle of that run. A next page asking for
        // strictly older times would skip m98..m100, and one that included the shared time without
        // comparing ids would repeat m101.
        for (ChatMessage &m : batch)
            m.timestamp = kT0 + (m.localId.mid(1).toInt() / 7) * 1000;
        BlocRig rig;
        rig.storeBatch(batch);
        rig.start();
        rig.open(kAnna);
        while (rig.bloc->canLoadOlderHistory()) {
            rig.bloc->dispatch(LoadOlderMessages{});
            rig.settle();
        }
        const QStringList ids = rig.ids();
        // The size and the number of different ids are both needed: one row lost and another
        // doubled would still add up to 150.
        QCOMPARE(ids.size(), 150);
        QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), 150);
    }

    // Messages of one second show in the order the server gave them, whatever their ids: in the
    // first page, paged back through the store and then the archive (page edges inside a
    // second), and as they arrive.
    void sameSecondMessagesKeepServerOrder()
    {
        // m1..m150, seven to a second; their ids sort otherwise ("m10" before "m9").
        QList<ChatMessage> all = history(kAnna, 1, 150);
        for (ChatMessage &m : all)
            m.timestamp = kT0 + (m.localId.mid(1).toInt() / 7) * 1000;
        BlocRig rig;
        // m105..m150 are stored; the archive pages back from there, and its first page of 50
        // ends inside a second (m62 and m61).
        rig.storeBatch(all.mid(104));
        // The archive gets all 150 messages in server order, including the 46 already stored. What
        // it returns has to fall into place among the stored rows by that order, as the times
        // alone do not decide it.
        rig.service->archive.insert(kAnna, all);
        rig.start();
        rig.open(kAnna);
        QCOMPARE(rig.ids().value(0), QStringLiteral("m150"));
        QVERIFY2(runsDownWithoutGap(rig.ids()), qPrintable(rig.ids().join(u' ')));
        for (int round = 0; round < 20 && rig.bloc->canRequestOlderHistory(); ++round) {
            rig.bloc->dispatch(LoadOlderMessages{});
            rig.settle();
            // The order is checked after each page and not just at the end, so a wrong order that
            // a later page would put right is caught as well. The message prints the ids, which
            // shows where the run breaks.
            QVERIFY2(runsDownWithoutGap(rig.ids()), qPrintable(rig.ids().join(u' ')));
        }
        QVERIFY(!rig.bloc->canRequestOlderHistory());
        QCOMPARE(rig.ids().size(), 150);
        QCOMPARE(rig.window().last().localId, QStringLiteral("m1"));

        // Live messages in the newest second come after the archived ones of that second.
        ChatMessage late = received(kAnna, QStringLiteral("m0151"), QStringLiteral("late"), all.last().timestamp);
        // As text "m0151" sorts before "m150", and both have the same time. Ordering by id would
        // put the late message below, so finding it on top shows that the order of arrival
        // decides.
        rig.store({late});
        rig.advance(ChatBloc::kWatchDebounce.count());
        QCOMPARE(rig.ids().mid(0, 2), QStringList({QStringLiteral("m0151"), QStringLiteral("m150")}));
    }

    // A window paged far back re-centres on a hit newer than its head instead of taking the hit
    // alone and leaving a gap.
    void aHitBeyondAPagedBackWindowRecentres()
    {
        constexpr int kStored = ChatBloc::kWindowLimit + 200;
        BlocRig rig;
        openAndPageBackToTheStart(rig, kStored);
        QVERIFY(rig.bloc->isDetached());
        // After paging back, the window reaches up to the number of the limit. The hit lies 190
        // messages above that, with rows in between that the window does not hold.
        const QString hit = QStringLiteral("m%1").arg(kStored - 10);
        QVERIFY(!rig.ids().contains(hit));

        await(rig.bloc->revealSearchHit(hit));
        rig.settle();
        const QStringList ids = rig.ids();
        QVERIFY(ids.contains(hit));
        // The size check belongs to the one after it: a window with nothing but the hit would pass
        // as free of gaps. The window also stays detached, although the hit is only ten messages
        // below the newest.
        QVERIFY(ids.size() > 1);
        QVERIFY(runsDownWithoutGap(ids));
        QVERIFY(rig.bloc->isDetached());
    }

    void searchHits_data()
    {
        // The opening shows m300..m251. m270 is inside, so the window keeps its 50 rows. m221 is
        // 30 rows further back, and joining the rows between gives m300..m221, which is 80. m100
        // is too far for that, so the window leaves the newest rows and holds 61 around the hit.
        QTest::addColumn<int>("hit");
        QTest::addColumn<bool>("detached");
        QTest::addColumn<int>("windowSize");
        QTest::newRow("in the window: only a scroll request") << 270 << false << 50;
        QTest::newRow("30 rows back: the rows between join the window") << 221 << false << 80;
        QTest::newRow("far back: the window re-centres on it") << 100 << true << 61;
    }
    void searchHits()
    {
        QFETCH(int, hit);
        QFETCH(bool, detached);
        QFETCH(int, windowSize);
        BlocRig rig;
        rig.storeBatch(history(kAnna, 1, 300));
        rig.start();
        rig.open(kAnna);
        const ChatState before = rig.state();
        const QString id = QStringLiteral("m%1").arg(hit);

        await(rig.bloc->revealSearchHit(id));
        rig.settle();
        QCOMPARE(rig.bloc->isDetached(), detached);
        QCOMPARE(rig.window().size(), windowSize);
        QVERIFY(rig.ids().contains(id));
        QCOMPARE(rig.state().scrollToLocalId, std::optional<QString>(id));
        // The epoch rises with each request to scroll, also for a row the window already shows, so
        // a view can act on a repeated hit that leaves scrollToLocalId the same.
        QCOMPARE(rig.state().scrollToEpoch, before.scrollToEpoch + 1);
        // The list stays the same only for the hit that was already in the window, the one case in
        // which its size remains 50. The two others have to publish a new one.
        QCOMPARE(rig.state().activeMessages == before.activeMessages, windowSize == 50);

        // Back to the newest: a window that left them comes back to the newest 50.
        await(rig.bloc->returnToLatest());
        rig.settle();
        QVERIFY(!rig.bloc->isDetached());
        if (detached) {
            QCOMPARE(rig.window().size(), 50);
            QCOMPARE(rig.window().first().localId, QStringLiteral("m300"));
        }
    }

    void searchHitInAnotherChatIsIgnored()
    {
        BlocRig rig;
        rig.storeBatch(history(kAnna, 1, 60));
        rig.store({sent(kBob, QStringLiteral("bob-1"), QStringLiteral("x"), kT0)});
        rig.start();
        rig.open(kAnna);
        const ChatState before = rig.state();
        await(rig.bloc->revealSearchHit(QStringLiteral("bob-1")));
        rig.settle();
        // The whole state is compared, so neither a scroll request nor an epoch may change because
        // of a row that belongs to another conversation.
        QCOMPARE(rig.state(), before);
    }

    // ---- sending ---------------------------------------------------------------------------------

    void sendsClearTheComposerTargets_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("stored and attempted: the targets clear") << false;
        QTest::newRow("storing fails: the caller hears it and the targets stay") << true;
    }
    void sendsClearTheComposerTargets()
    {
        QFETCH(bool, fails);
        BlocRig rig;
        rig.storeBatch(history(kAnna, 1, 3));
        rig.start();
        rig.open(kAnna);
        const ChatMessage target = rig.window().first();
        // Replying and editing are both set, so that a single send shows what becomes of each.
        rig.bloc->dispatch(ReplyMessage{target});
        rig.bloc->dispatch(StartEdit{target});
        rig.service->failSends = fails;

        bool threw = false;
        // A failure comes out of await() as an exception, just as the composer would receive it.
        // The checks below use `fails` for all three results: the exception, the reply target and
        // the edit target go together, so the person can try again without choosing the message
        // anew.
        try {
            await(rig.bloc->submitMessage(QStringLiteral("hello"), target.stanzaId));
        } catch (const std::exception &) {
            threw = true;
        }
        QCOMPARE(threw, fails);
        QCOMPARE(bool(rig.state().replyingTo), fails);
        QCOMPARE(bool(rig.state().editingMessage), fails);
        QCOMPARE(rig.service->calls.contains(QStringLiteral("send ") + kAnna + QStringLiteral(" hello")), !fails);
    }

    void notificationReplyLeavesTheOpenComposerAlone()
    {
        BlocRig rig;
        rig.storeBatch(history(kAnna, 1, 3));
        rig.start();
        rig.open(kAnna);
        rig.bloc->dispatch(ReplyMessage{rig.window().first()});
        // The reply names its own recipient, as one written in a notification does, while Anna's
        // chat is open with a reply begun. It has to go to Bob and leave her composer untouched.
        SendMessage reply;
        reply.text = QStringLiteral("on my way");
        reply.jid = kBob;
        rig.bloc->dispatch(reply);
        rig.settle();
        QVERIFY(rig.service->calls.contains(QStringLiteral("send ") + kBob + QStringLiteral(" on my way")));
        QVERIFY(rig.state().replyingTo);

        // Text made of spaces only is not sent. The count stays at one, which is the reply to Bob.
        SendMessage blank;
        blank.text = QStringLiteral("   ");
        rig.bloc->dispatch(blank);
        rig.settle();
        QCOMPARE(rig.service->calls.filter(QStringLiteral("send ")).size(), 1);
    }

    // ---- the conversation list, nudges and notifications -------------------------------------------

    void conversationListLeadsWithTheOwnChat()
    {
        BlocRig rig;
        rig.store({sent(kMe, QStringLiteral("note"), QStringLiteral("to self"), kT0)});
        rig.storeBatch(history(kAnna, 1, 2));
        rig.storeBatch(history(kBob, 5, 6));
        // The deletion time, kT0 + 10000, lies after Bob's last message at kT0 + 6000, so nothing
        // newer brings his conversation back into the list. The own note at kT0 is older than
        // Anna's messages, yet its chat comes first.
        await(rig.db->markConversationDeleted(kBob, kT0 + 10000, std::nullopt));
        rig.start();
        QStringList order;
        for (const ChatSession &session : *rig.state().sessions)
            order << session.remoteJid;
        // Bob's row still exists, but his conversation is marked deleted.
        QCOMPARE(order, (QStringList{kMe, kAnna}));
        QCOMPARE(rig.state().ownJid, std::optional<QString>(kMe));
    }

    void openChatRemovedFromTheStoreCloses()
    {
        BlocRig rig;
        rig.storeBatch(history(kAnna, 1, 3));
        rig.storeBatch(history(kBob, 1, 3));
        rig.start();
        rig.open(kAnna);
        // The chat is deleted in the store directly, without an action to the bloc. The bloc has
        // to notice from the store that its open chat has gone, and then close it as CloseChat
        // does, down to telling the service.
        await(rig.db->deleteChat(kAnna));
        rig.settle();
        QVERIFY(!rig.state().activeChatJid);
        QVERIFY(rig.window().isEmpty());
        QVERIFY(rig.service->calls.contains(QStringLiteral("gone ") + kAnna));
    }

    void selectingTheOpenChatOnlyTakesTheFeedbackPack()
    {
        BlocRig rig;
        rig.storeBatch(history(kAnna, 1, 3));
        rig.start();
        rig.open(kAnna);
        const ChatState before = rig.state();
        const int requests = rig.service->historyRequests.size();
        // The same jid is selected again, this time with a draft and a log file. The two are taken
        // over, while the window, its epoch and the archive requests stay as they were, so the
        // chat is not opened a second time.
        SelectChat again;
        again.jid = kAnna;
        again.draft = QStringLiteral("Report: ");
        again.logPath = QStringLiteral("/tmp/varnel-log.txt");
        rig.bloc->dispatch(again);
        rig.settle();
        QCOMPARE(rig.state().composerSeed, again.draft);
        QCOMPARE(rig.state().feedbackLogPath, again.logPath);
        QCOMPARE(rig.state().messagesEpoch, before.messagesEpoch);
        QCOMPARE(rig.state().activeMessages, before.activeMessages);
        QCOMPARE(rig.service->historyRequests.size(), requests);

        // Each has its own action, because the composer and the log file are used up separately.
        // The check follows without settle(), so both must be cleared by the time dispatch()
        // returns.
        rig.bloc->dispatch(ClearComposerSeed{});
        rig.bloc->dispatch(ClearFeedbackLog{});
        QVERIFY(!rig.state().composerSeed && !rig.state().feedbackLogPath);
    }

    void nudges_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("archived");
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("viewport");
        // The first row also tests how a nudge is recognised: spaces around the text and capital
        // letters do not matter, and the sender's resource is cut off before comparing with the
        // open chat. The asterisks do matter, as the last row with a plain "nudge" shows.
        QTest::newRow("from the open chat: the view shakes") << kAnna + "/phone"
                                                             << " *NUDGE* " << false << 1 << 1;
        QTest::newRow("from another chat: only the signal") << kBob << "*nudge*" << false << 1 << 0;
        QTest::newRow("replayed from the archive") << kAnna << "*nudge*" << true << 0 << 0;
        QTest::newRow("an ordinary message") << kAnna << "nudge" << false << 0 << 0;
    }
    void nudges()
    {
        QFETCH(QString, from);
        QFETCH(QString, body);
        QFETCH(bool, archived);
        QFETCH(int, signal);
        QFETCH(int, viewport);
        BlocRig rig;
        rig.storeBatch(history(kAnna, 1, 2));
        rig.start();
        rig.open(kAnna);
        const ChatState before = rig.state();
        XmppEvent event(XmppEventType::message);
        event.jid = from;
        event.body = body;
        event.fromArchive = archived;
        rig.service->emitEvent(event);
        rig.settle();
        // The two epochs are separate because they serve different cases: the signal rises for a
        // live nudge from any chat, the viewport's only when the chat it comes from is the open
        // one.
        QCOMPARE(rig.state().nudgeSignalEpoch - before.nudgeSignalEpoch, signal);
        QCOMPARE(rig.state().nudgeViewportEpoch - before.nudgeViewportEpoch, viewport);
        if (signal)
            QCOMPARE(rig.state().nudgeSignalJid, std::optional<QString>(bareJid(from)));
    }

    void notifications_data()
    {
        // The column "shown" lists the notifications expected, with an empty text for none. Being
        // the open chat silences a message only while the window is focused. The custom style goes
        // to the app itself unless the window is known to be hidden, so no answer counts like
        // visible.
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("kind"); // "", "own", "archived", "edit", "nudge"
        QTest::addColumn<bool>("muted");   // bob's conversation is muted
        QTest::addColumn<bool>("focused");
        QTest::addColumn<bool>("custom");
        QTest::addColumn<int>("visible"); // -1: the test gives no answer
        QTest::addColumn<QString>("shown");
        QTest::newRow("open chat, focused window") << kAnna << "" << false << true << true << 1 << "";
        QTest::newRow("open chat, window not focused") << kAnna << "" << false << false << false << 1 << "system";
        QTest::newRow("open chat, unfocused, custom, visible")
            << kAnna << "" << false << false << true << 1 << "in-app";
        QTest::newRow("another chat, custom style, window visible")
            << kBob << "" << false << true << true << 1 << "in-app";
        QTest::newRow("another chat, custom style, window hidden")
            << kBob << "" << false << true << true << 0 << "system";
        QTest::newRow("another chat, custom style, no answer") << kBob << "" << false << true << true << -1 << "in-app";
        QTest::newRow("another chat, native style") << kBob << "" << false << true << false << 1 << "system";
        QTest::newRow("own message from another device") << kBob << "own" << false << false << true << 1 << "";
        QTest::newRow("archived message") << kBob << "archived" << false << false << true << 1 << "";
        QTest::newRow("correction") << kBob << "edit" << false << false << true << 1 << "";
        QTest::newRow("nudge") << kBob << "nudge" << false << false << true << 1 << "";
        QTest::newRow("muted chat, custom style") << kBob << "" << true << true << true << 1 << "";
        QTest::newRow("muted chat, native style, hidden") << kBob << "" << true << false << false << 0 << "";
    }
    void notifications()
    {
        QFETCH(QString, from);
        QFETCH(QString, kind);
        QFETCH(bool, muted);
        QFETCH(bool, focused);
        QFETCH(bool, custom);
        QFETCH(int, visible);
        QFETCH(QString, shown);
        BlocRig rig;
        rig.storeBatch(history(kAnna, 1, 2));
        // Bob's conversation is stored before the start with a name and its mute setting. Anna has
        // no name of her own, so the title for her falls back to the first part of her address,
        // "anna".
        ChatSession bob;
        bob.remoteJid = kBob;
        bob.displayName = QStringLiteral("Bob Brown");
        bob.isMuted = muted;
        await(rig.db->upsertSession(bob));
        QStringList seen;
        QList<ChatNotification> notes;
        ChatBlocHooks hooks;
        hooks.isWindowFocused = [focused]() -> QCoro::Task<std::optional<bool>> { co_return focused; };
        hooks.useCustomNotifications = [custom] { return custom; };
        // An empty result stands for a platform that cannot say whether the window is visible. It
        // is kept apart from "hidden", which would send the notification to the system.
        hooks.isWindowVisible = [visible]() -> QCoro::Task<std::optional<bool>> {
            if (visible < 0)
                co_return std::nullopt;
            co_return visible == 1;
        };
        hooks.showInApp = [&](const ChatNotification &n) {
            seen << QStringLiteral("in-app");
            notes << n;
        };
        hooks.showSystem = [&](ChatNotification n) -> QCoro::Task<> {
            seen << QStringLiteral("system");
            notes << n;
            co_return;
        };
        rig.start(hooks);
        rig.open(kAnna);
        XmppEvent event(XmppEventType::message);
        // The event carries a resource, and the notification is expected to name the bare address.
        // It also has both an id and an origin id, and the origin id is the one that becomes the
        // key.
        event.jid = from + QStringLiteral("/desk");
        event.body = QStringLiteral("hi there");
        event.id = QStringLiteral("stanza-9");
        event.originId = QStringLiteral("origin-9");
        event.outgoing = kind == QLatin1String("own");
        event.fromArchive = kind == QLatin1String("archived");
        event.isEdit = kind == QLatin1String("edit");
        if (kind == QLatin1String("nudge"))
            event.body = QStringLiteral("*nudge*");
        rig.service->emitEvent(event);
        rig.settle();
        // Joining the list compares the number of notifications too: a message shown twice, or in
        // both styles, would give two names with a comma between them.
        QCOMPARE(seen.join(u','), shown);
        if (!notes.isEmpty()) {
            QCOMPARE(notes.first().jid, from);
            QCOMPARE(notes.first().key, QStringLiteral("origin-9"));
            QCOMPARE(notes.first().title, from == kAnna ? QStringLiteral("anna") : QStringLiteral("Bob Brown"));
            QCOMPARE(notes.first().body, QStringLiteral("hi there"));
        }
    }

    // ---- retries, forwards, call records ---------------------------------------------------------------

    void retryOnlyFailedOwnMessages_data()
    {
        QTest::addColumn<bool>("outgoing");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("resent");
        // Both conditions are needed: the message is the person's own, and its state is 3. The
        // last row has the state of a failure on a received message, which must not be sent out.
        QTest::newRow("own, failed") << true << 3 << true;
        QTest::newRow("own, sending") << true << 0 << false;
        QTest::newRow("own, sent") << true << 1 << false;
        QTest::newRow("own, displayed") << true << 2 << false;
        QTest::newRow("received, marked 3") << false << 3 << false;
    }
    void retryOnlyFailedOwnMessages()
    {
        QFETCH(bool, outgoing);
        QFETCH(int, status);
        QFETCH(bool, resent);
        BlocRig rig;
        rig.start();
        ChatMessage m = outgoing ? sent(kAnna, QStringLiteral("x1"), QStringLiteral("hi"), kT0)
                                 : received(kAnna, QStringLiteral("x1"), QStringLiteral("hi"), kT0);
        m.deliveryStatus = status;
        // The test hands the message over in the action without storing it first, so the decision
        // rests on the copy passed along.
        rig.bloc->dispatch(RetryMessage{m});
        rig.settle();
        QCOMPARE(rig.service->calls.contains(QStringLiteral("resend x1")), resent);
    }

    void forwardsNameTheSourceAndOpenTheTarget_data()
    {
        // The expected line is the service's record of the call: target, id of the forwarded
        // message, text in the first brackets, comment in the second, then the name of the source.
        // A photo puts its address in the first brackets only when no comment goes with it, and
        // the comment is trimmed.
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("comment");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QString>("expected");
        QTest::newRow("text") << "look"
                              << ""
                              << ""
                              << "forward bob@home.example m1 [look] [] anna";
        QTest::newRow("a photo alone travels as its address")
            << ""
            << ""
            << "image/png"
            << "forward bob@home.example m1 [https://up.example/f] [] anna";
        QTest::newRow("a photo with a comment") << ""
                                                << "  see  "
                                                << "image/png"
                                                << "forward bob@home.example m1 [] [see] anna";
        QTest::newRow("a voice message keeps no text") << ""
                                                       << ""
                                                       << "audio/mp4"
                                                       << "forward bob@home.example m1 [] [] anna";
    }
    void forwardsNameTheSourceAndOpenTheTarget()
    {
        QFETCH(QString, body);
        QFETCH(QString, comment);
        QFETCH(QString, mime);
        QFETCH(QString, expected);
        BlocRig rig;
        rig.storeBatch(history(kAnna, 1, 2));
        rig.start();
        rig.open(kAnna);
        // The last row of the window is m1. Body and attachment are changed in this copy alone, so
        // the forward has to use the message it is given and not look it up again in the store.
        ChatMessage m = rig.window().last();
        m.body = body;
        if (!mime.isEmpty()) {
            m.attachment.url = QStringLiteral("https://up.example/f");
            m.attachment.mime = mime;
        }
        rig.bloc->dispatch(ForwardMessage{m, QStringLiteral("bob"), comment});
        rig.settle();
        QCOMPARE(rig.service->calls.filter(QStringLiteral("forward ")), QStringList{expected});
        QCOMPARE(rig.state().activeChatJid, std::optional<QString>(kBob));
    }

    void forwardsOutOfAGroupNameTheGroup_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<bool>("outgoing");
        QTest::addColumn<QString>("expected");
        // Out of a group the source names the person and the room: "zoe in huts", or "you in huts"
        // for an own message. A line sent by the room itself has the room as its sender, and "huts
        // in huts" would say the same thing twice.
        QTest::newRow("a member's message")
            << "zoe@home.example" << false << "forward bob@home.example m1 [text 1] [] zoe in huts";
        QTest::newRow("an own message") << "" << true << "forward bob@home.example m1 [text 1] [] you in huts";
        QTest::newRow("the room's own line names no second origin")
            << "huts@conference.home.example" << false << "forward bob@home.example m1 [text 1] [] huts";
    }
    void forwardsOutOfAGroupNameTheGroup()
    {
        QFETCH(QString, from);
        QFETCH(bool, outgoing);
        QFETCH(QString, expected);
        const QString huts = QStringLiteral("huts@conference.home.example");
        BlocRig rig;
        rig.storeBatch(history(huts, 1, 2));
        rig.start();
        rig.open(huts);
        ChatMessage m = rig.window().last();
        m.isOutgoing = outgoing;
        // An empty `from` keeps the sender that history() gave the message. The own message is
        // then recognised by its outgoing flag and not by an address.
        if (!from.isEmpty())
            m.fromJid = from;
        rig.bloc->dispatch(ForwardMessage{m, QStringLiteral("bob"), QString()});
        rig.settle();
        QCOMPARE(rig.service->calls.filter(QStringLiteral("forward ")), QStringList{expected});
    }

    void callRecords_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<bool>("outgoing");
        QTest::newRow("an outgoing call") << kBob << true;
        QTest::newRow("an incoming call") << kBob << false;
        QTest::newRow("no peer: nothing is written") << "" << true;
    }
    void callRecords()
    {
        QFETCH(QString, peer);
        QFETCH(bool, outgoing);
        BlocRig rig;
        // Bob's conversation exists beforehand with an activity one second before the call. The
        // list can therefore show at the end that the call moved it to kT0 and did not add a
        // second conversation.
        await(rig.db->bumpSessionActivity(kBob, kT0 - 1000));
        rig.start();
        const qint64 epoch = rig.state().rosterEpoch;
        LoggedCall entry;
        // The id already begins with "call_", and the record's local id gets the prefix once more:
        // it is looked up below as "call_call_1700000000000000". The prefix is added without
        // regard to what the id contains.
        entry.id = QStringLiteral("call_1700000000000000");
        entry.peerJid = peer;
        entry.direction = outgoing ? CallDirection::Outgoing : CallDirection::Incoming;
        entry.outcome = CallOutcome::NoAnswer;
        entry.durationSeconds = 0;
        entry.startedAtMs = kT0;
        rig.bloc->dispatch(LogCall{entry});
        rig.settle();
        const std::optional<ChatMessage> record = await(rig.db->getByLocalId(QStringLiteral("call_") + entry.id));
        // A call without a peer belongs to no conversation, so no record may exist for it. The
        // early return then spares the checks that read from the record.
        QCOMPARE(record.has_value(), !peer.isEmpty());
        if (!record)
            return;
        QCOMPARE(record->fromJid, outgoing ? kMe : kBob);
        QCOMPARE(record->toJid, outgoing ? kBob : kMe);
        QCOMPARE(record->callOutcome, std::optional<QString>(QStringLiteral("noAnswer")));
        QCOMPARE(record->callDirection, std::optional<QString>(outgoing ? "outgoing" : "incoming"));
        // A record counts as displayed and read from the start, in both directions. An unanswered
        // call therefore neither looks like a message still under way nor leaves an unread one.
        QCOMPARE(record->deliveryStatus, int(DeliveryStatus::kDisplayed));
        QVERIFY(record->isRead);
        // The conversation list is published again with the record as its preview.
        QVERIFY(rig.state().rosterEpoch > epoch);
        QCOMPARE(rig.state().sessions->size(), 1);
        QCOMPARE(rig.state().sessions->first().lastActivityAt, kT0);
    }

    // ---- existing conversations and foreign reactions ----------------------------------------------

    void creatingAnExistingChatKeepsIt()
    {
        BlocRig rig;
        QList<ChatMessage> rows = history(kAnna, 1, 3);
        for (ChatMessage &m : rows)
            m.isRead = false;
        rig.store(rows);
        await(rig.db->bumpSessionActivity(kAnna, kT0 + 3000, 3));
        ChatSession session = *await(rig.db->getSession(kAnna));
        session.displayName = QStringLiteral("Anna K.");
        session.isMuted = true;
        session.isPinned = true;
        session.isOnline = true;
        session.statusText = QStringLiteral("at lunch");
        await(rig.db->upsertSession(session));
        // The conversation is read back after the write and serves as the reference, so the later
        // comparison is with what the store really kept and not with what the test meant to write.
        const ChatSession stored = *await(rig.db->getSession(kAnna));
        QCOMPARE(stored.unreadCount, 3);
        rig.start();

        CreateChat create;
        // The bare name is completed to Anna's address, which leads to the conversation that
        // already exists. Treating it as new would overwrite her name, the mute and pin settings
        // and her status with the defaults of a fresh one.
        create.jid = QStringLiteral("anna");
        rig.bloc->dispatch(create);
        rig.settle();

        QCOMPARE(rig.state().activeChatJid, std::optional<QString>(kAnna));
        // The banner keeps the number of messages that were unread before the opening. It has to
        // be taken before the chat is marked as read, since after that the store would give 0.
        QCOMPARE(rig.state().unreadBannerCount, 3);
        const ChatSession after = *await(rig.db->getSession(kAnna));
        QCOMPARE(after.displayName, stored.displayName);
        QVERIFY(after.isMuted && after.isPinned && after.isOnline);
        QCOMPARE(after.statusText, stored.statusText);
        QCOMPARE(after.lastMessage, stored.lastMessage);
        QVERIFY(rig.service->calls.contains(QStringLiteral("subscribe ") + kAnna));
    }

    void creatingANewChatNamesIt()
    {
        BlocRig rig;
        rig.start();
        CreateChat create;
        create.jid = QStringLiteral(" Bob@home.example/phone ");
        create.displayName = QStringLiteral("  ");
        create.draft = QStringLiteral("hello");
        rig.bloc->dispatch(create);
        rig.settle();
        const std::optional<ChatSession> session = await(rig.db->getSession(QStringLiteral("Bob@home.example")));
        QVERIFY(session);
        QCOMPARE(session->displayName, std::optional<QString>(QStringLiteral("Bob")));
        QCOMPARE(rig.state().composerSeed, std::optional<QString>(QStringLiteral("hello")));
    }

    void reactionsFromAnotherChatLeaveTheWindow()
    {
        BlocRig rig;
        rig.storeBatch(history(kAnna, 1, 5));
        rig.start();
        rig.open(kAnna);
        const ChatState before = rig.state();
        // Bob's client picked an id that equals one in Anna's chat.
        rig.service->emitEvent(reactionEvent(kBob, QStringLiteral("s5"), {QStringLiteral("💩")}));
        // The second event is the own account's reaction in Bob's chat. Its flag must not make it
        // pass for one in the open chat: s4 equals the id of Anna's second row, and the
        // conversation has to be checked before the id.
        XmppEvent own = reactionEvent(kBob, QStringLiteral("s4"), {QStringLiteral("💩")});
        own.outgoing = true;
        rig.service->emitEvent(own);
        rig.settle();
        QCOMPARE(rig.state(), before);
        QVERIFY(!rig.window()[0].hasReactions());
        QVERIFY(!rig.window()[1].hasReactions());

        rig.service->emitEvent(
            reactionEvent(kAnna + QStringLiteral("/phone"), QStringLiteral("s5"), {QStringLiteral("👍")}));
        rig.settle();
        // The chat is matched although the event comes with a resource, but the reaction is
        // recorded under the full address it came from.
        QCOMPARE(rig.window()[0].reactions().value(QStringLiteral("👍")), QStringList{kAnna + QStringLiteral("/phone")});
    }

    void ownReactionIsStoredShownAndSent()
    {
        BlocRig rig;
        rig.storeBatch(history(kAnna, 1, 5));
        rig.start();
        rig.open(kAnna);
        const ChatState before = rig.state();
        rig.bloc->dispatch(ToggleReaction{rig.window().first(), QStringLiteral("👍")});
        rig.settle();
        QCOMPARE(rig.window().first().myReactions(), QStringList{QStringLiteral("👍")});
        QCOMPARE(rig.state().contentEpoch, before.contentEpoch + 1);
        // The store is read as well as the window, since a reaction shown but not stored would be
        // lost when the chat is next read.
        QCOMPARE(await(rig.db->getByLocalId(QStringLiteral("m5")))->myReactions(), QStringList{QStringLiteral("👍")});
        QVERIFY(rig.service->calls.contains(QStringLiteral("react ") + kAnna + QStringLiteral(" m5 👍")));

        // The row is taken from the window again because it now carries the reaction, which makes
        // the same action remove it. The service is then sent the remaining set, here an empty
        // one, so the recorded call ends after "m5 ".
        rig.bloc->dispatch(ToggleReaction{rig.window().first(), QStringLiteral("👍")});
        rig.settle();
        QVERIFY(rig.window().first().myReactions().isEmpty());
        QVERIFY(rig.service->calls.contains(QStringLiteral("react ") + kAnna + QStringLiteral(" m5 ")));
    }
};

// This main creates a QCoreApplication, so the tests run without a display. The moc file has to be
// included below because the class with Q_OBJECT is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestChatBloc)
#include "test_chat_bloc.moc"
