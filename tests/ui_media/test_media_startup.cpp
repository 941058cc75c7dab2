// The media library opened after start-up: what start-up left for it (the profile's folder, the
// pictures asked to draw at once in the meantime) is there at its first use, the leftover
// decrypted copies are gone before it opens, and the decoded pictures are bounded from the first
// one in and dropped when the account's window goes.

#include "varnel/core/media/media_startup.h"
#include "varnel/core/media/url_file_cache.h"
#include "varnel/ui/media/kav_image_caches.h"
#include "varnel/ui/media/lazy_media_player.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace varnel;
using namespace varnel::ui;

namespace {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestMediaStartup : public QObject {
    Q_OBJECT

private slots:
    // First in this process: nothing of the library has run yet, as when the program opens it late.
    void whatStartUpLeftIsThereAtFirstUse()
    {
        QTemporaryDir profile;
        QVERIFY(profile.isValid());
        const QString data = profile.path();
        QVERIFY(writeFile(QDir(data).filePath(KavArmedImageCache::kFileName), "https://h/a.png\nhttps://h/b.png\n"));
        const QString scratch = MediaStartup::scratchDirectoryIn(data);
        QVERIFY(QDir().mkpath(scratch));
        QVERIFY(writeFile(QDir(scratch).filePath(QStringLiteral("play_left.m4a")), "plain"));

        MediaStartup::begin(data);
        QVERIFY(!QDir(scratch).exists());
        // Asked for while no view was open yet.
        UrlFileCache::instance().armLocal(QStringLiteral("/home/me/sending.png"));
        UrlFileCache::instance().armLocal(QStringLiteral("https://h/a.png"));

        QVERIFY(KavArmedImageCache::contains(QStringLiteral("https://h/b.png")));
        QCOMPARE(KavArmedImageCache::urls(),
                 QStringList({"https://h/a.png", "https://h/b.png", "/home/me/sending.png"}));
        // From here on the library follows the requests itself.
        UrlFileCache::instance().armLocal(QStringLiteral("https://h/c.png"));
        QVERIFY(KavArmedImageCache::contains(QStringLiteral("https://h/c.png")));
        QCOMPARE(MediaStartup::takeArmRequests(), QStringList());
        QCOMPARE(playbackScratchDirectory(), scratch);

        KavArmedImageCache::reset();
        setPlaybackScratchDirectory(QString());
        MediaStartup::reset();
    }

    void decodedPicturesAreBoundedFromTheFirstAndDroppedWithTheWindow()
    {
        // Nothing held yet: the window going frees nothing and breaks nothing.
        MediaStartup::releaseDecoded();
        // Far above the few hundred kilobytes a cache without its bound keeps.
        QImage picture(1024, 1024, QImage::Format_ARGB32);
        picture.fill(Qt::red);
        KavDecodedImageCache::insert(QStringLiteral("https://h/big.png@640"), picture);
        QVERIFY(KavDecodedImageCache::find(QStringLiteral("https://h/big.png@640")).has_value());
        QVERIFY(KavDecodedImageCache::bytes() >= picture.sizeInBytes());

        MediaStartup::releaseDecoded();
        QCOMPARE(KavDecodedImageCache::bytes(), 0);
        QVERIFY(!KavDecodedImageCache::find(QStringLiteral("https://h/big.png@640")).has_value());
    }
};

QTEST_GUILESS_MAIN(TestMediaStartup)
#include "test_media_startup.moc"
