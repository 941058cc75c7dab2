// The open conversation inside the signed-in window's shell, offscreen: the shell makes one chat
// pane when a chat first opens and keeps it while the user switches between chats, so the list
// takes the other chat's rows in place (nothing enters, no ghost of the old chat stays) and
// stands at the newest row; a closed chat's pane stays hidden and the next chat opens in it with
// nothing of the chat before (rows, scroll place, unread divider, header, search, composer text,
// reply), which comes back with its own chat.
#include "support/fake_chat_model.h"
#include "support/manual_clock.h"
#include "support/ui_test_font.h"
#include "support/wait.h"

#include "varnel/ui/chat/kav_chat_message_list.h"
#include "varnel/ui/chat/kav_chat_pane.h"
#include "varnel/ui/chat/kav_message_row_base.h"
#include "varnel/ui/chat/kav_message_scroll_view.h"
#include "varnel/ui/chat/kav_msg_viewport.h"
#include "varnel/ui/chat/message_list_scroll_controller.h"
#include "varnel/ui/composer/kav_chat_composer.h"
#include "varnel/ui/composer/kav_composer.h"
#include "varnel/ui/composer/kav_composer_controls.h"
#include "varnel/ui/composer/kav_composer_drafts.h"
#include "varnel/ui/composer/kav_context_bar.h"
#include "varnel/ui/header/kav_chat_header.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/roster/kav_roster_panel.h"
#include "varnel/ui/roster/kav_roster_tree.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"
#include "varnel/ui/shell/kav_empty_chat_hint.h"
#include "varnel/ui/shell/shell_metrics.h"

#include <QApplication>
#include <QCursor>
#include <QSet>
#include <QTest>
#include <QTimer>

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

// Paints of message rows anywhere in the application.
class RowPaints final : public QObject {
public:
    int count = 0;
    RowPaints() { qApp->installEventFilter(this); }
    ~RowPaints() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && qobject_cast<KavMessageRowBase *>(watched))
            ++count;
        return false;
    }
};

QCoro::Task<> sendNowhere()
{
    co_return;
}

// How the shell is told a chat may open soon, as the program tells it.
enum class Ahead { never, onApproach };

struct ShellRig {
    FakeChatModel model;
    ManualClock clock;
    KavComposerDrafts drafts;
    std::unique_ptr<AdaptiveChatShell> shell;
    QList<QPointer<KavChatPane>> made;
    // With Ahead::onApproach: whether what the pane needs is ready, how often that was asked,
    // and the steps each pane made ahead was readied by.
    bool ready = true;
    int readyAsked = 0;
    int prepared = 0;
    QHash<KavChatPane *, int> warmSteps;
    QSet<KavChatPane *> warmedOut;
    bool stepsInOrder = true;
    // Runs after each readying step, with the step.
    std::function<void(int)> afterStep;

    explicit ShellRig(int width, Ahead ahead = Ahead::never)
    {
        model.answersComposerEvents = true;
        AdaptiveChatShellInputs inputs;
        inputs.state = &model.states;
        // As the chat holder closes a chat.
        inputs.closeChat = [this] {
            ChatState next = model.states.state();
            next.activeChatJid.reset();
            next.activeMessages = std::make_shared<const QList<ChatMessage>>();
            next.messagesEpoch += 1;
            next.contentEpoch += 1;
            next.replyingTo = nullptr;
            next.editingMessage = nullptr;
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
            KavChatComposerServices composer;
            composer.submitMessage = [](QString, std::optional<QString>) { return sendNowhere(); };
            composer.drafts = &drafts;
            in.makeComposer = kavChatComposerFactory(composer);
            auto *pane = new KavChatPane(in, parent);
            made << pane;
            return pane;
        };
        if (ahead == Ahead::onApproach) {
            parts.prepareChatPane = [this] { ++prepared; };
            parts.chatPaneReady = [this] {
                ++readyAsked;
                return ready;
            };
            parts.warmChatPane = [this](QWidget *widget, int step) {
                auto *pane = qobject_cast<KavChatPane *>(widget);
                if (!pane)
                    return false;
                // The shell goes through the steps in order, each once.
                stepsInOrder = stepsInOrder && warmSteps.value(pane) == step;
                ++warmSteps[pane];
                const bool more = pane->prepareFirstShowing(step);
                if (!more)
                    warmedOut.insert(pane);
                if (afterStep)
                    afterStep(step);
                return more;
            };
        }
        shell = std::make_unique<AdaptiveChatShell>(inputs, parts);
        shell->resize(width, 800);
        shell->show();
        pump(2);
    }

