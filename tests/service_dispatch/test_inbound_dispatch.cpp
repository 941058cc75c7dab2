// The inbound dispatcher on a real store: how live messages merge with what is stored, what a
// peer's edit, retraction or reaction may touch, receipts and markers, read state and unread
// counts, deletions, and the archive tail.

#include "dispatch_rig.h"
#include "support/test_paths.h"

#include "varnel/service/archive/archive_queries.h"

#include "sorvo/xml/xml_parser.h"

#include <QFile>
#include <QRegularExpression>

using namespace varnel;
using namespace varnel::test;

Q_DECLARE_METATYPE(varnel::ChatMessage)
Q_DECLARE_METATYPE(varnel::XmppEventType)

namespace {
constexpr qint64 kT0 = 1'699'000'000'000;

struct Scenario {
    QString name;
    QStringList input;
    QStringList expected;
};

QList<Scenario> readScenarios(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        qFatal("cannot open %s", qPrintable(path));
    QList<Scenario> scenarios;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        if (line.startsWith(u'#') || line.trimmed().isEmpty())
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']'))
            scenarios.append(Scenario{line.mid(1, line.size() - 2), {}, {}});
        else if (line.startsWith(QStringLiteral("=> ")))
            scenarios.last().expected.append(line.mid(3));
        else
            scenarios.last().input.append(line);
    }
    return scenarios;
}

QString describeReactions(const ChatMessage &m)
{
    QStringList parts;
    for (const auto &[emoji, reactors] : m.reactions().entries())
        parts.append(emoji + u':' + reactors.join(u','));
    return parts.join(u';');
}

// key=value pairs; a value in double quotes may hold blanks.
QList<QPair<QString, QString>> pairsOf(const QString &text)
{
    static const QRegularExpression pair(QStringLiteral("(\\w+)=(?:\"([^\"]*)\"|(\\S*))"));
    QList<QPair<QString, QString>> out;
    for (auto it = pair.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        out.append({m.captured(1), m.capturedStart(2) >= 0 ? m.captured(2) : m.captured(3)});
    }
    return out;
}
} // namespace

class TestInboundDispatch : public QObject {
    Q_OBJECT
    std::unique_ptr<DispatchRig> rig;

private slots:
    void init()
    {
        rig = std::make_unique<DispatchRig>();
        rig->setUp();
    }
    void cleanup()
    {
        rig->tearDown();
        rig.reset();
    }

    void scenarios_data();
    void scenarios();
    void duplicateLiveMessageIsStoredOnce();
    void concurrentCopiesAreSerialized();
    void failedStepLeavesNoChain();
    void drainWritesEverythingQueued();
    void encryptedSeamTakesStanzasFirst();
    void deviceListUpdateIsOfferedBeforeAnyReader_data();
    void deviceListUpdateIsOfferedBeforeAnyReader();
    void liveMergeRules_data();
    void liveMergeRules();
    void foreignIdDoesNotMergeAcrossConversations();
    void peerChangesAreScoped_data();
    void peerChangesAreScoped();
    void copyMergesWithItsOwnDirection();
    void sharedIdReachesOnlyItsOwnMessage_data();
    void sharedIdReachesOnlyItsOwnMessage();
    void ownEditFromOtherDeviceApplies();
    void retractedMessageStaysRetracted();
    void reactionsReplaceTheReactorsSet();
    void readStateAndUnread_data();
    void readStateAndUnread();
    void openConversationGetsMarkerAndClearsNotifications();
    void receiptsAndMarkers();
    void peerReceiptCannotRaiseItsOwnMessage();
    void displayedFromOwnDeviceIsAnOwnRead();
    void deletedConversationDropsOlderMessages();
    void serverDeletionFollowsRevision_data();
    void serverDeletionFollowsRevision();
    void archiveTailIgnoresLiveTraffic();
    void confirmedCopyIsDroppedOnlyInItsConversation();
    void rawIdentity_data();
    void rawIdentity();
    void conversationPeerFromDeleted_data();
    void conversationPeerFromDeleted();
};

void TestInboundDispatch::scenarios_data()
{
    QTest::addColumn<QStringList>("input");
    QTest::addColumn<QStringList>("expected");
    const QList<Scenario> all = readScenarios(varnel::test::testDataPath(u"/service_dispatch/scenarios.txt"));
    QVERIFY(all.size() >= 10);
    for (const Scenario &s : all)
        QTest::newRow(qPrintable(s.name)) << s.input << s.expected;
}

