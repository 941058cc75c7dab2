// Joining a second device of an account through a throwaway Prosody with the product's modules.
// Each device is a real XmppService with its own store, an in-memory key store and the real
// encryption worker. Whichever device shows the QR code, the new one ends up with the account
// keys, in the account's device list, and reading the history: a message from before the link
// (from the history that came with it) and one sent after it. Someone else signed in to the
// account who answers a shown offer gets a payload that does not open without the QR code.

#include "raw_xmpp_session.h"
#include "service_device.h"
#include "support/server_available.h"

#include "varnel/service/e2e/e2e_link_state.h"

#include "varnel/e2e/e2e_backup.h"
#include "varnel/e2e/e2e_backup_client.h"
#include "varnel/e2e/e2e_crypto.h"
#include "varnel/e2e/e2e_errors.h"
#include "varnel/e2e/e2e_keystore.h"
#include "varnel/e2e/e2e_linking.h"

#include <QTest>

using namespace varnel;
using namespace varnel::test;

namespace {

constexpr std::chrono::milliseconds kWait{30000};

// The history backups of two accounts go astray, except what their "raw" sessions store: carol's
// uploads are acknowledged and dropped (the server keeps serving what it had), dave's refused.
const QByteArray kLosingBackups = R"(
local st = require "util.stanza";
local function lose(event)
	local origin = event.origin;
	if origin.resource == "raw" then return; end
	if origin.username == "carol" then
		origin.send(st.reply(event.stanza));
		return true;
	end
	if origin.username == "dave" then
		origin.send(st.error_reply(event.stanza, "wait", "internal-server-error"));
		return true;
	end
end
module:hook("iq-set/bare/urn:varnel:e2e:0:backup", lose, 10);
module:hook("iq-set/bare/urn:varnel:e2e:0:backup-chunk", lose, 10);
)";

// One installation of the client; it records the link progress it shows.
struct Device : ServiceDevice<> {
    QList<E2eLinkProgress> progress;

    Device(const TestServer &testServer, QString name, QString res)
        : ServiceDevice(testServer, std::move(name), std::move(res), QStringLiteral("pw-"))
    {
        start();
        QObject::connect(&service->linkProgress(), &E2eLinkProgressNotifier::changed, service.get(),
                         [this] { progress.append(service->linkProgress().value()); });
        connect();
    }
    ~Device() { stop(); }

    bool bootstrapEnded() const { return encryptionUp(); }
    // The last link this device took part in ended, one way or the other.
    bool linkEnded() const
    {
        return !progress.isEmpty() &&
               (progress.last().phase == E2eLinkPhase::done || progress.last().phase == E2eLinkPhase::failed);
    }
    bool sawState(XmppEventType type) const
    {
        return std::any_of(states.begin(), states.end(), [type](const XmppEvent &e) { return e.type == type; });
    }
    // The readable incoming message with this body, if stored.
    bool reads(const QString &peer, const QString &body)
    {
        const QList<ChatMessage> stored = messages(peer);
        return std::any_of(stored.begin(), stored.end(), [&](const ChatMessage &m) {
            return !m.isOutgoing && m.body == body && m.decryptState == QLatin1String("ok");
        });
    }
    // The peer's active devices as this device's store knows them after asking the directory.
    QList<qint64> devicesOf(const QString &peer)
    {
        await(e2e().ensurePeerDevices(peer));
        QList<qint64> ids;
        for (const PeerDevice &device : await(db->getActivePeerDevices(peer)))
            ids.append(device.deviceId);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
};

E2eLinkProgress phase(E2eLinkPhase value)
{
    return E2eLinkProgress{value, 0, 0, E2eLinkFailure::none};
}

// As a scanner reads it: through the QR text.
e2e::LinkingOffer scan(const std::optional<e2e::LinkingOffer> &shown)
{
    return e2e::LinkingOffer::fromQrPayload(shown.value_or(e2e::LinkingOffer()).toQrPayload());
}

} // namespace

class TestE2eLinkServer : public QObject {
    Q_OBJECT

    TestServer server_;
    std::unique_ptr<Device> desk_; // alice's device with the account keys
    std::unique_ptr<Device> bob_;
    QList<qint64> aliceDevices_;
    int joined_ = 0;

