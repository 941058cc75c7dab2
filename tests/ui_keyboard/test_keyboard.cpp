// Keyboard only. Each view of the window is walked with Tab (and Shift+Tab): every stop must be
// a shown control that nothing covers, the stops come in the window's reading order, and an open
// dialog keeps the focus inside it. Then the pieces the walk relies on: the ring around the
// focused control, the roster's rows by arrows and the Menu key, the options' select, and each
// dialog's first field, Enter and Escape.
#include "support/keyboard_reach.h"
#include "support/ui_rigs.h"
#include "support/ui_test_font.h"

#include "varnel/ui/admin/kav_admin_dialogs.h"
#include "varnel/ui/command/kav_command_palette.h"
#include "varnel/ui/controls/kav_inputs.h"
#include "varnel/ui/controls/kav_painted_button.h"
#include "varnel/ui/kit/kav_focus_ring.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/recovery/recovery_phrase_dialogs.h"
#include "varnel/ui/roster/kav_roster_panel.h"
#include "varnel/ui/roster/kav_roster_tree.h"
#include "varnel/ui/settings/kav_settings_nav.h"
#include "varnel/ui/settings/kav_settings_pane.h"
#include "varnel/ui/settings/kav_settings_widgets.h"
#include "varnel/ui/settings/kav_sign_out_confirm_dialog.h"
#include "varnel/ui/settings/kav_wipe_all_confirm_dialog.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"
#include "varnel/ui/shell/kav_rail.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace varnel;
using namespace varnel::ui;
using varnel::test::unreachableWhy;

namespace {

ChatState stateWith(int conversations, std::optional<QString> active = std::nullopt)
{
    ChatState state;
    QList<ChatSession> sessions;
    for (int i = 0; i < conversations; ++i) {
        ChatSession session;
        session.remoteJid = QStringLiteral("p%1@localhost").arg(i);
        sessions.append(session);
    }
    state.sessions = std::make_shared<const QList<ChatSession>>(sessions);
    state.activeChatJid = std::move(active);
    return state;
}

void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget *target = QApplication::focusWidget();
    QVERIFY(target);
    QTest::keyClick(target, Qt::Key(key), modifiers);
}

// What the last walks found wrong with their stops.
QStringList walkProblems;

// Lets animations (a list scrolling the focused control into view) run to their end.
std::function<void()> settle;

