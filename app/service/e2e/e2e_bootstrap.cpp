// The encryption bootstrap of one account on this device, and the key-directory publications it
// makes: worker and device account, stored sessions, the account keys (opened with the phrase,
// taken from the key store, or made new under a new phrase), then the bundle, the one-time keys
// and the next version of the account's signed device list.

#include "varnel/service/e2e/e2e_manager.h"

#include "varnel/e2e/e2e_inbox_drain.h"

#include "varnel/service/e2e/e2e_device_lists.h"
#include "varnel/service/xmpp_service.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/log/log.h"
#include "sorvo/plugins/form.h"
#include "sorvo/stanza/sorvo_utils.h"
#include "sorvo/xml/xml_parser.h"
#include "sorvo/xml/xml_writer.h"
#include "varnel/e2e/e2e_crypto.h"
#include "varnel/e2e/e2e_errors.h"
#include "varnel/e2e/e2e_key_directory.h"
#include "varnel/e2e/e2e_keystore.h"
#include "varnel/e2e/e2e_otk_client.h"
#include "varnel/e2e/e2e_secret_storage.h"
#include "varnel/e2e/e2e_secret_storage_client.h"
#include "varnel/e2e/e2e_xml.h"
#include "varnel/store/chat_database.h"

#include <QRandomGenerator>

