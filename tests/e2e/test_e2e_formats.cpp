// The encryption layer's own formats and primitives: Argon2id and AES-GCM against known
// answers, the secret-storage blob and recovery phrase, the history backup blob and its
// chunking, the device-link offer and payload, media encryption, the safety number, and
// device-list signing.

#include "support/test_paths.h"
#include "varnel/e2e/e2e_backup.h"
#include "varnel/e2e/e2e_crypto.h"
#include "varnel/e2e/e2e_errors.h"
#include "varnel/e2e/e2e_key_directory.h"
#include "varnel/e2e/e2e_linking.h"
#include "varnel/e2e/e2e_media.h"
#include "varnel/e2e/e2e_secret_storage.h"

#include "support/wait.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QThreadPool>

using namespace varnel::e2e;
using namespace varnel::test;

namespace {

// Checks the byte layouts and refusals of the encryption layer by calling it directly, with no
// store or network. The helpers at the top supply hex decoding, fixture values, fixed keys, a
// second computation of the safety number and a device list; Qt Test then runs the slots of one
// class, feeding those with a data function row by row. The slots share only constants, and a few
// function-local statics hold values that are made once for several rows. Asynchronous calls are
// awaited in place, while their Sync counterparts run on the test's own thread. Many refusals tell
// three errors apart: E2eFormatError for bad shape or length, E2eTypeError for a JSON member of
// the wrong type or absent, and E2eAuthError for input that fails authentication.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// Reads name=value lines into a map. Lines starting with '#' or holding no '=' are skipped, and a
// name given twice keeps its last value. A missing file aborts the whole run through qFatal, but a
// missing name is quieter: the map's value() then returns an empty string.
QMap<QString, QString> fixture(const QString &name)
{
    QFile file(varnel::test::testDataPath(u"/e2e/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    QMap<QString, QString> values;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith('#') || !line.contains('='))
            continue;
        // The split is at the first '=', so a value may itself contain '='. Only the value is
        // trimmed, which also drops a carriage return; a space before the '=' would stay part of
        // the name.
        const qsizetype eq = line.indexOf('=');
        values.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1).trimmed()));
    }
    return values;
}

// Fixed keys for tests that only carry them through a blob or use one as a cipher key. The signing
// tests call newAccountKeys() instead, because signDeviceList refuses a seed whose public key does
// not match.
const E2eAccountKeys kKeys{QStringLiteral("cHViLWtleS1vZi10aGlydHktdHdvLWJ5dGVzISEhISE="),
                           QStringLiteral("c2VjcmV0LXNlZWQtb2YtdGhpcnR5LXR3by1ieXRlcyE="),
                           QStringLiteral("YmFja3VwLWtleS1vZi10aGlydHktdHdvLWJ5dGVzISE=")};

// One phrase for all sealing tests: Argon2id is deliberately slow.
const QString kPhrase = QStringLiteral("7KQ2-M9TX-4HBN-PZ3R-WC8V-DJ6F");

// The expected safety number computed independently of the code under test.
QString referenceSafetyNumber(const QString &a, const QString &b)
{
    // QString compares by UTF-16 code unit, not by locale, so "ABC" comes before "abc". Sorting
    // first makes the number the same whichever side computes it.
    const QString low = std::min(a, b), high = std::max(a, b);
    // SHA-512 gives 64 bytes. Twelve groups of five bytes use the first 60, and the last four are
    // ignored.
    const QByteArray digest =
        QCryptographicHash::hash((QStringLiteral("varnel-e2e-safety-v1\n") + low + QLatin1Char('\n') + high).toUtf8(),
                                 QCryptographicHash::Sha512);
    QStringList groups;
    for (int g = 0; g < 12; ++g) {
        // Five bytes are read big-endian, so v stays below 2^40 and cannot overflow. The remainder
        // by 100000 is padded to five digits: a remainder of 64 becomes "00064".
        quint64 v = 0;
        for (int i = 0; i < 5; ++i)
            v = v * 256 + quint8(digest[5 * g + i]);
        groups.append(QString::number(v % 100000).rightJustified(5, QLatin1Char('0')));
    }
    return groups.join(QLatin1Char(' '));
}

// A 32-byte key in base64, one for every name.
QString keyOf(const char *name)
{
    // SHA-256 turns a name of any length into exactly 32 bytes, the size the device-list check
    // requires. The same name gives the same key, so tests can write the expected text by calling
    // this again.
    return crypto::toBase64(crypto::sha256(name));
}

// The ids stand in the order 3, 1, 2, so an index is not an id: list[0] is device 3, list[1] is
// device 1 and list[2] is device 2. The tampering cases index by this order, and the signing test
// relies on the list being unsorted.
QList<E2eDeviceEntry> devices()
{
    return {{3, keyOf("curve-three"), keyOf("ed-three")},
            {1, keyOf("curve-one"), keyOf("ed-one")},
            {2, keyOf("curve-two"), keyOf("ed-two")}};
}

} // namespace

