// Waking on the network's return, as NetworkManager tells it on the system bus: only a network
// known to be gone and then back online counts, once; unknown and transitional states say
// nothing; a state sent by anyone but NetworkManager is ignored; without NetworkManager nothing
// listens and it is said once, and NetworkManager starting later (or again) is followed. Also
// logind's PrepareForSleep as it arrives over the bus.
//
// The system bus is a dbus-daemon of this test alone. The stand-ins for NetworkManager and
// logind sit on connections of their own, as the real services would.

#include "support/wait.h"
#include "varnel/core/devices/system_wake.h"

#include "sorvo/log/log.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace varnel;
using varnel::test::waitUntil;

namespace {

// NetworkManager uses this one text both as its bus name and as the interface of its root object,
// so own() and emitSignal() share it.
const QString kNetworkManager = QStringLiteral("org.freedesktop.NetworkManager");
const QString kNetworkManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");
// An interface apart from NetworkManager's, so that a mark cannot be taken for a change of state.
const QString kMarkerInterface = QStringLiteral("org.varnel.Test");

// The numbers are those NetworkManager sends on the bus. The enum is unscoped with uint beneath
// it, but a value is still cast with uint() before it goes into a QVariant, since the variant's
// type decides the D-Bus type sent.
enum NmState : uint {
    unknown = 0,
    asleep = 10,
    disconnected = 20,
    disconnecting = 30,
    connecting = 40,
    connectedLocal = 50,
    connectedSite = 60,
    connectedGlobal = 70,
};

// NetworkManager's root object as far as the program reads it.
class NetworkManagerObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager")
    Q_PROPERTY(uint State READ state)

public:
    uint state() const { return state_; }
    // Public so that StandInNetworkManager can set the value behind the State property directly;
    // changing it sends no signal by itself.
    uint state_ = unknown;
};

// A process on the bus: its own connection, optionally owning a well-known name.
class Peer {
public:
    // Each peer needs a connection name of its own: connectToBus with a name already in use
    // returns the existing connection, and two peers would then be one sender.
    explicit Peer(const QString &address)
        : name_(QStringLiteral("peer-%1").arg(++count_)), bus_(QDBusConnection::connectToBus(address, name_))
    {
    }
    // Gives its names up before it goes, so that the next test's peer can take them at once.
    virtual ~Peer()
    {
        for (const QString &service : owned_)
            bus_.unregisterService(service);
        // This drops Qt's named reference, but the connection closes only when bus_ goes too. That
        // is why the names are released explicitly above.
        QDBusConnection::disconnectFromBus(name_);
    }
    // A copy would release the same names and disconnect the same connection a second time.
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    QDBusConnection &bus() { return bus_; }

    // A name is noted only once the bus has granted it, so the destructor gives back just what
    // this peer owns.
    bool own(const QString &service)
    {
        if (!bus_.registerService(service))
            return false;
        owned_.append(service);
        return true;
    }

    void emitSignal(const QString &path, const QString &interface, const QString &name, const QVariant &argument)
    {
        QDBusMessage signal = QDBusMessage::createSignal(path, interface, name);
        signal << argument;
        // send() only queues the signal and waits for no one; tests use caughtUp() to learn that
        // it has arrived.
        bus_.send(signal);
    }

    // Sent after everything before it: once the program's connection has it, it has the rest.
    void mark(int serial) { emitSignal(kNetworkManagerPath, kMarkerInterface, QStringLiteral("Mark"), serial); }

private:
    static inline int count_ = 0;
    // Must stay declared before bus_, whose initializer reads it.
    QString name_;
    QDBusConnection bus_;
    QStringList owned_;
};

// NetworkManager on the bus, in a given state.
class StandInNetworkManager : public Peer {
public:
    // The order matters: the state is set first, then the object is exported, and the name is
    // taken last. A program that sees the name appear can read the right state at once. If the
    // export fails, the name is not requested, and registered() stays false.
    StandInNetworkManager(const QString &address, uint state) : Peer(address)
    {
        object_.state_ = state;
        registered_ = bus().registerObject(kNetworkManagerPath, &object_, QDBusConnection::ExportAllProperties) &&
                      own(kNetworkManager);
    }
    ~StandInNetworkManager() override { bus().unregisterObject(kNetworkManagerPath); }

