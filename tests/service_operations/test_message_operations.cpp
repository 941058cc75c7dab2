// Corrections, retractions, reactions and forwards on a real store: what the store keeps and what
// goes out, plain to the feedback inbox and through the encrypted link to everybody else.

#include "operations_rig.h"

#include "varnel/service/outbound/message_operations.h"
#include "varnel/service/outbound/outbound_stanzas.h"

#include "sorvo/async/completion.h"

#include <QTest>

using namespace varnel;
using namespace varnel::test;

namespace {

// One encrypted send that succeeded. The link records it only when it returns true, so an empty
// signalsOut means that nothing went out, not that nothing was tried.
struct Signal {
    QString content;
    E2eSignalKind kind;
    QString peer;
    std::optional<qint64> madeAt;
};

// One hand-over of a stored message for delivery. The link only records it and never changes the
// row, which is why a forwarded message is still kSending when the test looks at it.
struct Delivery {
    QString peer;
    ChatMessage message;
};

} // namespace

// Each test drives a MessageOperations whose link to the network is a set of lambdas over this
// object's fields. The lambdas read the flags when they are called, so a test can go offline, fail
// a send or reconnect halfway through without rebuilding anything. Tests then compare three
// recorders (plain stanzas, encrypted signals, deliveries) with the rows in the store. Work
// started without await needs rig.settle() before its results are read.
class TestMessageOperations : public QObject {
    Q_OBJECT

    StoreRig rig;
    // Held by pointer because init() builds a new one for each run, which also empties the pending
    // edits, retractions and reactions of the run before.
    std::unique_ptr<MessageOperations> ops;
    bool client = true;
    bool session = true;
    bool failSends = false;
    bool signalsFail = false; // the encrypted road reports that nothing went out
    // When set, the next encrypted send waits for it and reports what it completes with.
    std::shared_ptr<sorvo::Completion<bool>> holdNextSignal;
    // Incremented before use, so the first id a test sees is "id-1". Tests rely on that exact
    // value for new stanzas and forwarded rows.
    int nextId = 0;
    QList<std::shared_ptr<sorvo::Message>> sentStanzas;
    QList<Signal> signalsOut;
    QList<Delivery> deliveries;

    ChatMessage store(const ChatMessage &m) { return rig.store(m); }

private slots:
    // Qt Test calls this before each test function and again before each data row, on the same
    // object. Whatever a test may have changed has to be put back here, or one row's flags and
    // recordings would show up in the next.
    void init()
    {
        rig.openStore();
        client = session = true;
        failSends = false;
        signalsFail = false;
        // A completion left over from an earlier test would catch the first encrypted send of the
        // next one and leave it waiting.
        holdNextSignal.reset();
        nextId = 0;
        sentStanzas.clear();
        signalsOut.clear();
        deliveries.clear();
        MessageOperations::Link link;
        link.clientCreated = [this] { return client; };
        link.sessionReady = [this] { return session; };
        // The throw comes before the append, so a failed send leaves no entry in sentStanzas. The
        // text "socket closed" reappears in the warnings that the failure tests compare word for
        // word.
        link.send = [this](std::shared_ptr<sorvo::Message> stanza) {
            if (failSends)
                throw std::runtime_error("socket closed");
            sentStanzas.append(std::move(stanza));
        };
        // The parameters are taken by value because this coroutine may suspend at co_await. Copies
        // live in its frame and are still valid when it resumes, while references to the caller's
        // arguments might not be.
        link.sendE2eSignal = [this](QString content, E2eSignalKind kind, QString peer,
                                    std::optional<qint64> madeAt) -> QCoro::Task<bool> {
            // The field is emptied before the coroutine suspends, so exactly one send is held. A
            // later send made while that one still waits finds nothing here and completes at once,
            // which the reconnect test depends on.
            const std::shared_ptr<sorvo::Completion<bool>> held = std::exchange(holdNextSignal, nullptr);
            if (held) {
                // A held send takes its result from the completion alone; signalsFail is not
                // consulted for it.
                const bool went = co_await *held;
                if (went)
                    signalsOut.append(Signal{content, kind, peer, madeAt});
                co_return went;
            }
            if (signalsFail)
                co_return false;
            signalsOut.append(Signal{content, kind, peer, madeAt});
            co_return true;
        };
        link.deliver = [this](QString peer, ChatMessage message) -> QCoro::Task<> {
            deliveries.append(Delivery{peer, message});
            co_return;
        };
        link.newId = [this] { return QStringLiteral("id-%1").arg(++nextId); };
        // The store must already be open, since rig.db is dereferenced here. The own address is
        // given with the resource "/desk", while the forwarding test expects fromJid to be plain
        // kMe, so the resource must not reach stored rows.
        ops = std::make_unique<MessageOperations>(*rig.db, rig.clock, kMe + QStringLiteral("/desk"), std::move(link));
    }

