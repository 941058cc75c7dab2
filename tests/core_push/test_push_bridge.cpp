// The push bridge: what the host reports reaches the account's listeners once, in order, also
// when it came before them; the notification texts and the push requests; and the desktop's
// notification host on the session bus: a notification carries its title and body (plain text
// stays plain), activating it reports its own chat, the same id replaces, clearing closes only
// the chat's, and a refusal is logged and kept from the caller.
//
// The bus is a dbus-daemon of this test alone, without service activation, so no notification
// server of the machine answers in place of the fake one.

#include "support/manual_clock.h"
#include "support/wait.h"
#include "varnel/core/notify/freedesktop_push_channel.h"
#include "varnel/core/notify/push_bridge.h"

#include "sorvo/log/log.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace varnel;

namespace {

// Two named connections to the one test bus: the channel under test talks through the first, the
// fake server through the second, so requests and signals pass through the daemon as they would
// between two programs. Qt finds an open connection by its name, which is how clientBus() and the
// refusal test get their handles.
const QString kBusName = QStringLiteral("varnel-client");
const QString kFakeBusName = QStringLiteral("fake-notifications");

// org.freedesktop.Notifications as far as the client uses it.
class FakeNotifications : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // One Notify call as it arrived, together with the id it was answered with. Notify() fills it
    // by position, so the order of the fields has to match the list there.
    struct Shown {
        uint id = 0;
        QString app;
        uint replaces = 0;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };

    // The fake keeps its own connection handle because invokeAction() and dismiss() run from the
    // test, outside a D-Bus call, where QDBusContext has no connection to offer.
    explicit FakeNotifications(QDBusConnection bus) : bus_(std::move(bus)) {}

    // Brings back the state a test starts from. The id counter is left alone, so ids go on rising
    // from test to test, and the tests read them from shown instead of expecting 1.
    void reset()
    {
        shown.clear();
        closed.clear();
        // Without "body-markup" in the list, bodies are expected to arrive unescaped; a row that
        // wants escaping adds it.
        capabilities = QStringList{QStringLiteral("actions")};
        refusal.clear();
    }

    // What the user does on the server's side.
    void invokeAction(uint id, const QString &key)
    {
        // The signal names no receiver: the daemon passes it to the connections that subscribed to
        // this path, interface and member. All three must match what the channel listens for,
        // hence its own constants.
        QDBusMessage signal = QDBusMessage::createSignal(
            FreedesktopPushChannel::kPath, FreedesktopPushChannel::kInterface, QStringLiteral("ActionInvoked"));
        signal << id << key;
        bus_.send(signal);
    }
    // In the notification specification, reason 2 is a dismissal by the user; CloseNotification()
    // below sends 3, a close the client asked for.
    void dismiss(uint id) { emitClosed(id, 2); }

    // Holds calls, not what is visible: a replacement is appended as a further entry, so the size
    // can exceed the number of notifications on screen.
    QList<Shown> shown;
    QList<uint> closed;
    QStringList capabilities;
    QString refusal; // an error name to answer Notify with

public slots:
    // The slots are exported by name and parameter types, so their spelling and signatures are the
    // D-Bus interface itself. Renaming one, or changing a type, makes the client's call fail as an
    // unknown method.
    QStringList GetCapabilities() { return capabilities; }

    // The parameters follow the specification's order; the unnamed ones are the icon and the
    // timeout, which no test looks at.
    uint Notify(const QString &app, uint replaces, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &hints, int)
    {
        // A refused call is answered with the error and is not recorded in shown. Once
        // sendErrorReply() has been called, Qt ignores the slot's return value, so the 0 never
        // reaches the client.
        if (!refusal.isEmpty()) {
            sendErrorReply(refusal, QStringLiteral("too many notifications"));
            return 0;
        }
        // A replacement keeps the id it names and leaves the counter where it is. With the counter
        // at 5, a new notification gets 5, replacing 5 returns 5 again, and the next new one gets
        // 6.
        const uint id = replaces != 0 ? replaces : nextId_++;
        shown.append(Shown{id, app, replaces, summary, body, actions, hints});
        return id;
    }

