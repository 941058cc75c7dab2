#include "e2e_road.h"

#include "support/manual_clock.h"
#include "support/memory_keystore.h"
#include "support/scripted_server.h"

#include "fake_transport.h"

#include "sorvo/client/sorvo.h"
#include "sorvo/handler/events.h"
#include "sorvo/native/transport_ffi.h"
#include "sorvo/native/transport_library.h"
#include "sorvo/xml/xml_parser.h"
#include "varnel/service/connection/service_async.h"
#include "varnel/service/e2e/e2e_manager.h"
#include "varnel/service/xmpp_event.h"
#include "varnel/service/xmpp_service.h"
#include "varnel/store/chat_database.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHash>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace varnel::bench {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const QString kDomain = QStringLiteral("localhost");
const QString kE2eNs = QStringLiteral("urn:varnel:e2e:0");
const QString kPubsubNs = QStringLiteral("http://jabber.org/protocol/pubsub");
// How long a phase may go without reaching its end: far beyond any figure worth measuring.
constexpr auto kPhaseLimit = 120s;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The catch-up chain's server steps have nothing to fetch from this server; the rest of the
// service is the product's.
class RoadService : public XmppService {
public:
    using XmppService::XmppService;

protected:
    QCoro::Task<> syncServerDeletions() override { co_return; }
    QCoro::Task<> syncArchive() override { co_return; }
};

// A task run to its end by the driver, as the service's own detached work is.
template <typename T> struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};

template <typename T> QCoro::Task<> runInto(QCoro::Task<T> task, Outcome<T> &outcome)
{
    try {
        outcome.value.emplace(co_await task);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    outcome.done = true;
}

QCoro::Task<> runInto(QCoro::Task<> task, Outcome<bool> &outcome)
{
    try {
        co_await task;
        outcome.value = true;
    } catch (...) {
        outcome.error = std::current_exception();
    }
    outcome.done = true;
}

// One sendMessage, counted when it completes.
QCoro::Task<> sendCounted(XmppService &service, QString to, QString body, int &done)
{
    QCoro::Task<ChatMessage> sending = service.sendMessage(std::move(to), std::move(body));
    co_await std::move(sending);
    ++done;
}

QString between(const QString &text, const QString &open, const QString &close)
{
    const qsizetype start = text.indexOf(open);
    if (start < 0)
        return QString();
    const qsizetype from = start + open.size();
    const qsizetype end = text.indexOf(close, from);
    return end < 0 ? QString() : text.mid(from, end - from);
}

} // namespace

struct E2eRoad::Account {
    QString user;
    QTemporaryDir dir;
    test::MemoryKeystore keystore;
    std::unique_ptr<ChatDatabase> db;
    std::unique_ptr<RoadService> service;
    FakeTransport *wire = nullptr; // the server's end of this account's connection
    int taken = 0;                 // frames of `wire` the server has read
    int messagesOut = 0;           // message stanzas written
    int signalsOut = 0;            // of them, control signals (receipts)
    int committed = 0;             // incoming messages decrypted and stored
    int expected = 0;              // incoming messages on their way
    bool wasDraining = false;

    explicit Account(QString name) : user(std::move(name)) {}
    QString bare() const { return user + QLatin1Char('@') + kDomain; }
    E2eManager &e2e() const { return service->e2e(); }
    bool bootstrapped() const
    {
        return service->isSessionReady() && e2e().attached() && e2e().bootstrapStarted() && !e2e().bootstrapping();
    }
};

// The stand-in for the server: the transport's scripted fake, the library's manual clock, and
// what the accounts published.
struct E2eRoad::Server {
    struct OneTimeKey {
        QString id, sig, key;
    };

    FakeTransportLibrary fake;
    sorvo::TransportLibrary library{FakeTransportLibrary::table()};
    test::ManualClock wire;                 // the library's timers: the transport's poll, sends, keep-alives
    QHash<QString, QString> published;      // "jid node" -> the item's payload
    QHash<QString, QString> secrets;        // jid -> sealed secret storage
    QHash<QString, QList<OneTimeKey>> otks; // "jid rid" -> unclaimed keys
    QList<QByteArray> held;                 // stanzas to bob kept back for receive()
    bool hold = false;                      // keep alice's stanzas back
    bool relayReplies = true;               // take bob's stanzas to alice
    qint64 archiveSerial = 0;

    static QString key(const QString &a, const QString &b) { return a + QLatin1Char(' ') + b; }

