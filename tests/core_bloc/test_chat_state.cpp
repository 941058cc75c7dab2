// ChatState's change rules and equality, and the chat events' equality: what the bloc's
// "drop a state equal to the current one" and the interface's pointer comparisons stand on.

#include "varnel/core/chat/chat_events.h"
#include "varnel/core/chat/chat_state.h"

#include <QTest>

// Builds states by applying a ChatStateChange to an earlier ChatState and compares the results,
// then compares events in pairs. opened() supplies a state with its fields filled, so that a test
// can tell a kept field from a cleared one. Each data-driven slot takes its rows from the function
// of the same name ending in _data, which Qt Test runs first. ChatEvent is declared a metatype so
// that whole events can be columns of such a table; the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(varnel::ChatEvent)

using namespace varnel;

namespace {

ChatMessage message(const QString &id)
{
    ChatMessage m;
    m.localId = id;
    m.body = QStringLiteral("hi");
    return m;
}

ChatState opened()
{
    ChatStateChange change;
    change.activeChatJid = QStringLiteral("anna@home.example");
    change.unreadBannerCount = 3;
    change.replyingTo = std::make_shared<const ChatMessage>(message(QStringLiteral("r")));
    change.editingMessage = std::make_shared<const ChatMessage>(message(QStringLiteral("e")));
    change.composerSeed = QStringLiteral("draft");
    change.feedbackLogPath = QStringLiteral("/tmp/log.txt");
    change.scrollToLocalId = QStringLiteral("m1");
    // The two epochs differ, 4 and 7, so that unnamedFieldsStay would notice one being copied into
    // the other.
    change.scrollToEpoch = 4;
    change.nudgeViewportEpoch = 7;
    return ChatState().copyWith(change);
}

} // namespace

class TestChatState : public QObject {
    Q_OBJECT

private slots:
    void clearFlagsWinOverValues_data()
    {
        // The number picks the one clear flag that the row sets, from 0 for clearActive to 4 for
        // clearFeedbackLog.
        QTest::addColumn<int>("flag");
        QTest::newRow("clearActive drops the chat and its unread banner") << 0;
        QTest::newRow("clearReplyingTo") << 1;
        QTest::newRow("clearEditing") << 2;
        QTest::newRow("clearComposerSeed") << 3;
        QTest::newRow("clearFeedbackLog") << 4;
    }
    void clearFlagsWinOverValues()
    {
        QFETCH(int, flag);
        const ChatState before = opened();
        ChatStateChange change;
        // Every field that a flag clears is also given a value: the flag must win.
        change.activeChatJid = QStringLiteral("bob@home.example");
        change.unreadBannerCount = 5;
        change.replyingTo = std::make_shared<const ChatMessage>(message(QStringLiteral("r2")));
        change.editingMessage = std::make_shared<const ChatMessage>(message(QStringLiteral("e2")));
        change.composerSeed = QStringLiteral("other");
        change.feedbackLogPath = QStringLiteral("/tmp/other.txt");
        // One flag is true per row and the other four stay false, so a row also proves that a flag
        // clears nothing but its own fields. With flag 1, replyingTo ends up null while the chat,
        // the edit target, the seed and the log path are still there.
        change.clearActive = flag == 0;
        change.clearReplyingTo = flag == 1;
        change.clearEditing = flag == 2;
        change.clearComposerSeed = flag == 3;
        change.clearFeedbackLog = flag == 4;
        const ChatState after = before.copyWith(change);

        QCOMPARE(after.activeChatJid.has_value(), flag != 0);
        // The count belongs to the open chat, so clearActive takes it to 0 although the change
        // asks for 5. Under the other four flags the 5 is taken over.
        QCOMPARE(after.unreadBannerCount, flag == 0 ? 0 : 5);
        QCOMPARE(bool(after.replyingTo), flag != 1);
        QCOMPARE(bool(after.editingMessage), flag != 2);
        QCOMPARE(after.composerSeed.has_value(), flag != 3);
        QCOMPARE(after.feedbackLogPath.has_value(), flag != 4);
    }

