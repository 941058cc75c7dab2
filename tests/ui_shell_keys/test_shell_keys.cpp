// The shell's keyboard chain, driven by key sequences: what each press opens or closes, in the
// chain's order (dialogs, the options window, the drawer, the panels newest first, the chat or
// the open workspace item),
// one thing per press, and which keys go on to the focused widget.
#include "support/ui_rigs.h"
#include "support/ui_test_font.h"

#include "varnel/ui/demo/kav_demo_workspace.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTest>

using namespace varnel;
using namespace varnel::ui;

namespace {

// A palette that only knows its keys and its close callback.
class StandInPalette final : public QWidget, public KavCommandPaletteState {
public:
    // handleKey calls onClose and onActivate straight from here without a check, so setInputs has
    // to run before the first key arrives.
    KavCommandPaletteInputs inputs;
    int selected = 0;
    // The order matters to paletteNavigation: selected starts at 0, "a:settings", and one Down
    // moves it to "a:find".
    QStringList ids{QStringLiteral("a:settings"), QStringLiteral("a:find")};

    StandInPalette() { resize(320, 200); }
    QWidget *widget() override { return this; }
    void setInputs(const KavCommandPaletteInputs &next) override { inputs = next; }
    // Returns true for the keys it acted on and false for the rest. It leaves the event's accepted
    // flag alone, so the return value is its whole answer.
    bool handleKey(QKeyEvent *event) override
    {
        switch (event->key()) {
        case Qt::Key_Escape:
            inputs.onClose();
            return true;
        case Qt::Key_Down:
            // Clamped rather than wrapped: with two ids, Down goes from 0 to 1 and a further Down
            // stays at 1. The cast gives qMin two arguments of the same type.
            selected = qMin(selected + 1, int(ids.size()) - 1);
            return true;
        case Qt::Key_Up:
            selected = qMax(selected - 1, 0);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            inputs.onActivate(CmdkItem{ids.at(selected), QString()});
            return true;
        default:
            return false;
        }
    }
};

// The focused control: records the keys that reach it.
class Probe final : public QWidget {
public:
    // Portable key names in the order of arrival. A repeat looks like a first press here, so "Esc
    // Esc" after a held Escape means two repeats got through.
    QStringList reached;
    explicit Probe(QWidget *parent) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }

protected:
    // Presses alone are recorded. A shortcut override or a release gets QWidget's default handling
    // and leaves no trace in reached.
    void keyPressEvent(QKeyEvent *event) override
    {
        reached << QKeySequence(event->keyCombination()).toString();
        // An accepted press ends here. Qt would offer an ignored one to the parent widget, which
        // is the shell in most of these tests.
        event->accept();
    }
};

// A shell with the parts a key can act on, and the means to open them and send keys. The callbacks
// given to the shell and its closers capture this, so a Rig must stay where it was built.
struct Rig {
    StateSource<ChatState> source{ChatState()};
    // Declared after source and so destroyed before it, because the shell is given a pointer to
    // that source. The probe is a child widget and goes with the shell.
    std::unique_ptr<AdaptiveChatShell> shell;
    KavOverlay *overlay = nullptr;
    Probe *probe = nullptr;
    QStringList closed;
    int chatCloses = 0;
    // Null until the shell calls makeWorkspace. openMailItem uses it without a check, counting on
    // go(mail) to have built the workspace.
    KavDemoWorkspace *workspace = nullptr;
    // Tells an item that was closed from one that was never opened; closedNames needs both this
    // and the empty selection.
    bool itemOpened = false;

    explicit Rig(int width)
    {
        AdaptiveChatShellInputs inputs;
        inputs.state = &source;
        // Plays the chat state's part: the shell asks for the close, and the chat counts as closed
        // once a state without activeChatJid is published. The "chat" column reads that same
        // field.
        inputs.closeChat = [this] {
            ++chatCloses;
            ChatState next = source.state();
            next.activeChatJid.reset();
            source.publish(next);
        };
        AdaptiveChatShellParts parts;
        parts.makeCommandPalette = [] { return new StandInPalette; };
        parts.makeWorkspace = [this](QWidget *parent) { return workspace = new KavDemoWorkspace(parent); };
        shell = std::make_unique<AdaptiveChatShell>(inputs, parts);
        overlay = new KavOverlay(shell.get());
        probe = new Probe(shell.get());
        // The width picks the layout: the tests use 1280 for side by side, 900 for the rail as a
        // drawer and 700 for one pane. It is set before show() so the shell first appears in that
        // layout.
        shell->resize(width, 800);
        shell->show();
        probe->setFocus();
    }

