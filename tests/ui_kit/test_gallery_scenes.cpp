// Every scene registered with varnel-gallery renders in both themes through the command line:
// the PNG is written, has the width asked for, is not one flat colour, and the themes differ.
// The suite runs the scenes in shards side by side (VARNEL_TEST_SHARD).
#include "support/test_paths.h"
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <set>

namespace {

// Drives the gallery program as a child process and judges the pictures it writes, so no drawing
// happens in the test itself. The list of scenes it prints becomes the test rows, thinned by the
// shard taken from the environment; each row then renders its scene twice, light and dark, into a
// temporary folder and compares the two files. A separate case checks that a scene name the
// program does not know is turned down.
const QString kGallery = varnel::test::binaryPath(u"/bin/varnel-gallery");
constexpr int kWidth = 720;

QStringList sceneNames()
{
    QProcess list;
    list.start(kGallery, {"--list"});
    // A program that does not start, runs past a minute or exits with an error gives an empty
    // list, which the data function turns into a failure instead of a run with no rows.
    if (!list.waitForFinished(60000) || list.exitCode() != 0)
        return {};
    return QString::fromUtf8(list.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// VARNEL_TEST_SHARD=i/n keeps every n-th scene from the i-th on; unset keeps them all.
struct Shard {
    int index = 0;
    int count = 1;
    bool valid = true;
};

Shard shardFromEnvironment()
{
    const QString value = qEnvironmentVariable("VARNEL_TEST_SHARD");
    if (value.isEmpty())
        return {};
    const QStringList parts = value.split('/');
    bool indexOk = false, countOk = false;
    const int index = parts.value(0).toInt(&indexOk);
    const int count = parts.value(1).toInt(&countOk);
    // Indices count from 1 outside and from 0 inside: "2/5" gives index 1, count 5, so scenes 1,
    // 6, 11 and so on. "0/4", "5/4" and a bare "3" come back invalid, so a mistyped shard fails
    // the run.
    if (parts.size() != 2 || !indexOk || !countOk || count < 1 || index < 1 || index > count)
        return {0, 1, false};
    return {index - 1, count, true};
}

// Stops reading as soon as `enough` colours are found, so the result never exceeds `enough`; only
// a flat picture is scanned to its end.
int distinctColours(const QImage &image, int enough)
{
    std::set<QRgb> seen;
    for (int y = 0; y < image.height() && int(seen.size()) < enough; ++y) {
        for (int x = 0; x < image.width() && int(seen.size()) < enough; ++x)
            seen.insert(image.pixel(x, y));
    }
    return int(seen.size());
}

} // namespace

class TestGalleryScenes : public QObject {
    Q_OBJECT

private slots:
    void everySceneRendersInBothThemes_data()
    {
        QTest::addColumn<QString>("scene");
        QTest::addColumn<int>("width");
        const QStringList scenes = sceneNames();
        QVERIFY2(!scenes.isEmpty(), "varnel-gallery --list named no scene");
        const Shard shard = shardFromEnvironment();
        QVERIFY2(shard.valid, "VARNEL_TEST_SHARD is not i/n");
        // "name" is drawn at the asked width, "name WIDTH" at its own.
        for (qsizetype i = shard.index; i < scenes.size(); i += shard.count) {
            const QString &line = scenes.at(i);
            const QStringList fields = line.split(' ', Qt::SkipEmptyParts);
            const int width = fields.size() > 1 ? fields.at(1).toInt() : kWidth;
            QTest::newRow(qPrintable(fields.first())) << fields.first() << width;
        }
    }
    void everySceneRendersInBothThemes()
    {
        QFETCH(QString, scene);
        QFETCH(int, width);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QImage images[2];
        const char *themes[] = {"light", "dark"};
        for (int i = 0; i < 2; ++i) {
            const QString out = dir.filePath(QString("%1-%2.png").arg(scene, themes[i]));
            QProcess render;
            // The usual width is passed for each scene, while the size check below uses the row's
            // width, which differs for a scene listed with its own.
            render.start(kGallery,
                         {"--scene", scene, "--theme", themes[i], "--width", QString::number(kWidth), "--out", out});
            QVERIFY(render.waitForFinished(120000));
            QVERIFY2(render.exitCode() == 0, render.readAllStandardError().constData());
            QVERIFY(images[i].load(out, "PNG"));
            QCOMPARE(images[i].width(), width);
            QVERIFY(images[i].height() > 0);
            QVERIFY2(distinctColours(images[i], 2) > 1, qPrintable(QString("%1 is one flat colour").arg(out)));
        }
        QVERIFY2(images[0] != images[1], "the light and dark renders are the same picture");
    }

    void unknownSceneIsRefused()
    {
        QTemporaryDir dir;
        QProcess render;
        const QString out = dir.filePath("none.png");
        render.start(kGallery, {"--scene", "no-such-scene", "--theme", "light", "--width", "300", "--out", out});
        QVERIFY(render.waitForFinished(60000));
        // The exact code tells a deliberate refusal from other failures.
        QCOMPARE(render.exitCode(), 2);
        QVERIFY(!QFile::exists(out));
    }
};

// No GUI application is needed: QImage loads and compares without one.
QTEST_GUILESS_MAIN(TestGalleryScenes)
#include "test_gallery_scenes.moc"
