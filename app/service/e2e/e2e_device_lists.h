#pragma once
// The key directory of other accounts (and of the own account as other own devices change it):
// fetched and pushed device lists, and the trust that follows them. A list counts only when its
// signature verifies with the master signing key (MSK) it carries; the first MSK seen for an
// account is remembered, a later list under another MSK is accepted but flagged until the user
// verifies the contact, and an older list under the same MSK is refused as a rollback. For the
// own account only a list under the MSK this device holds is taken.

#include "sorvo/async/guard.h"
#include "sorvo/xml/xml_element.h"
#include "varnel/e2e/e2e_key_directory.h"
#include "varnel/service/connection/iq_requests.h"
#include "varnel/store/e2e_records.h"

#include <QCoroTask>
#include <QDateTime>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace varnel::e2e {
struct E2eDeviceList;
}

namespace varnel {

class ChatDatabase;
struct XmppEvent;

// A device of a verified list as the store keeps it: active, of the given account.
PeerDevice activePeerDevice(const QString &bareJid, const e2e::E2eDeviceEntry &entry);

class E2eDeviceLists {
public:
    struct Hooks {
        // The service's raw IQ request (no reply: nothing).
        RawIqFunction rawIq;
        std::function<bool()> sessionReady;
        // The peer's waiting messages may go out now (its first device list arrived).
        std::function<void(const QString &peer)> flushPendingForPeer;
        // The `events` stream (kind peerDevices).
        std::function<void(const XmppEvent &event)> broadcast;
        // The MSK public key this device holds for the own account, or "" before the bootstrap
        // has it.
        std::function<QString()> ownMskPublic;
        // The time stored with identities (milliseconds since the epoch); empty: the system's.
        std::function<qint64()> nowMs;
    };
    struct Update {
        QString publisher; // bare JID
        QString devicesXml;
        bool operator==(const Update &) const = default;
    };

    E2eDeviceLists(ChatDatabase &database, QString ownBareJid, Hooks hooks);
    ~E2eDeviceLists();
    E2eDeviceLists(const E2eDeviceLists &) = delete;
    E2eDeviceLists &operator=(const E2eDeviceLists &) = delete;

    // Subscribes once per object to the account's list; nothing without a session.
    QCoro::Task<> subscribe(QString jid);
    bool isSubscribed(const QString &bareJid) const { return subscribed_.contains(bareJid); }
    // The `devices` element of the account's published list, or none.
    QCoro::Task<std::optional<QString>> fetch(QString jid);
    // Fetches the account's list and stores what passes; its active devices after the sync.
    // A malformed list throws.
    QCoro::Task<QList<PeerDevice>> sync(QString jid);
    // A pushed list (from the pubsub event of a message), applied when it passes. A malformed
    // list throws.
    QCoro::Task<> applyUpdate(QString jid, QString devicesXml);

    QCoro::Task<bool> peerKeyChanged(QString jid);
    QCoro::Task<> verifyContact(QString jid);
    QCoro::Task<std::optional<QString>> safetyNumberFor(QString jid);

    // The `devices` element inside a pubsub items reply.
    static std::optional<QString> pepItemXml(const sorvo::XmlElement &reply);
    // A device-list event of the pubsub node, with its publisher.
    static std::optional<Update> parseUpdate(const sorvo::XmlElement &message);

private:
    QDateTime now() const;
    bool isOwn(const QString &bareJid) const;
    // An own list not under the master key this device holds; logged.
    bool ownListRefused(const QString &bareJid, const e2e::E2eDeviceList &list) const;

    ChatDatabase &database_;
    QString ownBareJid_;
    Hooks hooks_;
    QSet<QString> subscribed_;
    sorvo::LifetimeToken lifetime_;
};

} // namespace varnel
