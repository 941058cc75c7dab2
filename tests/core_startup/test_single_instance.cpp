// One program per profile: a second launch hands its invite link to the first and is told to
// exit; without a first it goes on and listens itself; a socket left by a crashed program is
// taken over; rogue writers on the socket are dropped; a profile held elsewhere is never taken
// twice; the socket and its links stay with the user. Two SingleInstance objects on one private
// socket name stand for the two launches; the invite channel forwards what arrives.
#include "varnel/core/invite/invite_channel.h"
#include "varnel/core/start/single_instance.h"

#include "support/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace varnel;

namespace {

constexpr uid_t kNobody = 65534;

// A listener of another user: a child process that takes the user "nobody", listens at `path`
// (in a folder that user may write), reports on `report` that it listens, then the bytes one
// connection brought. Only what is safe after fork() runs in the child.
pid_t listenAsAnotherUser(const QByteArray &path, int report)
{
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()) + 1);
    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0 || server < 0 ||
        ::bind(server, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(server, 1) != 0)
        ::_exit(1);
    const char ready = 'L';
    if (::write(report, &ready, 1) != 1)
        ::_exit(1);
    const int connection = ::accept(server, nullptr, nullptr);
    char bytes[256];
    ssize_t got = 0;
    while (connection >= 0) {
        const ssize_t n = ::read(connection, bytes, sizeof bytes);
        if (n <= 0)
            break;
        got += n;
        if (::write(report, bytes, size_t(n)) != n)
            break;
    }
    ::_exit(got == 0 ? 0 : 2);
}

