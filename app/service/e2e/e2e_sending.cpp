// The sending road: every message, correction, reaction, receipt and marker between people leaves
// as one stanza that carries a ciphertext per recipient device (the peer's active devices, then
// the account's other active devices).

#include "varnel/service/e2e/e2e_manager.h"

#include "varnel/e2e/e2e_inbox_drain.h"
#include "varnel/e2e/e2e_key_directory.h"
#include "varnel/e2e/e2e_otk_client.h"
#include "varnel/e2e/e2e_worker.h"
#include "varnel/e2e/e2e_xml.h"
#include "varnel/service/e2e/e2e_device_lists.h"
#include "varnel/service/outbound/outbound_stanzas.h"
#include "varnel/service/outbound/outbox.h"
#include "varnel/service/xmpp_service.h"
#include "varnel/store/chat_database.h"
#include "varnel/store/jid_helpers.h"

#include "varnel/service/connection/service_async.h"
#include "varnel/service/connection/service_jid.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/log/log.h"
#include "sorvo/stanza/sorvo_utils.h"
#include "sorvo/xml/xml_parser.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace varnel {

namespace {

QString deviceKey(const QString &bareJid, qint64 deviceId)
{
    return bareJid + QLatin1Char('/') + QString::number(deviceId);
}

void addPayloads(QList<QList<e2e::E2eRecipientPayload>> &payloads, const e2e::E2eWorkerEncryptedMany &encrypted,
                 qint64 deviceId)
{
    for (qsizetype i = 0; i < payloads.size(); ++i) {
        const auto &[message, type] = encrypted.messages.at(i);
        payloads[i].append(e2e::E2eRecipientPayload{message, deviceId, type});
    }
}

} // namespace

// Ends a delivery's write turn however the delivery ends, so the next one to the same peer never
// waits for good. The turn tells the next one whether this one's stanza went out: one that did
// not holds the next back too, or the peer would get the newer message first.
class E2eManager::WriteTurnEnd {
public:
    WriteTurnEnd(E2eManager &manager, const sorvo::OwnerGuard &guard, QString peer, WriteTurn own)
        : manager_(manager), guard_(guard), peer_(std::move(peer)), own_(std::move(own))
    {
    }
    ~WriteTurnEnd()
    {
        own_->complete(written_);
        if (guard_ && manager_.writeTurns_.value(peer_) == own_)
            manager_.writeTurns_.remove(peer_);
    }
    WriteTurnEnd(const WriteTurnEnd &) = delete;
    WriteTurnEnd &operator=(const WriteTurnEnd &) = delete;
    void wrote() { written_ = true; }

private:
    bool written_ = false;
    E2eManager &manager_;
    const sorvo::OwnerGuard &guard_;
    const QString peer_;
    const WriteTurn own_;
};

class E2eManager::EncryptTurnEnd {
public:
    EncryptTurnEnd(E2eManager &manager, const sorvo::OwnerGuard &guard, QString peer,
                   std::shared_ptr<sorvo::Completion<bool>> own)
        : manager_(manager), guard_(guard), peer_(std::move(peer)), own_(std::move(own))
    {
    }
    ~EncryptTurnEnd() { end(); }
    EncryptTurnEnd(const EncryptTurnEnd &) = delete;
    EncryptTurnEnd &operator=(const EncryptTurnEnd &) = delete;
    // The envelopes are encrypted (or will not be): the next may go.
    void end()
    {
        if (ended_)
            return;
        ended_ = true;
        own_->complete(true);
        if (guard_ && manager_.encryptTurns_.value(peer_) == own_)
            manager_.encryptTurns_.remove(peer_);
    }

private:
    bool ended_ = false;
    E2eManager &manager_;
    const sorvo::OwnerGuard &guard_;
    const QString peer_;
    const std::shared_ptr<sorvo::Completion<bool>> own_;
};

