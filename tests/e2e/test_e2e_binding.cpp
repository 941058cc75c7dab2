// The binding of libvarnel_e2e: reply envelopes, data shapes, where the library is loaded from,
// an incomplete library, and the native library's own guarantees seen through the binding.

#include "support/test_paths.h"
#include "varnel/e2e/e2e_errors.h"
#include "varnel/e2e/e2e_ffi.h"

#include "ct_base64.h"

#include <olm/olm.h>

#include <QTest>

#include <cstdlib>
#include <cstring>

using namespace varnel::e2e;

namespace {

// Counts calls of releaseReply. Tests that check it set it to 0 first, so the number belongs to
// the current row or test.
int g_released = 0;

// Handed to decodeReply as the function that gives a reply back. It frees with std::free, which
// matches the malloc in reply(), and the count exposes a reply that is leaked (too few) or freed
// twice (too many).
void releaseReply(char *reply)
{
    ++g_released;
    std::free(reply);
}

// Builds a heap copy because decodeReply takes ownership of the reply through releaseReply. A
// pointer into a QByteArray or a literal could not be passed to std::free.
char *reply(const QByteArray &bytes)
{
    // The extra byte is the terminator. QByteArray keeps a zero after its last byte, so copying
    // size + 1 bytes stays within its buffer and yields a C string.
    char *out = static_cast<char *>(std::malloc(std::size_t(bytes.size()) + 1));
    std::memcpy(out, bytes.constData(), std::size_t(bytes.size()) + 1);
    return out;
}

// Adds (S + L) to the S half of an Ed25519 signature: the same signature in another encoding,
// which strict verification refuses.
QByteArray malleate(const QByteArray &signature)
{
    static const quint8 order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                     0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
    QByteArray out = signature;
    // Adds byte by byte from the lowest index up, so index 0 is the least significant. A byte 0x20
    // plus 0xed gives 0x10d: 0x0d is stored and 1 is carried into the next byte.
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        // The cast to quint8 matters where char is signed: a byte such as 0xf0 would otherwise
        // enter the sum as a negative number. S starts at byte 32, so the signature must be 64
        // bytes long, which the caller checks beforehand.
        const unsigned sum = quint8(out[32 + i]) + order[i] + carry;
        out[32 + i] = char(sum & 0xFF);
        carry = sum >> 8;
    }
    // No carry is lost after the last byte. In a valid signature S is below L, so the top byte of
    // the sum is at most 0x10 + 0x10 + 1.
    return out;
}

// Gives the form without "=" in which the library's keys arrive: 32 bytes become 43 characters
// instead of 44.
QString unpadded(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::OmitTrailingEquals));
}

} // namespace

// Qt Test runs the private slots in the order declared. A slot ending in _data is not a test
// itself but fills the table for the slot of the same name, which then runs once per row. The
// tests keep no members: those that need a binding create it themselves, and the reply counter is
// the one piece of shared state.
class TestE2eBinding : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void replyEnvelope_data();
    void replyEnvelope();
    void nullReply();
    void keyListData_data();
    void keyListData();
    void boolData_data();
    void boolData();
    void testBindingLoadsOnlyWhereItIsTold();
    void libraryNameIsNeverAPath();
    void missingExportFailsEveryOperation();
    void accountsSessionsAndPickles();
    void libraryErrorsBecomeExceptions();
    void malleableSignatureRefused();
    void peerKeysCheckedBeforeOlm_data();
    void peerKeysCheckedBeforeOlm();
    void libraryBase64_data();
    void libraryBase64();
};

