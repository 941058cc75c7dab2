// The signed-in window end to end: alice signs in through the real root state against Prosody
// and her shell follows her chat state; bob, on a device of his own, writes to her; her roster
// shows his conversation with the message as its preview and one unread; a message a peer deletes
// leaves the open chat and the conversation row. The administrator's shell learns that it is one,
// counts the pending invite requests and shows the server's notices of new ones; a notice forged
// by another account shows nothing. A chat open where nobody can see it (the window minimised,
// hidden or behind another, the calls in front) reads nothing until it is seen; a notification's
// click opens its chat in the chats.

#include "bloc_device.h"
#include "service_device.h"
#include "signed_in_root.h"
#include "support/memory_root_host.h"
#include "support/server_available.h"
#include "support/signed_in_window.h"
#include "support/ui_test_font.h"

#include "varnel/core/account/account_graph.h"
#include "varnel/core/chat/chat_bloc.h"
#include "varnel/core/l10n/language_controller.h"
#include "varnel/core/start/root_state.h"
#include "varnel/service/admin/admin_namespace.h"
#include "varnel/service/xmpp_service.h"
#include "varnel/store/app_settings.h"
#include "varnel/store/chat_database.h"
#include "varnel/store/ui_prefs_store.h"
#include "varnel/ui/app/chat_bloc_source.h"
#include "varnel/ui/app/signed_in_shell.h"
#include "varnel/ui/chat/kav_chat_message_list.h"
#include "varnel/ui/chat/kav_chat_pane.h"
#include "varnel/ui/chat/kav_message_scroll_view.h"
#include "varnel/ui/command/kav_command_palette.h"
#include "varnel/ui/composer/kav_composer.h"
#include "varnel/ui/composer/kav_composer_controls.h"
#include "varnel/ui/controls/kav_inputs.h"
#include "varnel/ui/desktop/desktop_integration.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/notifications/notification_overlay_host.h"
#include "varnel/ui/roster/kav_conv_row.h"
#include "varnel/ui/roster/kav_roster_panel.h"
#include "varnel/ui/roster/kav_roster_tree.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"
#include "varnel/ui/shell/kav_rail.h"

#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>
#include <memory>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

constexpr std::chrono::milliseconds kWait{30000};
const QString kAlice = QStringLiteral("alice@localhost");
const QString kBob = QStringLiteral("bob@localhost");
const QString kAdmin = QStringLiteral("admin@localhost");
// Accounts of their own for a test that needs both sides' encryption: a second device of an
// account that already has its secret waits to be linked and cannot read.
const QString kCarol = QStringLiteral("carol@localhost");
const QString kDave = QStringLiteral("dave@localhost");
const QString kErin = QStringLiteral("erin@localhost");
const QString kFrank = QStringLiteral("frank@localhost");
const QString kGina = QStringLiteral("gina@localhost");
const QString kHank = QStringLiteral("hank@localhost");

// Stands in for the server's announcement of a new invite request: a message to the host whose
// body reads "invite-notice:EMAIL:COUNT" makes the host send the notice to the administrator.
const QByteArray kNoticeModule = R"lua(
local st = require "util.stanza";
module:hook("message/host", function(event)
	local body = event.stanza:get_child_text("body");
	local email, count = (body or ""):match("^invite%-notice:([^:]*):(%d+)$");
	if not email then return; end
	module:send(st.message({ type = "headline", from = module.host, to = "admin@" .. module.host })
		:tag("x", { xmlns = "urn:varnel:invite-request" })
		:text_tag("email", email):text_tag("count", count):up());
	return true;
end);
)lua";

// The shell over a signed-in account, with the real administration back-end and the notices
// it would show recorded.
struct AccountShell {
    std::unique_ptr<ChatBlocSource> source;
    std::unique_ptr<AdaptiveChatShell> shell;
    QList<QStringList> inApp;

    explicit AccountShell(RootState &root)
    {
        ChatBloc *bloc = root.bloc();
        XmppService *service = root.service();
        source = std::make_unique<ChatBlocSource>(*bloc);
        AdaptiveChatShellInputs inputs;
        inputs.state = source.get();
        inputs.closeChat = [bloc] { bloc->closeChat(); };
        inputs.dispatch = [bloc](ChatEvent event) { bloc->dispatch(std::move(event)); };
        inputs.makeAdmin = [service](QObject *parent) -> ShellAdmin * { return new XmppShellAdmin(*service, parent); };
        inputs.notices.showInApp = [this](const QString &body, const QString &route, const QString &title) {
            inApp.append({body, route, title});
        };
        shell = std::make_unique<AdaptiveChatShell>(inputs);
        shell->resize(1280, 800);
        shell->show();
    }
    ~AccountShell()
    {
        shell.reset();
        source.reset();
    }
};

