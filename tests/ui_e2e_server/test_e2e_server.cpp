// Two people, each with the program's own signed-in window, offscreen in one process against one
// Prosody with the product's modules, driven through the widgets a person uses: alice starts the
// chat with bob and greets him in Cyrillic, then chats on; bob finds the greeting by the word in
// the other case, jumps back to it and forwards it to his saved messages; both compare the safety number of their
// keys and bob marks alice verified; alice starts over under a new identity key after the server
// lost her account's data, and bob's chat warns of the changed key.

#include "service_device.h"
#include "signed_in_root.h"
#include "support/message_lookup.h"
#include "support/server_available.h"
#include "support/signed_in_window.h"
#include "support/ui_test_font.h"

#include "varnel/core/chat/chat_bloc.h"
#include "varnel/core/l10n/language_controller.h"
#include "varnel/core/notify/notification_choice.h"
#include "varnel/core/start/root_state.h"
#include "varnel/service/xmpp_service.h"
#include "varnel/store/chat_database.h"
#include "varnel/store/ui_prefs_store.h"
#include "varnel/ui/app/signed_in_shell.h"
#include "varnel/ui/chat/kav_chat_message_list.h"
#include "varnel/ui/chat/kav_chat_pane.h"
#include "varnel/ui/chat/kav_message_scroll_view.h"
#include "varnel/ui/chat/kav_msg_viewport.h"
#include "varnel/ui/composer/kav_chat_composer.h"
#include "varnel/ui/composer/kav_composer.h"
#include "varnel/ui/composer/kav_composer_controls.h"
#include "varnel/ui/controls/kav_context_menu.h"
#include "varnel/ui/desktop/desktop_integration.h"
#include "varnel/ui/header/kav_chat_header.h"
#include "varnel/ui/header/kav_chat_search_panel.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/newchat/kav_new_chat_dialog.h"
#include "varnel/ui/notifications/notification_overlay_host.h"
#include "varnel/ui/roster/kav_roster_panel.h"
#include "varnel/ui/roster/kav_roster_tree.h"
#include "varnel/ui/row/kav_hover_actions.h"
#include "varnel/ui/row/kav_message_row.h"
#include "varnel/ui/sheets/kav_forward_dialog.h"
#include "varnel/ui/sheets/kav_safety_number.h"
#include "varnel/ui/sheets/sheet_controls.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"

#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

constexpr std::chrono::milliseconds kWait{30000};
const QString kAlice = QStringLiteral("alice@localhost");
const QString kBob = QStringLiteral("bob@localhost");
const QString kGreeting = QStringLiteral("Привет, Боб");

// Stands in for the administrator who deletes an account and registers it again: the server
// forgets everything it kept for it (its sealed keys, its published device list), as a host that
// lost or reset its data does.
const QByteArray kResetModule = R"lua(
local st = require "util.stanza";
local usermanager = require "core.usermanager";
module:hook("iq-set/host/urn:varnel:test:reset:account", function(event)
	local request = event.stanza.tags[1];
	local user, password = request.attr.user, request.attr.password;
	local ok, err = usermanager.delete_user(user, module.host);
	if ok then ok, err = usermanager.create_user(user, password, module.host); end
	if not ok then
		event.origin.send(st.error_reply(event.stanza, "cancel", "internal-server-error", tostring(err)));
	else
		event.origin.send(st.reply(event.stanza));
	end
	return true;
end);
)lua";

void pump()
{
    KavFrameScheduler::instance().pump();
}