    // The close is noted first, then the signal goes out ahead of the reply to this call, so the
    // client hears NotificationClosed for a close it requested itself.
    void CloseNotification(uint id)
    {
        closed.append(id);
        emitClosed(id, 3);
    }

private:
    // Both arguments are unsigned, as the specification's signature for this signal has them; a
    // signed reason would change the signature on the bus.
    void emitClosed(uint id, uint reason)
    {
        QDBusMessage signal = QDBusMessage::createSignal(
            FreedesktopPushChannel::kPath, FreedesktopPushChannel::kInterface, QStringLiteral("NotificationClosed"));
        signal << id << reason;
        bus_.send(signal);
    }

    QDBusConnection bus_;
    // Starts at 1 because a replaces value of 0 means "nothing to replace" and so cannot be an id.
    uint nextId_ = 1;
};

} // namespace

// The daemon, both connections and the fake server live for the whole run, while init() gives each
// test function and each data row a reset bridge, a new channel and an empty log. Tests call the
// static VarnelPush functions and then look at what the fake recorded, what the listeners heard,
// or what was logged.
class TestPushBridge : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void hostCallsReachListeners_data();
    void hostCallsReachListeners();
    void earlyTapIsHandedOverOnce();
    void waitsForTheAccountsHandler_data();
    void waitsForTheAccountsHandler();
    void previewBody_data();
    void previewBody();
    void pushRequests_data();
    void pushRequests();

    void showLocalSendsTitleAndBody_data();
    void showLocalSendsTitleAndBody();
    void activationReportsItsOwnChat();
    void sameIdReplacesAndClearingClosesTheChats();
    void refusalIsLoggedAndSwallowed_data();
    void refusalIsLoggedAndSwallowed();

private:
    // Makes a handle to a connection that is already open; it opens nothing, so initTestCase()
    // must have connected under this name first.
    QDBusConnection clientBus() const { return QDBusConnection(kBusName); }

    QTemporaryDir dir_;
    QProcess daemon_;
    std::unique_ptr<FakeNotifications> fake_;
    // The bridge is given this channel too; the test keeps its own reference so that it can ask
    // for shownCount().
    std::shared_ptr<FreedesktopPushChannel> channel_;
    // Log texts since the last init(). A clean run leaves it empty, and a refusal adds one line.
    QStringList log_;
};

void TestPushBridge::initTestCase()
{
    QVERIFY(dir_.isValid());
    // The daemon gets a configuration of its own. It lists no service directories, so a call to an
    // absent name fails instead of starting a program, which the "no server on the bus" row
    // depends on.
    const QString config = dir_.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // With unix:dir the daemon picks the socket's name inside the temporary directory, so the
    // address is not known in advance and has to be read from its output.
    file.write("<busconfig><type>session</type><listen>unix:dir=" + dir_.path().toUtf8() +
               "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
               "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
    // Closing writes out the buffered text; the daemon reads the file as soon as it starts.
    file.close();
    // The address is printed to descriptor 1, the standard output that QProcess captures. Without
    // forking, the daemon stays the direct child that terminate() reaches at the end.
    daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                                  QStringLiteral("--print-address=1")});
    QVERIFY2(daemon_.waitForStarted(), "dbus-daemon did not start");
    // Output may arrive in pieces, so the loop waits for a complete line. Each wait is bounded,
    // and a daemon that stays silent fails the setup instead of hanging it.
    while (!daemon_.canReadLine())
        QVERIFY2(daemon_.waitForReadyRead(int(varnel::test::kWaitLimit.count())), "dbus-daemon gave no address");
    const QString address = QString::fromUtf8(daemon_.readLine()).trimmed();

    QVERIFY(QDBusConnection::connectToBus(address, kBusName).isConnected());
    QDBusConnection fakeBus = QDBusConnection::connectToBus(address, kFakeBusName);
    QVERIFY(fakeBus.isConnected());
    fake_ = std::make_unique<FakeNotifications>(fakeBus);
    // The object is exported before the name is claimed, so a client that can see the service also
    // finds the object behind it.
    QVERIFY(fakeBus.registerObject(FreedesktopPushChannel::kPath, fake_.get(), QDBusConnection::ExportAllSlots));
    QVERIFY(fakeBus.registerService(FreedesktopPushChannel::kService));

    // The hook writes into a member of this object, which is why cleanupTestCase() removes it
    // first.
    sorvo::Log::setAppHook([this](const QString &text) { log_.append(text); });
}

