// The encryption worker: two accounts talking through their own worker threads, sessions that
// survive pickling, the rules of the session table, and the worker's tear-down.

#include "varnel/e2e/e2e_errors.h"
#include "varnel/e2e/e2e_ffi.h"
#include "varnel/e2e/e2e_key_directory.h"
#include "varnel/e2e/e2e_service.h"
#include "varnel/e2e/e2e_worker.h"

#include "support/wait.h"

#include <QTest>

#include <atomic>
#include <memory>

using namespace varnel::e2e;
using namespace varnel::test;

namespace {

// Each side files its sessions under the other's address and device: Alice's calls pass kBob and
// kBobDevice, Bob's pass kAlice and kAliceDevice. Swapping them in a call would look up a session
// list that was never filled.
const QString kAlice = QStringLiteral("alice@example.org");
const QString kBob = QStringLiteral("bob@example.org");
constexpr qint64 kAliceDevice = 101;
constexpr qint64 kBobDevice = 202;
// In milliseconds, like the clocks and the lastUsed and lastDecryptedAt times it is added to: 3600
// * 1000 = 3,600,000.
constexpr qint64 kHour = 3600 * 1000;

// Blocks the test until the worker is up and hands over its ownership. The pickle key belongs to
// the worker from then on, so a pickle can only be restored by a worker spawned with the same key.
std::unique_ptr<E2eWorker> spawn(const QString &pickleKey)
{
    return await(E2eWorker::spawn(pickleKey));
}

// Takes an rvalue, so the task returned by a worker call can be awaited in the same expression.
// Tasks that were stored in a vector first are lvalues and go straight to await() instead.
template <typename T> T wait(QCoro::Task<T> &&task)
{
    return await(std::move(task));
}

// A service on the test thread with a clock the test moves by hand.
struct Table {
    // The order of the members matters: handler is built with a reference to ffi and a callback
    // that reads now, so both must exist before it and outlive it.
    E2eFfi ffi;
    qint64 now = 1'700'000'000'000;
    // The callback captures this and reads now at each call, so changing now takes effect from the
    // next operation. For the same reason a Table must stay where it was built; a copy's handler
    // would still read the clock of the first one.
    E2eRequestHandler handler{ffi, [this] { return now; }};

    // Session pickles meant for this table must be made with the same key, "table", or
    // restoreSession cannot open them.
    Table() { handler.handle(QStringLiteral("init"), {{QStringLiteral("pickleKey"), QStringLiteral("table")}}); }
    // toMap() turns a reply that is not a map into an empty one. Tests that expect null, a bool, a
    // string or a list therefore call handler.handle() themselves.
    QVariantMap call(const QString &op, const QVariantMap &args = {}) { return handler.handle(op, args).toMap(); }
    QList<E2eSessionRef> sessions(const QString &jid, qint64 device)
    {
        // Reads the live session list, bypassing the request interface, so that handles can be
        // checked. Not usable after "dispose", when service() is null.
        return handler.service()->sessionsFor(jid, device);
    }
};

// A peer account with fresh one-time keys, made straight on the library.
struct Peer {
    // Held by reference, so the E2eFfi must outlive the peer. The tests declare the Table first;
    // locals are destroyed in reverse, and the peer frees its account while the library object
    // still exists. The fields are initialised in declaration order, and keys needs the handle in
    // account.
    E2eFfi &ffi;
    E2eAccountInfo account;
    QList<E2eKeyEntry> keys;
    Peer(E2eFfi &f, int count)
        : ffi(f), account(f.accountNew()), keys(f.accountGenerateOneTimeKeys(account.handle, quint64(count)))
    {
    }
    // The peer owns its account handle. Pass it by reference, as the helpers do: a copy would free
    // the same handle a second time.
    ~Peer() { ffi.accountFree(account.handle); }
};

// Arguments for createOutboundSession towards this peer, always filed under kBob and kBobDevice.
// key is an index into peer.keys and must be below the count the peer was made with; a test that
// opens several sessions gives each its own key.
QVariantMap outboundArgs(const Peer &peer, int key)
{
    return {{QStringLiteral("bareJid"), kBob},
            {QStringLiteral("deviceId"), kBobDevice},
            {QStringLiteral("theirCurve25519"), peer.account.curve25519},
            {QStringLiteral("otk"), peer.keys[key].key}};
}

// Finds out whether a session handle still exists by pickling it and dropping the result. An
// E2eException is read as "freed"; an exception of another type is not caught and fails the test.
bool handleIsLive(E2eFfi &ffi, quint64 handle)
{
    try {
        ffi.sessionPickle(handle, QStringLiteral("probe"));
        return true;
    } catch (const E2eException &) {
        return false;
    }
}

// Pickles of n outbound sessions from a throwaway account, for restore tests.
QStringList sessionPickles(E2eFfi &ffi, const Peer &peer, int n, const QString &pickleKey)
{
    // Takes the peer's one-time keys 0 to n - 1, so the peer needs at least n of them, and a test
    // that opens one more session itself must use a later index. pickleKey has to be the key of
    // the handler that will restore the pickles.
    const E2eAccountInfo account = ffi.accountNew();
    QStringList pickles;
    for (int i = 0; i < n; ++i) {
        const E2eSessionInfo s =
            ffi.accountCreateOutboundSession(account.handle, peer.account.curve25519, peer.keys[i].key);
        pickles.append(ffi.sessionPickle(s.handle, pickleKey));
        // Only the pickle is kept. With the live session freed, the one later restored in the
        // table is the only copy, and the handles a test sees there are the table's own.
        ffi.sessionFree(s.handle);
    }
    ffi.accountFree(account.handle);
    return pickles;
}

} // namespace

