#pragma once
// InboundDispatcher: applies parsed inbound events to the account's store, once each, and hands
// them on for broadcast. XmppService owns it and feeds it every event its parser gives.
//
// Live messages are stored at once, one persistence step after another per message identity;
// archived messages and reactions go to the ArchiveBatcher, archived receipts and markers to its
// quiet-period queue. Receipts and displayed markers for live incoming messages are asked of the
// service.
//
// Every lookup of a stored message by an id that a received event carries stays inside the
// event's conversation; edits, retractions and message merges also keep to the event's
// direction, so a peer can only change its own messages of its own conversation.
//
// What the dispatcher needs of the service comes through Hooks; an empty hook does nothing (or
// answers false / none).

#include "sorvo/async/completion.h"
#include "varnel/service/archive/archive_batcher.h"
#include "varnel/service/inbound/stanza_parser.h"
#include "varnel/service/xmpp_event.h"

#include "varnel/store/chat_message.h"

#include "sorvo/async/guard.h"
#include "sorvo/xml/xml_element.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace varnel {

class ChatDatabase;

struct PreparedIncoming {
    ChatMessage message;
    int unreadIncrement = 0;
};

class InboundDispatcher {
public:
    struct Hooks {
        // The open conversation (normalised bare JID) while a person can see it, if any: what
        // comes in it is read as it comes.
        std::function<std::optional<QString>()> activeConversation;
        // The account's own read mark of a conversation (ms), set from its other devices.
        std::function<std::optional<qint64>(const QString &bareJid)> ownReadMark;
        std::function<bool()> inBackgroundSync;
        // True while an archive query with a lower time bound runs.
        std::function<bool()> countUnread;

        std::function<void(const QString &peer, const QString &messageId)> sendReceipt;
        std::function<void(const QString &peer, const QString &messageId)> markRead;
        std::function<void(const QString &peer)> clearChatNotifications;
        std::function<void(const QString &peer)> clearComposing;
        std::function<QCoro::Task<>(XmppEvent event)> applyChatState;
        // A displayed marker that another device of this account sent: its read mark.
        std::function<QCoro::Task<bool>(QString jid, std::optional<qint64> throughMs)> applyOwnRead;
        // The local part of a conversation deletion.
        std::function<QCoro::Task<>(QString peer, qint64 at, std::optional<qint64> revision)> wipeConversation;
        std::function<void(const QString &body, bool fromArchive)> prefetchLinkPreview;
        // A device list the server pushed (a publish-subscribe event of the key directory). It
        // is offered every message stanza before any other reader and answers true when it took
        // the stanza, which then goes nowhere else (empty: nothing is taken).
        std::function<bool(const sorvo::XmlElement &stanza)> takeDeviceListUpdate;
        // A device-link message (`link` or `link-request`), offered every message stanza after
        // the device-list reader and before the encrypted road. True when the stanza held one,
        // acted on or not; it then goes nowhere else (empty: nothing is taken).
        std::function<bool(const sorvo::XmlElement &stanza)> takeDeviceLink;
        // Encrypted road, not wired yet. takeEncrypted gets every message stanza next and
        // answers true when it was an encrypted one that it took over (empty: nothing is
        // encrypted). scheduleEncryptedBackup: a new message was stored and belongs in the next
        // history backup.
        std::function<QCoro::Task<bool>(sorvo::XmlElement stanza)> takeEncrypted;
        std::function<void()> scheduleEncryptedBackup;
        // The call-signal stream. Every message stanza is offered to the call-signal reader
        // first; one that carries a call signal goes nowhere else.
        std::function<void(const IncomingCallSignal &signal)> callSignal;
        // The `events` stream.
        std::function<void(const XmppEvent &event)> broadcast;
    };

    InboundDispatcher(ChatDatabase &db, sorvo::Clock &clock, QString ownBareJid, Hooks hooks);
    ~InboundDispatcher();
    InboundDispatcher(const InboundDispatcher &) = delete;
    InboundDispatcher &operator=(const InboundDispatcher &) = delete;

    // Applies one parsed event and broadcasts it (see the table in the source). Store errors are
    // passed on; the service runs this detached and logs them.
    QCoro::Task<> handleIncoming(XmppEvent event);

    // The stored form of a received message, or none when it is dropped or changes nothing.
    // Unset flags take the service's current ones. `idsUncarried`: the caller read just before,
    // together with other messages' ids, that no stored message carries this one's ids; the
    // look-up by id is then left out.
    QCoro::Task<std::optional<PreparedIncoming>> prepareIncoming(XmppEvent event,
                                                                 std::optional<bool> inBackgroundSync = std::nullopt,
                                                                 std::optional<bool> incrementUnread = std::nullopt,
                                                                 bool idsUncarried = false);

