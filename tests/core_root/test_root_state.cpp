// The root state over the real account graph (its store in a temporary directory, its service
// on the scripted transport, never connected) with a host that records what the root asks of
// the process. Connection events are handed in as the service would send them.
#include "support/damaged_store.h"
#include "support/memory_keystore.h"
#include "support/scripted_server.h"
#include "support/wait.h"

#include "varnel/core/account/account_graph.h"
#include "varnel/core/invite/invite_registration.h"
#include "varnel/core/start/root_state.h"
#include "varnel/service/xmpp_service.h"
#include "varnel/store/app_paths.h"

#include "sorvo/client/sorvo.h"
#include "sorvo/log/log.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace varnel;
using namespace varnel::test;

// Lets these enums be columns of a data table, which QTest stores as QVariant. The macro has to
// stand outside the namespaces and use the full name.
Q_DECLARE_METATYPE(varnel::test::StoreDamage)
Q_DECLARE_METATYPE(varnel::StoreOpenProblem)

namespace {

// Both belong to the domain the rig is set up for. Bob is the second account, for tests that sign
// in again after Alice or while she is still signed in.
const QString kAlice = QStringLiteral("alice@localhost");
const QString kBob = QStringLiteral("bob@localhost");

// Answers the root from fields the test sets and records each request. Its coroutines finish
// without suspending, so a wait seen in a test comes from the root or the account, not from the
// host.
class RecordingHost : public RootHost {
public:
    // What each credential read gives, in order; reads past the end give none.
    QList<std::optional<StoredCredentials>> reads;
    // Counts reads past the end of the list too, so a test can tell how often the root asked even
    // when it gave no answers.
    int readCount = 0;
    QList<StoredCredentials> saved;
    int clears = 0;
    QList<int> unread;
    QString wipeResult = QStringLiteral("native, vault, data, cache");
    int wipes = 0;
    QStringList wipedAccounts;
    int active = 0;
    int notificationClears = 0;
    // The registration's answer: a JID, or the code it fails with ("" fails without a code).
    std::optional<QString> registeredJid;
    // Looked at only when registeredJid is unset.
    QString registerFailure;
    QString language = QStringLiteral("en");
    // Grows by one with each attached account and is not shortened when an account leaves.
    QStringList attached; // the accounts handed to the push bridge, in order
    std::function<void(const QString &)> tap;

    // With two empty entries followed by credentials, the first two calls give none, the third
    // gives the credentials and a fourth gives none again.
    QCoro::Task<std::optional<StoredCredentials>> loadCredentials() override
    {
        const int index = readCount++;
        co_return index < reads.size() ? reads.at(index) : std::nullopt;
    }
    QCoro::Task<> saveCredentials(StoredCredentials credentials) override
    {
        saved.append(credentials);
        co_return;
    }
    QCoro::Task<> clearCredentials() override
    {
        ++clears;
        co_return;
    }
    // A set JID wins over a failure. Otherwise a code is thrown as the registration's own
    // exception, and an empty code as a plain runtime error, standing for a failure that brings no
    // code.
    QCoro::Task<QString> registerWithInvite(QString userName, QString, QString) override
    {
        if (registeredJid)
            co_return *registeredJid;
        if (registerFailure.isEmpty())
            throw std::runtime_error("network");
        throw InviteRegisterException(registerFailure);
        Q_UNUSED(userName);
    }
    // A "preauth=" value is found anywhere in the text; a bare token must be the whole trimmed
    // text and is accepted only if the caller allows it. So "  bareToken123 " gives "bareToken123"
    // with allowBare and nothing without it, and "no token here" fails both ways because of its
    // spaces.
    std::optional<QString> inviteTokenFromText(const QString &text, bool allowBare) const override
    {
        static const QRegularExpression link(QStringLiteral("preauth=([A-Za-z0-9_-]{8,128})"));
        static const QRegularExpression bare(QStringLiteral("^[A-Za-z0-9_-]{8,128}$"));
        const auto match = link.match(text);
        if (match.hasMatch())
            return match.captured(1);
        if (allowBare && bare.match(text.trimmed()).hasMatch())
            return text.trimmed();
        return std::nullopt;
    }
    void setUnreadCount(int total) override { unread.append(total); }
    // Keeps the newest account's tap callback in place of the previous one; tests call it as if
    // the user had touched a notification.
    void attachAccount(XmppService &service, ChatBloc &, std::function<void(const QString &)> onTap) override
    {
        attached.append(service.ownBareJid());
        tap = std::move(onTap);
    }
    void noteAppActive() override { ++active; }
    void clearAllNotifications() override { ++notificationClears; }
    // Only records the call and deletes nothing, so a file that disappears during a wipe test was
    // removed by the root.
    QCoro::Task<QString> wipeEverything(QString accountBareJid) override
    {
        ++wipes;
        wipedAccounts.append(accountBareJid);
        co_return wipeResult;
    }
    QString languageCode() const override { return language; }
};

// One root with all it depends on, built afresh by each test. Members are destroyed in reverse
// order, so the root, declared after the clocks, the folder, the keystore and the host it refers
// to, goes before them; keep new dependencies above it.
struct RootRig : ScriptedServer {
    std::shared_ptr<sorvo::Log> log = sorvo::Log::create();
    // Built from the log above it, so the two must stay in this order.
    sorvo::Log::Scope logScope{log};
    ManualClock rootClock;    // the root's waits and the store's time
    ManualClock serviceClock; // the service's timers, never moved: it stays quiet
    QTemporaryDir dir;
    MemoryKeystore keystore;
    RecordingHost host;
    std::unique_ptr<RootState> root;
    // Counts attempts to build an account graph, including those that fail to open their store.
    int graphsMade = 0;