// Qt Test runs the private slots in the order declared. A slot with a twin ending in _data runs
// once per row of that twin, and QFETCH reads the columns by name and type, so both must agree
// with addColumn.
class TestE2eFormats : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void argon2idRfc9106Vector();
    void argon2idRecoveryKeyVector();
    void aesGcmKnownAnswers_data();
    void aesGcmKnownAnswers();
    void aesGcmRefusesChanges();
    void aesGcmSealsAfterAPrefix_data();
    void aesGcmSealsAfterAPrefix();
    void base64OfLongBlobs_data();
    void base64OfLongBlobs();

    void recoveryPhraseAlphabet();
    void secretStorageRoundTrip();
    void secretStorageRefusals_data();
    void secretStorageRefusals();
    void secretStorageShortBlobs();

    void backupBlobLayout();
    void backupBlobRefusals();
    void backupChunking_data();
    void backupChunking();

    void linkOfferRoundTrip();
    void linkOfferParsing_data();
    void linkOfferParsing();
    void linkPayloadBetweenTwoDevices();
    void linkPayloadOptionalMembers();

    void mediaRoundTrip();
    void mediaRefusals();

    void safetyNumber_data();
    void safetyNumber();

    void deviceListSigning();
    void deviceListTampering_data();
    void deviceListTampering();

    // Lets the job threads end, so that their per-thread crypto state is freed before exit.
    void cleanupTestCase() { QThreadPool::globalInstance()->waitForDone(); }
};

// The numbers after the salt are 3 passes, 32 KiB of memory, 4 lanes and a 32-byte tag, followed
// by the secret and the associated data. Memory and tag length are equal here, so this vector
// alone would not notice the two being swapped.
void TestE2eFormats::argon2idRfc9106Vector()
{
    // RFC 9106, section 5.3.
    const QByteArray tag = crypto::argon2id(QByteArray(32, '\x01'), QByteArray(16, '\x02'), 3, 32, 4, 32,
                                            QByteArray(8, '\x03'), QByteArray(12, '\x04'));
    QCOMPARE(tag.toHex(), QByteArray("0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659"));
}

void TestE2eFormats::argon2idRecoveryKeyVector()
{
    const auto vector = fixture(QStringLiteral("argon2id_recovery_key.txt"));
    // The cost parameters are fixed inside the derivation and are not written into a
    // secret-storage blob, which holds only salt, nonce and sealed JSON. Changing them would
    // derive another key for blobs already sealed, and this vector fails first.
    const QByteArray key =
        deriveRecoveryKeySync(vector.value("password"), QByteArray::fromHex(vector.value("salt").toLatin1()));
    QCOMPARE(key.toHex(), vector.value("tag").toLatin1());
    // The same through the off-thread path.
    QCOMPARE(await(deriveRecoveryKey(vector.value("password"), QByteArray::fromHex(vector.value("salt").toLatin1()))),
             key);
}

void TestE2eFormats::aesGcmKnownAnswers_data()
{
    // The AES-256 cases of McGrew and Viega's GCM paper, test cases 13 to 16.
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("nonce");
    QTest::addColumn<QByteArray>("plaintext");
    QTest::addColumn<QByteArray>("aad");
    QTest::addColumn<QByteArray>("sealed");
    const QByteArray zeroKey(32, '\0'), zeroNonce(12, '\0');
    const QByteArray key = hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
    const QByteArray nonce = hex("cafebabefacedbaddecaf888");
    const QByteArray p64 = hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                               "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255");
    // The sealed form is the ciphertext followed by a 16-byte tag, so an empty plaintext gives the
    // tag alone and the 16-byte plaintext of the next row gives 32 bytes.
    QTest::newRow("case 13: empty") << zeroKey << zeroNonce << QByteArray() << QByteArray()
                                    << hex("530f8afbc74536b9a963b4f1c4cb738b");
    QTest::newRow("case 14: one zero block") << zeroKey << zeroNonce << QByteArray(16, '\0') << QByteArray()
                                             << hex("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
    QTest::newRow("case 15: four blocks") << key << nonce << p64 << QByteArray()
                                          << hex("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
                                                 "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad"
                                                 "b094dac5d93471bdec1a502270e3cc6c");
    // Sixty bytes end in a partial block of 12, and the sealed result is 60 + 16 = 76 bytes. The
    // ciphertext equals the first 60 bytes of case 15, since key and nonce are the same; the
    // associated data and the length change only the tag.
    QTest::newRow("case 16: with associated data")
        << key << nonce << p64.left(60) << hex("feedfacedeadbeeffeedfacedeadbeefabaddad2")
        << hex("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
               "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662"
               "76fc6ece0f4e1768cddf8853bb2d551b");
}

void TestE2eFormats::aesGcmKnownAnswers()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, nonce);
    QFETCH(QByteArray, plaintext);
    QFETCH(QByteArray, aad);
    QFETCH(QByteArray, sealed);
    QCOMPARE(crypto::aesGcmSeal(key, nonce, plaintext, aad).toHex(), sealed.toHex());
    QCOMPARE(crypto::aesGcmOpen(key, nonce, sealed, aad), plaintext);
}

// The prefix is the backup blob's header, written in front of the ciphertext in one buffer: the
// sealed bytes after it are those of a seal without one, and open as such.
void TestE2eFormats::aesGcmSealsAfterAPrefix_data()
{
    QTest::addColumn<QByteArray>("prefix");
    QTest::addColumn<QByteArray>("plaintext");
    QTest::addColumn<QByteArray>("aad");
    QTest::newRow("no prefix") << QByteArray() << QByteArray("message") << QByteArray("aad");
    // Twenty bytes is what precedes the ciphertext in a backup blob: 8 of version and 12 of nonce.
    QTest::newRow("a header and a nonce") << QByteArray(20, '\x01') << QByteArray("message") << QByteArray("aad");
    QTest::newRow("an empty plaintext") << QByteArray("head") << QByteArray() << QByteArray();
    QTest::newRow("a long plaintext") << QByteArray("head") << QByteArray(100000, 'p') << QByteArray("aad");
}