    bool registered() const { return registered_; }

    void setState(uint state)
    {
        // The property changes before the signal goes out, so whoever reads State on hearing the
        // signal gets the same value.
        object_.state_ = state;
        emitSignal(kNetworkManagerPath, kNetworkManager, QStringLiteral("StateChanged"), state);
    }

private:
    NetworkManagerObject object_;
    bool registered_ = false;
};

} // namespace

// One bus daemon serves all tests of this class, started in initTestCase. init() runs before every
// test and every data row, and clears the log but not the mark numbers, which keep rising.
class TestSystemWake : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void networkStates_data();
    void networkStates();
    void othersCannotSendTheState();
    void withoutNetworkManagerNothingListens();
    void networkManagerStartingLaterIsFollowed();
    void logindSleepAndWake();

public slots:
    // Connected by its text signature through SLOT(), so renaming it or changing its parameter
    // breaks the connection at run time, not when compiling.
    void onMark(int serial) { heardMark_ = serial; }

private:
    // Waits until the program's connection has heard everything the peer sent so far.
    bool caughtUp(Peer &peer)
    {
        const int serial = ++sentMark_;
        peer.mark(serial);
        return waitUntil([&] { return heardMark_ == serial; });
    }
    // Counts whole log lines, with the level word in front, so a line with anything added does not
    // count.
    int logged(const QString &line) const { return int(log_.count(QStringLiteral("info ") + line)); }

    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
    QStringList log_;
    int sentMark_ = 0;
    int heardMark_ = 0;
};

void TestSystemWake::initTestCase()
{
    QVERIFY(dir_.isValid());
    const QString config = dir_.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<busconfig><type>system</type><listen>unix:dir=" + dir_.path().toUtf8() +
               "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
               "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>");
    file.close();
    // --nofork keeps the daemon as the direct child, so terminate() reaches it, and
    // --print-address=1 writes its address to standard output.
    daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                                  QStringLiteral("--print-address=1")});
    QVERIFY2(daemon_.waitForStarted(), "dbus-daemon did not start");
    // readyRead may come with only part of the line, so the wait repeats until a whole line is
    // there.
    while (!daemon_.canReadLine())
        QVERIFY2(daemon_.waitForReadyRead(int(varnel::test::kWaitLimit.count())), "dbus-daemon gave no address");
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();

    // Before anything opens the system bus: the program's connection is this daemon's.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address_.toUtf8());
    QDBusConnection bus = QDBusConnection::systemBus();
    QVERIFY(bus.isConnected());
    // The empty service accepts marks from any sender, because every peer has its own unique name
    // on the bus.
    QVERIFY(
        bus.connect(QString(), kNetworkManagerPath, kMarkerInterface, QStringLiteral("Mark"), this, SLOT(onMark(int))));

    sorvo::Log::setAppHook([this](const QString &text) { log_.append(text); });
}

void TestSystemWake::cleanupTestCase()
{
    // The hook captures this object, so it has to be removed before the object goes away.
    sorvo::Log::setAppHook({});
    daemon_.terminate();
    daemon_.waitForFinished();
}

void TestSystemWake::init()
{
    log_.clear();
}