void TestInboundDispatch::scenarios()
{
    QFETCH(QStringList, input);
    QFETCH(QStringList, expected);
    rig->tearDown();
    rig = std::make_unique<DispatchRig>();
    rig->own = QStringLiteral("me@example.com");
    rig->setUp();
    OutstandingArchiveQueries queries;
    queries.add(QStringLiteral("q1"));
    const InboundContext context{rig->own, &queries};

    for (const QString &line : input) {
        if (line.startsWith(QStringLiteral("pending "))) {
            const QStringList words = line.split(u' ');
            rig->store(sent(words[1], words[2], words.mid(3).join(u' '), rig->clock.nowMs() - 1000));
            continue;
        }
        await(rig->dispatcher->handlePlainStanza(sorvo::parseXmlDocument(line), context));
        rig->clock.advance(1);
    }
    await(rig->dispatcher->batcher().flushPersist());
    await(rig->dispatcher->batcher().flushReceipts());

    for (const QString &line : expected) {
        const QStringList words = line.split(u' ');
        const QString what = words.value(0);
        if (what == QStringLiteral("count")) {
            QCOMPARE(rig->messages(words[1]).size(), words[2].toInt());
        } else if (what == QStringLiteral("unread")) {
            QCOMPARE(rig->unread(words[1]), words[2].toLongLong());
        } else if (what == QStringLiteral("absent")) {
            QVERIFY2(!rig->byLocal(words[1]), qPrintable(line));
        } else if (what == QStringLiteral("row") || what == QStringLiteral("row-in")) {
            const bool inChat = what == QStringLiteral("row-in");
            const std::optional<ChatMessage> row = inChat ? rig->inChat(words[1], words[2]) : rig->byLocal(words[1]);
            QVERIFY2(row, qPrintable(line));
            for (const auto &[key, value] : pairsOf(words.mid(inChat ? 3 : 2).join(u' '))) {
                QString actual;
                if (key == QStringLiteral("chat"))
                    actual = row->chatJid;
                else if (key == QStringLiteral("body"))
                    actual = row->body;
                else if (key == QStringLiteral("stanzaId"))
                    actual = row->stanzaId.value_or(QString());
                else if (key == QStringLiteral("status"))
                    actual = QString::number(row->deliveryStatus);
                else if (key == QStringLiteral("edited"))
                    actual = QString::number(int(row->isEdited));
                else if (key == QStringLiteral("retracted"))
                    actual = QString::number(int(row->isRetracted));
                else if (key == QStringLiteral("ts"))
                    actual = QString::number(row->timestamp);
                else if (key == QStringLiteral("reactions"))
                    actual = describeReactions(*row);
                else
                    QFAIL(qPrintable("unknown key " + key));
                QVERIFY2(actual == value, qPrintable(line + " -- " + key + " is \"" + actual + "\""));
            }
        } else {
            QFAIL(qPrintable("unknown expectation " + line));
        }
    }
}

void TestInboundDispatch::concurrentCopiesAreSerialized()
{
    // Three copies of one message arrive before the first is stored: one row, one unread, and
    // the later two are announced as already known.
    XmppEvent event = messageEvent(kAnna, "burst", QStringLiteral("B1"), QStringLiteral("SB1"), kT0);
    event.receiptRequested = true;
    std::vector<QCoro::Task<>> running;
    for (int i = 0; i < 3; ++i)
        running.push_back(rig->dispatcher->handleIncoming(event));
    QVERIFY(!rig->dispatcher->persistChainsIdle());
    for (auto &task : running)
        await(std::move(task));
    await(rig->dispatcher->waitPersistChains());
    QVERIFY(rig->dispatcher->persistChainsIdle());
    QCOMPARE(rig->messages(kAnna).size(), 1);
    QCOMPARE(rig->unread(kAnna), 1);
    QCOMPARE(rig->receipts.size(), 1);
    QCOMPARE(rig->broadcasts.size(), 3);
    int announcedNew = 0;
    for (const XmppEvent &e : rig->broadcasts)
        announcedNew += e.fromArchive ? 0 : 1;
    QCOMPARE(announcedNew, 1);
}

void TestInboundDispatch::failedStepLeavesNoChain()
{
    await(rig->db->close());
    bool threw = false;
    try {
        rig->handle(messageEvent(kAnna, "late", QStringLiteral("F1"), QStringLiteral("SF1"), kT0));
    } catch (const std::exception &) {
        threw = true;
    }
    QVERIFY(threw);
    QVERIFY(rig->dispatcher->persistChainsIdle());
    QVERIFY(rig->broadcasts.isEmpty());
}

void TestInboundDispatch::drainWritesEverythingQueued()
{
    std::vector<QCoro::Task<>> running;
    for (int i = 0; i < 5; ++i) {
        XmppEvent archived = messageEvent(kAnna, "old", QStringLiteral("q%1").arg(i), std::nullopt, kT0 + i);
        archived.fromArchive = true;
        rig->handle(archived);
        running.push_back(rig->dispatcher->handleIncoming(
            messageEvent(kBob, "live", QStringLiteral("l%1").arg(i), std::nullopt, kT0 + i)));
    }
    await(rig->dispatcher->drainPersistQueue());
    QVERIFY(rig->dispatcher->persistChainsIdle());
    QVERIFY(rig->dispatcher->batcher().persistIdle());
    QCOMPARE(rig->messages(kAnna).size(), 5);
    QCOMPARE(rig->messages(kBob).size(), 5);
    for (auto &task : running)
        await(std::move(task));
}

