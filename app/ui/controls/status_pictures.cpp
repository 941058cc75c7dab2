/*
 * Draws the presence icons as vector pictures, addressed by the asset paths that image files would
 * have. painterFor turns a path into a key and looks up a drawing function in one of two tables
 * built on first use. That function draws through Pen in grid units, while paintStatusPicture has
 * already mapped the grid onto the target box. statusPicture renders the result into a pixmap for
 * one size and pixel ratio and keeps it in QPixmapCache, so it belongs on the GUI thread. Shapes
 * are painted back to front, so the order of calls within a picture decides what is hidden.
 */
#include "varnel/ui/controls/status_pictures.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QtMath>

#include <functional>

namespace varnel::ui {

namespace {

// The pictures' own inks. They are image content, the same in both themes, like the pixels of
// an icon file would be.
namespace ink {
// Values are 0xAARRGGBB. No ink is 0, which leaves 0 free to mean "no edge" in Pen.
constexpr QRgb kOutline = 0xFF2B3A33;
// kShine is white at alpha 0x78, 120 of 255, so the colour beneath it still shows through.
constexpr QRgb kWhite = 0xFFFFFFFF, kShine = 0x78FFFFFF;
constexpr QRgb kGreen = 0xFF6BCB3C, kGreenDeep = 0xFF2F8A1F;
constexpr QRgb kAmber = 0xFFF7BE3A, kAmberDeep = 0xFFC68608;
constexpr QRgb kRed = 0xFFEE5247, kRedDeep = 0xFFAE2A22;
constexpr QRgb kBlue = 0xFF4C95EE, kBlueDeep = 0xFF1F5DB3;
constexpr QRgb kPurple = 0xFF9466DD, kPurpleDeep = 0xFF5B35A0;
constexpr QRgb kSlate = 0xFF8197B4, kSlateDeep = 0xFF4A5D78;
constexpr QRgb kTeal = 0xFF2FBFAE, kTealDeep = 0xFF15786A;
constexpr QRgb kOrange = 0xFFF59A42, kOrangeDeep = 0xFFBF5E17;
constexpr QRgb kGrey = 0xFFD3DAD7, kGreyDeep = 0xFF85918C;
constexpr QRgb kFace = 0xFFFFD552, kSickFace = 0xFFB8E07A;
constexpr QRgb kPink = 0xFFF46F93, kBrown = 0xFF9C6438, kTan = 0xFFDDA35E;
constexpr QRgb kCream = 0xFFFFF4D8, kSky = 0xFF92D5F7, kNight = 0xFF3E4E86;
} // namespace ink

// Drawing on the 16-unit grid: every helper takes grid units.
class Pen {
public:
    // Keeps a reference, so the QPainter must outlive the Pen. Brush and pen are left changed;
    // paintStatusPicture restores them afterwards.
    explicit Pen(QPainter &painter) : p_(painter) {}

    // Brush and edge are both set on each call, so nothing carries over from the shape before. An
    // open path is filled as if closed, but its edge is not drawn along the missing side. Pass 0
    // as edge for a shape without outline.
    void fill(const QPainterPath &path, QRgb colour, QRgb edge = ink::kOutline, qreal width = 1.0)
    {
        // fromRgba keeps the alpha byte; constructing a QColor straight from a QRgb would make it
        // opaque.
        p_.setBrush(QColor::fromRgba(colour));
        setEdge(edge, width);
        p_.drawPath(path);
    }
    // The edge is centred on the circle, so the shape reaches r plus half the width: radius 6.5
    // with width 1 covers 7 units.
    void disc(qreal cx, qreal cy, qreal r, QRgb colour, QRgb edge = ink::kOutline, qreal width = 1.0)
    {
        QPainterPath path;
        path.addEllipse(QPointF(cx, cy), r, r);
        fill(path, colour, edge, width);
    }
    // x and y are the top left corner. The edge is always 1 unit wide unless it is switched off
    // with 0.
    void box(qreal x, qreal y, qreal w, qreal h, qreal radius, QRgb colour, QRgb edge = ink::kOutline)
    {
        QPainterPath path;
        path.addRoundedRect(QRectF(x, y, w, h), radius, radius);
        fill(path, colour, edge);
    }
    void stroke(const QPainterPath &path, QRgb colour, qreal width = 1.0)
    {
        // Without this, drawPath would also fill the path with the brush left by the previous
        // shape.
        p_.setBrush(Qt::NoBrush);
        setEdge(colour, width);
        p_.drawPath(path);
    }
    // The round caps add half the width at each end: a line from 4.8 to 11.2 of width 2 covers 3.8
    // to 12.2.
    void line(qreal x1, qreal y1, qreal x2, qreal y2, QRgb colour, qreal width = 1.0)
    {
        QPainterPath path(QPointF(x1, y1));
        path.lineTo(x2, y2);
        stroke(path, colour, width);
    }
    void dot(qreal cx, qreal cy, qreal r, QRgb colour) { disc(cx, cy, r, colour, 0); }
    // A pebble: the round glossy badge of the standard statuses.
    void pebble(QRgb light, QRgb deep)
    {
        // The light sits up and left of the badge centre (8, 8), about 3.3 units away. The far rim
        // is then some 10.3 units from it, beyond the radius of 9.5, so the lower right reaches
        // the full deep colour.
        QRadialGradient shade(QPointF(6.2, 5.2), 9.5);
        shade.setColorAt(0, QColor::fromRgba(light).lighter(118));
        shade.setColorAt(0.55, QColor::fromRgba(light));
        shade.setColorAt(1, QColor::fromRgba(deep));
        p_.setBrush(shade);
        setEdge(deep, 1.0);
        // Radius 7 plus half the edge spans 0.5 to 15.5, which leaves half a unit free on each
        // side of the grid.
        p_.drawEllipse(QPointF(8, 8), 7, 7);
        QPainterPath shine;
        shine.addEllipse(QRectF(4.2, 2.6, 5.2, 2.8));
        // The rim's pen is still set at this point and would outline the highlight.
        p_.setPen(Qt::NoPen);
        p_.setBrush(QColor::fromRgba(ink::kShine));
        p_.drawPath(shine);
    }

private:
    void setEdge(QRgb colour, qreal width)
    {
        // Width 0 has to be caught here because Qt draws a zero-width pen as a one-pixel line, not
        // as nothing.
        if (colour == 0 || width <= 0) {
            p_.setPen(Qt::NoPen);
            return;
        }
        // The width is in grid units and scales with the picture, so lines keep their proportions
        // at any size.
        QPen pen(QColor::fromRgba(colour), width);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p_.setPen(pen);
    }

