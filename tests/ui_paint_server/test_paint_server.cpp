// What bob's window repaints while alice writes to him: two people in the program's own
// signed-in windows, offscreen in one process against one Prosody with the product's modules,
// with motion on and the animation clock moved by hand. alice's typing makes bob's composer
// show her hopping dots; every frame of them repaints the dots alone, never the message rows,
// and a layout pass of the list that moves no row repaints none.

#include "signed_in_root.h"
#include "support/message_lookup.h"
#include "support/server_available.h"
#include "support/signed_in_window.h"
#include "support/ui_rigs.h"
#include "support/ui_test_font.h"

#include "varnel/core/chat/chat_bloc.h"
#include "varnel/core/start/root_state.h"
#include "varnel/service/xmpp_service.h"
#include "varnel/store/chat_database.h"
#include "varnel/ui/app/signed_in_shell.h"
#include "varnel/ui/chat/kav_chat_message_list.h"
#include "varnel/ui/chat/kav_chat_pane.h"
#include "varnel/ui/chat/kav_message_row_base.h"
#include "varnel/ui/chat/kav_message_scroll_view.h"
#include "varnel/ui/chat/kav_msg_viewport.h"
#include "varnel/ui/composer/kav_chat_composer.h"
#include "varnel/ui/composer/kav_composer.h"
#include "varnel/ui/composer/kav_composer_controls.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/newchat/kav_new_chat_dialog.h"
#include "varnel/ui/roster/kav_roster_panel.h"
#include "varnel/ui/roster/kav_roster_tree.h"
#include "varnel/ui/row/kav_message_row.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"

#include <QApplication>
#include <QHash>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

constexpr std::chrono::milliseconds kWait{30000};
const QString kAlice = QStringLiteral("alice@localhost");
const QString kBob = QStringLiteral("bob@localhost");

// Paint events per widget inside one widget (itself included), as the window delivers them.
class PaintCounter final : public QObject {
public:
    explicit PaintCounter(QWidget *inside) : inside_(inside) { qApp->installEventFilter(this); }
    ~PaintCounter() override { qApp->removeEventFilter(this); }
    void reset() { counts_.clear(); }
    int total() const
    {
        int n = 0;
        for (int c : counts_)
            n += c;
        return n;
    }
    int of(const QWidget *w) const { return counts_.value(w); }
    // The painted widgets by class, for a failure's message.
    QString describe() const
    {
        QHash<QString, int> byClass;
        for (auto it = counts_.cbegin(); it != counts_.cend(); ++it)
            byClass[QString::fromLatin1(it.key()->metaObject()->className())] += it.value();
        QStringList parts;
        for (auto it = byClass.cbegin(); it != byClass.cend(); ++it)
            parts.append(QStringLiteral("%1 x%2").arg(it.key()).arg(it.value()));
        parts.sort();
        return parts.join(QStringLiteral(", "));
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType() && inside_) {
            auto *w = static_cast<QWidget *>(watched);
            if (w == inside_ || inside_->isAncestorOf(w))
                ++counts_[w];
        }
        return false;
    }

private:
    QPointer<QWidget> inside_;
    QHash<const QWidget *, int> counts_;
};

struct PersonWindow : SignedInWindow {
    PersonWindow(SignedInRoot &signedIn, int left) : SignedInWindow(signedIn, QRect(left, 0, 1280, 800)) {}

    ChatBloc *bloc() const { return account.root->bloc(); }
    ChatDatabase *db() const { return account.root->database(); }
    KavChatPane *pane() const
    {
        KavChatPane *pane = window->findChild<KavChatPane *>();
        return pane && pane->isVisible() ? pane : nullptr;
    }
    bool showsChat(const QString &jid) const
    {
        KavFrameScheduler::instance().pump();
        return bloc()->state().activeChatJid == std::optional<QString>(jid) && pane() &&
               pane()->model().state().activeChatJid == std::optional<QString>(jid);
    }
    bool startChat(const QString &jid)
    {
        QTest::mouseClick(made.shell->rosterPanel()->actionButton(), Qt::LeftButton);
        KavNewChatDialog *dialog = nullptr;
        if (!waitUntil(
                [&] {
                    KavFrameScheduler::instance().pump();
                    dialog =
                        overlay->depth() > 0 ? qobject_cast<KavNewChatDialog *>(overlay->top()->content()) : nullptr;
                    return dialog != nullptr;
                },
                kWait))
            return false;
        QTest::keyClicks(dialog->field(), jid);
        QTest::keyClick(dialog->field(), Qt::Key_Return);
        return waitUntil([&] { return showsChat(jid); }, kWait);
    }
    bool openChat(const QString &jid)
    {
        KavRosterTree *tree = made.shell->rosterPanel()->tree();
        if (!waitUntil([&] { return tree->rowRect(jid).isValid(); }, kWait))
            return false;
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->rowRect(jid).center());
        return waitUntil([&] { return showsChat(jid); }, kWait);
    }
    KavComposer *composer() const
    {
        return static_cast<KavChatComposerStrip *>(pane()->composerSlot()->content())->composer();
    }
    bool send(const QString &text)
    {
        KavComposerInput *input = composer()->input();
        if (!waitUntil([&] { return !composer()->isSending() && input->toPlainText().isEmpty(); }, kWait))
            return false;
        QTest::keyClicks(input, text);
        QTest::keyClick(input, Qt::Key_Return);
        return true;
    }
    KavMessageRow *row(const QString &localId) const
    {
        KavFrameScheduler::instance().pump();
        KavChatPane *p = pane();
        auto *row = p ? qobject_cast<KavMessageRow *>(p->list()->view()->rowFor(localId)) : nullptr;
        return row && row->isVisible() && row->enterFraction() >= 1 && !row->visibleRegion().isEmpty() ? row : nullptr;
    }
    KavComposerTyping *typing() const { return pane()->findChild<KavComposerTyping *>(); }
};