    // A new device of the account, up and waiting to be linked.
    std::unique_ptr<Device> newDevice(const QString &user = QStringLiteral("alice"))
    {
        auto device = std::make_unique<Device>(server_, user, QStringLiteral("new%1").arg(++joined_));
        if (!waitUntil([&] { return device->bootstrapEnded(); }, kWait) || !device->e2e().needsLink())
            return nullptr;
        return device;
    }

    // bob writes to alice; the desk reads it.
    bool bobWrites(const QString &body)
    {
        await(bob_->service->sendMessage(desk_->bare(), body));
        return waitUntil([&] { return desk_->reads(bob_->bare(), body); }, kWait);
    }

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        logWhenAsked();
        TestServerOptions options =
            serviceServerOptions({"alice", "bob", "carol", "dave", "erin"}, QStringLiteral("pw-"));
        options.extraModules += QStringLiteral("losing_backups");
        options.testModules.insert(QStringLiteral("losing_backups"), kLosingBackups);
        QVERIFY2(server_.start(options), qPrintable(server_.errorString()));

        desk_ = std::make_unique<Device>(server_, QStringLiteral("alice"), QStringLiteral("desk"));
        bob_ = std::make_unique<Device>(server_, QStringLiteral("bob"), QStringLiteral("desk"));
        QVERIFY(waitUntil([&] { return desk_->bootstrapEnded() && bob_->bootstrapEnded(); }, kWait));
        QVERIFY(!desk_->e2e().needsLink() && !bob_->e2e().needsLink());
        aliceDevices_ = {desk_->e2e().deviceId().value_or(0)};
        QVERIFY(waitUntil([&] { return bob_->devicesOf(desk_->bare()) == aliceDevices_; }, kWait));
    }

    void cleanupTestCase()
    {
        bob_.reset();
        desk_.reset();
    }

    void linkingJoinsTheNewDevice_data()
    {
        QTest::addColumn<bool>("newDeviceShows");
        QTest::newRow("the new device shows the offer") << true;
        QTest::newRow("the device with the keys shows the offer") << false;
    }

    void linkingJoinsTheNewDevice()
    {
        QFETCH(bool, newDeviceShows);
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        const QString before = QStringLiteral("before the link: ") + tag;
        QVERIFY(bobWrites(before));
        std::unique_ptr<Device> fresh = newDevice();
        QVERIFY(fresh);
        QVERIFY(fresh->secret(QStringLiteral("msk")).isEmpty());

        if (newDeviceShows) {
            const e2e::LinkingOffer offer = scan(await(fresh->service->startDeviceLink()));
            QCOMPARE(offer.rid, fresh->e2e().deviceId().value_or(0));
            desk_->progress.clear();
            QVERIFY(await(desk_->service->completeDeviceLink(offer, e2e::newLinkingEphemeral())));
        } else {
            const e2e::LinkingOffer offer = scan(await(desk_->service->startDeviceLink()));
            QCOMPARE(offer.rid, desk_->e2e().deviceId().value_or(0));
            desk_->progress.clear();
            QVERIFY(await(fresh->service->requestDeviceLink(offer, e2e::newLinkingEphemeral())));
        }
        QVERIFY(waitUntil([&] { return fresh->linkEnded() && desk_->linkEnded(); }, kWait));

        // The stages each side showed, in order (the small history goes up in one piece).
        QCOMPARE(desk_->progress, (QList<E2eLinkProgress>{phase(E2eLinkPhase::preparing), phase(E2eLinkPhase::done)}));
        QCOMPARE(fresh->progress, (QList<E2eLinkProgress>{phase(E2eLinkPhase::restoring), phase(E2eLinkPhase::done)}));
        QVERIFY(waitUntil([&] { return fresh->sawState(XmppEventType::e2eLinked); }, kWait));
        QVERIFY(!fresh->e2e().needsLink());

        // The account keys, and a device list that names the new device, signed under them.
        for (const QString &kind : {QStringLiteral("msk"), QStringLiteral("bk")}) {
            QVERIFY(!fresh->secret(kind).isEmpty());
            QCOMPARE(fresh->secret(kind), desk_->secret(kind));
        }
        aliceDevices_.append(fresh->e2e().deviceId().value_or(0));
        std::sort(aliceDevices_.begin(), aliceDevices_.end());
        QVERIFY(waitUntil([&] { return bob_->devicesOf(desk_->bare()) == aliceDevices_; }, kWait));

        // The history came along, and what bob writes now reaches the new device too.
        QVERIFY(waitUntil([&] { return fresh->reads(bob_->bare(), before); }, kWait));
        const QString after = QStringLiteral("after the link: ") + tag;
        QVERIFY(bobWrites(after));
        QVERIFY(waitUntil([&] { return fresh->reads(bob_->bare(), after); }, kWait));
    }

    // A history past the 4,000,000 bytes a backup once could hold comes along whole, not only the
    // newest messages that travel with the keys.
    void aLongHistoryComesAlongWhole()
    {
        Device desk(server_, QStringLiteral("erin"), QStringLiteral("desk"));
        QVERIFY(waitUntil([&] { return desk.bootstrapEnded(); }, kWait));
        constexpr int kMessages = 8000;
        constexpr int kPeers = 40;
        QList<ArchiveUpsert> rows;
        for (int i = 0; i < kMessages; ++i) {
            ChatMessage message;
            message.chatJid = QStringLiteral("peer%1@example.org").arg(i % kPeers);
            message.localId = QStringLiteral("long-%1").arg(i);
            message.stanzaId = message.localId;
            message.fromJid = message.chatJid;
            message.toJid = desk.bare();
            message.body = QStringLiteral("Message %1 of a long history, with a few words more to read").arg(i);
            message.timestamp = 1700000000000 + qint64(i) * 1000;
            message.deliveryStatus = DeliveryStatus::kSent;
            rows.append({message, 0});
        }
        await(desk.db->upsertArchiveBatch(rows));

        std::unique_ptr<Device> fresh = newDevice(QStringLiteral("erin"));
        QVERIFY(fresh);
        const e2e::LinkingOffer offer = scan(await(fresh->service->startDeviceLink()));
        QVERIFY(await(desk.service->completeDeviceLink(offer, e2e::newLinkingEphemeral())));
        QVERIFY(waitUntil([&] { return fresh->linkEnded() && desk.linkEnded(); }, kWait));
        QCOMPARE(desk.progress.last(), phase(E2eLinkPhase::done));
        QCOMPARE(fresh->progress.last(), phase(E2eLinkPhase::done));
        qint64 restored = 0;
        for (int peer = 0; peer < kPeers; ++peer)
            restored += await(fresh->db->messageCount(QStringLiteral("peer%1@example.org").arg(peer)));
        QCOMPARE(restored, qint64(kMessages));
    }

    // The keys came, so the device is joined; only the history fell short, and the progress says
    // why.
    void aLinkWithoutItsHistoryStillJoins_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("failure");
        QTest::newRow("the server serves an older backup than the one sealed") << "carol" << int(E2eLinkFailure::stale);
        QTest::newRow("the server holds no backup") << "dave" << int(E2eLinkFailure::noBackup);
    }

    void aLinkWithoutItsHistoryStillJoins()
    {
        QFETCH(QString, user);
        QFETCH(int, failure);
        Device desk(server_, user, QStringLiteral("desk"));
        QVERIFY(waitUntil([&] { return desk.bootstrapEnded(); }, kWait));
        QVERIFY(!desk.e2e().needsLink());
        if (user == QLatin1String("carol")) {
            // A first backup, stored before the uploads start to go astray.
            RawXmppSession raw;
            QVERIFY2(raw.signIn(server_.httpPort(), server_.domain(), user, QStringLiteral("pw-") + user,
                                QStringLiteral("raw")),
                     qPrintable(raw.error()));
            const QString blob =
                e2e::sealBackupSync(desk.secret(QStringLiteral("bk")), await(desk.db->exportBackupJson()), 1);
            const QString id = RawXmppSession::newId();
            const std::optional<sorvo::XmlElement> stored = raw.request(e2e::backupPutIq(blob, id, desk.bare(), 1), id);
            QVERIFY(stored && stored->attributeValue(u"type") == QLatin1String("result"));
        }
        std::unique_ptr<Device> fresh = newDevice(user);
        QVERIFY(fresh);

        const e2e::LinkingOffer offer = scan(await(fresh->service->startDeviceLink()));
        QVERIFY(await(desk.service->completeDeviceLink(offer, e2e::newLinkingEphemeral())));
        QVERIFY(waitUntil([&] { return fresh->linkEnded(); }, kWait));
        QCOMPARE(fresh->progress,
                 (QList<E2eLinkProgress>{phase(E2eLinkPhase::restoring),
                                         E2eLinkProgress{E2eLinkPhase::failed, 0, 0, E2eLinkFailure(failure)}}));
        QVERIFY(waitUntil([&] { return fresh->sawState(XmppEventType::e2eLinked); }, kWait));
        QVERIFY(!fresh->e2e().needsLink());
        QCOMPARE(fresh->secret(QStringLiteral("msk")), desk.secret(QStringLiteral("msk")));
        QCOMPARE(fresh->secret(QStringLiteral("bk")), desk.secret(QStringLiteral("bk")));
        QList<qint64> both{desk.e2e().deviceId().value_or(0), fresh->e2e().deviceId().value_or(0)};
        std::sort(both.begin(), both.end());
        QVERIFY(waitUntil([&] { return bob_->devicesOf(desk.bare()) == both; }, kWait));
    }

    void aForgedRequestGetsNothingItCanOpen()
    {
        RawXmppSession forger;
        QVERIFY2(forger.signIn(server_.httpPort(), server_.domain(), QStringLiteral("alice"),
                               QStringLiteral("pw-alice"), QStringLiteral("forger")),
                 qPrintable(forger.error()));
        const e2e::LinkingOffer shown = scan(await(desk_->service->startDeviceLink()));
        desk_->progress.clear();

        // Someone else signed in to the account answers the offer with a key of their own.
        const e2e::LinkingEphemeral forged = e2e::newLinkingEphemeral();
        constexpr qint64 kForgedDevice = 777;
        forger.sendText(e2e::deviceLinkRequestMessage(desk_->bare(), RawXmppSession::newId(), shown.rid, kForgedDevice,
                                                      e2e::crypto::toBase64(forged.keyPair.publicKey)));
        std::optional<sorvo::XmlElement> answer;
        QVERIFY(forger.waitFor(
            [&] {
                for (const sorvo::XmlElement &stanza : forger.received()) {
                    const std::optional<e2e::DeviceLink> link = e2e::parseDeviceLink(stanza);
                    if (link && link->rid == kForgedDevice)
                        answer = stanza;
                }
                return answer.has_value();
            },
            int(kWait.count())));
        const e2e::DeviceLink link = *e2e::parseDeviceLink(*answer);
        QVERIFY2(!answer->toString().contains(QLatin1String("secret=")), qPrintable(answer->toString()));
        QVERIFY2(!answer->toString().contains(shown.s), qPrintable(answer->toString()));

        // Nothing the forger holds opens it: not its own salt, not the sender's key.
        const QString ownSalt = e2e::crypto::toBase64(forged.salt);
        QVERIFY_THROWS_EXCEPTION(
            e2e::E2eAuthError,
            e2e::openLinkingPayloadSync(e2e::deriveLinkingChannelKey(forged, ownSalt, link.eph), link.sealed));
        // The QR code's salt is the one piece missing.
        const e2e::E2eLinkPayload opened =
            e2e::openLinkingPayloadSync(e2e::deriveLinkingChannelKey(forged, shown.s, link.eph), link.sealed);
        QCOMPARE(opened.backupKeyB64, desk_->secret(QStringLiteral("bk")));
        QCOMPARE(desk_->progress, (QList<E2eLinkProgress>{phase(E2eLinkPhase::preparing), phase(E2eLinkPhase::done)}));

        // The offer served its one link; the real device joins with the next one.
        std::unique_ptr<Device> fresh = newDevice();
        QVERIFY(fresh);
        const e2e::LinkingOffer again = scan(await(desk_->service->startDeviceLink()));
        QVERIFY(await(fresh->service->requestDeviceLink(again, e2e::newLinkingEphemeral())));
        QVERIFY(waitUntil([&] { return fresh->linkEnded(); }, kWait));
        QCOMPARE(fresh->progress, (QList<E2eLinkProgress>{phase(E2eLinkPhase::restoring), phase(E2eLinkPhase::done)}));
        QCOMPARE(desk_->progress, (QList<E2eLinkProgress>{phase(E2eLinkPhase::preparing), phase(E2eLinkPhase::done),
                                                          phase(E2eLinkPhase::idle), phase(E2eLinkPhase::preparing),
                                                          phase(E2eLinkPhase::done)}));
        QCOMPARE(fresh->secret(QStringLiteral("msk")), desk_->secret(QStringLiteral("msk")));
    }
};

QTEST_GUILESS_MAIN(TestE2eLinkServer)
#include "test_e2e_link_server.moc"
