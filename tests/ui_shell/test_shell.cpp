// The shell over a chat state the test publishes: which arrangement each width gets, which
// views a switch reaches, what the rail and the main pane show, the drawer, and the single-pane
// stack's close rules.
#include "support/ui_rigs.h"
#include "support/ui_test_font.h"
#include "support/wait.h"

#include "varnel/ui/controls/kav_inputs.h"
#include "varnel/ui/controls/kav_msg_avatar.h"
#include "varnel/ui/controls/kav_shared_controls.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/roster/kav_roster_footer.h"
#include "varnel/ui/roster/kav_roster_panel.h"
#include "varnel/ui/roster/kav_roster_tree.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"
#include "varnel/ui/shell/kav_chat_motion.h"
#include "varnel/ui/shell/kav_empty_chat_hint.h"
#include "varnel/ui/shell/kav_phone_chat_stack.h"
#include "varnel/ui/shell/kav_rail.h"
#include "varnel/ui/shell/shell_calls_view.h"
#include "varnel/ui/shell/shell_metrics.h"

#include <QAbstractButton>
#include <QCursor>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

using namespace varnel;
using namespace varnel::ui;

namespace {

// How a person's hand reaches the roster.
enum class Reach { pointerMove, buttonPress, key };

ChatState stateWith(std::optional<QString> active, QList<int> unread = {})
{
    ChatState state;
    QList<ChatSession> sessions;
    int i = 0;
    for (int count : unread) {
        ChatSession session;
        session.remoteJid = QStringLiteral("p%1@localhost").arg(i++);
        session.unreadCount = count;
        sessions.append(session);
    }
    state.sessions = std::make_shared<const QList<ChatSession>>(sessions);
    state.activeChatJid = std::move(active);
    return state;
}

struct ShellRig {
    StateSource<ChatState> source{stateWith(std::nullopt)};
    int closes = 0;
    int feedbacks = 0;
    std::unique_ptr<AdaptiveChatShell> shell;

    explicit ShellRig(int width = 1280, bool feedback = true, AdaptiveChatShellParts parts = {})
    {
        AdaptiveChatShellInputs inputs;
        inputs.state = &source;
        inputs.closeChat = [this] {
            ++closes;
            ChatState next = source.state();
            next.activeChatJid.reset();
            source.publish(next);
        };
        if (feedback)
            inputs.openFeedbackChat = [this] { ++feedbacks; };
        shell = std::make_unique<AdaptiveChatShell>(inputs, std::move(parts));
        shell->resize(width, 800);
        shell->show();
    }

    void open(const QString &jid)
    {
        ChatState next = source.state();
        next.activeChatJid = jid;
        source.publish(next);
    }
};

// A calls view that records what the shell told it.
class StandInCallsView final : public QObject, public ShellCallsView {
public:
    explicit StandInCallsView(QWidget *parent)
        : QObject(parent), list_(new QWidget(parent)), detail_(new QWidget(parent))
    {
    }
    QWidget *list() const override { return list_; }
    QWidget *detail() const override { return detail_; }
    bool hasSelection() const override { return selected; }
    void clearSelection() override { selected = false; }
    void setLanguage(UiLanguage language) override { this->language = language; }
    void setNarrow(bool narrow) override { this->narrow = narrow; }
    void setOnChanged(std::function<void()>) override {}
    void setOnMessage(std::function<void(const QString &)>) override {}

    std::optional<UiLanguage> language;
    std::optional<bool> narrow;
    bool selected = false;

private:
    QWidget *list_;
    QWidget *detail_;
};

// The union of what each widget under `root` repaints, in `root`'s coordinates.
class PaintedArea final : public QObject {
public:
    explicit PaintedArea(QWidget *root) : root_(root) { qApp->installEventFilter(this); }
    ~PaintedArea() override { qApp->removeEventFilter(this); }
    QRegion area;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (event->type() == QEvent::Paint && widget && (widget == root_ || root_->isAncestorOf(widget)))
            area += static_cast<QPaintEvent *>(event)->region().translated(widget->mapTo(root_, QPoint(0, 0)));
        return false;
    }

private:
    QWidget *root_;
};

// Fills its left and right halves in two colours, and counts its paints.
class TwoTone final : public QWidget {
public:
    int paints = 0;
    TwoTone(QColor left, QColor right, bool opaque) : left_(left), right_(right)
    {
        setAttribute(Qt::WA_OpaquePaintEvent, opaque);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        ++paints;
        QPainter p(this);
        p.fillRect(QRect(0, 0, width() / 2, height()), left_);
        p.fillRect(QRect(width() / 2, 0, width() - width() / 2, height()), right_);
    }

private:
    QColor left_, right_;
};

// Which of the named widgets painted, in order.
class PaintOrder final : public QObject {
public:
    explicit PaintOrder(QHash<QObject *, QString> names) : names_(std::move(names)) { qApp->installEventFilter(this); }
    ~PaintOrder() override { qApp->removeEventFilter(this); }
    QStringList order;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && names_.contains(watched))
            order << names_.value(watched);
        return false;
    }

private:
    QHash<QObject *, QString> names_;
};

} // namespace

class TestShell : public QObject {
    Q_OBJECT

    varnel::test::MotionGuard motion_{varnel::test::MotionGuard::Frames::real};

    KavManualAnimationClock &clock_ = motion_.clock();

private slots:
    void initTestCase() { varnel::test::loadTestFont(); }
    void cleanup() { KavMotion::setReduced(std::nullopt); }