void TestInboundDispatch::encryptedSeamTakesStanzasFirst()
{
    rig->tearDown();
    rig = std::make_unique<DispatchRig>();
    QStringList seen;
    rig->setUp();
    // Rebuild the dispatcher with an encrypted road that takes stanzas carrying "secret".
    InboundDispatcher::Hooks hooks;
    hooks.takeEncrypted = [&seen](sorvo::XmlElement stanza) -> QCoro::Task<bool> {
        seen.append(stanza.attribute(u"id").value_or(QString()));
        co_return stanza.attribute(u"id") == QStringLiteral("secret");
    };
    rig->dispatcher = std::make_unique<InboundDispatcher>(*rig->db, rig->clock, kMe, std::move(hooks));
    const InboundContext context{kMe, nullptr};
    await(rig->dispatcher->handleMessageStanza(
        sorvo::parseXmlDocument(
            QStringLiteral("<message from='anna@home.example' id='secret'><body>x</body></message>")),
        context));
    await(rig->dispatcher->handleMessageStanza(
        sorvo::parseXmlDocument(
            QStringLiteral("<message from='anna@home.example' id='plain'><body>y</body></message>")),
        context));
    QCOMPARE(seen, (QStringList{"secret", "plain"}));
    QVERIFY(!rig->byLocal("secret"));
    QVERIFY(rig->byLocal("plain"));
}

// A pushed device list, offered first; taken, it reaches no other reader, not even a body that
// came with it. Declined, the stanza goes on as any other.
void TestInboundDispatch::deviceListUpdateIsOfferedBeforeAnyReader_data()
{
    const QString notification = QStringLiteral(
        "<message from='anna@home.example' id='%1'><event xmlns='http://jabber.org/protocol/pubsub#event'>"
        "<items node='urn:varnel:e2e:devices:0'><item id='current'><devices xmlns='urn:varnel:e2e:0' version='2'/>"
        "</item></items></event><body>words beside the list</body></message>");
    QTest::addColumn<QString>("stanza");
    QTest::addColumn<bool>("take");
    QTest::addColumn<QStringList>("offered");
    QTest::addColumn<bool>("stored");
    QTest::newRow("taken: nowhere else") << notification.arg(QStringLiteral("n1")) << true
                                         << QStringList{"device list n1"} << false;
    QTest::newRow("declined: the encrypted road, then the plain one")
        << notification.arg(QStringLiteral("n1")) << false << QStringList{"device list n1", "encrypted n1"} << true;
    QTest::newRow("a plain message is offered too")
        << QStringLiteral("<message from='anna@home.example' id='p1'><body>hi</body></message>") << false
        << QStringList{"device list p1", "encrypted p1"} << true;
}

void TestInboundDispatch::deviceListUpdateIsOfferedBeforeAnyReader()
{
    QFETCH(QString, stanza);
    QFETCH(bool, take);
    QFETCH(QStringList, offered);
    QFETCH(bool, stored);
    QStringList seen;
    QList<XmppEvent> broadcasts;
    InboundDispatcher::Hooks hooks;
    hooks.takeDeviceListUpdate = [&seen, take](const sorvo::XmlElement &element) {
        seen.append(QStringLiteral("device list ") + element.attributeValue(u"id"));
        return take;
    };
    hooks.takeEncrypted = [&seen](sorvo::XmlElement element) -> QCoro::Task<bool> {
        seen.append(QStringLiteral("encrypted ") + element.attributeValue(u"id"));
        co_return false;
    };
    hooks.broadcast = [&broadcasts](const XmppEvent &event) { broadcasts.append(event); };
    rig->dispatcher = std::make_unique<InboundDispatcher>(*rig->db, rig->clock, kMe, std::move(hooks));
    const sorvo::XmlElement element = sorvo::parseXmlDocument(stanza);
    await(rig->dispatcher->handleMessageStanza(element, InboundContext{kMe, nullptr}));
    QCOMPARE(seen, offered);
    QCOMPARE(rig->messages(kAnna).size(), stored ? 1 : 0);
    QCOMPARE(broadcasts.size(), stored ? 1 : 0);
}

void TestInboundDispatch::duplicateLiveMessageIsStoredOnce()
{
    XmppEvent event = messageEvent(kAnna, "hello", QStringLiteral("o-1"), QStringLiteral("s-1"), kT0);
    event.receiptRequested = true;
    rig->handle(event);
    rig->handle(event);

    const QList<ChatMessage> stored = rig->messages(kAnna);
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored[0].localId, QStringLiteral("o-1"));
    QCOMPARE(rig->unread(kAnna), 1);
    QCOMPARE(rig->receipts.size(), 1);
    QCOMPARE(rig->broadcasts.size(), 2);
    QVERIFY(!rig->broadcasts[0].fromArchive);
    QVERIFY(rig->broadcasts[1].fromArchive);
}

