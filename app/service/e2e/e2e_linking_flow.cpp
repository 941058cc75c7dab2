// Joining a second device of the account. One device shows a QR offer and the other scans it;
// the device that holds the account keys uploads a fresh history backup and sends the keys, the
// backup's version and the newest messages, sealed under the one-time channel key, in a `link`
// message to the own bare JID. The new device opens it, keeps the keys, joins the device list
// and restores the history.
//
// Each side derives the channel key with the salt of the QR code it showed or scanned; the salt
// never travels. So a `link-request` that someone else signed in to the account sends while an
// offer is shown is answered with a payload that only the QR's holder can open.

#include "varnel/service/e2e/e2e_manager.h"

#include "varnel/service/connection/service_async.h"
#include "varnel/service/connection/service_jid.h"
#include "varnel/service/xmpp_service.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/log/log.h"
#include "varnel/e2e/e2e_backup.h"
#include "varnel/e2e/e2e_backup_client.h"
#include "varnel/e2e/e2e_crypto.h"
#include "varnel/e2e/e2e_errors.h"
#include "varnel/e2e/e2e_keystore.h"
#include "varnel/e2e/e2e_secret_storage.h"
#include "varnel/e2e/e2e_xml.h"
#include "varnel/store/chat_database.h"

namespace varnel {

namespace {

namespace xml = e2e::xml;

// The newest messages that travel with the keys, so the new device shows the recent chats at once.
constexpr int kLinkTailMessages = 50;

QString errorText()
{
    return sorvo::errorText(std::current_exception());
}

QString publicKeyOf(const e2e::LinkingEphemeral &ephemeral)
{
    return e2e::crypto::toBase64(ephemeral.keyPair.publicKey);
}

// The dispatcher starts the link without waiting; how it ended shows in the progress.
QCoro::Task<> withoutResult(QCoro::Task<bool> task)
{
    co_await std::move(task);
}

} // namespace

void E2eManager::failDeviceLink()
{
    sorvo::Log::warning(QLatin1String("[e2e] device link failed: ") + errorText());
    setLinkProgress(E2eLinkPhase::failed);
}

void E2eManager::setLinkProgress(E2eLinkPhase phase, E2eLinkFailure failure, qint64 done, qint64 total)
{
    service_.linkProgress().set(E2eLinkProgress{phase, done, total, failure});
}

QCoro::Task<std::optional<e2e::LinkingOffer>> E2eManager::startDeviceLink()
{
    if (!worker_ || !deviceId_)
        co_return std::nullopt;
    const sorvo::OwnerGuard guard(lifetime_);
    const qint64 deviceId = *deviceId_;
    setLinkProgress(E2eLinkPhase::idle);
    e2e::LinkingEphemeral ephemeral = e2e::newLinkingEphemeral();
    const QString eph = publicKeyOf(ephemeral);
    const QString salt = e2e::crypto::toBase64(ephemeral.salt);
    // A device without the account keys waits to receive them; one with them waits to be asked.
    const auto awaits = needsLink_ ? PendingDeviceLink::Awaits::link : PendingDeviceLink::Awaits::linkRequest;
    pendingLink_.offered(std::move(ephemeral), awaits, clock_.nowMs());
    QCoro::Task<std::pair<QString, QString>> reading = worker_->identityKeys();
    const auto [curve25519, ed25519] = co_await std::move(reading);
    if (!guard)
        co_return std::nullopt;
    e2e::LinkingOffer offer;
    offer.rid = deviceId;
    offer.c = curve25519;
    offer.e = ed25519;
    offer.eph = eph;
    offer.s = salt;
    co_return offer;
}

QCoro::Task<bool> E2eManager::requestDeviceLink(e2e::LinkingOffer offer, e2e::LinkingEphemeral ephemeral)
{
    if (!deviceId_)
        co_return false;
    const QString eph = publicKeyOf(ephemeral);
    pendingLink_.scanned(std::move(ephemeral), offer.s);
    setLinkProgress(E2eLinkPhase::restoring);
    service_.sendRaw(e2e::deviceLinkRequestMessage(ownBareJid(), xml::newRequestId(), offer.rid, *deviceId_, eph));
    sorvo::Log::debug(QLatin1String("[e2e] link request sent to device ") + QString::number(offer.rid));
    co_return true;
}

bool E2eManager::takeDeviceLink(const sorvo::XmlElement &stanza)
{
    std::optional<e2e::DeviceLink> link = e2e::parseDeviceLink(stanza);
    std::optional<e2e::DeviceLinkRequest> request = link ? std::nullopt : e2e::parseDeviceLinkRequest(stanza);
    if (!link && !request)
        return false;
    const bool fromOwnAccount = sameBareJid(bareJid(stanza.attributeValue(u"from")), ownBareJid());
    if (!fromOwnAccount || !deviceId_)
        return true;
    if (link && link->rid == *deviceId_) {
        runDetached(withoutResult(acceptDeviceLink(std::move(link->eph), std::move(link->sealed))),
                    QStringLiteral("[e2e] device link"));
    } else if (request && request->rid == *deviceId_ && request->nid && !request->eph.isEmpty()) {
        runDetached(onLinkRequest(std::move(request->eph), *request->nid), QStringLiteral("[e2e] link request"));
    }
    return true;
}

QCoro::Task<> E2eManager::onLinkRequest(QString eph, qint64 nid)
{
    // Taken before the first wait: an offer serves one link, and a second request finds nothing.
    std::optional<PendingDeviceLink::Entry> taken =
        pendingLink_.take(PendingDeviceLink::Awaits::linkRequest, clock_.nowMs());
    if (!taken)
        co_return;
    // The request names the new device and its ephemeral; the salt stays the shown offer's own.
    e2e::LinkingOffer offer;
    offer.rid = nid;
    offer.eph = std::move(eph);
    offer.s = taken->salt;
    QCoro::Task<bool> completing = completeDeviceLink(std::move(offer), std::move(taken->ephemeral));
    co_await std::move(completing);
}

QCoro::Task<bool> E2eManager::completeDeviceLink(e2e::LinkingOffer offer, e2e::LinkingEphemeral ephemeral)
{
    const sorvo::OwnerGuard guard(lifetime_);
    const QString bare = ownBareJid();
    QCoro::Task<std::optional<QString>> readingMsk = keystore_.msk(bare);
    const std::optional<QString> msk = co_await std::move(readingMsk);
    if (!guard)
        co_return false;
    QCoro::Task<std::optional<QString>> readingBk = keystore_.backupKey(bare);
    const std::optional<QString> backupKey = co_await std::move(readingBk);
    if (!guard)
        co_return false;
    if (!msk || !backupKey) {
        setLinkProgress(E2eLinkPhase::failed);
        co_return false;
    }
    setLinkProgress(E2eLinkPhase::preparing);
    try {
        auto onProgress = [this, guard](qint64 done, qint64 total) {
            if (guard)
                setLinkProgress(E2eLinkPhase::preparing, E2eLinkFailure::none, done, total);
        };
        QCoro::Task<qint64> uploading = backupHistoryToServer(*backupKey, onProgress);
        const qint64 version = co_await std::move(uploading);
        if (!guard)
            co_return false;
        QCoro::Task<std::optional<AccountIdentity>> readingIdentity = database().getAccountIdentity(bare);
        const std::optional<AccountIdentity> identity = co_await std::move(readingIdentity);
        if (!guard)
            co_return false;
        const QString mskPublic = identity && !identity->mskPublic.isEmpty() ? identity->mskPublic : ownMskPublic_;
        const QByteArray channelKey = e2e::deriveLinkingChannelKey(ephemeral, offer.s, offer.eph);
        QCoro::Task<QString> exporting = database().exportBackupJson(kLinkTailMessages);
        const QString tail = co_await std::move(exporting);
        if (!guard)
            co_return false;
        QCoro::Task<QString> sealing = e2e::sealLinkingPayload(channelKey, *backupKey, version, tail, mskPublic, *msk);
        const QString sealed = co_await std::move(sealing);
        if (!guard)
            co_return false;
        // The raw send drops what it cannot send; a link that did not go out must not read as done.
        if (!service_.clientCreated() || !service_.isSessionReady())
            throw e2e::E2eStateError(QLatin1String("E2E: no session to send the link on"));
        service_.sendRaw(e2e::deviceLinkMessage(bare, xml::newRequestId(), offer.rid, publicKeyOf(ephemeral), sealed));
    } catch (...) {
        if (guard)
            failDeviceLink();
        co_return false;
    }
    setLinkProgress(E2eLinkPhase::done);
    co_return true;
}

QCoro::Task<bool> E2eManager::acceptDeviceLink(QString eph, QString sealed)
{
    if (!deviceId_ || !worker_)
        co_return false;
    // Taken before the first wait, so a second `link` finds nothing; a payload that does not open
    // spends it too, and a new link needs a new offer.
    std::optional<PendingDeviceLink::Entry> taken = pendingLink_.take(PendingDeviceLink::Awaits::link, clock_.nowMs());
    if (!taken)
        co_return false;
    const sorvo::OwnerGuard guard(lifetime_);
    const QString bare = ownBareJid();
    const qint64 deviceId = *deviceId_;
    setLinkProgress(E2eLinkPhase::restoring);
    e2e::E2eLinkPayload payload;
    try {
        const QByteArray channelKey = e2e::deriveLinkingChannelKey(taken->ephemeral, taken->salt, eph);
        QCoro::Task<e2e::E2eLinkPayload> opening = e2e::openLinkingPayload(channelKey, sealed);
        payload = co_await std::move(opening);
        if (!guard)
            co_return false;
        QCoro::Task<bool> keepingMsk = keystore_.setMsk(bare, payload.mskSecretB64);
        co_await std::move(keepingMsk);
        if (!guard)
            co_return false;
        QCoro::Task<bool> keepingBk = keystore_.setBackupKey(bare, payload.backupKeyB64);
        co_await std::move(keepingBk);
        if (!guard)
            co_return false;
        // Own device lists count from here on only under the account's master key.
        ownMskPublic_ = payload.mskPublicB64;
        if (payload.historyJson) {
            try {
                QCoro::Task<int> importing = database().importBackupJson(*payload.historyJson);
                co_await std::move(importing);
            } catch (...) {
                if (!guard)
                    co_return false;
                sorvo::Log::warning(QLatin1String("[e2e] link tail import failed: ") + errorText());
            }
            if (!guard)
                co_return false;
        }
        QCoro::Task<std::pair<QString, QString>> reading = worker_->identityKeys();
        const auto [curve25519, ed25519] = co_await std::move(reading);
        if (!guard)
            co_return false;
        QCoro::Task<> publishingKeys = publishBundleAndOtks(deviceId);
        co_await std::move(publishingKeys);
        if (!guard)
            co_return false;
        e2e::E2eAccountKeys keys;
        keys.mskPub = payload.mskPublicB64;
        keys.msk = payload.mskSecretB64;
        keys.bk = payload.backupKeyB64;
        QCoro::Task<> publishingList = publishOwnDeviceList(curve25519, deviceId, ed25519, keys);
        co_await std::move(publishingList);
        if (!guard)
            co_return false;
        // Ciphertexts that arrived while this device was not linked can be read now.
        scheduleDrain();
    } catch (...) {
        if (guard)
            failDeviceLink();
        co_return false;
    }

    E2eLinkFailure failure = E2eLinkFailure::none;
    try {
        QCoro::Task<e2e::E2eRestoreResult> restoring =
            restoreHistoryFromServer(payload.backupKeyB64, payload.backupVersion);
        const e2e::E2eRestoreResult restored = co_await std::move(restoring);
        if (!guard)
            co_return false;
        failure = restored.failure;
        const int rows = restored.rows;
        sorvo::Log::debug(QLatin1String("[e2e] device link: restored ") + QString::number(rows) +
                          QLatin1String(" history rows"));
    } catch (...) {
        if (!guard)
            co_return false;
        sorvo::Log::warning(QLatin1String("[e2e] device link history restore failed: ") + errorText());
        failure = E2eLinkFailure::decrypt;
    }
    needsLink_ = false;
    setLinkProgress(failure == E2eLinkFailure::none ? E2eLinkPhase::done : E2eLinkPhase::failed, failure);
    service_.announce(XmppEvent(XmppEventType::e2eLinked));
    co_return true;
}

} // namespace varnel
