// Start-up as a person sees it: the program's own start-up (VarnelProgram) in this process, in
// private folders. Measured from the moment start() is called:
// - on a named profile (which starts at the sign-in card without reading stored credentials):
//   the first painted window, and the first painted sign-in card;
// - on the default profile with stored credentials and a long history (100,000 messages in 1,000
//   conversations): the first painted roster rows, and the process's resident memory then,
//   beside what the process held just before the program was made (the libraries it links
//   already mapped, the application and the benchmark's own keyring probe; the history is
//   written by another process); then, once in the process, a chat opened from the roster to
//   its first painted message rows: the first (which loads the chat's views) and, after it
//   closed, a second one (each to the end of the paint pass that drew the first rows), and the resident memory with a
//   chat open. The chats opened are the roster's first two rows. With VARNEL_BENCH_POINTER_FIRST=1 the pointer moves
//   over the first row kPointerLeadMs before the first open, as a person's does before the click (the program then
//   opens the chat's views on a thread meanwhile); with VARNEL_BENCH_PRESS_FIRST=1 a pointer that was over that row
//   already presses its button kPressLeadMs before the first open, as a click's press comes before the release that
//   opens the chat. The GUI thread's CPU and its longest
//   turn in that lead are reported. Each open is timed from the select either way.
//   The credentials live in a real Secret Service, so
//   this one runs under tests/server/with-keyring.sh (it skips itself without one); the server they name does not
//   answer, as when the program starts offline. The first start settles for --settle-ms=N (3,000 by default; longer
//   under a profiler) before its chats open. With VARNEL_BENCH_SMAPS=DIR the first start leaves /proc/self/smaps and
//   malloc_info() in DIR before the start, at the painted roster, once settled and after the program is gone.
// With --write-profile (under the keyring, with the XDG folders set) it leaves the same stored
// credentials and history for the real program instead: bench/ui/startup_memory.py measures that.
//
// The history's size: --messages=N and --conversations=N (or VARNEL_BENCH_MESSAGES and
// VARNEL_BENCH_CONVERSATIONS), 100,000 in 1,000 by default. Both cases run in one call: the first
// case's start without a session bus leaves the process without one for good (Qt keeps the
// session bus it found first), so the history case then runs in a child process of its own and
// reports its figures here.
//
//   tests/server/with-keyring.sh build/bin/bench_ui_startup --benchmark_counters_tabular=true
//   tests/server/with-keyring.sh build/bin/bench_ui_startup --benchmark_filter=WithHistory --messages=20000
//   VARNEL_BENCH_CONVERSATIONS=200 tests/server/with-keyring.sh build/bin/bench_ui_startup

#include "bench_sizes.h"
#include "support/wait.h"
#include "varnel/core/account/credential_store.h"
#include "varnel/core/chat/chat_bloc.h"
#include "varnel/core/start/root_state.h"
#include "varnel/store/app_paths.h"
#include "varnel/store/chat_database.h"
#include "varnel/ui/app/root_window.h"
#include "varnel/ui/app/varnel_program.h"
#include "varnel/ui/roster/kav_roster_tree.h"
#include "varnel/ui/signin/login_screen.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

using namespace varnel;
using namespace varnel::ui;

namespace {

// Notes the first paint of a window and of a sign-in card anywhere in the application.
class FirstPaints final : public QObject {
public:
    QElapsedTimer clock;
    std::optional<qint64> windowNs, cardNs;
    FirstPaints()
    {
        qApp->installEventFilter(this);
        clock.start();
    }
    ~FirstPaints() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint)
            return false;
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget)
            return false;
        if (!windowNs && qobject_cast<RootWindow *>(widget->window()))
            windowNs = clock.nsecsElapsed();
        if (!cardNs) {
            for (QWidget *w = widget; w; w = w->parentWidget()) {
                auto *login = qobject_cast<LoginScreen *>(w);
                if (login && (widget == login->card() || login->card()->isAncestorOf(widget))) {
                    cardNs = clock.nsecsElapsed();
                    break;
                }
            }
        }
        return false;
    }
};

