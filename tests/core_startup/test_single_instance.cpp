// One program per profile: a second launch hands its invite link to the first and is told to
// exit; without a first it goes on and listens itself; a socket left by a crashed program is
// taken over; rogue writers on the socket are dropped. Two SingleInstance objects on one private
// socket name stand for the two launches; the invite channel forwards what arrives.
#include "varnel/core/invite/invite_channel.h"
#include "varnel/core/start/single_instance.h"

#include "support/wait.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace varnel;

class TestSingleInstance : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    QString socketName(const char *name) const { return dir_.filePath(QString::fromLatin1(name)); }

private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    void secondLaunchHandsItsLinkToTheFirst_data()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow("an invite link") << "varnel://join?token=AbCdEf12_-xy";
        QTest::newRow("a link with a newline and non-ASCII arrives whole")
            << QStringLiteral("https://localhost/join/AbCdEf12?x=\n\"ы\"");
        QTest::newRow("no link: only shown") << "";
    }

    void secondLaunchHandsItsLinkToTheFirst()
    {
        QFETCH(QString, link);
        const QString name = socketName("handoff");
        SingleInstance first(name);
        QVERIFY(!first.tryHandOff(QStringLiteral("nobody listens yet")));
        QVERIFY2(first.listen(), qPrintable(first.errorString()));
        InviteChannel channel(std::nullopt);
        channel.follow(&first);
        QSignalSpy shown(&first, &SingleInstance::activationRequested);
        QSignalSpy links(&channel, &InviteChannel::onLink);

        SingleInstance second(name);
        QVERIFY(second.tryHandOff(link));
        QVERIFY(!second.listen());
        QVERIFY(!second.errorString().isEmpty());

        QVERIFY(varnel::test::waitUntil([&] { return shown.count() == 1; }));
        QVERIFY(varnel::test::settle());
        QCOMPARE(shown.count(), 1);
        if (link.isEmpty()) {
            QCOMPARE(links.count(), 0);
        } else {
            QCOMPARE(links.count(), 1);
            QCOMPARE(links.at(0).at(0).toString(), link);
        }
    }

    void handOffsArriveInOrder()
    {
        const QString name = socketName("order");
        SingleInstance first(name);
        QVERIFY(first.listen());
        QStringList received;
        connect(&first, &SingleInstance::inviteReceived, this, [&](const QString &link) { received.append(link); });
        for (const char *link : {"varnel://join?token=11111111", "varnel://join?token=22222222"}) {
            SingleInstance later(name);
            QVERIFY(later.tryHandOff(QString::fromLatin1(link)));
            // Each hand-off is its own connection; the first program accepts them as they come.
            QVERIFY(varnel::test::waitUntil([&] { return received.contains(QString::fromLatin1(link)); }));
        }
        QCOMPARE(received, (QStringList{"varnel://join?token=11111111", "varnel://join?token=22222222"}));
    }

    void socketOfACrashedProgramIsTakenOver()
    {
        const QString name = socketName("stale");
        // What a killed program leaves: the socket's file, with nobody behind it.
        QFile stale(name);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        SingleInstance launch(name);
        QVERIFY(!launch.tryHandOff(QStringLiteral("varnel://join?token=AbCdEf12")));
        QVERIFY2(launch.listen(), qPrintable(launch.errorString()));
        QVERIFY(launch.isListening());

        SingleInstance later(name);
        QSignalSpy links(&launch, &SingleInstance::inviteReceived);
        QVERIFY(later.tryHandOff(QStringLiteral("varnel://join?token=AbCdEf12")));
        QVERIFY(varnel::test::waitUntil([&] { return links.count() == 1; }));
    }

    void aFreedNameServesTheNextLaunch()
    {
        const QString name = socketName("freed");
        {
            SingleInstance first(name);
            QVERIFY(first.listen());
        }
        SingleInstance next(name);
        QVERIFY(!next.tryHandOff(QString()));
        QVERIFY(next.listen());
    }

    void malformedMessagesAreDropped_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("not JSON") << QByteArray("varnel://join?token=AbCdEf12\n");
        QTest::newRow("link not a text") << QByteArray("{\"link\":42}\n");
        QTest::newRow("an array") << QByteArray("[\"varnel://join?token=AbCdEf12\"]\n");
        QTest::newRow("over the size limit")
            << QByteArray("{\"link\":\"") + QByteArray(SingleInstance::kMaxMessageBytes, 'a') + QByteArray("\"}\n");
    }

    void malformedMessagesAreDropped()
    {
        QFETCH(QByteArray, bytes);
        const QString name = socketName("rogue");
        SingleInstance first(name);
        QVERIFY(first.listen());
        QSignalSpy shown(&first, &SingleInstance::activationRequested);
        QLocalSocket rogue;
        rogue.connectToServer(name);
        QVERIFY(rogue.waitForConnected(5000));
        rogue.write(bytes);
        // The first program closes the connection on it.
        QVERIFY(varnel::test::waitUntil([&] { return rogue.state() == QLocalSocket::UnconnectedState; }));
        // A good hand-off still gets through afterwards, and is the only one.
        SingleInstance later(name);
        QVERIFY(later.tryHandOff(QString()));
        QVERIFY(varnel::test::waitUntil([&] { return shown.count() == 1; }));
        QVERIFY(varnel::test::settle());
        QCOMPARE(shown.count(), 1);
    }

    void initialLinkIsTheLaunchArgument()
    {
        QCOMPARE(InviteChannel(QStringLiteral("varnel://join?token=AbCdEf12")).getInitialLink(),
                 std::optional<QString>(QStringLiteral("varnel://join?token=AbCdEf12")));
        QCOMPARE(InviteChannel(std::nullopt).getInitialLink(), std::nullopt);
    }

    void profilesHaveNamesOfTheirOwn()
    {
        const QString base = SingleInstance::serverNameFor(QString());
        const QString work = SingleInstance::serverNameFor(QStringLiteral("work"));
        const QString longName = SingleInstance::serverNameFor(QString(200, QLatin1Char('p')));
        QVERIFY(base != work);
        QVERIFY(work.endsWith(QLatin1String("varnel-invite-work")));
        QVERIFY(longName != base && longName.size() < base.size() + 40);
        const QString escaping = SingleInstance::serverNameFor(QStringLiteral("../../x"));
        QVERIFY2(!escaping.contains(QLatin1String("..")) && escaping.startsWith(base), qPrintable(escaping));
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
