// ChatDatabase: the encryption records (this device's account, account identities, peer devices
// and pairwise sessions).

#include "varnel/store/chat_database_p.h"
#include "varnel/store/jid_helpers.h"
#include "varnel/store/store_tables.h"

#include <QHash>
#include <algorithm>

namespace varnel {

QCoro::Task<> ChatDatabase::saveDeviceIdentity(DeviceIdentity identity)
{
    identity.jid = bareJid(identity.jid);
    auto txn = writeTxn([identity](SqliteDb &db) mutable {
        const auto stored = DeviceIdentityTable::byJid(db, identity.jid);
        identity.id = stored ? stored->id : 0;
        DeviceIdentityTable::put(db, identity);
    });
    co_await txn;
}

QCoro::Task<std::optional<DeviceIdentity>> ChatDatabase::getDeviceIdentity(QString jid)
{
    co_return DeviceIdentityTable::byJid(reader(), bareJid(jid));
}

QCoro::Task<> ChatDatabase::saveAccountIdentity(AccountIdentity identity)
{
    identity.bareJid = bareJid(identity.bareJid);
    auto txn = writeTxn([identity](SqliteDb &db) mutable {
        const auto stored = AccountIdentityTable::byJid(db, identity.bareJid);
        identity.id = stored ? stored->id : 0;
        AccountIdentityTable::put(db, identity);
    });
    co_await txn;
}

QCoro::Task<std::optional<AccountIdentity>> ChatDatabase::getAccountIdentity(QString jid)
{
    co_return AccountIdentityTable::byJid(reader(), bareJid(jid));
}

QCoro::Task<> ChatDatabase::savePeerDevices(QString jid, QList<PeerDevice> devices)
{
    const QString account = bareJid(jid);
    auto txn = writeTxn([account, devices](SqliteDb &db) mutable {
        // The first row of each device id stays; later duplicates go.
        QList<PeerDevice> kept;
        QHash<qint64, qint64> keptIdOf; // deviceId -> row id
        for (const PeerDevice &stored : PeerDeviceTable::ofAccount(db, account, false)) {
            if (keptIdOf.contains(stored.deviceId)) {
                PeerDeviceTable::remove(db, stored.id);
                continue;
            }
            keptIdOf.insert(stored.deviceId, stored.id);
            kept.append(stored);
        }
        QSet<qint64> wasActive;
        for (const PeerDevice &stored : kept) {
            if (stored.active)
                wasActive.insert(stored.deviceId);
        }
        QSet<qint64> listed;
        QList<PeerDevice> toWrite;
        for (PeerDevice device : devices) {
            device.bareJid = account;
            device.id = keptIdOf.value(device.deviceId, 0);
            listed.insert(device.deviceId);
            toWrite.append(device);
            // Its rows waited for the device to be verified: they go before anything it sends
            // from now on, in the order it sent them. Fresh rows would otherwise be decrypted
            // first and carry its session past more of them than the 40 message keys it keeps.
            if (device.active && !wasActive.contains(device.deviceId))
                InboundTable::retryDevice(db, account, device.deviceId);
        }
        // A device that left the list keeps its keys, marked inactive.
        for (PeerDevice stored : kept) {
            if (listed.contains(stored.deviceId))
                continue;
            stored.active = false;
            toWrite.append(stored);
        }
        for (PeerDevice &device : toWrite)
            PeerDeviceTable::put(db, device);
    });
    co_await txn;
}

QCoro::Task<QList<PeerDevice>> ChatDatabase::getPeerDevices(QString jid)
{
    co_return PeerDeviceTable::ofAccount(reader(), bareJid(jid), true);
}

QCoro::Task<QList<PeerDevice>> ChatDatabase::getActivePeerDevices(QString jid)
{
    SqliteDb &db = reader(); // a closed store fails even when memory would answer
    const QString account = bareJid(jid);
    if (const auto known = activeDevices_.constFind(account); known != activeDevices_.constEnd())
        co_return *known;
    QList<PeerDevice> active = PeerDeviceTable::ofAccount(db, account, true, true);
    activeDevices_.insert(account, active);
    co_return active;
}

QCoro::Task<> ChatDatabase::clearPeerDevices(QString jid)
{
    const QString account = bareJid(jid);
    auto txn = writeTxn([account](SqliteDb &db) { PeerDeviceTable::removeAccount(db, account); });
    co_await txn;
}

QCoro::Task<> ChatDatabase::saveOlmSession(OlmSession session)
{
    session.bareJid = bareJid(session.bareJid);
    auto txn = writeTxn([session](SqliteDb &db) mutable {
        const auto stored = OlmSessionTable::bySessionId(db, session.sessionId);
        session.id = stored ? stored->id : 0;
        OlmSessionTable::put(db, session); // replaces whole: fields left empty end up empty
    });
    co_await txn;
}

QCoro::Task<QList<OlmSession>> ChatDatabase::getAllOlmSessions()
{
    QList<OlmSession> sessions = OlmSessionTable::all(reader());
    const auto usedAt = [](const OlmSession &s) { return s.lastUsed ? s.lastUsed->toMSecsSinceEpoch() : 0; };
    // The worker restores them in this order, so the most recently used come last.
    std::stable_sort(sessions.begin(), sessions.end(),
                     [&](const OlmSession &a, const OlmSession &b) { return usedAt(a) < usedAt(b); });
    co_return sessions;
}

} // namespace varnel