// Set once a start in this process ran without the session bus: Qt D-Bus keeps that missing
// connection for the process's life, so a start with stored credentials needs a process of its own.
bool &busLeftBehind()
{
    static bool left = false;
    return left;
}

void spinUntil(const std::function<bool()> &condition)
{
    while (!condition())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void BM_StartToPaintedSignInCard(benchmark::State &state)
{
    int run = 0;
    busLeftBehind() = true;
    for (auto _ : state) {
        QTemporaryDir home;
        for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            const QString dir = home.filePath(QString::fromLatin1(name).toLower());
            QDir().mkpath(dir);
            qputenv(name, QFile::encodeName(dir));
        }
        QFile::setPermissions(qEnvironmentVariable("XDG_RUNTIME_DIR"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        VarnelProgramOptions options;
        options.arguments = {QStringLiteral("--instance=bench%1").arg(++run)};
        auto program = std::make_unique<VarnelProgram>(options);
        FirstPaints paints;
        [](VarnelProgram *p) -> QCoro::Task<> {
            QCoro::Task<bool> starting = p->start();
            co_await starting;
        }(program.get());
        spinUntil([&] { return paints.cardNs.has_value(); });
        state.SetIterationTime(double(*paints.cardNs) / 1e9);
        state.counters["first_window_paint_ms"] = double(paints.windowNs.value_or(0)) / 1e6;
        state.counters["sign_in_card_paint_ms"] = double(*paints.cardNs) / 1e6;
        program.reset();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_StartToPaintedSignInCard)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// ---- the roster with stored credentials and a long history --------------------------------------

QByteArray &sessionBus()
{
    static QByteArray address;
    return address;
}

// The environment this program was started with, before a case pointed the XDG folders elsewhere.
QProcessEnvironment &startEnvironment()
{
    static QProcessEnvironment environment;
    return environment;
}

// How long the first start is left to settle before its memory is read and its chats opened; a
// run under a profiler that slows the program many times over gives it longer (--settle-ms=N).
int settleMs()
{
    static const int ms = bench::benchSize("settle-ms", 3000);
    return ms;
}

int historyMessages()
{
    static const int messages = bench::benchSize("messages", 100000);
    return messages;
}

int historyChats()
{
    static const int chats = bench::benchSize("conversations", 1000);
    return chats;
}

const QString kOwnJid = QStringLiteral("me@bench.invalid");

QString historyPeer(int i)
{
    return QStringLiteral("peer%1@bench.invalid").arg(i);
}

// Writes the long history into the store of `ownJid` under `dir`, as years of archive syncs leave
// it. Runs in a process of its own (--fill-history DIR [JID]), so that none of it counts in the
// measured process; with a JID it adds to the store a real sign-in made.
int fillHistory(const QString &dir, const QString &ownJid = kOwnJid)
{
    ChatDatabase::Options options;
    std::unique_ptr<ChatDatabase> db = test::await(ChatDatabase::open(dir, dbNameForJid(ownJid), options));
    constexpr int kBatch = 5000;
    const int messages = historyMessages();
    for (int first = 0; first < messages; first += kBatch) {
        QList<ArchiveUpsert> batch;
        for (int n = first; n < std::min(first + kBatch, messages); ++n) {
            ArchiveUpsert upsert;
            ChatMessage &m = upsert.message;
            m.chatJid = historyPeer(n % historyChats());
            m.localId = QStringLiteral("msg-%1").arg(n);
            m.stanzaId = QStringLiteral("arc-%1").arg(n);
            m.isOutgoing = n % 3 == 0;
            m.fromJid = m.isOutgoing ? ownJid : m.chatJid;
            m.toJid = m.isOutgoing ? m.chatJid : ownJid;
            m.body = QStringLiteral("message %1 of a long history, with a few words to make it look real").arg(n);
            m.timestamp = 1'700'000'000'000 + qint64(n) * 1000;
            m.isRead = true;
            m.deliveryStatus = 1;
            batch << upsert;
        }
        test::await(db->upsertArchiveBatch(batch));
    }
    test::await(db->close());
    return 0;
}

// The stored credentials and the history in the default profile of the XDG folders this process
// was given, for the program itself to start on.
int writeProfile()
{
    CredentialStore store;
    if (test::await(store.save({kOwnJid, QStringLiteral("secret"), QStringLiteral("127.0.0.1")})) !=
        CredentialSave::remembered) {
        std::fputs("no Secret Service: run under tests/server/with-keyring.sh\n", stderr);
        return 1;
    }
    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dataDir);
    QFile::setPermissions(dataDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return fillHistory(dataDir);
}

// The process's mappings and the allocator's state at a stage, when VARNEL_BENCH_SMAPS names a
// folder for them.
void keepMemoryPicture(const char *stage)
{
    const QString dir = qEnvironmentVariable("VARNEL_BENCH_SMAPS");
    if (dir.isEmpty())
        return;
    QFile maps(QStringLiteral("/proc/self/smaps"));
    QFile copy(dir + QLatin1Char('/') + QLatin1String(stage) + QStringLiteral(".smaps"));
    if (maps.open(QIODevice::ReadOnly) && copy.open(QIODevice::WriteOnly))
        copy.write(maps.readAll());
    const QByteArray heap =
        QFile::encodeName(dir + QLatin1Char('/') + QLatin1String(stage) + QStringLiteral(".malloc"));
    if (FILE *out = std::fopen(heap.constData(), "w")) {
        malloc_info(0, out);
        std::fclose(out);
    }
}

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

KavRosterTree *rosterTree()
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (auto *tree = top->findChild<KavRosterTree *>())
            return tree;
    }
    return nullptr;
}

// The CPU time this thread has used, in ms.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Counts paints of message rows anywhere in the application, by class name: the benchmark does
// not link the chat's views, which the program loads when the first chat opens. The rows are on
// screen once the pass that painted the first of them is over: its end is taken at the next event
// delivered that is not a paint (what the loop runs after the frame is not counted).
class MessageRowPaints final : public QObject {
public:
    int count = 0;
    std::optional<qint64> passEndNs;
    std::optional<double> passEndCpuMs;
    explicit MessageRowPaints(const QElapsedTimer &clock) : clock_(clock) { qApp->installEventFilter(this); }
    ~MessageRowPaints() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            if (watched->inherits("varnel::ui::KavMessageRowBase"))
                ++count;
        } else if (count > 0 && !passEndNs) {
            passEndNs = clock_.nsecsElapsed();
            passEndCpuMs = threadCpuMs();
        }
        return false;
    }

