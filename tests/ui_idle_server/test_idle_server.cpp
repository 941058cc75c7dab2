// The program at rest sleeps. A signed-in window (makeSignedInShell over the real root state,
// against a throwaway Prosody) with a chat open and nothing moving is left alone for a quiet
// spell while every timer event on the main thread is counted by its receiver: a receiver woken
// again and again is a poll, and fails the test with its name. The real animation clock runs,
// so an animation that keeps frames coming while nothing shows is caught too.
#include "signed_in_root.h"
#include "support/server_available.h"
#include "support/signed_in_window.h"
#include "support/ui_test_font.h"

#include "varnel/core/start/root_state.h"
#include "varnel/store/chat_database.h"
#include "varnel/ui/app/signed_in_shell.h"
#include "varnel/ui/chat/kav_chat_message_list.h"
#include "varnel/ui/chat/kav_chat_pane.h"
#include "varnel/ui/chat/kav_message_scroll_view.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/roster/kav_roster_panel.h"
#include "varnel/ui/roster/kav_roster_tree.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"

#include <QApplication>
#include <QEventLoop>
#include <QMap>
#include <QTest>
#include <QTimer>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

constexpr std::chrono::milliseconds kWait{30000};
// Long enough for a poll of a second to show three times.
constexpr int kQuietMs = 3000;
// A receiver woken more often than this over the quiet spell repeats.
constexpr int kMostWakeUps = 3;
const QString kAlice = QStringLiteral("alice@localhost");
const QString kBob = QStringLiteral("bob@localhost");

// Who a timer event went to: its class (a timer's interval), its name, and its owners' classes.
QString describe(QObject *receiver)
{
    QString text = QString::fromLatin1(receiver->metaObject()->className());
    if (const auto *timer = qobject_cast<QTimer *>(receiver))
        text += QStringLiteral(" every %1 ms").arg(timer->interval());
    if (!receiver->objectName().isEmpty())
        text += QStringLiteral(" '%1'").arg(receiver->objectName());
    for (QObject *owner = receiver->parent(); owner; owner = owner->parent())
        text += QStringLiteral(" in ") + QString::fromLatin1(owner->metaObject()->className());
    return text;
}

// Counts the timer events every object of the main thread receives while it lives.
class TimerCount final : public QObject {
public:
    TimerCount() { QCoreApplication::instance()->installEventFilter(this); }
    ~TimerCount() override { QCoreApplication::instance()->removeEventFilter(this); }
    QMap<QString, int> byReceiver;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Timer && watched->thread() == thread())
            ++byReceiver[describe(watched)];
        return false;
    }
};

// Runs the event loop for `ms` with no waking of its own but the one that ends it.
void rest(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

class TestIdleServer : public QObject {
    Q_OBJECT

    TestServer server_;

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        loadTestFont();
        QVERIFY2(server_.start(serviceServerOptions({"alice", "bob"})), qPrintable(server_.errorString()));
    }

    // Signed in, alice's chat open with a message in it, the pointer away: over the quiet spell
    // no receiver on the main thread is woken more than a few times.
    void openChatAtRestSleeps()
    {
        SignedInRoot bobAccount(server_, kBob, QStringLiteral("secret-bob"));
        QVERIFY(waitUntil([&] { return bobAccount.ready(); }, kWait));
        const ChatMessage hello =
            bobAccount.storeReadMessageFrom(kAlice, QStringLiteral("hello bob"), QStringLiteral("hello-1"));

        SignedInWindow bob(bobAccount);
        QVERIFY(QTest::qWaitForWindowExposed(bob.window.get()));
        AdaptiveChatShell *shell = bob.made.shell;
        KavRosterTree *tree = shell->rosterPanel()->tree();
        QVERIFY(waitUntil([&] { return tree->rowRect(kAlice).isValid(); }, kWait));
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->rowRect(kAlice).center());
        KavChatPane *pane = nullptr;
        QVERIFY(waitUntil(
            [&] {
                settleWindow();
                pane = bob.window->findChild<KavChatPane *>();
                return pane && pane->isVisible() && pane->list()->view()->rowFor(hello.localId);
            },
            kWait));
        // The pointer leaves the window, and the caret's blinking is no part of the count: the
        // focus stands on the message list.
        QTest::mouseMove(bob.window.get(), QPoint(-1, -1));
        pane->list()->view()->setFocus(Qt::OtherFocusReason);
        // What opening the chat started (its enter, the reads, the first frames) ends.
        rest(2000);
        settleWindow();

        TimerCount count;
        rest(kQuietMs);
        QStringList polls;
        for (auto it = count.byReceiver.constBegin(); it != count.byReceiver.constEnd(); ++it) {
            if (it.value() > kMostWakeUps)
                polls << QStringLiteral("%1 times: %2").arg(it.value()).arg(it.key());
        }
        QVERIFY2(polls.isEmpty(),
                 qPrintable(QStringLiteral("woken again and again at rest:\n  ") + polls.join(QStringLiteral("\n  "))));
        bobAccount.tearDown();
    }
};

QTEST_MAIN(TestIdleServer)
#include "test_idle_server.moc"