// Each row: what is stored first, then one live event, and what the stored row looks like after.
void TestInboundDispatch::liveMergeRules_data()
{
    QTest::addColumn<ChatMessage>("seed");
    QTest::addColumn<XmppEvent>("event");
    QTest::addColumn<QString>("localId");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("stanzaId");
    QTest::addColumn<qint64>("timestamp");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("edited");
    QTest::addColumn<int>("rows");

    const ChatMessage pending = sent(kAnna, "L1", "see you", kT0);
    QTest::newRow("server echo by body takes stanza id and time, status 1")
        << pending << messageEvent(kAnna, "see you", std::nullopt, QStringLiteral("S9"), kT0 + 5, true) << "L1"
        << "see you"
        << "S9" << kT0 + 5 << 1 << false << 1;
    QTest::newRow("server echo by origin id takes stanza id and time, status 1")
        << pending << messageEvent(kAnna, "see you", QStringLiteral("L1"), QStringLiteral("S9"), kT0 + 5, true) << "L1"
        << "see you"
        << "S9" << kT0 + 5 << 1 << false << 1;
    QTest::newRow("echo with another text is a new own message")
        << pending << messageEvent(kAnna, "other", QStringLiteral("L2"), QStringLiteral("S9"), kT0 + 5, true) << "L1"
        << "see you"
        << "" << kT0 << 0 << false << 2;

    ChatMessage confirmed = received(kAnna, "R1", "first", kT0);
    confirmed.stanzaId = QStringLiteral("S1");
    confirmed.serverTimestamp = kT0;
    QTest::newRow("copy by stanza id with new text becomes edited")
        << confirmed << messageEvent(kAnna, "first!", std::nullopt, QStringLiteral("S1"), kT0 + 9) << "R1"
        << "first!"
        << "S1" << kT0 << 1 << true << 1;
    QTest::newRow("copy by stanza id with the same text changes nothing")
        << confirmed << messageEvent(kAnna, "first", std::nullopt, QStringLiteral("S1"), kT0 + 9) << "R1"
        << "first"
        << "S1" << kT0 << 1 << false << 1;
    ChatMessage preview = received(kAnna, "PV", "preview text", kT0 - 50);
    preview.pushPreview = true;
    QTest::newRow("push preview becomes the full message")
        << preview << messageEvent(kAnna, "full text", QStringLiteral("PV"), QStringLiteral("SPV"), kT0 + 7) << "PV"
        << "full text"
        << "SPV" << kT0 + 7 << 1 << false << 1;
    QTest::newRow("copy by origin id with a server time adopts it")
        << received(kAnna, "R1", "first", kT0)
        << messageEvent(kAnna, "first", QStringLiteral("R1"), QStringLiteral("S1"), kT0 + 3) << "R1"
        << "first"
        << "S1" << kT0 + 3 << 1 << false << 1;
}

void TestInboundDispatch::liveMergeRules()
{
    QFETCH(ChatMessage, seed);
    QFETCH(XmppEvent, event);
    rig->store(seed);
    rig->handle(event);

    const std::optional<ChatMessage> row = rig->byLocal(seed.localId);
    QFETCH(QString, localId);
    QCOMPARE(row->localId, localId);
    QFETCH(QString, body);
    QCOMPARE(row->body, body);
    QFETCH(QString, stanzaId);
    QCOMPARE(row->stanzaId.value_or(QString()), stanzaId);
    QFETCH(qint64, timestamp);
    QCOMPARE(row->timestamp, timestamp);
    QFETCH(int, status);
    QCOMPARE(row->deliveryStatus, status);
    QFETCH(bool, edited);
    QCOMPARE(row->isEdited, edited);
    QFETCH(int, rows);
    QCOMPARE(rig->messages(kAnna).size(), rows);
    QVERIFY(!row->pushPreview);
}

void TestInboundDispatch::foreignIdDoesNotMergeAcrossConversations()
{
    // Bob learned the id of a message of Anna's conversation; his message with that id must not
    // change it.
    ChatMessage anna = received(kAnna, "X1", "from anna", kT0);
    anna.stanzaId = QStringLiteral("SX");
    rig->store(anna);
    rig->handle(messageEvent(kBob, "from bob", QStringLiteral("X1"), QStringLiteral("SX"), kT0 + 1));
    rig->handle(messageEvent(kBob, "bob again", std::nullopt, QStringLiteral("SX"), kT0 + 2));

    const QList<ChatMessage> annas = rig->messages(kAnna);
    QCOMPARE(annas.size(), 1);
    QCOMPARE(annas[0].body, QStringLiteral("from anna"));
    QVERIFY(!annas[0].isEdited);
    // Ids are unique per sender only: Bob's message is his own and is kept, not dropped; his
    // second copy under the same server id is found in his conversation and corrects it.
    const QList<ChatMessage> bobs = rig->messages(kBob);
    QCOMPARE(bobs.size(), 1);
    QCOMPARE(bobs[0].body, QStringLiteral("bob again"));
    QCOMPARE(bobs[0].localId, QStringLiteral("X1"));
    QCOMPARE(bobs[0].stanzaId, std::optional<QString>(QStringLiteral("SX")));
    QVERIFY(bobs[0].isEdited);
}

// A change from `actor` pointing at a message of `owner`'s conversation, sent by the peer or by us.
void TestInboundDispatch::peerChangesAreScoped_data()
{
    QTest::addColumn<XmppEventType>("kind");
    QTest::addColumn<QString>("actor");
    QTest::addColumn<bool>("targetOutgoing");
    QTest::addColumn<bool>("applies");

    for (const auto kind : {XmppEventType::edited, XmppEventType::retracted}) {
        const QByteArray name = kind == XmppEventType::edited ? "edit" : "retraction";
        QTest::newRow(name + " of the peer's own message") << kind << kAnna << false << true;
        QTest::newRow(name + " of a message of another conversation") << kind << kBob << false << false;
        QTest::newRow(name + " of a message this account sent") << kind << kAnna << true << false;
    }
    QTest::newRow("reaction on a message this account sent") << XmppEventType::reactions << kAnna << true << true;
    QTest::newRow("reaction on a message of another conversation")
        << XmppEventType::reactions << kBob << false << false;
}