private:
    const QElapsedTimer &clock_;
};

struct ChatOpen {
    double ms = 0;
    // The GUI thread's own work in that time: on a loaded machine the wall time also holds the
    // waits for a core, this does not.
    double cpuMs = 0;
};

// How long before the click a person's pointer is over the roster, at the least.
constexpr int kPointerLeadMs = 150;
// How long a person's click holds the button down, at the least.
constexpr int kPressLeadMs = 80;

bool pointerFirst()
{
    return qEnvironmentVariableIntValue("VARNEL_BENCH_POINTER_FIRST") == 1;
}

bool pressFirst()
{
    return qEnvironmentVariableIntValue("VARNEL_BENCH_PRESS_FIRST") == 1;
}

bool chatViewsMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/libvarnel_ui_chat_views.so");
}

struct PointerLead {
    double cpuMs = 0;         // the GUI thread's CPU in the lead
    double longestTurnMs = 0; // the longest gap between two turns of its loop
    bool viewsMapped = false; // the chat's views open once the lead is over
};

// The chats of the roster's first two rows, top first; as many as it shows.
QStringList firstRosterRows()
{
    KavRosterTree *tree = rosterTree();
    if (!tree)
        return {};
    if (!tree->isGrouped()) {
        // A flat list shows the newest first.
        return {historyPeer(historyChats() - 1), historyPeer(historyChats() - 2)};
    }
    QStringList rows;
    for (const RosterTreeGroupInfo &group : rosterTreeGroups()) {
        if (!tree->isGroupCollapsed(QLatin1String(group.id)))
            rows << tree->groupJids(QLatin1String(group.id));
    }
    return rows.mid(0, 2);
}