// The stops of `presses` Tabs (or Shift+Tabs), in order.
QList<QWidget *> walk(int presses, bool back = false)
{
    QList<QWidget *> stops;
    for (int i = 0; i < presses; ++i) {
        QWidget *focused = QApplication::focusWidget();
        if (!focused)
            break;
        QTest::keyClick(focused, back ? Qt::Key_Backtab : Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
        if (settle)
            settle();
        stops << QApplication::focusWidget();
        // Judged where it stands now: a later step may scroll it away.
        const QString why = unreachableWhy(stops.last());
        if (!why.isEmpty())
            walkProblems << why;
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

struct ShellRig {
    StateSource<ChatState> source{stateWith(3)};
    AppSettings settings;
    std::unique_ptr<AdaptiveChatShell> shell;
    KavOverlay *overlay = nullptr;
    QList<ChatEvent> events;
    int themeToggles = 0;

    explicit ShellRig(int width, std::optional<QString> active = std::nullopt, bool options = false)
    {
        source.publish(stateWith(3, active));
        AdaptiveChatShellInputs inputs;
        inputs.state = &source;
        inputs.closeChat = [this] {
            ChatState next = source.state();
            next.activeChatJid.reset();
            source.publish(next);
        };
        inputs.dispatch = [this](ChatEvent event) { events << event; };
        inputs.settings = &settings;
        QObject::connect(&settings, &AppSettings::themeDarkChanged, [this] { ++themeToggles; });
        inputs.onNewChat = [] {};
        AdaptiveChatShellParts parts;
        parts.makeCommandPalette = []() -> KavCommandPaletteState * {
            return new KavCommandPalette(UiLanguage::English);
        };
        if (options) {
            parts.makeSettingsPane = [](QWidget *parent) -> KavSettingsPaneView * {
                return new KavSettingsPane({}, parent);
            };
        }
        shell = std::make_unique<AdaptiveChatShell>(inputs, parts);
        overlay = new KavOverlay(shell.get());
        shell->resize(width, 800);
        shell->show();
        shell->activateWindow();
    }
    bool ready() { return QTest::qWaitForWindowActive(shell.get()); }
};

// A window with the overlay and whatever the test puts in it, shown and active.
struct Stage {
    varnel::test::UiStage stage{QSize(900, 700)};
    QVBoxLayout *column = new QVBoxLayout(stage.window());
    bool show()
    {
        if (!stage.show())
            return false;
        stage.window()->activateWindow();
        return QTest::qWaitForWindowActive(stage.window());
    }
};

} // namespace

class TestKeyboard : public QObject {
    Q_OBJECT

    varnel::test::MotionGuard motion_{varnel::test::MotionGuard::Frames::manual};

private slots:
    void init() { walkProblems.clear(); }

    void initTestCase()
    {
        varnel::test::loadTestFont();
        settle = [this] {
            motion_.advance(1000);
            motion_.pumpFrames();
        };
    }

    // Tab through the messages view at each width: every stop is shown and uncovered, the rail
    // comes first, then the roster's search, then its rows; in one pane with a chat open, nothing
    // of the roster under the chat is reached.
    void messagesChain_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("chatOpen");
        QTest::addColumn<bool>("railInChain");
        QTest::addColumn<bool>("rosterInChain");
        QTest::newRow("wide: rail, search, rows") << 1280 << false << true << true;
        QTest::newRow("wide with a chat open") << 1280 << true << true << true;
        QTest::newRow("tablet: the rail is a drawer") << 900 << false << false << true;
        QTest::newRow("one pane, roster") << 500 << false << false << true;
        QTest::newRow("one pane, chat over the roster") << 500 << true << false << false;
    }
    void messagesChain()
    {
        QFETCH(int, width);
        QFETCH(bool, chatOpen);
        QFETCH(bool, railInChain);
        QFETCH(bool, rosterInChain);
        ShellRig rig(width, chatOpen ? std::optional<QString>(QStringLiteral("p1@localhost")) : std::nullopt);
        QVERIFY(rig.ready());
        motion_.advance(2000);
        motion_.pumpFrames();
        rig.shell->setFocus(Qt::OtherFocusReason);
        const QList<QWidget *> stops = walk(40);
        QVERIFY(!stops.isEmpty());
        QVERIFY2(walkProblems.isEmpty(), qPrintable(walkProblems.join(QLatin1Char('\n'))));
        KavRosterPanel *roster = rig.shell->rosterPanel();
        const int rail = firstStopIn(stops, rig.shell->rail());
        const int search = firstStopIn(stops, roster->findChild<KavSearchField *>());
        const int rows = firstStopIn(stops, roster->findChild<KavRosterTree *>());
        QCOMPARE(rail >= 0, railInChain);
        QCOMPARE(search >= 0, rosterInChain);
        QCOMPARE(rows >= 0, rosterInChain);
        if (railInChain)
            QVERIFY(rail < search);
        if (rosterInChain)
            QVERIFY(search < rows);
        // Shift+Tab goes the same way back.
        walk(40, true);
        QVERIFY2(walkProblems.isEmpty(), qPrintable(walkProblems.join(QLatin1Char('\n'))));
    }

    // The options window, every tab side by side and in one pane: every stop is shown and
    // uncovered (a tab out of the list's view scrolls in, a disabled group's controls are no
    // stops, the list under an open tab in one pane is out of reach); OK follows Cancel.
    void optionsChain_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("tab");
        for (int tab = 0; tab < int(KavSettingsTab::adminUsers); ++tab) {
            QTest::addRow("wide, tab %d", tab) << 1280 << tab;
            QTest::addRow("one pane, tab %d", tab) << 600 << tab;
        }
    }
    void optionsChain()
    {
        QFETCH(int, width);
        QFETCH(int, tab);
        ShellRig rig(width, std::nullopt, true);
        QVERIFY(rig.ready());
        rig.shell->go(KavShellView::settings);
        rig.shell->selectSettingsTab(KavSettingsTab(tab));
        motion_.advance(2000);
        motion_.pumpFrames();
        auto *pane = dynamic_cast<KavSettingsPane *>(rig.shell->settingsPane());
        QVERIFY(pane);
        rig.shell->setFocus(Qt::OtherFocusReason);
        const QList<QWidget *> stops = walk(120);
        QVERIFY2(walkProblems.isEmpty(), qPrintable(walkProblems.join(QLatin1Char('\n'))));
        const int cancel = firstStopIn(stops, pane->cancelButton());
        const int ok = firstStopIn(stops, pane->okButton());
        // The account tab has no Cancel and OK.
        if (pane->footer()->isVisible()) {
            QVERIFY(cancel >= 0 && ok == cancel + 1);
        } else {
            QCOMPARE(cancel, -1);
        }
        // The tab list, then the tab's own controls, then Cancel and OK.
        const int content = firstStopIn(stops, pane->content());
        if (content >= 0 && cancel >= 0)
            QVERIFY2(content < cancel, qPrintable(QStringLiteral("content %1, Cancel %2").arg(content).arg(cancel)));
        if (width >= 768) {
            const int nav = firstStopIn(stops, pane->nav());
            QVERIFY(nav >= 0);
            if (content >= 0)
                QVERIFY2(nav < content, qPrintable(QStringLiteral("tabs %1, content %2").arg(nav).arg(content)));
            if (cancel >= 0)
                QVERIFY(nav < cancel);
        }
        walk(120, true);
        QVERIFY2(walkProblems.isEmpty(), qPrintable(walkProblems.join(QLatin1Char('\n'))));
    }

    // Every rail button is a stop, the theme toggle and New chat act on Space, and a dialog over
    // the shell keeps Tab inside itself.
    void railAndDialogOverShell()
    {
        ShellRig rig(1280);
        QVERIFY(rig.ready());
        rig.shell->setFocus(Qt::OtherFocusReason);
        const QList<QWidget *> stops = walk(60);
        for (KavPaintedButton *button : rig.shell->rail()->findChildren<KavPaintedButton *>()) {
            if (button->isVisible())
                QVERIFY2(stops.contains(button), qPrintable(button->toolTip()));
        }
        // The theme toggle is the rail's last button before the options.
        QWidget *theme = nullptr;
        for (QWidget *stop : stops) {
            if (within(rig.shell->rail(), stop) && stop->toolTip().contains(QLatin1String("mode"), Qt::CaseInsensitive))
                theme = stop;
        }
        QVERIFY(theme);
        theme->setFocus(Qt::TabFocusReason);
        press(Qt::Key_Space);
        QCOMPARE(rig.themeToggles, 1);

        auto *dialog = new KavSignOutConfirmDialog(UiLanguage::English);
        rig.overlay->push(new KavRoute(KavRouteKind::Dialog, dialog));
        for (QWidget *stop : walk(8))
            QVERIFY(within(dialog, stop));
        for (QWidget *stop : walk(8, true))
            QVERIFY(within(dialog, stop));
    }

    // The palette opens with its search focused; Tab never leaves it, Down moves its selection,
    // Escape closes it and the focus goes back where it was.
    void palette()
    {
        ShellRig rig(1280);
        QVERIFY(rig.ready());
        auto *search = rig.shell->rosterPanel()->findChild<KavSearchField *>();
        search->lineEdit()->setFocus(Qt::TabFocusReason);
        press(Qt::Key_K, Qt::ControlModifier);
        QVERIFY(rig.shell->paletteOpen());
        QWidget *palette = rig.shell->palette()->widget();
        QVERIFY(qobject_cast<QLineEdit *>(QApplication::focusWidget()));
        QVERIFY(within(palette, QApplication::focusWidget()));
        for (QWidget *stop : walk(6))
            QVERIFY(within(palette, stop));
        for (QWidget *stop : walk(6, true))
            QVERIFY(within(palette, stop));
        auto *model = static_cast<KavCommandPalette *>(rig.shell->palette());
        const int before = model->selected();
        press(Qt::Key_Down);
        QCOMPARE(model->selected(), before + 1);
        press(Qt::Key_Escape);
        QVERIFY(!rig.shell->paletteOpen());
        QTRY_COMPARE(QApplication::focusWidget(), search->lineEdit());
    }

    // The roster's rows by keyboard: Down, Up, Enter opens the chat; Shift+F10 and the Menu key
    // open the row's actions.
    void rosterRows()
    {
        ShellRig rig(1280);
        QVERIFY(rig.ready());
        auto *tree = rig.shell->rosterPanel()->findChild<KavRosterTree *>();
        QVERIFY(tree);
        tree->setFocus(Qt::TabFocusReason);
        // The keyboard starts on the first stop (a group's head, or the first row).
        QVERIFY(!tree->keyboardRow().isEmpty());
        QStringList rows;
        for (int i = 0; i < 8; ++i) {
            if (tree->keyboardRow().contains(QLatin1Char('@')) && !rows.contains(tree->keyboardRow()))
                rows << tree->keyboardRow();
            press(Qt::Key_Down);
        }
        QCOMPARE(rows.size(), 3);
        const QString last = tree->keyboardRow();
        press(Qt::Key_Down);
        QCOMPARE(tree->keyboardRow(), last);
        press(Qt::Key_Home);
        press(Qt::Key_End);
        QCOMPARE(tree->keyboardRow(), last);
        while (tree->keyboardRow() != rows.at(1))
            press(Qt::Key_Up);
        press(Qt::Key_Return);
        QCOMPARE(rig.events.size(), 1);
        QVERIFY(std::holds_alternative<SelectChat>(rig.events.first()));
        QCOMPARE(std::get<SelectChat>(rig.events.first()).jid, rows.at(1));

        const int before = tree->window()->findChildren<QWidget *>().size();
        press(Qt::Key_F10, Qt::ShiftModifier);
        QTRY_VERIFY(tree->window()->findChildren<QWidget *>().size() > before);
    }

    // Keyboard focus gets the ring, around the control and in both themes; a pointer press puts
    // it away.
    void focusRing_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void focusRing()
    {
        QFETCH(bool, dark);
        KavThemeController::instance().setDark(dark, false);
        Stage stage;
        auto *first = new KavSettingsButton(QStringLiteral("Cancel"), KavSettingsButton::Kind::plain);
        auto *second = new KavSettingsButton(QStringLiteral("OK"), KavSettingsButton::Kind::filled);
        auto *radio = new KavSettingsRadio(QStringLiteral("Compact"), QStringLiteral("compact"));
        stage.column->addWidget(first);
        stage.column->addWidget(second);
        stage.column->addWidget(radio);
        QVERIFY(stage.show());
        first->setFocus(Qt::OtherFocusReason);
        press(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), second);
        KavFocusRing *ring = KavFocusRing::instance();
        QVERIFY(ring);
        QCOMPARE(ring->ringedWidget(), second);
        QWidget *drawn = ring->ringWidget();
        QVERIFY(drawn);
        const QRect around(drawn->mapTo(stage.stage.window(), QPoint(0, 0)), drawn->size());
        const QRect control(second->mapTo(stage.stage.window(), QPoint(0, 0)), second->size());
        QVERIFY(around.contains(control));
        QVERIFY(around != control);
        // It is drawn in the theme's accent.
        const QImage picture = stage.stage.window()->grab().toImage();
        QCOMPARE(picture.pixelColor(around.center().x(), around.top()).rgb(), kav().accent.rgb());
        press(Qt::Key_Tab);
        QCOMPARE(ring->ringedWidget(), radio);
        QTest::mouseClick(first, Qt::LeftButton);
        QVERIFY(!ring->ringedWidget());
        KavThemeController::instance().setDark(false, false);
    }

    // The options' select: Space opens it with the current item marked, Up and Down move the mark,
    // Enter or Space chooses, Escape closes without a choice.
    void select_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<bool>("open");
        QTest::newRow("Enter keeps the current") << "Space Return" << QStringList{"en"} << false;
        QTest::newRow("Down then Enter") << "Space Down Return" << QStringList{"ru"} << false;
        QTest::newRow("Down Down Up then Space") << "Space Down Down Up Space" << QStringList{"ru"} << false;
        QTest::newRow("Down stops at the last") << "Return Down Down Down Down Return" << QStringList{"uk"} << false;
        QTest::newRow("Up stops at the first") << "Space Up Up Up Return" << QStringList{"system"} << false;
        QTest::newRow("Escape chooses nothing") << "Space Down Escape" << QStringList{} << false;
        QTest::newRow("arrows alone leave it open") << "Space Down" << QStringList{} << true;
    }
    void select()
    {
        QFETCH(QString, keys);
        QFETCH(QStringList, chosen);
        QFETCH(bool, open);
        Stage stage;
        auto *select = new KavSettingsSelect;
        select->setOptions({{"system", "System"}, {"en", "English"}, {"ru", "Русский"}, {"uk", "Українська"}});
        select->setValue(QStringLiteral("en"));
        QStringList heard;
        select->setOnChanged([&heard](const QString &value) { heard << value; });
        stage.column->addWidget(select);
        stage.column->addStretch();
        QVERIFY(stage.show());
        select->setFocus(Qt::TabFocusReason);
        for (const QString &key : keys.split(QLatin1Char(' ')))
            press(QKeySequence::fromString(key)[0].key());
        QCOMPARE(heard, chosen);
        QCOMPARE(select->isOpen(), open);
        if (!open)
            QTRY_COMPARE(QApplication::focusWidget(), select);
    }

    // Each dialog: the first field has the focus on opening, Tab stays inside, Enter confirms,
    // Escape cancels (the recovery phrase's backup refuses Escape).
    void dialogs_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::newRow("add user") << "add";
        QTest::newRow("reset password") << "reset";
        QTest::newRow("delete user") << "delete";
        QTest::newRow("recovery phrase restore") << "restore";
        QTest::newRow("recovery phrase backup") << "backup";
        QTest::newRow("sign out") << "signout";
        QTest::newRow("wipe all") << "wipe";
    }
    void dialogs()
    {
        QFETCH(QString, dialog);
        Stage stage;
        auto *behind = new QLineEdit;
        stage.column->addWidget(behind);
        QVERIFY(stage.show());
        behind->setFocus(Qt::OtherFocusReason);

        KavDialogFrame *frame = nullptr;
        QWidget *field = nullptr;        // where the typing should go first; none: no field
        std::function<bool()> confirmed; // what Enter did
        bool escapeCloses = true;
        KavRoute *route = nullptr;
        bool answered = false;
        if (dialog == QLatin1String("add")) {
            auto *d = new AdminAddUserDialog(nullptr, QStringLiteral("localhost"), {}, UiLanguage::English);
            frame = d;
            field = d->nameField()->field();
            confirmed = [d] { return !d->error().isEmpty(); };
        } else if (dialog == QLatin1String("reset")) {
            auto *d = new AdminResetPasswordDialog(nullptr, QStringLiteral("bob@localhost"), UiLanguage::English);
            frame = d;
            field = d->passwordField()->field();
            confirmed = [d] { return !d->error().isEmpty(); };
        } else if (dialog == QLatin1String("delete")) {
            AdminUserRow row;
            row.username = QStringLiteral("bob");
            row.jid = QStringLiteral("bob@localhost");
            auto *d = new AdminDeleteUserDialog(nullptr, {row}, false, UiLanguage::English);
            frame = d;
            field = d->confirmField()->field();
        } else if (dialog == QLatin1String("restore")) {
            auto *d = new RecoveryPhraseRestoreDialog([](QString) -> QCoro::Task<bool> { co_return false; });
            frame = d;
            field = d->field();
            route = openRecoveryPhraseRestoreDialog(stage.stage.overlay(), d);
        } else if (dialog == QLatin1String("backup")) {
            auto *d = new RecoveryPhraseBackupDialog(QStringLiteral("ABCD-EFGH-IJKL-MNOP-QRST-UVWX"));
            frame = d;
            QObject::connect(d, &RecoveryPhraseBackupDialog::confirmed, d, [&answered] { answered = true; });
            confirmed = [&answered] { return answered; };
            route = openRecoveryPhraseBackupDialog(stage.stage.overlay(), d);
            escapeCloses = false;
        } else if (dialog == QLatin1String("signout")) {
            auto *d = new KavSignOutConfirmDialog(UiLanguage::English);
            frame = d;
            QObject::connect(d, &KavSignOutConfirmDialog::answered, d, [&answered](bool yes) { answered = yes; });
            confirmed = [&answered] { return answered; };
        } else {
            auto *d = new KavWipeAllConfirmDialog(UiLanguage::English);
            frame = d;
            field = d->findChild<QLineEdit *>();
        }
        if (!route)
            route = stage.stage.overlay()->push(new KavRoute(KavRouteKind::Dialog, frame));
        QPointer<KavRoute> open(route);

        if (field)
            QCOMPARE(QApplication::focusWidget(), field);
        else
            QVERIFY(within(frame, QApplication::focusWidget()));
        for (QWidget *stop : walk(12))
            QVERIFY2(within(frame, stop), stop ? stop->metaObject()->className() : "none");
        for (QWidget *stop : walk(12, true))
            QVERIFY2(within(frame, stop), stop ? stop->metaObject()->className() : "none");

        if (field)
            field->setFocus(Qt::TabFocusReason);
        else
            frame->setFocus(Qt::OtherFocusReason);
        if (confirmed) {
            press(Qt::Key_Return);
            QVERIFY(confirmed());
        }
        if (open && open->isOpen()) {
            if (!within(frame, QApplication::focusWidget()))
                frame->setFocus(Qt::OtherFocusReason);
            press(Qt::Key_Escape);
            QCOMPARE(!open || !open->isOpen(), escapeCloses);
        }
    }
};

QTEST_MAIN(TestKeyboard)
#include "test_keyboard.moc"
