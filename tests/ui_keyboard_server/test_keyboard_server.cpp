// Keyboard only in the program's own signed-in window (makeSignedInShell over the real root
// state, against a throwaway Prosody) with a real chat open: Tab reaches the chat's header, then
// its messages, then the composer, and never a hidden or covered control; in the messages the
// arrows go from message to message and the context-menu key or Shift+F10 opens the message's
// actions as a right click does.
#include "signed_in_root.h"
#include "support/keyboard_reach.h"
#include "support/server_available.h"
#include "support/signed_in_window.h"
#include "support/ui_test_font.h"

#include "varnel/core/start/root_state.h"
#include "varnel/store/chat_database.h"
#include "varnel/ui/app/signed_in_shell.h"
#include "varnel/ui/chat/kav_chat_message_list.h"
#include "varnel/ui/chat/kav_chat_pane.h"
#include "varnel/ui/chat/kav_message_scroll_view.h"
#include "varnel/ui/chat/kav_msg_viewport.h"
#include "varnel/ui/header/kav_chat_header.h"
#include "varnel/ui/kit/kav_focus_ring.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/roster/kav_roster_panel.h"
#include "varnel/ui/roster/kav_roster_tree.h"
#include "varnel/ui/row/kav_hover_actions.h"
#include "varnel/ui/row/kav_message_row.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

constexpr std::chrono::milliseconds kWait{30000};
const QString kAlice = QStringLiteral("alice@localhost");
const QString kBob = QStringLiteral("bob@localhost");
const QStringList kBodies{QStringLiteral("first from alice"), QStringLiteral("second from alice"),
                          QStringLiteral("third from alice")};

void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget *target = QApplication::focusWidget();
    QVERIFY(target);
    QTest::keyClick(target, Qt::Key(key), modifiers);
    settleWindow();
}

// The stops of `presses` Tabs (or Shift+Tabs) in order, and what was wrong with any of them.
QList<QWidget *> walk(int presses, QStringList &problems, bool back = false)
{
    QList<QWidget *> stops;
    for (int i = 0; i < presses; ++i) {
        QWidget *focused = QApplication::focusWidget();
        if (!focused)
            break;
        QTest::keyClick(focused, back ? Qt::Key_Backtab : Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
        settleWindow();
        stops << QApplication::focusWidget();
        const QString why = unreachableWhy(stops.last());
        if (!why.isEmpty())
            problems << why;
    }
    return stops;
}

bool within(const QWidget *outer, const QWidget *inner)
{
    return inner && (inner == outer || outer->isAncestorOf(inner));
}

int firstStopIn(const QList<QWidget *> &stops, const QWidget *part)
{
    for (int i = 0; i < stops.size(); ++i) {
        if (within(part, stops[i]))
            return i;
    }
    return -1;
}

// The message row the keyboard stands on.
KavMessageRow *focusedRow()
{
    return qobject_cast<KavMessageRow *>(QApplication::focusWidget());
}

} // namespace

class TestKeyboardServer : public QObject {
    Q_OBJECT

    TestServer server_;
    std::unique_ptr<SignedInRoot> bobAccount_;
    std::unique_ptr<SignedInWindow> bob_;
    KavChatPane *pane_ = nullptr;

private slots:
    // Bob's window with alice's chat open, three messages from her in it.
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        loadTestFont();
        QVERIFY2(server_.start(serviceServerOptions({"alice", "bob"})), qPrintable(server_.errorString()));
        bobAccount_ = std::make_unique<SignedInRoot>(server_, kBob, QStringLiteral("secret-bob"));
        QVERIFY(waitUntil([&] { return bobAccount_->ready(); }, kWait));
        ChatDatabase *db = bobAccount_->root->database();
        const qint64 start = QDateTime::currentMSecsSinceEpoch() - 60000;
        for (int i = 0; i < kBodies.size(); ++i) {
            ChatMessage message;
            message.chatJid = kAlice;
            message.localId = QStringLiteral("m%1").arg(i);
            message.fromJid = kAlice;
            message.toJid = kBob;
            message.body = kBodies.at(i);
            message.timestamp = start + i * 1000;
            message.isRead = true;
            await(db->upsertMessage(message));
        }
        ChatSession alice;
        alice.remoteJid = kAlice;
        alice.lastMessage = kBodies.last();
        alice.lastActivityAt = start + 2000;
        await(db->upsertSession(alice));