    KavChatPane *pane() const { return made.isEmpty() ? nullptr : made.last().data(); }
    // The pointer comes over the roster, as a person's does before the click.
    void pointerOverRoster() const
    {
        QWidget *viewport = shell->rosterPanel()->tree()->viewport();
        QTest::mouseMove(viewport, viewport->rect().center());
    }
    // The last pane made was readied to its last step.
    bool warmed() const { return pane() && warmedOut.contains(pane()); }
    KavChatMessageList *list() const { return pane() ? pane()->list() : nullptr; }
    KavComposer *composer() const
    {
        return static_cast<KavChatComposerStrip *>(pane()->composerSlot()->content())->composer();
    }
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

    // The first frame after a chat opens already shows its rows, whether its pane was just made
    // or was the closed chat's: the list takes them at once, and on one pane the slide's first
    // frame has the pane on its way in rather than still beside the window.
    void theFirstFrameShowsTheChatsRows_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("reused");
        QTest::newRow("side by side, a new pane") << 1280 << false;
        QTest::newRow("one pane, a new pane") << 700 << false;
        QTest::newRow("one pane, the closed chat's pane") << 700 << true;
    }
    void theFirstFrameShowsTheChatsRows()
    {
        QFETCH(int, width);
        QFETCH(bool, reused);
        ShellRig rig(width);
        QVERIFY(QTest::qWaitForWindowExposed(rig.shell.get()));
        if (reused) {
            rig.model.show(kBob, history(kBob, QStringLiteral("b"), 40));
            animation_.advance(1000);
            pump(2);
            rig.shell->closeActiveDetail();
            animation_.advance(1000);
            pump();
            QVERIFY(!rig.model.state().activeChatJid);
        }
        RowPaints paints;
        rig.model.show(kCarol, history(kCarol, QStringLiteral("c"), 30));
        QCOMPARE(rig.made.size(), 1);
        QCOMPARE(rig.list()->view()->keys().size(), 30);
        QVERIFY(!rig.list()->isEmptyStateShown());
        rig.shell->repaint();
        QVERIFY(paints.count > 0);
    }

    // The chat is marked read a moment after it opens: its rows take the new read flags, but
    // nothing they show changed, so none is laid out or painted again.
    void markingTheChatReadRepaintsNoRow()
    {
        ShellRig rig(1280);
        QVERIFY(QTest::qWaitForWindowExposed(rig.shell.get()));
        QList<ChatMessage> unread = history(kBob, QStringLiteral("b"), 12);
        for (ChatMessage &m : unread)
            m.isRead = false;
        rig.model.show(kBob, unread);
        animation_.advance(1000);
        pump(2);
        KavMessageScrollView *view = rig.list()->view();
        QVERIFY(view->builtCount() > 0);
        rig.shell->repaint();

        QList<ChatMessage> read = unread;
        for (ChatMessage &m : read)
            m.isRead = true;
        RowPaints paints;
        rig.model.show(kBob, read);
        pump(2);
        rig.shell->repaint();
        QCOMPARE(paints.count, 0);
        for (int i = view->firstBuilt(); i <= view->lastBuilt(); ++i) {
            KavMessageRowBase *row = view->rowFor(view->keys().at(i));
            QVERIFY(row);
            QVERIFY(row->inputs().message.isRead);
        }

        // A change a row shows still reaches it.
        QList<ChatMessage> edited = read;
        edited.first().body = QStringLiteral("changed");
        edited.first().isEdited = true;
        rig.model.show(kBob, edited);
        animation_.advance(1000);
        pump(2);
        rig.shell->repaint();
        QVERIFY(paints.count > 0);
    }

    // Making a pane costs the click milliseconds, so a closed chat's pane stays hidden and the
    // next chat opens in it: it shows that chat alone, as a pane made for it would.
    void theNextChatOpensInTheClosedChatsPaneWithNothingOfIt_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("side by side") << 1280;
        QTest::newRow("the middle layout") << 900;
        QTest::newRow("one pane") << 700;
    }
    void theNextChatOpensInTheClosedChatsPaneWithNothingOfIt()
    {
        QFETCH(int, width);
        ShellRig rig(width);
        rig.model.show(kBob, history(kBob, QStringLiteral("b"), 40), 3);
        pump(3);
        QPointer<KavChatPane> pane = rig.pane();
        QVERIFY(pane && pane->isVisible());
        KavMessageScrollView *view = rig.list()->view();
        QVERIFY(rig.list()->dividerRow() >= 0);
        // Bob's chat as a person leaves it: scrolled up, searching, replying, a draft typed.
        view->jumpTo(400);
        QVERIFY(!pane->scrollController().pinned());
        KavMessageRowBase *row = view->rowFor(view->keys().at(view->firstBuilt()));
        QVERIFY(row);
        row->actions().onReply(row->inputs().message);
        QVERIFY(rig.model.state().replyingTo);
        QTest::keyClicks(rig.composer()->input(), QStringLiteral("half a thought"));
        pane->openSearch();
        QVERIFY(pane->isSearchOpen());

        rig.shell->closeActiveDetail();
        animation_.advance(1000);
        pump();
        QVERIFY(!rig.model.state().activeChatJid);
        QVERIFY(!pane->isVisible());
        QVERIFY(!pane->isSearchOpen());
        QVERIFY(view->keys().isEmpty());
        QCOMPARE(rig.composer()->text(), QString());

        rig.model.show(kCarol, history(kCarol, QStringLiteral("c"), 30));
        pump(2);
        QCOMPARE(rig.made.size(), 1);
        QCOMPARE(rig.pane(), pane.data());
        QCOMPARE(rig.shell->mainPane(), static_cast<QWidget *>(pane.data()));
        QVERIFY(pane->isVisible());
        // Carol's rows alone, at the newest, nothing entering, no ghost and no divider of Bob's.
        const QStringList keys = view->keys();
        QCOMPARE(keys.size(), 30);
        QVERIFY(keys.filter(QRegularExpression(QStringLiteral("^b"))).isEmpty());
        QCOMPARE(keys.first(), QStringLiteral("c30"));
        QVERIFY(!rig.list()->diff().enteringId());
        QVERIFY(rig.list()->diff().ghostIds().isEmpty());
        QCOMPARE(rig.list()->dividerRow(), -1);
        QCOMPARE(view->pixels(), 0.0);
        QVERIFY(pane->scrollController().pinned());
        for (int i = view->firstBuilt(); i <= view->lastBuilt(); ++i) {
            KavMessageRowBase *shown = view->rowFor(keys.at(i));
            QVERIFY(shown);
            QVERIFY2(!shown->inputs().isEnteringNew, qPrintable(keys.at(i)));
            QCOMPARE(shown->enterFraction(), 1.0);
        }
        // Carol's name in the header, no search, an empty composer with no reply bar.
        QVERIFY(pane->title().contains(QStringLiteral("carol"), Qt::CaseInsensitive));
        QCOMPARE(pane->header()->model().title, pane->title());
        QVERIFY(!pane->isSearchOpen());
        QCOMPARE(rig.composer()->text(), QString());
        QVERIFY(rig.composer()->contextBar()->isHidden());
        QVERIFY(!rig.model.state().replyingTo);
        // Nothing hidden keeps the keyboard.
        if (QWidget *focus = QApplication::focusWidget())
            QVERIFY(focus->isVisible());

        // Bob's draft went with Bob's chat, and comes back with it.
        rig.shell->closeActiveDetail();
        animation_.advance(1000);
        pump();
        rig.model.show(kBob, history(kBob, QStringLiteral("b"), 40));
        pump(2);
        QCOMPARE(rig.made.size(), 1);
        QCOMPARE(rig.composer()->text(), QStringLiteral("half a thought"));
        QCOMPARE(view->keys().first(), QStringLiteral("b40"));
    }

    // The demo chrome decides what the composer offers when the pane is made: switching it
    // drops the closed chat's pane, and the next chat gets a new one.
    void switchingTheDemoChromeDropsTheClosedChatsPane()
    {
        ShellRig rig(1280);
        rig.model.show(kBob, history(kBob, QStringLiteral("b"), 5));
        pump();
        QPointer<KavChatPane> first = rig.pane();
        rig.shell->closeActiveDetail();
        pump();
        QVERIFY(first);
        rig.shell->setShowDemoChrome(true);
        QVERIFY(waitUntil([&] { return first.isNull(); }));
        rig.model.show(kCarol, history(kCarol, QStringLiteral("c"), 5));
        pump();
        QCOMPARE(rig.made.size(), 2);
        QCOMPARE(rig.list()->view()->keys().first(), QStringLiteral("c5"));
    }

    // Once the pointer has come over the roster, or the program says its start has settled,
    // the pane is made ahead, hidden, and readied step by step; the first chat opens in it and
    // shows that chat alone, its rows in the first frame. Before either, nothing is made; after
    // one, the other makes nothing more.
    void theFirstChatOpensInThePaneMadeAhead_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("settledStart");
        QTest::newRow("side by side, the pointer") << 1280 << false;
        QTest::newRow("one pane, the pointer") << 700 << false;
        QTest::newRow("side by side, a settled start") << 1280 << true;
        QTest::newRow("one pane, a settled start") << 700 << true;
    }
    void theFirstChatOpensInThePaneMadeAhead()
    {
        QFETCH(int, width);
        QFETCH(bool, settledStart);
        QCursor::setPos(QPoint(-1000, -1000));
        ShellRig rig(width, Ahead::onApproach);
        QVERIFY(QTest::qWaitForWindowExposed(rig.shell.get()));
        QVERIFY(settle());
        QCOMPARE(rig.prepared, 0);
        QVERIFY(rig.made.isEmpty());

        if (settledStart)
            rig.shell->prepareChatPaneAhead();
        else
            rig.pointerOverRoster();
        QVERIFY(waitUntil([&] { return rig.warmed(); }));
        QCOMPARE(rig.prepared, 1);
        QCOMPARE(rig.made.size(), 1);
        if (settledStart)
            rig.pointerOverRoster();
        else
            rig.shell->prepareChatPaneAhead();
        QVERIFY(settle());
        QCOMPARE(rig.prepared, 1);
        QCOMPARE(rig.made.size(), 1);
        QPointer<KavChatPane> ahead = rig.pane();
        QVERIFY(rig.stepsInOrder);
        QVERIFY(!ahead->isVisible());
        QVERIFY(rig.list()->view()->keys().isEmpty());
        // Rows wait in the list for the first rows to take.
        const int kept = rig.list()->view()->keptRowCount();
        QVERIFY(kept > 0);
        QVERIFY(rig.shell->mainPane() != ahead.data());
        if (QWidget *focus = QApplication::focusWidget())
            QVERIFY(!ahead->isAncestorOf(focus));

        RowPaints paints;
        rig.model.show(kCarol, history(kCarol, QStringLiteral("c"), 30));
        QCOMPARE(rig.made.size(), 1);
        QCOMPARE(rig.pane(), ahead.data());
        QCOMPARE(rig.shell->mainPane(), static_cast<QWidget *>(ahead.data()));
        KavMessageScrollView *view = rig.list()->view();
        QCOMPARE(view->keys().size(), 30);
        QCOMPARE(view->keys().first(), QStringLiteral("c30"));
        QVERIFY(!rig.list()->isEmptyStateShown());
        QVERIFY(!rig.list()->diff().enteringId());
        // The rows shown took kept ones, and show Carol's messages alone.
        QVERIFY(view->keptRowCount() < kept);
        QVERIFY(view->builtCount() > 0);
        for (int i = view->firstBuilt(); i <= view->lastBuilt(); ++i) {
            KavMessageRowBase *row = view->rowFor(view->keys().at(i));
            QVERIFY(row);
            QCOMPARE(row->inputs().message.localId, view->keys().at(i));
            QCOMPARE(row->inputs().message.chatJid, kCarol);
        }
        QVERIFY(ahead->title().contains(QStringLiteral("carol"), Qt::CaseInsensitive));
        QCOMPARE(ahead->header()->model().title, ahead->title());
        rig.shell->repaint();
        QVERIFY(paints.count > 0);
        animation_.advance(1000);
        pump(2);
        QVERIFY(ahead->isVisible());
        // It stands where a pane made at the click would, at the newest row.
        if (width >= 1280)
            QCOMPARE(ahead->size(), ahead->parentWidget()->size());
        QCOMPARE(view->pixels(), 0.0);
        QVERIFY(ahead->scrollController().pinned());
        QCOMPARE(rig.composer()->text(), QString());
    }

    // A chat opened before the pane could be made ahead makes its own at the click, and no
    // second one is made ahead beside it; the pane then serves the next chat as usual.
    void aChatOpenedBeforeThePaneIsReadyMakesOnlyItsOwn()
    {
        QCursor::setPos(QPoint(-1000, -1000));
        ShellRig rig(1280, Ahead::onApproach);
        QVERIFY(QTest::qWaitForWindowExposed(rig.shell.get()));
        rig.ready = false;
        rig.pointerOverRoster();
        QVERIFY(waitUntil([&] { return rig.readyAsked >= 2; }));
        QVERIFY(rig.made.isEmpty());

        rig.model.show(kCarol, history(kCarol, QStringLiteral("c"), 30));
        QCOMPARE(rig.made.size(), 1);
        QPointer<KavChatPane> pane = rig.pane();
        rig.ready = true;
        const int asked = rig.readyAsked;
        // The shell's next look finds the chat open and stops looking.
        QTest::qWait(4 * KavShellMetrics::kPaneAheadPollMs);
        QCOMPARE(rig.readyAsked, asked);
        QCOMPARE(rig.made.size(), 1);
        QVERIFY(rig.warmSteps.isEmpty());
        QVERIFY(pane->isVisible());

        rig.shell->closeActiveDetail();
        animation_.advance(1000);
        pump();
        rig.model.show(kBob, history(kBob, QStringLiteral("b"), 10));
        pump();
        QCOMPARE(rig.made.size(), 1);
        QCOMPARE(rig.list()->view()->keys().first(), QStringLiteral("b10"));
    }

    // The window closing, or the demo chrome dropping the pane, while the pane is waited for or
    // readied ahead: nothing runs on for what is gone, and a later chat gets a pane that works.
    void whatGoesWhilePaneIsMadeAheadStopsIt_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("the window closes while the pane waits to be made") << QStringLiteral("close waiting");
        QTest::newRow("the window closes between readying steps") << QStringLiteral("close readying");
        QTest::newRow("the demo chrome drops the pane being readied") << QStringLiteral("demo readying");
    }
    void whatGoesWhilePaneIsMadeAheadStopsIt()
    {
        QFETCH(QString, what);
        QCursor::setPos(QPoint(-1000, -1000));
        ShellRig rig(1280, Ahead::onApproach);
        QVERIFY(QTest::qWaitForWindowExposed(rig.shell.get()));
        const bool waiting = what.endsWith(QStringLiteral("waiting"));
        const bool close = what.startsWith(QStringLiteral("close"));
        auto act = [&rig, close] {
            if (close)
                rig.shell.reset();
            else
                rig.shell->setShowDemoChrome(true);
        };
        rig.ready = !waiting;
        // Right after the second step, in the next turn: ahead of the third.
        bool acted = false;
        KavChatPane *made = nullptr;
        rig.afterStep = [&](int step) {
            made = rig.pane();
            if (step == 1)
                QTimer::singleShot(0, qApp, [&] {
                    act();
                    acted = true;
                });
        };
        rig.pointerOverRoster();
        if (waiting) {
            QVERIFY(waitUntil([&] { return rig.readyAsked >= 1; }));
            act();
            acted = true;
        }
        QVERIFY(waitUntil([&] { return acted; }));
        QPointer<KavChatPane> ahead = rig.pane();
        rig.ready = true;
        const int asked = rig.readyAsked;
        QTest::qWait(4 * KavShellMetrics::kPaneAheadPollMs);
        QVERIFY(settle());
        QVERIFY(rig.warmedOut.isEmpty());
        if (close) {
            QCOMPARE(rig.readyAsked, asked);
            QVERIFY(!ahead);
            QCOMPARE(rig.made.size(), waiting ? 0 : 1);
            QCOMPARE(rig.warmSteps.value(made), waiting ? 0 : 2);
            return;
        }
        QVERIFY(waitUntil([&] { return rig.made.first().isNull(); }));
        QCOMPARE(rig.warmSteps.value(made), 2);
        rig.model.show(kCarol, history(kCarol, QStringLiteral("c"), 5));
        pump();
        QCOMPARE(rig.made.size(), 2);
        QVERIFY(rig.pane()->isVisible());
        QCOMPARE(rig.list()->view()->keys().first(), QStringLiteral("c5"));
    }
};

QTEST_MAIN(TestChatShellPane)
#include "test_chat_shell_pane.moc"
