// The look: palette mixing and compositing, the animated theme change as it reaches the screen,
// the line-height rule of the text styles, and the window-dependent metrics.
#include "support/ui_rigs.h"
#include "support/ui_test_font.h"
#include "support/wait.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_colors.h"
#include "varnel/ui/kit/kav_gallery_page.h"
#include "varnel/ui/kit/kav_layout.h"
#include "varnel/ui/kit/kav_picture_cache.h"
#include "varnel/ui/kit/kav_style.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>
#include <cstring>
#include <memory>

using namespace varnel::ui;

namespace {

// Checks colours, text styles and layout numbers against fixed values, and drawn pixels against
// colours or a reference painting. The data functions supply rows, and in the composite and metric
// tests they already hold the computed result, so the test body only compares. The theme tests
// share one controller and one manual clock: a change is started, the clock is advanced by hand,
// and the colours are read from the controller or from a grabbed widget. Each row begins from the
// light palette, which init() sets without animation. The picture tests paint one bubble directly
// and through the cache and compare the two.
QColor argb(quint32 v)
{
    // QColor's constructor from a QRgb ignores the alpha byte and yields an opaque colour;
    // fromRgba keeps it, which expected values such as 0x89D3E9E5 depend on.
    return QColor::fromRgba(v);
}

// A custom-painted control that counts its paints.
class CountingPage final : public KavGalleryPage {
public:
    CountingPage() : KavGalleryPage({320, false}, "count") {}
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // Grabbing the page runs this handler as well, so a test that wants to see a repaint the
        // page asked for must read the count after its last grab.
        ++paints;
        KavGalleryPage::paintEvent(event);
    }
};

// Renders the widget afresh through its paint handler instead of reading the screen. The point
// indexes the pixels of the grabbed image, so it equals a widget position only at a device pixel
// ratio of 1.
QColor pixelOf(QWidget &widget, QPoint at)
{
    return widget.grab().toImage().pixelColor(at);
}

// A bubble as a message row draws it: a translucent shadow under a rounded rect with a rim,
// placed `lead` from the picture's top left and `trail` from its bottom right.
std::function<void(QPainter &, QSize)> bubblePainter(QPointF lead, QPointF trail, QColor fill, QColor rim)
{
    // Captures by copy because the returned function outlives this call and its arguments. The
    // size is in logical pixels; the device ratio comes from the painter's target.
    return [=](QPainter &q, QSize size) {
        q.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the middle of the 1 px pen on pixel centres. With size 240x96,
        // lead (1, 1) and trail (1, 2) the rect runs from (1.5, 1.5) to (238.5, 93.5), so at ratio
        // 1 the rim fills whole pixels instead of smearing over two.
        const QRectF bubble = QRectF(lead, QPointF(size.width(), size.height()) - trail).adjusted(0.5, 0.5, -0.5, -0.5);
        q.setPen(Qt::NoPen);
        q.setBrush(QColor(255, 255, 255, 107));
        // One pixel lower than the bubble, so the shadow shows below it and the picture needs that
        // much more room at the bottom.
        q.drawRoundedRect(bubble.translated(0, 1), 8, 8);
        q.setBrush(fill);
        q.setPen(QPen(rim, 1));
        q.drawRoundedRect(bubble, 8, 8);
    };
}

} // namespace

