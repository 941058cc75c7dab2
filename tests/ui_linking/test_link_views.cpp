// The link views by phase: the link-device screen waiting for its offer and showing it, its
// three ways out and its card in small windows; the progress body, dialog and panel through the
// link's phases, following the service's notifier; and the dialog that only closes once linking
// has ended.

#include "support/ui_test_font.h"
#include "support/wait.h"
#include "varnel/ui/gallery/scenes/linking/linking_scenes.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/linking/kav_device_link_progress.h"
#include "varnel/ui/linking/kav_qr.h"
#include "varnel/ui/linking/kav_qr_box.h"
#include "varnel/ui/linking/link_device_screen.h"
#include "varnel/ui/linking/linking_texts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>

using namespace varnel;
using namespace varnel::ui;
namespace T = varnel::ui::linking_text;

// Shows the link screens, dialog and panel as live widgets and checks them from outside: by their
// state, by simulated clicks, and by decoding the QR code from a grabbed picture. Each test builds
// its own widgets, and the only state they share is the manual animation clock, installed before
// the first test and removed after the last. Progress reaches the views either directly through
// setProgress() or through a notifier that the view watches. The metatype declaration lets test
// rows carry an E2eLinkProgress.
Q_DECLARE_METATYPE(varnel::E2eLinkProgress)

namespace {

// Expected texts come from the same table the views use, so the tests check which text is shown
// and not its wording.
QString en(const UiText &text)
{
    return text.in(UiLanguage::English);
}

// The braces fill phase, done, total and failure by position. done and total have the same type,
// so swapping them would still compile.
E2eLinkProgress progress(E2eLinkPhase phase, qint64 done = 0, qint64 total = 0,
                         E2eLinkFailure failure = E2eLinkFailure::none)
{
    return {phase, done, total, failure};
}

// The callbacks hold a reference to this object, so it must outlive the screen; each test declares
// it first.
struct ScreenCalls {
    int signOut = 0;
    // Keeps the widget passed with each call, so a test can check both how often the screen called
    // and that it passed itself.
    QList<QWidget *> scans;
    QList<QWidget *> restores;
};

LinkDeviceScreenActions actionsInto(ScreenCalls &calls)
{
    return {[&calls] { ++calls.signOut; }, [&calls](QWidget *screen) { calls.scans.append(screen); },
            [&calls](QWidget *screen) { calls.restores.append(screen); }};
}

} // namespace

// Qt Test runs the private slots as tests; a slot ending in _data supplies the rows for the test
// of the same name.
class TestLinkViews : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void screenByPhase();
    void screenWaysOut();
    void screenCard_data();
    void screenCard();
    void screenLanguages_data();
    void screenLanguages();
    void progressBody_data();
    void progressBody();
    void panelFollowsNotifier();
    void dialogClosesOnlyWhenFinished();

private:
    KavManualAnimationClock clock_;
};

void TestLinkViews::initTestCase()
{
    varnel::test::loadTestFont();
    KavAnimationClock::install(&clock_);
}

void TestLinkViews::cleanupTestCase()
{
    // Takes back the pointer to clock_, which is destroyed with the test object and would
    // otherwise be left dangling.
    KavAnimationClock::install(nullptr);
}

void TestLinkViews::screenByPhase()
{
    ScreenCalls calls;
    LinkDeviceScreen screen(actionsInto(calls), UiLanguage::English);
    screen.resize(900, 760);
    screen.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen));

    // Waiting for the offer: a spinner where the code goes, nothing to read.
    QVERIFY(!screen.qrBox()->showsCode());
    QVERIFY(decodeQr(screen.grab().toImage()).isEmpty());
    // Both rectangles are taken before the clock advances, so the later comparison covers the
    // spinner's turn as well as the arrival of the code.
    const QRect cardBefore = screen.card()->geometry();
    const QRect boxBefore = screen.qrBox()->geometry();
    clock_.advance(250); // the spinner turns on the animation clock without moving anything

    // The offer arrives: the code takes the spinner's place and the card does not move.
    const QString payload = sampleLinkOfferPayload();
    screen.setQrPayload(payload);
    // Qt delivers layout requests through the event loop. Comparing geometry without letting it
    // run could miss a card that is about to move.
    QVERIFY(varnel::test::settle());
    QVERIFY(screen.qrBox()->showsCode());
    QCOMPARE(screen.card()->geometry(), cardBefore);
    QCOMPARE(screen.qrBox()->geometry(), boxBefore);
    // Comparing the whole list demands exactly one readable code on the entire screen, with the
    // payload unchanged.
    QCOMPARE(decodeQr(screen.grab().toImage()), QStringList{payload});

    // An empty offer counts as none.
    screen.setQrPayload(QString());
    QVERIFY(!screen.qrBox()->showsCode());
}