OlmSession E2eManager::sessionRecord(const QString &bareJid, qint64 deviceId, const QString &sessionId,
                                     const e2e::E2eWorkerPickle &pickle) const
{
    OlmSession session;
    session.bareJid = bareJid;
    session.deviceId = deviceId;
    session.sessionId = sessionId;
    session.sessionPickleEnc = pickle.pickle;
    session.version = pickle.version;
    session.lastUsed = QDateTime::fromMSecsSinceEpoch(clock_.nowMs());
    // The store replaces a session's record whole: what the worker knows of its last decryption
    // goes along, or a restart would rank this session below older ones still holding theirs.
    if (pickle.lastDecryptedAt)
        session.lastDecryptedAt = QDateTime::fromMSecsSinceEpoch(*pickle.lastDecryptedAt);
    return session;
}

QString E2eManager::buildContent(const QString &peer, const ChatMessage &message)
{
    const WireContent wire = wireContent(message);
    QString out;
    // Every value goes through the element writer, so nothing stored (an upload URL, a file name)
    // can open or close markup inside the envelope.
    if (wire.attachment.url && !wire.attachment.url->isEmpty()) {
        Attachment media = wire.attachment;
        const Attachment &own = message.attachment;
        if (own.key) {
            media.key = own.key;
            media.nonce = own.nonce;
            media.sha256 = own.sha256;
        }
        sorvo::XmlElement element = mediaElement(media);
        if (own.name)
            element.setAttribute(QStringLiteral("fname"), *own.name);
        if (own.size)
            element.setAttribute(QStringLiteral("fsize"), QString::number(*own.size));
        out += stanzaText(element);
    }
    if (!wire.body.isEmpty()) {
        sorvo::XmlElement body(QStringLiteral("body"));
        body.appendText(wire.body);
        out += stanzaText(body);
    }
    if (wire.forwardedXml) {
        try {
            const sorvo::XmlElement wrapper = sorvo::parseXmlContent(QStringLiteral("w"), *wire.forwardedXml);
            for (const sorvo::XmlElement *child : wrapper.childElements())
                out += stanzaText(*child);
        } catch (const sorvo::XmlParseError &error) {
            throw OutboundStanzaError("unreadable forwarded copy: " + error.toString().toStdString());
        }
    }
    if (wire.replyToStanzaId && !wire.replyToStanzaId->isEmpty()) {
        sorvo::XmlElement reply(QStringLiteral("reply"));
        reply.setAttribute(QStringLiteral("to"), peer);
        reply.setAttribute(QStringLiteral("id"), *wire.replyToStanzaId);
        reply.setAttribute(QStringLiteral("xmlns"), sorvo::ns::kReply);
        out += stanzaText(reply);
    }
    out += stanzaText(sorvo::XmlElement(QStringLiteral("request"), sorvo::ns::kReceipts));
    return out;
}