// A launch of another user: a child process that takes the user "nobody", connects to `path`,
// hands a link over as a launch would and reports 'C' on `report` once the other side closed the
// connection. Only what is safe after fork() runs in the child.
pid_t handOffAsAnotherUser(const QByteArray &path, int report)
{
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()) + 1);
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0 || socket < 0 ||
        ::connect(socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        ::_exit(1);
    const char line[] = "{\"link\":\"varnel://join?token=FromOthers1\"}\n";
    // The other side may have closed already: that is what is reported, not a SIGPIPE.
    ::send(socket, line, sizeof line - 1, MSG_NOSIGNAL);
    char byte = 0;
    while (::read(socket, &byte, 1) > 0) {
    }
    const char closed = 'C';
    ::_exit(::write(report, &closed, 1) == 1 ? 0 : 1);
}

} // namespace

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

    // A launch while another process holds the profile never becomes a second program: it hands
    // over once the holder listens, and fails with the reason while it does not answer.
    void aProfileHeldElsewhereIsNotTakenTwice()
    {
        const QString name = socketName("held");
        // What another launch holds from the moment it takes the profile until it exits.
        const int held =
            ::open(QFile::encodeName(name + QStringLiteral(".lock")).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(held >= 0 && ::flock(held, LOCK_EX | LOCK_NB) == 0);
        const auto release = qScopeGuard([held] { ::close(held); });

        SingleInstance launch(name);
        QCOMPARE(launch.claim(QStringLiteral("varnel://join?token=HeldToken1"), 0), SingleInstance::Claim::Failed);
        QVERIFY(!launch.isListening());
        QVERIFY(!launch.errorString().isEmpty());

        // The holder listens: the launch hands its link over.
        QLocalServer holder;
        QVERIFY(holder.listen(name));
        QCOMPARE(launch.claim(QStringLiteral("varnel://join?token=HeldToken1"), 0), SingleInstance::Claim::HandedOver);
        QVERIFY(holder.waitForNewConnection(5000));
        QLocalSocket *socket = holder.nextPendingConnection();
        QVERIFY(varnel::test::waitUntil([&] { return socket->canReadLine(); }));
        QVERIFY(socket->readLine().contains("HeldToken1"));
    }

    void theProfileIsFreeWhenItsHolderEnds()
    {
        const QString name = socketName("claims");
        auto first = std::make_unique<SingleInstance>(name);
        QCOMPARE(first->claim(QString()), SingleInstance::Claim::First);
        SingleInstance second(name);
        QCOMPARE(second.claim(QString()), SingleInstance::Claim::HandedOver);
        first.reset();
        QCOMPARE(second.claim(QString()), SingleInstance::Claim::First);
    }

    // With no runtime folder of the user's (Qt gives none when the one under the temporary folder
    // is taken), the socket goes in a private folder of the user's, never the shared one.
    void noRuntimeFolderKeepsTheSocketPrivate()
    {
        const QStringList variables = {QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("TMPDIR"),
                                       QStringLiteral("XDG_CACHE_HOME")};
        QMap<QString, QByteArray> saved;
        for (const QString &variable : variables)
            saved.insert(variable, qgetenv(variable.toLatin1().constData()));
        const auto restore = qScopeGuard([&] {
            for (auto it = saved.cbegin(); it != saved.cend(); ++it) {
                if (it.value().isNull())
                    qunsetenv(it.key().toLatin1().constData());
                else
                    qputenv(it.key().toLatin1().constData(), it.value());
            }
        });
        const QString temp = dir_.filePath(QStringLiteral("shared-temp"));
        QVERIFY(QDir().mkpath(temp));
        QVERIFY(QFile::setPermissions(temp, QFileDevice::Permissions(0x7777)));
        const passwd *user = ::getpwuid(::geteuid());
        QVERIFY(user);
        // Another user's runtime folder, as far as Qt can tell: not one it can use.
        for (const QString &taken : {temp + QStringLiteral("/runtime-") + QString::fromLocal8Bit(user->pw_name),
                                     dir_.filePath(QStringLiteral("xdg-runtime"))}) {
            QFile file(taken);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        qputenv("TMPDIR", QFile::encodeName(temp));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir_.filePath(QStringLiteral("xdg-runtime"))));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(dir_.filePath(QStringLiteral("cache"))));

        const QString name = SingleInstance::serverNameFor(QStringLiteral("work"));
        const QFileInfo socket(name);
        QVERIFY2(socket.isAbsolute() && !name.startsWith(temp), qPrintable(name));
        struct stat folder {};
        QVERIFY(::stat(QFile::encodeName(socket.absolutePath()).constData(), &folder) == 0);
        QCOMPARE(folder.st_uid, ::geteuid());
        QCOMPARE(folder.st_mode & 0777, 0700u);
        SingleInstance launch(name);
        QVERIFY2(launch.claim(QString()) == SingleInstance::Claim::First, qPrintable(launch.errorString()));
        QVERIFY(QDir(temp).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size() == 1);
    }

    // A socket in a folder that others may enter could be another user's: no link is handed to
    // it and no program listens there.
    void aSocketOthersCanReachIsNotUsed()
    {
        const QString shared = dir_.filePath(QStringLiteral("shared"));
        QVERIFY(QDir().mkpath(shared));
        QVERIFY(QFile::setPermissions(shared, QFileDevice::Permissions(0x7755)));
        const QString name = shared + QStringLiteral("/varnel-invite");
        QLocalServer other;
        QVERIFY(other.listen(name));
        SingleInstance launch(name);
        QVERIFY(!launch.tryHandOff(QStringLiteral("varnel://join?token=NotForOthers1")));
        QVERIFY(!other.hasPendingConnections() && !other.waitForNewConnection(0));
        QCOMPARE(launch.claim(QStringLiteral("varnel://join?token=NotForOthers1"), 0), SingleInstance::Claim::Failed);
        QVERIFY(!other.waitForNewConnection(0));
        QVERIFY(!launch.isListening());
    }

    // A socket whose peer runs as another user gets no link, even in a private folder.
    void aPeerOfAnotherUserGetsNoLink()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to run a listener as another user");
        QTemporaryDir open;
        QVERIFY(open.isValid());
        QVERIFY(::chown(QFile::encodeName(open.path()).constData(), kNobody, kNobody) == 0);
        const QByteArray theirs = QFile::encodeName(open.filePath(QStringLiteral("s")));
        int pipe[2];
        QVERIFY(::pipe(pipe) == 0);
        const pid_t child = listenAsAnotherUser(theirs, pipe[1]);
        ::close(pipe[1]);
        char ready = 0;
        QVERIFY(::read(pipe[0], &ready, 1) == 1 && ready == 'L');
        // Their socket where ours would be.
        const QString name = socketName("foreign");
        QVERIFY(::rename(theirs.constData(), QFile::encodeName(name).constData()) == 0);

        SingleInstance launch(name);
        QVERIFY(!launch.tryHandOff(QStringLiteral("varnel://join?token=NotForOthers2")));
        QVERIFY(!launch.errorString().isEmpty());
        QByteArray received;
        char bytes[256];
        for (ssize_t n; (n = ::read(pipe[0], bytes, sizeof bytes)) > 0;)
            received.append(bytes, n);
        ::close(pipe[0]);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QCOMPARE(received, QByteArray());
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    // A connection from another user's process is dropped unheard, wherever it found the socket.
    void aLaunchOfAnotherUserIsNotHeard()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to run a launch as another user");
        const QString name = socketName("heard");
        SingleInstance first(name);
        QVERIFY(first.listen());
        QSignalSpy shown(&first, &SingleInstance::activationRequested);
        // The socket where the other user can reach it.
        QTemporaryDir open;
        QVERIFY(open.isValid());
        QVERIFY(::chmod(QFile::encodeName(open.path()).constData(), 0755) == 0);
        const QByteArray reachable = QFile::encodeName(open.filePath(QStringLiteral("s")));
        QVERIFY(::link(QFile::encodeName(name).constData(), reachable.constData()) == 0);
        QVERIFY(::chmod(reachable.constData(), 0777) == 0);
        int pipe[2];
        QVERIFY(::pipe2(pipe, O_NONBLOCK) == 0);
        const pid_t child = handOffAsAnotherUser(reachable, pipe[1]);
        ::close(pipe[1]);
        const auto reap = qScopeGuard([&] {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            ::close(pipe[0]);
        });
        char closed = 0;
        QVERIFY(varnel::test::waitUntil([&] { return ::read(pipe[0], &closed, 1) == 1; }));
        QCOMPARE(closed, 'C');
        QVERIFY(varnel::test::settle());
        QCOMPARE(shown.count(), 0);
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
