// The options window as the shell hosts it, over a stand-in pane: the draft and the committed
// record through opening, editing, leaving, saving and cancelling; the tab rules in both
// layouts; the calls flags that set the call preferences on Save; live settings changed by other
// roads while the window is open; and the demo-chrome preference in ui_prefs.json, which the
// record follows.
#include "support/ui_test_font.h"
#include "support/wait.h"

#include "sorvo/async/detached.h"
#include "varnel/calls/call_state.h"
#include "varnel/store/app_settings.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"
#include "varnel/ui/shell/kav_rail.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace varnel;
using namespace varnel::ui;
using varnel::calls::CallPrefsData;
using varnel::test::settle;
using varnel::test::waitUntil;

namespace {

// "p2p=off", "lowData=on", "native=off": the record with that calls flag.
KavSettingsValues withCallFlag(KavSettingsValues values, const QString &flag)
{
    // The text before the first "=" is the flag's name and the text after it the value, and any
    // value other than "on" counts as off. "p2p=off" gives name "p2p" and `on` false. An unknown
    // name ends the run through qFatal, so a misspelt step in a table cannot pass as an edit that
    // did nothing.
    const QString name = flag.section(QLatin1Char('='), 0, 0);
    const bool on = flag.section(QLatin1Char('='), 1) == QLatin1String("on");
    if (name == QLatin1String("p2p"))
        values.callsP2p = on;
    else if (name == QLatin1String("lowData"))
        values.callsLowData = on;
    else if (name == QLatin1String("native"))
        values.callsNative = on;
    else
        qFatal("unknown calls flag %s", qPrintable(flag));
    // `values` came in by value, so the record the caller passed, usually the pane's current
    // inputs, is unchanged and only the returned copy carries the flag.
    return values;
}

// The call preferences as "p2p lowData native", each on or off.
QString callPrefsText(const AppSettings &settings)
{
    // The order of the three words is fixed, because the test tables compare the whole text: "off
    // off on" is peer-to-peer refused, low data off, native on.
    const CallPrefsData prefs = settings.callPrefs();
    const auto onOff = [](bool flag) { return flag ? QStringLiteral("on") : QStringLiteral("off"); };
    return onOff(prefs.allowP2p) + QLatin1Char(' ') + onOff(prefs.lowData) + QLatin1Char(' ') + onOff(prefs.native);
}

// The options pane reduced to what the shell gives it.
class StandInPane final : public QWidget, public KavSettingsPaneView {
public:
    // The last inputs the shell handed over. Tests read the shown values here and call the
    // callbacks in it, as a person's clicks in a full pane would.
    KavSettingsPaneInputs inputs;
    explicit StandInPane(QWidget *parent) : QWidget(parent) {}
    QWidget *widget() override { return this; }
    // Each call replaces the whole set, callbacks included, so a test must read `inputs` again
    // after a step, or hold a reference to it, to see the new values.
    void setInputs(const KavSettingsPaneInputs &next) override { inputs = next; }
};

// Answers yes to the administrator check without a server. The answer still comes through a
// coroutine task, so a test has to wait until the shell has taken it in before it asks for an
// administration tab.
class AlwaysAdmin final : public ShellAdmin {
public:
    using ShellAdmin::ShellAdmin;
    QCoro::Task<bool> checkIsAdmin() override { co_return true; }
    QCoro::Task<int> pendingInviteRequests() override { co_return 0; }
};

// One shell with everything it is given, and the step language of the tables. The shell holds
// pointers to `source` and `settings`, so both are declared before it and destroyed after it. The
// callbacks capture `this`, so a rig has to stay where it was built.
struct Rig {
    StateSource<ChatState> source{ChatState()};
    // The profile's settings: kept in `dataDir` when one is given (loaded as the rig starts),
    // else in memory; English in force.
    AppSettings settings;
    std::unique_ptr<AdaptiveChatShell> shell;
    // Null until the shell calls the factory set in the constructor. The widget is created with
    // the parent the shell passes, so Qt's parent ownership deletes it and the rig only looks at
    // it.
    StandInPane *pane = nullptr;
    // Each language the settings put in force.
    QStringList languages;
    QList<ChatEvent> events;

