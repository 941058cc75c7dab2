// ChatBloc's cost over a big chat: from SelectChat to the first window read from the store, and
// from one stored arrival in the open chat to the window that shows it (the 120 ms debounce runs
// on a manual clock and is not counted), each beside the store's own work for the same step.
// The messaging service is a stand-in without a session, so no archive is asked.

#include "support/filled_chat_store.h"
#include "support/manual_clock.h"
#include "support/wait.h"

#include "varnel/core/chat_bloc.h"
#include "varnel/core/chat_bloc_service.h"
#include "varnel/store/chat_database.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

using namespace varnel;

namespace {

const QString kBigChat = QStringLiteral("big@bench.example");
const QString kMe = QStringLiteral("me@bench.example");
constexpr int kMessages = 100000;
constexpr qint64 kStart = 1'600'000'000'000;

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
    m.fromJid = kBigChat;
    m.toJid = kMe;
    m.body = QStringLiteral("Message number %1 with a little text to make it realistic").arg(n);
    m.timestamp = kStart + n * 10;
    m.isRead = true;
    m.deliveryStatus = 1;
    return m;
}

// One store with a chat of 100,000 messages, made once for all benchmarks.
struct BigChat : test::FilledChatStore {
    qint64 next = kMessages;

    BigChat() : FilledChatStore(kStart + qint64(kMessages) * 10 + 1000, kMe, kMessages, message) {}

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
        timer.start();
        bloc->dispatch(select);
        spinUntil([&shownAfterNs] { return shownAfterNs.has_value(); });
        state.SetIterationTime(double(*shownAfterNs) / 1e9);
        test::await(bloc->close());
        bloc.reset();
        QCoreApplication::processEvents();
    }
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
    for (auto _ : state) {
        const ChatMessage arrival = message(chat.next++);
        test::await([&]() -> QCoro::Task<> { co_await chat.db->upsertMessage(arrival); }());
        // The watch result waits out the debounce, which the manual clock skips.
        spinUntil([&] {
            chat.clock.advance(ChatBloc::kWatchDebounce);
            return bloc->state().activeMessages->first().localId == arrival.localId;
        });
    }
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