namespace varnel {

namespace {

namespace xml = e2e::xml;

QString pubsubNs()
{
    return sorvo::SorvoUtils::getNamespace(QStringLiteral("PUBSUB"));
}

// A submitted form: its hidden FORM_TYPE, then the fields in order.
sorvo::XmlElement submitForm(const QString &formType, const QList<std::pair<QString, QString>> &fields)
{
    sorvo::Field type({formType}, QStringLiteral("FORM_TYPE"));
    type.type = sorvo::FieldType::hidden;
    sorvo::Form form(sorvo::FormType::submit, {type});
    for (const auto &[var, value] : fields)
        form.fields.append(sorvo::Field({value}, var));
    return form.toXML();
}

QString errorText()
{
    return sorvo::errorText(std::current_exception());
}

void warn(const QString &text)
{
    sorvo::Log::warning(text);
}

void debug(const QString &text)
{
    sorvo::Log::debug(text);
}

// 32 random bytes in base64: what the worker encrypts every pickle with.
QString newPickleKey()
{
    return e2e::crypto::toBase64(e2e::crypto::randomBytes(32));
}

std::optional<qint64> msOf(const std::optional<QDateTime> &time)
{
    return time ? std::optional<qint64>(time->toMSecsSinceEpoch()) : std::nullopt;
}

e2e::E2eBundle bundleFromMap(const QVariantMap &map)
{
    e2e::E2eBundle bundle;
    bundle.curve25519 = map.value(QStringLiteral("curve25519")).toString();
    bundle.ed25519 = map.value(QStringLiteral("ed25519")).toString();
    bundle.fallbackKeyId = map.value(QStringLiteral("fallbackKeyId")).toString();
    bundle.fallbackKey = map.value(QStringLiteral("fallbackKey")).toString();
    bundle.fallbackSignature = map.value(QStringLiteral("fallbackSignature")).toString();
    bundle.signature = map.value(QStringLiteral("signature")).toString();
    return bundle;
}

// Whether a public master key belongs to the held seed: signing refuses a mixed-up pair.
bool pairsWith(const QString &mskPub, const QString &msk)
{
    if (mskPub.isEmpty())
        return false;
    try {
        e2e::signDeviceList({}, mskPub, msk, 0);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// A published own list under the held key: its devices and version count.
bool ownListUsable(const e2e::E2eDeviceList &list, const QString &mskPub)
{
    return !mskPub.isEmpty() && list.msk == mskPub &&
           e2e::verifyDeviceList(list.devices, list.msk, list.signature, list.version);
}

// Devices in the order they entered; a device entered again keeps its place.
struct OrderedDevices {
    QList<qint64> order;
    QHash<qint64, PeerDevice> byId;

    void put(const PeerDevice &device)
    {
        if (!byId.contains(device.deviceId))
            order.append(device.deviceId);
        byId.insert(device.deviceId, device);
    }
    QList<PeerDevice> devices() const
    {
        QList<PeerDevice> out;
        for (qint64 id : order)
            out.append(byId.value(id));
        return out;
    }
    QList<e2e::E2eDeviceEntry> entries() const
    {
        QList<e2e::E2eDeviceEntry> out;
        for (qint64 id : order) {
            const PeerDevice &device = byId[id];
            out.append({device.deviceId, device.curve25519, device.ed25519});
        }
        return out;
    }
};

} // namespace

// ---- the request texts --------------------------------------------------------------------------

QString E2eManager::pepConfigureIq(const QString &id, const QString &node, const QString &to)
{
    sorvo::XmlElement iq(
        QStringLiteral("iq"),
        {{QStringLiteral("type"), QStringLiteral("set")}, {QStringLiteral("id"), id}, {QStringLiteral("to"), to}});
    iq.appendElement(sorvo::XmlElement(QStringLiteral("pubsub"), pubsubNs() + QStringLiteral("#owner")))
        .appendElement(sorvo::XmlElement(QStringLiteral("configure"), {{QStringLiteral("node"), node}}))
        .appendElement(submitForm(pubsubNs() + QStringLiteral("#node_config"),
                                  {{QStringLiteral("pubsub#access_model"), QStringLiteral("open")},
                                   {QStringLiteral("pubsub#persist_items"), QStringLiteral("1")},
                                   {QStringLiteral("pubsub#max_items"), QStringLiteral("1")}}));
    return sorvo::XmlWriter::write(iq);
}

QString E2eManager::pepPublishRawIq(const QString &id, const QString &node, const QString &to, const QString &itemXml)
{
    sorvo::XmlElement iq(
        QStringLiteral("iq"),
        {{QStringLiteral("type"), QStringLiteral("set")}, {QStringLiteral("id"), id}, {QStringLiteral("to"), to}});
    sorvo::XmlElement &pubsub = iq.appendElement(sorvo::XmlElement(QStringLiteral("pubsub"), pubsubNs()));
    pubsub.appendElement(sorvo::XmlElement(QStringLiteral("publish"), {{QStringLiteral("node"), node}}))
        .appendElement(sorvo::XmlElement(QStringLiteral("item"), {{QStringLiteral("id"), QStringLiteral("current")}}))
        .appendElement(sorvo::parseXmlDocument(itemXml));
    pubsub.appendElement(sorvo::XmlElement(QStringLiteral("publish-options")))
        .appendElement(submitForm(pubsubNs() + QStringLiteral("#publish-options"),
                                  {{QStringLiteral("pubsub#access_model"), QStringLiteral("open")}}));
    return sorvo::XmlWriter::write(iq);
}

qint64 E2eManager::newDeviceId(qint64 nowUs)
{
    constexpr qint64 limit = 2147483647;
    const qint64 rest = nowUs % limit;
    return (rest < 0 ? rest + limit : rest) + 1;
}

// ---- the bootstrap ------------------------------------------------------------------------------

QCoro::Task<> E2eManager::ensureBootstrapped()
{
    if (bootstrapStarted_)
        co_return;
    bootstrapStarted_ = true;
    starting_ = true;
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<> starting = startBootstrap();
    co_await std::move(starting);
    if (guard)
        starting_ = false;
}

// The secrets this device keeps for the run: its pickle key (made the first time) and the
// recovery phrase, when it holds one.
QCoro::Task<> E2eManager::startBootstrap()
{
    const sorvo::OwnerGuard guard(lifetime_);
    const QString bare = ownBareJid();
    try {
        QCoro::Task<std::optional<QString>> readingPickleKey = keystore_.pickleKey(bare);
        std::optional<QString> pickleKey = co_await std::move(readingPickleKey);
        if (!guard)
            co_return;
        if (!pickleKey) {
            // The stored device account is sealed under the key kept with it: a new key would
            // never open it, and kept over the old one it would lose the device for good. The
            // key store may only be locked or slow now: the next session tries again.
            QCoro::Task<std::optional<DeviceIdentity>> readingStored = database().getDeviceIdentity(bare);
            const std::optional<DeviceIdentity> stored = co_await std::move(readingStored);
            if (!guard)
                co_return;
            if (stored) {
                warn(QString::fromUtf8("[e2e] no pickle key for the stored device — deferring bootstrap for ") + bare);
                bootstrapStarted_ = false;
                bootstrapDeferred_ = true;
                co_return;
            }
            pickleKey = newPickleKey();
            QCoro::Task<bool> storing = keystore_.setPickleKey(bare, *pickleKey);
            co_await std::move(storing);
            if (!guard)
                co_return;
        }
        QCoro::Task<std::optional<QString>> readingPhrase = keystore_.recoveryPhrase(bare);
        std::optional<QString> phrase = co_await std::move(readingPhrase);
        if (!guard)
            co_return;
        QCoro::Task<> running = bootstrap(*pickleKey, std::move(phrase));
        co_await std::move(running);
    } catch (...) {
        if (guard)
            warn(QLatin1String("[e2e] ensure bootstrap failed: ") + errorText());
    }
}

QCoro::Task<> E2eManager::bootstrap(QString pickleKey, std::optional<QString> phrase)
{
    if (bootstrapping_)
        co_return;
    bootstrapping_ = true;
    const sorvo::OwnerGuard guard(lifetime_);
    try {
        QCoro::Task<> running = runBootstrap(std::move(pickleKey), std::move(phrase));
        co_await std::move(running);
    } catch (...) {
        // Stays started: a failed run is not tried again by this manager unless the phrase entry
        // asks for it.
        if (guard)
            warn(QLatin1String("[e2e] bootstrap failed: ") + errorText());
    }
    if (guard)
        bootstrapping_ = false;
}

QCoro::Task<> E2eManager::runBootstrap(QString pickleKey, std::optional<QString> phrase)
{
    const sorvo::OwnerGuard guard(lifetime_);
    const QString bare = ownBareJid();
    if (!worker_) {
        QCoro::Task<std::unique_ptr<e2e::E2eWorker>> spawning = e2e::E2eWorker::spawn(pickleKey, options_.worker);
        std::unique_ptr<e2e::E2eWorker> worker = co_await std::move(spawning);
        if (!guard)
            co_return;
        worker_ = std::move(worker);
    }
    if (!secretStorageClient_)
        secretStorageClient_ = std::make_unique<e2e::E2eSecretStorageClient>(service_.rawIqFunction());
    if (!otkClient_)
        otkClient_ = std::make_unique<e2e::E2eOtkClient>(service_.rawIqFunction());

    QCoro::Task<DeviceAccount> attaching = attachDevice();
    const DeviceAccount account = co_await std::move(attaching);
    if (!guard)
        co_return;

    QCoro::Task<std::optional<e2e::E2eAccountKeys>> obtaining = obtainAccountKeys(account.deviceId, phrase);
    const std::optional<e2e::E2eAccountKeys> keys = co_await std::move(obtaining);
    if (!guard || !keys)
        co_return;
    ownMskPublic_ = keys->mskPub;

    QCoro::Task<> publishingKeys = publishBundleAndOtks(account.deviceId);
    co_await std::move(publishingKeys);
    if (!guard)
        co_return;
    QCoro::Task<> publishingList = publishOwnDeviceList(account.curve25519, account.deviceId, account.ed25519, *keys);
    co_await std::move(publishingList);
    if (!guard)
        co_return;
    // Devices that other own devices add are learned as they are published.
    QCoro::Task<> subscribing = deviceLists_->subscribe(bare);
    co_await std::move(subscribing);
    if (!guard)
        co_return;
    QCoro::Task<bool> keepingMsk = keystore_.setMsk(bare, keys->msk);
    co_await std::move(keepingMsk);
    if (!guard)
        co_return;
    QCoro::Task<bool> keepingBk = keystore_.setBackupKey(bare, keys->bk);
    co_await std::move(keepingBk);
    if (!guard)
        co_return;
    scheduleBackups();
    QCoro::Task<> restoringHistory = restoreAfterBootstrap(keys->bk);
    co_await std::move(restoringHistory);
    if (!guard)
        co_return;
    scheduleBackupSoon();
    debug(QLatin1String("[e2e] bootstrap done device=") + QString::number(account.deviceId));
}

QCoro::Task<E2eManager::DeviceAccount> E2eManager::attachDevice()
{
    const sorvo::OwnerGuard guard(lifetime_);
    if (attached()) {
        // A run again on this manager (deferred, or the recovery phrase): the worker's account and
        // sessions are as new as the stored ones or newer, and its drain may be in the middle of
        // a pass. Restored again, every session would gain an older twin beside the one in use.
        DeviceAccount account;
        account.deviceId = *deviceId_;
        QCoro::Task<std::pair<QString, QString>> reading = worker_->identityKeys();
        const auto [curve25519, ed25519] = co_await std::move(reading);
        account.curve25519 = curve25519;
        account.ed25519 = ed25519;
        co_return account;
    }
    QCoro::Task<DeviceAccount> loading = loadDeviceAccount();
    const DeviceAccount account = co_await std::move(loading);
    if (!guard)
        throw e2e::E2eStateError(QLatin1String("E2E manager gone"));
    QCoro::Task<> restoring = restoreSessions();
    co_await std::move(restoring);
    if (!guard)
        throw e2e::E2eStateError(QLatin1String("E2E manager gone"));
    attach(account.deviceId);
    co_return account;
}

// This device's encryption account: made once, then restored from its stored pickle.
QCoro::Task<E2eManager::DeviceAccount> E2eManager::loadDeviceAccount()
{
    const sorvo::OwnerGuard guard(lifetime_);
    const QString bare = ownBareJid();
    e2e::E2eWorker &worker = *worker_;
    QCoro::Task<std::optional<DeviceIdentity>> reading = database().getDeviceIdentity(bare);
    const std::optional<DeviceIdentity> stored = co_await std::move(reading);
    if (!guard)
        throw e2e::E2eStateError(QLatin1String("E2E manager gone"));
    DeviceAccount account;
    if (stored) {
        QCoro::Task<std::pair<QString, QString>> restoring = worker.restoreAccount(stored->accountPickleEnc);
        const auto [curve25519, ed25519] = co_await std::move(restoring);
        account.deviceId = stored->deviceId;
        account.curve25519 = curve25519;
        account.ed25519 = ed25519;
        co_return account;
    }
    QCoro::Task<std::pair<QString, QString>> creating = worker.createAccount();
    const auto [curve25519, ed25519] = co_await std::move(creating);
    if (!guard)
        throw e2e::E2eStateError(QLatin1String("E2E manager gone"));
    // The service clock counts milliseconds; the microseconds below them are random, so two
    // devices made in the same millisecond still differ.
    account.deviceId = newDeviceId(clock_.nowMs() * 1000 + QRandomGenerator::system()->bounded(1000));
    account.curve25519 = curve25519;
    account.ed25519 = ed25519;
    QCoro::Task<QString> persisting = worker.persistAccount();
    DeviceIdentity identity;
    identity.jid = bare;
    identity.deviceId = account.deviceId;
    identity.accountPickleEnc = co_await std::move(persisting);
    identity.pickleVersion = QString::fromUtf16(kPickleVersion);
    identity.signedByMsk = false;
    if (!guard)
        throw e2e::E2eStateError(QLatin1String("E2E manager gone"));
    QCoro::Task<> saving = database().saveDeviceIdentity(identity);
    co_await std::move(saving);
    co_return account;
}

QCoro::Task<> E2eManager::restoreSessions()
{
    const sorvo::OwnerGuard guard(lifetime_);
    e2e::E2eWorker &worker = *worker_;
    QCoro::Task<QList<OlmSession>> reading = database().getAllOlmSessions();
    const QList<OlmSession> rows = co_await std::move(reading);
    if (!guard || rows.isEmpty())
        co_return;
    int restored = 0;
    for (const OlmSession &row : rows) {
        const QString name = row.bareJid + QLatin1Char('/') + QString::number(row.deviceId);
        if (row.bareJid.isEmpty() || row.deviceId == 0 || row.sessionPickleEnc.isEmpty()) {
            debug(QLatin1String("[e2e] session restore failed for ") + name + QLatin1String(": incomplete row"));
            continue;
        }
        try {
            QCoro::Task<e2e::E2eWorkerSession> restoring =
                worker.restoreSession(row.bareJid, row.deviceId, row.sessionPickleEnc, msOf(row.lastUsed),
                                      msOf(row.lastDecryptedAt), row.version);
            co_await std::move(restoring);
            ++restored;
        } catch (...) {
            if (!guard)
                co_return;
            debug(QLatin1String("[e2e] session restore failed for ") + name + QLatin1String(": ") + errorText());
        }
        if (!guard)
            co_return;
    }
    debug(QLatin1String("[e2e] restored ") + QString::number(restored) + QLatin1Char('/') +
          QString::number(rows.size()) + QLatin1String(" Olm sessions"));
}

void E2eManager::attach(qint64 deviceId)
{
    deviceId_ = deviceId;
    if (!otkClient_)
        otkClient_ = std::make_unique<e2e::E2eOtkClient>(service_.rawIqFunction());
    // One drain for the worker's life: a new one would drop the pass in flight, whose rows the
    // worker has already decrypted and so could not decrypt again.
    const bool first = !drain_;
    if (first)
        drain_ = std::make_shared<e2e::E2eInboxDrain>(database(), *worker_, clock_);
    scheduleDrain();
    if (first)
        service_.encryptionAttached();
}

QCoro::Task<bool> E2eManager::isProvisioned()
{
    const sorvo::OwnerGuard guard(lifetime_);
    const QString bare = ownBareJid();
    QCoro::Task<std::optional<QString>> readingMsk = keystore_.msk(bare);
    const std::optional<QString> msk = co_await std::move(readingMsk);
    if (!guard || !msk)
        co_return false;
    QCoro::Task<std::optional<QString>> readingBk = keystore_.backupKey(bare);
    const std::optional<QString> bk = co_await std::move(readingBk);
    co_return bk.has_value();
}

// ---- the account keys ---------------------------------------------------------------------------

// None when the run stops here: the secret storage could not be read (deferred to the next
// session), or this device has no way to open it (it must be linked).
QCoro::Task<std::optional<e2e::E2eAccountKeys>> E2eManager::obtainAccountKeys(qint64 deviceId,
                                                                              std::optional<QString> phrase)
{
    const sorvo::OwnerGuard guard(lifetime_);
    const QString bare = ownBareJid();
    const QString id = xml::newRequestId();
    QCoro::Task<std::optional<e2e::E2eSecretStorageResult>> reading = secretStorageClient_->getOrNull(id, bare);
    const std::optional<e2e::E2eSecretStorageResult> stored = co_await std::move(reading);
    if (!guard)
        co_return std::nullopt;
    if (!stored) {
        warn(QString::fromUtf8("[e2e] secret storage read failed — deferring bootstrap for ") + bare);
        // The next session's bootstrap runs in full.
        bootstrapStarted_ = false;
        bootstrapDeferred_ = true;
        co_return std::nullopt;
    }
    debug(QLatin1String("[e2e] secret GET -> version=") + QString::number(stored->version) +
          QLatin1String(" blobLen=") + QString::number(stored->blob.size()) + QLatin1String(" bare=") + bare +
          QLatin1String(" phrase=") + (phrase ? QLatin1String("true") : QLatin1String("false")));
    if (stored->blob.isEmpty()) {
        QCoro::Task<e2e::E2eAccountKeys> making = makeAccountKeys(std::move(phrase));
        co_return co_await std::move(making);
    }
    if (phrase) {
        // The keys this device kept when it last opened or sealed the storage are the account's
        // while they pair with its identity: the phrase is stretched (32 MiB of Argon2id) only
        // when they are missing, as on a device joining with the phrase.
        QCoro::Task<std::optional<e2e::E2eAccountKeys>> keepingPaired = keysFromKeystore(true);
        std::optional<e2e::E2eAccountKeys> paired = co_await std::move(keepingPaired);
        if (!guard || paired)
            co_return paired;
        // A wrong phrase throws and ends the run as failed.
        ++phraseStretches_;
        QCoro::Task<e2e::E2eAccountKeys> opening = e2e::openSecretStorage(*phrase, stored->blob);
        co_return co_await std::move(opening);
    }
    QCoro::Task<std::optional<e2e::E2eAccountKeys>> keeping = keysFromKeystore();
    std::optional<e2e::E2eAccountKeys> kept = co_await std::move(keeping);
    if (!guard || kept)
        co_return kept;
    warn(QString::fromUtf8("[e2e] no recovery phrase on this device — link it or enter the phrase to join ") + bare);
    needsLink_ = true;
    attach(deviceId);
    service_.announce(XmppEvent(XmppEventType::e2eNeedsLink));
    co_return std::nullopt;
}

// The keys a joined device keeps; none when either secret is missing.
QCoro::Task<std::optional<e2e::E2eAccountKeys>> E2eManager::keysFromKeystore(bool paired)
{
    const sorvo::OwnerGuard guard(lifetime_);
    const QString bare = ownBareJid();
    QCoro::Task<std::optional<QString>> readingMsk = keystore_.msk(bare);
    const std::optional<QString> msk = co_await std::move(readingMsk);
    if (!guard)
        co_return std::nullopt;
    QCoro::Task<std::optional<QString>> readingBk = keystore_.backupKey(bare);
    const std::optional<QString> bk = co_await std::move(readingBk);
    if (!guard || !msk || !bk)
        co_return std::nullopt;
    e2e::E2eAccountKeys keys;
    keys.msk = *msk;
    keys.bk = *bk;
    QCoro::Task<std::optional<AccountIdentity>> readingIdentity = database().getAccountIdentity(bare);
    const std::optional<AccountIdentity> identity = co_await std::move(readingIdentity);
    if (!guard)
        co_return std::nullopt;
    keys.mskPub = identity ? identity->mskPublic : QString();
    if (pairsWith(keys.mskPub, keys.msk))
        co_return keys;
    if (paired)
        co_return std::nullopt;
    // A device that got its keys without the account's identity (a fresh store): the published
    // list names the public key, taken only when it belongs to the held seed.
    QCoro::Task<std::optional<QString>> fetching = deviceLists_->fetch(bare);
    const std::optional<QString> published = co_await std::move(fetching);
    if (!guard)
        co_return std::nullopt;
    try {
        if (published && !published->isEmpty()) {
            const e2e::E2eDeviceList list = e2e::parseDeviceListXml(*published);
            if (pairsWith(list.msk, keys.msk) && ownListUsable(list, list.msk))
                keys.mskPub = list.msk;
        }
    } catch (...) {
        debug(QLatin1String("[e2e] own device list fetch/parse failed: ") + errorText());
    }
    co_return keys;
}

// No secret storage on the server: the first device of the account, or the server's storage was
// reset. New keys, sealed under the given phrase or a new one.
QCoro::Task<e2e::E2eAccountKeys> E2eManager::makeAccountKeys(std::optional<QString> phrase)
{
    const sorvo::OwnerGuard guard(lifetime_);
    const QString bare = ownBareJid();
    QCoro::Task<std::optional<AccountIdentity>> readingIdentity = database().getAccountIdentity(bare);
    std::optional<AccountIdentity> identity = co_await std::move(readingIdentity);
    if (!guard)
        throw e2e::E2eStateError(QLatin1String("E2E manager gone"));
    const e2e::E2eAccountKeys keys = e2e::newAccountKeys();
    if (identity && !identity->mskPublic.isEmpty() && identity->mskPublic != keys.mskPub) {
        // The devices listed under the old key are not this account's any more.
        QCoro::Task<> clearing = database().clearPeerDevices(bare);
        co_await std::move(clearing);
        identity->deviceListVersion = 0;
        QCoro::Task<> saving = database().saveAccountIdentity(*identity);
        co_await std::move(saving);
        if (!guard)
            throw e2e::E2eStateError(QLatin1String("E2E manager gone"));
        warn(QLatin1String("[e2e] server identity reset detected for ") + bare +
             QString::fromUtf8(" — cleared stale local devices"));
    }
    QString sealWith;
    if (phrase) {
        sealWith = *phrase;
    } else {
        sealWith = e2e::generateRecoveryPhrase();
        QCoro::Task<bool> storing = keystore_.setRecoveryPhrase(bare, sealWith);
        co_await std::move(storing);
        if (!guard)
            throw e2e::E2eStateError(QLatin1String("E2E manager gone"));
        debug(QLatin1String("[e2e] generated a new recovery phrase for ") + bare);
        XmppEvent event(XmppEventType::keyBackupRequired);
        event.body = sealWith;
        service_.announce(event);
    }
    ++phraseStretches_;
    QCoro::Task<QString> sealing = e2e::sealSecretStorage(keys, sealWith);
    const QString blob = co_await std::move(sealing);
    if (!guard)
        throw e2e::E2eStateError(QLatin1String("E2E manager gone"));
    const QString id = xml::newRequestId();
    QCoro::Task<bool> putting = secretStorageClient_->put(blob, id, bare);
    co_await std::move(putting);
    co_return keys;
}

// ---- key publishing -----------------------------------------------------------------------------

QCoro::Task<> E2eManager::publishBundleAndOtks(qint64 deviceId)
{
    const sorvo::OwnerGuard guard(lifetime_);
    const QString bare = ownBareJid();
    e2e::E2eWorker &worker = *worker_;
    QCoro::Task<e2e::E2eWorkerKeys> making = worker.publishKeys();
    const e2e::E2eWorkerKeys made = co_await std::move(making);
    if (!guard)
        co_return;
    // The stored account holds the private halves of the new keys before any of them leaves: a
    // program that ends once the server has them would otherwise start again without them, and
    // a peer who claimed one of them meanwhile would write what this device can never open.
    QCoro::Task<> keeping = storeAccountPickle();
    co_await std::move(keeping);
    if (!guard)
        co_return;
    QCoro::Task<bool> publishing = publishBundle(deviceId, e2e::buildBundleXml(bundleFromMap(made.bundle), deviceId));
    co_await std::move(publishing);
    if (!guard)
        co_return;
    QList<e2e::E2eOtkUpload> uploads;
    for (const QVariant &entry : made.oneTimeKeys) {
        const QVariantMap map = entry.toMap();
        e2e::E2eOtkUpload upload;
        upload.id = map.value(QLatin1String("id")).toString();
        upload.key = map.value(QLatin1String("key")).toString();
        QCoro::Task<QString> signing = worker.sign(upload.key);
        upload.sig = co_await std::move(signing);
        if (!guard)
            co_return;
        uploads.append(upload);
    }
    if (!uploads.isEmpty()) {
        const QString id = xml::newRequestId();
        QCoro::Task<qint64> uploading = otkClient_->upload(id, uploads, QString::number(deviceId), bare);
        co_await std::move(uploading);
    }
}

// The worker's account, as it is now, into the stored device identity.
QCoro::Task<> E2eManager::storeAccountPickle()
{
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<std::optional<DeviceIdentity>> reading = database().getDeviceIdentity(ownBareJid());
    std::optional<DeviceIdentity> identity = co_await std::move(reading);
    if (!guard || !identity)
        co_return;
    QCoro::Task<QString> persisting = worker_->persistAccount();
    identity->accountPickleEnc = co_await std::move(persisting);
    if (!guard)
        co_return;
    QCoro::Task<> saving = database().saveDeviceIdentity(*identity);
    co_await std::move(saving);
}

QCoro::Task<bool> E2eManager::publishBundle(qint64 deviceId, QString xml)
{
    return publishPepXml(e2e::e2eBundleNode(deviceId), std::move(xml));
}

QCoro::Task<bool> E2eManager::publishDeviceList(QString xml)
{
    return publishPepXml(QString::fromUtf16(kDevicesNode), std::move(xml));
}

// The next version of the account's list: the devices of the published list (when it is under
// the account's key), the stored active own devices, and this one. Nothing is dropped, and the
// version never goes back.
QCoro::Task<> E2eManager::publishOwnDeviceList(QString curve25519, qint64 deviceId, QString ed25519,
                                               e2e::E2eAccountKeys keys)
{
    const sorvo::OwnerGuard guard(lifetime_);
    const QString bare = ownBareJid();
    OrderedDevices devices;
    qint64 version = 0;
    QCoro::Task<std::optional<QString>> fetching = deviceLists_->fetch(bare);
    const std::optional<QString> published = co_await std::move(fetching);
    if (!guard)
        co_return;
    if (published && !published->isEmpty()) {
        try {
            const e2e::E2eDeviceList list = e2e::parseDeviceListXml(*published);
            if (ownListUsable(list, keys.mskPub)) {
                version = list.version;
                for (const e2e::E2eDeviceEntry &entry : list.devices)
                    devices.put(activePeerDevice(bare, entry));
            } else {
                warn(QLatin1String("[e2e] published own device list not under this device's master key: not merged"));
            }
        } catch (...) {
            debug(QLatin1String("[e2e] own device list fetch/parse failed: ") + errorText());
        }
    }
    QCoro::Task<QList<PeerDevice>> readingActive = database().getActivePeerDevices(bare);
    const QList<PeerDevice> active = co_await std::move(readingActive);
    if (!guard)
        co_return;
    for (const PeerDevice &device : active)
        devices.put(device);
    PeerDevice self = devices.byId.value(deviceId);
    self.bareJid = bare;
    self.deviceId = deviceId;
    self.curve25519 = curve25519;
    self.ed25519 = ed25519;
    self.active = true;
    self.lastSeen = QDateTime::fromMSecsSinceEpoch(clock_.nowMs(), Qt::UTC);
    devices.put(self);

    QCoro::Task<std::optional<AccountIdentity>> readingIdentity = database().getAccountIdentity(bare);
    std::optional<AccountIdentity> identity = co_await std::move(readingIdentity);
    if (!guard)
        co_return;
    if (identity && identity->deviceListVersion > version)
        version = identity->deviceListVersion;
    const qint64 next = version + 1;
    const QList<e2e::E2eDeviceEntry> entries = devices.entries();
    const QString signature = e2e::signDeviceList(entries, keys.mskPub, keys.msk, next);

    QCoro::Task<> savingDevices = database().savePeerDevices(bare, devices.devices());
    co_await std::move(savingDevices);
    if (!guard)
        co_return;
    AccountIdentity own = identity.value_or(AccountIdentity());
    own.bareJid = bare;
    own.mskPublic = keys.mskPub;
    own.deviceListVersion = next;
    if (!own.firstSeen)
        own.firstSeen = self.lastSeen;
    QCoro::Task<> savingIdentity = database().saveAccountIdentity(own);
    co_await std::move(savingIdentity);
    if (!guard)
        co_return;
    QCoro::Task<bool> publishing = publishDeviceList(e2e::buildDeviceListXml(entries, keys.mskPub, signature, next));
    co_await std::move(publishing);
}

QCoro::Task<bool> E2eManager::publishPepXml(QString node, QString xml)
{
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<> configuring = configurePepAccess(node);
    co_await std::move(configuring);
    if (!guard)
        co_return false;
    const QString id = xml::newRequestId();
    QCoro::Task<std::optional<sorvo::XmlElement>> sending =
        service_.sendIqXml(pepPublishRawIq(id, node, ownBareJid(), xml), id);
    const std::optional<sorvo::XmlElement> reply = co_await std::move(sending);
    co_return reply.has_value();
}

// Any account may read the key directory; the node keeps one item.
QCoro::Task<> E2eManager::configurePepAccess(QString node)
{
    const sorvo::OwnerGuard guard(lifetime_);
    const QString id = xml::newRequestId();
    QCoro::Task<std::optional<sorvo::XmlElement>> sending =
        service_.sendIqXml(pepConfigureIq(id, node, ownBareJid()), id);
    const std::optional<sorvo::XmlElement> reply = co_await std::move(sending);
    if (!guard)
        co_return;
    const QString type = reply ? reply->attributeValue(u"type") : QLatin1String("none");
    if (type != QLatin1String("result"))
        debug(QLatin1String("[pep] configure ") + node + QLatin1String(" open -> ") + type);
}

} // namespace varnel
