#pragma once
// An XmppService over the scripted server (tests/support), with the service's timers on a
// manual clock of their own (the library's run on the server's): the test connects, plays the
// server's frames, moves time, and reads the frames the service wrote. The seams of the layers
// above are recorded in `trace`, in the order the service reaches them.

#include "support/manual_clock.h"
#include "support/scripted_server.h"
#include "support/wait.h"

#include "varnel/service/xmpp_service.h"

#include "sorvo/client/sorvo.h"
#include "sorvo/stanza/message.h"
#include "varnel/store/chat_database.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace varnel::test {

class RecordingService : public XmppService {
public:
    using XmppService::XmppService;

    QStringList trace;
    QList<XmppEvent> inbound;
    // When set, the deletion sync waits for it (a test holds the catch-up chain there).
    std::shared_ptr<sorvo::Completion<bool>> holdDeletions;
    bool e2eResult = false;
    QStringList e2eDeliveries;

protected:
    void startEncryptionBootstrap() override { trace.append(QStringLiteral("bootstrap")); }
    QCoro::Task<> syncServerDeletions() override
    {
        trace.append(QStringLiteral("deletions"));
        if (holdDeletions) {
            const sorvo::OwnerGuard guard = ownerGuard();
            auto hold = holdDeletions;
            co_await *hold;
            if (guard)
                trace.append(QStringLiteral("deletions done"));
        }
    }
    QCoro::Task<> syncArchive() override
    {
        trace.append(QStringLiteral("archive"));
        co_return;
    }
    QCoro::Task<> flushPending() override
    {
        trace.append(QStringLiteral("flush"));
        QCoro::Task<> flushing = XmppService::flushPending();
        co_await std::move(flushing);
    }
    QCoro::Task<> dispatchInbound(XmppEvent event) override
    {
        inbound.append(event);
        return XmppService::dispatchInbound(std::move(event));
    }
    QCoro::Task<DeliveryAttempt> deliverE2eOnce(QString peer, ChatMessage message) override
    {
        e2eDeliveries.append(peer + QLatin1Char(' ') + message.localId);
        co_return e2eResult ? DeliveryAttempt::held : DeliveryAttempt::notWritten;
    }
    void cancelEncryptionTimers() override { trace.append(QStringLiteral("encryption timers")); }
    void startPushInboxImport() override { trace.append(QStringLiteral("push inbox")); }
    void dispatchRetract(const QString &localId) override { trace.append(QStringLiteral("retract ") + localId); }
};

struct ServiceRig : ScriptedServer {
    ManualClock serviceClock; // the service's timers: watchdog, back-off, waits
    QTemporaryDir dir;
    std::unique_ptr<ChatDatabase> db;
    std::unique_ptr<RecordingService> service;
    QStringList states; // names of the state events, in order
    QList<XmppEvent> events;

    explicit ServiceRig(const QString &jid = QStringLiteral("alice@localhost"))
    {
        db = await(ChatDatabase::open(dir.path(), QStringLiteral("varnel_v2_alice_localhost"),
                                      ChatDatabaseOptions{&serviceClock}));
        ServiceSettings settings = ServiceSettings::forDomain(QStringLiteral("localhost"));
        settings.webSocketUrl = QUrl(QStringLiteral("ws://localhost:5280/xmpp-websocket"));
        XmppServiceOptions options;
        options.clock = &serviceClock;
        options.transport.library = &library;
        options.transport.clock = &clock;
        options.resourceSuffix = [] { return QStringLiteral("r1"); };
        service = std::make_unique<RecordingService>(*db, settings, dir.path(), jid, QStringLiteral("secret"), options);
        QObject::connect(service.get(), &XmppService::state,
                         [this](const XmppEvent &event) { states.append(xmppEventTypeName(event.type)); });
        QObject::connect(service.get(), &XmppService::events, [this](const XmppEvent &event) { events.append(event); });
    }

    ~ServiceRig() override
    {
        // A service that goes while its client's stream-management store is still opening hands
        // the client to a task that keeps it until the opening ends; once connected, that client
        // would then write its stream header through `fake` after the rig is gone. Let the
        // opening end first, so the client goes with the service.
        if (service && service->client() && service->client()->streamManagement() && native()) {
            sorvo::DatabaseController &store = service->client()->streamManagement()->store();
            if (!QTest::qWaitFor([&store] { return store.isReady(); }, 10000))
                QTest::qFail("the client's stream-management store never opened", __FILE__, __LINE__);
        }
        service.reset();
        pump();
        await(db->close());
    }

    sorvo::Transport &transport() { return service->client()->transport(); }

    // Moves the service clock (watchdog, back-off, waits) and delivers what that posted.
    void advance(qint64 ms)
    {
        serviceClock.advance(ms);
        pump();
    }

    // connect(), the stream opened, the library's session started (no SASL on the fake).
    void open()
    {
        await(service->connect());
        waitForStreamHeader();
        receive(kFramingOpen);
        transport().emitEvent(sorvo::kStartSessionEvent);
        pump();
        takeSent();
    }

    // The library opens its stream-management store on its worker thread (and reads back what
    // an earlier run left unacknowledged) before the stream header goes out; the first connect
    // waits for the header itself (disk work, not a protocol timer).
    void waitForStreamHeader()
    {
        QVERIFY(waitUntil([this] {
            pump();
            return native() && !native()->sent.isEmpty();
        }));
    }

    // The library reports the message as acknowledged by the server (an <a h/> covered it): the
    // scripted server does not enable stream management, so the rig plays the library's report.
    void acknowledge(const ChatMessage &message)
    {
        auto stanza = std::make_shared<sorvo::Message>();
        stanza->id = message.localId;
        stanza->to = sorvo::JabberID(message.chatJid);
        transport().emitEvent(sorvo::kAckedStanzaEvent, sorvo::StanzaPtr(stanza));
        pump();
    }

    // The stream is negotiated: the start-of-session sequence runs.
    void negotiate()
    {
        transport().emitEvent(sorvo::kStreamNegotiatedEvent);
        pump(200);
    }

protected:
    // The store answers from its own thread: a pump waits for its writes too.
    bool idle() override { return !db || db->activeWriteTxns() == 0; }
};

} // namespace varnel::test
