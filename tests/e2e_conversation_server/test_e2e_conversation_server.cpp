// People talking end-to-end encrypted through a throwaway Prosody with the product's modules. Each
// device is a real XmppService with its own store, encryption worker and key store: what one of
// them sends must reach every other device of both accounts decrypted exactly once, receipts
// and read markers must come back the same way, and what a peer forges must change nothing.

#include "service_device.h"
#include "support/manual_clock.h"

#include "sorvo/client/sorvo.h"
#include "sorvo/handler/events.h"
#include "sorvo/native/transport_ffi.h"
#include "sorvo/stanza/message.h"
#include "varnel/e2e/e2e_envelope.h"
#include "varnel/e2e/e2e_inbox_drain.h"
#include "varnel/service/archive_sync.h"
#include "varnel/service/deletion_sync.h"
#include "varnel/service/e2e_device_lists.h"
#include "varnel/store/sqlite_db.h"

#include "sorvo/log/log.h"

#include <QDateTime>

#include <QTest>
#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <vector>

using namespace varnel;
using namespace varnel::test;

namespace {

constexpr int kWait = 20000;

// One device of an account: a store and a key store that survive restarts of its service.
struct Device : ServiceDevice<CountingService> {
    std::chrono::milliseconds drainDelay = E2eManager::kDrainDelay;

    // clock: the service's timers (the drain's pause among them); null: the system clock.
    Device(const TestServer &testServer, QString name, QString res, sorvo::Clock *clock = nullptr)
        : ServiceDevice(testServer, std::move(name), std::move(res))
    {
        options.clock = clock;
        start();
    }

    void start()
    {
        options.e2eDrainDelay = drainDelay;
        ServiceDevice::start();
    }

    // Connected, caught up, and the encryption layer is up with its keys published.
    bool ready() const { return encryptionUp() && service->catchUps >= 1; }

    // Oldest first, as the conversation reads.
    QStringList bodies(const QString &peer)
    {
        QStringList out;
        for (const ChatMessage &m : messages(peer))
            out.prepend((m.isOutgoing ? QStringLiteral("out:") : QStringLiteral("in:")) + m.body);
        return out;
    }
};

// Ends the stream of the account named by "e2e_test_cut_user" the moment the server has answered
// its first key claim for a device of "e2e_test_cut_peer": the reply goes out, the close element
// right behind it, so the claiming client learns that its stream ended while it still encrypts.
const QByteArray kCutAfterClaimModule = R"(
local user = module:get_option_string("e2e_test_cut_user");
local peer = module:get_option_string("e2e_test_cut_peer");
local done = false;
module:hook("iq-get/host/urn:varnel:e2e:0:otk-claim", function(event)
    local origin = event.origin;
    if done or origin.username ~= user then return; end
    local wanted = false;
    for device in event.stanza.tags[1]:childtags("device") do
        if device.attr.jid == peer then wanted = true; end
    end
    if not wanted then return; end
    done = true;
    local send = origin.send;
    origin.send = function(stanza)
        origin.send = send;
        send(stanza);
        origin:close();
        return true;
    end
end, 10);
)";

// Ends the stream of the account named by "e2e_test_drop_user" when the server receives its first
// encrypted message: the message goes nowhere (or on to its addressee with "e2e_test_drop_delivers")
// and the closing acknowledgement leaves it out, so the client holds it unacknowledged and cannot
// resume that stream.
const QByteArray kDropFirstMessageModule = R"(
local user = module:get_option_string("e2e_test_drop_user");
local delivers = module:get_option_boolean("e2e_test_drop_delivers", false);
local done = false;
module:hook("pre-message/bare", function(event)
    local origin, stanza = event.origin, event.stanza;
    if done or not origin or origin.username ~= user or not stanza:get_child("encrypted", "urn:varnel:e2e:0") then
        return;
    end
    done = true;
    if origin.handled_stanza_count then
        origin.handled_stanza_count = origin.handled_stanza_count - 1;
    end
    origin:close();
    if not delivers then return true; end
end, 1000);
)";

// Keeps back the end of the first archive page that the account named by "e2e_test_hold_user"
// asks for after another page: its results go out, the fin never does, so the client holds
// them waiting to ask for the next page. Once the client has acknowledged every stanza sent, the
// log says so.
const QByteArray kHoldPageEndModule = R"(
local rsm = require "util.rsm";
local user = module:get_option_string("e2e_test_hold_user");
local done = false;
module:hook("iq-set/self/urn:xmpp:mam:2:query", function(event)
    local origin, stanza = event.origin, event.stanza;
    if done or origin.username ~= user then return; end
    local set = rsm.get(stanza.tags[1]);
    if not (set and type(set.after) == "string") then return; end
    done = true;
    local send = origin.send;
    origin.send = function(reply)
        if reply.name ~= "iq" or reply.attr.id ~= stanza.attr.id then return send(reply); end
        origin.send = send;
        module:log("info", "Kept back the end of a page");
        module:add_timer(0.02, function()
            local queue = origin.outgoing_stanza_queue;
            if queue and queue:count_unacked() == 0 then
                module:log("info", "Every result of the page was acknowledged");
                return nil;
            end
            return 0.02;
        end);
        return true;
    end
end, 10);
)";

// Fails the second secret-storage read of the account named by "e2e_test_flaky_user", as a
// server in trouble would answer it: its first start goes through, its restart is deferred.
const QByteArray kSecondSecretReadFailsModule = R"(
local st = require "util.stanza";
local user = module:get_option_string("e2e_test_flaky_user");
local reads = 0;
module:hook("iq-get/bare/urn:varnel:e2e:0:secret-storage", function(event)
    if event.origin.username ~= user then return; end
    reads = reads + 1;
    if reads ~= 2 then return; end
    event.origin.send(st.error_reply(event.stanza, "wait", "internal-server-error"));
    return true;
end, 10);
)";

// Holds the encryption bootstrap back until the session's outbox flush has tried the given
// number of encrypted deliveries without it, as a slow start of the encryption worker would.
class LateBootstrapService : public CountingService {
public:
    using CountingService::CountingService;
    int refusalsBeforeBootstrap = 0;

protected:
    void startEncryptionBootstrap() override
    {
        if (refusalsBeforeBootstrap > 0)
            held_ = true;
        else
            CountingService::startEncryptionBootstrap();
    }
    QCoro::Task<DeliveryAttempt> deliverE2eOnce(QString peer, ChatMessage message) override
    {
        const sorvo::OwnerGuard guard = ownerGuard();
        QCoro::Task<DeliveryAttempt> delivering = CountingService::deliverE2eOnce(std::move(peer), std::move(message));
        const DeliveryAttempt attempt = co_await std::move(delivering);
        if (guard && held_ && attempt == DeliveryAttempt::notWritten && --refusalsBeforeBootstrap == 0) {
            held_ = false;
            CountingService::startEncryptionBootstrap();
        }
        co_return attempt;
    }

private:
    bool held_ = false;
};

ChatMessage send(Device &from, const Device &to, const QString &body)
{
    return await(from.service->sendMessage(to.bare(), body));
}

// Both connected, caught up, and each knows the other's device.
bool meet(Device &alice, Device &bob)
{
    alice.connect();
    bob.connect();
    return QTest::qWaitFor([&] { return alice.ready() && bob.ready(); }, kWait) &&
           QTest::qWaitFor([&] { return alice.seesDevices(bob.bare(), 1) && bob.seesDevices(alice.bare(), 1); }, kWait);
}

// alice writes `first` and bob answers, so both hold a session past its first prekey message.
bool talkOnce(Device &alice, Device &bob, const QString &first)
{
    send(alice, bob, first);
    if (!QTest::qWaitFor([&] { return bob.bodies(alice.bare()).contains(QStringLiteral("in:") + first); }, kWait))
        return false;
    send(bob, alice, QStringLiteral("ack"));
    return QTest::qWaitFor([&] { return alice.bodies(bob.bare()).contains(QStringLiteral("in:ack")); }, kWait);
}

// The ids of the sessions that `device` has stored with `peer`.
QStringList sessionIdsWith(Device &device, const QString &peer)
{
    QStringList ids;
    for (const OlmSession &session : await(device.db->getAllOlmSessions())) {
        if (session.bareJid == peer)
            ids.append(session.sessionId);
    }
    return ids;
}

// Leaves every stored session of the stopped `device` with `peer` unreadable, as a damaged store
// would: the next start restores none of them.
void breakSessionsWith(Device &device, const QString &peer)
{
    for (OlmSession session : await(device.db->getAllOlmSessions())) {
        if (session.bareJid != peer)
            continue;
        session.sessionPickleEnc = QStringLiteral("not a pickle");
        await(device.db->saveOlmSession(session));
    }
}

// A server of its own that keeps no offline store: what an account missed waits in its archive
// alone, kept in SQLite as the product's server keeps it.
TestServerOptions archiveOnlyOptions(const QString &alice, const QString &bob)
{
    TestServerOptions options = serviceServerOptions({alice, bob});
    options.archiveStorage = TestArchiveStorage::sqlite;
    options.disabledModules.append(QStringLiteral("offline"));
    return options;
}

} // namespace

class TestE2eConversationServer : public QObject {
    Q_OBJECT

