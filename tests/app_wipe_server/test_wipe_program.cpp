// Sign-out and the wipe as a person meets them: the program's own start-up (VarnelProgram) in this
// process, offscreen, in the named profile "wipetest", against a throwaway Prosody with the
// product's modules, in private folders under a umask that lets others read. Beside it lie another
// profile's files and a picture folder another local user made in the shared temporary directory.
// - After sign-out the sign-in card holds the account's name and no password (nor an undo of it);
//   the password is gone from the card already while the account is signed in.
// - The person's files are owner-only: the chat database with its WAL and shared memory, the
//   preferences, the pictures and their index, the feedback report; every cache folder is in the
//   profile's own cache directory.
// - The wipe takes the profile's data and cache folders whole, its log lines too, and its account's
//   keyring entries, and nothing of the other profile (files or keyring entries), of the default
//   profile's remembered sign-in or of the shared temporary directory; the card then holds nothing.

#include "service_device.h"
#include "support/program_home.h"
#include "support/program_server.h"
#include "support/server_available.h"
#include "support/wait.h"

#include "varnel/core/account/credential_store.h"
#include "varnel/core/account/protected_storage.h"
#include "varnel/core/diagnostics/feedback_log.h"
#include "varnel/core/media/url_file_cache.h"
#include "varnel/core/start/data_dir.h"
#include "varnel/core/start/root_state.h"
#include "varnel/e2e/e2e_keystore.h"
#include "varnel/store/ui_prefs_store.h"
#include "varnel/ui/app/root_window.h"
#include "varnel/ui/app/varnel_program.h"
#include "varnel/ui/signin/login_screen.h"
#include "varnel/ui/signin/login_widgets.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

#include <sys/stat.h>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

constexpr std::chrono::milliseconds kWait{60000};
const QString kProfile = QStringLiteral("wipetest");

// The mode bits of a path, without following a link; -1 when there is none.
int modeOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

ProtectedStorageOutcome::Status keyringStatus(const QString &key)
{
    return await(readProtected(ProtectedEntry{kProtectedService, key})).status;
}