// Key by key, as a keyboard with a Cyrillic layout sends it: each key press carries its text.
void typeText(QWidget *widget, const QString &text)
{
    for (const QChar ch : text) {
        if (ch.unicode() < 0x80) {
            QTest::keyClick(widget, ch.toLatin1());
            continue;
        }
        QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}

// One person's window: the program's signed-in content for the account, under the window's
// overlay, with the account's language and notification style.
struct PersonWindow : SignedInWindow {
    PersonWindow(SignedInRoot &signedIn, int left) : SignedInWindow(signedIn, QRect(left, 0, 1280, 800)) {}

    AdaptiveChatShell *shell() const { return made.shell; }
    ChatBloc *bloc() const { return account.root->bloc(); }
    ChatDatabase *db() const { return account.root->database(); }
    KavChatPane *pane() const
    {
        KavChatPane *pane = window->findChild<KavChatPane *>();
        return pane && pane->isVisible() ? pane : nullptr;
    }
    bool showsChat(const QString &jid) const
    {
        pump();
        return bloc()->state().activeChatJid == std::optional<QString>(jid) && pane() &&
               pane()->model().state().activeChatJid == std::optional<QString>(jid);
    }
    template <typename T> T *onTop() const
    {
        pump();
        return overlay->depth() > 0 ? qobject_cast<T *>(overlay->top()->content()) : nullptr;
    }

    // The roster's pencil, the address, Enter.
    bool startChat(const QString &jid)
    {
        QTest::mouseClick(shell()->rosterPanel()->actionButton(), Qt::LeftButton);
        KavNewChatDialog *dialog = nullptr;
        if (!waitUntil([&] { return (dialog = onTop<KavNewChatDialog>()) != nullptr; }, kWait))
            return false;
        QTest::keyClicks(dialog->field(), jid);
        QTest::keyClick(dialog->field(), Qt::Key_Return);
        return waitUntil([&] { return showsChat(jid); }, kWait);
    }
    // A click on the conversation's row in the roster.
    bool openChat(const QString &jid)
    {
        KavRosterTree *tree = shell()->rosterPanel()->tree();
        if (!waitUntil([&] { return tree->rowRect(jid).isValid(); }, kWait))
            return false;
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->rowRect(jid).center());
        return waitUntil([&] { return showsChat(jid); }, kWait);
    }
    // Types into the composer and presses Enter, once the composer is done with the message
    // before, as a person who watches it go out does.
    bool send(const QString &text)
    {
        auto *strip = static_cast<KavChatComposerStrip *>(pane()->composerSlot()->content());
        KavComposer *composer = strip->composer();
        KavComposerInput *input = composer->input();
        if (!waitUntil([&] { return !composer->isSending() && input->toPlainText().isEmpty(); }, kWait))
            return false;
        typeText(input, text);
        QTest::keyClick(input, Qt::Key_Return);
        return true;
    }
    // The row of a message of the open chat once it stands whole in the list.
    KavMessageRow *row(const QString &localId) const
    {
        pump();
        KavChatPane *p = pane();
        auto *row = p ? qobject_cast<KavMessageRow *>(p->list()->view()->rowFor(localId)) : nullptr;
        return row && row->isVisible() && row->enterFraction() >= 1 ? row : nullptr;
    }
    // The message's row shows in the list's visible part.
    bool onScreen(const QString &localId) const
    {
        KavMessageRow *shown = row(localId);
        return shown && !shown->visibleRegion().isEmpty();
    }
    // The pointer comes onto the row from the chat header, as a hand moving to it does.
    KavHoverActions *hoverStrip(KavMessageRow *row)
    {
        QTest::mouseMove(pane()->header(), pane()->header()->rect().center());
        QTest::mouseMove(row, QPoint(row->width() / 3, row->height() / 2));
        if (!waitUntil([&] { return row->isHovered() && row->strip() && row->strip()->isVisible(); }, kWait))
            return nullptr;
        return row->strip();
    }
    // The header's more menu, then "Verify E2E key"; the panel it opens.
    KavSafetyNumberPanel *openSafetyNumber()
    {
        KavMoreChatMenu *more = pane()->header()->moreMenu();
        QTest::mouseClick(more->button(), Qt::LeftButton);
        auto *menu = more->popup() ? qobject_cast<KavChatActionMenu *>(more->popup()->body()) : nullptr;
        if (!menu || !menu->verifyRow() || !menu->verifyRow()->isVisibleTo(menu))
            return nullptr;
        QTest::mouseClick(menu->verifyRow(), Qt::LeftButton);
        KavSafetyNumberPanel *panel = nullptr;
        // A panel over the messages, not a dialog: the chat stays usable while comparing.
        if (!waitUntil([&] { return (panel = pane()->safetyPanel()) && !panel->isLoading(); }, kWait))
            return nullptr;
        return panel;
    }
    bool bannerShown() const
    {
        pump();
        KavChatPane *p = pane();
        return p && p->keyChangeSlot() && p->keyChangeSlot()->showsBanner() && p->keyChangeSlot()->isVisible();
    }
};

} // namespace

