// What a screen reader finds in the program's own signed-in window (makeSignedInShell over the
// real root state, against a throwaway Prosody): every object a person can reach or press has a
// name and a role in the Messages view, in an open chat, in the palette and in the options
// window on every tab; the conversation list and the open chat's messages are lists whose rows
// are children carrying their text.
#include "signed_in_root.h"
#include "support/accessible_tree.h"
#include "support/server_available.h"
#include "support/signed_in_window.h"
#include "support/ui_rigs.h"
#include "support/ui_test_font.h"

#include "varnel/core/chat/chat_bloc.h"
#include "varnel/core/start/root_state.h"
#include "varnel/store/chat_database.h"
#include "varnel/ui/app/signed_in_shell.h"
#include "varnel/ui/chat/kav_chat_message_list.h"
#include "varnel/ui/chat/kav_chat_pane.h"
#include "varnel/ui/chat/kav_message_scroll_view.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/roster/kav_roster_panel.h"
#include "varnel/ui/roster/kav_roster_tree.h"
#include "varnel/ui/settings/kav_settings_nav.h"
#include "varnel/ui/settings/kav_settings_pane.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"
#include "varnel/ui/shell/kav_rail.h"

#include <QApplication>
#include <QTest>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

constexpr std::chrono::milliseconds kWait{30000};
const QString kAlice = QStringLiteral("alice@localhost");
const QString kBob = QStringLiteral("bob@localhost");

QString failures(const QStringList &paths)
{
    return QStringLiteral("without a name or role:\n  ") + paths.join(QStringLiteral("\n  "));
}

QStringList childNames(QWidget *widget)
{
    return varnel::test::childNames(QAccessible::queryAccessibleInterface(widget));
}

bool anyStartsWith(const QStringList &names, const QString &prefix)
{
    for (const QString &name : names) {
        if (name.startsWith(prefix))
            return true;
    }
    return false;
}

bool anyContains(const QStringList &names, const QString &part)
{
    for (const QString &name : names) {
        if (name.contains(part))
            return true;
    }
    return false;
}

} // namespace

class TestAccessibleServer : public QObject {
    Q_OBJECT

    TestServer server_;

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        loadTestFont();
        QVERIFY2(server_.start(serviceServerOptions({"alice", "bob"})), qPrintable(server_.errorString()));
    }

    void signedInWindowIsNamedThroughout()
    {
        MotionGuard motion(MotionGuard::Frames::real);
        SignedInRoot bobAccount(server_, kBob, QStringLiteral("secret-bob"));
        QVERIFY(waitUntil([&] { return bobAccount.ready(); }, kWait));
        // A conversation with one message from alice, as bob's program stores it.
        const ChatMessage hello =
            bobAccount.storeReadMessageFrom(kAlice, QStringLiteral("hello bob"), QStringLiteral("hello-1"));

        SignedInWindow bob(bobAccount);
        QVERIFY(QTest::qWaitForWindowExposed(bob.window.get()));
        AdaptiveChatShell *shell = bob.made.shell;
        KavRosterTree *tree = shell->rosterPanel()->tree();
        QVERIFY(waitUntil([&] { return tree->rowRect(kAlice).isValid(); }, kWait));
        settleWindow();

        // The Messages view.
        QStringList unnamed = unnamedControls(bob.window.get());
        QVERIFY2(unnamed.isEmpty(), qPrintable(QStringLiteral("messages view: ") + failures(unnamed)));
        QVERIFY2(anyStartsWith(childNames(tree), QStringLiteral("alice, hello bob, ")),
                 qPrintable(childNames(tree).join(QLatin1Char('|'))));

        // The open chat: its messages are the list's rows.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->rowRect(kAlice).center());
        KavChatPane *pane = nullptr;
        QVERIFY(waitUntil(
            [&] {
                settleWindow();
                pane = bob.window->findChild<KavChatPane *>();
                return pane && pane->isVisible() && pane->list()->view()->rowFor(hello.localId);
            },
            kWait));
        settleWindow();
        unnamed = unnamedControls(bob.window.get());
        QVERIFY2(unnamed.isEmpty(), qPrintable(QStringLiteral("open chat: ") + failures(unnamed)));
        QVERIFY2(anyContains(childNames(pane->list()->view()), QStringLiteral("hello bob")),
                 qPrintable(childNames(pane->list()->view()).join(QLatin1Char('|'))));

        // The palette.
        shell->openCmdk();
        settleWindow();
        QVERIFY(shell->paletteOpen());
        unnamed = unnamedControls(bob.window.get());
        QVERIFY2(unnamed.isEmpty(), qPrintable(QStringLiteral("palette: ") + failures(unnamed)));
        shell->closeCmdk();
        settleWindow();

        // The options window, every tab it shows.
        QTest::mouseClick(shell->rail()->button(KavShellView::settings), Qt::LeftButton);
        settleWindow();
        auto *pane_ = dynamic_cast<KavSettingsPane *>(shell->settingsPane());
        QVERIFY(pane_);
        for (int t = int(KavSettingsTab::general); t <= int(KavSettingsTab::adminHost); ++t) {
            KavSettingsTabButton *button = pane_->nav()->button(KavSettingsTab(t));
            if (!button || !button->isVisible())
                continue;
            QTest::mouseClick(button, Qt::LeftButton);
            settleWindow();
            unnamed = unnamedControls(bob.window.get());
            QVERIFY2(unnamed.isEmpty(),
                     qPrintable(QStringLiteral("options tab %1: ").arg(button->accessibleName()) + failures(unnamed)));
        }
        bobAccount.tearDown();
    }
};

QTEST_MAIN(TestAccessibleServer)
#include "test_accessible_server.moc"
