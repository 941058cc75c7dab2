// The roster tree over 1,000 conversations, offscreen with the test font: building the rows and
// painting the first frame, and one contact's presence change to the repaint of its row (with
// the number of rows that repaint counted beside it: one is the goal).

#include "support/ui_test_font.h"
#include "support/wait.h"

#include "varnel/ui/roster/kav_roster_tree.h"

#include <QApplication>
#include <QWindow>
#include <benchmark/benchmark.h>

using namespace varnel;
using namespace varnel::ui;

namespace {

constexpr int kConversations = 1000;
const QString kOwn = QStringLiteral("me@bench.example");

QList<ChatSession> sessions()
{
    QList<ChatSession> list;
    for (int i = 0; i < kConversations; ++i) {
        ChatSession s;
        s.remoteJid =
            (i % 10 == 9 ? QStringLiteral("room%1@conference.bench.example") : QStringLiteral("peer%1@bench.example"))
                .arg(i);
        s.displayName = QStringLiteral("Contact number %1").arg(i);
        s.lastActivityAt = 1'700'000'000'000 - qint64(i) * 60'000;
        s.lastMessage = QStringLiteral("The last thing contact %1 wrote, long enough to be elided").arg(i);
        s.unreadCount = i % 7 == 0 ? i % 13 : 0;
        s.isOnline = i % 3 == 0;
        if (i % 5 == 0)
            s.lastMessageReactions = {QString::fromUtf8("👍") + QChar(0) + QStringLiteral("2")};
        list << s;
    }
    return sortRosterSessions(list, kOwn);
}

struct Stage {
    ChatStateSource source;
    QWidget window;
    KavRosterTree *tree;

    Stage()
    {
        ChatState state;
        state.ownJid = kOwn;
        source.publish(state);
        tree = new KavRosterTree({&source, [](ChatEvent) {}}, &window);
        tree->setTreeCollapse(TreeCollapseMap{{QStringLiteral("groups"), false}}, [](const QString &) {});
        tree->setGeometry(0, 0, 280, 800);
        window.resize(280, 800);
    }
};

void BM_RosterFirstPaint1000(benchmark::State &state)
{
    const QList<ChatSession> list = sessions();
    for (auto _ : state) {
        Stage stage;
        stage.tree->setSessions(list);
        const QPixmap frame = stage.window.grab();
        benchmark::DoNotOptimize(frame.cacheKey());
    }
}
BENCHMARK(BM_RosterFirstPaint1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RosterPresenceChangeToRepaint1000(benchmark::State &state)
{
    Stage stage;
    QList<ChatSession> list = sessions();
    stage.tree->setSessions(list);
    stage.window.show();
    varnel::test::waitUntil([&] { return stage.window.windowHandle() && stage.window.windowHandle()->isExposed(); });
    varnel::test::settle();
    // A visible, online contact: a new standard status changes its row and not the order.
    const auto found = std::find_if(list.cbegin(), list.cend(), [&](const ChatSession &s) {
        return s.isOnline && stage.tree->viewport()->rect().contains(stage.tree->rowRect(s.remoteJid));
    });
    if (found == list.cend()) {
        state.SkipWithError("no visible online row");
        return;
    }
    // Changed through the list itself, never through an iterator taken before the tree shared
    // the list's data: that would write into the tree's copy as well.
    const qsizetype index = found - list.cbegin();
    const QString jid = found->remoteJid;
    int repainted = 0;
    for (auto _ : state) {
        ChatSession &changed = list[index];
        changed.standardId = changed.standardId ? std::nullopt : std::optional<QString>(QStringLiteral("away"));
        const int rowBefore = stage.tree->rowPaints(jid);
        const int allBefore = stage.tree->totalRowPaints();
        stage.tree->setSessions(list);
        varnel::test::waitUntil([&] { return stage.tree->rowPaints(jid) > rowBefore; });
        repainted += stage.tree->totalRowPaints() - allBefore;
    }
    state.counters["rows_repainted"] = benchmark::Counter(repainted, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RosterPresenceChangeToRepaint1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    varnel::test::loadTestFont();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
