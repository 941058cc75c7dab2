// An account whose store cannot be opened, as a person meets it in the program (VarnelProgram in
// this process, offscreen, in private folders): alice signs in through the card over a store
// that is cut short, overwritten, empty, in a folder that cannot be read or one that cannot be
// written. The sign-in ends at the store's error screen, which says what is wrong and where, is
// worked by the keyboard, and leads out by sign-out or the confirmed wipe; the file stays exactly
// as it was until the wipe. No server: the store fails before any connection.

#include "support/damaged_store.h"
#include "support/program_home.h"
#include "support/ui_test_font.h"
#include "support/wait.h"

#include "varnel/core/start/root_state.h"
#include "varnel/store/app_paths.h"
#include "varnel/ui/app/root_window.h"
#include "varnel/ui/app/varnel_program.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/settings/kav_settings_widgets.h"
#include "varnel/ui/settings/kav_wipe_all_confirm_dialog.h"
#include "varnel/ui/signin/login_screen.h"
#include "varnel/ui/signin/login_texts.h"
#include "varnel/ui/signin/store_error_screen.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

Q_DECLARE_METATYPE(varnel::test::StoreDamage)

namespace {

const QString kAlice = QStringLiteral("alice@localhost");

void pump()
{
    KavFrameScheduler::instance().pump();
}

} // namespace

class TestStoreFailure : public QObject {
    Q_OBJECT

    QTemporaryDir home_;
    std::unique_ptr<VarnelProgram> program_;

    RootWindow *window() const
    {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (auto *root = qobject_cast<RootWindow *>(top))
                return root;
        }
        return nullptr;
    }
    StoreErrorScreen *errorScreen() const { return qobject_cast<StoreErrorScreen *>(window()->storeErrorScreen()); }
    template <typename T> T *onTop() const
    {
        pump();
        KavOverlay *overlay = KavOverlay::of(window());
        return overlay && overlay->depth() > 0 ? qobject_cast<T *>(overlay->top()->content()) : nullptr;
    }
    QString dataDirectory() const { return program_->root()->options().dataDirectory; }
    QString storePath() const
    {
        return dataDirectory() + QLatin1Char('/') + dbNameForJid(kAlice) + ChatDatabase::kFileExtension;
    }

    // The account's own files (the window keeps its preferences beside them, on its own clock).
    static QMap<QString, QByteArray> accountFiles(const QString &dir)
    {
        return folderContents(dir, dbNameForJid(kAlice));
    }
    // alice's name and password on the card, then Enter.
    void typeSignIn()
    {
        LoginScreen *login = window()->loginScreen();
        QVERIFY(login);
        login->userNameEdit()->clear();
        login->passwordEdit()->clear();
        QTest::keyClicks(login->userNameEdit(), QStringLiteral("alice"));
        QTest::keyClicks(login->passwordEdit(), QStringLiteral("secret-alice"));
        QTest::keyClick(login->passwordEdit(), Qt::Key_Return);
    }
    // Every store file of the account goes, for the next case to lay its own.
    void removeStoreFiles()
    {
        QDir dir(dataDirectory());
        for (const QString &name : dir.entryList({dbNameForJid(kAlice) + QLatin1Char('*')}, QDir::Files))
            QVERIFY(dir.remove(name));
    }