// Qt Test runs the private slots in the order of declaration, and a slot ending in _data supplies
// the rows for the slot of the same name. The class has no fields: each test builds its own
// workers or tables, so none depends on what an earlier one left behind.
class TestE2eWorker : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void twoAccountsExchangeMessages();
    void bundleIsSignedByTheDevice();
    void pipelinedRequestsAreServedInOrder();
    void sixthSessionEvictsLeastRecentlyUsed();
    void restoringSevenKeepsTheFiveNewest();
    void sessionInUseIsNeverEvicted_data();
    void sessionInUseIsNeverEvicted();
    void sendSessionChoice();
    void encryptToDevice();
    void decryptInboundWithoutSession();
    void restoreSessionTimes();
    void pickleCarriesTheLastDecryption_data();
    void pickleCarriesTheLastDecryption();
    void operationFailures_data();
    void operationFailures();
    void publishAndReplenish();
    void disposeFreesEverything();
    void stopFreesAccountAndFailsWaitingRequests();
};

// Runs a conversation through its whole life: keys are published, Alice opens a session with one
// of Bob's one-time keys, both sides send, and the state moves into fresh workers that carry on
// with the same session.
void TestE2eWorker::twoAccountsExchangeMessages()
{
    auto alice = spawn(QStringLiteral("alice pickle key"));
    auto bob = spawn(QStringLiteral("bob pickle key"));
    const auto [aliceCurve, aliceEd] = wait(alice->createAccount());
    const auto [bobCurve, bobEd] = wait(bob->createAccount());
    // The pair is ordered curve25519 first, ed25519 second, here as in the replies of
    // createAccount and restoreAccount.
    QCOMPARE(wait(alice->identityKeys()), std::make_pair(aliceCurve, aliceEd));
    const E2eWorkerKeys bobKeys = wait(bob->publishKeys());
    QCOMPARE(bobKeys.oneTimeKeys.size(), 50);
    const QString otk = bobKeys.oneTimeKeys.first().toMap().value(QStringLiteral("key")).toString();

    QVERIFY(!wait(alice->hasSendSession(kBob, kBobDevice)));
    // With no session for Bob's device yet, the call needs the one-time key: it opens the session
    // and encrypts in one step. Later calls pass std::nullopt and rely on the session found in the
    // table.
    const E2eWorkerEncrypted first =
        wait(alice->encryptToDevice(kBob, kBobDevice, bobCurve, otk, QStringLiteral("hi bob")));
    // Type 0 is a pre-key message, which lets a receiver without a session make one; type 1 is a
    // normal message, readable only with the session already in place.
    QCOMPARE(first.type, 0);
    QVERIFY(wait(alice->hasSendSession(kBob, kBobDevice)));
    const auto opened = wait(bob->decryptInbound(kAlice, kAliceDevice, aliceCurve, first.type, first.message));
    QVERIFY(opened);
    QCOMPARE(opened->plaintext, QStringLiteral("hi bob"));
    // Both ends arrive at the same session id. That is why first.sessionId can name the session on
    // Bob's side too, when it is persisted below.
    QCOMPARE(opened->sessionId, first.sessionId);
    QCOMPARE(opened->bareJid, kAlice);
    QCOMPARE(opened->deviceId, kAliceDevice);

    // Both ways, several times; Bob answers on the session Alice opened.
    for (int i = 0; i < 3; ++i) {
        const QString toAlice = QStringLiteral("to alice %1").arg(i);
        const E2eWorkerEncrypted reply =
            wait(bob->encryptToDevice(kAlice, kAliceDevice, aliceCurve, std::nullopt, toAlice));
        QCOMPARE(reply.type, 1);
        QCOMPARE(reply.sessionId, first.sessionId);
        // Alice opens Bob's reply before she sends again. Having heard from him on this session,
        // she no longer needs pre-key messages, so type 1 is expected of her below.
        const auto got = wait(alice->decryptInbound(kBob, kBobDevice, bobCurve, reply.type, reply.message));
        QVERIFY(got);
        QCOMPARE(got->plaintext, toAlice);

        const QString toBob = QStringLiteral("to bob %1").arg(i);
        const E2eWorkerEncrypted sent = wait(alice->encryptToDevice(kBob, kBobDevice, bobCurve, std::nullopt, toBob));
        QCOMPARE(sent.type, 1);
        const auto back = wait(bob->decryptInbound(kAlice, kAliceDevice, aliceCurve, sent.type, sent.message));
        QVERIFY(back);
        QCOMPARE(back->plaintext, toBob);
    }

    // Everything survives pickling into new workers.
    const QString alicePickle = wait(alice->persistAccount());
    const QString aliceSession = wait(alice->persistSession(kBob, kBobDevice, first.sessionId));
    const QString bobPickle = wait(bob->persistAccount());
    const QString bobSession = wait(bob->persistSession(kAlice, kAliceDevice, first.sessionId));
    alice.reset();
    bob.reset();

    // The same pickle keys as the first pair of workers, which is what makes the four pickles
    // readable here.
    auto alice2 = spawn(QStringLiteral("alice pickle key"));
    auto bob2 = spawn(QStringLiteral("bob pickle key"));
    QCOMPARE(wait(alice2->restoreAccount(alicePickle)), std::make_pair(aliceCurve, aliceEd));
    QCOMPARE(wait(bob2->restoreAccount(bobPickle)), std::make_pair(bobCurve, bobEd));
    const E2eWorkerSession restored =
        wait(alice2->restoreSession(kBob, kBobDevice, aliceSession, std::nullopt, std::nullopt));
    QCOMPARE(restored.sessionId, first.sessionId);
    wait(bob2->restoreSession(kAlice, kAliceDevice, bobSession, std::nullopt, std::nullopt));

    // No one-time key is passed, so this can only succeed on the restored session; the id check
    // confirms that it did not open another.
    const E2eWorkerEncrypted after =
        wait(alice2->encryptToDevice(kBob, kBobDevice, bobCurve, std::nullopt, QStringLiteral("after restore")));
    QCOMPARE(after.sessionId, first.sessionId);
    const auto afterOpened = wait(bob2->decryptInbound(kAlice, kAliceDevice, aliceCurve, after.type, after.message));
    QVERIFY(afterOpened);
    QCOMPARE(afterOpened->plaintext, QStringLiteral("after restore"));
    const E2eWorkerEncrypted back =
        wait(bob2->encryptToDevice(kAlice, kAliceDevice, aliceCurve, std::nullopt, QStringLiteral("and back")));
    const auto backOpened = wait(alice2->decryptInbound(kBob, kBobDevice, bobCurve, back.type, back.message));
    QVERIFY(backOpened);
    QCOMPARE(backOpened->plaintext, QStringLiteral("and back"));

    // A pickle key that differs restores nothing.
    auto stranger = spawn(QStringLiteral("another key"));
    // A failure inside the worker reaches the awaiting test as E2eWorkerException. The tests that
    // call the handler directly see the E2eError types instead.
    QVERIFY_THROWS_EXCEPTION(E2eWorkerException, wait(stranger->restoreAccount(alicePickle)));
}