void TestE2eFormats::aesGcmSealsAfterAPrefix()
{
    QFETCH(QByteArray, prefix);
    QFETCH(QByteArray, plaintext);
    QFETCH(QByteArray, aad);
    const QByteArray key(32, 'k'), nonce(12, 'n');
    const QByteArray sealed = crypto::aesGcmSeal(key, nonce, plaintext, aad, prefix);
    // The tag is the same with or without the prefix, so putting bytes in front does not
    // authenticate them. A caller that needs them bound must pass them as associated data too, as
    // the backup blob does with its version.
    QCOMPARE(sealed, prefix + crypto::aesGcmSeal(key, nonce, plaintext, aad));
    QCOMPARE(crypto::aesGcmOpen(key, nonce, sealed.mid(prefix.size()), aad), plaintext);
}

// Long blobs are encoded a piece at a time: the text is the one of a single pass, with padding
// only at its end.
void TestE2eFormats::base64OfLongBlobs_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("empty") << 0;
    QTest::newRow("one byte") << 1;
    // Pieces encoded separately join into the text of a single pass only when each piece but the
    // last is a multiple of 3 bytes long. The sizes just below, at and just above the boundary
    // would show padding in the middle or a lost byte.
    QTest::newRow("a byte short of a piece") << int(crypto::kBase64Piece - 1);
    QTest::newRow("a whole piece") << int(crypto::kBase64Piece);
    QTest::newRow("a byte over a piece") << int(crypto::kBase64Piece + 1);
    QTest::newRow("two pieces and two bytes") << int(2 * crypto::kBase64Piece + 2);
}

void TestE2eFormats::base64OfLongBlobs()
{
    QFETCH(int, size);
    QByteArray bytes(size, '\0');
    // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte
    // 256 is (33536 + 1) & 0xff = 1. Without it, a piece taken from the wrong offset could look
    // right.
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + i / 251) & 0xff);
    const QString text = crypto::toBase64(bytes);
    QCOMPARE(text, QString::fromLatin1(bytes.toBase64()));
    QCOMPARE(crypto::toBase64Latin1(bytes), bytes.toBase64());
    QCOMPARE(crypto::fromBase64(text, "blob"), bytes);
}

void TestE2eFormats::aesGcmRefusesChanges()
{
    const QByteArray key(32, 'k'), nonce(12, 'n');
    const QByteArray sealed = crypto::aesGcmSeal(key, nonce, "message", "aad");
    // Flips the lowest bit of one byte at a time, through the 7 bytes of ciphertext and the 16 of
    // the tag: 23 variants, each of which must be refused.
    for (int i = 0; i < sealed.size(); ++i) {
        QByteArray changed = sealed;
        changed[i] = char(changed[i] ^ 1);
        QVERIFY_THROWS_EXCEPTION(E2eAuthError, crypto::aesGcmOpen(key, nonce, changed, "aad"));
    }
    QVERIFY_THROWS_EXCEPTION(E2eAuthError, crypto::aesGcmOpen(key, nonce, sealed, "AAD"));
    // A key of the wrong length is a format error, raised as a mistake in the arguments and not as
    // a failed authentication.
    QVERIFY_THROWS_EXCEPTION(E2eFormatError, crypto::aesGcmOpen(key.left(31), nonce, sealed, "aad"));
}

void TestE2eFormats::recoveryPhraseAlphabet()
{
    // Digits and capitals without I, L, O and U leave 10 + 22 = 32 characters. Six groups of four
    // and five dashes make the 29 characters checked below.
    const QRegularExpression shape(QStringLiteral("^[0-9A-HJKMNP-TV-Z]{4}(-[0-9A-HJKMNP-TV-Z]{4}){5}$"));
    QSet<QChar> seen;
    for (int i = 0; i < 200; ++i) {
        const QString phrase = generateRecoveryPhrase();
        QCOMPARE(phrase.size(), 29);
        QVERIFY2(shape.match(phrase).hasMatch(), qPrintable(phrase));
        for (QChar c : phrase)
            seen.insert(c);
    }
    for (QChar banned : {QChar('I'), QChar('L'), QChar('O'), QChar('U')})
        QVERIFY(!seen.contains(banned));
    // With uniform draws, the chance that a given character is missing is (31/32)^4800, about
    // 10^-66. A failure here therefore points at the generator or its alphabet, not at bad luck.
    QCOMPARE(seen.size(), 33); // the 32 characters and the dash all turn up in 4800 draws
}

void TestE2eFormats::secretStorageRoundTrip()
{
    const E2eAccountKeys keys = newAccountKeys();
    QCOMPARE(crypto::fromBase64(keys.mskPub, "msk").size(), 32);
    QCOMPARE(crypto::fromBase64(keys.msk, "msk").size(), 32);
    QCOMPARE(crypto::fromBase64(keys.bk, "bk").size(), 32);
    const QString blob = await(sealSecretStorage(keys, kPhrase));
    const QString again = await(sealSecretStorage(keys, kPhrase));
    QVERIFY(blob != again); // fresh salt and nonce
    // White space around the blob is tolerated, as a stored or pasted copy may carry it.
    QCOMPARE(await(openSecretStorage(kPhrase, QStringLiteral("  ") + blob + QStringLiteral("\n"))), keys);
    QCOMPARE(await(openSecretStorage(kPhrase, again)), keys);
    // salt 16 + nonce 12 + the JSON with its three keys in order + tag 16
    const QByteArray bytes = QByteArray::fromBase64(blob.toLatin1());
    // Only the length is compared, but it rules out spaces and escaped slashes in the JSON. Three
    // keys of 44 characters and 31 characters of syntax make 163 bytes, so the whole blob is 16 +
    // 12 + 163 + 16 = 207.
    const QByteArray json = R"({"msk":")" + keys.msk.toLatin1() + R"(","msk_pub":")" + keys.mskPub.toLatin1() +
                            R"(","bk":")" + keys.bk.toLatin1() + R"("})";
    QCOMPARE(bytes.size(), 16 + 12 + json.size() + 16);
}

