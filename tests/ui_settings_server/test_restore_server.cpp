// The recovery code as a person uses it across two devices of one account, through the program's
// own windows, offscreen in one process against a throwaway Prosody with the product's modules.
// alice's desk makes the account's keys and its Options › Encryption › Manage recovery code…
// shows the code. While no device of hers is online bob writes to her, so only the desk's keys
// open his message. A laptop signs in fresh: it waits to be linked, and the code typed into its
// link screen's restore dialog joins it; bob's message reaches it but stays unreadable there. Once
// the desk has read the message and backed its history up, the laptop's Options › Encryption ›
// Restore history… with the same code brings it in, and the laptop reads it.

#include "service_device.h"
#include "signed_in_root.h"
#include "support/manual_clock.h"
#include "support/server_available.h"
#include "support/signed_in_window.h"
#include "support/ui_test_font.h"

#include "varnel/core/start/root_state.h"
#include "varnel/e2e/e2e_keystore.h"
#include "varnel/service/e2e/e2e_manager.h"
#include "varnel/service/xmpp_service.h"
#include "varnel/store/chat_database.h"
#include "varnel/ui/kit/kav_dialog_frame.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/linking/link_device_screen.h"
#include "varnel/ui/recovery/recovery_phrase_dialogs.h"
#include "varnel/ui/settings/kav_settings_nav.h"
#include "varnel/ui/settings/kav_settings_pane.h"
#include "varnel/ui/settings/kav_settings_widgets.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"
#include "varnel/ui/shell/kav_rail.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

constexpr std::chrono::milliseconds kWait{60000};
const QString kAlice = QStringLiteral("alice@localhost");
const QString kBob = QStringLiteral("bob@localhost");
const QString kBefore = QStringLiteral("written while alice was away");

void pump()
{
    KavFrameScheduler::instance().pump();
}

template <typename T> T *onTop(KavOverlay *overlay)
{
    pump();
    return overlay && overlay->depth() > 0 ? qobject_cast<T *>(overlay->top()->content()) : nullptr;
}

// bob's message as the account's store holds it: none, a row it cannot read, or readable.
std::optional<ChatMessage> fromBob(ChatDatabase *db)
{
    if (!db)
        return std::nullopt;
    const QList<ChatMessage> messages = await(db->getMessages(kBob, 50));
    for (const ChatMessage &m : messages) {
        if (!m.isOutgoing)
            return m;
    }
    return std::nullopt;
}

// The laptop's service runs on a clock of the test's: its short timers (the decryption drain, a
// retry) run as they fall due, while its history backup, which would bring the desk's history in
// on its own, never comes round.
constexpr int kShortTimerMs = 1000;

bool runShortTimers(ManualClock &clock)
{
    for (QList<int> due = clock.pendingDelays(); !due.isEmpty() && due.first() <= kShortTimerMs;
         due = clock.pendingDelays())
        clock.advance(due.first());
    return true;
}

bool readsFromBob(ChatDatabase *db)
{
    const std::optional<ChatMessage> m = fromBob(db);
    return m && m->body == kBefore && m->decryptState == QLatin1String("ok");
}

// The rail's Options, the Encryption tab in the tab list, then the button named `action`.
bool runEncryptionAction(AdaptiveChatShell *shell, const QString &action)
{
    QTest::mouseClick(shell->rail()->button(KavShellView::settings), Qt::LeftButton);
    auto *pane = dynamic_cast<KavSettingsPane *>(shell->settingsPane());
    if (!pane || !waitUntil([&] { return shell->mainPane() == pane && pane->isVisible(); }, kWait))
        return false;
    KavSettingsTabButton *tab = pane->nav()->button(KavSettingsTab::encryption);
    if (!tab)
        return false;
    QTest::mouseClick(tab, Qt::LeftButton);
    for (auto *button : pane->content()->current()->findChildren<QAbstractButton *>()) {
        if (button->accessibleName() == action && button->isVisible()) {
            QTest::mouseClick(button, Qt::LeftButton);
            return true;
        }
    }
    return false;
}

// The program's window over an account's root, as the program builds it: the link screen while
// the device waits to be linked, then the signed-in window.
struct Window : SignedInWindow {
    explicit Window(SignedInRoot &signedIn)
        : SignedInWindow(signedIn, QRect(0, 0, 1280, 800), {}, SignedInWindowKind::root)
    {
    }
};

} // namespace

class TestRestoreServer : public QObject {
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