    void openChat()
    {
        ChatState next = source.state();
        next.activeChatJid = QStringLiteral("bob@localhost");
        source.publish(next);
    }

    // The mail view with its first item open (side by side it opens one; in one pane, a tap).
    void openMailItem()
    {
        shell->setShowDemoChrome(true);
        shell->go(KavShellView::mail);
        if (!workspace->selection())
            workspace->select(QStringLiteral("m1"));
        // Read back from the workspace instead of assumed. keySequences checks it before sending a
        // key, so a mail view without an item fails there and not as a puzzling "closed" value.
        itemOpened = workspace->hasSelection(KavShellView::mail);
    }
    // What closed: the panels by name, then "item" when the open workspace item closed.
    QString closedNames() const
    {
        QStringList names = closed;
        // "item" goes last whatever the real order was, so "a item" proves that both closed but
        // not which came first. The row with a single Escape, expecting just "a", proves the
        // order.
        if (itemOpened && !workspace->selection())
            names << QStringLiteral("item");
        return names.join(QLatin1Char(' '));
    }

    void addCloser(const QString &name)
    {
        // The callback needs its own handle to unregister, but the handle exists only once
        // registerEscOverlay has returned. The shared holder is captured empty and filled by that
        // assignment.
        auto handle = std::make_shared<EscapeClosers::Handle>();
        auto open = std::make_shared<bool>(true);
        // Like a panel: it closes when open, and unregisters itself when it closes.
        *handle = shell->registerEscOverlay([this, name, handle, open] {
            // False reports that nothing was closed here, true that the press was used. The flag
            // is shared, so copies of the callback agree on whether the panel is still open.
            if (!*open)
                return false;
            *open = false;
            // The name is recorded before unregistering. The callback removes itself while it
            // runs, so its captures must not be needed after that call.
            closed << name;
            shell->unregisterEscOverlay(*handle);
            return true;
        });
    }

    void openDialog()
    {
        auto *content = new QWidget;
        // Focusable, so it can be the target of send(). It is a plain QWidget that records
        // nothing, which is why keys ending in a dialog do not appear in the "reached" column.
        content->setFocusPolicy(Qt::StrongFocus);
        content->resize(200, 100);
        overlay->push(new KavRoute(KavRouteKind::Dialog, content));
    }

    // Counts every route on the overlay, the palette included: the palette alone gives 1, and the
    // palette over a dialog gives 2.
    int dialogs() const { return overlay->depth(); }

    // One key as the platform delivers it: the shortcut override, then the press (or the
    // release), to the focused widget.
    void send(const QString &token)
    {
        QString name = token;
        bool repeat = false;
        bool release = false;
        // The suffix is cut off before parsing: "Ctrl+K-repeat" loses 7 characters and becomes
        // "Ctrl+K" with the repeat flag, "Esc-up" loses 3 and becomes a release of "Esc".
        if (name.endsWith(QLatin1String("-repeat"))) {
            repeat = true;
            name.chop(7);
        } else if (name.endsWith(QLatin1String("-up"))) {
            release = true;
            name.chop(3);
        }
        const QKeyCombination combo = QKeySequence::fromString(name, QKeySequence::PortableText)[0];
        QWidget *target = QApplication::focusWidget();
        // Without an active window there may be no focus widget, and another window could hold the
        // focus. The key then goes to the content of the top dialog, or to the probe when no
        // dialog is open.
        if (!target || target->window() != shell->window())
            target = overlay->top() && overlay->top()->content() ? overlay->top()->content() : probe;
        if (release) {
            QKeyEvent up(QEvent::KeyRelease, combo.key(), combo.keyboardModifiers(), QString(), repeat);
            QApplication::sendEvent(target, &up);
            return;
        }
        // The press follows whether or not the override was accepted. Events sent this way do not
        // pass through Qt's shortcut map, so a QShortcut would not fire; the shell has to act on
        // the events themselves.
        QKeyEvent override(QEvent::ShortcutOverride, combo.key(), combo.keyboardModifiers(), QString(), repeat);
        QApplication::sendEvent(target, &override);
        QKeyEvent press(QEvent::KeyPress, combo.key(), combo.keyboardModifiers(), QString(), repeat);
        QApplication::sendEvent(target, &press);
    }
};

} // namespace

// Every test builds its own Rig, so open dialogs, closers and recorded keys do not carry over from
// one row to the next.
class TestShellKeys : public QObject {
    Q_OBJECT

