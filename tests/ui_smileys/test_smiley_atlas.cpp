// The smiley atlas: one decode per sheet however many ask, no sheet (and another try later) for
// every kind of bad meta entry or file, and the program's own assets: 49 sheets whose frames
// match their meta entries and 200 second-set pictures.
#include "support/ui_rigs.h"
#include "support/ui_test_font.h"
#include "support/wait.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/smileys/dax_smileys.h"
#include "varnel/ui/smileys/smiley_atlas.h"
#include "varnel/ui/smileys/smiley_manifest.h"

#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace varnel::ui;

namespace {

// A folder laid out like the assets, for an atlas of its own.
class AssetFolder {
public:
    // QFile and QImageWriter create no folders, so the whole path has to exist before the first
    // write. Its spelling must agree with the paths the atlas reads.
    AssetFolder() { QDir(dir_.path()).mkpath(QStringLiteral("assets/smilyes/sheets")); }
    // The closing slash lets a relative asset path be appended directly, the same form as the ":/"
    // root used for the built-in assets.
    QString root() const { return dir_.path() + QLatin1Char('/'); }

    // Replaces the whole file, so a test can change the meta under an atlas that is already in
    // use. These helpers return void because QVERIFY leaves the function with a bare return.
    void writeMeta(const QByteArray &json) const
    {
        QFile file(root() + QLatin1String(kSmileyMetaPath));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json);
    }
    void writeSheet(int index, int frames, int size) const
    {
        // The frames lie side by side in one row: 2 frames of size 8 make an image of 16 by 8. All
        // are the same yellow, since the tests on this folder look at size and content, not at
        // movement.
        QImage image(frames * size, size, QImage::Format_ARGB32);
        image.fill(Qt::yellow);
        // The format is named instead of being taken from the file name. Writing needs Qt's WebP
        // image plugin, and the error string tells when that is absent.
        QImageWriter writer(root() + smileyAssetPath(index), "webp");
        QVERIFY2(writer.write(image), qPrintable(writer.errorString()));
    }
    // Puts arbitrary bytes where a sheet belongs, for a file that exists but cannot be decoded.
    void writeBytes(int index, const QByteArray &bytes) const
    {
        QFile file(root() + smileyAssetPath(index));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

private:
    // Deletes the folder when the object goes. The tests declare the folder before the atlas, so
    // the atlas is destroyed first.
    QTemporaryDir dir_;
};

// A meta file with the single index 0. Zero frames or a zero size can be passed in to make a bad
// entry.
QByteArray entry(int frames, double fps, int size)
{
    return QStringLiteral(R"({"0": {"frames": %1, "fps": %2, "size": %3}})").arg(frames).arg(fps).arg(size).toUtf8();
}

} // namespace