void TestLinkViews::screenWaysOut()
{
    ScreenCalls calls;
    LinkDeviceScreen screen(actionsInto(calls), UiLanguage::English);
    screen.resize(900, 760);
    screen.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen));
    // Every way out works while no offer exists, too.
    QTest::mouseClick(screen.scanButton(), Qt::LeftButton);
    QTest::mouseClick(screen.restoreButton(), Qt::LeftButton);
    QTest::mouseClick(screen.signOutButton(), Qt::LeftButton);
    QCOMPARE(calls.scans, QList<QWidget *>{&screen});
    QCOMPARE(calls.restores, QList<QWidget *>{&screen});
    QCOMPARE(calls.signOut, 1);
    QCOMPARE(screen.scanButton()->text(), en(T::kScanButton));
    QCOMPARE(screen.restoreButton()->text(), en(T::kRestoreButton));
    QCOMPARE(screen.signOutButton()->text(), en(T::kSignOut));
}

void TestLinkViews::screenCard_data()
{
    QTest::addColumn<QSize>("window");
    // -1 means the row fixes no width, and the test derives it from the card's scale instead.
    QTest::addColumn<int>("cardWidth");
    QTest::addColumn<bool>("shrunk");
    QTest::newRow("wide window: full card") << QSize(900, 800) << 384 << false;
    // 424 less two margins of 20 leaves 384, so this is the narrowest window that holds the full
    // card.
    QTest::newRow("exactly room for the card") << QSize(424, 800) << 384 << false;
    // 400 - 40 = 360. The card gets narrower here but is not scaled, hence shrunk is false.
    QTest::newRow("narrow window: width less 40") << QSize(400, 900) << 360 << false;
    QTest::newRow("short window: card shrinks") << QSize(900, 500) << -1 << true;
}

void TestLinkViews::screenCard()
{
    QFETCH(QSize, window);
    QFETCH(int, cardWidth);
    QFETCH(bool, shrunk);
    LinkDeviceScreen screen({}, UiLanguage::English);
    screen.setQrPayload(sampleLinkOfferPayload());
    screen.resize(window);
    screen.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen));
    const QRect card = screen.card()->geometry();
    // Centred, and inside the window with its 20 px margins.
    QVERIFY(QRect(QPoint(20, 20), window - QSize(40, 40)).contains(card));
    // QRect::center() rounds down, so one pixel is allowed: a 384 px card at x = 258 in a 900 px
    // window spans 258 to 641, giving centre 449 against 450.
    QVERIFY(qAbs(card.center().x() - window.width() / 2) <= 1);
    QCOMPARE(screen.cardScale() < 1, shrunk);
    // Without a fixed width, the card must match its own reported scale: a scale of 0.75, for
    // example, would require 288 px.
    if (cardWidth > 0)
        QCOMPARE(card.width(), cardWidth);
    else
        QCOMPARE(card.width(), qRound(384 * screen.cardScale()));
    // Everything in the card still fits in it, and the code still reads.
    for (QWidget *part : {static_cast<QWidget *>(screen.qrBox()), static_cast<QWidget *>(screen.signOutButton())})
        QVERIFY2(screen.card()->rect().contains(part->geometry()), qPrintable(QTest::toString(part->geometry())));
    QCOMPARE(decodeQr(screen.grab().toImage()), QStringList{sampleLinkOfferPayload()});
}

void TestLinkViews::screenLanguages_data()
{
    QTest::addColumn<UiLanguage>("language");
    QTest::newRow("russian") << UiLanguage::Russian;
    QTest::newRow("ukrainian") << UiLanguage::Ukrainian;
}

void TestLinkViews::screenLanguages()
{
    QFETCH(UiLanguage, language);
    // The screen is never shown, so the texts must already be in place after construction.
    LinkDeviceScreen screen({}, language);
    QCOMPARE(screen.headingLabel()->text(), T::kHeading.in(language));
    QCOMPARE(screen.scanButton()->text(), T::kScanButton.in(language));
    // QLabel's default format guesses whether a text is markup; plain text is shown exactly as
    // written.
    QCOMPARE(screen.headingLabel()->textFormat(), Qt::PlainText);
}

void TestLinkViews::progressBody_data()
{
    QTest::addColumn<E2eLinkProgress>("value");
    QTest::addColumn<QString>("status");
    // Running decides four things at once: the bar and the note are visible, "OK" is hidden, and
    // the dialog cannot be closed.
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("counter");
    // Idle counts as running and shows the preparing text.
    QTest::newRow("idle") << progress(E2eLinkPhase::idle) << en(T::kPreparing) << true << QString();
    // With a total of 0 there is no counter, even though 3 are done.
    QTest::newRow("preparing, size unknown")
        << progress(E2eLinkPhase::preparing, 3, 0) << en(T::kPreparing) << true << QString();
    QTest::newRow("preparing 3 of 10") << progress(E2eLinkPhase::preparing, 3, 10) << en(T::kPreparing) << true
                                       << QStringLiteral("3/10");
    // The same 3 of 10 that gives "3/10" while preparing shows no counter while restoring.
    QTest::newRow("restoring") << progress(E2eLinkPhase::restoring, 3, 10) << en(T::kRestoring) << true << QString();
    QTest::newRow("done") << progress(E2eLinkPhase::done) << en(T::kDone) << false << QString();
    QTest::newRow("failed") << progress(E2eLinkPhase::failed) << en(T::kFailedNone) << false << QString();
    QTest::newRow("failed to decrypt") << progress(E2eLinkPhase::failed, 0, 0, E2eLinkFailure::decrypt)
                                       << en(T::kFailedDecrypt) << false << QString();
    QTest::newRow("failed on a stale copy")
        << progress(E2eLinkPhase::failed, 0, 0, E2eLinkFailure::stale) << en(T::kFailedStale) << false << QString();
    QTest::newRow("failed without backup") << progress(E2eLinkPhase::failed, 0, 0, E2eLinkFailure::noBackup)
                                           << en(T::kFailedNoBackup) << false << QString();
}