    void arrangementByWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("arrangement");
        QTest::addColumn<bool>("railInFrame");
        QTest::newRow("767: one pane") << 767 << int(ShellArrangement::singlePane) << false;
        QTest::newRow("768: two panes") << 768 << int(ShellArrangement::tablet) << false;
        QTest::newRow("1023: two panes, rail in the drawer") << 1023 << int(ShellArrangement::tablet) << false;
        QTest::newRow("1024: rail, roster and main pane") << 1024 << int(ShellArrangement::wide) << true;
    }
    void arrangementByWidth()
    {
        QFETCH(int, width);
        QFETCH(int, arrangement);
        QFETCH(bool, railInFrame);
        ShellRig rig(width);
        QCOMPARE(int(rig.shell->arrangement()), arrangement);
        // Docked, the rail stands at the frame's left edge; in the drawer it is out of sight.
        const QPoint railAt = rig.shell->rail()->mapTo(rig.shell.get(), QPoint(0, 0));
        QCOMPARE(rig.shell->rail()->isVisible() && railAt.x() >= 0, railInFrame);
        // Resizing across a step rearranges the same widgets.
        QWidget *roster = rig.shell->rosterPanel();
        rig.shell->resize(width < 1024 ? 1280 : 700, 800);
        QCOMPARE(rig.shell->rosterPanel(), roster);
        QVERIFY(roster->isVisible());
    }

    void viewSwitching_data()
    {
        QTest::addColumn<bool>("demoChrome");
        QTest::addColumn<int>("target");
        QTest::addColumn<int>("reached");
        QTest::addColumn<int>("closes");
        const int messages = int(KavShellView::messages);
        QTest::newRow("mail without the demo chrome") << false << int(KavShellView::mail) << messages << 0;
        QTest::newRow("search without the demo chrome") << false << int(KavShellView::search) << messages << 0;
        QTest::newRow("contacts without the demo chrome") << false << int(KavShellView::contacts) << messages << 0;
        QTest::newRow("calls") << false << int(KavShellView::calls) << int(KavShellView::calls) << 1;
        QTest::newRow("settings") << false << int(KavShellView::settings) << int(KavShellView::settings) << 1;
        QTest::newRow("mail with the demo chrome") << true << int(KavShellView::mail) << int(KavShellView::mail) << 1;
        QTest::newRow("messages again") << true << messages << messages << 0;
    }
    void viewSwitching()
    {
        QFETCH(bool, demoChrome);
        QFETCH(int, target);
        QFETCH(int, reached);
        QFETCH(int, closes);
        ShellRig rig;
        rig.shell->setShowDemoChrome(demoChrome);
        rig.open(QStringLiteral("bob@localhost"));
        rig.shell->go(KavShellView(target));
        QCOMPARE(int(rig.shell->view()), reached);
        QCOMPARE(rig.closes, closes); // leaving messages closes the open chat
        QCOMPARE(rig.shell->rail()->button(KavShellView(reached))->isActive(), true);
    }

    void railContents_data()
    {
        QTest::addColumn<bool>("demoChrome");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("plain") << false << QStringList{"0", "1", "theme", "10"};
        QTest::newRow("demo chrome") << true << QStringList{"mark", "0", "1",        "2",       "divider", "3",
                                                            "4",    "5", "6",        "divider", "7",       "divider",
                                                            "8",    "9", "sim-call", "theme",   "10"};
    }
    void railContents()
    {
        QFETCH(bool, demoChrome);
        QFETCH(QStringList, order);
        KavRail rail;
        KavRailState state;
        state.demoChrome = demoChrome;
        rail.setState(state);
        QCOMPARE(rail.visibleOrder(), order);
    }

    void railBadges()
    {
        KavRail rail;
        KavRailState state;
        state.unreadTotal = 1234;
        state.unreadConversations = 3;
        state.inviteRequests = 2;
        state.workspaceBadges = {
            {int(KavShellView::calls), 9}, {int(KavShellView::search), 4}, {int(KavShellView::mail), 5}};
        rail.setState(state);
        QCOMPARE(rail.button(KavShellView::messages)->badgeText(), QStringLiteral("1234"));
        QCOMPARE(rail.button(KavShellView::contacts)->badgeText(), QStringLiteral("3"));
        QCOMPARE(rail.button(KavShellView::settings)->badgeText(), QStringLiteral("2"));
        QCOMPARE(rail.button(KavShellView::mail)->badgeText(), QStringLiteral("5"));
        QCOMPARE(rail.button(KavShellView::calls)->badgeText(), QString()); // never a badge
        QCOMPARE(rail.button(KavShellView::search)->badgeText(), QString());
        state.unreadTotal = 0;
        rail.setState(state);
        QCOMPARE(rail.button(KavShellView::messages)->badgeText(), QString());
        // The theme switch names the palette it switches to.
        QCOMPARE(rail.themeButton()->iconName(), QStringLiteral("moon"));
        QCOMPARE(rail.themeButton()->toolTip(), QStringLiteral("Dark mode"));
        state.dark = true;
        state.language = UiLanguage::Ukrainian;
        rail.setState(state);
        QCOMPARE(rail.themeButton()->iconName(), QStringLiteral("sun"));
        QCOMPARE(rail.themeButton()->toolTip(), QStringLiteral("Світла тема"));
    }

    void shellFeedsTheRailFromTheState()
    {
        ShellRig rig;
        rig.source.publish(stateWith(std::nullopt, {2, 0, 5}));
        QCOMPARE(rig.shell->rail()->button(KavShellView::messages)->badgeText(), QStringLiteral("7"));
        QCOMPARE(rig.shell->rail()->state().unreadConversations, 2);
        QSignalSpy views(rig.shell.get(), &AdaptiveChatShell::viewChanged);
        rig.shell->rail()->button(KavShellView::calls)->click();
        QCOMPARE(rig.shell->view(), KavShellView::calls);
        QCOMPARE(views.size(), 1);
    }

    // The state lists conversations as the store keeps them (own first, then newest first); the
    // roster shows the search's matches own chat first, online first, newest first.
    void rosterOrdersTheStatesConversations_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("friends");
        QTest::newRow("no search") << "" << QStringList{"me@x.io", "bob@x.io", "carol@x.io", "anna@x.io"};
        QTest::newRow("a search") << "a" << QStringList{"carol@x.io", "anna@x.io"};
    }
    void rosterOrdersTheStatesConversations()
    {
        QFETCH(QString, search);
        ShellRig rig;
        const auto session = [](const char *jid, qint64 activity, bool online) {
            ChatSession s;
            s.remoteJid = QString::fromLatin1(jid);
            s.lastActivityAt = activity;
            s.isOnline = online;
            return s;
        };
        ChatState state;
        state.sessions = std::make_shared<const QList<ChatSession>>(
            QList<ChatSession>{session("me@x.io", 50, false), session("anna@x.io", 300, false),
                               session("bob@x.io", 100, true), session("carol@x.io", 20, true)});
        state.ownJid = QStringLiteral("me@x.io");
        rig.source.publish(state);
        rig.shell->rosterPanel()->searchField()->lineEdit()->setText(search);
        QTEST(rig.shell->rosterPanel()->tree()->groupJids(QStringLiteral("friends")), "friends");
    }

    void drawerOpensAndTheScrimClosesIt()
    {
        KavMotion::setReduced(false);
        ShellRig rig(900);
        KavRailDrawerOverlay *drawer = rig.shell->drawer();
        rig.shell->openRailDrawer();
        QVERIFY(rig.shell->railDrawerOpen());
        clock_.advance(110);
        QVERIFY(drawer->position() > 0 && drawer->position() < 1);
        clock_.advance(200);
        QCOMPARE(drawer->position(), 1.0);
        QVERIFY(drawer->scrim()->isVisible());
        QTest::mouseClick(drawer->scrim(), Qt::LeftButton, {}, QPoint(600, 400));
        QVERIFY(!rig.shell->railDrawerOpen());
        clock_.advance(300);
        QCOMPARE(drawer->position(), 0.0);
        QVERIFY(!rig.shell->rail()->isVisible());
        // A view chosen in the drawer closes it.
        rig.shell->openRailDrawer();
        clock_.advance(300);
        rig.shell->rail()->button(KavShellView::settings)->click();
        QVERIFY(!rig.shell->railDrawerOpen());
        QCOMPARE(rig.shell->view(), KavShellView::settings);
        // Wide, there is no drawer to open.
        ShellRig wide(1280);
        wide.shell->openRailDrawer();
        QVERIFY(!wide.shell->railDrawerOpen());
    }

    void mainPaneFollowsTheOpenChat()
    {
        ShellRig rig(1280);
        QCOMPARE(rig.shell->mainPane(), rig.shell->emptyHint());
        rig.open(QStringLiteral("bob@localhost"));
        QVERIFY(rig.shell->mainPane() != rig.shell->emptyHint());
        rig.shell->closeActiveDetail();
        QCOMPARE(rig.closes, 1);
        QCOMPARE(rig.shell->mainPane(), rig.shell->emptyHint());
    }

    void singlePaneShowsTheRosterUntilAChatOpens()
    {
        ShellRig rig(600);
        QVERIFY(rig.shell->phoneStack());
        QCOMPARE(rig.shell->mainPane(), static_cast<QWidget *>(rig.shell->rosterPanel())); // no hint in this layout
        rig.open(QStringLiteral("bob@localhost"));
        QVERIFY(rig.shell->phoneStack()->isOpen());
        QVERIFY(rig.shell->mainPane() != static_cast<QWidget *>(rig.shell->rosterPanel()));
        // Wider again: the same chat shows in the main pane beside the roster.
        rig.shell->resize(1280, 800);
        QVERIFY(rig.shell->mainPane() != rig.shell->emptyHint());
        QVERIFY(rig.shell->mainPane()->isVisible());
    }

    // The pane's views may be missing (a library that could not be opened): the chat shows a
    // titled page in either arrangement, and the next chat opened from none tries again.
    void aPaneNoneMadeShowsATitledPageAndIsTriedAgain_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("beside the roster") << 1280;
        QTest::newRow("one pane") << 600;
    }
    void aPaneNoneMadeShowsATitledPageAndIsTriedAgain()
    {
        QFETCH(int, width);
        int asked = 0;
        QPointer<QWidget> made;
        AdaptiveChatShellParts parts;
        parts.makeChatPane = [&](QWidget *parent, std::function<void()>, bool) -> QWidget * {
            if (++asked == 1)
                return nullptr;
            return made = new QWidget(parent);
        };
        ShellRig rig(width, true, std::move(parts));
        rig.open(QStringLiteral("bob@localhost"));
        QCOMPARE(asked, 1);
        QWidget *page = rig.shell->mainPane();
        QVERIFY(page && page != rig.shell->emptyHint() && page != rig.shell->rosterPanel());
        QVERIFY(varnel::test::waitUntil([&] { return page->isVisible(); }));
        ChatState closed = rig.source.state();
        closed.activeChatJid.reset();
        rig.source.publish(closed);
        rig.open(QStringLiteral("carol@localhost"));
        QCOMPARE(asked, 2);
        QVERIFY(made);
        QCOMPARE(rig.shell->mainPane(), made.data());
    }

    // A chat closed while the keyboard is in it hands the keyboard back to its row in the roster,
    // beside the roster and in one pane; closed with the keyboard elsewhere, focus stays there.
    void closingAChatGivesTheKeyboardBackToItsRow_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("keyboardInChat");
        QTest::newRow("beside the roster") << 1280 << true;
        QTest::newRow("one pane") << 600 << true;
        QTest::newRow("keyboard elsewhere") << 1280 << false;
    }
    void closingAChatGivesTheKeyboardBackToItsRow()
    {
        QFETCH(int, width);
        QFETCH(bool, keyboardInChat);
        QPointer<QLineEdit> field;
        AdaptiveChatShellParts parts;
        parts.makeChatPane = [&](QWidget *parent, std::function<void()>, bool) -> QWidget * {
            auto *pane = new QWidget(parent);
            field = new QLineEdit(pane);
            return pane;
        };
        ShellRig rig(width, true, std::move(parts));
        QApplication::setActiveWindow(rig.shell.get());
        QVERIFY(QTest::qWaitForWindowActive(rig.shell.get()));
        ChatState state = stateWith(std::nullopt, {0, 2, 0});
        rig.source.publish(state);
        const QString jid = QStringLiteral("p1@localhost");
        rig.open(jid);
        QVERIFY(field);
        QVERIFY(varnel::test::waitUntil([&] { return field->isVisible(); }));
        KavRosterTree *tree = rig.shell->rosterPanel()->tree();
        QWidget *elsewhere = rig.shell->rosterPanel();
        if (keyboardInChat) {
            field->setFocus(Qt::OtherFocusReason);
            QVERIFY(field->hasFocus());
        } else {
            elsewhere = tree;
            tree->setFocus(Qt::OtherFocusReason);
        }

        ChatState closed = rig.source.state();
        closed.activeChatJid.reset();
        rig.source.publish(closed);

        QVERIFY(tree->hasFocus());
        if (keyboardInChat)
            QCOMPARE(tree->keyboardRow(), jid);
        else
            QCOMPARE(QApplication::focusWidget(), elsewhere);
    }

    // The calls view is made the first time it shows, in the shell's language and arrangement,
    // and kept; one none made (a library that could not be opened) shows a titled page and is
    // tried again the next time.
    void callsViewMadeWhenFirstShown_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("beside the roster") << 1280;
        QTest::newRow("one pane") << 600;
    }
    void callsViewMadeWhenFirstShown()
    {
        QFETCH(int, width);
        int asked = 0;
        QPointer<StandInCallsView> made;
        AdaptiveChatShellParts parts;
        parts.makeCallsView = [&](QWidget *parent) -> ShellCallsView * {
            if (++asked == 1)
                return nullptr;
            made = new StandInCallsView(parent);
            return made.data();
        };
        ShellRig rig(width, true, std::move(parts));
        rig.shell->setLanguage(UiLanguage::Russian);
        QCOMPARE(asked, 0);
        QVERIFY(!rig.shell->callsView());

        rig.shell->go(KavShellView::calls);
        QCOMPARE(asked, 1);
        QVERIFY(!rig.shell->callsView());
        const bool beside = width >= 1024;
        if (beside) {
            QWidget *page = rig.shell->mainPane();
            QVERIFY(page && page != rig.shell->emptyHint() && page != rig.shell->rosterPanel());
            QVERIFY(varnel::test::waitUntil([&] { return page->isVisible(); }));
        }

        rig.shell->go(KavShellView::messages);
        rig.shell->go(KavShellView::calls);
        QCOMPARE(asked, 2);
        QVERIFY(made);
        QCOMPARE(rig.shell->callsView(), static_cast<ShellCallsView *>(made.data()));
        QCOMPARE(made->language, std::optional<UiLanguage>(UiLanguage::Russian));
        QCOMPARE(made->narrow, std::optional<bool>(!beside));
        // The roster column shows the calls list; beside it, the main pane its detail.
        QVERIFY(varnel::test::waitUntil([&] { return made->list()->isVisible(); }));
        if (beside)
            QCOMPARE(rig.shell->mainPane(), made->detail());

        rig.shell->go(KavShellView::messages);
        rig.shell->go(KavShellView::calls);
        QCOMPARE(asked, 2);
    }

    // A call chosen before going elsewhere is not what the calls view opens on when it comes back.
    void callsViewComesBackOnItsList_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("elsewhere");
        QTest::newRow("beside the roster, by the chats") << 1280 << int(KavShellView::messages);
        QTest::newRow("beside the roster, by the options") << 1280 << int(KavShellView::settings);
        QTest::newRow("one pane, by the chats") << 600 << int(KavShellView::messages);
    }
    void callsViewComesBackOnItsList()
    {
        QFETCH(int, width);
        QFETCH(int, elsewhere);
        QPointer<StandInCallsView> made;
        AdaptiveChatShellParts parts;
        parts.makeCallsView = [&](QWidget *parent) -> ShellCallsView * {
            made = new StandInCallsView(parent);
            return made.data();
        };
        ShellRig rig(width, true, std::move(parts));
        rig.shell->go(KavShellView::calls);
        QVERIFY(made);
        made->selected = true;
        rig.shell->go(KavShellView::calls); // staying is no leaving
        QVERIFY(made->selected);

        rig.shell->go(KavShellView(elsewhere));
        rig.shell->go(KavShellView::calls);
        QVERIFY(!made->selected);
    }

    void swipeReleaseRule_data()
    {
        QTest::addColumn<qreal>("value");
        QTest::addColumn<qreal>("velocity");
        QTest::addColumn<bool>("closes");
        QTest::newRow("0.6 at 701 px/s") << 0.6 << 701.0 << true;
        QTest::newRow("0.6 at 699 px/s springs back") << 0.6 << 699.0 << false;
        QTest::newRow("0.54 at rest") << 0.54 << 0.0 << true;
        QTest::newRow("0.55 at rest springs back") << 0.55 << 0.0 << false;
        QTest::newRow("a fling to the left") << 0.3 << -900.0 << true;
    }
    void swipeReleaseRule()
    {
        QFETCH(qreal, value);
        QFETCH(qreal, velocity);
        QFETCH(bool, closes);
        QCOMPARE(KavPhoneChatStack::closesOnRelease(value, velocity), closes);
    }

    // The sliding detail casts its shadow on the dimmed roster beside its left edge, and none on
    // itself.
    void stackDetailCastsShadowBesideIt()
    {
        KavMotion::setReduced(false);
        auto plain = [](QWidget *w) {
            QPalette palette = w->palette();
            palette.setColor(QPalette::Window, Qt::white);
            w->setPalette(palette);
            w->setAutoFillBackground(true);
            return w;
        };
        KavPhoneChatStack stack(plain(new QWidget));
        stack.resize(600, 400);
        stack.setDetail(plain(new QWidget));
        stack.setOpen(true);
        clock_.advance(250);
        stack.beginDrag();
        stack.dragBy(300);
        const QImage picture = stack.grab().toImage();
        const int edge = 300;
        const int y = 200;
        QCOMPARE(picture.pixelColor(edge + 4, y), QColor(Qt::white));
        const int beside = qGray(picture.pixel(edge - 2, y));
        const int away = qGray(picture.pixel(edge - 60, y));
        QVERIFY2(beside < away, qPrintable(QStringLiteral("%1 vs %2").arg(beside).arg(away)));
        // Far from the detail only the backdrop dims the roster, evenly.
        QCOMPARE(picture.pixel(edge - 60, y), picture.pixel(edge - 120, y));
        stack.endDrag(0);
        clock_.advance(250);
    }

    // The middle layout's open pane casts its shadow on the roster beside its left edge, fading
    // in with the open and out with the close, and none on itself: the pane carries no graphics
    // effect, which would render it whole into a pixmap on every repaint inside it.
    void tabletPaneCastsShadowBesideIt()
    {
        KavMotion::setReduced(false);
        auto plain = [](QWidget *w) {
            QPalette palette = w->palette();
            palette.setColor(QPalette::Window, Qt::white);
            w->setPalette(palette);
            w->setAutoFillBackground(true);
            return w;
        };
        QWidget row;
        row.resize(600, 400);
        QWidget *roster = plain(new QWidget(&row));
        roster->setGeometry(0, 0, 300, 400);
        QWidget *pane = plain(new QWidget(&row));
        pane->setGeometry(300, 0, 300, 400);
        KavTabletChatElevation elevation(pane);
        const int edge = 300, y = 200;
        QCOMPARE(row.grab().toImage().pixelColor(edge - 2, y), QColor(Qt::white));
        elevation.setActive(true);
        clock_.advance(KavStackMetrics::kTabletMs);
        QVERIFY(!pane->graphicsEffect());
        const QImage open = row.grab().toImage();
        QCOMPARE(open.pixelColor(edge + 1, y), QColor(Qt::white));
        QCOMPARE(open.pixelColor(edge - 60, y), QColor(Qt::white));
        const int beside = qGray(open.pixel(edge - 2, y));
        QVERIFY2(beside < 255, qPrintable(QString::number(beside)));
        // Fading out from the pane's edge.
        QVERIFY(qGray(open.pixel(edge - 12, y)) > beside);
        // It follows the pane when the window is resized.
        pane->setGeometry(250, 0, 350, 400);
        roster->setGeometry(0, 0, 250, 400);
        const QImage moved = row.grab().toImage();
        QCOMPARE(qGray(moved.pixel(250 - 2, y)), beside);
        QCOMPARE(moved.pixelColor(edge - 2, y), QColor(Qt::white));
        pane->setGeometry(300, 0, 300, 400);
        roster->setGeometry(0, 0, 300, 400);
        elevation.setActive(false);
        clock_.advance(KavStackMetrics::kTabletMs);
        QCOMPARE(row.grab().toImage().pixelColor(edge - 2, y), QColor(Qt::white));
    }

    // The frame painted right after the open already has the detail on its way in, and the
    // slide still lands on the frame it always did; a reopen after a close comes in the same way.
    void stackShowsTheDetailMovingOnItsFirstFrame()
    {
        KavMotion::setReduced(false);
        KavPhoneChatStack stack(new QWidget);
        stack.resize(600, 800);
        auto *detail = new QWidget;
        stack.setDetail(detail);
        for (int round = 0; round < 2; ++round) {
            stack.setOpen(true);
            QVERIFY(stack.value() > 0);
            QVERIFY(stack.value() < 1);
            QVERIFY(!detail->isHidden());
            QVERIFY2(detail->x() < stack.width(), qPrintable(QString::number(detail->x())));
            clock_.advance(KavStackMetrics::kForwardMs - KavAnimationClock::kDisplayFrameMs - 1);
            QVERIFY(stack.value() < 1);
            clock_.advance(1);
            QCOMPARE(stack.value(), 1.0);
            QCOMPARE(detail->x(), 0);
            stack.close();
            clock_.advance(KavStackMetrics::kReverseMs);
            QCOMPARE(stack.value(), 0.0);
        }
    }

    // The slide's first frame paints the detail alone: the roster is left as it stands. Then the
    // roster is pictured from what the window shows, without painting it again, and for the rest
    // of the slide the picture moves and dims as the roster itself would look; the roster is
    // painted again only once the detail goes.
    void stackPicturesTheRosterWithoutPaintingItAsTheDetailSlidesIn()
    {
        KavMotion::setReduced(false);
        auto *roster = new TwoTone(Qt::darkCyan, Qt::yellow, false);
        KavPhoneChatStack stack(roster);
        stack.resize(600, 800);
        auto *detail = new TwoTone(Qt::white, Qt::magenta, true);
        stack.setDetail(detail);
        // As the shell does once the chat has closed.
        stack.setOnClose([&stack] { stack.setOpen(false); });
        stack.show();
        QVERIFY(QTest::qWaitForWindowExposed(&stack));
        QVERIFY(varnel::test::settle());
        for (int round = 0; round < 2; ++round) {
            PaintOrder paints({{roster, QStringLiteral("roster")}, {detail, QStringLiteral("detail")}});
            stack.setOpen(true);
            QVERIFY(varnel::test::settle());
            QCOMPARE(paints.order.value(0), QStringLiteral("detail"));
            QCOMPARE(paints.order.count(QStringLiteral("roster")), 0);
            QVERIFY(stack.paintsRosterPicture());
            QVERIFY(roster->x() < 0);
            while (stack.value() < 1) {
                clock_.advance(KavAnimationClock::kDisplayFrameMs);
                QVERIFY(varnel::test::settle());
            }
            QVERIFY(paints.order.count(QStringLiteral("detail")) > 2);
            QCOMPARE(paints.order.count(QStringLiteral("roster")), 0);
            QVERIFY(!stack.paintsRosterPicture());
            stack.close();
            clock_.advance(KavAnimationClock::kDisplayFrameMs);
            QVERIFY(varnel::test::settle());
            QCOMPARE(paints.order.count(QStringLiteral("roster")), 1);
            clock_.advance(KavStackMetrics::kReverseMs);
            QVERIFY(varnel::test::settle());
            QCOMPARE(stack.value(), 0.0);
        }

        // On the way in, the picture shows what the roster painting itself shows there: in the
        // first frame it stands in for, where the roster has moved out from under the edge the
        // detail covered in the frame before, and in the next.
        for (int frames = 0; frames < 2; ++frames) {
            stack.setOpen(true);
            QVERIFY(varnel::test::settle());
            for (int frame = 0; frame < frames; ++frame) {
                clock_.advance(KavAnimationClock::kDisplayFrameMs);
                QVERIFY(varnel::test::settle());
            }
            QVERIFY(stack.paintsRosterPicture());
            const QImage pictured = stack.grab().toImage();
            stack.beginDrag();
            QVERIFY(!stack.paintsRosterPicture());
            const QImage painted = stack.grab().toImage();
            QCOMPARE(pictured, painted);
            // The roster's two halves meet inside the picture, so a picture out of place shows.
            QVERIFY(roster->x() + roster->width() / 2 < detail->x());
            stack.endDrag(0);
            clock_.advance(KavStackMetrics::kReverseMs);
            QVERIFY(varnel::test::settle());
            QCOMPARE(stack.value(), 0.0);
            QVERIFY(!stack.isOpen());
        }
    }

    // What else of the window lies over the roster (a notification card, say) is not in the
    // roster's picture: the roster is painted for it instead.
    void stackPicturesTheRosterAloneUnderWhatLiesOverIt()
    {
        KavMotion::setReduced(false);
        QWidget window;
        window.resize(600, 800);
        auto *roster = new TwoTone(Qt::darkCyan, Qt::yellow, false);
        auto *stack = new KavPhoneChatStack(roster, &window);
        stack->setGeometry(window.rect());
        auto *detail = new TwoTone(Qt::white, Qt::magenta, true);
        stack->setDetail(detail);
        auto *card = new TwoTone(Qt::red, Qt::blue, true);
        card->setParent(&window);
        card->setGeometry(20, 20, 200, 100);
        card->raise();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(varnel::test::settle());
        PaintOrder paints({{roster, QStringLiteral("roster")}});
        stack->setOpen(true);
        QVERIFY(varnel::test::settle());
        QVERIFY(stack->paintsRosterPicture());
        QCOMPARE(paints.order.count(QStringLiteral("roster")), 1);
        const QImage pictured = stack->grab().toImage();
        stack->beginDrag();
        const QImage painted = stack->grab().toImage();
        QCOMPARE(pictured, painted);
    }

    // A chat shut while it slides in leaves the roster as it was: nothing lands open over it.
    void stackShutWhileSlidingInLeavesTheRosterUncovered()
    {
        KavMotion::setReduced(false);
        auto *roster = new QWidget;
        KavPhoneChatStack stack(roster);
        stack.resize(600, 800);
        stack.setDetail(new QWidget);
        stack.setOpen(true);
        clock_.advance(KavAnimationClock::kDisplayFrameMs);
        QVERIFY(stack.value() > 0);
        stack.setDetail(nullptr);
        stack.setOpen(false);
        clock_.advance(KavStackMetrics::kForwardMs);
        QCOMPARE(stack.value(), 0.0);
        QCOMPARE(roster->x(), 0);
        QCOMPARE(stack.childAt(stack.rect().center()), roster);
    }

    // The pointer moving over the roster, a button pressed on it where the pointer already was,
    // or a key pressed in it, readies the chat pane, once, before any chat opens; the window's
    // first focus landing there does not.
    void reachingTheRosterPreparesTheChatPane_data()
    {
        QTest::addColumn<Reach>("reach");
        QTest::newRow("the pointer comes over the roster") << Reach::pointerMove;
        QTest::newRow("a button is pressed on the roster under a still pointer") << Reach::buttonPress;
        QTest::newRow("a key is pressed in the roster") << Reach::key;
    }
    void reachingTheRosterPreparesTheChatPane()
    {
        QFETCH(Reach, reach);
        // A window shown under the pointer has it come in there.
        QCursor::setPos(QPoint(-1000, -1000));
        int prepared = 0;
        AdaptiveChatShellParts parts;
        parts.prepareChatPane = [&prepared] { ++prepared; };
        ShellRig rig(1280, true, std::move(parts));
        QVERIFY(QTest::qWaitForWindowExposed(rig.shell.get()));
        rig.shell->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(rig.shell.get()));
        KavRail *rail = rig.shell->rail();
        KavRosterTree *tree = rig.shell->rosterPanel()->tree();
        auto *search = rig.shell->rosterPanel()->findChild<QLineEdit *>();
        QVERIFY(search);
        search->setFocus();
        QVERIFY(varnel::test::settle());
        QVERIFY(search->hasFocus());
        // The window appearing under a pointer that has not moved is no sign of anything.
        const QPointF inTree = tree->viewport()->rect().center();
        QEnterEvent still(inTree, inTree, tree->viewport()->mapToGlobal(inTree));
        QCoreApplication::sendEvent(tree->viewport(), &still);
        QVERIFY(varnel::test::settle());
        QCOMPARE(prepared, 0);
        for (int round = 0; round < 2; ++round) {
            QTest::mouseMove(rail, rail->rect().center());
            QVERIFY(varnel::test::settle());
            QCOMPARE(prepared, round);
            if (reach == Reach::pointerMove) {
                QTest::mouseMove(tree->viewport(), tree->viewport()->rect().center());
            } else if (reach == Reach::buttonPress) {
                // Sent as the window system would, with no move before it.
                const QPointF at = tree->viewport()->rect().center();
                QMouseEvent press(QEvent::MouseButtonPress, at, at, tree->viewport()->mapToGlobal(at), Qt::LeftButton,
                                  Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(tree->viewport(), &press);
                QMouseEvent release(QEvent::MouseButtonRelease, at, at, tree->viewport()->mapToGlobal(at),
                                    Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
                QCoreApplication::sendEvent(tree->viewport(), &release);
            } else {
                QTest::keyClick(tree, Qt::Key_Down);
            }
            QVERIFY(varnel::test::settle());
            QCOMPARE(prepared, 1);
        }
    }

    void stackClosesBySwipeAndBackdrop()
    {
        KavMotion::setReduced(false);
        auto *roster = new QWidget;
        KavPhoneChatStack stack(roster);
        stack.resize(600, 800);
        int closed = 0;
        stack.setOnClose([&closed] { ++closed; });
        stack.setDetail(new QWidget);
        stack.setOpen(true);
        clock_.advance(250);
        QCOMPARE(stack.value(), 1.0);
        // A drag to the right past the middle, released slowly, slides out and then closes.
        stack.beginDrag();
        stack.dragBy(300);
        QCOMPARE(stack.value(), 0.5);
        stack.endDrag(0);
        QCOMPARE(closed, 0); // only after the slide
        clock_.advance(200);
        QCOMPARE(closed, 1);
        // A short drag springs back open.
        stack.setOpen(false);
        stack.setOpen(true);
        clock_.advance(250);
        stack.beginDrag();
        stack.dragBy(60);
        stack.endDrag(100);
        clock_.advance(250);
        QCOMPARE(stack.value(), 1.0);
        QCOMPARE(closed, 1);
        // Closing while shut calls back at once; a drag then does nothing.
        stack.setOpen(false);
        stack.close();
        QCOMPARE(closed, 2);
        stack.beginDrag();
        stack.dragBy(100);
        QCOMPARE(stack.value(), 0.0);
    }

    // The left-edge strip takes horizontal drags only: a click or a vertical drag there still
    // belongs to what lies under it (the composer's attach button sits inside the strip).
    void stackEdgeStripPassesClicksAndTakesSwipes_data()
    {
        QTest::addColumn<QList<QPoint>>("path"); // press, moves, release at the last point
        QTest::addColumn<int>("clicks");
        QTest::addColumn<bool>("closes");
        QTest::newRow("a click in the strip clicks the button under it")
            << QList<QPoint>{{20, 200}, {20, 200}} << 1 << false;
        QTest::newRow("a drag to the right from the strip closes, the button lets go")
            << QList<QPoint>{{20, 200}, {30, 201}, {60, 202}, {200, 203}, {420, 204}} << 0 << true;
        QTest::newRow("a drag up or down in the strip is not a swipe")
            << QList<QPoint>{{20, 200}, {22, 230}, {40, 280}, {30, 400}} << 0 << false;
        QTest::newRow("a drag from outside the strip is not a swipe")
            << QList<QPoint>{{120, 200}, {200, 200}, {420, 200}} << 0 << false;
    }
    void stackEdgeStripPassesClicksAndTakesSwipes()
    {
        QFETCH(QList<QPoint>, path);
        QFETCH(int, clicks);
        QFETCH(bool, closes);
        KavMotion::setReduced(false);
        KavPhoneChatStack stack(new QWidget);
        stack.resize(600, 800);
        auto *detail = new QWidget;
        auto *button = new QPushButton(detail);
        button->setGeometry(0, 150, 40, 100);
        int clicked = 0;
        connect(button, &QPushButton::clicked, this, [&clicked] { ++clicked; });
        stack.setDetail(detail);
        int closed = 0;
        stack.setOnClose([&closed] { ++closed; });
        stack.show();
        QVERIFY(QTest::qWaitForWindowExposed(&stack));
        stack.setOpen(true);
        QVERIFY(varnel::test::settle());
        clock_.advance(250);
        QVERIFY(varnel::test::settle());
        QCOMPARE(stack.value(), 1.0);

        // Through the window, as the pointer goes: each event reaches the widget under it.
        QWindow *window = stack.windowHandle();
        QTest::mousePress(window, Qt::LeftButton, {}, path.first());
        for (const QPoint &at : path.mid(1))
            QTest::mouseMove(window, at);
        QTest::mouseRelease(window, Qt::LeftButton, {}, path.last());
        clock_.advance(250);
        QCOMPARE(clicked, clicks);
        QVERIFY(!button->isDown());
        QCOMPARE(closed, closes ? 1 : 0);
        QCOMPARE(stack.value(), closes ? 0.0 : 1.0);
    }

    void saturationMatrix()
    {
        const auto identity = varnel::ui::saturationMatrix(1);
        for (int row = 0; row < 4; ++row)
            for (int col = 0; col < 5; ++col)
                QCOMPARE(identity[row][col], row == col ? 1.0 : 0.0);
        // Full desaturation gives every colour row the luminance weights; rows keep white white.
        const auto grey = varnel::ui::saturationMatrix(0);
        for (int row = 0; row < 3; ++row) {
            QCOMPARE(grey[row][0], 0.2126);
            QCOMPARE(grey[row][1], 0.7152);
            QCOMPARE(grey[row][2], 0.0722);
        }
        const auto dimmed = varnel::ui::saturationMatrix(0.92);
        for (int row = 0; row < 3; ++row)
            QVERIFY(qFuzzyCompare(dimmed[row][0] + dimmed[row][1] + dimmed[row][2], 1.0));
    }

    void avatarInitialSize_data()
    {
        QTest::addColumn<qreal>("diameter");
        QTest::addColumn<qreal>("size");
        QTest::newRow("forward dialog, 32") << 32.0 << 12.0;
        QTest::newRow("message row, 36") << 36.0 << 13.0;
        QTest::newRow("just above 32") << 32.5 << 13.0;
    }
    void avatarInitialSize()
    {
        QFETCH(qreal, diameter);
        QFETCH(qreal, size);
        QCOMPARE(KavMsgAvatar::initialSize(diameter), size);
        KavMsgAvatar avatar(QStringLiteral("A"), false, false, false, diameter);
        QCOMPARE(avatar.width(), int(std::ceil(diameter)));
    }

    // A widget that repaints inside the window (a message row, a badge, a caret) repaints its
    // own area only: nothing around it re-renders or re-blurs the window's content.
    void aRepaintStaysInItsWidget_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("wide: a rail button") << 1280;
    }
    void aRepaintStaysInItsWidget()
    {
        QFETCH(int, width);
        ShellRig rig(width);
        QVERIFY(QTest::qWaitForWindowExposed(rig.shell.get()));
        QWidget *target = rig.shell->rail()->themeButton();
        QVERIFY(target && target->isVisible());
        QVERIFY(varnel::test::settle());
        PaintedArea painted(rig.shell.get());
        target->repaint();
        const QRect own(target->mapTo(rig.shell.get(), QPoint(0, 0)), target->size());
        QCOMPARE(painted.area.boundingRect().united(own), own);
    }

    void promotionOnlyWithTheDemoChrome_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("768: two panes") << 768;
        QTest::newRow("1024: wide") << 1024;
        QTest::newRow("1280: wide") << 1280;
    }
    // The demo chrome starts off, so the roster never shows the promotion strip until it is on.
    void promotionOnlyWithTheDemoChrome()
    {
        QFETCH(int, width);
        ShellRig rig(width);
        QVERIFY(QTest::qWaitForWindowExposed(rig.shell.get()));
        QVERIFY(!rig.shell->demoChrome());
        QVERIFY(!rig.shell->rosterPanel()->footer()->promoVisible());
        rig.shell->setShowDemoChrome(true);
        QVERIFY(rig.shell->rosterPanel()->footer()->promoVisible());
        rig.shell->setShowDemoChrome(false);
        QVERIFY(!rig.shell->rosterPanel()->footer()->promoVisible());
    }

    void emptyHintOffersFeedbackOnlyWithAnAction()
    {
        ShellRig withAction(1280, true);
        KavEmptyChatHint *hint = withAction.shell->emptyHint();
        QVERIFY(hint->guide()->isVisible());
        hint->guide()->sendButton()->click();
        QCOMPARE(withAction.feedbacks, 1);
        withAction.shell->setLanguage(UiLanguage::Russian);
        QCOMPARE(hint->line()->text(), QStringLiteral("Выберите чат, чтобы начать переписку"));

        ShellRig inbox(1280, false);
        QVERIFY(!inbox.shell->emptyHint()->guide()->isVisible());
        QCOMPARE(inbox.shell->emptyHint()->line()->text(), QStringLiteral("Select a conversation to start chatting"));
    }
};

QTEST_MAIN(TestShell)
#include "test_shell.moc"
