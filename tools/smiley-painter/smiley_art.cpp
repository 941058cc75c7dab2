/*
 * Paints cartoon faces and small props with QPainter, in the coordinates the painter is already
 * set to. The face path moves the origin to the face centre, applies the tilt, then paints head,
 * blush, eyes and mouth in that order, so later layers cover earlier ones. Feature sizes are
 * written for a radius of 24 and multiplied by a scale s, while the props work around a point or
 * rectangle given by the caller. Y grows downward, so negative offsets mean up. Except where the
 * painter is saved and restored, the pen, brush and font set here stay on it, so a caller must set
 * its own before drawing more.
 */
#include "smiley_art.h"

#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>

namespace smiley_art {

namespace {

constexpr qreal kPi = 3.14159265358979323846;

QColor lighter(const QColor &c, int f)
{
    return c.lighter(f);
}

// The half-height has a floor of 0.8, so a nearly shut eye stays visible as a thin sliver. The
// white glint is drawn only above a height of 4; at s = 1, where an open eye is 8.5 tall, it
// disappears once the opening falls to about 0.47.
void eyeOval(QPainter &p, QPointF c, qreal w, qreal h)
{
    p.setPen(Qt::NoPen);
    p.setBrush(ink::feature);
    p.drawEllipse(c, w / 2, std::max(0.8, h / 2));
    if (h > 4) {
        p.setBrush(QColor(255, 255, 255, 230));
        p.drawEllipse(QPointF(c.x() + w * 0.16, c.y() - h * 0.2), w * 0.18, w * 0.18);
    }
}

// Draws a stroke as one quadratic curve whose control point sits bend below the midpoint, or above
// it when bend is negative. The curve reaches only half that distance: a bend of 9 between level
// ends dips 4.5.
void arcLine(QPainter &p, QPointF from, QPointF to, qreal bend, qreal w, const QColor &colour = ink::feature)
{
    QPainterPath path(from);
    const QPointF mid = (from + to) / 2 + QPointF(0, bend);
    path.quadTo(mid, to);
    p.setPen(featurePen(w, colour));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

// Expects the painter's origin at the face centre and s as radius / 24. The eye style is drawn
// first, then the brows as a separate step, so brows can be combined with any style.
void drawEyes(QPainter &p, const Face &f, qreal s)
{
    const QPointF l(-8.5 * s, -5 * s);
    const QPointF r(8.5 * s, -5 * s);
    const qreal open = std::clamp(f.eyeOpen, 0.0, 1.0);
    auto closedLine = [&](QPointF c, qreal bend) {
        arcLine(p, c + QPointF(-4 * s, 0), c + QPointF(4 * s, 0), bend * s, 2.2 * s);
    };
    // Below an opening of 0.2 the oval would be too thin to read as an eye, so a shallow curve
    // replaces it. At exactly 0.2 and s = 1 the oval is still 1.7 units tall.
    auto openEye = [&](QPointF c) {
        if (open < 0.2)
            closedLine(c, 1.5);
        else
            eyeOval(p, c + f.look * 1.5 * s, 5.2 * s, 8.5 * s * open);
    };
    // White eyeball with a pupil moved by f.look. With size 5.5 and a look of 1 to the side, the
    // pupil centre moves 2.475 and its edge reaches about 4.8, still inside the white. The floors
    // of 0.15 and 0.3 keep both ellipses from collapsing, so this style never shuts completely.
    auto wideEye = [&](QPointF c, qreal size) {
        p.setPen(outlinePen(1.2 * s));
        p.setBrush(ink::white);
        p.drawEllipse(c, size * s, size * 1.1 * s * std::max(open, 0.15));
        p.setPen(Qt::NoPen);
        p.setBrush(ink::feature);
        p.drawEllipse(c + f.look * size * 0.45 * s, size * 0.42 * s, size * 0.42 * s * std::max(open, 0.3));
    };
    switch (f.eyes) {
    case Eyes::Open:
    case Eyes::Angry:
    case Eyes::Sad:
        openEye(l);
        openEye(r);
        break;
    case Eyes::Happy:
        // The negative bend arches the stroke upward, and the ends are lowered by 1.5 so that the
        // arch stays near the eye's usual height. eyeOpen has no effect on this style.
        arcLine(p, l + QPointF(-4 * s, 1.5 * s), l + QPointF(4 * s, 1.5 * s), -5 * s, 2.3 * s);
        arcLine(p, r + QPointF(-4 * s, 1.5 * s), r + QPointF(4 * s, 1.5 * s), -5 * s, 2.3 * s);
        break;
    case Eyes::Wink:
        openEye(l);
        // Only this eye winks; the other follows eyeOpen as an ordinary open eye. The bend runs
        // from -4 * s + 1 at an opening of 0, a clear upward arch, to 1 at an opening of 1, which
        // is almost flat.
        arcLine(p, r + QPointF(-4 * s, 1 * s), r + QPointF(4 * s, 1 * s), -4 * s * (1 - open) + 1, 2.3 * s);
        break;
    case Eyes::Wide:
        wideEye(l, 5.5);
        wideEye(r, 5.5);
        break;
    case Eyes::Closed:
        closedLine(l, 3);
        closedLine(r, 3);
        break;
    case Eyes::Dizzy:
        p.setPen(featurePen(2 * s));
        for (QPointF c : {l, r}) {
            p.drawLine(c + QPointF(-3.5 * s, -3.5 * s), c + QPointF(3.5 * s, 3.5 * s));
            p.drawLine(c + QPointF(-3.5 * s, 3.5 * s), c + QPointF(3.5 * s, -3.5 * s));
        }
        break;
    // Both styles draw the same eyes. The direction of the glance comes from f.look alone, so the
    // caller has to set it.
    case Eyes::Side:
    case Eyes::Up:
        wideEye(l, 4.6);
        wideEye(r, 4.6);
        break;
    case Eyes::Sleepy:
        // The pen and brush are set again for each eye because the lid line changes the pen, and
        // the second half-disc would otherwise get an outline.
        for (QPointF c : {l, r}) {
            p.setPen(Qt::NoPen);
            p.setBrush(ink::feature);
            // Qt measures these angles in sixteenths of a degree, counter-clockwise from three
            // o'clock. Starting at 180 and sweeping 180 therefore fills the lower half, leaving
            // the flat edge under the lid line.
            p.drawChord(QRectF(c.x() - 4 * s, c.y() - 4 * s, 8 * s, 8 * s), 180 * 16, 180 * 16);
            p.setPen(featurePen(1.8 * s));
            p.drawLine(c + QPointF(-4.5 * s, 0), c + QPointF(4.5 * s, 0));
        }
        break;
    case Eyes::Crazy:
        // The mismatch makes the look: the left eye has size 6.5, the right one 3.8 and sits one
        // unit lower.
        wideEye(l, 6.5);
        wideEye(r + QPointF(0, 1 * s), 3.8);
        break;
    case Eyes::Hearts:
        drawHeart(p, l, 9 * s);
        drawHeart(p, r, 9 * s);
        break;
    case Eyes::Shades:
        drawShades(p, f.centre, f.radius);
        break;
    }
    // Angry and sad eyes bring their own brows even when f.brows is 0.
    if (f.brows != 0 || f.eyes == Eyes::Angry || f.sadBrows || f.eyes == Eyes::Sad) {
        p.setPen(featurePen(2.2 * s));
        // Only a positive value changes the height. A negative one counts by its sign alone, so -1
        // and -3 give the same frown.
        const qreal lift = f.brows > 0 ? f.brows * s : 0;
        for (int side : {-1, 1}) {
            const QPointF c = (side < 0 ? l : r) + QPointF(0, -7.5 * s - lift);
            // The side factor mirrors the brow, so inner is the end nearer the nose on both sides.
            // At s = 1 the left brow runs from x = -4.5 inside to -12.5 outside.
            QPointF inner = c + QPointF(-side * 4 * s, 0);
            QPointF outer = c + QPointF(side * 4 * s, 0);
            // Anger is tested first and wins over sadness when both are set. It lowers the inner
            // end and raises the outer one; the sad branch slopes the other way.
            if (f.eyes == Eyes::Angry || f.brows < 0) {
                inner += QPointF(0, 2.5 * s);
                outer += QPointF(0, -1.5 * s);
            } else if (f.sadBrows || f.eyes == Eyes::Sad) {
                inner += QPointF(0, -2 * s);
                outer += QPointF(0, 1.5 * s);
            }
            p.drawLine(inner, outer);
        }
    }
}

// Places the mouth around a point 8 * s below the origin, so it needs the same translated painter
// as drawEyes. mouthOpen affects the round, tongue, grin, laugh and evil mouths; the line mouths,
// the kiss and the bared teeth ignore it.
void drawMouth(QPainter &p, const Face &f, qreal s)
{
    const qreal open = std::clamp(f.mouthOpen, 0.0, 1.0);
    const QPointF m(0, 8 * s);
    switch (f.mouth) {
    case Mouth::Smile:
        arcLine(p, m + QPointF(-9 * s, -1 * s), m + QPointF(9 * s, -1 * s), 9 * s, 2.4 * s);
        break;
    case Mouth::Sad:
        arcLine(p, m + QPointF(-7.5 * s, 6 * s), m + QPointF(7.5 * s, 6 * s), -7 * s, 2.4 * s);
        break;
    case Mouth::Flat:
        p.setPen(featurePen(2.4 * s));
        p.drawLine(m + QPointF(-7 * s, 4 * s), m + QPointF(7 * s, 4 * s));
        break;
    case Mouth::Smirk:
        arcLine(p, m + QPointF(-7 * s, 4 * s), m + QPointF(8 * s, -1 * s), 4 * s, 2.4 * s);
        break;
    case Mouth::Wavy: {
        QPainterPath path(m + QPointF(-9 * s, 4 * s));
        // Twelve steps of a third of pi make two full waves, and the sine is zero at both ends, so
        // the line starts and finishes at the same height. The six segments per wave are straight;
        // the pen's round joins soften the corners.
        for (int i = 1; i <= 12; ++i) {
            const qreal x = -9 + i * 1.5;
            path.lineTo(m + QPointF(x * s, (4 + 1.6 * std::sin(i * kPi / 3)) * s));
        }
        p.setPen(featurePen(2.2 * s));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        break;
    }
    case Mouth::O:
    case Mouth::Yawn: {
        // The floor of 0.25 and the extra 1 on the half-height keep a shut mouth visible. At s = 1
        // the round mouth's half-height runs from 1.875 to 4.5, and a full yawn reaches 6.
        const qreal h = (f.mouth == Mouth::Yawn ? 10 : 7) * s * std::max(open, 0.25);
        p.setPen(Qt::NoPen);
        p.setBrush(ink::feature);
        p.drawEllipse(m + QPointF(0, 5 * s), 4.5 * s, h / 2 + 1);
        break;
    }
    case Mouth::Kiss: {
        p.setPen(Qt::NoPen);
        p.setBrush(ink::red);
        const QPointF c = m + QPointF(2 * s, 4 * s);
        p.drawEllipse(c + QPointF(0, -1.6 * s), 3.4 * s, 2.2 * s);
        p.drawEllipse(c + QPointF(0, 1.6 * s), 3.4 * s, 2.2 * s);
        break;
    }
    case Mouth::Grin:
    case Mouth::Laugh:
    case Mouth::Evil:
    case Mouth::Teeth:
    case Mouth::Tongue: {
        // The tongue is a complete drawing of its own and leaves the switch here, before the
        // filled-mouth code shared by the other four styles.
        if (f.mouth == Mouth::Tongue) {
            arcLine(p, m + QPointF(-9 * s, 0), m + QPointF(9 * s, 0), 6 * s, 2.4 * s);
            p.setPen(outlinePen(1.3 * s));
            p.setBrush(ink::tongue);
            // The straight part grows from 4 to 11 units with the opening, and the rounded tip is
            // added below it. The path is left open at the top, so the tongue gets no outline
            // where it meets the mouth line, though Qt still fills it as if closed.
            const qreal len = (4 + 7 * open) * s;
            QPainterPath t(m + QPointF(-4.5 * s, 2.5 * s));
            t.lineTo(m + QPointF(-4.5 * s, 2.5 * s + len));
            t.quadTo(m + QPointF(0, 2.5 * s + len + 5 * s), m + QPointF(4.5 * s, 2.5 * s + len));
            t.lineTo(m + QPointF(4.5 * s, 2.5 * s));
            p.drawPath(t);
            p.setPen(featurePen(1 * s, ink::outline));
            p.drawLine(m + QPointF(0, 4 * s), m + QPointF(0, 2.5 * s + len - 1 * s));
            break;
        }
        const qreal w = (f.mouth == Mouth::Laugh ? 12 : 11) * s;
        // Bared teeth have a fixed depth. The other styles scale with the opening but keep at
        // least 0.3 of their depth, so a shut laugh is still 3.9 units deep at s = 1.
        const qreal depth = (f.mouth == Mouth::Teeth ? 6 : (f.mouth == Mouth::Laugh ? 13 : 10)) * s *
                            (f.mouth == Mouth::Teeth ? 1 : std::max(open, 0.3));
        QPainterPath path(m + QPointF(-w, 0));
        if (f.mouth == Mouth::Evil)
            path = QPainterPath(m + QPointF(-w, -3 * s));
        path.lineTo(m + QPointF(w, f.mouth == Mouth::Evil ? -3 * s : 0));
        if (f.mouth == Mouth::Teeth) {
            path.lineTo(m + QPointF(w, depth));
            path.lineTo(m + QPointF(-w, depth));
        } else {
            // Both control points lie at 1.1 of the depth, but a cubic covers only three quarters
            // of that. A full grin at s = 1 has a depth of 10 and bottoms out at 8.25.
            path.cubicTo(m + QPointF(w, depth * 1.1), m + QPointF(-w, depth * 1.1), m + QPointF(-w, 0));
        }
        path.closeSubpath();
        p.setPen(outlinePen(1.4 * s));
        p.setBrush(QColor(0x5a, 0x1e, 0x12));
        p.drawPath(path);
        // The clip keeps teeth and tongue inside the mouth shape, and the save and restore pair
        // stops it from affecting later drawing. The outline has to be painted before this, since
        // the clip would cut off its outer half.
        p.save();
        p.setClipPath(path);
        p.setPen(Qt::NoPen);
        p.setBrush(ink::white);
        // The strip starts 4 units above the mouth line and relies on the clip to trim it. At s =
        // 1 it ends 2.5 below the line as an upper row of teeth, or 6 below for bared teeth, which
        // is exactly their depth.
        p.drawRect(QRectF(m.x() - w, m.y() - 4 * s, 2 * w, (f.mouth == Mouth::Teeth ? 10 : 6.5) * s));
        if (f.mouth == Mouth::Teeth) {
            p.setPen(featurePen(0.9 * s, ink::grey));
            for (int i = -2; i <= 2; ++i)
                p.drawLine(m + QPointF(i * 4 * s, 0), m + QPointF(i * 4 * s, depth));
            p.drawLine(m + QPointF(-w, depth / 2), m + QPointF(w, depth / 2));
        } else {
            p.setBrush(ink::tongue);
            // The ellipse is centred below the lowest point of the mouth, so the clip leaves only
            // its upper part as a tongue. In a full grin at s = 1 it begins at 5.5 and is cut at
            // about 8.25.
            p.drawEllipse(m + QPointF(0, depth * 0.95), w * 0.55, depth * 0.4);
        }
        p.restore();
        break;
    }
    }
}

} // namespace

QPen featurePen(qreal w, const QColor &colour)
{
    QPen pen(colour, w);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

QPen outlinePen(qreal w)
{
    return featurePen(w, ink::outline);
}

// Uses the painter's current coordinates, so it works with or without drawFace. The rim is a
// fifteenth of the radius, 1.6 for a radius of 24, and stops thinning at 1.2 for radii below 18.
void drawHead(QPainter &p, QPointF c, qreal r, const QColor &skin)
{
    // Centring the gradient up and to the left makes the light seem to come from there. The far
    // lower right edge lies beyond the gradient's radius and takes the darkest colour.
    QRadialGradient fill(c + QPointF(-r * 0.35, -r * 0.45), r * 1.45);
    fill.setColorAt(0, lighter(skin, 135));
    fill.setColorAt(0.55, skin);
    fill.setColorAt(1, skin.darker(128));
    p.setPen(outlinePen(std::max(1.2, r / 15)));
    p.setBrush(fill);
    p.drawEllipse(c, r, r);
    // The soft light on top of the head.
    QLinearGradient shine(c + QPointF(0, -r * 0.95), c + QPointF(0, -r * 0.2));
    shine.setColorAt(0, QColor(255, 255, 255, 170));
    // The shine is fully transparent at -0.2 of the radius, just before its ellipse ends at -0.18,
    // so no hard lower edge shows.
    shine.setColorAt(1, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(shine);
    p.drawEllipse(QRectF(c.x() - r * 0.62, c.y() - r * 0.9, r * 1.24, r * 0.72));
}

// Everything between save and restore shares one translated and tilted coordinate system, which is
// why the features turn with the head. The head comes first because it is opaque and would cover
// them.
void drawFace(QPainter &p, const Face &f)
{
    p.save();
    p.translate(f.centre);
    p.rotate(f.tilt);
    const qreal s = f.radius / 24;
    drawHead(p, QPointF(0, 0), f.radius, f.skin);
    if (f.blush) {
        p.setPen(Qt::NoPen);
        QColor b = ink::pink;
        // The clamp keeps the alpha in the range Qt accepts; full strength gives 0.55, so the skin
        // shows through. The change is made on a copy because the ink colours are shared
        // constants.
        b.setAlphaF(0.55 * std::clamp(f.blushStrength, 0.0, 1.0));
        p.setBrush(b);
        p.drawEllipse(QPointF(-14 * s, 5 * s), 4.5 * s, 2.8 * s);
        p.drawEllipse(QPointF(14 * s, 5 * s), 4.5 * s, 2.8 * s);
    }
    // The painter has already been moved to the face centre, so the copy carries a zero centre;
    // adding the original one again would shift a feature twice.
    Face local = f;
    local.centre = QPointF(0, 0);
    drawEyes(p, local, s);
    drawMouth(p, local, s);
    p.restore();
}

// Drawn for a size of 12, which gives a scale of 1, and turned around c by angle in degrees,
// clockwise when positive.
void drawHand(QPainter &p, QPointF c, qreal size, qreal angle, bool thumbUp)
{
    p.save();
    p.translate(c);
    p.rotate(angle);
    const qreal s = size / 12;
    p.setPen(outlinePen(1.3 * s));
    QRadialGradient fill(QPointF(-2 * s, -3 * s), 9 * s);
    fill.setColorAt(0, ink::skinHand.lighter(125));
    fill.setColorAt(1, ink::skinHand.darker(110));
    p.setBrush(fill);
    if (thumbUp) {
        p.drawRoundedRect(QRectF(-5 * s, -2 * s, 10 * s, 9 * s), 3 * s, 3 * s);
        // The thumb comes after the fist and overlaps its top by 2 units, so it appears to lie in
        // front.
        p.drawRoundedRect(QRectF(-2.2 * s, -9 * s, 4.4 * s, 9 * s), 2.2 * s, 2.2 * s);
    } else {
        // An open palm: four fingers and a thumb.
        for (int i = 0; i < 4; ++i)
            p.drawRoundedRect(QRectF((-5 + i * 2.6) * s, (-8 + (i == 0 || i == 3 ? 1.5 : 0)) * s, 2.6 * s, 8 * s),
                              1.3 * s, 1.3 * s);
        p.drawRoundedRect(QRectF(-6 * s, -3 * s, 11 * s, 9 * s), 4 * s, 4 * s);
        p.drawRoundedRect(QRectF(3 * s, -2 * s, 6 * s, 3 * s), 1.5 * s, 1.5 * s);
    }
    p.restore();
}

// Starts at the bottom tip, climbs the left lobe to the notch and returns down the right one with
// mirrored control points. Changing one curve without the other makes the heart lopsided.
void drawHeart(QPainter &p, QPointF c, qreal size, const QColor &colour)
{
    const qreal s = size / 2;
    QPainterPath path(c + QPointF(0, s * 0.9));
    path.cubicTo(c + QPointF(-s * 1.3, 0), c + QPointF(-s * 0.9, -s * 1.1), c + QPointF(0, -s * 0.4));
    path.cubicTo(c + QPointF(s * 0.9, -s * 1.1), c + QPointF(s * 1.3, 0), c + QPointF(0, s * 0.9));
    QLinearGradient fill(c + QPointF(0, -s), c + QPointF(0, s));
    fill.setColorAt(0, colour.lighter(135));
    fill.setColorAt(1, colour.darker(115));
    p.setPen(featurePen(std::max(0.8, size / 12), colour.darker(170)));
    p.setBrush(fill);
    p.drawPath(path);
}

// Alternates outer corners at half of size with inner ones at 0.45 of that, starting straight up.
// Five points give ten corners 36 degrees apart. A points value of zero or less adds no corners,
// so nothing is drawn.
void drawStar(QPainter &p, QPointF c, qreal size, const QColor &colour, int points)
{
    QPolygonF poly;
    for (int i = 0; i < points * 2; ++i) {
        const qreal r = (i % 2 ? 0.45 : 1.0) * size / 2;
        const qreal a = -kPi / 2 + i * kPi / points;
        poly << c + QPointF(std::cos(a) * r, std::sin(a) * r);
    }
    p.setPen(featurePen(std::max(0.8, size / 14), colour.darker(160)));
    p.setBrush(colour);
    p.drawPolygon(poly);
}

void drawNote(QPainter &p, QPointF c, qreal size, const QColor &colour)
{
    const qreal s = size / 10;
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(c + QPointF(-2 * s, 3.5 * s), 2.6 * s, 2 * s);
    p.setPen(featurePen(1.3 * s, colour));
    p.drawLine(c + QPointF(0.4 * s, 3.5 * s), c + QPointF(0.4 * s, -5 * s));
    p.drawLine(c + QPointF(0.4 * s, -5 * s), c + QPointF(3.5 * s, -3 * s));
}

// The two halves meet at an angle at the top, giving the point, and with level tangents at the
// bottom, giving the round drop.
void drawTear(QPainter &p, QPointF c, qreal size)
{
    QPainterPath path(c + QPointF(0, -size / 2));
    path.cubicTo(c + QPointF(size * 0.45, 0), c + QPointF(size * 0.4, size / 2), c + QPointF(0, size / 2));
    path.cubicTo(c + QPointF(-size * 0.4, size / 2), c + QPointF(-size * 0.45, 0), c + QPointF(0, -size / 2));
    p.setPen(featurePen(0.8, ink::blue));
    p.setBrush(ink::tear);
    p.drawPath(path);
}

// The text height follows the rectangle, but the border width and corner radius are fixed in
// painter units. The height must be at least about 1.7, or the font size truncates to 0, which Qt
// rejects. The bold font stays on the painter.
void drawSign(QPainter &p, const QRectF &r, const QString &text, const QColor &fill, const QColor &textColour)
{
    p.setPen(outlinePen(1.3));
    p.setBrush(fill);
    p.drawRoundedRect(r, 2.5, 2.5);
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(int(r.height() * 0.62));
    p.setFont(font);
    p.setPen(textColour);
    p.drawText(r, Qt::AlignCenter, text);
}

void drawBadgeText(QPainter &p, QPointF c, qreal size, const QString &text, const QColor &fill,
                   const QColor &textColour)
{
    p.setPen(outlinePen(1.2));
    p.setBrush(fill);
    p.drawEllipse(c, size / 2, size / 2);
    QFont font = p.font();
    font.setBold(true);
    // Longer text gets a smaller font so that it fits the disc: at a size of 20 one character is
    // 12 pixels high, two or more are 8. The length is not considered beyond that, so long text
    // will spill over.
    font.setPixelSize(int(size * (text.size() > 1 ? 0.42 : 0.62)));
    p.setFont(font);
    p.setPen(textColour);
    p.drawText(QRectF(c.x() - size / 2, c.y() - size / 2, size, size), Qt::AlignCenter, text);
}

void drawEnvelope(QPainter &p, const QRectF &r, bool open)
{
    p.setPen(outlinePen(1.2));
    p.setBrush(ink::paper);
    p.drawRect(r);
    QPainterPath flap(r.topLeft());
    // The tip of the flap stands half the height above the envelope when open and folds down just
    // past the middle when closed. The flap path stays open because the rectangle has already
    // drawn the top edge.
    flap.lineTo(QPointF(r.center().x(), open ? r.top() - r.height() * 0.5 : r.top() + r.height() * 0.55));
    flap.lineTo(r.topRight());
    p.setBrush(open ? ink::paper.darker(110) : ink::paper.darker(104));
    p.drawPath(flap);
}

// Drawn for a size of 16. The stem goes first so that the bloom covers its upper end, and the arc
// on top, given in sixteenths of a degree, suggests curled petals.
void drawRose(QPainter &p, QPointF c, qreal size)
{
    const qreal s = size / 16;
    p.setPen(featurePen(1.6 * s, ink::leaf));
    p.drawLine(c + QPointF(0, -2 * s), c + QPointF(0, 9 * s));
    p.setPen(featurePen(0.8, ink::leaf.darker(140)));
    p.setBrush(ink::leaf);
    p.drawEllipse(c + QPointF(3 * s, 4 * s), 3 * s, 1.5 * s);
    p.setPen(featurePen(1, ink::red.darker(160)));
    p.setBrush(ink::red);
    p.drawEllipse(c + QPointF(0, -5 * s), 4.6 * s, 4 * s);
    p.setPen(featurePen(1 * s, ink::red.darker(150)));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(c.x() - 2.5 * s, c.y() - 7.5 * s, 5 * s, 5 * s), 30 * 16, 260 * 16);
}

void drawFlower(QPainter &p, QPointF c, qreal size, const QColor &petals)
{
    const qreal r = size / 2;
    p.setPen(featurePen(0.9, petals.darker(150)));
    p.setBrush(petals);
    for (int i = 0; i < 5; ++i) {
        const qreal a = -kPi / 2 + i * 2 * kPi / 5;
        // The petals are 72 degrees apart, the first pointing up. Their centres lie at 0.55 of the
        // radius and they are 0.42 wide on each side, so they reach 0.97 and stay within size
        // apart from the outline.
        p.drawEllipse(c + QPointF(std::cos(a) * r * 0.55, std::sin(a) * r * 0.55), r * 0.42, r * 0.42);
    }
    p.setBrush(ink::gold);
    p.drawEllipse(c, r * 0.32, r * 0.32);
}

void drawClover(QPainter &p, QPointF c, qreal size, const QColor &colour)
{
    const qreal r = size / 2;
    p.setPen(featurePen(1.4, colour.darker(150)));
    p.drawLine(c, c + QPointF(r * 0.3, r));
    for (int i = 0; i < 4; ++i) {
        // The leaves sit on the four diagonals, which leaves room for the stem below. drawHeart
        // takes no angle, so each leaf stays upright.
        const qreal a = kPi / 4 + i * kPi / 2;
        drawHeart(p, c + QPointF(std::cos(a) * r * 0.45, std::sin(a) * r * 0.45), r * 0.95, colour);
    }
}

void drawGlass(QPainter &p, QPointF c, qreal size, const QColor &drink)
{
    const qreal s = size / 14;
    QPainterPath bowl(c + QPointF(-5 * s, -7 * s));
    bowl.lineTo(c + QPointF(5 * s, -7 * s));
    bowl.quadTo(c + QPointF(5 * s, 1 * s), c + QPointF(0, 1 * s));
    bowl.quadTo(c + QPointF(-5 * s, 1 * s), c + QPointF(-5 * s, -7 * s));
    p.setPen(Qt::NoPen);
    QColor d = drink;
    p.setBrush(d);
    p.save();
    // The clip starts 3 units below the rim, so filling the whole bowl shape colours only the
    // drink's part and follows the curve of the glass. It is lifted before the glass itself is
    // painted over the drink in translucent white.
    p.setClipRect(QRectF(c.x() - 6 * s, c.y() - 4 * s, 12 * s, 6 * s));
    p.drawPath(bowl);
    p.restore();
    p.setPen(featurePen(1.1 * s, ink::grey.darker(130)));
    p.setBrush(QColor(255, 255, 255, 70));
    p.drawPath(bowl);
    p.drawLine(c + QPointF(0, 1 * s), c + QPointF(0, 6 * s));
    p.drawLine(c + QPointF(-3 * s, 6 * s), c + QPointF(3 * s, 6 * s));
}

// Here c and size describe only the round body; the cap, fuse and spark rise above it. Raising
// spark from 0 to 1 grows the flame from 0.6 to 1.1 of the body's radius.
void drawBomb(QPainter &p, QPointF c, qreal size, qreal spark)
{
    const qreal r = size / 2;
    QRadialGradient fill(c + QPointF(-r * 0.3, -r * 0.3), r * 1.3);
    fill.setColorAt(0, QColor(0x70, 0x76, 0x80));
    fill.setColorAt(1, QColor(0x1a, 0x1c, 0x20));
    p.setPen(featurePen(1, QColor(0x10, 0x10, 0x10)));
    p.setBrush(fill);
    p.drawEllipse(c, r, r);
    p.setBrush(ink::dark);
    p.drawRect(QRectF(c.x() - r * 0.25, c.y() - r * 1.15, r * 0.5, r * 0.3));
    p.setPen(featurePen(1.2, ink::brown));
    p.setBrush(Qt::NoBrush);
    QPainterPath fuse(c + QPointF(0, -r * 1.15));
    fuse.quadTo(c + QPointF(r * 0.2, -r * 1.6), c + QPointF(r * 0.6, -r * 1.5));
    p.drawPath(fuse);
    drawSparkle(p, c + QPointF(r * 0.65, -r * 1.5), r * (0.6 + 0.5 * spark), ink::orange);
}

void drawHalo(QPainter &p, QPointF c, qreal width, qreal glow)
{
    QColor gold = ink::gold;
    p.setBrush(Qt::NoBrush);
    // Only the wide stroke underneath fades with glow; the narrow ring on top stays solid. The
    // product must remain within 0 to 1 to be a valid alpha.
    gold.setAlphaF(0.35 * glow);
    p.setPen(featurePen(5, gold));
    p.drawEllipse(c, width / 2, width / 7);
    p.setPen(featurePen(2.2, ink::gold));
    p.drawEllipse(c, width / 2, width / 7);
}

void drawHorns(QPainter &p, QPointF centre, qreal radius, const QColor &colour)
{
    p.setPen(outlinePen(1.2));
    p.setBrush(colour);
    // The side factor mirrors one horn into the other. Both base corners lie slightly inside the
    // circle of the given radius, so a head painted afterwards at the same centre hides the
    // closing edge.
    for (int side : {-1, 1}) {
        QPainterPath horn(centre + QPointF(side * radius * 0.35, -radius * 0.85));
        horn.quadTo(centre + QPointF(side * radius * 0.7, -radius * 1.35),
                    centre + QPointF(side * radius * 0.95, -radius * 1.3));
        horn.quadTo(centre + QPointF(side * radius * 0.8, -radius * 0.95),
                    centre + QPointF(side * radius * 0.75, -radius * 0.6));
        horn.closeSubpath();
        p.drawPath(horn);
    }
}

// Draws around the painter's origin, so the painter must already be translated to the face centre,
// as drawFace does before its features.
void drawShades(QPainter &p, QPointF c, qreal r)
{
    Q_UNUSED(c);
    const qreal s = r / 24;
    p.setPen(featurePen(1.6 * s, QColor(0x15, 0x15, 0x18)));
    p.drawLine(QPointF(-20 * s, -6 * s), QPointF(20 * s, -6 * s));
    QLinearGradient lens(QPointF(0, -9 * s), QPointF(0, 1 * s));
    lens.setColorAt(0, QColor(0x50, 0x58, 0x66));
    lens.setColorAt(1, QColor(0x0c, 0x0d, 0x10));
    p.setBrush(lens);
    for (int side : {-1, 1}) {
        QPainterPath glass(QPointF(side * 2 * s, -7 * s));
        glass.lineTo(QPointF(side * 15 * s, -7 * s));
        glass.quadTo(QPointF(side * 15 * s, 1 * s), QPointF(side * 8.5 * s, 1 * s));
        glass.quadTo(QPointF(side * 2 * s, 1 * s), QPointF(side * 2 * s, -7 * s));
        p.drawPath(glass);
    }
    p.setPen(featurePen(1.2 * s, QColor(255, 255, 255, 150)));
    // The glints are not mirrored: each starts 3 units from the left edge of its lens, as if lit
    // from the same side.
    p.drawLine(QPointF(-12 * s, -5 * s), QPointF(-9 * s, -5 * s));
    p.drawLine(QPointF(5 * s, -5 * s), QPointF(8 * s, -5 * s));
}

void drawHeadphones(QPainter &p, QPointF c, qreal r, const QColor &colour)
{
    p.setPen(featurePen(3.2, colour.darker(130)));
    p.setBrush(Qt::NoBrush);
    // The band sweeps from 10 to 170 degrees over the top of the head. The cups are painted after
    // it and cover both of its ends.
    p.drawArc(QRectF(c.x() - r * 1.05, c.y() - r * 1.15, r * 2.1, r * 2.1), 10 * 16, 160 * 16);
    p.setPen(outlinePen(1.2));
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(c.x() - r * 1.18, c.y() - r * 0.35, r * 0.42, r * 0.8), 3, 3);
    p.drawRoundedRect(QRectF(c.x() + r * 0.76, c.y() - r * 0.35, r * 0.42, r * 0.8), 3, 3);
}

void drawBubble(QPainter &p, QPointF c, qreal r, const QColor &colour)
{
    QRadialGradient fill(c + QPointF(-r * 0.3, -r * 0.3), r * 1.2);
    fill.setColorAt(0, colour.lighter(130));
    fill.setColorAt(1, colour);
    p.setPen(featurePen(1, colour.darker(140)));
    p.setBrush(fill);
    p.drawEllipse(c, r, r);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 180));
    p.drawEllipse(c + QPointF(-r * 0.4, -r * 0.4), r * 0.2, r * 0.2);
}

void drawQuestion(QPainter &p, QPointF c, qreal size, const QColor &colour)
{
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(int(size));
    p.setFont(font);
    p.setPen(featurePen(1, colour.darker(150)));
    QPainterPath path;
    // Turning the glyph into a path allows a fill and a darker outline together. Moving the centre
    // of its bounds to c centres the visible mark itself, not the font's line box.
    path.addText(0, 0, font, QStringLiteral("?"));
    const QRectF b = path.boundingRect();
    path.translate(c - b.center());
    p.setBrush(colour);
    p.drawPath(path);
}

void drawSparkle(QPainter &p, QPointF c, qreal size, const QColor &colour)
{
    drawStar(p, c, size, colour, 4);
}

} // namespace smiley_art