// Each row gives the state found at the start, the changes sent after it, and the wakes expected.
// asleep, disconnected, connectedLocal and connectedSite all count as gone; only connectedGlobal
// counts as back.
void TestSystemWake::networkStates_data()
{
    QTest::addColumn<uint>("atStart");
    QTest::addColumn<QList<uint>>("changes");
    QTest::addColumn<int>("wakes");

    using L = QList<uint>;
    QTest::newRow("online, gone, back") << uint(connectedGlobal) << L{disconnected, connectedGlobal} << 1;
    QTest::newRow("disconnected at start, then online") << uint(disconnected) << L{connectedGlobal} << 1;
    QTest::newRow("asleep at start, then online") << uint(asleep) << L{connectedGlobal} << 1;
    // The site state marks the network as gone and the first global one wakes. The second global
    // state finds nothing marked and adds no wake.
    QTest::newRow("site only, then global, once")
        << uint(connectedGlobal) << L{connectedSite, connectedGlobal, connectedGlobal} << 1;
    QTest::newRow("local only, then global") << uint(connectedGlobal) << L{connectedLocal, connectedGlobal} << 1;
    QTest::newRow("connecting between says nothing") << uint(connectedGlobal) << L{connecting, connectedGlobal} << 0;
    QTest::newRow("disconnecting and unknown say nothing")
        << uint(connectedGlobal) << L{disconnecting, unknown, connectedGlobal} << 0;
    QTest::newRow("gone, connecting, back")
        << uint(connectedGlobal) << L{disconnected, connecting, connectedGlobal} << 1;
    // A start in a transitional state is not a known absence, so coming online afterwards is no
    // return.
    QTest::newRow("connecting at start, then online") << uint(connecting) << L{connectedGlobal} << 0;
    QTest::newRow("unknown at start, gone, back") << uint(unknown) << L{disconnected, connectedGlobal} << 1;
    QTest::newRow("gone and back twice") << uint(connectedGlobal)
                                         << L{disconnected, connectedGlobal, asleep, connectedGlobal} << 2;
    QTest::newRow("gone only") << uint(connectedGlobal) << L{disconnected} << 0;
}

void TestSystemWake::networkStates()
{
    QFETCH(uint, atStart);
    QFETCH(QList<uint>, changes);
    QFETCH(int, wakes);

    StandInNetworkManager manager(address_, atStart);
    QVERIFY(manager.registered());
    // The first source is sleep by way of logind, the second the network, so only the network is
    // watched here.
    SystemWake wake(SystemWake::Sources{false, true});
    QSignalSpy woke(&wake, &SystemWake::woke);
    QVERIFY(!wake.listensForNetwork()); // nothing waited for the bus
    // The changes must wait until the program follows the manager; sent sooner, they could be
    // missed and the starting state read too late.
    QVERIFY(waitUntil([&] { return wake.listensForNetwork(); }));

    for (const uint state : changes)
        manager.setState(state);
    QVERIFY(caughtUp(manager));
    QCOMPARE(woke.count(), wakes);
    QCOMPARE(logged(QStringLiteral("[wake] network back")), wakes);
    QCOMPARE(logged(QStringLiteral("[wake] no network information: a returning network goes unnoticed")), 0);
}

void TestSystemWake::othersCannotSendTheState()
{
    StandInNetworkManager manager(address_, connectedGlobal);
    QVERIFY(manager.registered());
    SystemWake wake(SystemWake::Sources{false, true});
    QSignalSpy woke(&wake, &SystemWake::woke);
    QVERIFY(waitUntil([&] { return wake.listensForNetwork(); }));

    Peer other(address_);
    // Path, interface and signal name are the real ones, and only the sender differs. If these two
    // were accepted they would read as gone and back, and woke would count 1.
    other.emitSignal(kNetworkManagerPath, kNetworkManager, QStringLiteral("StateChanged"), uint(disconnected));
    other.emitSignal(kNetworkManagerPath, kNetworkManager, QStringLiteral("StateChanged"), uint(connectedGlobal));
    QVERIFY(caughtUp(other));
    QCOMPARE(woke.count(), 0);

    // The real one still counts, and the other's "disconnected" left nothing behind.
    manager.setState(connectedGlobal);
    other.emitSignal(kNetworkManagerPath, kNetworkManager, QStringLiteral("StateChanged"), uint(disconnected));
    manager.setState(disconnected);
    manager.setState(connectedGlobal);
    QVERIFY(caughtUp(manager));
    // Order holds per sender only, so both peers have to be caught up before the count is final.
    QVERIFY(caughtUp(other));
    QCOMPARE(woke.count(), 1);
}

