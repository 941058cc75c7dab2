/*
 * Draws the call views for the gallery: the call surface in its phases over a painted sketch of
 * the window, the list of recent calls and the detail of one call. Each WindowSketch owns a real
 * CallCubit, which putIn() drives through the cubit's own calls to the wanted phase before a
 * CallSurface is built on it. The cubits share one StillClock, whose timers drop their callbacks,
 * so no timeout or tick moves a call on. The list and the detail both draw on sampleLog(), where
 * the order of the entries matters.
 */
#include "varnel/ui/gallery/scenes/call/call_scenes.h"

#include "varnel/calls/call_cubit.h"
#include "varnel/calls/call_key.h"
#include "varnel/ui/call/call_controls.h"
#include "varnel/ui/call/call_surface.h"
#include "varnel/ui/call/kav_calls_list.h"
#include "varnel/ui/kit/kav_gallery.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"

#include <QPainter>
#include <QVBoxLayout>

namespace varnel::ui {

namespace {

using calls::CallCubit;
using calls::CallPeer;

// Height of each sketch in the two card scenes; the sheet scene uses kSheetHeight for its taller
// windows.
constexpr int kWindowHeight = 560;
constexpr int kSheetHeight = 620;
constexpr int kSceneGap = 12;
constexpr int kListWidth = 300;
constexpr int kListHeight = 340;
constexpr int kDetailHeight = 420;
constexpr int kPaneInset = 24;
// A divisor, not a width: the sketched roster takes a quarter of the window, 320 of 1280 pixels or
// 225 of 900.
constexpr int kRosterShare = 4;

// Timers that never fire: a scene shows the state it was put in.
class StillClock final : public sorvo::Clock {
public:
    // The time itself is real; only the timers are stilled.
    qint64 nowMs() const override { return sorvo::Clock::system().nowMs(); }
    std::chrono::milliseconds steadyNow() const override { return sorvo::Clock::system().steadyNow(); }
    std::unique_ptr<sorvo::Timer> createTimer() override { return std::make_unique<Never>(); }

private:
    class Never final : public sorvo::Timer {
    public:
        // The callback is discarded, not kept for later, so isPending() is rightly false even
        // straight after a start.
        void start(std::chrono::milliseconds, std::function<void()>) override {}
        void cancel() override {}
        bool isPending() const override { return false; }
    };
};

// One static instance, made on first use and kept until the program exits, so it outlives the
// function calls that hand it to the cubits.
StillClock &stillClock()
{
    static StillClock clock;
    return clock;
}

QStringList sampleKey()
{
    // Made by the program's own function, so the key has the form a real call would show.
    return calls::callSafetyKey(QStringLiteral("3a7f09c1"), QStringLiteral("b0d2e4f6"));
}

enum class Phase { ringing, connecting, active, ended, minimized };

// Walks a fresh cubit through the steps of a call and stops at the wanted phase. Ringing is the
// incoming case; the others begin as an outgoing call. For ended the path is startOutgoing,
// markConnecting, markActive, setSafetyKey and end, so that call was active and had its key before
// it closed. A new phase must be placed by how far along this path it lies.
void putIn(CallCubit &cubit, Phase phase)
{
    const CallPeer peer = CallPeer::of(QStringLiteral("maria@example.org"), QStringLiteral("Maria Kovalenko"));
    if (phase == Phase::ringing) {
        cubit.simulateIncoming(peer);
        return;
    }
    cubit.startOutgoing(peer, false);
    cubit.markConnecting();
    if (phase == Phase::connecting)
        return;
    cubit.markActive();
    cubit.setSafetyKey(sampleKey(), true);
    // A toggle, so it relies on the cubit being fresh and not yet minimised.
    if (phase == Phase::minimized)
        cubit.toggleMinimize();
    if (phase == Phase::ended)
        cubit.end();
}

// A sketch of the signed-in window behind the call: the roster column and a few bubbles.
class WindowSketch final : public QWidget {
public:
    // Constructed with the clock before the constructor body runs, since putIn() and the surface
    // both use it there.
    CallCubit cubit{stillClock()};
    CallSurface *surface;
    WindowSketch(Phase phase, int height) : surface(nullptr)
    {
        kavRepaintOnThemeChange(this);
        setFixedHeight(height);
        // Comes before the surface is made, so the surface finds the call in its final phase from
        // the start.
        putIn(cubit, phase);
        CallSurfaceInputs inputs;
        inputs.cubit = &cubit;
        surface = new CallSurface(inputs, this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), c.desktopBg(rect()));
        // The height is fixed and the width comes from the gallery's layout, so the shares are
        // worked out anew at each paint.
        const QRectF roster(0, 0, width() / kRosterShare, height());
        p.fillRect(roster, c.gradSidebar(roster));
        p.fillRect(QRectF(roster.right(), 0, width() - roster.width(), height()), c.surface);
        p.setPen(Qt::NoPen);
        for (int i = 0; i < 6; ++i) {
            p.setBrush(i % 2 ? c.successBg : c.cardBg);
            // Even bubbles stand left in the card colour, odd ones right in the success colour. At
            // 1280 pixels 960 remain beside the roster: an even bubble is 432 wide from x 344, an
            // odd one 288 wide from x 968, each 24 pixels from its edge.
            const qreal w = (width() - roster.width()) * (i % 2 ? 0.3 : 0.45);
            const qreal x = i % 2 ? width() - kPaneInset - w : roster.right() + kPaneInset;
            // Rows start 56 pixels apart and are 40 high, which leaves gaps of 16. The sixth
            // starts at y 304, so the 320-pixel window of the strip scene cuts it off.
            p.drawRoundedRect(QRectF(x, kPaneInset + i * 56, w, 40), 14, 14);
        }
    }
};

// The four phases of a call, one window each, one under the other.
QWidget *phases(int height)
{
    // Returned without a parent, for the caller to place. Four windows of 560 with three gaps of
    // 12 make it 2276 pixels high.
    auto *scene = new QWidget;
    auto *column = new QVBoxLayout(scene);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kSceneGap);
    for (Phase phase : {Phase::ringing, Phase::connecting, Phase::active, Phase::ended})
        column->addWidget(new WindowSketch(phase, height));
    return scene;
}

