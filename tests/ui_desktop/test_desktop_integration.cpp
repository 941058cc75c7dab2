// Desktop integration: the tray menu's items and what they do, the right press that swallows the
// next left one, the unread badge on the tray and the taskbar (clamped, a repeat does nothing,
// 0 clears), the close policy (hide to a tray that is there, otherwise quit), the window
// questions, and the quit that runs once and in order.

#include "support/ui_test_font.h"
#include "support/wait.h"
#include "varnel/ui/desktop/desktop_integration.h"
#include "varnel/ui/desktop/desktop_pictures.h"

#include "sorvo/async/completion.h"
#include "sorvo/log/log.h"

#include <QAction>
#include <QApplication>
#include <QTest>
#include <QWidget>

#include <optional>
#include <stdexcept>

using namespace varnel::ui;

Q_DECLARE_METATYPE(varnel::ui::UiLanguage)
Q_DECLARE_METATYPE(std::optional<varnel::ui::UiLanguage>)

namespace {

class FakeTray final : public DesktopTray {
public:
    bool available = true;
    bool showWorks = true;
    bool shown = false;
    bool destroyed = false;
    int popUps = 0;
    QString toolTip;
    QMenu *menu = nullptr;
    QList<QImage> icons;
    std::function<void(Press)> press;

    bool isAvailable() const override { return available; }
    void setIcon(const QIcon &icon) override { icons.append(icon.pixmap(32).toImage()); }
    void setToolTip(const QString &text) override { toolTip = text; }
    void setMenu(QMenu *m) override { menu = m; }
    bool show() override { return shown = showWorks; }
    bool isShown() const override { return shown; }
    void popUpMenu() override { ++popUps; }
    void destroy() override
    {
        destroyed = true;
        shown = false;
    }
    void setPressHandler(std::function<void(Press)> handler) override { press = std::move(handler); }
};

class RecordingTaskbarBadge final : public TaskbarBadge {
public:
    QStringList calls;
    void show(int count, const QString &description) override
    {
        calls << QStringLiteral("show %1 (%2)").arg(count).arg(description);
    }
    void reset() override { calls << QStringLiteral("reset"); }
};

QImage trayPicture(int count)
{
    return trayIcon(count, KavColors::light()).pixmap(32).toImage();
}

QAction *actionKeyed(QMenu *menu, const QString &key)
{
    for (QAction *action : menu->actions()) {
        if (action->data().toString() == key)
            return action;
    }
    return nullptr;
}

} // namespace

class TestDesktopIntegration : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void trayMenuItems_data();
    void trayMenuItems();
    void menuShowBringsTheWindowBack();
    void rightPressSwallowsTheNextLeft();
    void menuQuitRunsOnceInOrder();
    void quitStepsRunThroughFailures_data();
    void quitStepsRunThroughFailures();
    void badge_data();
    void badge();
    void badgeWaitsForInit();
    void badgeWordsItsCountInTheLanguage_data();
    void badgeWordsItsCountInTheLanguage();
    void windowIconBadgeWithoutALauncher_data();
    void windowIconBadgeWithoutALauncher();
    void closePolicy_data();
    void closePolicy();
    void windowQuestions_data();
    void windowQuestions();

private:
    // A desktop integration with the fakes and a quit that records its steps.
    void makeDesktop();

    std::unique_ptr<QWidget> window_;
    std::unique_ptr<DesktopIntegration> desktop_;
    FakeTray *tray_ = nullptr;
    RecordingTaskbarBadge *taskbar_ = nullptr;
    QStringList steps_;
};