// A bundle carries two signatures by the device's ed25519 key: one over the fallback key alone and
// one over the canonical text of the bundle. Both are checked with the key that createAccount
// returned, not merely the one the bundle states.
void TestE2eWorker::bundleIsSignedByTheDevice()
{
    auto device = spawn(QStringLiteral("bundle key"));
    const auto [curve, ed] = wait(device->createAccount());
    const E2eWorkerKeys keys = wait(device->publishKeys());
    const QVariantMap b = keys.bundle;
    // Filled by position, and all six values are strings, so a swapped pair would compile without
    // complaint. The order must follow the fields of E2eBundle.
    E2eBundle bundle{b.value("curve25519").toString(),        b.value("ed25519").toString(),
                     b.value("fallbackKeyId").toString(),     b.value("fallbackKey").toString(),
                     b.value("fallbackSignature").toString(), b.value("signature").toString()};
    QCOMPARE(bundle.curve25519, curve);
    QCOMPARE(bundle.ed25519, ed);
    QVERIFY(!bundle.fallbackKeyId.isEmpty());
    QVERIFY(wait(device->verify(ed, bundle.fallbackKey, bundle.fallbackSignature)));
    QVERIFY(wait(device->verify(ed, bundle.canonical(), bundle.signature)));
    // Changes one field and keeps the old signature. The check must now fail, which shows that the
    // fallback key id is part of the signed text.
    E2eBundle tampered = bundle;
    tampered.fallbackKeyId = QStringLiteral("AAAAAA");
    QVERIFY(!wait(device->verify(ed, tampered.canonical(), bundle.signature)));
    // The first line names the format and is signed with the rest, so changing it changes the text
    // that existing signatures were made over.
    QVERIFY(bundle.canonical().startsWith(QStringLiteral("varnel-e2e-bundle-v1\n")));
}