void TestE2eFormats::secretStorageRefusals_data()
{
    QTest::addColumn<QString>("phrase");
    QTest::newRow("one character different") << QStringLiteral("7KQ2-M9TX-4HBN-PZ3R-WC8V-DJ6G");
    // The phrase goes into the derivation as given, without case folding. Code that takes it from
    // a user has to bring it to upper case first, or the right phrase fails like a wrong one.
    QTest::newRow("lower case") << kPhrase.toLower();
}

void TestE2eFormats::secretStorageRefusals()
{
    QFETCH(QString, phrase);
    // Static, so that the rows share one sealing and each pays only for the derivation of its own
    // opening.
    static const QString blob = await(sealSecretStorage(kKeys, kPhrase));
    QVERIFY_THROWS_EXCEPTION(E2eAuthError, await(openSecretStorage(phrase, blob)));
}

void TestE2eFormats::secretStorageShortBlobs()
{
    try {
        // The shortest possible blob is salt 16 + nonce 12 + tag 16 = 44 bytes, so 43 is the
        // longest that the length check must refuse. The exception is caught by hand because its
        // message is compared as well as its type.
        await(openSecretStorage(kPhrase, crypto::toBase64(QByteArray(43, 'x'))));
        QFAIL("43 bytes must be refused");
    } catch (const E2eFormatError &e) {
        QCOMPARE(e.message(), QStringLiteral("E2E: secret storage blob too short"));
    }
    // 44 bytes pass the length check and then fail authentication.
    QVERIFY_THROWS_EXCEPTION(E2eAuthError, await(openSecretStorage(kPhrase, crypto::toBase64(QByteArray(44, 'x')))));
    QVERIFY_THROWS_EXCEPTION(E2eFormatError, await(openSecretStorage(kPhrase, QStringLiteral("not base64!"))));
    // Authentic but empty content: the JSON check refuses it.
    const QByteArray salt(16, 's'), nonce(12, 'n');
    // The key must come from the same salt that is put in front of the blob, since the opener
    // derives its key from there. Otherwise authentication would fail before the JSON is looked
    // at.
    const QByteArray key = deriveRecoveryKeySync(kPhrase, salt);
    const QString empty = crypto::toBase64(salt + nonce + crypto::aesGcmSeal(key, nonce, QByteArray()));
    QVERIFY_THROWS_EXCEPTION(E2eFormatError, await(openSecretStorage(kPhrase, empty)));
    // This JSON parses, but msk is a number where a string is expected. That gives a type error,
    // whereas content that is no JSON at all gives a format error.
    const QString mistyped =
        crypto::toBase64(salt + nonce + crypto::aesGcmSeal(key, nonce, R"({"msk":1,"msk_pub":"a","bk":"b"})"));
    QVERIFY_THROWS_EXCEPTION(E2eTypeError, await(openSecretStorage(kPhrase, mistyped)));
}

void TestE2eFormats::backupBlobLayout()
{
    // The Cyrillic word makes characters and bytes differ: 35 characters are 41 bytes in UTF-8.
    // The blob is then 8 + 12 + 41 + 16 = 77 bytes, and a size taken from the QString would be
    // wrong.
    const QString payload = QStringLiteral(R"({"version":3,"messages":["привет"]})");
    const QString blob = QString::fromLatin1(await(sealBackupUtf8(kKeys.bk, payload.toUtf8(), 1)));
    const QByteArray bytes = QByteArray::fromBase64(blob.toLatin1());
    // The version is stored as 8 bytes, big-endian and in clear. It is signed: the -2 sealed
    // further down comes back as -2.
    QCOMPARE(bytes.left(8), hex("0000000000000001"));
    QCOMPARE(bytes.size(), 8 + 12 + payload.toUtf8().size() + 16);
    const E2eOpenedBackupUtf8 opened = await(openBackupUtf8(kKeys.bk, blob.toLatin1()));
    QCOMPARE(opened.payloadUtf8, payload.toUtf8());
    QCOMPARE(opened.version, 1);
    QCOMPARE(openBackupSync(kKeys.bk, sealBackupSync(kKeys.bk, QString(), -2)).version, -2);
    // 36 bytes: an empty payload is a valid blob.
    const QString empty = sealBackupSync(kKeys.bk, QString(), 7);
    QCOMPARE(QByteArray::fromBase64(empty.toLatin1()).size(), 36);
    QCOMPARE(openBackupSync(kKeys.bk, empty).payloadJson, QString());
}

