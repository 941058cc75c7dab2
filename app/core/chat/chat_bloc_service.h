#pragma once
// What ChatBloc uses of the messaging service, as one narrow seam: the three streams it listens
// to and the calls its handlers make. XmppChatBlocService answers it from a real XmppService;
// tests that need the archive to answer in a particular way put a scripted one in its place.
//
// Threads: main thread only. The calls follow the service's own contracts: the fire-and-forget
// ones never throw, the awaited ones may.

#include "varnel/service/archive/archive_sync.h"
#include "varnel/service/xmpp_event.h"
#include "varnel/store/chat_message.h"

#include "sorvo/async/clock.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace varnel {

class XmppService;

class ChatBlocService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ChatBlocService() override = default;

    virtual sorvo::Clock &clock() const = 0;
    virtual QString ownBareJid() const = 0;
    virtual QString normalizeJid(const QString &text) const = 0;
    virtual bool isSelf(const QString &text) const = 0;
    virtual bool isSessionReady() const = 0;
    virtual bool inBackgroundSync() const = 0;
    // Archive queries running now (nested ones counted).
    virtual int archiveSyncDepth() const = 0;

    // Stores the outgoing text and completes after its first delivery attempt.
    virtual QCoro::Task<ChatMessage> sendMessage(QString to, QString body, std::optional<QString> replyToStanzaId) = 0;
    virtual void resendMessage(ChatMessage message) = 0;
    virtual void flushPendingForPeer(QString peer) = 0;
    virtual QCoro::Task<> editMessage(QString peer, QString newBody, QString targetId, QString localId) = 0;
    virtual QCoro::Task<ChatMessage> deleteMessage(QString peer, ChatMessage message) = 0;
    // The own set of reactions on a message, made at `madeAt` (ms since the epoch).
    virtual void sendReaction(QString peer, QString messageId, QStringList emojis, qint64 madeAt) = 0;
    virtual QCoro::Task<ChatMessage> forwardMessage(QString target, ChatMessage message, QString body, QString comment,
                                                    QString fromChat, QString fromName) = 0;
    virtual QCoro::Task<> deleteConversation(QString jid) = 0;
    virtual void subscribePresence(QString jid) = 0;
    virtual void sendChatState(QString to, QString state) = 0;
    // The peer has an active encryption device; refresh asks the server for its list first.
    virtual QCoro::Task<bool> peerHasE2eDevice(QString jid, bool refresh) = 0;

    virtual QCoro::Task<> ingestPushInbox() = 0;
    virtual void setActiveConversation(std::optional<QString> jid) = 0;
    // Whether a person can see the open conversation (its window shown and active, the chats in
    // front): only then are its messages read as they come.
    virtual void setConversationInSight(bool inSight) = 0;
    // True when the archive said it is complete for the query, when none was made, or on an
    // error reply.
    virtual QCoro::Task<bool> requestHistory(ArchiveHistoryRequest request) = 0;
    virtual std::optional<qint64> archiveTailTsFor(const QString &jid) const = 0;
    virtual QCoro::Task<> reconcileLocalDeletion(QString jid) = 0;
    virtual void markRead(QString peer, QString messageId) = 0;
    virtual QCoro::Task<> fanoutRead(QString peer) = 0;

signals:
    void events(const varnel::XmppEvent &event);
    void state(const varnel::XmppEvent &event);
    void archiveSyncing(bool syncing);
};

// The seam over a real XmppService, which outlives it.
class XmppChatBlocService final : public ChatBlocService {
    Q_OBJECT
public:
    explicit XmppChatBlocService(XmppService &service, QObject *parent = nullptr);

    XmppService &service() const { return service_; }

    sorvo::Clock &clock() const override;
    QString ownBareJid() const override;
    QString normalizeJid(const QString &text) const override;
    bool isSelf(const QString &text) const override;
    bool isSessionReady() const override;
    bool inBackgroundSync() const override;
    int archiveSyncDepth() const override;

    QCoro::Task<ChatMessage> sendMessage(QString to, QString body, std::optional<QString> replyToStanzaId) override;
    void resendMessage(ChatMessage message) override;
    void flushPendingForPeer(QString peer) override;
    QCoro::Task<> editMessage(QString peer, QString newBody, QString targetId, QString localId) override;
    QCoro::Task<ChatMessage> deleteMessage(QString peer, ChatMessage message) override;
    void sendReaction(QString peer, QString messageId, QStringList emojis, qint64 madeAt) override;
    QCoro::Task<ChatMessage> forwardMessage(QString target, ChatMessage message, QString body, QString comment,
                                            QString fromChat, QString fromName) override;
    QCoro::Task<> deleteConversation(QString jid) override;
    void subscribePresence(QString jid) override;
    void sendChatState(QString to, QString state) override;
    QCoro::Task<bool> peerHasE2eDevice(QString jid, bool refresh) override;

    QCoro::Task<> ingestPushInbox() override;
    void setActiveConversation(std::optional<QString> jid) override;
    void setConversationInSight(bool inSight) override;
    QCoro::Task<bool> requestHistory(ArchiveHistoryRequest request) override;
    std::optional<qint64> archiveTailTsFor(const QString &jid) const override;
    QCoro::Task<> reconcileLocalDeletion(QString jid) override;
    void markRead(QString peer, QString messageId) override;
    QCoro::Task<> fanoutRead(QString peer) override;

private:
    XmppService &service_;
};

} // namespace varnel