// Everything the window has to do now: posted events, then the frames they queued, until
// nothing is left.
} // namespace

class TestPaintServer : public QObject {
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

    void peersTypingRepaintsOnlyItsDots()
    {
        // The animation clock moves by hand; it outlives the windows whose animations hold it.
        MotionGuard motion(MotionGuard::Frames::real);
        SignedInRoot bobAccount(server_, kBob, QStringLiteral("secret-bob"));
        SignedInRoot aliceAccount(server_, kAlice, QStringLiteral("secret-alice"));
        QVERIFY(waitUntil([&] { return bobAccount.ready() && aliceAccount.ready(); }, kWait));
        PersonWindow alice(aliceAccount, 0);
        PersonWindow bob(bobAccount, 1400);
        QVERIFY(QTest::qWaitForWindowExposed(alice.window.get()));
        QVERIFY(QTest::qWaitForWindowExposed(bob.window.get()));

        QVERIFY(alice.startChat(kBob));
        const int kLines = 6;
        for (int i = 1; i <= kLines; ++i)
            QVERIFY(alice.send(QStringLiteral("line %1").arg(i)));
        std::optional<ChatMessage> newest;
        QVERIFY(waitUntil(
            [&] {
                newest = withBody(await(bob.db()->getMessages(kAlice, 100)), QStringLiteral("line %1").arg(kLines));
                return newest.has_value();
            },
            kWait));
        QVERIFY(bob.openChat(kAlice));
        QVERIFY(waitUntil([&] { return bob.row(newest->localId) != nullptr; }, kWait));

        // From here on the animations move.
        KavMotion::setReduced(false);
        struct Restore {
            ~Restore() { KavMotion::setReduced(std::nullopt); }
        } restore;

        // alice is typing, as bob's program stores it when her state comes (states in the first
        // seconds after his login are not shown, so it is stored here rather than sent).
        await(bob.db()->setSessionState(kAlice, QStringLiteral("composing")));
        KavComposerTyping *typing = bob.typing();
        QVERIFY(typing);
        QVERIFY(waitUntil([&] { return !typing->label().isEmpty(); }, kWait));
        for (int i = 0; i < 5; ++i) {
            motion.advance(KavAnimationClock::kDisplayFrameMs);
            settleWindow();
        }

        KavMessageScrollView *view = bob.pane()->list()->view();
        auto rowPaints = [&](const PaintCounter &paints) {
            int n = 0;
            for (KavMessageRowBase *row : view->findChildren<KavMessageRowBase *>())
                n += paints.of(row);
            return n;
        };
        {
            PaintCounter paints(bob.window.get());
            const int kFrames = 20;
            qreal rises = 0;
            for (int i = 0; i < kFrames; ++i) {
                motion.advance(KavAnimationClock::kDisplayFrameMs);
                rises += typing->dotRise(0) + typing->dotRise(1) + typing->dotRise(2);
                settleWindow();
            }
            // The dots moved and were painted: the frames reached the window.
            QVERIFY(rises > 0);
            QVERIFY2(paints.of(typing) > 0, qPrintable(paints.describe()));
            QVERIFY2(rowPaints(paints) == 0, qPrintable(paints.describe()));
        }

        // A layout pass that moves no row (as the last frames of an arrival's reveal, or any
        // change that lays the list out again) leaves every row's pixels alone.
        {
            PaintCounter paints(bob.window.get());
            view->relayout();
            settleWindow();
            QVERIFY2(rowPaints(paints) == 0, qPrintable(paints.describe()));
        }
    }
};

QTEST_MAIN(TestPaintServer)
#include "test_paint_server.moc"