    // Also used by the encrypted road for decrypted control messages.
    QCoro::Task<bool> applyDelivered(XmppEvent event);
    QCoro::Task<bool> applyDisplayed(XmppEvent event);
    QCoro::Task<> applyEdit(XmppEvent event);
    QCoro::Task<> applyRetraction(XmppEvent event);
    // True when the set was taken: not when a later set of the same reactor is stored already.
    QCoro::Task<bool> applyReactions(XmppEvent event);

    // A received message stanza: a call signal, else a pushed device list when that hook takes it, else a
    // device-link message when that hook takes it, else the encrypted road when it takes it,
    // else the plain road.
    QCoro::Task<> handleMessageStanza(sorvo::XmlElement stanza, InboundContext context);
    // The stanza's call signal (CallSignalParser) goes to the callSignal hook; true when it held one.
    bool offerCallSignal(const sorvo::XmlElement &stanza, const InboundContext &context) const;
    // Offers the stanza to takeDeviceListUpdate; true when it was taken.
    bool offerDeviceListUpdate(const sorvo::XmlElement &stanza) const;
    // Offers the stanza to takeDeviceLink; true when it was taken.
    bool offerDeviceLink(const sorvo::XmlElement &stanza) const;
    // The plain road for a received message stanza that is not encrypted: parsed, dropped when
    // it is a copy of a message the server already confirmed, else handled.
    QCoro::Task<> handlePlainStanza(sorvo::XmlElement stanza, InboundContext context);

    // Writes everything archived that is still queued and waits for the live persistence steps,
    // so an archive sync can end with the store complete. Gives up after 30 rounds.
    QCoro::Task<> drainPersistQueue();

    // A stored message of the same conversation and direction carries the event's id.
    QCoro::Task<bool> alreadyHaveMessage(XmppEvent event);

    // The plain road drops a stanza whose identity names a stored message that the server has
    // already confirmed (stanza id and server time set) in the stanza's conversation.
    // `conversation` is the bare JID of the conversation the stanza belongs to.
    QCoro::Task<bool> isConfirmedCopy(QString identity, QString conversation);
    // The id by which a received message stanza names itself, looking through an archive result
    // or carbon wrapper; none for retractions.
    static std::optional<QString> rawMessageIdentity(const sorvo::XmlElement &stanza);

    // The newest server time seen in archived traffic of a conversation. Live traffic does not
    // move it: a live message can arrive before the catch-up that fills the stretch before it.
    std::optional<qint64> archiveTailTsFor(const QString &bareJid) const;

    // The peer of a deleted conversation id: a bare JID, or two joined by "|".
    static QString conversationPeerFromDeleted(const QString &conversationId, const QString &fallback,
                                               const QString &ownBareJid);

    ArchiveBatcher &batcher() { return *batcher_; }
    // No live persistence step is queued or running.
    bool persistChainsIdle() const { return chains_.isEmpty(); }
    // Ends once no live persistence step is queued or running.
    QCoro::Task<> waitPersistChains();

private:
    enum class Direction { Any, Same, Opposite };

    // True when the message was stored already when its step began.
    QCoro::Task<bool> persistIncoming(XmppEvent event);
    QCoro::Task<> persistIncomingBody(XmppEvent event);
    QCoro::Task<std::optional<ArchiveUpsert>> prepareArchived(XmppEvent event, bool incrementUnread,
                                                              bool inBackgroundSync);
    // A message not stored yet, with its read state and what it adds to the unread count.
    PreparedIncoming newIncoming(const XmppEvent &event, const QString &chat, qint64 ts, bool countUnread,
                                 bool background) const;
    // The stored message named by the id (local id first, then stanza id) inside the event's
    // conversation and, when asked, of the given direction relative to the event.
    QCoro::Task<std::optional<ChatMessage>> findTarget(QString id, XmppEvent event, Direction direction);
    QCoro::Task<> applyConversationDeleted(XmppEvent event);
    void noteArchiveTail(const XmppEvent &event);
    void broadcast(const XmppEvent &event);
    void prefetchLinkPreview(const XmppEvent &event);
    bool isActive(const QString &bareJid) const;
    std::optional<qint64> readMark(const QString &bareJid) const;

    ChatDatabase &db_;
    sorvo::Clock &clock_;
    QString ownBareJid_;
    Hooks hooks_;
    std::unique_ptr<ArchiveBatcher> batcher_;
    QHash<QString, qint64> archiveTail_;
    // Key -> completion of the latest persistence step queued under it.
    QHash<QString, std::shared_ptr<sorvo::Completion<bool>>> chains_;
    QList<std::shared_ptr<sorvo::Completion<bool>>> idleWaiters_;
    sorvo::LifetimeToken lifetime_;
};

} // namespace varnel