class TestE2eServer : public QObject {
    Q_OBJECT

    TestServer server_;

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        loadTestFont();
        logWhenAsked();
        TestServerOptions options = serviceServerOptions({"alice", "bob"});
        options.testModules.insert(QStringLiteral("test_account_reset"), kResetModule);
        options.extraModules.append(QStringLiteral("test_account_reset"));
        QVERIFY2(server_.start(options), qPrintable(server_.errorString()));
    }

    void writeFindForwardVerifyAndSeeTheKeyChange()
    {
        SignedInRoot bobAccount(server_, kBob, QStringLiteral("secret-bob"));
        auto aliceAccount = std::make_unique<SignedInRoot>(server_, kAlice, QStringLiteral("secret-alice"));
        QVERIFY(waitUntil([&] { return bobAccount.ready() && aliceAccount->ready(); }, kWait));
        auto alice = std::make_unique<PersonWindow>(*aliceAccount, 0);
        PersonWindow bob(bobAccount, 1400);
        QVERIFY(QTest::qWaitForWindowExposed(alice->window.get()));
        QVERIFY(QTest::qWaitForWindowExposed(bob.window.get()));

        // bob keeps notes in his saved messages, which he starts with his own address.
        QVERIFY(bob.startChat(kBob));
        QCOMPARE(bob.pane()->header()->titleText(), QStringLiteral("Saved messages"));

        // 1. alice starts the chat with bob, greets him and chats on, so that the greeting is
        // far above the newest messages.
        QVERIFY(alice->startChat(kBob));
        QVERIFY(alice->send(kGreeting));
        const int kFollowUps = 20;
        for (int i = 1; i <= kFollowUps; ++i)
            QVERIFY(alice->send(QStringLiteral("line %1").arg(i)));
        const QString last = QStringLiteral("line %1").arg(kFollowUps);
        QVERIFY(
            waitUntil([&] { return withBody(await(alice->db()->getMessages(kBob, 100)), last).has_value(); }, kWait));

        // 2. bob's roster shows the chat; he opens it at its newest messages, searches the word
        // in lower case and jumps to the hit.
        std::optional<ChatMessage> received;
        std::optional<ChatMessage> newest;
        QVERIFY(waitUntil(
            [&] {
                const QList<ChatMessage> messages = await(bob.db()->getMessages(kAlice, 100));
                received = withBody(messages, kGreeting);
                newest = withBody(messages, last);
                return received && newest;
            },
            kWait));
        QVERIFY(bob.openChat(kAlice));
        QVERIFY(waitUntil([&] { return bob.onScreen(newest->localId); }, kWait));
        QVERIFY(!bob.onScreen(received->localId));
        QTest::keyClick(bob.pane()->list(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(bob.pane()->isSearchOpen());
        KavChatSearchPanel *search = bob.pane()->searchPanel();
        typeText(search->field(), QStringLiteral("привет"));
        QVERIFY(waitUntil([&] { return search->hitsQuery() == QStringLiteral("привет"); }, kWait));
        QCOMPARE(search->hits().size(), 1);
        QCOMPARE(search->hits().first().localId, received->localId);
        QTest::keyClick(search->field(), Qt::Key_Return);
        QCOMPARE(search->openedHit(), 0);
        QVERIFY(waitUntil([&] { return bob.onScreen(received->localId); }, kWait));
        QTest::mouseClick(search->closeButton(), Qt::LeftButton);
        QVERIFY(!bob.pane()->isSearchOpen());

        // 3. bob forwards it from the row's strip to his saved messages.
        KavMessageRow *row = bob.row(received->localId);
        QVERIFY(row);
        KavHoverActions *strip = bob.hoverStrip(row);
        QVERIFY(strip);
        const QPoint forwardAt = strip->buttonRect(HoverAction::Forward).center();
        QTest::mouseMove(strip, forwardAt);
        QTest::mouseClick(strip, Qt::LeftButton, {}, forwardAt);
        KavForwardTargetDialog *forward = nullptr;
        QVERIFY(waitUntil([&] { return (forward = bob.onTop<KavForwardTargetDialog>()) != nullptr; }, kWait));
        int saved = -1;
        for (int i = 0; i < forward->targetCount(); ++i) {
            if (forward->targetRow(i)->isSaved())
                saved = i;
        }
        QVERIFY(saved >= 0);
        QTest::mouseClick(forward->targetRow(saved), Qt::LeftButton);
        // The store holds the copy in the saved messages, and the window goes there and shows it.
        std::optional<ChatMessage> copy;
        QVERIFY(waitUntil(
            [&] {
                const QList<ChatMessage> notes = await(bob.db()->getMessages(kBob, 20));
                for (const ChatMessage &m : notes) {
                    if (m.body == kGreeting && m.forwardFromName == std::optional<QString>(QStringLiteral("alice")))
                        copy = m;
                }
                return copy.has_value();
            },
            kWait));
        QVERIFY(waitUntil([&] { return bob.showsChat(kBob) && bob.onScreen(copy->localId); }, kWait));

        // 4. Both compare the number of their two keys: 3 lines of 4 groups, the same on both
        // sides; bob marks alice verified.
        QVERIFY(bob.openChat(kAlice));
        KavSafetyNumberPanel *bobsPanel = bob.openSafetyNumber();
        QVERIFY(bobsPanel);
        KavSafetyNumberPanel *alicesPanel = alice->openSafetyNumber();
        QVERIFY(alicesPanel);
        static const QRegularExpression line(QStringLiteral("^\\d{5}( \\d{5}){3}$"));
        const QStringList lines = bobsPanel->shownText().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 3);
        for (const QString &shown : lines)
            QVERIFY2(line.match(shown).hasMatch(), qPrintable(shown));
        QCOMPARE(alicesPanel->shownText(), bobsPanel->shownText());
        // What the panels say about it matches what both see: one number, to compare.
        for (KavSafetyNumberPanel *panel : {alicesPanel, bobsPanel}) {
            QVERIFY2(panel->explanationText().startsWith(QStringLiteral("You and your peer see the same number")),
                     qPrintable(panel->explanationText()));
        }
        QTest::mouseClick(alicesPanel->closeButton(), Qt::LeftButton);
        QTest::mouseClick(bobsPanel->verifyButton(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return !bob.pane()->safetyPanel(); }, kWait));
        std::optional<AccountIdentity> identity = await(bob.db()->getAccountIdentity(kAlice));
        QVERIFY(identity && identity->verified);
        const QString oldKey = identity->mskPublic;
        QVERIFY(!bob.bannerShown());

        // 5. alice signs out; the server loses her account's data and she signs in afresh: her
        // program makes new account keys. Her first message tells bob's program of them.
        alice.reset();
        aliceAccount->tearDown();
        const QString resetId = QStringLiteral("reset-1");
        const std::optional<sorvo::XmlElement> reset = await(bob.account.root->service()->sendIqXml(
            QStringLiteral("<iq type=\"set\" id=\"%1\" to=\"%2\"><account xmlns=\"urn:varnel:test:reset\" "
                           "user=\"alice\" password=\"secret-alice\"/></iq>")
                .arg(resetId, server_.domain()),
            resetId));
        QVERIFY(reset);
        QCOMPARE(reset->attributeValue(u"type"), QStringLiteral("result"));
        aliceAccount = std::make_unique<SignedInRoot>(server_, kAlice, QStringLiteral("secret-alice"));
        QVERIFY(waitUntil([&] { return aliceAccount->ready(); }, kWait));
        alice = std::make_unique<PersonWindow>(*aliceAccount, 0);
        QVERIFY(alice->startChat(kBob));
        QVERIFY(alice->send(QStringLiteral("new laptop")));
        QVERIFY(waitUntil(
            [&] {
                const std::optional<AccountIdentity> seen = await(bob.db()->getAccountIdentity(kAlice));
                return seen && seen->mskPublic != oldKey && seen->changedAt.has_value();
            },
            kWait));
        // bob's chat asks again when he comes back to it.
        QVERIFY(!bob.bannerShown());
        QVERIFY(bob.openChat(kBob));
        QVERIFY(bob.openChat(kAlice));
        QVERIFY(waitUntil([&] { return bob.bannerShown(); }, kWait));
        QCOMPARE(bob.pane()->keyChangeSlot()->banner()->text(), QStringLiteral("Verify E2E key · alice"));

        alice.reset();
        aliceAccount->tearDown();
    }
};

QTEST_MAIN(TestE2eServer)
#include "test_e2e_server.moc"