// An empty error column means that decoding must succeed. In rows with an error the data column is
// not compared. Just the JSON value true counts as success; a string or a number in "ok" takes the
// failure path even when data is present.
void TestE2eBinding::replyEnvelope_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("error");
    QTest::newRow("success with data") << QByteArray(R"({"ok":true,"data":"abc"})") << "abc"
                                       << "";
    QTest::newRow("success without data is empty text") << QByteArray(R"({"ok":true})") << ""
                                                        << "";
    QTest::newRow("success with null data is empty text") << QByteArray(R"({"ok":true,"data":null})") << ""
                                                          << "";
    QTest::newRow("failure carries its error") << QByteArray(R"({"ok":false,"error":"E2E: bad"})") << ""
                                               << "E2E: bad";
    QTest::newRow("failure without error") << QByteArray(R"({"ok":false})") << ""
                                           << "E2E: unknown error";
    QTest::newRow("failure with null error") << QByteArray(R"({"ok":false,"error":null})") << ""
                                             << "E2E: unknown error";
    QTest::newRow("ok as the string true is a failure") << QByteArray(R"({"ok":"true","data":"x","error":"no"})") << ""
                                                        << "no";
    QTest::newRow("ok as 1 is a failure") << QByteArray(R"({"ok":1,"data":"x"})") << ""
                                          << "E2E: unknown error";
    QTest::newRow("ok missing is a failure") << QByteArray(R"({"data":"x"})") << ""
                                             << "E2E: unknown error";
    // The literal is split before the b because a hex escape takes every hex digit that follows,
    // so "\xfeb" would be one oversized escape. The bytes ff and fe each become one U+FFFD, and
    // the b after them survives.
    QTest::newRow("invalid UTF-8 becomes replacement characters") << QByteArray("{\"ok\":true,\"data\":\"a\xff\xfe"
                                                                                "b\"}")
                                                                  << QString::fromUtf8("a\uFFFD\uFFFDb") << "";
}

void TestE2eBinding::replyEnvelope()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, data);
    QFETCH(QString, error);
    g_released = 0;
    try {
        const QString got = E2eFfi::decodeReply(reply(json), &releaseReply);
        // Reached when decodeReply returned normally, which is wrong for a row that names an
        // error. The macro returns from the test here and does not throw, so the catch below never
        // sees this failure.
        QVERIFY2(error.isEmpty(), "expected a failure");
        QCOMPARE(got, data);
    } catch (const E2eException &e) {
        QCOMPARE(e.error(), error);
    }
    // The reply must be released exactly once, whether decoding returned a value or threw.
    QCOMPARE(g_released, 1);
}

void TestE2eBinding::nullReply()
{
    g_released = 0;
    try {
        E2eFfi::decodeReply(nullptr, &releaseReply);
        QFAIL("a null reply must fail");
    } catch (const E2eException &e) {
        QCOMPARE(e.error(), QStringLiteral("E2E: null reply"));
    }
    // There was nothing to free, so the release function must not be called with the null pointer.
    QCOMPARE(g_released, 0);
    QVERIFY_THROWS_EXCEPTION(E2eFormatError, E2eFfi::decodeReply(reply("not json"), &releaseReply));
    // Missing or null data reads as empty text, but data of another type, here the number 5, is a
    // format error.
    QVERIFY_THROWS_EXCEPTION(E2eFormatError, E2eFfi::decodeReply(reply(R"({"ok":true,"data":5})"), &releaseReply));
    // The counter was not reset after the null reply, so 2 stands for the two malformed replies:
    // each must be released although decoding threw.
    QCOMPARE(g_released, 2);
}

// The count column matters only where fails is false. One bad entry makes the whole list fail
// instead of being skipped.
void TestE2eBinding::keyListData_data()
{
    QTest::addColumn<QString>("data");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("fails");
    QTest::newRow("empty data is an empty list") << "" << 0 << false;
    QTest::newRow("empty array") << "[]" << 0 << false;
    QTest::newRow("two keys in order") << R"([{"id":"AAAAAQ","key":"k1"},{"id":"AAAAAg","key":"k2"}])" << 2 << false;
    QTest::newRow("not an array") << R"({"id":"a"})" << 0 << true;
    QTest::newRow("entry without key") << R"([{"id":"a"}])" << 0 << true;
}

