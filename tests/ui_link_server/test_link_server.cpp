// Joining a second and a third device of an account by QR code, through the program's own
// windows, offscreen in one process against one Prosody with the product's modules. alice's desk
// holds the account keys and bob wrote to her before. A new device signs in and its link-device
// screen shows its code; the desk opens Options › Link a device… › Scan a QR code and reads the
// code from a picture of that screen; the progress dialog follows the link to its end and the new
// device reaches its chat window with bob's message. Then a phone signs in and scans instead: the
// desk shows its code (Link a device… › Show a QR code), the phone reads it from a picture and
// follows the link in its own progress dialog, and reaches its chat window with the history too.

#include "service_device.h"
#include "signed_in_root.h"
#include "support/server_available.h"
#include "support/signed_in_window.h"
#include "support/ui_test_font.h"

#include "varnel/core/start/root_state.h"
#include "varnel/e2e/e2e_linking.h"
#include "varnel/service/xmpp_service.h"
#include "varnel/store/chat_database.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/linking/kav_device_link_choice.h"
#include "varnel/ui/linking/kav_device_link_progress.h"
#include "varnel/ui/linking/kav_device_link_scanner.h"
#include "varnel/ui/linking/kav_qr.h"
#include "varnel/ui/linking/kav_qr_box.h"
#include "varnel/ui/linking/link_device_screen.h"
#include "varnel/ui/roster/kav_roster_panel.h"
#include "varnel/ui/roster/kav_roster_tree.h"
#include "varnel/ui/settings/kav_settings_pane.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"
#include "varnel/ui/shell/kav_rail.h"

#include <QApplication>
#include <QFileDialog>
#include <QTest>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

constexpr std::chrono::milliseconds kWait{30000};
const QString kAlice = QStringLiteral("alice@localhost");
const QString kBob = QStringLiteral("bob@localhost");
const QString kBefore = QStringLiteral("written before the link");

void pump()
{
    KavFrameScheduler::instance().pump();
}

template <typename T> T *onTop(KavOverlay *overlay)
{
    pump();
    return overlay && overlay->depth() > 0 ? qobject_cast<T *>(overlay->top()->content()) : nullptr;
}

bool readsFromBob(ChatDatabase *db)
{
    if (!db)
        return false;
    const QList<ChatMessage> messages = await(db->getMessages(kBob, 50));
    return std::any_of(messages.begin(), messages.end(), [](const ChatMessage &m) {
        return !m.isOutgoing && m.body == kBefore && m.decryptState == QLatin1String("ok");
    });
}

// The scanner's "Open an image…", and the picture chosen in the file dialog it opens.
bool pickPicture(KavDeviceLinkScanner *scanner, const QString &path)
{
    QTest::mouseClick(scanner->openImageButton(), Qt::LeftButton);
    QFileDialog *dialog = nullptr;
    if (!waitUntil(
            [&] {
                for (QWidget *top : QApplication::topLevelWidgets()) {
                    if (auto *files = qobject_cast<QFileDialog *>(top); files && files->isVisible())
                        dialog = files;
                }
                return dialog != nullptr;
            },
            kWait))
        return false;
    dialog->selectFile(path);
    static_cast<QDialog *>(dialog)->accept();
    return true;
}

// A picture of a code as the camera of the other device would see it: the widget that shows it.
QString photograph(QWidget *code, const QString &path)
{
    return code->grab().save(path) ? path : QString();
}

// alice's desk: the program's signed-in window for the account that holds the keys.
struct DeskWindow : SignedInWindow {
    explicit DeskWindow(SignedInRoot &signedIn) : SignedInWindow(signedIn, QRect(0, 0, 1280, 800)) {}