void TestE2eWorker::pipelinedRequestsAreServedInOrder()
{
    auto alice = spawn(QStringLiteral("a"));
    auto bob = spawn(QStringLiteral("b"));
    const auto [aliceCurve, aliceEd] = wait(alice->createAccount());
    const auto [bobCurve, bobEd] = wait(bob->createAccount());
    const QString otk = wait(bob->publishKeys()).oneTimeKeys.first().toMap().value("key").toString();
    // The session is opened beforehand, so none of the twenty requests below needs a one-time key
    // and they all use the same session.
    wait(alice->createOutboundSession(kBob, kBobDevice, bobCurve, otk));

    // Twenty requests in flight at once; each reply reaches its own request.
    std::vector<QCoro::Task<E2eWorkerEncrypted>> inFlight;
    for (int i = 0; i < 20; ++i)
        inFlight.push_back(
            alice->encryptToDevice(kBob, kBobDevice, bobCurve, std::nullopt, QStringLiteral("m%1").arg(i)));
    std::vector<E2eWorkerEncrypted> sent;
    for (auto &task : inFlight)
        sent.push_back(await(task));
    // Reply i must decrypt to "m" followed by i, so a reply handed to the wrong request would show
    // up as the wrong text. Bob has no session at i = 0; the first message makes it and the later
    // ones find it.
    for (int i = 0; i < 20; ++i) {
        const auto got = wait(bob->decryptInbound(kAlice, kAliceDevice, aliceCurve, sent[std::size_t(i)].type,
                                                  sent[std::size_t(i)].message));
        QVERIFY(got);
        QCOMPARE(got->plaintext, QStringLiteral("m%1").arg(i));
    }
}

void TestE2eWorker::sixthSessionEvictsLeastRecentlyUsed()
{
    Table table;
    table.call(QStringLiteral("createAccount"));
    Peer bob(table.ffi, 6);
    QList<quint64> handles;
    for (int i = 0; i < 6; ++i) {
        // Gives each session its own time of use, from 1 second after the start for the first to 6
        // seconds for the sixth, so there is exactly one least recently used.
        table.now += 1000;
        table.call(QStringLiteral("createOutboundSession"), outboundArgs(bob, i));
        // A new session goes to the end of the list, so last() is the one just made. The handle is
        // noted now because the first session will be gone from the list after the sixth.
        handles.append(table.sessions(kBob, kBobDevice).last().handle);
    }
    const QList<E2eSessionRef> kept = table.sessions(kBob, kBobDevice);
    QCOMPARE(kept.size(), 5);
    // Of handles 0 to 5, number 0 was evicted and 1 is now the oldest.
    QCOMPARE(kept.first().handle, handles[1]);
    // Leaving the list is not enough: eviction must also free the session in the library, or its
    // handle would leak.
    QVERIFY(!handleIsLive(table.ffi, handles[0]));
    QVERIFY(handleIsLive(table.ffi, handles[5]));
}

void TestE2eWorker::restoringSevenKeepsTheFiveNewest()
{
    Table table;
    table.call(QStringLiteral("createAccount"));
    Peer bob(table.ffi, 7);
    const QStringList pickles = sessionPickles(table.ffi, bob, 7, QStringLiteral("table"));
    QStringList ids;
    // The clock stands still and the stored lastUsed alone sets the age: session 0 at now, session
    // 6 at six hours later. Restoring number 5 pushes out number 0, and number 6 pushes out number
    // 1.
    for (int i = 0; i < 7; ++i) {
        const QVariantMap reply =
            table.call(QStringLiteral("restoreSession"), {{QStringLiteral("bareJid"), kBob},
                                                          {QStringLiteral("deviceId"), kBobDevice},
                                                          {QStringLiteral("pickle"), pickles[i]},
                                                          {QStringLiteral("lastUsed"), table.now + i * kHour}});
        ids.append(reply.value(QStringLiteral("sessionId")).toString());
    }
    QStringList kept;
    for (const E2eSessionRef &ref : table.sessions(kBob, kBobDevice))
        kept.append(ref.sessionId);
    // mid(2) leaves ids 2 to 6. The comparison covers the order as well as the members.
    QCOMPARE(kept, ids.mid(2));
}

void TestE2eWorker::sessionInUseIsNeverEvicted_data()
{
    // An offset from the table's clock. With two hours, the new session, used at now, is older
    // than the five others; with 0, all six have the same time and age alone cannot decide.
    QTest::addColumn<qint64>("othersUsedAt");
    QTest::newRow("other sessions used later (clock moved back)") << qint64(2 * kHour);
    QTest::newRow("other sessions used in the same millisecond") << qint64(0);
}