    explicit RootRig(const QString &profile = QString(), std::optional<QString> inviteArg = std::nullopt)
    {
        AccountGraphOptions options;
        options.dataDirectory = dir.path();
        options.settings = ServiceSettings::forDomain(QStringLiteral("localhost"));
        options.settings.webSocketUrl = QUrl(QStringLiteral("ws://localhost:5280/xmpp-websocket"));
        // The transport runs on the scripted library and clock of the base class, so the web
        // socket address above is not dialled.
        options.service.transport.library = &library;
        options.service.transport.clock = &clock;
        options.service.clock = &serviceClock;
        options.service.resourceSuffix = [] { return QStringLiteral("r1"); };
        // The store shares the root's clock, so advancing the credential waits also moves the time
        // the store sees.
        options.database = ChatDatabaseOptions{&rootClock};
        options.keystore = &keystore;
        AccountFactory make = accountFactory(options);
        // Wraps the real factory to count its calls. The inner factory is captured by value
        // because it is a local of this constructor, while the root keeps calling the wrapper
        // later.
        AccountFactory counting = [this, make](StoredCredentials credentials) {
            // Counted before the call, so an attempt that throws is included; the store failure
            // test expects 1 for exactly that case.
            ++graphsMade;
            return make(std::move(credentials));
        };
        RootOptions rootOptions;
        rootOptions.dataDirectory = dir.path();
        rootOptions.instanceProfile = profile;
        rootOptions.serviceDomain = QStringLiteral("localhost");
        rootOptions.inviteArg = std::move(inviteArg);
        rootOptions.clock = &rootClock;
        // Created last, when the host and the clocks exist. Nothing is read from the host's
        // credentials until a test calls bootstrap().
        root = std::make_unique<RootState>(host, counting, rootOptions);
    }

    ~RootRig() override
    {
        // A test may have destroyed the root already. Otherwise the tear-down is awaited first,
        // because closing the store takes turns of the event loop and must end while the folder
        // still exists.
        if (root) {
            await(root->teardownConnection());
            root.reset();
        }
        // A client's stream-management store that was still opening ends before its folder goes.
        pump();
        settle();
    }

    // Whatever the last step started has ended, tear-downs (which wait on the store's thread)
    // included.
    bool quiet()
    {
        // The tear-down is waited for first and the event loop settled after it, so that work
        // started by its end is included.
        return waitUntil([this] { return !root->tearingDown(); }) && settle();
    }

    // Three reads that find nothing, and the waits after each.
    void bootToSignIn()
    {
        root->bootstrap();
        // The waits grow by one step per read: 500, 1000 and 1500 ms. The loop settles before each
        // advance, because the root has to have armed its timer before the clock jumps; otherwise
        // the step would be spent before the wait began.
        for (int step = 1; step <= RootState::kCredentialReads; ++step) {
            settle();
            rootClock.advance(RootState::kCredentialRetryStep * step);
        }
        settle();
    }

    // Gives the event straight to the root, bypassing the service. It returns before any follow-up
    // work has ended, so a test that looks at such results calls quiet() or settle() first.
    void event(XmppEventType type, std::optional<QString> body = std::nullopt)
    {
        XmppEvent e(type);
        e.body = std::move(body);
        root->onConnectionState(e);
    }

    // Ends with the account open but not connected: the root stays busy, on the sign-in screen,
    // until a test hands in a connected event.
    void signIn(const QString &jid = kAlice)
    {
        await(root->onLogin(jid, QStringLiteral("secret"), "localhost"));
        settleService();
    }

