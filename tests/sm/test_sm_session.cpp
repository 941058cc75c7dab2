// The stream-management session against the scripted fake of the transport library: enabling,
// counting both ways, acknowledgements, resumption with the resend of what the server did not
// get, the hand-back when a stream cannot be resumed, and the keep-alive rule. Frames are
// compared as the client writes them.
#include "client_rig.h"
#include "support/wait.h"

#include "sorvo/database/sqlite_connection.h"
#include "sorvo/log/log_capture.h"
#include "sorvo/plugins/sm/sm_stanzas.h"
#include "sorvo/sm/sm_session.h"
#include "sorvo/stanza/iq.h"
#include "sorvo/stanza/message.h"
#include "sorvo/xml/xml_parser.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace sorvo;

namespace {

// The account's key in the state table. seedStore() writes under it and the reads below ask for
// it, so both must use the same bare address; fakeBind() binds the full address with a resource
// instead.
const QString kKey = QStringLiteral("alice@localhost");
const QString kSmFeatures = QStringLiteral(
    "<stream:features xmlns:stream='http://etherx.jabber.org/streams'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
    "<sm xmlns='urn:xmpp:sm:3'/></stream:features>");
const QString kPlainFeatures = QStringLiteral(
    "<stream:features xmlns:stream='http://etherx.jabber.org/streams'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
    "</stream:features>");
const QString kAckRequest = QStringLiteral("<r xmlns=\"urn:xmpp:sm:3\"/>");

// Attribute order and double quotes are those the client writes, so one text serves as the input,
// the expected frame and the stored row. Both placeholders take the same number: 7 gives the id
// "m7" and the body "7", which lets bodies() identify a stanza later.
QString messageText(int n)
{
    return QStringLiteral("<message xmlns=\"jabber:client\" to=\"bob@localhost\" id=\"m%1\"><body>%1</body></message>")
        .arg(n);
}

// A task run to its end in the background; the test polls `done`.
template <typename T> struct Running {
    // Stays empty when the task threw, so comparing it with an optional holding true checks both
    // that the task ended normally and what it returned.
    std::optional<T> value;
    QString error;
    bool done = false;
};

// Callers drop the returned task: a QCoro task starts at once and runs on without its handle. The
// parameters are taken by value so that the inner task and the shared result live in the
// coroutine's own frame until the end, even if the caller has gone.
template <typename T> QCoro::Task<> track(QCoro::Task<T> task, std::shared_ptr<Running<T>> running)
{
    try {
        running->value = co_await task;
    } catch (const std::exception &e) {
        running->error = QString::fromUtf8(e.what());
    } catch (...) {
        running->error = QStringLiteral("failed");
    }
    // Set last and on the failing paths too: whoever sees it true finds the value or the error in
    // place, and a task that throws ends the wait instead of running into the time limit.
    running->done = true;
}

// Stands in for resource binding without any frames on the wire. It writes into the client's
// current session, so negotiate() has to set one before the stream management session calls the
// binder.
QCoro::Task<bool> fakeBind(ClientRig *rig)
{
    rig->client->session()->boundJid = JabberID(QStringLiteral("alice@localhost/desk"));
    co_return true;
}

// Member order matters. The directory is declared first and so removed last, after the session
// that keeps its store there; the session is declared after the client it refers to and is
// destroyed before it. The handlers capture this, so a rig has to stay where it was built.
struct SMRig {
    QTemporaryDir dir;
    QString directory; // the store's: the rig's own, or one an earlier run left
    ClientRig rig;
    std::unique_ptr<StreamManagementSession> sm;
    std::shared_ptr<StreamFeatures> features;
    QList<StanzaPtr> acked;
    QStringList ackedRaw;
    QList<QList<std::shared_ptr<Message>>> handedBack;
    int pings = 0;

    // Passing a path that outlives the rig lets a second rig on the same path play the next run of
    // the process. Without one, the store lives and dies with this rig.
    explicit SMRig(const QString &storeDirectory = QString())
        : directory(storeDirectory.isEmpty() ? dir.path() : storeDirectory)
    {
        sm = std::make_unique<StreamManagementSession>(*rig.client, directory);
        // The store is opened from this hook, ahead of the stream header. A test that seeds the
        // file must therefore do it before open(), and a header seen on the wire means that the
        // stored state can be read.
        rig.transport().setBeforeStreamHeader([this] { return sm->initializeStore(); });
        sm->setBinder([this] { return fakeBind(&rig); });
        // The ping is counted and not sent, so it leaves no frame in what takeSent() returns.
        sm->setPinger([this] {
            ++pings;
            return true;
        });
        rig.client->addEventHandler(kAckedStanzaEvent, [this](const StanzaPtr &stanza) { acked.append(stanza); });
        rig.client->addEventHandler(kAckedRawEvent, [this](const QString &text) { ackedRaw.append(text); });
        rig.client->addEventHandler(kUnackedMessagesEvent, [this](const QList<std::shared_ptr<Message>> &messages) {
            handedBack.append(messages);
        });
    }

    // Pumps the fake and the store's thread until the condition holds (at most 5 s of real
    // time, none of the client's clock).
    bool settle(const std::function<bool()> &condition)
    {
        // The manual clock stands still: only the store's thread moves on its own.
        return varnel::test::waitUntil(
            [&] {
                // Pumping comes before the check, so that a result the store's thread has finished
                // can reach its waiting coroutine before the condition is looked at.
                rig.pump();
                return condition();
            },
            std::chrono::seconds(5));
    }

    // The store's thread has run everything queued so far.
    void flushStore()
    {
        // The value read is ignored. The read queues behind the writes already handed to the
        // store's thread, so its end shows that they have been carried out.
        auto running = std::make_shared<Running<std::optional<SMState>>>();
        track(sm->store().readFromSMBox(kKey), running);
        // A failed QVERIFY returns from the function it stands in, here the helper. The failure is
        // recorded, but the calling test goes on with its next line; the same holds for the other
        // helpers.
        QVERIFY(settle([&] { return running->done; }));
    }

    // Connected, store open, stream header out, server's header in, authenticated.
    void open()
    {
        rig.connect();
        QVERIFY(settle([&] { return rig.native() && rig.native()->sent.contains(kExpectedHeader.toUtf8()); }));
        rig.receive(kFramingOpen);
        rig.transport().supportedFeatures().insert(QStringLiteral("mechanisms"));
        // Drops the header and anything else sent so far, so that the next takeSent() starts with
        // the negotiation.
        rig.takeSent();
    }

    // Starts the negotiation without waiting for it: the caller plays the server's replies and
    // polls the returned result. The session is replaced before handleFeature() runs because the
    // binder writes into it. It can be called again on the same rig after another open(), as a
    // reconnect does.
    std::shared_ptr<Running<bool>> negotiate(const QString &featuresText = kSmFeatures)
    {
        features = std::make_shared<StreamFeatures>(StreamFeatures::fromXML(parseXmlDocument(featuresText)));
        rig.client->setSession(std::make_shared<Session>(rig.transport(), features));
        auto running = std::make_shared<Running<bool>>();
        track(sm->handleFeature(features), running);
        return running;
    }