void TestE2eBinding::keyListData()
{
    QFETCH(QString, data);
    QFETCH(int, count);
    QFETCH(bool, fails);
    if (fails) {
        QVERIFY_THROWS_EXCEPTION(E2eFormatError, E2eFfi::keyListData(data));
        return;
    }
    const QList<E2eKeyEntry> keys = E2eFfi::keyListData(data);
    QCOMPARE(keys.size(), count);
    // Only the row with two keys has contents to compare; checking by index also fixes the order.
    if (count == 2) {
        QCOMPARE(keys[0], (E2eKeyEntry{"AAAAAQ", "k1"}));
        QCOMPARE(keys[1], (E2eKeyEntry{"AAAAAg", "k2"}));
    }
}

// Letter case is ignored, and text other than "true" gives false without an exception, the empty
// string included.
void TestE2eBinding::boolData_data()
{
    QTest::addColumn<QString>("data");
    QTest::addColumn<bool>("value");
    QTest::newRow("true") << "true" << true;
    QTest::newRow("TRUE in capitals") << "TRUE" << true;
    QTest::newRow("false") << "false" << false;
    QTest::newRow("yes is not true") << "yes" << false;
    QTest::newRow("empty") << "" << false;
}

void TestE2eBinding::boolData()
{
    QFETCH(QString, data);
    QFETCH(bool, value);
    QCOMPARE(E2eFfi::boolData(data), value);
}

// A test's binding loads only from the directories it names; whether it loads at all is how it
// was built, never a variable of the process.
void TestE2eBinding::testBindingLoadsOnlyWhereItIsTold()
{
    // Construction stands outside the try block, so it must succeed even with no directories. The
    // failure is expected from the first operation.
    E2eFfi nowhere = E2eFfi::forTests({});
    // The second round checks that a failed load leaves the binding in a state that fails the same
    // way again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            nowhere.accountNew();
            QFAIL("a test binding without directories must not load the library");
        } catch (const E2eStateError &e) {
            QCOMPARE(e.message(), QStringLiteral("E2E native library not available"));
        }
    }
    QVERIFY(nowhere.loadedPath().isEmpty());

    E2eFfi built = E2eFfi::forTests({varnel::test::binaryPath(u"/lib")});
    const E2eAccountInfo account = built.accountNew();
    QVERIFY(account.handle > 0);
    QCOMPARE(built.loadedPath(), varnel::test::binaryPath(u"/lib/libvarnel_e2e.so"));
    built.accountFree(account.handle);

    // The application's binding finds the library next to the executable's ../lib.
    E2eFfi product;
    // The inner accountNew runs first and causes the load, so loadedPath has a value to compare on
    // the next line.
    product.accountFree(product.accountNew().handle);
    QCOMPARE(product.loadedPath(), varnel::test::binaryPath(u"/lib/libvarnel_e2e.so"));
}

void TestE2eBinding::libraryNameIsNeverAPath()
{
    // Even a real library given by path is refused: only the application's directories, the
    // absolute loader path entries and the system's directories are searched.
    E2eFfi byPath(varnel::test::binaryPath(u"/lib/libvarnel_e2e.so"));
    QVERIFY_THROWS_EXCEPTION(E2eStateError, byPath.accountNew());
    E2eFfi relative(QStringLiteral("./libvarnel_e2e.so"));
    QVERIFY_THROWS_EXCEPTION(E2eStateError, relative.accountNew());
    // A plain name that exists in none of the searched directories ends in the same exception as
    // the two names with a path.
    E2eFfi missing(QStringLiteral("libvarnel_e2e_absent.so"));
    QVERIFY_THROWS_EXCEPTION(E2eStateError, missing.accountNew());
}

// Here the library is found but lacks one export, which gives E2eLookupError, not the
// E2eStateError of a library that is not available. The error must name the missing export even
// though the operation called is accountNew, and a second call must not get through with a partly
// resolved library.
void TestE2eBinding::missingExportFailsEveryOperation()
{
    E2eFfi ffi(QStringLiteral("libvarnel_e2e_without_pickle_version.so"));
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            ffi.accountNew();
            QFAIL("an incomplete library must fail");
        } catch (const E2eLookupError &e) {
            QVERIFY2(e.message().contains(QLatin1String("varnel_e2e_pickle_version")), qPrintable(e.message()));
        }
    }
    // The arguments are no real key or signature. The lookup error must come before they are
    // judged, otherwise the call could answer false and hide the incomplete library.
    QVERIFY_THROWS_EXCEPTION(E2eLookupError, ffi.verifySignature("a", "b", "c"));
}