QCoro::Task<DeliveryAttempt> E2eManager::deliverOnce(QString peer, ChatMessage message)
{
    const sorvo::OwnerGuard guard(lifetime_);
    // A delivery that waited for a session while holding its turn would go out the moment the
    // session opens, ahead of older messages of the conversation that the ended stream left in the
    // outbox: without a session there is no attempt, and no turn.
    if (!service_.clientCreated() || !service_.isSessionReady())
        co_return DeliveryAttempt::notWritten;
    // Taken before the first wait, so the stanzas follow the order of the calls.
    const QString line = bareJid(peer);
    const WriteTurn after = writeTurns_.value(line);
    const WriteTurn own = std::make_shared<sorvo::Completion<bool>>();
    writeTurns_.insert(line, own);
    WriteTurnEnd turnEnd(*this, guard, line, own);

    // sendEnvelope makes sure of the peer's device list first.
    const QString localId = message.localId;
    std::exception_ptr failure;
    bool accounted = false;
    try {
        const QString envelope = e2e::buildEnvelope(buildContent(peer, message), ownBareJid(), localId,
                                                    e2e::E2eKind::msg, peer, clock_.nowMs());
        QCoro::Task<bool> sending = sendEnvelope(envelope, localId, peer, false, after);
        accounted = co_await std::move(sending);
        turnEnd.wrote();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return DeliveryAttempt::notWritten;
    if (failure) {
        sorvo::Log::debug(QStringLiteral("[e2e] queued ") + localId + QStringLiteral(" for ") + peer +
                          QStringLiteral(": ") + sorvo::errorText(failure));
        co_return DeliveryAttempt::notWritten;
    }
    if (!accounted) {
        // Out, but nothing would bring it back if this stream died: it stays in the outbox (the
        // receiver drops a second copy by its id).
        sorvo::Log::debug(QStringLiteral("[e2e] sent ") + localId + QStringLiteral(" -> ") + peer +
                          QStringLiteral(" on a stream without stream management; kept in the outbox"));
        co_return DeliveryAttempt::written;
    }
    sorvo::Log::debug(QStringLiteral("[e2e] sent ") + localId + QStringLiteral(" -> ") + peer);
    co_return DeliveryAttempt::held;
}

QCoro::Task<QHash<QString, QString>> E2eManager::claimVerifiedKeys(QList<PeerDevice> devices)
{
    const sorvo::OwnerGuard guard(lifetime_);
    QHash<QString, QString> claimed;
    if (devices.isEmpty() || !otkClient_)
        co_return claimed;
    QList<e2e::E2eOtkDevice> wanted;
    QHash<QString, PeerDevice> byKey;
    for (const PeerDevice &device : devices) {
        wanted.append(e2e::E2eOtkDevice{device.bareJid, QString::number(device.deviceId)});
        byKey.insert(deviceKey(device.bareJid, device.deviceId), device);
    }
    QCoro::Task<QList<e2e::E2eClaimedKey>> claiming = otkClient_->claim(e2e::xml::newRequestId(), wanted, serverJid());
    const QList<e2e::E2eClaimedKey> keys = co_await std::move(claiming);
    if (!guard)
        co_return claimed;
    for (const e2e::E2eClaimedKey &key : keys) {
        const QString mapKey = key.jid + QLatin1Char('/') + key.rid;
        const auto device = byKey.constFind(mapKey);
        // Keys for devices nobody asked for are not believed.
        if (device == byKey.constEnd() || claimed.contains(mapKey) || !worker_)
            continue;
        QCoro::Task<bool> verifying = worker_->verify(device->ed25519, key.key, key.sig);
        const bool valid = co_await std::move(verifying);
        if (!guard)
            co_return claimed;
        if (valid)
            claimed.insert(mapKey, key.key);
        else
            sorvo::Log::warning(QStringLiteral("[e2e] claimed key of ") + mapKey +
                                QStringLiteral(" has no valid signature; not used"));
    }
    co_return claimed;
}

QCoro::Task<bool> E2eManager::sendEnvelope(QString envelope, QString id, QString to, bool pushNone, WriteTurn after)
{
    QStringList envelopes;
    envelopes.append(envelope);
    QStringList ids;
    ids.append(id);
    QCoro::Task<bool> sending =
        sendEnvelopes(std::move(envelopes), std::move(ids), std::move(to), pushNone, std::move(after));
    co_return co_await std::move(sending);
}

QCoro::Task<bool> E2eManager::sendEnvelopes(QStringList envelopes, QStringList ids, QString to, bool pushNone,
                                            WriteTurn after)
{
    const sorvo::OwnerGuard guard(lifetime_);
    if (envelopes.isEmpty() || envelopes.size() != ids.size())
        throw std::runtime_error("E2E: no envelopes to send");
    if (!attached())
        throw std::runtime_error("E2E worker not attached");
    // The session this stanza is made for: the waits below (the key claim, the worker, the store)
    // may outlast it, and a stanza must never go into a stream that ended meanwhile.
    const quint64 session = service_.sessionEpoch();
    const QString own = ownBareJid();
    const QString peerBare = bareJid(to);
    // Taken before the first wait, as the write turn is, so both follow the order of the calls.
    const std::shared_ptr<sorvo::Completion<bool>> encryptAfter = encryptTurns_.value(peerBare);
    const auto encryptOwn = std::make_shared<sorvo::Completion<bool>>();
    encryptTurns_.insert(peerBare, encryptOwn);
    EncryptTurnEnd encryptTurn(*this, guard, peerBare, encryptOwn);
    QCoro::Task<> ensuring = ensurePeerDevices(peerBare);
    co_await std::move(ensuring);
    if (!guard || !attached())
        throw std::runtime_error("E2E worker not attached");

    QCoro::Task<QList<PeerDevice>> peerLoading = database().getActivePeerDevices(peerBare);
    const QList<PeerDevice> peerDevices = co_await std::move(peerLoading);
    if (!guard)
        throw std::runtime_error("E2E worker not attached");
    QCoro::Task<QList<PeerDevice>> ownLoading = database().getActivePeerDevices(own);
    const QList<PeerDevice> ownDevices = co_await std::move(ownLoading);
    if (!guard || !attached())
        throw std::runtime_error("E2E worker not attached");

    const qint64 ownDeviceId = *deviceId_;
    QList<PeerDevice> recipients;
    QSet<QString> seen;
    for (const QList<PeerDevice> *list : {&peerDevices, &ownDevices}) {
        for (const PeerDevice &device : *list) {
            if (sameBareJid(device.bareJid, own) && device.deviceId == ownDeviceId)
                continue;
            const QString key = deviceKey(device.bareJid, device.deviceId);
            if (seen.contains(key))
                continue;
            seen.insert(key);
            recipients.append(device);
        }
    }
    if (!sameBareJid(peerBare, own) && peerDevices.isEmpty())
        throw std::runtime_error(("E2E: " + peerBare + " has no MSK-signed device").toStdString());
    if (recipients.isEmpty())
        throw std::runtime_error("E2E: no recipient devices");

    if (encryptAfter) {
        co_await *encryptAfter;
        if (!guard || !attached())
            throw std::runtime_error("E2E worker not attached");
    }
    e2e::E2eWorker *worker = worker_.get();
    QSet<QString> withSession;
    QList<PeerDevice> toClaim;
    for (const PeerDevice &device : recipients) {
        QCoro::Task<bool> asking = worker->hasSendSession(device.bareJid, device.deviceId);
        const bool has = co_await std::move(asking);
        if (!guard || worker_.get() != worker)
            throw std::runtime_error("E2E worker not attached");
        if (has)
            withSession.insert(deviceKey(device.bareJid, device.deviceId));
        else
            toClaim.append(device);
    }
    QCoro::Task<QHash<QString, QString>> claiming = claimVerifiedKeys(toClaim);
    const QHash<QString, QString> claimed = co_await std::move(claiming);
    if (!guard || worker_.get() != worker)
        throw std::runtime_error("E2E worker not attached");

    // The payloads of each envelope, one per reachable device.
    QList<QList<e2e::E2eRecipientPayload>> payloads(envelopes.size());
    for (const PeerDevice &device : recipients) {
        const QString key = deviceKey(device.bareJid, device.deviceId);
        std::optional<QString> otk;
        if (!withSession.contains(key)) {
            const auto found = claimed.constFind(key);
            if (found == claimed.constEnd()) {
                sorvo::Log::warning(QStringLiteral("[e2e] skip unreachable device ") + key +
                                    QStringLiteral(" (no session, no OTK)"));
                continue;
            }
            otk = *found;
        }
        // All envelopes in one request, and the session's state after the last comes back
        // with them: one stored session a device, however many envelopes.
        QCoro::Task<e2e::E2eWorkerEncryptedMany> encrypting =
            worker->encryptManyToDevice(device.bareJid, device.deviceId, device.curve25519, otk, envelopes);
        const e2e::E2eWorkerEncryptedMany encrypted = co_await std::move(encrypting);
        if (!guard || worker_.get() != worker)
            throw std::runtime_error("E2E worker not attached");
        if (encrypted.messages.size() != envelopes.size())
            throw std::runtime_error("E2E: the worker encrypted a different number of envelopes");
        addPayloads(payloads, encrypted, device.deviceId);

        const OlmSession session =
            sessionRecord(device.bareJid, device.deviceId, encrypted.sessionId, encrypted.session);
        // The session may already be past rows the drain decrypted and has not committed yet:
        // stored before them, a crash would leave those rows pending with no way to decrypt.
        std::shared_ptr<sorvo::Completion<bool>> decryptionsCommitted;
        if (drain_)
            decryptionsCommitted = drain_->decryptionsCommitted();
        if (decryptionsCommitted) {
            co_await *decryptionsCommitted;
            if (!guard || worker_.get() != worker)
                throw std::runtime_error("E2E worker not attached");
        }
        QCoro::Task<> storing = database().saveOlmSession(session);
        co_await std::move(storing);
        if (!guard)
            throw std::runtime_error("E2E worker not attached");
    }
    encryptTurn.end();
    if (payloads.first().isEmpty())
        throw std::runtime_error("E2E: no reachable recipient devices");

    if (after) {
        const bool earlierWritten = co_await *after;
        if (!guard)
            throw std::runtime_error("E2E worker not attached");
        if (!earlierWritten)
            throw std::runtime_error("E2E: an earlier message to this peer did not go out");
    }
    bool accounted = true;
    for (qsizetype i = 0; i < envelopes.size(); ++i) {
        const sorvo::XmlElement encrypted = e2e::buildEncryptedElement(payloads.at(i), ownDeviceId);
        if (!service_.isSessionReady() || service_.sessionEpoch() != session)
            throw std::runtime_error("E2E: the stream ended before the stanza went out");
        const sorvo::Transport::StanzaWrite written =
            service_.writeStanza(e2e::buildE2eMessageStanza(encrypted, ids.at(i), pushNone, to));
        if (written == sorvo::Transport::StanzaWrite::noStream)
            throw std::runtime_error("E2E: the stream ended before the stanza went out");
        accounted = accounted && written == sorvo::Transport::StanzaWrite::accounted;
    }
    co_return accounted;
}

QCoro::Task<> E2eManager::ensurePeerDevices(QString jid, std::optional<qint64> deviceId)
{
    const sorvo::OwnerGuard guard(lifetime_);
    const QString bare = bareJid(jid);
    if (bare.isEmpty())
        co_return;
    try {
        QCoro::Task<QList<PeerDevice>> loading = database().getActivePeerDevices(bare);
        const QList<PeerDevice> stored = co_await std::move(loading);
        if (!guard)
            co_return;
        bool known = true;
        if (deviceId) {
            known = std::any_of(stored.cbegin(), stored.cend(),
                                [&](const PeerDevice &device) { return device.deviceId == *deviceId; });
        }
        if (stored.isEmpty() || !known) {
            sorvo::Log::debug(QStringLiteral("[e2e] refresh device list for ") + bare + QStringLiteral(" (sender=") +
                              (deviceId ? QString::number(*deviceId) : QStringLiteral("null")) +
                              QStringLiteral(" known=") + (known ? QStringLiteral("true") : QStringLiteral("false")) +
                              QStringLiteral(" cached=") + QString::number(stored.size()) + QLatin1Char(')'));
            QCoro::Task<QList<PeerDevice>> syncing = deviceLists_->sync(bare);
            co_await std::move(syncing);
            if (!guard)
                co_return;
        }
        QCoro::Task<> subscribing = deviceLists_->subscribe(bare);
        co_await std::move(subscribing);
    } catch (...) {
        sorvo::Log::debug(QStringLiteral("[e2e] ensure peer devices ") + bare + QStringLiteral(" failed: ") +
                          sorvo::errorText(std::current_exception()));
    }
}

QCoro::Task<bool> E2eManager::peerHasDevice(QString jid, bool refresh)
{
    const sorvo::OwnerGuard guard(lifetime_);
    const QString normalized = service_.normalizeJid(jid);
    if (normalized.isEmpty() || service_.isSelf(normalized))
        co_return true;
    if (refresh) {
        QCoro::Task<> ensuring = ensurePeerDevices(normalized);
        co_await std::move(ensuring);
        if (!guard)
            co_return false;
    }
    QCoro::Task<QList<PeerDevice>> loading = database().getActivePeerDevices(normalized);
    const QList<PeerDevice> devices = co_await std::move(loading);
    co_return !devices.isEmpty();
}

QCoro::Task<bool> E2eManager::sendSignalNow(QString content, e2e::E2eKind kind, QString peer,
                                            std::optional<qint64> madeAt)
{
    const sorvo::OwnerGuard guard(lifetime_);
    if (!service_.clientCreated() || !service_.isSessionReady())
        co_return false;
    const QString id = e2e::xml::newRequestId();
    try {
        const qint64 ts = madeAt ? *madeAt : clock_.nowMs();
        const QString envelope = e2e::buildEnvelope(content, ownBareJid(), id, kind, peer, ts);
        QCoro::Task<bool> sending = sendEnvelope(envelope, id, peer, true);
        co_return co_await std::move(sending);
    } catch (...) {
        if (guard) {
            sorvo::Log::debug(QStringLiteral("[e2e] signal ") + e2e::e2eKindToString(kind) + QStringLiteral(" to ") +
                              peer + QStringLiteral(" queued: ") + sorvo::errorText(std::current_exception()));
        }
    }
    co_return false;
}

void E2eManager::sendSignal(QString content, e2e::E2eKind kind, QString peer)
{
    if (!service_.clientCreated() || !service_.isSessionReady())
        return;
    QList<QueuedSignal> &queued = queuedSignals_[peer];
    if (queued.isEmpty())
        signalPeers_.append(peer);
    queued.append(QueuedSignal{std::move(content), kind});
    // A drain pass sends what its messages owe when it ends (runDrain), the rest goes at the end
    // of this turn: either way a burst to one peer is encrypted and stored as one batch.
    if (draining_ || signalFlushPosted_)
        return;
    signalFlushPosted_ = true;
    QMetaObject::invokeMethod(
        &service_,
        [this, guard = sorvo::OwnerGuard(lifetime_)] {
            if (guard)
                flushSignals();
        },
        Qt::QueuedConnection);
}

void E2eManager::flushSignals()
{
    signalFlushPosted_ = false;
    const QStringList peers = std::exchange(signalPeers_, {});
    QHash<QString, QList<QueuedSignal>> queued = std::exchange(queuedSignals_, {});
    for (const QString &peer : peers) {
        const QList<QueuedSignal> all = queued.take(peer);
        // A displayed marker covers every message up to its own, so of a batch's markers only the
        // last goes; every receipt goes, each for its message.
        QList<QueuedSignal> kept;
        bool marked = false;
        for (auto it = all.crbegin(); it != all.crend(); ++it) {
            if (it->kind == e2e::E2eKind::displayed) {
                if (marked)
                    continue;
                marked = true;
            }
            kept.prepend(*it);
        }
        runDetached(sendSignalBatch(peer, std::move(kept)), QStringLiteral("[e2e] signal"));
    }
}

void E2eManager::buildSignalEnvelopes(const QString &peer, const QList<QueuedSignal> &queued, QStringList &envelopes,
                                      QStringList &ids) const
{
    const QString own = ownBareJid();
    for (const QueuedSignal &signal : queued) {
        const QString id = e2e::xml::newRequestId();
        envelopes.append(e2e::buildEnvelope(signal.content, own, id, signal.kind, peer, clock_.nowMs()));
        ids.append(id);
    }
}

QCoro::Task<> E2eManager::sendSignalBatch(QString peer, QList<QueuedSignal> queued)
{
    const sorvo::OwnerGuard guard(lifetime_);
    if (queued.isEmpty() || !service_.clientCreated() || !service_.isSessionReady())
        co_return;
    try {
        QStringList envelopes;
        QStringList ids;
        buildSignalEnvelopes(peer, queued, envelopes, ids);
        QCoro::Task<bool> sending = sendEnvelopes(std::move(envelopes), std::move(ids), peer, true);
        co_await std::move(sending);
    } catch (...) {
        if (guard) {
            sorvo::Log::debug(QStringLiteral("[e2e] ") + QString::number(queued.size()) +
                              QStringLiteral(" signals to ") + peer + QStringLiteral(" dropped: ") +
                              sorvo::errorText(std::current_exception()));
        }
    }
}

} // namespace varnel