class TestKavLook : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        varnel::test::loadTestFont();
        KavStyle::install();
        // A choice made in code wins over the environment, so the animated tests run in full
        // motion whatever VARNEL_REDUCE_MOTION says.
        KavMotion::setReduced(false);
    }
    // Runs before each data row, not just once per test. The second argument turns the animation
    // off, so no half-finished change from the previous row leaks into the next.
    void init() { KavThemeController::instance().setDark(false, false); }

    void lerpMixesEachChannel_data()
    {
        QTest::addColumn<int>("token");
        QTest::addColumn<qreal>("t");
        QTest::addColumn<QColor>("expected");
        // Rows name a token, while the palette is read by index; the lookup keeps the rows valid
        // when the order of the tokens changes.
        const auto index = [](const char *name) {
            for (int i = 0; i < KavColors::kTokenCount; ++i) {
                if (qstrcmp(KavColors::tokenName(i), name) == 0)
                    return i;
            }
            // An unknown name still makes a row, and the check on the index at the start of the
            // test body fails it before the palette is read with -1.
            return -1;
        };
        QTest::newRow("titleTop halfway, channels truncated") << index("titleTop") << 0.5 << argb(0xFF8CFA5A);
        QTest::newRow("translucent border mixes its alpha too") << index("border") << 0.5 << argb(0x89D3E9E5);
        // From 78B818 to 39FF14 at 0.25: red 120 - 15.75 = 104.25 gives 0x68, green 184 + 17.75 =
        // 201.75 gives 0xC9, blue 24 - 1 = 23 gives 0x17. Green shows that fractions are cut off,
        // since rounding would give 0xCA.
        QTest::newRow("a quarter of the way") << index("accent") << 0.25 << argb(0xFF68C917);
        QTest::newRow("start is the light accent") << index("accent") << 0.0 << argb(0xFF78B818);
        QTest::newRow("end is the dark accent") << index("accent") << 1.0 << argb(0xFF39FF14);
    }
    void lerpMixesEachChannel()
    {
        QFETCH(int, token);
        QFETCH(qreal, t);
        QFETCH(QColor, expected);
        QVERIFY(token >= 0);
        // Compared as 8-bit rgba because QColor's own equality also looks at the colour spec and
        // at its wider 16-bit channels.
        QCOMPARE(KavColors::lerp(KavColors::light(), KavColors::dark(), t).token(token).rgba(), expected.rgba());
    }

    void lerpEndsAreTheExactPalettes()
    {
        // A field left out of the mix would come out as an invalid colour at either end.
        QCOMPARE(KavColors::lerp(KavColors::light(), KavColors::dark(), 0), KavColors::light());
        QCOMPARE(KavColors::lerp(KavColors::light(), KavColors::dark(), 1), KavColors::dark());
        const KavColors mid = KavColors::lerp(KavColors::light(), KavColors::dark(), 0.5);
        // The member colours sit in an array beside the named fields, so one entry is checked
        // halfway too, where a copy of either end would not pass for a mix.
        QCOMPARE(mid.memberColors[2].rgba(), argb(0xFFDB8322).rgba());
        // With no other theme to mix with, the result is the theme itself, whatever the position.
        QCOMPARE(KavTheme::light().lerp(nullptr, 0.5), KavTheme::light());
    }

    void composites_data()
    {
        QTest::addColumn<QColor>("result");
        QTest::addColumn<QColor>("expected");
        // Both palettes are fixed and do not come from the controller, so these rows hold
        // whichever theme is current when the data function runs.
        const KavColors &l = KavColors::light();
        const KavColors &d = KavColors::dark();
        QTest::newRow("light nudge background: 55 % selectedBg over white is opaque")
            << l.nudgeBg(false) << argb(0xFFE1F1CB);
        QTest::newRow("light nudge border: 35 % accent over border") << l.nudgeBorder(false) << argb(0xFF97CA8D);
        QTest::newRow("dark nudge background is cardBg") << d.nudgeBg(true) << d.cardBg;
        QTest::newRow("dark nudge border is mediaInBorder") << d.nudgeBorder(true) << d.mediaInBorder;
        // The two extremes of compositing: at full alpha nothing of the base is left, at zero
        // alpha nothing of the top colour is added.
        QTest::newRow("opaque over anything is itself") << KavColors::composite(l.accent, d.bgBase) << l.accent;
        QTest::newRow("transparent over a base is the base") << KavColors::composite(l.clear, l.accent) << l.accent;
        // The alpha byte is the share of 255, rounded: 0.45 * 255 = 114.75 gives 115, or 0x73, and
        // in the next row 0.20 * 255 = 51 gives 0x33.
        QTest::newRow("dark shadow role is black at 45 %") << KavTheme::darkTheme().shadow() << argb(0x73000000);
        QTest::newRow("light shadow role is black at 20 %") << KavTheme::light().shadow() << argb(0x33000000);
    }
    void composites()
    {
        QFETCH(QColor, result);
        QFETCH(QColor, expected);
        QCOMPARE(result.rgba(), expected.rgba());
    }

    // The change lasts 200 ms on the manual clock, so two steps of 100 ms land exactly on its
    // middle and its end.
    void themeChangeShowsTheMidpointHalfwayThrough()
    {
        CountingPage page;
        page.resize(320, 200);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        const QPoint corner(2, 2);
        QCOMPARE(pixelOf(page, corner).rgba(), KavColors::light().appBg.rgba());

        KavThemeController &theme = KavThemeController::instance();
        // A copy taken before the change begins, to compare with the application palette in
        // mid-change.
        const QPalette stockBefore = QApplication::palette();
        theme.setDark(true);
        clock_.advance(100);
        const QColor midpoint = KavColors::lerp(KavColors::light(), KavColors::dark(), 0.5).appBg;
        QCOMPARE(pixelOf(page, corner).rgba(), midpoint.rgba());
        // The control asked for its own repaint on that frame.
        const int paintsBefore = page.paints;
        // The count was taken after the grab above, which paints the page itself. A higher count
        // can therefore only come from a repaint delivered by the event loop, which the wait keeps
        // running.
        QVERIFY(varnel::test::waitUntil([&] { return page.paints > paintsBefore; }));
        // Stock widgets keep their palette until the change ends: no per-frame restyling.
        QCOMPARE(QApplication::palette().color(QPalette::Window), stockBefore.color(QPalette::Window));

        // The second 100 ms complete the change, and only now does the application palette move:
        // window and highlight jump from light to dark in one step.
        clock_.advance(100);
        QVERIFY(!theme.isAnimating());
        QCOMPARE(theme.colors(), KavColors::dark());
        QCOMPARE(pixelOf(page, corner).rgba(), KavColors::dark().appBg.rgba());
        QCOMPARE(QApplication::palette().color(QPalette::Window), KavColors::dark().appBg);
        QCOMPARE(QApplication::palette().color(QPalette::Highlight), KavColors::dark().accent);
    }

    // A reversal starts from the mix on screen, not from the dark palette, since starting there
    // would make the colours jump at the moment of the switch.
    void reversingMidwayStartsFromTheColoursOnScreen()
    {
        KavThemeController &theme = KavThemeController::instance();
        theme.setDark(true);
        clock_.advance(50);
        // Copied from the controller before the reversal changes it. Using the value as it stands
        // also spares the test any assumption about how the mix runs at 50 ms.
        const KavColors shown = theme.colors();
        theme.setDark(false);
        QCOMPARE(theme.colors(), shown);
        clock_.advance(100);
        // The way back is a full 200 ms run of its own, although the way out took just 50: after
        // 100 ms it is halfway between the copied colours and the light palette, and 100 ms later
        // it has arrived.
        QCOMPARE(theme.colors(), KavColors::lerp(shown, KavColors::light(), 0.5));
        clock_.advance(100);
        QCOMPARE(theme.colors(), KavColors::light());
    }

    void reducedMotionSwitchesAtOnce()
    {
        KavMotion::setReduced(true);
        // Created after init() has already set the light theme, so the count covers the switch to
        // dark alone.
        QSignalSpy frames(&KavThemeController::instance(), &KavThemeController::colorsChanged);
        KavThemeController::instance().setDark(true);
        // Put back before the checks, because a failing QCOMPARE returns from the function at once
        // and would leave reduced motion on for the tests that follow.
        KavMotion::setReduced(false);
        QCOMPARE(KavThemeController::instance().colors(), KavColors::dark());
        // Exactly one signal: listeners restyle once, not once for a start and again for an end.
        QCOMPARE(frames.count(), 1);
    }

    void stockWidgetsTakeTheLook_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void stockWidgetsTakeTheLook()
    {
        QFETCH(bool, dark);
        KavThemeController::instance().setDark(dark, false);
        const KavColors &c = dark ? KavColors::dark() : KavColors::light();
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *plain = new QLineEdit(&window);
        auto *focused = new QLineEdit(&window);
        auto *bar = new QScrollBar(Qt::Vertical, &window);
        // The thumb's share is page / (range + page) = 100 / (900 + 100). On the 200 px bar that
        // is 20 px: 0 to 20 at value 0 and 180 to 200 at value 900, so the samples at y = 10 and y
        // = 190 hit its middle.
        bar->setRange(0, 900);
        bar->setPageStep(100);
        bar->setFixedHeight(200);
        layout->addWidget(plain);
        layout->addWidget(focused);
        layout->addWidget(bar);
        window.resize(300, 320);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        // A widget has keyboard focus only in the active window; without this wait the focus check
        // below could fail for reasons unrelated to the style.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        focused->setFocus();
        QVERIFY(focused->hasFocus());

        const auto at = [](QWidget *w, QPoint p) { return w->grab().toImage().pixelColor(p).rgba(); };
        QCOMPARE(bar->sizeHint().width(), 6);
        // The thumb spans a tenth of the bar at the top; the track lets the window show through.
        QCOMPARE(at(bar, QPoint(3, 10)), c.scrollThumb.rgba());
        QCOMPARE(at(bar, QPoint(3, 150)), c.appBg.rgba());
        bar->setValue(900);
        QCOMPARE(at(bar, QPoint(3, 190)), c.scrollThumb.rgba());
        // The dark border is translucent and blends with what lies under it; the light one is exact.
        const QRgb border = at(plain, QPoint(plain->width() / 2, 0));
        if (c.inputBorder.alpha() == 255)
            QCOMPARE(border, c.inputBorder.rgba());
        // Holds in both themes, also where the exact border colour cannot be compared: a field
        // without focus must not wear the accent.
        QVERIFY(border != c.accent.rgba());
        // The field is empty and unfocused, so neither text nor a cursor can lie under the sampled
        // point.
        QCOMPARE(at(plain, QPoint(plain->width() / 2, plain->height() / 2 + 1)), c.bgElevated.rgba());
        QCOMPARE(at(focused, QPoint(focused->width() / 2, 0)), c.accent.rgba());
    }

    // A picture copied from its small sample, or blitted from it, is the one painted at full
    // size, pixel for pixel, at whole and fractional placements, whole and fractional ratios, translucent colours, and
    // sizes at and below the sample's.
    void slicedPictureMatchesTheFullPaint_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPointF>("lead");
        QTest::addColumn<QPointF>("trail");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QColor>("fill");
        QTest::addColumn<QColor>("rim");
        // The rim is translucent even in the plain rows, so a strip painted twice or left out
        // where pieces meet would change the pixels.
        const QColor card = argb(0xfff4f4f5), rim = argb(0x1f000000);
        QTest::newRow("whole") << QSize(240, 96) << QPointF(1, 1) << QPointF(1, 2) << 1.0 << card << rim;
        QTest::newRow("fractional place")
            << QSize(301, 57) << QPointF(1.25, 1.5) << QPointF(1.75, 2.5) << 1.0 << card << rim;
        QTest::newRow("ratio 2") << QSize(180, 140) << QPointF(1.5, 1) << QPointF(1.5, 2) << 2.0 << card << rim;
        QTest::newRow("ratio 3") << QSize(90, 40) << QPointF(1, 1.25) << QPointF(1, 2.75) << 3.0 << card << rim;
        QTest::newRow("ratio 1.25 paints whole")
            << QSize(200, 60) << QPointF(1, 1) << QPointF(1, 2) << 1.25 << card << rim;
        QTest::newRow("translucent fill")
            << QSize(120, 44) << QPointF(1, 1) << QPointF(1, 2) << 1.0 << argb(0x80245a3c) << argb(0x66ffffff);
        // The slice margins for this lead and trail are 11 + 11 wide and 11 + 12 high. A 20x18
        // picture is smaller than 22x23, so its corners overlap and cannot be copied side by side.
        QTest::newRow("smaller than the sample")
            << QSize(20, 18) << QPointF(1, 1) << QPointF(1, 2) << 2.0 << card << rim;
        // Two pixels more than the margins in each direction: 22 + 2 = 24 and 23 + 2 = 25.
        QTest::newRow("exactly the sample") << QSize(24, 25) << QPointF(1, 1) << QPointF(1, 2) << 1.0 << card << rim;
        // At ratio 2 this is 1060x1400 device pixels, so the middle has to be filled over a long
        // way. The rim is fully transparent and the fill nearly so, which leaves the shadow and a
        // faint tint to match.
        QTest::newRow("a faint band many blocks tall and wide")
            << QSize(530, 700) << QPointF(1.5, 1) << QPointF(0.5, 1.5) << 2.0 << argb(0x10ffffff) << argb(0x0);
    }
    void slicedPictureMatchesTheFullPaint()
    {
        QFETCH(QSize, size);
        QFETCH(QPointF, lead);
        QFETCH(QPointF, trail);
        QFETCH(qreal, ratio);
        QFETCH(QColor, fill);
        QFETCH(QColor, rim);
        const auto paint = bubblePainter(lead, trail, fill, rim);
        // How far from an edge the picture still varies: the margin, the corner radius of 8, and
        // one pixel each for the rim and for slack. It is rounded up to whole pixels, so a lead of
        // 1.25 gives ceil(11.25) = 12.
        const auto reach = [](qreal margin) { return int(std::ceil(margin + 8 + 1 + 1)); };
        const QMargins slice(reach(lead.x()), reach(lead.y()), reach(trail.x()), reach(trail.y()));
        // The key has to cover everything that alters the painting apart from size and ratio,
        // which are passed on their own. Two looks with one key would be served the same sample.
        const size_t key = qHashMulti(0, fill.rgba(), rim.rgba(), lead.x(), lead.y(), trail.x(), trail.y());

        QPixmap full(size * ratio);
        full.setDevicePixelRatio(ratio);
        // A new pixmap has undefined contents, and the bubble does not cover its edges, so it is
        // cleared before painting.
        full.fill(Qt::transparent);
        QPainter p(&full);
        paint(p, size);
        p.end();
        // Both sides are brought to the same 4-byte premultiplied format, without which comparing
        // raw memory row by row would mean nothing.
        const QImage expected = full.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // Twice: the second picture is copied from the sample the first one left behind.
        for (int pass = 0; pass < 2; ++pass) {
            const QImage got = KavPictureCache::sliced(size, ratio, key, slice, paint)
                                   .toImage()
                                   .convertToFormat(QImage::Format_ARGB32_Premultiplied);
            // Comes before the rows because the loop takes its bounds from one image and reads
            // both; with unequal sizes it would run past the smaller one.
            QCOMPARE(got.size(), expected.size());
            QCOMPARE(got.devicePixelRatio(), ratio);
            for (int y = 0; y < got.height(); ++y)
                QVERIFY2(std::memcmp(got.constScanLine(y), expected.constScanLine(y), size_t(got.width()) * 4) == 0,
                         qPrintable(QStringLiteral("row %1 differs").arg(y)));
        }
        // Blitted straight from the sample, off the target's origin, it is the same picture.
        const QPoint at(3, 2);
        // Room for the offset plus one spare pixel at the right and bottom: a 240x96 picture
        // placed at (3, 2) gets a 244x99 target at ratio 1.
        QImage target((size + QSize(at.x() + 1, at.y() + 1)) * ratio, QImage::Format_ARGB32_Premultiplied);
        target.setDevicePixelRatio(ratio);
        target.fill(Qt::transparent);
        QPainter onto(&target);
        KavPictureCache::paintSliced(onto, at, size, key, slice, paint);
        onto.end();
        // QImage::copy counts device pixels, so offset and size are scaled: at ratio 2 the 180x140
        // picture is cut out at (6, 4) with 360x280 pixels.
        const QImage blitted = target.copy(QRect(at * ratio, size * ratio));
        for (int y = 0; y < blitted.height(); ++y)
            QVERIFY2(std::memcmp(blitted.constScanLine(y), expected.constScanLine(y), size_t(blitted.width()) * 4) == 0,
                     qPrintable(QStringLiteral("blitted row %1 differs").arg(y)));
        // Over a backdrop it blends as the whole picture does, middle included.
        const auto backdrop = [&] {
            QImage image(target.size(), QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            // An opaque colour under translucent pixels makes the blend itself visible: pieces
            // that overlap would be laid over it twice, and a gap would leave it bare.
            image.fill(QColor(0x3a, 0x6d, 0x8c));
            return image;
        };
        QImage over = backdrop();
        QPainter overPainter(&over);
        KavPictureCache::paintSliced(overPainter, at, size, key, slice, paint);
        overPainter.end();
        QImage whole = backdrop();
        QPainter wholePainter(&whole);
        // The image kept the device ratio of the pixmap it came from, so it is drawn at its
        // logical size and lands on the same pixels as the blit.
        wholePainter.drawImage(at, expected);
        wholePainter.end();
        // Covers the whole target and not just the picture's area, so anything drawn into the
        // border around it fails as well.
        for (int y = 0; y < over.height(); ++y)
            QVERIFY2(std::memcmp(over.constScanLine(y), whole.constScanLine(y), size_t(over.width()) * 4) == 0,
                     qPrintable(QStringLiteral("row %1 over the backdrop differs").arg(y)));
    }

    // Caches that draw the same look at the same size share one picture; each still draws exactly
    // its own look at its own size, whatever the others drew before it, at every paint.
    void cachesDrawTheirOwnLookAndSize_data()
    {
        QTest::addColumn<QSize>("first");
        QTest::addColumn<QColor>("firstFill");
        QTest::addColumn<QSize>("second");
        QTest::addColumn<QColor>("secondFill");
        QTest::addColumn<qreal>("ratio");
        const QColor card = argb(0xfff4f4f5), own = argb(0xffdcefe2);
        QTest::newRow("same look and size") << QSize(240, 60) << card << QSize(240, 60) << card << 1.0;
        QTest::newRow("another width") << QSize(240, 60) << card << QSize(241, 60) << card << 1.0;
        QTest::newRow("another height") << QSize(240, 60) << card << QSize(240, 84) << card << 2.0;
        QTest::newRow("another colour") << QSize(240, 60) << card << QSize(240, 60) << own << 1.0;
        // Both sizes and colours agree here, and the test body singles this row out by its tag to
        // draw the first look at ratio 1. Renaming the row would make both ratios 3 and quietly
        // empty the case.
        QTest::newRow("another ratio") << QSize(120, 40) << card << QSize(120, 40) << card << 3.0;
    }
    void cachesDrawTheirOwnLookAndSize()
    {
        QFETCH(QSize, first);
        QFETCH(QColor, firstFill);
        QFETCH(QSize, second);
        QFETCH(QColor, secondFill);
        QFETCH(qreal, ratio);
        const QColor rim = argb(0x1f000000);
        const QPointF lead(1, 1), trail(1, 2);
        const QMargins slice(11, 11, 11, 12); // the radius and the rim past the lead and trail
        // Lead and trail are the same for all looks in this test, so the key can leave them out; a
        // look that varied them would have to add them.
        auto keyOf = [&](const QColor &fill) { return qHashMulti(0, fill.rgba(), rim.rgba()); };
        // The first cache draws at ratio 1 in the "another ratio" row, the second at `ratio`.
        const qreal firstRatio = QTest::currentDataTag() == QLatin1String("another ratio") ? 1.0 : ratio;
        // Draws through the given cache onto a cleared image at the given ratio, so the result can
        // be compared directly with the uncached painting below.
        auto drawn = [&](KavPictureCache &cache, QSize size, const QColor &fill, qreal r) {
            QImage image(size * r, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(r);
            image.fill(Qt::transparent);
            QPainter p(&image);
            cache.drawSliced(p, QPoint(0, 0), size, keyOf(fill), slice, bubblePainter(lead, trail, fill, rim));
            p.end();
            return image;
        };
        // The reference: the same painter function on an equal image, with no cache in between.
        auto painted = [&](QSize size, const QColor &fill, qreal r) {
            QImage image(size * r, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(r);
            image.fill(Qt::transparent);
            QPainter p(&image);
            bubblePainter(lead, trail, fill, rim)(p, size);
            p.end();
            return image;
        };
        // All three live until the end of the test, so what the first two have drawn and kept is
        // still around when the third asks for the first look.
        KavPictureCache one, two, three;
        // A first paint blits from the sample, a second makes the picture, a third blits it: all
        // three draw the same.
        for (int paint = 0; paint < 3; ++paint)
            QCOMPARE(drawn(one, first, firstFill, firstRatio), painted(first, firstFill, firstRatio));
        for (int paint = 0; paint < 3; ++paint)
            QCOMPARE(drawn(two, second, secondFill, ratio), painted(second, secondFill, ratio));
        // The first look again, from a cache that never drew it.
        QCOMPARE(drawn(three, first, firstFill, firstRatio), painted(first, firstFill, firstRatio));
    }

    // The rule by size: up to 12 px the factor is 16/12, at exactly 13 px it is 1.45, otherwise
    // 20/14, and an explicit height overrides all of these.
    void sansLineHeight_data()
    {
        QTest::addColumn<qreal>("size");
        QTest::addColumn<QVariant>("height");
        QTest::addColumn<qreal>("factor");
        QTest::addColumn<qreal>("linePx");
        QTest::newRow("11 px: small rule") << 11.0 << QVariant() << 16.0 / 12.0 << 14.6667;
        QTest::newRow("12 px: small rule up to and including 12") << 12.0 << QVariant() << 16.0 / 12.0 << 16.0;
        // Marks that 1.45 belongs to 13 px alone: 12.5 * 20/14 = 17.8571, while 12.5 * 1.45 would
        // give 18.125.
        QTest::newRow("12.5 px: above 12 but not 13") << 12.5 << QVariant() << 20.0 / 14.0 << 17.8571;
        QTest::newRow("13 px exactly: 1.45") << 13.0 << QVariant() << 1.45 << 18.85;
        QTest::newRow("14 px: 20/14") << 14.0 << QVariant() << 20.0 / 14.0 << 20.0;
        QTest::newRow("explicit 1.0 wins") << 13.0 << QVariant(1.0) << 1.0 << 13.0;
        QTest::newRow("explicit height wins on small text") << 11.0 << QVariant(1.6) << 1.6 << 17.6;
    }
    void sansLineHeight()
    {
        QFETCH(qreal, size);
        QFETCH(QVariant, height);
        QFETCH(qreal, factor);
        QFETCH(qreal, linePx);
        KavSansArgs args{.size = size};
        // An invalid variant means that no height was given. Converting it anyway would yield 0
        // and pass as an explicit height, so the field is left unset and the size rule decides.
        if (height.isValid())
            args.height = height.toDouble();
        const KavTextStyle style = KavType::sansStyle(args);
        QCOMPARE(style.height, factor);
        // The expected pixel values are written with four decimals, such as 14.6667 for 11 *
        // 16/12, so they can only match within a small tolerance.
        QVERIFY2(qAbs(style.lineHeightPx() - linePx) < 0.001, qPrintable(QString::number(style.lineHeightPx())));
    }

    void textThemeStyles()
    {
        const KavTextTheme t = KavTheme::darkTheme().textTheme();
        QCOMPARE(t.labelSmall.height, 1.0);
        QCOMPARE(t.labelSmall.color, KavColors::dark().textMuted);
        QCOMPARE(t.titleMedium.font.weight(), QFont::Bold);
        QCOMPARE(t.bodySmall.color, KavColors::dark().textSecondary);
        QCOMPARE(t.bodyMedium.height, 1.45);
        // Any family of the look falls back to an installed face, never to nothing.
        QVERIFY(!QFontInfo(t.bodyMedium.font).family().isEmpty());
    }

    void windowDependentMetrics_data()
    {
        QTest::addColumn<qreal>("value");
        QTest::addColumn<qreal>("expected");
        KavLayoutContext wide{.width = 1024};
        // One pixel under the limit: 1024 itself still counts as wide and gets 20, while 1023 gets
        // 12.
        KavLayoutContext narrow{.width = 1023};
        KavLayoutContext inset{.width = 1200, .viewPadding = QMarginsF(0, 0, 0, 20)};
        QTest::newRow("composer side padding at exactly 1024") << KavLayout::composerFootPadding(wide).left() << 20.0;
        QTest::newRow("composer side padding at 1023") << KavLayout::composerFootPadding(narrow).right() << 12.0;
        QTest::newRow("unflagged composer padding") << KavLayout::composerHorizontalPad(false, 1400) << 16.0;
        QTest::newRow("below typing with no bottom padding") << KavLayout::composerBelowTyping(wide) << 8.0;
        // The bottom padding replaces the plain distance of 8 here and is not added to it, which
        // would give 28.
        QTest::newRow("below typing follows a bottom padding of 20") << KavLayout::composerBelowTyping(inset) << 20.0;
        QTest::newRow("bubble on a 100 px area: lower clamp") << KavLayout::phoneMsgBubbleMaxWidth(100, false) << 80.0;
        // The narrow flag lowers the clamped width as well: 80 * 0.92 = 73.6.
        QTest::newRow("bubble on a 100 px area, narrow") << KavLayout::phoneMsgBubbleMaxWidth(100, true) << 73.6;
        QTest::newRow("media width capped at 320") << KavLayout::phoneMediaMaxWidth(1200) << 320.0;
        // The first flag outweighs the second: true gives a top of 6. With false, the second flag
        // decides between 1 for a continuing row and 2 for a standalone one.
        QTest::newRow("group start row top") << KavLayout::msgRowInsets(true, true).top() << 6.0;
        QTest::newRow("continuing row top") << KavLayout::msgRowInsets(false, true).top() << 1.0;
        QTest::newRow("standalone row top") << KavLayout::msgRowInsets(false, false).top() << 2.0;
        QTest::newRow("row bottom") << KavLayout::msgRowInsets(true, false).bottom() << 2.0;
    }
    void windowDependentMetrics()
    {
        QFETCH(qreal, value);
        QFETCH(qreal, expected);
        QVERIFY2(qAbs(value - expected) < 1e-9, qPrintable(QString("%1 != %2").arg(value).arg(expected)));
    }

    // Emoji in the texts the style draws (labels and buttons: a reply bar, a caption) come from
    // the colour font, as in a message, not from the text font's black-and-white ones.
    void emojiInItemTextsAreInColour_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        // U+FE0F after the heart asks for its emoji form; U+2764 alone may be shown as a plain
        // text symbol.
        QTest::newRow("a one-line label") << "label" << QStringLiteral("Nice \U0001F600 \u2764\uFE0F");
        QTest::newRow("a wrapped label") << "wrapped"
                                         << QStringLiteral("A caption that wraps \U0001F600 under the picture");
        QTest::newRow("a button") << "button" << QStringLiteral("\U0001F44D OK");
    }
    void emojiInItemTextsAreInColour()
    {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QWidget *widget = nullptr;
        std::unique_ptr<QWidget> owner;
        const QFont font = KavType::sansStyle({.size = 22}).font;
        if (kind == u"button") {
            auto *button = new QPushButton(text);
            button->setFont(font);
            widget = button;
        } else {
            auto *label = new QLabel(text);
            // Keeps QLabel from guessing the format, so the text takes the plain-text path in both
            // label rows.
            label->setTextFormat(Qt::PlainText);
            label->setFont(font);
            label->setWordWrap(kind == u"wrapped");
            widget = label;
        }
        // The widget has no parent to delete it, so the pointer takes it over here, before the
        // check that may return early.
        owner.reset(widget);
        // At 22 px the caption does not fit into 160 px and has to wrap; the one-line label and
        // the button get 320 px.
        widget->resize(kind == u"wrapped" ? 160 : 320, 90);
        const QImage shot = widget->grab().toImage();
        // Black, grey and white text has no hue; the colour font's faces do.
        int coloured = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                // Grey tones have a saturation of 0, and the floor on value drops dark pixels
                // whose hue means little. The accent is left out because a control may draw it
                // without any emoji being there.
                if (c.hsvSaturation() > 120 && c.value() > 120 && c != kav().accent)
                    ++coloured;
            }
        }
        // A threshold above zero lets a few stray tinted edge pixels pass without counting them as
        // a glyph.
        QVERIFY2(coloured > 20, qPrintable(QString::number(coloured)));
    }

private:
    // Has to stay above the clock reference: members are initialised in the order of their
    // declaration, and the reference is taken from this guard.
    varnel::test::MotionGuard motion_{varnel::test::MotionGuard::Frames::real};
    KavManualAnimationClock &clock_ = motion_.clock();
};

QTEST_MAIN(TestKavLook)
#include "test_kav_look.moc"