// Follows one conversation from key creation to signatures. The order matters: Alice must decrypt
// Bob's answer before her session is pickled, since the message type expected from the restored
// session depends on it.
void TestE2eBinding::accountsSessionsAndPickles()
{
    E2eFfi ffi;
    const QString pickleKey = QStringLiteral("binding pickle key");
    const E2eAccountInfo alice = ffi.accountNew();
    const E2eAccountInfo bob = ffi.accountNew();
    // 32 key bytes are 256 bits, which need 43 base64 characters of 6 bits when padding is left
    // out.
    QCOMPARE(alice.curve25519.size(), 43);
    QCOMPARE(alice.ed25519.size(), 43);

    const QList<E2eKeyEntry> made = ffi.accountGenerateOneTimeKeys(bob.handle, 3);
    QCOMPARE(made.size(), 3);
    QCOMPARE(ffi.accountOneTimeKeys(bob.handle), made);
    // Publishing takes the keys off the list of unpublished ones, so the next query is empty.
    ffi.accountMarkKeysAsPublished(bob.handle);
    QVERIFY(ffi.accountOneTimeKeys(bob.handle).isEmpty());
    const QList<E2eKeyEntry> fallback = ffi.accountGenerateFallbackKey(bob.handle);
    QCOMPARE(fallback.size(), 1);

    // Outbound to Bob's fallback key: the fallback stays usable after the session is made.
    const E2eSessionInfo out = ffi.accountCreateOutboundSession(alice.handle, bob.curve25519, fallback[0].key);
    const E2eEncryptResult first = ffi.sessionEncrypt(out.handle, QStringLiteral("первое"));
    // Type 0 is Olm's pre-key message, which carries what the other side needs to create its
    // session. A session sends this type until it has received a message.
    QCOMPARE(first.type, 0);
    const E2eInboundResult in = ffi.accountCreateInboundSession(bob.handle, alice.curve25519, first.message);
    QCOMPARE(in.plaintext, QStringLiteral("первое"));
    QCOMPARE(in.sessionId, out.sessionId);

    // Bob's session was created from a received message, so his answer is already an ordinary
    // message, type 1.
    const E2eEncryptResult answer = ffi.sessionEncrypt(in.handle, QStringLiteral("answer"));
    QCOMPARE(answer.type, 1);
    QCOMPARE(ffi.sessionDecrypt(out.handle, 1, answer.message), QStringLiteral("answer"));

    const QString accountPickle = ffi.accountPickle(alice.handle, pickleKey);
    const QString sessionPickle = ffi.sessionPickle(out.handle, pickleKey);
    // The originals are freed before restoring, so what follows can rest only on the two pickles.
    ffi.sessionFree(out.handle);
    ffi.accountFree(alice.handle);
    const E2eAccountInfo restored = ffi.accountFromPickle(pickleKey, accountPickle);
    QCOMPARE(restored.curve25519, alice.curve25519);
    QCOMPARE(restored.ed25519, alice.ed25519);
    const E2eSessionInfo again = ffi.sessionFromPickle(pickleKey, sessionPickle);
    QCOMPARE(again.sessionId, out.sessionId);
    const E2eEncryptResult later = ffi.sessionEncrypt(again.handle, QStringLiteral("later"));
    // Type 1 shows that the pickle kept the fact that Bob's answer had arrived; a session without
    // it would send type 0 again.
    QCOMPARE(later.type, 1);
    QCOMPARE(ffi.sessionDecrypt(in.handle, 1, later.message), QStringLiteral("later"));

    const QString signature = ffi.accountSign(restored.handle, QStringLiteral("text"));
    QVERIFY(ffi.verifySignature(restored.ed25519, QStringLiteral("text"), signature));
    QVERIFY(!ffi.verifySignature(restored.ed25519, QStringLiteral("text!"), signature));
    QVERIFY(!ffi.verifySignature(bob.ed25519, QStringLiteral("text"), signature));

    // The handles in out and alice were freed before the restore, so only the restored pair and
    // Bob's two remain.
    for (quint64 h : {again.handle, in.handle})
        ffi.sessionFree(h);
    for (quint64 h : {restored.handle, bob.handle})
        ffi.accountFree(h);
}