    // The service's own first steps are over before a test hands in events: its "reconnecting"
    // at connect has arrived, and its client's stream-management store has opened (a store
    // still opening would outlive the account and write into a folder the rig removes).
    void settleService()
    {
        XmppService *service = root->service();
        QVERIFY(service);
        // The client, its stream management and the store's readiness are checked one after the
        // other, because an earlier link may still be null when the first look is taken.
        QVERIFY(waitUntil([service] {
            return service->client() && service->client()->streamManagement() &&
                   service->client()->streamManagement()->store().isReady();
        }));
        QVERIFY(settle());
    }
};

} // namespace

// Each test builds its own rig, so nothing carries over between them. The usual path is signIn(),
// then events handed in with event(), then checks on the root's screen, busy flag and errors and
// on what the host recorded.
class TestRootState : public QObject {
    Q_OBJECT

private slots:
    void noStoredCredentialsShowSignInAfterThreeReads();
    void thirdReadConnectsAtOnceBehindTheShell();
    void namedProfileNeverReadsOrSavesCredentials();
    void connectionEvents_data();
    void connectionEvents();
    void registrationSignsInWithTheReturnedJid();
    void registrationErrors_data();
    void registrationErrors();
    void inviteTexts();
    void signOutAndWipeEndAtSignInWithTheStoreClosed();
    void storeThatCannotOpenSaysWhyAndWhere_data();
    void storeThatCannotOpenSaysWhyAndWhere();
    void storeFailureLeadsOutBySignOutOrWipe();
    void concurrentTearDownsCloseOnce();
    void linkingFollowsItsEventsAndEndsAtSignOut();
    void recoveryPhraseIsHandedOn();
    void unreadBadgeSumsTheConversations();
    void notificationTapsOpenTheirTarget();
};

void TestRootState::noStoredCredentialsShowSignInAfterThreeReads()
{
    RootRig rig;
    QCOMPARE(rig.root->screen(), RootScreen::booting);
    rig.root->bootstrap();
    QVERIFY(settle());
    // The first read comes at once, before the clock has moved; the waits come between the reads
    // and after the last.
    QCOMPARE(rig.host.readCount, 1);
    rig.rootClock.advance(500);
    QVERIFY(settle());
    QCOMPARE(rig.host.readCount, 2);
    rig.rootClock.advance(1000);
    QVERIFY(settle());
    QCOMPARE(rig.host.readCount, 3);
    QCOMPARE(rig.root->screen(), RootScreen::booting); // the wait follows the third read too
    rig.rootClock.advance(1500);
    QVERIFY(settle());
    QCOMPARE(rig.root->screen(), RootScreen::signIn);
    // Arriving at the sign-in screen sets the badge to zero, once, not after each failed read.
    QCOMPARE(rig.host.unread, QList<int>{0});
    QCOMPARE(rig.graphsMade, 0);
}

void TestRootState::thirdReadConnectsAtOnceBehindTheShell()
{
    RootRig rig;
    // The third read succeeds, so the wait after a failed third read is skipped: the account
    // starts 1500 ms in, with no further advance of the clock.
    rig.host.reads = {std::nullopt, std::nullopt, StoredCredentials{kAlice, QStringLiteral("secret"), "localhost"}};
    rig.root->bootstrap();
    QVERIFY(settle());
    rig.rootClock.advance(500);
    QVERIFY(settle());
    rig.rootClock.advance(1000);
    // The store opens on its own thread, so the service appears some time after the read and has
    // to be waited for.
    QVERIFY(waitUntil([&rig] { return rig.root->service() != nullptr; }));
    rig.settleService();
    // Stored credentials show the shell at once; the connection runs behind it.
    QCOMPARE(rig.root->screen(), RootScreen::shell);
    QVERIFY(rig.root->busy());
    QCOMPARE(rig.root->service()->ownBareJid(), kAlice);
    // Saved again only once the server accepts them.
    QVERIFY(rig.host.saved.isEmpty());
    rig.event(XmppEventType::connected);
    QVERIFY(settle());
    QCOMPARE(rig.host.saved.size(), 1);
    QVERIFY(!rig.root->busy());
}