    // The order matters. Settling first lets started work finish while the operations and the
    // store still exist; the operations go next because they were built on *rig.db; the store
    // closes last.
    void cleanup()
    {
        rig.settle();
        ops.reset();
        rig.closeStore();
    }

    // ---- corrections ----------------------------------------------------------------------------

    void editOnlyTouchesOwnMessageOfThatConversation_data()
    {
        // The caller always names Anna's conversation and id "m1"; the rows vary only where that
        // id is stored and who wrote it. Storing and sending are judged separately, so they can
        // differ.
        QTest::addColumn<QString>("storedChat");
        QTest::addColumn<bool>("storedOutgoing");
        QTest::addColumn<bool>("expectEdited");
        QTest::addColumn<bool>("expectSent");
        QTest::newRow("own message of the conversation: stored and sent") << kAnna << true << true << true;
        QTest::newRow("peer's message under that id: refused, nothing sent") << kAnna << false << false << false;
        // No row of Anna's conversation matches here, so Bob's row keeps "helo", yet the
        // correction is still sent to Anna. An id missing from the conversation does not stop the
        // send; a peer's message under that id does.
        QTest::newRow("own message of another conversation: left alone") << kBob << true << false << true;
    }

    void editOnlyTouchesOwnMessageOfThatConversation()
    {
        QFETCH(QString, storedChat);
        QFETCH(bool, storedOutgoing);
        QFETCH(bool, expectEdited);
        QFETCH(bool, expectSent);
        ChatMessage m = storedOutgoing
                            ? ownMessage(storedChat, QStringLiteral("m1"), QStringLiteral("helo"), 1)
                            : received(storedChat, QStringLiteral("m1"), QStringLiteral("helo"), 1700000000000);
        store(m);
        rig.clock.advance(5000);

        // The address has a capital letter and a resource on purpose. The row and the signal are
        // both expected under kAnna, so the address must be reduced to its bare lower-case form
        // before it is used.
        await(ops->editMessage(QStringLiteral("Anna@home.example/phone"), QStringLiteral("hello"), QStringLiteral("m1"),
                               QStringLiteral("m1")));
        rig.settle();

        // Looked up in the conversation where the row was stored, not the one that was edited, so
        // the third data row can show that Bob's message was left untouched.
        const ChatMessage after = *rig.inChat(storedChat, QStringLiteral("m1"));
        QCOMPARE(after.isEdited, expectEdited);
        QCOMPARE(after.body, expectEdited ? QStringLiteral("hello") : QStringLiteral("helo"));
        if (expectEdited)
            QCOMPARE(after.editedAt, std::optional<qint64>(rig.clock.nowMs()));
        QCOMPARE(signalsOut.size(), expectSent ? 1 : 0);
        if (expectSent) {
            QVERIFY(signalsOut[0].kind == E2eSignalKind::edit);
            QCOMPARE(signalsOut[0].peer, kAnna);
            QCOMPARE(signalsOut[0].content,
                     QStringLiteral("<body>hello</body><replace id=\"m1\" xmlns=\"urn:xmpp:message-correct:0\"/>"));
        }
        QVERIFY(sentStanzas.isEmpty());
    }

    void editTargetsTheStoredWireId()
    {
        // A message that came back from the server with its stanza id is named by that id on a
        // plain road; the stored row knows it even when the caller's copy does not.
        ChatMessage m = ownMessage(kAnna, QStringLiteral("m1"), QStringLiteral("a"), 1);
        // The plain wire format is what makes the server's stanza id the right name for this
        // message. The call passes "m1" for both ids, so "srv-9" in the content can only have come
        // from the stored row.
        m.wireFormat = QStringLiteral("plain");
        m.stanzaId = QStringLiteral("srv-9");
        store(m);
        await(ops->editMessage(kAnna, QStringLiteral("b"), QStringLiteral("m1"), QStringLiteral("m1")));
        QCOMPARE(signalsOut.size(), 1);
        QVERIFY(signalsOut[0].content.contains(QStringLiteral("id=\"srv-9\"")));
    }