    explicit Rig(int width = 1280, const QString &dataDir = QString(), bool admin = false) : settings(dataDir)
    {
        // With no directory, "en" is set here, before the signal below is connected, so that it
        // does not turn up in `languages`. With a directory the stored values are loaded by a
        // detached task that may still be running when the constructor returns, so tests that need
        // them settle first.
        if (dataDir.isEmpty())
            settings.setLanguagePref(QStringLiteral("en"));
        else
            sorvo::runDetached(settings.load(), QStringLiteral("[test] settings load"));
        QObject::connect(&settings, &AppSettings::languagePrefChanged,
                         [this](const QString &pref) { languages << pref; });
        AdaptiveChatShellInputs inputs;
        inputs.state = &source;
        inputs.dataDir = dataDir;
        inputs.settings = &settings;
        inputs.dispatch = [this](ChatEvent event) { events.append(std::move(event)); };
        inputs.closeChat = [] {};
        // The address carries a resource on purpose: paneInputs() expects "alice" and
        // "example.org" from it, with "/desk" in neither part.
        inputs.feedback.accountJid = QStringLiteral("alice@example.org/desk");
        // Without this factory the shell has no administrator service, which is what the rows that
        // refuse an administration tab and the null check in paneInputs() rely on.
        if (admin)
            inputs.makeAdmin = [](QObject *parent) -> ShellAdmin * { return new AlwaysAdmin(parent); };
        AdaptiveChatShellParts parts;
        parts.makeSettingsPane = [this](QWidget *parent) {
            pane = new StandInPane(parent);
            return pane;
        };
        shell = std::make_unique<AdaptiveChatShell>(inputs, parts);
        // The width chooses the layout: 1280 gives the tab list and the pane side by side, 700
        // gives one of them at a time.
        shell->resize(width, 800);
        shell->show();
    }

