// The outbox rules over stored messages: what each flush does to a status-0 message, in which
// order, and how an expired message is settled.

#include "varnel/service/outbound/outbox.h"

#include "varnel/store/chat_message.h"

#include <QTest>

using namespace varnel;

namespace {

// Checks the rules that decide what happens to unsent messages when the outbox is flushed.
// outbox() builds one fixed list, context() the matching session state, and planFlush turns both
// into steps that describe() renders as short strings, so a whole plan is compared at once. The
// flush rows differ in the kind of flush and the peer, never in the messages. The remaining tests
// cover the helpers around it: which attachment URLs may be sent, what a forward puts on the wire,
// and how an expired message is settled.
const QString kOwn = QStringLiteral("me@example.com");
// A fixed clock makes ages exact to the millisecond, which the rows at the edge of the resend
// window need.
constexpr qint64 kNow = 1700000000000;

// Takes an age instead of a time, so a larger value means an older message. The id doubles as the
// body, and the status is the sending one that the flushes look at.
ChatMessage outgoing(const QString &localId, const QString &chat, qint64 ageMs)
{
    ChatMessage m;
    m.localId = localId;
    m.chatJid = chat;
    m.fromJid = kOwn;
    m.toJid = chat;
    m.body = localId;
    m.timestamp = kNow - ageMs;
    m.isOutgoing = true;
    m.deliveryStatus = DeliveryStatus::kSending;
    return m;
}

const char *name(FlushAction action)
{
    // Without a default branch, a compiler can warn when an action is added and not named here.
    // The final return covers values outside the enumeration.
    switch (action) {
    case FlushAction::skip:
        return "skip";
    case FlushAction::markFailed:
        return "markFailed";
    case FlushAction::settleFailed:
        return "settleFailed";
    case FlushAction::deliver:
        return "deliver";
    case FlushAction::reupload:
        return "reupload";
    case FlushAction::awaitChain:
        return "awaitChain";
    }
    return "?";
}

// Gives one "id action" string per step in plan order, so the comparison in flush() checks the
// order as well as the actions.
QStringList describe(const QList<FlushStep> &steps)
{
    QStringList out;
    for (const FlushStep &step : steps)
        out.append(step.message.localId + u' ' + QLatin1String(name(step.action)));
    return out;
}

// The ids and the address below match rows in outbox() by name; renaming one side alone would
// silently turn a case into a plain delivery. The peer stays empty until flush() fills it in.
FlushContext context()
{
    FlushContext c;
    c.nowMs = kNow;
    c.ownBareJid = kOwn;
    c.sentThisSession = {QStringLiteral("sent")};
    c.deletedConversations = {QStringLiteral("gone@example.com")};
    c.chainsInFlight = {QStringLiteral("running")};
    return c;
}

// One outbox with every case the flushes tell apart, stored newest first.
QList<ChatMessage> outbox()
{
    QList<ChatMessage> rows;
    ChatMessage local = outgoing(QStringLiteral("local-file"), QStringLiteral("bob@example.com"), 1000);
    // A local path is not a URL that can be sent, so at session start this row has to be uploaded
    // again. The other flushes that reach it expect deliver.
    local.attachment.url = QStringLiteral("/home/me/pic.png");
    rows.append(local);
    ChatMessage uploaded = outgoing(QStringLiteral("uploaded"), QStringLiteral("bob@example.com"), 2000);
    uploaded.attachment.url = QStringLiteral("https://up.example.com/pic.png");
    rows.append(uploaded);
    rows.append(outgoing(QStringLiteral("sent"), QStringLiteral("bob@example.com"), 3000));
    rows.append(outgoing(QStringLiteral("running"), QStringLiteral("bob@example.com"), 4000));
    rows.append(outgoing(QStringLiteral("deleted-chat"), QStringLiteral("gone@example.com/phone"), 5000));
    rows.append(outgoing(QStringLiteral("at-window"), QStringLiteral("bob"), kResendWindowMs));
    rows.append(outgoing(QStringLiteral("past-window"), QStringLiteral("bob@example.com"), kResendWindowMs + 1));
    // A chat with oneself does not expire: this message is a day old, and the full flushes still
    // deliver it.
    rows.append(outgoing(QStringLiteral("note-to-self"), kOwn, 86400000));
    // This row and the failed one below never appear in the expected lists, not even as skip,
    // because a plan covers only outgoing messages that are still sending.
    ChatMessage incoming = outgoing(QStringLiteral("incoming"), QStringLiteral("bob@example.com"), 100);
    incoming.isOutgoing = false;
    rows.append(incoming);
    ChatMessage failed = outgoing(QStringLiteral("failed"), QStringLiteral("bob@example.com"), 100);
    failed.deliveryStatus = DeliveryStatus::kFailed;
    rows.append(failed);
    // At three windows this is younger than the day-old note but stored after it. The plans list
    // the note first, so they must be ordered by timestamp; simply reversing the list would put
    // carol-old in front.
    ChatMessage carol = outgoing(QStringLiteral("carol-old"), QStringLiteral("carol@example.com"), kResendWindowMs * 3);
    rows.append(carol);
    return rows;
}

} // namespace