    QPainter &p_;
};

// The path stays open. Callers that want an edge all the way round repeat the first point at the
// end; an empty list gives an empty path.
QPainterPath polyline(std::initializer_list<QPointF> points)
{
    QPainterPath path;
    bool first = true;
    for (const QPointF &point : points) {
        if (first)
            path.moveTo(point);
        else
            path.lineTo(point);
        first = false;
    }
    return path;
}

void face(Pen &pen, QRgb colour)
{
    pen.disc(8, 8.5, 6.5, colour);
}

// Both eyes share one height, which a caller can lower to make room for brows, as the angry face
// does with 8.0.
void eyes(Pen &pen, qreal y = 7.2)
{
    pen.dot(5.9, y, 0.85, ink::kOutline);
    pen.dot(10.1, y, 0.85, ink::kOutline);
}

// x and y are the top left corner and s the side of the square the letter fills: along the top,
// down the diagonal, along the bottom.
void zed(Pen &pen, qreal x, qreal y, qreal s, QRgb colour)
{
    pen.stroke(polyline({{x, y}, {x + s, y}, {x, y + s}, {x + s, y + s}}), colour, 1.1);
}

// Runs from the lower tip up the left side to the notch, then mirrors that curve back down. With
// cy 7.2 and s 1.2 the tip is at y 13.2 and the notch at 4.2.
void heart(Pen &pen, qreal cx, qreal cy, qreal s, QRgb colour)
{
    QPainterPath path(QPointF(cx, cy + 5 * s));
    path.cubicTo(cx - 7 * s, cy, cx - 4 * s, cy - 6 * s, cx, cy - 2.5 * s);
    path.cubicTo(cx + 4 * s, cy - 6 * s, cx + 7 * s, cy, cx, cy + 5 * s);
    pen.fill(path, colour);
}

// top is the crown of the head. The body ends 9.5 units below it, so a top of 5.0 puts the base at
// 14.5.
void person(Pen &pen, qreal cx, qreal top, QRgb colour)
{
    pen.disc(cx, top + 2, 2, colour);
    QPainterPath body;
    body.moveTo(cx - 3.6, top + 9.5);
    body.cubicTo(cx - 3.6, top + 4.6, cx + 3.6, top + 4.6, cx + 3.6, top + 9.5);
    // Closing the path gives the base an edge too; filling alone would leave it without one.
    body.closeSubpath();
    pen.fill(body, colour);
}

void handset(Pen &pen, QRgb colour)
{
    QPainterPath path;
    path.moveTo(3.2, 4.2);
    path.cubicTo(3.2, 3.0, 4.6, 2.2, 5.6, 2.8);
    path.lineTo(6.8, 5.4);
    path.lineTo(5.6, 6.8);
    path.cubicTo(6.4, 8.6, 7.6, 9.8, 9.2, 10.6);
    path.lineTo(10.6, 9.4);
    path.lineTo(13.2, 10.6);
    path.cubicTo(13.8, 11.6, 13.0, 13.0, 11.8, 13.0);
    // The last curve returns to the starting point, so the outline is complete without
    // closeSubpath.
    path.cubicTo(7.0, 12.6, 3.6, 9.0, 3.2, 4.2);
    pen.fill(path, colour);
}

using Painter = std::function<void(Pen &)>;

// Keys are file names without "status_" and ".png", and must agree with the iconFile values in
// status_assets.cpp. "offline" has no row there; standardStatusIcon produces its path. The table
// is not modified after construction, which keeps the pointers from painterFor valid.
const QHash<QString, Painter> &standardPainters()
{
    static const QHash<QString, Painter> painters{
        {QStringLiteral("online"), [](Pen &pen) { pen.pebble(ink::kGreen, ink::kGreenDeep); }},
        {QStringLiteral("free"),
         [](Pen &pen) {
             pen.pebble(ink::kGreen, ink::kGreenDeep);
             QPainterPath bubble;
             bubble.addRoundedRect(QRectF(4.6, 5.6, 6.8, 4.4), 1.8, 1.8);
             bubble.moveTo(6.2, 9.6);
             bubble.lineTo(5.4, 11.8);
             bubble.lineTo(8.0, 9.8);
             pen.fill(bubble.simplified(), ink::kWhite, 0);
         }},
        {QStringLiteral("away"),
         [](Pen &pen) {
             pen.pebble(ink::kAmber, ink::kAmberDeep);
             // One bent line forms both clock hands, joined at (8, 8.2).
             pen.stroke(polyline({{8, 4.4}, {8, 8.2}, {10.8, 9.8}}), ink::kWhite, 1.5);
         }},
        {QStringLiteral("dnd"),
         [](Pen &pen) {
             pen.pebble(ink::kRed, ink::kRedDeep);
             pen.line(4.8, 8, 11.2, 8, ink::kWhite, 2.0);
         }},
        {QStringLiteral("na"),
         [](Pen &pen) {
             pen.pebble(ink::kOrange, ink::kOrangeDeep);
             pen.line(5.6, 5.6, 10.4, 10.4, ink::kWhite, 1.6);
             pen.line(10.4, 5.6, 5.6, 10.4, ink::kWhite, 1.6);
         }},
        {QStringLiteral("occupied"),
         [](Pen &pen) {
             pen.pebble(ink::kRed, ink::kRedDeep);
             // The outline crosses itself at (8, 8), so a single path fills the two triangles of
             // an hourglass.
             pen.fill(polyline({{5.4, 4.6}, {10.6, 4.6}, {5.4, 11.4}, {10.6, 11.4}, {5.4, 4.6}}), ink::kWhite,
                      ink::kWhite, 0.8);
         }},
        {QStringLiteral("lunch"),
         [](Pen &pen) {
             pen.pebble(ink::kTeal, ink::kTealDeep);
             pen.line(6, 4.4, 6, 11.6, ink::kWhite, 1.3);
             // This line forms the outer tines and the bar of the fork; the longer line before it
             // is both middle tine and handle.
             pen.stroke(polyline({{4.8, 4.4}, {4.8, 6.8}, {7.2, 6.8}, {7.2, 4.4}}), ink::kWhite, 1.0);
             QPainterPath knife(QPointF(10.2, 11.6));
             knife.lineTo(10.2, 4.4);
             knife.cubicTo(11.8, 5.2, 11.8, 7.6, 10.2, 8.2);
             pen.stroke(knife, ink::kWhite, 1.3);
         }},
        {QStringLiteral("work"),
         [](Pen &pen) {
             pen.pebble(ink::kBlue, ink::kBlueDeep);
             pen.box(4.2, 6.4, 7.6, 4.8, 1.0, ink::kWhite, 0);
             pen.stroke(polyline({{6.4, 6.4}, {6.4, 5.0}, {9.6, 5.0}, {9.6, 6.4}}), ink::kWhite, 1.0);
         }},
        {QStringLiteral("home"),
         [](Pen &pen) {
             pen.pebble(ink::kGreen, ink::kGreenDeep);
             pen.fill(
                 polyline(
                     {{8, 4.0}, {12.0, 7.6}, {11.0, 7.6}, {11.0, 11.4}, {5.0, 11.4}, {5.0, 7.6}, {4.0, 7.6}, {8, 4.0}}),
                 ink::kWhite, 0);
             // The door reuses the badge's deep colour and so looks like a gap in the house. It
             // ends at 8.8 + 2.6 = 11.4, level with the walls.
             pen.box(7.1, 8.8, 1.8, 2.6, 0.3, ink::kGreenDeep, 0);
         }},
        {QStringLiteral("evil"),
         [](Pen &pen) {
             // The horns are drawn before the badge, which covers their inner corners and leaves
             // only the tips showing. The second horn mirrors the first about x = 8: 3.0 becomes
             // 13.0.
             pen.fill(polyline({{3.0, 1.2}, {5.6, 3.6}, {3.6, 5.0}}), ink::kPurpleDeep, ink::kPurpleDeep, 0.6);
             pen.fill(polyline({{13.0, 1.2}, {10.4, 3.6}, {12.4, 5.0}}), ink::kPurpleDeep, ink::kPurpleDeep, 0.6);
             pen.pebble(ink::kPurple, ink::kPurpleDeep);
             pen.line(5.0, 6.4, 7.2, 7.4, ink::kWhite, 1.2);
             pen.line(11.0, 6.4, 8.8, 7.4, ink::kWhite, 1.2);
             QPainterPath grin(QPointF(5.4, 9.6));
             // y grows downwards, so a control point below the ends (12.2 against 9.6) bends the
             // line into a smile.
             grin.quadTo(8, 12.2, 10.6, 9.6);
             pen.stroke(grin, ink::kWhite, 1.2);
         }},
        {QStringLiteral("depression"),
         [](Pen &pen) {
             pen.pebble(ink::kSlate, ink::kSlateDeep);
             QPainterPath drop(QPointF(8, 3.8));
             drop.cubicTo(9.6, 6.6, 11.0, 8.2, 11.0, 9.4);
             drop.cubicTo(11.0, 11.2, 9.6, 12.2, 8, 12.2);
             drop.cubicTo(6.4, 12.2, 5.0, 11.2, 5.0, 9.4);
             drop.cubicTo(5.0, 8.2, 6.4, 6.6, 8, 3.8);
             pen.fill(drop, ink::kWhite, 0);
         }},
        {QStringLiteral("offline"),
         [](Pen &pen) {
             // This one is a flat disc without the gradient and highlight of the other badges.
             pen.disc(8, 8, 6.6, ink::kGrey, ink::kGreyDeep, 1.2);
             pen.line(5.6, 8, 10.4, 8, ink::kGreyDeep, 1.4);
         }},
    };
    return painters;
}

// Keys here are the whole file name without ".png", "status_" included, because two of the entries
// do not begin with that prefix. The numbered keys must follow the ids made by xStatusIdAt, 014 to
// 047.
const QHash<QString, Painter> &xStatusPainters()
{
    static const QHash<QString, Painter> painters{
        // Sleeping: a crescent moon with a small z.
        {QStringLiteral("status_014"),
         [](Pen &pen) {
             QPainterPath moon;
             moon.addEllipse(QPointF(7, 9), 5.6, 5.6);
             QPainterPath bite;
             bite.addEllipse(QPointF(9.8, 6.8), 4.6, 4.6);
             // Subtracting the circle makes the crescent one shape, so its edge follows the inner
             // curve too. Painting a second disc on top would need to know the background colour.
             pen.fill(moon.subtracted(bite), ink::kAmber);
             zed(pen, 11.0, 1.8, 3.2, ink::kNight);
         }},
        // Business: a briefcase.
        {QStringLiteral("status_015"),
         [](Pen &pen) {
             pen.box(5.6, 2.8, 4.8, 3.4, 1, ink::kBrown, ink::kOutline);
             // The case covers the lower part of the handle box, which reaches down to 6.2, so
             // only an arch remains visible.
             pen.box(1.8, 5.2, 12.4, 8.6, 1.6, ink::kTan);
             pen.line(1.8, 8.6, 14.2, 8.6, ink::kOutline);
             pen.box(7, 7.6, 2, 2, 0.4, ink::kAmber);
         }},
        // Shopping: a bag with handles.
        {QStringLiteral("status_016"),
         [](Pen &pen) {
             QPainterPath handle(QPointF(5.6, 6.4));
             handle.cubicTo(5.6, 1.4, 10.4, 1.4, 10.4, 6.4);
             pen.stroke(handle, ink::kOutline, 1.1);
             // Drawn after the handle to hide its ends, which reach 6.4 while the bag begins at
             // 5.4.
             pen.fill(polyline({{2.6, 5.4}, {13.4, 5.4}, {14.2, 14.4}, {1.8, 14.4}, {2.6, 5.4}}), ink::kPink);
         }},
        // Typing: a keyboard.
        {QStringLiteral("status_017"),
         [](Pen &pen) {
             pen.box(1.2, 4.4, 13.6, 8.2, 1.6, ink::kGrey);
             // The keys stand at x 3.6, 6.5, 9.4 and 12.3, in rows at y 6.6 and 8.8. The line
             // below them is the space bar.
             for (int row = 0; row < 2; ++row)
                 for (int key = 0; key < 4; ++key)
                     pen.dot(3.6 + key * 2.9, 6.6 + row * 2.2, 0.7, ink::kOutline);
             pen.line(5.2, 10.8, 10.8, 10.8, ink::kOutline, 1.0);
         }},
        // Question: a speech bubble with a question mark.
        {QStringLiteral("status_018"),
         [](Pen &pen) {
             pen.disc(8, 7.6, 6.4, ink::kBlue);
             // The hook and stem of the mark are one open stroke; the dot follows as a separate
             // shape.
             QPainterPath mark(QPointF(6.0, 5.8));
             mark.cubicTo(6.0, 3.4, 10.2, 3.4, 10.2, 5.8);
             mark.cubicTo(10.2, 7.4, 8.0, 7.4, 8.0, 9.0);
             pen.stroke(mark, ink::kWhite, 1.4);
             pen.dot(8.0, 11.2, 0.9, ink::kWhite);
         }},
        // Angry: a red face with knitted brows.
        {QStringLiteral("status_019"),
         [](Pen &pen) {
             face(pen, ink::kRed);
             pen.line(4.6, 5.6, 7.0, 6.8, ink::kOutline, 1.1);
             pen.line(11.4, 5.6, 9.0, 6.8, ink::kOutline, 1.1);
             eyes(pen, 8.0);
             QPainterPath mouth(QPointF(5.8, 12.0));
             // The control point lies above the ends (9.8 against 12.0), which turns the corners
             // of the mouth down.
             mouth.quadTo(8, 9.8, 10.2, 12.0);
             pen.stroke(mouth, ink::kOutline, 1.1);
         }},
        // Hot dog: a sausage in a bun with mustard.
        {QStringLiteral("status_020"),
         [](Pen &pen) {
             pen.box(1.4, 7.4, 13.2, 5.6, 2.8, ink::kTan);
             pen.box(0.8, 5.8, 14.4, 3.6, 1.8, ink::kRed);
             QPainterPath mustard(QPointF(2.6, 7.6));
             // The arcs end at x 4.8, 7.0, 9.2, 11.4 and 13.6, at height 7.6. Their control points
             // alternate between 6.4 and 8.8, which makes the wave.
             for (int i = 0; i < 5; ++i)
                 mustard.quadTo(3.7 + i * 2.2, 6.4 + (i % 2) * 2.4, 4.8 + i * 2.2, 7.6);
             pen.stroke(mustard, ink::kAmber, 0.9);
         }},
        // Movie: a clapperboard.
        {QStringLiteral("status_021"),
         [](Pen &pen) {
             pen.box(1.6, 6.2, 12.8, 8.2, 1, ink::kSlateDeep);
             pen.fill(polyline({{1.4, 5.8}, {13.8, 2.4}, {14.6, 4.6}, {2.2, 8.0}, {1.4, 5.8}}), ink::kWhite);
             pen.line(5.2, 4.8, 6.4, 6.9, ink::kOutline, 1.0);
             pen.line(9.2, 3.7, 10.4, 5.8, ink::kOutline, 1.0);
         }},
        // Sick: a pale green face with a thermometer.
        {QStringLiteral("status_022"),
         [](Pen &pen) {
             face(pen, ink::kSickFace);
             pen.line(5.0, 7.4, 6.8, 7.4, ink::kOutline, 1.0);
             pen.line(9.2, 7.4, 11.0, 7.4, ink::kOutline, 1.0);
             pen.line(8.4, 11.6, 14.6, 9.0, ink::kWhite, 2.2);
             // A thin dark line inside the wide white one stands for the column of the
             // thermometer; the red bulb then covers the end at the mouth.
             pen.line(8.4, 11.6, 14.6, 9.0, ink::kOutline, 0.6);
             pen.dot(8.4, 11.6, 1.2, ink::kRed);
         }},
        // Snacks: a cookie with chips.
        {QStringLiteral("status_023"),
         [](Pen &pen) {
             pen.disc(8, 8.4, 6.6, ink::kTan);
             for (const QPointF &chip :
                  {QPointF(5.4, 6.4), QPointF(9.8, 5.6), QPointF(10.6, 10.0), QPointF(6.4, 11.0), QPointF(8.2, 8.4)})
                 pen.dot(chip.x(), chip.y(), 0.9, ink::kBrown);
         }},
        // Our own messenger word: a speech bubble with a spark.
        {QStringLiteral("status_024"),
         [](Pen &pen) {
             QPainterPath bubble;
             bubble.addRoundedRect(QRectF(1.4, 2.4, 13.2, 9.0), 4, 4);
             bubble.moveTo(4.4, 10.8);
             bubble.lineTo(3.4, 14.4);
             bubble.lineTo(7.6, 11.2);
             pen.fill(bubble.simplified(), ink::kGreen);
             // The spark alternates long and short points around (8, 6.9): the tips lie about 3
             // units out, the inner corners less than 1 unit on either axis.
             pen.fill(polyline({{8, 3.8},
                                {8.9, 6.1},
                                {11.2, 6.9},
                                {8.9, 7.7},
                                {8, 10.0},
                                {7.1, 7.7},
                                {4.8, 6.9},
                                {7.1, 6.1},
                                {8, 3.8}}),
                      ink::kWhite, 0);
         }},
        // Rubber duck.
        {QStringLiteral("status_025"),
         [](Pen &pen) {
             QPainterPath body(QPointF(1.6, 9.0));
             body.cubicTo(1.6, 14.6, 14.4, 14.6, 14.4, 9.4);
             body.cubicTo(14.4, 7.8, 12.2, 8.0, 10.4, 8.6);
             body.lineTo(1.6, 9.0);
             pen.fill(body, ink::kFace);
             pen.disc(6.4, 5.4, 3.4, ink::kFace);
             // Three points leave the side towards the head open, so no edge is drawn between beak
             // and head.
             pen.fill(polyline({{2.4, 5.2}, {0.6, 6.2}, {2.6, 6.8}}), ink::kOrange, ink::kOutline, 0.8);
             pen.dot(6.0, 4.6, 0.7, ink::kOutline);
         }},
        // TV: a set with antennas.
        {QStringLiteral("status_026"),
         [](Pen &pen) {
             pen.line(8, 4.6, 5.2, 1.4, ink::kOutline);
             pen.line(8, 4.6, 10.8, 1.4, ink::kOutline);
             // The set is drawn over the feet of the antennas, which meet at its upper edge, 4.6.
             pen.box(1.4, 4.6, 13.2, 9.4, 2, ink::kSlateDeep);
             pen.box(3.2, 6.2, 9.6, 6.2, 1.2, ink::kSky, 0);
         }},
        // Silly: a face with its tongue out and a wink.
        {QStringLiteral("status_027"),
         [](Pen &pen) {
             face(pen, ink::kFace);
             pen.dot(5.9, 7.0, 0.85, ink::kOutline);
             pen.line(9.2, 7.0, 11.0, 7.0, ink::kOutline, 1.0);
             pen.line(5.4, 10.2, 10.6, 10.2, ink::kOutline, 1.0);
             QPainterPath tongue(QPointF(7.0, 10.2));
             tongue.lineTo(7.0, 12.0);
             tongue.cubicTo(7.0, 13.4, 9.6, 13.4, 9.6, 12.0);
             tongue.lineTo(9.6, 10.2);
             // The path is open along the mouth line at y 10.2, so the tongue has no edge of its
             // own there.
             pen.fill(tongue, ink::kPink, ink::kOutline, 0.8);
         }},
        // Nap time: a pillow with a small z.
        {QStringLiteral("status_028"),
         [](Pen &pen) {
             QPainterPath pillow(QPointF(1.6, 8.2));
             pillow.cubicTo(4.0, 6.6, 12.0, 6.6, 14.4, 8.2);
             pillow.cubicTo(13.4, 10.4, 13.4, 12.0, 14.4, 14.0);
             pillow.cubicTo(12.0, 12.8, 4.0, 12.8, 1.6, 14.0);
             // The fourth curve returns to the start, so all sides of the pillow get an edge.
             pillow.cubicTo(2.6, 12.0, 2.6, 10.4, 1.6, 8.2);
             pen.fill(pillow, ink::kSky);
             zed(pen, 6.4, 1.4, 3.4, ink::kNight);
         }},
        // On mobile: a handheld with a lit screen.
        {QStringLiteral("status_029"),
         [](Pen &pen) {
             pen.box(4.2, 1.2, 7.6, 13.6, 1.8, ink::kSlateDeep);
             pen.box(5.4, 2.8, 5.2, 8.8, 0.6, ink::kSky, 0);
             pen.dot(8, 13.0, 0.7, ink::kWhite);
         }},
        // In love: a heart.
        {QStringLiteral("status_030"), [](Pen &pen) { heart(pen, 8, 7.2, 1.2, ink::kRed); }},
        // Yawning: a sleepy face with an open mouth.
        {QStringLiteral("status_031"),
         [](Pen &pen) {
             face(pen, ink::kFace);
             pen.line(4.8, 7.0, 6.8, 7.0, ink::kOutline, 1.0);
             pen.line(9.2, 7.0, 11.2, 7.0, ink::kOutline, 1.0);
             pen.disc(8, 11.0, 1.8, ink::kBrown, ink::kOutline, 0.8);
         }},
        // With friends: two people.
        {QStringLiteral("status_032"),
         [](Pen &pen) {
             // The person further back goes first, so the nearer one overlaps it.
             person(pen, 10.6, 3.4, ink::kTeal);
             person(pen, 5.6, 5.0, ink::kOrange);
         }},
        // On the phone: a handset.
        {QStringLiteral("status_033"), [](Pen &pen) { handset(pen, ink::kGreen); }},
        // Surfing: a wave.
        {QStringLiteral("status_034"),
         [](Pen &pen) {
             QPainterPath wave(QPointF(1.0, 14.4));
             wave.cubicTo(1.0, 6.0, 7.0, 1.6, 12.0, 3.2);
             wave.cubicTo(14.6, 4.0, 15.0, 7.2, 12.6, 8.0);
             wave.cubicTo(10.6, 6.6, 8.4, 8.2, 9.2, 10.4);
             wave.cubicTo(10.0, 12.4, 12.4, 13.2, 15.0, 12.6);
             wave.lineTo(15.0, 14.4);
             // Closes the outline along the bottom, from (15.0, 14.4) back to the start at (1.0,
             // 14.4).
             wave.closeSubpath();
             pen.fill(wave, ink::kBlue);
         }},
        // Walkie-talkie.
        {QStringLiteral("status_035"),
         [](Pen &pen) {
             pen.line(10.4, 4.6, 10.4, 0.8, ink::kOutline, 1.4);
             pen.box(4.0, 4.4, 8.0, 10.6, 1.6, ink::kAmber);
             pen.box(5.6, 6.0, 4.8, 3.0, 0.6, ink::kSky, ink::kOutline);
             // The speaker slots lie at y 10.6, 11.9 and 13.2, above the lower edge of the body at
             // 15.0.
             for (int i = 0; i < 3; ++i)
                 pen.line(5.8, 10.6 + i * 1.3, 10.2, 10.6 + i * 1.3, ink::kOutline, 0.7);
         }},
        // Our own search word: a magnifier.
        {QStringLiteral("status_036"),
         [](Pen &pen) {
             // The handle begins about 4.8 units from the lens centre, just inside its radius of
             // 5, so the lens must be drawn afterwards to cover that end.
             pen.line(10.2, 10.2, 14.4, 14.4, ink::kOutline, 2.4);
             pen.disc(6.8, 6.8, 5.0, ink::kSky);
             pen.line(4.6, 5.6, 5.8, 4.2, ink::kWhite, 1.0);
         }},
        // Party: a balloon on a string.
        {QStringLiteral("status_037"),
         [](Pen &pen) {
             QPainterPath string(QPointF(8.2, 11.4));
             string.cubicTo(6.4, 12.8, 10.0, 13.6, 8.0, 15.2);
             pen.stroke(string, ink::kOutline, 0.8);
             QPainterPath balloon;
             balloon.addEllipse(QRectF(3.4, 0.8, 9.2, 10.6));
             pen.fill(balloon, ink::kPurple);
             pen.line(5.6, 4.0, 6.4, 2.8, ink::kWhite, 1.0);
         }},
        // Coffee: a steaming cup.
        {QStringLiteral("status_038"),
         [](Pen &pen) {
             QPainterPath handle;
             handle.addEllipse(QPointF(12.0, 9.4), 2.2, 2.0);
             pen.stroke(handle, ink::kOutline, 1.1);
             // The cup hides the left part of the handle ring, leaving a loop at the side.
             pen.fill(polyline({{2.0, 6.4}, {12.6, 6.4}, {11.6, 13.6}, {3.0, 13.6}, {2.0, 6.4}}), ink::kWhite);
             pen.line(2.6, 8.6, 12.2, 8.6, ink::kBrown, 1.2);
             QPainterPath steam(QPointF(5.6, 4.8));
             steam.cubicTo(4.6, 3.6, 6.6, 2.8, 5.6, 1.4);
             // moveTo starts a second curl in the same path, so one stroke call draws both.
             steam.moveTo(9.0, 4.8);
             steam.cubicTo(8.0, 3.6, 10.0, 2.8, 9.0, 1.4);
             pen.stroke(steam, ink::kGreyDeep, 0.9);
         }},
        // Gaming: a gamepad.
        {QStringLiteral("status_039"),
         [](Pen &pen) {
             QPainterPath pad;
             pad.addRoundedRect(QRectF(1.0, 4.6, 14.0, 7.6), 3.8, 3.8);
             pen.fill(pad, ink::kSlate);
             pen.line(3.4, 8.4, 6.2, 8.4, ink::kWhite, 1.1);
             pen.line(4.8, 7.0, 4.8, 9.8, ink::kWhite, 1.1);
             pen.dot(10.8, 7.6, 0.9, ink::kRed);
             pen.dot(12.4, 9.2, 0.9, ink::kGreen);
         }},
        // Email: an envelope.
        {QStringLiteral("status_040"),
         [](Pen &pen) {
             pen.box(1.2, 3.6, 13.6, 9.4, 1.2, ink::kWhite);
             pen.stroke(polyline({{1.6, 4.2}, {8, 9.0}, {14.4, 4.2}}), ink::kOutline);
         }},
        // ZZZ: three falling letters.
        {QStringLiteral("status_041"),
         [](Pen &pen) {
             // The letters shrink from 4.4 to 3.6 to 2.8 as they rise to the right, and grow
             // lighter as they go.
             zed(pen, 1.4, 10.0, 4.4, ink::kBlueDeep);
             zed(pen, 7.0, 5.4, 3.6, ink::kBlue);
             zed(pen, 11.6, 1.4, 2.8, ink::kSky);
         }},
        // Done: a check mark in a green disc.
        {QStringLiteral("status_042"),
         [](Pen &pen) {
             pen.disc(8, 8, 6.6, ink::kGreen);
             pen.stroke(polyline({{4.8, 8.2}, {7.2, 10.6}, {11.4, 5.8}}), ink::kWhite, 1.8);
         }},
        // Beer: a frothy mug.
        {QStringLiteral("status_043"),
         [](Pen &pen) {
             QPainterPath handle;
             handle.addRoundedRect(QRectF(10.6, 6.6, 3.8, 5.0), 1.6, 1.6);
             pen.stroke(handle, ink::kOutline, 1.1);
             // The mug goes over the left side of the handle, and the froth in turn over the mug's
             // rim.
             pen.box(3.0, 4.8, 8.4, 10.0, 1.2, ink::kAmber);
             QPainterPath froth;
             froth.addEllipse(QPointF(4.6, 4.6), 2.0, 1.8);
             froth.addEllipse(QPointF(7.4, 3.8), 2.2, 2.0);
             froth.addEllipse(QPointF(10.0, 4.6), 1.8, 1.6);
             pen.fill(froth.simplified(), ink::kCream);
         }},
        // Headphones.
        {QStringLiteral("status_044"),
         [](Pen &pen) {
             QPainterPath band(QPointF(2.8, 10.0));
             band.cubicTo(2.0, 1.0, 14.0, 1.0, 13.2, 10.0);
             pen.stroke(band, ink::kOutline, 1.6);
             // The cups are drawn last to cover the ends of the band at y 10.0.
             pen.box(1.4, 8.6, 3.4, 5.8, 1.4, ink::kTeal);
             pen.box(11.2, 8.6, 3.4, 5.8, 1.4, ink::kTeal);
         }},
        // Studying: an open book.
        {QStringLiteral("status_045"),
         [](Pen &pen) {
             // Both pages share the spine from (8, 4.6) to (8, 14.2); each path repeats its first
             // point so that the spine gets an edge.
             pen.fill(polyline({{8, 4.6}, {1.2, 3.0}, {1.2, 12.6}, {8, 14.2}, {8, 4.6}}), ink::kWhite);
             pen.fill(polyline({{8, 4.6}, {14.8, 3.0}, {14.8, 12.6}, {8, 14.2}, {8, 4.6}}), ink::kSky);
             pen.line(3.0, 6.4, 6.2, 7.2, ink::kGreyDeep, 0.8);
             pen.line(3.0, 8.6, 6.2, 9.4, ink::kGreyDeep, 0.8);
         }},
        // Construction: a striped traffic cone.
        {QStringLiteral("status_046"),
         [](Pen &pen) {
             // The base's upper edge, 12.6, is also where the cone ends.
             pen.box(1.6, 12.6, 12.8, 2.2, 0.8, ink::kOrangeDeep);
             pen.fill(polyline({{6.6, 1.2}, {9.4, 1.2}, {12.4, 12.6}, {3.6, 12.6}, {6.6, 1.2}}), ink::kOrange);
             pen.line(5.8, 5.2, 10.2, 5.2, ink::kWhite, 1.3);
             pen.line(4.8, 9.0, 11.2, 9.0, ink::kWhite, 1.3);
         }},
        // BRB: a curved arrow coming back.
        {QStringLiteral("status_047"),
         [](Pen &pen) {
             pen.disc(8, 8, 6.6, ink::kTeal);
             QPainterPath arc(QPointF(5.0, 6.4));
             arc.lineTo(9.0, 6.4);
             arc.cubicTo(12.4, 6.4, 12.4, 11.4, 9.0, 11.4);
             arc.lineTo(7.0, 11.4);
             pen.stroke(arc, ink::kWhite, 1.4);
             // The arrowhead's tip at (4.8, 6.4) sits at the start of the arc, so the arrow points
             // back to the left.
             pen.stroke(polyline({{6.8, 4.4}, {4.8, 6.4}, {6.8, 8.4}}), ink::kWhite, 1.4);
         }},
        // No x-status: a dashed ring with a plus.
        {QStringLiteral("xstatus_unset"),
         [](Pen &pen) {
             QPainterPath ring;
             ring.addEllipse(QPointF(8, 8), 6.2, 6.2);
             // Pen draws solid edges only, so the dashes are turned into an outline and filled.
             // The pattern counts in stroke widths: 1.6 and 1.4 times 1.1 give dashes of 1.76
             // units and gaps of 1.54.
             QPainterPathStroker dashes;
             dashes.setWidth(1.1);
             dashes.setDashPattern({1.6, 1.4});
             pen.fill(dashes.createStroke(ring), ink::kGreyDeep, 0);
             pen.line(8, 5.4, 8, 10.6, ink::kGreyDeep, 1.2);
             pen.line(5.4, 8, 10.6, 8, ink::kGreyDeep, 1.2);
         }},
        // Birthday: a cake with a candle.
        {QStringLiteral("brth_bl"),
         [](Pen &pen) {
             pen.line(8, 5.4, 8, 3.2, ink::kBlue, 1.4);
             QPainterPath flame(QPointF(8, 0.6));
             flame.cubicTo(9.4, 2.0, 8.8, 3.0, 8, 3.0);
             flame.cubicTo(7.2, 3.0, 6.6, 2.0, 8, 0.6);
             // The flame comes after the candle and covers the rounded top of its line.
             pen.fill(flame, ink::kAmber, ink::kOrangeDeep, 0.6);
             pen.box(2.4, 5.4, 11.2, 4.4, 1.4, ink::kCream);
             pen.box(1.4, 9.4, 13.2, 5.4, 1.4, ink::kPink);
             QPainterPath icing(QPointF(2.4, 7.4));
             // Each arc sags halfway to its control point: from 7.4 towards 9.0 gives a lowest
             // point of 8.2.
             icing.quadTo(4.2, 9.0, 5.2, 7.4);
             icing.quadTo(6.6, 9.0, 8.0, 7.4);
             icing.quadTo(9.4, 9.0, 10.8, 7.4);
             icing.quadTo(12.0, 9.0, 13.6, 7.4);
             pen.stroke(icing, ink::kPink, 1.0);
         }},
    };
    return painters;
}

// These folders repeat the ones in the assetPath() methods of status_assets.h. If one side changes
// alone, the lookups here find no painter.
const QString kStandardFolder = QStringLiteral("assets/statuses/standard/");
const QString kXStatusFolder = QStringLiteral("assets/statuses/xstatuses/");
const QString kPng = QStringLiteral(".png");

// For "assets/statuses/standard/status_away.png" the prefix and then ".png" are cut off, and
// "away" is looked up in the standard table. The result is null for another folder, another
// extension or an unknown name. The pointer refers into a static table, so the caller must not
// delete it.
const Painter *painterFor(const QString &assetPath)
{
    if (!assetPath.endsWith(kPng))
        return nullptr;
    const QHash<QString, Painter> *table = nullptr;
    QString key;
    const QString standardPrefix = kStandardFolder + QStringLiteral("status_");
    if (assetPath.startsWith(standardPrefix)) {
        table = &standardPainters();
        key = assetPath.mid(standardPrefix.size());
    } else if (assetPath.startsWith(kXStatusFolder)) {
        table = &xStatusPainters();
        key = assetPath.mid(kXStatusFolder.size());
    } else {
        return nullptr;
    }
    // The suffix was checked at the top, so this removes exactly ".png".
    key.chop(kPng.size());
    const auto found = table->constFind(key);
    return found == table->constEnd() ? nullptr : &found.value();
}

} // namespace

QStringList statusPictureAssets()
{
    QStringList paths;
    for (auto it = standardPainters().cbegin(); it != standardPainters().cend(); ++it)
        paths << kStandardFolder + QStringLiteral("status_") + it.key() + kPng;
    for (auto it = xStatusPainters().cbegin(); it != xStatusPainters().cend(); ++it)
        paths << kXStatusFolder + it.key() + kPng;
    // QHash iterates in no fixed order; sorting makes the list the same on each call and run.
    paths.sort();
    return paths;
}

// Returns false and leaves the painter untouched when the path has no picture. Otherwise the
// painter's own state is saved and restored around the drawing.
bool paintStatusPicture(QPainter &painter, const QString &assetPath, const QRectF &box)
{
    const Painter *paint = painterFor(assetPath);
    if (!paint)
        return false;
    constexpr qreal kGrid = 16.0;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The move must precede the scaling, or the box's offset would be scaled too. For a 32 by 32
    // box at (10, 20) the factor is 2, and grid point (8, 8) lands on (26, 36). A box that is not
    // square stretches the picture.
    painter.translate(box.topLeft());
    painter.scale(box.width() / kGrid, box.height() / kGrid);
    Pen pen(painter);
    (*paint)(pen);
    painter.restore();
    return true;
}

QPixmap statusPicture(const QString &assetPath, int logicalSize, qreal devicePixelRatio)
{
    // Size and pixel ratio are part of the key because they change the rendered pixels. The theme
    // is not, as the inks do not depend on it.
    const QString cacheKey =
        QStringLiteral("varnel-status:%1:%2:%3").arg(assetPath).arg(logicalSize).arg(devicePixelRatio);
    QPixmap pixmap;
    if (QPixmapCache::find(cacheKey, &pixmap))
        return pixmap;
    // Unknown paths and sizes of zero or less give a null pixmap, which is not cached.
    if (!painterFor(assetPath) || logicalSize <= 0)
        return {};
    // Rounded up to whole device pixels: 16 at ratio 1.25 gives 20, and 18 gives 22.5, hence 23.
    const int side = qCeil(logicalSize * devicePixelRatio);
    pixmap = QPixmap(side, side);
    // A new QPixmap has undefined content, and the pictures do not cover the corners.
    pixmap.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is changed, cached and returned.
        QPainter painter(&pixmap);
        paintStatusPicture(painter, assetPath, QRectF(0, 0, side, side));
    }
    // Set only after painting. With the ratio already in place QPainter would work in logical
    // units, and a box of side device pixels would come out too large by that ratio.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // The cache may refuse or later drop the entry; the picture is then simply drawn again on the
    // next call.
    QPixmapCache::insert(cacheKey, pixmap);
    return pixmap;
}

} // namespace varnel::ui