void TestPushBridge::cleanupTestCase()
{
    // Taken down in the reverse direction of use: the hook that points at this object, then the
    // bridge and the test's reference to the channel, then the connections, and last the daemon
    // that carried them.
    sorvo::Log::setAppHook({});
    VarnelPush::reset();
    channel_.reset();
    QDBusConnection::disconnectFromBus(kBusName);
    QDBusConnection::disconnectFromBus(kFakeBusName);
    daemon_.terminate();
    daemon_.waitForFinished();
}

// Listeners set by a test capture its local variables by reference, so the bridge is reset before
// the next test can cause a call to them. The channel is attached after that reset and is new, so
// it holds no notifications from an earlier test.
void TestPushBridge::init()
{
    VarnelPush::reset();
    fake_->reset();
    log_.clear();
    channel_ = std::make_shared<FreedesktopPushChannel>(clientBus());
    VarnelPush::setChannel(channel_);
}

// ---- the bridge ----

void TestPushBridge::hostCallsReachListeners_data()
{
    // The last column is the exact list of what the listeners hear; an empty list means the call
    // was dropped without reaching one.
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariant>("argument");
    QTest::addColumn<QStringList>("heard");

    // Builds the argument of the calls that carry two values, a chat and either a text or a badge.
    auto map = [](const QString &key1, const QVariant &value1, const QString &key2, const QVariant &value2) {
        QVariantMap m;
        m.insert(key1, value1);
        m.insert(key2, value2);
        return QVariant(m);
    };
    const QString jid = QStringLiteral("jid");
    QTest::newRow("tap") << "tapped" << QVariant(QStringLiteral("a@x")) << QStringList{"tap a@x"};
    QTest::newRow("tap without a chat dropped") << "tapped" << QVariant(QString()) << QStringList{};
    QTest::newRow("reply trimmed") << "replied" << map(jid, "a@x", "text", "  hi  ") << QStringList{"reply a@x hi"};
    QTest::newRow("blank reply dropped") << "replied" << map(jid, "a@x", "text", "   ") << QStringList{};
    QTest::newRow("read badge truncated") << "readSync" << map(jid, "a@x", "badge", 3.9) << QStringList{"read a@x 3"};
    QTest::newRow("read badge as text counts 0")
        << "readSync" << map(jid, "a@x", "badge", "7") << QStringList{"read a@x 0"};
    QTest::newRow("resume") << "systemResume" << QVariant() << QStringList{"resume"};
    QTest::newRow("unknown method ignored") << "badgeCleared" << QVariant(QStringLiteral("a@x")) << QStringList{};
}

void TestPushBridge::hostCallsReachListeners()
{
    QFETCH(QString, method);
    QFETCH(QVariant, argument);
    QFETCH(QStringList, heard);

    // The four callbacks write into one list with different prefixes, so a call that reaches the
    // wrong listener shows up as well as one that reaches none.
    QStringList got;
    VarnelPush::listenTaps([&](const QString &jid) { got << "tap " + jid; });
    VarnelPush::listenReplies([&](const QString &jid, const QString &text) { got << "reply " + jid + " " + text; });
    VarnelPush::listenReadSync(
        [&](const QString &jid, int badge) { got << "read " + jid + " " + QString::number(badge); });
    VarnelPush::setResumeHandler([&] { got << "resume"; });
    varnel::test::await(VarnelPush::handleHostCall(method, argument));
    QCOMPARE(got, heard);
}

void TestPushBridge::earlyTapIsHandedOverOnce()
{
    // Both taps arrive while no listener is set. They are handed over inside listenTaps() itself,
    // in order of arrival, which is why the comparison needs no wait; the second listener then
    // finds nothing left.
    varnel::test::await(VarnelPush::handleHostCall(QStringLiteral("tapped"), QStringLiteral("a@x")));
    varnel::test::await(VarnelPush::handleHostCall(QStringLiteral("tapped"), QStringLiteral("b@x")));
    QStringList first;
    VarnelPush::listenTaps([&](const QString &jid) { first << jid; });
    QCOMPARE(first, (QStringList{"a@x", "b@x"}));
    QStringList second;
    VarnelPush::listenTaps([&](const QString &jid) { second << jid; });
    QVERIFY(second.isEmpty());
}