class TestServiceOutbox : public QObject {
    Q_OBJECT

private slots:
    void wireUrl_data();
    void wireUrl();
    void wireContentOfForward();

    void flush_data();
    void flush();

    void expiredMessageSettlesAsFailed();
};

void TestServiceOutbox::wireUrl_data()
{
    QTest::addColumn<std::optional<QString>>("url");
    QTest::addColumn<bool>("wire");
    QTest::newRow("https") << std::optional<QString>(QStringLiteral("https://h/x")) << true;
    QTest::newRow("http") << std::optional<QString>(QStringLiteral("http://h/x")) << true;
    QTest::newRow("local path") << std::optional<QString>(QStringLiteral("/tmp/x.png")) << false;
    // A file URI has a scheme but is still local, so the rule looks for http or https and not just
    // for any scheme.
    QTest::newRow("file uri") << std::optional<QString>(QStringLiteral("file:///tmp/x.png")) << false;
    QTest::newRow("none") << std::optional<QString>() << false;
}

void TestServiceOutbox::wireUrl()
{
    QFETCH(std::optional<QString>, url);
    QFETCH(bool, wire);
    QCOMPARE(isWireAttachmentUrl(url), wire);
}

void TestServiceOutbox::wireContentOfForward()
{
    ChatMessage m = outgoing(QStringLiteral("f"), QStringLiteral("bob@example.com"), 0);
    m.body = QStringLiteral("comment");
    m.attachment.url = QStringLiteral("https://h/a.png");
    m.replyToStanzaId = QStringLiteral("r");
    const WireContent plain = wireContent(m);
    QCOMPARE(plain.body, QStringLiteral("comment"));
    QCOMPARE(plain.attachment.url, m.attachment.url);
    QVERIFY(!plain.forwardedXml);

    // Once a forward payload is set, it replaces the comment, the attachment and the reply
    // reference, although the message still holds them. Sending both would duplicate content
    // around the copy.
    m.forwardPayloadXml = QStringLiteral("<forwarded/>");
    const WireContent forwarded = wireContent(m);
    QVERIFY(forwarded.body.isEmpty());
    QVERIFY(!forwarded.attachment.url);
    QVERIFY(!forwarded.replyToStanzaId);
    QCOMPARE(forwarded.forwardedXml, m.forwardPayloadXml);
}