    // Open and enable with the id "s1".
    void enable()
    {
        open();
        auto running = negotiate();
        // The session must have asked before the server answers; an "enabled" fed in earlier would
        // arrive with nobody waiting for it.
        QVERIFY(
            settle([&] { return rig.native()->sent.contains("<enable xmlns=\"urn:xmpp:sm:3\" resume=\"true\"/>"); }));
        rig.receive(QStringLiteral("<enabled xmlns='urn:xmpp:sm:3' id='s1' resume='true'/>"));
        QVERIFY(settle([&] { return running->done; }));
        QCOMPARE(running->value, std::optional<bool>(true));
        QVERIFY(sm->isActive());
        // Leaves nothing behind, so that a test can compare the complete list of frames sent after
        // enabling.
        rig.takeSent();
    }

    void sendMessage(int n)
    {
        rig.client->send(std::make_shared<Message>(Message::fromString(messageText(n))));
        rig.pump();
    }

    // The state row as the store's thread reads it after everything queued so far.
    std::optional<SMState> storedState()
    {
        auto running = std::make_shared<Running<std::optional<SMState>>>();
        track(sm->store().readFromSMBox(kKey), running);
        // Two optionals are nested: the outer is empty when the read failed, the inner when there
        // is no row for the account. Both cases and a timeout come back as no state.
        if (!settle([&] { return running->done; }) || !running->value)
            return std::nullopt;
        return *running->value;
    }

    // Stanzas handed on by the library, as many as the transport reports in one turn.
    void handle(int count)
    {
        // The events are emitted without pumping in between or afterwards, so the whole burst
        // falls into one turn of the event loop. The burst tests depend on this: a pump here would
        // let the end of the turn save the count.
        for (int n = 0; n < count; ++n)
            rig.transport().emitEvent(kIncreaseHandledEvent);
    }

    QStringList storedRows()
    {
        // The separate connection below sees just what has been written to the file, so the queued
        // writes have to be finished first.
        flushStore();
        // Reads the file itself and not the session's queue in memory. The two can differ: an IQ
        // waits in the queue but has no row.
        SqliteConnection file(sm->store().databasePath());
        SqliteStatement select =
            file.prepare(QStringLiteral("SELECT sequence, xml FROM unacked_stanza_entries ORDER BY sequence"));
        QStringList rows;
        // A row becomes its number, a space and its text, such as "7 " followed by messageText(7),
        // so one list comparison checks numbers, texts and order.
        while (select.step())
            rows.append(QString::number(select.columnInt(0)) + QLatin1Char(' ') + select.columnText(1));
        return rows;
    }
};

// Seeds the store file of a directory as an earlier run left it.
void seedStore(const QString &directory, const SMState &state, const QList<std::pair<quint32, QString>> &rows)
{
    // The file name is derived from the directory in the same way as the store's own, so the
    // session finds these rows when it opens. The state must carry an id, since it is dereferenced
    // below.
    SqliteConnection file(directory + QLatin1Char('/') + DatabaseController::databaseNameFor(directory));
    file.exec(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS s_m_state_entries (jid TEXT NOT NULL PRIMARY KEY, sm_id TEXT NOT NULL, "
        "sequence INTEGER NOT NULL, handled INTEGER NOT NULL, last_ack INTEGER NOT NULL)"));
    file.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS unacked_stanza_entries (sequence INTEGER NOT NULL PRIMARY "
                             "KEY, xml TEXT NOT NULL)"));
    file.exec(QStringLiteral("PRAGMA user_version = 1"));
    SqliteStatement insert = file.prepare(QStringLiteral("INSERT INTO s_m_state_entries VALUES (?, ?, ?, ?, ?)"));
    // The counters are unsigned 32-bit and SQLite's integers are signed 64-bit. Widening keeps the
    // upper half positive: 4294967295 stays that number, where a signed 32-bit value would become
    // -1.
    insert.bind(1, kKey).bind(2, *state.id).bind(3, qint64(state.sequence)).bind(4, qint64(state.handled));
    insert.bind(5, qint64(state.lastAck)).step();
    for (const auto &[sequence, xml] : rows) {
        SqliteStatement row = file.prepare(QStringLiteral("INSERT INTO unacked_stanza_entries VALUES (?, ?)"));
        row.bind(1, qint64(sequence)).bind(2, xml).step();
    }
}

// The numbers are, in order, the stanzas sent, the stanzas handled and the last h received. ("s1",
// 2, 0, 1) thus means two sent, none handled and the first of the two acknowledged.
SMState stateOf(const QString &id, quint32 sequence, quint32 handled, quint32 lastAck)
{
    SMState state;
    state.id = id;
    state.sequence = sequence;
    state.handled = handled;
    state.lastAck = lastAck;
    return state;
}

QStringList bodies(const QList<StanzaPtr> &stanzas)
{
    QStringList out;
    for (const StanzaPtr &stanza : stanzas) {
        // Stanzas of other kinds are passed over, so the list can be shorter than the input; a
        // message without a body still takes a place, as an empty text.
        if (auto message = std::dynamic_pointer_cast<Message>(stanza))
            out.append(message->body.value_or(QString()));
    }
    return out;
}

} // namespace

// Each test builds its own rig on its own temporary directory, so no counters or rows carry over.
// The tests play the server by feeding frames in, wait with settle(), and then compare the frames
// sent, the state in memory and the rows on disk.
class TestSMSession : public QObject {
    Q_OBJECT

private slots:
    void enableRecordsAndRequestsAcks()
    {
        SMRig t;
        t.enable();
        QCOMPARE(t.sm->state(), std::optional<SMState>(stateOf(QStringLiteral("s1"), 0, 0, 0)));
        QVERIFY(t.rig.transport().sessionStarted());
        t.sendMessage(1);
        t.sendMessage(2);
        // Each counted stanza is followed by its own request. The requests are not stanzas and
        // take no number, which is why the sequence below is 2 and not 4.
        QCOMPARE(t.rig.takeSent(), (QStringList{messageText(1), kAckRequest, messageText(2), kAckRequest}));
        QCOMPARE(t.sm->state()->sequence, 2u);
        QCOMPARE(t.storedRows(), (QStringList{"1 " + messageText(1), "2 " + messageText(2)}));

        t.rig.receive(QStringLiteral("<a xmlns='urn:xmpp:sm:3' h='1'/>"));
        // This waits for the state in memory; the rows on disk may still be on their way, and
        // storedRows() waits for those itself.
        QVERIFY(t.settle([&] { return t.sm->state()->lastAck == 1; }));
        QCOMPARE(bodies(t.acked), QStringList{"1"});
        QCOMPARE(t.storedRows(), QStringList{"2 " + messageText(2)});
        // The state row follows: one row for the account.
        auto stored = std::make_shared<Running<std::optional<SMState>>>();
        track(t.sm->store().readFromSMBox(kKey), stored);
        QVERIFY(t.settle([&] { return stored->done; }));
        // The outer optional says that the read ended without an error, the inner one that a row
        // was found.
        QCOMPARE(stored->value, std::optional<std::optional<SMState>>(stateOf(QStringLiteral("s1"), 2, 0, 1)));
    }

