// The call views over a call controller on a manual clock: where the surface stands at each
// width, how its card drags and keeps inside the window, what it says and offers in each state
// (English, Russian, Ukrainian), its indicators and key chips with their verify panel, a call
// session behind it, and the calls list and call detail.
#include "calls_session/call_session_fakes.h"
#include "support/manual_clock.h"
#include "support/ui_test_font.h"
#include "support/wait.h"

#include "varnel/calls/call_key.h"
#include "varnel/ui/app/call_views.h"
#include "varnel/ui/app/program_calls.h"
#include "varnel/ui/call/call_controls.h"
#include "varnel/ui/call/call_surface.h"
#include "varnel/ui/call/kav_calls_list.h"
#include "varnel/ui/call/kav_calls_view.h"
#include "varnel/ui/controls/kav_composer_icon_button.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_dialog_frame.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/sheets/kav_safety_number.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace varnel;
using namespace varnel::ui;
using varnel::calls::CallCubit;
using varnel::calls::CallDirection;
using varnel::calls::CallEndReason;
using varnel::calls::CallLogEntry;
using varnel::calls::CallOutcome;
using varnel::calls::CallPeer;
using varnel::calls::CallState;
using varnel::calls::CallStatus;
using varnel::test::ManualClock;
using varnel::test::settle;
using varnel::test::waitUntil;

// QTest keeps the cells of a data table in QVariant, so an enum used as a column type has to be a
// known metatype. CallLayout and CallEndReason are not declared here because their tables carry
// them as an int and as a text key.
Q_DECLARE_METATYPE(varnel::ui::UiLanguage)
Q_DECLARE_METATYPE(varnel::calls::CallOutcome)
Q_DECLARE_METATYPE(varnel::calls::CallDirection)

namespace {

// The peer shared by the tests: cards are compared with its name, callbacks and signals with its
// jid.
const CallPeer kMaria = CallPeer::of(QStringLiteral("maria@example.org"), QStringLiteral("Maria"));

// A window with the surface over it, on the manual clock; no session unless one is given.
struct SurfaceRig {
    // The order of these members matters. The cubit runs on the clock, so the clock comes first.
    // The window comes after both, so it is destroyed before them and takes the surface, its
    // child, away while the cubit still exists.
    ManualClock clock;
    CallCubit cubit{clock};
    QWidget window;
    // Both pointers are owned by the window as its children; the rig does not delete them.
    CallSurface *surface = nullptr;
    KavOverlay *overlay = nullptr;

    // Takes the window width that picks the arrangement; the height stays 800 unless a test
    // resizes the window. Callers fill in a session or a safety number source, and whatever cubit
    // they set is replaced by the rig's own.
    explicit SurfaceRig(int width, CallSurfaceInputs inputs = {})
    {
        window.resize(width, 800);
        inputs.cubit = &cubit;
        surface = new CallSurface(std::move(inputs), &window);
        // Made after the surface, so at the start the overlay is the later sibling in the window's
        // stacking order.
        overlay = new KavOverlay(&window);
        window.show();
    }
    KavCallCard *card() const { return surface->card(); }
    // Walks an outgoing call through the same steps a session would report. Without a session
    // nothing else moves the state, so the call is active as soon as this returns.
    void active()
    {
        cubit.startOutgoing(kMaria, false);
        cubit.markConnecting();
        cubit.markActive();
    }
};

// Safety numbers that answer at once.
class FixedSafetyNumbers final : public SafetyNumberSource {
public:
    // The jids asked for, in order, so a test can tell both who was asked about and how often.
    QStringList asked;
    QCoro::Task<std::optional<QString>> safetyNumberFor(QString peerJid) override
    {
        asked.append(peerJid);
        // Twelve groups of five digits, returned without suspending, so the panel needs no further
        // event for its answer.
        co_return QStringLiteral("12345 67890 12345 67890 12345 67890 12345 67890 12345 67890 12345 67890");
    }
    QCoro::Task<> verifyContact(QString) override { co_return; }
    QCoro::Task<bool> peerKeyChanged(QString) override { co_return false; }
};

// Builds a log entry for Maria on a fixed day. The default time of 9:05 also shows whether the
// hour is padded, since the list is expected to print it as 09:05.
CallLogEntry entry(CallDirection direction, CallOutcome outcome, int seconds, QTime time = QTime(9, 5))
{
    CallLogEntry e;
    e.peer = kMaria;
    e.direction = direction;
    e.outcome = outcome;
    e.durationSeconds = seconds;
    e.time = QDateTime(QDate(2026, 12, 15), time);
    // The id holds the outcome's number and the duration, so two entries with the same outcome and
    // seconds share an id. A list holding both would need ids of its own.
    e.id = QStringLiteral("call_%1_%2").arg(int(outcome)).arg(seconds);
    return e;
}

// What the pointer meets at the widget's centre is the widget (or a part of it).
QString hitAtCentre(QWidget *widget)
{
    // The lookup works in screen coordinates and sees whatever is on top there, so it finds a
    // covering widget that isVisible() on the target would not reveal. The target has to be shown
    // already.
    QWidget *hit = QApplication::widgetAt(widget->mapToGlobal(widget->rect().center()));
    // A child counts as a hit, since a label or icon inside a button may lie at its centre. An
    // empty string means success, which is why callers check isEmpty() and use the text as the
    // failure message.
    if (hit == widget || widget->isAncestorOf(hit))
        return QString();
    return QStringLiteral("under the pointer: ") + (hit ? QString::fromLatin1(hit->metaObject()->className()) : "none");
}

// A dialog of the kit with one button.
KavDialogFrame *dialogWithButton(const QString &title, QPushButton **button)
{
    // The button is handed back through the pointer argument so that a test can focus it or look
    // for it under the pointer after the dialog has gone into a route.
    auto *dialog = new KavDialogFrame(title);
    *button = new QPushButton(QStringLiteral("OK"), dialog);
    dialog->actions()->addWidget(*button);
    return dialog;
}

} // namespace

class TestUiCall : public QObject {
    Q_OBJECT

    KavManualAnimationClock clock_;

private slots:
    // Puts the kit under the test's control: animations move when clock_ is advanced, and
    // scheduled frame work waits for pump(). The call controllers run on a separate ManualClock,
    // so advancing one does not move the other.
    void initTestCase()
    {
        varnel::test::loadTestFont();
        KavAnimationClock::install(&clock_);
        KavFrameScheduler::instance().setManual(true);
    }
    // The installed clock is a member of this object, so the kit has to let go of it before the
    // object is destroyed.
    void cleanupTestCase() { KavAnimationClock::install(nullptr); }
    // The suite runs with motion reduced; the rows that look at motion want it on.
    void init() { KavMotion::setReduced(false); }
    void cleanup()
    {
        // An empty value drops the override instead of choosing a setting. It runs after a failed
        // test too, so reduced motion set inside one test does not reach the next.
        KavMotion::setReduced(std::nullopt);
        KavThemeController::instance().setDark(false, false);
    }

