/*
 * Implements ChatBlocService with fixed results and empty bodies, so callers get an answer at once
 * and no call changes what a later one returns. The coroutine methods contain no co_await and
 * therefore finish without waiting on anything. The only state is the clock reference and the
 * account's own JID, both given at construction.
 */
#pragma once
// A messaging service without a session, for ChatBloc over a store alone (benchmarks of big
// chats): nothing is sent, the archive is never asked, and every peer has a device.

#include "varnel/core/chat/chat_bloc_service.h"

#include "sorvo/async/clock.h"

namespace varnel::test {

class IdleChatBlocService final : public ChatBlocService {
public:
    // The clock is borrowed and must outlive the service; FilledChatStore ensures this by
    // declaring its clock before the service.
    IdleChatBlocService(sorvo::Clock &clock, QString ownJid) : clock_(clock), own_(std::move(ownJid)) {}
    sorvo::Clock &clock() const override { return clock_; }
    QString ownBareJid() const override { return own_; }
    // Only surrounding whitespace goes, with no change of case or resource. isSelf() does not
    // trim, so " a@b " normalizes to "a@b" but is not itself equal to an own JID of "a@b".
    QString normalizeJid(const QString &text) const override { return text.trimmed(); }
    bool isSelf(const QString &text) const override { return text == own_; }
    bool isSessionReady() const override { return false; }
    bool inBackgroundSync() const override { return false; }
    int archiveSyncDepth() const override { return 0; }
    QCoro::Task<ChatMessage> sendMessage(QString, QString, std::optional<QString>) override { co_return ChatMessage{}; }
    void resendMessage(ChatMessage) override {}
    void flushPendingForPeer(QString) override {}
    QCoro::Task<> editMessage(QString, QString, QString, QString) override { co_return; }
    // The message comes back exactly as passed in, with no sign of deletion set on it.
    QCoro::Task<ChatMessage> deleteMessage(QString, ChatMessage m) override { co_return m; }
    void sendReaction(QString, QString, QStringList, qint64) override {}
    QCoro::Task<ChatMessage> forwardMessage(QString, ChatMessage m, QString, QString, QString, QString) override
    {
        co_return m;
    }
    QCoro::Task<> deleteConversation(QString) override { co_return; }
    void subscribePresence(QString) override {}
    void sendChatState(QString, QString) override {}
    QCoro::Task<bool> peerHasE2eDevice(QString, bool) override { co_return true; }
    QCoro::Task<> ingestPushInbox() override { co_return; }
    void setActiveConversation(std::optional<QString>) override {}
    void setConversationInSight(bool) override {}
    // Reports true although no message is added anywhere.
    QCoro::Task<bool> requestHistory(ArchiveHistoryRequest) override { co_return true; }
    std::optional<qint64> archiveTailTsFor(const QString &) const override { return std::nullopt; }
    QCoro::Task<> reconcileLocalDeletion(QString) override { co_return; }
    void markRead(QString, QString) override {}
    QCoro::Task<> fanoutRead(QString) override { co_return; }

private:
    sorvo::Clock &clock_;
    QString own_;
};

} // namespace varnel::test