    void iqStaysOffTheDisk()
    {
        SMRig t;
        t.enable();
        auto iq = std::make_shared<IQ>(true);
        iq->type = QStringLiteral("get");
        iq->to = JabberID(QStringLiteral("localhost"));
        t.rig.client->send(iq);
        t.rig.pump();
        // The IQ is counted and waits for its acknowledgement like a message, but in memory alone.
        // After a restart its number is therefore a gap in the stored rows, a case that
        // handleAnswer_data() covers.
        QCOMPARE(t.sm->store().unackedCount(), std::optional<qsizetype>(1));
        QCOMPARE(t.storedRows(), QStringList{});
    }

    void inboundCountedAndAnswered()
    {
        SMRig t;
        t.enable();
        t.rig.receive(
            QStringLiteral("<message from='bob@localhost/x' to='alice@localhost/desk'><body>hi</body></message>"));
        t.rig.receive(QStringLiteral("<presence from='bob@localhost/x'/>"));
        t.rig.receive(QStringLiteral("<r xmlns='urn:xmpp:sm:3'/>"));
        t.rig.pump();
        // The message and the presence count, the request does not. It arrives behind both, so the
        // answer has to include both.
        QCOMPARE(t.sm->state()->handled, 2u);
        QCOMPARE(t.rig.takeSent(), QStringList{"<a xmlns=\"urn:xmpp:sm:3\" h=\"2\"/>"});
    }