void TestInboundDispatch::peerChangesAreScoped()
{
    QFETCH(XmppEventType, kind);
    QFETCH(QString, actor);
    QFETCH(bool, targetOutgoing);
    QFETCH(bool, applies);

    ChatMessage target = targetOutgoing ? sent(kAnna, "T1", "original", kT0) : received(kAnna, "T1", "original", kT0);
    target.deliveryStatus = 1;
    rig->store(target);

    XmppEvent event = pointing(kind, actor, QStringLiteral("T1"));
    event.body = QStringLiteral("changed");
    event.emojis = QStringList{QStringLiteral("👍")};
    event.serverTs = kT0 + 50;
    rig->handle(event);

    const ChatMessage after = *rig->byLocal("T1");
    const bool changed = after.body != QStringLiteral("original") || after.isRetracted || after.hasReactions();
    QCOMPARE(changed, applies);
    if (applies && kind == XmppEventType::edited) {
        QCOMPARE(after.body, QStringLiteral("changed"));
        QVERIFY(after.isEdited);
        QCOMPARE(after.editedAt, std::optional<qint64>(kT0 + 50));
    }
    if (applies && kind == XmppEventType::retracted)
        QVERIFY(after.body.isEmpty());
    if (applies && kind == XmppEventType::reactions)
        QCOMPARE(after.reactions().value(QStringLiteral("👍")), QStringList{kAnna});
}

void TestInboundDispatch::copyMergesWithItsOwnDirection()
{
    // Both directions of Anna's conversation carry "T1", this account's message first: Anna's
    // copy still finds her own message.
    rig->store(sent(kAnna, "T1", "to anna", kT0));
    const ChatMessage hers = rig->store(received(kAnna, "T1", "from anna", kT0 + 1));
    std::optional<PreparedIncoming> prepared =
        await(rig->dispatcher->prepareIncoming(messageEvent(kAnna, "from anna", "T1", "S-T1", kT0 + 9)));
    QVERIFY(prepared);
    QCOMPARE(prepared->message.id, hers.id);
    QCOMPARE(prepared->message.stanzaId, std::optional<QString>("S-T1"));
    QCOMPARE(prepared->unreadIncrement, 0);

    // Only this account's message carries the id, by local or by stanza id: the peer's message
    // under it changes nothing.
    ChatMessage mine = sent(kBob, "T2", "to bob", kT0);
    mine.stanzaId = QStringLiteral("S-T2");
    rig->store(mine);
    QVERIFY(!await(rig->dispatcher->prepareIncoming(messageEvent(kBob, "from bob", "T2", "S-x", kT0 + 9))));
    QVERIFY(!await(rig->dispatcher->prepareIncoming(messageEvent(kBob, "from bob", std::nullopt, "S-T2", kT0 + 9))));
    QCOMPARE(rig->inChat(kBob, "T2")->body, QStringLiteral("to bob"));
}

// Four messages carry the id "T1": one each way in Bob's conversation, then one each way in
// Anna's. An event of Anna's conversation must change exactly the message it names there, however
// the rows of Bob's conversation lie before it.
void TestInboundDispatch::sharedIdReachesOnlyItsOwnMessage_data()
{
    QTest::addColumn<XmppEventType>("kind");
    QTest::addColumn<bool>("outgoing");
    QTest::addColumn<QString>("changed"); // which of the four: "anna in", "anna out", or "" for none

    QTest::newRow("peer's edit reaches the peer's message") << XmppEventType::edited << false << "anna in";
    QTest::newRow("own edit reaches the own message") << XmppEventType::edited << true << "anna out";
    QTest::newRow("peer's retraction reaches the peer's message") << XmppEventType::retracted << false << "anna in";
    QTest::newRow("peer's receipt reaches the own message") << XmppEventType::delivered << false << "anna out";
    QTest::newRow("peer's marker reaches the own message") << XmppEventType::displayed << false << "anna out";
    // Either message of the conversation may take a reaction; the id names the first one stored.
    QTest::newRow("peer's reaction stays in the conversation") << XmppEventType::reactions << false << "anna out";
}

void TestInboundDispatch::sharedIdReachesOnlyItsOwnMessage()
{
    QFETCH(XmppEventType, kind);
    QFETCH(bool, outgoing);
    QFETCH(QString, changed);

    const QString id = QStringLiteral("T1");
    // Outgoing first: an own record would take over a stored row of the same id in its chat.
    rig->store(sent(kBob, id, "to bob", kT0));
    rig->store(received(kBob, id, "from bob", kT0 + 1));
    rig->store(sent(kAnna, id, "to anna", kT0 + 2));
    rig->store(received(kAnna, id, "from anna", kT0 + 3));
    const QStringList names{"bob out", "bob in", "anna out", "anna in"};
    const auto rows = [&] {
        return QList<std::optional<ChatMessage>>{
            rig->inChat(kBob, id, MessageDirection::Outgoing), rig->inChat(kBob, id, MessageDirection::Incoming),
            rig->inChat(kAnna, id, MessageDirection::Outgoing), rig->inChat(kAnna, id, MessageDirection::Incoming)};
    };
    const QList<std::optional<ChatMessage>> before = rows();
    for (const auto &row : before)
        QVERIFY(row);

    XmppEvent event = pointing(kind, kAnna + "/phone", id, outgoing);
    event.body = QStringLiteral("changed");
    event.emojis = QStringList{QStringLiteral("👍")};
    event.serverTs = kT0 + 50;
    rig->handle(event);

    const QList<std::optional<ChatMessage>> after = rows();
    QStringList differing;
    for (int i = 0; i < names.size(); ++i) {
        if (after[i] != before[i])
            differing.append(names[i]);
    }
    QCOMPARE(differing, changed.isEmpty() ? QStringList() : QStringList{changed});
}