void TestRootState::namedProfileNeverReadsOrSavesCredentials()
{
    RootRig rig(QStringLiteral("work"));
    // Credentials are there to be found, so a read by mistake would sign in and show the shell
    // instead of the sign-in screen.
    rig.host.reads = {StoredCredentials{kAlice, QStringLiteral("secret"), "localhost"}};
    rig.root->bootstrap();
    QVERIFY(settle());
    QCOMPARE(rig.host.readCount, 0);
    QCOMPARE(rig.root->screen(), RootScreen::signIn);

    rig.signIn();
    // On the default profile, connected saves the sign-in and a refused password clears it, as the
    // event table below shows; here both, and the sign-out after them, must leave the stored entry
    // untouched.
    rig.event(XmppEventType::connected);
    rig.event(XmppEventType::authFailed);
    QVERIFY(rig.quiet());
    QVERIFY(rig.root->loginError().has_value());
    await(rig.root->onSignOut());
    QVERIFY(rig.host.saved.isEmpty());
    QCOMPARE(rig.host.clears, 0); // the default profile's entry is left alone

    // Its wipe leaves the default profile's remembered sign-in too.
    rig.signIn();
    rig.event(XmppEventType::connected);
    await(rig.root->onWipeAll());
    QCOMPARE(rig.host.wipes, 1);
    QCOMPARE(rig.host.clears, 0);
}

void TestRootState::connectionEvents_data()
{
    // Events are given by name and the screen as an int, types QTest can store without further
    // registration. An empty error text stands for no error.
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<int>("screen");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<QString>("signInError");
    QTest::addColumn<int>("saves");
    QTest::addColumn<int>("clears");

    const int signIn = int(RootScreen::signIn);
    const int shell = int(RootScreen::shell);
    QTest::newRow("nothing yet: busy on the sign-in screen") << QStringList{} << signIn << true << QString() << 0 << 0;
    QTest::newRow("connected") << QStringList{"connected"} << shell << false << QString() << 1 << 0;
    // The second connected belongs to the same sign-in, so the credentials already saved are not
    // written again.
    QTest::newRow("a reconnect saves once")
        << QStringList{"connected", "reconnecting", "connected"} << shell << false << QString() << 1 << 0;
    QTest::newRow("reconnecting shows busy")
        << QStringList{"connected", "reconnecting"} << shell << true << QString() << 1 << 0;
    // The error is shown only if the server was not reached since the sign-in; the next row,
    // connected once before, stays in the shell without one.
    QTest::newRow("never reached") << QStringList{"disconnected"} << signIn << false
                                   << QStringLiteral("Couldn't reach the server") << 0 << 0;
    QTest::newRow("reached once: no error later")
        << QStringList{"connected", "disconnected"} << shell << false << QString() << 1 << 0;
    // The disconnect that follows a refused password must not replace its message with "Couldn't
    // reach the server". The stored credentials are cleared once, so the next start does not try
    // them again.
    QTest::newRow("wrong password") << QStringList{"authFailed", "disconnected"} << signIn << false
                                    << QStringLiteral("Incorrect username or password.") << 0 << 1;
}

void TestRootState::connectionEvents()
{
    QFETCH(QStringList, events);
    QFETCH(int, screen);
    QFETCH(bool, busy);
    QFETCH(QString, signInError);
    QFETCH(int, saves);
    QFETCH(int, clears);

    RootRig rig;
    rig.bootToSignIn();
    QCOMPARE(rig.root->screen(), RootScreen::signIn);
    rig.signIn();
    for (const QString &name : events) {
        // The result is used unchecked, so each name in the table has to be one that
        // xmppEventTypeFromString() knows.
        rig.event(*xmppEventTypeFromString(name));
        // Events are handed in one at a time, with whatever the previous one started, a tear-down
        // included, already over.
        QVERIFY(rig.quiet());
    }
    QCOMPARE(int(rig.root->screen()), screen);
    QCOMPARE(rig.root->busy(), busy);
    QCOMPARE(rig.root->signInError().value_or(QString()), signInError);
    QCOMPARE(rig.host.saved.size(), saves);
    QCOMPARE(rig.host.clears, clears);
    // first() must not be called on an empty list, and the rows without a save have one.
    if (saves > 0)
        QCOMPARE(rig.host.saved.first(), (StoredCredentials{kAlice, QStringLiteral("secret"), "localhost"}));
}

void TestRootState::registrationSignsInWithTheReturnedJid()
{
    RootRig rig;
    rig.root->onPasteInvite(QStringLiteral("https://localhost/join?preauth=abcdefgh1234"));
    QCOMPARE(rig.root->inviteToken(), std::optional<QString>(QStringLiteral("abcdefgh1234")));
    rig.host.registeredJid = QStringLiteral("carol@localhost");
    await(rig.root->onRegister(QStringLiteral("carol"), QStringLiteral("long enough"), QStringLiteral("abcdefgh1234")));
    // The token is dropped once the registration succeeds, so it is not offered again on the
    // sign-in screen.
    QVERIFY(!rig.root->inviteToken());
    rig.settleService();
    // The account comes from the JID the registration returned, not from the typed user name.
    QCOMPARE(rig.root->service()->ownBareJid(), QStringLiteral("carol@localhost"));
    QCOMPARE(rig.root->service()->host(), QStringLiteral("localhost"));
    // Registering signs in but is not yet a connection: the root stays busy until the connected
    // event below.
    QVERIFY(rig.root->busy());
    rig.event(XmppEventType::connected);
    QCOMPARE(rig.root->screen(), RootScreen::shell);
}

