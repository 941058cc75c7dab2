// The binding over the transport library's C functions: the configuration record, the
// operations with and without a handle, text fetches, and where the library is (not) loaded from.
#include "fake_transport.h"
#include "support/test_paths.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/log/log_capture.h"
#include "sorvo/native/transport_ffi.h"
#include "sorvo/transport/connection.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

using namespace sorvo;

namespace {

// Checks what crosses the C boundary in both directions: the bytes of the configuration record,
// the frames sent, and the statuses and texts that come back. For most tests a function table from
// the fake replaces the real library, and the fake keeps its counters and the raw record readable
// after a handle is destroyed. The loading tests search the disk instead, and those that expect
// the transport library to load need it already built. There load() only finds and opens a file,
// while ensureBindings() looks up the exports and throws if that fails. Environment changes are
// undone by this scope guard.
class ScopedEnv {
public:
    // No value removes the variable, while an empty value sets it to the empty string. previous_
    // stays unset if the variable did not exist, so the destructor can tell those two states apart
    // as well.
    ScopedEnv(const char *name, std::optional<QByteArray> value) : name_(name)
    {
        if (qEnvironmentVariableIsSet(name))
            previous_ = qgetenv(name);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    // Being a destructor, this also runs when a failed check returns early from a test, so later
    // tests see the old environment.
    ~ScopedEnv()
    {
        if (previous_)
            qputenv(name_, *previous_);
        else
            qunsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; a string literal does.
    const char *name_;
    std::optional<QByteArray> previous_;
};

// Copies the bytes out instead of casting the pointer, which would break alignment and aliasing
// rules. There is no bounds check: offset plus sizeof(T) must lie within the record.
template <typename T> T readAt(const QByteArray &record, int offset)
{
    T value;
    std::memcpy(&value, record.constData() + offset, sizeof(T));
    return value;
}

// Sets only the two names. The other values the record test expects, such as port 443 and the
// path, are therefore the defaults of NativeTransportConfig, and changing a default fails that
// test.
NativeTransportConfig standardConfig()
{
    NativeTransportConfig config;
    config.host = QStringLiteral("chat.example.org");
    config.serverName = config.host;
    return config;
}

} // namespace

class TestTransportBinding : public QObject {
    Q_OBJECT

private slots:
    void recordCarriesTheSettingsAtTheirOffsets()
    {
        FakeTransportLibrary fake;
        TransportLibrary library(FakeTransportLibrary::table());
        NativeEventPort port;
        NativeTransportConfig config = standardConfig();
        config.host = QStringLiteral("чат.example"); // byte count, not character count
        config.serverName = config.host;
        auto native = SorvoTransportNative::create(library, config, &port);
        QVERIFY(native);

        const FakeTransport *seen = fake.last();
        // Checked first because readAt() has no bounds check: the last read below takes 4 bytes at
        // offset 84 and ends exactly at 88.
        QCOMPARE(seen->rawRecord.size(), 88);
        QCOMPARE(seen->host, QByteArray("чат.example"));
        // 14 bytes for 11 characters: three Cyrillic letters of two bytes each, plus the 8 bytes
        // of ".example".
        QCOMPARE(readAt<uint32_t>(seen->rawRecord, 8), uint32_t(QByteArray("чат.example").size()));
        QCOMPARE(readAt<uint16_t>(seen->rawRecord, 12), uint16_t(443));
        QCOMPARE(readAt<uint16_t>(seen->rawRecord, 14), uint16_t(0));
        QCOMPARE(readAt<uint32_t>(seen->rawRecord, 16), uint32_t(4));
        QCOMPARE(readAt<uint32_t>(seen->rawRecord, 20), uint32_t(2000));
        QCOMPARE(seen->serverName, QByteArray("чат.example"));
        QCOMPARE(readAt<uint32_t>(seen->rawRecord, 36), uint32_t(0));
        QVERIFY(seen->thirdTextNull);
        QCOMPARE(readAt<uint64_t>(seen->rawRecord, 40), uint64_t(0));
        QCOMPARE(readAt<uint32_t>(seen->rawRecord, 48), uint32_t(0));
        QCOMPARE(readAt<int32_t>(seen->rawRecord, 52), 0);
        QCOMPARE(seen->path, QByteArray("/xmpp-websocket"));
        // The byte count of the path: "/xmpp-websocket" is 15 bytes, without the terminating zero.
        QCOMPARE(readAt<uint32_t>(seen->rawRecord, 64), uint32_t(15));
        QCOMPARE(readAt<uint32_t>(seen->rawRecord, 68), uint32_t(0));
        // With no CA file, the pointer at 72 and the count at 80 are both zero; the next test
        // checks the count with a file set.
        QVERIFY(seen->extraCaFileNull);
        QCOMPARE(readAt<uint64_t>(seen->rawRecord, 72), uint64_t(0));
        QCOMPARE(readAt<uint32_t>(seen->rawRecord, 80), uint32_t(0));
        QCOMPARE(readAt<uint32_t>(seen->rawRecord, 84), uint32_t(0));
        QVERIFY2(seen->textsTerminated, "every text ends with a zero byte the count leaves out");
    }

