// The keystore without a usable Secret Service: reads are absent, writes are reported as not
// stored and logged, and nothing is written to a plaintext file instead. Two ways of being
// unavailable: no session bus at all, and a bus that accepts the connection and never answers
// (the time limit ends the wait; the limit is shortened for the test).

#include "varnel/e2e/e2e_keystore.h"

#include "support/wait.h"

#include "sorvo/log/log_capture.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace varnel::e2e;
using namespace varnel::test;

class TestE2eKeystoreUnavailable : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void readIsAbsent();
    void writeIsReportedAndLogged();
    void clearCompletes();
    void nothingWrittenToPlainFiles();

private:
    QTemporaryDir home_;
    QLocalServer silentBus_;
    std::vector<QLocalSocket *> held_;
    std::unique_ptr<E2eKeystore> keystore_;
    bool hanging_ = false;
};

void TestE2eKeystoreUnavailable::initTestCase()
{
    QVERIFY(home_.isValid());
    // Any fallback file would land under this home.
    qputenv("HOME", home_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home_.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home_.path() + QStringLiteral("/data")).toUtf8());
    qunsetenv("DISPLAY");
    hanging_ = qEnvironmentVariable("VARNEL_KEYSTORE_BUS") == QLatin1String("silent");
    if (hanging_) {
        const QString path = home_.path() + QStringLiteral("/bus");
        QVERIFY(silentBus_.listen(path));
        connect(&silentBus_, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *socket = silentBus_.nextPendingConnection())
                held_.push_back(socket); // accepted, never answered
        });
        qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).toUtf8());
        keystore_ = std::make_unique<E2eKeystore>(QStringLiteral("varnel-test"), std::chrono::milliseconds(300));
    } else {
        qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home_.path() + "/no-such-bus").toUtf8());
        keystore_ = std::make_unique<E2eKeystore>();
    }
}

void TestE2eKeystoreUnavailable::readIsAbsent()
{
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(await(keystore_->msk(QStringLiteral("a@example.org"))), std::nullopt);
    QVERIFY(timer.elapsed() < 5000 + 1000);
}

void TestE2eKeystoreUnavailable::writeIsReportedAndLogged()
{
    sorvo::LogCapture capture;
    QVERIFY(!await(keystore_->setMsk(QStringLiteral("a@example.org"), QStringLiteral("secret"))));
    QCOMPARE(await(keystore_->msk(QStringLiteral("a@example.org"))), std::nullopt);
    // Through the library's log, as every line of the application.
    const QRegularExpression line(hanging_ ? QStringLiteral("^warning \\[E2eKeystore\\] write msk FAILED: timed out$")
                                           : QStringLiteral("^warning \\[E2eKeystore\\] write msk FAILED: .+"));
    QCOMPARE(capture.hookTexts().filter(line).size(), 1);
}

void TestE2eKeystoreUnavailable::clearCompletes()
{
    await(keystore_->clearLinkedCache(QStringLiteral("a@example.org")));
}

void TestE2eKeystoreUnavailable::nothingWrittenToPlainFiles()
{
    QDirIterator it(home_.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        QFile f(file);
        QVERIFY(!f.open(QIODevice::ReadOnly) || !f.readAll().contains("secret"));
    }
}

QTEST_GUILESS_MAIN(TestE2eKeystoreUnavailable)
#include "test_e2e_keystore_unavailable.moc"
