// The signed-in window while the server is gone: alice's own status turns to the offline dot and
// its tip, the open chat's header says messages will go when the connection is back, and a
// message she sends then is read as "Sending" until the server, back again, acknowledged it; then
// it is read as "Sent", and bob gets it once.

#include "bloc_device.h"
#include "service_device.h"
#include "signed_in_root.h"
#include "support/message_lookup.h"
#include "support/server_available.h"
#include "support/signed_in_window.h"
#include "support/ui_rigs.h"
#include "support/ui_test_font.h"

#include "varnel/core/chat/chat_bloc.h"
#include "varnel/core/start/root_state.h"
#include "varnel/service/xmpp_service.h"
#include "varnel/ui/chat/kav_chat_message_list.h"
#include "varnel/ui/chat/kav_chat_pane.h"
#include "varnel/ui/chat/kav_message_scroll_view.h"
#include "varnel/ui/controls/status_assets.h"
#include "varnel/ui/header/kav_chat_header.h"
#include "varnel/ui/roster/kav_roster_footer.h"
#include "varnel/ui/roster/kav_roster_panel.h"
#include "varnel/ui/roster/kav_roster_tree.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"

#include <QAccessible>
#include <QTest>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

// An upper limit for a single wait, not a fixed delay. It has to cover signing in, setting up
// encryption and reconnecting to a real server.
constexpr std::chrono::milliseconds kWait{30000};
const QString kAlice = QStringLiteral("alice@localhost");
const QString kBob = QStringLiteral("bob@localhost");
// Compared with the header's whole status line and with the start of the footer's tip. The waits
// for a restored connection check that the header differs from it, so it must match the
// interface's wording exactly.
const QString kNotConnected = QStringLiteral("Not connected: messages will go when the connection is back");

} // namespace

class TestConnectionServer : public QObject {
    Q_OBJECT

