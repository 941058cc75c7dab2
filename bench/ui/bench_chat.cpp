// The open conversation over a chat of 100,000 messages, offscreen with the test font: the chat
// pane with the program's message rows over ChatBloc and a real store (the messaging service is a stand-in without a
// session, so only the store pages). Measured: from SelectChat to the first painted rows; a full scroll from the newest
// message to the oldest, one viewport per frame, each frame being the jump, the layout and a synchronous repaint, with
// the frames over 16 ms counted, the 95th percentile and the worst frame, the waits for a page the list asked for
// counted apart, and the resident memory after it; then back down to the newest, paging forward again; beside them the
// store's own reads for the same steps (the first page, a page before the oldest shown). A frame over 15 ms of CPU is
// printed on stderr with its steps.

#include "support/filled_chat_store.h"
#include "support/manual_clock.h"
#include "support/ui_test_font.h"
#include "support/wait.h"

#include "varnel/core/chat/chat_bloc.h"
#include "varnel/core/diagnostics/frame_trace.h"
#include "varnel/store/chat_database.h"
#include "varnel/ui/chat/kav_chat_message_list.h"
#include "varnel/ui/chat/kav_chat_model.h"
#include "varnel/ui/chat/kav_chat_pane.h"
#include "varnel/ui/chat/kav_message_row_base.h"
#include "varnel/ui/chat/kav_message_scroll_view.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/row/kav_message_row.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QWindow>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

using namespace varnel;
using namespace varnel::ui;

namespace {

const QString kBigChat = QStringLiteral("big@bench.example");
const QString kMe = QStringLiteral("me@bench.example");
constexpr int kMessages = 100000;
constexpr qint64 kStart = 1'600'000'000'000;
constexpr qint64 kFrameBudgetNs = 16'000'000;

void spinUntil(const std::function<bool()> &condition)
{
    while (!condition()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// CPU time the calling thread has used, in nanoseconds.
qint64 threadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Minor page faults of the calling thread so far.
long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// Resident memory of the process, in MiB (Linux; 0 elsewhere).
double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// Alternating directions and lengths, so rows have different heights.
ChatMessage message(qint64 n)
{
    ChatMessage m;
    m.chatJid = kBigChat;
    m.localId = QStringLiteral("msg-%1").arg(n, 12, 10, QLatin1Char('0'));
    m.stanzaId = QStringLiteral("stanza-%1").arg(n);
    m.isOutgoing = n % 3 == 0;
    m.fromJid = m.isOutgoing ? kMe : kBigChat;
    m.toJid = m.isOutgoing ? kBigChat : kMe;
    m.body = n % 5 == 0 ? QStringLiteral("Message %1 runs a little longer, so that it wraps onto a second line in a "
                                         "bubble of the usual width, as longer messages do")
                              .arg(n)
                        : QStringLiteral("Message number %1").arg(n);
    m.timestamp = kStart + n * 60'000;
    m.isRead = true;
    m.deliveryStatus = 1;
    return m;
}

// Counts paints of message rows anywhere in the application.
class RowPaints final : public QObject {
public:
    int count = 0;
    RowPaints() { qApp->installEventFilter(this); }
    ~RowPaints() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && qobject_cast<KavMessageRowBase *>(watched))
            ++count;
        return false;
    }
};

struct BigChat : test::FilledChatStore {

    BigChat() : FilledChatStore(kStart + qint64(kMessages) * 60'000 + 1000, kMe, kMessages, message) {}

    static BigChat &instance()
    {
        static BigChat chat;
        return chat;
    }
};

// One window with the pane over a bloc of its own (nothing remembered between stages).
struct Stage {
    std::unique_ptr<ChatBloc> bloc;
    std::unique_ptr<ChatBlocModel> model;
    std::unique_ptr<KavChatPane> pane;