    // Reads what the account wrote since the last call; true when there was anything.
    bool serve(Account &from, Account &to);
    void answer(Account &from, const QString &frame);
    void route(Account &from, Account &to, const QString &frame);
};

bool E2eRoad::Server::serve(Account &from, Account &to)
{
    if (!from.wire)
        return false;
    bool any = false;
    while (from.taken < from.wire->sent.size()) {
        const QString frame = QString::fromUtf8(from.wire->sent.at(from.taken++));
        any = true;
        if (frame.startsWith(u"<iq"))
            answer(from, frame);
        else if (frame.startsWith(u"<message"))
            route(from, to, frame);
    }
    return any;
}

// What the product's server answers, reduced to what the road asks: PEP publish, items and
// subscribe, node configuration, the secret storage, one-time key upload and claim. Anything
// else gets an empty result.
void E2eRoad::Server::answer(Account &from, const QString &frame)
{
    const sorvo::XmlElement iq = sorvo::parseXmlDocument(frame);
    const QString type = iq.attributeValue(u"type");
    if (type != QLatin1String("get") && type != QLatin1String("set"))
        return;
    const QString id = iq.attributeValue(u"id");
    const QString to = iq.attributeValue(u"to");
    QString payload;
    if (const sorvo::XmlElement *pubsub = iq.firstChildElement(u"pubsub");
        pubsub && pubsub->namespaceUri() == kPubsubNs) {
        if (const sorvo::XmlElement *publish = pubsub->firstChildElement(u"publish")) {
            // The item's payload exactly as written.
            published.insert(
                key(from.bare(), publish->attributeValue(u"node")),
                between(frame, QStringLiteral("<item id=\"current\">"), QStringLiteral("</item></publish>")));
        } else if (const sorvo::XmlElement *items = pubsub->firstChildElement(u"items")) {
            const QString node = items->attributeValue(u"node");
            const auto item = published.constFind(key(to, node));
            payload = QStringLiteral("<pubsub xmlns=\"%1\"><items node=\"%2\">").arg(kPubsubNs, node) +
                      (item == published.constEnd()
                           ? QString()
                           : QStringLiteral("<item id=\"current\">") + *item + QStringLiteral("</item>")) +
                      QStringLiteral("</items></pubsub>");
        }
    } else if (const sorvo::XmlElement *storage = iq.firstChildElement(u"secret-storage")) {
        if (type == QLatin1String("set"))
            secrets.insert(from.bare(), storage->text().trimmed());
        else if (secrets.contains(from.bare()))
            payload = QStringLiteral("<secret-storage xmlns=\"%1\" version=\"1\">%2</secret-storage>")
                          .arg(kE2eNs, secrets.value(from.bare()));
    } else if (const sorvo::XmlElement *upload = iq.firstChildElement(u"otk-upload")) {
        QList<OneTimeKey> &keys = otks[key(from.bare(), upload->attributeValue(u"rid"))];
        for (const sorvo::XmlElement *otk : upload->childElements(u"key"))
            keys.append({otk->attributeValue(u"id"), otk->attributeValue(u"sig"), otk->text().trimmed()});
        payload = QStringLiteral("<otk-count xmlns=\"%1\" remaining=\"%2\"/>").arg(kE2eNs).arg(keys.size());
    } else if (const sorvo::XmlElement *claim = iq.firstChildElement(u"otk-claim")) {
        payload = QStringLiteral("<otk-keys xmlns=\"%1\">").arg(kE2eNs);
        for (const sorvo::XmlElement *device : claim->childElements(u"device")) {
            const QString jid = device->attributeValue(u"jid");
            const QString rid = device->attributeValue(u"rid");
            QList<OneTimeKey> &keys = otks[key(jid, rid)];
            if (keys.isEmpty()) {
                payload += QStringLiteral("<key jid=\"%1\" rid=\"%2\" missing=\"true\"/>").arg(jid, rid);
                continue;
            }
            const OneTimeKey otk = keys.takeFirst();
            payload += QStringLiteral("<key jid=\"%1\" rid=\"%2\" id=\"%3\" sig=\"%4\">%5</key>")
                           .arg(jid, rid, otk.id, otk.sig, otk.key);
        }
        payload += QStringLiteral("</otk-keys>");
    }
    const QString from_ = to.isEmpty() ? QString() : QStringLiteral(" from=\"%1\"").arg(to);
    const QString reply = QStringLiteral("<iq type=\"result\" id=\"%1\"%2>%3</iq>").arg(id, from_, payload);
    from.wire->events.push_back(FakeEvent::stanza(reply.toUtf8()));
}