    TestServer server_;

private slots:
    void initTestCase()
    {
        if (!TestServer::isAvailable())
            QSKIP("Prosody is not installed");
        logWhenAsked();
        TestServerOptions options = serviceServerOptions(
            {"alice", "bob",  "carol", "dave",  "erin", "frank", "gina", "hank", "ivan", "judy", "kate",
             "liam",  "mona", "nick",  "oscar", "pia",  "quin",  "rhea", "sam",  "tina", "uma",  "vic"});
        options.testModules.insert(QStringLiteral("e2e_test_cut"), kCutAfterClaimModule);
        options.extraModules.append(QStringLiteral("e2e_test_cut"));
        options.globalSettings.append(QStringLiteral("e2e_test_cut_user = \"mona\""));
        options.globalSettings.append(QStringLiteral("e2e_test_cut_peer = \"nick@localhost\""));
        QVERIFY2(server_.start(options), qPrintable(server_.errorString()));
    }

    // mona's stream ends while her first message to nick is still being encrypted (right after
    // the key claim). The message must not count as sent on a stream that is gone: it stays in
    // the outbox, goes out on the next session, and reaches nick once.
    void messageFinishedAfterTheStreamEndedGoesOutOnTheNextOne()
    {
        Device mona(server_, QStringLiteral("mona"), QStringLiteral("desk"));
        Device nick(server_, QStringLiteral("nick"), QStringLiteral("desk"));
        mona.connect();
        nick.connect();
        QTRY_VERIFY_WITH_TIMEOUT(mona.ready() && nick.ready(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(mona.seesDevices(nick.bare(), 1), kWait);
        mona.states.clear();

        const ChatMessage sent = send(mona, nick, QStringLiteral("across the cut"));
        // The cut happened: mona's session ended and came back.
        QTRY_VERIFY_WITH_TIMEOUT(
            std::ranges::any_of(mona.states, [](const XmppEvent &e) { return e.type == XmppEventType::disconnected; }),
            kWait);
        QTRY_COMPARE_WITH_TIMEOUT(nick.bodies(mona.bare()), QStringList{QStringLiteral("in:across the cut")}, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(mona.status(sent.localId) >= 1, kWait);
        // Settled: a later message arrives after it, and nothing came twice.
        send(mona, nick, QStringLiteral("after the cut"));
        QTRY_COMPARE_WITH_TIMEOUT(
            nick.bodies(mona.bare()),
            (QStringList{QStringLiteral("in:across the cut"), QStringLiteral("in:after the cut")}), kWait);
    }

    // alice and bob exchange messages; each is stored once, decrypted, and the receipt and the
    // read marker bring the sender's row to delivered and then displayed. A message sent while
    // the recipient is away arrives from the archive, decrypted once.
    void twoPeopleTalk()
    {
        Device alice(server_, QStringLiteral("alice"), QStringLiteral("desk"));
        Device bob(server_, QStringLiteral("bob"), QStringLiteral("desk"));
        QVERIFY(meet(alice, bob));

        const ChatMessage hello = send(alice, bob, QStringLiteral("hello bob <3 & more"));
        QTRY_COMPARE_WITH_TIMEOUT(bob.bodies(alice.bare()), QStringList{QStringLiteral("in:hello bob <3 & more")},
                                  kWait);
        const ChatMessage atBob = bob.messages(alice.bare()).first();
        QCOMPARE(atBob.localId, hello.localId);
        QCOMPARE(atBob.decryptState, QStringLiteral("ok"));
        QCOMPARE(atBob.wireFormat, QStringLiteral("e2e"));
        QTRY_VERIFY_WITH_TIMEOUT(alice.status(hello.localId) >= 1, kWait);
        bob.service->readMarks().markRead(alice.bare(), hello.localId);
        QTRY_COMPARE_WITH_TIMEOUT(alice.status(hello.localId), 2, kWait);

        const ChatMessage reply = send(bob, alice, QStringLiteral("hi alice"));
        QTRY_COMPARE_WITH_TIMEOUT(
            alice.bodies(bob.bare()),
            (QStringList{QStringLiteral("out:hello bob <3 & more"), QStringLiteral("in:hi alice")}), kWait);
        alice.service->readMarks().markRead(bob.bare(), reply.localId);
        QTRY_COMPARE_WITH_TIMEOUT(bob.status(reply.localId), 2, kWait);

        // Away: the messages wait in the archive and are decrypted once on the way back, more of
        // them than one pass of the drain takes.
        bob.stop();
        QStringList expected{QStringLiteral("in:hello bob <3 & more"), QStringLiteral("out:hi alice")};
        ChatMessage missed;
        for (int n = 1; n <= 45; ++n) {
            const QString body = QStringLiteral("while you were away %1").arg(n);
            missed = send(alice, bob, body);
            expected.append(QStringLiteral("in:") + body);
        }
        QTRY_VERIFY_WITH_TIMEOUT(alice.status(missed.localId) >= 1, kWait);
        bob.start();
        bob.connect();
        QTRY_VERIFY_WITH_TIMEOUT(bob.ready(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(bob.bodies(alice.bare()).size(), expected.size(), kWait);
        QTest::qWait(300);
        // The archive stamps to the second, so only the set is certain, not the order within it.
        QStringList seen = bob.bodies(alice.bare());
        seen.sort();
        expected.sort();
        QCOMPARE(seen, expected);
    }

    // A second device of carol that holds the recovery phrase joins her account: it publishes a
    // list with both devices, sees her own sent message decrypted (the carbon), and dave's reply.
    void secondOwnDeviceSeesBothSides()
    {
        Device carolDesk(server_, QStringLiteral("carol"), QStringLiteral("desk"));
        Device dave(server_, QStringLiteral("dave"), QStringLiteral("desk"));
        carolDesk.connect();
        dave.connect();
        QTRY_VERIFY_WITH_TIMEOUT(carolDesk.ready() && dave.ready(), kWait);

        Device carolPhone(server_, QStringLiteral("carol"), QStringLiteral("phone"));
        // The phone was given the phrase (but makes its own device keys).
        const QString phraseKey = e2e::E2eKeystore::entryKey(carolDesk.bare(), QStringLiteral("phrase"));
        carolPhone.secrets->insert(phraseKey, carolDesk.secrets->value(phraseKey));
        carolPhone.stop();
        carolPhone.start();
        carolPhone.connect();
        QTRY_VERIFY_WITH_TIMEOUT(carolPhone.ready(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(dave.seesDevices(carolDesk.bare(), 2), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(carolDesk.seesDevices(carolDesk.bare(), 2), kWait);

        const ChatMessage sent = send(carolDesk, dave, QStringLiteral("from the desk"));
        QTRY_COMPARE_WITH_TIMEOUT(dave.bodies(carolDesk.bare()), QStringList{QStringLiteral("in:from the desk")},
                                  kWait);
        QTRY_COMPARE_WITH_TIMEOUT(carolPhone.bodies(dave.bare()), QStringList{QStringLiteral("out:from the desk")},
                                  kWait);
        QCOMPARE(carolPhone.messages(dave.bare()).first().localId, sent.localId);

        send(dave, carolDesk, QStringLiteral("to both"));
        QTRY_COMPARE_WITH_TIMEOUT(carolDesk.bodies(dave.bare()),
                                  (QStringList{QStringLiteral("out:from the desk"), QStringLiteral("in:to both")}),
                                  kWait);
        QTRY_COMPARE_WITH_TIMEOUT(carolPhone.bodies(dave.bare()),
                                  (QStringList{QStringLiteral("out:from the desk"), QStringLiteral("in:to both")}),
                                  kWait);
    }

    // A message to someone who has never published a device list waits in the outbox and goes
    // out once the first list of that person arrives.
    void messageWaitsForThePeersFirstDeviceList()
    {
        Device erin(server_, QStringLiteral("erin"), QStringLiteral("desk"));
        erin.connect();
        QTRY_VERIFY_WITH_TIMEOUT(erin.ready(), kWait);
        Device frank(server_, QStringLiteral("frank"), QStringLiteral("desk"));
        const ChatMessage early = await(erin.service->sendMessage(frank.bare(), QStringLiteral("are you there?")));
        // The attempt looked for frank's list and subscribed to it.
        QTRY_VERIFY_WITH_TIMEOUT(erin.e2e().deviceLists().isSubscribed(frank.bare()), kWait);
        QTest::qWait(200);
        QCOMPARE(erin.status(early.localId), 0);
        QCOMPARE(await(erin.e2e().peerHasDevice(frank.bare())), false);

        frank.connect();
        QTRY_VERIFY_WITH_TIMEOUT(frank.ready(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(frank.bodies(erin.bare()), QStringList{QStringLiteral("in:are you there?")}, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(erin.status(early.localId) >= 1, kWait);
    }

    // What a peer forges changes nothing: an encrypted payload wrapped in a carbon that the peer
    // (not the own server) sent is not queued, and a message whose id is the local id of a message
    // in another conversation does not restamp that message.
    void forgeriesChangeNothing()
    {
        Device gina(server_, QStringLiteral("gina"), QStringLiteral("desk"));
        Device hank(server_, QStringLiteral("hank"), QStringLiteral("desk"));
        gina.connect();
        hank.connect();
        QTRY_VERIFY_WITH_TIMEOUT(gina.ready() && hank.ready(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(gina.seesDevices(hank.bare(), 1) && hank.seesDevices(gina.bare(), 1), kWait);

        // gina's message to someone else, confirmed by the server's archive id.
        const QString carol = QStringLiteral("carol@") + server_.domain();
        const ChatMessage other = await(gina.service->sendMessage(carol, QStringLiteral("for carol only")));
        const std::optional<ChatMessage> otherBefore = gina.byLocalId(other.localId);
        QVERIFY(otherBefore);

        // A carbon forged by hank, claiming carol sent gina an encrypted message.
        const qint64 ginaDevice = *gina.e2e().deviceId();
        const QString encrypted =
            e2e::buildEncryptedElement({e2e::E2eRecipientPayload{QStringLiteral("AAAA"), ginaDevice, 0}}, 77)
                .toString();
        const QString forged =
            QStringLiteral("<message to=\"%1\" type=\"chat\" id=\"forged-1\"><received xmlns=\"urn:xmpp:carbons:2\">"
                           "<forwarded xmlns=\"urn:xmpp:forward:0\"><message xmlns=\"jabber:client\" from=\"%2/x\" "
                           "to=\"%1\" type=\"chat\" id=\"c-1\"><origin-id xmlns=\"urn:xmpp:sid:0\" id=\"c-1\"/>%3"
                           "</message></forwarded></received></message>")
                .arg(gina.bare(), carol, encrypted);
        hank.service->sendRaw(forged);

        // hank reuses the id of gina's message to carol for a real message of his own.
        const QString id = other.localId;
        const QString envelope =
            e2e::buildEnvelope(QStringLiteral("<body>same id</body>"), hank.bare(), id, e2e::E2eKind::msg, gina.bare(),
                               QDateTime::currentMSecsSinceEpoch());
        QVERIFY(await(hank.e2e().sendEnvelope(envelope, id, gina.bare())));
        QTRY_COMPARE_WITH_TIMEOUT(gina.bodies(hank.bare()), QStringList{QStringLiteral("in:same id")}, kWait);

        QVERIFY(gina.messages(carol).size() == 1);
        const std::optional<ChatMessage> otherAfter = gina.byLocalId(other.localId);
        QVERIFY(otherAfter);
        QCOMPARE(gina.messages(carol).first().stanzaId, otherBefore->stanzaId);
        QCOMPARE(gina.messages(carol).first().timestamp, otherBefore->timestamp);
        QCOMPARE(gina.messages(carol).first().body, QStringLiteral("for carol only"));
        QVERIFY(await(gina.db->getPendingInbound()).isEmpty());
    }

    // The receiving service stops after the ciphertext was queued and before the drain ran; the
    // next run on the same store decrypts it once.
    void messageQueuedBeforeAStopArrivesOnce()
    {
        Device alice(server_, QStringLiteral("ivan"), QStringLiteral("desk"));
        Device bob(server_, QStringLiteral("judy"), QStringLiteral("desk"));
        alice.connect();
        bob.drainDelay = std::chrono::hours(1); // the drain never comes in this run
        bob.stop();
        bob.start();
        bob.connect();
        QTRY_VERIFY_WITH_TIMEOUT(alice.ready() && bob.ready(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(alice.seesDevices(bob.bare(), 1), kWait);

        const int before = bob.messages(alice.bare()).size();
        const ChatMessage queued = send(alice, bob, QStringLiteral("queued, then stopped"));
        QTRY_VERIFY_WITH_TIMEOUT(!await(bob.db->getPendingInbound()).isEmpty(), kWait);
        QCOMPARE(bob.messages(alice.bare()).size(), before);
        bob.stop();

        bob.drainDelay = E2eManager::kDrainDelay;
        bob.start();
        bob.connect();
        QTRY_VERIFY_WITH_TIMEOUT(bob.ready(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(bob.messages(alice.bare()).size(), before + 1, kWait);
        QTest::qWait(300);
        int copies = 0;
        for (const ChatMessage &m : bob.messages(alice.bare()))
            copies += m.localId == queued.localId ? 1 : 0;
        QCOMPARE(copies, 1);
        QVERIFY(await(bob.db->getPendingInbound()).isEmpty());
    }

    // The drain's pause gathers a burst of ciphertexts into one pass, and runs from the pass
    // before: a message that finds the drain quiet has waited for the transport's poll already
    // and is read at once, while the one right behind it waits for the next pass. bob's service
    // timers run on a clock that moves only when the test says.
    void quietDrainReadsAMessageAtOnce()
    {
        ManualClock clock;
        Device alice(server_, QStringLiteral("oscar"), QStringLiteral("desk"));
        Device bob(server_, QStringLiteral("pia"), QStringLiteral("desk"), &clock);
        alice.connect();
        bob.connect();
        QTRY_VERIFY_WITH_TIMEOUT(alice.ready() && bob.ready(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(alice.seesDevices(bob.bare(), 1), kWait);
        // Whatever drain bob's start ran lies a whole pause behind.
        clock.advance(E2eManager::kDrainDelay * 2);

        const ChatMessage first = send(alice, bob, QStringLiteral("first"));
        QTRY_VERIFY_WITH_TIMEOUT(bob.byLocalId(first.localId), kWait);

        const ChatMessage second = send(alice, bob, QStringLiteral("right behind"));
        QTRY_VERIFY_WITH_TIMEOUT(!await(bob.db->getPendingInbound()).isEmpty(), kWait);
        QVERIFY(!bob.byLocalId(second.localId));
        clock.advance(E2eManager::kDrainDelay);
        QTRY_VERIFY_WITH_TIMEOUT(bob.byLocalId(second.localId), kWait);
        QCOMPARE(bob.bodies(alice.bare()),
                 (QStringList{QStringLiteral("in:first"), QStringLiteral("in:right behind")}));
    }

    // bob loses his sessions with alice (an unreadable stored session). The first message of hers
    // he cannot read (her receipt still on its way to him, or her next message) makes him start a
    // fresh session, once; whatever she sent before it reached her stays unreadable, and what she
    // sends after that decrypts.
    void wedgedSessionRecovers()
    {
        Device alice(server_, QStringLiteral("kate"), QStringLiteral("desk"));
        Device bob(server_, QStringLiteral("liam"), QStringLiteral("desk"));
        QVERIFY(meet(alice, bob));
        QVERIFY(talkOnce(alice, bob, QStringLiteral("first")));
        const QStringList before = sessionIdsWith(alice, bob.bare());
        QVERIFY(!before.isEmpty());
        // Alice stores a session she received once she has decrypted its first message, so one
        // here is one her next message goes out on.
        const auto repairs = [&] {
            QStringList ids = sessionIdsWith(alice, bob.bare());
            ids.removeIf([&](const QString &id) { return before.contains(id); });
            return ids.size();
        };

        bob.stop();
        breakSessionsWith(bob, alice.bare());
        bob.start();
        bob.connect();
        QTRY_VERIFY_WITH_TIMEOUT(bob.ready(), kWait);

        const ChatMessage lost = send(alice, bob, QStringLiteral("lost"));
        QTRY_VERIFY_WITH_TIMEOUT(alice.status(lost.localId) >= 1, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(repairs(), 1, kWait);
        send(alice, bob, QStringLiteral("after the repair"));
        QTRY_VERIFY_WITH_TIMEOUT(bob.bodies(alice.bare()).contains(QStringLiteral("in:after the repair")), kWait);
        // Every message bob could not read went into that one repair.
        QCOMPARE(repairs(), 1);
    }

    // bob loses his sessions with alice while her last use of theirs was reading his marker; a
    // fresh session takes its place, made by bob's repair of her next message or by his writing
    // first, and alice goes on with it. She restarts: the first message after that must go out
    // on the session she was using, not on the old one that bob can no longer read.
    void firstMessageAfterARestartStaysOnTheSessionInUse_data()
    {
        QTest::addColumn<bool>("repaired");
        QTest::newRow("bob repaired her unreadable message") << true;
        QTest::newRow("bob wrote first on a fresh session") << false;
    }

    void firstMessageAfterARestartStaysOnTheSessionInUse()
    {
        QFETCH(bool, repaired);
        TestServer server;
        QVERIFY2(server.start(serviceServerOptions({QStringLiteral("alma"), QStringLiteral("boris")})),
                 qPrintable(server.errorString()));
        Device alice(server, QStringLiteral("alma"), QStringLiteral("desk"));
        Device bob(server, QStringLiteral("boris"), QStringLiteral("desk"));
        QVERIFY(meet(alice, bob));
        QVERIFY(talkOnce(alice, bob, QStringLiteral("first")));
        const ChatMessage marked = send(alice, bob, QStringLiteral("marked read"));
        QTRY_VERIFY_WITH_TIMEOUT(bob.byLocalId(marked.localId), kWait);
        bob.service->readMarks().markRead(alice.bare(), marked.localId);
        QTRY_COMPARE_WITH_TIMEOUT(alice.status(marked.localId), DeliveryStatus::kDisplayed, kWait);
        const QStringList before = sessionIdsWith(alice, bob.bare());
        QCOMPARE(before.size(), 1);

        bob.stop();
        breakSessionsWith(bob, alice.bare());
        bob.start();
        bob.connect();
        QTRY_VERIFY_WITH_TIMEOUT(bob.ready(), kWait);
        if (repaired) {
            const ChatMessage lost = send(alice, bob, QStringLiteral("lost"));
            QTRY_VERIFY_WITH_TIMEOUT(alice.status(lost.localId) >= DeliveryStatus::kSent, kWait);
        } else {
            send(bob, alice, QStringLiteral("on a fresh session"));
            QTRY_VERIFY_WITH_TIMEOUT(alice.bodies(bob.bare()).contains(QStringLiteral("in:on a fresh session")), kWait);
        }
        QTRY_COMPARE_WITH_TIMEOUT(sessionIdsWith(alice, bob.bare()).size(), 2, kWait);
        send(alice, bob, QStringLiteral("on the new session"));
        QTRY_VERIFY_WITH_TIMEOUT(bob.bodies(alice.bare()).contains(QStringLiteral("in:on the new session")), kWait);

        // bob is away, so nothing of his reaches alice from here on.
        bob.stop();
        const ChatMessage away = send(alice, bob, QStringLiteral("while bob is away"));
        QTRY_VERIFY_WITH_TIMEOUT(alice.status(away.localId) >= DeliveryStatus::kSent, kWait);
        // Her record of the session she sends on, just saved by that send, still says when it
        // last decrypted: the restart restores it with that.
        for (const OlmSession &session : await(alice.db->getAllOlmSessions())) {
            if (session.bareJid == bob.bare() && !before.contains(session.sessionId))
                QVERIFY(session.lastDecryptedAt);
        }
        alice.stop();
        alice.start();
        alice.connect();
        QTRY_VERIFY_WITH_TIMEOUT(alice.ready(), kWait);
        const ChatMessage restarted = send(alice, bob, QStringLiteral("after alice's restart"));
        QTRY_VERIFY_WITH_TIMEOUT(alice.status(restarted.localId) >= DeliveryStatus::kSent, kWait);

        bob.start();
        bob.connect();
        QTRY_VERIFY_WITH_TIMEOUT(bob.bodies(alice.bare()).contains(QStringLiteral("in:while bob is away")), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(bob.bodies(alice.bare()).contains(QStringLiteral("in:after alice's restart")), kWait);
        // bob read it on the session he has, with no further repair.
        QCOMPARE(sessionIdsWith(alice, bob.bare()).size(), 2);
    }

    // A catch-up brings back this account's own receipts and markers, encrypted for the peer's
    // devices only, so they are dropped unread. A whole pass of them handles nothing, yet the rows
    // behind it must not wait for the next stanza to arrive.
    void passOfDroppedReceiptsGoesOn()
    {
        Device alice(server_, QStringLiteral("quin"), QStringLiteral("desk"));
        Device bob(server_, QStringLiteral("rhea"), QStringLiteral("desk"));
        alice.connect();
        bob.connect();
        QTRY_VERIFY_WITH_TIMEOUT(alice.ready() && bob.ready(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(bob.seesDevices(alice.bare(), 1), kWait);
        const qint64 sender = await(bob.db->getActivePeerDevices(alice.bare())).first().deviceId;
        QVERIFY(bob.e2e().deviceId());
        const qint64 elsewhere = *bob.e2e().deviceId() + 1;
        // One more than a pass takes.
        for (int i = 0; i < 41; ++i) {
            InboundCiphertext row;
            row.dedupeKey = e2e::e2eDedupeKey(alice.bare(), QStringLiteral("receipt-%1").arg(i));
            row.fromJid = alice.bare();
            row.senderDeviceId = sender;
            row.toJid = bob.bare();
            row.encryptedXml = QStringLiteral("<encrypted xmlns=\"urn:varnel:e2e:0\" sid=\"%1\">"
                                              "<payload rid=\"%2\" t=\"1\">AAAA</payload></encrypted>")
                                   .arg(sender)
                                   .arg(elsewhere);
            row.serverOrder = QDateTime::currentMSecsSinceEpoch() + i;
            row.isControl = true;
            QVERIFY(await(bob.db->enqueueInboundCiphertext(row, true)));
        }
        await(bob.e2e().runDrain());
        QTRY_VERIFY_WITH_TIMEOUT(await(bob.db->getPendingInbound()).isEmpty(), kWait);
    }

    // A pass that fails (here the store cannot read its queue for a moment) leaves its rows
    // queued: the drain must take them up again by itself, not wait for the next stanza.
    void failedPassIsTriedAgain()
    {
        Device alice(server_, QStringLiteral("sam"), QStringLiteral("desk"));
        Device bob(server_, QStringLiteral("tina"), QStringLiteral("desk"));
        QVERIFY(meet(alice, bob));
        bob.e2e().holdDrainForCatchUp();
        send(alice, bob, QStringLiteral("queued"));
        QTRY_VERIFY_WITH_TIMEOUT(!await(bob.db->getPendingInbound()).isEmpty(), kWait);

        auto failures = std::make_shared<std::atomic<int>>(0);
        const sorvo::Log::Hook previous = sorvo::Log::appHook();
        sorvo::Log::setAppHook([failures, previous](const QString &text) {
            if (text.contains(QStringLiteral("[e2e] drain failed")))
                ++*failures;
            if (previous)
                previous(text);
        });
        const auto rename = [&bob](const char *sql) {
            auto raw = SqliteDb::open(bob.db->databasePath(), {});
            raw->exec(sql);
        };
        rename("ALTER TABLE InboundCiphertext RENAME COLUMN arrivalSeq TO hidden");
        bob.e2e().catchUpEnded();
        QTRY_VERIFY_WITH_TIMEOUT(*failures >= 1, kWait);
        rename("ALTER TABLE InboundCiphertext RENAME COLUMN hidden TO arrivalSeq");
        sorvo::Log::setAppHook(previous);

        QTRY_VERIFY_WITH_TIMEOUT(bob.bodies(alice.bare()).contains(QStringLiteral("in:queued")), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(await(bob.db->getPendingInbound()).isEmpty(), kWait);
    }

    // bob's connection breaks while alice writes to him, and his stream cannot be resumed: what
    // the server held for it is in the archive only, and his catch-up is slow this time. alice
    // writes on live and bob answers each message. Decrypting the live ones first would turn
    // alice's ratchet past the archived one more often than libolm keeps receiving chains, and it
    // could never be read; so the live ones wait for the catch-up, and every message reads.
    // Deliveries to one peer run side by side, yet their stanzas leave in the order they were sent
    // and read in that order: the first message of a session waits for the peer's device-list
    // subscription (on both sides), and the ones right behind it, which find the subscription
    // under way, must not overtake it.
    void messagesToOnePeerLeaveInTheOrderTheyWereSent()
    {
        TestServer server;
        QVERIFY2(server.start(serviceServerOptions({QStringLiteral("sam"), QStringLiteral("tess")})),
                 qPrintable(server.errorString()));
        Device alice(server, QStringLiteral("sam"), QStringLiteral("desk"));
        Device bob(server, QStringLiteral("tess"), QStringLiteral("desk"));
        alice.connect();
        bob.connect();
        QTRY_VERIFY_WITH_TIMEOUT(alice.ready() && bob.ready(), kWait);
        auto written = std::make_shared<QStringList>();
        alice.service->client()->transport().outgoingRawHooks().append([written](const QString &frame) {
            if (frame.startsWith(u"<message"))
                written->append(frame);
            return false;
        });

        QStringList bodies{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")};
        std::vector<QCoro::Task<ChatMessage>> sending;
        for (const QString &body : bodies)
            sending.push_back(alice.service->sendMessage(bob.bare(), body));
        QStringList ids;
        for (QCoro::Task<ChatMessage> &task : sending)
            ids.append(await(task).localId);
        const auto arrived = [&] {
            QHash<QString, qint64> seq;
            for (const ChatMessage &m : bob.messages(alice.bare())) {
                if (ids.contains(m.localId))
                    seq.insert(m.localId, m.arrivalSeq);
            }
            return seq;
        };
        QTRY_COMPARE_WITH_TIMEOUT(arrived().size(), ids.size(), kWait);

        const auto firstWrite = [&](const QString &id) {
            for (qsizetype at = 0; at < written->size(); ++at) {
                if (written->at(at).contains(id))
                    return at;
            }
            return qsizetype(-1);
        };
        QList<qsizetype> writes;
        QList<qint64> arrivals;
        for (const QString &id : ids) {
            writes.append(firstWrite(id));
            arrivals.append(arrived().value(id));
        }
        QVERIFY2(!writes.contains(-1), "every message was written");
        QStringList places;
        for (qsizetype at : writes)
            places.append(QString::number(at));
        QVERIFY2(std::is_sorted(writes.cbegin(), writes.cend()), qPrintable(places.join(QLatin1Char(' '))));
        QVERIFY(std::is_sorted(arrivals.cbegin(), arrivals.cend()));
        // bob's first message from alice's device waits for her device list; it still reads first.
        QStringList expected;
        for (const QString &body : bodies)
            expected.append(QStringLiteral("in:") + body);
        QCOMPARE(bob.bodies(alice.bare()), expected);
    }

    // alice's stream ends under her first message, so it goes back to the outbox: while it is still
    // being encrypted, or written but never acknowledged (the stream cannot be resumed, so the
    // library hands it back). She types a second one while she is disconnected. On the next
    // session the older one leaves first, without waiting for her catch-up (held here until bob
    // holds something of hers), and bob reads both in the order she typed them, each once.
    // A stream that ends cleanly still delivers what the client wrote before it read the end, and
    // acknowledges none of it: a message written then goes out again and may reach bob twice, the
    // receiver's store dropping the second copy. Nothing else is ever written twice.
    void messagesAcrossAReconnectLeaveInTheOrderTyped_data()
    {
        QTest::addColumn<QString>("module");
        QTest::addColumn<bool>("delivered"); // the server delivers the first before the stream ends
        QTest::newRow("ended while the first is encrypted") << QStringLiteral("e2e_test_cut") << false;
        QTest::newRow("ended before the first is acknowledged") << QStringLiteral("e2e_test_drop") << false;
        QTest::newRow("ended after the first is delivered, before it is acknowledged")
            << QStringLiteral("e2e_test_drop") << true;
    }
    void messagesAcrossAReconnectLeaveInTheOrderTyped()
    {
        QFETCH(QString, module);
        QFETCH(bool, delivered);
        TestServer server;
        TestServerOptions options = serviceServerOptions({QStringLiteral("uma"), QStringLiteral("vic")});
        options.testModules.insert(QStringLiteral("e2e_test_cut"), kCutAfterClaimModule);
        options.testModules.insert(QStringLiteral("e2e_test_drop"), kDropFirstMessageModule);
        options.extraModules.append(module);
        options.globalSettings.append(QStringLiteral("e2e_test_cut_user = \"uma\""));
        options.globalSettings.append(QStringLiteral("e2e_test_cut_peer = \"vic@localhost\""));
        options.globalSettings.append(QStringLiteral("e2e_test_drop_user = \"uma\""));
        if (delivered)
            options.globalSettings.append(QStringLiteral("e2e_test_drop_delivers = true"));
        QVERIFY2(server.start(options), qPrintable(server.errorString()));
        Device alice(server, QStringLiteral("uma"), QStringLiteral("desk"));
        Device bob(server, QStringLiteral("vic"), QStringLiteral("desk"));
        QVERIFY(meet(alice, bob));
        alice.states.clear();
        alice.service->archiveGate = std::make_shared<sorvo::Completion<bool>>();
        // The message stanzas bob's client receives (his store would drop a second copy unseen).
        auto received = std::make_shared<QStringList>();
        const std::function<void()> stopListening = bob.service->client()->addEventHandler(
            sorvo::kMessageEvent, [received](const std::shared_ptr<sorvo::Message> &message) {
                if (message && message->id)
                    received->append(*message->id);
            });

        // alice's message writes by the stream they go out on (a new connection starts without the
        // transport's hooks, so each one gets it again), and what her library hands back.
        struct Wire {
            int stream = 0;
            QList<std::pair<int, QString>> written;
            QStringList handedBack;
        };
        auto wire = std::make_shared<Wire>();
        sorvo::Sorvo *const client = alice.service->client();
        const std::function<bool(const QString &)> hook = [wire](const QString &frame) {
            if (frame.startsWith(u"<message"))
                wire->written.append({wire->stream, frame});
            return false;
        };
        client->transport().outgoingRawHooks().append(hook);
        const std::function<void()> stopStreams =
            client->addEventHandler(sorvo::kStateEvent, [wire, client, hook](const sorvo::TransportState &state) {
                if (state != sorvo::TransportState::connected)
                    return;
                ++wire->stream;
                client->transport().outgoingRawHooks().append(hook);
            });
        const std::function<void()> stopHandBacks = client->addEventHandler(
            sorvo::kUnackedMessagesEvent, [wire](const QList<std::shared_ptr<sorvo::Message>> &messages) {
                for (const std::shared_ptr<sorvo::Message> &message : messages) {
                    if (message && message->id)
                        wire->handedBack.append(*message->id);
                }
            });

        const ChatMessage one = send(alice, bob, QStringLiteral("one"));
        QTRY_VERIFY_WITH_TIMEOUT(
            std::ranges::any_of(alice.states, [](const XmppEvent &e) { return e.type == XmppEventType::disconnected; }),
            kWait);
        QCoro::Task<ChatMessage> typing = alice.service->sendMessage(bob.bare(), QStringLiteral("two"));
        QTRY_VERIFY_WITH_TIMEOUT(!bob.bodies(alice.bare()).isEmpty(), kWait);
        alice.service->archiveGate->complete(true);
        const ChatMessage two = await(typing);
        QTRY_VERIFY_WITH_TIMEOUT(alice.service->catchUps >= 2, kWait);
        // What the flush after her catch-up started goes out before anything typed later.
        const ChatMessage three = send(alice, bob, QStringLiteral("three"));

        const QStringList typed{QStringLiteral("in:one"), QStringLiteral("in:two"), QStringLiteral("in:three")};
        QTRY_COMPARE_WITH_TIMEOUT(bob.bodies(alice.bare()), typed, kWait);
        stopListening();
        stopStreams();
        stopHandBacks();
        QVERIFY(wire->stream >= 1);
        for (const ChatMessage &message : {one, two, three}) {
            QList<int> streams;
            for (const auto &[stream, frame] : std::as_const(wire->written)) {
                if (frame.contains(message.localId))
                    streams.append(stream);
            }
            const qsizetype handedBack = wire->handedBack.count(message.localId);
            const qsizetype copies = received->count(message.localId);
            QStringList places;
            for (int stream : streams)
                places.append(QString::number(stream));
            const QString seen = QStringLiteral("%1: written on streams [%2], handed back %3 times, received %4 times")
                                     .arg(message.body, places.join(QLatin1Char(' ')))
                                     .arg(handedBack)
                                     .arg(copies);
            // Once a stream at most, and on a later stream only after the copy before it came back
            // unacknowledged; bob gets no copy that was not written.
            QVERIFY2(std::adjacent_find(streams.cbegin(), streams.cend()) == streams.cend(), qPrintable(seen));
            QVERIFY2(streams.size() <= 1 + handedBack, qPrintable(seen));
            QVERIFY2(copies >= 1 && copies <= streams.size(), qPrintable(seen));
        }
        if (delivered)
            QCOMPARE(received->count(one.localId), qsizetype(2));
    }

    void archivedMessageReadsAfterLiveOnes()
    {
        TestServer server;
        TestServerOptions options = serviceServerOptions({QStringLiteral("mia"), QStringLiteral("ned")});
        options.smacksHibernationTime = 1;
        QVERIFY2(server.start(options), qPrintable(server.errorString()));
        Device alice(server, QStringLiteral("mia"), QStringLiteral("desk"));
        Device bob(server, QStringLiteral("ned"), QStringLiteral("desk"));
        QVERIFY(meet(alice, bob));
        QVERIFY(talkOnce(alice, bob, QStringLiteral("before")));

        const auto gate = std::make_shared<sorvo::Completion<bool>>();
        bob.service->archiveGate = gate;
        const int sessionsBefore = int(std::count_if(bob.states.cbegin(), bob.states.cend(), [](const XmppEvent &e) {
            return e.type == XmppEventType::connected;
        }));
        QVERIFY(bob.service->client()->transport().connection().native()->testDropConnection());
        const ChatMessage away = send(alice, bob, QStringLiteral("while you were away"));
        // bob's back-off outlasts the server's hibernation: a fresh session, caught up only later.
        QTRY_VERIFY_WITH_TIMEOUT(std::count_if(bob.states.cbegin(), bob.states.cend(),
                                               [](const XmppEvent &e) { return e.type == XmppEventType::connected; }) >
                                     sessionsBefore,
                                 kWait);
        QVERIFY(!bob.byLocalId(away.localId));

        const auto arrived = [&bob](const QString &localId) {
            if (bob.byLocalId(localId))
                return true;
            for (const InboundCiphertext &row : await(bob.db->getPendingInbound())) {
                if (row.dedupeKey.endsWith(QLatin1Char('|') + localId))
                    return true;
            }
            return false;
        };
        QStringList expected{QStringLiteral("before"), away.body};
        for (int n = 1; n <= 8; ++n) {
            const ChatMessage live = send(alice, bob, QStringLiteral("live %1").arg(n));
            expected.append(live.body);
            QTRY_VERIFY_WITH_TIMEOUT(arrived(live.localId), kWait);
            const QString answer = QStringLiteral("answer %1").arg(n);
            send(bob, alice, answer);
            QTRY_VERIFY_WITH_TIMEOUT(alice.bodies(bob.bare()).contains(QStringLiteral("in:") + answer), kWait);
        }
        gate->complete(true);
        const auto read = [&bob, &alice] {
            QStringList out;
            for (const ChatMessage &m : bob.messages(alice.bare())) {
                if (!m.isOutgoing)
                    out.append(m.body + QLatin1Char(' ') + m.decryptState);
            }
            // The archive stamps to the second, so only the set is certain, not the order in it.
            out.sort();
            return out;
        };
        QStringList wanted;
        for (const QString &body : expected)
            wanted.append(body + QStringLiteral(" ok"));
        wanted.sort();
        QTRY_COMPARE_WITH_TIMEOUT(read(), wanted, kWait);
        // Every queued row is gone once the drain has settled.
        QTRY_VERIFY_WITH_TIMEOUT(await(bob.db->getPendingInbound()).isEmpty(), kWait);
    }

    // The server keeps no offline store, so all that bob missed comes from his catch-up's archive
    // pages, each served newest first, and a burst puts dozens of messages in one second of the
    // archive's stamps. Taken newest first, the oldest of such a second would lie further behind
    // than the 40 message keys a session keeps, and could never be read.
    void catchUpFromTheArchiveAloneReadsEveryMessage()
    {
        TestServer server;
        QVERIFY2(server.start(archiveOnlyOptions(QStringLiteral("olga"), QStringLiteral("piet"))),
                 qPrintable(server.errorString()));
        Device alice(server, QStringLiteral("olga"), QStringLiteral("desk"));
        Device bob(server, QStringLiteral("piet"), QStringLiteral("desk"));
        QVERIFY(meet(alice, bob));
        QVERIFY(talkOnce(alice, bob, QStringLiteral("before")));

        bob.stop();
        // Fifty on their way at a time, as a burst goes out.
        constexpr int kSent = 300;
        constexpr int kInFlight = 50;
        QStringList wanted{QStringLiteral("before ok")};
        for (int first = 0; first < kSent; first += kInFlight) {
            std::vector<QCoro::Task<ChatMessage>> sending;
            for (int i = first; i < first + kInFlight; ++i) {
                wanted.append(QStringLiteral("burst %1 ok").arg(i));
                sending.push_back(alice.service->sendMessage(bob.bare(), QStringLiteral("burst %1").arg(i)));
            }
            for (QCoro::Task<ChatMessage> &task : sending)
                await(std::move(task));
        }
        wanted.sort();

        bob.start();
        bob.connect();
        const auto read = [&bob, &alice] {
            QStringList out;
            for (const ChatMessage &m : bob.messages(alice.bare())) {
                if (!m.isOutgoing)
                    out.append(m.body + QLatin1Char(' ') + m.decryptState);
            }
            out.sort();
            return out;
        };
        QTRY_COMPARE_WITH_TIMEOUT(read(), wanted, 3 * kWait);
        QTRY_VERIFY_WITH_TIMEOUT(await(bob.db->getPendingInbound()).isEmpty(), kWait);
    }

    // While a catch-up holds the drain, the rows its walk has queued or moved to the archive's
    // place are read as the walk reports how far it got, oldest first; a message that came live
    // carries this machine's clock until the walk places it, and waits.
    void heldDrainReadsWhatTheWalkPlaced()
    {
        TestServer server;
        QVERIFY2(server.start(archiveOnlyOptions(QStringLiteral("xena"), QStringLiteral("yuri"))),
                 qPrintable(server.errorString()));
        Device alice(server, QStringLiteral("xena"), QStringLiteral("desk"));
        Device bob(server, QStringLiteral("yuri"), QStringLiteral("desk"));
        QVERIFY(meet(alice, bob));
        // From before anything was said: the walk places every row bob queues from here on.
        const QString since = ArchiveSync::isoUtc(QDateTime::currentMSecsSinceEpoch() - 1000);
        QVERIFY(talkOnce(alice, bob, QStringLiteral("before")));
        const QStringList before = bob.bodies(alice.bare());
        const auto pending = [&bob] {
            QStringList ids;
            for (const InboundCiphertext &row : await(bob.db->getPendingInbound()))
                ids.append(e2e::originIdOfDedupeKey(row.dedupeKey));
            return ids;
        };

        bob.e2e().holdDrainForCatchUp();
        const ChatMessage first = send(alice, bob, QStringLiteral("first"));
        const ChatMessage second = send(alice, bob, QStringLiteral("second"));
        QTRY_VERIFY_WITH_TIMEOUT(pending().contains(first.localId) && pending().contains(second.localId), kWait);
        // Nothing the walk has placed yet.
        await(bob.e2e().runDrain());
        QVERIFY(!bob.byLocalId(first.localId) && !bob.byLocalId(second.localId));

        ArchiveHistoryRequest walk;
        walk.since = since;
        walk.catchUp = true;
        QVERIFY(await(bob.service->archiveSync().requestHistory(walk)));
        QTRY_COMPARE_WITH_TIMEOUT(bob.bodies(alice.bare()),
                                  (before + QStringList{QStringLiteral("in:first"), QStringLiteral("in:second")}),
                                  kWait);

        const ChatMessage third = send(alice, bob, QStringLiteral("third"));
        QTRY_VERIFY_WITH_TIMEOUT(pending().contains(third.localId), kWait);
        // Not even a reach beyond its stamp lets it pass: the stamp is this machine's clock.
        bob.e2e().catchUpReached(std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max());
        QTRY_VERIFY_WITH_TIMEOUT(!bob.e2e().draining(), kWait);
        await(bob.e2e().runDrain());
        QVERIFY(!bob.byLocalId(third.localId));

        bob.e2e().catchUpEnded();
        QTRY_COMPARE_WITH_TIMEOUT(
            bob.bodies(alice.bare()),
            (before + QStringList{QStringLiteral("in:first"), QStringLiteral("in:second"), QStringLiteral("in:third")}),
            kWait);
        QTRY_VERIFY_WITH_TIMEOUT(await(bob.db->getPendingInbound()).isEmpty(), kWait);
    }

    // An archive page brings the copies of two messages bob took live, both archived in one
    // second. Whenever the first one's decryption is committed, before its copy is looked up,
    // while the copy is on its way to the queue, or after the queue moved it, it ends at the
    // archive's stamp and place, so it still reads before the second one, which the page moved.
    // One conversation goes through the three moments in turn.
    void archiveCopyPlacesALiveMessageWheneverItIsCommitted()
    {
        Device alice(server_, QStringLiteral("uma"), QStringLiteral("desk"));
        Device bob(server_, QStringLiteral("vic"), QStringLiteral("desk"));
        QVERIFY(meet(alice, bob));
        QVERIFY(talkOnce(alice, bob, QStringLiteral("before")));
        const auto pendingRow = [&bob](const QString &localId) -> std::optional<InboundCiphertext> {
            for (const InboundCiphertext &row : await(bob.db->getPendingInbound())) {
                if (e2e::originIdOfDedupeKey(row.dedupeKey) == localId)
                    return row;
            }
            return std::nullopt;
        };

        const QStringList moments{QStringLiteral("before"), QStringLiteral("between"), QStringLiteral("after")};
        for (const QString &moment : moments) {
            bob.e2e().holdDrainForCatchUp();
            const ChatMessage one = send(alice, bob, moment + QStringLiteral(" one"));
            const ChatMessage two = send(alice, bob, moment + QStringLiteral(" two"));
            QTRY_VERIFY_WITH_TIMEOUT(pendingRow(one.localId) && pendingRow(two.localId), kWait);
            const InboundCiphertext liveOne = *pendingRow(one.localId);
            const InboundCiphertext liveTwo = *pendingRow(two.localId);

            // The page's copies: one archive second, numbered after everything stored, oldest
            // lowest.
            const qint64 second = liveOne.serverOrder - liveOne.serverOrder % 1000;
            const qint64 base = bob.db->arrivals().reserve(2);
            const auto copyOf = [&](const InboundCiphertext &row, const QString &localId, qint64 place) {
                e2e::E2eStanzaContext copy;
                copy.from = row.fromJid;
                copy.to = bob.bare();
                copy.originId = localId;
                copy.archiveId = QStringLiteral("archived-") + localId;
                copy.senderDeviceId = row.senderDeviceId;
                copy.encryptedXml = row.encryptedXml;
                copy.serverStampMs = second;
                copy.arrivalSeq = place;
                copy.fromArchive = true;
                return copy;
            };

            // The drain's commit of the first one, as its pass would write it.
            ChatMessage decrypted;
            decrypted.localId = one.localId;
            decrypted.chatJid = alice.bare();
            decrypted.fromJid = alice.bare();
            decrypted.toJid = bob.bare();
            decrypted.body = one.body;
            decrypted.timestamp = liveOne.serverOrder;
            decrypted.serverTimestamp = liveOne.serverOrder;
            decrypted.wireFormat = QStringLiteral("e2e");
            decrypted.decryptState = QStringLiteral("ok");
            decrypted.senderDeviceId = liveOne.senderDeviceId;
            decrypted.arrivalSeq = liveOne.arrivalSeq;
            std::optional<OlmSession> session;
            for (const OlmSession &stored : await(bob.db->getAllOlmSessions())) {
                if (stored.bareJid == alice.bare() && stored.deviceId == liveOne.senderDeviceId)
                    session = stored;
            }
            QVERIFY(session);

            if (moment == u"before") {
                await(bob.db->commitDecryptedInbound(liveOne.id, decrypted, *session));
                await(bob.e2e().ingest(copyOf(liveOne, one.localId, base)));
            } else if (moment == u"between") {
                // Another connection holds the write lock: the commit waits in the store's
                // writer, the copy's look-up finds nothing stored, and its queueing waits behind
                // the commit.
                auto lock = SqliteDb::open(bob.db->databasePath(), {});
                lock->exec("BEGIN IMMEDIATE");
                QCoro::Task<> committing = bob.db->commitDecryptedInbound(liveOne.id, decrypted, *session);
                QCoro::Task<> copying = bob.e2e().ingest(copyOf(liveOne, one.localId, base));
                lock->exec("ROLLBACK");
                await(std::move(committing));
                await(std::move(copying));
            } else {
                await(bob.e2e().ingest(copyOf(liveOne, one.localId, base)));
                await(bob.db->commitDecryptedInbound(liveOne.id, decrypted, *session));
            }
            await(bob.e2e().ingest(copyOf(liveTwo, two.localId, base + 1)));
            bob.e2e().catchUpEnded();
            QTRY_VERIFY_WITH_TIMEOUT(bob.byLocalId(two.localId), kWait);
            QTRY_VERIFY_WITH_TIMEOUT(await(bob.db->getPendingInbound()).isEmpty(), kWait);

            const ChatMessage placed = *bob.byLocalId(one.localId);
            QVERIFY2(placed.timestamp == second && placed.arrivalSeq == base,
                     qPrintable(QStringLiteral("committed %1: at %2, place %3; the archive's: %4, place %5")
                                    .arg(moment)
                                    .arg(placed.timestamp)
                                    .arg(placed.arrivalSeq)
                                    .arg(second)
                                    .arg(base)));
            QCOMPARE(bob.byLocalId(two.localId)->arrivalSeq, base + 1);
            // The two in the order sent (the archive's second may fall before the live stamps of
            // the messages said just before them).
            QStringList page = bob.bodies(alice.bare());
            const QStringList sent{QStringLiteral("in:") + one.body, QStringLiteral("in:") + two.body};
            page.removeIf([&sent](const QString &body) { return !sent.contains(body); });
            QCOMPARE(page, sent);
        }
    }

    // bob comes back to two people's messages waiting in the archive, pages of them, and alice
    // writes on while his catch-up walks: each page's results are still being stored when the
    // next page comes, and the drain reads what the walk has passed before the walk ends. Every
    // message reads, each sender's archived ones stand in the order they were sent, and the
    // live ones are there once.
    void catchUpWhosePagesOverlapKeepsEachSendersOrder()
    {
        TestServer server;
        TestServerOptions options =
            serviceServerOptions({QStringLiteral("uma"), QStringLiteral("vic"), QStringLiteral("wes")});
        options.archiveStorage = TestArchiveStorage::sqlite;
        options.disabledModules.append(QStringLiteral("offline"));
        QVERIFY2(server.start(options), qPrintable(server.errorString()));
        Device alice(server, QStringLiteral("uma"), QStringLiteral("desk"));
        Device carol(server, QStringLiteral("wes"), QStringLiteral("desk"));
        Device bob(server, QStringLiteral("vic"), QStringLiteral("desk"));
        alice.connect();
        carol.connect();
        bob.connect();
        QTRY_VERIFY_WITH_TIMEOUT(alice.ready() && carol.ready() && bob.ready(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(alice.seesDevices(bob.bare(), 1) && carol.seesDevices(bob.bare(), 1) &&
                                     bob.seesDevices(alice.bare(), 1) && bob.seesDevices(carol.bare(), 1),
                                 kWait);
        QVERIFY(talkOnce(alice, bob, QStringLiteral("alice before")));
        QVERIFY(talkOnce(carol, bob, QStringLiteral("carol before")));

        bob.stop();
        QStringList fromAlice{QStringLiteral("alice before")};
        QStringList fromCarol{QStringLiteral("carol before")};
        for (int round = 0; round < 3; ++round) {
            std::vector<QCoro::Task<ChatMessage>> sending;
            for (int i = 0; i < 50; ++i) {
                fromAlice.append(QStringLiteral("alice %1-%2").arg(round).arg(i));
                sending.push_back(alice.service->sendMessage(bob.bare(), fromAlice.last()));
            }
            for (int i = 0; i < 30; ++i) {
                fromCarol.append(QStringLiteral("carol %1-%2").arg(round).arg(i));
                sending.push_back(carol.service->sendMessage(bob.bare(), fromCarol.last()));
            }
            for (QCoro::Task<ChatMessage> &task : sending)
                await(std::move(task));
        }
        const QStringList archivedFromAlice = fromAlice;

        bob.start();
        bob.connect();
        for (int i = 0; i < 10; ++i) {
            fromAlice.append(QStringLiteral("alice live %1").arg(i));
            send(alice, bob, fromAlice.last());
        }
        // Incoming bodies in the order bob's conversation shows them, each with how it read.
        const auto read = [&bob](const Device &peer) {
            QStringList out;
            for (const ChatMessage &m : bob.messages(peer.bare(), 1000)) {
                if (!m.isOutgoing)
                    out.prepend(m.body + QLatin1Char(' ') + m.decryptState);
            }
            return out;
        };
        const auto readOk = [](const QStringList &bodies) {
            QStringList out;
            for (const QString &body : bodies)
                out.append(body + QStringLiteral(" ok"));
            return out;
        };
        QTRY_COMPARE_WITH_TIMEOUT(read(carol), readOk(fromCarol), 3 * kWait);
        QTRY_COMPARE_WITH_TIMEOUT(read(alice).size(), fromAlice.size(), 3 * kWait);
        const QStringList atBob = read(alice);
        QStringList archivedAtBob;
        for (const QString &body : atBob) {
            if (!body.contains(QStringLiteral(" live ")))
                archivedAtBob.append(body);
        }
        QCOMPARE(archivedAtBob, readOk(archivedFromAlice));
        QStringList sortedAtBob = atBob;
        sortedAtBob.sort();
        QStringList sortedSent = readOk(fromAlice);
        sortedSent.sort();
        QCOMPARE(sortedAtBob, sortedSent);
        QTRY_VERIFY_WITH_TIMEOUT(await(bob.db->getPendingInbound()).isEmpty(), kWait);
    }

    void catchUpTornDownWhileResultsAreHeldFetchesThemAgain_data()
    {
        QTest::addColumn<bool>("closeFirst");
        QTest::newRow("stream closed, then the service gone") << true;
        QTest::newRow("service gone with its stream open") << false;
    }

    // bob's catch-up has the results of its second page and holds them until it asks for the
    // next page, which it never does: the account is torn down right there. The next catch-up
    // fetches them again; every message is stored once, in the order sent, and reads.
    void catchUpTornDownWhileResultsAreHeldFetchesThemAgain()
    {
        QFETCH(bool, closeFirst);
        TestServer server;
        TestServerOptions options = archiveOnlyOptions(QStringLiteral("ada"), QStringLiteral("bo"));
        options.testModules.insert(QStringLiteral("e2e_test_hold"), kHoldPageEndModule);
        options.extraModules.append(QStringLiteral("e2e_test_hold"));
        options.globalSettings.append(QStringLiteral("e2e_test_hold_user = \"bo\""));
        QVERIFY2(server.start(options), qPrintable(server.errorString()));
        Device alice(server, QStringLiteral("ada"), QStringLiteral("desk"));
        Device bob(server, QStringLiteral("bo"), QStringLiteral("desk"));
        QVERIFY(meet(alice, bob));
        QVERIFY(talkOnce(alice, bob, QStringLiteral("before")));
        const QStringList before = bob.bodies(alice.bare());

        bob.stop();
        QStringList sent;
        std::vector<QCoro::Task<ChatMessage>> sending;
        for (int i = 0; i < 2 * ArchiveSync::kPageSize + 20; ++i) {
            sent.append(QStringLiteral("away %1").arg(i));
            sending.push_back(alice.service->sendMessage(bob.bare(), sent.last()));
        }
        for (QCoro::Task<ChatMessage> &task : sending)
            await(std::move(task));

        bob.start();
        bob.connect();
        const auto logSays = [&server](const char *text) { return server.log().contains(text); };
        QTRY_VERIFY_WITH_TIMEOUT(logSays("Kept back the end of a page"), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(logSays("Every result of the page was acknowledged"), kWait);
        // The walk still waits for that page's end, so its results are with bob's service.
        QVERIFY(bob.service->archiveSync().depth() > 0);
        if (closeFirst)
            bob.stop();
        else
            bob.release();

        bob.start();
        bob.connect();
        QStringList expected = before;
        for (const QString &body : sent)
            expected.append(QStringLiteral("in:") + body);
        QTRY_COMPARE_WITH_TIMEOUT(bob.bodies(alice.bare()), expected, 3 * kWait);
        for (const ChatMessage &m : bob.messages(alice.bare(), 1000)) {
            if (!m.isOutgoing)
                QCOMPARE(m.decryptState, QStringLiteral("ok"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(await(bob.db->getPendingInbound()).isEmpty(), kWait);
    }

    // bob comes back to a burst of alice's messages, most of them archived within one second.
    // His start's catch-up places them; then further walks meet the same messages: a one-page
    // walk forward (as a hole's read, or a walk the connection ended after a page), and the
    // chat's opening. Their pages number the rows anew; the places the catch-up gave stay, and
    // the messages read in the order sent.
    void laterWalksKeepThePlacesTheCatchUpGave()
    {
        TestServer server;
        QVERIFY2(server.start(archiveOnlyOptions(QStringLiteral("kim"), QStringLiteral("lou"))),
                 qPrintable(server.errorString()));
        Device alice(server, QStringLiteral("kim"), QStringLiteral("desk"));
        Device bob(server, QStringLiteral("lou"), QStringLiteral("desk"));
        QVERIFY(meet(alice, bob));
        QVERIFY(talkOnce(alice, bob, QStringLiteral("before")));

        bob.stop();
        QStringList expected = bob.bodies(alice.bare());
        std::vector<QCoro::Task<ChatMessage>> sending;
        for (int i = 0; i < ArchiveSync::kPageSize + 10; ++i) {
            expected.append(QStringLiteral("in:away %1").arg(i));
            sending.push_back(alice.service->sendMessage(bob.bare(), QStringLiteral("away %1").arg(i)));
        }
        for (QCoro::Task<ChatMessage> &task : sending)
            await(std::move(task));

        bob.start();
        bob.connect();
        QTRY_COMPARE_WITH_TIMEOUT(bob.bodies(alice.bare()), expected, 3 * kWait);
        QTRY_VERIFY_WITH_TIMEOUT(await(bob.db->getPendingInbound()).isEmpty(), kWait);
        const auto placesOf = [&bob, &alice] {
            QStringList places;
            for (const ChatMessage &m : bob.messages(alice.bare()))
                places.prepend(QStringLiteral("%1 %2/%3").arg(m.body).arg(m.timestamp % 100000).arg(m.arrivalSeq));
            return places.join(QStringLiteral(", "));
        };
        const QString placed = placesOf();

        const qint64 first = bob.messages(alice.bare()).constLast().timestamp;
        ArchiveHistoryRequest onePage;
        onePage.chatJid = alice.bare();
        onePage.since = ArchiveSync::isoUtc(first);
        onePage.maxPages = 1;
        await(bob.service->archiveSync().requestHistory(onePage));
        QTRY_VERIFY_WITH_TIMEOUT(!bob.e2e().taking(), kWait);
        QVERIFY2(bob.bodies(alice.bare()) == expected, qPrintable(placed + QStringLiteral("\nnow: ") + placesOf()));

        ArchiveHistoryRequest opening;
        opening.chatJid = alice.bare();
        opening.since = ArchiveSync::isoUtc(*await(bob.db->latestTimestamp(alice.bare(), true)));
        QVERIFY(await(bob.service->archiveSync().requestHistory(opening)));
        QTRY_VERIFY_WITH_TIMEOUT(!bob.e2e().taking(), kWait);
        QVERIFY2(bob.bodies(alice.bare()) == expected, qPrintable(placed + QStringLiteral("\nnow: ") + placesOf()));
    }

    void onlyWhatComesLiveIsConfirmed()
    {
        TestServer server;
        QVERIFY2(server.start(archiveOnlyOptions(QStringLiteral("rosa"), QStringLiteral("theo"))),
                 qPrintable(server.errorString()));
        Device alice(server, QStringLiteral("rosa"), QStringLiteral("desk"));
        Device bob(server, QStringLiteral("theo"), QStringLiteral("desk"));
        QVERIFY(meet(alice, bob));
        QVERIFY(talkOnce(alice, bob, QStringLiteral("before")));

        // alice writes while bob is away, and is away herself when he reads it from the archive.
        bob.stop();
        QStringList away;
        for (int i = 0; i < 5; ++i)
            away.append(send(alice, bob, QStringLiteral("away %1").arg(i)).localId);
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(away.cbegin(), away.cend(), [&](const QString &id) { return alice.status(id) >= 1; }), kWait);
        alice.stop();
        bob.start();
        bob.connect();
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(away.cbegin(), away.cend(), [&](const QString &id) { return bool(bob.byLocalId(id)); }), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(await(bob.db->getPendingInbound()).isEmpty(), kWait);

        // Back, alice reads her own archive too, where a receipt bob sent would wait for her; a
        // message sent now comes live and is confirmed.
        alice.start();
        QStringList confirmed;
        QObject::connect(alice.service.get(), &XmppService::events, alice.service.get(),
                         [&confirmed](const XmppEvent &event) {
                             if (event.type == XmppEventType::delivered)
                                 confirmed.append(event.id.value_or(QString()));
                         });
        alice.connect();
        QTRY_VERIFY_WITH_TIMEOUT(alice.ready(), kWait);
        const ChatMessage live = send(alice, bob, QStringLiteral("live"));
        QTRY_VERIFY_WITH_TIMEOUT(confirmed.contains(live.localId), kWait);
        QCOMPARE(confirmed, QStringList{live.localId});
    }

    // bob's restart cannot read the secret storage, so its bootstrap is deferred with the worker
    // attached: the sessions restored, the drain reading. His next session on the same service
    // runs the bootstrap again while alice's messages are being decrypted; it goes on with the
    // account, sessions and drain the worker holds, and both sides read everything once.
    void bootstrapRunAgainOnTheSameServiceKeepsReading()
    {
        TestServer server;
        TestServerOptions options = serviceServerOptions({QStringLiteral("wes"), QStringLiteral("xia")});
        options.testModules.insert(QStringLiteral("e2e_test_flaky"), kSecondSecretReadFailsModule);
        options.extraModules.append(QStringLiteral("e2e_test_flaky"));
        options.globalSettings.append(QStringLiteral("e2e_test_flaky_user = \"xia\""));
        QVERIFY2(server.start(options), qPrintable(server.errorString()));
        Device alice(server, QStringLiteral("wes"), QStringLiteral("desk"));
        Device bob(server, QStringLiteral("xia"), QStringLiteral("desk"));
        QVERIFY(meet(alice, bob));
        QVERIFY(talkOnce(alice, bob, QStringLiteral("before")));
        QStringList expected = bob.bodies(alice.bare());

        bob.stop();
        bob.start();
        bob.connect();
        QTRY_VERIFY_WITH_TIMEOUT(bob.e2e().attached() && !bob.e2e().bootstrapStarted(), kWait);
        const qint64 device = *bob.e2e().deviceId();

        std::vector<QCoro::Task<ChatMessage>> sending;
        for (int i = 0; i < 60; ++i) {
            expected.append(QStringLiteral("in:during %1").arg(i));
            sending.push_back(alice.service->sendMessage(bob.bare(), QStringLiteral("during %1").arg(i)));
        }
        const int already = int(bob.messages(alice.bare()).size());
        QVERIFY(waitUntil([&] { return int(bob.messages(alice.bare()).size()) > already; },
                          std::chrono::milliseconds(kWait)));
        bob.disconnect();
        bob.connect();
        for (QCoro::Task<ChatMessage> &task : sending)
            await(std::move(task));
        QTRY_VERIFY_WITH_TIMEOUT(bob.ready(), kWait);
        QCOMPARE(*bob.e2e().deviceId(), device);
        QVERIFY(await(bob.e2e().isProvisioned()));

        // Every row is there before the last one has its text: wait for the texts themselves.
        expected.sort();
        const auto seenSorted = [&] {
            QStringList seen = bob.bodies(alice.bare());
            seen.sort();
            return seen;
        };
        QTRY_COMPARE_WITH_TIMEOUT(seenSorted(), expected, 3 * kWait);
        for (const ChatMessage &m : bob.messages(alice.bare(), 1000))
            QCOMPARE(m.decryptState, QStringLiteral("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(await(bob.db->getPendingInbound()).isEmpty(), kWait);
        // bob's sessions still speak to alice's.
        send(bob, alice, QStringLiteral("after"));
        QTRY_VERIFY_WITH_TIMEOUT(alice.bodies(bob.bare()).contains(QStringLiteral("in:after")), kWait);
    }

    // alice writes while offline and quits; when she starts again her encryption road is up only
    // after the session's outbox flush has tried those messages without it. They go out once it
    // is up, not with her next session.
    void messagesQueuedWhileTheEncryptionStartsGoOutOnceItIsUp()
    {
        TestServer server;
        QVERIFY2(server.start(serviceServerOptions({QStringLiteral("ari"), QStringLiteral("bea")})),
                 qPrintable(server.errorString()));
        ServiceDevice<LateBootstrapService> alice(server, QStringLiteral("ari"), QStringLiteral("desk"));
        Device bob(server, QStringLiteral("bea"), QStringLiteral("desk"));
        alice.start();
        alice.connect();
        bob.connect();
        QTRY_VERIFY_WITH_TIMEOUT(alice.encryptionUp() && bob.ready(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(alice.seesDevices(bob.bare(), 1) && bob.seesDevices(alice.bare(), 1), kWait);
        await(alice.service->sendMessage(bob.bare(), QStringLiteral("before")));
        QTRY_COMPARE_WITH_TIMEOUT(bob.bodies(alice.bare()), QStringList{QStringLiteral("in:before")}, kWait);

        alice.stop();
        alice.start();
        QStringList expected{QStringLiteral("in:before")};
        for (int i = 0; i < 3; ++i) {
            expected.append(QStringLiteral("in:offline %1").arg(i));
            await(alice.service->sendMessage(bob.bare(), QStringLiteral("offline %1").arg(i)));
        }
        // The program starts again: the messages wait in the store's outbox alone.
        alice.start();
        alice.service->refusalsBeforeBootstrap = 3;
        alice.connect();
        QTRY_VERIFY_WITH_TIMEOUT(alice.encryptionUp(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(bob.bodies(alice.bare()), expected, kWait);
    }

    void receiverGoneMidDrainReadsEveryMessageOnceNextTime_data()
    {
        QTest::addColumn<int>("storedBeforeGone"); // -1: as soon as the drain runs
        QTest::addColumn<bool>("closeFirst");
        QTest::newRow("gone as its first pass starts") << -1 << false;
        QTest::newRow("gone after a few messages") << 3 << false;
        QTest::newRow("gone after a page") << 41 << false;
        QTest::newRow("gone once every message is stored") << 60 << false;
        QTest::newRow("stream closed after a few messages") << 3 << true;
    }

    // bob comes back to sixty messages in the archive and his service goes in the middle of
    // decrypting them, with worker replies, store commits, receipts and the catch-up on their
    // way. The next start reads every one of them once.
    void receiverGoneMidDrainReadsEveryMessageOnceNextTime()
    {
        QFETCH(int, storedBeforeGone);
        QFETCH(bool, closeFirst);
        TestServer server;
        QVERIFY2(server.start(serviceServerOptions({QStringLiteral("una"), QStringLiteral("viv")})),
                 qPrintable(server.errorString()));
        Device alice(server, QStringLiteral("una"), QStringLiteral("desk"));
        Device bob(server, QStringLiteral("viv"), QStringLiteral("desk"));
        QVERIFY(meet(alice, bob));
        QVERIFY(talkOnce(alice, bob, QStringLiteral("before")));

        bob.stop();
        QStringList expected = bob.bodies(alice.bare());
        std::vector<QCoro::Task<ChatMessage>> sending;
        for (int i = 0; i < 60; ++i) {
            expected.append(QStringLiteral("in:away %1").arg(i));
            sending.push_back(alice.service->sendMessage(bob.bare(), QStringLiteral("away %1").arg(i)));
        }
        for (QCoro::Task<ChatMessage> &task : sending)
            await(std::move(task));

        bob.start();
        bob.connect();
        const int already = int(bob.messages(alice.bare()).size());
        QVERIFY(waitUntil(
            [&] {
                const int stored = int(bob.messages(alice.bare()).size()) - already;
                // A drain that ran its passes between two looks has gone past the point.
                if (storedBeforeGone < 0)
                    return bob.service->e2e().draining() || stored > 0;
                return stored >= storedBeforeGone;
            },
            std::chrono::milliseconds(kWait)));
        if (closeFirst)
            bob.stop();
        else
            bob.release();
        // What was on its way (worker replies, commits, receipts) comes back to owners that are gone.
        settle();

        bob.start();
        bob.connect();
        QTRY_COMPARE_WITH_TIMEOUT(bob.bodies(alice.bare()).size(), expected.size(), 3 * kWait);
        QStringList seen = bob.bodies(alice.bare());
        seen.sort();
        expected.sort();
        QCOMPARE(seen, expected);
        for (const ChatMessage &m : bob.messages(alice.bare(), 1000))
            QCOMPARE(m.decryptState, QStringLiteral("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(await(bob.db->getPendingInbound()).isEmpty(), kWait);
    }
};

QTEST_GUILESS_MAIN(TestE2eConversationServer)
#include "test_e2e_conversation_server.moc"