    explicit Stage(BigChat &chat)
    {
        bloc = std::make_unique<ChatBloc>(*chat.db, *chat.service);
        spinUntil([this] { return !bloc->state().sessions->isEmpty(); });
        model = std::make_unique<ChatBlocModel>(*bloc);
        KavChatPaneInputs inputs;
        inputs.model = model.get();
        inputs.skipEnterAnimation = true;
        // The program's rows, as the signed-in window makes them.
        inputs.rowFactory = KavMessageRow::factory(KavMessageRowEnv::forBloc(*bloc));
        pane = std::make_unique<KavChatPane>(inputs);
        pane->resize(720, 860);
        pane->show();
        test::waitUntil([this] { return pane->windowHandle() && pane->windowHandle()->isExposed(); });
        test::settle();
    }
    ~Stage()
    {
        pane.reset();
        model.reset();
        test::await(bloc->close());
        bloc.reset();
        QCoreApplication::processEvents();
    }
    KavMessageScrollView *view() const { return pane->list()->view(); }
    void open()
    {
        SelectChat select;
        select.jid = kBigChat;
        bloc->dispatch(select);
    }
};

void BM_OpenChatToFirstPaintedRows100k(benchmark::State &state)
{
    BigChat &chat = BigChat::instance();
    qint64 uiCpuNs = 0, rowsBuilt = 0;
    for (auto _ : state) {
        Stage stage(chat);
        RowPaints paints;
        QElapsedTimer timer;
        timer.start();
        const qint64 cpuStart = threadCpuNs();
        stage.open();
        spinUntil([&] { return paints.count > 0; });
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        // The UI thread's own work, which a loaded machine's waits for a core leave out.
        uiCpuNs += threadCpuNs() - cpuStart;
        rowsBuilt += stage.view()->builtCount();
    }
    state.counters["ui_cpu_ms"] = double(uiCpuNs) / double(state.iterations()) / 1e6;
    state.counters["rows_built"] = double(rowsBuilt) / double(state.iterations());
}
BENCHMARK(BM_OpenChatToFirstPaintedRows100k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// The store's part of opening: the first page.
void BM_StoreFirstPage100k(benchmark::State &state)
{
    BigChat &chat = BigChat::instance();
    for (auto _ : state)
        benchmark::DoNotOptimize(test::await(chat.db->getMessages(kBigChat, ChatBloc::kFirstPage)));
}
BENCHMARK(BM_StoreFirstPage100k)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The store's part of one older page the list asks for while scrolling, in the middle of the chat.
void BM_StorePageBefore100k(benchmark::State &state)
{
    BigChat &chat = BigChat::instance();
    const qint64 middle = message(kMessages / 2).timestamp;
    for (auto _ : state)
        benchmark::DoNotOptimize(test::await(chat.db->getMessagesBefore(kBigChat, middle, ChatBloc::kWidenPage)));
}
BENCHMARK(BM_StorePageBefore100k)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The number n of a message made by message(n).
int numberOf(const ChatMessage &m)
{
    return m.localId.mid(4).toInt();
}

// Counts the paints a widget receives.
class PaintCounter final : public QObject {
public:
    qint64 count = 0;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        count += event->type() == QEvent::Paint ? 1 : 0;
        return QObject::eventFilter(watched, event);
    }
};

// What the UI thread did inside a frame, kept for the last few frames: CPU and wall clock at
// each step (a page published, each layout, the paint, and with VARNEL_FRAME_TRACE the marks
// inside the bloc and the list), and the thread's own counters (page faults, system time,
// switches). Printed on stderr only for a frame whose CPU time passes 15 ms, so a rare slow frame
// can be told apart: one step that took long (our work), system time with page faults (the
// allocator mapping memory anew), or every step slower at once (the machine).
class FrameTrace final : public QObject {
public:
    static constexpr qint64 kDumpCpuNs = 15'000'000;

