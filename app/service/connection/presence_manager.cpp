/*
 * Moves presence and typing states between the XMPP client and the stored sessions. An incoming
 * presence is parsed, stored and then announced through a hook, while a subscription request is
 * granted and returned instead. Typing states are cleared by one timer per peer, and a generation
 * number per peer settles which of several overlapping writes may arm it. Conversation partners
 * are asked for a subscription unless the roster shows one. Coroutines may outlive the object, so
 * they test a lifetime guard after a wait before touching members.
 */
#include "varnel/service/connection/presence_manager.h"

#include "varnel/service/connection/connection_manager.h"
#include "varnel/service/connection/service_async.h"
#include "varnel/service/connection/service_jid.h"
#include "varnel/service/outbound/outbound_stanzas.h"

#include "sorvo/client/sorvo.h"
#include "sorvo/log/log.h"
#include "sorvo/stanza/message.h"
#include "sorvo/stanza/presence.h"
#include "sorvo/xml/xml_element.h"
#include "varnel/store/chat_database.h"

#include <QUuid>

namespace varnel {

namespace {

QString rosterRequest(const QString &id)
{
    return QStringLiteral("<iq type=\"get\" id=\"%1\"><query xmlns=\"jabber:iq:roster\"/></iq>").arg(id);
}

} // namespace

// Mood and mood text are left out; onPresence stores them with a separate call.
SessionPresence sessionPresenceOf(const InboundPresence &presence)
{
    SessionPresence out;
    out.online = presence.online;
    out.clear = presence.clearExtended;
    out.show = presence.show;
    out.standardId = presence.standardId;
    out.statusText = presence.statusText;
    out.xstatusBirthday = presence.birthday;
    out.xstatusDesc = presence.xstatusDesc;
    out.xstatusId = presence.xstatusId;
    return out;
}

PresenceManager::PresenceManager(ChatDatabase &database, ConnectionManager &connection, sorvo::Clock &clock,
                                 QString ownBareJid, Hooks hooks)
    : database_(database), connection_(connection), clock_(clock), ownBareJid_(std::move(ownBareJid)),
      hooks_(std::move(hooks))
{
}

PresenceManager::~PresenceManager()
{
    // Ended first, so a coroutine resumed later finds its guard dead. The handlers must go too,
    // since they capture a raw pointer to this object.
    lifetime_.end();
    cancelComposingTimers();
    for (auto &off : unsubscribe_)
        off();
}

void PresenceManager::attach(sorvo::Sorvo &client)
{
    // The handler does not wait for the database: a detached coroutine does the work and holds its
    // own share of the presence.
    unsubscribe_.push_back(
        client.addEventHandler(sorvo::kPresenceEvent, [this](const std::shared_ptr<sorvo::Presence> &presence) {
            if (presence)
                runDetached(onPresence(presence), QStringLiteral("[presence]"));
        }));
}

void PresenceManager::announce(XmppEvent event)
{
    if (hooks_.announce)
        hooks_.announce(std::move(event));
}

void PresenceManager::sendRaw(const QString &xml)
{
    connection_.sendRaw(xml);
}

QString PresenceManager::normalizeJid(const QString &text) const
{
    return varnel::normalizeJid(text, ownBareJid_);
}

bool PresenceManager::isSelf(const QString &text) const
{
    return sameBareJid(normalizeJid(text), ownBareJid_);
}

void PresenceManager::broadcastStatus(std::optional<QString> show, std::optional<QString> standardId,
                                      std::optional<QString> statusText, bool birthday,
                                      std::optional<QString> xstatusDesc, std::optional<QString> xstatusId)
{
    // No session check: without a stream the library decides what becomes of a raw send.
    if (!connection_.client())
        return;
    sendRaw(buildPresenceXml(show, standardId, statusText, birthday, xstatusDesc, xstatusId));
}

QCoro::Task<> PresenceManager::onPresence(std::shared_ptr<sorvo::Presence> presence)
{
    const std::optional<InboundPresence> inbound = StanzaParser::fromPresence(*presence);
    if (!inbound)
        co_return;
    if (inbound->kind == InboundPresence::Kind::subscribeRequest) {
        approveSubscription(inbound->peer);
        co_return;
    }
    // Taken before the first wait, because this object may be destroyed while the coroutine is
    // suspended.
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<> storing = database_.setSessionPresence(inbound->peer, sessionPresenceOf(*inbound));
    co_await std::move(storing);
    if (!guard)
        co_return;
    QCoro::Task<> mood = database_.setSessionMood(inbound->peer, inbound->mood, inbound->moodText);
    co_await std::move(mood);
    if (!guard)
        co_return;
    // Announced last, so a listener that reads the database on this event finds both presence and
    // mood.
    XmppEvent event(XmppEventType::presence);
    event.jid = inbound->peer;
    event.online = inbound->online;
    announce(std::move(event));
}

// Grants the request, then asks for the same in return, so the subscription becomes mutual once
// the peer agrees.
void PresenceManager::approveSubscription(const QString &jid)
{
    sendRaw(stanzaText(buildSubscriptionElement(jid, QStringLiteral("subscribed"))));
    subscribePresence(jid);
    XmppEvent event(XmppEventType::subscriptionGranted);
    event.jid = jid;
    announce(std::move(event));
}

// Does nothing without a client or for a JID that normalizes to empty text. Exceptions pass to the
// caller; resubscribeConversations catches them per peer.
void PresenceManager::subscribePresence(const QString &jid)
{
    if (!connection_.client())
        return;
    const QString peer = normalizeJid(jid);
    if (peer.isEmpty())
        return;
    auto presence = std::make_shared<sorvo::Presence>(
        sorvo::Presence::fromString(stanzaText(buildSubscriptionElement(peer, QStringLiteral("subscribe")))));
    connection_.client()->send(presence);
}

// Without a ready session the state is dropped, not queued; so is one addressed to the own
// account.
void PresenceManager::sendChatState(const QString &to, const QString &state)
{
    if (!connection_.client() || !connection_.isSessionReady() || isSelf(to))
        return;
    const std::optional<sorvo::XmlElement> element =
        buildChatStateElement(to, state, QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (!element)
        return;
    try {
        connection_.client()->send(std::make_shared<sorvo::Message>(sorvo::Message::fromString(stanzaText(*element))));
    } catch (const std::exception &e) {
        sorvo::Log::warning(QStringLiteral("[chatstate] to %1 failed: %2").arg(to, QString::fromUtf8(e.what())));
    }
}

QCoro::Task<> PresenceManager::applyChatState(XmppEvent event)
{
    if (event.fromArchive || event.outgoing || connection_.inBackgroundSync())
        co_return;
    // States replayed at login are not shown.
    const std::optional<qint64> sessionStartedAt = connection_.sessionStartedAt();
    // Without a start time this test is skipped; a state exactly at the limit is already accepted.
    if (sessionStartedAt && clock_.nowMs() - *sessionStartedAt < kLoginChatStateQuiet.count())
        co_return;
    const QString peer = event.jid.value_or(QString());
    if (peer.isEmpty() || !event.body || isSelf(peer))
        co_return;
    // Cancelled before the write, so the old timer cannot clear the newer state. A clearing
    // already posted is stopped as well, because it no longer finds its timer in the map.
    if (auto timer = composingTimers_.take(peer))
        timer->cancel();
    // A newer state, or a message, of this peer that comes while this one is stored decides: only
    // the newest arms the clearing timer.
    const quint64 generation = ++stateGenerations_[peer];
    // Any other state, such as "paused", is stored as none and arms no timer.
    const bool composing = *event.body == u"composing";
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<> storing =
        database_.setSessionState(peer, composing ? std::optional<QString>(QStringLiteral("composing")) : std::nullopt);
    co_await std::move(storing);
    // Suppose a first state takes generation 1 and a second takes 2 while the first is being
    // stored. The first then resumes, finds 2 instead of 1 and leaves; only the second may arm a
    // timer. The guard is tested first because the other test reads a member.
    if (!guard || !composing || stateGenerations_.value(peer) != generation)
        co_return;
    std::shared_ptr<sorvo::Timer> timer = clock_.createTimer();
    composingTimers_.insert(peer, timer);
    // The callback holds the timer weakly: a shared pointer inside the timer's own callback would
    // keep the timer alive through itself. The map holds the owning reference while the timer
    // runs.
    timer->start(kComposingClearDelay, [this, peer, weak = std::weak_ptr<sorvo::Timer>(timer)] {
        // Posted: the timer that fired is released only after its callback has returned.
        sorvo::postToEventLoop([this, peer, weak, guard = sorvo::OwnerGuard(lifetime_)] {
            const std::shared_ptr<sorvo::Timer> fired = weak.lock();
            // A newer state has replaced this timer meanwhile: that one decides.
            if (!guard || !fired || composingTimers_.value(peer) != fired)
                return;
            composingTimers_.remove(peer);
            runDetached(database_.setSessionState(peer, std::nullopt), QStringLiteral("[chatstate] clearing"));
        });
    });
}

void PresenceManager::clearComposing(const QString &jid)
{
    // The JID is used as the key unchanged, so it must be spelled as in the event that
    // applyChatState stored.
    if (auto timer = composingTimers_.take(jid))
        timer->cancel();
    // Makes a composing state whose write is still under way outdated, so it arms no timer when it
    // resumes.
    ++stateGenerations_[jid];
    runDetached(database_.setSessionState(jid, std::nullopt), QStringLiteral("[chatstate] clearing"));
}

void PresenceManager::cancelComposingTimers()
{
    for (const auto &timer : std::as_const(composingTimers_))
        timer->cancel();
    composingTimers_.clear();
}

void PresenceManager::connectionLost()
{
    // The cancelled timers can no longer clear their peers, so the stored composing states are
    // cleared together by the next call.
    cancelComposingTimers();
    runDetached(database_.clearStaleComposing(), QStringLiteral("[reconnect] clearing composing states"));
}

// No value means the roster is unknown (no reply, an error or no query element); an empty set
// means it was read and holds no matching peer.
std::optional<QSet<QString>> PresenceManager::readRoster(const std::optional<sorvo::XmlElement> &reply) const
{
    if (!reply || reply->attributeValue(u"type") != u"result")
        return std::nullopt;
    const sorvo::XmlElement *query = reply->firstChildElement(u"query");
    if (!query)
        return std::nullopt;
    QSet<QString> peers;
    for (const sorvo::XmlElement *item : query->childElements(u"item")) {
        const QString subscription = item->attributeValue(u"subscription");
        // "to" and "both" mean this account already receives the peer's presence. With "from" and
        // no pending request the peer stays out of the set and is asked; with "none" and
        // ask="subscribe" it is included, so an open request is not repeated.
        const bool ours = subscription == u"to" || subscription == u"both";
        if (ours || item->attributeValue(u"ask") == u"subscribe")
            peers.insert(normalizeJid(item->attributeValue(u"jid")));
    }
    return peers;
}

QCoro::Task<std::optional<QSet<QString>>> PresenceManager::subscribedOrAsked()
{
    if (!hooks_.rawIq)
        co_return std::nullopt;
    const sorvo::OwnerGuard guard(lifetime_);
    // The same id goes into the text and beside it: IqRequests::rawIq refuses a stanza whose id
    // differs from the one passed.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QCoro::Task<std::optional<sorvo::XmlElement>> asking = hooks_.rawIq(rosterRequest(id), id);
    const std::optional<sorvo::XmlElement> reply = co_await std::move(asking);
    if (!guard)
        co_return std::nullopt;
    co_return readRoster(reply);
}

QCoro::Task<> PresenceManager::resubscribeConversations()
{
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<QList<ChatSession>> loading = database_.getAllSessions();
    const QList<ChatSession> sessions = co_await std::move(loading);
    if (!guard)
        co_return;
    QStringList peers;
    for (const ChatSession &session : sessions) {
        const QString peer = session.remoteJid.trimmed();
        if (!peer.isEmpty() && !sameBareJid(bareOf(peer), ownBareJid_))
            peers.append(peer);
    }
    if (peers.isEmpty())
        co_return;
    QCoro::Task<std::optional<QSet<QString>>> reading = subscribedOrAsked();
    const std::optional<QSet<QString>> known = co_await std::move(reading);
    if (!guard)
        co_return;
    for (const QString &peer : std::as_const(peers)) {
        if (!connection_.client())
            break;
        // Both sides went through normalizeJid, so differing spellings can match. With an unknown
        // roster nobody is skipped and each peer is asked.
        if (known && known->contains(normalizeJid(peer)))
            continue;
        // Caught inside the loop, so one peer that fails does not keep the rest from being asked.
        try {
            subscribePresence(peer);
        } catch (const std::exception &e) {
            sorvo::Log::warning(
                QStringLiteral("[session] subscribe %1 failed: %2").arg(peer, QString::fromUtf8(e.what())));
        }
    }
}

} // namespace varnel
