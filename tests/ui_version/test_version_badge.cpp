// The version chip: what it reads before, during and after a check, the 45 s guard and the
// 2.5 s check mark on the manual clock, the first answer winning, errors ending a check without
// the check mark, checks the updater starts itself, and a chip that goes while its check call
// is still on its way.

#include "support/manual_clock.h"
#include "support/ui_test_font.h"
#include "support/wait.h"
#include "varnel/core/start/app_updater.h"
#include "varnel/ui/version/app_version.h"
#include "varnel/ui/version/version_badge.h"

#include <QCoroSignal>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace varnel;
using namespace varnel::ui;
using namespace std::chrono_literals;
using varnel::test::ManualClock;
using Feedback = VersionBadge::CheckFeedback;

namespace {

// Drives a VersionBadge with clicks, updater signals and steps of a manual clock, then reads back
// its label, feedback and pending delays. Clicks go in as mouse events, answers as signals emitted
// on the updater, and time moves by advance, so the guard and the reset are checked to the
// millisecond without waiting. A failing check call ends in a coroutine, so the tests for it run
// the event loop before they look. Expected warnings are announced before the step that logs them.
const AppPackageInfo kRelease{QStringLiteral("1.4.2"), {}};

// An updater whose check call stays on its way until the test lets it fail.
class HeldUpdater final : public AppUpdater {
    Q_OBJECT
public:
    QCoro::Task<> init() override { co_return; }
    QCoro::Task<> checkNow() override
    {
        // Suspends until released is emitted, then resumes and throws, so the failure comes at a
        // moment the test picks. The suspended call refers to this, so the updater must live until
        // it has resumed.
        auto released = qCoro(this, &HeldUpdater::released);
        co_await std::move(released);
        throw AppUpdaterError("the feed went away");
    }

signals:
    void released();
};

// Members are built in declaration order and the badge is given the updater and the clock, so it
// has to stay last; being last, it is also destroyed first, while both still exist. The lambda
// keeps its own copy of info, since the parameter ends with the constructor.
struct Rig {
    explicit Rig(AppPackageInfo info = kRelease)
        : badge(
              updater, [info] { return info; }, clock)
    {
        badge.show();
    }

    void click() { QTest::mouseClick(&badge, Qt::LeftButton, {}, QPoint(badge.width() - 3, badge.height() / 2)); }

    ManualClock clock;
    FakeAppUpdater updater;
    VersionBadge badge;
};

} // namespace

// Qt Test runs the private slots in declaration order after initTestCase, which loads the font
// before text widths are measured. A slot ending in _data feeds its rows to the slot it is named
// after. Tests build their own badge, clock and updater, so no timer carries over.
class TestVersionBadge : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { varnel::test::loadTestFont(); }

    void versionText_data();
    void versionText();
    void clickStartsOneCheck();
    void answerShowsTheCheckMarkFor2500ms_data();
    void answerShowsTheCheckMarkFor2500ms();
    void noAnswerEndsAfter45s();
    void firstAnswerWins();
    void updaterErrorEndsWithoutCheckMark();
    void failingCheckCallEndsTheCheck();
    void updaterOwnCheckHasNoGuard();
    void clickDuringResultStartsANewCheck();
    void chipGoneBeforeTheCallFails();
    void tooltipAndQuitHook();
};

void TestVersionBadge::versionText_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("build");
    QTest::addColumn<QString>("label");
    QTest::newRow("bare version") << "1.4.2"
                                  << ""
                                  << "v1.4.2";
    QTest::newRow("with a build number") << "1.4.2"
                                         << "318"
                                         << "v1.4.2+318";
    QTest::newRow("blank build number") << "1.4.2"
                                        << "   "
                                        << "v1.4.2";
    // Without a version the build number alone gives no label: 318 is dropped, the size hint is
    // empty and a click must start nothing.
    QTest::newRow("no version yet") << ""
                                    << "318"
                                    << "";
}

void TestVersionBadge::versionText()
{
    QFETCH(QString, version);
    QFETCH(QString, build);
    QFETCH(QString, label);
    Rig rig({version, build});
    QCOMPARE(rig.badge.label(), label);
    QCOMPARE(rig.badge.sizeHint().isEmpty(), label.isEmpty());
    rig.click();
    QCOMPARE(rig.updater.checkNowCalls(), label.isEmpty() ? 0 : 1);
}