void TestE2eFormats::backupBlobRefusals()
{
    const QString blob = sealBackupSync(kKeys.bk, QStringLiteral("{}"), 5);
    QByteArray bytes = QByteArray::fromBase64(blob.toLatin1());
    // The version is bound to the cipher: another version fails rather than opening.
    bytes[0] = char(bytes[0] ^ 0x01);
    QVERIFY_THROWS_EXCEPTION(E2eAuthError, openBackupSync(kKeys.bk, crypto::toBase64(bytes)));
    QVERIFY_THROWS_EXCEPTION(E2eAuthError, openBackupSync(kKeys.mskPub, blob));
    try {
        // One byte less than 8 + 12 + 16 = 36, the size of a blob with an empty payload. At 36
        // bytes, below, the length passes and authentication refuses it instead.
        openBackupSync(kKeys.bk, crypto::toBase64(QByteArray(35, 'x')));
        QFAIL("35 bytes must be refused");
    } catch (const E2eFormatError &e) {
        QCOMPARE(e.message(), QStringLiteral("E2E: backup blob too short"));
    }
    QVERIFY_THROWS_EXCEPTION(E2eAuthError, openBackupSync(kKeys.bk, crypto::toBase64(QByteArray(36, 'x'))));
    // Authentic bytes that are not UTF-8.
    const QByteArray key = crypto::fromBase64(kKeys.bk, "bk");
    const QByteArray header = hex("0000000000000009"), nonce(12, 'n');
    // The header appears twice, in front of the blob and as associated data. If the second were
    // left out, the blob would fail authentication and never reach the UTF-8 check; the bytes 0xff
    // and 0xfe occur in no valid UTF-8.
    const QString latin = crypto::toBase64(header + nonce + crypto::aesGcmSeal(key, nonce, "\xff\xfe", header));
    QVERIFY_THROWS_EXCEPTION(E2eFormatError, openBackupSync(kKeys.bk, latin));
}

void TestE2eFormats::backupChunking_data()
{
    QTest::addColumn<qsizetype>("length");
    QTest::addColumn<qsizetype>("chunks");
    QTest::addColumn<qsizetype>("lastChunk");
    QTest::newRow("one character") << qsizetype(1) << qsizetype(1) << qsizetype(1);
    // The count rounds up without adding an empty chunk: 32768 characters make one chunk and 32769
    // make two. The rows spell the size out, so changing kChunkSize makes this test fail.
    QTest::newRow("exactly one chunk goes whole") << qsizetype(32768) << qsizetype(1) << qsizetype(32768);
    QTest::newRow("one over makes two") << qsizetype(32769) << qsizetype(2) << qsizetype(1);
    QTest::newRow("five and a bit") << qsizetype(5 * 32768 + 10) << qsizetype(6) << qsizetype(10);
}

void TestE2eFormats::backupChunking()
{
    QFETCH(qsizetype, length);
    QFETCH(qsizetype, chunks);
    QFETCH(qsizetype, lastChunk);
    QString blob(length, QLatin1Char('A'));
    // 32768 is no multiple of 1000, so the marks fall at different offsets in successive chunks:
    // the first one in chunk 1 is at 33000 - 32768 = 232, in chunk 2 at 66000 - 65536 = 464.
    // Chunks returned in the wrong order would not join back into the blob.
    for (qsizetype i = 0; i < length; i += 1000)
        blob[i] = QLatin1Char('B');
    QCOMPARE(backup::chunkCount(length), chunks);
    QString joined;
    for (qsizetype c = 0; c < chunks; ++c) {
        const QString piece = backup::chunk(blob, c);
        QCOMPARE(piece.size(), c + 1 == chunks ? lastChunk : backup::kChunkSize);
        joined += piece;
    }
    QCOMPARE(joined, blob);
}

void TestE2eFormats::linkOfferRoundTrip()
{
    const LinkingEphemeral ephemeral = newLinkingEphemeral();
    QCOMPARE(ephemeral.salt.size(), 32);
    // The id is 2^53 + 1, the smallest positive integer that a double cannot hold. If writing or
    // parsing went through a double, it would come back as 9007199254740992.
    const LinkingOffer offer{9007199254740993, QStringLiteral("curve/+key"), QStringLiteral("ed+key/"),
                             crypto::toBase64(ephemeral.keyPair.publicKey), crypto::toBase64(ephemeral.salt)};
    const QString qr = offer.toQrPayload();
    QVERIFY(!qr.contains(QLatin1Char('+')) && !qr.contains(QLatin1Char('/')));
    QCOMPARE(LinkingOffer::fromQrPayload(qr), offer);
    const QByteArray json = QByteArray::fromBase64(qr.toLatin1(), QByteArray::Base64UrlEncoding);
    // Compares raw bytes, so it fixes the order of the members, the id written as a plain integer
    // and slashes left unescaped.
    QVERIFY2(json.startsWith(R"({"v":1,"rid":9007199254740993,"c":"curve/+key","e":"ed+key/","eph":")"),
             json.constData());
}

void TestE2eFormats::linkOfferParsing_data()
{
    // Despite its name, the column holds the text of the QR code: JSON already encoded as
    // base64url, or raw text in the last two rows.
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("outcome"); // "ok", "type" or "format"
    auto url = [](const QByteArray &j) { return j.toBase64(QByteArray::Base64UrlEncoding); };
    QTest::newRow("no v") << url(R"({"rid":5,"c":"c","e":"e","eph":"p","s":"s"})") << "ok";
    // The version member is not checked and unknown members are ignored, so an offer with another
    // version still parses as long as the five known members fit.
    QTest::newRow("v is 2") << url(R"({"v":2,"rid":5,"c":"c","e":"e","eph":"p","s":"s","x":[]})") << "ok";
    QTest::newRow("fractional rid is cut") << url(R"({"rid":5.9,"c":"c","e":"e","eph":"p","s":"s"})") << "ok";
    QTest::newRow("rid as a string") << url(R"({"rid":"5","c":"c","e":"e","eph":"p","s":"s"})") << "type";
    QTest::newRow("missing salt") << url(R"({"rid":5,"c":"c","e":"e","eph":"p"})") << "type";
    QTest::newRow("key as a number") << url(R"({"rid":5,"c":1,"e":"e","eph":"p","s":"s"})") << "type";
    QTest::newRow("not an object") << url(R"([5])") << "format";
    QTest::newRow("not JSON") << url("rid=5") << "format";
    QTest::newRow("not base64url") << QByteArray("@@not base64@@") << "format";
    QTest::newRow("empty") << QByteArray() << "format";
}