// A message goes on as the server hands it over: from the sender's full JID, with the
// archive's stanza id for the recipient.
void E2eRoad::Server::route(Account &from, Account &to, const QString &frame)
{
    ++from.messagesOut;
    if (frame.contains(u"push=\"none\""))
        ++from.signalsOut;
    if (!frame.contains(QStringLiteral("to=\"") + to.bare()))
        return;
    QString stanza = frame;
    stanza.insert(qsizetype(8), QStringLiteral(" from=\"%1/bench\"").arg(from.bare()));
    stanza.insert(stanza.lastIndexOf(u"</message>"),
                  QStringLiteral("<stanza-id xmlns=\"urn:xmpp:sid:0\" by=\"%1\" id=\"a%2\"/>")
                      .arg(to.bare())
                      .arg(++archiveSerial));
    const bool toBob = to.user == QLatin1String("bob");
    if (toBob && hold)
        held.append(stanza.toUtf8());
    else if (toBob || relayReplies)
        to.wire->events.push_back(FakeEvent::stanza(stanza.toUtf8()));
}

// ---- the driver ---------------------------------------------------------------------------------

// One turn: what was posted to this thread runs, the server reads and answers, and the
// transport's poll delivers what waits for it. True when anything happened.
bool E2eRoad::step()
{
    bool worked = false;
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    while (dispatcher->processEvents(QEventLoop::AllEvents))
        worked = true;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    worked = server_->serve(*alice_, *bob_) || worked;
    worked = server_->serve(*bob_, *alice_) || worked;
    // One of the library's timers a turn, as the event loop runs them: a poll tick that stopped at
    // its cap re-arms at once, and that next tick runs after what the first one posted, not
    // within the same advance of the clock (which would read a whole burst before any of it is
    // handled).
    const QList<int> due = server_->wire.pendingDelays();
    const auto waiting = [](const Account &account) { return account.wire && !account.wire->events.empty(); };
    if (!due.isEmpty() && due.first() <= 0) {
        server_->wire.fireNext();
        worked = true;
    } else if (waiting(*alice_) || waiting(*bob_)) {
        // Frames wait for the transport's poll: time moves on to it, but no further.
        if (!due.isEmpty() && due.first() <= sorvo::SorvoTransportNative::kIdleDelay.count())
            server_->wire.fireNext();
        else
            server_->wire.advance(sorvo::SorvoTransportNative::kIdleDelay);
        worked = true;
    }
    // A drain pass takes at most 40 rows and the road starts the next one only for a ciphertext
    // queued meanwhile: the rest of a larger burst would wait for the next stanza. Until the
    // drain carries on by itself, the driver starts the next pass the moment one ends with
    // messages still queued, as a drain that went on would; `drainRestarts` counts how often.
    if (bob_->service) {
        const bool draining = bob_->e2e().draining();
        if (bob_->wasDraining && !draining && bob_->committed < bob_->expected) {
            ++drainRestarts_;
            runDetached(bob_->e2e().runDrain(), QStringLiteral("[bench] drain"));
            worked = true;
        }
        bob_->wasDraining = bob_->e2e().draining();
    }
    return worked;
}

template <typename Done> void E2eRoad::driveUntil(Done done, const char *what)
{
    const QDeadlineTimer deadline(kPhaseLimit);
    while (!done()) {
        if (step())
            continue;
        if (deadline.hasExpired())
            throw std::runtime_error(std::string("the road stalled: ") + what + " (" + status().toStdString() + ")");
        // Nothing left on this thread: sleep until a worker, a store or a service timer posts
        // back; when nothing does for a moment, the library's time moves on.
        QTimer wake;
        wake.setSingleShot(true);
        wake.start(5ms);
        QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (!wake.isActive())
            server_->wire.advance(sorvo::SorvoTransportNative::kIdleDelay);
    }
}

QString E2eRoad::status() const
{
    return QStringLiteral("alice out %1 (%2 signals), in %3; bob out %4 (%5 signals), in %6; held %7")
        .arg(alice_->messagesOut)
        .arg(alice_->signalsOut)
        .arg(alice_->committed)
        .arg(bob_->messagesOut)
        .arg(bob_->signalsOut)
        .arg(bob_->committed)
        .arg(server_->held.size());
}

// ---- set-up -------------------------------------------------------------------------------------