void TestE2eWorker::sessionInUseIsNeverEvicted()
{
    QFETCH(qint64, othersUsedAt);
    Table table;
    table.call(QStringLiteral("createAccount"));
    Peer bob(table.ffi, 6);
    // Five pickles fill the table exactly to its limit and use up keys 0 to 4. Key 5 is left for
    // the session that forces an eviction.
    const QStringList pickles = sessionPickles(table.ffi, bob, 5, QStringLiteral("table"));
    for (const QString &pickle : pickles) {
        table.call(QStringLiteral("restoreSession"), {{QStringLiteral("bareJid"), kBob},
                                                      {QStringLiteral("deviceId"), kBobDevice},
                                                      {QStringLiteral("pickle"), pickle},
                                                      {QStringLiteral("lastUsed"), table.now + othersUsedAt}});
    }
    // The new session is the oldest (or ties the others, and is added last): the plain rule
    // would free it before the caller could use it.
    const QVariantMap made = table.call(QStringLiteral("createOutboundSession"), outboundArgs(bob, 5));
    const QString id = made.value(QStringLiteral("sessionId")).toString();
    const QList<E2eSessionRef> kept = table.sessions(kBob, kBobDevice);
    QCOMPARE(kept.size(), 5);
    QVERIFY(std::any_of(kept.begin(), kept.end(), [&](const E2eSessionRef &r) { return r.sessionId == id; }));
    // Being listed does not prove the session usable. Pickling it through persistSession does,
    // since that fails for a session that has been freed.
    const QVariant pickle =
        table.handler.handle(QStringLiteral("persistSession"), {{QStringLiteral("bareJid"), kBob},
                                                                {QStringLiteral("deviceId"), kBobDevice},
                                                                {QStringLiteral("sessionId"), id}});
    QVERIFY(!pickle.toString().isEmpty());
}

void TestE2eWorker::sendSessionChoice()
{
    Table table;
    table.call(QStringLiteral("createAccount"));
    Peer bob(table.ffi, 4);
    const QStringList pickles = sessionPickles(table.ffi, bob, 4, QStringLiteral("table"));
    // An invalid QVariant for lastDecryptedAt stands for a session that never decrypted anything.
    // The jid decides where the session is filed, so pickles made with Bob's keys can serve for
    // Carol too.
    auto restore = [&](const QString &jid, const QString &pickle, QVariant lastUsed, QVariant lastDecryptedAt) {
        return table
            .call(QStringLiteral("restoreSession"), {{QStringLiteral("bareJid"), jid},
                                                     {QStringLiteral("deviceId"), kBobDevice},
                                                     {QStringLiteral("pickle"), pickle},
                                                     {QStringLiteral("lastUsed"), lastUsed},
                                                     {QStringLiteral("lastDecryptedAt"), lastDecryptedAt}})
            .value(QStringLiteral("sessionId"))
            .toString();
    };
    // A decrypted yesterday and used now; B never decrypted but used later: A is picked.
    const QString a = restore(kBob, pickles[0], table.now, table.now - 24 * kHour);
    restore(kBob, pickles[1], table.now + kHour, QVariant());
    // A last decrypted 24 hours before now, while B was used an hour after now. Having decrypted
    // at all outweighs the later use, since it shows that the other side holds the session too.
    QCOMPARE(table.handler.service()->pickSendSession(kBob, kBobDevice)->sessionId, a);

    // Two never-decrypted sessions: the one used last.
    const QString carol = QStringLiteral("carol@example.org");
    restore(carol, pickles[2], table.now, QVariant());
    // One millisecond is enough to decide between two sessions that never decrypted.
    const QString later = restore(carol, pickles[3], table.now + 1, QVariant());
    QCOMPARE(table.handler.service()->pickSendSession(carol, kBobDevice)->sessionId, later);
    QVERIFY(table.handler
                .handle(QStringLiteral("hasSendSession"),
                        {{QStringLiteral("bareJid"), carol}, {QStringLiteral("deviceId"), kBobDevice}})
                .toBool());
    // Sessions belong to an address and a device together: Carol's other device has none, although
    // her first has two.
    QVERIFY(!table.handler
                 .handle(QStringLiteral("hasSendSession"),
                         {{QStringLiteral("bareJid"), carol}, {QStringLiteral("deviceId"), 1}})
                 .toBool());
}