    // ---- arrangement -----------------------------------------------------------------------------

    void arrangementByWidth_data()
    {
        // The widths sit on both sides of the two limits: 767 and 768 for sheet against dimmed
        // card, 1023 and 1024 for dimmed against floating card. A limit moved by one pixel fails a
        // row.
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("layout");
        QTest::addColumn<int>("cardWidth");
        QTest::addColumn<bool>("coversWindow");
        QTest::newRow("767: the sheet") << 767 << int(CallLayout::sheet) << 767 << true;
        QTest::newRow("768: the dimmed card") << 768 << int(CallLayout::dimmedCard) << 400 << true;
        QTest::newRow("1023: the dimmed card") << 1023 << int(CallLayout::dimmedCard) << 400 << true;
        QTest::newRow("1024: the floating card") << 1024 << int(CallLayout::floatingCard) << 340 << false;
    }
    void arrangementByWidth()
    {
        // Rings a call at the given width, checks the arrangement and the area the surface covers,
        // then follows the surface until the call has gone.
        QFETCH(int, width);
        QFETCH(int, layout);
        QFETCH(int, cardWidth);
        QFETCH(bool, coversWindow);
        SurfaceRig rig(width);
        // Without a call the surface exists but stays hidden.
        QVERIFY(!rig.surface->isVisible());
        rig.cubit.simulateIncoming(kMaria);
        QVERIFY(rig.surface->isVisible());
        QCOMPARE(int(rig.surface->layout()), layout);
        // For the 1024 row the card is 340 wide and starts at (1024 - 340) / 2 = 342. For the 1023
        // row it is 400 wide and integer division gives 311.
        const QRect card = rig.surface->cardRect();
        QCOMPARE(card.width(), cardWidth);
        QVERIFY(rig.window.rect().contains(card));
        // The dimmed card and the sheet hold the window; the floating card only its own place.
        QCOMPARE(rig.surface->geometry() == rig.window.rect(), coversWindow);
        // Cards start centred.
        if (layout != int(CallLayout::sheet))
            QCOMPARE(card.left(), (width - cardWidth) / 2);
        // The call going away takes the surface with it.
        rig.cubit.decline();
        // An ended call is not yet an idle one: the card stays up to show how it ended, and hides
        // when the controller's idle delay has passed on the clock.
        QVERIFY(rig.surface->isVisible());
        rig.clock.advance(CallCubit::kIdleDelay);
        QVERIFY(!rig.surface->isVisible());
    }

    // The window's surface is made by the first call, whichever way it starts, and serves the
    // calls after it.
    void surfaceMadeByTheFirstCall_data()
    {
        // The flags choose who starts the call, whether it rings before the slot exists, and
        // whether the slot is given the program's calls before they are opened.
        QTest::addColumn<bool>("incoming");
        QTest::addColumn<bool>("ringsBeforeTheWindow");
        QTest::addColumn<bool>("callsOpenAfterTheWindow");
        QTest::addColumn<QString>("status");
        QTest::newRow("an incoming ring") << true << false << false << QStringLiteral("Incoming call");
        QTest::newRow("a call placed here") << false << false << false << QStringLiteral("Calling…");
        QTest::newRow("a ring older than the window") << true << true << false << QStringLiteral("Incoming call");
        QTest::newRow("the calls opened after the window") << true << false << true << QStringLiteral("Incoming call");
    }

    void surfaceMadeByTheFirstCall()
    {
        QFETCH(bool, incoming);
        QFETCH(bool, ringsBeforeTheWindow);
        QFETCH(bool, callsOpenAfterTheWindow);
        QFETCH(QString, status);
        // The clock and cubit are declared before the window, and the slot after it. On return the
        // slot goes first, then the window with its surface, then the controller they both used.
        ManualClock clock;
        CallCubit cubit(clock);
        QWidget window;
        window.resize(1280, 800);
        new KavOverlay(&window);
        window.show();
        // Starts the row's call; it runs either before the slot is made or after, but once per
        // row.
        auto call = [&] {
            if (incoming)
                cubit.simulateIncoming(kMaria);
            else
                cubit.startOutgoing(kMaria, false);
        };
        // Here the ring is already in the controller's state when the slot is built, so the slot
        // has to read the present state and cannot rely on a later change alone.
        if (ringsBeforeTheWindow)
            call();
        // Counts the surfaces built. It has to stay at 1 through the second call, which shows that
        // the slot reuses the surface and does not build a new one.
        int made = 0;
        auto make = [&]() -> CallSurface * {
            ++made;
            CallSurfaceInputs inputs;
            inputs.cubit = &cubit;
            return new CallSurface(std::move(inputs), &window);
        };
        // The program's calls open on first use; the window's slot follows them from then on.
        ProgramCalls calls(cubit, nullptr);
        // The two forms differ in what the slot watches: the calls object, whose controller comes
        // into use when it is opened, or the controller directly.
        CallSurfaceSlot slot =
            callsOpenAfterTheWindow ? CallSurfaceSlot(calls, make, &window) : CallSurfaceSlot(cubit, make, &window);
        if (callsOpenAfterTheWindow) {
            QVERIFY(!calls.isOpen());
            QVERIFY(calls.open());
        }
        // Before the first call there must be no surface, neither known to the slot nor sitting
        // unnoticed among the window's children.
        if (!ringsBeforeTheWindow) {
            QVERIFY(!slot.surface());
            QVERIFY(!window.findChild<CallSurface *>());
            call();
        }
        CallSurface *surface = slot.surface();
        QVERIFY(surface);
        QCOMPARE(made, 1);
        QVERIFY(surface->isVisible());
        QCOMPARE(surface->card()->nameText(), QStringLiteral("Maria"));
        QCOMPARE(surface->card()->statusText(), status);

        // The call ends and the surface leaves; the next call comes up on the same one.
        cubit.end();
        // The idle delay has to pass before the next ring, so that the second call starts from
        // idle and not from the ended state.
        clock.advance(CallCubit::kIdleDelay);
        QVERIFY(!surface->isVisible());
        cubit.simulateIncoming(kMaria);
        QCOMPARE(slot.surface(), surface);
        QCOMPARE(made, 1);
        QVERIFY(surface->isVisible());
        QCOMPARE(surface->card()->statusText(), QStringLiteral("Incoming call"));
    }

