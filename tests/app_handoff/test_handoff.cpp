// One program per profile, as two real processes: the first launch of a profile listens; a
// later launch of the same profile with a "varnel:" (or web) invite link hands the link over
// and exits 0, and the running program's root takes the link's token for its invite screen; a
// launch waits for a holder of the profile that is still starting; of two launches at the same
// instant, one runs and the other hands over.
// The running program reports through its off-by-default test line (VARNEL_TEST_INSTANCE_REPORT).

#include "support/program_home.h"
#include "support/wait.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <memory>

namespace {

constexpr std::chrono::milliseconds kWait{60000};
const QString kProfile = QStringLiteral("handoff");

// Private folders for every launch: data, caches, and the runtime folder the instance socket
// lives in.
QProcessEnvironment privateEnvironment(const QString &root)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!varnel::test::addPrivateProgramHome(env, root))
        return {};
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("VARNEL_TEST_INSTANCE_REPORT"), QStringLiteral("1"));
    // No update checks against the real feed from a test.
    env.insert(QStringLiteral("VARNEL_UPDATE_FEED"), QString());
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    return env;
}

} // namespace

class TestHandoff : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QProcessEnvironment env_;
    std::unique_ptr<QProcess> first_;
    QString firstOutput_;

    void readFirst() { firstOutput_ += QString::fromUtf8(first_->readAllStandardOutput()); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        env_ = privateEnvironment(dir_.path());
        QVERIFY(!env_.isEmpty());
        first_ = std::make_unique<QProcess>();
        first_->setProcessEnvironment(env_);
        first_->setProcessChannelMode(QProcess::SeparateChannels);
        connect(first_.get(), &QProcess::readyReadStandardOutput, this, &TestHandoff::readFirst);
        first_->start(QStringLiteral(VARNEL_PROGRAM), {QStringLiteral("--instance=") + kProfile});
        QVERIFY(varnel::test::waitUntil(
            [&] {
                return firstOutput_.contains(QStringLiteral("instance: ready\n")) ||
                       first_->state() == QProcess::NotRunning;
            },
            kWait));
        QVERIFY2(first_->state() == QProcess::Running, first_->readAllStandardError().constData());
    }

    void laterLaunchHandsItsLinkOver_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("token"); // what the running program's invite screen takes
        QTest::newRow("app scheme") << "varnel://join?token=HandOffToken01"
                                    << "HandOffToken01";
        QTest::newRow("web link on the service's host")
            << QStringLiteral("https://%1/join/HandOffToken02").arg(QStringLiteral(VARNEL_TEST_DOMAIN))
            << "HandOffToken02";
        QTest::newRow("server invite uri") << "xmpp:varnel.example?register;preauth=HandOffToken03"
                                           << "HandOffToken03";
    }
    void laterLaunchHandsItsLinkOver()
    {
        QFETCH(QString, argument);
        QFETCH(QString, token);
        QProcess second;
        second.setProcessEnvironment(env_);
        second.start(QStringLiteral(VARNEL_PROGRAM), {QStringLiteral("instance=") + kProfile, argument});
        QVERIFY(varnel::test::waitUntil([&] { return second.state() == QProcess::NotRunning; }, kWait));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // The second launch never became a program of its own.
        QVERIFY(!second.readAllStandardOutput().contains("instance: ready"));
        const QString line = QStringLiteral("instance: invite token ") + token + QLatin1Char('\n');
        QVERIFY2(varnel::test::waitUntil([&] { return firstOutput_.contains(line); }, kWait), qPrintable(firstOutput_));
        QCOMPARE(first_->state(), QProcess::Running);
    }

    // A launch while another holds the profile but does not listen yet (it is starting) waits for
    // it and hands its link over, where it used to run as a second program.
    void aLaunchWaitsForTheProfilesHolder()
    {
        const QString socket = env_.value(QStringLiteral("XDG_RUNTIME_DIR")) + QStringLiteral("/varnel-invite-held");
        // What a starting launch holds from the moment it takes the profile.
        const int held =
            ::open(QFile::encodeName(socket + QStringLiteral(".lock")).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(held >= 0);
        const auto release = qScopeGuard([held] { ::close(held); });
        QVERIFY(::flock(held, LOCK_EX | LOCK_NB) == 0);

        QProcess launch;
        QString output;
        launch.setProcessEnvironment(env_);
        connect(&launch, &QProcess::readyReadStandardOutput, this,
                [&] { output += QString::fromUtf8(launch.readAllStandardOutput()); });
        const auto end = qScopeGuard([&] {
            launch.kill();
            launch.waitForFinished();
        });
        launch.start(QStringLiteral(VARNEL_PROGRAM),
                     {QStringLiteral("--instance=held"), QStringLiteral("varnel://join?token=HeldToken1")});
        QVERIFY(varnel::test::waitUntil(
            [&] {
                return output.contains(QStringLiteral("instance: waiting\n")) ||
                       output.contains(QStringLiteral("instance: ready\n")) || launch.state() == QProcess::NotRunning;
            },
            kWait));
        QVERIFY2(output.contains(QStringLiteral("instance: waiting\n")), qPrintable(output));

        // The holder listens: the launch hands its link over and ends.
        QLocalServer holder;
        QVERIFY(holder.listen(socket));
        QVERIFY(varnel::test::waitUntil([&] { return holder.hasPendingConnections(); }, kWait));
        QLocalSocket *connection = holder.nextPendingConnection();
        QVERIFY(varnel::test::waitUntil([&] { return connection->canReadLine(); }, kWait));
        QVERIFY(connection->readLine().contains("HeldToken1"));
        QVERIFY(varnel::test::waitUntil([&] { return launch.state() == QProcess::NotRunning; }, kWait));
        QCOMPARE(launch.exitStatus(), QProcess::NormalExit);
        QCOMPARE(launch.exitCode(), 0);
        QVERIFY(!output.contains(QStringLiteral("instance: ready")));
    }

    // Both launches looked for a running program before either listened, and both ran on.
    void simultaneousLaunchesLeaveOneProgram()
    {
        for (int round = 1; round <= 20; ++round) {
            std::array<QProcess, 2> launches;
            std::array<QString, 2> output;
            for (int i = 0; i < 2; ++i) {
                launches[i].setProcessEnvironment(env_);
                connect(&launches[i], &QProcess::readyReadStandardOutput, this,
                        [&, i] { output[i] += QString::fromUtf8(launches[i].readAllStandardOutput()); });
            }
            const auto ready = [&](int i) { return output[i].contains(QStringLiteral("instance: ready\n")); };
            const auto ended = [&](int i) { return launches[i].state() == QProcess::NotRunning; };
            const QStringList arguments = {QStringLiteral("--instance=race%1").arg(round),
                                           QStringLiteral("varnel://join?token=RaceToken%1").arg(round)};
            for (QProcess &launch : launches)
                launch.start(QStringLiteral(VARNEL_PROGRAM), arguments);
            QVERIFY(varnel::test::waitUntil([&] { return (ended(0) || ready(0)) && (ended(1) || ready(1)); }, kWait));
            const int runner = ready(0) ? 0 : 1;
            const int other = 1 - runner;
            QVERIFY2(ready(runner) && !ended(runner), qPrintable(QStringLiteral("round %1").arg(round)));
            QCOMPARE(launches[other].exitStatus(), QProcess::NormalExit);
            QCOMPARE(launches[other].exitCode(), 0);
            QVERIFY2(!ready(other), qPrintable(QStringLiteral("round %1: both ran").arg(round)));
            for (QProcess &launch : launches) {
                launch.kill();
                launch.waitForFinished();
            }
        }
    }

    // With no runtime folder of the user's (the one under the temporary folder is another user's),
    // the socket stays out of the shared temporary folder, and a later launch still finds it.
    void withoutARuntimeFolderTheSocketStaysPrivate()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QProcessEnvironment env = privateEnvironment(root.path());
        QVERIFY(!env.isEmpty());
        const QString temp = root.filePath(QStringLiteral("shared-temp"));
        QVERIFY(QDir().mkpath(temp));
        QVERIFY(::chmod(QFile::encodeName(temp).constData(), 01777) == 0);
        const passwd *user = ::getpwuid(::geteuid());
        QVERIFY(user);
        const QString runtime = env.value(QStringLiteral("XDG_RUNTIME_DIR"));
        QVERIFY(QDir(runtime).removeRecursively());
        // Not folders Qt can use: what another user's would be.
        for (const QString &taken :
             {runtime, temp + QStringLiteral("/runtime-") + QString::fromLocal8Bit(user->pw_name)}) {
            QFile file(taken);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        env.insert(QStringLiteral("TMPDIR"), temp);

        QProcess first;
        QString output;
        first.setProcessEnvironment(env);
        connect(&first, &QProcess::readyReadStandardOutput, this,
                [&] { output += QString::fromUtf8(first.readAllStandardOutput()); });
        const auto end = qScopeGuard([&] {
            first.kill();
            first.waitForFinished();
        });
        first.start(QStringLiteral(VARNEL_PROGRAM), {QStringLiteral("--instance=noruntime")});
        QVERIFY(varnel::test::waitUntil(
            [&] {
                return output.contains(QStringLiteral("instance: ready\n")) || first.state() == QProcess::NotRunning;
            },
            kWait));
        QVERIFY2(first.state() == QProcess::Running, first.readAllStandardError().constData());

        QProcess second;
        second.setProcessEnvironment(env);
        second.start(QStringLiteral(VARNEL_PROGRAM),
                     {QStringLiteral("--instance=noruntime"), QStringLiteral("varnel://join?token=PrivateToken1")});
        QVERIFY(varnel::test::waitUntil([&] { return second.state() == QProcess::NotRunning; }, kWait));
        QCOMPARE(second.exitCode(), 0);
        QVERIFY2(varnel::test::waitUntil(
                     [&] { return output.contains(QStringLiteral("instance: invite token PrivateToken1\n")); }, kWait),
                 qPrintable(output));
        for (const QFileInfo &entry :
             QDir(temp).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            struct stat st {};
            QVERIFY(::lstat(QFile::encodeName(entry.filePath()).constData(), &st) == 0);
            QVERIFY2(!S_ISSOCK(st.st_mode), qPrintable(entry.filePath()));
        }
    }

    void cleanupTestCase()
    {
        if (!first_ || first_->state() == QProcess::NotRunning)
            return;
        first_->kill();
        first_->waitForFinished();
    }
};

QTEST_GUILESS_MAIN(TestHandoff)
#include "test_handoff.moc"
