/*
 * Keeps one account's conversation deletions and read state in step between the local store, the
 * server and other devices. DeletionSync marks and wipes chats in the store, sends the matching IQ
 * requests and compares the server's list with the local marks; ReadMarks sends receipts and
 * displayed markers and takes in read marks from elsewhere. Both act outward through the optional
 * callbacks of their Link, and an OwnerGuard on lifetime_ tells a resumed coroutine whether its
 * object still exists. A completed syncDeletedConversationsFromServer is what gives
 * reconcileLocalDeletion a list to judge by.
 */
#include "varnel/service/archive/deletion_sync.h"

#include "sorvo/async/clock.h"
#include "varnel/service/connection/service_async.h"
#include "varnel/service/connection/service_jid.h"
#include "varnel/service/connection/wire_namespaces.h"
#include "varnel/service/inbound/inbound_dispatcher.h"
#include "varnel/service/inbound/stanza_parser.h"
#include "varnel/service/outbound/outbound_stanzas.h"

#include "sorvo/log/log.h"
#include "varnel/store/chat_database.h"
#include "varnel/store/jid_helpers.h"

#include <QUuid>

namespace varnel {

namespace {

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Absent, non-numeric and out-of-range text all give none, so the caller picks the default.
// Surrounding spaces are accepted: " 42 " gives 42, while "4x" gives none.
std::optional<qint64> integerAttribute(const sorvo::XmlElement &element, QStringView name)
{
    const std::optional<QString> text = element.attribute(name);
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 value = text->trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// The chat's incoming message that carries the id, as its own or as the server's.
QCoro::Task<std::optional<ChatMessage>> incomingCarrying(ChatDatabase &db, QString peer, QString messageId)
{
    QCoro::Task<QList<ChatMessage>> reading = db.getByIdsInChat(peer, messageId, messageId);
    const QList<ChatMessage> rows = co_await std::move(reading);
    // Outgoing rows are passed over, so an id that belongs only to a message this account sent
    // counts as not found.
    for (const ChatMessage &row : rows) {
        if (!row.isOutgoing)
            co_return row;
    }
    co_return std::nullopt;
}

} // namespace

DeletionSync::DeletionSync(ChatDatabase &db, sorvo::Clock &clock, QString ownBareJid, Link link)
    : db_(db), clock_(clock), ownBareJid_(std::move(ownBareJid)), link_(std::move(link))
{
}

// Shares the dispatcher's reading of conversation ids, so a listed deletion and a notified one
// resolve to the same peer.
QString DeletionSync::conversationPeerFromDeleted(const QString &conversationId, const QString &fallback) const
{
    return InboundDispatcher::conversationPeerFromDeleted(conversationId, fallback, ownBareJid_);
}

// The mark is written before the rows go, so older traffic that arrives between the two steps is
// already kept out. In the reverse order a late copy could bring the emptied chat back. The
// arguments are taken by value because the coroutine can outlive the caller's own strings.
QCoro::Task<> DeletionSync::wipeConversation(QString peer, qint64 at, std::optional<qint64> revision)
{
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<> marking = db_.markConversationDeleted(peer, at, revision);
    co_await std::move(marking);
    // The mark goes to disk in the background: a sign-out may come first.
    if (!guard)
        co_return;
    QCoro::Task<> deleting = db_.deleteChat(peer);
    co_await std::move(deleting);
    if (guard && link_.conversationWiped)
        link_.conversationWiped(peer);
}

QCoro::Task<> DeletionSync::deleteConversation(QString jid)
{
    const QString peer = normalizeJid(jid, ownBareJid_);
    if (peer.isEmpty())
        co_return;
    const sorvo::OwnerGuard guard(lifetime_);
    // One clock reading serves both this wipe and the later mark that carries the revision. With a
    // wipe at 1000 and a reply at 1400, a message from 1200 stays newer than the mark; a fresh
    // reading would put it behind the mark.
    const qint64 now = clock_.nowMs();
    QCoro::Task<> wiping = wipeConversation(peer, now);
    co_await std::move(wiping);
    // The guard is tested first because the comparison reads a member.
    if (!guard || sameBareJid(peer, ownBareJid_))
        co_return;
    // Tested only after the wipe, so a deletion made without a session still takes effect locally;
    // no request is kept for later.
    if (!link_.sessionReady || !link_.sessionReady() || !link_.rawIq)
        co_return;
    try {
        // The same id goes into the stanza and to rawIq, which needs it to pair the reply with
        // this request.
        const QString id = newUuid();
        QCoro::Task<std::optional<sorvo::XmlElement>> asking =
            link_.rawIq(stanzaText(buildDeleteConversationIq(id, ownBareJid_, peer)), id);
        const std::optional<sorvo::XmlElement> reply = co_await std::move(asking);
        if (!guard)
            co_return;
        if (!reply) {
            sorvo::Log::warning(QStringLiteral("[deleteConversation] ") + peer + QStringLiteral(" IQ timeout"));
            co_return;
        }
        if (reply->attributeValue(u"type") == u"error") {
            sorvo::Log::warning(QStringLiteral("[deleteConversation] ") + peer + QStringLiteral(" IQ error"));
            co_return;
        }
        // Without this element in the reply, the mark stays as the wipe wrote it, with no
        // revision.
        if (const sorvo::XmlElement *deleted =
                StanzaParser::findChild(&*reply, u"conversation-deleted", wire::kConversationDelete)) {
            QCoro::Task<> marking = db_.markConversationDeleted(peer, now, integerAttribute(*deleted, u"revision"));
            co_await std::move(marking);
        }
    } catch (const std::exception &e) {
        sorvo::Log::warning(QStringLiteral("[deleteConversation] ") + peer + QStringLiteral(" failed: ") +
                            QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> DeletionSync::syncDeletedConversationsFromServer()
{
    if (!link_.sessionReady || !link_.sessionReady() || !link_.rawIq)
        co_return;
    const sorvo::OwnerGuard guard(lifetime_);
    try {
        const QString id = newUuid();
        QCoro::Task<std::optional<sorvo::XmlElement>> asking =
            link_.rawIq(stanzaText(buildDeletedConversationsSyncIq(id, ownBareJid_)), id);
        const std::optional<sorvo::XmlElement> reply = co_await std::move(asking);
        if (!guard || !reply || reply->attributeValue(u"type") == u"error")
            co_return;
        const sorvo::XmlElement *list =
            StanzaParser::findChild(&*reply, u"deleted-conversations-sync", wire::kConversationDelete);
        if (!list)
            co_return;

        // Collected apart from serverDeleted_, so an exception or early return halfway leaves the
        // previous list and the remaining local marks alone. Wipes already applied by then do
        // stand.
        QSet<QString> listed;
        for (const sorvo::XmlElement *entry : list->childElements()) {
            if (entry->localName() != u"deleted-conversation")
                continue;
            const QString conversationId = entry->attributeValue(u"conversation-id");
            if (conversationId.isEmpty())
                continue;
            const QString peer = conversationPeerFromDeleted(conversationId, ownBareJid_);
            // Listed before the decision below, so an entry that is too old to apply still
            // protects its local mark from being cleared at the end. The normalised form is the
            // one reconcileLocalDeletion looks up.
            listed.insert(normalizeJid(peer, ownBareJid_));
            // A missing or unreadable revision counts as 0, and a missing time as the current
            // clock reading.
            const qint64 revision = integerAttribute(*entry, u"revision").value_or(0);
            const qint64 at = integerAttribute(*entry, u"deleted-at").value_or(clock_.nowMs());
            QCoro::Task<bool> deciding = db_.shouldApplyServerDeletion(peer, at, revision);
            const bool apply = co_await std::move(deciding);
            if (!guard)
                co_return;
            if (apply) {
                QCoro::Task<> wiping = wipeConversation(peer, at, revision);
                co_await std::move(wiping);
                if (!guard)
                    co_return;
            }
        }
        // Reached only when the whole list has been worked through. An empty list is a valid
        // answer too: it makes the state known and leaves no peer exempt from the clearing.
        serverDeleted_ = listed;
        serverDeletedKnown_ = true;
        QCoro::Task<> clearing = db_.clearLocalDeletionsExcept(listed);
        co_await std::move(clearing);
    } catch (const std::exception &e) {
        sorvo::Log::warning(QStringLiteral("[syncDeletedConversations] ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> DeletionSync::reconcileLocalDeletion(QString jid)
{
    // Before a completed sync, a peer's absence from serverDeleted_ says nothing about the server.
    if (!serverDeletedKnown_)
        co_return;
    const QString peer = normalizeJid(jid, ownBareJid_);
    if (peer.isEmpty() || serverDeleted_.contains(peer))
        co_return;
    const sorvo::OwnerGuard guard(lifetime_);
    // The store is asked first, so clearing runs only for a chat that really carries a mark.
    QCoro::Task<bool> checking = db_.isConversationDeleted(peer);
    if (!co_await std::move(checking) || !guard)
        co_return;
    QCoro::Task<> clearing = db_.clearConversationDeleted(peer);
    co_await std::move(clearing);
}

// ---- read marks ------------------------------------------------------------------------------

ReadMarks::ReadMarks(ChatDatabase &db, QString ownBareJid, Link link)
    : db_(db), ownBareJid_(std::move(ownBareJid)), link_(std::move(link))
{
}

void ReadMarks::sendReceipt(const QString &peer, const QString &messageId)
{
    if (!ready())
        return;
    if (isFeedbackInboxJid(peer, ownBareJid_)) {
        // The inbox reads plain receipts: only `to`, no type and no id.
        if (link_.sendPlain)
            link_.sendPlain(buildReceiptMessage(peer, messageId));
        return;
    }
    if (link_.sendEncryptedSignal)
        link_.sendEncryptedSignal(stanzaText(buildReceiptElement(messageId)), SignalKind::receipt, peer);
}

// Goes out under the receipt kind, since it confirms delivery and not display.
void ReadMarks::acknowledgeCaughtUp(const QString &peer, const QString &messageId)
{
    if (!ready())
        return;
    if (isFeedbackInboxJid(peer, ownBareJid_)) {
        sendReceipt(peer, messageId);
        return;
    }
    if (link_.sendEncryptedSignal)
        link_.sendEncryptedSignal(stanzaText(buildReceivedMarkerElement(messageId)), SignalKind::receipt, peer);
}

void ReadMarks::markRead(const QString &peer, const QString &messageId)
{
    if (!ready())
        return;
    // The store's reads complete at once: the marker has gone, or been passed over, on return.
    runDetached(markReadInOrder(peer, messageId), QStringLiteral("[markRead]"));
}

// Sends the marker only if it moves the chat forward, then fans the read out either way. Say B
// follows A in the store's order and B was marked: a later call for A sends no marker and B stays
// remembered, while a call for a newer C sends one and replaces B.
QCoro::Task<> ReadMarks::markReadInOrder(QString peer, QString messageId)
{
    const sorvo::OwnerGuard guard(lifetime_);
    const QString chat = normalizeJid(peer, ownBareJid_);
    std::optional<ChatMessage> target;
    std::optional<ChatMessage> marked;
    try {
        QCoro::Task<std::optional<ChatMessage>> finding = incomingCarrying(db_, peer, messageId);
        target = co_await std::move(finding);
        const auto last = markedNewest_.constFind(chat);
        if (guard && target && last != markedNewest_.constEnd()) {
            // Read again: the marked row may have moved back since (its archive copy came).
            QCoro::Task<std::optional<ChatMessage>> findingMarked = incomingCarrying(db_, peer, *last);
            marked = co_await std::move(findingMarked);
        }
    } catch (const std::exception &e) {
        // A closed store: the marker goes as asked.
        target.reset();
        sorvo::Log::debug(QStringLiteral("[markRead] ") + chat + QStringLiteral(" not placed: ") +
                          QString::fromUtf8(e.what()));
    }
    // The session may have ended during the store reads, so readiness is tested again.
    if (!guard || !ready())
        co_return;
    // Local read state is the callers' and stays as they set it; only the marker is spared.
    const bool stepsBack = target && marked && !canonicalLessAsc(*marked, *target);
    // Marking the same message twice also counts as stepping back, because the comparison is
    // strict. If either row is missing there is nothing to compare, and the marker goes.
    if (!stepsBack) {
        if (isFeedbackInboxJid(peer, ownBareJid_)) {
            if (link_.sendPlain)
                link_.sendPlain(buildDisplayedMessage(peer, newUuid(), messageId));
        } else if (link_.sendEncryptedSignal) {
            link_.sendEncryptedSignal(stanzaText(buildDisplayedElement(messageId)), SignalKind::displayed, peer);
        }
        // An id without a stored row is not kept, as later calls could not read its place and
        // would lose the comparison.
        if (target)
            markedNewest_.insert(chat, messageId);
    }
    // Runs even when the marker was held back, because the badge is counted from the store and not
    // from what was marked.
    runDetached(fanoutRead(peer), QStringLiteral("[fanoutRead]"));
}

QCoro::Task<> ReadMarks::fanoutRead(QString peer)
{
    const QString normalized = normalizeJid(peer, ownBareJid_);
    if (!ready() || !link_.sendReadSync || !normalized.contains(QLatin1Char('@')))
        co_return;
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<qint64> counting = db_.unreadTotal(normalized);
    const qint64 badge = co_await std::move(counting);
    if (guard && link_.sendReadSync)
        link_.sendReadSync(normalized, badge);
}

// The result tells only whether the text named a peer: it is true even if the object goes away
// midway and the remaining steps are skipped.
QCoro::Task<bool> ReadMarks::applyOwnRead(QString jid, std::optional<qint64> throughMs)
{
    if (!jid.contains(QLatin1Char('@')))
        co_return false;
    const QString peer = normalizeJid(jid, ownBareJid_);
    const sorvo::OwnerGuard guard(lifetime_);
    std::optional<qint64> through = throughMs;
    // With no time given, the newest stored message sets the limit. A chat without one leaves the
    // limit empty, and any earlier mark stays as it was.
    if (!through) {
        QCoro::Task<std::optional<qint64>> newest = db_.latestTimestamp(peer);
        through = co_await std::move(newest);
        if (!guard)
            co_return true;
    }
    // Keeps the larger time: with 500 stored, an arriving 300 leaves 500 and an arriving 800
    // replaces it.
    if (through)
        ownReadMarks_.insert(peer, std::max(ownReadMarks_.value(peer, 0), *through));
    // Passes the stored mark, not the one that arrived, so a late, older mark applies the furthest
    // known point again.
    QCoro::Task<> marking = db_.markIncomingRead(peer, ownReadMark(peer));
    co_await std::move(marking);
    if (!guard)
        co_return true;
    // The recount follows the marking, since it has to see the rows already read.
    QCoro::Task<> recounting = db_.refreshSessionUnread(peer);
    co_await std::move(recounting);
    if (guard && link_.clearChatNotifications)
        link_.clearChatNotifications(peer);
    co_return true;
}

// The key is looked up as given, so callers must pass the normalised form that applyOwnRead stores
// under; another spelling finds none.
std::optional<qint64> ReadMarks::ownReadMark(const QString &bareJid) const
{
    const auto found = ownReadMarks_.constFind(bareJid);
    if (found == ownReadMarks_.constEnd())
        return std::nullopt;
    return *found;
}

} // namespace varnel