    // A burst of stanzas changes the count in memory at once and the stored state once: by the
    // end of the turn, and before whatever relies on the stored count can happen (the answer
    // that lets the server drop its copies, the end of the connection). A read queued right
    // behind that moment must see the whole burst.
    void storedCountFollowsABurst_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::newRow("the turn ends") << "turn";
        QTest::newRow("the server asks for the count") << "answer";
        QTest::newRow("we ask for the server's count") << "request";
        QTest::newRow("the connection ends") << "disconnected";
    }
    void storedCountFollowsABurst()
    {
        QFETCH(QString, moment);
        SMRig t;
        t.enable();
        // Besides checking the start, this read drains the store's queue, so a later match cannot
        // come from a write left over from enabling.
        QCOMPARE(t.storedState(), std::optional<SMState>(stateOf(QStringLiteral("s1"), 0, 0, 0)));
        // After this the count is 40 in memory, and no turn has ended yet. Just the first moment
        // below pumps; the others have to queue the write by themselves.
        t.handle(40);
        QCOMPARE(t.sm->state()->handled, 40u);
        QStringList sent;
        if (moment == u"turn") {
            t.rig.pump();
        } else if (moment == u"answer") {
            t.sm->sendAnswer();
            sent << "<a xmlns=\"urn:xmpp:sm:3\" h=\"40\"/>";
        } else if (moment == u"request") {
            t.sm->request();
            sent << kAckRequest;
        } else {
            // The session reacts within this call: it is inactive on the next line, while its
            // counters and id stay for a later resume.
            t.rig.transport().emitEvent(kStateEvent, TransportState::disconnected);
            QVERIFY(!t.sm->isActive());
        }
        // Read before the event loop turns again.
        QCOMPARE(t.storedState(), t.sm->state());
        // For the end of the turn and for the disconnect the expected list is empty: saving the
        // count must not send an answer by itself.
        QCOMPARE(t.rig.takeSent(), sent);
        QCOMPARE(t.sm->state(), std::optional<SMState>(stateOf(QStringLiteral("s1"), 0, 40, 0)));
    }

    // The process ends in the turn that handled a burst: the next run resumes with the burst's
    // count, so the server neither drops stanzas that were not handled nor sends handled ones
    // again; and the count goes on from there.
    void restartAfterABurstResumesAtItsCount()
    {
        // Declared outside the block so that the directory outlasts the first rig and the second
        // finds its store there.
        QTemporaryDir kept;
        {
            SMRig first(kept.path());
            first.enable();
            first.handle(25);
            first.rig.receive(kAckRequest);
            QCOMPARE(first.rig.takeSent(), QStringList{"<a xmlns=\"urn:xmpp:sm:3\" h=\"25\"/>"});
            // No pump, answer or read follows, so these 15 have to be in the file by the time the
            // rig is gone. Together with the 25 already answered they make the 40 of the resume
            // below; a resume with 25 would have the server send 15 handled stanzas again.
            first.handle(15);
        }
        SMRig second(kept.path());
        second.open();
        auto running = second.negotiate();
        const QByteArray resume = "<resume xmlns=\"urn:xmpp:sm:3\" h=\"40\" previd=\"s1\"/>";
        QVERIFY(second.settle([&] { return second.rig.native()->sent.contains(resume); }));
        // Nothing was sent in the first run, so an h of 0 equals both the last acknowledgement and
        // the sequence, and there is nothing to resend.
        second.rig.receive(QStringLiteral("<resumed xmlns='urn:xmpp:sm:3' previd='s1' h='0'/>"));
        QVERIFY(second.settle([&] { return running->done; }));
        QCOMPARE(running->value, std::optional<bool>(true));
        second.rig.takeSent();
        second.rig.receive(
            QStringLiteral("<message from='bob@localhost/x' to='alice@localhost/desk'><body>hi</body></message>"));
        second.rig.receive(kAckRequest);
        QCOMPARE(second.rig.takeSent(), QStringList{"<a xmlns=\"urn:xmpp:sm:3\" h=\"41\"/>"});
        QCOMPARE(second.storedState(), std::optional<SMState>(stateOf(QStringLiteral("s1"), 0, 41, 0)));
    }

    // A message whose handler keeps its acknowledgement is covered by the count only once the
    // handler is done with it, and so is every stanza behind it: the server keeps them all and
    // would send them again. Once done, the count is told without being asked again.
    void deferredStanzaHoldsTheCountUntilDone()
    {
        SMRig t;
        t.enable();
        QList<InboundAckPtr> taken;
        // The acknowledgement has to be taken while the handler runs, since that is what ties it
        // to the stanza being delivered. The presence and the plain message take none and are done
        // as soon as they have been handled.
        t.rig.client->addEventHandler(kMessageEvent, [&](const std::shared_ptr<Message> &message) {
            if (message->body == QStringLiteral("keep"))
                taken.append(t.rig.transport().deferInboundAck());
        });
        t.rig.receive(QStringLiteral("<presence from='bob@localhost/x'/>"));
        t.rig.receive(
            QStringLiteral("<message from='bob@localhost/x' to='alice@localhost/desk'><body>keep</body></message>"));
        t.rig.receive(
            QStringLiteral("<message from='bob@localhost/x' to='alice@localhost/desk'><body>plain</body></message>"));
        t.rig.receive(kAckRequest);
        t.rig.pump();
        QCOMPARE(taken.size(), 1);
        // The presence is number 1, "keep" is 2 and "plain" is 3. The count stops before the first
        // stanza not done, so the answer is 1 although "plain" is finished.
        QCOMPARE(t.rig.takeSent(), QStringList{"<a xmlns=\"urn:xmpp:sm:3\" h=\"1\"/>"});
        // Three stanzas came in and one is covered, which leaves "keep" and "plain" behind.
        QCOMPARE(t.sm->inboundBehind(), quint64(2));
        QCOMPARE(t.storedState()->handled, 1u);

        // Finishing number 2 closes the gap, and since 3 was done already the count goes from 1
        // straight to 3. The answer goes out unasked because the last one told the server less
        // than had arrived.
        taken.first()->done();
        t.rig.pump();
        QCOMPARE(t.rig.takeSent(), QStringList{"<a xmlns=\"urn:xmpp:sm:3\" h=\"3\"/>"});
        QCOMPARE(t.sm->inboundBehind(), quint64(0));
        QCOMPARE(t.storedState()->handled, 3u);
        // Done twice, or a plain stanza later: no answer nobody asked for.
        taken.first()->done();
        t.rig.receive(QStringLiteral("<presence from='bob@localhost/x'/>"));
        t.rig.pump();
        QCOMPARE(t.rig.takeSent(), QStringList{});
        QCOMPARE(t.sm->state()->handled, 4u);
    }

    // Handlers finish out of order; the count moves over what is done without a gap only.
    void countCoversOnlyTheDonePrefix()
    {
        SMRig t;
        t.enable();
        QList<InboundAckPtr> taken;
        t.rig.client->addEventHandler(kMessageEvent, [&](const std::shared_ptr<Message> &) {
            taken.append(t.rig.transport().deferInboundAck());
        });
        for (int n = 0; n < 3; ++n)
            t.rig.receive(QStringLiteral("<message from='bob@localhost/x'><body>%1</body></message>").arg(n));
        QCOMPARE(taken.size(), 3);
        // With 2 and 3 done and 1 open the done prefix is empty, so the count stays at 0.
        // Finishing 1 then takes it to 3 in one step.
        taken[2]->done();
        taken[1]->done();
        QCOMPARE(t.sm->state()->handled, 0u);
        taken[0]->done();
        QCOMPARE(t.sm->state()->handled, 3u);
        // Outside a handler's turn the acknowledgement leads nowhere.
        t.rig.transport().deferInboundAck()->done();
        QCOMPARE(t.sm->state()->handled, 3u);
    }

    // A stanza still waiting when its stream ends is not covered by the resume's count, so the
    // server sends it again; a done that comes after the stream ended changes nothing.
    void waitingStanzaIsLeftOutOfTheResume()
    {
        QTemporaryDir kept;
        // Held outside the block so that the acknowledgement is still alive after its stream and
        // session are gone.
        InboundAckPtr waiting;
        {
            SMRig first(kept.path());
            first.enable();
            first.rig.client->addEventHandler(kMessageEvent, [&](const std::shared_ptr<Message> &) {
                waiting = first.rig.transport().deferInboundAck();
            });
            first.rig.receive(QStringLiteral("<presence from='bob@localhost/x'/>"));
            first.rig.receive(QStringLiteral("<message from='bob@localhost/x'><body>kept</body></message>"));
            first.rig.receive(QStringLiteral("<presence from='bob@localhost/y'/>"));
            // At this point number 1 is done, 2 is waiting and 3 is done behind it, so the count
            // is left at 1.
            first.rig.transport().emitEvent(kStateEvent, TransportState::disconnected);
            // On a living stream this would close the gap and lift the count to 3. The stream has
            // ended, and the server will send 2 and 3 again, so counting them now would put the
            // two sides out of step.
            waiting->done();
            QCOMPARE(first.sm->state()->handled, 1u);
            QCOMPARE(first.storedState()->handled, 1u);
        }
        SMRig second(kept.path());
        second.open();
        auto running = second.negotiate();
        const QByteArray resume = "<resume xmlns=\"urn:xmpp:sm:3\" h=\"1\" previd=\"s1\"/>";
        QVERIFY(second.settle([&] { return second.rig.native()->sent.contains(resume); }));
        second.rig.receive(QStringLiteral("<resumed xmlns='urn:xmpp:sm:3' previd='s1' h='0'/>"));
        QVERIFY(second.settle([&] { return running->done; }));
        QCOMPARE(second.sm->state()->handled, 1u);
        second.rig.receive(QStringLiteral("<presence from='bob@localhost/x'/>"));
        // Counting goes on from the resumed 1, and the stanza left waiting in the first run no
        // longer holds anything back.
        QCOMPARE(second.sm->state()->handled, 2u);
    }

    void handleAnswer_data()
    {
        QTest::addColumn<quint32>("lastAck");
        QTest::addColumn<quint32>("sequence");
        QTest::addColumn<QList<quint32>>("queued");
        QTest::addColumn<qint64>("h"); // -1: the answer has no h
        QTest::addColumn<QList<quint32>>("left");
        QTest::addColumn<quint32>("newLastAck");
        // An h beyond what was sent: a stream error, the session forgotten, the messages handed back.
        QTest::addColumn<bool>("tooHigh");
        // The released stanzas' bodies (sequence % 1000) in the order they were reported.
        QTest::addColumn<QStringList>("released");
        // The largest 32-bit number. Bodies are the sequence modulo 1000, so top appears below as
        // "295", top - 1 as "294" and top - 5 as "290".
        constexpr quint32 top = 4294967295u;
        QTest::newRow("h equal to lastAck releases nothing")
            << 5u << 7u << QList<quint32>{6, 7} << qint64(5) << QList<quint32>{6, 7} << 5u << false << QStringList{};
        // The answer moves the last acknowledgement from 5 to 7, so 6 and 7 are released and 8,
        // which is ahead of h, stays.
        QTest::newRow("oldest first, up to h") << 5u << 8u << QList<quint32>{6, 7, 8} << qint64(7) << QList<quint32>{8}
                                               << 7u << false << QStringList{"6", "7"};
        QTest::newRow("answer without h counts as 0")
            << 0u << 1u << QList<quint32>{1} << qint64(-1) << QList<quint32>{1} << 0u << false << QStringList{};
        // From top - 1 to 1 is a distance of 3: top, 0 and 1. Oldest first means the order of
        // sending, so top comes before 0; sorting by number would report it last.
        QTest::newRow("across the wrap: 3 released, oldest first")
            << top - 1 << 1u << QList<quint32>{top, 0, 1} << qint64(1) << QList<quint32>{} << 1u << false
            << QStringList{"295", "0", "1"};
        // An h of top is 2 steps past top - 2 and releases two entries. 0 and 1 are smaller
        // numbers but were sent later, so they stay.
        QTest::newRow("partial, up to the wrap") << top - 2 << 1u << QList<quint32>{top - 1, top, 0, 1} << qint64(top)
                                                 << QList<quint32>{0, 1} << top << false << QStringList{"294", "295"};
        QTest::newRow("partial, just past the wrap")
            << top - 2 << 1u << QList<quint32>{top - 1, top, 0, 1} << qint64(0) << QList<quint32>{1} << 0u << false
            << QStringList{"294", "295", "0"};
        QTest::newRow("lastAck at the top") << top << 2u << QList<quint32>{0, 1, 2} << qint64(1) << QList<quint32>{2}
                                            << 1u << false << QStringList{"0", "1"};
        // h is judged by its distance from the last acknowledgement: 0 to 5 is 5, but 0 to the
        // sequence 2 is just 2. More is claimed than was sent, so not even 1 and 2 count as
        // delivered.
        QTest::newRow("h past the sent: nothing acknowledged")
            << 0u << 2u << QList<quint32>{1, 2} << qint64(5) << QList<quint32>{} << 0u << true << QStringList{};
        QTest::newRow("h one past the sent")
            << 4u << 6u << QList<quint32>{5, 6} << qint64(7) << QList<quint32>{} << 4u << true << QStringList{};
        // From top - 1 to 3 is 5 steps while just 2 stanzas, top and 0, were sent. Comparing 3
        // with 0 would happen to agree here, but comparing across the wrap in general would not.
        QTest::newRow("h past the sent across the wrap") << top - 1 << 0u << QList<quint32>{top, 0} << qint64(3)
                                                         << QList<quint32>{} << top - 1 << true << QStringList{};
        // From 5 to 4 is 4294967295 steps, far more than the 2 that were sent, so an h that goes
        // backwards needs no rule of its own.
        QTest::newRow("h behind the last acknowledged: past the sent, modulo 2^32")
            << 5u << 7u << QList<quint32>{6, 7} << qint64(4) << QList<quint32>{} << 5u << true << QStringList{};
        QTest::newRow("all sent acknowledged, across the wrap")
            << top - 1 << 1u << QList<quint32>{top, 0, 1} << qint64(1) << QList<quint32>{} << 1u << false
            << QStringList{"295", "0", "1"};
        // Entries are matched by number and not counted off from the front: h moves by 2, yet just
        // entry 1 lies in that range. Taking the first two entries would also release 3, which the
        // server has not acknowledged.
        QTest::newRow("an entry missing (an IQ of an earlier run) shifts nothing")
            << 0u << 3u << QList<quint32>{1, 3} << qint64(2) << QList<quint32>{3} << 2u << false << QStringList{"1"};
        // What stays is what lies after h and up to the sequence, here 12 and 13. Entry 3 is
        // outside that range, so it is released together with 11.
        QTest::newRow("an entry behind lastAck (an earlier run's) goes with the next answer")
            << 10u << 13u << QList<quint32>{3, 11, 12, 13} << qint64(11) << QList<quint32>{12, 13} << 11u << false
            << QStringList{"3", "11"};
        // After an h of 0 the range still open is just 1. Both 5 and top - 5 lie outside it, on
        // either side of the numbers in use, and are released in their place in the queue.
        QTest::newRow("earlier run's entries on both sides of a wrapped window")
            << top - 1 << 1u << QList<quint32>{5, top - 5, top, 0, 1} << qint64(0) << QList<quint32>{1} << 0u << false
            << QStringList{"5", "290", "295", "0"};
    }
    void handleAnswer()
    {
        QFETCH(quint32, lastAck);
        QFETCH(quint32, sequence);
        QFETCH(QList<quint32>, queued);
        QFETCH(qint64, h);
        QFETCH(QList<quint32>, left);
        QFETCH(quint32, newLastAck);
        QFETCH(bool, tooHigh);
        QFETCH(QStringList, released);
        SMRig t;
        // Enabling first gives an active session; the rows and the state of the table are then put
        // in place of the empty ones.
        t.enable();
        auto saved = std::make_shared<Running<bool>>();
        // The coroutine is a lambda without captures that gets all it needs as parameters.
        // Captures would belong to the temporary lambda, which is gone at the end of this
        // statement, while parameters are kept in the coroutine's frame. The pointer to the rig
        // stays valid because the test waits for the end.
        track(
            [](SMRig *t, SMState state, QList<quint32> queued) -> QCoro::Task<bool> {
                QCoro::Task<> clearing = t->sm->store().clearUnackeds();
                co_await clearing;
                for (quint32 sequence : queued) {
                    // The row's order in the queue is the order of these writes, so the queued
                    // list has to be given oldest first. A sequence near the top is shortened to
                    // three digits in the text, but its row keeps the full number.
                    QCoro::Task<> writing = t->sm->store().writeUnackedXml(sequence, messageText(int(sequence % 1000)));
                    co_await writing;
                }
                QCoro::Task<> saving = t->sm->saveSMState(kKey, state);
                co_await saving;
                co_return true;
            }(&t, stateOf(QStringLiteral("s1"), sequence, 0, lastAck), queued),
            saved);
        QVERIFY(t.settle([&] { return saved->done; }));

        // An h of -1 becomes an answer with no h at all, which is not the same input as an h of 0
        // even though both are expected to act alike.
        auto answer = std::make_shared<SMAnswer>(h < 0 ? std::nullopt : std::optional<quint32>(quint32(h)));
        auto handled = std::make_shared<Running<bool>>();
        // The answer is passed straight to handleAnswer() and not fed in as a frame, so the test
        // knows when the handling has ended, and an exception shows up in the error checked below.
        track(
            [](SMRig *t, PacketPtr answer) -> QCoro::Task<bool> {
                QCoro::Task<> handling = t->sm->handleAnswer(answer, kKey);
                co_await handling;
                co_return true;
            }(&t, answer),
            handled);
        QVERIFY(t.settle([&] { return handled->done; }));
        QCOMPARE(handled->error, QString());

        QList<quint32> remaining;
        for (const auto &entry : t.sm->store().unackedEntries())
            remaining.append(entry.first);
        QCOMPARE(remaining, left);
        QCOMPARE(t.sm->state()->lastAck, newLastAck);
        // With an h too high the queue empties as well, but through the hand-back, so the number
        // of entries gone must not turn up as acknowledged.
        QCOMPARE(int(t.acked.size()), tooHigh ? 0 : queued.size() - left.size());
        QCOMPARE(bodies(t.acked), released);
        QStringList handedBack;
        for (const QList<std::shared_ptr<Message>> &batch : std::as_const(t.handedBack)) {
            for (const std::shared_ptr<Message> &message : batch)
                handedBack.append(message->body.value_or(QString()));
        }
        // The error quotes h as the server gave it and the sequence as the number sent: for the
        // row with h 4 and sequence 7 it says h="4" and send-count="7".
        const QString streamError =
            QStringLiteral("<error xmlns=\"http://etherx.jabber.org/streams\"><undefined-condition "
                           "xmlns=\"urn:ietf:params:xml:ns:xmpp-streams\"/><handled-count-too-high "
                           "xmlns=\"urn:xmpp:sm:3\" h=\"%1\" send-count=\"%2\"/></error>")
                .arg(h)
                .arg(sequence);
        const QStringList sent = t.rig.takeSent();
        if (tooHigh) {
            QStringList all;
            for (quint32 sequence : queued)
                all.append(QString::number(sequence % 1000));
            // Their order is the outbox's to keep (by its rows), not the hand-back's.
            handedBack.sort();
            all.sort();
            QCOMPARE(handedBack, all);
            // Looks for the error among the frames because ending the stream may write others
            // around it; the list of frames is printed when the check fails.
            QVERIFY2(sent.contains(streamError), qPrintable(sent.join(u'\n')));
            QVERIFY(!t.sm->isActive());
            QCOMPARE(t.sm->state()->id, std::optional<QString>(QString()));
        } else {
            // A normal answer is taken in silence: nothing is handed back, no frame is sent and
            // the session goes on.
            QVERIFY(handedBack.isEmpty());
            QVERIFY(sent.isEmpty());
            QVERIFY(t.sm->isActive());
        }
    }

    void unparseableAckedTextIsReportedRaw()
    {
        SMRig t;
        t.enable();
        // The leading comment does not keep the text from being counted, since its root is a
        // message, so it waits for an acknowledgement. It cannot be given back as a stanza, and
        // the raw event reports the text as it was sent.
        t.rig.transport().sendRaw(QStringLiteral("<!-- note --><message to='bob@localhost'><body>x</body></message>"));
        t.rig.pump();
        t.rig.receive(QStringLiteral("<a xmlns='urn:xmpp:sm:3' h='1'/>"));
        QVERIFY(t.settle([&] { return t.sm->state()->lastAck == 1; }));
        QCOMPARE(t.ackedRaw.size(), 1);
        QVERIFY(t.ackedRaw.first().startsWith(u"<!--"));
    }

    void resume_data()
    {
        QTest::addColumn<quint32>("h");
        QTest::addColumn<QStringList>("resent");
        QTest::addColumn<QStringList>("rowsAfter");
        // What the resumed stream's h reports as acknowledged (the bodies).
        QTest::addColumn<QStringList>("acked");
        // Stored: lastAck 5, sequence 8, stanzas 6, 7 and 8 unacknowledged.
        QTest::newRow("server got one: the other two go again, in order")
            << 6u << QStringList{messageText(7), messageText(8)}
            << QStringList{"7 " + messageText(7), "8 " + messageText(8)} << QStringList{"6"};
        // h equals the stored last acknowledgement, so the range acknowledged is empty and all
        // three entries are resent.
        QTest::newRow("server got none: all three again")
            << 5u << QStringList{messageText(6), messageText(7), messageText(8)}
            << QStringList{"6 " + messageText(6), "7 " + messageText(7), "8 " + messageText(8)} << QStringList{};
        QTest::newRow("server got all: nothing again")
            << 8u << QStringList{} << QStringList{} << QStringList{"6", "7", "8"};
    }
    void resume()
    {
        QFETCH(quint32, h);
        QFETCH(QStringList, resent);
        QFETCH(QStringList, rowsAfter);
        QFETCH(QStringList, acked);
        SMRig t;
        // Written before open(), since that is when the session opens the file. The 11 handled
        // stanzas become the h of the resume request, while 5 and 8 bound the stanzas still to be
        // confirmed.
        seedStore(t.dir.path(), stateOf(QStringLiteral("prev"), 8, 11, 5),
                  {{6, messageText(6)}, {7, messageText(7)}, {8, messageText(8)}});
        t.open();
        // Held while the stream is not resumed yet; goes out after the resent ones.
        t.sendMessage(9);
        auto running = t.negotiate();
        QVERIFY(t.settle([&] {
            return t.rig.native()->sent.contains("<resume xmlns=\"urn:xmpp:sm:3\" h=\"11\" previd=\"prev\"/>");
        }));
        // Comparing the whole list also shows that message 9 has not slipped out ahead of the
        // resume.
        QCOMPARE(t.rig.takeSent(), QStringList{"<resume xmlns=\"urn:xmpp:sm:3\" h=\"11\" previd=\"prev\"/>"});
        t.rig.receive(QStringLiteral("<resumed xmlns='urn:xmpp:sm:3' previd='prev' h='%1'/>").arg(h));
        QVERIFY(t.settle([&] { return running->done; }));
        QCOMPARE(running->value, std::optional<bool>(true));
        QVERIFY(t.sm->isActive());
        // The resent frames go straight out; the held message and the ack requests follow
        // through the send queue.
        QStringList expected = resent;
        expected << messageText(9);
        // The resent stanzas share one request and message 9 brings its own. For h 6 the order is
        // 7, 8, 9, request, request; for h 8 nothing is resent, and it is 9 and one request.
        if (!resent.isEmpty())
            expected << kAckRequest;
        expected << kAckRequest;
        QCOMPARE(t.rig.takeSent().join(u'\n'), expected.join(u'\n'));
        QCOMPARE(t.sm->state()->lastAck, h);
        QCOMPARE(t.sm->state()->handled, 11u);
        // The resent stanzas keep their old numbers and are not counted again; just message 9
        // moves the sequence from 8 to 9. Counting them twice would make later acknowledgements
        // point at the wrong stanzas.
        QCOMPARE(t.sm->state()->sequence, 9u);
        rowsAfter << "9 " + messageText(9);
        QCOMPARE(t.storedRows(), rowsAfter);
        QVERIFY(t.handedBack.isEmpty());
        QCOMPARE(bodies(t.acked), acked);
    }

    // The resumed stream's h claims more than the old stream sent (h 3 after lastAck 5 is 2^32 - 2
    // stanzas on): nothing is taken as acknowledged, the stream ends with a stream error and the
    // messages go back to their sender for a fresh stream.
    void resumedCountPastTheSentIsAStreamError_data()
    {
        QTest::addColumn<quint32>("h");
        // From 5 to 9 is 4 steps, but just 3 stanzas, 6 to 8, were sent after 5.
        QTest::newRow("one past the sent") << 9u;
        QTest::newRow("behind the last acknowledged") << 3u;
    }
    void resumedCountPastTheSentIsAStreamError()
    {
        QFETCH(quint32, h);
        SMRig t;
        seedStore(t.dir.path(), stateOf(QStringLiteral("prev"), 8, 11, 5),
                  {{6, messageText(6)}, {7, messageText(7)}, {8, messageText(8)}});
        t.open();
        auto running = t.negotiate();
        QVERIFY(t.settle([&] {
            return t.rig.native()->sent.contains("<resume xmlns=\"urn:xmpp:sm:3\" h=\"11\" previd=\"prev\"/>");
        }));
        t.rig.takeSent();
        t.rig.receive(QStringLiteral("<resumed xmlns='urn:xmpp:sm:3' previd='prev' h='%1'/>").arg(h));
        QVERIFY(t.settle([&] { return running->done; }));
        // The negotiation ends with false and not with an exception, which would have left the
        // value empty.
        QCOMPARE(running->value, std::optional<bool>(false));
        QVERIFY(!t.sm->isActive());
        QVERIFY(t.acked.isEmpty());
        // The three messages come in a single batch, and below in the order of their numbers, so
        // the sender can queue them again as they were.
        QCOMPARE(t.handedBack.size(), 1);
        QStringList handed;
        for (const std::shared_ptr<Message> &message : t.handedBack.first())
            handed.append(message->body.value_or(QString()));
        QCOMPARE(handed, (QStringList{"6", "7", "8"}));
        const QStringList sent = t.rig.takeSent();
        QVERIFY2(sent.contains(QStringLiteral("<error xmlns=\"http://etherx.jabber.org/streams\">"
                                              "<undefined-condition xmlns=\"urn:ietf:params:xml:ns:xmpp-streams\"/>"
                                              "<handled-count-too-high xmlns=\"urn:xmpp:sm:3\" h=\"%1\" "
                                              "send-count=\"8\"/></error>")
                                   .arg(h)),
                 qPrintable(sent.join(u'\n')));
        // The row on disk no longer names "prev", so a restart would not ask for that stream
        // again.
        QCOMPARE(t.storedState()->id, std::optional<QString>(QString()));
    }

    void refusedResumeHandsBackMessagesThenEnables()
    {
        SMRig t;
        // Both messages lie after the last acknowledgement of 0, and the 4 handled stanzas are the
        // h that the resume request must carry.
        seedStore(t.dir.path(), stateOf(QStringLiteral("prev"), 2, 4, 0), {{1, messageText(1)}, {2, messageText(2)}});
        t.open();
        auto running = t.negotiate();
        QVERIFY(t.settle([&] {
            return t.rig.native()->sent.contains("<resume xmlns=\"urn:xmpp:sm:3\" h=\"4\" previd=\"prev\"/>");
        }));
        t.rig.takeSent();
        t.rig.receive(QStringLiteral(
            "<failed xmlns='urn:xmpp:sm:3'><item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></failed>"));
        QVERIFY(t.settle(
            [&] { return t.rig.native()->sent.contains("<enable xmlns=\"urn:xmpp:sm:3\" resume=\"true\"/>"); }));
        // The hand-back has happened by the time the enable request is on the wire, so the
        // messages are with their sender before the new session starts to count.
        QCOMPARE(t.handedBack.size(), 1);
        QCOMPARE(t.handedBack.first().size(), 2);
        QCOMPARE(t.handedBack.first().at(0)->body, std::optional<QString>(QStringLiteral("1")));
        QCOMPARE(t.handedBack.first().at(1)->body, std::optional<QString>(QStringLiteral("2")));
        t.rig.receive(QStringLiteral("<enabled xmlns='urn:xmpp:sm:3' id='s2' resume='true'/>"));
        QVERIFY(t.settle([&] { return running->done; }));
        QCOMPARE(running->value, std::optional<bool>(true));
        // The new session starts from zero on both sides; carrying the old 4 handled stanzas over
        // would tell the server of stanzas it never sent on this stream.
        QCOMPARE(t.sm->state(), std::optional<SMState>(stateOf(QStringLiteral("s2"), 0, 0, 0)));
        // The old rows must go: the new session numbers its stanzas from 1 again, and the sequence
        // is the table's primary key.
        QCOMPARE(t.storedRows(), QStringList{});
    }

    // However the server declines to take the old stream back, the resumption is forgotten for
    // good (a later attempt, also after a restart, starts afresh), the unacknowledged messages
    // are handed back, and the refusal is reported. On a stream that is still up, enabling
    // follows at once, without waiting out the resume timeout.
    void refusedResumptionIsForgotten_data()
    {
        QTest::addColumn<QStringList>("frames");
        QTest::addColumn<bool>("streamLives");
        // This refusal carries an h of 0, which covers neither stored message, so both still have
        // to be handed back.
        const QString failed = QStringLiteral("<failed xmlns='urn:xmpp:sm:3' h='0'><item-not-found "
                                              "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></failed>");
        const QString close = QStringLiteral("<close xmlns='urn:ietf:params:xml:ns:xmpp-framing'/>");
        const QString streamError =
            QStringLiteral("<stream:error xmlns:stream='http://etherx.jabber.org/streams'><unsupported-stanza-type "
                           "xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></error>");
        QTest::newRow("failed") << QStringList{failed} << true;
        // An answer that is neither "resumed" nor "failed" counts as a refusal on a stream that
        // stays usable.
        QTest::newRow("an element nobody reads")
            << QStringList{QStringLiteral("<what xmlns='urn:example:odd'/>")} << true;
        // Two signs of the same refusal arrive in a row here; they must lead to one report and one
        // hand-back.
        QTest::newRow("failed, then the stream ends") << QStringList{failed, streamError, close} << false;
        QTest::newRow("the stream ends instead") << QStringList{close} << false;
        QTest::newRow("a stream error instead") << QStringList{streamError} << false;
    }

    void refusedResumptionIsForgotten()
    {
        QFETCH(QStringList, frames);
        QFETCH(bool, streamLives);
        SMRig t;
        int refusals = 0;
        t.rig.client->addEventHandler(kSmResumeRefusedEvent, [&refusals] { ++refusals; });
        seedStore(t.dir.path(), stateOf(QStringLiteral("prev"), 2, 4, 0), {{1, messageText(1)}, {2, messageText(2)}});
        t.open();
        auto running = t.negotiate();
        QVERIFY(t.settle([&] {
            return t.rig.native()->sent.contains("<resume xmlns=\"urn:xmpp:sm:3\" h=\"4\" previd=\"prev\"/>");
        }));
        t.rig.takeSent();
        // The frames go in one after another without waiting, so the end of the stream can arrive
        // while the refusal is still being dealt with.
        for (const QString &frame : frames)
            t.rig.receive(frame);
        QVERIFY(t.settle([&] { return refusals == 1; }));
        QCOMPARE(t.handedBack.size(), 1);
        QCOMPARE(t.handedBack.first().size(), 2);
        if (streamLives) {
            // No time passed on the client's clock: enabling did not wait for the timeout.
            QVERIFY(t.settle(
                [&] { return t.rig.native()->sent.contains("<enable xmlns=\"urn:xmpp:sm:3\" resume=\"true\"/>"); }));
        } else {
            // With the stream gone no answer can come any more, so the negotiation has to end by
            // itself and the transport has to let go of its connection.
            QVERIFY(t.settle([&] { return running->done; }));
            QVERIFY(!t.rig.transport().connection().hasNative());
        }
        // Stored without an id: nothing to resume next time.
        auto stored = std::make_shared<Running<std::optional<SMState>>>();
        track(t.sm->store().readFromSMBox(kKey), stored);
        QVERIFY(t.settle([&] { return stored->done; }));
        // Checks both levels, the finished read and the row found, before the next line
        // dereferences them.
        QVERIFY(stored->value && *stored->value);
        QCOMPARE((*stored->value)->id.value_or(QStringLiteral("?")), QString());
    }

    void streamWithoutStreamManagementHandsBack()
    {
        SMRig t;
        seedStore(t.dir.path(), stateOf(QStringLiteral("prev"), 1, 0, 0), {{1, messageText(1)}});
        t.open();
        // The features offer no stream management, so the old stream can be neither resumed nor
        // replaced by a managed one. The session is still asked to handle them, because that is
        // where the stored message is given back.
        auto running = t.negotiate(kPlainFeatures);
        QVERIFY(t.settle([&] { return running->done; }));
        QCOMPARE(running->value, std::optional<bool>(false));
        QCOMPARE(t.handedBack.size(), 1);
        QVERIFY(!t.sm->isActive());
    }

    void keepAliveAsksForAcksOnlyWithStreamManagement()
    {
        SMRig t;
        t.enable();
        // Moves the client's clock far enough for the keep-alive to fire once. With stream
        // management on, the acknowledgement request does the work of a ping.
        t.rig.pump(300000);
        QCOMPARE(t.rig.takeSent(), QStringList{kAckRequest});
        QCOMPARE(t.pings, 0);

        // This rig starts its session without negotiating stream management, so the same stretch
        // of time has to lead to one ping and no request.
        SMRig plain;
        plain.open();
        plain.rig.startSession();
        plain.rig.takeSent();
        plain.rig.client->send(std::make_shared<Message>(Message::fromString(messageText(1))));
        plain.rig.pump(300000);
        // Neither the message nor the keep-alive asks for an acknowledgement.
        QCOMPARE(plain.rig.takeSent(), QStringList{messageText(1)});
        QCOMPARE(plain.pings, 1);
    }

    // A session's routine acknowledgement traffic, from enabling to a resume, logs at debug and
    // info: nothing in it is a warning, and nothing reaches the console.
    void routineTrafficLogsNoWarnings()
    {
        // Declared before the rig so that the capture is in place while the rig is built and is
        // still there when it is destroyed.
        LogCapture capture;
        SMRig t;
        t.enable(); // nothing stored: enabled afresh
        t.sendMessage(1);
        t.sendMessage(2);
        t.rig.receive(QStringLiteral("<a xmlns='urn:xmpp:sm:3' h='2'/>"));
        QVERIFY(t.settle([&] { return t.sm->state()->lastAck == 2; }));
        t.rig.receive(
            QStringLiteral("<message from='bob@localhost/x' to='alice@localhost/desk'><body>hi</body></message>"));
        // This IQ matters to both counts. It is the second stanza received, which makes the later
        // resume say h="2", and the client's reply is the third stanza sent, which is why the
        // keep-alive's request is answered with 3.
        t.rig.receive(QStringLiteral("<iq type='get' id='ping-1' from='localhost'><ping xmlns='urn:xmpp:ping'/></iq>"));
        t.rig.receive(QStringLiteral("<r xmlns='urn:xmpp:sm:3'/>"));
        t.rig.pump(300000); // the keep-alive asks for an acknowledgement
        t.rig.receive(QStringLiteral("<a xmlns='urn:xmpp:sm:3' h='3'/>"));
        QVERIFY(t.settle([&] { return t.sm->state()->lastAck == 3; }));
        // The message with body 3 is the fourth stanza sent, because the ping's reply took number
        // 3.
        t.sendMessage(3);
        t.rig.receiveState(4); // the connection drops with message 3 unacknowledged

        t.open();
        auto running = t.negotiate();
        QVERIFY(t.settle(
            [&] { return t.rig.native()->sent.contains("<resume xmlns=\"urn:xmpp:sm:3\" h=\"2\" previd=\"s1\"/>"); }));
        // An h of 3 equals the last acknowledgement, so one stanza, number 4, is resent; the
        // answer with h 4 further down then confirms it.
        t.rig.receive(QStringLiteral("<resumed xmlns='urn:xmpp:sm:3' previd='s1' h='3'/>"));
        QVERIFY(t.settle([&] { return running->done; }));
        QCOMPARE(running->value, std::optional<bool>(true));
        t.rig.receive(QStringLiteral("<a xmlns='urn:xmpp:sm:3' h='4'/>"));
        QVERIFY(t.settle([&] { return t.sm->state()->lastAck == 4; }));
        t.rig.client->disconnect();
        t.rig.receive(QStringLiteral("<close xmlns='urn:ietf:params:xml:ns:xmpp-framing'/>"));

        const QStringList texts = capture.hookTexts();
        // Each captured line begins with its level and a space. The pattern is tied to the start,
        // so a harmless line that has "error" in its text does not match.
        static const QRegularExpression wrong(QStringLiteral("^(warning|error) "));
        QVERIFY2(texts.filter(wrong).isEmpty(), qPrintable(texts.join(u'\n')));
        QVERIFY2(capture.lines().isEmpty(), qPrintable(capture.lines().join(u'\n')));
        // The lines are all there, at their levels.
        QVERIFY(texts.contains(QStringLiteral("info No stream to resume, enabling stream management...")));
        QVERIFY(texts.contains(QStringLiteral("debug Requesting Ack")));
        // The line logged for the first answer: h is 2, the last acknowledgement was 0 and two
        // entries were waiting, so both are released and none remain.
        QVERIFY(
            texts.contains(QStringLiteral("debug Acked: 2, Last acked: 0, Unacked: 2, Num acked: 2, Remaining: 0")));
        QVERIFY(texts.contains(QStringLiteral("debug Stopping Ping keep alive...")));
        QVERIFY(texts.contains(QStringLiteral("info Resending 1 unacknowledged stanzas")));
        QVERIFY(texts.contains(QStringLiteral("info Disconnect method is called")));
    }

    void droppedConnectionStopsCounting()
    {
        SMRig t;
        t.enable();
        t.sendMessage(1);
        t.rig.takeSent();
        // The same state change as the dropped connection above. The number 1 already given out is
        // kept for a resume.
        t.rig.receiveState(4);
        QVERIFY(!t.sm->isActive());
        // Sent while no connection exists: the message gets no number and no frame is written, so
        // the sequence still matches what the server can have seen.
        t.sendMessage(2);
        QCOMPARE(t.sm->state()->sequence, 1u);
        QVERIFY(t.rig.takeSent().isEmpty());
    }
};

// A main with a core application and no GUI: its event loop is what timers and suspended
// coroutines run on, and no display is needed.
QTEST_GUILESS_MAIN(TestSMSession)
#include "test_sm_session.moc"
