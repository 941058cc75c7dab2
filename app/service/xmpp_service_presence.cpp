// XmppService: the own presence, contacts' presence into the store, subscriptions (approved at
// once and made mutual) and chat states in both directions with the auto-clear of "composing".

#include "varnel/service/xmpp_service.h"

#include "varnel/service/outbound_stanzas.h"

#include "sorvo/client/sorvo.h"
#include "sorvo/log/log.h"
#include "sorvo/stanza/message.h"
#include "sorvo/stanza/presence.h"
#include "varnel/store/chat_database.h"

#include <QUuid>

namespace varnel {

void XmppService::broadcastStatus(std::optional<QString> show, std::optional<QString> standardId,
                                  std::optional<QString> statusText, bool birthday, std::optional<QString> xstatusDesc,
                                  std::optional<QString> xstatusId)
{
    // No session check: without a stream the library decides what becomes of a raw send.
    if (!sorvo_)
        return;
    sendRaw(buildPresenceXml(show, standardId, statusText, birthday, xstatusDesc, xstatusId));
}

QCoro::Task<> XmppService::onPresence(std::shared_ptr<sorvo::Presence> presence)
{
    const std::optional<InboundPresence> inbound = StanzaParser::fromPresence(*presence);
    if (!inbound)
        co_return;
    if (inbound->kind == InboundPresence::Kind::subscribeRequest) {
        approveSubscription(inbound->peer);
        co_return;
    }
    const std::weak_ptr<int> alive = alive_;
    QCoro::Task<> storing = database_.setSessionPresence(inbound->peer, sessionPresenceOf(*inbound));
    co_await std::move(storing);
    if (alive.expired())
        co_return;
    QCoro::Task<> mood = database_.setSessionMood(inbound->peer, inbound->mood, inbound->moodText);
    co_await std::move(mood);
    if (alive.expired())
        co_return;
    XmppEvent event(XmppEventType::presence);
    event.jid = inbound->peer;
    event.online = inbound->online;
    announce(std::move(event));
}

void XmppService::approveSubscription(const QString &jid)
{
    sendRaw(stanzaText(buildSubscriptionElement(jid, QStringLiteral("subscribed"))));
    subscribePresence(jid);
    XmppEvent event(XmppEventType::subscriptionGranted);
    event.jid = jid;
    announce(std::move(event));
}

void XmppService::subscribePresence(const QString &jid)
{
    if (!sorvo_)
        return;
    const QString peer = normalizeJid(jid);
    if (peer.isEmpty())
        return;
    auto presence = std::make_shared<sorvo::Presence>(
        sorvo::Presence::fromString(stanzaText(buildSubscriptionElement(peer, QStringLiteral("subscribe")))));
    sorvo_->send(presence);
}

void XmppService::sendChatState(const QString &to, const QString &state)
{
    if (!sorvo_ || !isSessionReady() || isSelf(to))
        return;
    const std::optional<sorvo::XmlElement> element =
        buildChatStateElement(to, state, QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (!element)
        return;
    try {
        sorvo_->send(std::make_shared<sorvo::Message>(sorvo::Message::fromString(stanzaText(*element))));
    } catch (const std::exception &e) {
        sorvo::Log::warning(QStringLiteral("[chatstate] to %1 failed: %2").arg(to, QString::fromUtf8(e.what())));
    }
}

void XmppService::sendSignal(const QString &xml)
{
    sendRaw(xml);
}

QCoro::Task<> XmppService::applyChatState(XmppEvent event)
{
    if (event.fromArchive || event.outgoing || inBackgroundSync_)
        co_return;
    // States replayed at login are not shown.
    if (sessionStartedAt_ && clock_.nowMs() - *sessionStartedAt_ < loginChatStateQuiet.count())
        co_return;
    const QString peer = event.jid.value_or(QString());
    if (peer.isEmpty() || !event.body || isSelf(peer))
        co_return;
    if (auto timer = composingTimers_.take(peer))
        timer->cancel();
    const bool composing = *event.body == u"composing";
    const std::weak_ptr<int> alive = alive_;
    QCoro::Task<> storing =
        database_.setSessionState(peer, composing ? std::optional<QString>(QStringLiteral("composing")) : std::nullopt);
    co_await std::move(storing);
    if (alive.expired() || !composing)
        co_return;
    std::shared_ptr<sorvo::Timer> timer = clock_.createTimer();
    composingTimers_.insert(peer, timer);
    timer->start(composingClearDelay, [this, peer, weak = std::weak_ptr<sorvo::Timer>(timer)] {
        // Posted: the timer that fired is released only after its callback has returned.
        sorvo::postToEventLoop([this, peer, weak, alive = std::weak_ptr<int>(alive_)] {
            const std::shared_ptr<sorvo::Timer> fired = weak.lock();
            // A newer state has replaced this timer meanwhile: that one decides.
            if (alive.expired() || !fired || composingTimers_.value(peer) != fired)
                return;
            composingTimers_.remove(peer);
            runDetached(database_.setSessionState(peer, std::nullopt), QStringLiteral("[chatstate] clearing"));
        });
    });
}

void XmppService::clearComposing(const QString &jid)
{
    if (auto timer = composingTimers_.take(jid))
        timer->cancel();
    runDetached(database_.setSessionState(jid, std::nullopt), QStringLiteral("[chatstate] clearing"));
}

} // namespace varnel