// The pointer moves over the roster's row of `jid`, as the window system reports it, and stays
// there for kPointerLeadMs; or, with `press`, a pointer there already presses its button and
// holds it for kPressLeadMs.
PointerLead pointerOverRow(const QString &jid, bool press)
{
    PointerLead lead;
    KavRosterTree *tree = rosterTree();
    QWindow *window = tree ? tree->window()->windowHandle() : nullptr;
    if (!window || tree->rowRect(jid).isEmpty())
        return lead;
    const QPoint inTree = tree->rowRect(jid).center();
    const QPointF local = tree->viewport()->mapTo(tree->window(), inTree);
    // The window's own dispatch turns the move into the roster's enter and move, the press into
    // the roster's press.
    QMouseEvent move(QEvent::MouseMove, local, local, window->mapToGlobal(local), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QMouseEvent down(QEvent::MouseButtonPress, local, local, window->mapToGlobal(local), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    const double cpuStart = threadCpuMs();
    QCoreApplication::sendEvent(window, press ? &down : &move);
    QElapsedTimer clock;
    clock.start();
    qint64 lastNs = 0;
    QTimer turns;
    turns.setTimerType(Qt::PreciseTimer);
    QObject::connect(&turns, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        lead.longestTurnMs = std::max(lead.longestTurnMs, double(now - lastNs) / 1e6);
        lastNs = now;
    });
    turns.start(1);
    QEventLoop waiting;
    QTimer::singleShot(press ? kPressLeadMs : kPointerLeadMs, &waiting, &QEventLoop::quit);
    waiting.exec();
    lead.cpuMs = threadCpuMs() - cpuStart;
    lead.viewsMapped = chatViewsMapped();
    return lead;
}

// With VARNEL_BENCH_PERF_CTL=CTL,ACK (the FIFOs of `perf record -D -1 --control=fifo:CTL,ACK`) the
// profiler records the first chat's open only (the second with VARNEL_BENCH_PERF_OPEN=2): it is
// told to start, and has answered, before the select, and told to stop once the rows are on screen.
void profileFirstOpen(const char *command)
{
    const QStringList fifos = qEnvironmentVariable("VARNEL_BENCH_PERF_CTL").split(QLatin1Char(','));
    if (fifos.size() != 2)
        return;
    QFile control(fifos[0]);
    QFile ack(fifos[1]);
    if (!control.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || !ack.open(QIODevice::ReadOnly))
        return;
    control.write(QByteArray(command) + '\n');
    ack.readLine();
}

// From selecting `jid` on the roster to its first painted message rows; the chat is closed
// again afterwards.
ChatOpen openChat(VarnelProgram &program, const QString &jid, bool profiled = false)
{
    ChatBloc *bloc = program.root()->bloc();
    QElapsedTimer clock;
    MessageRowPaints paints(clock);
    if (profiled)
        profileFirstOpen("enable");
    clock.start();
    const double cpuStart = threadCpuMs();
    SelectChat select;
    select.jid = jid;
    bloc->dispatch(select);
    spinUntil([&] { return paints.count > 0; });
    const qint64 endNs = paints.passEndNs.value_or(clock.nsecsElapsed());
    const double endCpuMs = paints.passEndCpuMs.value_or(threadCpuMs());
    const ChatOpen open{double(endNs) / 1e6, endCpuMs - cpuStart};
    if (profiled)
        profileFirstOpen("disable");
    bloc->closeChat();
    // As the program's own loop would: what the close left for the loop runs.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return open;
}

// Runs the history case in a child process (this program again, with the session bus) and
// reports the child's iterations and figures as this case's.
void runHistoryInChild(benchmark::State &state)
{
    QTemporaryDir out;
    const QString figures = out.filePath(QStringLiteral("figures.json"));
    QProcess child;
    QProcessEnvironment env = startEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLocal8Bit(sessionBus()));
    child.setProcessEnvironment(env);
    // Its table and its log lines (the program's log writes to the standard output) go nowhere:
    // the figures come back through the file.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.setStandardOutputFile(QProcess::nullDevice());
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--benchmark_filter=^BM_StartToPaintedRosterWithHistory/"),
                 QStringLiteral("--benchmark_out=") + figures, QStringLiteral("--benchmark_out_format=json")});
    child.waitForFinished(-1);
    QFile file(figures);
    const QByteArray json = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    const QJsonArray runs = QJsonDocument::fromJson(json).object().value(u"benchmarks").toArray();
    const QJsonObject run = runs.isEmpty() ? QJsonObject() : runs.first().toObject();
    if (child.exitCode() != 0 || run.isEmpty()) {
        state.SkipWithError("the child process measured nothing");
        return;
    }
    if (run.value(u"error_occurred").toBool()) {
        const std::string why = run.value(u"error_message").toString().toStdString();
        state.SkipWithError(why.c_str());
        return;
    }
    static const QStringList kNotCounters{QStringLiteral("name"),
                                          QStringLiteral("family_index"),
                                          QStringLiteral("per_family_instance_index"),
                                          QStringLiteral("run_name"),
                                          QStringLiteral("run_type"),
                                          QStringLiteral("repetitions"),
                                          QStringLiteral("repetition_index"),
                                          QStringLiteral("threads"),
                                          QStringLiteral("iterations"),
                                          QStringLiteral("real_time"),
                                          QStringLiteral("cpu_time"),
                                          QStringLiteral("time_unit")};
    // The child's time is the mean of its iterations, in milliseconds.
    const double iterationSeconds = run.value(u"real_time").toDouble() / 1e3;
    for (auto _ : state)
        state.SetIterationTime(iterationSeconds);
    for (auto it = run.begin(); it != run.end(); ++it) {
        if (!kNotCounters.contains(it.key()) && it.value().isDouble())
            state.counters[it.key().toStdString()] = it.value().toDouble();
    }
}

