// The command palette over 1,000 conversations and 100,000 stored messages, offscreen with the
// test font: from a keystroke to the painted result list, for a query that matches names and for
// one that only the message texts hold (the store's search, without the typing pause, which the
// manual clock skips).
//
// The sizes: --conversations=N and --messages=N (or VARNEL_BENCH_CONVERSATIONS and
// VARNEL_BENCH_MESSAGES), 1,000 and 100,000 by default.
//
//   build/bin/bench_ui_palette
//   build/bin/bench_ui_palette --messages=1000000 --benchmark_filter=Message

#include "bench_sizes.h"
#include "support/filled_chat_store.h"
#include "support/manual_clock.h"
#include "support/ui_test_font.h"
#include "support/wait.h"

#include "varnel/store/chat_database.h"
#include "varnel/ui/command/kav_command_palette.h"

#include <QApplication>
#include <QWindow>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

using namespace varnel;
using namespace varnel::ui;

namespace {

int conversations()
{
    static const int count = bench::benchSize("conversations", 1000);
    return count;
}

int messages()
{
    static const int count = bench::benchSize("messages", 100000);
    return count;
}
const QString kOwn = QStringLiteral("me@bench.example");

QString peer(int i)
{
    return QStringLiteral("peer%1@bench.example").arg(i);
}

// Words in two scripts, so the folding search has Cyrillic to fold as well as Latin.
const QStringList kWords{QStringLiteral("привет"), QStringLiteral("встреча"), QStringLiteral("завтра"),
                         QStringLiteral("hello"),  QStringLiteral("meeting"), QStringLiteral("tomorrow"),
                         QStringLiteral("погода"), QStringLiteral("report"),  QStringLiteral("дякую"),
                         QStringLiteral("lunch")};

ChatMessage message(qint64 n)
{
    ChatMessage m;
    const int chat = int(n % conversations());
    m.chatJid = peer(chat);
    m.localId = QStringLiteral("msg-%1").arg(n, 12, 10, QLatin1Char('0'));
    m.fromJid = n % 2 ? m.chatJid : kOwn;
    m.toJid = n % 2 ? kOwn : m.chatJid;
    m.isOutgoing = n % 2 == 0;
    m.body = QStringLiteral("%1 %2, message %3 of a long history")
                 .arg(kWords[int(n % kWords.size())], kWords[int((n / 7) % kWords.size())])
                 .arg(n);
    m.timestamp = 1'700'000'000'000 + n * 1000;
    m.deliveryStatus = 1;
    return m;
}

// One store per process; a rare phrase lives in one conversation only.
struct Store {
    test::FilledChatStore filled{1'800'000'000'000, kOwn, messages(), [](qint64 n) {
                                     ChatMessage m = message(n);
                                     if (n == messages() / 2)
                                         m.body = QStringLiteral("Встретимся у Ботанического сада");
                                     return m;
                                 }};
    ChatDatabase *db = filled.db.get();
    QList<ChatSession> sessions;

    Store()
    {
        for (int i = 0; i < conversations(); ++i) {
            ChatSession s;
            s.remoteJid = peer(i);
            s.displayName = QStringLiteral("Contact %1").arg(i);
            s.lastActivityAt = 1'700'000'000'000 - qint64(i) * 60'000;
            s.lastMessage = message(i).body;
            sessions << s;
        }
    }
    static Store &instance()
    {
        static Store store;
        return store;
    }
};

struct Stage {
    test::ManualClock clock{1'700'000'000'000};
    QWidget window;
    KavCommandPalette *palette;

    explicit Stage(Store &store)
    {
        palette = new KavCommandPalette(UiLanguage::English, clock, &window);
        KavCommandPaletteInputs inputs;
        inputs.sessions = store.sessions;
        inputs.ownJid = kOwn;
        ChatDatabase *db = store.db;
        inputs.bodySearch = [db](QString term) -> QCoro::Task<QSet<QString>> {
            const QStringList chats = co_await db->chatJidsMatchingQuery(term);
            co_return QSet<QString>(chats.begin(), chats.end());
        };
        inputs.onActivate = [](const CmdkItem &) {};
        inputs.onClose = [] {};
        palette->setInputs(inputs);
        window.resize(1280, 800);
        palette->setGeometry(window.rect());
        window.show();
        test::waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); });
        test::settle();
    }
};

void BM_PaletteNameQueryToPaint(benchmark::State &state)
{
    Store &store = Store::instance();
    Stage stage(store);
    int i = 0;
    for (auto _ : state) {
        // A different name each time, typed as one more letter would change it: from a tenth of
        // the names on, over most of them.
        const int n = conversations();
        stage.palette->setQuery(QStringLiteral("contact %1").arg(n / 10 + (i++ % std::max(1, n * 8 / 10))));
        stage.palette->repaint();
        if (stage.palette->model().flat().isEmpty())
            state.SkipWithError("the name matched nothing");
    }
}
BENCHMARK(BM_PaletteNameQueryToPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PaletteMessageQueryToPaint(benchmark::State &state)
{
    Store &store = Store::instance();
    Stage stage(store);
    const QStringList terms{QStringLiteral("ботаническ"), QStringLiteral("БОТАНИЧЕСКОГО"),
                            QStringLiteral("ботанического сада")};
    int i = 0;
    for (auto _ : state) {
        stage.palette->setQuery(QString());
        stage.palette->setQuery(terms[i++ % terms.size()]);
        stage.clock.advance(kCmdkBodyDebounce);
        if (!test::waitUntil([&] { return !stage.palette->model().flat().isEmpty(); })) {
            state.SkipWithError("the message was not found");
            break;
        }
        stage.palette->repaint();
    }
}
BENCHMARK(BM_PaletteMessageQueryToPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

// The store's part alone: the folding search over every message.
void BM_StoreMessageSearch(benchmark::State &state)
{
    Store &store = Store::instance();
    for (auto _ : state) {
        const QStringList chats = test::await(store.db->chatJidsMatchingQuery(QStringLiteral("ботаническ")));
        if (chats.size() != 1)
            state.SkipWithError("expected one conversation");
    }
}
BENCHMARK(BM_StoreMessageSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!varnel::bench::takeSizeArguments(argc, argv, {"conversations", "messages"}))
        return 2;
    QApplication app(argc, argv);
    varnel::test::loadTestFont();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
