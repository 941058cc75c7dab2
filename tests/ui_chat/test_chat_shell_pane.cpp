// The open conversation inside the signed-in window's shell, offscreen: the shell makes one chat
// pane when a chat opens from none and keeps it while the user switches between chats, so the
// list takes the other chat's rows in place (nothing enters, no ghost of the old chat stays) and
// stands at the newest row; closing the chat drops the pane and opening one again makes a new one.
#include "support/fake_chat_model.h"
#include "support/manual_clock.h"
#include "support/ui_test_font.h"
#include "support/wait.h"

#include "varnel/ui/chat/kav_chat_message_list.h"
#include "varnel/ui/chat/kav_chat_pane.h"
#include "varnel/ui/chat/kav_message_scroll_view.h"
#include "varnel/ui/chat/message_list_scroll.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"
#include "varnel/ui/shell/kav_empty_chat_hint.h"

#include <QTest>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

const QString kBob = QStringLiteral("bob@example.org");
const QString kCarol = QStringLiteral("carol@example.org");

void pump(int frames = 1)
{
    for (int i = 0; i < frames; ++i)
        KavFrameScheduler::instance().pump();
}

// `count` messages of `chat`, newest first, ids prefixed so the two chats never share one.
QList<ChatMessage> history(const QString &chat, const QString &prefix, int count)
{
    QList<ChatMessage> list;
    for (int k = count; k >= 1; --k) {
        ChatMessage m = message(QStringLiteral("i") + QString::number(k), chat);
        m.localId = prefix + QString::number(k);
        list << m;
    }
    return list;
}

struct ShellRig {
    FakeChatModel model;
    ManualClock clock;
    std::unique_ptr<AdaptiveChatShell> shell;
    QList<QPointer<KavChatPane>> made;

    explicit ShellRig(int width)
    {
        AdaptiveChatShellInputs inputs;
        inputs.state = &model.states;
        inputs.closeChat = [this] {
            ChatState next = model.states.state();
            next.activeChatJid.reset();
            next.activeMessages = std::make_shared<const QList<ChatMessage>>();
            next.messagesEpoch += 1;
            model.states.publish(next);
        };
        inputs.openFeedbackChat = [] {};
        AdaptiveChatShellParts parts;
        parts.makeChatPane = [this](QWidget *parent, std::function<void()> onClose, bool skip) -> QWidget * {
            KavChatPaneInputs in;
            in.model = &model;
            in.clock = &clock;
            in.rowFactory = programRows(model, clock);
            in.onClose = std::move(onClose);
            in.skipEnterAnimation = skip;
            auto *pane = new KavChatPane(in, parent);
            made << pane;
            return pane;
        };
        shell = std::make_unique<AdaptiveChatShell>(inputs, parts);
        shell->resize(width, 800);
        shell->show();
        pump(2);
    }

    KavChatPane *pane() const { return made.isEmpty() ? nullptr : made.last().data(); }
    KavChatMessageList *list() const { return pane() ? pane()->list() : nullptr; }
};

} // namespace

class TestChatShellPane : public QObject {
    Q_OBJECT

    KavManualAnimationClock animation_;

private slots:
    void initTestCase()
    {
        loadTestFont();
        KavAnimationClock::install(&animation_);
        KavFrameScheduler::instance().setManual(true);
    }
    void cleanupTestCase()
    {
        KavFrameScheduler::instance().setManual(false);
        KavAnimationClock::install(nullptr);
    }
    void init() { KavMotion::setReduced(false); }
    void cleanup() { KavMotion::setReduced(std::nullopt); }

    void switchingChatsKeepsThePane_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("scrolledUp");
        QTest::newRow("side by side, at the newest row") << 1280 << false;
        QTest::newRow("side by side, scrolled up") << 1280 << true;
        QTest::newRow("one pane, scrolled up") << 700 << true;
    }
    void switchingChatsKeepsThePane()
    {
        QFETCH(int, width);
        QFETCH(bool, scrolledUp);
        ShellRig rig(width);
        rig.model.show(kBob, history(kBob, QStringLiteral("b"), 40));
        pump(3);
        QCOMPARE(rig.made.size(), 1);
        KavChatPane *pane = rig.pane();
        QVERIFY(pane && pane->isVisible());
        KavMessageScrollView *view = rig.list()->view();
        QVERIFY(view->maxExtent() > 400);
        if (scrolledUp) {
            view->jumpTo(400);
            QVERIFY(!pane->scrollController().pinned());
        }

        rig.model.show(kCarol, history(kCarol, QStringLiteral("c"), 30));
        // The same pane, now showing the other chat: no second pane was asked for.
        QCOMPARE(rig.made.size(), 1);
        QCOMPARE(rig.pane(), pane);
        QCOMPARE(rig.shell->mainPane(), static_cast<QWidget *>(pane));
        QVERIFY(!rig.list()->diff().enteringId());
        QVERIFY(rig.list()->diff().ghostIds().isEmpty());
        QStringList keys = view->keys();
        QCOMPARE(keys.size(), 30);
        QVERIFY(keys.filter(QRegularExpression(QStringLiteral("^b"))).isEmpty());
        QCOMPARE(keys.first(), QStringLiteral("c30"));
        // After the frame it stands at the newest row, pinned, and every built row is fully
        // shown: nothing plays an enter.
        pump();
        QCOMPARE(view->pixels(), 0.0);
        QVERIFY(pane->scrollController().pinned());
        QVERIFY(view->builtCount() > 0);
        for (int i = view->firstBuilt(); i <= view->lastBuilt(); ++i) {
            KavMessageRowBase *row = view->rowFor(keys.at(i));
            QVERIFY(row);
            QVERIFY2(!row->inputs().isEnteringNew, qPrintable(keys.at(i)));
            QCOMPARE(row->enterFraction(), 1.0);
        }
        animation_.advance(1000);
        QCOMPARE(view->pixels(), 0.0);

        // And back: still the one pane.
        rig.model.show(kBob, history(kBob, QStringLiteral("b"), 40));
        pump();
        QCOMPARE(rig.made.size(), 1);
        QCOMPARE(view->keys().first(), QStringLiteral("b40"));
        QVERIFY(!rig.list()->diff().enteringId());
    }

    // The pane lives as long as a chat shows: closing drops it, the next chat makes a new one.
    void closingDropsThePane()
    {
        ShellRig rig(1280);
        rig.model.show(kBob, history(kBob, QStringLiteral("b"), 5));
        pump();
        QPointer<KavChatPane> first = rig.pane();
        QVERIFY(first);
        rig.shell->closeActiveDetail();
        QCOMPARE(rig.shell->mainPane(), static_cast<QWidget *>(rig.shell->emptyHint()));
        QVERIFY(waitUntil([&] { return first.isNull(); }));
        rig.model.show(kCarol, history(kCarol, QStringLiteral("c"), 5));
        pump();
        QCOMPARE(rig.made.size(), 2);
        QVERIFY(rig.pane());
        QCOMPARE(rig.list()->view()->keys().first(), QStringLiteral("c5"));
    }
};

QTEST_MAIN(TestChatShellPane)
#include "test_chat_shell_pane.moc"
