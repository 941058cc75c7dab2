// The options window in the signed-in window's shell, with the real pane, tab list and tabs:
// the record's copies, the navigation groups, draft and commit through the pane's own buttons,
// every live setting put in force on OK only, inert tabs that ignore the pointer and keys, the text input's
// caret rule, the administration gating, the account tab's confirmations and the encryption
// tab's tasks. Offscreen, with the test font, the manual animation clock and manual frames.
#include "support/ui_test_font.h"
#include "support/wait.h"

#include "varnel/calls/call_state.h"
#include "varnel/core/notify/notification_hooks.h"
#include "varnel/store/app_settings.h"
#include "varnel/ui/gallery/scenes/settings/settings_scenes.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/kit/kav_gallery.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/linking/kav_encryption_tab.h"
#include "varnel/ui/roster/kav_roster_panel.h"
#include "varnel/ui/settings/kav_account_content.h"
#include "varnel/ui/settings/kav_encryption_flows.h"
#include "varnel/ui/settings/kav_settings_metrics.h"
#include "varnel/ui/settings/kav_settings_model.h"
#include "varnel/ui/settings/kav_settings_nav.h"
#include "varnel/ui/settings/kav_settings_pane.h"
#include "varnel/ui/settings/kav_settings_widgets.h"
#include "varnel/ui/settings/kav_sign_out_confirm_dialog.h"
#include "varnel/ui/settings/kav_wipe_all_confirm_dialog.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"
#include "varnel/ui/shell/kav_phone_settings_stack.h"
#include "varnel/ui/shell/kav_rail.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QScopeGuard>
#include <QSet>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>

using namespace varnel;
using namespace varnel::ui;
using varnel::test::settle;
using varnel::test::waitUntil;

namespace {

// Every field of a record, in order: records have no equality of their own.
QStringList recordText(const KavSettingsValues &v)
{
    // Booleans become the words "true" and "false", so a whole record is a plain list of strings
    // and a failed QCOMPARE names the position that differs.
    const auto flag = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    // The order of these 28 entries is a contract with the tests that index into the list.
    // Positions 0 to 9 are the connection fields, from connectionMode to proxyPass, and 10 is
    // resource; 7 is proxyAuth, 24 historyDays, 26 notificationStyle and 27 showDemoChrome. A
    // field added in the middle shifts those numbers, and a field left out of the list goes
    // unnoticed by every comparison here.
    return {v.connectionMode,
            v.host,
            v.port,
            v.wsUrl,
            v.proxyType,
            v.proxyHost,
            v.proxyPort,
            flag(v.proxyAuth),
            v.proxyUser,
            v.proxyPass,
            v.resource,
            flag(v.launchAtLogin),
            v.themePref,
            v.languagePref,
            flag(v.desktopNotifs),
            flag(v.soundNotifs),
            flag(v.previewLinks),
            v.autoDownloadMedia,
            flag(v.readReceipts),
            v.lastSeen,
            v.callsWho,
            flag(v.callsP2p),
            flag(v.callsLowData),
            flag(v.callsNative),
            v.historyDays,
            flag(v.checkUpdates),
            v.notificationStyle,
            flag(v.showDemoChrome)};
}

// Says yes to the administrator check without asking a server, so a rig built with admin set shows
// the administration tabs. The shell makes it through the factory in its inputs and hands over the
// parent that will own it.
class AlwaysAdmin final : public ShellAdmin {
public:
    using ShellAdmin::ShellAdmin;
    QCoro::Task<bool> checkIsAdmin() override { co_return true; }
    // Zero requests, so nothing in the navigation depends on a number from a server.
    QCoro::Task<int> pendingInviteRequests() override { co_return 0; }
};

// An administration tab as the console plugs one in: it records what it was handed.
class StandInAdminTab final : public QLabel, public KavSettingsTabView {
public:
    explicit StandInAdminTab(QWidget *parent) : QLabel(parent) {}
    // The tab is its own widget: the label is what gets shown, and the view interface is how the
    // content host feeds it.
    QWidget *widget() override { return this; }
    void setInputs(const KavSettingsPaneInputs &inputs) override { service = inputs.adminService; }
    XmppAdminService *service = nullptr;
};

// Turns a stored preference into the language the window speaks. Anything but "ru" and "uk" reads
// as English, "system" included, so the row that picks "Match system" expects English labels
// whatever the machine's own language is.
UiLanguage languageOf(const QString &pref)
{
    if (pref == QLatin1String("ru"))
        return UiLanguage::Russian;
    if (pref == QLatin1String("uk"))
        return UiLanguage::Ukrainian;
    return UiLanguage::English;
}

// The whole signed-in shell in one window over in-memory settings, with counters and lists for
// what reaches the outside. The window is declared after the state, settings and hooks, so it is
// destroyed before them and the shell inside it does not outlive what it points to. Several
// callbacks hold this object's address, so a rig has to stay where it was built.
struct Rig {
    StateSource<ChatState> source{ChatState()};
    // The profile's settings, in memory: English and system notifications in force to start.
    AppSettings settings;
    // The chat holder's notification hooks over the settings, as the program attaches them.
    ChatBlocHooks hooks;
    // Owns the shell and, through it, the pane; the raw pointers below are views into this tree
    // and go stale with it.
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    KavOverlay *overlay = nullptr;
    AdaptiveChatShell *shell = nullptr;
    KavSettingsPane *pane = nullptr;
    // Each language the settings put in force; the window follows it as the program's does.
    QStringList languages;
    // How often the shell's sign-out and wipe callbacks ran. The confirmation test reads both, so
    // that one action firing the other's callback shows up as well.
    int signOuts = 0;
    int wipes = 0;

    explicit Rig(int width = 1280, bool admin = false, KavSettingsParts parts = {})
    {
        // Both preferences are set before the signal is connected, so the starting values do not
        // end up in the list of languages. Tests rely on that list being empty until an OK changes
        // the language.
        settings.setLanguagePref(QStringLiteral("en"));
        settings.setNotificationStyle(QStringLiteral("native"));
        // The lambda uses the shell, which is still null at this point: the language must not
        // change between here and the line that makes the shell.
        QObject::connect(&settings, &AppSettings::languagePrefChanged, [this](const QString &pref) {
            languages << pref;
            shell->setLanguage(languageOf(pref));
        });
        // The hooks read the same settings the options window commits to, so the notification test
        // can ask them what style is in force instead of looking at the record.
        NotificationSurfaces surfaces;
        surfaces.settings = &settings;
        attachNotificationHooks(hooks, surfaces);
        AdaptiveChatShellInputs inputs;
        inputs.state = &source;
        inputs.settings = &settings;
        inputs.closeChat = [] {};
        inputs.onSignOut = [this] { ++signOuts; };
        inputs.onWipeAll = [this] { ++wipes; };
        inputs.feedback.accountJid = QStringLiteral("alice@example.org/desk");
        if (admin)
            inputs.makeAdmin = [](QObject *parent) -> ShellAdmin * { return new AlwaysAdmin(parent); };
        // The shell decides when to make its pane. This factory builds the real one with the
        // test's parts and keeps the pointer on the way, so the pane member is null until the
        // shell has called it.
        AdaptiveChatShellParts shellParts;
        shellParts.makeSettingsPane = [this, parts](QWidget *parent) {
            pane = new KavSettingsPane(parts, parent);
            return pane;
        };
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        shell = new AdaptiveChatShell(inputs, shellParts, window.get());
        layout->addWidget(shell);
        overlay = new KavOverlay(window.get());
        // The width is set before the first show, so the shell lays itself out for it from the
        // start: 1280 gives the list and the pane side by side, 600 the single-pane stack.
        window->resize(width, 800);
        window->show();
        // Frames are manual in this program, so the work scheduled while building the window would
        // stay pending without this pump.
        KavFrameScheduler::instance().pump();
        settle();
    }

    // Enters the options as a person does, through the rail. The same click serves for coming
    // back, which is how the tests see whether a draft was kept or dropped.
    void open() { QTest::mouseClick(shell->rail()->button(KavShellView::settings), Qt::LeftButton); }
    KavSettingsNav *nav() const { return pane->nav(); }
    // Selects a tab through its button in the list and checks that the shell followed. A failed
    // check returns from this helper alone; the calling test goes on unless it asks
    // QTest::currentTestFailed().
    void tab(KavSettingsTab tab)
    {
        KavSettingsTabButton *button = nav()->button(tab);
        QVERIFY(button && button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(int(shell->options()->tab()), int(tab));
    }
    // A control by what it shows: its name, or for a select the option shown.
    template <typename T> T *find(const QString &name) const
    {
        // Looks in the current tab only, among visible descendants, and gives null when nothing
        // matches. A select goes by the option it shows, so its name changes with its value: the
        // language select is found as "English" until another language is chosen. Ask for T as
        // QWidget to search controls of any kind by the same rule.
        for (T *w : pane->content()->current()->findChildren<T *>()) {
            const auto *select = qobject_cast<const KavSettingsSelect *>(w);
            if ((select ? select->shownLabel() : w->accessibleName()) == name && w->isVisible())
                return w;
        }
        return nullptr;
    }
    KavSettingsCheck *check(const QString &label) const { return find<KavSettingsCheck>(label); }
    QStringList shown() const { return recordText(shell->options()->shown()); }
    // A press and release where `target` is drawn, delivered as the window system delivers it: to
    // whatever takes the pointer at that point.
    void pointAt(QWidget *target, std::optional<QPoint> at = std::nullopt) const
    {
        // The press goes to the window's handle and not to the widget. Sent straight to the
        // widget, it would reach a control even if that control is transparent for the pointer,
        // and the inert tabs could not be tested. Without a given point the middle of the target
        // is used, mapped into window coordinates.
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                          target->mapTo(window.get(), at.value_or(target->rect().center())));
        settle();
    }
    QStringList committed() const { return recordText(shell->options()->committed()); }
};

} // namespace