    void minimisedCallExpandsOnANarrowWindow()
    {
        // Minimises a floating card, then narrows the window to sheet width, where the call must
        // be shown in full again.
        SurfaceRig rig(1280);
        rig.active();
        QTest::mouseClick(rig.card()->minimizeButton(), Qt::LeftButton);
        QVERIFY(rig.cubit.state().minimized);
        // The strip drops the orb but keeps the control row, so mute and end stay within reach
        // while the call is minimised.
        QVERIFY(rig.surface->showsStrip());
        QVERIFY(!rig.card()->orb()->isVisibleTo(rig.card()));
        QVERIFY(rig.card()->controlRow()->isVisibleTo(rig.card()));
        // From 1280 to 700 the layout goes straight from floating card to sheet. The surface shows
        // the full sheet at once, before the frame scheduler is pumped.
        rig.window.resize(700, 800);
        QCOMPARE(int(rig.surface->layout()), int(CallLayout::sheet));
        QCOMPARE(rig.surface->cardRect(), QRect(0, 0, 700, 800));
        QVERIFY(!rig.surface->showsStrip());
        // The controller's minimized flag is checked after a pump, because in manual mode
        // scheduled frame work waits for one. Without it the last check could read the old flag.
        KavFrameScheduler::instance().pump();
        QVERIFY(!rig.cubit.state().minimized);
    }

    void dragStaysInsideTheWindow()
    {
        // Drags the card far past the corner, shrinks the window, minimises, and then starts
        // another call, checking after each step where the card stands.
        SurfaceRig rig(1280);
        rig.active();
        const QRect start = rig.surface->cardRect();
        QWidget *card = rig.card();
        // A point in the middle of the card's width and 4 px below its top edge, where the press
        // takes hold of the card itself.
        const QPoint grip(card->width() / 2, 4);
        QTest::mousePress(card, Qt::LeftButton, Qt::NoModifier, grip);
        // Built by hand so that the event carries the left button as held during the move. The
        // distance of 5000 px lies well beyond the 1280 by 800 window, so the result depends on
        // the clamping and not on the exact distance.
        QMouseEvent move(QEvent::MouseMove, QPointF(grip + QPoint(5000, 5000)),
                         QPointF(card->mapToGlobal(grip + QPoint(5000, 5000))), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(card, &move);
        QTest::mouseRelease(card, Qt::LeftButton, Qt::NoModifier, grip);
        QRect dropped = rig.surface->cardRect();
        QVERIFY(dropped != start);
        // QRect::right() and bottom() name the last pixel inside the rectangle, so a card touching
        // the edges ends at 1279 and 799.
        QCOMPARE(dropped.right(), rig.window.width() - 1);
        QCOMPARE(dropped.bottom(), rig.window.height() - 1);
        // A narrower window pulls the card back inside; the place survives minimising.
        rig.window.resize(1100, 600);
        dropped = rig.surface->cardRect();
        QVERIFY2(rig.window.rect().contains(dropped), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                     .arg(dropped.x())
                                                                     .arg(dropped.y())
                                                                     .arg(dropped.width())
                                                                     .arg(dropped.height())));
        QCOMPARE(dropped.right(), 1099);
        rig.cubit.toggleMinimize();
        // The strip keeps the card's width and right edge, so its left is 1100 - 340 = 760.
        QCOMPARE(rig.surface->cardRect().topLeft().x(), 1100 - 340);
        // The next call starts centred.
        rig.cubit.end();
        rig.clock.advance(CallCubit::kIdleDelay);
        // The dragged place belongs to one call: once the controller is idle the offset is empty,
        // and the next card starts at (1100 - 340) / 2 = 380.
        QVERIFY(!rig.surface->dragOffset());
        rig.active();
        QCOMPARE(rig.surface->cardRect().left(), (1100 - 340) / 2);
    }

    void dimmedBackdropIsGrabbedOncePerCall()
    {
        // 900 lies within the dimmed card's range of 768 to 1023, and so does the later 950, so
        // the arrangement does not change during the call.
        SurfaceRig rig(900);
        rig.cubit.simulateIncoming(kMaria);
        QCOMPARE(rig.surface->backdropGrabs(), 1);
        rig.cubit.answer(false);
        rig.cubit.markActive();
        // Three seconds of call time and a resize follow the grab. Neither the ticking status nor
        // the new size may take another picture of the window, which would cost time and could
        // catch the card itself.
        rig.clock.advance(std::chrono::seconds(3));
        rig.window.resize(950, 800);
        QCOMPARE(rig.surface->backdropGrabs(), 1);
        rig.cubit.end();
        rig.clock.advance(CallCubit::kIdleDelay);
        rig.cubit.simulateIncoming(kMaria);
        // The counter runs over the surface's whole life, so the second call brings it to 2 and
        // does not start it at 1 again.
        QCOMPARE(rig.surface->backdropGrabs(), 2);
        // The floating card has no backdrop to grab.
        SurfaceRig wide(1280);
        wide.cubit.simulateIncoming(kMaria);
        QCOMPARE(wide.surface->backdropGrabs(), 0);
    }

    // ---- what the card says and offers -------------------------------------------------------------

    void statusText_data()
    {
        // The state is a text key that the test body turns into controller steps, and it also
        // names the row.
        QTest::addColumn<QString>("state");
        QTest::addColumn<UiLanguage>("language");
        QTest::addColumn<QString>("text");
        const QList<std::pair<QString, QStringList>> rows = {
            {"incoming", {"Incoming call", "Входящий звонок", "Вхідний виклик"}},
            {"outgoing", {"Calling…", "Вызываем…", "Викликаємо…"}},
            {"connecting", {"Connecting…", "Соединяем…", "З'єднуємо…"}},
            {"active 65 s", {"1:05", "1:05", "1:05"}},
            {"reconnecting", {"Reconnecting…", "Переподключение…", "Перепідключення…"}},
            {"declined", {"Call declined", "Звонок отклонён", "Виклик відхилено"}},
            {"noAnswer", {"No answer", "Нет ответа", "Немає відповіді"}},
            {"busy", {"Busy", "Занято", "Зайнято"}},
            {"ended", {"Call ended", "Звонок завершён", "Виклик завершено"}},
        };
        // The order must match the order of the texts in each row above, since one index picks
        // both the language and its text.
        const QList<std::pair<const char *, UiLanguage>> languages = {
            {"en", UiLanguage::English}, {"ru", UiLanguage::Russian}, {"uk", UiLanguage::Ukrainian}};
        for (const auto &[state, texts] : rows) {
            for (int i = 0; i < 3; ++i)
                QTest::addRow("%s, %s", qPrintable(state), languages[i].first)
                    << state << languages[i].second << texts[i];
        }
    }
    void statusText()
    {
        QFETCH(QString, state);
        QFETCH(UiLanguage, language);
        QFETCH(QString, text);
        SurfaceRig rig(1280);
        // Set before the call starts, so the card's first status is already in the language under
        // test.
        rig.surface->setLanguage(language);
        if (state == u"incoming") {
            rig.cubit.simulateIncoming(kMaria);
        } else if (state == u"outgoing") {
            rig.cubit.startOutgoing(kMaria, false);
        } else {
            // The remaining states begin as an outgoing call; how far it is taken depends on the
            // key.
            rig.cubit.startOutgoing(kMaria, false);
            rig.cubit.markConnecting();
            if (state != u"connecting") {
                rig.cubit.markActive();
                // 65 seconds give 1:05. The ended and reconnecting rows pass through here as well,
                // so their texts have to replace a running timer.
                rig.clock.advance(std::chrono::seconds(65));
            }
            if (state == u"reconnecting")
                rig.cubit.setReconnecting(true);
            // Keys missing from this map, such as the active and reconnecting ones, leave the call
            // running. The others end it with the reason whose text the row expects.
            const QMap<QString, CallEndReason> ends{{"declined", CallEndReason::declined},
                                                    {"noAnswer", CallEndReason::noAnswer},
                                                    {"busy", CallEndReason::busy},
                                                    {"ended", CallEndReason::ended}};
            if (ends.contains(state))
                rig.cubit.end(ends.value(state));
        }
        QCOMPARE(rig.card()->statusText(), text);
        QCOMPARE(rig.card()->nameText(), QStringLiteral("Maria"));
    }