void TestRootState::registrationErrors_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("text");
    QTest::newRow("invalid_token") << "invalid_token"
                                   << "en" << QStringLiteral("This invite has expired or was already used.");
    QTest::newRow("username_taken ru") << "username_taken"
                                       << "ru" << QStringLiteral("Такой логин уже занят.");
    QTest::newRow("weak_password") << "weak_password"
                                   << "en" << QStringLiteral("Password must be at least 8 characters.");
    QTest::newRow("invalid_username uk") << "invalid_username"
                                         << "uk" << QStringLiteral("Логін: літери, цифри, _ . -");
    // A code without a text of its own gets the general message, and so does a failure without a
    // code in the next row, there in the host's language.
    QTest::newRow("unknown code") << "rate_limited"
                                  << "en" << QStringLiteral("Could not create the account.");
    QTest::newRow("no code at all") << ""
                                    << "uk" << QStringLiteral("Не вдалося створити акаунт.");
    QTest::newRow("a language without texts reads English") << "username_taken"
                                                            << "de" << QStringLiteral("That username is taken.");
}

void TestRootState::registrationErrors()
{
    QFETCH(QString, code);
    QFETCH(QString, language);
    QFETCH(QString, text);
    RootRig rig;
    rig.host.language = language;
    // With an empty code the host throws a plain runtime error, so that row takes the path for
    // failures other than the registration's own exception.
    rig.host.registerFailure = code;
    await(rig.root->onRegister(QStringLiteral("carol"), QStringLiteral("long enough"), QStringLiteral("abcdefgh1234")));
    QVERIFY(!rig.root->busy());
    QCOMPARE(rig.root->loginError(), std::optional<QString>(text));
    // A failed registration stops before an account graph is built, so no store file is created
    // for it.
    QCOMPARE(rig.graphsMade, 0);
}

void TestRootState::inviteTexts()
{
    // A command-line invite argument waits on the sign-in screen.
    RootRig withArg(QString(), QStringLiteral("varnel://join?preauth=fromthecommandline"));
    // The token is there straight after construction, without bootstrap().
    QCOMPARE(withArg.root->inviteToken(), std::optional<QString>(QStringLiteral("fromthecommandline")));

    RootRig rig;
    QSignalSpy changes(rig.root.get(), &RootState::changed);
    // A pasted bare token is accepted; the same text as an operating-system link is not.
    rig.root->applyInviteLink(QStringLiteral("bareToken123"));
    // A link from the operating system has to carry "preauth="; a bare word is refused without an
    // error and without a changed signal.
    QVERIFY(!rig.root->inviteToken());
    QCOMPARE(changes.size(), 0);
    rig.root->onPasteInvite(QStringLiteral("  bareToken123 "));
    QCOMPARE(rig.root->inviteToken(), std::optional<QString>(QStringLiteral("bareToken123")));
    // The same link again does not redraw.
    changes.clear();
    rig.root->applyInviteLink(QStringLiteral("https://x/join?preauth=bareToken123"));
    // The token inside the link equals the one already held, so nothing changed, although the text
    // around it differs.
    QCOMPARE(changes.size(), 0);
    rig.root->onPasteInvite(QStringLiteral("no token here"));
    QCOMPARE(rig.root->loginError(), std::optional<QString>(QStringLiteral("That invite link is not valid.")));
    rig.root->onBackToSignIn();
    // Going back clears the token and the error together, so neither shows up on the next visit.
    QVERIFY(!rig.root->inviteToken());
    QVERIFY(!rig.root->loginError());

    // Links that arrive while an account is connected are dropped.
    rig.signIn();
    rig.root->applyInviteLink(QStringLiteral("https://x/join?preauth=anotherToken1"));
    QVERIFY(!rig.root->inviteToken());
}