// The tests share one manual animation clock and the process-wide theme and motion settings. Time
// for animations moves when a test advances the clock, which lets the easing tests check single
// milliseconds; a test that changes a process-wide setting has to put it back for those that
// follow.
class TestSettings final : public QObject {
    Q_OBJECT

    KavManualAnimationClock clock_;

private slots:
    void initTestCase()
    {
        varnel::test::loadTestFont();
        // Installed before any widget is built, so that the animations of every rig run on the
        // manual clock.
        KavAnimationClock::install(&clock_);
        KavFrameScheduler::instance().setManual(true);
    }
    // The clock is a member of this object, so it is taken out of use before the object and the
    // clock in it are destroyed.
    void cleanupTestCase() { KavAnimationClock::install(nullptr); }

    // ---- the record and the groups ----------------------------------------------------------

    void copyWithReplacesOnlyWhatIsGiven()
    {
        KavSettingsValues source;
        source.callsWho = QStringLiteral("contacts");
        // An empty set of changes has to give an equal record, including the value just assigned
        // above.
        QCOMPARE(recordText(source.copyWith({})), recordText(source));
        // Designated initialisers have to follow the declaration order of the type they fill. That
        // type has notificationStyle before historyDays, the other way round from recordText, so
        // do not sort this list by the positions used below.
        const KavSettingsValues next = source.copyWith({.proxyAuth = true,
                                                        .notificationStyle = QStringLiteral("native"),
                                                        .historyDays = QStringLiteral("30"),
                                                        .showDemoChrome = true});
        // The expectation starts from the source's own text and replaces four positions, so any
        // fifth field that copyWith touched would fail the comparison.
        QStringList expected = recordText(source);
        expected[7] = QStringLiteral("true");
        expected[24] = QStringLiteral("30");
        expected[26] = QStringLiteral("native");
        expected[27] = QStringLiteral("true");
        QCOMPARE(recordText(next), expected);
    }
    // The reset covers the ten connection fields and nothing else. The record is first changed in
    // all ten and in five others, so both halves of the rule have something to show.
    void restoreConnectionDefaultsKeepsTheRest()
    {
        const KavSettingsValues changed = KavSettingsValues().copyWith({.connectionMode = QStringLiteral("manual"),
                                                                        .host = QStringLiteral("h.example"),
                                                                        .port = QStringLiteral("1"),
                                                                        .wsUrl = QStringLiteral("wss://x"),
                                                                        .proxyType = QStringLiteral("http"),
                                                                        .proxyHost = QStringLiteral("p"),
                                                                        .proxyPort = QStringLiteral("8080"),
                                                                        .proxyAuth = true,
                                                                        .proxyUser = QStringLiteral("u"),
                                                                        .proxyPass = QStringLiteral("pw"),
                                                                        .resource = QStringLiteral("laptop"),
                                                                        .languagePref = QStringLiteral("uk"),
                                                                        .callsWho = QStringLiteral("nobody"),
                                                                        .callsP2p = false,
                                                                        .historyDays = QStringLiteral("90")});
        const QStringList restored = recordText(changed.restoreConnectionDefaults());
        const QStringList defaults = recordText(KavSettingsValues());
        // Positions 0 to 9 are back at their defaults.
        QCOMPARE(restored.mid(0, 10), defaults.mid(0, 10));
        // From position 10 on the changed record is kept. That starts with resource, which stays
        // "laptop" although it stands right after the connection fields.
        QCOMPARE(restored.mid(10), recordText(changed).mid(10));
    }
    // The mode is compared exactly, so "Manual" with a capital does not count as manual, and
    // neither does an empty mode.
    void manualConnection_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("manual");
        QTest::newRow("manual") << "manual" << true;
        QTest::newRow("capitalised") << "Manual" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("auto") << "auto" << false;
    }
    void manualConnection()
    {
        QFETCH(QString, mode);
        QFETCH(bool, manual);
        QCOMPARE(KavSettingsValues().copyWith({.connectionMode = mode}).manualConnection(), manual);
    }
    void navGroups()
    {
        // The same checks run for a plain user and for an administrator, since the group list is
        // built from that one flag.
        for (const bool admin : {false, true}) {
            QList<KavSettingsTab> listed;
            for (const KavSettingsNavGroup &group : kavSettingsNavGroupsFor(admin))
                listed += group.tabs;
            // Twelve tabs for a plain user and five more for an administrator. A new tab has to be
            // added to these numbers, and to the button counts in the gating test below.
            QCOMPARE(listed.size(), admin ? 17 : 12);
            // A set drops duplicates, so equal sizes mean no tab is listed in two groups.
            QCOMPARE(QSet<KavSettingsTab>(listed.begin(), listed.end()).size(), listed.size());
            QCOMPARE(listed.contains(KavSettingsTab::adminUsers), admin);
        }
        // Titles follow content: a group with both account and general reads "Account".
        const KavSettingsNavGroup mixed{QStringLiteral("Customization"),
                                        {KavSettingsTab::general, KavSettingsTab::account}};
        // The group is handed the title "Customization", yet the tabs it holds decide what is
        // shown.
        QCOMPARE(kavSettingsGroupTitle(mixed, UiLanguage::English), QStringLiteral("Account"));
        QCOMPARE(kavSettingsGroupTitle(kavSettingsNavGroupsFor(false)[1], UiLanguage::Russian),
                 QStringLiteral("Конфиденциальность"));
        // Pane title and tab label are separate texts: the connection tab is headed "Connection
        // Settings" but listed as "Connection".
        QCOMPARE(kavSettingsPaneTitle(KavSettingsTab::connection, UiLanguage::English),
                 QStringLiteral("Connection Settings"));
        QCOMPARE(kavSettingsTabLabel(KavSettingsTab::connection, UiLanguage::English), QStringLiteral("Connection"));
        // 99 is no tab of the enumeration; the title function still answers, with the host tab's
        // title as its fallback.
        QCOMPARE(kavSettingsPaneTitle(KavSettingsTab(99), UiLanguage::English),
                 QStringLiteral("Host & Infrastructure"));
    }

    // ---- draft and commit --------------------------------------------------------------------

    void draftAndCommit()
    {
        Rig rig;
        rig.open();
        QCOMPARE(rig.shell->view(), KavShellView::settings);
        QCOMPARE(rig.shell->mainPane(), static_cast<QWidget *>(rig.pane));
        QCOMPARE(rig.pane->paneTitle()->text(), QStringLiteral("Connection Settings"));
        // Taken before any edit. It is compared with the committed record after Cancel and with
        // the fresh draft when the window is opened again.
        const QStringList before = rig.committed();

        // A change on one tab, a switch to another, a change there, then Cancel: both gone.
        rig.tab(KavSettingsTab::calls);
        QTest::mouseClick(rig.check(QStringLiteral("Use less data on calls")), Qt::LeftButton);
        rig.tab(KavSettingsTab::appearance);
        // Option 3 is Ukrainian; the select is found by the option it shows at that moment, so
        // this lookup works just once per draft.
        rig.find<KavSettingsSelect>(QStringLiteral("English"))->choose(3);
        // Both edits stand in the shown record though they were made on different tabs: the draft
        // belongs to the whole window and outlives a change of tab.
        QCOMPARE(rig.shell->options()->shown().languagePref, QStringLiteral("uk"));
        QCOMPARE(rig.shell->options()->shown().callsLowData, true);
        QTest::mouseClick(rig.pane->cancelButton(), Qt::LeftButton);
        QCOMPARE(rig.shell->view(), KavShellView::messages);
        QCOMPARE(rig.committed(), before);
        // The list fills from the settings' own change signal, so an empty list means that the
        // choice did not reach the settings at all, neither when it was made nor on Cancel.
        QVERIFY(rig.languages.isEmpty());

        // Back again: the Connection tab, on a fresh draft.
        rig.open();
        // Cancel drops the tab along with the draft, so the window starts again on Connection.
        // Leaving through the rail, tested next, keeps both.
        QCOMPARE(int(rig.shell->options()->tab()), int(KavSettingsTab::connection));
        QCOMPARE(rig.shown(), before);

        // Leaving through the rail keeps the draft and the tab.
        rig.tab(KavSettingsTab::calls);
        QTest::mouseClick(rig.check(QStringLiteral("Allow peer-to-peer audio")), Qt::LeftButton);
        QTest::mouseClick(rig.shell->rail()->button(KavShellView::calls), Qt::LeftButton);
        rig.open();
        QCOMPARE(int(rig.shell->options()->tab()), int(KavSettingsTab::calls));
        QCOMPARE(rig.shell->options()->shown().callsP2p, false);
        // The control is checked too, not just the record: the tab has to paint the kept draft and
        // not the committed value.
        QCOMPARE(rig.check(QStringLiteral("Allow peer-to-peer audio"))->value(), false);

        // OK commits it.
        QTest::mouseClick(rig.pane->okButton(), Qt::LeftButton);
        QCOMPARE(rig.shell->options()->committed().callsP2p, false);
        // After OK there is no draft left, so the shown record and the committed one are the same
        // again.
        QVERIFY(!rig.shell->options()->draft());
        // The language in force was not changed: nothing follows it again.
        QVERIFY(rig.languages.isEmpty());
    }

    // Every setting that takes effect does so on OK and only then: changed, it is not yet in force;
    // Cancel, Escape or leaving for another view leave what is in force untouched, OK puts the
    // change in force. Driven through the tabs' own controls.
    void liveSettingsTakeEffectOnOk_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("ending");
        // Seven settings with four ways of ending give 28 rows. A name added here needs an entry
        // under the same key in the table of the test below.
        const char *settings[] = {"language",     "notification style", "demo switch", "who can call",
                                  "peer-to-peer", "less data",          "system calls"};
        for (const char *setting : settings) {
            for (const char *ending : {"ok", "cancel", "escape", "leave"})
                QTest::addRow("%s, %s", setting, ending) << QString::fromLatin1(setting) << QString::fromLatin1(ending);
        }
    }
    // Each row makes one edit through the tab's control and reads the setting where it is used: in
    // the shell, the hooks or the call preferences. It checks that place after the edit, after the
    // ending, and once more after the window is reopened and closed with OK.
    void liveSettingsTakeEffectOnOk()
    {
        QFETCH(QString, setting);
        QFETCH(QString, ending);
        Rig rig;
        const auto onOff = [](bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); };
        // What one setting needs for a row: the tab it lives on, how to change it, how to read it
        // at its consumer, and the readings expected before and after.
        struct Live {
            KavSettingsTab tab;
            std::function<void()> change;
            std::function<QString()> inForce; // what the setting's consumer has
            QString before;
            QString after;
        };
        // A failed QVERIFY2 in this lambda or the next returns from the lambda and not from the
        // test. That is why the test asks currentTestFailed() right after making the change.
        const auto click = [&rig](const QString &label) {
            KavSettingsCheck *check = rig.check(label);
            QVERIFY2(check, qPrintable(label));
            QTest::mouseClick(check, Qt::LeftButton);
        };
        const auto choose = [&rig](const QString &shown, int option) {
            auto *select = rig.find<KavSettingsSelect>(shown);
            QVERIFY2(select, qPrintable(shown));
            select->choose(option);
        };
        // The entries hold lambdas that refer to the rig and to the two helpers above by
        // reference, so the table must not outlive this function.
        const QHash<QString, Live> live{
            {QStringLiteral("language"),
             {KavSettingsTab::appearance, [&] { choose(QStringLiteral("English"), 2); },
              [&] {
                  // Reduced to two answers, which is enough here: the rig starts in English and
                  // the row chooses Russian.
                  return rig.shell->language() == UiLanguage::Russian ? QStringLiteral("ru") : QStringLiteral("en");
              },
              QStringLiteral("en"), QStringLiteral("ru")}},
            {QStringLiteral("notification style"),
             {KavSettingsTab::notifications, [&] { choose(QStringLiteral("System notifications"), 1); },
              [&] { return rig.hooks.useCustomNotifications() ? QStringLiteral("custom") : QStringLiteral("native"); },
              QStringLiteral("native"), QStringLiteral("custom")}},
            {QStringLiteral("demo switch"),
             {KavSettingsTab::advanced, [&] { click(QStringLiteral("Show demo content and stub controls")); },
              [&] {
                  // Two readers of one setting, the shell and its rail. Joined into one text, "on
                  // off" would show that only one of them had followed.
                  return onOff(rig.shell->demoChrome()) + QLatin1Char(' ') +
                         onOff(rig.shell->rail()->state().demoChrome);
              },
              QStringLiteral("off off"), QStringLiteral("on on")}},
            {QStringLiteral("who can call"),
             {KavSettingsTab::calls, [&] { choose(QStringLiteral("Everyone"), 2); },
              [&] {
                  // Asks the call rule itself about a stranger. If the stranger is let through,
                  // the stored preference is returned, so "everyone" needs both the rule and the
                  // value to agree; a refusal reads as "nobody".
                  const bool stranger = rig.settings.allowsCallFrom(QStringLiteral("eve@example.org"), {});
                  return stranger ? rig.settings.callsWho() : QStringLiteral("nobody");
              },
              QStringLiteral("everyone"), QStringLiteral("nobody")}},
            {QStringLiteral("peer-to-peer"),
             {KavSettingsTab::calls, [&] { click(QStringLiteral("Allow peer-to-peer audio")); },
              [&] { return onOff(rig.settings.callPrefs().allowP2p); }, QStringLiteral("on"), QStringLiteral("off")}},
            {QStringLiteral("less data"),
             {KavSettingsTab::calls, [&] { click(QStringLiteral("Use less data on calls")); },
              [&] { return onOff(rig.settings.callPrefs().lowData); }, QStringLiteral("off"), QStringLiteral("on")}},
            {QStringLiteral("system calls"),
             {KavSettingsTab::calls, [&] { click(QStringLiteral("Integrate with system calls")); },
              [&] { return onOff(rig.settings.callPrefs().native); }, QStringLiteral("on"), QStringLiteral("off")}},
        };
        // Indexing a constant QHash returns a copy, and binding it to this reference keeps the
        // copy alive to the end of the function. An unknown key would give an entry with empty
        // functions, and calling one of those throws.
        const Live &it = live[setting];
        rig.open();
        rig.tab(it.tab);
        it.change();
        if (QTest::currentTestFailed())
            return;
        // The edit is made but not confirmed, so the consumer must still have the old value.
        QCOMPARE(it.inForce(), it.before);

        if (ending == QLatin1String("ok"))
            QTest::mouseClick(rig.pane->okButton(), Qt::LeftButton);
        else if (ending == QLatin1String("cancel"))
            QTest::mouseClick(rig.pane->cancelButton(), Qt::LeftButton);
        else if (ending == QLatin1String("escape"))
            QTest::keyClick(rig.pane, Qt::Key_Escape);
        else
            QTest::mouseClick(rig.shell->rail()->button(KavShellView::messages), Qt::LeftButton);
        settle();
        // All four endings lead to the messages view, so one check serves them: OK, Cancel and
        // Escape close the options to it, and "leave" clicks its button on the rail.
        QCOMPARE(rig.shell->view(), KavShellView::messages);
        const bool committed = ending == QLatin1String("ok");
        QCOMPARE(it.inForce(), committed ? it.after : it.before);

        // The window opens again on what is in force, or after leaving it, on the kept edit; its
        // OK then puts that in force.
        rig.open();
        // Whether the change is expected to be in force in the end. It is for "ok", which
        // committed it at once, and for "leave", whose kept draft is committed by the second OK
        // below.
        const bool edited = committed || ending == QLatin1String("leave");
        // The right side is false for "leave" alone, where the draft still differs from what is
        // committed. After "ok" the two agree because the edit was stored, and after "cancel" or
        // "escape" because it was thrown away.
        QCOMPARE(rig.shown() == rig.committed(), !(edited && !committed));
        QTest::mouseClick(rig.pane->okButton(), Qt::LeftButton);
        // For "leave" the change takes effect only here. For "cancel" and "escape" this shows that
        // the dropped edit does not come back through a later OK.
        QCOMPARE(it.inForce(), edited ? it.after : it.before);
    }

    // ---- language --------------------------------------------------------------------------------

    void languageOnOk_data()
    {
        QTest::addColumn<int>("option");
        QTest::addColumn<QString>("pref");
        QTest::addColumn<QString>("callsLabel");
        QTest::addColumn<QString>("cancel");
        QTest::addColumn<QString>("groupHead");
        QTest::addColumn<QString>("name");
        // The option number is the position in the language select: 0 is the system's language, 2
        // Russian, 3 Ukrainian. The group heading is given in capitals, as the label in the list
        // holds it.
        QTest::newRow("ru") << 2 << "ru"
                            << "Звонки"
                            << "Отмена"
                            << "КОНФИДЕНЦИАЛЬНОСТЬ"
                            << "Русский";
        QTest::newRow("uk") << 3 << "uk"
                            << "Дзвінки"
                            << "Скасувати"
                            << "ПРИВАТНІСТЬ І БЕЗПЕКА"
                            << "Українська";
        QTest::newRow("system") << 0 << "system"
                                << "Calls"
                                << "Cancel"
                                << "PRIVACY & SECURITY"
                                << "Match system";
    }
    void languageOnOk()
    {
        QFETCH(int, option);
        QFETCH(QString, pref);
        QFETCH(QString, callsLabel);
        QFETCH(QString, cancel);
        QFETCH(QString, groupHead);
        QFETCH(QString, name);
        Rig rig;
        rig.open();
        rig.tab(KavSettingsTab::appearance);
        KavSettingsSelect *select = rig.find<KavSettingsSelect>(QStringLiteral("English"));
        select->choose(option);
        // The select's own text changes with the choice, while the labels around it have to wait
        // for OK.
        QCOMPARE(select->shownLabel(), name);
        // Chosen but not applied: the window still speaks English.
        QVERIFY(rig.languages.isEmpty());
        QCOMPARE(rig.nav()->button(KavSettingsTab::calls)->label(), QStringLiteral("Calls"));
        QTest::mouseClick(rig.pane->okButton(), Qt::LeftButton);
        // Exactly one entry, so the OK announced the new language once and not once per field or
        // per tab.
        QCOMPARE(rig.languages, QStringList{pref});
        QCOMPARE(rig.shell->options()->committed().languagePref, pref);
        rig.open();
        QCOMPARE(rig.nav()->button(KavSettingsTab::calls)->label(), callsLabel);
        QCOMPARE(rig.pane->cancelButton()->text(), cancel);
        // The confirm button reads "OK" in all three rows, unlike Cancel, which is translated.
        QCOMPARE(rig.pane->okButton()->text(), QStringLiteral("OK"));
        bool headFound = false;
        // Headings are plain labels without a name to look them up by, so the search goes through
        // all labels of the list.
        for (QLabel *label : rig.nav()->findChildren<QLabel *>())
            headFound = headFound || label->text() == groupHead;
        QVERIFY(headFound);
        rig.tab(KavSettingsTab::calls);
        QCOMPARE(rig.pane->paneTitle()->text(), callsLabel);
    }

    // ---- inert content ---------------------------------------------------------------------------

    void inertTabsIgnoreClicksAndKeys_data()
    {
        // One control for each tab tried, named the way find() looks it up: a check by its
        // accessible name, a select by the option it shows, as "Forever" and "Light (Meadow)".
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("control");
        QTest::newRow("general: launch at login") << int(KavSettingsTab::general) << "Launch Varnel at login";
        QTest::newRow("notifications: sounds") << int(KavSettingsTab::notifications) << "Play notification sounds";
        QTest::newRow("messages: previews") << int(KavSettingsTab::messages) << "Show link previews in chats";
        QTest::newRow("privacy: receipts") << int(KavSettingsTab::privacy) << "Send read receipts";
        QTest::newRow("history: the select") << int(KavSettingsTab::history) << "Forever";
        QTest::newRow("connection: manual") << int(KavSettingsTab::connection) << "Manual settings";
        QTest::newRow("updates: check") << int(KavSettingsTab::updates) << "Check for updates automatically";
        QTest::newRow("appearance: theme") << int(KavSettingsTab::appearance) << "Light (Meadow)";
    }
    // An inert control stays visible but must not change the record or open a menu. The pointer
    // and the keys are tried separately, because the attribute that lets clicks through has no
    // effect on key events.
    void inertTabsIgnoreClicksAndKeys()
    {
        QFETCH(int, tab);
        QFETCH(QString, control);
        Rig rig;
        rig.open();
        rig.tab(KavSettingsTab(tab));
        // Searched as a plain QWidget since the rows name controls of different types; find()
        // still recognises a select and goes by its shown option.
        QWidget *target = rig.find<QWidget>(control);
        QVERIFY2(target, qPrintable(control));
        QVERIFY(target->testAttribute(Qt::WA_TransparentForMouseEvents));
        const QStringList before = rig.shown();
        // A click lands on what lies under the control, not on it.
        rig.pointAt(target);
        QCOMPARE(rig.shown(), before);
        // No menu or dialog opened. A select that took the click could open its menu without
        // changing the record, so the record alone would not tell.
        QCOMPARE(rig.overlay->depth(), 0);
        // Still in the focus order, but keys do nothing.
        target->setFocus();
        // Some controls pass the focus on to a child; then the control has a focus proxy and does
        // not report the focus as its own.
        QVERIFY(target->hasFocus() || target->focusProxy());
        // Space and Return are the keys that commonly work a check or open a select. After each
        // one both the record and the overlay are looked at again.
        for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
            QTest::keyClick(target, key);
            settle();
            QCOMPARE(rig.shown(), before);
            QCOMPARE(rig.overlay->depth(), 0);
        }
        // OK and Cancel both switch to the messages view, so still being here shows that no key or
        // click ended up on one of them.
        QCOMPARE(rig.shell->view(), KavShellView::settings);
    }
    // The counterpart to the inert tabs, with the same tools: on the calls tab the same kind of
    // click and key do change the record. Without it the test above could pass because clicks
    // reached nothing anywhere.
    void liveControlsAnswerClicksAndKeys()
    {
        Rig rig;
        rig.open();
        rig.tab(KavSettingsTab::calls);
        KavSettingsCheck *lowData = rig.check(QStringLiteral("Use less data on calls"));
        QVERIFY(!lowData->testAttribute(Qt::WA_TransparentForMouseEvents));
        rig.pointAt(lowData);
        QCOMPARE(rig.shell->options()->shown().callsLowData, true);
        lowData->setFocus();
        QTest::keyClick(lowData, Qt::Key_Space);
        // Space turns the check back off, so the key is seen to act by itself and not just to
        // leave the value from the click.
        QCOMPARE(rig.shell->options()->shown().callsLowData, false);
        // The select opens its menu over the window and a choice lands in the record.
        auto *who = rig.find<KavSettingsSelect>(QStringLiteral("Everyone"));
        QTest::mouseClick(who, Qt::LeftButton);
        QVERIFY(who->isOpen());
        // The menu is an entry on the window's overlay, which is why the inert test can use the
        // overlay's depth as a sign of an opened select.
        QCOMPARE(rig.overlay->depth(), 1);
        who->choose(2);
        QCOMPARE(rig.shell->options()->shown().callsWho, QStringLiteral("nobody"));
        // The choice is in the record at once, but the menu may take a while to leave the overlay,
        // so its depth is waited for.
        QVERIFY(waitUntil([&] { return rig.overlay->depth() == 0; }));
    }

    // ---- controls ----------------------------------------------------------------------------------

    void textInputKeepsItsCaret()
    {
        QWidget host;
        auto *input = new KavSettingsTextInput(280, &host);
        QString stored = QStringLiteral("abc");
        input->setValue(stored);
        // The handler writes the text straight back, as a tab does when its record changes on each
        // key. If setValue() moved the caret for a text the field already shows, each letter typed
        // in the middle would throw the caret to the end.
        input->setOnChanged([&](const QString &text) {
            stored = text;
            input->setValue(stored);
        });
        host.show();
        input->lineEdit()->setFocus();
        input->lineEdit()->setCursorPosition(1);
        QTest::keyClick(input->lineEdit(), Qt::Key_X);
        QCOMPARE(stored, QStringLiteral("axbc"));
        // "abc" with the caret at 1 becomes "axbc" after the x, and the caret has moved by that
        // one letter to 2.
        QCOMPARE(input->lineEdit()->cursorPosition(), 2);
        // A new value from outside (the connection reset) lands with the caret at its end.
        input->setValue(QStringLiteral("5222"));
        // A different text replaces the old one, so the old caret position means nothing and the
        // caret goes behind the fourth digit.
        QCOMPARE(input->lineEdit()->cursorPosition(), 4);
        // Disabled: read-only and unfocusable; obscured text shows bullets.
        input->setEnabledFlag(false);
        input->setObscure(true);
        QVERIFY(input->lineEdit()->isReadOnly());
        QCOMPARE(input->lineEdit()->focusPolicy(), Qt::NoFocus);
        QTest::keyClick(input->lineEdit(), Qt::Key_Y);
        // Still the text from the typing test. This covers two things: the y was refused, and the
        // earlier setValue("5222") did not call the change handler, which would have stored
        // "5222".
        QCOMPARE(stored, QStringLiteral("axbc"));
        // Four characters in the field, four bullets (U+2022) on the screen.
        QCOMPARE(input->lineEdit()->displayText(), QString(4, QChar(0x2022)));
    }
    // A disabled password field is drawn as every other disabled field: the same ground inside,
    // light and dark (a style sheet once painted it white whatever its palette said).
    // A hint narrower than its column keeps every line it draws, inert or not: the column asked
    // its height at the column's width and cut the last line (and squeezed the checks above it).
    void hintInAWideColumnKeepsItsLines_data()
    {
        QTest::addColumn<bool>("inert");
        QTest::newRow("plain") << false;
        QTest::newRow("inert") << true;
    }
    // Puts a real hint in a column much wider than the hint may become, bare or wrapped as inert,
    // and compares the height it got with the height its text needs at the width it really has.
    void hintInAWideColumnKeepsItsLines()
    {
        QFETCH(bool, inert);
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        auto *box = new QWidget;
        auto *boxColumn = new QVBoxLayout(box);
        boxColumn->setContentsMargins(0, 0, 0, 0);
        QLabel *hint = makeKavSettingsHint(
            QStringLiteral("macOS uses APNs when the app is in the background; live sessions show in-app banners."),
            box);
        boxColumn->addWidget(hint);
        column->addWidget(inert ? kavSettingsInert(box, &window) : box);
        // The stretch takes the spare height of the window. Without it the hint could be given
        // extra room and pass even if it had asked for too little.
        column->addStretch(1);
        window.resize(900, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(hint->width() <= hint->maximumWidth());
        // The qualified name calls QLabel's own measurement even if the hint's class overrides
        // heightForWidth(), so the hint is held against its text and not against its own answer.
        const int needed = hint->QLabel::heightForWidth(hint->width());
        // Guards the sample text: if it fitted on one line, the height check below would hold
        // without testing anything about wrapping.
        QVERIFY2(needed > QFontMetrics(hint->font()).height() + hint->contentsMargins().top(),
                 "the sample must wrap at the hint's width");
        QVERIFY2(hint->height() >= needed, qPrintable(QStringLiteral("%1 < %2").arg(hint->height()).arg(needed)));
    }

    void disabledPasswordLooksLikeDisabledText_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void disabledPasswordLooksLikeDisabledText()
    {
        QFETCH(bool, dark);
        KavThemeController::instance().setDark(dark, false);
        // The theme controller is shared by the whole process, so the light theme is put back even
        // when a check below returns early.
        const auto restore = qScopeGuard([] { KavThemeController::instance().setDark(false, false); });
        QWidget host;
        auto *column = new QVBoxLayout(&host);
        auto *user = new KavSettingsTextInput(280);
        auto *password = new KavSettingsTextInput(280);
        password->setObscure(true);
        column->addWidget(user);
        column->addWidget(password);
        for (KavSettingsTextInput *input : {user, password})
            input->setEnabledFlag(false);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // Both fields are taken from one picture, so they are compared under the same theme and at
        // the same moment.
        const QImage picture = host.grab().toImage();
        const auto inside = [&](KavSettingsTextInput *input) {
            // Neither field was given a text, so the middle of the line edit shows its ground and
            // no letters. The point is in logical pixels and is multiplied by the picture's ratio
            // to find the pixel.
            const QPoint middle = input->lineEdit()->mapTo(&host, input->lineEdit()->rect().center());
            return picture.pixelColor(middle * picture.devicePixelRatio()).rgb();
        };
        QCOMPARE(inside(password), inside(user));
        // Equal fields alone could both be wrong in the same way, so one of them is also held
        // against the theme's colour for disabled inputs.
        QCOMPARE(inside(user), kav().inputDisabledBg.rgb());
    }

    // The wipe and restore-history dialogs' fields keep their text off the left border, as the
    // options' own fields do.
    void dialogFieldsKeepTheirTextOffTheBorder()
    {
        auto *wipe = new KavWipeAllConfirmDialog(UiLanguage::English);
        const KavRestoreHistoryDialog restore = makeKavRestoreHistoryDialog(UiLanguage::English);
        // Both dialogs go through the same measurement. The wipe dialog gives out its field
        // itself; the restore dialog comes as a pair of dialog and field.
        for (const auto &[dialog, field] : {std::pair<QWidget *, QLineEdit *>{wipe, wipe->field()},
                                            std::pair<QWidget *, QLineEdit *>{restore.dialog, restore.field}}) {
            // The dialogs have no parent, so each turn of the loop takes ownership of its dialog
            // and destroys it at the end of the turn.
            const std::unique_ptr<QWidget> owner(dialog);
            dialog->resize(420, dialog->sizeHint().height());
            dialog->show();
            QVERIFY(QTest::qWaitForWindowExposed(dialog));
            field->setText(QStringLiteral("WIPE"));
            field->setCursorPosition(0);
            // The first ink of the text, across its middle line, past the border's few pixels.
            const QImage picture = field->grab().toImage();
            const qreal ratio = picture.devicePixelRatio();
            const int y = int(field->height() / 2 * ratio);
            // Three logical pixels in, past the border and before the text, the pixel gives the
            // ground colour that the scan compares against.
            const QColor ground = picture.pixelColor(int(3 * ratio), y);
            int ink = -1;
            // Walks to the right in device pixels until the lightness differs clearly from the
            // ground, then converts back to logical pixels: at a ratio of 2, ink at pixel 28
            // counts as 14. If nothing is found the value stays -1, which fails the check below
            // too.
            for (int x = int(3 * ratio); x < picture.width() && ink < 0; ++x) {
                const QColor at = picture.pixelColor(x, y);
                if (qAbs(at.lightness() - ground.lightness()) > 60)
                    ink = int(x / ratio);
            }
            QVERIFY2(ink >= KavSettingsControlMetrics::kFieldPadH + 2, qPrintable(QString::number(ink)));
        }
    }

    // A stored value may be missing from the options, for instance a language the list does not
    // have. The select then shows the raw value instead of an empty field or some other option's
    // label.
    void selectShowsAMissingValueItself()
    {
        KavSettingsSelect select;
        select.setOptions({{QStringLiteral("system"), QStringLiteral("Match system")},
                           {QStringLiteral("en"), QStringLiteral("English")}});
        select.setValue(QStringLiteral("fr"));
        QCOMPARE(select.shownLabel(), QStringLiteral("fr"));
        QStringList chosen;
        select.setValue(QStringLiteral("en"));
        select.setOnChanged([&](const QString &value) { chosen << value; });
        select.choose(1);
        // Choosing the option that is already set still reports it, so a handler must cope with
        // being told the value it has.
        QCOMPARE(chosen, QStringList{QStringLiteral("en")});
        select.setEnabledFlag(false);
        select.toggle();
        // toggle() is called directly here, so the refusal lies in the select itself and does not
        // depend on clicks being blocked.
        QVERIFY(!select.isOpen());
    }

    // ---- administration gating --------------------------------------------------------------------

    void administrationGating()
    {
        static int token = 0;
        // The address of a static integer plays the service. It is handed around and compared but
        // must not be dereferenced, so no code reached from this test may call the service.
        auto *service = reinterpret_cast<XmppAdminService *>(&token);
        KavSettingsParts parts;
        // Only the users tab gets a view. The other administration tabs stay unregistered, which
        // the checks on the notice further down make use of.
        parts.tabs[KavSettingsTab::adminUsers] = [](QWidget *parent) { return new StandInAdminTab(parent); };

        // Not an administrator: four groups, twelve buttons, and the host refuses the tab.
        Rig plain(1280, false, parts);
        plain.open();
        QCOMPARE(plain.nav()->groupCount(), 4);
        QCOMPARE(plain.nav()->buttonCount(), 12);
        // Asks the shell directly, since a plain user has no button to click. The request is
        // dropped and the tab stays where it was.
        plain.shell->selectSettingsTab(KavSettingsTab::adminServer);
        QCOMPARE(int(plain.shell->options()->tab()), int(KavSettingsTab::connection));
        QVERIFY(!plain.pane->inputs().adminService);

        // The content host: no service, only the notice; the Host tab always its placeholder.
        KavSettingsTabContent content(parts);
        KavSettingsPaneInputs in;
        in.tab = KavSettingsTab::adminUsers;
        content.setInputs(in);
        QVERIFY(content.notice());
        QCOMPARE(content.notice()->text(), QStringLiteral("Admin service unavailable."));
        // No view is built while the service is missing: a registered factory is not enough, and
        // the notice stands in its place.
        QVERIFY(!content.view(KavSettingsTab::adminUsers));
        in.tab = KavSettingsTab::adminHost;
        // Tried without and with a service, since the host tab's text must not depend on it.
        for (XmppAdminService *given : {static_cast<XmppAdminService *>(nullptr), service}) {
            in.adminService = given;
            content.setInputs(in);
            QCOMPARE(content.notice()->text(),
                     QStringLiteral("Host metrics — read-only placeholder until VPS API exists."));
        }
        // With the service, the registered view, handed the service.
        in.tab = KavSettingsTab::adminUsers;
        content.setInputs(in);
        auto *made = dynamic_cast<StandInAdminTab *>(content.view(KavSettingsTab::adminUsers));
        QVERIFY(made);
        QCOMPARE(content.current(), static_cast<QWidget *>(made));
        // The view got the inputs when it was made, with no second setInputs() needed to deliver
        // the service.
        QCOMPARE(made->service, service);
        // A tab without a registered view shows the notice.
        in.tab = KavSettingsTab::adminOnline;
        content.setInputs(in);
        // The service is still set here, so this notice comes from the missing registration. The
        // text is the same as for a missing service.
        QCOMPARE(content.notice()->text(), QStringLiteral("Admin service unavailable."));

        // An administrator: five groups once the check lands.
        Rig admin(1280, true, parts);
        admin.open();
        // The check is a coroutine and its result shows up through the frame scheduler, which is
        // manual, so frames have to be pumped while waiting.
        QVERIFY(waitUntil([&] {
            KavFrameScheduler::instance().pump();
            return admin.shell->isAdmin();
        }));
        QCOMPARE(admin.nav()->groupCount(), 5);
        QCOMPARE(admin.nav()->buttonCount(), 17);
        // The tab that was refused to the plain user opens for the administrator; the helper
        // itself checks that the shell took it.
        admin.tab(KavSettingsTab::adminServer);
    }

    // ---- account tab -------------------------------------------------------------------------------

    void accountIdentity_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("initial");
        QTest::newRow("full") << "alice"
                              << "example.org"
                              << "alice"
                              << "alice@example.org"
                              << "A";
        QTest::newRow("no domain") << "bob"
                                   << ""
                                   << "bob"
                                   << "bob"
                                   << "B";
        // Without a user name the identity falls back to "me", and both the address and the
        // initial are built from that word. Without a domain, in the row above, the address has no
        // "@" at all.
        QTest::newRow("no user") << ""
                                 << "example.org"
                                 << "me"
                                 << "me@example.org"
                                 << "M";
    }
    void accountIdentity()
    {
        QFETCH(QString, user);
        QFETCH(QString, domain);
        QFETCH(QString, name);
        QFETCH(QString, address);
        QFETCH(QString, initial);
        const KavAccountIdentity identity = kavAccountIdentity(user, domain);
        QCOMPARE(identity.displayName, name);
        QCOMPARE(identity.address, address);
        QCOMPARE(identity.initial, initial);
    }

    void wipeWord_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("matches");
        const int en = int(UiLanguage::English), ru = int(UiLanguage::Russian), uk = int(UiLanguage::Ukrainian);
        // Case, surrounding white space and full-width letters are forgiven; a missing or added
        // letter and another language's word are not. Each language accepts its own word only.
        QTest::newRow("en exact") << en << "DELETE" << true;
        QTest::newRow("en lower") << en << "delete" << true;
        QTest::newRow("en spaced") << en << " Delete " << true;
        QTest::newRow("en full-width") << en << QString::fromUtf8("ＤＥＬＥＴＥ") << true;
        QTest::newRow("en letter missing") << en << "DELET" << false;
        QTest::newRow("en letter added") << en << "DELETES" << false;
        QTest::newRow("en given the Russian word") << en << QString::fromUtf8("удалить") << false;
        QTest::newRow("ru lower") << ru << QString::fromUtf8("удалить") << true;
        QTest::newRow("ru spaced capitals") << ru << QString::fromUtf8("  УДАЛИТЬ\t") << true;
        QTest::newRow("ru given English") << ru << "DELETE" << false;
        // Latin look-alikes are other letters.
        QTest::newRow("ru with Latin A") << ru << QString::fromUtf8("УДAЛИТЬ") << false;
        QTest::newRow("uk lower") << uk << QString::fromUtf8("видалити") << true;
        QTest::newRow("uk given Russian") << uk << QString::fromUtf8("удалить") << false;
        // И with a combining breve is Й, another letter.
        QTest::newRow("uk with a combining breve") << uk << QString::fromUtf8("ВИДАЛИ\u0306ТИ") << false;
        QTest::newRow("empty") << en << "" << false;
    }
    void wipeWord()
    {
        QFETCH(int, language);
        QFETCH(QString, typed);
        QFETCH(bool, matches);
        // The rule is tested as a plain function first and then through the dialog, so a
        // difference between the two shows which side is wrong.
        QCOMPARE(kavWipeWordMatches(typed, UiLanguage(language)), matches);
        // The dialog's button follows the same rule as the text is typed.
        KavWipeAllConfirmDialog dialog{UiLanguage(language)};
        dialog.field()->setText(typed);
        QCOMPARE(dialog.confirmButton()->isEnabled(), matches);
        dialog.field()->clear();
        // An emptied field closes the button again, also in the rows where it had been enabled by
        // the right word.
        QVERIFY(!dialog.confirmButton()->isEnabled());
    }

    void signOutAndWipeConfirmations()
    {
        Rig rig;
        rig.open();
        rig.tab(KavSettingsTab::account);
        // The account tab has no use for OK and Cancel, so the pane hides its footer there.
        QVERIFY(!rig.pane->footer()->isVisible());
        auto *account = dynamic_cast<KavAccountContent *>(rig.pane->content()->view(KavSettingsTab::account));
        QVERIFY(account);
        QCOMPARE(account->addressLabel()->text(), QStringLiteral("alice@example.org"));
        QCOMPARE(account->resourceInput()->lineEdit()->text(), QStringLiteral("varnel-desktop"));
        // The resource is shown but not for editing here, so the field stays out of the focus
        // order.
        QCOMPARE(account->resourceInput()->lineEdit()->focusPolicy(), Qt::NoFocus);

        // Gives null when the overlay is empty. A qobject_cast of null is null again, so the
        // checks below fail in an orderly way if a dialog did not open.
        const auto dialogOnTop = [&] { return rig.overlay->top() ? rig.overlay->top()->content() : nullptr; };
        // Escape, the barrier and Cancel all leave everything as it was.
        QTest::mouseClick(account->signOutButton(), Qt::LeftButton);
        QVERIFY(qobject_cast<KavSignOutConfirmDialog *>(dialogOnTop()));
        QVERIFY(rig.overlay->handleEscape());
        QTest::mouseClick(account->signOutButton(), Qt::LeftButton);
        // A point near the window's corner lies on the barrier, well outside the dialog in the
        // middle.
        QTest::mouseClick(rig.overlay, Qt::LeftButton, {}, QPoint(2, 2));
        QTest::mouseClick(account->signOutButton(), Qt::LeftButton);
        auto *signOut = qobject_cast<KavSignOutConfirmDialog *>(dialogOnTop());
        QVERIFY(signOut);
        QTest::mouseClick(signOut->cancelButton(), Qt::LeftButton);
        // Checked after all three ways of backing out, so a dialog left behind by any of them
        // would keep the depth above zero.
        QVERIFY(settle([&] { return rig.overlay->depth() == 0; }));
        QCOMPARE(rig.signOuts, 0);
        // Confirmed: the callback runs once.
        QTest::mouseClick(account->signOutButton(), Qt::LeftButton);
        signOut = qobject_cast<KavSignOutConfirmDialog *>(dialogOnTop());
        QTest::mouseClick(signOut->confirmButton(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return rig.signOuts == 1; }));

        // Wipe: nothing until the word is typed; then once.
        QTest::mouseClick(account->wipeButton(), Qt::LeftButton);
        auto *wipe = qobject_cast<KavWipeAllConfirmDialog *>(dialogOnTop());
        QVERIFY(wipe);
        // The field has the focus as soon as the dialog opens, so the word can be typed without a
        // click first.
        QVERIFY(wipe->field()->hasFocus());
        QTest::keyClicks(wipe->field(), QStringLiteral("delet"));
        // With "delet" the word is one letter short: neither Return nor a click on the button may
        // wipe, and the dialog has to stay open so that typing can go on.
        QTest::keyClick(wipe->field(), Qt::Key_Return);
        QTest::mouseClick(wipe->confirmButton(), Qt::LeftButton);
        QCOMPARE(rig.overlay->depth(), 1);
        // The last letter completes "delete". Small letters are enough, as in the word test above.
        QTest::keyClicks(wipe->field(), QStringLiteral("e"));
        QVERIFY(wipe->confirmButton()->isEnabled());
        QTest::mouseClick(wipe->confirmButton(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return rig.wipes == 1; }));
        // Still the single sign-out from before: wiping runs its own callback and not the sign-out
        // one as well.
        QCOMPARE(rig.signOuts, 1);
    }

    // Each confirmation as the program opens it on a window's overlay shows every line of its
    // message: the text block is at least as tall as its text needs at the width it was given.
    void confirmationsShowTheirWholeMessage_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<int>("windowWidth");
        const std::pair<const char *, UiLanguage> languages[] = {
            {"en", UiLanguage::English}, {"ru", UiLanguage::Russian}, {"uk", UiLanguage::Ukrainian}};
        for (const auto &[name, language] : languages) {
            // Three languages at four widths, twelve rows, and each row opens all five dialogs.
            // The narrow widths matter most: a message wraps onto more lines there and needs more
            // height.
            for (const int width : {1280, 600, 380, 300})
                QTest::addRow("%s at %d", name, width) << int(language) << width;
        }
    }
    void confirmationsShowTheirWholeMessage()
    {
        QFETCH(int, language);
        QFETCH(int, windowWidth);
        const auto l = UiLanguage(language);
        QWidget host;
        host.resize(windowWidth, 700);
        auto *overlay = new KavOverlay(&host);
        host.show();
        // The first three dialogs have functions that open them. The recovery code dialog is
        // wrapped in a route by hand, once with an empty code and once with a code, since the two
        // show different content.
        const std::function<KavRoute *()> openers[] = {
            [&] { return openSignOutConfirmDialog(overlay, l); }, [&] { return openWipeAllConfirmDialog(overlay, l); },
            [&] { return openKavRestoreHistoryDialog(overlay, l); },
            [&] {
                auto *route = new KavRoute(KavRouteKind::Dialog, makeKavRecoveryCodeDialog(QString(), l));
                overlay->push(route);
                return route;
            },
            [&] {
                auto *route =
                    new KavRoute(KavRouteKind::Dialog, makeKavRecoveryCodeDialog(QStringLiteral("ABCD-EFGH"), l));
                overlay->push(route);
                return route;
            }};
        for (const auto &open : openers) {
            KavRoute *route = open();
            QVERIFY(settle());
            auto *frame = qobject_cast<KavDialogFrame *>(route->content());
            QVERIFY(frame);
            const QWidget *text = frame->textBlock();
            // The text block's height is compared with what it needs at its actual width; asking
            // at another width would miss a last line that was cut off.
            QVERIFY2(
                text->height() >= text->heightForWidth(text->width()),
                qPrintable(
                    frame->title() +
                    QStringLiteral(": %1 px for %2").arg(text->height()).arg(text->heightForWidth(text->width()))));
            // The frame holds what its layout needs at the width it was given.
            QVERIFY(frame->height() >= frame->heightForWidth(frame->width()));
            // The dialog is closed and waited out, so the next one opens on an empty overlay and
            // its size is not affected by a dialog still leaving.
            route->finish();
            QVERIFY(settle([&] { return overlay->depth() == 0; }));
        }
    }

    // The confirmations' gallery pictures, laid out as the gallery lays out a scene: each dialog
    // shows its whole message at any width asked.
    void confirmationScenesShowTheWholeMessage_data()
    {
        QTest::addColumn<QString>("scene");
        QTest::addColumn<int>("width");
        for (const char *scene : {"options-sign-out", "options-wipe"}) {
            for (const int width : {960, 720, 480, 360})
                QTest::addRow("%s at %d", scene, width) << QString::fromLatin1(scene) << width;
        }
    }
    void confirmationScenesShowTheWholeMessage()
    {
        QFETCH(QString, scene);
        QFETCH(int, width);
        // A registry of its own with just the settings scenes, so nothing registered elsewhere can
        // change what is found.
        KavGalleryRegistry registry;
        registerSettingsScenes(registry);
        const KavGalleryScene *found = registry.find(scene);
        QVERIFY(found);
        std::unique_ptr<QWidget> widget(found->build({width, false}));
        // Polishing and activating the layout come before the height is asked for: until then
        // fonts and size hints may not be final, and the scene would get a height that does not
        // match its text.
        widget->ensurePolished();
        if (QLayout *layout = widget->layout())
            layout->activate();
        // A scene whose text wraps gives its height for the width asked; one that cannot do so is
        // sized by its hint.
        widget->resize(width,
                       widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height());
        widget->show();
        QVERIFY(settle());
        const QList<KavDialogFrame *> frames = widget->findChildren<KavDialogFrame *>();
        // Without this an empty scene would pass, since the loop below would have nothing to
        // check.
        QVERIFY(!frames.isEmpty());
        for (const KavDialogFrame *frame : frames) {
            const QWidget *text = frame->textBlock();
            QVERIFY2(
                text->height() >= text->heightForWidth(text->width()),
                qPrintable(
                    frame->title() +
                    QStringLiteral(": %1 px for %2").arg(text->height()).arg(text->heightForWidth(text->width()))));
            QVERIFY(widget->rect().contains(frame->geometry()));
        }
    }

    // ---- encryption tab ------------------------------------------------------------------------------

    void encryptionTabRunsItsTasks()
    {
        QStringList ran;
        QList<QWidget *> tabs;
        // Makes a callback that notes its name and the language it was called with. The name is
        // copied into it, because the callback is called long after this lambda has returned.
        const auto record = [&](const QString &name) {
            return [&ran, &tabs, name](QWidget *tab, UiLanguage language) {
                ran << name + QLatin1Char(':') + QString::number(int(language));
                tabs << tab;
            };
        };
        KavSettingsParts parts;
        // The tasks are filled by position: recovery code, device link, history restore. Swapping
        // two of them would show in the order of the names recorded below.
        parts.encryption = {record(QStringLiteral("recovery")), record(QStringLiteral("link")),
                            record(QStringLiteral("restore"))};
        Rig rig(1280, false, parts);
        rig.open();
        rig.tab(KavSettingsTab::encryption);
        for (const QString &label : {QStringLiteral("Manage recovery code…"), QStringLiteral("Link a device…"),
                                     QStringLiteral("Restore history…")}) {
            auto *button = rig.find<KavOptionsOutlineButton>(label);
            QVERIFY2(button, qPrintable(label));
            QTest::mouseClick(button, Qt::LeftButton);
        }
        // The number after the colon is the language's value, 0 for English. The exact list shows
        // that each button ran its own task, once, in the order clicked.
        QCOMPARE(ran,
                 (QStringList{QStringLiteral("recovery:0"), QStringLiteral("link:0"), QStringLiteral("restore:0")}));
        // The task is handed the tab's own widget, from which it can find the window to open its
        // dialog on.
        QCOMPARE(tabs.first(), rig.pane->content()->current());
    }
    // The line that says the history backups stopped shows only while the server refuses them,
    // in the window's language.
    void encryptionTabSaysWhenBackupsStopped_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("opening");
        QTest::newRow("English") << "en"
                                 << "History backups have stopped: the server refuses a backup of 5 MB.";
        QTest::newRow("Russian")
            << "ru"
            << "Резервное копирование истории остановлено: сервер не принимает копию размером 5 МБ.";
        QTest::newRow("Ukrainian") << "uk"
                                   << "Резервне копіювання історії зупинено: сервер не приймає копію розміром 5 МБ.";
    }
    void encryptionTabSaysWhenBackupsStopped()
    {
        QFETCH(QString, language);
        QFETCH(QString, opening);
        // Declared before the rig, so it is destroyed after the tab that holds a pointer to it.
        E2eBackupStateNotifier state;
        KavSettingsParts parts;
        parts.encryption.backupState = &state;
        Rig rig(1280, false, parts);
        // The language changes after the shell is built, through the same signal the program uses,
        // so the line has to follow the window and not a language fixed at construction.
        rig.settings.setLanguagePref(language);
        rig.open();
        rig.tab(KavSettingsTab::encryption);
        auto *line = rig.pane->content()->current()->findChild<QLabel *>(QStringLiteral("backupRefused"));
        QVERIFY(line);
        // isHidden() asks about the line's own flag. isVisible() would also be false because of a
        // hidden parent and would say less.
        QVERIFY(line->isHidden());

        // A backup of 4000001 bytes is reported as 5 MB: in megabytes of a million bytes that is
        // just over 4, and the size is rounded up. Rounding to the nearest would say 4 MB, which
        // would read like a size within the limit in the refusal.
        state.set(E2eBackupRefusal{QStringLiteral("A backup holds at most 4000000 bytes"), 4000001});
        QVERIFY(!line->isHidden());
        QVERIFY2(line->text().startsWith(opening), qPrintable(line->text()));
        // The accessible name is set with the text, so a screen reader gets the same sentence in
        // the same language.
        QCOMPARE(line->accessibleName(), line->text());

        // A backup stored again.
        state.set(std::nullopt);
        QVERIFY(line->isHidden());
    }
    // In a narrow window the tab's three buttons go onto further lines instead of past its edge.
    void encryptionTabButtonsStayInside_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("oneLine");
        QTest::newRow("wide: one line") << 1280 << true;
        QTest::newRow("narrow window") << 520 << false;
        QTest::newRow("narrowest") << 360 << false;
    }
    void encryptionTabButtonsStayInside()
    {
        QFETCH(int, width);
        QFETCH(bool, oneLine);
        Rig rig;
        rig.open();
        rig.tab(KavSettingsTab::encryption);
        // The tab is opened at the full width first and the window narrowed afterwards, so the
        // buttons have to move when the space shrinks and not just when the tab is made.
        rig.window->resize(width, 800);
        QVERIFY(settle());
        QWidget *tab = rig.pane->content()->current();
        QSet<int> lines;
        for (const QString &label : {QStringLiteral("Manage recovery code…"), QStringLiteral("Link a device…"),
                                     QStringLiteral("Restore history…")}) {
            auto *button = rig.find<KavOptionsOutlineButton>(label);
            QVERIFY2(button, qPrintable(label));
            // The button's rectangle in the tab's coordinates, since the button may sit in a
            // nested container with an origin of its own.
            const QRect at(button->mapTo(tab, QPoint(0, 0)), button->size());
            QVERIFY2(tab->rect().contains(at), qPrintable(label));
            // The buttons keep their natural width. Squeezing them would keep them inside as well,
            // but would cut their labels.
            QCOMPARE(button->width(), button->sizeHint().width());
            lines.insert(at.top());
        }
        // Buttons on one line share their top edge, so the number of different tops is the number
        // of lines. The narrow rows ask for more than one line and leave open how many.
        QCOMPARE(lines.size() == 1, oneLine);
    }
    void recoveryCodeDialog()
    {
        std::unique_ptr<KavDialogFrame> withPhrase(
            makeKavRecoveryCodeDialog(QStringLiteral("ABCD-EFGH"), UiLanguage::English));
        QCOMPARE(withPhrase->title(), QStringLiteral("Manage recovery code…"));
        auto *code = withPhrase->findChild<QLabel *>(QStringLiteral("recoveryCode"));
        QVERIFY(code);
        QCOMPARE(code->text(), QStringLiteral("ABCD-EFGH"));
        // The code can be marked with the mouse, so it can be copied and need not be typed off the
        // screen.
        QVERIFY(code->textInteractionFlags() & Qt::TextSelectableByMouse);
        // QFontInfo describes the font actually in use after matching, where QFont would just
        // repeat what was requested.
        QCOMPARE(QFontInfo(code->font()).fixedPitch(), true);
        // An empty code stands for a linked device, which has no code to show: the label is left
        // out and the message says so instead.
        std::unique_ptr<KavDialogFrame> linked(makeKavRecoveryCodeDialog(QString(), UiLanguage::Russian));
        QVERIFY(!linked->findChild<QLabel *>(QStringLiteral("recoveryCode")));
        QVERIFY(linked->message().startsWith(QStringLiteral("Это устройство привязано")));
    }
    void restoreDialogTrimsTheCode()
    {
        QWidget host;
        host.resize(600, 400);
        auto *overlay = new KavOverlay(&host);
        host.show();
        KavRoute *route = openKavRestoreHistoryDialog(overlay, UiLanguage::English);
        QVariant result;
        // The dialog's answer arrives as the value of the route's closed signal, so the connection
        // has to stand before OK is clicked.
        QObject::connect(route, &KavRoute::closed, [&](const QVariant &value) { result = value; });
        auto *field = route->content()->findChild<QLineEdit *>();
        QCOMPARE(field->placeholderText(), QStringLiteral("ABCD-EFGH-…"));
        field->setText(QStringLiteral("  ABCD-EFGH  "));
        for (auto *button : route->content()->findChildren<KavSettingsButton *>()) {
            if (button->text() == QLatin1String("OK"))
                QTest::mouseClick(button, Qt::LeftButton);
        }
        // The spaces around the code are gone. There is no waiting before this line: the click
        // closes the route and delivers the value before it returns.
        QCOMPARE(result.toString(), QStringLiteral("ABCD-EFGH"));
    }

    // ---- how the controls ease -----------------------------------------------------------------

    // The tab list's buttons ease their background over 200 ms, a frame's border, fill and focus
    // ring over 120 ms; under reduced motion every change lands at once.
    void controlsEaseTheirChanges_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("duration");
        QTest::addColumn<bool>("reduced");
        const std::pair<const char *, int> changes[] = {{"tab hover", 200},
                                                        {"tab selection", 200},
                                                        {"select focus", 120},
                                                        {"input focus", 120},
                                                        {"input disabled", 120}};
        for (const bool reduced : {false, true}) {
            // Five changes, each with and without reduced motion, make ten rows; the duration is
            // the time the change has to take when motion is on.
            for (const auto &[change, duration] : changes)
                QTest::addRow("%s%s", change, reduced ? ", reduced motion" : "")
                    << QString::fromLatin1(change) << duration << reduced;
        }
    }
    void controlsEaseTheirChanges()
    {
        QFETCH(QString, change);
        QFETCH(int, duration);
        QFETCH(bool, reduced);
        // Overrides what the environment asks for, for the whole process. The guard clears the
        // override again even if a check returns early.
        KavMotion::setReduced(reduced);
        const auto restore = qScopeGuard([] { KavMotion::setReduced(std::nullopt); });
        Rig rig;
        rig.open();
        // A select and a field of the test's own, laid over the rig's window, so their focus can
        // be moved without going through a tab. Declared after the rig, the holder is destroyed
        // first and takes itself out of the window.
        QWidget controls(rig.window.get());
        auto *column = new QVBoxLayout(&controls);
        auto *select = new KavSettingsSelect(&controls);
        select->setOptions({{QStringLiteral("a"), QStringLiteral("A")}});
        auto *input = new KavSettingsTextInput(200, &controls);
        column->addWidget(select);
        column->addWidget(input);
        controls.setGeometry(0, 0, 300, 100);
        controls.show();
        rig.window->activateWindow();
        // Focus is given to widgets in the active window only, so the two focus rows would see no
        // change without this.
        QVERIFY(QTest::qWaitForWindowActive(rig.window.get()));
        KavSettingsTabButton *tab = rig.nav()->button(KavSettingsTab::privacy);
        QVERIFY(!tab->isSelected());

        std::function<qreal()> fraction;
        std::function<void()> act;
        if (change == QLatin1String("tab hover")) {
            fraction = [tab] { return tab->overFraction(); };
            act = [tab] {
                const QPointF at(tab->rect().center());
                // The enter event is built and sent by hand, so the hover does not depend on where
                // the real pointer is.
                QEnterEvent enter(at, at, tab->mapToGlobal(at));
                QApplication::sendEvent(tab, &enter);
            };
        } else if (change == QLatin1String("tab selection")) {
            fraction = [tab] { return tab->selectedFraction(); };
            act = [&rig] { rig.tab(KavSettingsTab::privacy); };
        } else if (change == QLatin1String("select focus")) {
            fraction = [select] { return select->look().focusFraction(); };
            act = [select] { select->setFocus(); };
        } else if (change == QLatin1String("input focus")) {
            fraction = [input] { return input->look().focusFraction(); };
            act = [input] { input->lineEdit()->setFocus(); };
        } else {
            // Turned round, because the field starts out enabled: this way all five changes run
            // from 0 to 1 and share the checks below.
            fraction = [input] { return 1 - input->look().enabledFraction(); };
            act = [input] { input->setEnabledFlag(false); };
        }
        QCOMPARE(fraction(), 0.0);
        act();
        if (!reduced) {
            // Right after the change nothing has moved yet, as the clock stands still; a jump at
            // the start would show here.
            QCOMPARE(fraction(), 0.0);
            clock_.advance(duration / 2);
            QVERIFY2(fraction() > 0.1 && fraction() < 0.9, qPrintable(QString::number(fraction())));
            // Together with the half before, this stops one millisecond short of the end: 100 and
            // then 99 for 200 ms, 60 and then 59 for 120 ms. The fraction must still be below 1
            // there and reach it with the last millisecond.
            clock_.advance(duration - duration / 2 - 1);
            QVERIFY(fraction() < 1);
            clock_.advance(1);
        }
        // Under reduced motion this is reached without the clock moving at all.
        QCOMPARE(fraction(), 1.0);
        // The tab selected before lets go of its fill the same way.
        if (change == QLatin1String("tab selection"))
            QCOMPARE(rig.nav()->button(KavSettingsTab::connection)->selectedFraction(), 0.0);
    }

    // ---- the single-pane stack -----------------------------------------------------------------

    void singlePaneStackSlides()
    {
        // The legs themselves: motion on whatever the environment asks.
        KavMotion::setReduced(false);
        const auto restore = qScopeGuard([] { KavMotion::setReduced(std::nullopt); });
        Rig rig(600);
        rig.open();
        KavPhoneSettingsStack *stack = rig.shell->settingsStack();
        QVERIFY(stack && stack->isVisible());
        // The tab list first, in the roster column.
        QVERIFY(!rig.shell->options()->detailOpen());
        // The stack's value runs from 0, with the list alone, to 1, with the pane fully in.
        QCOMPARE(stack->value(), 0.0);
        QVERIFY(!rig.pane->isVisible());
        QVERIFY(rig.nav()->isVisible());
        QVERIFY(rig.pane->inputs().singlePane);

        // A tab opens the pane: 200 ms in, the list 30 % to the left behind the scrim.
        rig.tab(KavSettingsTab::calls);
        QVERIFY(rig.shell->options()->detailOpen());
        QVERIFY(rig.pane->isVisible() && stack->scrim()->isVisible());
        clock_.advance(100);
        // Halfway through the 200 ms the value is near the middle; the exact figure is left to the
        // test of the curves.
        QVERIFY(stack->value() > 0.4 && stack->value() < 0.6);
        clock_.advance(100);
        QCOMPARE(stack->value(), 1.0);
        QCOMPARE(rig.pane->geometry().left(), 0);
        // At rest behind the pane the list stands 30 % of the stack's width to the left: at a
        // width of 600 that is -180.
        QCOMPARE(stack->roster()->geometry().left(), -qRound(0.3 * stack->width()));
        QVERIFY(rig.pane->backButton()->isVisible());

        // Back: 170 ms out, and the list takes the pointer again.
        QTest::mouseClick(rig.pane->backButton(), Qt::LeftButton);
        // The back button clears the flag at once and the slide follows it. The scrim, further
        // down, does it the other way round.
        QVERIFY(!rig.shell->options()->detailOpen());
        clock_.advance(85);
        QVERIFY(stack->value() > 0.4 && stack->value() < 0.6);
        clock_.advance(85);
        QCOMPARE(stack->value(), 0.0);
        QVERIFY(!rig.pane->isVisible() && !stack->scrim()->isVisible());
        QCOMPARE(stack->roster()->geometry().left(), 0);

        // The scrim while the pane comes in: it turns back from where it is, and only then is
        // the flag cleared.
        rig.tab(KavSettingsTab::privacy);
        clock_.advance(100);
        // Remembered to show that the slide turns back from where it was and does not first run on
        // to 1 or jump to it.
        const qreal turned = stack->value();
        // The left edge: the pane covers the rest by now.
        rig.pointAt(stack->scrim(), QPoint(4, stack->height() / 2));
        QVERIFY(rig.shell->options()->detailOpen());
        clock_.advance(60);
        QVERIFY(stack->value() < turned);
        QVERIFY(rig.shell->options()->detailOpen());
        // More than a whole way out takes, so the slide has ended wherever it turned; the flag
        // goes down with that end.
        clock_.advance(200);
        QCOMPARE(stack->value(), 0.0);
        QVERIFY(!rig.shell->options()->detailOpen());
        // Leaving for another view gives the list back to the chat layout.
        QTest::mouseClick(rig.shell->rail()->button(KavShellView::messages), Qt::LeftButton);
        QVERIFY(!stack->isVisible());
        QVERIFY(rig.shell->rosterPanel()->isVisible());
    }
    // The layers follow their curves: the pane and the list on the standard easing, the scrim on
    // an ease-out; a leg turned back partway takes its share of the other leg's time.
    void singlePaneStackFollowsItsCurves()
    {
        KavMotion::setReduced(false);
        const auto restore = qScopeGuard([] { KavMotion::setReduced(std::nullopt); });
        Rig rig(600);
        rig.open();
        KavPhoneSettingsStack *stack = rig.shell->settingsStack();
        rig.tab(KavSettingsTab::calls);
        QCOMPARE(stack->scrimOpacity(), 0.0);
        clock_.advance(100);
        // The value itself runs evenly with time, so half the time is exactly 0.5. The curves are
        // applied by each layer to this value.
        QCOMPARE(stack->value(), 0.5);
        const qreal slid = KavCurves::standard().valueForProgress(0.5);
        const int width = stack->width();
        // The pane starts at the stack's right edge and ends at 0, while the list moves 30 % of
        // the width the other way. Both use the same eased value, so they keep in step.
        QCOMPARE(rig.pane->geometry().left(), int(std::lround((1 - slid) * width)));
        QCOMPARE(stack->roster()->geometry().left(), int(std::lround(-0.3 * slid * width)));
        QCOMPARE(stack->scrimOpacity(), KavCurves::easeOut().valueForProgress(0.5));

        // Escape halfway in: back out over half of 170 ms.
        QTest::keyClick(rig.pane, Qt::Key_Escape);
        // Escape works like the back button: the flag is cleared at once, before the slide out
        // begins.
        QVERIFY(!rig.shell->options()->detailOpen());
        // Half of the way is left, so the slide out takes half of 170 ms, which is 85. After 84 ms
        // there is still something to see, and the next millisecond finishes it.
        clock_.advance(84);
        QVERIFY(stack->value() > 0);
        QVERIFY(stack->scrim()->isVisible());
        clock_.advance(1);
        QCOMPARE(stack->value(), 0.0);
        QCOMPARE(stack->scrimOpacity(), 0.0);
        QVERIFY(!stack->scrim()->isVisible());
        QCOMPARE(stack->roster()->geometry().left(), 0);

        // Reduced motion asked for between two movements holds for the next one.
        KavMotion::setReduced(true);
        rig.tab(KavSettingsTab::privacy);
        // No clock step in between: the pane and the scrim are in place as soon as the tab is
        // clicked.
        QCOMPARE(stack->value(), 1.0);
        QCOMPARE(stack->scrimOpacity(), 1.0);
    }
    void singlePaneStackUnderReducedMotion()
    {
        KavMotion::setReduced(true);
        Rig rig(600);
        rig.open();
        KavPhoneSettingsStack *stack = rig.shell->settingsStack();
        rig.tab(KavSettingsTab::calls);
        QCOMPARE(stack->value(), 1.0);
        QTest::keyClick(rig.pane, Qt::Key_Escape);
        QVERIFY(!rig.shell->options()->detailOpen());
        QCOMPARE(stack->value(), 0.0);
        // With one pane, Escape leads back to the tab list and the options stay open. In the wide
        // window the same key closes them.
        QCOMPARE(rig.shell->view(), KavShellView::settings);
        KavMotion::setReduced(std::nullopt);
        // A stack first given an open pane shows it without sliding.
        KavPhoneSettingsStack fresh;
        // The stack's first state is set, not animated. The override was cleared just before, so
        // this does not lean on reduced motion being forced.
        fresh.setDetailOpen(true);
        QCOMPARE(fresh.value(), 1.0);
    }
};

QTEST_MAIN(TestSettings)
#include "test_settings.moc"