    varnel::test::MotionGuard motion_{varnel::test::MotionGuard::Frames::manual};

    // Bound to motion_, so it must stay declared after it: members are initialised in the order of
    // declaration.
    KavManualAnimationClock &clock_ = motion_.clock();

private slots:
    void initTestCase() { varnel::test::loadTestFont(); }

    void keySequences_data()
    {
        // "setup" and "keys" are lists separated by spaces and worked through from left to right.
        // The columns after them describe the state once the last key was sent.
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<bool>("palette");
        QTest::addColumn<bool>("chat");
        QTest::addColumn<QString>("closed");
        QTest::addColumn<int>("dialogs");
        QTest::addColumn<int>("finds");
        QTest::addColumn<QString>("reached");

        QTest::newRow("Ctrl+K opens the palette") << 1280 << ""
                                                  << "Ctrl+K" << true << false << "" << 1 << 0 << "";
        QTest::newRow("Ctrl+K twice closes it") << 1280 << ""
                                                << "Ctrl+K Ctrl+K" << false << false << "" << 0 << 0 << "";
        QTest::newRow("Ctrl+Alt+K is not the shortcut")
            << 1280 << ""
            << "Ctrl+Alt+K" << false << false << "" << 0 << 0 << "Ctrl+Alt+K";
        QTest::newRow("Meta+K opens as Ctrl+K does") << 1280 << ""
                                                     << "Meta+K" << true << false << "" << 1 << 0 << "";
        QTest::newRow("Ctrl+Shift+K toggles too") << 1280 << ""
                                                  << "Ctrl+Shift+K" << true << false << "" << 1 << 0 << "";
        QTest::newRow("a held Ctrl+K toggles once")
            << 1280 << ""
            << "Ctrl+K Ctrl+K-repeat Ctrl+K-repeat" << true << false << "" << 1 << 0 << "";
        QTest::newRow("Escape over a chat closes only the palette")
            << 1280 << "chat"
            << "Ctrl+K Esc" << false << true << "" << 0 << 0 << "";
        // The first Escape closes the palette. The two repeats close nothing more and go on to the
        // probe, hence "Esc Esc" and a chat that is still open.
        QTest::newRow("Escape held over palette and chat closes only the palette")
            << 1280 << "chat"
            << "Ctrl+K Esc Esc-repeat Esc-repeat" << false << true << "" << 0 << 0 << "Esc Esc";
        QTest::newRow("the newest panel closes first") << 1280 << "chat closer:a closer:b"
                                                       << "Esc" << false << true << "b" << 0 << 0 << "";
        QTest::newRow("then the older one") << 1280 << "chat closer:a closer:b"
                                            << "Esc Esc" << false << true << "b a" << 0 << 0 << "";
        QTest::newRow("two panels, then the chat") << 1280 << "chat closer:a closer:b"
                                                   << "Esc Esc Esc" << false << false << "b a" << 0 << 0 << "";
        // Escape closes b, the newer panel; both repeats reach the probe while a and the chat stay
        // open. The release at the end is not recorded.
        QTest::newRow("a held Escape closes one thing")
            << 1280 << "chat closer:a closer:b"
            << "Esc Esc-repeat Esc-repeat Esc-up" << false << true << "b" << 0 << 0 << "Esc Esc";
        QTest::newRow("key-ups do nothing") << 1280 << "chat closer:a"
                                            << "Esc-up Esc-up" << false << true << "" << 0 << 0 << "";
        // The empty "reached" is the point: the probe does not get the press, although there was
        // nothing to close.
        QTest::newRow("Escape with nothing open is still taken") << 1280 << ""
                                                                 << "Esc" << false << false << "" << 0 << 0 << "";
        // A dialog has no name in "closed". That it went shows in the dialog count of 0, while the
        // chat and panel a are still there.
        QTest::newRow("a dialog closes before the chat and its panels") << 1280 << "chat closer:a dialog"
                                                                        << "Esc" << false << true << "" << 0 << 0 << "";
        QTest::newRow("a held Escape closes one of two dialogs")
            << 1280 << "dialog dialog"
            << "Esc Esc-repeat" << false << false << "" << 1 << 0 << "";
        QTest::newRow("Ctrl+F asks the chat to search") << 1280 << "chat"
                                                        << "Ctrl+F" << false << true << "" << 0 << 1 << "";
        QTest::newRow("Meta+Shift+F too") << 1280 << "chat"
                                          << "Meta+Shift+F" << false << true << "" << 0 << 1 << "";
        QTest::newRow("Ctrl+Alt+F is not the shortcut")
            << 1280 << "chat"
            << "Ctrl+Alt+F" << false << true << "" << 0 << 0 << "Ctrl+Alt+F";
        // Compare with the next row: without a chat the probe receives Ctrl+F, but with a dialog
        // open the key neither starts a search nor reaches the probe.
        QTest::newRow("Ctrl+F without an open chat goes on to the focused control")
            << 1280 << ""
            << "Ctrl+F" << false << false << "" << 0 << 0 << "Ctrl+F";
        QTest::newRow("Ctrl+F with a dialog open is ignored") << 1280 << "chat dialog"
                                                              << "Ctrl+F" << false << true << "" << 1 << 0 << "";
        QTest::newRow("the palette opens over a dialog") << 1280 << "dialog"
                                                         << "Ctrl+K" << true << false << "" << 2 << 0 << "";
        QTest::newRow("one pane: panels, then the chat") << 700 << "chat closer:a"
                                                         << "Esc Esc" << false << false << "a" << 0 << 0 << "";
        QTest::newRow("Escape closes the open workspace item") << 1280 << "mail"
                                                               << "Esc" << false << false << "item" << 0 << 0 << "";
        // "closed" holds "a" without "item", so the workspace item is still open after this press.
        QTest::newRow("a panel closes before the workspace item") << 1280 << "mail closer:a"
                                                                  << "Esc" << false << false << "a" << 0 << 0 << "";
        QTest::newRow("then the workspace item") << 1280 << "mail closer:a"
                                                 << "Esc Esc" << false << false << "a item" << 0 << 0 << "";
        QTest::newRow("the palette closes before the workspace item")
            << 1280 << "mail"
            << "Ctrl+K Esc" << false << false << "" << 0 << 0 << "";
        QTest::newRow("a dialog closes before the workspace item") << 1280 << "mail dialog"
                                                                   << "Esc" << false << false << "" << 0 << 0 << "";
        QTest::newRow("a held Escape closes the workspace item once")
            << 1280 << "mail closer:a"
            << "Esc Esc-repeat Esc-repeat" << false << false << "a" << 0 << 0 << "Esc Esc";
        QTest::newRow("one pane: Escape closes the open workspace item")
            << 700 << "mail"
            << "Esc" << false << false << "item" << 0 << 0 << "";
        QTest::newRow("plain keys reach the focused control")
            << 1280 << "chat"
            << "K F Down" << false << true << "" << 0 << 0 << "K F Down";
    }
    void keySequences()
    {
        QFETCH(int, width);
        QFETCH(QString, setup);
        QFETCH(QString, keys);
        QFETCH(bool, palette);
        QFETCH(bool, chat);
        QFETCH(QString, closed);
        QFETCH(int, dialogs);
        QFETCH(int, finds);
        QFETCH(QString, reached);

        Rig rig(width);
        // Steps run in the order written, which decides the age of the panels: "closer:a closer:b"
        // registers b last and makes it the newest.
        for (const QString &step : setup.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (step == QLatin1String("chat"))
                rig.openChat();
            else if (step == QLatin1String("mail"))
                rig.openMailItem();
            else if (step.startsWith(QLatin1String("closer:")))
                rig.addCloser(step.mid(7));
            else if (step == QLatin1String("dialog"))
                rig.openDialog();
        }
        QCOMPARE(rig.itemOpened, setup.contains(QLatin1String("mail")));
        for (const QString &key : keys.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            rig.send(key);

        // No event loop runs between the last key and these checks, so the shell must have changed
        // its state while handling the key itself.
        QCOMPARE(rig.shell->paletteOpen(), palette);
        QCOMPARE(bool(rig.shell->palette()), palette);
        QCOMPARE(rig.source.state().activeChatJid.has_value(), chat);
        QCOMPARE(rig.closedNames(), closed);
        QCOMPARE(rig.dialogs(), dialogs);
        QCOMPARE(rig.shell->findRequest(), finds);
        QCOMPARE(rig.probe->reached.join(QLatin1Char(' ')), reached);
    }

    // The palette gets its navigation keys while open, whichever control has the focus.
    void paletteNavigation()
    {
        Rig rig(1280);
        rig.openChat();
        rig.send(QStringLiteral("Ctrl+K"));
        auto *palette = dynamic_cast<StandInPalette *>(rig.shell->palette());
        QVERIFY(palette);
        rig.send(QStringLiteral("Down"));
        QCOMPARE(palette->selected, 1);
        // Activating an entry closes the palette, so the palette pointer is not used after this
        // line.
        rig.send(QStringLiteral("Return"));
        // "a:find": the palette closes and the chat is asked to search.
        QVERIFY(!rig.shell->paletteOpen());
        QCOMPARE(rig.shell->findRequest(), 1);
        QCOMPARE(rig.source.state().activeChatJid, std::optional<QString>(QStringLiteral("bob@localhost")));
    }

    void optionsWindowEscape_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("pickTab");
        QTest::addColumn<int>("presses");
        QTest::addColumn<int>("view");
        QTest::addColumn<bool>("draft");
        QTest::addColumn<bool>("detailOpen");
        const int settings = int(KavShellView::settings);
        const int messages = int(KavShellView::messages);
        QTest::newRow("side by side: Escape cancels") << 1280 << false << 1 << messages << false << false;
        // In one pane the open tab is a level of its own: the first Escape leaves it and keeps the
        // draft, the second leaves the options and drops the draft. Side by side, one press does
        // it.
        QTest::newRow("one pane: first Escape back to the tab list") << 700 << true << 1 << settings << true << false;
        QTest::newRow("one pane: second Escape leaves") << 700 << true << 2 << messages << false << false;
        QTest::newRow("one pane on the tab list: Escape leaves") << 700 << false << 1 << messages << false << false;
    }
    void optionsWindowEscape()
    {
        QFETCH(int, width);
        QFETCH(bool, pickTab);
        QFETCH(int, presses);
        QFETCH(int, view);
        QFETCH(bool, draft);
        QFETCH(bool, detailOpen);
        Rig rig(width);
        rig.shell->go(KavShellView::settings);
        if (pickTab)
            rig.shell->selectSettingsTab(KavSettingsTab::privacy);
        KavSettingsPaneInputs pane = rig.shell->settingsPaneInputs();
        // Makes an unsaved change, so the "draft" column can show whether Escape kept it or threw
        // it away.
        pane.onChanged(pane.values.withLanguagePref(QStringLiteral("uk")));
        for (int i = 0; i < presses; ++i)
            rig.send(QStringLiteral("Esc"));
        QCOMPARE(int(rig.shell->view()), view);
        QCOMPARE(rig.shell->options()->draft().has_value(), draft);
        QCOMPARE(rig.shell->options()->detailOpen(), detailOpen);
        // Once the options are left, the chosen tab is forgotten too: the row that picked privacy
        // and pressed Escape twice must be back on connection.
        if (!draft)
            QCOMPARE(rig.shell->options()->tab(), KavSettingsTab::connection);
    }