void TestPushBridge::waitsForTheAccountsHandler_data()
{
    QTest::addColumn<int>("handlerAfterMs"); // -1: never
    QTest::addColumn<bool>("ran");
    QTest::addColumn<int>("waitedMs");

    // The handler appears at 1000 ms, just after that moment's look found nothing, and is seen at
    // the next one. The expected 1500 therefore fits a look every 500 ms.
    QTest::newRow("handler comes after a second: found at the next look") << 1000 << true << 1500;
    QTest::newRow("no account: gives up after 15 s") << -1 << false << 15000;
}

void TestPushBridge::waitsForTheAccountsHandler()
{
    QFETCH(int, handlerAfterMs);
    QFETCH(bool, ran);
    QFETCH(int, waitedMs);

    varnel::test::ManualClock clock;
    VarnelPush::setClock(clock);
    const auto start = clock.steadyNow();
    bool syncRan = false;
    bool done = false;
    // The coroutine reads its captures through the lambda object, so the lambda has a name and
    // outlives the call; a temporary would be gone after the first suspension.
    auto call = [&]() -> QCoro::Task<> {
        QCoro::Task<> handling = VarnelPush::handleHostCall(QStringLiteral("backgroundSync"), QVariant());
        co_await std::move(handling);
        done = true;
    };
    QCoro::Task<> running = call();
    // Each round lets the ready work finish, then moves the manual clock on to the next timer. The
    // done check comes before the clock moves, so no extra timer is counted in the waited time.
    while (!done) {
        QVERIFY(varnel::test::settle());
        if (done)
            break;
        // The handler is set after settle(), so the look at this same moment has already missed
        // it. A negative value keeps it from being set at all.
        if (handlerAfterMs >= 0 && clock.steadyNow() - start >= std::chrono::milliseconds(handlerAfterMs))
            VarnelPush::setBackgroundSyncHandler([&]() -> QCoro::Task<> {
                syncRan = true;
                co_return;
            });
        QVERIFY(clock.fireNext());
    }
    QCOMPARE(syncRan, ran);
    // The count is compared with milliseconds, so it relies on the manual clock ticking in that
    // unit.
    QCOMPARE(int((clock.steadyNow() - start).count()), waitedMs);
    // The manual clock is a local variable, so the bridge is pointed back at the system clock
    // before the function ends.
    VarnelPush::setClock(sorvo::Clock::system());
}

void TestPushBridge::previewBody_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("mime");
    QTest::addColumn<QString>("preview");

    // A given type decides alone and the body is ignored, as in this row and the one for other
    // types; markers and text count when the type is empty.
    QTest::newRow("image type in capitals") << "ignored"
                                            << "IMAGE/PNG"
                                            << "Photo";
    QTest::newRow("audio") << ""
                           << "audio/ogg"
                           << "Voice message";
    QTest::newRow("video") << ""
                           << "video/mp4"
                           << "Video";
    QTest::newRow("other type") << "x"
                                << "application/pdf"
                                << "File";
    QTest::newRow("blank body") << "   "
                                << ""
                                << "New message";
    QTest::newRow("voice marker") << "[voice message]"
                                  << ""
                                  << "Voice message";
    QTest::newRow("photo marker") << " [photo] "
                                  << ""
                                  << "Photo";
    // The marker is cut off and the rest trimmed, so the name remains. With nothing after the
    // marker, the next row falls back to "File".
    QTest::newRow("file marker with a name") << "[file]   report.pdf"
                                             << ""
                                             << "report.pdf";
    QTest::newRow("file marker alone") << "[file]"
                                       << ""
                                       << "File";
    QTest::newRow("text trimmed") << "  see you  "
                                  << ""
                                  << "see you";
}

void TestPushBridge::previewBody()
{
    QFETCH(QString, body);
    QFETCH(QString, mime);
    QFETCH(QString, preview);
    QCOMPARE(VarnelPush::previewBody(body, mime), preview);
}