void TestInboundDispatch::ownEditFromOtherDeviceApplies()
{
    rig->store(copyWith(sent(kAnna, "M1", "typo", kT0), [](ChatMessage &m) { m.deliveryStatus = 1; }));
    XmppEvent event = pointing(XmppEventType::edited, kAnna, QStringLiteral("M1"), true);
    event.body = QStringLiteral("fixed");
    rig->handle(event);
    QCOMPARE(rig->byLocal("M1")->body, QStringLiteral("fixed"));
}

void TestInboundDispatch::retractedMessageStaysRetracted()
{
    rig->store(received(kAnna, "G1", "secret", kT0));
    rig->handle(pointing(XmppEventType::retracted, kAnna, QStringLiteral("G1")));
    XmppEvent lateEdit = pointing(XmppEventType::edited, kAnna, QStringLiteral("G1"));
    lateEdit.body = QStringLiteral("secret again");
    rig->handle(lateEdit);
    rig->handle(messageEvent(kAnna, "secret", QStringLiteral("G1"), QStringLiteral("SG"), kT0));

    const ChatMessage after = *rig->byLocal("G1");
    QVERIFY(after.isRetracted);
    QVERIFY(after.body.isEmpty());
}

void TestInboundDispatch::reactionsReplaceTheReactorsSet()
{
    rig->store(copyWith(sent(kAnna, "P1", "pic", kT0), [](ChatMessage &m) { m.deliveryStatus = 1; }));
    XmppEvent first = pointing(XmppEventType::reactions, kAnna, QStringLiteral("P1"));
    first.emojis = QStringList{QStringLiteral("❤"), QStringLiteral("😂")};
    rig->handle(first);
    XmppEvent mine = pointing(XmppEventType::reactions, kAnna, QStringLiteral("P1"), true);
    mine.emojis = QStringList{QStringLiteral("❤")};
    rig->handle(mine);
    XmppEvent second = pointing(XmppEventType::reactions, kAnna, QStringLiteral("P1"));
    second.emojis = QStringList{QStringLiteral("😂")};
    rig->handle(second);

    const ReactionMap map = rig->byLocal("P1")->reactions();
    QCOMPARE(map.value(QStringLiteral("❤")), QStringList{kMyReactor});
    QCOMPARE(map.value(QStringLiteral("😂")), QStringList{kAnna});
    QCOMPARE(rig->broadcasts.size(), 3);
}

void TestInboundDispatch::readStateAndUnread_data()
{
    QTest::addColumn<bool>("fromArchive");
    QTest::addColumn<bool>("countUnread");
    QTest::addColumn<bool>("background");
    QTest::addColumn<bool>("openChat");
    QTest::addColumn<qint64>("readMark");
    QTest::addColumn<bool>("isRead");
    QTest::addColumn<int>("increment");

    QTest::newRow("live, closed chat") << false << false << false << false << qint64(0) << false << 1;
    QTest::newRow("live, open chat") << false << false << false << true << qint64(0) << true << 0;
    QTest::newRow("live, at own read mark") << false << false << false << false << kT0 << true << 0;
    QTest::newRow("live, after own read mark") << false << false << false << false << kT0 - 1 << false << 1;
    QTest::newRow("archived paging back") << true << false << false << false << qint64(0) << false << 0;
    QTest::newRow("archived catch-up with lower bound") << true << true << false << false << qint64(0) << false << 1;
    QTest::newRow("archived in background sync") << true << false << true << false << qint64(0) << false << 1;
}

void TestInboundDispatch::readStateAndUnread()
{
    QFETCH(bool, fromArchive);
    QFETCH(bool, countUnread);
    QFETCH(bool, background);
    QFETCH(bool, openChat);
    QFETCH(qint64, readMark);
    QFETCH(bool, isRead);
    QFETCH(int, increment);

    rig->countUnread = countUnread;
    rig->background = background;
    if (openChat)
        rig->active = kAnna;
    if (readMark)
        rig->readMarks.insert(kAnna, readMark);
    XmppEvent event = messageEvent(kAnna, "hi", QStringLiteral("U1"), QStringLiteral("SU"), kT0);
    event.fromArchive = fromArchive;
    const std::optional<PreparedIncoming> prepared = await(rig->dispatcher->prepareIncoming(event));
    QVERIFY(prepared);
    QCOMPARE(prepared->message.isRead, isRead);
    QCOMPARE(prepared->unreadIncrement, increment);
    QCOMPARE(prepared->message.deliveryStatus, 1);
    QCOMPARE(prepared->message.fromJid, kAnna);
    QCOMPARE(prepared->message.toJid, kMe);
}