void TestVersionBadge::clickStartsOneCheck()
{
    Rig rig;
    QCOMPARE(rig.badge.label(), QStringLiteral("v1.4.2"));
    const int idleWidth = rig.badge.sizeHint().width();
    rig.click();
    // The second click comes while the first check is under way and must add neither a call nor a
    // guard, hence one call and a single 45000 below.
    rig.click();
    QCOMPARE(rig.updater.checkNowCalls(), 1);
    QVERIFY(rig.badge.isChecking());
    QCOMPARE(rig.badge.label(), QStringLiteral("checking…"));
    QVERIFY(rig.badge.sizeHint().width() != idleWidth);
    QCOMPARE(rig.clock.pendingDelays(), QList<int>{45000});
}

void TestVersionBadge::answerShowsTheCheckMarkFor2500ms_data()
{
    QTest::addColumn<bool>("found");
    QTest::newRow("update not available") << false;
    QTest::newRow("update available") << true;
}

void TestVersionBadge::answerShowsTheCheckMarkFor2500ms()
{
    QFETCH(bool, found);
    Rig rig;
    rig.click();
    // The guard still has 43 s to go when the answer comes. A list holding just 2500 afterwards
    // shows that the guard was dropped and the reset took its place.
    rig.clock.advance(2s);
    if (found)
        emit rig.updater.updateAvailable(QStringLiteral("1.5.0"), QUrl(QStringLiteral("https://example.org/1.5.0")));
    else
        emit rig.updater.updateNotAvailable();
    QCOMPARE(rig.badge.label(), QStringLiteral("v1.4.2 ✓"));
    QCOMPARE(rig.badge.feedback(), found ? Feedback::Hit : Feedback::Miss);
    QVERIFY(!rig.badge.isChecking());
    QCOMPARE(rig.clock.pendingDelays(), QList<int>{2500});
    rig.clock.advance(2499ms);
    QCOMPARE(rig.badge.label(), QStringLiteral("v1.4.2 ✓"));
    rig.clock.advance(1ms);
    QCOMPARE(rig.badge.label(), QStringLiteral("v1.4.2"));
    QCOMPARE(rig.badge.feedback(), Feedback::Idle);
    // The guard went when the answer came.
    rig.clock.advance(1h);
    QCOMPARE(rig.badge.label(), QStringLiteral("v1.4.2"));
}

void TestVersionBadge::noAnswerEndsAfter45s()
{
    Rig rig;
    rig.click();
    // Silence counts as no update found: at 44999 + 1 ms the chip shows the mark with Miss, then
    // goes through the same 2.5 s reset as after a real answer.
    rig.clock.advance(44999ms);
    QCOMPARE(rig.badge.label(), QStringLiteral("checking…"));
    rig.clock.advance(1ms);
    QCOMPARE(rig.badge.label(), QStringLiteral("v1.4.2 ✓"));
    QCOMPARE(rig.badge.feedback(), Feedback::Miss);
    rig.clock.advance(2500ms);
    QCOMPARE(rig.badge.label(), QStringLiteral("v1.4.2"));
    QVERIFY(!rig.badge.hasPendingTimer());
}

void TestVersionBadge::firstAnswerWins()
{
    Rig rig;
    rig.click();
    emit rig.updater.updateAvailable(QStringLiteral("1.5.0"), QUrl());
    // These 2 s and the 500 ms below add up to the 2.5 s counted from the first answer. Had the
    // second answer restarted the reset, the mark would stay until 4.5 s.
    rig.clock.advance(2s);
    emit rig.updater.updateNotAvailable();
    QCOMPARE(rig.badge.feedback(), Feedback::Hit);
    // The reset still counts from the first answer.
    rig.clock.advance(500ms);
    QCOMPARE(rig.badge.label(), QStringLiteral("v1.4.2"));
}

void TestVersionBadge::updaterErrorEndsWithoutCheckMark()
{
    Rig rig;
    rig.click();
    // ignoreMessage has to come before the signal. The test also fails if the announced line is
    // not logged, so the warning itself is checked here.
    QTest::ignoreMessage(QtWarningMsg, "[version_badge] appcast updater error (no inline label): feed is not XML");
    emit rig.updater.updateError(QStringLiteral("feed is not XML"));
    QCOMPARE(rig.badge.label(), QStringLiteral("v1.4.2"));
    QCOMPARE(rig.badge.feedback(), Feedback::Idle);
    QVERIFY(!rig.badge.hasPendingTimer());

    // During the check mark an error changes nothing.
    rig.click();
    emit rig.updater.updateNotAvailable();
    QTest::ignoreMessage(QtWarningMsg, "[version_badge] appcast updater error (no inline label): late");
    emit rig.updater.updateError(QStringLiteral("late"));
    QCOMPARE(rig.badge.label(), QStringLiteral("v1.4.2 ✓"));
}