void TestPushBridge::pushRequests_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("expected");

    // Requests are compared character by character, so the order of attributes and elements is
    // fixed too. Badges are held between 0 and 9999: 12000 becomes 9999, and -5 in the next row
    // becomes 0.
    QTest::newRow("read badge clamped high")
        << VarnelPush::syncReadIq(12000, "a@x", "r1")
        << R"(<iq type="set" id="r1"><sync xmlns="urn:varnel:push:0"><read jid="a@x" badge="9999"/></sync></iq>)";
    QTest::newRow("read badge clamped low, quote escaped")
        << VarnelPush::syncReadIq(-5, "a\"b@x", "r2")
        << R"(<iq type="set" id="r2"><sync xmlns="urn:varnel:push:0"><read jid="a&quot;b@x" badge="0"/></sync></iq>)";
    // A version of blanks counts as none and its element is left out. The next row trims " 1.2<3>
    // " first and then escapes it.
    QTest::newRow("register without a version")
        << VarnelPush::registerIq("g1", false, "tok", "  ")
        << R"(<iq type="set" id="g1"><register xmlns="urn:varnel:push:0"><token>tok</token><platform>unknown</platform><sandbox>false</sandbox></register></iq>)";
    QTest::newRow("register with a version")
        << VarnelPush::registerIq("g2", true, "tok", " 1.2<3> ")
        << R"(<iq type="set" id="g2"><register xmlns="urn:varnel:push:0"><token>tok</token><platform>unknown</platform><sandbox>true</sandbox><version>1.2&lt;3&gt;</version></register></iq>)";
}

void TestPushBridge::pushRequests()
{
    QFETCH(QString, request);
    QFETCH(QString, expected);
    QCOMPARE(request, expected);
}

// ---- the desktop's notification host ----

void TestPushBridge::showLocalSendsTitleAndBody_data()
{
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("body");

    const QString typed = QStringLiteral("<b>not bold</b> & <a href=\"x\">no link</a>");
    QTest::newRow("server shows text as it is") << QStringList{"actions"} << typed << typed;
    // Quotes stay as they are, since they are harmless in text content; the request rows above
    // escape one because it stands inside an attribute.
    QTest::newRow("server renders markup: escaped")
        << QStringList{"actions", "body-markup"} << typed
        << QStringLiteral("&lt;b&gt;not bold&lt;/b&gt; &amp; &lt;a href=\"x\"&gt;no link&lt;/a&gt;");
    // A markup reader refuses the whole body for one control character, and folds a bare CR.
    const QString controls = QStringLiteral("a") + QChar(0x1) + QStringLiteral("b\r\nc") + QChar(0xFFFE);
    const QString plainControls = QStringLiteral("a") + QChar(0x1) + QStringLiteral("b\r\nc");
    QTest::newRow("server shows text as it is: controls kept")
        << QStringList{"actions"} << plainControls << plainControls;
    // Traced through: U+0001 and U+FFFE, neither allowed in XML, each become U+FFFD; the CR
    // becomes a character reference so that a reader does not fold it into the line feed, which
    // stays.
    QTest::newRow("server renders markup: controls replaced, CR kept")
        << QStringList{"actions", "body-markup"} << controls
        << QStringLiteral("a") + QChar(0xFFFD) + QStringLiteral("b&#13;\nc") + QChar(0xFFFD);
}

void TestPushBridge::showLocalSendsTitleAndBody()
{
    QFETCH(QStringList, capabilities);
    QFETCH(QString, typed);
    QFETCH(QString, body);

    fake_->capabilities = capabilities;
    varnel::test::await(VarnelPush::showLocal(typed, QStringLiteral("mira@example.org"), QStringLiteral("m1"),
                                              QStringLiteral("Mira <3")));
    QCOMPARE(fake_->shown.size(), 1);
    const FakeNotifications::Shown &shown = fake_->shown.constFirst();
    QCOMPARE(shown.app, QStringLiteral("Varnel"));
    // The title goes out raw in the markup rows too: the specification treats the summary as plain
    // text, so escaping it would show the user "&lt;3".
    QCOMPARE(shown.summary, QStringLiteral("Mira <3"));
    QCOMPARE(shown.body, body);
    // Servers report a click on the notification itself as the action "default". If it were not
    // offered, the click would bring no signal and the chat would not open.
    QVERIFY(shown.actions.contains(QStringLiteral("default")));
    QCOMPARE(shown.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("varnel"));
    QVERIFY(log_.isEmpty());
}