void TestInboundDispatch::openConversationGetsMarkerAndClearsNotifications()
{
    rig->active = kAnna;
    XmppEvent event = messageEvent(kAnna, "hi", QStringLiteral("O7"), QStringLiteral("S7"), kT0);
    event.receiptRequested = true;
    rig->handle(event);
    QCOMPARE(rig->receipts, (QList<QPair<QString, QString>>{{kAnna, "O7"}}));
    QCOMPARE(rig->marks, (QList<QPair<QString, QString>>{{kAnna, "O7"}}));
    QCOMPARE(rig->clearedChats, QStringList{kAnna});
    QVERIFY(rig->byLocal("O7")->isRead);
    QCOMPARE(rig->unread(kAnna), 0);

    // Own messages get neither.
    rig->handle(messageEvent(kAnna, "mine", QStringLiteral("O8"), QStringLiteral("S8"), kT0 + 1, true));
    QCOMPARE(rig->receipts.size(), 1);
    QCOMPARE(rig->marks.size(), 1);
}

void TestInboundDispatch::receiptsAndMarkers()
{
    rig->store(copyWith(sent(kAnna, "A1", "one", kT0), [](ChatMessage &m) { m.deliveryStatus = 1; }));
    rig->store(sent(kAnna, "A2", "two", kT0 + 10));
    ChatMessage three = sent(kAnna, "A3", "three", kT0 + 20);
    three.stanzaId = QStringLiteral("SA3");
    rig->store(three);

    QVERIFY(await(rig->dispatcher->applyDelivered(pointing(XmppEventType::delivered, kAnna, "A2"))));
    QCOMPARE(rig->byLocal("A2")->deliveryStatus, 1);
    QVERIFY(!await(rig->dispatcher->applyDelivered(pointing(XmppEventType::delivered, kAnna, "A2"))));

    // A marker names the message by its stanza id; everything before it is read as well.
    QVERIFY(await(rig->dispatcher->applyDisplayed(pointing(XmppEventType::displayed, kAnna, "SA3"))));
    QCOMPARE(rig->byLocal("A1")->deliveryStatus, 2);
    QCOMPARE(rig->byLocal("A2")->deliveryStatus, 2);
    QCOMPARE(rig->byLocal("A3")->deliveryStatus, 2);

    // Another conversation's receipt for these ids changes nothing.
    QVERIFY(!await(rig->dispatcher->applyDelivered(pointing(XmppEventType::delivered, kBob, "A1"))));
    QVERIFY(!await(rig->dispatcher->applyDisplayed(pointing(XmppEventType::displayed, kBob, "A1"))));
}

void TestInboundDispatch::peerReceiptCannotRaiseItsOwnMessage()
{
    rig->store(received(kAnna, "I1", "incoming", kT0));
    rig->store(sent(kAnna, "I2", "mine", kT0 - 5));
    QVERIFY(!await(rig->dispatcher->applyDisplayed(pointing(XmppEventType::displayed, kAnna, "I1"))));
    QCOMPARE(rig->byLocal("I1")->deliveryStatus, 1);
    QCOMPARE(rig->byLocal("I2")->deliveryStatus, 0);
}

void TestInboundDispatch::displayedFromOwnDeviceIsAnOwnRead()
{
    rig->store(sent(kAnna, "D1", "mine", kT0));
    XmppEvent marker = pointing(XmppEventType::displayed, kAnna, "D1", true);
    marker.serverTs = kT0 + 100;
    rig->handle(marker);
    QCOMPARE(rig->ownReads.size(), 1);
    QCOMPARE(rig->ownReads[0].second, std::optional<qint64>(kT0 + 100));
    QCOMPARE(rig->byLocal("D1")->deliveryStatus, 0);
}

void TestInboundDispatch::deletedConversationDropsOlderMessages()
{
    await(rig->db->markConversationDeleted(kAnna, kT0, 3));
    rig->handle(messageEvent(kAnna, "old", QStringLiteral("Z1"), QStringLiteral("SZ1"), kT0 - 1));
    QVERIFY(!rig->byLocal("Z1"));
    rig->handle(messageEvent(kAnna, "new", QStringLiteral("Z2"), QStringLiteral("SZ2"), kT0 + 1));
    QVERIFY(rig->byLocal("Z2"));
}

void TestInboundDispatch::serverDeletionFollowsRevision_data()
{
    QTest::addColumn<qint64>("revision");
    QTest::addColumn<bool>("applied");
    QTest::newRow("lower revision than the local mark") << qint64(1) << false;
    QTest::newRow("higher revision") << qint64(3) << true;
}