    void watch(KavMessageScrollView *view, KavStateSourceBase &source)
    {
        connect(&source, &KavStateSourceBase::published, this, [this] { mark("page published"); });
        connect(view, &KavMessageScrollView::laidOut, this, [this] { mark("laid out"); });
        view->viewport()->installEventFilter(this);
    }
    void begin(qint64 frame)
    {
        frame_ = frame;
        getrusage(RUSAGE_THREAD, &usageStart_);
        wallStart_.start();
        cpuOnStart_ = sched_getcpu();
        mark("frame start");
    }
    void mark(const char *what, long long value = -1)
    {
        ring_[head_ % ring_.size()] = Mark{frame_, what, threadCpuNs(), wallStart_.nsecsElapsed(), value};
        ++head_;
    }
    // Ends the frame; prints it and the frames before it when it was slow.
    void end(qint64 cpuNs)
    {
        mark("frame end");
        // VARNEL_SLOW_FRAME_MS lowers the bar, to see what ordinary frames do.
        static const qint64 dumpNs = qEnvironmentVariableIsSet("VARNEL_SLOW_FRAME_MS")
                                         ? qEnvironmentVariableIntValue("VARNEL_SLOW_FRAME_MS") * 1'000'000LL
                                         : kDumpCpuNs;
        if (cpuNs < dumpNs)
            return;
        rusage now{};
        getrusage(RUSAGE_THREAD, &now);
        auto us = [](const timeval &a, const timeval &b) {
            return (qint64(a.tv_sec) - b.tv_sec) * 1'000'000 + (a.tv_usec - b.tv_usec);
        };
        std::fprintf(stderr,
                     "slow frame %lld: cpu %.2f ms, wall %.2f ms, user %.2f ms, sys %.2f ms, minflt %ld, majflt %ld, "
                     "vcsw %ld, ivcsw %ld, core %d->%d\n",
                     (long long)frame_, double(cpuNs) / 1e6, double(wallStart_.nsecsElapsed()) / 1e6,
                     double(us(now.ru_utime, usageStart_.ru_utime)) / 1e3,
                     double(us(now.ru_stime, usageStart_.ru_stime)) / 1e3, now.ru_minflt - usageStart_.ru_minflt,
                     now.ru_majflt - usageStart_.ru_majflt, now.ru_nvcsw - usageStart_.ru_nvcsw,
                     now.ru_nivcsw - usageStart_.ru_nivcsw, cpuOnStart_, sched_getcpu());
        const std::size_t n = std::min(head_, ring_.size());
        qint64 cpuBefore = -1, frameBefore = -1;
        for (std::size_t k = head_ - n; k < head_; ++k) {
            const Mark &m = ring_[k % ring_.size()];
            if (m.frame < frame_ - 2)
                continue;
            if (m.frame != frameBefore)
                cpuBefore = -1;
            std::fprintf(stderr, "  frame %lld %-18s %6lld cpu +%8.3f ms  wall %8.3f ms\n", (long long)m.frame, m.what,
                         m.value, cpuBefore < 0 ? 0.0 : double(m.cpuNs - cpuBefore) / 1e6, double(m.wallNs) / 1e6);
            cpuBefore = m.cpuNs;
            frameBefore = m.frame;
        }
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            mark("paint");
        return false;
    }

private:
    struct Mark {
        qint64 frame = -1;
        const char *what = "";
        qint64 cpuNs = 0, wallNs = 0;
        long long value = -1;
    };
    std::array<Mark, 4096> ring_{};
    std::size_t head_ = 0;
    qint64 frame_ = 0;
    int cpuOnStart_ = -1;
    QElapsedTimer wallStart_;
    rusage usageStart_{};
};

// Frame figures of one pass.
struct Pass {
    FrameTrace *trace = nullptr;
    qint64 frames = 0, slow = 0, worstNs = 0, framesNs = 0, stalls = 0, stallNs = 0;
    std::vector<qint64> frameNs; // every frame, for the percentile
    // The UI thread's own CPU time per frame: on a loaded machine the wall clock mostly counts
    // the waits for a core, this counts the work (and leaves out what Qt hands to its pool).
    std::vector<qint64> frameCpuNs;
    // The work between frames (mostly a page joining the list) also holds the UI thread.
    qint64 betweenWorstNs = 0, betweenNs = 0;
    qint64 paints = 0; // the viewport's paints inside frames
    // Pages the kernel mapped in for the UI thread inside frames, and the frames that took more
    // than 64 at once (a quarter of a megabyte the allocator had given back, or never had).
    qint64 pageFaults = 0, faultingFrames = 0;
    PaintCounter paintCounter;