    void recoveryCodeFromTheTabRestoresHistoryOnASecondDevice()
    {
        SignedInRoot bob(server_, kBob, QStringLiteral("secret-bob"));
        SignedInRoot desk(server_, kAlice, QStringLiteral("secret-alice"));
        QVERIFY(waitUntil([&] { return bob.ready() && desk.ready(); }, kWait));

        // 1. The desk's encryption tab shows the code the account's keys were sealed with.
        QString code;
        {
            Window deskWindow(desk);
            QVERIFY(QTest::qWaitForWindowExposed(deskWindow.window.get()));
            QVERIFY(waitUntil([&] { return deskWindow.chatShell() != nullptr; }, kWait));
            QVERIFY(runEncryptionAction(deskWindow.chatShell(), QStringLiteral("Manage recovery code…")));
            KavDialogFrame *dialog = nullptr;
            QVERIFY(waitUntil([&] { return (dialog = onTop<KavDialogFrame>(deskWindow.overlay)) != nullptr; }, kWait));
            auto *label = dialog->findChild<QLabel *>(QStringLiteral("recoveryCode"));
            QVERIFY(label);
            code = label->text();
            QCOMPARE(std::optional<QString>(code),
                     await(desk.root->service()->e2e().keystore().recoveryPhrase(kAlice)));
            QVERIFY(deskWindow.overlay->handleEscape());
        }
        desk.tearDown();

        // 2. bob writes while no device of alice's is online: his message is sealed for the desk.
        await(bob.root->service()->sendMessage(kAlice, kBefore));

        // 3. The laptop signs in fresh and waits to be linked; the code joins it.
        ManualClock laptopClock;
        SignedInRoot laptop(server_);
        laptop.options.service.clock = &laptopClock;
        laptop.signIn(kAlice, QStringLiteral("secret-alice"));
        Window laptopWindow(laptop);
        QVERIFY(QTest::qWaitForWindowExposed(laptopWindow.window.get()));
        LinkDeviceScreen *screen = nullptr;
        QVERIFY(waitUntil([&] { return (screen = laptopWindow.linkScreen()) != nullptr; }, kWait));
        QTest::mouseClick(screen->restoreButton(), Qt::LeftButton);
        RecoveryPhraseRestoreDialog *join = nullptr;
        QVERIFY(waitUntil([&] { return (join = onTop<RecoveryPhraseRestoreDialog>(laptopWindow.overlay)) != nullptr; },
                          kWait));
        QTest::keyClicks(join->field(), code);
        QTest::mouseClick(join->confirmButton(), Qt::LeftButton);
        QVERIFY(waitUntil(
            [&] { return runShortTimers(laptopClock) && laptop.ready() && laptopWindow.chatShell() != nullptr; },
            kWait));
        // bob's message reached the laptop, which holds no key for it: no backup has it yet.
        QVERIFY(waitUntil([&] { return runShortTimers(laptopClock) && fromBob(laptop.root->database()).has_value(); },
                          kWait));
        QVERIFY(!readsFromBob(laptop.root->database()));

        // 4. The desk comes back, reads the message from the archive and backs its history up.
        desk.signIn(kAlice, QStringLiteral("secret-alice"));
        QVERIFY(waitUntil([&] { return desk.ready() && readsFromBob(desk.root->database()); }, kWait));
        await(desk.root->service()->e2e().runBackup());
        QVERIFY(runShortTimers(laptopClock));
        QVERIFY(!readsFromBob(laptop.root->database()));

        // 5. The laptop's encryption tab restores the history with the same code.
        QVERIFY(runEncryptionAction(laptopWindow.chatShell(), QStringLiteral("Restore history…")));
        KavDialogFrame *restore = nullptr;
        QVERIFY(waitUntil([&] { return (restore = onTop<KavDialogFrame>(laptopWindow.overlay)) != nullptr; }, kWait));
        auto *field = restore->findChild<QLineEdit *>();
        QVERIFY(field);
        QTest::keyClicks(field, code);
        KavSettingsButton *ok = nullptr;
        for (auto *button : restore->findChildren<KavSettingsButton *>()) {
            if (button->text() == QLatin1String("OK"))
                ok = button;
        }
        QVERIFY(ok);
        QTest::mouseClick(ok, Qt::LeftButton);
        QVERIFY(waitUntil([&] { return runShortTimers(laptopClock) && readsFromBob(laptop.root->database()); }, kWait));

        laptopWindow.window.reset();
        laptop.tearDown();
        desk.tearDown();
        bob.tearDown();
    }
};

QTEST_MAIN(TestRestoreServer)
#include "test_restore_server.moc"