    TestServer server_;

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        loadTestFont();
        logWhenAsked();
        QVERIFY2(server_.start(serviceServerOptions({"alice", "bob"})), qPrintable(server_.errorString()));
    }

    void cleanup()
    {
        // The test stops the server halfway through. If it fails before its own restart, this
        // brings the server back for whatever runs next.
        if (!server_.isRunning())
            QVERIFY2(server_.restart(), qPrintable(server_.errorString()));
    }

    void sentOnlyOnceTheServerHasIt()
    {
        MotionGuard motion(MotionGuard::Frames::real);
        BlocDevice bob(server_, QStringLiteral("bob"));
        await(bob.service->connect());
        // bob has to be online with his encryption up and one catch-up behind him before alice
        // signs in; otherwise a later failure could come from his start and not from the outage.
        QVERIFY(waitUntil([&] { return encryptionUp(*bob.service) && bob.service->catchUps >= 1; }, kWait));

        SignedInRoot account(server_, kAlice, QStringLiteral("secret-alice"));
        QVERIFY(waitUntil([&] { return account.ready(); }, kWait));
        QVERIFY(waitUntil([&] { return bob.seesDevices(kAlice); }, kWait));
        // Gives alice's roster a row for bob that the test can click. The message is stored as
        // read, so no unread count is involved.
        account.storeReadMessageFrom(kBob, QStringLiteral("hello alice"), QStringLiteral("hello-1"));
        ChatBloc *bloc = account.root->bloc();

        SignedInWindow alice(account);
        QVERIFY(QTest::qWaitForWindowExposed(alice.window.get()));
        AdaptiveChatShell *shell = alice.made.shell;
        KavRosterFooter *footer = shell->rosterPanel()->footer();
        KavRosterTree *tree = shell->rosterPanel()->tree();
        QVERIFY(waitUntil([&] { return tree->rowRect(kBob).isValid(); }, kWait));
        // Lets the layout finish before rowRect is asked for the point to click; a row that moves
        // afterwards would be missed.
        settleWindow();
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->rowRect(kBob).center());
        KavChatPane *pane = nullptr;
        QVERIFY(waitUntil(
            [&] {
                // The pane is looked up again on each pass, because it may not exist until some
                // time after the click.
                settleWindow();
                pane = alice.window->findChild<KavChatPane *>();
                return pane && pane->isVisible();
            },
            kWait));

        const QString online = standardStatusIcon(QStringLiteral("online"));
        const QString offline = standardStatusIcon(QStringLiteral("offline"));
        // Being online first is part of the proof: without it, the offline dot after the stop
        // might be just the state the window started in.
        QVERIFY(waitUntil(
            [&] {
                settleWindow();
                return footer->statusIcon() == online && pane->header()->statusLineText() != kNotConnected;
            },
            kWait));
        // bob's device is known, so what alice sends him waits only for the server.
        QVERIFY(waitUntil([&] { return !bloc->state().peerHasNoDevice; }, kWait));

        // The server goes away: the own status and the open chat say so.
        server_.stop();
        QVERIFY2(waitUntil(
                     [&] {
                         settleWindow();
                         return footer->statusIcon() == offline;
                     },
                     kWait),
                 qPrintable(footer->statusIcon()));
        // Tip and header are checked without a wait of their own, so they must have changed by the
        // time the footer's dot has.
        QVERIFY2(footer->statusCardTip().startsWith(kNotConnected), qPrintable(footer->statusCardTip()));
        QCOMPARE(pane->header()->statusLineText(), kNotConnected);

        // Sent now, it waits: its row is read as sending.
        await(bloc->submitMessage(QStringLiteral("typed while the server is away"), std::nullopt));
        // Goes from the message body to its localId, from there to the row widget and to the row's
        // accessible name. A missing step gives an empty string, so callers can poll it; nothing
        // is kept between calls, as rows and messages may be replaced.
        auto spokenRow = [&]() -> QString {
            settleWindow();
            const std::optional<ChatMessage> m =
                withBody(*bloc->state().activeMessages, QStringLiteral("typed while the server is away"));
            QWidget *row = m ? pane->list()->view()->rowFor(m->localId) : nullptr;
            QAccessibleInterface *spoken = row ? QAccessible::queryAccessibleInterface(row) : nullptr;
            return spoken ? spoken->text(QAccessible::Name) : QString();
        };
        QVERIFY(waitUntil([&] { return !spokenRow().isEmpty(); }, kWait));
        // The delivery state ends the spoken name. Comparing the end with the whole word keeps the
        // two states apart, since ", Sending" does not end with ", Sent".
        QVERIFY2(spokenRow().endsWith(QStringLiteral(", Sending")), qPrintable(spokenRow()));

        // The server is back and the connection with it: the message goes, and once the server
        // acknowledged it, it is sent.
        QVERIFY2(server_.restart(), qPrintable(server_.errorString()));
        // Both devices lost their connection when the server stopped, so both are told to connect
        // again: alice to deliver, bob to receive.
        account.root->service()->retryConnect();
        bob.service->retryConnect();
        QVERIFY2(waitUntil([&] { return spokenRow().endsWith(QStringLiteral(", Sent")); }, kWait),
                 qPrintable(spokenRow()));
        const std::optional<ChatMessage> stored =
            withBody(*bloc->state().activeMessages, QStringLiteral("typed while the server is away"));
        QVERIFY(stored);
        // The window's word is not enough: the record in the store, found by the same localId,
        // must say sent as well.
        QCOMPARE(await(account.root->database()->getByLocalId(stored->localId))->deliveryStatus, DeliveryStatus::kSent);
        QVERIFY(waitUntil(
            [&] {
                settleWindow();
                return footer->statusIcon() == online && pane->header()->statusLineText() != kNotConnected;
            },
            kWait));
        QVERIFY(waitUntil(
            [&] {
                return withBody(bob.messages(kAlice), QStringLiteral("typed while the server is away")).has_value();
            },
            kWait));
        const QList<ChatMessage> atBob = bob.messages(kAlice);
        // The wait above ends with the first copy. Counting over the whole list shows whether
        // sending after the reconnect delivered the message twice.
        QCOMPARE(std::count_if(
                     atBob.cbegin(), atBob.cend(),
                     [](const ChatMessage &m) { return m.body == QStringLiteral("typed while the server is away"); }),
                 1);
        account.tearDown();
    }
};

QTEST_MAIN(TestConnectionServer)
#include "test_connection_server.moc"