E2eRoad::E2eRoad(QString body)
    : body_(std::move(body)), server_(std::make_unique<Server>()),
      alice_(std::make_unique<Account>(QStringLiteral("alice"))), bob_(std::make_unique<Account>(QStringLiteral("bob")))
{
    try {
        setUp();
    } catch (...) {
        tearDown();
        throw;
    }
}

void E2eRoad::setUp()
{
    for (Account *account : {alice_.get(), bob_.get()}) {
        Outcome<std::unique_ptr<ChatDatabase>> opened;
        QCoro::Task<> opening =
            runInto(ChatDatabase::open(account->dir.path(), QStringLiteral("varnel_v2_") + account->user), opened);
        driveUntil([&] { return opened.done; }, "store open");
        if (opened.error)
            std::rethrow_exception(opened.error);
        account->db = std::move(*opened.value);

        ServiceSettings settings = ServiceSettings::forDomain(kDomain);
        settings.webSocketUrl = QUrl(QStringLiteral("ws://localhost:5280/xmpp-websocket"));
        XmppServiceOptions options;
        options.transport.library = &server_->library;
        options.transport.clock = &server_->wire;
        options.resourceSuffix = [] { return QStringLiteral("bench"); };
        options.keystore = &account->keystore;
        account->service = std::make_unique<RoadService>(*account->db, settings, account->dir.path(), account->bare(),
                                                         QStringLiteral("secret"), options);
        Account *counted = account;
        QObject::connect(account->service.get(), &XmppService::events, [counted](const XmppEvent &event) {
            if (event.type == XmppEventType::message && !event.outgoing)
                ++counted->committed;
        });
        connect(*account);
    }
    driveUntil([this] { return alice_->bootstrapped() && bob_->bootstrapped(); }, "bootstrap");

    // Each learns the other's device list.
    for (auto [account, peer] : {std::pair{alice_.get(), bob_.get()}, std::pair{bob_.get(), alice_.get()}}) {
        Outcome<bool> ensured;
        QCoro::Task<> ensuring = runInto(account->e2e().ensurePeerDevices(peer->bare()), ensured);
        driveUntil([&] { return ensured.done; }, "device lists");
    }

    // One message each way, the receipts included: the sessions start on claimed one-time keys
    // and are past their pre-key messages when the measuring starts.
    int sent = 0;
    QCoro::Task<> hello = sendCounted(*alice_->service, bob_->bare(), body_, sent);
    bob_->expected = 1;
    driveUntil([&] { return sent == 1 && bob_->committed == 1; }, "first message");
    QCoro::Task<> reply = sendCounted(*bob_->service, alice_->bare(), body_, sent);
    driveUntil([&] { return sent == 2 && alice_->committed == 1; }, "first reply");
    driveUntil([this] { return alice_->signalsOut == 1 && bob_->signalsOut == 1; }, "first receipts");
    quiesce();
    // From here on only alice's stanzas reach the other side.
    server_->relayReplies = false;
}

void E2eRoad::connect(Account &account)
{
    const std::size_t before = server_->fake.transports().size();
    Outcome<bool> connected;
    QCoro::Task<> connecting = runInto(account.service->connect(), connected);
    // The library opens its stream-management store on its own thread before the header goes out.
    driveUntil(
        [&] {
            return connected.done && server_->fake.transports().size() > before &&
                   !server_->fake.last()->sent.isEmpty();
        },
        "stream header");
    account.wire = server_->fake.last();
    account.taken = int(account.wire->sent.size());
    account.wire->events.push_back(FakeEvent::stanza(test::kFramingOpen.toUtf8()));
    driveUntil([&] { return account.wire->events.empty(); }, "stream open");
    // No SASL or binding on the fake: the session starts and the stream is negotiated as the
    // library announces them.
    account.service->client()->transport().emitEvent(sorvo::kStartSessionEvent);
    account.service->client()->transport().emitEvent(sorvo::kStreamNegotiatedEvent);
    driveUntil([&] { return account.service->isSessionReady(); }, "session");
}

E2eRoad::~E2eRoad()
{
    tearDown();
}

// Services stop and go before their stores close; the fake library goes last of all. Never
// throws: it also ends a set-up that failed half-way.
void E2eRoad::tearDown()
{
    const auto finish = [this](QCoro::Task<> task) {
        Outcome<bool> outcome;
        QCoro::Task<> running = runInto(std::move(task), outcome);
        try {
            driveUntil([&] { return outcome.done; }, "tear-down");
        } catch (const std::exception &) {
        }
    };
    for (Account *account : {alice_.get(), bob_.get()}) {
        if (account->service)
            finish(account->service->disconnect());
        account->service.reset();
    }
    for (Account *account : {alice_.get(), bob_.get()}) {
        if (account->db)
            finish(account->db->close());
        account->db.reset();
    }
}