void TestRootState::signOutAndWipeEndAtSignInWithTheStoreClosed()
{
    // Sign-out and wipe share their checks; they differ in the flag of the signal and in the
    // host's wipe, which is called with the account's bare JID.
    for (const bool wipe : {false, true}) {
        RootRig rig;
        rig.signIn();
        rig.event(XmppEventType::connected);
        QCOMPARE(rig.root->screen(), RootScreen::shell);
        // Turns null when the database object is destroyed, which shows that it is really gone and
        // not merely released by the root.
        QPointer<ChatDatabase> store(rig.root->database());
        // Read now, because the service no longer exists after leaving.
        const QString account = rig.root->service()->ownBareJid();
        rig.host.unread.clear();
        // The window hears the account leave before the sign-in screen comes back, to empty the card.
        QList<bool> left;
        // The slot runs inside the emission, so its check sees the root at that moment, when the
        // account must still count as signed in. The list proves that the signal came exactly
        // once.
        connect(rig.root.get(), &RootState::accountLeft, rig.root.get(), [&](bool wiped) {
            left.append(wiped);
            QVERIFY(rig.root->signedIn());
        });
        await(wipe ? rig.root->onWipeAll() : rig.root->onSignOut());
        QCOMPARE(left, QList<bool>{wipe});
        QCOMPARE(rig.host.wipedAccounts, wipe ? QStringList{account} : QStringList());
        QCOMPARE(rig.root->screen(), RootScreen::signIn);
        QVERIFY(!rig.root->database());
        QVERIFY(!store); // closed and gone
        // Both ways forget the remembered sign-in, unlike a named profile, which leaves it alone.
        QCOMPARE(rig.host.clears, 1);
        QCOMPARE(rig.host.wipes, wipe ? 1 : 0);
        QCOMPARE(rig.host.unread, QList<int>{0});
        QVERIFY(rig.host.notificationClears >= 1);
        QVERIFY(!rig.root->busy());
        // Leaving closes the connection on purpose, so it must not be reported as a server that
        // could not be reached.
        QVERIFY(!rig.root->signInError());
    }
}

void TestRootState::storeThatCannotOpenSaysWhyAndWhere_data()
{
    QTest::addColumn<StoreDamage>("damage");
    QTest::addColumn<StoreOpenProblem>("problem");
    QTest::addColumn<QString>("start");
    struct Case {
        const char *name;
        StoreDamage damage;
        StoreOpenProblem problem;
    };
    // Three kinds of broken content count as damage; the two folder cases are told apart by
    // whether reading or only writing is barred. With three ways to start, the five cases make
    // fifteen rows.
    const Case cases[] = {
        {"cut short", StoreDamage::CutShort, StoreOpenProblem::Damaged},
        {"garbage", StoreDamage::Garbage, StoreOpenProblem::Damaged},
        {"zero bytes", StoreDamage::Empty, StoreOpenProblem::Damaged},
        {"unreadable folder", StoreDamage::UnreadableFolder, StoreOpenProblem::NoAccess},
        {"read-only folder", StoreDamage::ReadOnlyFolder, StoreOpenProblem::ReadOnly},
    };
    for (const Case &c : cases) {
        // These words are compared again in the test, where a word it does not recognise runs as a
        // registration.
        for (const char *start : {"stored credentials", "sign-in", "registration"})
            QTest::addRow("%s, %s", c.name, start) << c.damage << c.problem << QString::fromLatin1(start);
    }
}

// Whichever way the account starts, a store that cannot be opened ends the wait with the reason
// and the file's path, and the file and its neighbours stay exactly as they were.
void TestRootState::storeThatCannotOpenSaysWhyAndWhere()
{
    QFETCH(StoreDamage, damage);
    QFETCH(StoreOpenProblem, problem);
    QFETCH(QString, start);
    RootRig rig;
    const QString dir = rig.dir.path();
    // The file's name is derived from the account, so the damage lands on the very file the start
    // is going to open.
    const QString name = dbNameForJid(kAlice);
    QVERIFY(damageStore(dir, name, damage));
    // Declared after the rig, so it runs before the rig's destructor on each way out: the folder
    // must be accessible again before the temporary directory can be removed.
    const auto restore = qScopeGuard([&] { restoreFolder(dir); });
    // Taken after the damage and before the start, so a difference later on can only come from the
    // root or the store.
    const QMap<QString, QByteArray> before = folderContents(dir);
    {
        // A superuser is not held back by folder permissions, so the two folder cases need the
        // start to run as an ordinary user. The scope spans the wait as well, since the store may
        // be opened after the starting call returns.
        AsOrdinaryUser user;
        if (start == QLatin1String("stored credentials")) {
            rig.host.reads = {StoredCredentials{kAlice, QStringLiteral("secret"), "localhost"}};
            rig.root->bootstrap();
        } else if (start == QLatin1String("sign-in")) {
            // Not awaited: the test watches the screen instead, so a start that hangs fails with
            // the message below. The registration branch does the same.
            rig.root->onLogin(kAlice, QStringLiteral("secret"), QStringLiteral("localhost"));
        } else {
            rig.host.registeredJid = kAlice;
            rig.root->onRegister(QStringLiteral("alice"), QStringLiteral("long enough"),
                                 QStringLiteral("abcdefgh1234"));
        }
        QVERIFY2(waitUntil([&rig] { return rig.root->screen() == RootScreen::storeFailed; }),
                 "the start still waits for an account that never opened");
    }
    // One attempt and no retry on the damaged file.
    QCOMPARE(rig.graphsMade, 1);
    QVERIFY(!rig.root->busy());
    QVERIFY(!rig.root->booting());
    QVERIFY(!rig.root->service());
    // The failure has a screen of its own and must not also appear as a sign-in error.
    QVERIFY(!rig.root->signInError());
    const StoreFailure failure = *rig.root->storeFailure();
    QCOMPARE(failure.problem, problem);
    // The complete path of the file, as the user is shown it: folder, derived name and the store's
    // extension.
    QCOMPARE(failure.path, dir + QLatin1Char('/') + name + ChatDatabase::kFileExtension);
    QVERIFY(!failure.detail.isEmpty());
    QCOMPARE(folderContents(dir), before);
    // The server has not accepted these credentials, so they are not saved.
    QVERIFY(rig.host.saved.isEmpty());
}

