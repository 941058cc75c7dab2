#pragma once
// PresenceManager: the own presence, contacts' presence into the store, subscriptions (approved
// at once and made mutual; at each session start asked again for the conversations whose peer the
// server's roster does not show as subscribed or asked) and chat states in both directions, with
// the auto-clear of a peer's "composing" after 6 s.
//
// XmppService owns one and feeds it the presences the library receives and the chat states the
// inbound dispatcher finds. It sends through the ConnectionManager, which outlives it.

#include "sorvo/async/clock.h"
#include "sorvo/async/guard.h"
#include "sorvo/xml/xml_element.h"
#include "varnel/service/inbound/stanza_parser.h"
#include "varnel/service/xmpp_event.h"

#include <QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sorvo {
class Presence;
class Sorvo;
} // namespace sorvo

namespace varnel {

class ChatDatabase;
class ConnectionManager;
struct SessionPresence;

// A contact's presence as the store keeps it on the conversation row.
SessionPresence sessionPresenceOf(const InboundPresence &presence);

class PresenceManager {
public:
    static constexpr std::chrono::milliseconds kComposingClearDelay{6000};
    static constexpr std::chrono::milliseconds kLoginChatStateQuiet{8000};

    struct Hooks {
        // An event for the service's `events` signal.
        std::function<void(XmppEvent event)> announce;
        // The raw IQ request (the roster is read through it); without it every conversation is
        // subscribed again.
        std::function<QCoro::Task<std::optional<sorvo::XmlElement>>(QString xml, QString id)> rawIq;
    };

    PresenceManager(ChatDatabase &database, ConnectionManager &connection, sorvo::Clock &clock, QString ownBareJid,
                    Hooks hooks);
    ~PresenceManager();
    PresenceManager(const PresenceManager &) = delete;
    PresenceManager &operator=(const PresenceManager &) = delete;

    // Listens to the presences of a new library client (until this part goes).
    void attach(sorvo::Sorvo &client);

    void broadcastStatus(std::optional<QString> show, std::optional<QString> standardId,
                         std::optional<QString> statusText, bool birthday, std::optional<QString> xstatusDesc,
                         std::optional<QString> xstatusId);
    void subscribePresence(const QString &jid);
    // After a session start: a presence subscription to each conversation's peer that the
    // server's roster lists neither as subscribed to nor as asked. When the roster cannot be
    // read, every conversation's peer is asked.
    QCoro::Task<> resubscribeConversations();
    void sendChatState(const QString &to, const QString &state);
    // A received chat state (the inbound dispatcher calls it).
    QCoro::Task<> applyChatState(XmppEvent event);
    // A message from the contact arrived: its composing state ends.
    void clearComposing(const QString &jid);
    bool hasComposingTimer(const QString &jid) const { return composingTimers_.contains(jid); }
    void cancelComposingTimers();
    // The connection is gone: no peer is composing any more.
    void connectionLost();

private:
    // The roster's peers whose presence is already ours or already asked for; nothing when the
    // roster could not be read.
    QCoro::Task<std::optional<QSet<QString>>> subscribedOrAsked();
    std::optional<QSet<QString>> readRoster(const std::optional<sorvo::XmlElement> &reply) const;
    QCoro::Task<> onPresence(std::shared_ptr<sorvo::Presence> presence);
    void approveSubscription(const QString &jid);
    void sendRaw(const QString &xml);
    void announce(XmppEvent event);
    QString normalizeJid(const QString &text) const;
    bool isSelf(const QString &text) const;

    ChatDatabase &database_;
    ConnectionManager &connection_;
    sorvo::Clock &clock_;
    QString ownBareJid_;
    Hooks hooks_;
    QHash<QString, std::shared_ptr<sorvo::Timer>> composingTimers_;
    // Per peer, the number of the newest chat state (or message) seen.
    QHash<QString, quint64> stateGenerations_;
    std::vector<std::function<void()>> unsubscribe_; // the library event handlers of this part
    sorvo::LifetimeToken lifetime_;
};

} // namespace varnel