void TestPushBridge::activationReportsItsOwnChat()
{
    QStringList taps;
    VarnelPush::listenTaps([&](const QString &jid) { taps << jid; });
    varnel::test::await(VarnelPush::showLocal("hi", "anna@example.org", "m1", "Anna"));
    varnel::test::await(VarnelPush::showLocal("yo", "oleg@example.org", "m2", "Oleg"));
    QCOMPARE(fake_->shown.size(), 2);
    // Ids are taken from what the fake answered, in call order, because its counter carries on
    // from earlier tests.
    const uint anna = fake_->shown[0].id;
    const uint oleg = fake_->shown[1].id;

    fake_->invokeAction(oleg, QStringLiteral("default"));
    QVERIFY(varnel::test::waitUntil([&] { return !taps.isEmpty(); }));
    QCOMPARE(taps, QStringList{"oleg@example.org"});

    // A dismissed notification, and an action other than the default, report nothing; the bus
    // keeps the order, so the last tap arriving means the others were seen first.
    fake_->dismiss(anna);
    // The channel must have forgotten this id when the dismissal came. If it had not, the second
    // tap to arrive would be Anna's and the comparison below would fail.
    fake_->invokeAction(anna, QStringLiteral("default"));
    fake_->invokeAction(oleg, QStringLiteral("mute"));
    fake_->invokeAction(oleg, QStringLiteral("default"));
    QVERIFY(varnel::test::waitUntil([&] { return taps.size() == 2; }));
    QCOMPARE(taps, (QStringList{"oleg@example.org", "oleg@example.org"}));
}

void TestPushBridge::sameIdReplacesAndClearingClosesTheChats()
{
    varnel::test::await(VarnelPush::showLocal("one", "anna@example.org", "m1", "Anna"));
    // The same chat and message id with a new text: the channel has to pass the first
    // notification's id as the one to replace. That makes three calls but two visible
    // notifications.
    varnel::test::await(VarnelPush::showLocal("one, edited", "anna@example.org", "m1", "Anna"));
    varnel::test::await(VarnelPush::showLocal("two", "oleg@example.org", "m2", "Oleg"));
    QCOMPARE(fake_->shown.size(), 3);
    const uint anna = fake_->shown[0].id;
    QCOMPARE(fake_->shown[1].replaces, anna);
    QCOMPARE(channel_->shownCount(), 2);

    varnel::test::await(VarnelPush::clearChat(QStringLiteral("anna@example.org")));
    QCOMPARE(fake_->closed, QList<uint>{anna});
    // A null chat clears whatever is still shown. Anna's notification is already closed and is not
    // closed a second time, so the list grows by Oleg's id alone.
    varnel::test::await(VarnelPush::clearChat(QString()));
    QCOMPARE(fake_->closed, (QList<uint>{anna, fake_->shown[2].id}));
    QCOMPARE(channel_->shownCount(), 0);
}

void TestPushBridge::refusalIsLoggedAndSwallowed_data()
{
    QTest::addColumn<bool>("serverRunning");
    QTest::addColumn<QString>("logged");

    QTest::newRow("server refuses")
        << true << "[push] showLocal failed: org.freedesktop.Notifications.Error.Busy too many notifications";
    // Only the error's name is expected here, because the text after it is the daemon's own
    // wording.
    QTest::newRow("no server on the bus")
        << false << "[push] showLocal failed: org.freedesktop.DBus.Error.ServiceUnknown";
}

void TestPushBridge::refusalIsLoggedAndSwallowed()
{
    QFETCH(bool, serverRunning);
    QFETCH(QString, logged);

    QDBusConnection fakeBus(kFakeBusName);
    fake_->refusal = QStringLiteral("org.freedesktop.Notifications.Error.Busy");
    // With the name released, the call does not get as far as the fake, so the refusal set above
    // plays no part in this row and the daemon itself answers.
    if (!serverRunning)
        QVERIFY(fakeBus.unregisterService(FreedesktopPushChannel::kService));
    bool threw = false;
    try {
        // An exception is turned into a flag so that the service name is registered again whatever
        // happens.
        varnel::test::await(VarnelPush::showLocal("hi", "anna@example.org", "m1", "Anna"));
    } catch (...) {
        threw = true;
    }
    // Put back before the checks, because a failing check leaves the function at once and later
    // tests need the server on the bus.
    if (!serverRunning)
        QVERIFY(fakeBus.registerService(FreedesktopPushChannel::kService));
    QVERIFY(!threw);
    QCOMPARE(log_.size(), 1);
    QVERIFY2(log_.constFirst().contains(logged), qPrintable(log_.constFirst()));
    QVERIFY(fake_->shown.isEmpty());
}

QTEST_GUILESS_MAIN(TestPushBridge)
#include "test_push_bridge.moc"
