/*
 * Sends corrections, retractions, reactions and forwarded copies of chat messages through the
 * callbacks in link_. A correction of a known row, a retraction and a forward are written to the
 * database before anything goes out; a reaction touches no row here. Retractions, encrypted
 * corrections and reactions that cannot be sent wait in member hashes until flushPending() takes
 * them up again. The feedback inbox gets corrections and reactions as plain stanzas and other
 * peers get them as encrypted signals, while retractions are plain for both. The coroutines test
 * an OwnerGuard on lifetime_ after each co_await, before they use a member again.
 */
#include "varnel/service/outbound/message_operations.h"

#include "varnel/service/connection/service_async.h"
#include "varnel/service/connection/service_jid.h"
#include "varnel/service/connection/wire_namespaces.h"
#include "varnel/service/outbound/outbound_stanzas.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/log/log.h"
#include "sorvo/stanza/message.h"
#include "varnel/store/chat_database.h"
#include "varnel/store/jid_helpers.h"

#include <QUuid>

namespace varnel {

using sorvo::XmlElement;

namespace {

// Meant for catch blocks: a failed plain send ends as a log line and does not reach the caller as
// an exception.
void warnFailed(const QString &prefix, const QString &peer, std::exception_ptr error)
{
    sorvo::Log::warning(prefix + peer + QStringLiteral(" failed: ") + sorvo::errorText(error));
}

// Coroutine bodies keep to plain calls: the tags and texts they need come from here.
QString editTag()
{
    // The space at the end separates the tag from the peer in log lines; where the tag serves as
    // the label of a detached task it is trimmed off.
    return QStringLiteral("[edit] ");
}
QString retractTag()
{
    return QStringLiteral("[retract] ");
}
QString reactionTag()
{
    return QStringLiteral("[reaction] ");
}
QString forwardTag()
{
    return QStringLiteral("[forward] ");
}

// Names one message within one conversation, for the edit hash as well as the reaction hashes:
// peer "p" and id "m1" give "p|m1". The peer has to be normalized first, or the same chat would
// get two keys.
QString reactionKey(const QString &peer, const QString &messageId)
{
    return peer + u'|' + messageId;
}

XmlElement attributed(const QString &name, const QString &a, const QString &av, const QString &b, const QString &bv)
{
    XmlElement out(name);
    out.setAttribute(a, av);
    out.setAttribute(b, bv);
    return out;
}

} // namespace

QString toString(E2eSignalKind kind)
{
    switch (kind) {
    case E2eSignalKind::edit:
        return QStringLiteral("edit");
    case E2eSignalKind::reaction:
        return QStringLiteral("reaction");
    }
    // Reached only by a value outside the enum, since both enumerators return above.
    return {};
}

// The own address is cut to its bare form once here, because normalize() and the feedback inbox
// checks compare against it. The callbacks in link may be left empty, so each is tested before it
// is called.
MessageOperations::MessageOperations(ChatDatabase &db, sorvo::Clock &clock, QString ownBareJid, Link link)
    : db_(db), clock_(clock), ownBareJid_(bareOf(ownBareJid)), link_(std::move(link))
{
}

MessageOperations::~MessageOperations() = default;

QString MessageOperations::normalize(const QString &jid) const
{
    return normalizeJid(jid, ownBareJid_);
}

QString MessageOperations::newId() const
{
    if (link_.newId)
        return link_.newId();
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

bool MessageOperations::online() const
{
    // A missing callback counts as offline, so work is queued rather than tried.
    return link_.clientCreated && link_.clientCreated() && link_.sessionReady && link_.sessionReady();
}

// Throws when there is no send callback, and building the message may throw as well; each caller
// wraps the call in a try block and logs the failure.
void MessageOperations::sendPlain(const XmlElement &stanza)
{
    if (!link_.send)
        throw std::runtime_error("no client");
    // Read back into the library's message object, as every queued send is.
    link_.send(std::make_shared<sorvo::Message>(sorvo::Message::fromXML(stanza)));
}

// The edit is taken by value because the coroutine outlives the call that started it; a reference
// could dangle after the first co_await.
QCoro::Task<> MessageOperations::sendEncryptedEdit(PendingEdit edit)
{
    const sorvo::OwnerGuard guard(lifetime_);
    bool sent = false;
    // Without a signal callback sent stays false, so the edit is treated like a failed send and
    // goes back into the queue.
    if (link_.sendE2eSignal) {
        QCoro::Task<bool> sending = link_.sendE2eSignal(correctionContent(edit.body, edit.target), E2eSignalKind::edit,
                                                        edit.peer, std::nullopt);
        sent = co_await std::move(sending);
    }
    // A newer correction of the same message, made while this one was out, wins.
    const QString key = reactionKey(edit.peer, edit.target);
    if (guard && !sent && pendingEdits_.value(key).serial < edit.serial)
        pendingEdits_.insert(key, edit);
}

QCoro::Task<> MessageOperations::sendEncryptedReaction(PendingReaction reaction)
{
    const sorvo::OwnerGuard guard(lifetime_);
    bool sent = false;
    if (link_.sendE2eSignal) {
        QCoro::Task<bool> sending =
            link_.sendE2eSignal(stanzaText(buildReactionsElement(reaction.messageId, reaction.emojis)),
                                E2eSignalKind::reaction, reaction.peer, reaction.madeAt);
        sent = co_await std::move(sending);
    }
    // The guard is tested first: keepReaction() reads and writes members, which must not be
    // touched once the owner is gone.
    if (guard && !sent)
        keepReaction(reaction);
}

// Queues a reaction unless a newer one for the same message is known. The newest time is kept
// apart from the queue, so it still counts after the newer reaction has left: one made at 100 that
// fails after one made at 200 was sent finds 100 < 200 and is dropped, and cannot undo the later
// choice at the next flush. Equal times replace what waits.
void MessageOperations::keepReaction(const PendingReaction &reaction)
{
    const QString key = reactionKey(reaction.peer, reaction.messageId);
    if (reaction.madeAt < newestReactionMade_.value(key))
        return;
    const auto waiting = pendingReactions_.constFind(key);
    if (waiting == pendingReactions_.cend() || waiting->madeAt <= reaction.madeAt)
        pendingReactions_.insert(key, reaction);
}

void MessageOperations::sendEditNow(const PendingEdit &edit)
{
    runDetached(sendEncryptedEdit(edit), editTag().trimmed());
}

// ---- corrections --------------------------------------------------------------------------------

QString MessageOperations::correctionContent(const QString &newBody, const QString &targetId)
{
    // The result is a run of sibling elements without a common root: the body, if there is text,
    // then the replace element naming the corrected message.
    QString out;
    if (!newBody.isEmpty()) {
        XmlElement body(QStringLiteral("body"));
        body.appendText(newBody);
        out += stanzaText(body);
    }
    out += stanzaText(attributed(QStringLiteral("replace"), QStringLiteral("id"), targetId, QStringLiteral("xmlns"),
                                 sorvo::ns::kMessageCorrect));
    return out;
}

// Saves the new text in the stored row, then sends the correction. Without a localId, or when no
// row is found, nothing is saved and the caller's targetId is used as it is. A found row must be
// outgoing and not retracted, or the edit is refused before anything changes.
QCoro::Task<> MessageOperations::editMessage(QString peer, QString newBody, QString targetId, QString localId)
{
    const sorvo::OwnerGuard guard(lifetime_);
    peer = normalize(peer);
    std::optional<ChatMessage> stored;
    if (!localId.isEmpty()) {
        QCoro::Task<std::optional<ChatMessage>> loading = db_.getByLocalIdInChat(peer, localId, MessageDirection::Any);
        stored = co_await std::move(loading);
        if (!guard)
            co_return;
    }
    if (stored && (!stored->isOutgoing || stored->isRetracted)) {
        sorvo::Log::warning(editTag() + peer + QLatin1String(" refused: not an own message that can be corrected"));
        co_return;
    }
    if (stored) {
        // The stored row knows best how the wire names it (a stanza id may have come since).
        targetId = stored->wireTargetId();
        stored->body = newBody;
        stored->isEdited = true;
        stored->editedAt = clock_.nowMs();
        QCoro::Task<ChatMessage> storing = db_.upsertMessage(*stored);
        co_await std::move(storing);
        if (!guard)
            co_return;
    }
    // Checked only after the row is saved, so an edit of a message that has no wire id yet still
    // shows locally though nothing is sent.
    if (targetId.isEmpty())
        co_return;

    // The feedback inbox takes a whole plain message that refers to the old one through
    // editOfStanzaId. It needs a client but does not wait for sessionReady, unlike the encrypted
    // path below.
    if (isFeedbackInboxJid(peer, ownBareJid_)) {
        if (!link_.clientCreated || !link_.clientCreated())
            co_return;
        OutboundMessage out;
        out.to = peer;
        out.body = newBody;
        out.id = newId();
        out.editOfStanzaId = targetId;
        try {
            sendPlain(buildMessageElement(out));
        } catch (...) {
            warnFailed(editTag(), peer, std::current_exception());
        }
        co_return;
    }
    // The serial rises with each edit, so a failed send can be told from a later edit waiting
    // under the same key. Offline, the insert replaces whatever waits there, and only the last
    // text goes out.
    const PendingEdit edit{peer, targetId, newBody, ++editSerial_};
    if (!online()) {
        pendingEdits_.insert(reactionKey(peer, targetId), edit);
        co_return;
    }
    sendEditNow(edit);
}

// ---- retractions --------------------------------------------------------------------------------

QCoro::Task<ChatMessage> MessageOperations::deleteMessage(QString peer, ChatMessage message)
{
    // The row found in the database decides, not the message passed in, which is returned
    // unchanged when it has no localId or no row matches it. An incoming message is retracted in
    // the store only; an outgoing one is also retracted on the wire.
    const sorvo::OwnerGuard guard(lifetime_);
    peer = normalize(peer);
    std::optional<ChatMessage> stored;
    if (!message.localId.isEmpty()) {
        QCoro::Task<std::optional<ChatMessage>> loading =
            db_.getByLocalIdInChat(peer, message.localId, MessageDirection::Any);
        stored = co_await std::move(loading);
        if (!guard)
            co_return message;
    }
    if (!stored) {
        sorvo::Log::warning(retractTag() + peer + QLatin1String(" refused: no such message in the conversation"));
        co_return message;
    }
    // A row already retracted is not written again, but if it is outgoing its retraction is still
    // queued and sent once more.
    if (!stored->isRetracted) {
        stored->retract();
        QCoro::Task<ChatMessage> storing = db_.upsertMessage(*stored);
        const ChatMessage written = co_await std::move(storing);
        if (!guard)
            co_return *stored;
        // The database's version is taken over only if it carries a row id; otherwise the copy
        // retracted above stands.
        if (written.id != 0)
            stored = written;
    }
    if (stored->isOutgoing) {
        // Queued before it is dispatched, since dispatchRetract() does nothing for a localId
        // without an entry.
        queueRetract(stored->localId, peer, stored->wireTargetId());
        dispatchRetract(stored->localId);
    }
    co_return *stored;
}

void MessageOperations::dispatchRetract(const QString &localId)
{
    if (!pendingRetracts_.contains(localId))
        return;
    runDetached(dispatchRetractNow(localId), retractTag().trimmed());
}

void MessageOperations::queueRetract(const QString &localId, const QString &peer, const QString &target)
{
    // Overwrites an entry already waiting, so the newest target counts; keepRetract() does the
    // opposite and yields to it.
    pendingRetracts_.insert(localId, PendingRetract{peer, target});
}

void MessageOperations::keepRetract(const QString &localId, const PendingRetract &entry)
{
    // A newer retraction of the same message, stored while this one was out, wins.
    if (!pendingRetracts_.contains(localId))
        pendingRetracts_.insert(localId, entry);
}

QCoro::Task<> MessageOperations::dispatchRetractNow(QString localId)
{
    const sorvo::OwnerGuard guard(lifetime_);
    const auto it = pendingRetracts_.constFind(localId);
    if (it == pendingRetracts_.constEnd())
        co_return;
    // Copied, then removed before the first co_await, so a second dispatch of the same localId in
    // the meantime finds nothing and cannot send it twice. The paths below that do not send put it
    // back. The copy must come first, as erase() ends the iterator.
    const PendingRetract entry = it.value();
    pendingRetracts_.erase(it);
    if (online()) {
        QCoro::Task<std::optional<ChatMessage>> loading =
            db_.getByLocalIdInChat(entry.peer, localId, MessageDirection::Outgoing);
        const std::optional<ChatMessage> stored = co_await std::move(loading);
        if (!guard)
            co_return;
        // Never ahead of the message itself: only once it was sent, failed or settled.
        if (!stored || stored->deliveryStatus > DeliveryStatus::kSending) {
            // A failed send queues the entry again inside sendRetract(), so the hash is then not
            // empty and the delay keeps its value. Once nothing waits, the delay returns to zero
            // and the next retry starts at 1 s.
            sendRetract(entry.peer, localId, entry.target);
            if (pendingRetracts_.isEmpty())
                retractRetryDelay_ = std::chrono::milliseconds(0);
            co_return;
        }
        // Its delivery may already have ended: the server's confirmation alone is awaited,
        // which nothing else turns into a second try before the next session.
        keepRetract(localId, entry);
        retryRetractsLater();
        co_return;
    }
    keepRetract(localId, entry);
}

void MessageOperations::retryRetractsLater()
{
    using namespace std::chrono_literals;
    if (!retractRetry_)
        retractRetry_ = clock_.createTimer();
    // One timer serves all waiting retractions; a second request while it runs neither restarts it
    // nor lengthens the delay.
    if (retractRetry_->isPending())
        return;
    // Doubles from 1 s: the waits are 1, 2, 4, 8, 16, 32 and 64 s, 127 s in all. The next step,
    // 128 s, is over the limit and ends the series.
    retractRetryDelay_ = retractRetryDelay_ == 0ms ? 1s : retractRetryDelay_ * 2;
    if (retractRetryDelay_ > 64s) {
        // The next session's flush tries again; an idle program does not keep waking for it.
        retractRetryDelay_ = 0ms;
        return;
    }
    retractRetry_->start(retractRetryDelay_, [this] {
        // The keys are copied because dispatching removes entries from the hash and may put them
        // back, which would upset a loop over the hash itself.
        const QStringList waiting = pendingRetracts_.keys();
        for (const QString &localId : waiting)
            dispatchRetract(localId);
    });
}

// Returns whether the stanza was handed to the client. On false the entry is waiting in
// pendingRetracts_ again, unless a newer one already took its place.
bool MessageOperations::sendRetract(const QString &peer, const QString &localId, const QString &target)
{
    const PendingRetract entry{peer, target};
    if (!link_.clientCreated || !link_.clientCreated()) {
        keepRetract(localId, entry);
        return false;
    }
    try {
        sendPlain(buildRetractionElement(peer, newId(), target));
        return true;
    } catch (...) {
        warnFailed(retractTag(), peer, std::current_exception());
        keepRetract(localId, entry);
        return false;
    }
}

// ---- reactions ----------------------------------------------------------------------------------

void MessageOperations::sendReaction(QString peer, QString messageId, QStringList emojis, std::optional<qint64> madeAt)
{
    peer = normalize(peer);
    // An address without a user part before the domain is dropped without a log line.
    if (peer.isEmpty() || !peer.contains(u'@'))
        return;
    const PendingReaction reaction{peer, messageId, emojis, madeAt ? *madeAt : clock_.nowMs()};
    const QString key = reactionKey(peer, messageId);
    // Recorded before the send, so that an older reaction still on its way and failing later is
    // recognized as outdated by keepReaction().
    if (reaction.madeAt >= newestReactionMade_.value(key))
        newestReactionMade_.insert(key, reaction.madeAt);
    if (online()) {
        sendReactionNow(reaction);
        return;
    }
    keepReaction(reaction);
}

void MessageOperations::sendReactionNow(const PendingReaction &reaction)
{
    if (!isFeedbackInboxJid(reaction.peer, ownBareJid_)) {
        runDetached(sendEncryptedReaction(reaction), reactionTag().trimmed());
        return;
    }
    try {
        sendPlain(buildReactionsMessage(reaction.peer, newId(), reaction.messageId, reaction.emojis));
    } catch (...) {
        warnFailed(reactionTag(), reaction.peer, std::current_exception());
        keepReaction(reaction);
    }
}

// To be called once a session is ready. Entries whose send fails again return to their hashes and
// wait for the next call.
void MessageOperations::flushPending()
{
    const QStringList retracts = pendingRetracts_.keys();
    for (const QString &localId : retracts)
        dispatchRetract(localId);
    // The hash is emptied before the loop, because a send that fails inserts its edit into
    // pendingEdits_ again; looping over the member itself could invalidate the iterators. The
    // reactions below are handled alike.
    const QHash<QString, PendingEdit> edits = std::exchange(pendingEdits_, {});
    for (const PendingEdit &edit : edits)
        sendEditNow(edit);
    const QHash<QString, PendingReaction> reactions = std::exchange(pendingReactions_, {});
    for (const PendingReaction &reaction : reactions)
        sendReactionNow(reaction);
}

// ---- forwarding ---------------------------------------------------------------------------------

XmlElement MessageOperations::forwardedCopy(const ChatMessage &message, const QString &target)
{
    XmlElement out(QStringLiteral("message"));
    out.setAttribute(QStringLiteral("xmlns"), sorvo::ns::kClient);
    out.setAttribute(QStringLiteral("type"), QStringLiteral("chat"));
    // The stanza id is preferred and the localId stands in when there is none; the origin-id at
    // the end carries the localId in both cases.
    out.setAttribute(QStringLiteral("id"),
                     message.stanzaId && !message.stanzaId->isEmpty() ? *message.stanzaId : message.localId);
    if (!message.body.isEmpty()) {
        XmlElement body(QStringLiteral("body"));
        body.appendText(message.body);
        out.appendElement(std::move(body));
    }
    if (message.attachment.url && !message.attachment.url->isEmpty()) {
        Attachment media = message.attachment.plainCopy();
        // Key, nonce and hash go in together and only when there is a key; a missing nonce or hash
        // is then written as an empty string.
        if (message.attachment.key && !message.attachment.key->isEmpty()) {
            media.key = message.attachment.key;
            media.nonce = message.attachment.nonce.value_or(QString());
            media.sha256 = message.attachment.sha256.value_or(QString());
        }
        out.appendElement(mediaElement(media));
    }
    if (message.replyToStanzaId && !message.replyToStanzaId->isEmpty()) {
        XmlElement reply(QStringLiteral("reply"));
        reply.setAttribute(QStringLiteral("to"), target);
        reply.setAttribute(QStringLiteral("id"), *message.replyToStanzaId);
        reply.setAttribute(QStringLiteral("xmlns"), sorvo::ns::kReply);
        out.appendElement(std::move(reply));
    }
    out.appendElement(attributed(QStringLiteral("origin-id"), QStringLiteral("xmlns"), sorvo::ns::kSid,
                                 QStringLiteral("id"), message.localId));
    return out;
}

// Puts the comment, if it is more than blanks, as a body element before the forwarded wrapper. The
// two are siblings, so the result has no single root.
QString MessageOperations::forwardPayload(const ChatMessage &message, const QString &target, const QString &comment)
{
    QString out;
    const QString trimmed = comment.trimmed();
    if (!trimmed.isEmpty()) {
        XmlElement body(QStringLiteral("body"));
        body.appendText(trimmed);
        out += stanzaText(body);
    }
    XmlElement forwarded(QStringLiteral("forwarded"), sorvo::ns::kForward);
    forwarded.appendElement(forwardedCopy(message, target));
    out += stanzaText(forwarded);
    return out;
}

// Stores the forward as a new outgoing message in the target chat and only then hands it to
// deliver, so the row exists, marked as sending, before any attempt. If the owner goes away before
// the row is written, an empty message is returned.
QCoro::Task<ChatMessage> MessageOperations::forwardMessage(QString target, ChatMessage message, QString body,
                                                           QString comment, QString fromChat, QString fromName)
{
    const sorvo::OwnerGuard guard(lifetime_);
    target = normalize(target);
    const QString localId = newId();
    const QString payload = forwardPayload(message, target, comment);
    const QString trimmedComment = comment.trimmed();

    QCoro::Task<> clearing = db_.clearConversationDeleted(target);
    co_await std::move(clearing);
    if (!guard)
        co_return ChatMessage();

    ChatMessage row;
    row.localId = localId;
    row.chatJid = target;
    row.toJid = target;
    row.fromJid = ownBareJid_;
    row.timestamp = clock_.nowMs();
    row.isOutgoing = true;
    row.deliveryStatus = DeliveryStatus::kSending;
    // With the comment "see this" on a message saying "lunch at 2", body becomes "see this" and
    // forwardBody "lunch at 2". With a blank comment, body is the caller's text and forwardBody
    // stays unset.
    row.body = trimmedComment.isEmpty() ? body : trimmedComment;
    row.attachment = message.attachment.plainCopy();
    row.replyToStanzaId = message.replyToStanzaId;
    row.forwardFromName = fromName;
    if (!fromChat.isEmpty())
        row.forwardFromChat = fromChat;
    const QString forwardedBody = message.body.trimmed();
    if (!trimmedComment.isEmpty() && !forwardedBody.isEmpty())
        row.forwardBody = forwardedBody;
    row.forwardPayloadXml = payload;

    QCoro::Task<ChatMessage> storing = db_.upsertMessage(row);
    // The row as the database returns it replaces the local one, so the steps below and the caller
    // work with the stored version.
    row = co_await std::move(storing);
    if (!guard)
        co_return row;
    QCoro::Task<> bumping = db_.bumpSessionActivity(target, row.timestamp);
    co_await std::move(bumping);
    if (!guard)
        co_return row;
    if (link_.deliver)
        runDetached(link_.deliver(target, row), forwardTag().trimmed());
    co_return row;
}

} // namespace varnel