    void step(const QString &token)
    {
        // "calls" opens the calls view, while "calls:p2p=off" edits the draft. Edits start from
        // the values the pane shows now, so successive edits add up as long as the shell has
        // pushed the previous one back. The numbers given to mid() are the prefix lengths, 5 for
        // "edit:" and 6 for "calls:". "back" needs the one-pane layout, since the shell sets
        // onBack only there.
        if (token == QLatin1String("open"))
            shell->go(KavShellView::settings);
        else if (token == QLatin1String("leave"))
            shell->go(KavShellView::messages);
        else if (token == QLatin1String("calls"))
            shell->go(KavShellView::calls);
        else if (token.startsWith(QLatin1String("edit:")))
            pane->inputs.onChanged(pane->inputs.values.withLanguagePref(token.mid(5)));
        else if (token.startsWith(QLatin1String("calls:")))
            pane->inputs.onChanged(withCallFlag(pane->inputs.values, token.mid(6)));
        else if (token == QLatin1String("elsewhere:lowData=on"))
            settings.setCallPrefs(settings.callPrefs().withLowData(true));
        else if (token == QLatin1String("save"))
            pane->inputs.onSave();
        else if (token == QLatin1String("cancel"))
            pane->inputs.onCancel();
        else if (token == QLatin1String("back"))
            pane->inputs.onBack();
        else if (token == QLatin1String("tab:privacy"))
            shell->selectSettingsTab(KavSettingsTab::privacy);
        else if (token == QLatin1String("tab:adminUsers"))
            shell->selectSettingsTab(KavSettingsTab::adminUsers);
        else if (token == QLatin1String("palette-chat"))
            shell->openPaletteChat(QStringLiteral("bob@example.org"), false);
        else if (token == QLatin1String("invite"))
            shell->openInvite();
        else
            qFatal("unknown step %s", qPrintable(token));
    }
};

// Gives an empty object when the file is missing or is not a JSON object. A key looked up in that
// is undefined, which equals neither true nor false, so the waits below keep polling until the
// shell has written a real value.
QJsonObject prefsFile(const QString &dir)
{
    QFile file(dir + QStringLiteral("/ui_prefs.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Replaces what the file held. The QFile closes and flushes when the function returns, so a rig
// built afterwards reads the full text. False means that the file could not be opened or took
// fewer bytes than given.
bool writePrefs(const QString &dir, const QByteArray &json)
{
    QFile file(dir + QStringLiteral("/ui_prefs.json"));
    return file.open(QIODevice::WriteOnly) && file.write(json) == json.size();
}

} // namespace

// Qt Test runs each slot once per row of the `_data` slot with the same name. Every run builds its
// own Rig, so drafts, settings and views do not carry over; what the runs share is the manual
// clock and the frame scheduler.
class TestShellOptions : public QObject {
    Q_OBJECT

    KavManualAnimationClock clock_;

private slots:
    // Runs once before the other slots. With a manual clock and a manual scheduler, animations and
    // frames do not move on real time, so results do not depend on the machine's speed.
    void initTestCase()
    {
        varnel::test::loadTestFont();
        KavAnimationClock::install(&clock_);
        KavFrameScheduler::instance().setManual(true);
    }
    // `clock_` is a member of this object, so the installed pointer is taken back before the
    // object goes away.
    void cleanupTestCase() { KavAnimationClock::install(nullptr); }

    // Enum values are stored as int, so Qt Test can keep and compare them without their types
    // being registered; a failure therefore prints numbers.
    void draftAndCommit_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("admin");
        QTest::addColumn<QString>("steps");
        QTest::addColumn<int>("view");
        QTest::addColumn<QString>("draft"); // the draft's language, "-" without a draft
        QTest::addColumn<QString>("committed");
        QTest::addColumn<int>("tab");
        // Whether the pane itself is open rather than the tab list alone. Side by side it is true
        // as soon as the window opens and false again after Save or Cancel.
        QTest::addColumn<bool>("detail");
        QTest::addColumn<QString>("languages"); // put in force in the settings
        const int settings = int(KavShellView::settings);
        const int messages = int(KavShellView::messages);
        const int connection = int(KavSettingsTab::connection);
        const int privacy = int(KavSettingsTab::privacy);
        const int users = int(KavSettingsTab::adminUsers);
        QTest::newRow("opening drafts the committed record") << 1280 << false << "open" << settings << "en"
                                                             << "en" << connection << true << "";
        QTest::newRow("leaving through the rail keeps the edits")
            << 1280 << false << "open edit:ru calls open" << settings << "ru"
            << "en" << connection << true << "";
        // Cancel also resets the tab: privacy was picked, yet connection is expected afterwards.
        // Going to the calls view and back first shows that the draft was still there to be
        // dropped.
        QTest::newRow("cancel drops them")
            << 1280 << false << "open tab:privacy edit:ru calls open cancel" << messages << "-"
            << "en" << connection << false << "";
        QTest::newRow("save commits and puts the language in force")
            << 1280 << false << "open edit:ru save" << messages << "-"
            << "ru" << connection << false << "ru";
        // The draft equals the committed record, so Save has no language to change and the
        // settings send no signal: the last column stays empty.
        QTest::newRow("save without edits leaves the language as it is")
            << 1280 << false << "open save" << messages << "-"
            << "en" << connection << false << "";
        // The second "open" must start from "uk", not from the "en" the rig began with. "uk" is
        // listed once, so opening again does not put it in force a second time.
        QTest::newRow("the committed record is the next draft")
            << 1280 << false << "open edit:uk save open" << settings << "uk"
            << "uk" << connection << true << "uk";
        QTest::newRow("the tab stays across a visit elsewhere")
            << 1280 << false << "open tab:privacy leave open" << settings << "en"
            << "en" << privacy << true << "";
        // The request is ignored, not answered with an error: the view stays on the options and
        // the tab stays where it was.
        QTest::newRow("an administration tab is refused to others")
            << 1280 << false << "open tab:adminUsers" << settings << "en"
            << "en" << connection << true << "";
        QTest::newRow("and taken by an administrator") << 1280 << true << "open tab:adminUsers" << settings << "en"
                                                       << "en" << users << true << "";
        // Opening a chat from the palette changes the view but does not count as Cancel: the draft
        // is still "ru", the tab still privacy and the pane still open behind the messages. The
        // next row returns to it.
        QTest::newRow("a palette chat keeps the draft for the return")
            << 1280 << false << "open tab:privacy edit:ru palette-chat" << messages << "ru"
            << "en" << privacy << true << "";
        QTest::newRow("and the return shows it")
            << 1280 << false << "open tab:privacy edit:ru palette-chat open" << settings << "ru"
            << "en" << privacy << true << "";
        // The Users tab is an administration tab, which selecting as a plain user does not reach,
        // but the invite leads there without the administrator answer. The "ru" draft made before
        // leaving survives this road too.
        QTest::newRow("the invite opens the Users tab with the draft")
            << 1280 << false << "open edit:ru leave invite" << settings << "ru"
            << "en" << users << true << "";
        QTest::newRow("one pane: the tab list first") << 700 << false << "open" << settings << "en"
                                                      << "en" << connection << false << "";
        QTest::newRow("one pane: picking a tab opens the pane")
            << 700 << false << "open tab:privacy" << settings << "en"
            << "en" << privacy << true << "";
        // Back closes only the pane. The tab remains privacy, so the list can mark it, and the
        // draft remains "ru".
        QTest::newRow("one pane: back returns to the list and keeps the draft")
            << 700 << false << "open edit:ru tab:privacy back" << settings << "ru"
            << "en" << privacy << false << "";
        QTest::newRow("one pane: the invite shows the pane") << 700 << false << "invite" << settings << "en"
                                                             << "en" << users << true << "";
    }
    void draftAndCommit()
    {
        QFETCH(int, width);
        QFETCH(bool, admin);
        QFETCH(QString, steps);
        QFETCH(int, view);
        QFETCH(QString, draft);
        QFETCH(QString, committed);
        QFETCH(int, tab);
        QFETCH(bool, detail);
        QFETCH(QString, languages);
        Rig rig(width, QString(), admin);
        // The administrator answer arrives asynchronously, and a tab step taken before it would be
        // refused like anyone else's. Frames are manual, so one is pumped by hand before waiting.
        if (admin) {
            KavFrameScheduler::instance().pump();
            QVERIFY(settle([&] { return rig.shell->isAdmin(); }));
        }
        // Steps are separated by single spaces, so no token may contain one.
        for (const QString &step : steps.split(QLatin1Char(' ')))
            rig.step(step);

        QCOMPARE(int(rig.shell->view()), view);
        const ShellOptionsHost *host = rig.shell->options();
        // "-" stands for no draft at all, which keeps that case apart from a draft whose language
        // is an empty text.
        QCOMPARE(host->draft() ? host->draft()->languagePref : QStringLiteral("-"), draft);
        QCOMPARE(host->committed().languagePref, committed);
        QCOMPARE(int(host->tab()), tab);
        QCOMPARE(host->detailOpen(), detail);
        // Changes are joined in the order they came, so a language put in force twice, or a wrong
        // one in between, fails the comparison as well.
        QCOMPARE(rig.languages.join(QLatin1Char(' ')), languages);
        // The pane always shows what the host holds.
        QCOMPARE(int(rig.pane->inputs.tab), tab);
        // Compared with shown() rather than with the draft column, because after Save or Cancel
        // there is no draft and the pane must still agree with the host.
        QCOMPARE(rig.pane->inputs.values.languagePref, host->shown().languagePref);
        // 768 is the first width with both parts side by side: 700 is one pane, 1280 is not. The
        // back callback must exist in exactly the same cases, since only there is a list to go
        // back to.
        QCOMPARE(rig.pane->inputs.singlePane, width < 768);
        QCOMPARE(bool(rig.pane->inputs.onBack), width < 768);
    }

    // The theme select cannot change the theme (the rail's toggle does), so it shows the one in
    // use, also when the theme changes while Options is open.
    void themeSelectShowsTheThemeInUse()
    {
        Rig rig;
        // Set before the window opens, so the first check covers the value taken on opening. The
        // later changes come with the window open and are checked at once, without reopening or
        // waiting.
        rig.shell->setDark(true);
        rig.step(QStringLiteral("open"));
        QCOMPARE(rig.pane->inputs.values.themePref, QStringLiteral("dark"));
        rig.shell->setDark(false);
        QCOMPARE(rig.pane->inputs.values.themePref, QStringLiteral("light"));
        rig.shell->setDark(true);
        QCOMPARE(rig.pane->inputs.values.themePref, QStringLiteral("dark"));
    }

    // A live setting changed by another road while the window is open (the language of the sign-in
    // screens, the demo switch the shell itself turns, a value put in force by the program) reaches
    // the committed record and an open draft that left it alone, and the pane shows it; a draft
    // that changed it keeps the person's choice, which OK then puts in force and Cancel drops.
    void otherRoadsReachAnOpenDraft_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("drafted"); // the person's choice in the draft first; "" : none
        QTest::addColumn<QString>("elsewhere");
        QTest::addColumn<QString>("ending");
        QTest::newRow("language, draft untouched, OK") << "language"
                                                       << ""
                                                       << "uk"
                                                       << "save";
        QTest::newRow("language, draft untouched, Cancel") << "language"
                                                           << ""
                                                           << "uk"
                                                           << "cancel";
        // The two drafted language rows differ only in the ending. The draft says "ru" and the
        // other road puts "uk" in force: OK ends with "ru", Cancel with "uk", not with the "en"
        // from before the window opened.
        QTest::newRow("language, drafted, OK") << "language"
                                               << "ru"
                                               << "uk"
                                               << "save";
        QTest::newRow("language, drafted, Cancel") << "language"
                                                   << "ru"
                                                   << "uk"
                                                   << "cancel";
        QTest::newRow("notification style") << "style"
                                            << ""
                                            << "native"
                                            << "save";
        QTest::newRow("demo switch") << "demo"
                                     << ""
                                     << "on"
                                     << "save";
        QTest::newRow("who can call, draft untouched") << "who"
                                                       << ""
                                                       << "nobody"
                                                       << "save";
        // The same conflict on a field other than the language: the draft's "contacts" must win
        // over "nobody" on OK.
        QTest::newRow("who can call, drafted") << "who"
                                               << "contacts"
                                               << "nobody"
                                               << "save";
        QTest::newRow("less data on calls") << "lowData"
                                            << ""
                                            << "on"
                                            << "save";
    }
    void otherRoadsReachAnOpenDraft()
    {
        QFETCH(QString, entry);
        QFETCH(QString, drafted);
        QFETCH(QString, elsewhere);
        QFETCH(QString, ending);
        Rig rig;
        // Switches are turned into "on" and "off" so that one table of texts can drive text
        // settings and bool settings alike.
        const auto onOff = [](bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); };
        // The entry as a record holds it, and as the settings hold it.
        const auto inRecord = [&](const KavSettingsValues &v) {
            if (entry == QLatin1String("language"))
                return v.languagePref;
            if (entry == QLatin1String("style"))
                return v.notificationStyle;
            if (entry == QLatin1String("demo"))
                return onOff(v.showDemoChrome);
            if (entry == QLatin1String("who"))
                return v.callsWho;
            // Reached for "lowData", the one entry of the table not named above; the same holds
            // for the last line of `inForce`.
            return onOff(v.callsLowData);
        };
        const auto inForce = [&] {
            if (entry == QLatin1String("language"))
                return rig.settings.languagePref();
            if (entry == QLatin1String("style"))
                return rig.settings.notificationStyle();
            // The demo switch is read from the shell, the other entries from the settings, because
            // the shell is what turns it and puts it in force.
            if (entry == QLatin1String("demo"))
                return onOff(rig.shell->demoChrome());
            if (entry == QLatin1String("who"))
                return rig.settings.callsWho();
            return onOff(rig.settings.callPrefs().lowData);
        };
        rig.step(QStringLiteral("open"));
        // The person's choice has to come before the outside change; made afterwards, it would be
        // an edit on top of the new value and the conflict would not arise. Only the language and
        // "who" rows draft anything, so two cases are enough.
        if (!drafted.isEmpty()) {
            const KavSettingsValues shown = rig.pane->inputs.values;
            rig.pane->inputs.onChanged(entry == QLatin1String("language") ? shown.withLanguagePref(drafted)
                                                                          : shown.copyWith({.callsWho = drafted}));
        }
        if (entry == QLatin1String("language"))
            rig.settings.setLanguagePref(elsewhere);
        else if (entry == QLatin1String("style"))
            rig.settings.setNotificationStyle(elsewhere);
        else if (entry == QLatin1String("demo"))
            rig.shell->setShowDemoChrome(true);
        else if (entry == QLatin1String("who"))
            rig.settings.setCallsWho(elsewhere);
        else
            rig.settings.setCallPrefs(rig.settings.callPrefs().withLowData(true));
        // Confirms that the outside change took hold, since otherwise the checks on the record
        // below could fail for a reason that has nothing to do with the window.
        QCOMPARE(inForce(), elsewhere);

        const ShellOptionsHost *host = rig.shell->options();
        // A touched field shows the draft, an untouched one the outside value. For "ru" against
        // "uk", the committed record says "uk" while the host and the pane show "ru".
        const QString shown = drafted.isEmpty() ? elsewhere : drafted;
        QCOMPARE(inRecord(host->committed()), elsewhere);
        QCOMPARE(inRecord(host->shown()), shown);
        QCOMPARE(inRecord(rig.pane->inputs.values), shown);

        rig.step(ending);
        // Save puts in force what was shown, whether drafted or taken over from outside; Cancel
        // leaves the outside value. With "ru" against "uk" that is "ru" or "uk".
        QCOMPARE(inForce(), ending == QLatin1String("save") ? shown : elsewhere);
        // After either ending the committed record and the live setting must agree, or the next
        // opening would draft a stale value.
        QCOMPARE(inRecord(host->committed()), inForce());
    }

