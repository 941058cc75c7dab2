// The encryption bootstrap of real services against a throwaway Prosody with the product's
// modules: what a first device, a restarted one, a second device with the account keys and one
// without them publish in the key directory and keep on the server, read back by a bare session
// of their own; and how another account's view of that directory follows: devices and identity
// stored, a replayed older list refused, a new master key flagged.
//
// Each device is a real XmppService with its own store, an in-memory key store and the real
// encryption worker; the stages run in order on one server.

#include "raw_xmpp_session.h"
#include "service_device.h"
#include "support/server_available.h"

#include "varnel/service/e2e/e2e_device_lists.h"

#include "varnel/e2e/e2e_key_directory.h"
#include "varnel/e2e/e2e_keystore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

using namespace varnel;
using namespace varnel::test;

namespace {

const QString kE2eNs = QStringLiteral("urn:varnel:e2e:0");
const QString kDevicesNode = QStringLiteral("urn:varnel:e2e:devices:0");

// dave's first secret-storage read fails, as a server in trouble would answer it.
const QByteArray kFlakySecretStorage = R"(
local st = require "util.stanza";
local failed = false;
module:hook("iq-get/bare/urn:varnel:e2e:0:secret-storage", function(event)
	if event.origin.username ~= "dave" or failed then return; end
	failed = true;
	event.origin.send(st.error_reply(event.stanza, "wait", "internal-server-error"));
	return true;
end, 10);
)";

// One installation of the client: its store and key store outlive the service objects that a
// restart replaces.
struct Device : ServiceDevice<> {
    Device(const TestServer &server, const QString &user)
        : ServiceDevice(server, user, QString(), QStringLiteral("pw-"))
    {
    }

    // A new service, connected.
    void start()
    {
        ServiceDevice::start();
        connect();
    }
    qint64 deviceId() const { return e2e().deviceId().value_or(0); }
    // Everything the service announced so far. Its events reach `states` through the event
    // queue, so one announced in the step that ended the bootstrap is delivered here first.
    QList<XmppEventType> stateKinds() const
    {
        if (service)
            QCoreApplication::sendPostedEvents(service.get(), QEvent::MetaCall);
        QList<XmppEventType> kinds;
        for (const XmppEvent &event : states) {
            if (event.type != XmppEventType::connected && event.type != XmppEventType::reconnecting)
                kinds.append(event.type);
        }
        return kinds;
    }
};

QList<qint64> ridsOf(const QList<e2e::E2eDeviceEntry> &devices)
{
    QList<qint64> rids;
    for (const e2e::E2eDeviceEntry &d : devices)
        rids.append(d.rid);
    std::sort(rids.begin(), rids.end());
    return rids;
}

QList<qint64> ridsOf(const QList<PeerDevice> &devices)
{
    QList<qint64> rids;
    for (const PeerDevice &d : devices)
        rids.append(d.deviceId);
    std::sort(rids.begin(), rids.end());
    return rids;
}

} // namespace

class TestE2eServiceServer : public QObject {
    Q_OBJECT

    TestServer server_;
    std::unique_ptr<RawXmppSession> aliceRaw_; // alice's own bare session: her one-time keys
    std::unique_ptr<RawXmppSession> carlRaw_;  // a stranger reading the open key directory
    std::unique_ptr<Device> alice_;
    std::unique_ptr<Device> bob_;
    QString firstList_; // alice's list version 1, as the server served it
    qint64 secondDevice_ = 0;

    QList<qint64> aliceDevices() const
    {
        return {std::min(alice_->deviceId(), secondDevice_), std::max(alice_->deviceId(), secondDevice_)};
    }

    QString alice() const { return QStringLiteral("alice@") + server_.domain(); }

    std::optional<sorvo::XmlElement> ask(RawXmppSession &session, const QString &type, const QString &to,
                                         const QString &payload)
    {
        const QString id = RawXmppSession::newId();
        return session.request(QStringLiteral("<iq type='%1' id='%2' to='%3'>%4</iq>").arg(type, id, to, payload), id);
    }