// Runs the event loop as the program's own does between two clicks, until the condition holds:
// a widget closed by the last step stays until the loop returns.
bool turnUntil(const std::function<bool()> &condition)
{
    const QDeadlineTimer deadline(kWait);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTimer wake;
        wake.setSingleShot(true);
        wake.start(5);
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// bob: a store, a key store, a service and the bloc his own window would read.
struct Bob : BlocDevice {
    explicit Bob(const TestServer &server) : BlocDevice(server, QStringLiteral("bob")) {}
};

// How the open chat is out of judy's sight while ivan writes.
enum class OutOfSight {
    minimised,
    hidden,
    behindAnother, // another window of the desktop is the active one
    calls,         // the calls in front; his notification's click opens the chat
};

} // namespace

Q_DECLARE_METATYPE(OutOfSight)

class TestShellServer : public QObject {
    Q_OBJECT

    TestServer server_;

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        loadTestFont();
        logWhenAsked();
        TestServerOptions options =
            serviceServerOptions({"alice", "bob", "admin", "carol", "dave", "erin", "frank", "gina", "hank"});
        options.admins = {kAdmin};
        options.globalSettings = {QStringLiteral("varnel_admin_namespace = \"%1\"").arg(wire::admin::kService),
                                  QStringLiteral("varnel_invite_requests_seed = { [\"zoe@mail.example\"] = 1700000000, "
                                                 "[\"yan@mail.example\"] = 1600000000 }")};
        options.testModules.insert(QStringLiteral("test_invite_notice"), kNoticeModule);
        options.extraModules.append(QStringLiteral("test_invite_notice"));
        QVERIFY2(server_.start(options), qPrintable(server_.errorString()));
    }

    void aliceSeesBobsConversationArrive()
    {
        SignedInRoot account(server_, kAlice, QStringLiteral("secret-alice"));
        QVERIFY(waitUntil([&] { return account.ready(); }, kWait));
        RootState *root = account.root.get();

        ChatBloc *bloc = root->bloc();
        auto source = std::make_unique<ChatBlocSource>(*bloc);
        AdaptiveChatShellInputs inputs;
        inputs.state = source.get();
        inputs.closeChat = [bloc] { bloc->closeChat(); };
        inputs.dispatch = [bloc](ChatEvent event) { bloc->dispatch(std::move(event)); };
        inputs.dataDir = account.dir.path();
        auto shell = std::make_unique<AdaptiveChatShell>(inputs);
        shell->resize(1280, 800);
        shell->show();
        KavRosterTree *tree = shell->rosterPanel()->tree();
        QVERIFY(!tree->rowView(kBob));

        {
            Bob bob(server_);
            await(bob.service->connect());
            QVERIFY(waitUntil([&] { return encryptionUp(*bob.service) && bob.service->catchUps >= 1; }, kWait));
            QVERIFY(waitUntil([&] { return bob.seesDevices(kAlice); }, kWait));
            SelectChat select;
            select.jid = kAlice;
            bob.bloc->dispatch(select);
            QVERIFY(
                waitUntil([&] { return bob.bloc->state().activeChatJid == std::optional<QString>(kAlice); }, kWait));
            await(bob.bloc->submitMessage(QStringLiteral("hello from bob"), std::nullopt));

            QVERIFY(waitUntil(
                [&] {
                    const RosterRowView *row = tree->rowView(kBob);
                    return row && row->preview == QStringLiteral("hello from bob");
                },
                kWait));
            const RosterRowView *row = tree->rowView(kBob);
            QVERIFY(row);
            QCOMPARE(row->unread, 1);
            QCOMPARE(shell->rail()->state().unreadTotal, 1);
        }

        shell.reset();
        source.reset();
    }
    // The palette as the program wires it: Ctrl+K opens it over the window, a conversation's
    // name finds it, and Enter opens that chat in the account's own state.
    void paletteOpensAChatThroughTheProgram()
    {
        SignedInRoot account(server_, kAlice, QStringLiteral("secret-alice"));
        QVERIFY(waitUntil([&] { return account.ready(); }, kWait));
        RootState *root = account.root.get();
        ChatBloc *bloc = root->bloc();
        CreateChat create;
        create.jid = kBob;
        create.displayName = QStringLiteral("Bobby Tables");
        bloc->dispatch(create);
        QVERIFY(waitUntil([&] { return bloc->state().activeChatJid == std::optional<QString>(kBob); }, kWait));
        bloc->closeChat();
        QVERIFY(waitUntil([&] { return !bloc->state().activeChatJid; }, kWait));

        AppSettings settings(account.dir.path());
        LanguageController language(settings, [] { return QLocale(QLocale::English); });
        DesktopIntegration desktop{nullptr, nullptr};
        auto window = std::make_unique<QWidget>();
        SignedInShellContext context;
        context.root = root;
        context.dataDirectory = account.dir.path();
        context.language = &language;
        context.settings = &settings;
        context.desktop = &desktop;
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        SignedInShell made = makeSignedInShell(context, window.get());
        layout->addWidget(made.frame);
        auto *overlay = new KavOverlay(window.get());
        window->resize(1200, 800);
        window->show();
        QVERIFY(made.shell);
        QVERIFY(waitUntil([&] { return made.shell->rosterPanel()->tree()->rowView(kBob) != nullptr; }, kWait));

        const auto send = [](QWidget *target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
            QKeyEvent override(QEvent::ShortcutOverride, key, modifiers);
            QApplication::sendEvent(target, &override);
            QKeyEvent press(QEvent::KeyPress, key, modifiers);
            QApplication::sendEvent(target, &press);
        };
        send(made.shell, Qt::Key_K, Qt::ControlModifier);
        QVERIFY(made.shell->paletteOpen());
        QCOMPARE(overlay->depth(), 1);
        auto *palette = qobject_cast<KavCommandPalette *>(overlay->top()->content());
        QVERIFY(palette);
        QTest::keyClicks(palette->searchField()->lineEdit(), QStringLiteral("bobby"));
        QCOMPARE(palette->model().flat().first().id, QStringLiteral("c:") + kBob);
        send(palette->searchField()->lineEdit(), Qt::Key_Return);
        QVERIFY(!made.shell->paletteOpen());
        QVERIFY(waitUntil([&] { return bloc->state().activeChatJid == std::optional<QString>(kBob); }, kWait));
        QVERIFY(waitUntil([&] { return overlay->depth() == 0; }, kWait));

        window.reset();
    }

    // A person who clicks a conversation starts typing at once: the caret is in its composer,
    // and what they type goes there.
    void openingAChatPutsTheCaretInItsComposer()
    {
        SignedInRoot account(server_, kAlice, QStringLiteral("secret-alice"));
        QVERIFY(waitUntil([&] { return account.ready(); }, kWait));
        ChatBloc *bloc = account.root->bloc();
        CreateChat create;
        create.jid = kBob;
        bloc->dispatch(create);
        QVERIFY(waitUntil([&] { return bloc->state().activeChatJid == std::optional<QString>(kBob); }, kWait));
        bloc->closeChat();
        QVERIFY(waitUntil([&] { return !bloc->state().activeChatJid; }, kWait));

        SignedInWindow person(account, QRect(0, 0, 1200, 800));
        const std::unique_ptr<QWidget> &window = person.window;
        const SignedInShell &made = person.made;
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        KavRosterTree *tree = made.shell->rosterPanel()->tree();
        QVERIFY(waitUntil([&] { return tree->rowView(kBob) != nullptr; }, kWait));

        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->rowRect(kBob).center());
        QVERIFY(waitUntil([&] { return bloc->state().activeChatJid == std::optional<QString>(kBob); }, kWait));
        KavComposer *composer = nullptr;
        QVERIFY(waitUntil(
            [&] {
                const QList<KavComposer *> all = window->findChildren<KavComposer *>();
                for (KavComposer *candidate : all) {
                    if (candidate->isVisible())
                        composer = candidate;
                }
                return composer && composer->input()->hasFocus();
            },
            kWait));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("hi"));
        QCOMPARE(composer->text(), QStringLiteral("hi"));
    }

    // frank deletes what he wrote while erin has his chat open in her window: the message leaves
    // her list without the chat being opened again, and her conversation row goes back to the
    // message before it, its text and its time.
    void aMessageThePeerDeletesLeavesTheOpenChat()
    {
        SignedInRoot account(server_, kErin, QStringLiteral("secret-erin"));
        QVERIFY(waitUntil([&] { return account.ready(); }, kWait));
        ChatBloc *bloc = account.root->bloc();
        SignedInWindow person(account, QRect(0, 0, 1200, 800));
        KavRosterTree *tree = person.made.shell->rosterPanel()->tree();

        BlocDevice frank(server_, QStringLiteral("frank"));
        await(frank.service->connect());
        QVERIFY(waitUntil([&] { return encryptionUp(*frank.service) && frank.service->catchUps >= 1; }, kWait));
        QVERIFY(waitUntil([&] { return frank.seesDevices(kErin); }, kWait));
        SelectChat frankOpens;
        frankOpens.jid = kErin;
        frank.bloc->dispatch(frankOpens);
        QVERIFY(waitUntil([&] { return frank.bloc->state().activeChatJid == std::optional<QString>(kErin); }, kWait));
        await(frank.bloc->submitMessage(QStringLiteral("the first"), std::nullopt));
        await(frank.bloc->submitMessage(QStringLiteral("the second"), std::nullopt));

        QVERIFY(waitUntil(
            [&] {
                const RosterRowView *row = tree->rowView(kFrank);
                return row && row->preview == QStringLiteral("the second");
            },
            kWait));
        SelectChat erinOpens;
        erinOpens.jid = kFrank;
        bloc->dispatch(erinOpens);
        const auto shownRow = [&](const QString &body) -> std::optional<ChatMessage> {
            for (const ChatMessage &m : *bloc->state().activeMessages) {
                if (m.body == body)
                    return m;
            }
            return std::nullopt;
        };
        KavChatPane *pane = nullptr;
        QVERIFY(waitUntil(
            [&] {
                for (KavChatPane *candidate : person.window->findChildren<KavChatPane *>()) {
                    if (candidate->isVisible())
                        pane = candidate;
                }
                return pane && shownRow(QStringLiteral("the first")) && shownRow(QStringLiteral("the second")) &&
                       pane->list()->view()->keys().size() == 2;
            },
            kWait));
        const ChatMessage first = *shownRow(QStringLiteral("the first"));
        const QString second = shownRow(QStringLiteral("the second"))->localId;

        std::optional<ChatMessage> franksSecond;
        QVERIFY(waitUntil(
            [&] {
                for (const ChatMessage &m : *frank.bloc->state().activeMessages) {
                    if (m.body == QStringLiteral("the second"))
                        franksSecond = m;
                }
                return franksSecond.has_value();
            },
            kWait));
        DeleteMessage deleting;
        deleting.message = *franksSecond;
        frank.bloc->dispatch(deleting);

        QVERIFY2(waitUntil([&] { return pane->list()->view()->keys() == QStringList{first.localId}; }, kWait),
                 qPrintable(pane->list()->view()->keys().join(u' ')));
        QVERIFY(!shownRow(QStringLiteral("the second")));
        QCOMPARE(bloc->state().activeChatJid, std::optional<QString>(kFrank));
        QVERIFY(!pane->list()->view()->keys().contains(second));
        QVERIFY(waitUntil(
            [&] {
                const RosterRowView *row = tree->rowView(kFrank);
                return row && row->preview == QStringLiteral("the first");
            },
            kWait));
        // Its time is the one of the message that remains, as the server stamped it.
        QVERIFY(waitUntil(
            [&] {
                const std::optional<ChatMessage> remaining = shownRow(QStringLiteral("the first"));
                for (const ChatSession &session : *bloc->state().sessions) {
                    if (session.remoteJid == kFrank)
                        return remaining && session.lastActivityAt == remaining->timestamp;
                }
                return false;
            },
            kWait));
    }

    // hank writes to gina, whose window shows no chat: her row counts the message; she opens the
    // chat in her window, and once its rows show the chat counts as read (the row, the store) and
    // hank's message shows as read on his side.
    void anUnreadChatOpenedInTheWindowIsReadOnceShown()
    {
        SignedInRoot account(server_, kGina, QStringLiteral("secret-gina"));
        QVERIFY(waitUntil([&] { return account.ready(); }, kWait));
        ChatBloc *bloc = account.root->bloc();
        SignedInWindow person(account, QRect(0, 0, 1200, 800));
        KavRosterTree *tree = person.made.shell->rosterPanel()->tree();

        BlocDevice hank(server_, QStringLiteral("hank"));
        await(hank.service->connect());
        QVERIFY(waitUntil([&] { return encryptionUp(*hank.service) && hank.service->catchUps >= 1; }, kWait));
        QVERIFY(waitUntil([&] { return hank.seesDevices(kGina); }, kWait));
        SelectChat hankOpens;
        hankOpens.jid = kGina;
        hank.bloc->dispatch(hankOpens);
        QVERIFY(waitUntil([&] { return hank.bloc->state().activeChatJid == std::optional<QString>(kGina); }, kWait));
        await(hank.bloc->submitMessage(QStringLiteral("are you there?"), std::nullopt));
        const auto rowSays = [&] {
            const RosterRowView *row = tree->rowView(kHank);
            return row ? row->preview + QStringLiteral(" / ") + QString::number(row->unread) : QStringLiteral("no row");
        };
        QVERIFY2(waitUntil([&] { return rowSays() == QStringLiteral("are you there? / 1"); }, kWait),
                 qPrintable(rowSays()));

        SelectChat ginaOpens;
        ginaOpens.jid = kHank;
        bloc->dispatch(ginaOpens);
        QVERIFY(waitUntil(
            [&] {
                const RosterRowView *row = tree->rowView(kHank);
                const std::optional<ChatSession> stored = await(account.root->database()->getSession(kHank));
                return row && row->unread == 0 && stored && stored->unreadCount == 0;
            },
            kWait));
        QVERIFY(waitUntil(
            [&] {
                for (const ChatMessage &m : *hank.bloc->state().activeMessages) {
                    if (m.body == QStringLiteral("are you there?"))
                        return m.deliveryStatus == DeliveryStatus::kDisplayed;
                }
                return false;
            },
            kWait));
    }

    // judy's chat with ivan is open and read. Out of sight, ivan's next message stays unread (her
    // row counts it, no marker goes); brought back in sight, it is read and ivan sees it so. With
    // the calls in front, the click on his notification brings the chats to the front with his
    // chat open, and only then is it read.
    void aMessageNobodySawIsReadOnlyOnceSeen_data()
    {
        QTest::addColumn<OutOfSight>("away");
        QTest::newRow("window minimised") << OutOfSight::minimised;
        QTest::newRow("window hidden to the tray") << OutOfSight::hidden;
        QTest::newRow("another window active") << OutOfSight::behindAnother;
        QTest::newRow("calls in front, notification clicked") << OutOfSight::calls;
    }
    void aMessageNobodySawIsReadOnlyOnceSeen()
    {
        QFETCH(OutOfSight, away);
        TestServer server;
        QVERIFY2(server.start(serviceServerOptions({"judy", "ivan"})), qPrintable(server.errorString()));
        const QString judyJid = QStringLiteral("judy@localhost");
        const QString ivanJid = QStringLiteral("ivan@localhost");
        SignedInRoot account(server, judyJid, QStringLiteral("secret-judy"));
        QVERIFY(waitUntil([&] { return account.ready(); }, kWait));
        ChatBloc *bloc = account.root->bloc();
        ChatDatabase *db = account.root->database();
        SignedInWindow person(account, QRect(0, 0, 1200, 800));
        QVERIFY(QTest::qWaitForWindowActive(person.window.get()));
        AdaptiveChatShell *shell = person.made.shell;

        BlocDevice ivan(server, QStringLiteral("ivan"));
        await(ivan.service->connect());
        QVERIFY(waitUntil([&] { return encryptionUp(*ivan.service) && ivan.service->catchUps >= 1; }, kWait));
        QVERIFY(waitUntil([&] { return ivan.seesDevices(judyJid); }, kWait));
        const QString hello = await(ivan.service->sendMessage(judyJid, QStringLiteral("hello"))).localId;
        QVERIFY(waitUntil([&] { return await(db->getByLocalId(hello)).has_value(); }, kWait));
        SelectChat judyOpens;
        judyOpens.jid = ivanJid;
        bloc->dispatch(judyOpens);
        QVERIFY(waitUntil([&] { return ivan.status(hello) == DeliveryStatus::kDisplayed; }, kWait));

        QWidget other;
        switch (away) {
        case OutOfSight::minimised:
            person.window->showMinimized();
            break;
        case OutOfSight::hidden:
            person.window->hide();
            break;
        case OutOfSight::behindAnother:
            other.setGeometry(1300, 0, 200, 200);
            other.show();
            other.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&other));
            break;
        case OutOfSight::calls:
            shell->go(KavShellView::calls);
            break;
        }
        settleWindow();
        QVERIFY(!bloc->chatInSight());

        const QString unseen = await(ivan.service->sendMessage(judyJid, QStringLiteral("still there?"))).localId;
        const auto unread = [&] {
            const std::optional<ChatSession> session = await(db->getSession(ivanJid));
            return session ? session->unreadCount : -1;
        };
        QVERIFY(waitUntil([&] { return unread() == 1; }, kWait));
        // Whatever marker judy's side queued for it would have gone before her answer.
        const QString answer = await(account.root->service()->sendMessage(ivanJid, QStringLiteral("hm"))).localId;
        QVERIFY(waitUntil([&] { return ivan.byLocalId(answer).has_value(); }, kWait));
        QVERIFY(ivan.status(unseen) != DeliveryStatus::kDisplayed);
        QVERIFY(!await(db->getByLocalId(unseen))->isRead);
        QCOMPARE(unread(), 1);

        switch (away) {
        case OutOfSight::minimised:
        case OutOfSight::hidden:
            person.window->showNormal();
            person.window->activateWindow();
            break;
        case OutOfSight::behindAnother:
            other.hide();
            person.window->activateWindow();
            break;
        case OutOfSight::calls:
            account.root->onNotificationTapped(ivanJid);
            break;
        }
        QVERIFY(QTest::qWaitForWindowActive(person.window.get()));
        QVERIFY(waitUntil([&] { return shell->view() == KavShellView::messages && bloc->chatInSight(); }, kWait));
        QCOMPARE(bloc->state().activeChatJid, std::optional<QString>(ivanJid));
        QVERIFY(waitUntil([&] { return unread() == 0 && await(db->getByLocalId(unseen))->isRead; }, kWait));
        QVERIFY(waitUntil([&] { return ivan.status(unseen) == DeliveryStatus::kDisplayed; }, kWait));
    }

    // A conversation is found by what was said in it, not only by its name: dave's "Привет"
    // reaches carol through the real services, and "прив" (lower case) finds his conversation in
    // the palette, which Enter opens. ">" lists the views and
    // actions, and one of them runs.
    void paletteFindsAConversationByWhatWasSaid()
    {
        SignedInRoot account(server_, kCarol, QStringLiteral("secret-carol"));
        QVERIFY(waitUntil([&] { return account.ready(); }, kWait));
        RootState *root = account.root.get();
        ChatBloc *bloc = root->bloc();

        AppSettings settings(account.dir.path());
        LanguageController language(settings, [] { return QLocale(QLocale::English); });
        DesktopIntegration desktop{nullptr, nullptr};
        auto window = std::make_unique<QWidget>();
        SignedInShellContext context;
        context.root = root;
        context.dataDirectory = account.dir.path();
        context.language = &language;
        context.settings = &settings;
        context.desktop = &desktop;
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        SignedInShell made = makeSignedInShell(context, window.get());
        layout->addWidget(made.frame);
        auto *overlay = new KavOverlay(window.get());
        window->resize(1200, 800);
        window->show();
        QVERIFY(made.shell);

        {
            BlocDevice bob(server_, QStringLiteral("dave"));
            await(bob.service->connect());
            QVERIFY(waitUntil([&] { return encryptionUp(*bob.service) && bob.service->catchUps >= 1; }, kWait));
            QVERIFY(waitUntil([&] { return bob.seesDevices(kCarol); }, kWait));
            SelectChat select;
            select.jid = kCarol;
            bob.bloc->dispatch(select);
            QVERIFY(
                waitUntil([&] { return bob.bloc->state().activeChatJid == std::optional<QString>(kCarol); }, kWait));
            await(bob.bloc->submitMessage(QStringLiteral("Привет, как дела?"), std::nullopt));
            const auto said = [&] {
                const QList<ChatMessage> messages = await(root->database()->getMessages(kDave, 5));
                return !messages.isEmpty() && messages.first().body.startsWith(QStringLiteral("Привет"));
            };
            QVERIFY(waitUntil(said, kWait));
        }

        const auto send = [](QWidget *target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
            QKeyEvent override(QEvent::ShortcutOverride, key, modifiers);
            QApplication::sendEvent(target, &override);
            QKeyEvent press(QEvent::KeyPress, key, modifiers);
            QApplication::sendEvent(target, &press);
        };
        const auto ids = [](const KavCommandPalette *palette) {
            QStringList out;
            for (const CmdkItem &item : palette->model().flat())
                out.append(item.id);
            return out;
        };

        send(made.shell, Qt::Key_K, Qt::ControlModifier);
        QVERIFY(made.shell->paletteOpen());
        auto *palette = qobject_cast<KavCommandPalette *>(overlay->top()->content());
        QVERIFY(palette);
        // Typed key by key: each letter is a key press with its text, as a Cyrillic layout sends it.
        for (const QChar letter : QStringLiteral("прив")) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(letter));
            QApplication::sendEvent(palette->searchField()->lineEdit(), &press);
        }
        QCOMPARE(palette->searchField()->lineEdit()->text(), QStringLiteral("прив"));
        // The name does not match; only the message does, once the store has answered.
        QVERIFY2(waitUntil([&] { return ids(palette).contains(QStringLiteral("c:") + kDave); }, kWait),
                 qPrintable(ids(palette).join(u' ')));
        palette->searchField()->lineEdit()->setText(QStringLiteral("привет, как"));
        QVERIFY(waitUntil([&] { return ids(palette).value(0) == QStringLiteral("c:") + kDave; }, kWait));
        send(palette->searchField()->lineEdit(), Qt::Key_Return);
        QVERIFY(!made.shell->paletteOpen());
        QVERIFY(waitUntil([&] { return bloc->state().activeChatJid == std::optional<QString>(kDave); }, kWait));
        QVERIFY(waitUntil([&] { return overlay->depth() == 0; }, kWait));

        send(made.shell, Qt::Key_K, Qt::ControlModifier);
        palette = qobject_cast<KavCommandPalette *>(overlay->top()->content());
        QVERIFY(palette);

        // ">" lists the views and actions; the options view opens from it.
        palette->searchField()->lineEdit()->setText(QStringLiteral(">"));
        const QStringList commands = ids(palette);
        QVERIFY2(commands.contains(QStringLiteral("v:messages")) && commands.contains(QStringLiteral("a:new-chat")),
                 qPrintable(commands.join(u' ')));
        QVERIFY(std::none_of(commands.begin(), commands.end(),
                             [](const QString &id) { return id.startsWith(QStringLiteral("c:")); }));
        palette->searchField()->lineEdit()->setText(QStringLiteral(">settings"));
        QCOMPARE(ids(palette).value(0).endsWith(QStringLiteral(":settings")), true);
        send(palette->searchField()->lineEdit(), Qt::Key_Return);
        QVERIFY(!made.shell->paletteOpen());
        QVERIFY(waitUntil([&] { return made.shell->view() == KavShellView::settings; }, kWait));

        window.reset();
    }

    // Quitting right after switching chats: the window goes while the closed chat's pane still
    // waits for the loop to delete it. Every pane goes while the shell that took its composer into
    // the Escape chain is still whole; one that went after the shell's own parts wrote into freed
    // memory.
    void quittingRightAfterAChatClosedTearsEveryPaneDownFirst_data()
    {
        QTest::addColumn<QStringList>("opened");
        QTest::addColumn<bool>("lastStaysOpen");
        QTest::newRow("the chat just closed") << QStringList{kBob} << false;
        QTest::newRow("another chat open after it") << QStringList{kBob, kCarol} << true;
        QTest::newRow("another chat closed after it") << QStringList{kBob, kCarol} << false;
    }
    void quittingRightAfterAChatClosedTearsEveryPaneDownFirst()
    {
        QFETCH(QStringList, opened);
        QFETCH(bool, lastStaysOpen);
        SignedInRoot account(server_, kAlice, QStringLiteral("secret-alice"));
        QVERIFY(waitUntil([&] { return account.ready(); }, kWait));
        ChatBloc *bloc = account.root->bloc();
        // Per pane, as it goes: whether the shell around it was still a whole shell.
        auto shellWhole = std::make_shared<QList<bool>>();
        int made = 0;
        {
            SignedInWindow person(account);
            const QPointer<AdaptiveChatShell> shell = person.made.shell;
            QVERIFY(shell);
            QList<QPointer<KavChatPane>> panes;
            for (int i = 0; i < opened.size(); ++i) {
                const QString &jid = opened.at(i);
                CreateChat create;
                create.jid = jid;
                bloc->dispatch(create);
                KavChatPane *pane = nullptr;
                QVERIFY(turnUntil([&] {
                    for (KavChatPane *candidate : person.window->findChildren<KavChatPane *>()) {
                        if (candidate->isVisible())
                            pane = candidate;
                    }
                    return pane && bloc->state().activeChatJid == std::optional<QString>(jid);
                }));
                // A chat may open in the pane a closed one left. During the shell's own destructor
                // it still casts to one; after it, only its base is left.
                if (!panes.contains(pane)) {
                    QObject::connect(pane, &QObject::destroyed, [shell, shellWhole] {
                        shellWhole->append(qobject_cast<AdaptiveChatShell *>(shell.data()) != nullptr);
                    });
                    panes.append(pane);
                }
                if (i + 1 < opened.size() || !lastStaysOpen) {
                    bloc->closeChat();
                    QVERIFY(turnUntil([&] { return !bloc->state().activeChatJid && !pane->isVisible(); }));
                }
            }
            made = int(panes.size());
            // The closed panes have not gone yet: the program quits before its loop deletes them.
            for (const QPointer<KavChatPane> &pane : panes)
                QVERIFY(pane);
        }
        QCOMPARE(*shellWhole, QList<bool>(made, true));
    }

    void administratorCheck_data()
    {
        QTest::addColumn<QString>("jid");
        QTest::addColumn<bool>("isAdmin");
        QTest::addColumn<int>("railRequests");
        QTest::newRow("the server's administrator") << kAdmin << true << 2;
        QTest::newRow("anyone else") << kAlice << false << 0;
    }
    void administratorCheck()
    {
        QFETCH(QString, jid);
        QFETCH(bool, isAdmin);
        QFETCH(int, railRequests);
        SignedInRoot account(server_, jid, QStringLiteral("secret-") + jid.section(QLatin1Char('@'), 0, 0));
        QVERIFY(waitUntil([&] { return account.ready(); }, kWait));
        AccountShell window(*account.root);
        QSignalSpy checked(window.shell.get(), &AdaptiveChatShell::adminChecked);
        KavFrameScheduler::instance().pump();
        QVERIFY(waitUntil([&] { return !checked.isEmpty(); }, kWait));
        QCOMPARE(checked.first().first().toBool(), isAdmin);
        QCOMPARE(window.shell->isAdmin(), isAdmin);
        // The two seeded requests, on the rail of the administrator only.
        QVERIFY(waitUntil([&] { return window.shell->rail()->state().inviteRequests == railRequests; }, kWait));
        QCOMPARE(bool(window.shell->settingsPaneInputs().adminService), isAdmin);
    }

    void inviteRequestNoticeReachesTheAdministrator()
    {
        SignedInRoot admin(server_, kAdmin, QStringLiteral("secret-admin"));
        QVERIFY(waitUntil([&] { return admin.ready(); }, kWait));
        AccountShell window(*admin.root);
        KavFrameScheduler::instance().pump();
        QVERIFY(waitUntil([&] { return window.shell->isAdmin(); }, kWait));

        Bob bob(server_);
        await(bob.service->connect());
        QVERIFY(waitUntil([&] { return bob.service->isSessionReady(); }, kWait));
        // A notice that bob writes himself is no notice: the service drops it.
        await(bob.service->sendRawWhenSessionReady(
            QStringLiteral("<message to='%1' type='headline'><x xmlns='urn:varnel:invite-request'>"
                           "<email>mallory@evil.example</email><count>99</count></x></message>")
                .arg(kAdmin)));
        // The host's notice comes after it on the same road.
        await(bob.service->sendRawWhenSessionReady(
            QStringLiteral("<message to='%1'><body>invite-notice:xu@mail.example:3</body></message>")
                .arg(server_.domain())));
        QVERIFY(waitUntil([&] { return !window.inApp.isEmpty(); }, kWait));
        QCOMPARE(window.inApp, (QList<QStringList>{{QStringLiteral("xu@mail.example wants an invite."),
                                                    QStringLiteral("varnel:invite-requests"),
                                                    QStringLiteral("New invite request")}}));
        QCOMPARE(window.shell->rail()->state().inviteRequests, 3);
    }
};

QTEST_MAIN(TestShellServer)
#include "test_shell_server.moc"
