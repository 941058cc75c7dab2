// Two resources of one account and the feedback inbox against a throwaway Prosody: whatever
// the first resource does in the conversation (send, correct, retract, react, delete) must leave
// the second resource's store in the same state, live through carbons or later through the
// archive catch-up, with nothing stored twice.

#include "service_device.h"
#include "support/server_available.h"

#include "varnel/service/archive/archive_sync.h"
#include "varnel/service/archive/deletion_sync.h"
#include "varnel/service/outbound/message_operations.h"

#include "sorvo/client/sorvo.h"
#include "varnel/store/jid_helpers.h"

#include <QTest>

#include <algorithm>

using namespace varnel;
using namespace varnel::test;

namespace {

struct Device : ServiceDevice<> {
    Device(const TestServer &server, const QString &user, const QString &resource)
        : ServiceDevice(server, user, resource)
    {
        inMemoryKeys = false;
        start();
    }

    ~Device()
    {
        disconnect();
        QTest::qWait(50);
        release();
    }

    // The session's archive catch-up completed (a session start, a reconnect, resets it).
    bool caughtUp() const { return service->isSessionReady() && service->archiveSync().caughtUp(); }
    bool has(const QString &peer, const QString &body)
    {
        const QList<ChatMessage> stored = messages(peer);
        return std::any_of(stored.cbegin(), stored.cend(), [&](const ChatMessage &m) { return m.body == body; });
    }

    // What the user sees of a conversation: direction, body, flags and reactions of each message
    // (sorted, so a duplicate shows as an extra line).
    QStringList view(const QString &peer)
    {
        QStringList out;
        for (const ChatMessage &m : messages(peer)) {
            QStringList reactions;
            for (const auto &[emoji, reactors] : m.reactions().entries())
                reactions.append(emoji + QLatin1Char('=') + reactors.join(QLatin1Char(',')));
            reactions.sort();
            out.append(QStringLiteral("%1|%2|edited=%3|retracted=%4|%5")
                           .arg(m.isOutgoing ? QStringLiteral("out") : QStringLiteral("in"), m.body)
                           .arg(m.isEdited)
                           .arg(m.isRetracted)
                           .arg(reactions.join(QLatin1Char(';'))));
        }
        out.sort();
        return out;
    }
    QStringList conversations()
    {
        QStringList out;
        for (const ChatSession &s : await(db->getAllSessions()))
            out.append(s.remoteJid);
        out.sort();
        return out;
    }
};

ChatMessage send(Device &device, const QString &body)
{
    return await(device.service->sendMessage(QStringLiteral("feedback"), body));
}

} // namespace

class TestServiceAgreementServer : public QObject {
    Q_OBJECT

    TestServer server_;

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        TestServerOptions options = serviceServerOptions({"alice", "feedback"});
        QVERIFY2(server_.start(options), qPrintable(server_.errorString()));
    }

    void twoResourcesAgreeWithTheFeedbackInbox()
    {
        const QString alice = QStringLiteral("alice@") + server_.domain();
        const QString inbox = feedbackTargetJid(alice, server_.domain());
        Device desk(server_, QStringLiteral("alice"), QStringLiteral("desk"));
        Device phone(server_, QStringLiteral("alice"), QStringLiteral("phone"));
        Device feedback(server_, QStringLiteral("feedback"), QStringLiteral("inbox"));
        desk.connect();
        phone.connect();
        feedback.connect();
        QTRY_VERIFY_WITH_TIMEOUT(desk.caughtUp() && phone.caughtUp() && feedback.caughtUp(), 15000);

        // Live: the inbox gets them, the phone gets the carbons.
        const ChatMessage first = send(desk, QStringLiteral("first"));
        const ChatMessage second = send(desk, QStringLiteral("second"));
        const ChatMessage third = send(desk, QStringLiteral("third"));
        QTRY_COMPARE_WITH_TIMEOUT(feedback.messages(alice).size(), 3, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(phone.view(inbox), desk.view(inbox), 10000);

        // A correction, a retraction and a reaction.
        await(desk.service->messageOperations().editMessage(inbox, QStringLiteral("first, corrected"),
                                                            first.wireTargetId(), first.localId));
        await(desk.service->messageOperations().deleteMessage(inbox, second));
        std::optional<ChatMessage> reacted =
            await(desk.db->getByLocalIdInChat(inbox, third.localId, MessageDirection::Any));
        QVERIFY(reacted);
        reacted->toggleMyReaction(QStringLiteral("👍"));
        await(desk.db->updateMessageReactions(*reacted));
        desk.service->messageOperations().sendReaction(inbox, reacted->wireTargetId(), {QStringLiteral("👍")});
        const QStringList deskView = desk.view(inbox);
        // A retracted message leaves the visible conversation.
        QCOMPARE(deskView, (QStringList{QStringLiteral("out|first, corrected|edited=1|retracted=0|"),
                                        QStringLiteral("out|third|edited=0|retracted=0|👍=me")}));
        QTRY_COMPARE_WITH_TIMEOUT(phone.view(inbox), deskView, 10000);

        // Away: the phone misses two messages and catches up from the archive.
        await(phone.service->disconnect());
        QTRY_VERIFY_WITH_TIMEOUT(!phone.service->isSessionReady(), 10000);
        send(desk, QStringLiteral("missed 1"));
        send(desk, QStringLiteral("missed 2"));
        // In the archive once the inbox has it (the count alone could be reached before the
        // inbox applied the retraction).
        QTRY_VERIFY_WITH_TIMEOUT(feedback.has(alice, QStringLiteral("missed 2")), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(feedback.messages(alice).size(), 4, 10000);
        phone.connect();
        QTRY_VERIFY_WITH_TIMEOUT(phone.caughtUp(), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(phone.view(inbox), desk.view(inbox), 10000);
        QCOMPARE(phone.messages(inbox).size(), 4);
        QVERIFY(desk.conversations().contains(inbox));
        QCOMPARE(phone.conversations(), desk.conversations());

        // Deleting the conversation on the desk empties it on the phone.
        await(desk.service->deletionSync().deleteConversation(inbox));
        QTRY_VERIFY_WITH_TIMEOUT(await(phone.db->isConversationDeleted(inbox)), 10000);
        // The mark is stored before the rows go.
        QTRY_COMPARE_WITH_TIMEOUT(phone.messages(inbox).size(), 0, 10000);
        QCOMPARE(desk.messages(inbox).size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(phone.conversations(), desk.conversations(), 10000);
    }
};

QTEST_GUILESS_MAIN(TestServiceAgreementServer)
#include "test_service_agreement_server.moc"
