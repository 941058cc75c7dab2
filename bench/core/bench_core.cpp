// ChatBloc's cost over a big chat: from SelectChat to the first window read from the store, and
// from one stored arrival in the open chat to the window that shows it (the 120 ms debounce runs
// on a manual clock and is not counted), each beside the store's own work for the same step.
// The messaging service is a stand-in without a session, so no archive is asked.
// The chat is a conversation: every other message is the own, all read by the peer but the
// newest few, whose marks the bloc follows. ui_cpu_us is the main thread's CPU time per step.
// The chat's length comes from VARNEL_BENCH_MESSAGES (100,000 when unset).

#include "support/filled_chat_store.h"
#include "support/manual_clock.h"
#include "support/wait.h"

#include "varnel/core/chat/chat_bloc.h"
#include "varnel/core/chat/chat_bloc_service.h"
#include "varnel/store/chat_database.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <ctime>
#include <functional>
#include <memory>

using namespace varnel;

namespace {

const QString kBigChat = QStringLiteral("big@bench.example");
const QString kMe = QStringLiteral("me@bench.example");
constexpr qint64 kStart = 1'600'000'000'000;
// The newest own messages the peer has not read yet.
constexpr int kUnreadByPeer = 10;

int messageCount()
{
    static const int count = [] {
        bool ok = false;
        const int n = qEnvironmentVariableIntValue("VARNEL_BENCH_MESSAGES", &ok);
        return ok && n >= 100 ? n : 100000;
    }();
    return count;
}

double threadCpuUs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// Runs the event loop until the condition holds, blocking while nothing is posted.
void spinUntil(const std::function<bool()> &condition)
{
    while (!condition())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

ChatMessage message(qint64 n)
{
    ChatMessage m;
    m.chatJid = kBigChat;
    m.localId = QStringLiteral("msg-%1").arg(n, 12, 10, QLatin1Char('0'));
    m.stanzaId = QStringLiteral("stanza-%1").arg(n);
    m.isOutgoing = n % 2 == 0;
    m.fromJid = m.isOutgoing ? kMe : kBigChat;
    m.toJid = m.isOutgoing ? kBigChat : kMe;
    m.body = QStringLiteral("Message number %1 with a little text to make it realistic").arg(n);
    m.timestamp = kStart + n * 10;
    m.isRead = true;
    m.deliveryStatus = m.isOutgoing && n < messageCount() - 2 * kUnreadByPeer ? 2 : 1;
    return m;
}

// One store with a chat of 100,000 messages, made once for all benchmarks.
struct BigChat : test::FilledChatStore {
    qint64 next = messageCount();

    BigChat() : FilledChatStore(kStart + qint64(messageCount()) * 10 + 1000, kMe, messageCount(), message) {}

    static BigChat &instance()
    {
        static BigChat chat;
        return chat;
    }

    std::unique_ptr<ChatBloc> openedBloc()
    {
        auto bloc = std::make_unique<ChatBloc>(*db, *service);
        SelectChat select;
        select.jid = kBigChat;
        bloc->dispatch(select);
        spinUntil([&bloc] { return bloc->state().activeMessages->size() == ChatBloc::kFirstPage; });
        return bloc;
    }
};

void BM_OpenChatToFirstWindow100k(benchmark::State &state)
{
    BigChat &chat = BigChat::instance();
    double cpuUs = 0;
    for (auto _ : state) {
        // A new bloc each time: nothing remembered, the window comes from the store.
        auto bloc = std::make_unique<ChatBloc>(*chat.db, *chat.service);
        spinUntil([&bloc] { return !bloc->state().sessions->isEmpty(); });
        // Timed up to the publication itself: work the bloc starts after it (the outbox check)
        // is not what the user waits for.
        QElapsedTimer timer;
        std::optional<qint64> shownAfterNs;
        QObject::connect(bloc.get(), &ChatBloc::stateChanged, [&timer, &shownAfterNs](const ChatState &s) {
            if (!shownAfterNs && s.activeMessages->size() == ChatBloc::kFirstPage)
                shownAfterNs = timer.nsecsElapsed();
        });
        SelectChat select;
        select.jid = kBigChat;
        const double cpuBefore = threadCpuUs();
        timer.start();
        bloc->dispatch(select);
        spinUntil([&shownAfterNs] { return shownAfterNs.has_value(); });
        state.SetIterationTime(double(*shownAfterNs) / 1e9);
        // What the open leaves queued for the next turns (the first read of the followed marks)
        // also holds the main thread before the user can do anything else.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        cpuUs += threadCpuUs() - cpuBefore;
        test::await(bloc->close());
        bloc.reset();
        QCoreApplication::processEvents();
    }
    state.counters["ui_cpu_us"] = benchmark::Counter(cpuUs / double(state.iterations()));
}
BENCHMARK(BM_OpenChatToFirstWindow100k)->Unit(benchmark::kMicrosecond)->UseManualTime();

// The store's part of opening: the first page and the archive cursor.
void BM_StoreFirstPage100k(benchmark::State &state)
{
    BigChat &chat = BigChat::instance();
    for (auto _ : state) {
        benchmark::DoNotOptimize(test::await(chat.db->getMamCursor(kBigChat)));
        benchmark::DoNotOptimize(test::await(chat.db->getMessages(kBigChat, ChatBloc::kFirstPage)));
    }
}
BENCHMARK(BM_StoreFirstPage100k)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ArrivalToPublication100k(benchmark::State &state)
{
    BigChat &chat = BigChat::instance();
    auto bloc = chat.openedBloc();
    double cpuUs = 0;
    for (auto _ : state) {
        // From the peer: the own messages the bloc follows stay as they are.
        chat.next += chat.next % 2 == 0 ? 1 : 0;
        const ChatMessage arrival = message(chat.next++);
        const double before = threadCpuUs();
        test::await([&]() -> QCoro::Task<> { co_await chat.db->upsertMessage(arrival); }());
        // The watch result waits out the debounce, which the manual clock skips.
        spinUntil([&] {
            chat.clock.advance(ChatBloc::kWatchDebounce);
            return bloc->state().activeMessages->first().localId == arrival.localId;
        });
        cpuUs += threadCpuUs() - before;
    }
    state.counters["ui_cpu_us"] = benchmark::Counter(cpuUs / double(state.iterations()));
    test::await(bloc->close());
}
BENCHMARK(BM_ArrivalToPublication100k)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The store's part of an arrival: the write and the watch's new result.
void BM_StoreArrivalToWatch100k(benchmark::State &state)
{
    BigChat &chat = BigChat::instance();
    auto watch = chat.db->watchMessages(kBigChat);
    spinUntil([&watch] { return !watch->value().isEmpty(); });
    for (auto _ : state) {
        const ChatMessage arrival = message(chat.next++);
        test::await([&]() -> QCoro::Task<> { co_await chat.db->upsertMessage(arrival); }());
        spinUntil([&] { return watch->value().first().localId == arrival.localId; });
    }
}
BENCHMARK(BM_StoreArrivalToWatch100k)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
