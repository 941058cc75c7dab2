// A first use of the program as a person meets it: the program's own start-up (VarnelProgram) in
// this process, offscreen, against a throwaway Prosody with the product's modules and the user
// directory, in private folders. alice signs in through the sign-in card, then looks at what the
// program draws. Each step keeps a picture of the window under the test's output folder
// (test-output/first_use/ in the build).

#include "service_device.h"
#include "support/test_paths.h"
#include "support/ui_test_font.h"
#include "support/wait.h"

#include "varnel/core/root_state.h"
#include "varnel/ui/app/root_window.h"
#include "varnel/ui/app/varnel_program.h"
#include "varnel/ui/kit/kav_colors.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/kit/kav_layout.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/kit/kav_style.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/recovery/recovery_phrase_dialogs.h"
#include "varnel/ui/roster/kav_roster_panel.h"
#include "varnel/ui/roster/kav_roster_tree.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"
#include "varnel/ui/signin/login_screen.h"
#include "varnel/ui/signin/login_widgets.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

constexpr std::chrono::milliseconds kWait{60000};

void pump()
{
    KavFrameScheduler::instance().pump();
}

// How much of an image lies within a small distance of one colour.
double shareOf(const QImage &image, const QColor &colour)
{
    if (image.isNull())
        return 0;
    qint64 near = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (qAbs(pixel.red() - colour.red()) + qAbs(pixel.green() - colour.green()) +
                    qAbs(pixel.blue() - colour.blue()) <=
                24)
                ++near;
        }
    }
    return double(near) / double(image.width() * image.height());
}

} // namespace

class TestFirstUse : public QObject {
    Q_OBJECT

    TestServer server_;
    QTemporaryDir home_;
    std::unique_ptr<VarnelProgram> program_;
    int step_ = 0;

    RootWindow *window() const
    {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (auto *root = qobject_cast<RootWindow *>(top))
                return root;
        }
        return nullptr;
    }
    // A picture of what the window shows now, kept for a person to look at.
    void keepPicture(const QString &name)
    {
        pump();
        const QString folder = binaryPath(u"/test-output/first_use");
        QDir().mkpath(folder);
        window()->grab().save(
            QStringLiteral("%1/%2-%3.png").arg(folder).arg(++step_, 2, 10, QLatin1Char('0')).arg(name));
    }
    template <typename T> T *onTop() const
    {
        pump();
        KavOverlay *overlay = KavOverlay::of(window());
        return overlay && overlay->depth() > 0 ? qobject_cast<T *>(overlay->top()->content()) : nullptr;
    }
    AdaptiveChatShell *shell() const
    {
        RootWindow *root = window();
        return root ? root->findChild<AdaptiveChatShell *>() : nullptr;
    }

private slots:
    void initTestCase()
    {
        if (!TestServer::isAvailable())
            QSKIP("prosody is not installed");
        loadTestFont();
        logWhenAsked();
        TestServerOptions options = serviceServerOptions({"alice", "bob"});
        QVERIFY2(addUserDirectory(options), "mod_vjud from prosody-modules is missing or changed");
        QVERIFY2(server_.start(options), qPrintable(server_.errorString()));

        // The program's folders and its server; the protected storage is the session's keyring
        // the test runs with.
        QVERIFY(home_.isValid());
        for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            const QString dir = home_.filePath(QString::fromLatin1(name).toLower());
            QVERIFY(QDir().mkpath(dir));
            qputenv(name, QFile::encodeName(dir));
        }
        QFile::setPermissions(qEnvironmentVariable("XDG_RUNTIME_DIR"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qunsetenv("VARNEL_INSTANCE");
        qputenv("VARNEL_SERVER_URL", server_.webSocketUrl(true).toString().toUtf8());
        qputenv("VARNEL_DOMAIN", server_.domain().toUtf8());
        qputenv("VARNEL_TEST_CA_FILE", QFile::encodeName(server_.caCertificatePath()));

        VarnelProgramOptions start;
        start.arguments = {QStringLiteral("--instance=firstuse")};
        program_ = std::make_unique<VarnelProgram>(start);
        QVERIFY(await(program_->start()));
        QVERIFY(window());
        QVERIFY(QTest::qWaitForWindowExposed(window()));
    }
    void cleanupTestCase()
    {
        if (program_ && program_->root())
            await(program_->root()->teardownConnection());
        program_.reset();
        settle();
    }

    // The sign-in card first; alice types her name and password and presses Enter.
    void signIn()
    {
        RootWindow *root = window();
        QVERIFY(waitUntil([&] { return root->shownScreen() == RootScreen::signIn; }, kWait));
        keepPicture(QStringLiteral("sign-in"));
        LoginScreen *login = root->loginScreen();
        QTest::keyClicks(login->userNameEdit(), QStringLiteral("alice"));
        QTest::keyClicks(login->passwordEdit(), QStringLiteral("secret-alice"));
        QTest::keyClick(login->passwordEdit(), Qt::Key_Return);
        QVERIFY(waitUntil([&] { return root->shownScreen() == RootScreen::shell && shell(); }, kWait));
        keepPicture(QStringLiteral("signed-in"));
    }

    // What the program draws is the kit's look, as the gallery shows it: the lists' thin scroll
    // bars without arrows, and the dialogs' filled default button.
    void drawsTheKitsLook()
    {
        QVERIFY(qobject_cast<KavStyle *>(QApplication::style()));
        KavRosterTree *tree = shell()->rosterPanel()->tree();
        QScrollBar *bar = tree->verticalScrollBar();
        QCOMPARE(bar->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, bar),
                 int(KavThemeMetrics::kScrollbarThickness));
        QCOMPARE(bar->sizeHint().width(), int(KavThemeMetrics::kScrollbarThickness));

        // A new account's recovery phrase comes up once, in a dialog with the filled button.
        RecoveryPhraseBackupDialog *dialog = nullptr;
        QVERIFY(waitUntil([&] { return (dialog = onTop<RecoveryPhraseBackupDialog>()) != nullptr; }, kWait));
        QVERIFY(waitUntil([&] { return dialog->confirmButton()->isVisible(); }, kWait));
        keepPicture(QStringLiteral("recovery-phrase"));
        const QImage button = dialog->confirmButton()->grab().toImage();
        QVERIFY2(shareOf(button, kav().accent) > 0.5, "the default button is not the kit's filled one");
        QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return onTop<RecoveryPhraseBackupDialog>() == nullptr; }, kWait));
    }
};

QTEST_MAIN(TestFirstUse)
#include "test_first_use.moc"