void TestE2eWorker::encryptToDevice()
{
    Table table;
    table.call(QStringLiteral("createAccount"));
    Peer bob(table.ffi, 2);
    // Starts without "otk"; the same map is sent three times, with only that entry changing.
    QVariantMap args{{QStringLiteral("bareJid"), kBob},
                     {QStringLiteral("deviceId"), kBobDevice},
                     {QStringLiteral("theirCurve25519"), bob.account.curve25519},
                     {QStringLiteral("plaintext"), QStringLiteral("x")}};
    // The failure must name the peer as address/device, since that is all a caller gets to tell
    // which recipient could not be reached.
    try {
        table.handler.handle(QStringLiteral("encryptToDevice"), args);
        QFAIL("no session and no one-time key must fail");
    } catch (const E2eError &e) {
        QCOMPARE(e.message(), QStringLiteral("no session and no OTK for bob@example.org/202"));
    }
    args.insert(QStringLiteral("otk"), bob.keys[0].key);
    const QVariantMap first = table.call(QStringLiteral("encryptToDevice"), args);
    QCOMPARE(first.value(QStringLiteral("type")).toInt(), 0);
    // With a session in place the one-time key is not looked at, even a malformed one.
    args.insert(QStringLiteral("otk"), QStringLiteral("not a key"));
    const QVariantMap second = table.call(QStringLiteral("encryptToDevice"), args);
    // The same session id and a list of one show that the second call reused the session and
    // opened nothing new.
    QCOMPARE(second.value(QStringLiteral("sessionId")), first.value(QStringLiteral("sessionId")));
    QCOMPARE(table.sessions(kBob, kBobDevice).size(), 1);
}

// Two tables stand for two devices, and the test carries the message between them by hand. This
// lets it hand Bob the message under a wrong type first.
void TestE2eWorker::decryptInboundWithoutSession()
{
    Table alice;
    alice.call(QStringLiteral("createAccount"));
    Table bob;
    const QVariantMap bobKeys = bob.call(QStringLiteral("createAccount"));
    const QVariantMap published = bob.call(QStringLiteral("publishKeys"), {{QStringLiteral("oneTimeKeys"), 1}});
    const QString otk = published.value(QStringLiteral("oneTimeKeys")).toList().first().toMap().value("key").toString();
    const QString aliceCurve = alice.handler.service()->identityKeys().first;

    const QVariantMap sent =
        alice.call(QStringLiteral("encryptToDevice"), {{QStringLiteral("bareJid"), kBob},
                                                       {QStringLiteral("deviceId"), kBobDevice},
                                                       {QStringLiteral("theirCurve25519"), bobKeys.value("curve25519")},
                                                       {QStringLiteral("otk"), otk},
                                                       {QStringLiteral("plaintext"), QStringLiteral("pre-key")}});
    // The type is 1 on purpose, although Alice's message is a pre-key message.
    QVariantMap args{{QStringLiteral("bareJid"), kAlice},
                     {QStringLiteral("deviceId"), kAliceDevice},
                     {QStringLiteral("theirCurve25519"), aliceCurve},
                     {QStringLiteral("type"), 1},
                     {QStringLiteral("message"), sent.value(QStringLiteral("message"))}};
    // Taken as a normal message, nothing can decrypt it and no session is made.
    QVERIFY(bob.handler.handle(QStringLiteral("decryptInbound"), args).isNull());
    QVERIFY(bob.sessions(kAlice, kAliceDevice).isEmpty());
    // As the pre-key message it is, it makes the session.
    args.insert(QStringLiteral("type"), 0);
    // This also shows that the failed attempt did no harm: the one-time key was not used up, and
    // the same message still opens.
    const QVariantMap opened = bob.call(QStringLiteral("decryptInbound"), args);
    QCOMPARE(opened.value(QStringLiteral("plaintext")).toString(), QStringLiteral("pre-key"));
    QCOMPARE(bob.sessions(kAlice, kAliceDevice).size(), 1);
    // Bob's clock has not moved, so the time of the decryption is exactly bob.now.
    QCOMPARE(bob.sessions(kAlice, kAliceDevice).first().lastDecryptedAt, std::optional<qint64>(bob.now));
    // Garbage as a pre-key message answers null as well.
    args.insert(QStringLiteral("message"), QStringLiteral("AAAA"));
    QVERIFY(bob.handler.handle(QStringLiteral("decryptInbound"), args).isNull());
}

void TestE2eWorker::restoreSessionTimes()
{
    Table table;
    table.call(QStringLiteral("createAccount"));
    Peer bob(table.ffi, 2);
    const QStringList pickles = sessionPickles(table.ffi, bob, 2, QStringLiteral("table"));
    table.call(QStringLiteral("restoreSession"), {{QStringLiteral("bareJid"), kBob},
                                                  {QStringLiteral("deviceId"), kBobDevice},
                                                  {QStringLiteral("pickle"), pickles[0]}});
    // Without a stored lastUsed the session is stamped with the current time. A missing
    // lastDecryptedAt stays empty instead: inventing one would make the session look proven and
    // favour it when a send session is chosen.
    const E2eSessionRef stamped = table.sessions(kBob, kBobDevice).first();
    QCOMPARE(stamped.lastUsed, table.now);
    QVERIFY(!stamped.lastDecryptedAt);
    try {
        table.call(QStringLiteral("restoreSession"), {{QStringLiteral("bareJid"), kBob},
                                                      {QStringLiteral("deviceId"), kBobDevice},
                                                      {QStringLiteral("pickle"), pickles[1]},
                                                      {QStringLiteral("lastUsed"), qint64(9e15)}});
        // 9e15 milliseconds lies about 285,000 years after 1970. The value is below 2^53, so the
        // conversion from double to qint64 is exact. Only E2eFormatError is accepted; any other
        // exception fails the test.
        QFAIL("a time outside the date range must fail");
    } catch (const E2eFormatError &) {
    }
}

