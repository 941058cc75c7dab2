#pragma once
// An XmppService over the scripted fake of libsorvo_transport, with the service's timers on a
// manual clock and the library's on another: the test connects, plays the server's frames,
// moves time, and reads the frames the service wrote. The seams of the layers above are
// recorded in `trace`, in the order the service reaches them.

#include "../client/manual_clock.h"
#include "../store/store_test_util.h"
#include "fake_transport.h"
#include "manual_clock.h"

#include "varnel/service/xmpp_service.h"

#include "sorvo/client/sorvo.h"
#include "varnel/store/chat_database.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTemporaryDir>

#include <memory>

namespace varnel::test {

class RecordingService : public XmppService {
public:
    using XmppService::XmppService;

    QStringList trace;
    QList<XmppEvent> inbound;
    // When set, the deletion sync waits for it (a test holds the catch-up chain there).
    std::shared_ptr<Waitable<bool>> holdDeletions;
    bool e2eResult = false;
    QStringList e2eDeliveries;

protected:
    void startEncryptionBootstrap() override { trace.append(QStringLiteral("bootstrap")); }
    QCoro::Task<> syncServerDeletions() override
    {
        trace.append(QStringLiteral("deletions"));
        if (holdDeletions) {
            auto hold = holdDeletions;
            co_await *hold;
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
    void dispatchInbound(XmppEvent event) override
    {
        inbound.append(event);
        XmppService::dispatchInbound(std::move(event));
    }
    QCoro::Task<bool> deliverE2eOnce(QString peer, ChatMessage message) override
    {
        e2eDeliveries.append(peer + QLatin1Char(' ') + message.localId);
        co_return e2eResult;
    }
    void cancelEncryptionTimers() override { trace.append(QStringLiteral("encryption timers")); }
    void startPushInboxImport() override { trace.append(QStringLiteral("push inbox")); }
    void dispatchRetract(const QString &localId) override { trace.append(QStringLiteral("retract ") + localId); }
};

inline const QString framingOpen = QStringLiteral(
    "<open xmlns='urn:ietf:params:xml:ns:xmpp-framing' from='localhost' id='s1' version='1.0' xml:lang='en'/>");

struct ServiceRig {
    FakeTransportLibrary fake;
    sorvo::TransportLibrary library{FakeTransportLibrary::table()};
    std::shared_ptr<::ManualClock> transportClock = ::ManualClock::make();
    varnel::test::ManualClock clock;
    QTemporaryDir dir;
    std::unique_ptr<ChatDatabase> db;
    std::unique_ptr<RecordingService> service;
    QStringList states; // names of the state events, in order
    QList<XmppEvent> events;

    explicit ServiceRig(const QString &jid = QStringLiteral("alice@localhost"))
    {
        db = await(ChatDatabase::open(dir.path(), QStringLiteral("varnel_v2_alice_localhost"),
                                      ChatDatabaseOptions{[this] { return clock.nowMs(); }}));
        ServiceSettings settings = ServiceSettings::forDomain(QStringLiteral("localhost"));
        settings.webSocketUrl = QUrl(QStringLiteral("ws://localhost:5280/xmpp-websocket"));
        XmppServiceOptions options;
        options.clock = &clock;
        options.transport.library = &library;
        options.transport.timing = transportClock->timing();
        options.resourceSuffix = [] { return QStringLiteral("r1"); };
        service = std::make_unique<RecordingService>(*db, settings, dir.path(), jid, QStringLiteral("secret"), options);
        QObject::connect(service.get(), &XmppService::state,
                         [this](const XmppEvent &event) { states.append(xmppEventTypeName(event.type)); });
        QObject::connect(service.get(), &XmppService::events, [this](const XmppEvent &event) { events.append(event); });
    }

    ~ServiceRig()
    {
        service.reset();
        pump();
        await(db->close());
    }

    sorvo::Transport &transport() { return service->client()->transport(); }
    FakeTransport *native() const { return fake.last(); }

    // Delivers what is posted and runs every library timer due within ms.
    void pump(int ms = 0)
    {
        for (int round = 0; round < 6; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            transportClock->advance(std::chrono::milliseconds(round == 0 ? ms : 0));
        }
        QCoreApplication::sendPostedEvents();
    }

    // Moves the service clock (watchdog, back-off, waits) and delivers what that posted.
    void advance(qint64 ms)
    {
        clock.advance(ms);
        pump();
    }

    void receive(const QString &frame)
    {
        native()->events.push_back(FakeEvent::stanza(frame.toUtf8()));
        pump(int(sorvo::SorvoTransportNative::idleDelay.count()));
    }

    void receiveState(int code)
    {
        native()->events.push_back(FakeEvent::state(code));
        pump(int(sorvo::SorvoTransportNative::idleDelay.count()));
    }

    // connect(), the stream opened, the library's session started (no SASL on the fake).
    void open()
    {
        await(service->connect());
        pump();
        waitForStreamManagementStore();
        receive(framingOpen);
        transport().emitEvent(sorvo::startSessionEvent);
        pump();
        takeSent();
    }

    // The library opens its stream-management store on its worker thread before the stream
    // header goes out; the first connect waits for that (a disk write, not a protocol timer).
    void waitForStreamManagementStore()
    {
        sorvo::StreamManagementSession *sm = service->client() ? service->client()->streamManagement() : nullptr;
        if (!sm)
            return;
        QTRY_VERIFY_WITH_TIMEOUT(sm->store().isReady(), 10000);
        pump();
    }

    // The stream is negotiated: the start-of-session sequence runs.
    void negotiate()
    {
        transport().emitEvent(sorvo::streamNegotiatedEvent);
        pump(200);
    }

    QStringList takeSent()
    {
        QStringList out;
        if (!native())
            return out;
        if (native() != takenFrom_) {
            takenFrom_ = native();
            taken_ = 0;
        }
        for (const QByteArray &frame : native()->sent.mid(taken_))
            out.append(QString::fromUtf8(frame));
        taken_ = int(native()->sent.size());
        return out;
    }

private:
    FakeTransport *takenFrom_ = nullptr;
    int taken_ = 0;
};

} // namespace varnel::test