void TestVersionBadge::failingCheckCallEndsTheCheck()
{
    Rig rig;
    rig.updater.failNextCheck(QStringLiteral("no update feed is configured"));
    QTest::ignoreMessage(QtWarningMsg, "[version_badge] check invoke failed: no update feed is configured");
    rig.click();
    QVERIFY(varnel::test::waitUntil([&] { return !rig.badge.isChecking(); }));
    QCOMPARE(rig.badge.label(), QStringLiteral("v1.4.2"));
    // The guard finds the check over.
    rig.clock.advance(45s);
    QCOMPARE(rig.badge.label(), QStringLiteral("v1.4.2"));
    QCOMPARE(rig.badge.feedback(), Feedback::Idle);
}

void TestVersionBadge::updaterOwnCheckHasNoGuard()
{
    Rig rig;
    emit rig.updater.checkingForUpdate();
    QCOMPARE(rig.badge.label(), QStringLiteral("checking…"));
    // A check the updater announces by itself gets no guard, so two hours on it still reads as
    // checking until an answer comes. A click meanwhile starts no call.
    QVERIFY(!rig.badge.hasPendingTimer());
    rig.click();
    QCOMPARE(rig.updater.checkNowCalls(), 0);
    rig.clock.advance(2h);
    QCOMPARE(rig.badge.label(), QStringLiteral("checking…"));
    emit rig.updater.updateNotAvailable();
    QCOMPARE(rig.badge.label(), QStringLiteral("v1.4.2 ✓"));
}

void TestVersionBadge::clickDuringResultStartsANewCheck()
{
    Rig rig;
    rig.click();
    emit rig.updater.updateNotAvailable();
    rig.clock.advance(1s);
    rig.click();
    QCOMPARE(rig.updater.checkNowCalls(), 2);
    QCOMPARE(rig.badge.label(), QStringLiteral("checking…"));
    QCOMPARE(rig.badge.feedback(), Feedback::Idle);
    // The new guard replaced the reset: nothing happens at the old reset's time.
    QCOMPARE(rig.clock.pendingDelays(), QList<int>{45000});
    // The old reset was due 2.5 s after the answer; 1 s and 2 s make 3 s, so it would have fired
    // by now.
    rig.clock.advance(2s);
    QCOMPARE(rig.badge.label(), QStringLiteral("checking…"));
}

void TestVersionBadge::chipGoneBeforeTheCallFails()
{
    ManualClock clock;
    HeldUpdater updater;
    auto badge = std::make_unique<VersionBadge>(
        updater, [] { return kRelease; }, clock);
    badge->show();
    QTest::mouseClick(badge.get(), Qt::LeftButton, {}, QPoint(badge->width() - 3, badge->height() / 2));
    QVERIFY(badge->isChecking());
    // Destroys the chip while checkNow is suspended on released. The failure must still be logged
    // without reaching the dead badge, and its guard must have left the clock. The clock and the
    // updater are declared first so that they outlive the badge.
    badge.reset();
    QTest::ignoreMessage(QtWarningMsg, "[version_badge] check invoke failed: the feed went away");
    emit updater.released();
    QVERIFY(varnel::test::settle());
    QCOMPARE(clock.pendingDelays(), QList<int>());
}

void TestVersionBadge::tooltipAndQuitHook()
{
    Rig rig;
    QCOMPARE(rig.badge.toolTip(), QStringLiteral("Check for updates"));
    rig.badge.setLanguage(UiLanguage::Ukrainian);
    QCOMPARE(rig.badge.toolTip(), QStringLiteral("Перевірити оновлення"));
    rig.badge.setLanguage(UiLanguage::Russian);
    QCOMPARE(rig.badge.toolTip(), QStringLiteral("Проверить обновления"));
    int quits = 0;
    rig.badge.setBeforeQuitForUpdate([&quits] { ++quits; });
    emit rig.updater.beforeQuitForUpdate();
    QCOMPARE(quits, 1);
}

QTEST_MAIN(TestVersionBadge)
#include "test_version_badge.moc"
