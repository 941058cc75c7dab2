// The encrypted media resolver over local files: the cache names it shares with the download
// cache, decryption into the private plaintext cache and its reuse, and that media with a key is
// authenticated: a blob that fails its check is an error, never the bytes passed through.

#include "support/wait.h"

#include "varnel/core/e2e_media_resolver.h"
#include "varnel/e2e/e2e_media.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace varnel;
using varnel::test::await;

namespace {

QCoro::Task<QString> servedFrom(std::shared_ptr<int> fetches, QString path)
{
    ++*fetches;
    co_return path;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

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

class TestE2eMediaResolver : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString plainDir_;
    QString served_; // the file the download cache hands out
    std::shared_ptr<int> fetches_ = std::make_shared<int>(0);
    const QByteArray plaintext_ = QByteArray("the picture's bytes, as they were taken ").repeated(300);
    e2e::E2eEncryptedMedia sealed_;

    const QString url_ = QStringLiteral("https://up.example.com/file_share/s1/0123456789abcdef.bin");

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        plainDir_ = dir_.filePath(QStringLiteral("account/e2e_plaintext"));
        served_ = dir_.filePath(QStringLiteral("served.bin"));
        E2eMediaResolver::setPlaintextDirectory(plainDir_);
        const std::shared_ptr<int> fetches = fetches_;
        const QString served = served_;
        E2eMediaResolver::Sources sources;
        sources.ensureLocal = [fetches, served](QString) { return servedFrom(fetches, served); };
        E2eMediaResolver::setSources(std::move(sources));
        sealed_ = e2e::encryptMediaSync(plaintext_);
    }

    void init()
    {
        *fetches_ = 0;
        writeFile(served_, sealed_.ciphertext);
        QDir(plainDir_).removeRecursively();
    }

    // 32-bit FNV-1a over UTF-16 code units, each unit XORed whole.
    void cacheKey_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("key");
        QTest::newRow("empty") << ""
                               << "811c9dc5";
        QTest::newRow("one letter") << "a"
                                    << "e40c292c";
        QTest::newRow("word") << "foobar"
                              << "bf9cf968";
        QTest::newRow("a unit above 0xff") << QStringLiteral("https://up.example.com/file_share/x/é.png") << "a829fe89";
        QTest::newRow("a surrogate pair") << QStringLiteral("😀") << "cb31c4b8";
    }
    void cacheKey()
    {
        QFETCH(QString, url);
        QFETCH(QString, key);
        QCOMPARE(E2eMediaResolver::cacheKey(url), key);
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
        QTest::newRow("only a leading dot") << "https://h/x/.hidden"
                                            << ".bin";
        QTest::newRow("trailing dot") << "https://h/x/name."
                                      << ".bin";
        QTest::newRow("no dot") << "https://h/x/name"
                                << ".bin";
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
        const QString path = await(E2eMediaResolver::localPath(url_, sealed_.keyB64, sealed_.nonceB64));
        QCOMPARE(QFileInfo(path).dir().absolutePath(), QDir(plainDir_).absolutePath());
        QCOMPARE(QFileInfo(path).fileName(), E2eMediaResolver::cacheKey(url_) + QStringLiteral(".bin"));
        QCOMPARE(readFile(path), plaintext_);
        // Only the owner may list the cache or read what is in it.
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther;
        QCOMPARE(QFileInfo(plainDir_).permissions() & others, QFileDevice::Permissions());
        QCOMPARE(QFileInfo(path).permissions() & others, QFileDevice::Permissions());
        QCOMPARE(*fetches_, 1);

        QCOMPARE(await(E2eMediaResolver::localPath(url_, sealed_.keyB64, sealed_.nonceB64)), path);
        QCOMPARE(*fetches_, 1);

        writeFile(path, QByteArray());
        QCOMPARE(await(E2eMediaResolver::localPath(url_, sealed_.keyB64, sealed_.nonceB64)), path);
        QCOMPARE(*fetches_, 2);
        QCOMPARE(readFile(path), plaintext_);

        const QString named =
            await(E2eMediaResolver::localPath(url_, sealed_.keyB64, sealed_.nonceB64, QStringLiteral(".jpg")));
        QVERIFY(named.endsWith(E2eMediaResolver::cacheKey(url_) + QStringLiteral(".jpg")));
        QCOMPARE(readFile(named), plaintext_);

        QCOMPARE(await(E2eMediaResolver::bytes(url_, sealed_.keyB64, sealed_.nonceB64)), plaintext_);
    }

    // A local file (made on this device) is the media itself, key or not.
    void localFilesAreTakenAsTheyAre()
    {
        const QString local = dir_.filePath(QStringLiteral("picked.png"));
        writeFile(local, QByteArray("local bytes"));
        const QString uri = QUrl::fromLocalFile(local).toString();
        QCOMPARE(await(E2eMediaResolver::localPath(uri, sealed_.keyB64, sealed_.nonceB64)), local);
        QCOMPARE(await(E2eMediaResolver::bytes(uri, sealed_.keyB64, sealed_.nonceB64)), QByteArray("local bytes"));
        QCOMPARE(await(E2eMediaResolver::bytes(local, std::nullopt, std::nullopt)), QByteArray("local bytes"));
        QCOMPARE(*fetches_, 0);
    }

    // An empty key is plain media: the bytes as downloaded.
    void plainMediaPassesThrough()
    {
        writeFile(served_, QByteArray("plain upload"));
        QCOMPARE(await(E2eMediaResolver::bytes(url_, QString(), std::nullopt)), QByteArray("plain upload"));
        QCOMPARE(await(E2eMediaResolver::bytes(url_, std::nullopt, std::nullopt)), QByteArray("plain upload"));
    }

    // With a key, whatever does not authenticate is an error and leaves no file behind.
    void unauthenticatedMediaIsAnError_data()
    {
        QTest::addColumn<QByteArray>("served");
        QTest::addColumn<QString>("key");
        QTest::addColumn<std::optional<QString>>("nonce");
        const QByteArray blob = e2e::encryptMediaSync(plaintext_).ciphertext;
        QByteArray flipped = sealed_.ciphertext;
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
        QVERIFY(failureOf(E2eMediaResolver::bytes(url_, key, nonce)));
        QVERIFY(failureOf(E2eMediaResolver::localPath(url_, key, nonce)));
        const QString path = QDir(plainDir_).filePath(E2eMediaResolver::cacheKey(url_) + QStringLiteral(".bin"));
        QVERIFY(!QFileInfo::exists(path));

        // The next call tries again, and a good blob then opens.
        writeFile(served_, sealed_.ciphertext);
        QCOMPARE(await(E2eMediaResolver::localPath(url_, sealed_.keyB64, sealed_.nonceB64)), path);
        QCOMPARE(readFile(path), plaintext_);
    }
};

QTEST_GUILESS_MAIN(TestE2eMediaResolver)
#include "test_e2e_media_resolver.moc"