    // One frame: the step, the layout and one paint; then what the event loop runs
    // between vsyncs (store replies, after-frame work, and the deletion of rows that left the
    // view, which would otherwise pile up with no loop running).
    void frame(KavMessageScrollView *view, qreal to)
    {
        if (trace)
            trace->begin(frames);
        QElapsedTimer timer;
        timer.start();
        const qint64 cpuStart = threadCpuNs();
        const long faultsBefore = minorFaults();
        view->viewport()->installEventFilter(&paintCounter); // once: a second install only moves it first
        const qint64 paintsBefore = paintCounter.count;
        view->jumpTo(to);
        if (trace)
            trace->mark("jumped");
        // One paint a frame, as a vsync gives: the step's own update request, joined with one
        // made here for a step that moved nothing, delivered with the other posted events.
        view->viewport()->update();
        QCoreApplication::sendPostedEvents();
        const qint64 ns = timer.nsecsElapsed();
        frameCpuNs.push_back(threadCpuNs() - cpuStart);
        const long faults = minorFaults() - faultsBefore;
        pageFaults += faults;
        faultingFrames += faults > 64 ? 1 : 0;
        if (trace)
            trace->end(frameCpuNs.back());
        paints += paintCounter.count - paintsBefore;
        ++frames;
        framesNs += ns;
        frameNs.push_back(ns);
        slow += ns > kFrameBudgetNs ? 1 : 0;
        worstNs = std::max(worstNs, ns);
        QElapsedTimer between;
        between.start();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (trace)
            trace->mark("between done");
        betweenNs += between.nsecsElapsed();
        betweenWorstNs = std::max(betweenWorstNs, between.nsecsElapsed());
    }
    // The list asked for the next page before reaching the edge and the page is not in yet:
    // the user would see the edge for this long. `nudge` asks again, as a next wheel step would.
    void waitFor(const std::function<bool()> &arrived, const std::function<void()> &nudge)
    {
        QElapsedTimer wait;
        wait.start();
        spinUntil([&] {
            if (arrived())
                return true;
            nudge();
            return false;
        });
        ++stalls;
        stallNs += wait.nsecsElapsed();
    }
    static qint64 percentileNs(const std::vector<qint64> &all, double share)
    {
        if (all.empty())
            return 0;
        std::vector<qint64> sorted = all;
        const auto at = sorted.begin() + std::min<std::ptrdiff_t>(std::ptrdiff_t(share * double(sorted.size())),
                                                                  std::ptrdiff_t(sorted.size()) - 1);
        std::nth_element(sorted.begin(), at, sorted.end());
        return *at;
    }
    void report(benchmark::State &state, const std::string &prefix) const
    {
        state.counters[prefix + "frame_p95_ms"] = double(percentileNs(frameNs, 0.95)) / 1e6;
        state.counters[prefix + "frame_cpu_p95_ms"] = double(percentileNs(frameCpuNs, 0.95)) / 1e6;
        state.counters[prefix + "frame_cpu_worst_ms"] =
            frameCpuNs.empty() ? 0.0 : double(*std::max_element(frameCpuNs.begin(), frameCpuNs.end())) / 1e6;
        state.counters[prefix + "frames_cpu_over_33ms"] =
            double(std::count_if(frameCpuNs.begin(), frameCpuNs.end(), [](qint64 ns) { return ns > 33'000'000; }));
        state.counters[prefix + "frames_over_33ms"] =
            double(std::count_if(frameNs.begin(), frameNs.end(), [](qint64 ns) { return ns > 33'000'000; }));
        state.counters[prefix + "frames"] = double(frames);
        state.counters[prefix + "frame_page_faults"] = double(pageFaults);
        state.counters[prefix + "frames_faulting_over_64_pages"] = double(faultingFrames);
        state.counters[prefix + "paints_per_frame"] = frames ? double(paints) / double(frames) : 0.0;
        state.counters[prefix + "frames_over_16ms"] = double(slow);
        state.counters[prefix + "frame_avg_ms"] = frames ? double(framesNs) / frames / 1e6 : 0;
        state.counters[prefix + "frame_worst_ms"] = double(worstNs) / 1e6;
        state.counters[prefix + "page_waits"] = double(stalls);
        state.counters[prefix + "page_wait_total_ms"] = double(stallNs) / 1e6;
        state.counters[prefix + "between_worst_ms"] = double(betweenWorstNs) / 1e6;
        state.counters[prefix + "between_total_ms"] = double(betweenNs) / 1e6;
    }
};

// Newest to oldest, a step per frame, reading back all messages or the first stretch for a
// quicker figure; then, when asked, all the way down to the newest again.
void BM_ScrollNewestToOldest100k(benchmark::State &state)
{
    BigChat &chat = BigChat::instance();
    const int readBack = int(state.range(0));
    const int stepPx = int(state.range(1)); // 0: one viewport a frame
    const bool andBack = state.range(2) != 0;
    for (auto _ : state) {
        Stage stage(chat);
        stage.open();
        spinUntil([&] { return stage.view()->builtCount() > 0; });
        test::settle();
        const double rssBefore = residentMiB();
        KavMessageScrollView *view = stage.view();
        auto window = [&stage]() -> const QList<ChatMessage> & { return *stage.bloc->state().activeMessages; };
        auto step = [&] { return stepPx > 0 ? qreal(stepPx) : view->viewportExtent(); };
        const int newest = numberOf(window().first());
        // How many messages back the oldest loaded row lies; the list pages ahead of the view.
        auto readSoFar = [&] { return newest - numberOf(window().last()) + 1; };
        FrameTrace trace;
        trace.watch(view, stage.model->source());
#ifdef VARNEL_FRAME_TRACE
        // The marks the list and the bloc leave inside a frame (a build with VARNEL_FRAME_TRACE).
        static FrameTrace *current = nullptr;
        current = &trace;
        frameTraceHook = [](const char *what, long long value) { current->mark(what, value); };
#endif
        Pass up;
        up.trace = &trace;
        QElapsedTimer total;
        total.start();
        for (;;) {
            const bool atTop = view->pixels() >= view->maxExtent() - 0.5;
            if (readSoFar() >= readBack && view->count() == window().size() && (atTop || readBack < kMessages))
                break;
            if (atTop) {
                const int oldest = numberOf(window().last());
                up.waitFor([&] { return numberOf(window().last()) < oldest && view->count() == window().size(); },
                           [&] {
                               view->jumpTo(view->maxExtent() - 1);
                               view->jumpTo(view->maxExtent());
                           });
            }
            up.frame(view, view->pixels() + step());
        }
        up.report(state, "");
        state.counters["read_back"] = double(readSoFar());
        Pass down;
        down.trace = &trace;
        if (andBack) {
            for (;;) {
                const bool atBottom = view->pixels() <= 0.5;
                if (atBottom && !stage.bloc->isDetached() && numberOf(window().first()) == newest)
                    break;
                if (atBottom) {
                    const int head = numberOf(window().first());
                    down.waitFor([&] { return numberOf(window().first()) > head && view->count() == window().size(); },
                                 [&] {
                                     view->jumpTo(1);
                                     view->jumpTo(0);
                                 });
                }
                down.frame(view, view->pixels() - step());
            }
            down.report(state, "down_");
        }
        state.SetIterationTime(double(total.nsecsElapsed()) / 1e9);
        state.counters["rows"] = double(view->count());
        state.counters["rss_before_mb"] = rssBefore;
        state.counters["rss_after_mb"] = residentMiB();
#ifdef VARNEL_FRAME_TRACE
        frameTraceHook = nullptr;
#endif
    }
}
// Arguments: how many messages to read back, the step of a frame in pixels (0: a whole
// viewport, the worst case; 120: one wheel notch), and whether to scroll back down.
BENCHMARK(BM_ScrollNewestToOldest100k)
    ->Args({1000, 120, 0})
    ->Args({1000, 0, 0})
    ->Args({5000, 0, 1})
    ->Args({20000, 0, 0})
    ->Args({kMessages, 0, 1})
    ->Args({kMessages, 120, 0})
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    varnel::test::loadTestFont();
    // Real frames: the scheduler runs after-frame work once the window has painted.
    KavFrameScheduler::instance().setManual(false);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
