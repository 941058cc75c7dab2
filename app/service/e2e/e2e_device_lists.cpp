/*
 * Keeps the stored devices and master key of each account in step with what the network delivers.
 * A list arrives either as the answer to a query, through sync, or as a pubsub event, which
 * parseUpdate splits into the arguments applyUpdate takes. Both paths verify the signature, hold
 * an own list against the key this device has, compare key and version with the stored identity,
 * and then write devices and identity. The coroutines share the database, the hooks and a lifetime
 * token, which is checked after a suspension before members are used again.
 */
#include "varnel/service/e2e/e2e_device_lists.h"

#include "varnel/service/connection/service_jid.h"
#include "varnel/service/e2e/e2e_manager.h"
#include "varnel/service/xmpp_event.h"

#include "sorvo/log/log.h"
#include "sorvo/stanza/sorvo_utils.h"
#include "sorvo/xml/xml_writer.h"
#include "varnel/e2e/e2e_key_directory.h"
#include "varnel/e2e/e2e_media.h"
#include "varnel/e2e/e2e_xml.h"
#include "varnel/store/chat_database.h"

#include <QDateTime>

namespace varnel {

PeerDevice activePeerDevice(const QString &bareJid, const e2e::E2eDeviceEntry &entry)
{
    PeerDevice device;
    device.bareJid = bareJid;
    device.deviceId = entry.rid;
    device.curve25519 = entry.curve25519;
    device.ed25519 = entry.ed25519;
    device.active = true;
    return device;
}

namespace {

namespace xml = e2e::xml;

QString pubsubNs()
{
    return sorvo::SorvoUtils::getNamespace(QStringLiteral("PUBSUB"));
}

QString pubsubEventNs()
{
    return pubsubNs() + QStringLiteral("#event");
}

// Some servers answer PEP queries in this namespace; read, never written.
const QString kPepNs = QStringLiteral("urn:xmpp:pep:0");

QString devicesNode()
{
    return QString::fromUtf16(E2eManager::kDevicesNode);
}

// The first child with the local name in the first of the namespaces that has one, else the
// first child with that local name at all.
const sorvo::XmlElement *childIn(const sorvo::XmlElement &parent, QStringView localName, const QStringList &namespaces)
{
    const QList<const sorvo::XmlElement *> named = parent.childElements(localName);
    // The outer loop runs over the namespaces, so their order outranks document order: with
    // namespaces A, B and children in B, A, the second child is returned.
    for (const QString &ns : namespaces) {
        for (const sorvo::XmlElement *candidate : named) {
            if (candidate->namespaceUri() == ns)
                return candidate;
        }
    }
    // This fallback ignores the namespace, so a caller that must insist on one has to compare
    // namespaceUri itself, as parseUpdate does for the event element.
    return named.isEmpty() ? nullptr : named.first();
}

// The element as a document of its own: a default namespace it only inherited is declared on it,
// first, as a sender would have written it.
QString serialised(const sorvo::XmlElement &element)
{
    const sorvo::XmlElement copy = element.detachedCopy();
    const QString ns = element.namespaceUri();
    if (copy.ownXmlns() || !copy.prefix().isEmpty() || ns.isEmpty())
        return copy.toString();
    QList<sorvo::XmlAttribute> attributes{{QStringLiteral("xmlns"), ns}};
    attributes.append(copy.attributes());
    sorvo::XmlElement declared(copy.name(), attributes);
    for (const sorvo::XmlNode &node : copy.nodes())
        declared.appendNode(node);
    declared.setSelfClosing(copy.selfClosing());
    return declared.toString();
}

// <iq type=.. id=.. to=..><pubsub xmlns=PUBSUB>CHILD</pubsub></iq>, as written.
QString pubsubIq(const QString &type, const QString &id, const QString &to, sorvo::XmlElement child)
{
    sorvo::XmlElement iq(QStringLiteral("iq"),
                         {{QStringLiteral("type"), type}, {QStringLiteral("id"), id}, {QStringLiteral("to"), to}});
    iq.appendElement(sorvo::XmlElement(QStringLiteral("pubsub"), pubsubNs())).appendElement(std::move(child));
    return sorvo::XmlWriter::write(iq);
}

QString subscribeIq(const QString &id, const QString &to, const QString &ownBareJid)
{
    return pubsubIq(QStringLiteral("set"), id, to,
                    sorvo::XmlElement(QStringLiteral("subscribe"),
                                      {{QStringLiteral("node"), devicesNode()}, {QStringLiteral("jid"), ownBareJid}}));
}

QString itemsIq(const QString &id, const QString &to)
{
    return pubsubIq(QStringLiteral("get"), id, to,
                    sorvo::XmlElement(QStringLiteral("items"), {{QStringLiteral("node"), devicesNode()}}));
}

// The key for the check comes from the list itself, so a pass shows only that the holder of that
// key signed it. Whether it is the expected key is left to ownListRefused and keyChanged.
bool verified(const e2e::E2eDeviceList &list)
{
    return e2e::verifyDeviceList(list.devices, list.msk, list.signature, list.version);
}

// No stored identity, or one with an empty key, counts as a first sight and not as a change, so
// such a list is taken without a flag.
bool keyChanged(const std::optional<AccountIdentity> &stored, const e2e::E2eDeviceList &list)
{
    return stored && !stored->mskPublic.isEmpty() && stored->mskPublic != list.msk;
}

QList<PeerDevice> devicesOf(const QString &jid, const e2e::E2eDeviceList &list)
{
    QList<PeerDevice> devices;
    for (const e2e::E2eDeviceEntry &entry : list.devices)
        devices.append(activePeerDevice(jid, entry));
    return devices;
}

// The identity after an accepted list: the key and version it carries; a changed key stays
// flagged until the user verifies the contact again.
AccountIdentity acceptedIdentity(const QString &jid, std::optional<AccountIdentity> stored,
                                 const e2e::E2eDeviceList &list, bool changed, const QDateTime &now)
{
    // Starting from the stored record keeps the fields not set here; changedAt in particular
    // survives later lists under the new key until verifyContact clears it.
    AccountIdentity identity = stored.value_or(AccountIdentity{});
    identity.bareJid = jid;
    if (changed)
        identity.changedAt = now;
    identity.mskPublic = list.msk;
    // After a key change the version may go down: with 7 stored under the old key, a list with 1
    // under the new key stores 1, and later lists are measured from there.
    identity.deviceListVersion = list.version;
    if (!identity.firstSeen)
        identity.firstSeen = now;
    return identity;
}

void warn(const QString &text)
{
    sorvo::Log::warning(text);
}

} // namespace

E2eDeviceLists::E2eDeviceLists(ChatDatabase &database, QString ownBareJid, Hooks hooks)
    : database_(database), ownBareJid_(std::move(ownBareJid)), hooks_(std::move(hooks))
{
}

E2eDeviceLists::~E2eDeviceLists()
{
    // Suspended coroutines that hold a guard on this token see it end and return on resumption
    // instead of using destroyed members.
    lifetime_.end();
}

QDateTime E2eDeviceLists::now() const
{
    return QDateTime::fromMSecsSinceEpoch(hooks_.nowMs ? hooks_.nowMs() : QDateTime::currentMSecsSinceEpoch(), Qt::UTC);
}

bool E2eDeviceLists::isOwn(const QString &bareJid) const
{
    return sameBareJid(bareJid, ownBareJid_);
}

// Other own devices publish the account's list too; this device takes it only under the master
// key it holds, so that whoever can publish to the node cannot add a device to the account.
bool E2eDeviceLists::ownListRefused(const QString &bareJid, const e2e::E2eDeviceList &list) const
{
    // Other accounts are not judged here; their keys go through keyChanged. The list must already
    // have passed verified, since until then its msk is an unproven claim.
    if (!isOwn(bareJid))
        return false;
    const QString held = hooks_.ownMskPublic ? hooks_.ownMskPublic() : QString();
    if (!held.isEmpty() && list.msk == held)
        return false;
    // Before the bootstrap has the account keys there is nothing to check against: the list
    // waits for the bootstrap's own publication, and that is no fault.
    if (held.isEmpty())
        sorvo::Log::debug(QStringLiteral("[e2e] own device list left for the bootstrap: no master key held yet"));
    else
        warn(QStringLiteral("[e2e] own device list refused: not signed by this device's master key"));
    return true;
}

// The coroutines here take their parameters by value because the frame can outlive the caller's
// arguments; a reference could dangle after the first suspension.
QCoro::Task<> E2eDeviceLists::subscribe(QString jid)
{
    const QString bare = bareOf(jid);
    // Leaving before the insert matters when there is no session: the account stays unmarked, so a
    // later call can still subscribe.
    if (bare.isEmpty() || !hooks_.sessionReady || !hooks_.sessionReady() || subscribed_.contains(bare))
        co_return;
    // Marked before the request is awaited, so a second call made while the first is in flight
    // returns above.
    subscribed_.insert(bare);
    const QString id = xml::newRequestId();
    // Sent once per object whatever the answer.
    QCoro::Task<std::optional<sorvo::XmlElement>> sending = hooks_.rawIq(subscribeIq(id, bare, ownBareJid_), id);
    co_await std::move(sending);
}

QCoro::Task<std::optional<QString>> E2eDeviceLists::fetch(QString jid)
{
    const QString id = xml::newRequestId();
    QCoro::Task<std::optional<sorvo::XmlElement>> asking = hooks_.rawIq(itemsIq(id, jid), id);
    const std::optional<sorvo::XmlElement> reply = co_await std::move(asking);
    if (!reply)
        co_return std::nullopt;
    co_return pepItemXml(*reply);
}

QCoro::Task<QList<PeerDevice>> E2eDeviceLists::sync(QString jid)
{
    // Taken before the first suspension, while the object still exists; the checks after a
    // co_await have to come before the next use of a member.
    const sorvo::OwnerGuard guard(lifetime_);
    const QString bare = bareOf(jid);
    QCoro::Task<std::optional<QString>> fetching = fetch(bare);
    const std::optional<QString> xmlText = co_await std::move(fetching);
    // An empty result stands for the refusals below as well, so a caller cannot tell a missing or
    // rejected list from an account with no active devices.
    if (!guard || !xmlText || xmlText->isEmpty())
        co_return QList<PeerDevice>();
    const e2e::E2eDeviceList list = e2e::parseDeviceListXml(*xmlText);
    if (!verified(list)) {
        warn(QLatin1String("[e2e] device list for ") + bare + QLatin1String(" failed verification"));
        co_return QList<PeerDevice>();
    }
    if (ownListRefused(bare, list))
        co_return QList<PeerDevice>();
    QCoro::Task<std::optional<AccountIdentity>> reading = database_.getAccountIdentity(bare);
    const std::optional<AccountIdentity> stored = co_await std::move(reading);
    if (!guard)
        co_return QList<PeerDevice>();
    // The change has to be known first because it switches off the version test: with 7 stored, 6
    // under the same key is refused and 7 passes again, while 1 under a new key is taken.
    const bool changed = keyChanged(stored, list);
    // An older list under the same key is a rollback; the same version again is harmless.
    if (stored && list.version < stored->deviceListVersion && !changed) {
        warn(QLatin1String("[e2e] stale device list for ") + bare + QLatin1String(" (rollback)"));
        co_return QList<PeerDevice>();
    }
    // The identity is written only after the devices, so the new version is not on record before
    // the devices it describes.
    QCoro::Task<> savingDevices = database_.savePeerDevices(bare, devicesOf(bare, list));
    co_await std::move(savingDevices);
    if (!guard)
        co_return QList<PeerDevice>();
    if (changed)
        warn(QLatin1String("[e2e] MSK changed for ") + bare + QLatin1String(" (identity reset)"));
    QCoro::Task<> savingIdentity = database_.saveAccountIdentity(acceptedIdentity(bare, stored, list, changed, now()));
    co_await std::move(savingIdentity);
    if (!guard)
        co_return QList<PeerDevice>();
    QCoro::Task<QList<PeerDevice>> active = database_.getActivePeerDevices(bare);
    co_return co_await std::move(active);
}

QCoro::Task<> E2eDeviceLists::applyUpdate(QString jid, QString devicesXml)
{
    const sorvo::OwnerGuard guard(lifetime_);
    const QString bare = bareOf(jid);
    const e2e::E2eDeviceList list = e2e::parseDeviceListXml(devicesXml);
    if (!verified(list)) {
        warn(QLatin1String("[e2e] pushed device list for ") + bare + QLatin1String(" failed verification"));
        co_return;
    }
    if (ownListRefused(bare, list))
        co_return;
    QCoro::Task<std::optional<AccountIdentity>> reading = database_.getAccountIdentity(bare);
    const std::optional<AccountIdentity> stored = co_await std::move(reading);
    if (!guard)
        co_return;
    // Unlike in sync, an equal version is dropped here: with 7 stored, a pushed 7 ends without a
    // write, flush or event, while 8 or a changed key goes on.
    const bool changed = keyChanged(stored, list);
    // A pushed list must be newer than the stored one (under the same key).
    if (stored && stored->deviceListVersion >= list.version && !changed)
        co_return;
    // This has to be read before savePeerDevices below; afterwards the new devices would be found,
    // and a first list could not be told from a later one.
    QCoro::Task<QList<PeerDevice>> readingDevices = database_.getPeerDevices(bare);
    const bool hadDevices = !(co_await std::move(readingDevices)).isEmpty();
    if (!guard)
        co_return;
    QCoro::Task<> savingIdentity = database_.saveAccountIdentity(acceptedIdentity(bare, stored, list, changed, now()));
    co_await std::move(savingIdentity);
    if (!guard)
        co_return;
    QCoro::Task<> savingDevices = database_.savePeerDevices(bare, devicesOf(bare, list));
    co_await std::move(savingDevices);
    // The own account's list is stored like any other, but it releases no waiting messages and
    // sends no event. The guard is tested first because isOwn reads a member.
    if (!guard || isOwn(bare))
        co_return;
    if (!hadDevices) {
        QCoro::Task<QList<PeerDevice>> readingActive = database_.getActivePeerDevices(bare);
        const bool hasActive = !(co_await std::move(readingActive)).isEmpty();
        if (!guard)
            co_return;
        // Messages that waited for the peer's first device can go out now.
        if (hasActive && hooks_.flushPendingForPeer)
            hooks_.flushPendingForPeer(bare);
    }
    XmppEvent event(XmppEventType::peerDevices);
    event.jid = bare;
    if (hooks_.broadcast)
        hooks_.broadcast(event);
}

QCoro::Task<bool> E2eDeviceLists::peerKeyChanged(QString jid)
{
    QCoro::Task<std::optional<AccountIdentity>> reading = database_.getAccountIdentity(bareOf(jid));
    const std::optional<AccountIdentity> identity = co_await std::move(reading);
    co_return identity && identity->changedAt.has_value();
}

QCoro::Task<> E2eDeviceLists::verifyContact(QString jid)
{
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<std::optional<AccountIdentity>> reading = database_.getAccountIdentity(bareOf(jid));
    std::optional<AccountIdentity> identity = co_await std::move(reading);
    if (!guard || !identity)
        co_return;
    identity->verified = true;
    // Clearing the time is what makes peerKeyChanged answer false again; the next key change sets
    // it anew.
    identity->changedAt.reset();
    QCoro::Task<> saving = database_.saveAccountIdentity(*identity);
    co_await std::move(saving);
}

QCoro::Task<std::optional<QString>> E2eDeviceLists::safetyNumberFor(QString jid)
{
    const sorvo::OwnerGuard guard(lifetime_);
    // The own key comes from the stored identity, not from the ownMskPublic hook, so there is no
    // number until an own identity has been saved.
    QCoro::Task<std::optional<AccountIdentity>> readingOwn = database_.getAccountIdentity(ownBareJid_);
    const std::optional<AccountIdentity> own = co_await std::move(readingOwn);
    if (!guard)
        co_return std::nullopt;
    QCoro::Task<std::optional<AccountIdentity>> readingPeer = database_.getAccountIdentity(bareOf(jid));
    const std::optional<AccountIdentity> peer = co_await std::move(readingPeer);
    if (!own || !peer || own->mskPublic.isEmpty() || peer->mskPublic.isEmpty())
        co_return std::nullopt;
    co_return e2e::safetyNumber(own->mskPublic, peer->mskPublic);
}

std::optional<QString> E2eDeviceLists::pepItemXml(const sorvo::XmlElement &reply)
{
    // kPepNs comes first and so wins over the pubsub namespace when a reply carries both.
    const QStringList namespaces{kPepNs, pubsubNs()};
    const sorvo::XmlElement *pubsub = childIn(reply, u"pubsub", namespaces);
    const sorvo::XmlElement *items = pubsub ? childIn(*pubsub, u"items", namespaces) : nullptr;
    if (!items)
        return std::nullopt;
    const QStringList e2eNamespace{xml::kNamespace};
    for (const sorvo::XmlElement *item : items->childElements(u"item")) {
        if (const sorvo::XmlElement *devices = childIn(*item, u"devices", e2eNamespace))
            return serialised(*devices);
    }
    return std::nullopt;
}

std::optional<E2eDeviceLists::Update> E2eDeviceLists::parseUpdate(const sorvo::XmlElement &message)
{
    const QString eventNs = pubsubEventNs();
    const sorvo::XmlElement *event = nullptr;
    for (const sorvo::XmlElement *candidate : message.childElements(u"event")) {
        if (candidate->namespaceUri() == eventNs) {
            event = candidate;
            break;
        }
    }
    if (!event)
        return std::nullopt;
    const sorvo::XmlElement *items = childIn(*event, u"items", {eventNs});
    // Events for other nodes can arrive in the same form, so the node name decides whether this is
    // a device list.
    if (!items || items->attributeValue(u"node") != devicesNode())
        return std::nullopt;
    // Unlike in pepItemXml, only the first item is looked at; an items element without one, such
    // as a retraction notice, gives nothing.
    const sorvo::XmlElement *item = items->firstChildElement(u"item");
    const sorvo::XmlElement *devices = item ? childIn(*item, u"devices", {xml::kNamespace}) : nullptr;
    if (!devices)
        return std::nullopt;
    // The publisher is read from the stanza, not the payload, and cut to the bare JID under which
    // applyUpdate files the list. Without it there is no account to file under.
    const QString publisher = bareOf(message.attributeValue(u"from"));
    if (publisher.isEmpty())
        return std::nullopt;
    return Update{publisher, serialised(*devices)};
}

} // namespace varnel
