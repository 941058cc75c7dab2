// What an idle program costs: the chat pane with the program's rows over ChatBloc and a real
// store, its window in front, nobody touching it, with the real frame clock and real frames (the
// offscreen platform, or the X server the run is given). Measured: the process's CPU time over a
// stretch of wall time, as a share of one core, for a chat whose every message moves with
// animated smileys and for a chat of plain text.

#include "support/filled_chat_store.h"
#include "support/ui_test_font.h"
#include "support/wait.h"

#include "varnel/core/chat/chat_bloc.h"
#include "varnel/ui/chat/kav_chat_message_list.h"
#include "varnel/ui/chat/kav_chat_model.h"
#include "varnel/ui/chat/kav_chat_pane.h"
#include "varnel/ui/chat/kav_message_scroll_view.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/row/kav_message_row.h"
#include "varnel/ui/smileys/smiley_atlas.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWindow>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <memory>

using namespace varnel;
using namespace varnel::ui;

namespace {

const QString kChat = QStringLiteral("ann@idle.example");
const QString kMe = QStringLiteral("me@idle.example");
constexpr int kMessages = 200;
constexpr qint64 kStart = 1'600'000'000'000;

ChatMessage message(qint64 n, bool smileys)
{
    ChatMessage m;
    m.chatJid = kChat;
    m.localId = QStringLiteral("msg-%1").arg(n, 6, 10, QLatin1Char('0'));
    m.isOutgoing = n % 3 == 0;
    m.fromJid = m.isOutgoing ? kMe : kChat;
    m.toJid = m.isOutgoing ? kChat : kMe;
    m.body = smileys
                 ? QStringLiteral(":smile: :%1: hello :%2: and :%3:").arg(n % 49).arg((n + 7) % 49).arg((n + 19) % 49)
                 : QStringLiteral("Message number %1, plain words only").arg(n);
    m.timestamp = kStart + n * 60'000;
    m.isRead = true;
    m.deliveryStatus = 1;
    return m;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop for `ms` of wall time.
void idleFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_IdleOpenChat(benchmark::State &state)
{
    const bool smileys = state.range(0) != 0;
    const int seconds = int(state.range(1));
    test::FilledChatStore chat(kStart + kMessages * 60'000, kMe, kMessages,
                               [smileys](qint64 n) { return message(n, smileys); });
    for (auto _ : state) {
        ChatBloc bloc(*chat.db, *chat.service);
        test::waitUntil([&] { return !bloc.state().sessions->isEmpty(); });
        ChatBlocModel model(bloc);
        KavChatPaneInputs inputs;
        inputs.model = &model;
        inputs.skipEnterAnimation = true;
        inputs.rowFactory = KavMessageRow::factory(KavMessageRowEnv::forBloc(bloc));
        auto pane = std::make_unique<KavChatPane>(inputs);
        pane->resize(720, 860);
        pane->show();
        pane->activateWindow();
        QApplication::setActiveWindow(pane.get());
        test::waitUntil([&] { return pane->windowHandle() && pane->windowHandle()->isExposed(); });
        SelectChat select;
        select.jid = kChat;
        bloc.dispatch(select);
        test::waitUntil([&] { return pane->list()->view()->builtCount() > 0; });
        // Sheets decoded and the first frames drawn before the stretch starts.
        idleFor(1500);

        QElapsedTimer wall;
        const double cpuBefore = cpuSeconds();
        wall.start();
        idleFor(seconds * 1000);
        const double cpu = cpuSeconds() - cpuBefore;
        const double share = cpu / (double(wall.nsecsElapsed()) / 1e9);
        state.SetIterationTime(double(wall.nsecsElapsed()) / 1e9);
        state.counters["cpu_percent_of_a_core"] = share * 100.0;
        state.counters["smiley_clock_running"] = SmileyClock::instance().isRunning() ? 1 : 0;
        // Animations that keep the frame clock ticking while nothing should move.
        state.counters["frame_holders"] = KavAnimationClock::current().frameHolders();

        pane.reset();
        test::await(bloc.close());
    }
}
// Arguments: animated smileys in every message (1) or plain text (0); seconds measured.
BENCHMARK(BM_IdleOpenChat)->Args({1, 10})->Args({0, 10})->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    varnel::test::loadTestFont();
    KavFrameScheduler::instance().setManual(false);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