void BM_StartToPaintedRosterWithHistory(benchmark::State &state)
{
    if (sessionBus().isEmpty()) {
        state.SkipWithError("no session bus: run under tests/server/with-keyring.sh");
        return;
    }
    if (busLeftBehind()) {
        runHistoryInChild(state);
        return;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", sessionBus());
    {
        CredentialStore probe;
        const CredentialSave saved =
            test::await(probe.save({kOwnJid, QStringLiteral("secret"), QStringLiteral("127.0.0.1")}));
        if (saved != CredentialSave::remembered) {
            state.SkipWithError("no Secret Service: run under tests/server/with-keyring.sh");
            return;
        }
    }
    QTemporaryDir history;
    const int filled =
        QProcess::execute(QCoreApplication::applicationFilePath(), {QStringLiteral("--fill-history"), history.path()});
    const QString storeFile = dbNameForJid(kOwnJid) + ChatDatabase::kFileExtension;
    if (filled != 0 || !QFile::exists(history.filePath(storeFile))) {
        state.SkipWithError("the history could not be written");
        return;
    }
    bool first = true;
    for (auto _ : state) {
        QTemporaryDir home;
        for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            const QString dir = home.filePath(QString::fromLatin1(name).toLower());
            QDir().mkpath(dir);
            qputenv(name, QFile::encodeName(dir));
        }
        QFile::setPermissions(qEnvironmentVariable("XDG_RUNTIME_DIR"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The default profile's folder, as the program resolves it, holding the history.
        const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QDir().mkpath(dataDir);
        QFile::setPermissions(dataDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile::copy(history.filePath(storeFile), dataDir + QLatin1Char('/') + storeFile);

        if (first) {
            state.counters["rss_before_start_mib"] = double(residentKiB()) / 1024.0;
            keepMemoryPicture("before-start");
        }
        VarnelProgramOptions options;
        auto program = std::make_unique<VarnelProgram>(options);
        QElapsedTimer clock;
        clock.start();
        [](VarnelProgram *p) -> QCoro::Task<> {
            QCoro::Task<bool> starting = p->start();
            co_await starting;
        }(program.get());
        std::optional<qint64> paintedNs;
        spinUntil([&] {
            KavRosterTree *tree = rosterTree();
            if (tree && tree->totalRowPaints() > 0)
                paintedNs = clock.nsecsElapsed();
            return paintedNs.has_value();
        });
        state.SetIterationTime(double(*paintedNs) / 1e9);
        state.counters["roster_paint_ms"] = double(*paintedNs) / 1e6;
        // The first start in this process is the one a person's start is like.
        if (std::exchange(first, false)) {
            state.counters["first_start_rss_mib"] = double(residentKiB()) / 1024.0;
            keepMemoryPicture("painted");
            // And once the start's after-work has run, as a person would find it a moment later.
            QEventLoop settling;
            QTimer::singleShot(settleMs(), &settling, &QEventLoop::quit);
            settling.exec();
            state.counters["settled_rss_mib"] = double(residentKiB()) / 1024.0;
            keepMemoryPicture("settled");
            const QStringList rows = firstRosterRows();
            if (rows.size() < 2) {
                state.SkipWithError("the roster shows fewer than two rows");
                return;
            }
            if (pointerFirst() || pressFirst()) {
                const PointerLead lead = pointerOverRow(rows[0], !pointerFirst());
                state.counters["lead_gui_cpu_ms"] = lead.cpuMs;
                state.counters["lead_longest_turn_ms"] = lead.longestTurnMs;
                state.counters["lead_views_open"] = lead.viewsMapped ? 1 : 0;
            }
            const bool profileSecond = qEnvironmentVariableIntValue("VARNEL_BENCH_PERF_OPEN") == 2;
            const ChatOpen firstChat = openChat(*program, rows[0], !profileSecond);
            const ChatOpen secondChat = openChat(*program, rows[1], profileSecond);
            state.counters["first_chat_open_ms"] = firstChat.ms;
            state.counters["first_chat_open_cpu_ms"] = firstChat.cpuMs;
            state.counters["second_chat_open_ms"] = secondChat.ms;
            state.counters["second_chat_open_cpu_ms"] = secondChat.cpuMs;
            state.counters["chat_opened_rss_mib"] = double(residentKiB()) / 1024.0;
            program.reset();
            QCoreApplication::processEvents();
            keepMemoryPicture("after");
        }
        program.reset();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_StartToPaintedRosterWithHistory)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The sign-in card is measured without a session bus; the roster with stored credentials
    // needs the keyring's.
    sessionBus() = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    startEnvironment() = QProcessEnvironment::systemEnvironment();
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    // The sizes go to the environment, where the process that fills the history finds them too.
    if (!bench::takeSizeArguments(argc, argv, {"messages", "conversations", "settle-ms"}))
        return 2;
    if ((argc == 3 || argc == 4) && qstrcmp(argv[1], "--fill-history") == 0) {
        QCoreApplication app(argc, argv);
        return argc == 4 ? fillHistory(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]))
                         : fillHistory(QString::fromLocal8Bit(argv[2]));
    }
    if (argc == 2 && qstrcmp(argv[1], "--write-profile") == 0) {
        qputenv("DBUS_SESSION_BUS_ADDRESS", sessionBus());
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("varnel"));
        return writeProfile();
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("varnel"));
    QApplication::setQuitOnLastWindowClosed(false);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