void TestDesktopIntegration::initTestCase()
{
    varnel::test::loadTestFont();
    // The close-policy rows close windows for real; the test's loops must not end with them.
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestDesktopIntegration::init()
{
    window_ = std::make_unique<QWidget>();
    window_->resize(320, 240);
    steps_.clear();
    makeDesktop();
}

void TestDesktopIntegration::cleanup()
{
    desktop_.reset();
    window_.reset();
}

void TestDesktopIntegration::makeDesktop()
{
    auto tray = std::make_unique<FakeTray>();
    auto taskbar = std::make_unique<RecordingTaskbarBadge>();
    tray_ = tray.get();
    taskbar_ = taskbar.get();
    desktop_ = std::make_unique<DesktopIntegration>(std::move(tray), std::move(taskbar));
    OrderedQuit quit;
    quit.tearDownAccount = [this]() -> QCoro::Task<> {
        steps_ << QStringLiteral("account");
        co_return;
    };
    quit.closeStore = [this]() -> QCoro::Task<> {
        steps_ << QStringLiteral("store");
        co_return;
    };
    quit.quitApplication = [this] { steps_ << QStringLiteral("quit"); };
    desktop_->setOrderedQuit(quit);
}

void TestDesktopIntegration::trayMenuItems_data()
{
    QTest::addColumn<std::optional<UiLanguage>>("before");
    QTest::addColumn<std::optional<UiLanguage>>("after");
    QTest::addColumn<QString>("show");
    QTest::addColumn<QString>("quit");
    QTest::newRow("English by default") << std::optional<UiLanguage>() << std::optional<UiLanguage>() << "Show Varnel"
                                        << "Quit Varnel";
    QTest::newRow("Russian from the start")
        << std::optional(UiLanguage::Russian) << std::optional<UiLanguage>() << "Показать Varnel"
        << "Выйти из Varnel";
    QTest::newRow("Ukrainian once the menu shows")
        << std::optional<UiLanguage>() << std::optional(UiLanguage::Ukrainian) << "Показати Varnel"
        << "Вийти з Varnel";
}

void TestDesktopIntegration::trayMenuItems()
{
    QFETCH(std::optional<UiLanguage>, before);
    QFETCH(std::optional<UiLanguage>, after);
    QFETCH(QString, show);
    QFETCH(QString, quit);
    if (before)
        desktop_->setLanguage(*before);
    desktop_->init(window_.get());
    if (after)
        desktop_->setLanguage(*after);
    QVERIFY(tray_->shown);
    QCOMPARE(tray_->toolTip, QStringLiteral("Varnel"));
    QCOMPARE(tray_->icons, QList<QImage>{trayPicture(0)});
    QVERIFY(tray_->menu);
    QCOMPARE(tray_->menu, desktop_->trayMenu());
    const QList<QAction *> actions = tray_->menu->actions();
    QCOMPARE(actions.size(), 3);
    QCOMPARE(actions[0]->text(), show);
    QCOMPARE(actions[0]->data().toString(), QStringLiteral("show"));
    QVERIFY(actions[1]->isSeparator());
    QVERIFY(!actions[1]->isEnabled());
    QCOMPARE(actions[2]->text(), quit);
    QCOMPARE(actions[2]->data().toString(), QStringLiteral("quit"));
}

void TestDesktopIntegration::menuShowBringsTheWindowBack()
{
    desktop_->init(window_.get());
    window_->showMinimized();
    QVERIFY(!desktop_->isWindowVisible());
    actionKeyed(desktop_->trayMenu(), "show")->trigger();
    QVERIFY(window_->isVisible());
    QVERIFY(!window_->isMinimized());

    window_->hide();
    actionKeyed(desktop_->trayMenu(), "show")->trigger();
    QVERIFY(desktop_->isWindowVisible());
}

void TestDesktopIntegration::rightPressSwallowsTheNextLeft()
{
    desktop_->init(window_.get());
    QVERIFY(tray_->press);
    tray_->press(DesktopTray::Press::Right);
    QCOMPARE(tray_->popUps, 1);
    tray_->press(DesktopTray::Press::Left);
    QVERIFY(!window_->isVisible());
    tray_->press(DesktopTray::Press::Left);
    QVERIFY(window_->isVisible());
}

void TestDesktopIntegration::menuQuitRunsOnceInOrder()
{
    // The tear-down takes its time; the store must not close under it.
    auto tearDownDone = std::make_shared<sorvo::Completion<bool>>();
    OrderedQuit quit;
    quit.tearDownAccount = [this, tearDownDone]() -> QCoro::Task<> {
        steps_ << QStringLiteral("account begins");
        co_await *tearDownDone;
        steps_ << QStringLiteral("account ends");
    };
    quit.closeStore = [this]() -> QCoro::Task<> {
        steps_ << QStringLiteral("store");
        co_return;
    };
    quit.quitApplication = [this] { steps_ << QStringLiteral("quit"); };
    desktop_->setOrderedQuit(quit);
    desktop_->init(window_.get());
    window_->show();

    QAction *quitting = actionKeyed(desktop_->trayMenu(), "quit");
    quitting->trigger();
    quitting->trigger();
    QVERIFY(desktop_->isQuitting());
    QVERIFY(tray_->destroyed);
    QVERIFY(!window_->isVisible());
    QVERIFY(!desktop_->preventClose());
    QVERIFY(varnel::test::settle());
    QCOMPARE(steps_, QStringList{"account begins"});

    tearDownDone->complete(true);
    QVERIFY(varnel::test::waitUntil([&] { return steps_.contains(QStringLiteral("quit")); }));
    QCOMPARE(steps_, (QStringList{"account begins", "account ends", "store", "quit"}));
}

void TestDesktopIntegration::quitStepsRunThroughFailures_data()
{
    QTest::addColumn<bool>("accountFails");
    QTest::addColumn<bool>("storeFails");
    QTest::addColumn<QString>("logged");

    QTest::newRow("all steps go well") << false << false << "";
    QTest::newRow("tear-down fails: store still closes")
        << true << false << "[desktop] quit: account tear-down failed: socket gone";
    QTest::newRow("store fails: still quits") << false << true << "[desktop] quit: store close failed: locked";
}

void TestDesktopIntegration::quitStepsRunThroughFailures()
{
    QFETCH(bool, accountFails);
    QFETCH(bool, storeFails);
    QFETCH(QString, logged);

    QStringList log;
    sorvo::Log::setAppHook([&](const QString &text) { log << text; });
    OrderedQuit quit;
    quit.tearDownAccount = [this, accountFails]() -> QCoro::Task<> {
        steps_ << QStringLiteral("account");
        if (accountFails)
            throw std::runtime_error("socket gone");
        co_return;
    };
    quit.closeStore = [this, storeFails]() -> QCoro::Task<> {
        steps_ << QStringLiteral("store");
        if (storeFails)
            throw std::runtime_error("locked");
        co_return;
    };
    quit.quitApplication = [this] { steps_ << QStringLiteral("quit"); };
    varnel::test::await(quit.run());
    sorvo::Log::setAppHook({});

    QCOMPARE(steps_, (QStringList{"account", "store", "quit"}));
    if (logged.isEmpty()) {
        QVERIFY(log.isEmpty());
    } else {
        QCOMPARE(log.size(), 1);
        QVERIFY2(log.constFirst().endsWith(logged), qPrintable(log.constFirst()));
    }
}

void TestDesktopIntegration::badge_data()
{
    QTest::addColumn<QList<int>>("counts");
    QTest::addColumn<QStringList>("taskbar");
    QTest::addColumn<QList<int>>("trayBadges"); // the tray pictures set, from init on

    QTest::newRow("a count shows on both") << QList<int>{3} << QStringList{"show 3 (3 unread)"} << QList<int>{0, 3};
    QTest::newRow("above 99 shows 99, and stays")
        << QList<int>{150, 120} << QStringList{"show 99 (99 unread)"} << QList<int>{0, 99};
    QTest::newRow("a repeated value does nothing")
        << QList<int>{7, 7} << QStringList{"show 7 (7 unread)"} << QList<int>{0, 7};
    QTest::newRow("0 clears") << QList<int>{42, 0} << QStringList{"show 42 (42 unread)", "reset"}
                              << QList<int>{0, 42, 0};
    QTest::newRow("negative at 0 does nothing") << QList<int>{-3} << QStringList{} << QList<int>{0};
    QTest::newRow("negative clears") << QList<int>{9, -3} << QStringList{"show 9 (9 unread)", "reset"}
                                     << QList<int>{0, 9, 0};
}

void TestDesktopIntegration::badge()
{
    QFETCH(QList<int>, counts);
    QFETCH(QStringList, taskbar);
    QFETCH(QList<int>, trayBadges);

    desktop_->init(window_.get());
    for (const int count : counts)
        desktop_->setUnreadCount(count);
    QCOMPARE(taskbar_->calls, taskbar);
    QList<QImage> pictures;
    for (const int count : trayBadges)
        pictures << trayPicture(count);
    QCOMPARE(tray_->icons.size(), pictures.size());
    QVERIFY(tray_->icons == pictures);
}

void TestDesktopIntegration::badgeWaitsForInit()
{
    desktop_->setUnreadCount(5);
    QVERIFY(taskbar_->calls.isEmpty());
    QCOMPARE(desktop_->lastUnreadCount(), 0);
    desktop_->init(window_.get());
    desktop_->setUnreadCount(5);
    QCOMPARE(taskbar_->calls, QStringList{"show 5 (5 unread)"});
}

void TestDesktopIntegration::badgeWordsItsCountInTheLanguage_data()
{
    QTest::addColumn<UiLanguage>("language");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("words");
    QTest::newRow("ru 1") << UiLanguage::Russian << 1 << "1 непрочитанное";
    QTest::newRow("ru 2") << UiLanguage::Russian << 2 << "2 непрочитанных";
    QTest::newRow("ru 5") << UiLanguage::Russian << 5 << "5 непрочитанных";
    QTest::newRow("ru 21") << UiLanguage::Russian << 21 << "21 непрочитанное";
    QTest::newRow("uk 1") << UiLanguage::Ukrainian << 1 << "1 непрочитане";
    QTest::newRow("uk 2") << UiLanguage::Ukrainian << 2 << "2 непрочитані";
    QTest::newRow("uk 5") << UiLanguage::Ukrainian << 5 << "5 непрочитаних";
    QTest::newRow("uk 21") << UiLanguage::Ukrainian << 21 << "21 непрочитане";
    QTest::newRow("en 1") << UiLanguage::English << 1 << "1 unread";
}

void TestDesktopIntegration::badgeWordsItsCountInTheLanguage()
{
    QFETCH(UiLanguage, language);
    QFETCH(int, count);
    QFETCH(QString, words);
    desktop_->init(window_.get());
    desktop_->setLanguage(language);
    desktop_->setUnreadCount(count);
    QCOMPARE(taskbar_->calls, QStringList{QStringLiteral("show %1 (%2)").arg(count).arg(words)});
    // A badge on show is worded again in a new language, and only then.
    taskbar_->calls.clear();
    const UiLanguage other = language == UiLanguage::English ? UiLanguage::Russian : UiLanguage::English;
    desktop_->setLanguage(other);
    desktop_->setLanguage(other);
    QCOMPARE(taskbar_->calls.size(), 1);
    QVERIFY(taskbar_->calls.constFirst() != QStringLiteral("show %1 (%2)").arg(count).arg(words));
    desktop_->setUnreadCount(0);
    taskbar_->calls.clear();
    desktop_->setLanguage(language);
    QVERIFY(taskbar_->calls.isEmpty());
}

void TestDesktopIntegration::windowIconBadgeWithoutALauncher_data()
{
    QTest::addColumn<bool>("launcher");
    QTest::addColumn<QList<int>>("counts");
    QTest::addColumn<bool>("badged");
    QTest::newRow("no launcher: the window icon counts") << false << QList<int>{3} << true;
    QTest::newRow("no launcher, read again: the plain icon") << false << QList<int>{3, 0} << false;
    QTest::newRow("a launcher counts: the window icon stays plain") << true << QList<int>{3} << false;
}

void TestDesktopIntegration::windowIconBadgeWithoutALauncher()
{
    QFETCH(bool, launcher);
    QFETCH(QList<int>, counts);
    QFETCH(bool, badged);
    if (!launcher) // as on a desktop without a session bus
        desktop_ = std::make_unique<DesktopIntegration>(std::make_unique<FakeTray>(), nullptr);
    desktop_->init(window_.get());
    for (const int count : counts)
        desktop_->setUnreadCount(count);
    constexpr int kSide = 32;
    const QImage shown = window_->windowIcon().pixmap(kSide).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage plain = appIcon(KavColors::light()).pixmap(kSide).toImage().convertToFormat(QImage::Format_ARGB32);
    const QRect badgeQuarter(kSide / 2, kSide / 2, kSide / 2, kSide / 2);
    const QRect markQuarter(0, 0, kSide / 2, kSide / 2);
    QCOMPARE(shown.copy(markQuarter), plain.copy(markQuarter));
    QCOMPARE(shown.copy(badgeQuarter) != plain.copy(badgeQuarter), badged);
    if (!badged)
        return;
    // Another count is another picture.
    desktop_->setUnreadCount(12);
    const QImage twelve = window_->windowIcon().pixmap(kSide).toImage().convertToFormat(QImage::Format_ARGB32);
    QVERIFY(twelve.copy(badgeQuarter) != shown.copy(badgeQuarter));
}

void TestDesktopIntegration::closePolicy_data()
{
    QTest::addColumn<bool>("trayAvailable");
    QTest::addColumn<bool>("trayShows");
    QTest::addColumn<bool>("trayGoesAway");
    QTest::addColumn<bool>("preventClose");
    QTest::addColumn<bool>("quits");

    QTest::newRow("tray shown: hides and keeps running") << true << true << false << true << false;
    QTest::newRow("no tray on this desktop: quits") << false << false << false << true << true;
    QTest::newRow("tray icon could not show: quits") << true << false << false << true << true;
    QTest::newRow("tray went away since: quits") << true << true << true << true << true;
    QTest::newRow("updater turned prevent-close off: closes") << true << true << false << false << false;
}

void TestDesktopIntegration::closePolicy()
{
    QFETCH(bool, trayAvailable);
    QFETCH(bool, trayShows);
    QFETCH(bool, trayGoesAway);
    QFETCH(bool, preventClose);
    QFETCH(bool, quits);

    tray_->available = trayAvailable;
    tray_->showWorks = trayShows;
    desktop_->init(window_.get());
    if (trayGoesAway)
        tray_->shown = false;
    desktop_->setPreventClose(preventClose);
    window_->show();

    window_->close();
    QVERIFY(!window_->isVisible());
    QCOMPARE(desktop_->isQuitting(), quits);
    QVERIFY(varnel::test::settle());
    const QStringList quitSteps{"account", "store", "quit"};
    QCOMPARE(steps_, quits ? quitSteps : QStringList());
    // Hidden to the tray, the window comes back from it.
    if (!quits && preventClose) {
        desktop_->showWindow();
        QVERIFY(window_->isVisible());
    }
}

void TestDesktopIntegration::windowQuestions_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<bool>("focused");
    QTest::addColumn<bool>("visible");

    QTest::newRow("hidden") << "hidden" << false << false;
    QTest::newRow("minimised") << "minimised" << false << false;
    QTest::newRow("shown and active") << "active" << true << true;
    QTest::newRow("shown behind another") << "behind" << false << true;
    QTest::newRow("window gone: assume the user sees it") << "gone" << true << true;
}

void TestDesktopIntegration::windowQuestions()
{
    QFETCH(QString, window);
    QFETCH(bool, focused);
    QFETCH(bool, visible);

    desktop_->init(window_.get());
    QWidget other;
    if (window == QLatin1String("minimised")) {
        window_->showMinimized();
    } else if (window == QLatin1String("active")) {
        desktop_->showWindow();
        QVERIFY(varnel::test::waitUntil([&] { return window_->isActiveWindow(); }));
    } else if (window == QLatin1String("behind")) {
        desktop_->showWindow();
        QVERIFY(varnel::test::waitUntil([&] { return window_->isActiveWindow(); }));
        other.show();
        other.activateWindow();
        QVERIFY(varnel::test::waitUntil([&] { return other.isActiveWindow(); }));
    } else if (window == QLatin1String("gone")) {
        window_.reset();
    }
    QCOMPARE(desktop_->isWindowFocused(), focused);
    QCOMPARE(desktop_->isWindowVisible(), visible);
}

QTEST_MAIN(TestDesktopIntegration)
#include "test_desktop_integration.moc"