private slots:
    void initTestCase()
    {
        loadTestFont();
        QVERIFY(home_.isValid());
        QVERIFY(usePrivateProgramHome(home_.path(), {.runtime = false}));
        qunsetenv("VARNEL_SERVER_URL");
        qputenv("VARNEL_DOMAIN", "localhost");

        VarnelProgramOptions start;
        start.arguments = {QStringLiteral("--instance=storefail")};
        program_ = std::make_unique<VarnelProgram>(start);
        QVERIFY(await(program_->start()));
        QVERIFY(window());
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        QApplication::setActiveWindow(window());
        QVERIFY(waitUntil([&] { return window()->shownScreen() == RootScreen::signIn; }));
    }
    void cleanupTestCase()
    {
        if (program_ && program_->root())
            await(program_->root()->teardownConnection());
        program_.reset();
        settle();
    }

    void signInOverADamagedStoreSaysWhatAndWhere_data()
    {
        QTest::addColumn<StoreDamage>("damage");
        QTest::addColumn<QString>("explanation");
        QTest::newRow("cut short") << StoreDamage::CutShort << login_text::kStoreDamaged.in(UiLanguage::English);
        QTest::newRow("garbage") << StoreDamage::Garbage << login_text::kStoreDamaged.in(UiLanguage::English);
        QTest::newRow("zero bytes") << StoreDamage::Empty << login_text::kStoreDamaged.in(UiLanguage::English);
        QTest::newRow("unreadable folder")
            << StoreDamage::UnreadableFolder << login_text::kStoreNoAccess.in(UiLanguage::English);
        QTest::newRow("read-only folder")
            << StoreDamage::ReadOnlyFolder << login_text::kStoreReadOnly.in(UiLanguage::English);
    }

    // The card's sign-in ends at the error screen (within the wait, not "Connecting…" for ever):
    // its text says what is wrong, its field holds the file's path, the keyboard starts on
    // "Sign out" and Tabs through the other ways out, and Space on "Sign out" goes back to the
    // card. Nothing in the folder changes on the way.
    void signInOverADamagedStoreSaysWhatAndWhere()
    {
        QFETCH(StoreDamage, damage);
        QFETCH(QString, explanation);
        const QString dir = dataDirectory();
        const auto cleanup = qScopeGuard([&] {
            restoreFolder(dir);
            removeStoreFiles();
        });
        QVERIFY(damageStore(dir, dbNameForJid(kAlice), damage));
        const QMap<QString, QByteArray> before = accountFiles(dir);
        {
            AsOrdinaryUser user;
            typeSignIn();
            QVERIFY2(waitUntil([&] { return window()->shownScreen() == RootScreen::storeFailed; }),
                     "the sign-in still shows \"Connecting…\"");
        }
        StoreErrorScreen *screen = errorScreen();
        QVERIFY(screen);
        QVERIFY(screen->isVisible());
        QCOMPARE(screen->explanation(), explanation);
        QCOMPARE(screen->pathField()->text(), storePath());
        QVERIFY(screen->pathField()->isReadOnly());
        QVERIFY(screen->detailLabel()->isVisible());
        QVERIFY(!program_->root()->busy());

        // Named for assistive technology, and one Tab after another.
        QCOMPARE(screen->signOutButton()->accessibleName(), QStringLiteral("Sign out"));
        QCOMPARE(screen->wipeButton()->accessibleName(), QStringLiteral("Wipe everything…"));
        QCOMPARE(screen->quitButton()->accessibleName(), QStringLiteral("Quit Varnel"));
        QCOMPARE(screen->pathField()->accessibleName(), QStringLiteral("File"));
        QVERIFY(waitUntil([&] { return screen->signOutButton()->hasFocus(); }));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(screen->wipeButton()->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(screen->quitButton()->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(screen->pathField()->hasFocus());
        QCOMPARE(accountFiles(dir), before);

        screen->signOutButton()->setFocus();
        QTest::keyClick(screen->signOutButton(), Qt::Key_Space);
        QVERIFY(waitUntil([&] { return window()->shownScreen() == RootScreen::signIn; }));
        QVERIFY(!program_->root()->signInError());
        QCOMPARE(accountFiles(dir), before);
    }

    // The wipe asks first: cancelled, the error and the file stay; confirmed, the damaged file
    // goes with everything else and the card shows.
    void wipeFromTheErrorScreenAsksFirst()
    {
        const QString dir = dataDirectory();
        QVERIFY(damageStore(dir, dbNameForJid(kAlice), StoreDamage::Garbage));
        const QMap<QString, QByteArray> before = accountFiles(dir);
        typeSignIn();
        QVERIFY(waitUntil([&] { return window()->shownScreen() == RootScreen::storeFailed; }));
        StoreErrorScreen *screen = errorScreen();

        QTest::mouseClick(screen->wipeButton(), Qt::LeftButton);
        KavWipeAllConfirmDialog *dialog = nullptr;
        QVERIFY(waitUntil([&] { return (dialog = onTop<KavWipeAllConfirmDialog>()) != nullptr; }));
        QTest::mouseClick(static_cast<QAbstractButton *>(dialog->cancelButton()), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return onTop<KavWipeAllConfirmDialog>() == nullptr; }));
        QVERIFY(settle());
        QCOMPARE(window()->shownScreen(), RootScreen::storeFailed);
        QCOMPARE(accountFiles(dir), before);

        QTest::mouseClick(screen->wipeButton(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return (dialog = onTop<KavWipeAllConfirmDialog>()) != nullptr; }));
        QTest::keyClicks(dialog->field(), QStringLiteral("delete"));
        QTest::mouseClick(static_cast<QAbstractButton *>(dialog->confirmButton()), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return window()->shownScreen() == RootScreen::signIn; }));
        QVERIFY(waitUntil([&] { return !QFile::exists(storePath()); }));
    }

    // A data folder that cannot be made (a file stands where a folder of its path should be)
    // ends the start at once with the reason and an exit code, instead of a program that runs on
    // without a window.
    void aDataFolderThatCannotBeMadeEndsTheStart()
    {
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        QFile blocker(elsewhere.filePath(QStringLiteral("data")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QByteArray saved = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(blocker.fileName()));
        const auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", saved); });
        VarnelProgramOptions start;
        start.arguments = {QStringLiteral("--instance=nofolder")};
        VarnelProgram program(start);
        QVERIFY(!await(program.start()));
        QCOMPARE(program.exitCode(), 1);
        QVERIFY(!program.root());
    }

    // A profile name the program refuses ends the start before anything of a profile is made,
    // with its own exit code.
    void aRefusedProfileEndsTheStart_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::newRow("a folder separator") << QStringLiteral("--instance=a/b");
        QTest::newRow("a way up") << QStringLiteral("--instance=..");
        QTest::newRow("a space") << QStringLiteral("--instance=two words");
    }

    void aRefusedProfileEndsTheStart()
    {
        QFETCH(QString, argument);
        VarnelProgramOptions start;
        start.arguments = {argument};
        VarnelProgram program(start);
        QVERIFY(!await(program.start()));
        QCOMPARE(program.exitCode(), 2);
        QVERIFY(!program.root());
    }
};

QTEST_MAIN(TestStoreFailure)
#include "test_store_failure.moc"