    // The item of a node in alice's key directory as a stranger reads it; "" when there is none.
    QString published(const QString &node)
    {
        const auto reply = ask(
            *carlRaw_, QStringLiteral("get"), alice(),
            QStringLiteral("<pubsub xmlns='http://jabber.org/protocol/pubsub'><items node='%1'/></pubsub>").arg(node));
        const sorvo::XmlElement *item = reply ? reply->selectFirst(u"pubsub/items/item") : nullptr;
        const sorvo::XmlElement *payload = item ? item->firstChildElement() : nullptr;
        return payload ? payload->toString() : QString();
    }

    e2e::E2eDeviceList publishedList() { return e2e::parseDeviceListXml(published(kDevicesNode)); }

    qint64 oneTimeKeysOnServer(qint64 rid)
    {
        const auto reply = ask(*aliceRaw_, QStringLiteral("get"), alice(),
                               QStringLiteral("<otk-count xmlns='%1' rid='%2'/>").arg(kE2eNs).arg(rid));
        const sorvo::XmlElement *count = reply ? reply->firstChildElement(u"otk-count") : nullptr;
        return count ? count->attributeValue(u"remaining").toLongLong() : -1;
    }

    bool republish(const QString &devicesXml)
    {
        const auto reply =
            ask(*aliceRaw_, QStringLiteral("set"), alice(),
                QStringLiteral("<pubsub xmlns='http://jabber.org/protocol/pubsub'><publish node='%1'><item "
                               "id='current'>%2</item></publish></pubsub>")
                    .arg(kDevicesNode, devicesXml));
        return reply && reply->attributeValue(u"type") == QLatin1String("result");
    }