// A session's pickle comes back with its last decryption, which the store keeps beside it and
// the choice of the send session after a restore depends on; a session that never decrypted has
// none. Whichever operation pickles the session, the time is that of the decryption, not of the
// operation.
void TestE2eWorker::pickleCarriesTheLastDecryption_data()
{
    QTest::addColumn<QString>("road");
    QTest::newRow("sent on, several messages") << "encryptMany";
    QTest::newRow("sent on, one message") << "encryptToDevice";
    QTest::newRow("pickled alone") << "pickleSession";
}

void TestE2eWorker::pickleCarriesTheLastDecryption()
{
    QFETCH(QString, road);
    // The worker threads read the clock while the test thread sets it, hence the atomic. Each copy
    // of the callback shares ownership, so the value lives as long as the last worker that may
    // read it.
    auto now = std::make_shared<std::atomic<qint64>>(1'700'000'000'000);
    E2eWorkerOptions options;
    options.clock = [now] { return now->load(); };
    auto alice = await(E2eWorker::spawn(QStringLiteral("alice pickle key"), options));
    auto bob = await(E2eWorker::spawn(QStringLiteral("bob pickle key"), options));
    const QString aliceCurve = wait(alice->createAccount()).first;
    const QString bobCurve = wait(bob->createAccount()).first;
    const E2eWorkerKeys bobKeys = wait(bob->publishKeys());
    const QString otk = bobKeys.oneTimeKeys.first().toMap().value(QStringLiteral("key")).toString();

    const E2eWorkerEncryptedMany first =
        wait(alice->encryptManyToDevice(kBob, kBobDevice, bobCurve, otk, {QStringLiteral("hi bob")}));
    // Pickle versions count from 1, the first time the session is pickled. Alice has only sent so
    // far, so there is no decryption time.
    QCOMPARE(first.session.version, 1);
    QVERIFY(!first.session.lastDecryptedAt);

    const qint64 decryptedAt = now->load() + kHour;
    now->store(decryptedAt);
    // Each entry in messages holds the text first and the type second, while decryptInbound wants
    // the type before the text. The final true asks for the session's pickle along with the
    // plaintext.
    const auto opened = wait(bob->decryptInbound(kAlice, kAliceDevice, aliceCurve, first.messages.first().second,
                                                 first.messages.first().first, true));
    QVERIFY(opened);
    QCOMPARE(opened->session.lastDecryptedAt, std::optional<qint64>(decryptedAt));

    // The clock moves on before the second pickling, to keep the two times apart. From a start of
    // 1'700'000'000'000 the decryption falls at 1'700'003'600'000 and the pickling at
    // 1'700'007'200'000; the pickle must carry the former.
    now->store(decryptedAt + kHour);
    E2eWorkerPickle pickled;
    if (road == "encryptMany") {
        pickled = wait(bob->encryptManyToDevice(kAlice, kAliceDevice, aliceCurve, std::nullopt,
                                                {QStringLiteral("one"), QStringLiteral("two")}))
                      .session;
    } else if (road == "encryptToDevice") {
        pickled =
            wait(bob->encryptToDevice(kAlice, kAliceDevice, aliceCurve, std::nullopt, QStringLiteral("one"), true))
                .session;
    } else {
        pickled = wait(bob->pickleSession(kAlice, kAliceDevice, opened->sessionId));
    }
    // One pickling raises the version by one, whichever way was taken; encryptMany sends two
    // messages here but pickles the session once.
    QCOMPARE(pickled.version, opened->session.version + 1);
    QCOMPARE(pickled.lastDecryptedAt, std::optional<qint64>(decryptedAt));
}

void TestE2eWorker::operationFailures_data()
{
    QTest::addColumn<bool>("init");
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("error");
    // verify works on nothing but its arguments, yet it is refused before init just like the
    // operations that need an account.
    QTest::newRow("verify before init") << false << "verify"
                                        << "E2E: worker not initialised (op verify)";
    QTest::newRow("account op before init") << false << "createAccount"
                                            << "E2E: worker not initialised (op createAccount)";
    QTest::newRow("unknown op") << true << "frobnicate"
                                << "unknown E2E op: frobnicate";
    // init alone makes no account, so signing gets past the initialisation check and fails at the
    // next one.
    QTest::newRow("sign without account") << true << "sign"
                                          << "E2E: no account";
    QTest::newRow("persistSession of an unknown session") << true << "persistSession"
                                                          << "unknown session bob@example.org/202/nope";
}