    // The calls tab's flags set the call preferences on Save, each only when it changed, so that a
    // preference set elsewhere meanwhile stays; Cancel leaves the preferences as they were.
    void callFlagsSetCallPreferencesOnSave_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("prefs"); // allowP2p lowData native
        QTest::addColumn<bool>("committedP2p");
        QTest::newRow("nothing changed: the defaults") << "open"
                                                       << "on off on" << true;
        QTest::newRow("an edit alone: nothing yet") << "open calls:p2p=off"
                                                    << "on off on" << true;
        QTest::newRow("saved: relay only") << "open calls:p2p=off save"
                                           << "off off on" << false;
        // Two edits before one Save: the second starts from values that already hold lowData on,
        // so both reach the preferences and p2p keeps its default.
        QTest::newRow("each flag on its own") << "open calls:lowData=on calls:native=off save"
                                              << "on on off" << true;
        QTest::newRow("cancelled: as they were") << "open calls:p2p=off cancel"
                                                 << "on off on" << true;
        // Off and on again leaves the draft equal to the committed record, so Save finds no
        // changed flag.
        QTest::newRow("turned back on before saving") << "open calls:p2p=off calls:p2p=on save"
                                                      << "on off on" << true;
        QTest::newRow("another edit leaves the preferences alone") << "open edit:ru save"
                                                                   << "on off on" << true;
        // Save must write p2p alone. Writing all three flags as they stood when the window opened
        // would give "off off on" and undo the low data choice made meanwhile.
        QTest::newRow("a flag set elsewhere meanwhile stays") << "open calls:p2p=off elsewhere:lowData=on save"
                                                              << "off on on" << false;
    }
    void callFlagsSetCallPreferencesOnSave()
    {
        QFETCH(QString, steps);
        QFETCH(QString, prefs);
        QFETCH(bool, committedP2p);
        Rig rig;
        for (const QString &step : steps.split(QLatin1Char(' ')))
            rig.step(step);
        // The live preferences and the committed record are kept apart, so both are checked: a
        // Save that reached only one of them would pass a single comparison.
        QCOMPARE(callPrefsText(rig.settings), prefs);
        QCOMPARE(rig.shell->options()->committed().callsP2p, committedP2p);
    }

    // What else the pane is given: the account's parts and the online contacts.
    void paneInputs()
    {
        Rig rig;
        ChatState state;
        QList<ChatSession> sessions;
        // One contact with a full address, one with only a local part and one offline, to cover
        // the three ways a session can enter or miss the online set.
        const std::pair<QString, bool> people[] = {
            {QStringLiteral("bob@example.org"), true},
            {QStringLiteral("carol"), true},
            {QStringLiteral("dave@example.org"), false},
        };
        for (const auto &[jid, online] : people) {
            ChatSession session;
            session.remoteJid = jid;
            session.isOnline = online;
            sessions.append(session);
        }
        // The state shares a constant list, so the sessions are gathered first and the finished
        // list is published as a whole, before the window opens.
        state.sessions = std::make_shared<const QList<ChatSession>>(sessions);
        rig.source.publish(state);
        rig.shell->go(KavShellView::settings);
        const KavSettingsPaneInputs &in = rig.pane->inputs;
        QCOMPARE(in.accountDomain, QStringLiteral("example.org"));
        QCOMPARE(in.accountLocalPart, QStringLiteral("alice"));
        QCOMPARE(in.onlineJids,
                 (QSet<QString>{QStringLiteral("bob@example.org"), QStringLiteral("carol@example.org")}));
        QVERIFY(!in.adminService);
    }

    void demoChromePreference_data()
    {
        // An empty value means that no file is written, which is the case of a new profile.
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("shown");
        QTest::newRow("no file: off") << QByteArray() << false;
        QTest::newRow("stored true: on") << QByteArray(R"({"showDemoChrome": true})") << true;
        QTest::newRow("stored false: off") << QByteArray(R"({"showDemoChrome": false})") << false;
        // A text is not converted to a bool, so "yes" does not turn the switch on; likewise the
        // array in the next row has no key to read.
        QTest::newRow("not a bool: off") << QByteArray(R"({"showDemoChrome": "yes"})") << false;
        QTest::newRow("not an object: off") << QByteArray("[true]") << false;
    }
    void demoChromePreference()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, shown);
        // Declared before the rig, so the directory is still there while the rig is being
        // destroyed.
        QTemporaryDir dir;
        if (!stored.isEmpty())
            QVERIFY(writePrefs(dir.path(), stored));
        Rig rig(1280, dir.path());
        // No condition is given, because in the "off" rows the switch is false before and after
        // the file is read, so there would be no change to wait for.
        QVERIFY(settle());
        QCOMPARE(rig.shell->demoChrome(), shown);
        QCOMPARE(rig.shell->rail()->state().demoChrome, shown);
        // The options window shows the stored switch, and turning it over there takes effect on Save.
        rig.step(QStringLiteral("open"));
        QCOMPARE(rig.pane->inputs.values.showDemoChrome, shown);
        // Turning the switch over only edits the draft: the shell keeps the stored value until
        // Save, then has the new one at once. The file is written later, which is why only the
        // last check polls.
        rig.pane->inputs.onChanged(rig.pane->inputs.values.copyWith({.showDemoChrome = !shown}));
        QCOMPARE(rig.shell->demoChrome(), shown);
        rig.step(QStringLiteral("save"));
        QCOMPARE(rig.shell->demoChrome(), !shown);
        QVERIFY(waitUntil([&] { return prefsFile(dir.path()).value(QStringLiteral("showDemoChrome")) == !shown; }));
    }
    // The stored switch read while the window is already open shows there too.
    void demoChromeArrivingWithTheWindowOpen()
    {
        QTemporaryDir dir;
        QVERIFY(writePrefs(dir.path(), R"({"showDemoChrome": true})"));
        Rig rig(1280, dir.path());
        // Nothing settles between building the rig and opening, so the stored switch can arrive
        // when a draft already exists. It must reach both the committed record and that untouched
        // draft.
        rig.step(QStringLiteral("open"));
        QVERIFY(settle([&] { return rig.shell->demoChrome(); }));
        QCOMPARE(rig.shell->options()->committed().showDemoChrome, true);
        QCOMPARE(rig.pane->inputs.values.showDemoChrome, true);
        rig.step(QStringLiteral("cancel"));
        // Cancel drops the draft, but the switch came from the file and not from an edit, so it
        // stays on.
        QCOMPARE(rig.shell->demoChrome(), true);
    }

    void demoChromeToggle_data()
    {
        QTest::addColumn<bool>("startOn");
        QTest::addColumn<int>("viewBefore");
        QTest::addColumn<bool>("turnOn");
        QTest::addColumn<int>("viewAfter");
        // Switching off leaves the mail view for messages, whereas the calls view does not depend
        // on the switch and stays.
        QTest::newRow("off in the mail view: back to messages")
            << true << int(KavShellView::mail) << false << int(KavShellView::messages);
        QTest::newRow("off in the calls view: stays")
            << true << int(KavShellView::calls) << false << int(KavShellView::calls);
        QTest::newRow("on changes no view") << false << int(KavShellView::calls) << true << int(KavShellView::calls);
    }
    void demoChromeToggle()
    {
        QFETCH(bool, startOn);
        QFETCH(int, viewBefore);
        QFETCH(bool, turnOn);
        QFETCH(int, viewAfter);
        QTemporaryDir dir;
        // For a start with the switch off the key is left out altogether. "themeDark" is there so
        // the last check can tell a changed file from one written anew with a single key.
        QVERIFY(writePrefs(dir.path(),
                           startOn ? R"({"showDemoChrome": true, "themeDark": true})" : R"({"themeDark": true})"));
        Rig rig(1280, dir.path());
        QVERIFY(settle([&] { return rig.shell->demoChrome() == startOn; }));
        rig.shell->go(KavShellView(viewBefore));
        // Makes sure the starting view was really entered; if the shell had refused it, the check
        // after the toggle would prove nothing about leaving or staying.
        QCOMPARE(int(rig.shell->view()), viewBefore);
        rig.shell->setShowDemoChrome(turnOn);
        QCOMPARE(int(rig.shell->view()), viewAfter);
        // Saved at once, keeping the file's other keys.
        QVERIFY(waitUntil([&] { return prefsFile(dir.path()).value(QStringLiteral("showDemoChrome")) == turnOn; }));
        // Read only after the wait above has seen the new switch, so this looks at the rewritten
        // file and not at the one the test put there.
        QCOMPARE(prefsFile(dir.path()).value(QStringLiteral("themeDark")), QJsonValue(true));
    }
};

// Supplies main() with the application object that widgets need. The .moc include after it is
// required because the class with Q_OBJECT is defined in a source file, not in a header.
QTEST_MAIN(TestShellOptions)
#include "test_shell_options.moc"
