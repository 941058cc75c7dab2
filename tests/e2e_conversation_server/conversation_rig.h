#pragma once
// What the conversation tests share: people talking end-to-end encrypted through a throwaway
// Prosody with the product's modules. Each device is a real XmppService with its own store,
// encryption worker and key store; the server modules below play a server in trouble.

#include "service_device.h"
#include "support/manual_clock.h"

#include "sorvo/client/sorvo.h"
#include "sorvo/handler/events.h"
#include "sorvo/native/transport_ffi.h"
#include "sorvo/stanza/message.h"
#include "sorvo/xml/xml_element.h"
#include "varnel/e2e/e2e_envelope.h"
#include "varnel/e2e/e2e_inbox_drain.h"
#include "varnel/service/archive/archive_sync.h"
#include "varnel/service/archive/deletion_sync.h"
#include "varnel/service/e2e/e2e_device_lists.h"
#include "varnel/store/sqlite_db.h"

#include "sorvo/log/log.h"

#include <QDateTime>
#include <QDir>

#include <QTest>
#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <vector>

namespace varnel::test::conversation {

inline constexpr int kWait = 20000;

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
inline const QByteArray kCutAfterClaimModule = R"(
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
inline const QByteArray kDropFirstMessageModule = R"(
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
inline const QByteArray kHoldPageEndModule = R"(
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

// Answers the device-list subscriptions of the account named by "e2e_test_slow_subscribe_user"
// two seconds late, as a server under load might.
inline const QByteArray kSlowSubscribeModule = R"(
local user = module:get_option_string("e2e_test_slow_subscribe_user");
module:hook("iq-set/bare/http://jabber.org/protocol/pubsub:pubsub", function(event)
    local origin, stanza = event.origin, event.stanza;
    if origin.username ~= user or not stanza.tags[1]:get_child("subscribe") then return; end
    local send = origin.send;
    origin.send = function(reply)
        if reply.name ~= "iq" or reply.attr.id ~= stanza.attr.id then return send(reply); end
        origin.send = send;
        module:add_timer(2, function() send(reply); end);
        return true;
    end
end, 10);
)";

// Fails the second secret-storage read of the account named by "e2e_test_flaky_user", as a
// server in trouble would answer it: its first start goes through, its restart is deferred.
inline const QByteArray kSecondSecretReadFailsModule = R"(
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

inline ChatMessage send(Device &from, const Device &to, const QString &body)
{
    return await(from.service->sendMessage(to.bare(), body));
}

// Both connected, caught up, and each knows the other's device.
inline bool meet(Device &alice, Device &bob)
{
    alice.connect();
    bob.connect();
    return QTest::qWaitFor([&] { return alice.ready() && bob.ready(); }, kWait) &&
           QTest::qWaitFor([&] { return alice.seesDevices(bob.bare(), 1) && bob.seesDevices(alice.bare(), 1); }, kWait);
}

// alice writes `first` and bob answers, so both hold a session past its first prekey message.
inline bool talkOnce(Device &alice, Device &bob, const QString &first)
{
    send(alice, bob, first);
    if (!QTest::qWaitFor([&] { return bob.bodies(alice.bare()).contains(QStringLiteral("in:") + first); }, kWait))
        return false;
    send(bob, alice, QStringLiteral("ack"));
    return QTest::qWaitFor([&] { return alice.bodies(bob.bare()).contains(QStringLiteral("in:ack")); }, kWait);
}

// The ids of the sessions that `device` has stored with `peer`.
inline QStringList sessionIdsWith(Device &device, const QString &peer)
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
inline void breakSessionsWith(Device &device, const QString &peer)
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
inline TestServerOptions archiveOnlyOptions(const QString &alice, const QString &bob)
{
    TestServerOptions options = serviceServerOptions({alice, bob});
    options.archiveStorage = TestArchiveStorage::sqlite;
    options.disabledModules.append(QStringLiteral("offline"));
    return options;
}

// A server of its own as the product ships it: the offline store on, the archive in SQLite.
inline TestServerOptions shippedOptions(const QString &alice, const QString &bob)
{
    TestServerOptions options = serviceServerOptions({alice, bob});
    options.archiveStorage = TestArchiveStorage::sqlite;
    return options;
}

// What the server holds in its offline store, by file (Prosody's file store: one per account).
inline QStringList offlineStoreFiles(const TestServer &server)
{
    return QDir(server.directory() + QStringLiteral("/data/") + server.domain() + QStringLiteral("/offline"))
        .entryList(QDir::Files);
}

// A message counts as sent once written into the stream, while the server may still be working
// through those written before it. It handles a stream's stanzas in order, so its answer to a
// ping sent after them says it has them all.
inline bool serverHasAll(Device &device)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        const QString id = QStringLiteral("barrier-%1").arg(attempt);
        sorvo::XmlElement iq(QStringLiteral("iq"), {{QStringLiteral("type"), QStringLiteral("get")},
                                                    {QStringLiteral("id"), id},
                                                    {QStringLiteral("to"), device.server.domain()}});
        iq.appendElement(sorvo::XmlElement(QStringLiteral("ping"), QStringLiteral("urn:xmpp:ping")));
        if (await(device.service->sendIqXml(iq.toString(), id)))
            return true;
    }
    return false;
}

// The ids of `kind` events that `device` hears from `peer` from now on.
class EventIds {
public:
    EventIds(Device &device, XmppEventType kind, QString peer)
    {
        QObject::connect(device.service.get(), &XmppService::events, &context_,
                         [this, kind, peer = std::move(peer)](const XmppEvent &event) {
                             if (event.type == kind && event.jid == peer)
                                 ids_.append(event.id.value_or(QString()));
                         });
    }
    // Those among `ids`, in the order heard.
    QStringList among(const QStringList &ids) const
    {
        QStringList out;
        for (const QString &id : ids_) {
            if (ids.contains(id))
                out.append(id);
        }
        return out;
    }

private:
    QObject context_;
    QStringList ids_;
};

// The server most cases share: many accounts, and mona's stream cut after her first key claim
// for nick.
inline TestServerOptions sharedServerOptions()
{
    TestServerOptions options = serviceServerOptions(
        {"alice", "bob",  "carol", "dave",  "erin", "frank", "gina", "hank", "ivan", "judy", "kate",
         "liam",  "mona", "nick",  "oscar", "pia",  "quin",  "rhea", "sam",  "tina", "uma",  "vic"});
    options.testModules.insert(QStringLiteral("e2e_test_cut"), kCutAfterClaimModule);
    options.extraModules.append(QStringLiteral("e2e_test_cut"));
    options.globalSettings.append(QStringLiteral("e2e_test_cut_user = \"mona\""));
    options.globalSettings.append(QStringLiteral("e2e_test_cut_peer = \"nick@localhost\""));
    return options;
}

} // namespace varnel::test::conversation