    void unnamedFieldsStay()
    {
        const ChatState before = opened();
        const ChatState after = before.copyWith(ChatStateChange());
        QCOMPARE(after, before);
        // No value means "keep": a scroll request is renewed only by a new id with a new epoch.
        QCOMPARE(after.scrollToLocalId, std::optional<QString>(QStringLiteral("m1")));
        QCOMPARE(after.nudgeViewportEpoch, 7);
        // Compares pointers, not contents: copyWith hands on the same message object instead of
        // making an equal one.
        QVERIFY(after.replyingTo == before.replyingTo);
    }

    void equalityComparesContents()
    {
        const ChatState a = opened();
        ChatStateChange sameRows;
        sameRows.activeMessages = std::make_shared<const QList<ChatMessage>>(QList<ChatMessage>{message("m1")});
        const ChatState b = a.copyWith(sameRows);
        ChatStateChange rebuilt;
        rebuilt.activeMessages = std::make_shared<const QList<ChatMessage>>(QList<ChatMessage>{message("m1")});
        const ChatState c = b.copyWith(rebuilt);
        // Makes sure the two lists really are separate objects; without this the next comparison
        // could pass on equal pointers alone.
        QVERIFY(b.activeMessages != c.activeMessages);
        QCOMPARE(b, c); // the same rows in a new list are the same state

        ChatStateChange bumped;
        bumped.contentEpoch = c.contentEpoch + 1;
        // The rows are the same here, so a different contentEpoch is enough to make two states
        // unequal.
        QVERIFY(!(c == c.copyWith(bumped)));
        ChatStateChange otherRow;
        otherRow.activeMessages = std::make_shared<const QList<ChatMessage>>(QList<ChatMessage>{message("m2")});
        // message() gives both rows the body "hi", so the id alone tells m2 from m1.
        QVERIFY(!(c == c.copyWith(otherRow)));
    }

    void connectionStatusText()
    {
        // The text carries the type's name in front of the dot, and the comparison is exact, so a
        // change to either part fails here.
        QCOMPARE(toString(ConnectionStatus::connected), QStringLiteral("ConnectionStatus.connected"));
        QCOMPARE(toString(ConnectionStatus::connecting), QStringLiteral("ConnectionStatus.connecting"));
        QCOMPARE(toString(ConnectionStatus::disconnected), QStringLiteral("ConnectionStatus.disconnected"));
    }

    void eventEquality_data()
    {
        QTest::addColumn<ChatEvent>("a");
        QTest::addColumn<ChatEvent>("b");
        QTest::addColumn<bool>("equal");
        // Retries compare equal whatever message they carry, so equality does not tell which
        // message is meant. Code that drops an event equal to an earlier one would drop a retry of
        // another message.
        QTest::newRow("retries of different messages")
            << ChatEvent(RetryMessage{message("a")}) << ChatEvent(RetryMessage{message("b")}) << true;
        // Both events name the same message, so the emoji alone makes them differ.
        QTest::newRow("reactions with different emoji")
            << ChatEvent(ToggleReaction{message("a"), "👍"}) << ChatEvent(ToggleReaction{message("a"), "❤"}) << false;
        QTest::newRow("sends to different chats")
            << ChatEvent(SendMessage{"hi", QString("a@x")}) << ChatEvent(SendMessage{"hi", QString("b@x")}) << false;
        QTest::newRow("new chats with different drafts")
            << ChatEvent(CreateChat{"a@x", QString("d1")}) << ChatEvent(CreateChat{"a@x", QString("d2")}) << false;
        // As with retries, the contents do not count: opening a@x equals opening b@x, while the
        // sends and new chats above do compare their fields.
        QTest::newRow("opening different chats")
            << ChatEvent(SelectChat{"a@x"}) << ChatEvent(SelectChat{"b@x"}) << true;
        QTest::newRow("different kinds") << ChatEvent(CancelReply{}) << ChatEvent(CloseChat{}) << false;
    }
    void eventEquality()
    {
        QFETCH(ChatEvent, a);
        QFETCH(ChatEvent, b);
        QFETCH(bool, equal);
        QCOMPARE(a == b, equal);
    }
};

// Runs the slots under a QCoreApplication, without a display. The moc output is included
// afterwards because the Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(TestChatState)
#include "test_chat_state.moc"