    // The only way to trust one more CA: the connection's own settings carry its file.
    void caFileTravelsFromTheConnectionToTheRecord_data()
    {
        QTest::addColumn<QString>("caFile");
        QTest::newRow("none") << QString();
        // The Cyrillic directory name makes byte and character counts differ: 5 + 8 + 7 = 20 bytes
        // for 16 characters, and 20 is what the record must hold at offset 80.
        QTest::newRow("a test server's CA") << QStringLiteral("/tmp/тест/ca.pem");
    }

    void caFileTravelsFromTheConnectionToTheRecord()
    {
        QFETCH(QString, caFile);
        FakeTransportLibrary fake;
        TransportLibrary library(FakeTransportLibrary::table());
        ConnectionConfiguration connection;
        connection.host = QStringLiteral("localhost");
        connection.caFile = caFile;
        // Takes the configuration from a real Connection rather than filling it in by hand, so a
        // caFile lost in that conversion would show up here too.
        const NativeTransportConfig config = Connection(connection, {}, {}, {}, {}).nativeConfig();
        // A transport can be created without a port; the record is filled all the same, and
        // nothing is polled here.
        QVERIFY(SorvoTransportNative::create(library, config, nullptr));
        const FakeTransport *seen = fake.last();
        QCOMPARE(seen->extraCaFileNull, caFile.isEmpty());
        QCOMPARE(seen->extraCaFile, caFile.toUtf8());
        QCOMPARE(readAt<uint32_t>(seen->rawRecord, 80), uint32_t(caFile.toUtf8().size()));
        QVERIFY(seen->textsTerminated);
    }

    void loopbackSettingsReachTheRecord()
    {
        FakeTransportLibrary fake;
        TransportLibrary library(FakeTransportLibrary::table());
        NativeTransportConfig config;
        config.host = QStringLiteral("localhost");
        config.port = 5280;
        config.plainWs = true;
        // Left alone, this text is absent and travels as a null pointer, as the record test shows.
        // Assigning even an empty string makes it present.
        config.thirdText = QString();
        QVERIFY(SorvoTransportNative::create(library, config, nullptr));
        QCOMPARE(fake.last()->port, quint16(5280));
        QCOMPARE(fake.last()->flag, 1);
        // The server name was not set, so it stays null; the binding does not fill it in from the
        // host.
        QVERIFY(fake.last()->serverNameNull);
        QVERIFY2(!fake.last()->thirdTextNull, "an empty text is not an absent one");
    }

    // Each port numbers its own instances from 1, and an event is stale once its port has handed
    // out a higher number. Here a is outdated by b, while c has a port to itself.
    void generationsCountPerPort()
    {
        FakeTransportLibrary fake;
        TransportLibrary library(FakeTransportLibrary::table());
        NativeEventPort first;
        NativeEventPort second;
        auto a = SorvoTransportNative::create(library, standardConfig(), &first);
        auto b = SorvoTransportNative::create(library, standardConfig(), &first);
        auto c = SorvoTransportNative::create(library, standardConfig(), &second);
        QCOMPARE(a->generation(), 1);
        QCOMPARE(b->generation(), 2);
        QCOMPARE(c->generation(), 1);
        QCOMPARE(first.latestGeneration(), 2);
        QVERIFY(first.isStaleEvent({NativeEventKind::state, 2, {}, a->generation()}));
        QVERIFY(!first.isStaleEvent({NativeEventKind::state, 2, {}, b->generation()}));
        QVERIFY2(!second.isStaleEvent({NativeEventKind::state, 2, {}, c->generation()}),
                 "a second client's instance does not make the first one's events stale");

        // A refused creation must not use up a number: otherwise the events of b, still the newest
        // instance on this port, would be treated as stale.
        fake.refuseCreate = true;
        QVERIFY(!SorvoTransportNative::create(library, standardConfig(), &first));
        QCOMPARE(first.latestGeneration(), 2);
    }

