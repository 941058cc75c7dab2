// A first sign-in whose encryption bootstrap ends part-way, and the start after it. The program
// can end between any two steps of the bootstrap (the smoke run quits once the window shows, a
// person closes the window, the machine goes down): a secret kept in the key store, a record in
// the store, or a request the server carried out whose answer never came back. The next start
// over the same store and key store must finish the job: the device keeps the identity it
// stored, the account's keys are kept, the device list names it under the account's master key,
// and a peer who writes to it is read.
//
// Each row is an account of its own on one server. A key-store write is cut by a key store that
// keeps the secret and then never answers; a request is cut by a server module that carries it
// out and drops the answer. The service then goes as a dying program's would: nothing of it runs
// on.

#include "service_device.h"
#include "support/server_available.h"

#include "sorvo/async/completion.h"
#include "varnel/e2e/e2e_crypto.h"
#include "varnel/e2e/e2e_key_directory.h"
#include "varnel/e2e/e2e_keystore.h"
#include "varnel/service/e2e/e2e_device_lists.h"

#include <QFile>
#include <QTest>

using namespace varnel;
using namespace varnel::test;

namespace {

constexpr int kWait = 30000;

// Carries out the request of the kind named for the account (below; after `skip` of them), then
// drops its answer and logs "varnel-cut USER": the client never learns that it was done.
const QByteArray kDropAnswerModule = R"(
local cuts = {
	cutget = { type = "get", name = "secret-storage" },
	cutput = { type = "set", name = "secret-storage" },
	cutbundle = { type = "set", name = "pubsub", node = "urn:varnel:e2e:bundle:" },
	cutotks = { type = "set", name = "otk-upload" },
	cutlist = { type = "set", name = "pubsub", node = "urn:varnel:e2e:devices:" },
	cutrestore = { type = "get", name = "backup" },
	-- The second start's upload: the first start finished.
	cutrekeys = { type = "set", name = "otk-upload", skip = 1 },
};
local seen, done = {}, {};
local function cut(event)
	local origin, stanza = event.origin, event.stanza;
	local user = origin and origin.username;
	local wanted = user and cuts[user];
	if not wanted or done[user] or stanza.attr.type ~= wanted.type then return; end
	local child = stanza.tags[1];
	if not child or child.name ~= wanted.name then return; end
	if wanted.node then
		local publish = child:get_child("publish");
		local node = publish and publish.attr.node or "";
		if node:sub(1, #wanted.node) ~= wanted.node then return; end
	end
	seen[user] = (seen[user] or 0) + 1;
	if seen[user] <= (wanted.skip or 0) then return; end
	done[user] = true;
	local id, send = stanza.attr.id, origin.send;
	origin.send = function(reply, ...)
		if reply.name == "iq" and reply.attr.id == id then
			module:log("info", "varnel-cut %s", user);
			return true;
		end
		return send(reply, ...);
	end
end
module:hook("pre-iq/bare", cut, 100);
module:hook("pre-iq/host", cut, 100);
)";

// A key store that keeps the first write of one kind and then never answers it, as a program
// that ended right after the write would; or that fails the first read of one kind.
class CuttingKeystore : public MemoryKeystore {
public:
    using MemoryKeystore::MemoryKeystore;
    QString cutAfter; // "pickle", "phrase", "msk", "bk"; empty: none
    bool cut = false;
    std::shared_ptr<sorvo::Completion<bool>> held = std::make_shared<sorvo::Completion<bool>>();

    QString failReadOf; // a kind whose first read fails, as a locked or slow key store's would
    bool readFailed = false;

protected:
    QCoro::Task<std::optional<QString>> read(QString bareJid, QString kind) override
    {
        if (!readFailed && kind == failReadOf) {
            readFailed = true;
            co_return std::nullopt;
        }
        QCoro::Task<std::optional<QString>> reading = MemoryKeystore::read(std::move(bareJid), std::move(kind));
        co_return co_await std::move(reading);
    }
    QCoro::Task<bool> write(QString bareJid, QString kind, QString value) override
    {
        QCoro::Task<bool> writing = MemoryKeystore::write(bareJid, kind, std::move(value));
        const bool written = co_await std::move(writing);
        if (cut || kind != cutAfter)
            co_return written;
        cut = true;
        const std::shared_ptr<sorvo::Completion<bool>> hold = held;
        co_await *hold;
        co_return written;
    }
};

struct Device : ServiceDevice<> {
    Device(const TestServer &server, const QString &user)
        : ServiceDevice(server, user, QString(), QStringLiteral("pw-"))
    {
        inMemoryKeys = false;
    }
    ~Device() { stopNow(); }