    static bool isSigned(const e2e::E2eDeviceList &list)
    {
        return e2e::verifyDeviceList(list.devices, list.msk, list.signature, list.version);
    }

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        TestServerOptions options = serviceServerOptions({"alice", "bob", "carl", "dave"}, QStringLiteral("pw-"));
        options.extraModules += QStringLiteral("flaky_secret_storage");
        options.testModules.insert(QStringLiteral("flaky_secret_storage"), kFlakySecretStorage);
        QVERIFY2(server_.start(options), qPrintable(server_.errorString()));
        aliceRaw_ = std::make_unique<RawXmppSession>();
        QVERIFY2(aliceRaw_->signIn(server_.httpPort(), server_.domain(), QStringLiteral("alice"),
                                   QStringLiteral("pw-alice"), QStringLiteral("raw")),
                 qPrintable(aliceRaw_->error()));
        carlRaw_ = std::make_unique<RawXmppSession>();
        QVERIFY2(carlRaw_->signIn(server_.httpPort(), server_.domain(), QStringLiteral("carl"),
                                  QStringLiteral("pw-carl"), QStringLiteral("raw")),
                 qPrintable(carlRaw_->error()));
    }

    void cleanupTestCase()
    {
        bob_.reset();
        alice_.reset();
        aliceRaw_.reset();
        carlRaw_.reset();
    }

    void firstDeviceOfANewAccount()
    {
        alice_ = std::make_unique<Device>(server_, QStringLiteral("alice"));
        alice_->start();
        QTRY_VERIFY_WITH_TIMEOUT(alice_->bootstrapEnded(), 30000);

        // The new phrase is shown once and kept on this device.
        QVERIFY(alice_->stateKinds() == QList<XmppEventType>{XmppEventType::keyBackupRequired});
        const QString phrase = alice_->states.last().body.value_or(QString());
        QVERIFY2(QRegularExpression(QStringLiteral("^([0-9A-HJKMNP-TV-Z]{4}-){5}[0-9A-HJKMNP-TV-Z]{4}$"))
                     .match(phrase)
                     .hasMatch(),
                 qPrintable(phrase));
        QCOMPARE(await(alice_->keystore->recoveryPhrase(alice())).value_or(QString()), phrase);
        QVERIFY(await(alice_->e2e().isProvisioned()));

        const qint64 device = alice_->deviceId();
        QVERIFY(device > 0 && device <= 2147483647);
        QVERIFY(alice_->e2e().attached());
        const e2e::E2eDeviceList list = publishedList();
        QCOMPARE(list.version, qint64(1));
        QCOMPARE(ridsOf(list.devices), QList<qint64>{device});
        QVERIFY(isSigned(list));
        const std::optional<AccountIdentity> own = await(alice_->db->getAccountIdentity(alice()));
        QVERIFY(own);
        QCOMPARE(own->mskPublic, list.msk);
        QCOMPARE(own->deviceListVersion, qint64(1));
        QCOMPARE(ridsOf(await(alice_->db->getActivePeerDevices(alice()))), QList<qint64>{device});

        const QString bundle = published(e2e::e2eBundleNode(device));
        QVERIFY2(bundle.contains(QStringLiteral("rid=\"%1\"").arg(device)), qPrintable(bundle));
        QCOMPARE(oneTimeKeysOnServer(device), qint64(50));
        firstList_ = published(kDevicesNode);
    }

    void restartKeepsTheDeviceAndMovesTheListOn()
    {
        QVERIFY(alice_);
        const qint64 device = alice_->deviceId();
        const QString msk = publishedList().msk;
        alice_->start();
        QTRY_VERIFY_WITH_TIMEOUT(alice_->bootstrapEnded(), 30000);

        QCOMPARE(alice_->deviceId(), device);
        QVERIFY(alice_->stateKinds().isEmpty()); // no new phrase
        const e2e::E2eDeviceList list = publishedList();
        QCOMPARE(list.version, qint64(2));
        QCOMPARE(list.msk, msk);
        QCOMPARE(ridsOf(list.devices), QList<qint64>{device});
        QVERIFY(isSigned(list));
    }

    void secondDeviceWithTheKeysJoinsTheList()
    {
        QVERIFY(alice_);
        // The master key and the backup key, as a device link leaves them; no phrase.
        Device second(server_, QStringLiteral("alice"));
        for (const QString &kind : {QStringLiteral("msk"), QStringLiteral("bk")}) {
            const QString key = e2e::E2eKeystore::entryKey(alice(), kind);
            QVERIFY2(alice_->secrets->contains(key), qPrintable(key));
            second.secrets->insert(key, alice_->secrets->value(key));
        }
        second.start();
        QTRY_VERIFY_WITH_TIMEOUT(second.bootstrapEnded(), 30000);

        QVERIFY(second.stateKinds().isEmpty());
        QVERIFY(second.deviceId() != alice_->deviceId());
        const e2e::E2eDeviceList list = publishedList();
        QCOMPARE(ridsOf(list.devices), (QList<qint64>{std::min(alice_->deviceId(), second.deviceId()),
                                                      std::max(alice_->deviceId(), second.deviceId())}));
        QCOMPARE(list.version, qint64(3));
        QVERIFY(isSigned(list));
        QCOMPARE(oneTimeKeysOnServer(second.deviceId()), qint64(50));
        secondDevice_ = second.deviceId();
    }

    void secondDeviceWithoutKeysMustBeLinked()
    {
        const QString before = published(kDevicesNode);
        Device stranger(server_, QStringLiteral("alice"));
        stranger.start();
        QTRY_VERIFY_WITH_TIMEOUT(stranger.bootstrapEnded(), 30000);

        QVERIFY(stranger.stateKinds() == QList<XmppEventType>{XmppEventType::e2eNeedsLink});
        QVERIFY(stranger.e2e().needsLink());
        QVERIFY(stranger.e2e().attached());
        QVERIFY(stranger.deviceId() > 0);
        QVERIFY(!await(stranger.e2e().isProvisioned()));
        QCOMPARE(published(kDevicesNode), before);
        QCOMPARE(published(e2e::e2eBundleNode(stranger.deviceId())), QString());
        QCOMPARE(oneTimeKeysOnServer(stranger.deviceId()), qint64(0));
    }

    void anotherAccountTakesTheList()
    {
        bob_ = std::make_unique<Device>(server_, QStringLiteral("bob"));
        bob_->start();
        QTRY_VERIFY_WITH_TIMEOUT(bob_->bootstrapEnded(), 30000);

        E2eDeviceLists &lists = bob_->e2e().deviceLists();
        QCOMPARE(ridsOf(await(lists.sync(alice()))), aliceDevices());
        const std::optional<AccountIdentity> seen = await(bob_->db->getAccountIdentity(alice()));
        QVERIFY(seen);
        QCOMPARE(seen->mskPublic, publishedList().msk);
        QCOMPARE(seen->deviceListVersion, qint64(3));
        QVERIFY(!seen->changedAt);
        QVERIFY(await(lists.safetyNumberFor(alice())));
    }

    void replayedOlderListIsRefused()
    {
        QVERIFY(bob_ && !firstList_.isEmpty());
        QVERIFY(republish(firstList_));
        QCOMPARE(publishedList().version, qint64(1));
        E2eDeviceLists &lists = bob_->e2e().deviceLists();
        QCOMPARE(await(lists.sync(alice())), QList<PeerDevice>());
        await(lists.applyUpdate(alice(), firstList_));
        const std::optional<AccountIdentity> seen = await(bob_->db->getAccountIdentity(alice()));
        QCOMPARE(seen->deviceListVersion, qint64(3));
        QCOMPARE(ridsOf(await(bob_->db->getActivePeerDevices(alice()))), aliceDevices());
    }

    void newMasterKeyIsFlaggedForOthers()
    {
        QVERIFY(alice_ && bob_);
        const QString oldMsk = publishedList().msk;
        alice_->stop();
        // The server lost the sealed account keys: the next bootstrap makes new ones.
        const QString stored =
            QDir(server_.directory()).filePath(QStringLiteral("data/localhost/varnel_e2e_secret_storage/alice.dat"));
        QVERIFY2(QFile::remove(stored), qPrintable(stored));
        alice_->start();
        QTRY_VERIFY_WITH_TIMEOUT(alice_->bootstrapEnded(), 30000);

        const e2e::E2eDeviceList list = publishedList();
        QVERIFY(list.msk != oldMsk);
        QVERIFY(isSigned(list));
        // The old key's devices are gone from the new list; the stored phrase sealed the new keys.
        QCOMPARE(list.version, qint64(1));
        QCOMPARE(ridsOf(list.devices), QList<qint64>{alice_->deviceId()});
        QVERIFY(alice_->stateKinds().isEmpty());

        E2eDeviceLists &lists = bob_->e2e().deviceLists();
        QVERIFY(!await(lists.peerKeyChanged(alice())));
        QCOMPARE(ridsOf(await(lists.sync(alice()))), QList<qint64>{alice_->deviceId()});
        QVERIFY(await(lists.peerKeyChanged(alice())));
        await(lists.verifyContact(alice()));
        QVERIFY(!await(lists.peerKeyChanged(alice())));
    }

    void unreadableSecretStorageDefersTheBootstrap()
    {
        Device dave(server_, QStringLiteral("dave"));
        dave.start();
        // Deferred: the flag is down again, the worker attached, nothing published.
        QTRY_VERIFY_WITH_TIMEOUT(dave.service->isSessionReady() && dave.e2e().attached() &&
                                     !dave.e2e().bootstrapStarted() && !dave.e2e().bootstrapping(),
                                 30000);
        QVERIFY(dave.stateKinds().isEmpty());
        QVERIFY(!await(dave.e2e().isProvisioned()));
        const qint64 device = dave.deviceId();
        const auto unpublished =
            ask(*carlRaw_, QStringLiteral("get"), dave.bare(),
                QStringLiteral("<pubsub xmlns='http://jabber.org/protocol/pubsub'><items node='%1'/></pubsub>")
                    .arg(kDevicesNode));
        QVERIFY(unpublished && !unpublished->selectFirst(u"pubsub/items/item/devices"));

        // A later run completes on the same device.
        dave.start();
        QTRY_VERIFY_WITH_TIMEOUT(dave.bootstrapEnded(), 30000);
        QVERIFY(dave.stateKinds() == QList<XmppEventType>{XmppEventType::keyBackupRequired});
        QCOMPARE(dave.deviceId(), device);
        QVERIFY(await(dave.e2e().isProvisioned()));
        const auto reply =
            ask(*carlRaw_, QStringLiteral("get"), dave.bare(),
                QStringLiteral("<pubsub xmlns='http://jabber.org/protocol/pubsub'><items node='%1'/></pubsub>")
                    .arg(kDevicesNode));
        const sorvo::XmlElement *list = reply ? reply->selectFirst(u"pubsub/items/item/devices") : nullptr;
        QVERIFY2(list, qPrintable(reply ? reply->toString() : QStringLiteral("no reply")));
        QCOMPARE(ridsOf(e2e::parseDeviceListXml(list->toString()).devices), QList<qint64>{device});
    }
};

QTEST_GUILESS_MAIN(TestE2eServiceServer)
#include "test_e2e_service_server.moc"