    // Between 768 and 1024 the rail is a drawer; Escape closes it before any panel.
    void drawerBeforePanels()
    {
        Rig rig(900);
        rig.openChat();
        rig.addCloser(QStringLiteral("a"));
        rig.shell->openRailDrawer();
        // One press, one thing: the drawer closes and panel a, though registered earlier, is
        // untouched until the second press.
        rig.send(QStringLiteral("Esc"));
        QVERIFY(!rig.shell->railDrawerOpen());
        QVERIFY(rig.closed.isEmpty());
        rig.send(QStringLiteral("Esc"));
        QCOMPARE(rig.closed, QStringList{QStringLiteral("a")});
    }

    // Keys of another top-level window are not the shell's.
    void otherWindowsKeepTheirKeys()
    {
        Rig rig(1280);
        rig.openChat();
        QWidget other;
        Probe *elsewhere = new Probe(&other);
        other.show();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // Sent directly and not through send(), which would redirect the key to the shell's own
        // window.
        QApplication::sendEvent(elsewhere, &press);
        QVERIFY(rig.source.state().activeChatJid.has_value());
        QCOMPARE(elsewhere->reached, QStringList{QStringLiteral("Esc")});
    }

    // A shell that is gone takes no keys.
    void goneShellTakesNoKeys()
    {
        auto rig = std::make_unique<Rig>(1280);
        Probe *probe = rig->probe;
        // Taken out of the shell first, or the shell's destructor would delete the probe as its
        // child. From here on the test owns it and deletes it at the end.
        probe->setParent(nullptr);
        rig->shell.reset();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // If the shell still watched the application's keys after its destruction, this Escape
        // would be swallowed or handled by a deleted object; the probe must receive it.
        QApplication::sendEvent(probe, &press);
        QCOMPARE(probe->reached, QStringList{QStringLiteral("Esc")});
        delete probe;
    }
};

QTEST_MAIN(TestShellKeys)
#include "test_shell_keys.moc"