void TestServiceOutbox::flush_data()
{
    QTest::addColumn<FlushKind>("kind");
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QStringList>("expected");

    // At session start a chain listed as running does not hold a message back, so "running" is
    // delivered. Expired messages get their final failed state here, and one already sent in this
    // session is skipped so that it does not go out twice.
    QTest::newRow("session start: oldest first, expired settled as failed") << FlushKind::sessionStart << QString()
                                                                            << QStringList{"note-to-self deliver",
                                                                                           "carol-old settleFailed",
                                                                                           "past-window settleFailed",
                                                                                           "at-window deliver",
                                                                                           "deleted-chat markFailed",
                                                                                           "running deliver",
                                                                                           "sent skip",
                                                                                           "uploaded deliver",
                                                                                           "local-file reupload"};
    // The same list during a session: a running chain is awaited instead of started a second time,
    // expired messages are skipped with their state unchanged, and the local file is delivered
    // without the reupload step.
    QTest::newRow("on demand: expired left alone, running chains awaited")
        << FlushKind::onDemand << QString()
        << QStringList{"note-to-self deliver",    "carol-old skip",     "past-window skip", "at-window deliver",
                       "deleted-chat markFailed", "running awaitChain", "sent skip",        "uploaded deliver",
                       "local-file deliver"};
    // Messages to other chats are skipped, even the one in a deleted chat that a full flush would
    // mark as failed. Bob's own expired message is skipped too, because this kind respects the
    // window.
    QTest::newRow("one peer within the window")
        << FlushKind::peer << QStringLiteral("bob@example.com")
        << QStringList{"note-to-self skip", "carol-old skip",    "past-window skip",
                       "at-window deliver", "deleted-chat skip", "running deliver",
                       "sent skip",         "uploaded deliver",  "local-file deliver"};
    // Here age does not matter, so the message at three windows is delivered. The peer filter
    // still applies and the other rows are skipped.
    QTest::newRow("one peer, any age") << FlushKind::peerIgnoringWindow << QStringLiteral("carol@example.com")
                                       << QStringList{"note-to-self skip", "carol-old deliver", "past-window skip",
                                                      "at-window skip",    "deleted-chat skip", "running skip",
                                                      "sent skip",         "uploaded skip",     "local-file skip"};
    // The peer matches the deleted-chat row, yet the step is skip and not markFailed: flushing one
    // peer neither sends to a deleted conversation nor changes its messages.
    QTest::newRow("a deleted peer gets nothing")
        << FlushKind::peerIgnoringWindow << QStringLiteral("gone@example.com")
        << QStringList{"note-to-self skip", "carol-old skip", "past-window skip", "at-window skip", "deleted-chat skip",
                       "running skip",      "sent skip",      "uploaded skip",    "local-file skip"};
}

void TestServiceOutbox::flush()
{
    QFETCH(FlushKind, kind);
    QFETCH(QString, peer);
    QFETCH(QStringList, expected);
    FlushContext c = context();
    c.peer = peer;
    // The context and the list are built anew for each row, so no plan can affect the next one.
    QCOMPARE(describe(planFlush(outbox(), kind, c)), expected);
}

void TestServiceOutbox::expiredMessageSettlesAsFailed()
{
    // One millisecond beyond the window, the smallest age that counts as expired. The check also
    // takes the own address, because notes to oneself are exempt.
    ChatMessage m = outgoing(QStringLiteral("old"), QStringLiteral("bob@example.com"), kResendWindowMs + 1);
    QVERIFY(isPastResendWindow(m, kNow, kOwn));
    // The return value tells whether the message was changed: true here, and false below for one
    // that had already been sent.
    QVERIFY(settleUnsent(m));
    QCOMPARE(m.deliveryStatus, DeliveryStatus::kFailed);
    // Failed is final for receipts and markers: nothing reports it as sent later.
    QVERIFY(!m.raiseDeliveryStatus(DeliveryStatus::kSent));
    QCOMPARE(m.deliveryStatus, DeliveryStatus::kFailed);
    // Settling touches only messages still sending.
    ChatMessage sent = m;
    sent.deliveryStatus = DeliveryStatus::kSent;
    QVERIFY(!settleUnsent(sent));
    QCOMPARE(sent.deliveryStatus, DeliveryStatus::kSent);
}

QTEST_GUILESS_MAIN(TestServiceOutbox)
#include "test_service_outbox.moc"