    void controlsPerState_data()
    {
        // Besides the state, the columns say which parts are shown: the answer row, the control
        // row, the minimise button and the quality bars, and whether the orb's rings run.
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("answerRow");
        QTest::addColumn<bool>("controlRow");
        QTest::addColumn<bool>("minimize");
        QTest::addColumn<bool>("quality");
        QTest::addColumn<bool>("rings");
        // The answer row and the control row exclude each other: a ringing incoming call offers
        // Answer and Decline, and a call placed here already has its controls while it rings. An
        // ended call shows neither.
        QTest::newRow("incoming, ringing") << "incoming" << true << false << false << true << true;
        QTest::newRow("outgoing, ringing") << "outgoing" << false << true << true << true << true;
        QTest::newRow("connecting") << "connecting" << false << true << true << true << true;
        QTest::newRow("in call") << "active" << false << true << true << true << false;
        QTest::newRow("ended") << "ended" << false << false << false << false << false;
    }
    void controlsPerState()
    {
        QFETCH(QString, state);
        QFETCH(bool, answerRow);
        QFETCH(bool, controlRow);
        QFETCH(bool, minimize);
        QFETCH(bool, quality);
        QFETCH(bool, rings);
        SurfaceRig rig(1280);
        if (state == u"incoming") {
            rig.cubit.simulateIncoming(kMaria);
        } else {
            // A ladder of steps: each state goes through the ones before it, so an ended call has
            // also been connecting and active.
            rig.cubit.startOutgoing(kMaria, false);
            if (state != u"outgoing")
                rig.cubit.markConnecting();
            if (state == u"active" || state == u"ended")
                rig.cubit.markActive();
            if (state == u"ended")
                rig.cubit.end();
        }
        KavCallCard *card = rig.card();
        // isVisibleTo(card) asks whether the part would show if the card did, so the answer tells
        // about the card's own choice and not about the window around it.
        QCOMPARE(card->answerRow()->isVisibleTo(card), answerRow);
        QCOMPARE(card->controlRow()->isVisibleTo(card), controlRow);
        QCOMPARE(card->minimizeButton()->isVisibleTo(card), minimize);
        QCOMPARE(card->quality()->isVisibleTo(card), quality);
        QCOMPARE(card->orb()->ringsRunning(), rings);
        // Fading marks the ended call, so in the other rows the orb has to keep its full strength.
        QCOMPARE(card->orb()->isFaded(), state == u"ended");
    }

    void controlsActOnTheController()
    {
        // Clicks the real buttons and reads the result from the controller, then checks that the
        // button's icon and tooltip have followed the state back.
        SurfaceRig rig(1280);
        rig.active();
        CallControlRow *row = rig.card()->controlRow();
        QCOMPARE(row->muteButton()->iconName(), QStringLiteral("mic"));
        // The mute tooltip names what a click will do, so it turns from Mute to Unmute.
        QCOMPARE(row->muteButton()->toolTip(), QStringLiteral("Mute"));
        QTest::mouseClick(row->muteButton(), Qt::LeftButton);
        QVERIFY(rig.cubit.state().muted);
        QCOMPARE(row->muteButton()->iconName(), QStringLiteral("mic-off"));
        QCOMPARE(row->muteButton()->toolTip(), QStringLiteral("Unmute"));
        QVERIFY(row->muteButton()->isActive());
        // Unlike mute, the speaker's tooltip names the output in use: Earpiece before the click,
        // Speaker after it.
        QCOMPARE(row->speakerButton()->toolTip(), QStringLiteral("Earpiece"));
        QTest::mouseClick(row->speakerButton(), Qt::LeftButton);
        QVERIFY(rig.cubit.state().speaker);
        QCOMPARE(row->speakerButton()->iconName(), QStringLiteral("volume-2"));
        QCOMPARE(row->speakerButton()->toolTip(), QStringLiteral("Speaker"));
        // Video is there but takes nothing.
        QVERIFY(!row->videoButton()->isEnabled());
        QCOMPARE(row->videoButton()->cursor().shape(), Qt::ArrowCursor);
        // The whole state is compared with this copy, so a click on the disabled button that
        // changed an unrelated field would be noticed too.
        const CallState before = rig.cubit.state();
        QTest::mouseClick(row->videoButton(), Qt::LeftButton);
        QCOMPARE(rig.cubit.state(), before);
        QTest::mouseClick(row->endButton(), Qt::LeftButton);
        QVERIFY(rig.cubit.state().isEnded());

        // Without a session Answer runs the controller's demo; Decline ends as declined.
        SurfaceRig ringing(1280);
        ringing.cubit.simulateIncoming(kMaria);
        QTest::mouseClick(ringing.card()->answerRow()->answerButton(), Qt::LeftButton);
        QCOMPARE(int(ringing.cubit.state().status), int(CallStatus::connecting));
        // The demo goes from connecting to active by a timer on the controller's clock; until it
        // is advanced the call stays in connecting.
        ringing.clock.advance(CallCubit::kDemoAnswerDelay);
        QCOMPARE(int(ringing.cubit.state().status), int(CallStatus::active));
        SurfaceRig declined(1280);
        declined.cubit.simulateIncoming(kMaria);
        QCOMPARE(declined.card()->answerRow()->declineButton()->labelText(), QStringLiteral("Decline"));
        QTest::mouseClick(declined.card()->answerRow()->declineButton(), Qt::LeftButton);
        QVERIFY(declined.cubit.state().endReason == std::optional(CallEndReason::declined));
    }