void TestSystemWake::withoutNetworkManagerNothingListens()
{
    const QString noInformation = QStringLiteral("[wake] no network information: a returning network goes unnoticed");
    SystemWake wake(SystemWake::Sources{false, true});
    QSignalSpy woke(&wake, &SystemWake::woke);
    // Waits for the log line, because listensForNetwork() is false from the start and would prove
    // nothing yet.
    QVERIFY(waitUntil([&] { return logged(noInformation) > 0; }));
    QVERIFY(!wake.listensForNetwork());

    Peer other(address_);
    other.emitSignal(kNetworkManagerPath, kNetworkManager, QStringLiteral("StateChanged"), uint(disconnected));
    other.emitSignal(kNetworkManagerPath, kNetworkManager, QStringLiteral("StateChanged"), uint(connectedGlobal));
    QVERIFY(caughtUp(other));
    QCOMPARE(woke.count(), 0);
    QVERIFY(!wake.listensForNetwork());
    QCOMPARE(logged(noInformation), 1);
}

void TestSystemWake::networkManagerStartingLaterIsFollowed()
{
    SystemWake wake(SystemWake::Sources{false, true});
    QSignalSpy woke(&wake, &SystemWake::woke);
    QVERIFY(waitUntil([&] {
        return logged(QStringLiteral("[wake] no network information: a returning network goes unnoticed")) > 0;
    }));

    {
        StandInNetworkManager manager(address_, disconnected);
        QVERIFY(manager.registered());
        QVERIFY(waitUntil([&] { return wake.listensForNetwork(); }));
        QVERIFY(caughtUp(manager));
        // Finding the network disconnected when NetworkManager appears is noted, but it is no
        // wake.
        QCOMPARE(woke.count(), 0);
    }
    // Leaving the block released the name, and the program must notice the owner going. The last
    // known state, disconnected, has to outlive this: it is what makes the next manager's
    // connectedGlobal count as a return.
    QVERIFY(waitUntil([&] { return !wake.listensForNetwork(); }));

    // Gone while offline and back online: the network returned meanwhile.
    StandInNetworkManager again(address_, connectedGlobal);
    QVERIFY(again.registered());
    QVERIFY(waitUntil([&] { return woke.count() == 1; }));
    QVERIFY(wake.listensForNetwork());
    again.setState(disconnected);
    again.setState(connectedGlobal);
    QVERIFY(caughtUp(again));
    QCOMPARE(woke.count(), 2);
    QCOMPARE(logged(QStringLiteral("[wake] network back")), 2);
}

void TestSystemWake::logindSleepAndWake()
{
    Peer logind(address_);
    QVERIFY(logind.own(QStringLiteral("org.freedesktop.login1")));
    SystemWake wake(SystemWake::Sources{true, false});
    // Unlike the network source, this one listens as soon as the object is made, so there is
    // nothing to wait for.
    QVERIFY(wake.listensForSleep());
    QVERIFY(!wake.listensForNetwork());
    QSignalSpy sleeping(&wake, &SystemWake::sleeping);
    QSignalSpy woke(&wake, &SystemWake::woke);

    const QString path = QStringLiteral("/org/freedesktop/login1");
    const QString manager = QStringLiteral("org.freedesktop.login1.Manager");
    // logind sends true before the machine sleeps and false after it has woken. The test waits for
    // each effect before sending the next, so sleeping and woke can be checked apart.
    logind.emitSignal(path, manager, QStringLiteral("PrepareForSleep"), true);
    QVERIFY(waitUntil([&] { return sleeping.count() == 1; }));
    QCOMPARE(woke.count(), 0);
    logind.emitSignal(path, manager, QStringLiteral("PrepareForSleep"), false);
    QVERIFY(waitUntil([&] { return woke.count() == 1; }));
    QCOMPARE(sleeping.count(), 1);
    // Comparing the whole log also shows that the network source, switched off here, wrote
    // nothing.
    QCOMPARE(log_, (QStringList{QStringLiteral("info [wake] going to sleep"), QStringLiteral("info [wake] woke up")}));
}

QTEST_GUILESS_MAIN(TestSystemWake)
#include "test_system_wake.moc"