void TestE2eWorker::operationFailures()
{
    QFETCH(bool, init);
    QFETCH(QString, op);
    QFETCH(QString, error);
    E2eFfi ffi;
    E2eRequestHandler handler(ffi);
    if (init)
        handler.handle(QStringLiteral("init"), {{QStringLiteral("pickleKey"), QStringLiteral("k")}});
    // One map with the fields the listed operations may read, so that a row fails for the state it
    // is about and not for a missing argument.
    const QVariantMap args{
        {QStringLiteral("ed25519"), QStringLiteral("a")},   {QStringLiteral("message"), QStringLiteral("b")},
        {QStringLiteral("signature"), QStringLiteral("c")}, {QStringLiteral("bareJid"), kBob},
        {QStringLiteral("deviceId"), kBobDevice},           {QStringLiteral("sessionId"), QStringLiteral("nope")}};
    try {
        handler.handle(op, args);
        QFAIL("the operation must fail");
    } catch (const E2eError &e) {
        QCOMPARE(e.toString(), error);
    }
}

void TestE2eWorker::publishAndReplenish()
{
    Table table;
    table.call(QStringLiteral("createAccount"));
    // No count is given, so the default of 50 one-time keys applies.
    const QVariantMap defaults = table.call(QStringLiteral("publishKeys"));
    QCOMPARE(defaults.value(QStringLiteral("oneTimeKeys")).toList().size(), 50);
    const QVariantMap bundle = defaults.value(QStringLiteral("bundle")).toMap();
    // The same six fields from which the bundle test fills an E2eBundle.
    QCOMPARE(bundle.keys().size(), 6);
    // Published keys are no longer reported, so a target of 50 makes 50 more; a target of 0 none.
    QCOMPARE(table.handler.handle(QStringLiteral("replenishOneTimeKeys"), {}).toList().size(), 50);
    QCOMPARE(
        table.handler.handle(QStringLiteral("replenishOneTimeKeys"), {{QStringLiteral("target"), 0}}).toList().size(),
        0);
}

void TestE2eWorker::disposeFreesEverything()
{
    Table table;
    table.call(QStringLiteral("createAccount"));
    Peer bob(table.ffi, 2);
    table.call(QStringLiteral("createOutboundSession"), outboundArgs(bob, 0));
    // The handle has to be read before the dispose, because the service that lists it is gone
    // afterwards.
    const quint64 session = table.sessions(kBob, kBobDevice).first().handle;
    QVERIFY(handleIsLive(table.ffi, session));
    // Frees what the handler owns. The peer's account was made directly on the library and is left
    // to the peer's destructor.
    QVERIFY(table.handler.handle(QStringLiteral("dispose"), {}).isNull());
    QVERIFY(!handleIsLive(table.ffi, session));
    QVERIFY(!table.handler.service());
    QVERIFY_THROWS_EXCEPTION(E2eStateError, table.handler.handle(QStringLiteral("identityKeys"), {}));
}

void TestE2eWorker::stopFreesAccountAndFailsWaitingRequests()
{
    E2eFfi ffi;
    const QString key = QStringLiteral("stop");
    // Handles are numbered in order across the process: the worker's account is the next one.
    const quint64 before = ffi.accountNew().handle;
    ffi.accountFree(before);
    auto worker = spawn(key);
    wait(worker->createAccount());
    const quint64 account = before + 1;
    // Proves the guess while the worker still runs. Without it, the failure expected after the
    // stop could just as well come from a number that was never in use.
    QVERIFY(!ffi.accountPickle(account, key).isEmpty());

    // A burst of requests; stop while they wait.
    std::vector<QCoro::Task<QString>> waiting;
    for (int i = 0; i < 50; ++i)
        waiting.push_back(worker->sign(QStringLiteral("m%1").arg(i)));
    // Called without awaiting the burst, so some requests may have been served and others still be
    // queued.
    worker->stop();
    QVERIFY(!worker->isReady());
    int stopped = 0;
    // Each task must finish, either with its signature or with exactly this error; one that was
    // simply dropped would leave await() waiting.
    for (auto &task : waiting) {
        try {
            await(task);
        } catch (const E2eWorkerException &e) {
            QCOMPARE(e.message(), QStringLiteral("E2E worker stopped"));
            ++stopped;
        }
    }
    // How many were stopped depends on how far the worker thread got, from none to all 50, so the
    // count is not checked.
    Q_UNUSED(stopped);
    // The account that could be pickled above is gone, so the stop freed the worker's library
    // state as well as ending its requests.
    QVERIFY_THROWS_EXCEPTION(E2eException, ffi.accountPickle(account, key));
    // A request made after the stop fails in the same way as one caught by it, and does not wait
    // for a thread that has ended.
    QVERIFY_THROWS_EXCEPTION(E2eWorkerException, wait(worker->identityKeys()));
}

// Provides a QCoreApplication, so the test needs no display. The generated .moc is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestE2eWorker)
#include "test_e2e_worker.moc"