void TestE2eFormats::linkOfferParsing()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, outcome);
    const QString text = QString::fromLatin1(json);
    if (outcome == QLatin1String("ok")) {
        const LinkingOffer offer = LinkingOffer::fromQrPayload(text);
        QCOMPARE(offer.rid, 5);
        QCOMPARE(offer.eph, QStringLiteral("p"));
    } else if (outcome == QLatin1String("type")) {
        QVERIFY_THROWS_EXCEPTION(E2eTypeError, LinkingOffer::fromQrPayload(text));
    } else {
        QVERIFY_THROWS_EXCEPTION(E2eFormatError, LinkingOffer::fromQrPayload(text));
    }
}

void TestE2eFormats::linkPayloadBetweenTwoDevices()
{
    // The new device shows the offer; the old one scans it and answers with its own key.
    const LinkingEphemeral shown = newLinkingEphemeral();
    const LinkingEphemeral scanner = newLinkingEphemeral();
    const QString salt = crypto::toBase64(shown.salt);
    // Each side combines its own secret key with the other's public key, which gives both the same
    // shared secret. Both must also use the salt from the offer; the salt that the scanner
    // generated for itself plays no part.
    const QByteArray senderKey = deriveLinkingChannelKey(scanner, salt, crypto::toBase64(shown.keyPair.publicKey));
    const QByteArray receiverKey = deriveLinkingChannelKey(shown, salt, crypto::toBase64(scanner.keyPair.publicKey));
    QCOMPARE(senderKey.size(), 32);
    QCOMPARE(senderKey, receiverKey);

    // The history is JSON carried as a string inside the payload's JSON. Escaped quotes and a
    // character outside Latin-1 show that it comes back unchanged after being escaped a second
    // time.
    const QString history = QStringLiteral("{\"version\":3,\"messages\":[{\"body\":\"\\\"quoted\\\" \u2713\"}]}");
    const QString sealed = await(sealLinkingPayload(senderKey, kKeys.bk, 12, history, kKeys.mskPub, kKeys.msk));
    const E2eLinkPayload opened = await(openLinkingPayload(receiverKey, sealed));
    QCOMPARE(opened.backupKeyB64, kKeys.bk);
    QCOMPARE(opened.backupVersion, 12);
    QCOMPARE(opened.historyJson, std::optional<QString>(history));
    QCOMPARE(opened.mskPublicB64, kKeys.mskPub);
    QCOMPARE(opened.mskSecretB64, kKeys.msk);

    // A key derived from another salt does not open it.
    const QByteArray otherKey = deriveLinkingChannelKey(shown, crypto::toBase64(QByteArray(32, 'z')),
                                                        crypto::toBase64(scanner.keyPair.publicKey));
    QVERIFY_THROWS_EXCEPTION(E2eAuthError, openLinkingPayloadSync(otherKey, sealed));
    // The sealed payload is nonce 12 + ciphertext + tag 16, so 27 bytes is one short of the
    // smallest possible.
    QVERIFY_THROWS_EXCEPTION(E2eFormatError,
                             openLinkingPayloadSync(receiverKey, crypto::toBase64(QByteArray(27, 'x'))));
    QVERIFY_THROWS_EXCEPTION(E2eFormatError, deriveLinkingChannelKey(shown, QStringLiteral("%%"),
                                                                     crypto::toBase64(scanner.keyPair.publicKey)));
    QVERIFY_THROWS_EXCEPTION(E2eFormatError,
                             deriveLinkingChannelKey(shown, salt, crypto::toBase64(QByteArray(31, 'k'))));
}

void TestE2eFormats::linkPayloadOptionalMembers()
{
    const QByteArray key(32, 'c'), nonce(12, 'n');
    // Builds a payload by hand, with the nonce in front and no associated data, to reach JSON that
    // sealLinkingPayloadSync would not write.
    auto seal = [&](const QByteArray &json) { return crypto::toBase64(nonce + crypto::aesGcmSeal(key, nonce, json)); };
    const E2eLinkPayload bare = openLinkingPayloadSync(key, seal(R"({"msk_pub":"p","msk":"s","bk":"b"})"));
    QCOMPARE(bare.backupVersion, 0);
    QVERIFY(!bare.historyJson);
    // A null member counts as an absent one: the version becomes 0 and the history stays unset.
    // The tolerance ends there, since a version given as the string "3" is a type error, and so is
    // a missing bk.
    const E2eLinkPayload nulls =
        openLinkingPayloadSync(key, seal(R"({"msk_pub":"p","msk":"s","bk":"b","bv":null,"snapshot":null})"));
    QCOMPARE(nulls.backupVersion, 0);
    QVERIFY(!nulls.historyJson);
    QCOMPARE(openLinkingPayloadSync(key, sealLinkingPayloadSync(key, "b", 3, std::nullopt, "p", "s")).historyJson,
             std::nullopt);
    QVERIFY_THROWS_EXCEPTION(E2eTypeError,
                             openLinkingPayloadSync(key, seal(R"({"msk_pub":"p","msk":"s","bk":"b","bv":"3"})")));
    QVERIFY_THROWS_EXCEPTION(E2eTypeError, openLinkingPayloadSync(key, seal(R"({"msk_pub":"p","msk":"s"})")));
}