// Tests of loading rules give an atlas of their own a temporary folder, so its counter starts at
// 0. The program's own assets are read through the resource root, and the views through the shared
// instance.
class TestSmileyAtlas : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { varnel::test::loadTestFont(); }

    void decodesEachSheetOnceForAllWhoAsk()
    {
        AssetFolder folder;
        folder.writeMeta(entry(2, 10, 8));
        folder.writeSheet(0, 2, 8);
        SmileyAtlas atlas(folder.root());
        // A QCoro task runs at once up to its first suspension. Both asks are therefore under way
        // before the event loop turns, and the second arrives while the first is still loading.
        QCoro::Task<std::optional<SmileySheet>> first = atlas.sheet(0);
        QCoro::Task<std::optional<SmileySheet>> second = atlas.sheet(0);
        QVERIFY(atlas.isLoading(0));
        const std::optional<SmileySheet> a = varnel::test::await(first);
        const std::optional<SmileySheet> b = varnel::test::await(second);
        QVERIFY(a && b);
        QCOMPARE(a->frames, 2);
        QCOMPARE(a->fps, 10.0);
        QCOMPARE(a->image.size(), QSize(16, 8));
        QCOMPARE(b->image, a->image);
        QCOMPARE(atlas.decodesStarted(), 1);
        // Once decoded it is handed out at once, without another decode.
        QVERIFY(atlas.loaded(0));
        // The request returns false for a sheet that is already there, and the counter below shows
        // that it started nothing.
        QVERIFY(!atlas.request(0));
        QVERIFY(varnel::test::await(atlas.sheet(0)));
        QCOMPARE(atlas.decodesStarted(), 1);
    }

    // The decodes column is the count after the first ask: 0 where the meta stops it before any
    // decode, 1 where the meta is good and the sheet file fails.
    void noSheetAndAnotherTryLater_data()
    {
        QTest::addColumn<QByteArray>("meta");
        QTest::addColumn<QByteArray>("sheet");
        QTest::addColumn<int>("decodes");
        // Whether mending the files brings the sheet: a meta file that was a JSON object is kept
        // for the process, bad entry and all; anything else is read again.
        QTest::addColumn<bool>("mendable");
        // A marker, not file content: the test compares with it and then writes a real picture.
        // Other non-empty bytes go into the file as they are.
        const QByteArray good = "sheet";
        QTest::newRow("frames 0") << entry(0, 10, 8) << good << 0 << false;
        QTest::newRow("size 0") << entry(2, 10, 0) << good << 0 << false;
        QTest::newRow("entry not an object") << QByteArray(R"({"0": 5})") << good << 0 << false;
        QTest::newRow("no entry for the index")
            << QByteArray(R"({"1": {"frames": 2, "fps": 10, "size": 8}})") << good << 0 << false;
        QTest::newRow("meta not an object") << QByteArray("[1, 2]") << good << 0 << true;
        QTest::newRow("meta not JSON") << QByteArray("{frames") << good << 0 << true;
        // Empty bytes mean that the file is not written at all, for the meta here and for the
        // sheet in the next row.
        QTest::newRow("no meta file") << QByteArray() << good << 0 << true;
        QTest::newRow("no sheet file") << entry(2, 10, 8) << QByteArray() << 1 << true;
        QTest::newRow("sheet is not an image") << entry(2, 10, 8) << QByteArray("not a picture") << 1 << true;
    }
    void noSheetAndAnotherTryLater()
    {
        QFETCH(QByteArray, meta);
        QFETCH(QByteArray, sheet);
        QFETCH(int, decodes);
        QFETCH(bool, mendable);
        AssetFolder folder;
        if (!meta.isEmpty())
            folder.writeMeta(meta);
        if (sheet == "sheet")
            folder.writeSheet(0, 2, 8);
        else if (!sheet.isEmpty())
            folder.writeBytes(0, sheet);
        SmileyAtlas atlas(folder.root());
        QVERIFY(!varnel::test::await(atlas.sheet(0)));
        // After a failure the index is neither loaded nor loading. Left as loading, it could keep
        // a later ask waiting for a decode that has already ended.
        QVERIFY(!atlas.loaded(0));
        QVERIFY(!atlas.isLoading(0));
        QCOMPARE(atlas.decodesStarted(), decodes);
        // A failure itself is not remembered: the next ask tries again.
        folder.writeMeta(entry(2, 10, 8));
        folder.writeSheet(0, 2, 8);
        // The files are good in every row by now, so the outcome depends only on whether the atlas
        // reads the meta again.
        QCOMPARE(varnel::test::await(atlas.sheet(0)).has_value(), mendable);
        // With no meta file the count goes from 0 to 1, with no sheet file from 1 to 2, and with 0
        // frames it stays at 0 because the kept entry still stops the ask.
        QCOMPARE(atlas.decodesStarted(), decodes + (mendable ? 1 : 0));
    }

    void keepsAGoodMetaFile()
    {
        AssetFolder folder;
        folder.writeMeta(R"({"0": {"frames": 2, "fps": 10, "size": 8}, "1": {"frames": 3, "fps": 5, "size": 8}})");
        folder.writeSheet(0, 2, 8);
        folder.writeSheet(1, 3, 8);
        SmileyAtlas atlas(folder.root());
        QVERIFY(varnel::test::await(atlas.sheet(0)));
        // Index 1 has not been asked for yet and the file on disk is no longer JSON, so its 3
        // frames can come only from the meta kept since the first ask.
        folder.writeMeta("garbage");
        const std::optional<SmileySheet> second = varnel::test::await(atlas.sheet(1));
        QVERIFY(second);
        QCOMPARE(second->frames, 3);
    }

    void theProgramsSheetsMatchTheirMeta()
    {
        QFile metaFile(QStringLiteral(":/") + QLatin1String(kSmileyMetaPath));
        QVERIFY(metaFile.open(QIODevice::ReadOnly));
        const QJsonObject meta = QJsonDocument::fromJson(metaFile.readAll()).object();
        // Together with the loop this pins the keys: as many entries as there are sheets, and a
        // sheet for every index from 0 up, leaves no room for a gap or an extra key.
        QCOMPARE(meta.size(), kSheetSmileyCount);
        SmileyAtlas atlas(QStringLiteral(":/"));
        for (int i = 0; i < kSheetSmileyCount; ++i) {
            const QJsonObject e = meta.value(QString::number(i)).toObject();
            const int size = e.value(QLatin1String("size")).toInt();
            // Gives the sheet without a task to await, or null when there is none.
            const SmileySheet *sheet = atlas.loadNow(i);
            QVERIFY2(sheet, qPrintable(QString::number(i)));
            // More than one frame also means that frames / 2 below is at least 1, so frame 0 is
            // not compared with itself.
            QVERIFY(sheet->frames > 1);
            QVERIFY(sheet->fps > 0);
            QCOMPARE(sheet->image.size(), QSize(sheet->frames * size, size));
            // Frames differ: every sheet smiley moves.
            QVERIFY(sheet->image.copy(0, 0, size, size) !=
                    sheet->image.copy(size * (sheet->frames / 2), 0, size, size));
        }
        // One decode for each sheet: none was decoded twice or served without being counted.
        QCOMPARE(atlas.decodesStarted(), kSheetSmileyCount);
    }

    void theProgramsSecondSetHasEveryPicture()
    {
        for (const char *name : daxSmileyNames()) {
            const QImage image = daxSmileyImage(QString::fromLatin1(name));
            QVERIFY2(!image.isNull(), name);
            QCOMPARE(image.size(), QSize(48, 48));
        }
        // An unknown name yields a null image, which is what makes the null check in the loop
        // meaningful.
        QVERIFY(daxSmileyImage(QStringLiteral("dax-nope")).isNull());
    }

    void viewsOfOneSmileyShareOneDecodeAndOneFrame()
    {
        constexpr int kIndex = 35; // not decoded by anything else in this process
        // The views are given no atlas and use the shared one, so the index must be untouched
        // there. The test of all sheets has its own atlas and does not disturb this.
        SmileyAtlas &atlas = SmileyAtlas::instance();
        QVERIFY(!atlas.loaded(kIndex));
        const int before = atlas.decodesStarted();
        KavSmileyWebp first(kIndex, 48, true);
        first.show();
        // Five ticks pass before the second view exists. If each view counted from its own start,
        // the two would now be five ticks apart and the pictures below could differ.
        frames_.advance(33 * 5);
        KavSmileyWebp second(kIndex, 48, true);
        second.show();
        QVERIFY(varnel::test::waitUntil([&] { return first.hasSheet() && second.hasSheet(); }));
        // Measured against the earlier count, because the shared atlas counts for the whole
        // process.
        QCOMPARE(atlas.decodesStarted(), before + 1);
        for (int tick = 0; tick < 4; ++tick) {
            frames_.advance(SmileyClock::kTickMs);
            QCOMPARE(first.grab().toImage(), second.grab().toImage());
        }
        // A view moved to an index without a sheet drops its picture.
        second.setIndex(kSheetSmileyCount);
        QVERIFY(!second.hasSheet());
        // It stays a square of its size, empty.
        QCOMPARE(second.size(), QSize(48, 48));
    }

private:
    // Must stay above the reference below it: members are initialised in order of declaration, and
    // the reference is taken from this guard.
    varnel::test::MotionGuard motion_{varnel::test::MotionGuard::Frames::real};
    KavManualAnimationClock &frames_ = motion_.clock();
};

QTEST_MAIN(TestSmileyAtlas)
#include "test_smiley_atlas.moc"
