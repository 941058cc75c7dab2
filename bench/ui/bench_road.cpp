// The messaging road as two people see it, through a throwaway Prosody on loopback with the
// product's modules (tests/server), both accounts signed in through the real root state in this
// process and bob's window the program's own signed-in content, offscreen. Latency/GAP: alice's
// service sends a message to bob, whose chat with her is open; measured from the send to the
// first paint of the message's row in bob's window. One message at a time, each once the one
// before has been painted and at least GAP ms after the one before was sent: the median, the
// 99th percentile and the worst of 200. Latency/250 is a conversation as a person has it (each
// message after the chat's refresh debounce has passed); Latency/0 is a burst, each message
// sent the moment the one before is painted, so the debounce holds most of them.
// The road in stages, as medians from the send: written_ms when alice's stanza goes into her
// stream, parsed_ms when bob's client hands the parsed stanza on, stored_ms when bob's service
// announces the message (decrypted and committed), shown_ms when his chat state holds it, and
// the paint.
// Run with QT_QPA_PLATFORM=offscreen and VARNEL_REDUCE_MOTION=1 (set here when absent).

#include "service_device.h"
#include "signed_in_root.h"

#include "varnel/core/chat/chat_bloc.h"
#include "varnel/core/l10n/language_controller.h"
#include "varnel/core/start/root_state.h"
#include "varnel/service/xmpp_service.h"
#include "varnel/store/app_settings.h"
#include "varnel/store/chat_database.h"
#include "varnel/store/ui_prefs_store.h"
#include "varnel/ui/app/signed_in_shell.h"
#include "varnel/ui/chat/kav_chat_message_list.h"
#include "varnel/ui/chat/kav_chat_pane.h"
#include "varnel/ui/chat/kav_message_row_base.h"
#include "varnel/ui/chat/kav_message_scroll_view.h"
#include "varnel/ui/desktop/desktop_integration.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/notifications/notification_overlay_host.h"
#include "varnel/ui/roster/kav_roster_panel.h"
#include "varnel/ui/roster/kav_roster_tree.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"

#include "sorvo/client/sorvo.h"
#include "sorvo/handler/events.h"
#include "sorvo/transport/transport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

constexpr std::chrono::milliseconds kWait{120000};
const QString kAlice = QStringLiteral("alice@localhost");
const QString kBob = QStringLiteral("bob@localhost");

void pump()
{
    KavFrameScheduler::instance().pump();
}

// The time of the first paint of each message's row since `start()`, by the message's id.
class Paints final : public QObject {
public:
    QElapsedTimer clock;
    QHash<QString, qint64> firstNs;

    Paints() { qApp->installEventFilter(this); }
    ~Paints() override { qApp->removeEventFilter(this); }
    void start()
    {
        firstNs.clear();
        clock.start();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || !clock.isValid())
            return false;
        if (auto *row = qobject_cast<KavMessageRowBase *>(watched); row && !firstNs.contains(row->localId()))
            firstNs.insert(row->localId(), clock.nsecsElapsed());
        return false;
    }
};

// Bob's window: the program's signed-in content for his account.
struct Window {
    SignedInRoot &account;
    AppSettings settings;
    LanguageController language;
    DesktopIntegration desktop{nullptr, nullptr};
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    SignedInShell made;

    explicit Window(SignedInRoot &signedIn)
        : account(signedIn), settings(signedIn.dir.path()), language(settings, [] { return QLocale(QLocale::English); })
    {
        SignedInShellContext context;
        context.root = account.root.get();
        context.dataDirectory = account.dir.path();
        context.language = &language;
        context.settings = &settings;
        context.desktop = &desktop;
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        made = makeSignedInShell(context, window.get());
        layout->addWidget(made.frame);
        new KavOverlay(window.get());
        window->setGeometry(0, 0, 1280, 800);
        window->show();
    }