    // A session behind the surface takes Answer and End, and its measured level moves the meter.
    void sessionTakesTheCall()
    {
        using namespace varnel::test::calls;
        // The session's own clock, apart from the rig's, so session timeouts do not run while call
        // time is moved, and the other way round.
        ManualClock sessionClock;
        SurfaceRig *rigPtr = nullptr;
        // Declared before the rig because the surface's inputs need it, which alone would destroy
        // it after the rig's controller. The guard below turns that order round.
        std::unique_ptr<varnel::calls::CallSession> session;
        QList<std::shared_ptr<MediaRecord>> medias;
        FakeLink *link = nullptr;
        CallSurfaceInputs inputs;
        // The surface asks through this function when it needs the session. It cannot be handed a
        // pointer, since the session needs the rig's controller and is therefore made after the
        // surface.
        inputs.session = [&session] { return session.get(); };
        SurfaceRig rig(1280, inputs);
        rigPtr = &rig;
        // The session goes before the controller it drives, also when a check fails.
        const auto release = qScopeGuard([&session] { session.reset(); });
        // Ownership moves into the session below; the raw pointer stays usable for sending signals
        // and reading what was sent until the session is reset.
        auto owned = std::make_unique<FakeLink>();
        link = owned.get();
        varnel::calls::CallSessionOptions options;
        options.clock = &sessionClock;
        options.makeMedia = [&medias](varnel::calls::CallMediaController::CandidateCallback onCandidate,
                                      varnel::calls::CallMediaController::StateCallback onState) {
            // The record is shared by the test and the fake media, so the test can later play the
            // connection's part by calling the stored callbacks.
            auto record = std::make_shared<MediaRecord>();
            record->onCandidate = std::move(onCandidate);
            record->onState = std::move(onState);
            medias.append(record);
            return std::unique_ptr<varnel::calls::CallMediaController>(
                std::make_unique<FakeMedia>(record, MediaFault::none));
        };
        session = std::make_unique<varnel::calls::CallSession>(std::move(owned), rigPtr->cubit, options);

        // The other side proposes a call and then sends its offer under the same session id, which
        // ties the two signals to one call.
        CallSignal propose;
        propose.kind = CallSignalKind::propose;
        propose.id = QStringLiteral("p1");
        propose.session = QStringLiteral("s1");
        emit link->callSignals(incoming(propose));
        CallSignal offer = propose;
        // Copied from the proposal so that the session id stays the same; the kind, id and
        // description are replaced. The fingerprint in the description is one of the two the key
        // is made from.
        offer.kind = CallSignalKind::offer;
        offer.id = QStringLiteral("o1");
        offer.sdp = sdpWithFingerprint(kBobFingerprintPairs);
        emit link->callSignals(incoming(offer));
        // Lets pending work run before the state is read.
        settle();
        QVERIFY(rig.cubit.state().isIncomingRinging());
        QCOMPARE(rig.card()->nameText(), QStringLiteral("bob"));
        QTest::mouseClick(rig.card()->answerRow()->answerButton(), Qt::LeftButton);
        // The answer goes out after asynchronous work, so the test waits for it to appear among
        // the sent signals before looking at the state.
        QVERIFY(waitUntil([&] { return link->sentKinds().contains(CallSignalKind::answer); }));
        QCOMPARE(int(rig.cubit.state().status), int(CallStatus::connecting));
        // The key shows once the callee knows both fingerprints.
        QCOMPARE(rig.card()->keyChips()->key().size(), 4);
        // Reports the connection as the media layer would. The session then moves the controller
        // to active, with no markActive() from the test.
        medias.last()->onState(varnel::calls::PeerConnectionState::connected);
        QCOMPARE(int(rig.cubit.state().status), int(CallStatus::active));
        // Five bars of height 6 are the flat meter, the shape before a level has been measured.
        QCOMPARE(rig.card()->orb()->meterHeights(), QList<qreal>(5, 6));
        // A measured 0 comes out as the full level 1.0, so on this scale 0 is the top and not
        // silence.
        medias.last()->onLevel(0);
        QCOMPARE(rig.card()->orb()->level(), 1.0);
        // This is the animation clock: the level alone does not move the bars, a step of the
        // meter's phase does.
        clock_.advance(225);
        const QList<qreal> heights = rig.card()->orb()->meterHeights();
        QVERIFY(*std::max_element(heights.begin(), heights.end()) > 6);
        QTest::mouseClick(rig.card()->controlRow()->endButton(), Qt::LeftButton);
        // End has to reach the other side, not just the local state, so the last signal sent is a
        // terminate.
        QVERIFY(link->sentKinds().last() == CallSignalKind::terminate);
        QVERIFY(rig.cubit.state().isEnded());
        // The level falls back to 0 with the call, so a later call does not start with the old
        // reading.
        QCOMPARE(rig.card()->orb()->level(), 0.0);
        // Leaves the pointer empty, so the guard's own reset at the end of the scope has nothing
        // left to do.
        session.reset();
    }

    // A window whose content (the shell) holds the call, with the palette and a dialog open on its
    // overlay when a call rings: the call stands above both (and above toasts that come later),
    // Answer is what the pointer meets and Tab reaches it from where the keyboard was; what the
    // person opens afterwards comes above the call until it closes, and the keyboard goes back
    // when the call leaves.
    void callStandsAboveOpenDialogs_data()
    {
        // One width for each arrangement, since each covers a different part of the window and so
        // meets the open dialogs differently.
        QTest::addColumn<int>("width");
        QTest::newRow("floating card") << 1280;
        QTest::newRow("dimmed card") << 900;
        QTest::newRow("sheet") << 600;
    }
    void callStandsAboveOpenDialogs()
    {
        QFETCH(int, width);
        // Overrides the setting from init() for this test; cleanup() takes it back.
        KavMotion::setReduced(true);
        ManualClock clock;
        CallCubit cubit{clock};
        QWidget window;
        window.resize(width, 800);
        auto *column = new QHBoxLayout(&window);
        // Without margins the content is as wide as the window, so the row's width is also the
        // width the surface arranges itself by.
        column->setContentsMargins(0, 0, 0, 0);
        auto *content = new QWidget(&window);
        column->addWidget(content);
        auto *overlay = new KavOverlay(&window);
        CallSurfaceInputs inputs;
        inputs.cubit = &cubit;
        // The surface belongs to the content and the overlay to the window, so the two are not
        // siblings here. Raising the surface among its own siblings would not be enough to bring
        // it above the dialogs.
        auto *surface = new CallSurface(inputs, content);
        window.show();
        window.activateWindow();
        // Keyboard focus is reported for the active window, so the focus checks below depend on
        // this wait.
        QVERIFY(QTest::qWaitForWindowActive(&window));

        auto *palette = new QLineEdit;
        palette->setAccessibleName(QStringLiteral("Search"));
        // Two routes lie on the overlay when the call comes: the palette, and above it the dialog
        // whose button holds the keyboard.
        overlay->push(new KavRoute(KavRouteKind::Dialog, palette));
        QPushButton *ok = nullptr;
        overlay->push(new KavRoute(KavRouteKind::Dialog, dialogWithButton(QStringLiteral("Sign out?"), &ok)));
        // This is the place the keyboard must return to after the call.
        ok->setFocus();
        QCOMPARE(QApplication::focusWidget(), ok);

        cubit.simulateIncoming(kMaria);
        settle();
        QVERIFY(surface->isVisible());
        KavCallButton *answer = surface->card()->answerRow()->answerButton();
        QVERIFY(answer->isVisible() && answer->isEnabled());
        // Visible and enabled is not enough: a dialog lying over the button would leave both true,
        // so the test asks what the pointer really meets.
        QString hit = hitAtCentre(answer);
        QVERIFY2(hit.isEmpty(), qPrintable(hit));
        QVERIFY2(!ok->hasFocus(), "the keyboard stayed in the covered dialog");
        // Presses Tab from wherever the focus is, at most eight times, and stops early on Answer
        // or when nothing has the focus. The bound keeps a focus chain that misses Answer from
        // looping without end.
        for (int i = 0; i < 8 && QApplication::focusWidget() != answer && QApplication::focusWidget(); ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), answer);

