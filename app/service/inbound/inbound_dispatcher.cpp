#include "varnel/service/inbound/inbound_dispatcher.h"

#include "varnel/service/inbound/call_signal_parser.h"

#include "varnel/service/connection/service_async.h"
#include "varnel/service/connection/service_jid.h"
#include "varnel/service/connection/wire_namespaces.h"
#include "varnel/service/inbound/stanza_parser.h"

#include "varnel/store/chat_database.h"
#include "varnel/store/jid_helpers.h"

#include <QUuid>

#include <utility>

// What goes out on `events`:
//   live message          after it is stored; fromArchive set when it was stored already
//   archived message      at once after queueing, before the batch stores it
//   live reactions        after they are applied
//   archived reactions    only the collapsed ones, when the batch applies them
//   archived receipts     never
//   every other kind      after it is applied

namespace varnel {

namespace {

using P = StanzaParser;

bool hasAt(const std::optional<QString> &jid)
{
    return jid && jid->contains(u'@');
}

QString textOr(const std::optional<QString> &value)
{
    return value.value_or(QString());
}

std::optional<QString> nonEmpty(const std::optional<QString> &value)
{
    if (value && !value->isEmpty())
        return value;
    return std::nullopt;
}

bool isRetractionStanza(const sorvo::XmlElement &element)
{
    return P::findChild(&element, u"retract", sorvo::ns::kMessageRetract) ||
           P::findChild(&element, u"retracted", sorvo::ns::kMessageRetract);
}

std::optional<QString> ownIdentity(const sorvo::XmlElement &message)
{
    if (isRetractionStanza(message))
        return std::nullopt;
    if (const sorvo::XmlElement *origin = P::findChild(&message, u"origin-id", sorvo::ns::kSid)) {
        if (auto id = nonEmpty(origin->attribute(u"id")))
            return id;
    }
    return nonEmpty(message.attribute(u"id"));
}

MessageDirection directionOf(const XmppEvent &event)
{
    return event.outgoing ? MessageDirection::Outgoing : MessageDirection::Incoming;
}

enum class IdKind { Local, Stanza };

// What the id of a received message names in its conversation.
struct IdMatch {
    std::optional<ChatMessage> own;  // the message of the event's direction that carries it
    bool otherDirectionOnly = false; // only a message of the other direction carries it
};

// What the id names among the conversation's rows that carry it: the first of them, or, when
// that one went the other way, the first of the event's own direction.
IdMatch matchAmong(const QList<ChatMessage> &rows, const QString &id, IdKind kind, bool outgoing)
{
    const ChatMessage *first = nullptr;
    const ChatMessage *own = nullptr;
    for (const ChatMessage &row : rows) {
        if (kind == IdKind::Local ? row.localId != id : row.stanzaId != id)
            continue;
        if (!first)
            first = &row;
        if (row.isOutgoing == outgoing) {
            own = &row;
            break;
        }
    }
    IdMatch match;
    if (own)
        match.own = *own;
    match.otherDirectionOnly = first && !own;
    return match;
}

// What a received message is to its conversation, as its lookups tell; each kind has its own
// preparation below.
enum class IncomingKind {
    dropped,     // nothing to store: a deleted conversation, a retracted message, or an id that
                 // only a message of the other direction carries
    pushPreview, // a push notification stored it early, under its own id
    knownCopy,   // the same message again, under its own id
    pendingEcho, // the server's echo of a message this account sent, still waiting for its id
    serverCopy,  // a copy under its server id
    fresh,       // not stored yet
};

struct IncomingMatch {
    IncomingKind kind = IncomingKind::fresh;
    std::optional<ChatMessage> stored; // the row it matched, for the kinds that match one
};

IncomingMatch incomingMatch(IncomingKind kind, std::optional<ChatMessage> stored = std::nullopt)
{
    return IncomingMatch{kind, std::move(stored)};
}

// Ids are only unique per sender: the lookups by id stay in the event's conversation, where the
// event's own direction is looked for. A message of the other direction under the id is never
// touched; the event then changes nothing.
QCoro::Task<IncomingMatch> classifyIncoming(ChatDatabase &db, XmppEvent event, QString chat, qint64 ts,
                                            bool idsUncarried)
{
    auto dropCheck = db.shouldDropDeletedConversationMessage(chat, ts);
    if (co_await std::move(dropCheck))
        co_return incomingMatch(IncomingKind::dropped);

    // One read brings every row of the conversation that carries either id; the lookups by
    // each id run over those few rows.
    const QString originId = textOr(event.originId);
    const QString id = textOr(event.id);
    QList<ChatMessage> carriers;
    if (!idsUncarried && (!originId.isEmpty() || !id.isEmpty())) {
        auto reading = db.getByIdsInChat(chat, originId, id);
        carriers = co_await std::move(reading);
    }

    if (!originId.isEmpty()) {
        IdMatch match = matchAmong(carriers, originId, IdKind::Local, event.outgoing);
        if (match.otherDirectionOnly || (match.own && match.own->isRetracted))
            co_return incomingMatch(IncomingKind::dropped);
        if (match.own) {
            const IncomingKind kind = match.own->pushPreview ? IncomingKind::pushPreview : IncomingKind::knownCopy;
            co_return incomingMatch(kind, std::move(match.own));
        }
    }

    if (event.outgoing) {
        auto lookup = db.findPendingOutgoing(chat, textOr(event.body));
        if (std::optional<ChatMessage> pending = co_await std::move(lookup))
            co_return incomingMatch(IncomingKind::pendingEcho, std::move(pending));
    }

    if (!id.isEmpty()) {
        IdMatch match = matchAmong(carriers, id, IdKind::Stanza, event.outgoing);
        if (match.otherDirectionOnly)
            co_return incomingMatch(IncomingKind::dropped);
        if (match.own)
            co_return incomingMatch(IncomingKind::serverCopy, std::move(match.own));
    }
    co_return incomingMatch(IncomingKind::fresh);
}

// The received message takes the place of the preview a push notification stored.
std::optional<PreparedIncoming> replacePushPreview(ChatMessage row, const XmppEvent &event)
{
    row.pushPreview = false;
    if (event.id)
        row.stanzaId = event.id;
    if (event.serverTs) {
        row.serverTimestamp = event.serverTs;
        row.timestamp = *event.serverTs;
    }
    if (event.body && !event.body->isEmpty())
        row.body = *event.body;
    if (event.attachment.url)
        row.attachment = event.attachment;
    return PreparedIncoming{std::move(row), 0};
}

// The same message again: its server id and time, the raised status of an own message, and a
// changed text as a correction. None when nothing changes.
std::optional<PreparedIncoming> mergeKnownCopy(ChatMessage row, const XmppEvent &event, qint64 now)
{
    bool changed = false;
    if (event.id && event.id != row.stanzaId) {
        row.stanzaId = event.id;
        changed = true;
    }
    // The place rule of ChatMessage: the copy moves the row only back to an earlier stamp
    // (the archive's copy of a message taken live), never to a later walk's number or to a
    // re-sent copy's later stamp.
    if (row.settlePlace(event.serverTs, event.fromArchive ? event.arrivalSeq.value_or(0) : 0))
        changed = true;
    if (event.outgoing && row.raiseDeliveryStatus(DeliveryStatus::kSent))
        changed = true;
    if (event.body && !event.body->isEmpty() && *event.body != row.body) {
        row.body = *event.body;
        if (!row.isEdited) {
            row.isEdited = true;
            row.editedAt = row.editedAt ? row.editedAt : (event.serverTs ? event.serverTs : now);
        }
        changed = true;
    }
    if (!changed)
        return std::nullopt;
    return PreparedIncoming{std::move(row), 0};
}

// The server's echo of an own message that waited for its id: the id, the server time, "sent".
std::optional<PreparedIncoming> confirmPendingEcho(ChatMessage row, const XmppEvent &event)
{
    row.stanzaId = event.id;
    row.settlePlace(event.serverTs, event.fromArchive ? event.arrivalSeq.value_or(0) : 0);
    row.raiseDeliveryStatus(DeliveryStatus::kSent);
    return PreparedIncoming{std::move(row), 0};
}

// A copy under its server id: only a changed text counts, as a correction.
std::optional<PreparedIncoming> correctFromServerCopy(ChatMessage row, const XmppEvent &event, qint64 now)
{
    if (row.isRetracted || !event.body || event.body->isEmpty() || *event.body == row.body)
        return std::nullopt;
    row.body = *event.body;
    row.isEdited = true;
    row.editedAt = event.serverTs ? event.serverTs : (row.editedAt ? row.editedAt : now);
    return PreparedIncoming{std::move(row), 0};
}

} // namespace

InboundDispatcher::InboundDispatcher(ChatDatabase &db, sorvo::Clock &clock, QString ownBareJid, Hooks hooks)
    : db_(db), clock_(clock), ownBareJid_(std::move(ownBareJid)), hooks_(std::move(hooks))
{
    ArchiveBatcher::Steps steps;
    steps.prepare = [this](XmppEvent event, bool incrementUnread, bool inBackgroundSync) {
        return prepareArchived(std::move(event), incrementUnread, inBackgroundSync);
    };
    steps.applyReactions = [this](XmppEvent event) { return applyReactions(std::move(event)); };
    steps.applyReceipt = [this](XmppEvent event) -> QCoro::Task<bool> {
        if (event.type == XmppEventType::displayed)
            return applyDisplayed(std::move(event));
        return applyDelivered(std::move(event));
    };
    steps.afterStored = [this](const XmppEvent &event) { prefetchLinkPreview(event); };
    steps.broadcast = [this](const XmppEvent &event) { broadcast(event); };
    steps.countUnread = [this] { return hooks_.countUnread && hooks_.countUnread(); };
    steps.inBackgroundSync = [this] { return hooks_.inBackgroundSync && hooks_.inBackgroundSync(); };
    batcher_ = std::make_unique<ArchiveBatcher>(db_, clock_, std::move(steps));
}

InboundDispatcher::~InboundDispatcher()
{
    for (auto &waiter : std::exchange(idleWaiters_, {}))
        waiter->complete(true);
}

// ---- dispatch -----------------------------------------------------------------------------------

QCoro::Task<> InboundDispatcher::handleIncoming(XmppEvent event)
{
    const sorvo::OwnerGuard guard(lifetime_);
    noteArchiveTail(event);

    if (event.fromArchive && (event.type == XmppEventType::delivered || event.type == XmppEventType::displayed)) {
        batcher_->queueReceipt(std::move(event));
        co_return;
    }

    switch (event.type) {
    case XmppEventType::message:
        if (event.fromArchive) {
            batcher_->queuePersist(event);
            break;
        } else {
            // Whether it is known is asked inside its persistence step, so of several copies
            // arriving together only the first counts as new (one receipt, one announcement).
            auto persist = persistIncoming(event);
            const bool duplicate = co_await std::move(persist);
            if (!guard)
                co_return;
            if (duplicate) {
                event.fromArchive = true;
                break;
            }
            if (event.outgoing)
                break;
            const std::optional<QString> target = nonEmpty(event.originId) ? event.originId : nonEmpty(event.id);
            if (!target)
                break;
            const QString peer = textOr(event.jid);
            if (event.receiptRequested && hooks_.sendReceipt)
                hooks_.sendReceipt(peer, *target);
            if (isActive(bareJid(peer))) {
                if (hooks_.markRead)
                    hooks_.markRead(peer, *target);
                if (hooks_.clearChatNotifications)
                    hooks_.clearChatNotifications(peer);
            }
        }
        break;
    case XmppEventType::edited:
    case XmppEventType::retracted: {
        // An archived correction or retraction may point at a message of the same page that is
        // still waiting for its batch; it must find that message stored.
        if (event.fromArchive && !batcher_->persistIdle()) {
            auto flush = batcher_->flushPersist();
            co_await std::move(flush);
            if (!guard)
                co_return;
        }
        auto apply = event.type == XmppEventType::edited ? applyEdit(event) : applyRetraction(event);
        co_await std::move(apply);
        break;
    }
    case XmppEventType::reactions:
        if (event.fromArchive) {
            batcher_->queueReaction(std::move(event));
            co_return;
        } else {
            auto apply = applyReactions(event);
            const bool taken = co_await std::move(apply);
            // A set older than the stored one changes nothing anybody shows.
            if (!guard || !taken)
                co_return;
        }
        break;
    case XmppEventType::chatState:
        if (hooks_.applyChatState) {
            auto apply = hooks_.applyChatState(event);
            co_await std::move(apply);
        }
        break;
    case XmppEventType::delivered: {
        auto apply = applyDelivered(event);
        co_await std::move(apply);
        break;
    }
    case XmppEventType::displayed: {
        auto apply = applyDisplayed(event);
        co_await std::move(apply);
        break;
    }
    case XmppEventType::conversationDeleted: {
        auto apply = applyConversationDeleted(event);
        co_await std::move(apply);
        break;
    }
    default:
        break;
    }
    if (!guard)
        co_return;
    broadcast(event);
}

void InboundDispatcher::noteArchiveTail(const XmppEvent &event)
{
    // Only archived traffic counts: the tail is where a later catch-up starts, and a live message
    // says nothing about the stretch between the last catch-up and itself.
    if (!event.fromArchive || !event.serverTs || !hasAt(event.jid))
        return;
    auto it = archiveTail_.find(*event.jid);
    if (it == archiveTail_.end())
        archiveTail_.insert(*event.jid, *event.serverTs);
    else if (*it < *event.serverTs)
        *it = *event.serverTs;
}

std::optional<qint64> InboundDispatcher::archiveTailTsFor(const QString &bareJid) const
{
    const auto it = archiveTail_.constFind(bareJid);
    if (it == archiveTail_.cend())
        return std::nullopt;
    return *it;
}

void InboundDispatcher::broadcast(const XmppEvent &event)
{
    if (hooks_.broadcast)
        hooks_.broadcast(event);
}

bool InboundDispatcher::isActive(const QString &bareJid) const
{
    if (!hooks_.activeConversation)
        return false;
    const std::optional<QString> active = hooks_.activeConversation();
    return active && !active->isEmpty() && *active == bareJid;
}

std::optional<qint64> InboundDispatcher::readMark(const QString &bareJid) const
{
    return hooks_.ownReadMark ? hooks_.ownReadMark(bareJid) : std::nullopt;
}

void InboundDispatcher::prefetchLinkPreview(const XmppEvent &event)
{
    if (!hooks_.prefetchLinkPreview || !event.body || event.body->isEmpty() || !event.jid)
        return;
    if (isActive(bareJid(*event.jid)))
        hooks_.prefetchLinkPreview(*event.body, event.fromArchive);
}

// ---- lookups ------------------------------------------------------------------------------------

QCoro::Task<std::optional<ChatMessage>> InboundDispatcher::findTarget(QString id, XmppEvent event, Direction direction)
{
    if (id.isEmpty() || !event.jid)
        co_return std::nullopt;
    const QString chat = bareJid(*event.jid);
    MessageDirection side = MessageDirection::Any;
    if (direction == Direction::Same)
        side = directionOf(event);
    else if (direction == Direction::Opposite)
        side = event.outgoing ? MessageDirection::Incoming : MessageDirection::Outgoing;
    const sorvo::OwnerGuard guard(lifetime_);
    auto byLocal = db_.getByLocalIdInChat(chat, id, side);
    if (std::optional<ChatMessage> found = co_await std::move(byLocal))
        co_return found;
    if (!guard)
        co_return std::nullopt;
    auto byStanza = db_.getByStanzaIdInChat(chat, id, side);
    co_return co_await std::move(byStanza);
}

bool InboundDispatcher::offerDeviceListUpdate(const sorvo::XmlElement &stanza) const
{
    return hooks_.takeDeviceListUpdate && hooks_.takeDeviceListUpdate(stanza);
}

bool InboundDispatcher::offerDeviceLink(const sorvo::XmlElement &stanza) const
{
    return hooks_.takeDeviceLink && hooks_.takeDeviceLink(stanza);
}

bool InboundDispatcher::offerCallSignal(const sorvo::XmlElement &stanza, const InboundContext &context) const
{
    std::optional<IncomingCallSignal> signal = CallSignalParser::fromStanza(stanza, context);
    if (!signal)
        return false;
    if (hooks_.callSignal)
        hooks_.callSignal(*signal);
    return true;
}

QCoro::Task<> InboundDispatcher::handleMessageStanza(sorvo::XmlElement stanza, InboundContext context)
{
    if (offerCallSignal(stanza, context) || offerDeviceListUpdate(stanza) || offerDeviceLink(stanza))
        co_return;
    const sorvo::OwnerGuard guard(lifetime_);
    if (hooks_.takeEncrypted) {
        auto take = hooks_.takeEncrypted(stanza);
        if (co_await std::move(take) || !guard)
            co_return;
    }
    auto plain = handlePlainStanza(std::move(stanza), context);
    co_await std::move(plain);
}

QCoro::Task<> InboundDispatcher::handlePlainStanza(sorvo::XmlElement stanza, InboundContext context)
{
    std::optional<XmppEvent> event = StanzaParser::fromElement(stanza, context);
    if (!event)
        co_return;
    const sorvo::OwnerGuard guard(lifetime_);
    if (const std::optional<QString> identity = rawMessageIdentity(stanza); identity && event->jid) {
        auto check = isConfirmedCopy(*identity, *event->jid);
        if (co_await std::move(check) || !guard)
            co_return;
    }
    auto handle = handleIncoming(std::move(*event));
    co_await std::move(handle);
}

QCoro::Task<bool> InboundDispatcher::alreadyHaveMessage(XmppEvent event)
{
    if (!hasAt(event.jid))
        co_return false;
    const QString chat = bareJid(*event.jid);
    const MessageDirection side = directionOf(event);
    const sorvo::OwnerGuard guard(lifetime_);
    if (const QString origin = textOr(event.originId); !origin.isEmpty()) {
        auto lookup = db_.getByLocalIdInChat(chat, origin, side);
        if (co_await std::move(lookup) || !guard)
            co_return true;
    }
    if (const QString id = textOr(event.id); !id.isEmpty()) {
        auto lookup = db_.getByStanzaIdInChat(chat, id, side);
        if (co_await std::move(lookup))
            co_return true;
    }
    co_return false;
}

std::optional<QString> InboundDispatcher::rawMessageIdentity(const sorvo::XmlElement &stanza)
{
    const sorvo::XmlElement *wrapper = P::findChild(&stanza, u"result", sorvo::ns::kMam);
    if (!wrapper)
        wrapper = P::findChild(&stanza, u"sent", sorvo::ns::kCarbons);
    if (!wrapper)
        wrapper = P::findChild(&stanza, u"received", sorvo::ns::kCarbons);
    if (!wrapper)
        return ownIdentity(stanza);
    const sorvo::XmlElement *inner = P::forwardedMessage(*wrapper);
    if (!inner)
        return std::nullopt;
    return ownIdentity(*inner);
}

QCoro::Task<bool> InboundDispatcher::isConfirmedCopy(QString identity, QString conversation)
{
    if (identity.isEmpty())
        co_return false;
    auto lookup = db_.getByLocalIdInChat(conversation, identity);
    const std::optional<ChatMessage> stored = co_await std::move(lookup);
    co_return stored && stored->stanzaId && !stored->stanzaId->isEmpty() && stored->serverTimestamp.has_value();
}

// ---- preparation --------------------------------------------------------------------------------

QCoro::Task<std::optional<PreparedIncoming>> InboundDispatcher::prepareIncoming(XmppEvent event,
                                                                                std::optional<bool> inBackgroundSync,
                                                                                std::optional<bool> incrementUnread,
                                                                                bool idsUncarried)
{
    if (!hasAt(event.jid))
        co_return std::nullopt;
    const bool background = inBackgroundSync.value_or(hooks_.inBackgroundSync && hooks_.inBackgroundSync());
    const bool countUnread = incrementUnread.value_or(hooks_.countUnread && hooks_.countUnread());
    const qint64 now = clock_.nowMs();
    const qint64 ts = event.serverTs.value_or(now);
    const QString chat = bareJid(*event.jid);
    auto classify = classifyIncoming(db_, event, chat, ts, idsUncarried);
    IncomingMatch match = co_await std::move(classify);
    switch (match.kind) {
    case IncomingKind::dropped:
        co_return std::nullopt;
    case IncomingKind::pushPreview:
        co_return replacePushPreview(std::move(*match.stored), event);
    case IncomingKind::knownCopy:
        co_return mergeKnownCopy(std::move(*match.stored), event, now);
    case IncomingKind::pendingEcho:
        co_return confirmPendingEcho(std::move(*match.stored), event);
    case IncomingKind::serverCopy:
        co_return correctFromServerCopy(std::move(*match.stored), event, now);
    case IncomingKind::fresh:
        co_return newIncoming(event, chat, ts, countUnread, background);
    }
    co_return std::nullopt;
}

PreparedIncoming InboundDispatcher::newIncoming(const XmppEvent &event, const QString &chat, qint64 ts,
                                                bool countUnread, bool background) const
{
    ChatMessage m;
    m.localId = textOr(nonEmpty(event.originId) ? event.originId
                                                : (nonEmpty(event.localId) ? event.localId : nonEmpty(event.id)));
    if (m.localId.isEmpty())
        m.localId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m.chatJid = chat;
    m.fromJid = event.outgoing ? ownBareJid_ : chat;
    m.toJid = event.outgoing ? chat : ownBareJid_;
    m.body = textOr(event.body);
    m.timestamp = ts;
    m.serverTimestamp = event.serverTs;
    m.stanzaId = event.id;
    m.isOutgoing = event.outgoing;
    m.attachment = event.attachment;
    m.mamId = event.mamId;
    m.replyToStanzaId = event.replyTo;
    m.forwardFromName = event.forwardFromName;
    m.forwardFromChat = event.forwardFromChat;
    m.forwardBody = event.forwardBody;
    m.deliveryStatus = DeliveryStatus::kSent;
    m.arrivalSeq = event.arrivalSeq.value_or(0);
    m.placeSettled = event.fromArchive && event.serverTs && m.arrivalSeq != 0;
    // A person's message that came in the clear is stored as such, so that it never passes for
    // an encrypted one. The encrypted road prepares its messages here too and then sets its own
    // format; the server's own inbox keeps the default.
    if (!event.outgoing && !isFeedbackInboxJid(chat, ownBareJid_))
        m.wireFormat = kPlainWireFormat;

    const bool active = isActive(chat);
    const std::optional<qint64> mark = readMark(chat);
    const bool readByMark = mark && *mark >= ts;
    m.isRead = !event.outgoing && (active || readByMark);
    int increment = 0;
    if (!event.outgoing && !active && !readByMark)
        increment = (!event.fromArchive || countUnread || background) ? 1 : 0;
    return PreparedIncoming{std::move(m), increment};
}

QCoro::Task<std::optional<ArchiveUpsert>> InboundDispatcher::prepareArchived(XmppEvent event, bool incrementUnread,
                                                                             bool inBackgroundSync)
{
    auto prepare = prepareIncoming(std::move(event), inBackgroundSync, incrementUnread);
    std::optional<PreparedIncoming> prepared = co_await std::move(prepare);
    if (!prepared)
        co_return std::nullopt;
    co_return ArchiveUpsert{std::move(prepared->message), prepared->unreadIncrement};
}

// ---- live persistence ---------------------------------------------------------------------------

QCoro::Task<bool> InboundDispatcher::persistIncoming(XmppEvent event)
{
    if (!hasAt(event.jid))
        co_return false;
    const sorvo::OwnerGuard guard(lifetime_);
    const QString key = bareJid(*event.jid) + u'|' + textOr(event.originId) + u'|' + textOr(event.id);
    std::shared_ptr<sorvo::Completion<bool>> previous = chains_.value(key);
    auto mine = std::make_shared<sorvo::Completion<bool>>();
    chains_.insert(key, mine);
    if (previous)
        co_await *previous;

    std::exception_ptr error;
    bool duplicate = false;
    if (guard) {
        try {
            auto check = alreadyHaveMessage(event);
            duplicate = co_await std::move(check);
            if (guard) {
                auto body = persistIncomingBody(std::move(event));
                co_await std::move(body);
            }
        } catch (...) {
            error = std::current_exception();
        }
    }
    mine->complete(true);
    if (!guard) {
        if (error)
            std::rethrow_exception(error);
        co_return duplicate;
    }
    // The entry goes when this step is still the latest under its key, failed or not.
    if (chains_.value(key) == mine)
        chains_.remove(key);
    if (chains_.isEmpty()) {
        for (auto &waiter : std::exchange(idleWaiters_, {}))
            waiter->complete(true);
    }
    if (error)
        std::rethrow_exception(error);
    co_return duplicate;
}

QCoro::Task<> InboundDispatcher::persistIncomingBody(XmppEvent event)
{
    const sorvo::OwnerGuard guard(lifetime_);
    if (!event.outgoing && hooks_.clearComposing)
        hooks_.clearComposing(*event.jid);
    auto prepare = prepareIncoming(event);
    std::optional<PreparedIncoming> prepared = co_await std::move(prepare);
    if (!prepared || !guard)
        co_return;
    auto write = db_.upsertMessage(prepared->message);
    const ChatMessage stored = co_await std::move(write);
    Q_UNUSED(stored);
    if (!guard)
        co_return;
    auto bump =
        db_.bumpSessionActivity(prepared->message.chatJid, prepared->message.timestamp, prepared->unreadIncrement);
    co_await std::move(bump);
    if (!guard)
        co_return;
    prefetchLinkPreview(event);
    if (hooks_.scheduleEncryptedBackup)
        hooks_.scheduleEncryptedBackup();
}

QCoro::Task<> InboundDispatcher::drainPersistQueue()
{
    const sorvo::OwnerGuard guard(lifetime_);
    const auto drained = [this] { return chains_.isEmpty() && batcher_->persistIdle(); };
    for (int round = 0; round < 30; ++round) {
        auto flush = batcher_->flushPersist();
        co_await std::move(flush);
        if (!guard || drained())
            co_return;
        if (!chains_.isEmpty()) {
            auto chains = waitPersistChains();
            co_await std::move(chains);
            if (!guard || drained())
                co_return;
        }
        auto turn = yieldToEventLoop();
        co_await std::move(turn);
        if (!guard)
            co_return;
    }
}

QCoro::Task<> InboundDispatcher::waitPersistChains()
{
    if (chains_.isEmpty())
        co_return;
    auto waiter = std::make_shared<sorvo::Completion<bool>>();
    idleWaiters_.append(waiter);
    co_await *waiter;
}

// ---- receipts, markers, corrections, retractions, reactions -------------------------------------

QCoro::Task<bool> InboundDispatcher::applyDelivered(XmppEvent event)
{
    // A receipt acknowledges a message that went the other way.
    const sorvo::OwnerGuard guard(lifetime_);
    auto find = findTarget(textOr(event.id), event, Direction::Opposite);
    std::optional<ChatMessage> target = co_await std::move(find);
    if (!guard || !target || !target->raiseDeliveryStatus(DeliveryStatus::kSent))
        co_return false;
    auto write = db_.upsertMessage(*target);
    co_await std::move(write);
    co_return true;
}

QCoro::Task<bool> InboundDispatcher::applyDisplayed(XmppEvent event)
{
    if (event.outgoing) {
        // This account read the peer's messages on another device.
        if (!hooks_.applyOwnRead)
            co_return false;
        auto apply = hooks_.applyOwnRead(textOr(event.jid), event.serverTs);
        co_return co_await std::move(apply);
    }
    const sorvo::OwnerGuard guard(lifetime_);
    auto find = findTarget(textOr(event.id), event, Direction::Opposite);
    std::optional<ChatMessage> target = co_await std::move(find);
    if (!guard || !target)
        co_return false;
    const bool rose = target->raiseDeliveryStatus(DeliveryStatus::kDisplayed);
    if (rose) {
        auto write = db_.upsertMessage(*target);
        co_await std::move(write);
        if (!guard)
            co_return true;
    }
    auto through = db_.markOutgoingReadThrough(target->chatJid, target->timestamp);
    const int raised = co_await std::move(through);
    co_return rose || raised > 0;
}

QCoro::Task<> InboundDispatcher::applyEdit(XmppEvent event)
{
    const sorvo::OwnerGuard guard(lifetime_);
    auto find = findTarget(textOr(event.id), event, Direction::Same);
    std::optional<ChatMessage> target = co_await std::move(find);
    if (!guard || !target || target->isRetracted)
        co_return;
    const QString newBody = event.body.value_or(target->body);
    if (target->isEdited && target->body == newBody)
        co_return;
    target->body = newBody;
    target->isEdited = true;
    target->editedAt = event.serverTs ? event.serverTs : (target->editedAt ? target->editedAt : clock_.nowMs());
    auto write = db_.upsertMessage(*target);
    co_await std::move(write);
}

QCoro::Task<> InboundDispatcher::applyRetraction(XmppEvent event)
{
    const sorvo::OwnerGuard guard(lifetime_);
    auto find = findTarget(textOr(event.id), event, Direction::Same);
    std::optional<ChatMessage> target = co_await std::move(find);
    if (!guard || !target || target->isRetracted)
        co_return;
    target->retract();
    auto write = db_.upsertMessage(*target);
    co_await std::move(write);
}

QCoro::Task<bool> InboundDispatcher::applyReactions(XmppEvent event)
{
    // Anybody in the conversation may react to any of its messages, but only under their own
    // name: the reactor is the sender, never a name the stanza carries.
    const QString reactor = event.outgoing ? kMyReactor : textOr(event.jid);
    if (reactor.isEmpty())
        co_return false;
    // Each reactor's newest set wins, in the order the sets were made: the time the sender put
    // in the message, the same on every device. An archive copy or a re-sent older set may come
    // after a newer one. A set without that time (one sent in the clear) goes by the server's
    // stamp, else by when it came.
    const qint64 stamp = event.madeAt ? *event.madeAt : (event.serverTs ? *event.serverTs : clock_.nowMs());
    const sorvo::OwnerGuard guard(lifetime_);
    auto find = findTarget(textOr(event.id), event, Direction::Any);
    std::optional<ChatMessage> target = co_await std::move(find);
    if (!guard || !target || target->isRetracted)
        co_return false;
    auto write = db_.applyReactorReactions(*target, reactor, event.emojis.value_or(QStringList()), stamp);
    const std::optional<ChatMessage> stored = co_await std::move(write);
    co_return stored.has_value();
}

QCoro::Task<> InboundDispatcher::applyConversationDeleted(XmppEvent event)
{
    const QString peer = conversationPeerFromDeleted(textOr(event.jid), textOr(event.originId), ownBareJid_);
    if (peer.isEmpty())
        co_return;
    const qint64 at = event.deletedAt.value_or(clock_.nowMs());
    const sorvo::OwnerGuard guard(lifetime_);
    auto check = db_.shouldApplyServerDeletion(peer, at, event.revision.value_or(0));
    if (!co_await std::move(check) || !guard || !hooks_.wipeConversation)
        co_return;
    auto wipe = hooks_.wipeConversation(peer, at, event.revision);
    co_await std::move(wipe);
}

QString InboundDispatcher::conversationPeerFromDeleted(const QString &conversationId, const QString &fallback,
                                                       const QString &ownBareJid)
{
    if (conversationId.contains(u'|')) {
        const QStringList parts = conversationId.split(u'|');
        for (const QString &part : parts) {
            if (part != ownBareJid)
                return part;
        }
        return parts.first();
    }
    if (conversationId.contains(u'@')) {
        const QString normalized = normalizeJid(conversationId, ownBareJid);
        if (normalized != ownBareJid)
            return normalized;
    }
    if (fallback.contains(u'@')) {
        const QString normalized = normalizeJid(fallback, ownBareJid);
        if (normalized != ownBareJid)
            return normalized;
    }
    return conversationId;
}

} // namespace varnel