void TestE2eFormats::mediaRoundTrip()
{
    const E2eEncryptedMedia empty = await(encryptMedia(QByteArray()));
    QCOMPARE(empty.ciphertext.size(), 16);
    QCOMPARE(empty.plaintextSize, 0);
    QCOMPARE(await(decryptMedia(empty.ciphertext, empty.keyB64, empty.nonceB64)), QByteArray());

    const QByteArray file(100000, 'f');
    const E2eEncryptedMedia a = await(encryptMedia(file));
    const E2eEncryptedMedia b = encryptMediaSync(file);
    QCOMPARE(a.ciphertext.size(), file.size() + 16);
    QCOMPARE(a.plaintextSize, file.size());
    QCOMPARE(QByteArray::fromBase64(a.sha256B64.toLatin1()),
             QCryptographicHash::hash(a.ciphertext, QCryptographicHash::Sha256));
    // Key and nonce are new on every call, so the same file sealed twice shares neither ciphertext
    // nor digest. Repeating a nonce under one key would break AES-GCM.
    QVERIFY(a.keyB64 != b.keyB64 && a.nonceB64 != b.nonceB64 && a.ciphertext != b.ciphertext &&
            a.sha256B64 != b.sha256B64);
    QCOMPARE(decryptMediaSync(a.ciphertext, a.keyB64, a.nonceB64), file);
    // The digest covers the tag.
    QByteArray tagChanged = a.ciphertext;
    // The tag is the last 16 bytes, so this flips a bit of the tag and leaves the ciphertext
    // proper alone. The digest notices the change without the key, and the decryption notices it
    // on its own.
    tagChanged[tagChanged.size() - 1] = char(tagChanged[tagChanged.size() - 1] ^ 1);
    QVERIFY(QCryptographicHash::hash(tagChanged, QCryptographicHash::Sha256) !=
            QByteArray::fromBase64(a.sha256B64.toLatin1()));
    QVERIFY_THROWS_EXCEPTION(E2eAuthError, decryptMediaSync(tagChanged, a.keyB64, a.nonceB64));
}

void TestE2eFormats::mediaRefusals()
{
    try {
        await(decryptMedia(QByteArray(15, 'x'), crypto::toBase64(QByteArray(32, 'k')),
                           crypto::toBase64(QByteArray(12, 'n'))));
        QFAIL("a 15-byte blob must be refused");
    } catch (const E2eFormatError &e) {
        QCOMPARE(e.message(), QStringLiteral("E2E: media blob too short"));
    }
    const E2eEncryptedMedia media = encryptMediaSync("photo");
    QVERIFY_THROWS_EXCEPTION(E2eAuthError,
                             decryptMediaSync(media.ciphertext, crypto::toBase64(QByteArray(32, 'k')), media.nonceB64));
    QVERIFY_THROWS_EXCEPTION(E2eAuthError,
                             decryptMediaSync(media.ciphertext, media.keyB64, crypto::toBase64(QByteArray(12, 'n'))));
    QVERIFY_THROWS_EXCEPTION(E2eFormatError,
                             decryptMediaSync(media.ciphertext, QStringLiteral("short"), media.nonceB64));
    // Sixteen bytes would be a valid AES-128 key, but only 32 are accepted. A wrong key of the
    // right length, as above, gets as far as authentication.
    QVERIFY_THROWS_EXCEPTION(E2eFormatError,
                             decryptMediaSync(media.ciphertext, crypto::toBase64(QByteArray(16, 'k')), media.nonceB64));
}

void TestE2eFormats::safetyNumber_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::newRow("two keys") << kKeys.mskPub << kKeys.bk;
    QTest::newRow("keys differing in case sort capitals first") << QStringLiteral("abc") << QStringLiteral("ABC");
    QTest::newRow("non-ASCII text") << QStringLiteral("ключ") << QStringLiteral("key");
    // A pair whose seventh group is 64 (found by search): it is written "00064".
    QTest::newRow("group with leading zeros") << QStringLiteral("key-a-93") << QStringLiteral("key-b");
}

void TestE2eFormats::safetyNumber()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    // The leading :: is needed because the test slot has the same name and would hide the function
    // under test inside the class.
    const QString number = ::safetyNumber(a, b);
    // Twelve groups of five digits and eleven spaces: 60 + 11 = 71.
    QCOMPARE(number.size(), 71);
    QCOMPARE(number, ::safetyNumber(b, a));
    QCOMPARE(number, referenceSafetyNumber(a, b));
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{5}( \\d{5}){11}$")).match(number).hasMatch());
    if (QTest::currentDataTag() == QLatin1String("group with leading zeros")) {
        // Computed once with Python's hashlib, independently of this code.
        QCOMPARE(number, QStringLiteral("77638 33618 73164 51899 68021 90349 00064 72822 78134 70981 73814 54822"));
    }
}

