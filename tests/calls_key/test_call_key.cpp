// The call key: both parties of a call must draw the same four smileys from the same pair of
// fingerprints, whichever side they are on, and every installation must draw the same ones, so
// the hash, the generator and the table are pinned by golden values computed apart from this
// code.

#include "varnel/calls/call_key.h"
#include "varnel/ui/smileys/dax_smileys.h"

#include <QSet>
#include <QTest>

using namespace varnel::calls;

namespace {

const QString kFingerprintA = QStringLiteral("5d8c1e0a9f3b7e2c4a6d8f0b1c3e5a7d9f1b3d5e7a9c1e3f5b7d9a1c3e5f7b9d");
const QString kFingerprintB = QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

} // namespace

class TestCallKey : public QObject {
    Q_OBJECT

private slots:
    void hashIsFnv1a_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<quint32>("hash");
        // The published test vectors of 32-bit FNV-1a, and one unit beyond Latin-1.
        QTest::newRow("empty: the offset basis") << QString() << quint32(0x811c9dc5u);
        QTest::newRow("one letter") << QStringLiteral("a") << quint32(0xe40c292cu);
        QTest::newRow("foobar") << QStringLiteral("foobar") << quint32(0xbf9cf968u);
        QTest::newRow("a pair of surrogates hashes as two units")
            << QStringLiteral("\U0001F600") << quint32(0xcb31c4b8u);
    }

    void hashIsFnv1a()
    {
        QFETCH(QString, text);
        QFETCH(quint32, hash);
        QCOMPARE(fnv1a32(text), hash);
    }

    // Golden keys; each row also holds with the fingerprints swapped, as the far side sees them.
    void keyIsTheSameOnBothSides_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QStringList>("key");
        QTest::newRow("two SHA-256 fingerprints")
            << kFingerprintA << kFingerprintB << QStringList{"dax-heart", "dax-camera", "dax-ski", "dax-headphones"};
        QTest::newRow("short ones") << QStringLiteral("ab12") << QStringLiteral("cd34")
                                    << QStringList{"dax-coffee", "dax-headphones", "dax-balloon", "dax-castle"};
        QTest::newRow("one digit each") << QStringLiteral("0") << QStringLiteral("1")
                                        << QStringList{"dax-clover", "dax-sun", "dax-eye", "dax-ski"};
        // Sorted by UTF-16 units, a surrogate comes before U+FFFF (by code points it would not).
        QTest::newRow("order by UTF-16 units") << QStringLiteral("\uffff") << QStringLiteral("\U0001F600")
                                               << QStringList{"dax-sun", "dax-camera", "dax-mail", "dax-bulb"};
    }

    void keyIsTheSameOnBothSides()
    {
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QFETCH(QStringList, key);
        QCOMPARE(callSafetyKey(local, remote), key);
        QCOMPARE(callSafetyKey(remote, local), key);
    }

    void noKeyWithoutBothFingerprints_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::newRow("no local") << QString() << kFingerprintB;
        QTest::newRow("no remote") << kFingerprintA << QString();
        QTest::newRow("neither") << QString() << QString();
    }

    void noKeyWithoutBothFingerprints()
    {
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QVERIFY(callSafetyKey(local, remote).isEmpty());
    }

    // Another certificate on either side gives another key: the point of comparing them.
    void anotherCertificateChangesTheKey()
    {
        const QStringList key = callSafetyKey(kFingerprintA, kFingerprintB);
        QString forged = kFingerprintB;
        forged[forged.size() - 1] = u'4';
        QVERIFY(callSafetyKey(kFingerprintA, forged) != key);
        QVERIFY(callSafetyKey(forged, kFingerprintB) != key);
    }

    // The table: 24 distinct names the second smiley set can draw.
    void tableNamesDrawableSmileys()
    {
        QSet<QString> seen;
        for (const char *name : kCallKeySmileys) {
            const QString text = QString::fromLatin1(name);
            QVERIFY2(varnel::ui::isDaxSmiley(text), name);
            seen.insert(text);
        }
        QCOMPARE(seen.size(), kCallKeyTableSize);
    }
};

QTEST_GUILESS_MAIN(TestCallKey)
#include "test_call_key.moc"