    void correctionContentEscapesAndDropsEmptyBody_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty text: only replace")
            << QString() << QStringLiteral("m1")
            << QStringLiteral("<replace id=\"m1\" xmlns=\"urn:xmpp:message-correct:0\"/>");
        QTest::newRow("markup in text and quote in id escaped")
            << QStringLiteral("a<b>&c") << QStringLiteral("x\"y")
            << QStringLiteral(
                   "<body>a&lt;b&gt;&amp;c</body><replace id=\"x&quot;y\" xmlns=\"urn:xmpp:message-correct:0\"/>");
    }

    // correctionContent is static and builds text from its arguments alone, so these cases need no
    // stored message. An empty body must leave out the body element altogether instead of writing
    // an empty one.
    void correctionContentEscapesAndDropsEmptyBody()
    {
        QFETCH(QString, body);
        QFETCH(QString, target);
        QFETCH(QString, expected);
        QCOMPARE(MessageOperations::correctionContent(body, target), expected);
    }

    void editToFeedbackInboxIsPlainStanza()
    {
        store(ownMessage(kFeedback, QStringLiteral("f1"), QStringLiteral("bug"), 1));
        await(ops->editMessage(kFeedback, QStringLiteral("bug <b>"), QStringLiteral("f1"), QStringLiteral("f1")));
        QVERIFY(signalsOut.isEmpty());
        QCOMPARE(sentStanzas.size(), 1);
        const sorvo::XmlElement stanza = wireOf(sentStanzas[0]);
        QCOMPARE(stanza.attributeValue(u"to"), kFeedback);
        // The correction is a new stanza with an id of its own, repeated in origin-id, while the
        // replace element points at the old message. Here the stanza is "id-1" and its target is
        // "f1".
        QCOMPARE(stanza.attributeValue(u"id"), QStringLiteral("id-1"));
        QCOMPARE(stanza.firstChildElement(u"body")->text(), QStringLiteral("bug <b>"));
        QCOMPARE(stanza.firstChildElement(u"replace")->attributeValue(u"id"), QStringLiteral("f1"));
        QCOMPARE(stanza.firstChildElement(u"origin-id")->attributeValue(u"id"), QStringLiteral("id-1"));
        QVERIFY(stanza.firstChildElement(u"request"));
        QVERIFY(!stanza.firstChildElement(u"conversation-restore"));

        // Without a client nothing is sent and nothing is kept for later: corrections are not retried.
        client = false;
        await(ops->editMessage(kFeedback, QStringLiteral("again"), QStringLiteral("f1"), QStringLiteral("f1")));
        QCOMPARE(sentStanzas.size(), 1);
        // The local edit does not depend on the send: the row already reads "again" although no
        // stanza left.
        QCOMPARE(rig.inChat(kFeedback, QStringLiteral("f1"))->body, QStringLiteral("again"));
    }

    // No row "f1" is stored here, yet the send is attempted, as for any id the conversation does
    // not know. The exception must not leave editMessage: it ends as a single warning naming the
    // peer and the cause.
    void failedPlainCorrectionIsLogged()
    {
        failSends = true;
        await(ops->editMessage(kFeedback, QStringLiteral("x"), QStringLiteral("f1"), QStringLiteral("f1")));
        QCOMPARE(rig.warnings(), QStringList{QStringLiteral("[edit] feedback@home.example failed: socket closed")});
    }

    // ---- retractions ----------------------------------------------------------------------------

    void retractionWaitsForItsMessage_data()
    {
        // Delivery status as the raw number kept in the row; the row names below say what 0, 1 and
        // 3 stand for. Only a message still being sent, or a missing session, holds the retraction
        // back.
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("sentAtOnce");
        QTest::newRow("sent message, online: goes out at once") << 1 << true << true;
        QTest::newRow("failed message, online: goes out at once") << 3 << true << true;
        QTest::newRow("message still sending: waits") << 0 << true << false;
        QTest::newRow("offline: waits for a session") << 1 << false << false;
    }

    // The local half of a deletion happens at once in each data row: the message is marked
    // retracted and its body cleared. Only the stanza may wait, listed in pendingRetracts under
    // the local id.
    void retractionWaitsForItsMessage()
    {
        QFETCH(int, status);
        QFETCH(bool, online);
        QFETCH(bool, sentAtOnce);
        session = online;
        const ChatMessage m = store(ownMessage(kAnna, QStringLiteral("m1"), QStringLiteral("oops"), status));

        const ChatMessage result = await(ops->deleteMessage(kAnna, m));
        rig.settle();
        QVERIFY(result.isRetracted);
        QVERIFY(result.body.isEmpty());
        const ChatMessage stored = *rig.inChat(kAnna, QStringLiteral("m1"));
        QVERIFY(stored.isRetracted);
        QVERIFY(stored.body.isEmpty());
        QCOMPARE(sentStanzas.size(), sentAtOnce ? 1 : 0);
        QCOMPARE(ops->pendingRetracts().contains(QStringLiteral("m1")), !sentAtOnce);

        if (!sentAtOnce) {
            // The delivery attempt ends (or a session starts): the retraction follows.
            session = true;
            // Copied from the row that is already retracted, so storing it again changes the
            // status without bringing the text back. In the offline row the status was sent
            // before, and only the session was missing.
            ChatMessage delivered = stored;
            delivered.deliveryStatus = DeliveryStatus::kSent;
            store(delivered);
            ops->dispatchRetract(QStringLiteral("m1"));
            rig.settle();
            QCOMPARE(sentStanzas.size(), 1);
            QVERIFY(ops->pendingRetracts().isEmpty());
        }
        // By now exactly one stanza exists on either path, at once or after the dispatch, so the
        // same checks serve both.
        const sorvo::XmlElement stanza = wireOf(sentStanzas[0]);
        QCOMPARE(stanza.attributeValue(u"to"), kAnna);
        QCOMPARE(stanza.attributeValue(u"type"), QStringLiteral("chat"));
        QCOMPARE(stanza.firstChildElement(u"retract")->attributeValue(u"id"), QStringLiteral("m1"));
        QCOMPARE(stanza.firstChildElement(u"origin-id")->attributeValue(u"id"), QStringLiteral("m1"));
        QVERIFY(!stanza.firstChildElement(u"body"));

        // Once sent it is gone: another dispatch sends nothing more.
        ops->dispatchRetract(QStringLiteral("m1"));
        rig.settle();
        QCOMPARE(sentStanzas.size(), 1);
    }

    // The session is up, so only the status 0 of the row holds this retraction back. A flush has
    // to check the row as well as the connection, and must leave the entry in place for a later
    // dispatch.
    void retractionOfStillSendingMessageIsNotSentByFlush()
    {
        const ChatMessage m = store(ownMessage(kAnna, QStringLiteral("m1"), QStringLiteral("x"), 0));
        await(ops->deleteMessage(kAnna, m));
        ops->flushPending();
        rig.settle();
        QVERIFY(sentStanzas.isEmpty());
        QCOMPARE(ops->pendingRetracts().value(QStringLiteral("m1")), (PendingRetract{kAnna, QStringLiteral("m1")}));
    }

    void retractingTwiceKeepsOneEntry()
    {
        session = false;
        const ChatMessage m = store(ownMessage(kAnna, QStringLiteral("m1"), QStringLiteral("x"), 1));
        const ChatMessage once = await(ops->deleteMessage(kAnna, m));
        // The second call gets the copy returned by the first, already retracted and without text.
        // It must not add a second entry, or the flush below would send two stanzas for one
        // message.
        await(ops->deleteMessage(kAnna, once));
        rig.settle();
        QCOMPARE(ops->pendingRetracts().size(), 1);
        QCOMPARE(rig.messages(kAnna).size(), 0); // retracted rows are hidden
        session = true;
        ops->flushPending();
        rig.settle();
        QCOMPARE(sentStanzas.size(), 1);
    }

    // A peer's message is retracted in the store only. No stanza is sent and no entry is kept, so
    // a later flush has nothing to send for it either.
    void retractingPeerMessageHidesItLocallyOnly()
    {
        const ChatMessage theirs = store(received(kAnna, QStringLiteral("m1"), QStringLiteral("hi"), 1700000000000));
        const ChatMessage result = await(ops->deleteMessage(kAnna, theirs));
        rig.settle();
        QVERIFY(result.isRetracted);
        QVERIFY(rig.inChat(kAnna, QStringLiteral("m1"))->isRetracted);
        QVERIFY(sentStanzas.isEmpty());
        QVERIFY(ops->pendingRetracts().isEmpty());
    }

    // The conversation named by the caller and the one the message belongs to disagree. The
    // message comes back unretracted and Bob's row stays as it was, so callers must read
    // isRetracted on the result and not assume the deletion took place.
    void retractingMessageOfAnotherConversationChangesNothing()
    {
        const ChatMessage bobs = store(ownMessage(kBob, QStringLiteral("m1"), QStringLiteral("hi"), 1));
        const ChatMessage result = await(ops->deleteMessage(kAnna, bobs));
        rig.settle();
        QVERIFY(!result.isRetracted);
        QVERIFY(!rig.inChat(kBob, QStringLiteral("m1"))->isRetracted);
        QVERIFY(sentStanzas.isEmpty());
        QVERIFY(ops->pendingRetracts().isEmpty());
    }

    void retractionKeepsTheStoredDeliveryStatus()
    {
        // The caller's copy may be older than the row: the receipt that came meanwhile stays.
        ChatMessage stale = store(ownMessage(kAnna, QStringLiteral("m1"), QStringLiteral("x"), 1));
        // The store now says displayed while the caller's copy still says 1. If deleteMessage
        // wrote the caller's copy back whole, the status would fall back to 1 and the check below
        // would fail.
        ChatMessage fresh = stale;
        fresh.deliveryStatus = DeliveryStatus::kDisplayed;
        store(fresh);
        await(ops->deleteMessage(kAnna, stale));
        QCOMPARE(rig.inChat(kAnna, QStringLiteral("m1"))->deliveryStatus, DeliveryStatus::kDisplayed);
    }

    void failedRetractionIsKeptForNextSession()
    {
        failSends = true;
        const ChatMessage m = store(ownMessage(kAnna, QStringLiteral("m1"), QStringLiteral("x"), 1));
        await(ops->deleteMessage(kAnna, m));
        rig.settle();
        QCOMPARE(rig.warnings(), QStringList{QStringLiteral("[retract] anna@home.example failed: socket closed")});
        // The entry stays although a send was tried, because the send threw. It may only be
        // removed after a send that succeeded; the flush below then finds it and sends one stanza.
        QVERIFY(ops->pendingRetracts().contains(QStringLiteral("m1")));
        failSends = false;
        ops->flushPending();
        rig.settle();
        QCOMPARE(sentStanzas.size(), 1);
    }

    void retractionIdsAreEscaped()
    {
        // This id closes the attribute and opens a body element if it is pasted into XML
        // unescaped. Written properly, its "<body>" becomes "&lt;body&gt;", so the raw tag must
        // not appear in the text. The attribute read back must still equal the id, which also
        // rules out escaping it twice.
        const ChatMessage m =
            store(ownMessage(kAnna, QStringLiteral("a\"><body>x</body><x y=\""), QStringLiteral("x"), 1));
        await(ops->deleteMessage(kAnna, m));
        rig.settle();
        QCOMPARE(sentStanzas.size(), 1);
        const QString text = textOf(sentStanzas[0]);
        QVERIFY2(!text.contains(QStringLiteral("<body>")), qPrintable(text));
        QCOMPARE(wireOf(sentStanzas[0]).firstChildElement(u"retract")->attributeValue(u"id"), m.localId);
    }

    // ---- reactions ------------------------------------------------------------------------------

    void reactionSetsCollapseWhileOffline_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<bool>("plain");
        QTest::newRow("feedback inbox: plain stanza with store hint") << kFeedback << true;
        QTest::newRow("person: encrypted reaction content") << kAnna << false;
    }

    // While offline, the newest set for a message replaces the older one under the same peer and
    // message id. Of the four calls below, three concern m1 and one m2, so two entries remain and
    // m1 carries only "<3".
    void reactionSetsCollapseWhileOffline()
    {
        QFETCH(QString, peer);
        QFETCH(bool, plain);
        session = false;
        ops->sendReaction(peer, QStringLiteral("m1"), {QStringLiteral("👍")});
        // The resource must be dropped from the key. Otherwise this set would become an entry of
        // its own, and three would be pending instead of two.
        ops->sendReaction(peer + QStringLiteral("/res"), QStringLiteral("m1"),
                          {QStringLiteral("👍"), QStringLiteral("😂")});
        ops->sendReaction(peer, QStringLiteral("m1"), {QStringLiteral("<3")});
        // An empty set is not the same as nothing to send: it tells the peer that the reactions
        // were taken back. It is queued and goes out as a reactions element without children.
        ops->sendReaction(peer, QStringLiteral("m2"), {});
        QCOMPARE(ops->pendingReactions().size(), 2);
        QVERIFY(sentStanzas.isEmpty() && signalsOut.isEmpty());

        session = true;
        ops->flushPending();
        rig.settle();
        QVERIFY(ops->pendingReactions().isEmpty());
        QStringList contents;
        if (plain) {
            QCOMPARE(sentStanzas.size(), 2);
            for (const auto &stanza : sentStanzas) {
                const sorvo::XmlElement wire = wireOf(stanza);
                QCOMPARE(wire.attributeValue(u"to"), peer);
                QVERIFY(wire.firstChildElement(u"store"));
                contents << sorvo::XmlWriter::write(*wire.firstChildElement(u"reactions"));
            }
        } else {
            QCOMPARE(signalsOut.size(), 2);
            for (const Signal &signal : signalsOut) {
                QVERIFY(signal.kind == E2eSignalKind::reaction);
                QCOMPARE(signal.peer, peer);
                QVERIFY(!signal.content.contains(QStringLiteral("hints")));
                contents << signal.content;
            }
        }
        // The order in which the pending sets leave is not part of what is tested, so the contents
        // are sorted before they are compared.
        contents.sort();
        QCOMPARE(contents,
                 (QStringList{
                     QStringLiteral(
                         "<reactions xmlns=\"urn:xmpp:reactions:0\" id=\"m1\"><reaction>&lt;3</reaction></reactions>"),
                     QStringLiteral("<reactions xmlns=\"urn:xmpp:reactions:0\" id=\"m2\"></reactions>")}));
    }

    // A correction or reaction set that the encrypted road could not send (no session with the
    // peer's devices yet, or offline) waits for the next outbox flush instead of being lost; the
    // newest correction of a message wins.
    void encryptedSignalsThatDidNotGoOutWaitForTheFlush_data()
    {
        QTest::addColumn<bool>("offline");
        QTest::newRow("online, the road reports failure") << false;
        QTest::newRow("offline: not even tried") << true;
    }

    void encryptedSignalsThatDidNotGoOutWaitForTheFlush()
    {
        QFETCH(bool, offline);
        store(ownMessage(kAnna, QStringLiteral("m1"), QStringLiteral("helo"), 1));
        // Offline, the encrypted road is left working on purpose. Had it been tried, the signal
        // would have been recorded, so an empty signalsOut proves that the missing session stopped
        // the send beforehand.
        signalsFail = !offline;
        session = !offline;
        await(ops->editMessage(kAnna, QStringLiteral("hello"), QStringLiteral("m1"), QStringLiteral("m1")));
        await(ops->editMessage(kAnna, QStringLiteral("hello!"), QStringLiteral("m1"), QStringLiteral("m1")));
        ops->sendReaction(kAnna, QStringLiteral("m1"), {QStringLiteral("👍")});
        rig.settle();
        QVERIFY(signalsOut.isEmpty());
        QCOMPARE(ops->pendingEdits().size(), 1);
        QCOMPARE(ops->pendingReactions().size(), 1);

        signalsFail = false;
        session = true;
        ops->flushPending();
        rig.settle();
        QVERIFY(ops->pendingEdits().isEmpty() && ops->pendingReactions().isEmpty());
        // Three calls become two signals: the edits to "hello" and "hello!" share one entry that
        // keeps the later text, and the reaction has its own. The correction is expected ahead of
        // the reaction.
        QCOMPARE(signalsOut.size(), 2);
        QVERIFY(signalsOut[0].kind == E2eSignalKind::edit);
        QCOMPARE(signalsOut[0].content,
                 MessageOperations::correctionContent(QStringLiteral("hello!"), QStringLiteral("m1")));
        QVERIFY(signalsOut[1].kind == E2eSignalKind::reaction);
    }

    // A set on its way when the connection dropped fails only after the reconnect has sent the
    // newer set made meanwhile: it is not kept for the next flush, so it never goes after the
    // newer one. What goes carries when the person made it.
    void anOlderSetInFlightAcrossAReconnectStaysBehind()
    {
        holdNextSignal = std::make_shared<sorvo::Completion<bool>>();
        // A second handle to the same completion. The link takes the pointer out of holdNextSignal
        // when the send starts, so without this copy the test could not finish that send later.
        const std::shared_ptr<sorvo::Completion<bool>> inFlight = holdNextSignal;
        ops->sendReaction(kAnna, QStringLiteral("m1"), {QStringLiteral("👍")}, 1000);
        session = false;
        ops->sendReaction(kAnna, QStringLiteral("m1"), {}, 2000);
        QVERIFY(signalsOut.isEmpty());
        session = true;
        ops->flushPending();
        rig.settle();
        // The set made at 1000 fails only now, after the one made at 2000 has gone out. Queuing it
        // again would let the next flush send the old thumbs-up after the empty set and undo it at
        // the peer; the second flush below shows that nothing was left to send.
        inFlight->complete(false);
        rig.settle();
        QVERIFY(ops->pendingReactions().isEmpty());
        ops->flushPending();
        rig.settle();
        QCOMPARE(signalsOut.size(), 1);
        QCOMPARE(signalsOut[0].content,
                 QStringLiteral("<reactions xmlns=\"urn:xmpp:reactions:0\" id=\"m1\"></reactions>"));
        QCOMPARE(signalsOut[0].madeAt, std::optional<qint64>(2000));
    }

    // An address of spaces only counts as no address. The reaction is neither sent nor queued,
    // since it could never be delivered later.
    void reactionWithoutPeerIsDropped()
    {
        ops->sendReaction(QStringLiteral("  "), QStringLiteral("m1"), {QStringLiteral("👍")});
        QVERIFY(sentStanzas.isEmpty() && signalsOut.isEmpty() && ops->pendingReactions().isEmpty());
    }

    void failedPlainReactionWaitsForNextSession()
    {
        failSends = true;
        ops->sendReaction(kFeedback, QStringLiteral("m1"), {QStringLiteral("👍")});
        QCOMPARE(rig.warnings(), QStringList{QStringLiteral("[reaction] feedback@home.example failed: socket closed")});
        // The key joins the bare peer and the message id with "|". No time was passed to
        // sendReaction, so the entry carries the clock's current time, which the later comparison
        // of older and newer sets needs.
        QCOMPARE(ops->pendingReactions().value(kFeedback + QStringLiteral("|m1")),
                 (PendingReaction{kFeedback, QStringLiteral("m1"), {QStringLiteral("👍")}, rig.clock.nowMs()}));
    }

    // ---- forwarding -----------------------------------------------------------------------------

    void forwardStoresNewOutgoingMessage_data()
    {
        QTest::addColumn<QString>("comment");
        QTest::addColumn<QString>("expectedBody");
        QTest::addColumn<std::optional<QString>>("expectedForwardBody");
        QTest::addColumn<QString>("payloadStart");
        QTest::newRow("with comment: comment is the body, forwarded text kept")
            << QStringLiteral("  look  ") << QStringLiteral("look")
            << std::optional<QString>(QStringLiteral("original text"))
            << QStringLiteral("<body>look</body><forwarded xmlns=\"urn:xmpp:forward:0\">");
        // A comment of spaces only counts as none: the body is then the text passed by the caller,
        // forwardBody stays empty and the payload has no body element in front of the forwarded
        // copy.
        QTest::newRow("without comment: the body argument, no forwarded text")
            << QStringLiteral("   ") << QStringLiteral("shown text") << std::optional<QString>()
            << QStringLiteral("<forwarded xmlns=\"urn:xmpp:forward:0\">");
    }

    void forwardStoresNewOutgoingMessage()
    {
        QFETCH(QString, comment);
        QFETCH(QString, expectedBody);
        QFETCH(std::optional<QString>, expectedForwardBody);
        QFETCH(QString, payloadStart);
        // The spaces around the text show two treatments of it: forwardBody holds the trimmed
        // "original text", while the copy inside the payload keeps " original text " as it was
        // received.
        const ChatMessage original =
            store(received(kBob, QStringLiteral("b1"), QStringLiteral(" original text "), 1690000000000));

        // The target is given as "anna" without a domain. The row, the session and the delivery
        // are all expected under kAnna, so the name must be completed before anything is stored.
        const ChatMessage row =
            await(ops->forwardMessage(QStringLiteral("anna"), original, QStringLiteral("shown text"), comment,
                                      QStringLiteral("Bob"), QStringLiteral("Bob B")));
        rig.settle();
        QCOMPARE(row.localId, QStringLiteral("id-1"));
        const ChatMessage stored = *rig.inChat(kAnna, QStringLiteral("id-1"));
        QCOMPARE(stored.chatJid, kAnna);
        QCOMPARE(stored.toJid, kAnna);
        QCOMPARE(stored.fromJid, kMe);
        QVERIFY(stored.isOutgoing);
        QCOMPARE(stored.deliveryStatus, DeliveryStatus::kSending);
        QCOMPARE(stored.timestamp, rig.clock.nowMs());
        QCOMPARE(stored.body, expectedBody);
        QCOMPARE(stored.forwardBody, expectedForwardBody);
        QCOMPARE(stored.forwardFromChat, std::optional<QString>(QStringLiteral("Bob")));
        QCOMPARE(stored.forwardFromName, std::optional<QString>(QStringLiteral("Bob B")));
        QVERIFY(stored.forwardPayloadXml->startsWith(payloadStart));
        QVERIFY(stored.forwardPayloadXml->endsWith(
            QStringLiteral("<message xmlns=\"jabber:client\" type=\"chat\" id=\"b1\"><body> original text </body>"
                           "<origin-id xmlns=\"urn:xmpp:sid:0\" id=\"b1\"/></message></forwarded>")));
        QCOMPARE(await(rig.db->getSession(kAnna))->lastActivityAt, rig.clock.nowMs());

        QCOMPARE(deliveries.size(), 1);
        QCOMPARE(deliveries[0].peer, kAnna);
        QCOMPARE(deliveries[0].message.localId, QStringLiteral("id-1"));
    }

    void forwardedPictureCarriesItsKeys()
    {
        ChatMessage picture = received(kBob, QStringLiteral("p1"), QString(), 1690000000000);
        picture.stanzaId = QStringLiteral("s\"1");
        picture.attachment.url = QStringLiteral("https://up.example/a/cat.jpg?x=1&y=2");
        picture.attachment.mime = QStringLiteral("image/jpeg");
        picture.attachment.width = 640;
        // Zero stands for an unknown size, so the expected payload has width="640" and no height
        // attribute.
        picture.attachment.height = 0;
        picture.attachment.key = QStringLiteral("KEY");
        picture.attachment.nonce = QStringLiteral("NONCE");
        picture.attachment.sha256 = QStringLiteral("SHA");
        picture.replyToStanzaId = QStringLiteral("r<1");
        store(picture);

        await(ops->forwardMessage(kAnna, picture, QStringLiteral("Photo"), QString(), QStringLiteral("Bob"),
                                  QStringLiteral("Bob")));
        const ChatMessage stored = *rig.inChat(kAnna, QStringLiteral("id-1"));
        QCOMPARE(stored.attachment.url, picture.attachment.url);
        QCOMPARE(stored.attachment.mime, picture.attachment.mime);
        QCOMPARE(stored.attachment.width, picture.attachment.width);
        QCOMPARE(stored.replyToStanzaId, picture.replyToStanzaId);
        // The key, nonce and hash travel inside the forwarded payload and are not copied to the
        // attachment of the new row, though its url, mime and width are.
        QVERIFY(!stored.attachment.key && !stored.attachment.nonce && !stored.attachment.sha256);
        // The message element is named by the stanza id "s&quot;1" and origin-id by the local id
        // "p1". The picture has no text, so no body appears; the "Photo" argument is only for the
        // new row. Special characters in the url and ids are escaped.
        QCOMPARE(
            *stored.forwardPayloadXml,
            QStringLiteral("<forwarded xmlns=\"urn:xmpp:forward:0\"><message xmlns=\"jabber:client\" type=\"chat\" "
                           "id=\"s&quot;1\"><image url=\"https://up.example/a/cat.jpg?x=1&amp;y=2\" "
                           "xmlns=\"varnel:media\" mime=\"image/jpeg\" width=\"640\" key=\"KEY\" nonce=\"NONCE\" "
                           "sha256=\"SHA\"/><reply to=\"anna@home.example\" id=\"r&lt;1\" "
                           "xmlns=\"urn:xmpp:message-reply:0\"/><origin-id xmlns=\"urn:xmpp:sid:0\" id=\"p1\"/>"
                           "</message></forwarded>"));
    }

    void forwardIntoDeletedConversationRestoresIt()
    {
        // Deleted one second before the current time, so the forward is newer than the deletion.
        // It has to lift the mark as well as store its row.
        await(rig.db->markConversationDeleted(kAnna, rig.clock.nowMs() - 1000, 3));
        const ChatMessage original = store(received(kBob, QStringLiteral("b1"), QStringLiteral("t"), 1690000000000));
        await(ops->forwardMessage(kAnna, original, QStringLiteral("t"), QString(), QStringLiteral("Bob"),
                                  QStringLiteral("Bob")));
        QVERIFY(!await(rig.db->isConversationDeleted(kAnna)));
        QVERIFY(rig.inChat(kAnna, QStringLiteral("id-1")));
        QCOMPARE(deliveries.size(), 1);
    }

    void forwardPayloadWithCommentBuildsThePlainStanza()
    {
        // The feedback inbox gets the forward on the plain road: the stored payload must make a
        // readable stanza whose body is the comment and which carries the forwarded copy.
        const ChatMessage original = store(received(kBob, QStringLiteral("b1"), QStringLiteral("t"), 1690000000000));
        const ChatMessage row =
            await(ops->forwardMessage(kFeedback, original, QStringLiteral("t"), QStringLiteral("see"),
                                      QStringLiteral("Bob"), QStringLiteral("Bob")));
        // The body field is left unset, so the "see" found below can only come from the stored
        // payload.
        OutboundMessage out;
        out.to = kFeedback;
        out.id = row.localId;
        out.forwardedXml = row.forwardPayloadXml;
        const sorvo::XmlElement stanza = buildMessageElement(out);
        const sorvo::XmlElement *body = stanza.firstChildElement(u"body");
        QVERIFY(body);
        QCOMPARE(body->text(), QStringLiteral("see"));
        QVERIFY(stanza.firstChildElement(u"forwarded"));
        // Only direct children count. The forwarded copy has a body too, but it sits deeper, so
        // exactly one body means the comment was neither lost nor written twice.
        QCOMPARE(stanza.childElements(u"body").size(), 1);
    }
};

// The tests need an event loop for their coroutines but no windows, hence the main without a GUI.
// The moc include below is needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestMessageOperations)
#include "test_message_operations.moc"