void E2eRoad::quiesce()
{
    driveUntil([this] { return bob_->signalsOut == bob_->committed; }, "receipts");
    const QDeadlineTimer deadline(kPhaseLimit);
    for (Account *account : {alice_.get(), bob_.get()}) {
        for (;;) {
            if (deadline.hasExpired())
                throw std::runtime_error(account->user.toStdString() + "'s inbound queue never emptied");
            Outcome<QList<InboundCiphertext>> pending;
            QCoro::Task<> reading = runInto(account->db->getPendingInbound(), pending);
            driveUntil([&] { return pending.done; }, "pending inbound");
            if (pending.error)
                std::rethrow_exception(pending.error);
            if (pending.value->isEmpty())
                break;
            // Still queued: the drain's pause has not passed yet, or a pass is running.
            const QDeadlineTimer pause(E2eManager::kDrainDelay * 2);
            driveUntil([&] { return pause.hasExpired(); }, "drain");
        }
    }
    // Every message arrived, and once: a second copy would be counted by now.
    if (bob_->committed != bob_->expected)
        throw std::runtime_error("bob committed " + std::to_string(bob_->committed) + " messages of " +
                                 std::to_string(bob_->expected));
}

// ---- the phases ---------------------------------------------------------------------------------

double E2eRoad::send(int count)
{
    server_->hold = true;
    const int before = alice_->messagesOut;
    int done = 0;
    std::vector<QCoro::Task<>> sending;
    sending.reserve(count);
    const Clock::time_point start = Clock::now();
    const double cpuStart = threadCpuSeconds();
    for (int i = 0; i < count; ++i)
        sending.push_back(sendCounted(*alice_->service, bob_->bare(), body_, done));
    // sendMessage may complete once the message is stored and handed to delivery: the phase
    // ends when its stanzas are written too.
    driveUntil([&] { return done == count && alice_->messagesOut - before >= count; }, "send");
    const double seconds = secondsSince(start);
    lastPhaseCpu_ = threadCpuSeconds() - cpuStart;
    if (alice_->messagesOut - before != count)
        throw std::runtime_error("sent " + std::to_string(alice_->messagesOut - before) + " stanzas for " +
                                 std::to_string(count) + " messages");
    server_->hold = false;
    return seconds;
}

// With VARNEL_PERF_CTL naming perf's control fifo (perf record --control fifo:CTL -D -1), the
// profile holds the timed part of receive() alone.
static void perfControl(const char *command)
{
    static const QByteArray path = qgetenv("VARNEL_PERF_CTL");
    if (path.isEmpty())
        return;
    if (FILE *fifo = std::fopen(path.constData(), "w")) {
        std::fputs(command, fifo);
        std::fclose(fifo);
    }
}

double E2eRoad::receive()
{
    const QList<QByteArray> held = std::exchange(server_->held, {});
    const int target = bob_->committed + int(held.size());
    bob_->expected = target;
    const Clock::time_point start = Clock::now();
    const double cpuStart = threadCpuSeconds();
    perfControl("enable\n");
    for (const QByteArray &stanza : held)
        bob_->wire->events.push_back(FakeEvent::stanza(stanza));
    driveUntil([&] { return bob_->committed >= target; }, "receive");
    const double seconds = secondsSince(start);
    lastPhaseCpu_ = threadCpuSeconds() - cpuStart;
    perfControl("disable\n");
    quiesce();
    return seconds;
}

double E2eRoad::round(int count)
{
    const int target = bob_->committed + count;
    bob_->expected = target;
    int done = 0;
    std::vector<QCoro::Task<>> sending;
    sending.reserve(count);
    const Clock::time_point start = Clock::now();
    const double cpuStart = threadCpuSeconds();
    for (int i = 0; i < count; ++i)
        sending.push_back(sendCounted(*alice_->service, bob_->bare(), body_, done));
    driveUntil([&] { return done == count && bob_->committed >= target; }, "round");
    const double seconds = secondsSince(start);
    lastPhaseCpu_ = threadCpuSeconds() - cpuStart;
    quiesce();
    return seconds;
}

} // namespace varnel::bench