        // A toast comes up by itself while the call rings, so it must not get between the pointer
        // and Answer.
        overlay->push(new KavRoute(KavRouteKind::Toast, new QLabel(QStringLiteral("Sent"))));
        settle();
        hit = hitAtCentre(answer);
        QVERIFY2(hit.isEmpty(), qPrintable(hit));

        QPushButton *later = nullptr;
        // A dialog opened during the call is treated the other way round from the ones before it:
        // its button has to be on top, and Answer is met again once it is popped.
        overlay->push(new KavRoute(KavRouteKind::Dialog, dialogWithButton(QStringLiteral("Later"), &later)));
        settle();
        hit = hitAtCentre(later);
        QVERIFY2(hit.isEmpty(), qPrintable(hit));
        overlay->pop();
        settle();
        hit = hitAtCentre(answer);
        QVERIFY2(hit.isEmpty(), qPrintable(hit));

        // Answers from the keyboard, which works because Answer took the focus in the Tab loop.
        QTest::keyClick(answer, Qt::Key_Space);
        QVERIFY(cubit.state().active && !cubit.state().isIncomingRinging());
        cubit.end();
        // Long enough for the ended call to become idle, after which the surface hides and gives
        // the keyboard back.
        clock.advance(5000);
        settle();
        QVERIFY(!surface->isVisible());
        // The focus goes to the exact button that had it, not to the palette below or to nothing.
        QCOMPARE(QApplication::focusWidget(), ok);
    }

    // ---- indicators ------------------------------------------------------------------------------

    void qualityBars_data()
    {
        // The rows reach past both ends of the scale: 0 still lights one bar and 7 lights four, so
        // the number of lit bars stays between 1 and 4.
        QTest::addColumn<int>("quality");
        QTest::addColumn<int>("lit");
        QTest::addColumn<bool>("red");
        QTest::newRow("0 draws one") << 0 << 1 << true;
        QTest::newRow("1") << 1 << 1 << true;
        QTest::newRow("2") << 2 << 2 << false;
        QTest::newRow("3") << 3 << 3 << false;
        QTest::newRow("4") << 4 << 4 << false;
        QTest::newRow("7 draws four") << 7 << 4 << false;
    }
    void qualityBars()
    {
        QFETCH(int, quality);
        QFETCH(int, lit);
        QFETCH(bool, red);
        const KavColors &c = KavColors::light();
        QCOMPARE(callQualityLit(quality), lit);
        // The first bar is lit at each tested quality, so its colour shows the colour of the lit
        // ones: danger at one bar, accent from two up.
        QCOMPARE(callQualityBarColor(c, quality, 0), red ? c.danger : c.accent);
        // The bars past the lit ones take the neutral border colour. With four lit the loop has
        // nothing to check.
        for (int i = lit; i < 4; ++i)
            QCOMPARE(callQualityBarColor(c, quality, i), c.borderStrong);
    }
    void reconnectingShowsOneBar()
    {
        SurfaceRig rig(1280);
        rig.active();
        // An active call starts with three bars before a quality has been reported, so this is the
        // value the reconnecting state has to override.
        QCOMPARE(rig.card()->quality()->lit(), 3);
        QCOMPARE(rig.card()->quality()->toolTip(), QStringLiteral("Connection quality"));
        rig.cubit.setReconnecting(true);
        QCOMPARE(rig.card()->quality()->lit(), 1);
        QCOMPARE(rig.card()->statusText(), QStringLiteral("Reconnecting…"));
    }

    void orbMotionRunsOnlyWhileShown()
    {
        // Follows the orb from ringing through the call to idle, watching the frame holders, which
        // show whether something still asks for animation frames.
        SurfaceRig rig(1280);
        rig.cubit.simulateIncoming(kMaria);
        CallOrb *orb = rig.card()->orb();
        QVERIFY(orb->ringsRunning());
        QVERIFY(!orb->meterRunning());
        // The rings hold the frame clock while they run; a count of 0 here would mean they are
        // said to run but would not move.
        QVERIFY(clock_.frameHolders() > 0);
        rig.cubit.answer(false);
        rig.cubit.markActive();
        QVERIFY(!orb->ringsRunning());
        QVERIFY(orb->meterRunning());
        // Without media the meter lies flat, whatever the phase.
        clock_.advance(300);
        QCOMPARE(orb->meterHeights(), QList<qreal>(5, 6));
        // With a level of 0.5 the bars leave the flat line, and the first and last differ because
        // the phase is not the same along the row.
        orb->setLevel(0.5);
        clock_.advance(100);
        const QList<qreal> moving = orb->meterHeights();
        QVERIFY(moving != QList<qreal>(5, 6));
        QVERIFY(moving.first() != moving.last());
        rig.cubit.end();
        rig.clock.advance(CallCubit::kIdleDelay);
        QVERIFY(!orb->meterRunning());
        // Once the call is idle nothing may hold the clock, or a hidden surface would keep the
        // program drawing frames.
        QCOMPARE(clock_.frameHolders(), 0);

        // Reduced motion: no rings, the meter stands at the level.
        KavMotion::setReduced(true);
        // The first rig still exists but is idle, so the count of frame holders at the end covers
        // both surfaces.
        SurfaceRig still(1280);
        still.cubit.simulateIncoming(kMaria);
        QVERIFY(!still.card()->orb()->ringsRunning());
        still.cubit.answer(false);
        still.cubit.markActive();
        still.card()->orb()->setLevel(0.5);
        // Five equal bars of 14, which is 8 above the flat 6 at half the level. They show the
        // level without a phase, so no frames are held.
        QCOMPARE(still.card()->orb()->meterHeights(), QList<qreal>(5, 14));
        QCOMPARE(clock_.frameHolders(), 0);
    }

    void keyChipsAndVerifyPanel()
    {
        // Shared with the surface, so the test can still read which jids were asked for after
        // handing it over.
        auto numbers = std::make_shared<FixedSafetyNumbers>();
        CallSurfaceInputs inputs;
        inputs.safetyNumbers = numbers;
        SurfaceRig rig(1280, inputs);
        // Made from two made-up fingerprints; without a session the test passes the key to the
        // controller itself.
        const QStringList key = varnel::calls::callSafetyKey(QStringLiteral("aa11"), QStringLiteral("bb22"));
        // A ringing incoming call shows no key yet.
        rig.cubit.simulateIncoming(kMaria);
        // The key is kept while the chips are hidden: after answer() the same key shows without
        // being set again. The flag beside it says whether the contact is verified.
        rig.cubit.setSafetyKey(key, false);
        QVERIFY(!rig.card()->keyChips()->isVisibleTo(rig.card()));
        rig.cubit.answer(false);
        KavCallKeyChips *chips = rig.card()->keyChips();
        QVERIFY(chips->isVisibleTo(rig.card()));
        QCOMPARE(chips->key(), key);
        QCOMPARE(chips->chips().size(), 4);
        QCOMPARE(chips->chips().first()->toolTip(), QStringLiteral("Compare key"));
        QCOMPARE(chips->caption(), QStringLiteral("END-TO-END ENCRYPTED"));
        QVERIFY(!chips->verified());
        rig.cubit.setSafetyKey(key, true);
        QVERIFY(chips->verified());
        rig.surface->setLanguage(UiLanguage::Ukrainian);
        QCOMPARE(chips->caption(), QStringLiteral("НАСКРІЗНЕ ШИФРУВАННЯ"));

        // The click has two results, both checked: a signal with the peer's jid, and the panel on
        // the window's overlay.
        QSignalSpy asked(rig.surface, &CallSurface::verifyRequested);
        QTest::mouseClick(chips->chips().at(2), Qt::LeftButton);
        QCOMPARE(asked.count(), 1);
        QCOMPARE(asked.first().first().toString(), kMaria.jid());
        // The panel is waited for and not read at once, since it may come up after the click has
        // returned.
        QVERIFY(waitUntil([&] { return rig.overlay->depth() == 1; }));
        QVERIFY(qobject_cast<KavSafetyNumberPanel *>(rig.overlay->top()->content()));
        // The list has to equal one jid exactly, so a second request for the same contact would
        // fail here too.
        QVERIFY(waitUntil([&] { return numbers->asked == QStringList{kMaria.jid()}; }));
        rig.overlay->pop();
        settle();
    }

    // ---- calls list and detail -------------------------------------------------------------------

    void callsListRows_data()
    {
        // The colour is a name and not a value, so that the test body can look it up in the
        // palette it compares with.
        QTest::addColumn<CallDirection>("direction");
        QTest::addColumn<CallOutcome>("outcome");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("glyph");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<bool>("badge");
        using D = CallDirection;
        using O = CallOutcome;
        // 125 seconds give 2:05. The duration appears for completed calls; the other outcomes show
        // their label alone.
        QTest::newRow("completed outgoing of 125 s") << D::outgoing << O::completed << 125 << "Outgoing · 2:05"
                                                     << "phone-outgoing"
                                                     << "accentDeep" << false << false;
        QTest::newRow("completed incoming of 65 s") << D::incoming << O::completed << 65 << "Incoming · 1:05"
                                                    << "phone-incoming"
                                                    << "secondary" << false << false;
        // Missed is the one row with a badge. No answer has the same glyph and the same red, but
        // it is a call placed from here, so there is nothing to draw attention to.
        QTest::newRow("missed") << D::incoming << O::missed << 0 << "Missed"
                                << "phone-missed"
                                << "danger" << true << true;
        QTest::newRow("no answer") << D::outgoing << O::noAnswer << 0 << "No answer"
                                   << "phone-missed"
                                   << "danger" << true << false;
        QTest::newRow("canceled, not red") << D::outgoing << O::canceled << 0 << "Canceled"
                                           << "phone-off"
                                           << "accentDeep" << false << false;
        QTest::newRow("declined of 0 s") << D::incoming << O::declined << 0 << "Declined"
                                         << "phone-off"
                                         << "danger" << true << false;
        QTest::newRow("busy") << D::incoming << O::busy << 0 << "Busy"
                              << "phone-off"
                              << "danger" << true << false;
    }
    void callsListRows()
    {
        QFETCH(CallDirection, direction);
        QFETCH(CallOutcome, outcome);
        QFETCH(int, seconds);
        QFETCH(QString, subtitle);
        QFETCH(QString, glyph);
        QFETCH(QString, colour);
        QFETCH(bool, failed);
        QFETCH(bool, badge);
        const CallLogEntry e = entry(direction, outcome, seconds);
        const KavColors &c = KavColors::light();
        const QMap<QString, QColor> colours{
            {"accentDeep", c.accentDeep}, {"secondary", c.secondary}, {"danger", c.danger}};
        QCOMPARE(callOutcomeSubtitle(UiLanguage::English, e), subtitle);
        QCOMPARE(callOutcomeGlyph(e), glyph);
        QCOMPARE(callOutcomeColor(c, e), colours.value(colour));
        QCOMPARE(callOutcomeFailed(e), failed);
        QCOMPARE(callLogTime(e), QStringLiteral("09:05"));
        // The dark theme's accentDeep is the tile's own colour: an outgoing glyph takes the accent.
        const KavColors &d = KavColors::dark();
        const QColor darkColour = callOutcomeColor(d, e, true);
        // The dark flag changes the accentDeep rows and nothing else: the other colours must equal
        // what the function gives without it. The next check keeps the glyph from vanishing into
        // its tile.
        QCOMPARE(darkColour, colour == u"accentDeep" ? d.accent : callOutcomeColor(d, e, false));
        QVERIFY(darkColour != d.bgElevated);
        KavCallsList list;
        list.resize(300, 400);
        list.show();
        list.setEntries({e});
        // A row without a badge gives an empty rectangle, so the positions below are checked for
        // the missed row alone.
        QCOMPARE(list.badgeRect(0).isEmpty(), !badge);
        if (badge) {
            // 32 from the top and 12 from the right of the row.
            QCOMPARE(list.badgeRect(0).top() - list.rowRect(0).top(), 32);
            // Both right() values name the last pixel inside, so the off-by-one cancels and the
            // difference is the plain gap of 12.
            QCOMPARE(list.rowRect(0).right() - list.badgeRect(0).right(), 12);
        }
    }

    void outcomeLabelsInEveryLanguage()
    {
        // A missed call has no duration to add, so the plain label is compared; the outgoing call
        // of 5 seconds goes through the subtitle, which adds 0:05 to the translated word.
        const CallLogEntry missed = entry(CallDirection::incoming, CallOutcome::missed, 0);
        QCOMPARE(callOutcomeLabel(UiLanguage::Russian, missed), QStringLiteral("Пропущенный"));
        QCOMPARE(callOutcomeLabel(UiLanguage::Ukrainian, missed), QStringLiteral("Пропущений"));
        const CallLogEntry out = entry(CallDirection::outgoing, CallOutcome::completed, 5);
        QCOMPARE(callOutcomeSubtitle(UiLanguage::Russian, out), QStringLiteral("Исходящий · 0:05"));
        QCOMPARE(callOutcomeSubtitle(UiLanguage::Ukrainian, out), QStringLiteral("Вихідний · 0:05"));
    }

    void callsViewSelectsAndActs()
    {
        ManualClock clock;
        CallCubit cubit(clock);
        QWidget parent;
        // Collects the peers passed to the call back action, so the test sees who would be called
        // without starting a call.
        QList<CallPeer> calledBack;
        KavCallsView view(
            cubit, [&calledBack](const CallPeer &peer) { calledBack.append(peer); }, &parent);
        QStringList messaged;
        view.setOnMessage([&messaged](const QString &jid) { messaged.append(jid); });
        KavCallsList *list = view.callsList();
        KavCallDetail *detail = view.callDetail();
        // List and detail are sized by hand, since the rows and buttons need real areas for the
        // clicks below.
        list->resize(300, 400);
        detail->resize(800, 500);
        parent.show();
        QVERIFY(list->entries().isEmpty());
        QCOMPARE(detail->hintText(), QStringLiteral("Select an item to open"));
        QVERIFY(!detail->callBackButton()->isVisibleTo(detail));

        // An incoming call nobody answered lands in the list as missed.
        cubit.simulateIncoming(kMaria);
        // Ending a ringing incoming call that was not answered is what makes it missed. The
        // controller writes the entry and the list picks it up without being told by the test.
        cubit.end();
        QCOMPARE(list->entries().size(), 1);
        QCOMPARE(int(list->entries().first().outcome), int(CallOutcome::missed));
        // The click goes to the canvas that draws the rows, using the centre of the first row's
        // rectangle as its position.
        QTest::mouseClick(list->canvas(), Qt::LeftButton, Qt::NoModifier, list->rowRect(0).center());
        QVERIFY(view.hasSelection());
        QCOMPARE(list->selectedId(), view.selectedId());
        // The entry's time was set by the controller and not by the test, so the expected text
        // takes it from the entry itself.
        QCOMPARE(detail->statusLine(), QStringLiteral("Missed · ") + callLogTime(list->entries().first()));
        QVERIFY(detail->callBackButton()->isVisibleTo(detail));
        QVERIFY(detail->messageButton()->isVisibleTo(detail));
        QCOMPARE(detail->callBackButton()->text(), QStringLiteral("Call back"));
        QTest::mouseClick(detail->callBackButton(), Qt::LeftButton);
        QCOMPARE(calledBack.size(), 1);
        QCOMPARE(calledBack.first().jid(), kMaria.jid());
        // The selection outlives Call back, or this button would have no peer to pass on. Message
        // does clear it, as checked below.
        QTest::mouseClick(detail->messageButton(), Qt::LeftButton);
        QCOMPARE(messaged, QStringList{kMaria.jid()});
        QVERIFY(!view.hasSelection());

        // The close button shows below 1024 px and clears the selection.
        view.select(list->entries().first().id);
        view.setNarrow(false);
        QVERIFY(!detail->closeButton()->isVisibleTo(detail));
        view.setNarrow(true);
        QVERIFY(detail->closeButton()->isVisibleTo(detail));
        QCOMPARE(detail->closeButton()->toolTip(), QStringLiteral("Close"));
        QTest::mouseClick(detail->closeButton(), Qt::LeftButton);
        QVERIFY(!view.hasSelection());

        view.setLanguage(UiLanguage::Russian);
        // The entry is selected after the language change, so the buttons are read in their new
        // texts with a call on display.
        view.select(list->entries().first().id);
        QCOMPARE(detail->callBackButton()->text(), QStringLiteral("Перезвонить"));
        QCOMPARE(detail->messageButton()->text(), QStringLiteral("Сообщение"));
    }

    void detailStatusLines()
    {
        KavCallDetail detail;
        detail.resize(800, 500);
        // The first function is the call back action and the second the message action. An empty
        // second one hides the Message button, since it would have nothing to do.
        detail.setEntry(entry(CallDirection::incoming, CallOutcome::missed, 0, QTime(21, 30)), [] {}, {});
        QCOMPARE(detail.statusLine(), QStringLiteral("Missed · 21:30"));
        // The detail is not shown in this test, so isVisible() would be false for both buttons.
        // isHidden() still tells which one the detail hid itself.
        QVERIFY(!detail.callBackButton()->isHidden());
        QVERIFY(detail.messageButton()->isHidden());
        // Alone, Call back stands centred.
        const QRect button = detail.callBackButton()->geometry();
        // Compares the gap on the left with the gap on the right, where the -1 makes up for
        // right() naming the last pixel inside. One pixel of difference is allowed because the
        // free space may be odd.
        QVERIFY(qAbs(button.left() - (detail.width() - button.right() - 1)) <= 1);
        detail.setEntry(
            entry(CallDirection::incoming, CallOutcome::completed, 65, QTime(8, 2)), [] {}, [] {});
        // For a completed call the duration stands between the direction and the time: 65 seconds
        // become 1:05.
        QCOMPARE(detail.statusLine(), QStringLiteral("Incoming · 1:05 · 08:02"));
        // Without an entry both buttons go, even though both actions are given, as there is no
        // peer to act on.
        detail.setEntry(
            std::nullopt, [] {}, [] {});
        QVERIFY(detail.callBackButton()->isHidden());
        QVERIFY(detail.messageButton()->isHidden());
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc output is included below
// because the test class is declared in a source file and not in a header.
QTEST_MAIN(TestUiCall)
#include "test_ui_call.moc"
