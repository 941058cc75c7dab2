#pragma once
// DeletionSync: deleting whole conversations on both sides through the server, and following
// the deletions that the server reports, so that a conversation deleted on one device goes away
// on the account's others.
//
// The local deleted marks are the store's (per bare JID a time and the server's revision). A
// deletion the server reports is applied only when it is newer than the local mark; while a
// mark exists the store keeps that conversation's older traffic (live or archived) out. The
// server's list is read first after each session start, before the archive is asked again.
//
// XmppService owns one. Its wipe is also what the inbound dispatcher applies for a server
// notification.
//
// ReadMarks, below, is the other half of the same protocol area: the receipts and displayed
// markers this account sends, and the read marks that arrive from its other devices.

#include <QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>

#include "sorvo/async/clock.h"
#include "sorvo/async/guard.h"
#include "sorvo/xml/xml_element.h"

#include <functional>
#include <memory>
#include <optional>

namespace varnel {

class ChatDatabase;

class DeletionSync {
public:
    struct Link {
        // The library client exists and its session is ready.
        std::function<bool()> sessionReady;
        // The raw IQ request: the reply element, or none (no session, no reply). Never throws.
        std::function<QCoro::Task<std::optional<sorvo::XmlElement>>(QString xml, QString id)> rawIq;
        // A conversation was wiped locally (the open one is then closed).
        std::function<void(const QString &peer)> conversationWiped;
    };

    DeletionSync(ChatDatabase &db, sorvo::Clock &clock, QString ownBareJid, Link link);

    // Deletes the conversation locally at once, then asks the server to delete it on both sides
    // and keeps the server's revision on the local mark. The conversation with the own JID is
    // only wiped locally. Server failures are logged; the local wipe stands.
    QCoro::Task<> deleteConversation(QString jid);
    // The local part of a deletion: the mark, then the messages and the conversation row.
    QCoro::Task<> wipeConversation(QString peer, qint64 at, std::optional<qint64> revision = std::nullopt);
    // Reads the server's list and applies what is newer than the local marks; clears the local
    // marks the server no longer lists. A failed read changes nothing. Never throws.
    QCoro::Task<> syncDeletedConversationsFromServer();
    // Clears a local mark that the last successful sync did not list (nothing before one).
    QCoro::Task<> reconcileLocalDeletion(QString jid);

    // The peer of a deleted conversation id (a bare JID, or two joined by "|").
    QString conversationPeerFromDeleted(const QString &conversationId, const QString &fallback) const;

    bool serverDeletedKnown() const { return serverDeletedKnown_; }
    const QSet<QString> &serverDeletedConversations() const { return serverDeleted_; }

private:
    ChatDatabase &db_;
    sorvo::Clock &clock_;
    QString ownBareJid_;
    Link link_;
    QSet<QString> serverDeleted_;
    bool serverDeletedKnown_ = false;
    sorvo::LifetimeToken lifetime_;
};

// Receipts and displayed markers to peers, the read fan-out to the account's other devices, and
// read marks from those devices. Everything here is best effort: without a session nothing is
// sent and nothing is queued.
class ReadMarks {
public:
    enum class SignalKind { receipt, displayed };

    struct Link {
        // The library client exists and its session is ready.
        std::function<bool()> sessionReady;
        // A plain stanza on the library's queued road (the feedback inbox only).
        std::function<void(const sorvo::XmlElement &stanza)> sendPlain;
        // The content element, as text, end-to-end encrypted to the peer's devices.
        std::function<void(const QString &content, SignalKind kind, const QString &peer)> sendEncryptedSignal;
        // The push service's read sync: the peer and the new unread badge without it.
        std::function<void(const QString &peer, qint64 badge)> sendReadSync;
        // The chat's operating-system notifications are no longer wanted.
        std::function<void(const QString &peer)> clearChatNotifications;
    };

    ReadMarks(ChatDatabase &db, QString ownBareJid, Link link);

    // A delivery receipt for an incoming message that asked for one.
    void sendReceipt(const QString &peer, const QString &messageId);
    // One acknowledgement of delivery for a conversation caught up after an absence: the chat
    // marker "received" for its newest message, which stands for everything before it, instead
    // of a receipt for each message (the feedback inbox reads only receipts).
    void acknowledgeCaughtUp(const QString &peer, const QString &messageId);
    // A displayed marker for the newest read incoming message, then the read fan-out. A marker
    // stands for every message before its own, so none goes for a message that is not newer, in
    // the store's order of the chat, than the one this account last marked there since it
    // started: catch-up runs and the drain read a chat's messages in no fixed order. A message
    // the store does not hold is marked as asked, and it is not remembered.
    void markRead(const QString &peer, const QString &messageId);
    QCoro::Task<> fanoutRead(QString peer);
    // A read mark from another device of this account, up to throughMs (none: the chat's newest
    // message). False only for a text that names no peer. A mark never moves back.
    QCoro::Task<bool> applyOwnRead(QString jid, std::optional<qint64> throughMs = std::nullopt);
    QCoro::Task<bool> applyRemoteRead(QString jid) { return applyOwnRead(std::move(jid)); }

    // Up to when another own device has read the conversation (bare JID), if it said so.
    std::optional<qint64> ownReadMark(const QString &bareJid) const;
    // All of them, by bare JID (a background sync applies them again).
    const QHash<QString, qint64> &ownReadMarks() const { return ownReadMarks_; }

private:
    bool ready() const { return link_.sessionReady && link_.sessionReady(); }
    QCoro::Task<> markReadInOrder(QString peer, QString messageId);

    ChatDatabase &db_;
    QString ownBareJid_;
    Link link_;
    QHash<QString, qint64> ownReadMarks_;
    // By chat (normalised bare JID): the id of the newest message a displayed marker went for.
    // The id, not its place: a row's place can still move back when its archive copy comes.
    QHash<QString, QString> markedNewest_;
    sorvo::LifetimeToken lifetime_;
};

} // namespace varnel