void TestE2eBinding::libraryErrorsBecomeExceptions()
{
    E2eFfi ffi;
    const E2eAccountInfo account = ffi.accountNew();
    const QString pickle = ffi.accountPickle(account.handle, QStringLiteral("right"));
    try {
        ffi.accountFromPickle(QStringLiteral("wrong"), pickle);
        QFAIL("a wrong pickle key must fail");
    } catch (const E2eException &e) {
        QVERIFY2(e.error().contains(QLatin1String("BAD_ACCOUNT_KEY")), qPrintable(e.error()));
    }
    // From here on account.handle is stale, and using it must give an error reply instead of
    // touching freed memory.
    ffi.accountFree(account.handle);
    try {
        ffi.accountPickle(account.handle, QStringLiteral("right"));
        QFAIL("a freed handle must fail");
    } catch (const E2eException &e) {
        QVERIFY2(e.error().startsWith(QLatin1String("E2E: unknown account handle")), qPrintable(e.error()));
    }
    // This binding has created no session, so the number matches no session handle.
    QVERIFY_THROWS_EXCEPTION(E2eException, ffi.sessionDecrypt(12345678, 1, QStringLiteral("AAAA")));
}

void TestE2eBinding::malleableSignatureRefused()
{
    E2eFfi ffi;
    const E2eAccountInfo account = ffi.accountNew();
    const QString message = QStringLiteral("device list");
    const QByteArray signature = QByteArray::fromBase64(ffi.accountSign(account.handle, message).toLatin1());
    // malleate writes to bytes 32 to 63, so a shorter signature must stop the test here.
    QCOMPARE(signature.size(), 64);
    const QString twisted = unpadded(malleate(signature));

    // libolm's own check takes the altered encoding; ours does not.
    std::vector<std::uint8_t> memory(olm_utility_size());
    // olm_utility builds its object inside the given memory, so the vector has to outlive each use
    // of the pointer.
    OlmUtility *utility = olm_utility(memory.data());
    // libolm takes the signature through a non-const pointer, so it gets a copy and twisted stays
    // intact for the binding's check below.
    QByteArray key = account.ed25519.toLatin1(), text = message.toUtf8(), sig = twisted.toLatin1();
    const bool olmAccepts =
        olm_ed25519_verify(utility, key.data(), std::size_t(key.size()), text.data(), std::size_t(text.size()),
                           sig.data(), std::size_t(sig.size())) != olm_error();
    // Cleared before the checks, since a failing QVERIFY2 returns at once and would skip it.
    olm_clear_utility(utility);
    // This is the control: it proves the altered signature is well formed, so the refusal on the
    // next line is due to its encoding of S and not to a slip in malleate.
    QVERIFY2(olmAccepts, "libolm should accept the malleated signature (the weakness being avoided)");
    QVERIFY(!ffi.verifySignature(account.ed25519, message, twisted));
    QVERIFY(ffi.verifySignature(account.ed25519, message, unpadded(signature)));
    // Padded base64 of the same bytes is the same signature.
    QVERIFY(ffi.verifySignature(account.ed25519, message, QString::fromLatin1(signature.toBase64())));
    // An unreadable key makes verification answer false; it does not throw.
    QVERIFY(!ffi.verifySignature(QStringLiteral("not base64!"), message, unpadded(signature)));
    ffi.accountFree(account.handle);
}

