// One program per profile, as two real processes: the first launch of a profile listens; a
// later launch of the same profile with a "varnel:" (or web) invite link hands the link over
// and exits 0, and the running program's root takes the link's token for its invite screen.
// The running program reports through its off-by-default test line (VARNEL_TEST_INSTANCE_REPORT).

#include "support/program_home.h"
#include "support/wait.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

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
