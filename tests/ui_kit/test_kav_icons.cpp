// The line icons: every glyph the interface names is there and draws, colour and stroke width
// reach the pixels, and each look of a glyph is rendered once.
#include "varnel/ui/kit/kav_icons.h"

#include <QImage>
#include <QPainter>
#include <QTest>

using namespace varnel::ui;

namespace {

// Checks the icon set through its pixels and its render counter. Glyphs are fetched as pixmaps and
// turned into images with plain, not premultiplied, channels, so that ink can be counted and
// colours compared with the ones asked for. The cache tests read the counter before and after a
// series of requests, which shows what was drawn anew and what was reused. All tests share the one
// icon instance, whose cache is emptied before each of them.
QImage imageOf(const QPixmap &pixmap)
{
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

// Counts a pixel with the faintest alpha as ink, so the soft edges of a stroke are included.
int inkedPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 0)
                ++count;
        }
    }
    return count;
}

// Premultiplied storage rounds a translucent channel by a step or two.
bool sameColour(const QColor &a, const QColor &b)
{
    // At alpha 128 a channel of 204 is stored as 102 and comes back as about 203, so an exact
    // comparison would fail on a correct glyph.
    return qAbs(a.red() - b.red()) <= 2 && qAbs(a.green() - b.green()) <= 2 && qAbs(a.blue() - b.blue()) <= 2;
}

} // namespace

class TestKavIcons : public QObject {
    Q_OBJECT

private slots:
    // Runs before each data row too. A look left over from an earlier test would be served from
    // the cache, and the render counts below would fall short.
    void init() { KavIcons::instance().clearCache(); }

    void everyNamedGlyphExistsAndDraws_data()
    {
        QTest::addColumn<QString>("name");
        // The glyphs the interface asks for by name.
        const QStringList named = {
            "search",
            "send",
            "phone",
            "phone-incoming",
            "phone-off",
            "message-circle",
            "hash",
            "mail",
            "file-text",
            "calendar",
            "bell",
            "bell-ring",
            "bot",
            "users",
            "settings",
            "sun",
            "moon",
            "shield-check",
            "shield-alert",
            "trash",
            "trash-2",
            "copy",
            "x",
            "forward",
            "corner-up-left",
            "smile",
            "smile-plus",
            "pencil",
            "more-horizontal",
            "more-vertical",
            "refresh-cw",
            "log-out",
            "user-check",
            "key-round",
            "hourglass",
            "check-circle-2",
            "alert-circle",
            "ban",
            "play",
            "clock",
            "check",
            "check-check",
            "paperclip",
            "image",
            "film",
            "mic",
            "lock",
            "at-sign",
            "bookmark",
            "scan",
            "eye-off",
            "download",
            "history",
            "user-circle",
            "server",
            "plug",
            "radio",
            "palette",
            "wrench",
            "cog",
        };
        for (const QString &name : named)
            QTest::newRow(qPrintable(name)) << name;
        // And whatever else the set holds draws too.
        for (const QString &name : KavIcons::instance().names()) {
            // Names already listed are skipped, so a glyph does not get two rows.
            if (!named.contains(name))
                QTest::newRow(qPrintable("set: " + name)) << name;
        }
    }
    void everyNamedGlyphExistsAndDraws()
    {
        QFETCH(QString, name);
        QVERIFY(KavIcons::instance().has(name));
        const QImage image = imageOf(KavIcons::instance().pixmap(name, 24, Qt::black));
        QCOMPARE(image.size(), QSize(24, 24));
        // A glyph that fails to parse comes out blank; a broken path fills the whole square.
        const int inked = inkedPixels(image);
        QVERIFY2(inked > 20, qPrintable(QString("%1 inked pixels").arg(inked)));
        // Of the 576 pixels in the square, at most 460 may carry ink.
        QVERIFY2(inked < 24 * 24 * 0.8, qPrintable(QString("%1 inked pixels").arg(inked)));
    }

