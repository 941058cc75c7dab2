// The encrypted media resolver over local files: the plaintext cache's names, decryption into the
// private plaintext cache and its reuse only for the URL, key and nonce that opened it, and that
// media with a key is authenticated: a blob that fails its check is an error, never the bytes
// passed through.

#include "support/wait.h"

#include "varnel/core/media/e2e_media_resolver.h"
#include "varnel/e2e/e2e_media.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace varnel;
using varnel::test::await;

namespace {

// A free coroutine that takes its arguments by value, so its frame owns them. Written as a
// coroutine lambda, it would reach its captures through the lambda object, which has to outlive
// the task.
QCoro::Task<QString> servedFrom(std::shared_ptr<int> fetches, QString path)
{
    ++*fetches;
    co_return path;
}

// Mixes in whole UTF-16 units, which for the ASCII URLs used here gives the same value as hashing
// byte by byte. The unsigned product wraps modulo 2^32, as FNV-1a needs.
quint32 fnv1a(const QString &text)
{
    quint32 hash = 0x811c9dc5u;
    for (const QChar unit : text) {
        hash ^= unit.unicode();
        hash *= 16777619u;
    }
    return hash;
}

// Two upload URLs whose 32-bit FNV-1a values are equal: counting in base 62 over five letters
// finds a pair within about 720,000 names.
QStringList collidingUrls()
{
    const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    QHash<quint32, QString> seen;
    // The bound stays far below 62^5 (916,132,832), so each n spells a different name and an equal
    // hash means two different URLs.
    for (int n = 0; n < 4000000; ++n) {
        QString url = QStringLiteral("https://up.example.com/file_share/s2/");
        // Writes n in base 62, lowest digit first and padded with 'a' to five letters: 0 gives
        // "aaaaa", 62 gives "abaaa" and 63 gives "bbaaa".
        for (int k = n, i = 0; i < 5; ++i, k /= 62)
            url.append(alphabet.at(k % 62));
        url.append(QStringLiteral(".bin"));
        const quint32 hash = fnv1a(url);
        // The lookup comes before the insert, so a URL is compared only with earlier ones.
        if (const auto hit = seen.constFind(hash); hit != seen.constEnd())
            return {*hit, url};
        seen.insert(hash, url);
    }
    // With no pair found, the callers' value(0) and value(1) give empty strings, which their
    // isEmpty checks turn into a failed test.
    return {};
}

// A failed QVERIFY or QCOMPARE in here marks the running test as failed but returns only from this
// helper; the caller carries on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A file that cannot be opened reads as empty. The callers compare with non-empty plaintext, so a
// missing file still fails the test.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs the task to its end and gives the error's text, or nullopt when it succeeded. Callers test
// only whether there is a value, so an error with an empty message counts as a failure too. The
// result of a successful task is dropped.
template <typename T> std::optional<QString> failureOf(QCoro::Task<T> task)
{
    try {
        await(task);
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return std::nullopt;
}

} // namespace

// Qt Test calls initTestCase once, then for each test its _data function, and init before every
// row. The _data functions can therefore use sealed_, but must not count on what init resets. The
// resolver's directory and sources are set through static calls and shared by all the tests; a
// test changes what a download yields by rewriting served_ or adding to servedByUrl_.
class TestE2eMediaResolver : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Only a path: nothing here creates the directory, and init removes it, so the resolver has to
    // make it when it first decrypts.
    QString plainDir_;
    QString served_; // the file the download cache hands out
    // Held by shared pointer because the source lambda given to the resolver keeps its own
    // reference. Change the contents and not the pointer, or the lambda goes on reading the old
    // map.
    std::shared_ptr<QHash<QString, QString>> servedByUrl_ = std::make_shared<QHash<QString, QString>>(); // else served_
    // How often the resolver asked for a download; this is how the tests tell a reused file from
    // one decrypted again. It is shared with the source lambda in the same way as the map.
    std::shared_ptr<int> fetches_ = std::make_shared<int>(0);
    const QByteArray plaintext_ = QByteArray("the picture's bytes, as they were taken ").repeated(300);
    // The blob, key and nonce that most tests start from, encrypted once in initTestCase. Later
    // code copies it before altering anything, since init writes its ciphertext back for the next
    // row.
    e2e::E2eEncryptedMedia sealed_;