    // The rail's Options, the Encryption tab in the tab list, then "Link a device…"; the sheet
    // it opens.
    KavDeviceLinkChoiceSheet *openLinkDevice()
    {
        QTest::mouseClick(made.shell->rail()->button(KavShellView::settings), Qt::LeftButton);
        auto *pane = dynamic_cast<KavSettingsPane *>(made.shell->settingsPane());
        if (!pane || !waitUntil([&] { return made.shell->mainPane() == pane && pane->isVisible(); }, kWait))
            return nullptr;
        KavSettingsTabButton *tab = pane->nav()->button(KavSettingsTab::encryption);
        if (!tab)
            return nullptr;
        QTest::mouseClick(tab, Qt::LeftButton);
        QAbstractButton *link = nullptr;
        for (auto *button : pane->content()->current()->findChildren<QAbstractButton *>()) {
            if (button->accessibleName() == QStringLiteral("Link a device…"))
                link = button;
        }
        if (!link)
            return nullptr;
        QTest::mouseClick(link, Qt::LeftButton);
        KavDeviceLinkChoiceSheet *sheet = nullptr;
        waitUntil([&] { return (sheet = onTop<KavDeviceLinkChoiceSheet>(overlay)) != nullptr; }, kWait);
        return sheet;
    }
};

// The account of a device that signs in to alice's for the first time.
struct FreshAccount {
    SignedInRoot fresh;
    explicit FreshAccount(const TestServer &server) : fresh(server, kAlice, QStringLiteral("secret-alice")) {}
};

// Such a device in the program's root window: the link-device screen until it is linked, then
// the signed-in window.
struct NewDeviceWindow : FreshAccount, SignedInWindow {
    NewDeviceWindow(const TestServer &server, int left)
        : FreshAccount(server), SignedInWindow(fresh, QRect(left, 0, 1280, 800), {}, SignedInWindowKind::root)
    {
    }

    // The link-device screen with this device's code on it.
    LinkDeviceScreen *showsCode() const
    {
        LinkDeviceScreen *screen = linkScreen();
        return screen && screen->qrBox()->showsCode() ? screen : nullptr;
    }
    // The signed-in window is up and its roster lists the chat with bob, which opens on his
    // message from before the link.
    bool showsHistory() const
    {
        AdaptiveChatShell *shell = chatShell();
        return shell && shell->rosterPanel()->tree()->rowRect(kBob).isValid() && readsFromBob(account.root->database());
    }
};

} // namespace

class TestLinkServer : public QObject {
    Q_OBJECT