    void withoutHandleNothingReachesTheLibrary()
    {
        FakeTransportLibrary fake;
        TransportLibrary library(FakeTransportLibrary::table());
        // Runs through the teardown order: disconnect() leaves the handle usable, so the last
        // error can still be read, and destroy() gives it up.
        auto native = SorvoTransportNative::create(library, standardConfig(), nullptr);
        native->disconnect();
        QVERIFY2(native->hasHandle(), "disconnect keeps the handle");
        fake.last()->lastError = {QByteArray("closed by peer"), std::nullopt};
        QCOMPARE(native->lastError(), QStringLiteral("closed by peer"));
        native->destroy();
        QCOMPARE(fake.last()->destroyCalls, 1);
        QVERIFY(!native->hasHandle());

        // From here on the binding answers by itself: -1 for operations and an empty string for
        // texts. Passing on the old handle would show up in callsAfterDestroy.
        QCOMPARE(native->connect(), -1);
        QCOMPARE(native->send("<presence/>"), -1);
        QCOMPARE(native->lastError(), QString());
        QCOMPARE(native->resolvedHost(), QString());
        native->disconnect();
        native->destroy();
        native->startPolling();
        QVERIFY(!native->isPolling());
        // Both counters stay at 1 although each function was called twice, so repeating the
        // teardown is harmless.
        QCOMPARE(fake.last()->destroyCalls, 1);
        QCOMPARE(fake.last()->disconnectCalls, 1);
        QCOMPARE(fake.last()->callsAfterDestroy, 0);
    }

    // 7 and -3 differ from both 0 and the binding's own -1, so a status reduced to success or
    // failure would be noticed.
    void statusesPassThroughUnchanged()
    {
        FakeTransportLibrary fake;
        TransportLibrary library(FakeTransportLibrary::table());
        auto native = SorvoTransportNative::create(library, standardConfig(), nullptr);
        fake.last()->connectStatus = 7;
        fake.last()->sendStatus = -3;
        QCOMPARE(native->connect(), 7);
        QCOMPARE(native->send("x"), -3);
    }

    void sendHandsOverExactlyTheBytes()
    {
        FakeTransportLibrary fake;
        TransportLibrary library(FakeTransportLibrary::table());
        auto native = SorvoTransportNative::create(library, standardConfig(), nullptr);
        const QByteArray frame = QStringLiteral("<message><body>привет 👋</body></message>").toUtf8();
        QCOMPARE(native->send(frame), 0);
        // An empty frame is handed over like any other rather than skipped, which is why two
        // entries are expected below.
        QCOMPARE(native->send(QByteArray()), 0);
        QCOMPARE(fake.last()->sent, (QList<QByteArray>{frame, QByteArray()}));
    }

    // A row gives the pointer's bytes and the count the library reports for them; a row without a
    // count expects the whole text.
    void textFetches_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("bytes");
        QTest::addColumn<std::optional<uint32_t>>("count");
        QTest::addColumn<QString>("expected");
        // The pointer decides before the count does: with a null pointer nothing may be read, even
        // though the count says 5.
        QTest::newRow("null pointer") << std::optional<QByteArray>() << std::optional<uint32_t>(5) << QString();
        QTest::newRow("zero count") << std::optional<QByteArray>("host") << std::optional<uint32_t>(0) << QString();
        QTest::newRow("multi-byte, cut by byte count")
            << std::optional<QByteArray>(QStringLiteral("héllo wörld").toUtf8())
            << std::optional<uint32_t>(QStringLiteral("héllo").toUtf8().size()) << QStringLiteral("héllo");
        QTest::newRow("emoji") << std::optional<QByteArray>(QStringLiteral("🛰 relay").toUtf8())
                               << std::optional<uint32_t>() << QStringLiteral("🛰 relay");
    }