// Each row spoils one of the two keys and leaves the other well formed, so the refusal can be
// traced to that argument.
void TestE2eBinding::peerKeysCheckedBeforeOlm_data()
{
    QTest::addColumn<QString>("identity");
    QTest::addColumn<QString>("oneTime");
    const QString good = unpadded(QByteArray(32, '\x11'));
    QTest::newRow("identity key not base64") << "@@@" << good;
    QTest::newRow("identity key of 31 bytes") << unpadded(QByteArray(31, '\x11')) << good;
    // The 43rd character holds the last 4 bits of the key and 2 unused bits that must be zero. R
    // is 17, or 010001 in binary, so its unused bits are 01 and the key is refused although its
    // length is right.
    QTest::newRow("one-time key with stray bits") << good << good.left(42) + QLatin1Char('R');
    QTest::newRow("one-time key empty") << good << "";
}

void TestE2eBinding::peerKeysCheckedBeforeOlm()
{
    QFETCH(QString, identity);
    QFETCH(QString, oneTime);
    E2eFfi ffi;
    const E2eAccountInfo account = ffi.accountNew();
    try {
        ffi.accountCreateOutboundSession(account.handle, identity, oneTime);
        QFAIL("a malformed peer key must be refused");
    } catch (const E2eException &e) {
        QVERIFY2(e.error().contains(QLatin1String("is not a base64 Curve25519 key")), qPrintable(e.error()));
    }
    ffi.accountFree(account.handle);
}

// The stray-bit rows show the rule at work: in "aGk=" the k is 100100 and its two spare bits are
// zero, while the l of "aGl=" is 100101 and leaves a 1 over. "aGk9a" fails because a fifth
// character brings only 6 bits, too few for a byte.
void TestE2eBinding::libraryBase64_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("bytes"); // empty with valid false: refused
    QTest::addColumn<bool>("valid");
    QTest::newRow("empty") << QByteArray() << QByteArray() << true;
    QTest::newRow("padded") << QByteArray("aGk=") << QByteArray("hi") << true;
    QTest::newRow("unpadded") << QByteArray("aGk") << QByteArray("hi") << true;
    QTest::newRow("two padding characters") << QByteArray("aA==") << QByteArray("h") << true;
    QTest::newRow("plus and slash") << QByteArray("+/+/") << QByteArray("\xfb\xff\xbf") << true;
    QTest::newRow("stray bits after the last byte") << QByteArray("aGl=") << QByteArray() << false;
    QTest::newRow("stray bits unpadded") << QByteArray("aB") << QByteArray() << false;
    QTest::newRow("one character too many") << QByteArray("aGk9a") << QByteArray() << false;
    QTest::newRow("padding in the middle") << QByteArray("aG=k") << QByteArray() << false;
    QTest::newRow("padding on a bad length") << QByteArray("aGk==") << QByteArray() << false;
    QTest::newRow("URL-safe alphabet") << QByteArray("-_-_") << QByteArray() << false;
    QTest::newRow("white space") << QByteArray("aG k") << QByteArray() << false;
    QTest::newRow("high byte") << QByteArray("aG\xc3\xa9") << QByteArray() << false;
}

void TestE2eBinding::libraryBase64()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    const std::string_view view(text.constData(), std::size_t(text.size()));
    const auto decoded = varnel_e2e::decodeBase64(view);
    // Must come before the contents are read: QCOMPARE leaves the test on a mismatch, so decoded
    // holds a value wherever valid is true below. It also tells the empty text, which decodes to
    // zero bytes, from a refusal.
    QCOMPARE(decoded.has_value(), valid);
    // The two yes-or-no checks must agree with the decoder on every row, so that no text passes a
    // check and then fails to decode.
    QCOMPARE(varnel_e2e::isBase64(view), valid);
    QCOMPARE(varnel_e2e::isPublicBase64(view), valid);
    if (valid) {
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(decoded->data()), qsizetype(decoded->size())), bytes);
        // Encoding goes back to the padded form whatever the input looked like: "aGk" decodes to
        // "hi" and returns as "aGk=".
        QCOMPARE(QByteArray::fromStdString(varnel_e2e::encodeBase64(*decoded, true)), bytes.toBase64());
    }
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestE2eBinding)
#include "test_e2e_binding.moc"