void TestInboundDispatch::serverDeletionFollowsRevision()
{
    QFETCH(qint64, revision);
    QFETCH(bool, applied);
    // A live message clears an older mark, so the message goes first.
    rig->store(received(kAnna, "W1", "kept?", kT0));
    await(rig->db->markConversationDeleted(kAnna, kT0 - 1000, 2));

    XmppEvent event(XmppEventType::conversationDeleted);
    event.jid = kMe + "|" + kAnna;
    event.originId = QStringLiteral("home.example");
    event.deletedAt = kT0 + 10;
    event.revision = revision;
    rig->handle(event);
    QCOMPARE(rig->wipes.size(), applied ? 1 : 0);
    QCOMPARE(rig->byLocal("W1").has_value(), !applied);
    if (applied)
        QCOMPARE(rig->wipes[0].first, kAnna);
}

void TestInboundDispatch::archiveTailIgnoresLiveTraffic()
{
    XmppEvent archived = messageEvent(kAnna, "old", QStringLiteral("H1"), QStringLiteral("SH1"), kT0);
    archived.fromArchive = true;
    rig->handle(archived);
    rig->handle(messageEvent(kAnna, "live", QStringLiteral("H2"), QStringLiteral("SH2"), kT0 + 60'000));
    QCOMPARE(rig->dispatcher->archiveTailTsFor(kAnna), std::optional<qint64>(kT0));
    QCOMPARE(rig->dispatcher->archiveTailTsFor(kBob), std::nullopt);
    await(rig->dispatcher->batcher().flushPersist());
}

void TestInboundDispatch::confirmedCopyIsDroppedOnlyInItsConversation()
{
    ChatMessage confirmed = received(kAnna, "C1", "x", kT0);
    confirmed.stanzaId = QStringLiteral("SC1");
    confirmed.serverTimestamp = kT0;
    rig->store(confirmed);
    rig->store(received(kAnna, "C2", "unconfirmed", kT0));
    QVERIFY(await(rig->dispatcher->isConfirmedCopy("C1", kAnna + "/phone")));
    QVERIFY(!await(rig->dispatcher->isConfirmedCopy("C1", kBob)));
    QVERIFY(!await(rig->dispatcher->isConfirmedCopy("C2", kAnna)));
    QVERIFY(!await(rig->dispatcher->isConfirmedCopy("", kAnna)));
}

void TestInboundDispatch::rawIdentity_data()
{
    QTest::addColumn<QString>("stanza");
    QTest::addColumn<QString>("identity");

    QTest::newRow("origin id wins over the stanza id")
        << R"(<message id="m1"><body>x</body><origin-id xmlns="urn:xmpp:sid:0" id="o1"/></message>)"
        << "o1";
    QTest::newRow("stanza id without origin id") << R"(<message id="m1"><body>x</body></message>)"
                                                 << "m1";
    QTest::newRow("empty ids are none") << R"(<message id=""><origin-id xmlns="urn:xmpp:sid:0" id=""/></message>)"
                                        << "";
    QTest::newRow("retraction has none")
        << R"(<message id="m1"><retract xmlns="urn:xmpp:message-retract:1" id="t"/><origin-id xmlns="urn:xmpp:sid:0" id="t"/></message>)"
        << "";
    QTest::newRow("archive result names the inner message")
        << R"(<message id="outer"><result xmlns="urn:xmpp:mam:2" id="a1"><forwarded xmlns="urn:xmpp:forward:0"><message id="inner"><body>x</body></message></forwarded></result></message>)"
        << "inner";
    QTest::newRow("carbon without inner message has none")
        << R"(<message id="outer"><sent xmlns="urn:xmpp:carbons:2"><forwarded xmlns="urn:xmpp:forward:0"/></sent></message>)"
        << "";
    QTest::newRow("received carbon of a retraction has none")
        << R"(<message id="outer"><received xmlns="urn:xmpp:carbons:2"><forwarded xmlns="urn:xmpp:forward:0"><message id="r"><retracted xmlns="urn:xmpp:message-retract:1"/></message></forwarded></received></message>)"
        << "";
}

void TestInboundDispatch::rawIdentity()
{
    QFETCH(QString, stanza);
    QFETCH(QString, identity);
    const std::optional<QString> got = InboundDispatcher::rawMessageIdentity(sorvo::parseXmlDocument(stanza));
    QCOMPARE(got.value_or(QString()), identity);
    QCOMPARE(got.has_value(), !identity.isEmpty());
}

void TestInboundDispatch::conversationPeerFromDeleted_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("fallback");
    QTest::addColumn<QString>("peer");
    QTest::newRow("own|peer") << kMe + "|" + kAnna << "" << kAnna;
    QTest::newRow("peer|own") << kAnna + "|" + kMe << "" << kAnna;
    QTest::newRow("own|own") << kMe + "|" + kMe << "" << kMe;
    QTest::newRow("bare peer with resource") << QStringLiteral("Anna@home.example/x") << "" << kAnna;
    QTest::newRow("own id, peer fallback") << kMe << kBob << kBob;
    QTest::newRow("nothing usable") << QStringLiteral("weird") << QStringLiteral("home.example") << "weird";
}

void TestInboundDispatch::conversationPeerFromDeleted()
{
    QFETCH(QString, id);
    QFETCH(QString, fallback);
    QFETCH(QString, peer);
    QCOMPARE(InboundDispatcher::conversationPeerFromDeleted(id, fallback, kMe), peer);
}

QTEST_GUILESS_MAIN(TestInboundDispatch)
#include "test_inbound_dispatch.moc"