    void textFetches()
    {
        QFETCH(std::optional<QByteArray>, bytes);
        QFETCH(std::optional<uint32_t>, count);
        QFETCH(QString, expected);
        FakeTransportLibrary fake;
        TransportLibrary library(FakeTransportLibrary::table());
        auto native = SorvoTransportNative::create(library, standardConfig(), nullptr);
        fake.last()->lastError = {bytes, count};
        fake.last()->resolvedHost = {bytes, count};
        QCOMPARE(native->lastError(), expected);
        QCOMPARE(native->resolvedHost(), expected);
    }

    // Fetched texts are decoded strictly and throw, whereas the pump still reports an error event
    // whose message has bad bytes. A caller of lastError() or resolvedHost() has to expect the
    // exception.
    void textThatIsNotUtf8IsAFormatError()
    {
        FakeTransportLibrary fake;
        TransportLibrary library(FakeTransportLibrary::table());
        auto native = SorvoTransportNative::create(library, standardConfig(), nullptr);
        fake.last()->lastError = {QByteArray("bad \xff\xfe text"), std::nullopt};
        QVERIFY_THROWS_EXCEPTION(NativeTransportException, native->lastError());
        fake.last()->resolvedHost = {QByteArray("\xc3"), std::nullopt}; // truncated sequence
        QVERIFY_THROWS_EXCEPTION(NativeTransportException, native->resolvedHost());
    }

    void destructorReleasesAForgottenHandle()
    {
        FakeTransportLibrary fake;
        TransportLibrary library(FakeTransportLibrary::table());
        // Kept outside the block so the fake can be looked up after the transport is gone. It
        // serves only as a key by then and must not be passed to the library.
        SorvoTransport *handle = nullptr;
        {
            auto native = SorvoTransportNative::create(library, standardConfig(), nullptr);
            handle = native->handle();
        }
        QCOMPARE(FakeTransportLibrary::of(handle)->destroyCalls, 1);
    }

    void testDropReachesTheHook()
    {
        FakeTransportLibrary fake;
        TransportApi api = FakeTransportLibrary::table();
        TransportLibrary library(api);
        auto native = SorvoTransportNative::create(library, standardConfig(), nullptr);
        QVERIFY(native->testDropConnection());
        QCOMPARE(fake.last()->dropCalls, 1);

        // This export is optional: with a null entry a transport is still created, and
        // testDropConnection() returns false instead of calling through the null pointer.
        api.testDropConnection = nullptr;
        TransportLibrary withoutHook(api);
        auto other = SorvoTransportNative::create(withoutHook, standardConfig(), nullptr);
        QVERIFY(!other->testDropConnection());
    }

    // Loading.

    void missingLibraryWarnsOnEverySearch()
    {
        QTemporaryDir empty;
        TransportLibrarySearch search;
        search.applicationDir = empty.path();
        // Together with the empty directory this rules out a copy installed on the machine, which
        // would otherwise make the result depend on the host.
        search.systemDirectories = false;
        TransportLibrary library(search);
        LogCapture log;
        NativeEventPort port;
        // create() triggers the first search and load() the second. Two warnings are expected
        // because a failed search is not remembered, so a library that appears later can still be
        // found.
        QVERIFY(!SorvoTransportNative::create(library, standardConfig(), &port));
        QVERIFY(!library.load());
        const QStringList texts = log.hookTexts();
        QCOMPARE(texts.size(), 2);
        QVERIFY2(texts.first().startsWith(QStringLiteral("warning [native transport] library not found; ")),
                 qPrintable(texts.first()));
        // No generation was handed out, as creation failed before an instance existed.
        QCOMPARE(port.latestGeneration(), 0);
        QVERIFY_THROWS_EXCEPTION(NativeTransportException, library.ensureBindings());
        // Called again to read the message, which the macro above does not expose. That macro has
        // already proved that the call throws, so this block can't pass by skipping the catch.
        try {
            library.ensureBindings();
        } catch (const NativeTransportException &e) {
            QCOMPARE(e.message(), QStringLiteral("Native transport library not available"));
        }
    }

    // What a test's binding loads is decided by how the test builds it, never by a variable of
    // the process: the one the binding once read changes nothing.
    void environmentDoesNotDecideTheLoading_data()
    {
        // Unset and empty are separate rows because the two look alike to code that reads only the
        // value.
        QTest::addColumn<std::optional<QByteArray>>("value");
        QTest::newRow("unset") << std::optional<QByteArray>();
        QTest::newRow("0") << std::optional<QByteArray>("0");
        QTest::newRow("empty") << std::optional<QByteArray>("");
    }