    KavChatPane *pane() const
    {
        KavChatPane *pane = window->findChild<KavChatPane *>();
        return pane && pane->isVisible() ? pane : nullptr;
    }
    bool showsChat(const QString &jid) const
    {
        pump();
        ChatBloc *bloc = account.root->bloc();
        return bloc && bloc->state().activeChatJid == std::optional<QString>(jid) && pane() &&
               pane()->model().state().activeChatJid == std::optional<QString>(jid);
    }
    bool openChat(const QString &jid)
    {
        KavRosterTree *tree = made.shell->rosterPanel()->tree();
        if (!waitUntil([&] { return tree->rowRect(jid).isValid(); }, kWait))
            return false;
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->rowRect(jid).center());
        return waitUntil([&] { return showsChat(jid); }, kWait);
    }
    // The message's row in the open chat, once the list has one.
    QWidget *row(const QString &localId) const
    {
        pump();
        KavChatPane *p = pane();
        return p ? p->list()->view()->rowFor(localId) : nullptr;
    }
};

struct Road {
    TestServer server;
    std::unique_ptr<SignedInRoot> alice, bob;
    std::unique_ptr<Window> bobWindow;

    // Both signed in with their encryption published, one message each way so that both hold
    // each other's devices and sessions, and bob's chat with alice open.
    bool start(const QStringList &users)
    {
        if (!TestServer::isAvailable() || !server.start(serviceServerOptions(users)))
            return false;
        alice = std::make_unique<SignedInRoot>(server, kAlice, QStringLiteral("secret-alice"));
        bob = std::make_unique<SignedInRoot>(server, kBob, QStringLiteral("secret-bob"));
        if (!waitUntil([&] { return alice->ready() && bob->ready(); }, kWait))
            return false;
        bobWindow = std::make_unique<Window>(*bob);
        if (!QTest::qWaitForWindowExposed(bobWindow->window.get()))
            return false;
        const ChatMessage hello = await(alice->root->service()->sendMessage(kBob, QStringLiteral("hello")));
        if (!waitUntil([&] { return bool(await(bob->root->database()->getByLocalId(hello.localId))); }, kWait))
            return false;
        await(bob->root->service()->sendMessage(kAlice, QStringLiteral("hi")));
        return bobWindow->openChat(kAlice);
    }
    ~Road()
    {
        bobWindow.reset();
        if (alice)
            alice->tearDown();
        if (bob)
            bob->tearDown();
    }
};

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size())));
    return values[at];
}

// When bob's service announced each message and when his chat state first held it, by id; and
// for the one message under way, when it left alice's client and reached bob's.
struct Stages {
    struct Wire {
        const QElapsedTimer &clock;
        std::optional<qint64> writtenNs, parsedNs;
    };
    const QElapsedTimer &clock;
    QHash<QString, qint64> storedNs, shownNs;
    std::shared_ptr<Wire> wire;
    sorvo::Eventius::Off parsedOff;

    Stages(const QElapsedTimer &c, XmppService *sender, XmppService *service, ChatBloc *bloc, QObject *context)
        : clock(c), wire(std::make_shared<Wire>(Wire{c, {}, {}}))
    {
        // The hook outlives these stages in alice's transport: it holds the wire weakly.
        sender->client()->transport().outgoingRawHooks().append(
            [weak = std::weak_ptr<Wire>(wire)](const QString &frame) {
                const std::shared_ptr<Wire> w = weak.lock();
                if (w && !w->writtenNs && frame.startsWith(u"<message"))
                    w->writtenNs = w->clock.nsecsElapsed();
                return false;
            });
        parsedOff =
            service->client()->addEventHandler(sorvo::kMessageEvent, [this](const std::shared_ptr<sorvo::Message> &) {
                if (!wire->parsedNs)
                    wire->parsedNs = clock.nsecsElapsed();
            });
        QObject::connect(service, &XmppService::events, context, [this](const XmppEvent &event) {
            if (event.type == XmppEventType::message && event.localId && !storedNs.contains(*event.localId))
                storedNs.insert(*event.localId, clock.nsecsElapsed());
        });
        QObject::connect(bloc, &ChatBloc::stateChanged, context, [this](const ChatState &state) {
            if (!state.activeMessages)
                return;
            for (const ChatMessage &m : *state.activeMessages) {
                if (!m.localId.isEmpty() && !shownNs.contains(m.localId))
                    shownNs.insert(m.localId, clock.nsecsElapsed());
            }
        });
    }
    ~Stages()
    {
        if (parsedOff)
            parsedOff();
    }
    void clear()
    {
        storedNs.clear();
        shownNs.clear();
        wire->writtenNs.reset();
        wire->parsedNs.reset();
    }
};