    const QString url_ = QStringLiteral("https://up.example.com/file_share/s1/0123456789abcdef.bin");

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        plainDir_ = dir_.filePath(QStringLiteral("account/e2e_plaintext"));
        served_ = dir_.filePath(QStringLiteral("served.bin"));
        E2eMediaResolver::setPlaintextDirectory(plainDir_);
        // Local copies let the lambda capture values instead of this, so the sources kept by the
        // resolver do not point into the test object.
        const std::shared_ptr<int> fetches = fetches_;
        const QString served = served_;
        const std::shared_ptr<QHash<QString, QString>> byUrl = servedByUrl_;
        E2eMediaResolver::Sources sources;
        // Hands out a path and not bytes, so what a test writes to that file before calling the
        // resolver is what gets served. A URL without an entry in the map falls back to the common
        // file.
        sources.ensureLocal = [fetches, served, byUrl](QString url) {
            return servedFrom(fetches, byUrl->value(url, served));
        };
        E2eMediaResolver::setSources(std::move(sources));
        sealed_ = e2e::encryptMediaSync(plaintext_);
    }

    // Rows overwrite the served file with altered blobs and share one URL, key and nonce. Without
    // the fresh blob and the emptied directory, a plaintext opened by an earlier row could answer
    // for a later one.
    void init()
    {
        *fetches_ = 0;
        servedByUrl_->clear();
        writeFile(served_, sealed_.ciphertext);
        QDir(plainDir_).removeRecursively();
    }

    // A plaintext file's name: SHA-256 over the URL, key and nonce, each behind its length, so
    // that a field's end cannot move into the next.
    void cacheKeyStandsForUrlKeyAndNonce_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<std::optional<QString>>("key");
        QTest::addColumn<std::optional<QString>>("nonce");
        QTest::addColumn<QString>("name");
        const std::optional<QString> none;
        QTest::newRow("all empty") << "" << none << none
                                   << "9d908ecfb6b256def8b49a7c504e6c889c4b0e41fe6ce3e01863dd7b61a20aa0";
        // A present but empty key or nonce has to give the same name as an absent one, hence the
        // digest of the row above.
        QTest::newRow("empty as absent") << "" << std::optional<QString>(QString()) << std::optional<QString>(QString())
                                         << "9d908ecfb6b256def8b49a7c504e6c889c4b0e41fe6ce3e01863dd7b61a20aa0";
        QTest::newRow("url, key and nonce")
            << "https://up.example.com/file_share/s1/a.bin" << std::optional<QString>(QStringLiteral("a2V5"))
            << std::optional<QString>(QStringLiteral("bm9uY2U="))
            << "9252a9872086678752d9694e3c9d98258855f64a5c28c83976695861a77d4cd2";
    }
    void cacheKeyStandsForUrlKeyAndNonce()
    {
        // The expected names are fixed digests, so a change to the order, the length prefixes or
        // the encoding of the hashed fields shows up here.
        QFETCH(QString, url);
        QFETCH(std::optional<QString>, key);
        QFETCH(std::optional<QString>, nonce);
        QFETCH(QString, name);
        QCOMPARE(E2eMediaResolver::cacheKey(url, key, nonce), name);
    }

    void cacheKeysApart_data()
    {
        QTest::addColumn<QStringList>("first");  // url, key, nonce
        QTest::addColumn<QStringList>("second"); // url, key, nonce
        QTest::newRow("another key") << QStringList{"https://h/a.bin", "k1", "n"}
                                     << QStringList{"https://h/a.bin", "k2", "n"};
        QTest::newRow("another nonce") << QStringList{"https://h/a.bin", "k", "n1"}
                                       << QStringList{"https://h/a.bin", "k", "n2"};
        QTest::newRow("a letter moved from the URL to the key")
            << QStringList{"https://h/ab", "c", "n"} << QStringList{"https://h/a", "bc", "n"};
        // Here both sides would join to "uabc".
        QTest::newRow("a letter moved from the key to the nonce")
            << QStringList{"u", "ab", "c"} << QStringList{"u", "a", "bc"};
        const QStringList colliding = collidingUrls();
        QTest::newRow("URLs with one 32-bit FNV-1a")
            << QStringList{colliding.value(0), "k", "n"} << QStringList{colliding.value(1), "k", "n"};
    }
    void cacheKeysApart()
    {
        QFETCH(QStringList, first);
        QFETCH(QStringList, second);
        // Reports a collision search that found nothing, before its empty URLs reach the
        // comparison.
        QVERIFY(!first.first().isEmpty() && !second.first().isEmpty());
        QVERIFY(E2eMediaResolver::cacheKey(first[0], first[1], first[2]) !=
                E2eMediaResolver::cacheKey(second[0], second[1], second[2]));
    }

    void extensionFromUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("ext");
        QTest::newRow("upper case kept lower") << "https://h/x/PHOTO.JPG"
                                               << ".jpg";
        QTest::newRow("two dots: the last") << "https://h/x/a.tar.gz"
                                            << ".gz";
        QTest::newRow("eight with the dot") << "https://h/x/a.abcdefg"
                                            << ".abcdefg";
        QTest::newRow("nine with the dot") << "https://h/x/a.abcdefgh"
                                           << ".bin";
        // ".hidden" has seven characters and would pass the length limit; it is refused because
        // nothing stands before the dot.
        QTest::newRow("only a leading dot") << "https://h/x/.hidden"
                                            << ".bin";
        QTest::newRow("trailing dot") << "https://h/x/name."
                                      << ".bin";
        QTest::newRow("no dot") << "https://h/x/name"
                                << ".bin";
        // Looking for the last dot in the whole URL would find the one in the query and give ".2".
        QTest::newRow("query is not the path") << "https://h/x/a.png?v=1.2"
                                               << ".png";
        QTest::newRow("no path") << "https://h"
                                 << ".bin";
    }
    void extensionFromUrl()
    {
        QFETCH(QString, url);
        QFETCH(QString, ext);
        QCOMPARE(E2eMediaResolver::extensionFromUrl(url), ext);
    }

    // Decrypted once into the private cache, then reused; an empty leftover is written again.
    void decryptsOnceIntoThePrivateCache()
    {
        // No extension is passed, so the one in the URL, ".bin", ends the file's name.
        const QString path = await(E2eMediaResolver::localPath(url_, sealed_.keyB64, sealed_.nonceB64));
        QCOMPARE(QFileInfo(path).dir().absolutePath(), QDir(plainDir_).absolutePath());
        QCOMPARE(QFileInfo(path).fileName(),
                 E2eMediaResolver::cacheKey(url_, sealed_.keyB64, sealed_.nonceB64) + QStringLiteral(".bin"));
        QCOMPARE(readFile(path), plaintext_);
        // Only the owner may list the cache or read what is in it.
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther;
        QCOMPARE(QFileInfo(plainDir_).permissions() & others, QFileDevice::Permissions());
        QCOMPARE(QFileInfo(path).permissions() & others, QFileDevice::Permissions());
        QCOMPARE(*fetches_, 1);

        // The same three values give the same path, and the count staying at 1 shows that the file
        // was reused without another download.
        QCOMPARE(await(E2eMediaResolver::localPath(url_, sealed_.keyB64, sealed_.nonceB64)), path);
        QCOMPARE(*fetches_, 1);

        // Empties the file but leaves it in place: existing under the right name is not enough for
        // reuse. The next call has to download again, which takes the count to 2.
        writeFile(path, QByteArray());
        QCOMPARE(await(E2eMediaResolver::localPath(url_, sealed_.keyB64, sealed_.nonceB64)), path);
        QCOMPARE(*fetches_, 2);
        QCOMPARE(readFile(path), plaintext_);

        // The extension passed in replaces the URL's, while the cacheKey part of the name stays
        // the same.
        const QString named =
            await(E2eMediaResolver::localPath(url_, sealed_.keyB64, sealed_.nonceB64, QStringLiteral(".jpg")));
        QVERIFY(named.endsWith(E2eMediaResolver::cacheKey(url_, sealed_.keyB64, sealed_.nonceB64) +
                               QStringLiteral(".jpg")));
        QCOMPARE(readFile(named), plaintext_);

        QCOMPARE(await(E2eMediaResolver::bytes(url_, sealed_.keyB64, sealed_.nonceB64)), plaintext_);
    }

    // A local file (made on this device) is the media itself, key or not.
    void localFilesAreTakenAsTheyAre()
    {
        const QString local = dir_.filePath(QStringLiteral("picked.png"));
        writeFile(local, QByteArray("local bytes"));
        const QString uri = QUrl::fromLocalFile(local).toString();
        // The file URI comes back as a plain path. The key and nonce are given on purpose: trying
        // to decrypt this file would fail.
        QCOMPARE(await(E2eMediaResolver::localPath(uri, sealed_.keyB64, sealed_.nonceB64)), local);
        QCOMPARE(await(E2eMediaResolver::bytes(uri, sealed_.keyB64, sealed_.nonceB64)), QByteArray("local bytes"));
        // A bare path without a scheme counts as local too.
        QCOMPARE(await(E2eMediaResolver::bytes(local, std::nullopt, std::nullopt)), QByteArray("local bytes"));
        QCOMPARE(*fetches_, 0);
    }

    // An empty key is plain media: the bytes as downloaded.
    void plainMediaPassesThrough()
    {
        writeFile(served_, QByteArray("plain upload"));
        // An empty key and an absent one both mean unencrypted, so neither call may ask for a
        // nonce.
        QCOMPARE(await(E2eMediaResolver::bytes(url_, QString(), std::nullopt)), QByteArray("plain upload"));
        QCOMPARE(await(E2eMediaResolver::bytes(url_, std::nullopt, std::nullopt)), QByteArray("plain upload"));
    }

    // With a key, whatever does not authenticate is an error and leaves no file behind.
    void unauthenticatedMediaIsAnError_data()
    {
        QTest::addColumn<QByteArray>("served");
        QTest::addColumn<QString>("key");
        QTest::addColumn<std::optional<QString>>("nonce");
        // A second encryption of the same plaintext under its own key: well formed and of the
        // right length, so only authentication can reject it.
        const QByteArray blob = e2e::encryptMediaSync(plaintext_).ciphertext;
        QByteArray flipped = sealed_.ciphertext;
        // Byte 100 lies well inside the 12,000 bytes of ciphertext, away from the tag at the end.
        flipped[100] = char(flipped[100] ^ 0x01);
        QByteArray tagFlipped = sealed_.ciphertext;
        tagFlipped[tagFlipped.size() - 1] = char(tagFlipped[tagFlipped.size() - 1] ^ 0x80);
        const std::optional<QString> nonce = sealed_.nonceB64;
        QTest::newRow("a flipped ciphertext bit") << flipped << sealed_.keyB64 << nonce;
        QTest::newRow("a flipped tag bit") << tagFlipped << sealed_.keyB64 << nonce;
        QTest::newRow("cut short") << sealed_.ciphertext.left(sealed_.ciphertext.size() - 1) << sealed_.keyB64 << nonce;
        QTest::newRow("under the tag's size") << QByteArray(10, 'x') << sealed_.keyB64 << nonce;
        QTest::newRow("the plaintext itself") << plaintext_ << sealed_.keyB64 << nonce;
        QTest::newRow("another key's blob") << blob << sealed_.keyB64 << nonce;
        // The key alone marks the media as encrypted, so a missing nonce must give an error and
        // not fall back to passing the blob through.
        QTest::newRow("nonce missing") << sealed_.ciphertext << sealed_.keyB64 << std::optional<QString>();
        QTest::newRow("nonce empty") << sealed_.ciphertext << sealed_.keyB64 << std::optional<QString>(QString());
        QTest::newRow("nonce not base64")
            << sealed_.ciphertext << sealed_.keyB64 << std::optional<QString>(QStringLiteral("%%%"));
    }
    void unauthenticatedMediaIsAnError()
    {
        QFETCH(QByteArray, served);
        QFETCH(QString, key);
        QFETCH(std::optional<QString>, nonce);
        writeFile(served_, served);
        // Both entry points are tried, as each must refuse by itself and not hand back the served
        // bytes.
        QVERIFY(failureOf(E2eMediaResolver::bytes(url_, key, nonce)));
        QVERIFY(failureOf(E2eMediaResolver::localPath(url_, key, nonce)));
        const QString path = QDir(plainDir_).filePath(
            E2eMediaResolver::cacheKey(url_, sealed_.keyB64, sealed_.nonceB64) + QStringLiteral(".bin"));
        QVERIFY(!QFileInfo::exists(path));

        // The next call tries again, and a good blob then opens.
        writeFile(served_, sealed_.ciphertext);
        const QString opened = await(E2eMediaResolver::localPath(url_, sealed_.keyB64, sealed_.nonceB64));
        QCOMPARE(readFile(opened), plaintext_);
    }

    // A decrypted file answers only for the URL, key and nonce that opened it. Another message
    // naming the same URL (or one whose short hash equals it) with its own key and nonce gets its
    // own plaintext, or an error when they do not open the blob; never the earlier plaintext.
    void anotherMessagesKeyNeverOpensTheEarlierPlaintext_data()
    {
        QTest::addColumn<QString>("firstUrl");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("ownBlob"); // the URL serves the second message's own blob
        QTest::addColumn<bool>("sameKey"); // the second message names the first one's key
        QTest::addColumn<bool>("opens");
        // Without its own blob, the second message is served the first one's ciphertext, which its
        // key and nonce cannot open.
        QTest::newRow("same URL, another key and nonce") << url_ << url_ << false << false << false;
        QTest::newRow("same URL and key, another nonce") << url_ << url_ << false << true << false;
        QTest::newRow("same URL, the second message's own blob") << url_ << url_ << true << false << true;
        const QStringList colliding = collidingUrls();
        QTest::newRow("a URL with the same 32-bit FNV-1a, its own blob")
            << colliding.value(0) << colliding.value(1) << true << false << true;
    }
    void anotherMessagesKeyNeverOpensTheEarlierPlaintext()
    {
        QFETCH(QString, firstUrl);
        QFETCH(QString, url);
        QFETCH(bool, ownBlob);
        QFETCH(bool, sameKey);
        QFETCH(bool, opens);
        QVERIFY(!firstUrl.isEmpty() && !url.isEmpty());
        // The first message is opened beforehand so that its plaintext already lies in the cache
        // when the second one asks.
        const QString first = await(E2eMediaResolver::localPath(firstUrl, sealed_.keyB64, sealed_.nonceB64));
        QCOMPARE(readFile(first), plaintext_);

        const QByteArray otherPlain = QByteArray("another chat's picture ").repeated(200);
        e2e::E2eEncryptedMedia other = e2e::encryptMediaSync(otherPlain);
        // Only the key is taken over; the nonce stays the second message's own, so this row
        // differs from the first message in the nonce alone.
        if (sameKey)
            other.keyB64 = sealed_.keyB64;
        if (ownBlob) {
            const QString otherServed = dir_.filePath(QStringLiteral("other.bin"));
            writeFile(otherServed, other.ciphertext);
            // For one shared URL the common file is replaced, as if the upload had changed. For a
            // colliding URL only that URL gets an entry, and the first one keeps its blob.
            if (url == firstUrl)
                writeFile(served_, other.ciphertext);
            else
                servedByUrl_->insert(url, otherServed);
        }
        // A lookup by URL alone would find the earlier plaintext and succeed here, so an error is
        // the only right outcome.
        if (!opens) {
            QVERIFY(failureOf(E2eMediaResolver::localPath(url, other.keyB64, other.nonceB64)));
            QVERIFY(failureOf(E2eMediaResolver::bytes(url, other.keyB64, other.nonceB64)));
            return;
        }
        const QString second = await(E2eMediaResolver::localPath(url, other.keyB64, other.nonceB64));
        QVERIFY(second != first);
        QCOMPARE(readFile(second), otherPlain);
        // The first message's file is still its own.
        QCOMPARE(readFile(first), plaintext_);
    }
};

// Runs the tests on a QCoreApplication, without a GUI. The moc file is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestE2eMediaResolver)
#include "test_e2e_media_resolver.moc"