void TestLinkViews::progressBody()
{
    QFETCH(E2eLinkProgress, value);
    QFETCH(QString, status);
    QFETCH(bool, running);
    QFETCH(QString, counter);

    KavDeviceLinkProgressDialog dialog(UiLanguage::English);
    // isVisible() is false for any child of a hidden window, so the visibility checks below need
    // the dialog shown.
    dialog.show();
    // From a different phase first, so every row is a change of what the dialog shows.
    dialog.setProgress(value.phase == E2eLinkPhase::done ? progress(E2eLinkPhase::restoring)
                                                         : progress(E2eLinkPhase::done));
    dialog.setProgress(value);
    KavDeviceLinkProgressBody *body = dialog.body();
    QCOMPARE(body->statusLabel()->text(), status);
    QCOMPARE(body->bar()->isVisible(), running);
    QCOMPARE(body->noteLabel()->isVisible(), running);
    QCOMPARE(body->counterLabel()->isVisible(), !counter.isEmpty());
    if (!counter.isEmpty())
        QCOMPARE(body->counterLabel()->text(), counter);
    QCOMPARE(dialog.title(), en(T::kDialogTitle));
    QCOMPARE(dialog.okButton()->isVisible(), !running);
    QCOMPARE(dialog.closable(), !running);
}

void TestLinkViews::panelFollowsNotifier()
{
    // Declared before the panel, so it is destroyed after the panel that watches it.
    E2eLinkProgressNotifier notifier;
    int closes = 0;
    KavDeviceLinkPanel panel(
        sampleLinkOfferPayload(), [&closes] { ++closes; }, UiLanguage::English);
    panel.watch(&notifier);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QVERIFY(panel.showsOffer());
    const QImage shown = panel.qrBox()->grab().toImage();
    QCOMPARE(decodeQr(shown), QStringList{sampleLinkOfferPayload()});
    QTest::mouseClick(panel.cancelButton(), Qt::LeftButton);
    // Cancel only calls the callback here; the panel stays and keeps following the notifier below.
    QCOMPARE(closes, 1);

    notifier.set(progress(E2eLinkPhase::preparing, 1, 4));
    // No event loop turn lies between set() and this check, so the panel must switch
    // synchronously.
    QVERIFY(!panel.showsOffer());
    QCOMPARE(panel.progressBody()->counterLabel()->text(), QStringLiteral("1/4"));
    notifier.set(progress(E2eLinkPhase::failed, 0, 0, E2eLinkFailure::decrypt));
    QCOMPARE(panel.progressBody()->statusLabel()->text(), en(T::kFailedDecrypt));
    // Back to idle: the offer again.
    notifier.set(progress(E2eLinkPhase::idle));
    QVERIFY(panel.showsOffer());
}

void TestLinkViews::dialogClosesOnlyWhenFinished()
{
    QWidget window;
    window.resize(800, 600);
    auto *overlay = new KavOverlay(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    E2eLinkProgressNotifier notifier;
    // Set before the dialog exists, so the dialog must pick up the current progress when it opens
    // and not just later changes.
    notifier.set(progress(E2eLinkPhase::restoring));
    // QPointer turns null if the route is deleted, so the checks after closing never touch a dead
    // object.
    QPointer<KavRoute> route = showKavDeviceLinkProgressDialog(overlay, &notifier, UiLanguage::English);
    auto *dialog = qobject_cast<KavDeviceLinkProgressDialog *>(route->content());
    QVERIFY(dialog);

    // While linking runs: no "OK", and neither a tap outside nor Escape closes it.
    QVERIFY(!route->barrierDismissible());
    QVERIFY(!overlay->handleEscape());
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(route && route->isOpen());
    QVERIFY(!dialog->okButton()->isVisible());

    // Done: "OK" closes it.
    notifier.set(progress(E2eLinkPhase::done));
    QCOMPARE(dialog->body()->statusLabel()->text(), en(T::kDone));
    QVERIFY(dialog->okButton()->isVisible());
    // Even when finished, a tap outside is not a way to close; "OK" is.
    QVERIFY(!route->barrierDismissible());
    QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
    // Closing may take several event loop turns, and it counts as done whether the route is
    // deleted or merely no longer open.
    QVERIFY(varnel::test::waitUntil([&] { return !route || !route->isOpen(); }));
    QCOMPARE(overlay->depth(), 0);
}

// Supplies main() with the application object the widgets need. The moc file is included below
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestLinkViews)
#include "test_link_views.moc"