        bob_ = std::make_unique<SignedInWindow>(*bobAccount_);
        QWidget *window = bob_->window.get();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        KavRosterTree *tree = bob_->made.shell->rosterPanel()->tree();
        QVERIFY(waitUntil([&] { return tree->rowRect(kAlice).isValid(); }, kWait));
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->rowRect(kAlice).center());
        QVERIFY(waitUntil(
            [&] {
                settleWindow();
                pane_ = window->findChild<KavChatPane *>();
                return pane_ && pane_->isVisible() && pane_->list()->view()->rowFor(QStringLiteral("m2"));
            },
            kWait));
        settleWindow();
    }

    void cleanupTestCase()
    {
        if (bobAccount_)
            bobAccount_->tearDown();
        bob_.reset();
        bobAccount_.reset();
    }

    // Tab from the window's start: every stop is shown and uncovered, and the open chat's
    // header comes before its messages, the messages before the composer. Shift+Tab from the
    // composer goes back through the messages to the header.
    void chatChain()
    {
        QStringList problems;
        bob_->made.shell->setFocus(Qt::OtherFocusReason);
        const QList<QWidget *> stops = walk(60, problems);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        const int header = firstStopIn(stops, pane_->header());
        const int messages = firstStopIn(stops, pane_->list());
        const int composer = firstStopIn(stops, pane_->composerSlot());
        QVERIFY2(
            header >= 0 && messages > header && composer > messages,
            qPrintable(QStringLiteral("header %1, messages %2, composer %3").arg(header).arg(messages).arg(composer)));

        stops.at(composer)->setFocus(Qt::TabFocusReason);
        const QList<QWidget *> back = walk(60, problems, true);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        const int backMessages = firstStopIn(back, pane_->list());
        const int backHeader = firstStopIn(back, pane_->header());
        QVERIFY(backMessages >= 0 && backHeader > backMessages);
    }

    // In the messages the keyboard stands on one message at a time, ringed: it starts on the
    // newest, Up and Down step, and it never leaves the list's ends.
    void arrowsStepThroughMessages()
    {
        KavMessageScrollView *view = pane_->list()->view();
        view->setFocus(Qt::TabFocusReason);
        settleWindow();
        QVERIFY(focusedRow());
        QCOMPARE(focusedRow()->localId(), QStringLiteral("m2"));
        QCOMPARE(KavFocusRing::instance()->ringedWidget(), focusedRow());
        QStringList seen;
        for (int i = 0; i < 4; ++i) {
            press(Qt::Key_Up);
            QVERIFY(focusedRow());
            seen << focusedRow()->localId();
        }
        QCOMPARE(seen, (QStringList{"m1", "m0", "m0", "m0"}));
        press(Qt::Key_Down);
        QCOMPARE(focusedRow()->localId(), QStringLiteral("m1"));
        // Tab leaves the list for the composer, Shift+Tab comes back to the same message.
        press(Qt::Key_Tab);
        QVERIFY(within(pane_->composerSlot(), QApplication::focusWidget()));
        press(Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(focusedRow());
        QCOMPARE(focusedRow()->localId(), QStringLiteral("m1"));
    }

    // The context-menu key and Shift+F10 open the focused message's actions as the right click
    // does; the same key again closes them. F10 alone opens nothing.
    void menuKeyOpensActions_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("opens");
        QTest::newRow("the context-menu key") << int(Qt::Key_Menu) << int(Qt::NoModifier) << true;
        QTest::newRow("Shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier) << true;
        QTest::newRow("F10 alone") << int(Qt::Key_F10) << int(Qt::NoModifier) << false;
    }
    void menuKeyOpensActions()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, opens);
        KavMessageScrollView *view = pane_->list()->view();
        view->setFocus(Qt::TabFocusReason);
        settleWindow();
        press(Qt::Key_Up);
        KavMessageRow *row = focusedRow();
        QVERIFY(row);
        QVERIFY(!row->actionsOpen());
        press(key, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(row->actionsOpen(), opens);
        if (!opens)
            return;
        QVERIFY(row->strip() && row->strip()->isVisible());
        press(key, Qt::KeyboardModifiers(modifiers));
        QVERIFY(!row->actionsOpen());
        QCOMPARE(QApplication::focusWidget(), row);
    }

    // Opened from the keyboard, the strip's buttons are reachable without a pointer: the arrows
    // move the mark, Enter uses the marked button as a click does, Escape closes the strip and
    // gives the keyboard back to the message.
    void stripButtonsFromTheKeyboard_data()
    {
        QTest::addColumn<int>("leaveKey");
        QTest::newRow("Escape") << int(Qt::Key_Escape);
        QTest::newRow("Enter on Copy") << int(Qt::Key_Return);
        QTest::newRow("Enter on Reply") << int(Qt::Key_Enter);
    }
    void stripButtonsFromTheKeyboard()
    {
        QFETCH(int, leaveKey);
        KavMessageScrollView *view = pane_->list()->view();
        view->setFocus(Qt::TabFocusReason);
        settleWindow();
        press(Qt::Key_Up);
        KavMessageRow *row = focusedRow();
        QVERIFY(row);
        press(Qt::Key_Menu);
        KavHoverActions *strip = row->strip();
        QVERIFY(strip && strip->isVisible());
        QCOMPARE(QApplication::focusWidget(), strip);
        QCOMPARE(strip->markedButton(), 0);
        press(Qt::Key_End);
        QCOMPARE(strip->markedButton(), int(strip->buttons().size()) - 1);
        press(Qt::Key_Home);
        press(Qt::Key_Right);
        QCOMPARE(strip->markedButton(), 1);
        QVERIFY(!strip->accessibleName().isEmpty());
        if (leaveKey != Qt::Key_Escape) {
            const HoverAction wanted = leaveKey == Qt::Key_Return ? HoverAction::Copy : HoverAction::Reply;
            int copy = -1;
            for (int i = 0; i < strip->buttons().size(); ++i) {
                if (strip->buttons().at(i).action == wanted)
                    copy = i;
            }
            QVERIFY(copy > 0);
            QGuiApplication::clipboard()->clear();
            while (strip->markedButton() < copy)
                press(Qt::Key_Right);
        }
        press(leaveKey);
        QVERIFY(!row->actionsOpen());
        // Reply hands the keyboard on to the composer, to write the answer; the others to the
        // message.
        if (leaveKey == Qt::Key_Enter)
            QVERIFY(within(pane_->composerSlot(), QApplication::focusWidget()));
        else
            QCOMPARE(QApplication::focusWidget(), row);
        // The focused message's own text: its local id "mN" is body N.
        if (leaveKey == Qt::Key_Return)
            QCOMPARE(QGuiApplication::clipboard()->text(), kBodies.at(row->localId().mid(1).toInt()));
    }
};

QTEST_MAIN(TestKeyboardServer)
#include "test_keyboard_server.moc"