void Latency(benchmark::State &state)
{
    Road road;
    if (!road.start({"alice", "bob"})) {
        state.SkipWithError("the road did not come up");
        return;
    }
    const std::chrono::milliseconds gap(state.range(0));
    Paints paints;
    QObject context;
    Stages stages(paints.clock, road.alice->root->service(), road.bob->root->service(), road.bob->root->bloc(),
                  &context);
    constexpr int kMessages = 200;
    std::vector<double> latencies, written, parsed, stored, shown;
    for (auto _ : state) {
        latencies.clear();
        written.clear();
        parsed.clear();
        stored.clear();
        shown.clear();
        double total = 0;
        for (int i = 0; i < kMessages; ++i) {
            if (i > 0 && gap.count() > 0 && !waitUntil([&] { return paints.clock.elapsed() >= gap.count(); }, kWait)) {
                state.SkipWithError("the gap never passed");
                return;
            }
            paints.start();
            stages.clear();
            ChatMessage sent;
            bool sendDone = false;
            [](XmppService *service, ChatMessage *out, bool *done, int n) -> QCoro::Task<> {
                QCoro::Task<ChatMessage> sending = service->sendMessage(kBob, QStringLiteral("message %1").arg(n));
                *out = co_await sending;
                *done = true;
            }(road.alice->root->service(), &sent, &sendDone, i);
            std::optional<qint64> paintedNs;
            const bool painted = waitUntil(
                [&] {
                    if (!sendDone)
                        return false;
                    if (paints.firstNs.contains(sent.localId))
                        paintedNs = paints.firstNs.value(sent.localId);
                    return paintedNs.has_value();
                },
                kWait);
            if (!painted) {
                state.SkipWithError("a message never reached bob's window");
                return;
            }
            latencies.push_back(double(*paintedNs) / 1e6);
            // A stage that was never seen counts as -1 ms.
            written.push_back(double(stages.wire->writtenNs.value_or(-1'000'000)) / 1e6);
            parsed.push_back(double(stages.wire->parsedNs.value_or(-1'000'000)) / 1e6);
            stored.push_back(double(stages.storedNs.value(sent.localId, -1'000'000)) / 1e6);
            shown.push_back(double(stages.shownNs.value(sent.localId, -1'000'000)) / 1e6);
            total += double(*paintedNs) / 1e9;
        }
        state.SetIterationTime(total / kMessages);
    }
    state.counters["median_ms"] = percentile(latencies, 0.5);
    state.counters["p99_ms"] = percentile(latencies, 0.99);
    state.counters["max_ms"] = percentile(latencies, 1.0);
    state.counters["written_ms"] = percentile(written, 0.5);
    state.counters["parsed_ms"] = percentile(parsed, 0.5);
    state.counters["stored_ms"] = percentile(stored, 0.5);
    state.counters["shown_ms"] = percentile(shown, 0.5);
}
BENCHMARK(Latency)->Arg(0)->Arg(250)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("VARNEL_REDUCE_MOTION"))
        qputenv("VARNEL_REDUCE_MOTION", "1");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