    void environmentDoesNotDecideTheLoading()
    {
        QFETCH(std::optional<QByteArray>, value);
        // Set before the library object is built, so both construction and load() run with the
        // variable in place.
        ScopedEnv test("SORVO_TEST_NATIVE", value);
        TransportLibrarySearch search;
        // The search starts in /bin, but the expected path is in /lib, so the file has to be found
        // through the step to ../lib.
        search.applicationDir = varnel::test::binaryPath(u"/bin");
        search.systemDirectories = false;
        TransportLibrary library(search);
        LogCapture log;
        QVERIFY(library.load());
        QCOMPARE(library.loadedPath(), varnel::test::binaryPath(u"/lib/libsorvo_transport.so"));
        QCOMPARE(log.hookTexts(), QStringList());
    }

    void searchOrder_data()
    {
        QTest::addColumn<QString>("placement");
        QTest::addColumn<bool>("loads");
        QTest::newRow("next to the executable") << "app" << true;
        QTest::newRow("in the executable's ../lib") << "lib" << true;
        // The working directory must not be searched: what gets loaded would then depend on where
        // the program was started.
        QTest::newRow("only in the working directory") << "cwd" << false;
    }

    void searchOrder()
    {
        QFETCH(QString, placement);
        QFETCH(bool, loads);
        const QString built = varnel::test::binaryPath(u"/lib/libsorvo_transport.so");
        QVERIFY(QFile::exists(built));
        QTemporaryDir root;
        QDir base(root.path());
        // All three directories exist in every row, so the rows differ only in where the file
        // lies.
        QVERIFY(base.mkpath(QStringLiteral("app/bin")) && base.mkpath(QStringLiteral("app/lib")) &&
                base.mkpath(QStringLiteral("work")));
        const QString target = placement == QLatin1String("app")   ? base.filePath(QStringLiteral("app/bin"))
                               : placement == QLatin1String("lib") ? base.filePath(QStringLiteral("app/lib"))
                                                                   : base.filePath(QStringLiteral("work"));
        // A distinct file name, so the copy is not the library this process may already hold.
        const QString fileName = QStringLiteral("libsorvo_transport_%1.so").arg(placement);
        QVERIFY(QFile::copy(built, target + QLatin1Char('/') + fileName));

        // The working directory belongs to the whole process, so it is saved here and put back
        // right after load(). The checks come later because a failing one returns at once and
        // would skip the restoring.
        const QString previousDir = QDir::currentPath();
        QDir::setCurrent(base.filePath(QStringLiteral("work")));
        TransportLibrarySearch search;
        search.applicationDir = base.filePath(QStringLiteral("app/bin"));
        search.fileName = fileName;
        TransportLibrary library(search);
        LogCapture log;
        const bool loaded = library.load();
        QDir::setCurrent(previousDir);

        QCOMPARE(loaded, loads);
        if (loads) {
            // Compares canonical directories, since a symlink in the temporary path or a ../lib
            // step may spell the same place differently.
            QCOMPARE(QFileInfo(library.loadedPath()).canonicalPath(), QFileInfo(target).canonicalFilePath());
            const TransportApi &api = library.ensureBindings();
            QVERIFY(api.create && api.getLastError && api.testDropConnection);
        } else {
            QVERIFY(log.hookTexts().join(QLatin1Char('\n')).contains(QStringLiteral("library not found")));
        }
    }

    void missingExportReachesTheCaller()
    {
        TransportLibrarySearch search;
        search.fileName = QStringLiteral("libz.so.1"); // loads, but is not a transport library
        TransportLibrary library(search);
        // Opening succeeds for any loadable library, so a true result from load() does not yet
        // mean the exports exist; that shows only in ensureBindings().
        QVERIFY(library.load());
        try {
            library.ensureBindings();
            QFAIL("a library without the exports was bound");
        } catch (const NativeTransportException &e) {
            // The message names the export that was not found, which tells a wrong library apart
            // from an absent one.
            QCOMPARE(e.message(), QStringLiteral("Native transport export missing: sorvo_transport_create"));
        }
    }
};

QTEST_GUILESS_MAIN(TestTransportBinding)
#include "test_transport_binding.moc"