    void colourReachesThePixels_data()
    {
        QTest::addColumn<QColor>("color");
        QTest::newRow("red") << QColor(0xCC, 0x00, 0x00);
        QTest::newRow("accent green") << QColor(0x78, 0xB8, 0x18);
        QTest::newRow("translucent blue, crossing not darker") << QColor(0x00, 0x00, 0xCC, 0x80);
    }
    void colourReachesThePixels()
    {
        QFETCH(QColor, color);
        const QImage image = imageOf(KavIcons::instance().pixmap("x", 48, color));
        // The centre of the cross lies under both strokes.
        const QColor centre = image.pixelColor(24, 24);
        QVERIFY2(sameColour(centre, color), qPrintable(centre.name(QColor::HexArgb)));
        // Two strokes painted one over the other at alpha 128 would add up to about 192 at the
        // crossing; staying within 1 of 128 means the glyph is laid down as a single shape.
        QVERIFY2(qAbs(centre.alpha() - color.alpha()) <= 1, qPrintable(QString::number(centre.alpha())));
        // Nothing of another hue is drawn anywhere.
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor px = image.pixelColor(x, y);
                // Half-covered edge pixels are left out, since their channels are rounded; only
                // full alpha can be compared exactly. For the translucent row the centre check
                // above does the real work.
                if (px.alpha() == 255)
                    QCOMPARE(px.rgb(), color.rgb());
            }
        }
    }

    void strokeWidthReachesThePixels()
    {
        const int thin = inkedPixels(imageOf(KavIcons::instance().pixmap("minus", 48, Qt::black, 1)));
        const int heavy = inkedPixels(imageOf(KavIcons::instance().pixmap("minus", 48, Qt::black, 3)));
        // A 14-unit line at 2 px per unit: width 1 covers about two rows, width 3 about six.
        QVERIFY2(heavy > 2 * thin, qPrintable(QString("%1 vs %2").arg(heavy).arg(thin)));
    }

    void eachLookIsRenderedOnce()
    {
        KavIcons &icons = KavIcons::instance();
        // Counts are compared with this starting value, so the test does not rely on the counter
        // being zero after the cache is cleared.
        const int start = icons.renderCount();
        const QPixmap first = icons.pixmap("send", 16, Qt::black);
        const QPixmap again = icons.pixmap("send", 16, Qt::black);
        QCOMPARE(icons.renderCount(), start + 1);
        // Equal cache keys mean both pixmaps share the same contents, not merely the same look.
        QCOMPARE(again.cacheKey(), first.cacheKey());
        // Each of these three calls changes one thing from the first look: colour, size, then
        // stroke width. With the first render that makes 1 + 3 = 4.
        icons.pixmap("send", 16, Qt::red);
        icons.pixmap("send", 18, Qt::black);
        icons.pixmap("send", 16, Qt::black, 1.5);
        QCOMPARE(icons.renderCount(), start + 4);
        // An unknown name must not count as a render.
        icons.pixmap("nothing-by-this-name", 16, Qt::black);
        QCOMPARE(icons.renderCount(), start + 4);
    }

    void highDensityScreensGetSharpGlyphs()
    {
        KavIcons &icons = KavIcons::instance();
        const int start = icons.renderCount();
        // The size is in logical pixels: 16 at a ratio of 2.0 makes 32 x 32 real ones.
        const QPixmap sharp = icons.pixmap("search", 16, Qt::black, 2, 2.0);
        QCOMPARE(sharp.size(), QSize(32, 32));
        QCOMPARE(sharp.devicePixelRatio(), 2.0);
        QCOMPARE(icons.renderCount(), start + 1);

        // Painting into a 2x surface picks the 2x glyph: it lays out at 16 logical pixels.
        QImage target(64, 64, QImage::Format_ARGB32_Premultiplied);
        // Set before the painter is opened, because the painter takes its scale from the device at
        // that point. The 64-pixel surface is then 32 logical pixels wide.
        target.setDevicePixelRatio(2.0);
        target.fill(Qt::transparent);
        QPainter p(&target);
        icons.paint(p, QRectF(0, 0, 16, 16), "search", Qt::black);
        p.end();
        // No ratio was passed to paint(), yet the count has not moved: it took the ratio from the
        // painter's surface and found the glyph rendered above.
        QCOMPARE(icons.renderCount(), start + 1);
        int inkedOutside = 0;
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x) {
                // The 16-pixel target rectangle covers real pixels 0 to 31 each way. A glyph laid
                // out by its 32 real pixels would spill past that.
                if ((x >= 32 || y >= 32) && qAlpha(target.pixel(x, y)) > 0)
                    ++inkedOutside;
            }
        }
        QCOMPARE(inkedOutside, 0);
    }
};

// QPixmap needs a GUI application, so the guiless main would not do here.
QTEST_MAIN(TestKavIcons)
#include "test_kav_icons.moc"