    TestServer server_;
    QTemporaryDir pictures_;

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        loadTestFont();
        logWhenAsked();
        QVERIFY2(server_.start(serviceServerOptions({"alice", "bob"})), qPrintable(server_.errorString()));
    }

    void newDevicesJoinByQrCodeInEitherDirection()
    {
        SignedInRoot bob(server_, kBob, QStringLiteral("secret-bob"));
        SignedInRoot deskAccount(server_, kAlice, QStringLiteral("secret-alice"));
        QVERIFY(waitUntil([&] { return bob.ready() && deskAccount.ready(); }, kWait));
        await(bob.root->service()->sendMessage(kAlice, kBefore));
        QVERIFY(waitUntil([&] { return readsFromBob(deskAccount.root->database()); }, kWait));
        DeskWindow desk(deskAccount);
        QVERIFY(QTest::qWaitForWindowExposed(desk.window.get()));

        // 1. A new device signs in: no keys, so its link-device screen shows its code.
        auto laptop = std::make_unique<NewDeviceWindow>(server_, 1400);
        QVERIFY(QTest::qWaitForWindowExposed(laptop->window.get()));
        LinkDeviceScreen *screen = nullptr;
        QVERIFY(waitUntil([&] { return (screen = laptop->showsCode()) != nullptr; }, kWait));
        const QString laptopCode = photograph(screen->qrBox(), pictures_.filePath(QStringLiteral("laptop.png")));
        QVERIFY(!laptopCode.isEmpty());
        QCOMPARE(decodeQr(QImage(laptopCode)), QStringList{*screen->qrPayload()});

        // 2. A picture of another code ends the desk's scan without a link.
        const QString other = pictures_.filePath(QStringLiteral("other.png"));
        QVERIFY(renderQr(QStringLiteral("https://example.org/"), 220, Qt::white).save(other));
        KavDeviceLinkChoiceSheet *sheet = desk.openLinkDevice();
        QVERIFY(sheet);
        QTest::mouseClick(sheet->scanRow(), Qt::LeftButton);
        KavDeviceLinkScanner *scanner = nullptr;
        QVERIFY(waitUntil([&] { return (scanner = onTop<KavDeviceLinkScanner>(desk.overlay)) != nullptr; }, kWait));
        QVERIFY(pickPicture(scanner, other));
        QVERIFY(waitUntil([&] { return desk.overlay->depth() == 0; }, kWait));
        QVERIFY(desk.account.root->service()->linkProgress().value().phase == E2eLinkPhase::idle);

        // 3. The desk scans the laptop's code: its progress dialog follows the link to the end.
        sheet = desk.openLinkDevice();
        QVERIFY(sheet);
        QTest::mouseClick(sheet->scanRow(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return (scanner = onTop<KavDeviceLinkScanner>(desk.overlay)) != nullptr; }, kWait));
        QVERIFY(pickPicture(scanner, laptopCode));
        KavDeviceLinkProgressDialog *progress = nullptr;
        QVERIFY(
            waitUntil([&] { return (progress = onTop<KavDeviceLinkProgressDialog>(desk.overlay)) != nullptr; }, kWait));
        QVERIFY(waitUntil([&] { return progress->closable(); }, kWait));
        QVERIFY(progress->body()->progress().phase == E2eLinkPhase::done);

        // 4. The laptop leaves its link screen for the chat window, with bob's message.
        QVERIFY(waitUntil([&] { return laptop->showsHistory(); }, kWait));
        QTest::mouseClick(progress->okButton(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return desk.overlay->depth() == 0; }, kWait));
        laptop.reset();

        // 5. A phone signs in and scans instead: the desk shows its own code.
        auto phone = std::make_unique<NewDeviceWindow>(server_, 1400);
        QVERIFY(QTest::qWaitForWindowExposed(phone->window.get()));
        QVERIFY(waitUntil([&] { return (screen = phone->linkScreen()) != nullptr; }, kWait));
        QTest::mouseClick(screen->scanButton(), Qt::LeftButton);
        KavDeviceLinkScanner *phoneScanner = nullptr;
        QVERIFY(
            waitUntil([&] { return (phoneScanner = onTop<KavDeviceLinkScanner>(phone->overlay)) != nullptr; }, kWait));
        sheet = desk.openLinkDevice();
        QVERIFY(sheet);
        QTest::mouseClick(sheet->showRow(), Qt::LeftButton);
        KavDeviceLinkPanel *panel = nullptr;
        QVERIFY(waitUntil(
            [&] {
                panel = onTop<KavDeviceLinkPanel>(desk.overlay);
                return panel && panel->showsOffer() && panel->qrBox()->showsCode();
            },
            kWait));
        const QString deskCode = photograph(panel->qrBox(), pictures_.filePath(QStringLiteral("desk.png")));
        QVERIFY(!deskCode.isEmpty());

        // 6. The phone reads it and follows the link in its own progress dialog; the desk's panel
        // turns to the progress once the phone asks.
        QVERIFY(pickPicture(phoneScanner, deskCode));
        KavDeviceLinkProgressDialog *phoneProgress = nullptr;
        QVERIFY(waitUntil(
            [&] { return (phoneProgress = onTop<KavDeviceLinkProgressDialog>(phone->overlay)) != nullptr; }, kWait));
        QVERIFY(waitUntil([&] { return !panel->showsOffer(); }, kWait));
        QVERIFY(waitUntil([&] { return phoneProgress->closable(); }, kWait));
        QVERIFY(phoneProgress->body()->progress().phase == E2eLinkPhase::done);
        QVERIFY(waitUntil([&] { return phone->showsHistory(); }, kWait));
        QTest::mouseClick(phoneProgress->okButton(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return phone->overlay->depth() == 0; }, kWait));
        QVERIFY(desk.account.root->service()->linkProgress().value().phase == E2eLinkPhase::done);

        phone.reset();
        desk.window.reset();
        deskAccount.tearDown();
        bob.tearDown();
    }
};

QTEST_MAIN(TestLinkServer)
#include "test_link_server.moc"