void TestE2eFormats::deviceListSigning()
{
    const E2eAccountKeys keys = newAccountKeys();
    const QList<E2eDeviceEntry> list = devices();
    const QString signature = signDeviceList(list, keys.mskPub, keys.msk, 4);
    QCOMPARE(QByteArray::fromBase64(signature.toLatin1()).size(), 64);
    QVERIFY(verifyDeviceList(list, keys.mskPub, signature, 4));
    // The canonical text sorts the devices: any order verifies; the given list is untouched.
    QList<E2eDeviceEntry> reversed(list.rbegin(), list.rend());
    QVERIFY(verifyDeviceList(reversed, keys.mskPub, signature, 4));
    // Only keys of 32 bytes in strict base64 keep the canonical text unambiguous: a list with
    // any other key text is refused even under its own valid signature.
    const QStringList looseKeys{QStringLiteral("curve-one"), crypto::toBase64(crypto::sha256("k").left(31)),
                                keyOf("k") + QLatin1Char('\n'), QString()};
    for (const QString &loose : looseKeys) {
        // Each loose key is tried in both key fields, eight lists in all. Each list is signed
        // afresh as it stands, so the signature itself is valid and only the check of the key's
        // form can refuse it.
        for (const bool curve : {true, false}) {
            QList<E2eDeviceEntry> changed = list;
            (curve ? changed[1].curve25519 : changed[1].ed25519) = loose;
            const QString own = signDeviceList(changed, keys.mskPub, keys.msk, 4);
            QVERIFY2(!verifyDeviceList(changed, keys.mskPub, own, 4), qPrintable(loose));
        }
    }
    const QString mskWithLineFeed = keys.mskPub + QLatin1Char('\n');
    QVERIFY(!verifyDeviceList(list, mskWithLineFeed, signDeviceList(list, mskWithLineFeed, keys.msk, 4), 4));
    // Device 3 is still first after signing and verifying, so the sorting was done on a copy.
    QCOMPARE(list.first().rid, 3);
    const QStringList lines{QStringLiteral("varnel-e2e-devlist-v1"),
                            QStringLiteral("4"),
                            QStringLiteral("MSK"),
                            QStringLiteral("1"),
                            keyOf("curve-one"),
                            keyOf("ed-one"),
                            QStringLiteral("2"),
                            keyOf("curve-two"),
                            keyOf("ed-two"),
                            QStringLiteral("3"),
                            keyOf("curve-three"),
                            keyOf("ed-three")};
    // The text has one item per line and no line feed at the end: the label, the version, the
    // master key, then id, Curve25519 key and Ed25519 key of each device by ascending id. This
    // function does not check the keys, as the placeholder "MSK" shows; verifyDeviceList does
    // that.
    QCOMPARE(canonicalDeviceList(list, QStringLiteral("MSK"), 4), lines.join(QLatin1Char('\n')));
    // The arguments and the text differ in order: the id is passed last but is written before K.
    // Signer and verifier must agree on this text byte for byte.
    QCOMPARE(canonicalBundle("C", "E", "K", "ID"), QStringLiteral("varnel-e2e-bundle-v1\nC\nE\nID\nK"));
    QCOMPARE(e2eBundleNode(7), QStringLiteral("urn:varnel:e2e:bundle:7"));
    // A seed with someone else's public key never signs.
    const E2eAccountKeys other = newAccountKeys();
    QVERIFY_THROWS_EXCEPTION(E2eFormatError, signDeviceList(list, other.mskPub, keys.msk, 4));
    // A master key that cannot be decoded throws, while one with a stray line feed, above, only
    // returns false. Callers have to handle both outcomes as a refusal.
    QVERIFY_THROWS_EXCEPTION(E2eFormatError, verifyDeviceList(list, QStringLiteral("@@"), signature, 4));
}

void TestE2eFormats::deviceListTampering_data()
{
    QTest::addColumn<int>("change");
    QTest::newRow("a device's Curve25519 key") << 0;
    QTest::newRow("a device's Ed25519 key") << 1;
    QTest::newRow("the version rolled back") << 2;
    QTest::newRow("another master key") << 3;
    QTest::newRow("white space around the master key") << 4;
    QTest::newRow("a device added") << 5;
    QTest::newRow("a device dropped") << 6;
    QTest::newRow("a device id changed") << 7;
    // The same canonical text as the signed list, with device 2 gone.
    QTest::newRow("a device folded into its neighbour's Ed25519 text") << 8;
}

void TestE2eFormats::deviceListTampering()
{
    QFETCH(int, change);
    // Static, so that the rows share one key pair. The list is signed untouched at version 4, and
    // each case then changes one thing before the check.
    static const E2eAccountKeys keys = newAccountKeys();
    QList<E2eDeviceEntry> list = devices();
    const QString signature = signDeviceList(list, keys.mskPub, keys.msk, 4);
    QString msk = keys.mskPub;
    qint64 version = 4;
    switch (change) {
    case 0:
        list[1].curve25519 = keyOf("curve-evil");
        break;
    case 1:
        list[2].ed25519 = keyOf("ed-evil");
        break;
    case 2:
        version = 3;
        break;
    case 3:
        msk = newAccountKeys().mskPub;
        break;
    case 4:
        // The decoded key would be the same with the space ignored, but the master key's text is
        // part of what is signed, so it has to match exactly.
        msk = QStringLiteral(" ") + msk;
        break;
    case 5:
        list.append({9, keyOf("c9"), keyOf("e9")});
        break;
    case 6:
        list.removeLast();
        break;
    case 7:
        list[0].rid = 4;
        break;
    case 8:
        // Device 1's Ed25519 text takes in a line feed, the id 2 and both keys of device 2, and
        // that entry is then removed. Joined by line feeds, the shorter list yields the same lines
        // as the signed one.
        list[1].ed25519 += QStringLiteral("\n2\n") + list[2].curve25519 + QLatin1Char('\n') + list[2].ed25519;
        list.removeAt(2);
        // Shows that the signature still fits this text, so the refusal below can come only from
        // the rule that a key is strict base64 of 32 bytes.
        QCOMPARE(canonicalDeviceList(list, msk, version), canonicalDeviceList(devices(), msk, version));
        break;
    }
    QVERIFY(!verifyDeviceList(list, msk, signature, version));
}

// Runs the tests under a QCoreApplication, without a display. The moc file has to be included at
// the end because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestE2eFormats)
#include "test_e2e_formats.moc"