    std::unique_ptr<CuttingKeystore> cutting;

    // A new service with a key store of its own over the device's entries, connected.
    void startWith(const QString &cutAfter)
    {
        stopNow();
        cutting = std::make_unique<CuttingKeystore>(secrets);
        cutting->cutAfter = cutAfter;
        options.keystore = cutting.get();
        start();
        connect();
    }
    // The service goes at once, its requests unanswered; what it left waiting then ends.
    void stopNow()
    {
        release();
        if (cutting) {
            cutting->held->complete(true);
            settle();
        }
        cutting.reset();
    }
    std::optional<DeviceIdentity> identity() { return await(db->getDeviceIdentity(bare())); }
    QList<QString> incoming(const QString &peer)
    {
        QList<QString> bodies;
        for (const ChatMessage &m : messages(peer)) {
            if (!m.isOutgoing)
                bodies.append(m.body);
        }
        return bodies;
    }
};

// Whether the public master key belongs to the seed: signing refuses a mixed-up pair.
bool pairsWith(const QString &mskPub, const QString &msk)
{
    try {
        e2e::signDeviceList({}, mskPub, msk, 1);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace

class TestE2eBootstrapServer : public QObject {
    Q_OBJECT

    TestServer server_;
    std::unique_ptr<Device> bob_;

    bool serverCut(const QString &user) const
    {
        QFile log(server_.logPath());
        return log.open(QIODevice::ReadOnly) && log.readAll().contains(("varnel-cut " + user).toUtf8());
    }

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        logWhenAsked();
        TestServerOptions options =
            serviceServerOptions({"bob", "cutpickle", "cutget", "cutphrase", "cutput", "cutbundle", "cutotks",
                                  "cutlist", "cutmsk", "cutbk", "cutrestore", "cutrekeys", "locked", "kept", "lostmsk"},
                                 QStringLiteral("pw-"));
        // A device's newest keys only, so that a peer's claim takes one of the last upload's.
        options.hostSettings += QStringLiteral("varnel_e2e_otk_device_max = 50");
        options.extraModules += QStringLiteral("drop_answer");
        options.testModules.insert(QStringLiteral("drop_answer"), kDropAnswerModule);
        QVERIFY2(server_.start(options), qPrintable(server_.errorString()));
        bob_ = std::make_unique<Device>(server_, QStringLiteral("bob"));
        bob_->startWith(QString());
        QTRY_VERIFY_WITH_TIMEOUT(bob_->encryptionUp(), kWait);
    }

    void cleanupTestCase() { bob_.reset(); }

    void startAgainFinishesTheBootstrap_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("keyCut"); // the key-store write after which the program ends
        // The program ends right after...
        QTest::newRow("the pickle key is kept") << QStringLiteral("cutpickle") << QStringLiteral("pickle");
        QTest::newRow("the device identity is stored") << QStringLiteral("cutget") << QString();
        QTest::newRow("a new recovery phrase is kept") << QStringLiteral("cutphrase") << QStringLiteral("phrase");
        QTest::newRow("the sealed keys reach the server") << QStringLiteral("cutput") << QString();
        QTest::newRow("the bundle is published") << QStringLiteral("cutbundle") << QString();
        QTest::newRow("the one-time keys are uploaded") << QStringLiteral("cutotks") << QString();
        QTest::newRow("the device list is published") << QStringLiteral("cutlist") << QString();
        QTest::newRow("the master key is kept") << QStringLiteral("cutmsk") << QStringLiteral("msk");
        QTest::newRow("the backup key is kept") << QStringLiteral("cutbk") << QStringLiteral("bk");
        QTest::newRow("the history restore is asked for") << QStringLiteral("cutrestore") << QString();
    }

    void startAgainFinishesTheBootstrap()
    {
        QFETCH(QString, user);
        QFETCH(QString, keyCut);
        Device device(server_, user);

        device.startWith(keyCut);
        if (keyCut.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(serverCut(user), kWait);
        else
            QTRY_VERIFY_WITH_TIMEOUT(device.cutting->cut, kWait);
        const std::optional<DeviceIdentity> before = device.identity();
        device.stopNow();
        // A peer writes while the device is away: to its device when the list named it already,
        // else the message waits on the peer's side for the device to appear.
        const QString early = QStringLiteral("early %1").arg(user);
        await(bob_->service->sendMessage(device.bare(), early));

        device.startWith(QString());
        QTRY_VERIFY_WITH_TIMEOUT(device.bootstrapEnded(), kWait);
        QVERIFY(device.e2e().attached());
        QVERIFY(!device.e2e().needsLink());

        // The device identity is stored, and one stored before the end is the one kept.
        const std::optional<DeviceIdentity> identity = device.identity();
        QVERIFY(identity);
        if (before)
            QCOMPARE(identity->deviceId, before->deviceId);
        QCOMPARE(device.e2e().deviceId().value_or(0), identity->deviceId);

        // The account's keys are on this device and sealed on the server under the phrase kept here.
        const QString msk = device.secret(QStringLiteral("msk"));
        QVERIFY(!msk.isEmpty());
        QVERIFY(!device.secret(QStringLiteral("bk")).isEmpty());
        QVERIFY(await(device.e2e().isProvisioned()));

        // The published list names this device under that master key, signed.
        const std::optional<QString> published = await(device.e2e().deviceLists().fetch(device.bare()));
        QVERIFY(published && !published->isEmpty());
        const e2e::E2eDeviceList list = e2e::parseDeviceListXml(*published);
        QVERIFY(e2e::verifyDeviceList(list.devices, list.msk, list.signature, list.version));
        QVERIFY(std::any_of(list.devices.begin(), list.devices.end(),
                            [&](const e2e::E2eDeviceEntry &entry) { return entry.rid == identity->deviceId; }));
        const std::optional<AccountIdentity> own = await(device.db->getAccountIdentity(device.bare()));
        QVERIFY(own);
        QCOMPARE(own->mskPublic, list.msk);
        QVERIFY2(pairsWith(list.msk, msk), "the published list is not under the kept master key");

        // A peer who writes now reaches this device, and what it wrote is read here.
        QTRY_VERIFY_WITH_TIMEOUT(bob_->seesDevices(device.bare(), 1), kWait);
        const QString text = QStringLiteral("hello %1").arg(user);
        await(bob_->service->sendMessage(device.bare(), text));
        QTRY_VERIFY_WITH_TIMEOUT(device.incoming(bob_->bare()).contains(text), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(device.incoming(bob_->bare()).contains(early), kWait);
    }

    // A start after a finished one takes the account keys this device kept: the recovery phrase is
    // stretched (32 MiB of Argon2id) only when they are gone, as for a device joining with it.
    void startAgainStretchesThePhraseOnlyWithoutKeptKeys_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("lost"); // the secret gone before the second start
        QTest::addColumn<int>("stretches");
        QTest::newRow("the keys are kept") << QStringLiteral("kept") << QString() << 0;
        QTest::newRow("the master key is gone") << QStringLiteral("lostmsk") << QStringLiteral("msk") << 1;
    }

    void startAgainStretchesThePhraseOnlyWithoutKeptKeys()
    {
        QFETCH(QString, user);
        QFETCH(QString, lost);
        QFETCH(int, stretches);
        Device device(server_, user);
        device.startWith(QString());
        QTRY_VERIFY_WITH_TIMEOUT(device.encryptionUp(), kWait);
        // The first start made the account keys and sealed them under a new phrase.
        QCOMPARE(device.e2e().phraseStretches(), 1);
        const QString msk = device.secret(QStringLiteral("msk"));
        device.stopNow();
        if (!lost.isEmpty())
            device.secrets->remove(e2e::E2eKeystore::entryKey(device.bare(), lost));

        device.startWith(QString());
        QTRY_VERIFY_WITH_TIMEOUT(device.bootstrapEnded(), kWait);
        QVERIFY(device.e2e().attached());
        QVERIFY(!device.e2e().needsLink());
        QCOMPARE(device.e2e().phraseStretches(), stretches);
        QCOMPARE(device.secret(QStringLiteral("msk")), msk);
        QVERIFY(await(device.e2e().isProvisioned()));

        // A peer's message still opens here.
        QTRY_VERIFY_WITH_TIMEOUT(bob_->seesDevices(device.bare(), 1), kWait);
        const QString text = QStringLiteral("after the second start, %1").arg(user);
        await(bob_->service->sendMessage(device.bare(), text));
        QTRY_VERIFY_WITH_TIMEOUT(device.incoming(bob_->bare()).contains(text), kWait);
    }

    // A device that has published before starts again and ends once its new one-time keys are on
    // the server: a peer may claim one of them before the device runs again, and what the peer
    // then writes must still open.
    void keysOnTheServerStayReadable()
    {
        Device device(server_, QStringLiteral("cutrekeys"));
        device.startWith(QString());
        QTRY_VERIFY_WITH_TIMEOUT(device.encryptionUp(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(bob_->seesDevices(device.bare(), 1), kWait);
        device.stopNow();

        device.startWith(QString());
        QTRY_VERIFY_WITH_TIMEOUT(serverCut(device.user), kWait);
        device.stopNow();

        // The server keeps only the keys of that last upload.
        const QString text = QStringLiteral("written while the device was away");
        const ChatMessage sent = await(bob_->service->sendMessage(device.bare(), text));
        QTRY_VERIFY_WITH_TIMEOUT(bob_->status(sent.localId) >= 1, kWait); // on the server

        device.startWith(QString());
        QTRY_VERIFY_WITH_TIMEOUT(device.bootstrapEnded(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(device.incoming(bob_->bare()).contains(text), kWait);
    }

    // A start whose key store gives no pickle key (locked, or too slow to answer) while the store
    // holds the device: nothing is made or kept over the key, and a later start opens the device.
    void unreadablePickleKeyKeepsTheDevice()
    {
        Device device(server_, QStringLiteral("locked"));
        device.startWith(QString());
        QTRY_VERIFY_WITH_TIMEOUT(device.encryptionUp(), kWait);
        const qint64 deviceId = device.identity()->deviceId;
        const QString pickleKey = device.secret(QStringLiteral("pickle"));
        QVERIFY(!pickleKey.isEmpty());
        device.stopNow();

        device.release();
        device.cutting = std::make_unique<CuttingKeystore>(device.secrets);
        device.cutting->failReadOf = QStringLiteral("pickle");
        device.options.keystore = device.cutting.get();
        device.start();
        device.connect();
        QTRY_VERIFY_WITH_TIMEOUT(device.cutting->readFailed && !device.e2e().bootstrapRunning(), kWait);
        QCOMPARE(device.secret(QStringLiteral("pickle")), pickleKey);
        QCOMPARE(device.identity()->deviceId, deviceId);
        device.stopNow();

        device.startWith(QString());
        QTRY_VERIFY_WITH_TIMEOUT(device.encryptionUp(), kWait);
        QCOMPARE(device.e2e().deviceId().value_or(0), deviceId);
        QTRY_VERIFY_WITH_TIMEOUT(bob_->seesDevices(device.bare(), 1), kWait);
        const QString text = QStringLiteral("still the same device");
        await(bob_->service->sendMessage(device.bare(), text));
        QTRY_VERIFY_WITH_TIMEOUT(device.incoming(bob_->bare()).contains(text), kWait);
    }
};

QTEST_GUILESS_MAIN(TestE2eBootstrapServer)
#include "test_e2e_bootstrap_server.moc"