// Sign-out and the wipe lead away from the error; neither the root nor a later sign-in touches
// the file (only the wipe itself, through the host, erases it).
void TestRootState::storeFailureLeadsOutBySignOutOrWipe()
{
    for (const bool wipe : {false, true}) {
        RootRig rig;
        const QString dir = rig.dir.path();
        QVERIFY(damageStore(dir, dbNameForJid(kAlice), StoreDamage::Garbage));
        const QMap<QString, QByteArray> before = folderContents(dir);
        await(rig.root->onLogin(kAlice, QStringLiteral("secret"), QStringLiteral("localhost")));
        QCOMPARE(rig.root->screen(), RootScreen::storeFailed);

        await(wipe ? rig.root->onWipeAll() : rig.root->onSignOut());
        QCOMPARE(rig.root->screen(), RootScreen::signIn);
        QVERIFY(!rig.root->storeFailure());
        QVERIFY(!rig.root->signInError());
        QCOMPARE(rig.host.clears, 1);
        // The recording host deletes nothing, so the unchanged folder checked next shows that the
        // root did not touch the file itself, even on a wipe.
        QCOMPARE(rig.host.wipes, wipe ? 1 : 0);
        QCOMPARE(folderContents(dir), before);

        // The same account again meets the same file, and says so again.
        await(rig.root->onLogin(kAlice, QStringLiteral("secret"), QStringLiteral("localhost")));
        QCOMPARE(rig.root->screen(), RootScreen::storeFailed);
        QCOMPARE(folderContents(dir), before);
        // Another account opens as usual, and the error is gone.
        rig.signIn(kBob);
        // Bob's store has a different file name in the same folder, so Alice's damaged one does
        // not matter. The screen is the sign-in one because no connected event has been handed in;
        // busy shows that the account is on its way.
        QCOMPARE(rig.root->screen(), RootScreen::signIn);
        QVERIFY(!rig.root->storeFailure());
        QVERIFY(rig.root->busy());
    }
}

void TestRootState::concurrentTearDownsCloseOnce()
{
    RootRig rig;
    rig.signIn();
    rig.event(XmppEventType::connected);
    QPointer<ChatDatabase> store(rig.root->database());
    // Started and not awaited, so the sign-out on the next line meets a tear-down that is still
    // running.
    QCoro::Task<> first = rig.root->teardownConnection();
    QCoro::Task<> second = rig.root->onSignOut();
    // The later request is awaited first on purpose: if it returned without waiting for the
    // earlier one, the check below would find that one unfinished.
    await(std::move(second));
    QVERIFY(first.isReady()); // the sign-out waited for the running tear-down
    await(std::move(first));
    QVERIFY(!rig.root->tearingDown());
    QVERIFY(!rig.root->database());
    QVERIFY(!store);
    // A new connect after it builds a fresh graph.
    rig.signIn(kBob);
    // One graph for each sign-in: the overlapping requests neither built one nor kept the old one
    // alive.
    QCOMPARE(rig.graphsMade, 2);
    QCOMPARE(rig.root->service()->ownBareJid(), kBob);
}