// Entries run from newest to oldest. callsListScene() selects the first and callDetailScene()
// takes index 1 as its missed call, so a change of order changes both pictures.
QList<calls::CallLogEntry> sampleLog()
{
    const QDate day(2026, 12, 15);
    auto entry = [&day](const QString &jid, const QString &name, calls::CallDirection direction,
                        calls::CallOutcome outcome, int seconds, QTime time) {
        calls::CallLogEntry e;
        e.peer = CallPeer::of(jid, name);
        e.direction = direction;
        e.outcome = outcome;
        e.durationSeconds = seconds;
        e.time = QDateTime(day, time);
        // The id comes from the time alone, so two entries must not share one; the two calls with
        // Maria differ by being at 21:42 and 7:55.
        e.id = QStringLiteral("call_") + QString::number(e.time.toMSecsSinceEpoch() * 1000);
        return e;
    };
    using D = calls::CallDirection;
    using O = calls::CallOutcome;
    return {
        entry(QStringLiteral("maria@example.org"), QStringLiteral("Maria Kovalenko"), D::outgoing, O::completed, 125,
              QTime(21, 42)),
        entry(QStringLiteral("oleg@example.org"), QStringLiteral("Oleg"), D::incoming, O::missed, 0, QTime(21, 30)),
        entry(QStringLiteral("sam@example.org"), QStringLiteral("Sam Whitaker"), D::incoming, O::completed, 65,
              QTime(8, 2)),
        entry(QStringLiteral("maria@example.org"), QStringLiteral("Maria Kovalenko"), D::outgoing, O::canceled, 0,
              QTime(7, 55)),
        entry(QStringLiteral("lena@example.org"), QStringLiteral("Lena"), D::incoming, O::declined, 0, QTime(7, 10)),
    };
}

QWidget *callsListScene()
{
    auto *list = new KavCallsList;
    const QList<calls::CallLogEntry> log = sampleLog();
    list->setEntries(log);
    // Follows setEntries(), so the id names an entry the list already holds.
    list->setSelectedId(log.first().id);
    list->setFixedSize(kListWidth, kListHeight);
    auto *scene = new QWidget;
    auto *column = new QVBoxLayout(scene);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(list);
    scene->setAutoFillBackground(true);
    return scene;
}

QWidget *callDetailScene(const KavGalleryContext &context)
{
    auto *detail = new KavCallDetail;
    detail->setEntry(
        sampleLog()[1], [] {}, [] {});
    // The width decides the layout: 900 is narrow, 1024 and above is not.
    detail->setNarrow(context.width < 1024);
    detail->setFixedHeight(kDetailHeight);
    return detail;
}

} // namespace

void registerCallScenes(KavGalleryRegistry &registry)
{
    // The builder ignores its context because the arrangement follows from the entry's own width,
    // given last. The list and the detail below name no width.
    registry.add({QStringLiteral("call-sheet-600"),
                  QStringLiteral("The call as a full-window sheet: ringing, connecting, in call with its key, ended"),
                  [](const KavGalleryContext &) { return phases(kSheetHeight); }, 600});
    registry.add({QStringLiteral("call-card-900"),
                  QStringLiteral("The call as a dimmed card: ringing, connecting, in call with its key, ended"),
                  [](const KavGalleryContext &) { return phases(kWindowHeight); }, 900});
    registry.add({QStringLiteral("call-card-1280"),
                  QStringLiteral("The call as a floating card: ringing, connecting, in call with its key, ended"),
                  [](const KavGalleryContext &) { return phases(kWindowHeight); }, 1280});
    registry.add({QStringLiteral("call-strip"), QStringLiteral("A minimised call on a wide window"),
                  [](const KavGalleryContext &) -> QWidget * { return new WindowSketch(Phase::minimized, 320); },
                  1280});
    registry.add({QStringLiteral("calls-list"),
                  QStringLiteral("Recent calls: completed, missed (badge), incoming, canceled, declined"),
                  [](const KavGalleryContext &) { return callsListScene(); }});
    registry.add({QStringLiteral("call-detail"), QStringLiteral("A missed call's detail with Call back and Message"),
                  [](const KavGalleryContext &context) { return callDetailScene(context); }});
}

} // namespace varnel::ui