bool writeFile(const QString &path, const QByteArray &bytes = "theirs")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestWipeProgram : public QObject {
    Q_OBJECT

    TestServer server_;
    QTemporaryDir home_;
    std::unique_ptr<VarnelProgram> program_;
    QString data_;
    QString cache_;
    QStringList othersFiles_;

    RootState *root() const { return program_->root(); }
    RootWindow *window() const
    {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (auto *root = qobject_cast<RootWindow *>(top))
                return root;
        }
        return nullptr;
    }
    LoginScreen *card() const { return window()->loginScreen(); }

    // alice types her name and password into the card and presses Enter.
    bool signInThroughTheCard()
    {
        if (!waitUntil([&] { return window()->shownScreen() == RootScreen::signIn && card(); }, kWait))
            return false;
        card()->userNameEdit()->setText(QString());
        QTest::keyClicks(card()->userNameEdit(), QStringLiteral("alice"));
        QTest::keyClicks(card()->passwordEdit(), QStringLiteral("secret-alice"));
        QTest::keyClick(card()->passwordEdit(), Qt::Key_Return);
        return waitUntil([&] { return window()->shownScreen() == RootScreen::shell && !root()->busy(); }, kWait);
    }

    // Nothing of the password in the card: not in a field, not behind the eye, not in an undo.
    void verifyNoPasswordInTheCard()
    {
        for (QLineEdit *edit : {card()->passwordEdit(), card()->confirmEdit()}) {
            QCOMPARE(edit->text(), QString());
            QCOMPARE(edit->echoMode(), QLineEdit::Password);
            QVERIFY(!edit->isUndoAvailable());
            edit->undo();
            QCOMPARE(edit->text(), QString());
        }
        QVERIFY(card()->eyeButton());
    }

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        logWhenAsked();
        QVERIFY2(server_.start(serviceServerOptions({"alice", "bob"})), qPrintable(server_.errorString()));

        QVERIFY(home_.isValid());
        QVERIFY(usePrivateProgramHome(home_.path(), {.temp = true}));
        // Files made with the process's default mode would be readable by everyone.
        ::umask(022);
        pointProgramAtServer(server_);

        const QString appData = home_.filePath(QStringLiteral("xdg_data_home/varnel"));
        const QString appCache = home_.filePath(QStringLiteral("xdg_cache_home/varnel"));
        data_ = appData + QStringLiteral("/instances/") + kProfile;
        cache_ = appCache + QStringLiteral("/instances/") + kProfile;
        // Another profile's files, the default profile's, and a picture folder someone else made
        // in the shared temporary directory.
        othersFiles_ = {appData + QStringLiteral("/instances/other/varnel_v2_bob_localhost"),
                        appData + QStringLiteral("/instances/other/varnel_v2_bob_localhost.db"),
                        appData + QStringLiteral("/instances/other/ui_prefs.json"),
                        appData + QStringLiteral("/ui_prefs.json"),
                        appCache + QStringLiteral("/instances/other/varnel_images/0.png"),
                        appCache + QStringLiteral("/default/feedback/varnel-log.txt"),
                        QDir::tempPath() + QStringLiteral("/varnel_images/theirs.png")};
        for (const QString &file : othersFiles_)
            QVERIFY(writeFile(file));

        VarnelProgramOptions start;
        start.arguments = {QStringLiteral("--instance=") + kProfile};
        program_ = std::make_unique<VarnelProgram>(start);
        QVERIFY(await(program_->start()));
        QVERIFY(window());
        QCOMPARE(profileCacheDirectory(), cache_);
    }

    void cleanupTestCase()
    {
        if (program_ && program_->root())
            await(program_->root()->teardownConnection());
        program_.reset();
        settle();
    }

    void signOutLeavesTheNameAndNoPassword()
    {
        QVERIFY(signInThroughTheCard());
        // Signed in, the hidden card already holds no password.
        verifyNoPasswordInTheCard();

        await(root()->onSignOut());
        QVERIFY(waitUntil([&] { return window()->shownScreen() == RootScreen::signIn; }, kWait));
        QCOMPARE(card()->userNameEdit()->text(), QStringLiteral("alice"));
        verifyNoPasswordInTheCard();
        // One click on the button signs nobody in.
        QTest::mouseClick(card()->submitButton(), Qt::LeftButton);
        QVERIFY(settle());
        QVERIFY(!root()->busy());
        QCOMPARE(window()->shownScreen(), RootScreen::signIn);
    }

    void personsFilesAreOwnerOnly()
    {
        QVERIFY(signInThroughTheCard());
        await(UiPrefsStore(data_).saveThemeDark(true));
        const QString picture = UrlFileCache::instance().putFile(QStringLiteral("https://upload.localhost/a.png"),
                                                                 QByteArray("\x89PNG picture"), QStringLiteral("png"));
        UrlFileCache::instance().flushIndex();
        const QString report = FeedbackLog::instance().writeReport(QStringLiteral("feedback"));
        QVERIFY(picture.startsWith(cache_ + QLatin1Char('/')));
        QVERIFY(report.startsWith(cache_ + QLatin1Char('/')));

        const QString database = data_ + QStringLiteral("/varnel_v2_alice_localhost.db");
        QVERIFY2(waitUntil([&] { return QFileInfo::exists(database + QStringLiteral("-shm")); }, kWait),
                 qPrintable(QDir(data_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(u' ')));
        QStringList files{database,
                          database + QStringLiteral("-wal"),
                          database + QStringLiteral("-shm"),
                          data_ + QStringLiteral("/varnel_v2_alice_localhost_ui.json"),
                          data_ + QStringLiteral("/ui_prefs.json"),
                          picture,
                          cache_ + QStringLiteral("/url_files.json"),
                          report};
        // The library's stream-management store, with its own WAL and shared memory.
        const QStringList library = QDir(data_).entryList({QStringLiteral("sorvo*")}, QDir::Files);
        QVERIFY(!library.isEmpty());
        for (const QString &name : library)
            files.append(data_ + QLatin1Char('/') + name);
        // The side file and the shared memory come a little after the sign-in.
        QVERIFY(waitUntil(
            [&] { return std::all_of(files.cbegin(), files.cend(), [](const QString &f) { return modeOf(f) >= 0; }); },
            kWait));
        for (const QString &file : files)
            QVERIFY2(modeOf(file) == 0600, qPrintable(QStringLiteral("%1: %2").arg(file).arg(modeOf(file), 0, 8)));
        for (const QString &folder :
             {data_, cache_, QFileInfo(picture).absolutePath(), QFileInfo(report).absolutePath()})
            QVERIFY2(modeOf(folder) == 0700, qPrintable(folder));
        // Nothing of this profile in the shared temporary directory.
        QCOMPARE(QDir(QDir::tempPath() + QStringLiteral("/varnel_images")).entryList(QDir::Files),
                 QStringList{QStringLiteral("theirs.png")});
    }

    void wipeTakesThisProfileAndNothingElse()
    {
        QCOMPARE(window()->shownScreen(), RootScreen::shell);
        // In the keyring: this account's secrets, the other profile's account's, the default
        // profile's remembered sign-in.
        using Status = ProtectedStorageOutcome::Status;
        const QString alice = root()->service()->ownBareJid();
        const QString ours = e2e::E2eKeystore::entryKey(alice, QStringLiteral("msk"));
        const QString bob = QStringLiteral("bob@") + server_.domain();
        const QStringList theirs{e2e::E2eKeystore::entryKey(bob, QStringLiteral("msk")),
                                 e2e::E2eKeystore::entryKey(bob, QStringLiteral("phrase")), CredentialStore::kEntryKey};
        for (const QString &key : theirs)
            QVERIFY(await(writeProtected(ProtectedEntry{kProtectedService, key}, QStringLiteral("theirs"))).ok());
        QVERIFY(waitUntil([&] { return keyringStatus(ours) == Status::ok; }, kWait));

        await(root()->onWipeAll());
        QVERIFY(waitUntil([&] { return window()->shownScreen() == RootScreen::signIn; }, kWait));

        // Not even the empty folders are left of this profile.
        QVERIFY2(!QFileInfo::exists(data_), qPrintable(QDir(data_).entryList().join(u' ')));
        QVERIFY2(!QFileInfo::exists(cache_), qPrintable(QDir(cache_).entryList().join(u' ')));
        for (const QString &file : othersFiles_)
            QVERIFY2(QFileInfo::exists(file), qPrintable(file));
        QVERIFY(!FeedbackLog::instance().dump().contains(QStringLiteral("alice@")));
        QCOMPARE(keyringStatus(ours), Status::notFound);
        for (const QString &key : theirs)
            QVERIFY2(keyringStatus(key) == Status::ok, qPrintable(key));

        // The card holds nothing of the account.
        QCOMPARE(card()->userNameEdit()->text(), QString());
        verifyNoPasswordInTheCard();

        // The profile works again: a new sign-in makes its folders afresh, private.
        QVERIFY(signInThroughTheCard());
        QCOMPARE(modeOf(data_), 0700);
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The program's own folders: "varnel" under each location, as main() names it.
    QApplication::setApplicationName(QStringLiteral("varnel"));
    TestWipeProgram test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_wipe_program.moc"