void TestRootState::linkingFollowsItsEventsAndEndsAtSignOut()
{
    RootRig rig;
    rig.signIn();
    rig.event(XmppEventType::connected);
    // Two ways lead back from the link screen to the shell: the e2eLinked event, and restoring
    // from the phrase, which needs no event.
    rig.event(XmppEventType::e2eNeedsLink);
    QCOMPARE(rig.root->screen(), RootScreen::linkDevice);
    rig.event(XmppEventType::e2eLinked);
    QCOMPARE(rig.root->screen(), RootScreen::shell);

    rig.event(XmppEventType::e2eNeedsLink);
    QCOMPARE(rig.root->screen(), RootScreen::linkDevice);
    rig.root->onRestoredFromPhrase();
    QCOMPARE(rig.root->screen(), RootScreen::shell);

    // Linking does not outlive the account: the next sign-in decides afresh.
    rig.event(XmppEventType::e2eNeedsLink);
    await(rig.root->onSignOut());
    // Both the running link and the offer are cleared. If either survived, Bob's connected event
    // would bring up Alice's link screen instead of the shell.
    QVERIFY(!rig.root->linking());
    QVERIFY(!rig.root->linkOffer());
    rig.signIn(kBob);
    rig.event(XmppEventType::connected);
    QCOMPARE(rig.root->screen(), RootScreen::shell);
}

void TestRootState::recoveryPhraseIsHandedOn()
{
    RootRig rig;
    rig.signIn();
    QSignalSpy phrases(rig.root.get(), &RootState::keyBackupRequired);
    // The body is present but empty, and an empty phrase is not passed on; the one signal counted
    // below comes from the second event.
    rig.event(XmppEventType::keyBackupRequired, QString());
    rig.event(XmppEventType::keyBackupRequired, QStringLiteral("alpha beta gamma"));
    QCOMPARE(phrases.size(), 1);
    QCOMPARE(phrases.first().first().toString(), QStringLiteral("alpha beta gamma"));
}

void TestRootState::unreadBadgeSumsTheConversations()
{
    RootRig rig;
    ChatState state;
    QList<ChatSession> sessions;
    for (int unread : {2, 0, 5}) {
        ChatSession session;
        // The number also goes into the address, which keeps the three conversations distinct.
        session.remoteJid = QStringLiteral("p%1@localhost").arg(unread);
        session.unreadCount = unread;
        sessions.append(session);
    }
    state.sessions = std::make_shared<const QList<ChatSession>>(sessions);
    // The state is passed in directly, so no account is needed; 2 + 0 + 5 gives the 7 checked
    // next.
    rig.root->syncUnreadBadge(&state);
    QCOMPARE(rig.host.unread.last(), 7);
    rig.root->syncUnreadBadge(); // no account: nothing unread
    QCOMPARE(rig.host.unread.last(), 0);
}

void TestRootState::notificationTapsOpenTheirTarget()
{
    RootRig rig;
    rig.signIn();
    // No sign-out in between: connecting Bob has to replace Alice's account by itself, and the
    // host then holds the callback made for Bob.
    rig.signIn(kBob); // a second connect replaces the first account's handlers
    QCOMPARE(rig.host.attached, QStringList({kAlice, kBob}));
    QSignalSpy shown(rig.root.get(), &RootState::windowWanted);
    QSignalSpy invites(rig.root.get(), &RootState::inviteRequestsOpened);

    // The route comes through the same callback as a chat's address, so the root has to recognise
    // it before treating the text as a chat. Both kinds bring the window forward.
    rig.host.tap(RootState::kInviteRequestsRoute);
    QCOMPARE(invites.size(), 1);
    QCOMPARE(shown.size(), 1);
    QVERIFY(!rig.root->bloc()->state().activeChatJid); // no chat is selected for it

    // With Bob signed in, Alice is an ordinary contact. The chat is selected asynchronously, hence
    // the wait, while the window signal is counted after it.
    rig.host.tap(kAlice);
    QVERIFY(waitUntil([&rig] { return rig.root->bloc()->state().activeChatJid == std::optional<QString>(kAlice); }));
    QCOMPARE(shown.size(), 2);
    QCOMPARE(invites.size(), 1);

    // A tap that arrives after the root is gone does nothing.
    auto tap = rig.host.tap;
    await(rig.root->teardownConnection());
    // The rig's destructor checks for this and skips its own tear-down.
    rig.root.reset();
    // There is nothing left to compare: the callback has to notice that the root is gone, and
    // using it anyway would be an access to a destroyed object.
    tap(kAlice);
}

// Runs with a QCoreApplication and no window system, which is enough for the event loop that the
// waits and the store's thread need.
QTEST_GUILESS_MAIN(TestRootState)
#include "test_root_state.moc"
