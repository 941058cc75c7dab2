// The 200 still smileys of the second set: a face and the prop its name asks for, read from the
// name's words ("dax-phone-sad": a phone and a sad face; "-green", "-pink" and the like recolour,
// "-2" and "-3" are the same idea drawn another way).
#include "smiley_art.h"

#include <QPainterPath>
#include <QStringList>

#include <cmath>

namespace smiley_art {

namespace {

// Splits a hyphenated name into words and paints the matching picture. The word after the prefix
// picks the subject; the others become a tint, a variant or leftovers in Look, and expression
// words change the fields of a Face. The main word then decides between a large face with hat and
// extras, and a prop from drawProp with a smaller face over its corner; a letter badge stands in
// when drawProp returns false. The helpers share one painter and leave pen, brush and font set, so
// drawing order decides what covers what and which outline a later shape gets.
constexpr qreal kTau = 6.28318530717958647692;

// What the name asks for apart from its main word. paintDaxPicture fills it and drawProp reads it;
// a default Look means no tint, variant 0 and no words, which the small corner badges use to keep
// their own colours.
struct Look {
    QColor skin{0xff, 0xd2, 0x3c};
    std::optional<QColor> tint; // a colour word recolours the prop
    int variant = 0;            // 0, 1 ("-2"), 2 ("-3")
    QStringList words;          // the rest after the main word
    bool has(const char *w) const { return words.contains(QLatin1String(w)); }
};

// Tries w against the colour names and reports through ok whether one fitted. ok is written
// without a null check, so the caller must pass a real pointer. An unknown word gives an invalid
// QColor with ok false, which is how paintDaxPicture knows to treat the word as a variant or a
// leftover.
QColor colourWord(const QString &w, bool *ok)
{
    *ok = true;
    if (w == QLatin1String("green"))
        return ink::green;
    if (w == QLatin1String("pink"))
        return ink::pink;
    if (w == QLatin1String("blue"))
        return ink::blue;
    if (w == QLatin1String("gold"))
        return ink::gold;
    if (w == QLatin1String("silver"))
        return QColor(0xc4, 0xcb, 0xd4);
    if (w == QLatin1String("red"))
        return ink::red;
    if (w == QLatin1String("white"))
        return QColor(0xf4, 0xf4, 0xf0);
    if (w == QLatin1String("yellow"))
        return QColor(0xff, 0xe0, 0x3a);
    if (w == QLatin1String("black"))
        return QColor(0x30, 0x30, 0x34);
    if (w == QLatin1String("purple"))
        return ink::purple;
    *ok = false;
    return {};
}

// Rounded rectangle with a 1.3 outline, measured in painter units. It leaves its pen and brush
// set, and several props rely on that: they change the brush alone before their next shape, as the
// tie on "boss" does, and get the same outline.
void box(QPainter &p, const QRectF &r, const QColor &fill, qreal radius = 2)
{
    p.setPen(outlinePen(1.3));
    p.setBrush(fill);
    p.drawRoundedRect(r, radius, radius);
}

void disc(QPainter &p, QPointF c, qreal r, const QColor &fill)
{
    p.setPen(outlinePen(1.3));
    p.setBrush(fill);
    p.drawEllipse(c, r, r);
}

// Leaves its coloured pen behind, which then outlines shapes drawn without a new setPen: the leaf
// of "apple" gets the brown of its stem this way.
void line(QPainter &p, QPointF a, QPointF b, qreal w, const QColor &colour = ink::outline)
{
    p.setPen(featurePen(w, colour));
    p.drawLine(a, b);
}

// c is the middle and s the scale. The wall reaches from 0.05s above c to 0.45s below, and the
// roof is painted after it with its base at c, so it hides the wall's upper edge. The door starts
// at 0.18s and is 0.27s high, which ends it on the same 0.45s line as the wall.
void house(QPainter &p, QPointF c, qreal s, const QColor &wall, const QColor &roof)
{
    box(p, QRectF(c.x() - s * 0.36, c.y() - s * 0.05, s * 0.72, s * 0.5), wall, 1);
    QPolygonF r;
    r << c + QPointF(-s * 0.5, 0) << c + QPointF(0, -s * 0.45) << c + QPointF(s * 0.5, 0);
    p.setPen(outlinePen(1.3));
    p.setBrush(roof);
    p.drawPolygon(r);
    box(p, QRectF(c.x() - s * 0.08, c.y() + s * 0.18, s * 0.16, s * 0.27), ink::brown, 1);
}

// Walks 32 points round the circle, 11.25 degrees apart. (i / 2) % 2 switches the radius after two
// points: i = 0 and 1 lie at r, 2 and 3 at 0.78r, 4 and 5 at r again. Four points make one tooth,
// so the wheel has 8; the point count has to stay a multiple of 4 or the teeth will not close
// evenly.
void gear(QPainter &p, QPointF c, qreal r, const QColor &fill)
{
    QPolygonF poly;
    for (int i = 0; i < 32; ++i) {
        const qreal a = i * kTau / 32;
        const qreal rr = (i / 2) % 2 ? r * 0.78 : r;
        poly << c + QPointF(std::cos(a) * rr, std::sin(a) * rr);
    }
    p.setPen(outlinePen(1.2));
    p.setBrush(fill);
    p.drawPolygon(poly);
    p.setBrush(Qt::white);
    p.drawEllipse(c, r * 0.3, r * 0.3);
}

// The receiver's path is built first but drawn after the base, so that it lies across the base's
// top edge: its lower corners are at 0.05s and the base begins at 0.02s. It gets a darker shade of
// fill to stand out. The white dial at 0.2s sits in the middle of the base, which spans 0.02s to
// 0.38s.
void phone(QPainter &p, QPointF c, qreal s, const QColor &fill)
{
    QPainterPath h;
    h.moveTo(c + QPointF(-s * 0.45, -s * 0.1));
    h.quadTo(c + QPointF(0, -s * 0.45), c + QPointF(s * 0.45, -s * 0.1));
    h.lineTo(c + QPointF(s * 0.3, s * 0.05));
    h.quadTo(c + QPointF(0, -s * 0.12), c + QPointF(-s * 0.3, s * 0.05));
    h.closeSubpath();
    box(p, QRectF(c.x() - s * 0.32, c.y() + s * 0.02, s * 0.64, s * 0.36), fill, 3);
    p.setPen(outlinePen(1.3));
    p.setBrush(fill.darker(115));
    p.drawPath(h);
    p.setBrush(ink::white);
    p.drawEllipse(c + QPointF(0, s * 0.2), s * 0.09, s * 0.09);
}

// The handle is a whole ellipse drawn before the body, which ends at 0.28s and hides the part left
// of that; the other way round, the ring would run across the cup. The steam is two left half
// arcs: drawArc counts in sixteenths of a degree, anticlockwise from three o'clock, so 90 * 16
// starts at the top and 180 * 16 goes down the left side.
void cup(QPainter &p, QPointF c, qreal s, const QColor &drink)
{
    p.setPen(outlinePen(1.3));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c + QPointF(s * 0.32, 0), s * 0.14, s * 0.14);
    box(p, QRectF(c.x() - s * 0.32, c.y() - s * 0.25, s * 0.6, s * 0.5), ink::white, 3);
    p.setPen(Qt::NoPen);
    p.setBrush(drink);
    p.drawRect(QRectF(c.x() - s * 0.28, c.y() - s * 0.22, s * 0.52, s * 0.08));
    p.setPen(featurePen(1, ink::grey));
    for (int i = 0; i < 2; ++i)
        p.drawArc(QRectF(c.x() - s * 0.15 + i * s * 0.18, c.y() - s * 0.55, s * 0.12, s * 0.25), 90 * 16, 180 * 16);
}

// The shoulders are the upper half of an ellipse 0.6s high, so what shows is 0.3s from c downward.
// The head's lower edge is at -0.2s + 0.17s = -0.03s, just above them.
void person(QPainter &p, QPointF c, qreal s, const QColor &fill)
{
    p.setPen(outlinePen(1.2));
    p.setBrush(fill);
    p.drawEllipse(c + QPointF(0, -s * 0.2), s * 0.17, s * 0.17);
    p.drawChord(QRectF(c.x() - s * 0.33, c.y(), s * 0.66, s * 0.6), 0, 180 * 16);
}

// The handle starts where the rim crosses the diagonal: the lens centre is at -0.08s with radius
// 0.26s, and -0.08 + 0.26 * 0.707 is about 0.10. The glass has alpha 200, so a handle drawn
// further in would show through it. Both pen widths grow with s, unlike the fixed outlines of the
// other helpers.
void magnifier(QPainter &p, QPointF c, qreal s, const QColor &rim)
{
    line(p, c + QPointF(s * 0.1, s * 0.1), c + QPointF(s * 0.42, s * 0.42), s * 0.12, ink::brown);
    p.setPen(featurePen(s * 0.08, rim));
    p.setBrush(QColor(0xcf, 0xec, 0xff, 200));
    p.drawEllipse(c + QPointF(-s * 0.08, -s * 0.08), s * 0.26, s * 0.26);
}

// Two windows per floor, with rows 0.19s apart starting 0.08s under the top. With 4 floors the
// last row ends at 0.08 + 3 * 0.19 + 0.1 = 0.75 of a block 0.9 high; a fifth would end at 0.94 and
// hang out at the bottom, so 4 is the most that fits.
void building(QPainter &p, QPointF c, qreal s, const QColor &fill, int floors = 4)
{
    const QRectF r(c.x() - s * 0.25, c.y() - s * 0.45, s * 0.5, s * 0.9);
    box(p, r, fill, 1);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xd9, 0xf0, 0xff));
    for (int i = 0; i < floors; ++i) {
        for (int j = 0; j < 2; ++j)
            p.drawRect(QRectF(r.left() + s * (0.08 + j * 0.2), r.top() + s * 0.08 + i * s * 0.19, s * 0.12, s * 0.1));
    }
}

// Draws the prop named by `word` around c with edge s; false when there is none for it.
bool drawProp(QPainter &p, const QString &word, QPointF c, qreal s, const Look &look)
{
    // Positions and sizes below are fractions of s, with y growing downward. Many pen widths are
    // fixed numbers, so a prop drawn at 18 for a corner badge looks heavier than the same one at
    // 36. Branches that return false have painted nothing, so the caller can put a badge in the
    // same place.
    const QColor tint = look.tint.value_or(QColor());
    // Picks the tint if a colour word was given, else the part's usual colour. It wraps just the
    // parts that should change: "dax-beer-green" gets a green glass and keeps its white foam.
    const auto t = [&](const QColor &fallback) { return look.tint ? tint : fallback; };
    const QString &w = word;
    // The words are tested in turn and the first branch that matches draws; words sharing a branch
    // are told apart by a second test inside it. A new prop needs its branch before the final
    // else, and its word must not be in isFaceWord, or paintDaxPicture will not ask for it as the
    // main prop.
    if (w == QLatin1String("beer")) {
        box(p, QRectF(c.x() - s * 0.28, c.y() - s * 0.25, s * 0.48, s * 0.65), t(QColor(0xf5, 0xb3, 0x1b)), 3);
        p.setPen(outlinePen(1.3));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(c.x() + s * 0.2, c.y() - s * 0.1, s * 0.18, s * 0.3), 3, 3);
        p.setBrush(ink::white);
        p.drawEllipse(c + QPointF(-s * 0.16, -s * 0.3), s * 0.13, s * 0.1);
        p.drawEllipse(c + QPointF(s * 0.06, -s * 0.32), s * 0.14, s * 0.11);
    } else if (w == QLatin1String("clover")) {
        drawClover(p, c, s * 0.85, t(ink::green));
    } else if (w == QLatin1String("apple")) {
        disc(p, c + QPointF(0, s * 0.05), s * 0.32, t(ink::red));
        line(p, c + QPointF(0, -s * 0.25), c + QPointF(s * 0.06, -s * 0.42), 1.8, ink::brown);
        p.setBrush(ink::leaf);
        p.drawEllipse(c + QPointF(s * 0.15, -s * 0.36), s * 0.1, s * 0.05);
    } else if (w == QLatin1String("school") || w == QLatin1String("books") || w == QLatin1String("student")) {
        // Three stacked blocks, each a little shifted against the next. The tint goes to the
        // lowest one; the other two stay red and green so that the pile still reads as separate
        // books.
        box(p, QRectF(c.x() - s * 0.38, c.y() + s * 0.1, s * 0.76, s * 0.16), t(ink::blue), 2);
        box(p, QRectF(c.x() - s * 0.32, c.y() - s * 0.08, s * 0.7, s * 0.18), ink::red, 2);
        box(p, QRectF(c.x() - s * 0.36, c.y() - s * 0.26, s * 0.66, s * 0.18), ink::green, 2);
    } else if (w == QLatin1String("flowers") || w == QLatin1String("flower")) {
        const QColor petals = t(w == QLatin1String("flowers") ? ink::pink : QColor(0xff, 0x9a, 0x3c));
        line(p, c + QPointF(0, 0), c + QPointF(0, s * 0.45), 2, ink::leaf);
        drawFlower(p, c + QPointF(0, -s * 0.05), s * 0.55, petals);
        // The plural paints two smaller blooms after the stem and the middle one. They have set
        // colours, so "dax-flowers-blue" changes the middle bloom while the others stay purple and
        // gold.
        if (w == QLatin1String("flowers")) {
            drawFlower(p, c + QPointF(-s * 0.3, s * 0.15), s * 0.36, ink::purple);
            drawFlower(p, c + QPointF(s * 0.3, s * 0.18), s * 0.36, ink::gold);
        }
    } else if (w == QLatin1String("walk") || w == QLatin1String("run") || w == QLatin1String("feet")) {
        for (int i = 0; i < 2; ++i) {
            const QPointF f = c + QPointF(-s * 0.18 + i * s * 0.3, s * (i ? -0.15 : 0.15));
            p.setPen(outlinePen(1.2));
            p.setBrush(t(ink::brown));
            p.drawEllipse(f, s * 0.12, s * 0.2);
        }
        if (w == QLatin1String("run")) {
            line(p, c + QPointF(-s * 0.45, -s * 0.1), c + QPointF(-s * 0.3, -s * 0.1), 1.6, ink::grey);
            line(p, c + QPointF(-s * 0.45, s * 0.05), c + QPointF(-s * 0.32, s * 0.05), 1.6, ink::grey);
        }
    } else if (w == QLatin1String("mail")) {
        drawEnvelope(p, QRectF(c.x() - s * 0.38, c.y() - s * 0.22, s * 0.76, s * 0.5), look.has("open"));
    } else if (w == QLatin1String("star")) {
        QColor fill = t(ink::gold);
        if (look.has("hollow")) {
            p.setBrush(Qt::NoBrush);
            drawStar(p, c, s * 0.95, QColor(255, 255, 255, 0));
        } else {
            drawStar(p, c, s * 0.95, fill);
        }
    } else if (w == QLatin1String("meeting") || w == QLatin1String("friends") || w == QLatin1String("couple")) {
        // A second head behind the main face and about two thirds its size: 36 * 0.32 = 11.5
        // against a radius of 17. It has a Face of its own, so the expression and tilt from the
        // name stay with the front one, and the tint goes to this one's skin.
        Face other;
        other.centre = c;
        other.radius = s * 0.32;
        other.skin = t(QColor(0xff, 0xb8, 0x50));
        other.eyes = Eyes::Happy;
        other.blush = w == QLatin1String("couple");
        drawFace(p, other);
        if (w == QLatin1String("couple"))
            drawHeart(p, c + QPointF(-s * 0.3, -s * 0.35), s * 0.25);
    } else if (w == QLatin1String("music") || w == QLatin1String("note")) {
        if (w == QLatin1String("note")) {
            box(p, QRectF(c.x() - s * 0.3, c.y() - s * 0.3, s * 0.6, s * 0.6), t(QColor(0xff, 0xe8, 0x70)), 1);
            for (int i = 0; i < 3; ++i)
                line(p, c + QPointF(-s * 0.2, -s * 0.12 + i * s * 0.12), c + QPointF(s * 0.2, -s * 0.12 + i * s * 0.12),
                     1, ink::grey);
        } else {
            drawNote(p, c, s * 0.8, t(ink::purple));
        }
    } else if (w == QLatin1String("boss") || w == QLatin1String("shirt")) {
        box(p, QRectF(c.x() - s * 0.32, c.y() - s * 0.3, s * 0.64, s * 0.7), t(ink::white), 4);
        QPolygonF tie;
        tie << c + QPointF(-s * 0.06, -s * 0.28) << c + QPointF(s * 0.06, -s * 0.28) << c + QPointF(s * 0.1, s * 0.2)
            << c + QPointF(0, s * 0.3) << c + QPointF(-s * 0.1, s * 0.2);
        p.setBrush(w == QLatin1String("boss") ? ink::red : ink::blue);
        p.drawPolygon(tie);
    } else if (w == QLatin1String("sick") || w == QLatin1String("fever")) {
        box(p, QRectF(c.x() - s * 0.06, c.y() - s * 0.4, s * 0.12, s * 0.62), ink::white, 3);
        disc(p, c + QPointF(0, s * 0.28), s * 0.1, ink::red);
        line(p, c + QPointF(0, s * 0.2), c + QPointF(0, -s * (w == QLatin1String("fever") ? 0.34 : 0.05)), 2.2,
             ink::red);
    } else if (w == QLatin1String("chat") || w == QLatin1String("talk") || w == QLatin1String("quote")) {
        QPainterPath b;
        b.addRoundedRect(QRectF(c.x() - s * 0.4, c.y() - s * 0.3, s * 0.8, s * 0.5), 6, 6);
        QPolygonF tail;
        tail << c + QPointF(-s * 0.2, s * 0.18) << c + QPointF(-s * 0.28, s * 0.38) << c + QPointF(0, s * 0.18);
        b.addPolygon(tail);
        // The tail's root at 0.18s lies inside the bubble, whose lower edge is at 0.2s, so the
        // shapes overlap and simplified() can merge them into one path without crossing edges.
        // Drawn as two shapes they would show a line between them.
        b = b.simplified();
        p.setPen(outlinePen(1.3));
        p.setBrush(t(w == QLatin1String("talk") ? QColor(0xd8, 0xf0, 0xc0) : ink::white));
        p.drawPath(b);
        if (w == QLatin1String("quote")) {
            // setPixelSize takes whole pixels and needs a value above zero: at s = 36 this gives
            // 18. The font stays on the painter afterwards, so the other text branches set weight
            // and size again for themselves.
            QFont font = p.font();
            font.setBold(true);
            font.setPixelSize(int(s * 0.5));
            p.setFont(font);
            p.setPen(ink::dark);
            p.drawText(QRectF(c.x() - s * 0.4, c.y() - s * 0.3, s * 0.8, s * 0.6), Qt::AlignCenter,
                       QStringLiteral("\u201c\u201d"));
        } else {
            p.setPen(Qt::NoPen);
            p.setBrush(ink::grey);
            for (int i = -1; i <= 1; ++i)
                p.drawEllipse(c + QPointF(i * s * 0.18, -s * 0.05), s * 0.05, s * 0.05);
        }
    } else if (w == QLatin1String("help") || w == QLatin1String("shield")) {
        if (w == QLatin1String("shield")) {
            QPainterPath sh(c + QPointF(-s * 0.3, -s * 0.35));
            sh.lineTo(c + QPointF(s * 0.3, -s * 0.35));
            sh.quadTo(c + QPointF(s * 0.32, s * 0.2), c + QPointF(0, s * 0.42));
            sh.quadTo(c + QPointF(-s * 0.32, s * 0.2), c + QPointF(-s * 0.3, -s * 0.35));
            p.setPen(outlinePen(1.3));
            p.setBrush(t(ink::blue));
            p.drawPath(sh);
            line(p, c + QPointF(0, -s * 0.25), c + QPointF(0, s * 0.3), 2, ink::white);
        } else {
            p.setPen(featurePen(s * 0.16, ink::red));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(c, s * 0.3, s * 0.3);
            p.setPen(featurePen(s * 0.16, ink::white));
            // White arcs over a full red ring: they cover 50 degrees each, starting at 20, 110,
            // 200 and 290, which leaves red bands of 40 degrees centred on the right, top, left
            // and bottom.
            for (int i = 0; i < 4; ++i)
                p.drawArc(QRectF(c.x() - s * 0.3, c.y() - s * 0.3, s * 0.6, s * 0.6), (i * 90 + 20) * 16, 50 * 16);
        }
    } else if (w == QLatin1String("lens") || w == QLatin1String("search")) {
        magnifier(p, c, s, t(ink::dark));
    } else if (w == QLatin1String("binoculars")) {
        disc(p, c + QPointF(-s * 0.18, s * 0.05), s * 0.18, t(ink::dark));
        disc(p, c + QPointF(s * 0.18, s * 0.05), s * 0.18, t(ink::dark));
        p.setBrush(QColor(0xcf, 0xec, 0xff));
        p.drawEllipse(c + QPointF(-s * 0.18, s * 0.05), s * 0.1, s * 0.1);
        p.drawEllipse(c + QPointF(s * 0.18, s * 0.05), s * 0.1, s * 0.1);
    } else if (w == QLatin1String("money") || w == QLatin1String("plaque")) {
        disc(p, c, s * 0.34, t(ink::gold));
        QFont font = p.font();
        font.setBold(true);
        font.setPixelSize(int(s * 0.45));
        p.setFont(font);
        p.setPen(ink::brown);
        p.drawText(QRectF(c.x() - s * 0.3, c.y() - s * 0.3, s * 0.6, s * 0.6), Qt::AlignCenter,
                   w == QLatin1String("money") ? QStringLiteral("$") : QStringLiteral("1"));
    } else if (w == QLatin1String("bell")) {
        QPainterPath b(c + QPointF(-s * 0.32, s * 0.2));
        b.quadTo(c + QPointF(-s * 0.25, -s * 0.38), c + QPointF(0, -s * 0.36));
        b.quadTo(c + QPointF(s * 0.25, -s * 0.38), c + QPointF(s * 0.32, s * 0.2));
        b.closeSubpath();
        p.setPen(outlinePen(1.3));
        p.setBrush(t(ink::gold));
        p.drawPath(b);
        disc(p, c + QPointF(0, s * 0.28), s * 0.08, ink::brown);
    } else if (w == QLatin1String("badge")) {
        QPolygonF ribbon;
        ribbon << c + QPointF(-s * 0.2, 0) << c + QPointF(-s * 0.28, s * 0.45) << c + QPointF(-s * 0.1, s * 0.35)
               << c + QPointF(s * 0.1, s * 0.35) << c + QPointF(s * 0.28, s * 0.45) << c + QPointF(s * 0.2, 0);
        p.setPen(outlinePen(1.1));
        p.setBrush(ink::blue);
        p.drawPolygon(ribbon);
        disc(p, c + QPointF(0, -s * 0.1), s * 0.26, t(ink::gold));
        drawStar(p, c + QPointF(0, -s * 0.1), s * 0.28, ink::white);
    } else if (w == QLatin1String("cart") || w == QLatin1String("shop")) {
        if (w == QLatin1String("shop")) {
            box(p, QRectF(c.x() - s * 0.3, c.y() - s * 0.15, s * 0.6, s * 0.5), t(ink::orange), 3);
            p.setPen(outlinePen(1.3));
            p.setBrush(Qt::NoBrush);
            p.drawArc(QRectF(c.x() - s * 0.15, c.y() - s * 0.35, s * 0.3, s * 0.4), 0, 180 * 16);
        } else {
            QPolygonF basket;
            basket << c + QPointF(-s * 0.35, -s * 0.2) << c + QPointF(s * 0.35, -s * 0.2)
                   << c + QPointF(s * 0.25, s * 0.15) << c + QPointF(-s * 0.25, s * 0.15);
            p.setPen(outlinePen(1.3));
            p.setBrush(t(ink::grey));
            p.drawPolygon(basket);
            disc(p, c + QPointF(-s * 0.18, s * 0.3), s * 0.08, ink::dark);
            disc(p, c + QPointF(s * 0.18, s * 0.3), s * 0.08, ink::dark);
        }
    } else if (w == QLatin1String("home") || w == QLatin1String("house")) {
        house(p, c, s * 0.9, t(ink::paper), ink::red);
    } else if (w == QLatin1String("cabbage")) {
        disc(p, c, s * 0.34, t(QColor(0x9c, 0xd6, 0x5c)));
        p.setPen(featurePen(1.2, ink::leaf));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(c.x() - s * 0.22, c.y() - s * 0.3, s * 0.3, s * 0.6), 90 * 16, 180 * 16);
        p.drawArc(QRectF(c.x() - s * 0.05, c.y() - s * 0.3, s * 0.3, s * 0.6), -90 * 16, 180 * 16);
    } else if (w == QLatin1String("party") || w == QLatin1String("grad") || w == QLatin1String("hardhat") ||
               w == QLatin1String("worker") || w == QLatin1String("boy")) {
        return false; // hats: drawn on the face itself
    } else if (w == QLatin1String("factory")) {
        box(p, QRectF(c.x() - s * 0.4, c.y() - s * 0.05, s * 0.8, s * 0.4), t(ink::grey), 1);
        box(p, QRectF(c.x() + s * 0.15, c.y() - s * 0.4, s * 0.14, s * 0.36), ink::brown, 1);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xd0, 0xd4, 0xd8, 200));
        p.drawEllipse(c + QPointF(s * 0.3, -s * 0.5), s * 0.12, s * 0.08);
    } else if (w == QLatin1String("castle") || w == QLatin1String("temple")) {
        const QColor stone = t(QColor(0xd6, 0xcf, 0xbf));
        if (w == QLatin1String("temple")) {
            QPolygonF roof;
            roof << c + QPointF(-s * 0.42, -s * 0.15) << c + QPointF(0, -s * 0.42) << c + QPointF(s * 0.42, -s * 0.15);
            p.setPen(outlinePen(1.2));
            p.setBrush(stone);
            p.drawPolygon(roof);
            for (int i = -2; i <= 2; ++i)
                box(p, QRectF(c.x() + i * s * 0.16 - s * 0.04, c.y() - s * 0.12, s * 0.08, s * 0.42), stone, 0);
            box(p, QRectF(c.x() - s * 0.42, c.y() + s * 0.3, s * 0.84, s * 0.08), stone, 0);
        } else {
            // Hall, towers and gate share one ground line: -0.1 + 0.45, -0.38 + 0.73 and 0.1 +
            // 0.25 all come to 0.35. The towers are drawn after the hall to cover its ends; their
            // left edges are at -0.42s and 0.22s.
            box(p, QRectF(c.x() - s * 0.38, c.y() - s * 0.1, s * 0.76, s * 0.45), stone, 0);
            for (int i = 0; i < 2; ++i)
                box(p, QRectF(c.x() - s * 0.42 + i * s * 0.64, c.y() - s * 0.38, s * 0.2, s * 0.73), stone, 0);
            box(p, QRectF(c.x() - s * 0.08, c.y() + s * 0.1, s * 0.16, s * 0.25), ink::brown, 3);
        }
    } else if (w == QLatin1String("ski")) {
        line(p, c + QPointF(-s * 0.4, s * 0.1), c + QPointF(s * 0.35, -s * 0.3), 3, t(ink::red));
        line(p, c + QPointF(-s * 0.3, s * 0.3), c + QPointF(s * 0.45, -s * 0.1), 3, t(ink::red));
    } else if (w == QLatin1String("sleep")) {
        // drawText with a point puts the start of the baseline there, not the middle, so the
        // offsets below mark the lower left of each letter. Text takes its colour from the pen,
        // which is why t() goes to setPen. At the size 22 used for a sleeping face the letters are
        // set to 8 and 6 px.
        QFont font = p.font();
        font.setBold(true);
        font.setPixelSize(int(s * 0.4));
        p.setFont(font);
        p.setPen(t(ink::blue));
        p.drawText(c + QPointF(-s * 0.3, s * 0.2), QStringLiteral("Z"));
        font.setPixelSize(int(s * 0.28));
        p.setFont(font);
        p.drawText(c + QPointF(s * 0.05, -s * 0.08), QStringLiteral("z"));
    } else if (w == QLatin1String("bulb") || w == QLatin1String("idea") || w == QLatin1String("lightbulb")) {
        // The tint replaces the outer colour stop alone; the pale yellow middle stays, so a
        // recoloured bulb still looks lit. The gradient's radius of 0.4s is larger than the glass
        // at 0.28s, so the rim does not reach the full outer colour.
        QRadialGradient glow(c + QPointF(0, -s * 0.1), s * 0.4);
        glow.setColorAt(0, QColor(0xff, 0xf6, 0xa0));
        glow.setColorAt(1, t(QColor(0xff, 0xd2, 0x2a)));
        p.setPen(outlinePen(1.3));
        p.setBrush(glow);
        p.drawEllipse(c + QPointF(0, -s * 0.1), s * 0.26, s * 0.28);
        box(p, QRectF(c.x() - s * 0.12, c.y() + s * 0.15, s * 0.24, s * 0.18), ink::grey, 2);
    } else if (w == QLatin1String("tools") || w == QLatin1String("repair")) {
        // Between save and restore the origin is c and the axes are turned, so the coordinates
        // leave c out. restore brings back transform, pen and brush; without it the face painted
        // later would be turned and shifted too. The second tool needs its own pair, because
        // translate and rotate add to what is already set.
        p.save();
        p.translate(c);
        p.rotate(-45);
        box(p, QRectF(-s * 0.06, -s * 0.3, s * 0.12, s * 0.65), t(ink::grey), 2);
        p.setPen(outlinePen(1.3));
        p.setBrush(t(ink::grey));
        p.drawEllipse(QPointF(0, -s * 0.33), s * 0.15, s * 0.13);
        p.restore();
        if (w == QLatin1String("tools")) {
            p.save();
            p.translate(c);
            p.rotate(45);
            box(p, QRectF(-s * 0.05, -s * 0.05, s * 0.1, s * 0.42), ink::brown, 2);
            box(p, QRectF(-s * 0.2, -s * 0.2, s * 0.4, s * 0.15), ink::dark, 2);
            p.restore();
        }
    } else if (w == QLatin1String("folder") || w == QLatin1String("drawer") || w == QLatin1String("box")) {
        if (w == QLatin1String("folder")) {
            box(p, QRectF(c.x() - s * 0.38, c.y() - s * 0.28, s * 0.3, s * 0.12), t(ink::gold), 2);
            box(p, QRectF(c.x() - s * 0.38, c.y() - s * 0.2, s * 0.76, s * 0.5), t(ink::gold), 2);
        } else if (w == QLatin1String("drawer")) {
            box(p, QRectF(c.x() - s * 0.3, c.y() - s * 0.38, s * 0.6, s * 0.76), t(ink::grey), 2);
            for (int i = 0; i < 3; ++i) {
                box(p, QRectF(c.x() - s * 0.24, c.y() - s * 0.32 + i * s * 0.24, s * 0.48, s * 0.2), ink::white, 1);
                line(p, c + QPointF(-s * 0.06, -s * 0.22 + i * s * 0.24),
                     c + QPointF(s * 0.06, -s * 0.22 + i * s * 0.24), 1.6, ink::dark);
            }
        } else {
            box(p, QRectF(c.x() - s * 0.34, c.y() - s * 0.25, s * 0.68, s * 0.55), t(QColor(0xd6, 0xa0, 0x5c)), 1);
            line(p, c + QPointF(-s * 0.34, -s * 0.08), c + QPointF(s * 0.34, -s * 0.08), 1.2);
            box(p, QRectF(c.x() - s * 0.06, c.y() - s * 0.25, s * 0.12, s * 0.2), ink::paper, 0);
        }
    } else if (w == QLatin1String("eat") || w == QLatin1String("eating")) {
        disc(p, c, s * 0.3, ink::white);
        p.setPen(featurePen(1, ink::grey));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, s * 0.2, s * 0.2);
        line(p, c + QPointF(-s * 0.42, -s * 0.3), c + QPointF(-s * 0.42, s * 0.3), 2, t(ink::grey));
        line(p, c + QPointF(s * 0.42, -s * 0.3), c + QPointF(s * 0.42, s * 0.3), 2, t(ink::grey));
    } else if (w == QLatin1String("heart") || w == QLatin1String("cupid")) {
        drawHeart(p, c, s * 0.7, t(ink::red));
        if (w == QLatin1String("cupid")) {
            line(p, c + QPointF(-s * 0.45, s * 0.3), c + QPointF(s * 0.4, -s * 0.3), 1.8, ink::brown);
            QPolygonF tip;
            tip << c + QPointF(s * 0.45, -s * 0.34) << c + QPointF(s * 0.28, -s * 0.3)
                << c + QPointF(s * 0.38, -s * 0.18);
            p.setBrush(ink::grey);
            p.drawPolygon(tip);
        }
    } else if (w == QLatin1String("typewriter") || w == QLatin1String("laptop") || w == QLatin1String("printer")) {
        if (w == QLatin1String("laptop")) {
            box(p, QRectF(c.x() - s * 0.3, c.y() - s * 0.3, s * 0.6, s * 0.38), t(ink::dark), 2);
            p.setBrush(QColor(0x9c, 0xd8, 0xff));
            p.drawRect(QRectF(c.x() - s * 0.25, c.y() - s * 0.26, s * 0.5, s * 0.3));
            box(p, QRectF(c.x() - s * 0.4, c.y() + s * 0.08, s * 0.8, s * 0.08), ink::grey, 2);
        } else {
            // The sheet reaches down to -0.08s and the machine starts at -0.12s. Drawn second, the
            // machine hides the sheet's lower edge, so the paper seems to come out of it.
            box(p, QRectF(c.x() - s * 0.2, c.y() - s * 0.38, s * 0.4, s * 0.3), ink::white, 0);
            box(p, QRectF(c.x() - s * 0.38, c.y() - s * 0.12, s * 0.76, s * 0.38), t(ink::grey), 4);
            p.setPen(Qt::NoPen);
            p.setBrush(ink::dark);
            for (int i = 0; i < 5; ++i)
                p.drawEllipse(c + QPointF(-s * 0.24 + i * s * 0.12, s * 0.1), s * 0.035, s * 0.035);
        }
    } else if (w == QLatin1String("sprouts")) {
        line(p, c + QPointF(0, s * 0.35), c + QPointF(0, -s * 0.05), 2, ink::leaf);
        p.setPen(outlinePen(1));
        p.setBrush(t(ink::green));
        p.drawEllipse(c + QPointF(-s * 0.14, -s * 0.1), s * 0.15, s * 0.08);
        p.drawEllipse(c + QPointF(s * 0.14, -s * 0.16), s * 0.15, s * 0.08);
        // The mound goes last so that it covers the foot of the stem. Just the upper half of its
        // box is drawn, so it shows from 0.25s to 0.40s, and the stem ends between them at 0.35s.
        p.setBrush(ink::brown);
        p.drawChord(QRectF(c.x() - s * 0.3, c.y() + s * 0.25, s * 0.6, s * 0.3), 0, 180 * 16);
    } else if (w == QLatin1String("id") || w == QLatin1String("resume") || w == QLatin1String("calendar") ||
               w == QLatin1String("board")) {
        if (w == QLatin1String("id")) {
            box(p, QRectF(c.x() - s * 0.4, c.y() - s * 0.25, s * 0.8, s * 0.5), t(ink::white), 3);
            person(p, c + QPointF(-s * 0.2, -s * 0.02), s * 0.5, ink::blue);
            line(p, c + QPointF(s * 0.02, -s * 0.08), c + QPointF(s * 0.3, -s * 0.08), 1.4, ink::grey);
            line(p, c + QPointF(s * 0.02, s * 0.06), c + QPointF(s * 0.24, s * 0.06), 1.4, ink::grey);
        } else if (w == QLatin1String("calendar")) {
            box(p, QRectF(c.x() - s * 0.32, c.y() - s * 0.3, s * 0.64, s * 0.64), ink::white, 3);
            box(p, QRectF(c.x() - s * 0.32, c.y() - s * 0.3, s * 0.64, s * 0.18), t(ink::red), 3);
            QFont font = p.font();
            font.setBold(true);
            font.setPixelSize(int(s * 0.32));
            p.setFont(font);
            p.setPen(ink::dark);
            p.drawText(QRectF(c.x() - s * 0.32, c.y() - s * 0.1, s * 0.64, s * 0.42), Qt::AlignCenter,
                       QStringLiteral("31"));
        } else if (w == QLatin1String("board")) {
            box(p, QRectF(c.x() - s * 0.4, c.y() - s * 0.3, s * 0.8, s * 0.5), t(QColor(0x2f, 0x5d, 0x3a)), 2);
            line(p, c + QPointF(-s * 0.25, -s * 0.1), c + QPointF(s * 0.1, -s * 0.1), 1.4, ink::white);
            line(p, c + QPointF(-s * 0.25, s * 0.05), c + QPointF(s * 0.2, s * 0.05), 1.4, ink::white);
            line(p, c + QPointF(-s * 0.2, s * 0.2), c + QPointF(-s * 0.3, s * 0.4), 1.6, ink::brown);
            line(p, c + QPointF(s * 0.2, s * 0.2), c + QPointF(s * 0.3, s * 0.4), 1.6, ink::brown);
        } else {
            box(p, QRectF(c.x() - s * 0.28, c.y() - s * 0.38, s * 0.56, s * 0.76), t(ink::white), 2);
            for (int i = 0; i < 4; ++i)
                line(p, c + QPointF(-s * 0.18, -s * 0.2 + i * s * 0.13), c + QPointF(s * 0.18, -s * 0.2 + i * s * 0.13),
                     1.3, ink::grey);
        }
    } else if (w == QLatin1String("eye")) {
        // A quadratic curve rises to half the height of its control point, so control points at
        // 0.42s give lids that reach 0.21s. The iris with radius 0.16s therefore fits between
        // them; a radius above 0.21s would stick out.
        QPainterPath e(c + QPointF(-s * 0.42, 0));
        e.quadTo(c + QPointF(0, -s * 0.42), c + QPointF(s * 0.42, 0));
        e.quadTo(c + QPointF(0, s * 0.42), c + QPointF(-s * 0.42, 0));
        p.setPen(outlinePen(1.3));
        p.setBrush(ink::white);
        p.drawPath(e);
        disc(p, c, s * 0.16, t(ink::blue));
        p.setBrush(ink::dark);
        p.drawEllipse(c, s * 0.07, s * 0.07);
    } else if (w == QLatin1String("chicken") || w == QLatin1String("duck")) {
        const QColor body = t(w == QLatin1String("duck") ? QColor(0xff, 0xe0, 0x3a) : ink::white);
        disc(p, c + QPointF(0, s * 0.12), s * 0.28, body);
        disc(p, c + QPointF(s * 0.12, -s * 0.2), s * 0.17, body);
        p.setPen(outlinePen(1));
        p.setBrush(ink::orange);
        QPolygonF beak;
        beak << c + QPointF(s * 0.27, -s * 0.22) << c + QPointF(s * 0.42, -s * 0.17)
             << c + QPointF(s * 0.27, -s * 0.12);
        p.drawPolygon(beak);
        p.setBrush(ink::dark);
        p.drawEllipse(c + QPointF(s * 0.16, -s * 0.24), s * 0.03, s * 0.03);
        if (w == QLatin1String("chicken")) {
            p.setBrush(ink::red);
            p.drawEllipse(c + QPointF(s * 0.1, -s * 0.38), s * 0.06, s * 0.05);
        }
    } else if (w == QLatin1String("game") || w == QLatin1String("joystick")) {
        if (w == QLatin1String("joystick")) {
            box(p, QRectF(c.x() - s * 0.32, c.y() + s * 0.05, s * 0.64, s * 0.26), t(ink::dark), 4);
            line(p, c + QPointF(0, s * 0.05), c + QPointF(0, -s * 0.25), 2.5, ink::grey);
            disc(p, c + QPointF(0, -s * 0.3), s * 0.1, ink::red);
        } else {
            box(p, QRectF(c.x() - s * 0.4, c.y() - s * 0.18, s * 0.8, s * 0.38), t(ink::purple), 8);
            line(p, c + QPointF(-s * 0.3, 0), c + QPointF(-s * 0.14, 0), 1.8, ink::white);
            line(p, c + QPointF(-s * 0.22, -s * 0.08), c + QPointF(-s * 0.22, s * 0.08), 1.8, ink::white);
            p.setPen(Qt::NoPen);
            p.setBrush(ink::white);
            p.drawEllipse(c + QPointF(s * 0.18, -s * 0.04), s * 0.04, s * 0.04);
            p.drawEllipse(c + QPointF(s * 0.27, s * 0.05), s * 0.04, s * 0.04);
        }
    } else if (w == QLatin1String("phone") || w == QLatin1String("pager")) {
        if (w == QLatin1String("pager")) {
            box(p, QRectF(c.x() - s * 0.32, c.y() - s * 0.2, s * 0.64, s * 0.4), t(ink::dark), 4);
            p.setBrush(QColor(0xb8, 0xe0, 0x90));
            p.drawRect(QRectF(c.x() - s * 0.24, c.y() - s * 0.12, s * 0.48, s * 0.15));
        } else {
            // A colour word comes first, then variant 1 gives blue, and otherwise it is red:
            // "dax-phone" is red, "dax-phone-2" blue, "dax-phone-2-green" green and "dax-phone-3"
            // red again.
            const QColor fill = look.tint ? tint : (look.variant == 1 ? ink::blue : ink::red);
            phone(p, c, s * 0.9, fill);
            if (look.has("ring")) {
                p.setPen(featurePen(1.4, ink::orange));
                p.setBrush(Qt::NoBrush);
                p.drawArc(QRectF(c.x() - s * 0.5, c.y() - s * 0.55, s, s * 0.6), 30 * 16, 120 * 16);
            }
        }
    } else if (w == QLatin1String("kav")) {
        // The product's own lime orb.
        QRadialGradient orb(c + QPointF(-s * 0.1, -s * 0.12), s * 0.42);
        orb.setColorAt(0, QColor(0xe6, 0xff, 0x9a));
        orb.setColorAt(1, look.tint ? tint : QColor(0x6c, 0xb8, 0x18));
        p.setPen(outlinePen(1.3));
        p.setBrush(orb);
        p.drawEllipse(c, s * 0.34, s * 0.34);
        p.setPen(featurePen(2.2, look.has("white") ? ink::green : ink::white));
        p.drawLine(c + QPointF(-s * 0.14, -s * 0.02), c + QPointF(-s * 0.03, s * 0.1));
        p.drawLine(c + QPointF(-s * 0.03, s * 0.1), c + QPointF(s * 0.16, -s * 0.12));
    } else if (w == QLatin1String("lock")) {
        p.setPen(featurePen(2.6, ink::grey));
        p.setBrush(Qt::NoBrush);
        // The arc is the upper half of a box from -0.4s to 0, so its ends are at -0.2s. The two
        // lines carry on from there to -0.05s, where the body begins.
        p.drawArc(QRectF(c.x() - s * 0.18, c.y() - s * 0.4, s * 0.36, s * 0.4), 0, 180 * 16);
        p.drawLine(c + QPointF(-s * 0.18, -s * 0.2), c + QPointF(-s * 0.18, -s * 0.05));
        p.drawLine(c + QPointF(s * 0.18, -s * 0.2), c + QPointF(s * 0.18, -s * 0.05));
        box(p, QRectF(c.x() - s * 0.3, c.y() - s * 0.05, s * 0.6, s * 0.42), t(ink::gold), 3);
    } else if (w == QLatin1String("balloon") || w == QLatin1String("balloons")) {
        const int n = w == QLatin1String("balloons") ? 3 : 1;
        const QColor colours[] = {t(ink::red), ink::blue, ink::gold};
        for (int i = 0; i < n; ++i) {
            // i - (n - 1) / 2.0 centres the row: a single balloon gets 0, three get -1, 0 and 1,
            // times 0.26s. The middle one of three is raised by 0.08s; a lone balloon has i = 0
            // and is not. Each string is drawn before its own balloon, and all end at one point
            // 0.45s below c. The tint goes to the first balloon alone.
            const QPointF b = c + QPointF((i - (n - 1) / 2.0) * s * 0.26, -s * 0.1 + (i == 1 ? -s * 0.08 : 0));
            line(p, b + QPointF(0, s * 0.2), c + QPointF(0, s * 0.45), 1, ink::grey);
            p.setPen(outlinePen(1.1));
            p.setBrush(colours[i]);
            p.drawEllipse(b, s * 0.17, s * 0.22);
        }
    } else if (w == QLatin1String("sausage") || w == QLatin1String("hotdog")) {
        if (w == QLatin1String("hotdog")) {
            box(p, QRectF(c.x() - s * 0.4, c.y() - s * 0.05, s * 0.8, s * 0.25), QColor(0xe8, 0xb8, 0x70), 8);
        }
        box(p, QRectF(c.x() - s * 0.44, c.y() - s * 0.14, s * 0.88, s * 0.2), t(QColor(0xc0, 0x50, 0x38)), 6);
        if (w == QLatin1String("hotdog")) {
            p.setPen(featurePen(1.4, ink::gold));
            p.setBrush(Qt::NoBrush);
            QPainterPath m(c + QPointF(-s * 0.3, -s * 0.04));
            for (int i = 1; i <= 6; ++i)
                m.lineTo(c + QPointF(-s * 0.3 + i * s * 0.1, i % 2 ? -s * 0.1 : -s * 0.02));
            p.drawPath(m);
        }
    } else if (w == QLatin1String("paint")) {
        box(p, QRectF(c.x() - s * 0.05, c.y() - s * 0.05, s * 0.1, s * 0.45), ink::brown, 2);
        box(p, QRectF(c.x() - s * 0.09, c.y() - s * 0.2, s * 0.18, s * 0.15), ink::grey, 1);
        p.setPen(outlinePen(1));
        p.setBrush(t(ink::blue));
        QPainterPath tip(c + QPointF(-s * 0.09, -s * 0.2));
        tip.quadTo(c + QPointF(0, -s * 0.55), c + QPointF(s * 0.09, -s * 0.2));
        p.drawPath(tip);
    } else if (w == QLatin1String("blocked") || w == QLatin1String("occupied")) {
        const QColor ring = t(ink::red);
        disc(p, c, s * 0.34, ink::white);
        p.setPen(featurePen(s * 0.1, ring));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, s * 0.3, s * 0.3);
        // Both bars reuse the ring's pen, 0.1s wide. The slanted one ends 0.2 * 1.414 = 0.28 from
        // the middle, close to the ring's radius of 0.3, so its ends run into the ring.
        if (w == QLatin1String("blocked"))
            p.drawLine(c + QPointF(-s * 0.2, s * 0.2), c + QPointF(s * 0.2, -s * 0.2));
        else
            p.drawLine(c + QPointF(-s * 0.16, 0), c + QPointF(s * 0.16, 0));
    } else if (w == QLatin1String("question")) {
        drawQuestion(p, c, s * 0.75, t(ink::blue));
    } else if (w == QLatin1String("burger") || w == QLatin1String("cake") || w == QLatin1String("cheese") ||
               w == QLatin1String("honey")) {
        if (w == QLatin1String("burger")) {
            p.setPen(outlinePen(1.2));
            p.setBrush(QColor(0xe8, 0xa8, 0x50));
            p.drawChord(QRectF(c.x() - s * 0.36, c.y() - s * 0.36, s * 0.72, s * 0.5), 0, 180 * 16);
            box(p, QRectF(c.x() - s * 0.38, c.y() - s * 0.1, s * 0.76, s * 0.08), ink::green, 2);
            box(p, QRectF(c.x() - s * 0.36, c.y() - s * 0.02, s * 0.72, s * 0.12), QColor(0x7a, 0x3c, 0x1c), 3);
            box(p, QRectF(c.x() - s * 0.36, c.y() + s * 0.1, s * 0.72, s * 0.14), QColor(0xe8, 0xa8, 0x50), 4);
        } else if (w == QLatin1String("cake")) {
            box(p, QRectF(c.x() - s * 0.35, c.y() - s * 0.05, s * 0.7, s * 0.38), t(ink::pink), 3);
            box(p, QRectF(c.x() - s * 0.35, c.y() - s * 0.05, s * 0.7, s * 0.1), ink::white, 3);
            line(p, c + QPointF(0, -s * 0.1), c + QPointF(0, -s * 0.3), 2.4, ink::blue);
            p.setPen(Qt::NoPen);
            p.setBrush(ink::orange);
            p.drawEllipse(c + QPointF(0, -s * 0.37), s * 0.05, s * 0.08);
        } else if (w == QLatin1String("cheese")) {
            QPolygonF wedge;
            wedge << c + QPointF(-s * 0.4, s * 0.25) << c + QPointF(s * 0.4, s * 0.25)
                  << c + QPointF(s * 0.4, -s * 0.05) << c + QPointF(-s * 0.4, s * 0.0);
            p.setPen(outlinePen(1.2));
            p.setBrush(t(QColor(0xff, 0xd8, 0x4a)));
            p.drawPolygon(wedge);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0xe0, 0xb0, 0x20));
            p.drawEllipse(c + QPointF(-s * 0.1, s * 0.12), s * 0.06, s * 0.05);
            p.drawEllipse(c + QPointF(s * 0.2, s * 0.08), s * 0.05, s * 0.04);
        } else {
            box(p, QRectF(c.x() - s * 0.28, c.y() - s * 0.2, s * 0.56, s * 0.55), t(QColor(0xf0, 0xa8, 0x20)), 8);
            box(p, QRectF(c.x() - s * 0.22, c.y() - s * 0.32, s * 0.44, s * 0.12), ink::brown, 2);
            drawBadgeText(p, c + QPointF(0, s * 0.08), s * 0.3, QStringLiteral("H"), ink::paper, ink::brown);
        }
    } else if (w == QLatin1String("city") || w == QLatin1String("building")) {
        // A lone building stands in the middle. For "city" it moves 0.15s left to make room for a
        // second, 0.7 times as large and with 3 floors, which is drawn later and so stands in
        // front. The tint colours the first one.
        building(p, c + QPointF(w == QLatin1String("city") ? -s * 0.15 : 0, 0), s, t(QColor(0x8c, 0x9c, 0xb0)));
        if (w == QLatin1String("city"))
            building(p, c + QPointF(s * 0.22, s * 0.15), s * 0.7, ink::orange, 3);
    } else if (w == QLatin1String("gears")) {
        gear(p, c + QPointF(-s * 0.12, -s * 0.08), s * 0.26, t(ink::grey));
        gear(p, c + QPointF(s * 0.22, s * 0.2), s * 0.18, ink::gold);
    } else if (w == QLatin1String("battery")) {
        box(p, QRectF(c.x() - s * 0.38, c.y() - s * 0.18, s * 0.7, s * 0.36), ink::white, 3);
        box(p, QRectF(c.x() + s * 0.32, c.y() - s * 0.08, s * 0.07, s * 0.16), ink::dark, 1);
        p.setPen(Qt::NoPen);
        p.setBrush(t(ink::green));
        p.drawRect(QRectF(c.x() - s * 0.34, c.y() - s * 0.14, s * 0.44, s * 0.28));
    } else if (w == QLatin1String("coffee")) {
        cup(p, c, s * 0.9, t(QColor(0x6a, 0x3a, 0x1a)));
    } else if (w == QLatin1String("mute") || w == QLatin1String("speaker")) {
        QPolygonF sp;
        sp << c + QPointF(-s * 0.35, -s * 0.1) << c + QPointF(-s * 0.2, -s * 0.1) << c + QPointF(0, -s * 0.3)
           << c + QPointF(0, s * 0.3) << c + QPointF(-s * 0.2, s * 0.1) << c + QPointF(-s * 0.35, s * 0.1);
        p.setPen(outlinePen(1.2));
        p.setBrush(t(ink::dark));
        p.drawPolygon(sp);
        if (w == QLatin1String("mute")) {
            line(p, c + QPointF(s * 0.12, -s * 0.12), c + QPointF(s * 0.36, s * 0.12), 2.2, ink::red);
            line(p, c + QPointF(s * 0.12, s * 0.12), c + QPointF(s * 0.36, -s * 0.12), 2.2, ink::red);
        } else {
            p.setPen(featurePen(1.6, ink::blue));
            p.setBrush(Qt::NoBrush);
            p.drawArc(QRectF(c.x() - s * 0.1, c.y() - s * 0.2, s * 0.3, s * 0.4), -60 * 16, 120 * 16);
            p.drawArc(QRectF(c.x() - s * 0.1, c.y() - s * 0.32, s * 0.5, s * 0.64), -60 * 16, 120 * 16);
        }
    } else if (w == QLatin1String("headphones") || w == QLatin1String("headset")) {
        return false; // worn on the face
    } else if (w == QLatin1String("user")) {
        person(p, c, s * 0.9, t(ink::blue));
    } else if (w == QLatin1String("stop")) {
        QPolygonF oct;
        for (int i = 0; i < 8; ++i) {
            // Starting a sixteenth of a turn in, at 22.5 degrees, puts corners at 67.5 and 112.5,
            // level with each other, so the octagon lies on a flat side. Starting at 0 would stand
            // it on a corner.
            const qreal a = kTau / 16 + i * kTau / 8;
            oct << c + QPointF(std::cos(a) * s * 0.36, std::sin(a) * s * 0.36);
        }
        p.setPen(featurePen(1.4, ink::white));
        p.setBrush(t(ink::red));
        p.drawPolygon(oct);
        line(p, c + QPointF(-s * 0.18, 0), c + QPointF(s * 0.18, 0), 3, ink::white);
    } else if (w == QLatin1String("na") || w == QLatin1String("nr") || w == QLatin1String("info") ||
               w == QLatin1String("alert") || w == QLatin1String("check")) {
        const QString text = w == QLatin1String("na")      ? QStringLiteral("N/A")
                             : w == QLatin1String("nr")    ? QStringLiteral("NR")
                             : w == QLatin1String("info")  ? QStringLiteral("i")
                             : w == QLatin1String("alert") ? QStringLiteral("!")
                                                           : QString();
        const QColor fill = t(w == QLatin1String("alert")   ? ink::orange
                              : w == QLatin1String("check") ? ink::green
                              : w == QLatin1String("info")  ? ink::blue
                                                            : ink::red);
        drawBadgeText(p, c, s * 0.72, text, fill);
        if (look.has("cal"))
            box(p, QRectF(c.x() - s * 0.2, c.y() - s * 0.46, s * 0.4, s * 0.1), ink::white, 1);
        if (w == QLatin1String("check")) {
            p.setPen(featurePen(3, ink::white));
            p.drawLine(c + QPointF(-s * 0.14, 0), c + QPointF(-s * 0.03, s * 0.12));
            p.drawLine(c + QPointF(-s * 0.03, s * 0.12), c + QPointF(s * 0.16, -s * 0.12));
        }
    } else if (w == QLatin1String("sun")) {
        p.setPen(featurePen(2, ink::orange));
        for (int i = 0; i < 8; ++i) {
            const qreal a = i * kTau / 8;
            p.drawLine(c + QPointF(std::cos(a) * s * 0.3, std::sin(a) * s * 0.3),
                       c + QPointF(std::cos(a) * s * 0.44, std::sin(a) * s * 0.44));
        }
        disc(p, c, s * 0.24, t(ink::gold));
    } else if (w == QLatin1String("camera") || w == QLatin1String("video") || w == QLatin1String("tv")) {
        if (w == QLatin1String("tv")) {
            box(p, QRectF(c.x() - s * 0.38, c.y() - s * 0.25, s * 0.76, s * 0.5), t(ink::dark), 4);
            p.setBrush(QColor(0x7c, 0xc8, 0xff));
            p.drawRoundedRect(QRectF(c.x() - s * 0.32, c.y() - s * 0.2, s * 0.52, s * 0.4), 3, 3);
            line(p, c + QPointF(-s * 0.15, -s * 0.25), c + QPointF(-s * 0.25, -s * 0.42), 1.4);
            line(p, c + QPointF(s * 0.05, -s * 0.25), c + QPointF(s * 0.15, -s * 0.42), 1.4);
        } else {
            // The video body is cut to 0.55s, which ends it at -0.38 + 0.55 = 0.17, the x where
            // the cone's point begins. The still camera uses the full 0.76s and gets a lens
            // instead.
            box(p, QRectF(c.x() - s * 0.38, c.y() - s * 0.2, s * (w == QLatin1String("video") ? 0.55 : 0.76), s * 0.45),
                t(ink::dark), 4);
            if (w == QLatin1String("video")) {
                QPolygonF cone;
                cone << c + QPointF(s * 0.17, 0) << c + QPointF(s * 0.4, -s * 0.18) << c + QPointF(s * 0.4, s * 0.25);
                p.setBrush(t(ink::dark));
                p.drawPolygon(cone);
            } else {
                disc(p, c + QPointF(0, s * 0.02), s * 0.15, ink::grey);
                p.setBrush(ink::dark);
                p.drawEllipse(c + QPointF(0, s * 0.02), s * 0.08, s * 0.08);
            }
        }
    } else if (w == QLatin1String("away")) {
        disc(p, c, s * 0.34, t(ink::white));
        line(p, c, c + QPointF(0, -s * 0.22), 2, ink::dark);
        line(p, c, c + QPointF(s * 0.16, s * 0.04), 2, ink::dark);
    } else if (w == QLatin1String("edit") || w == QLatin1String("pencil") || w == QLatin1String("pen")) {
        // Drawn upright around the origin and turned clockwise by 45 degrees, which points the tip
        // to the lower left. The body ends at -0.4 + 0.62 = 0.22, where the tip starts. The stroke
        // for "edit" comes after restore, so it stays level.
        p.save();
        p.translate(c);
        p.rotate(45);
        const QColor body = t(w == QLatin1String("pen") ? ink::blue : ink::gold);
        box(p, QRectF(-s * 0.08, -s * 0.4, s * 0.16, s * 0.62), body, 1);
        QPolygonF tip;
        tip << QPointF(-s * 0.08, s * 0.22) << QPointF(s * 0.08, s * 0.22) << QPointF(0, s * 0.4);
        p.setBrush(w == QLatin1String("pen") ? ink::dark : QColor(0xf2, 0xd8, 0xa8));
        p.drawPolygon(tip);
        p.restore();
        if (w == QLatin1String("edit"))
            box(p, QRectF(c.x() - s * 0.42, c.y() + s * 0.28, s * 0.5, s * 0.08), ink::grey, 1);
    } else if (w == QLatin1String("flag")) {
        line(p, c + QPointF(-s * 0.28, -s * 0.4), c + QPointF(-s * 0.28, s * 0.4), 2, ink::brown);
        QPainterPath fl(c + QPointF(-s * 0.28, -s * 0.38));
        fl.quadTo(c + QPointF(0, -s * 0.48), c + QPointF(s * 0.35, -s * 0.34));
        fl.lineTo(c + QPointF(s * 0.35, -s * 0.02));
        fl.quadTo(c + QPointF(0, -s * 0.14), c + QPointF(-s * 0.28, -s * 0.05));
        p.setPen(outlinePen(1.2));
        p.setBrush(t(ink::red));
        p.drawPath(fl);
    } else if (w == QLatin1String("toilet")) {
        box(p, QRectF(c.x() - s * 0.3, c.y() - s * 0.4, s * 0.25, s * 0.4), ink::white, 2);
        p.setPen(outlinePen(1.2));
        p.setBrush(ink::white);
        p.drawChord(QRectF(c.x() - s * 0.3, c.y() - s * 0.2, s * 0.7, s * 0.55), 180 * 16, 180 * 16);
        box(p, QRectF(c.x() - s * 0.32, c.y() - s * 0.04, s * 0.74, s * 0.08), t(ink::blue), 2);
    } else {
        return false;
    }
    return true;
}

// Words that are about the face rather than a prop.
bool isFaceWord(const QString &w)
{
    // Main words that give one large face instead of a prop with a small one. The match is exact.
    // Some are prop words too, such as "sick" and "sleep"; as main words they take the face
    // layout, and paintDaxPicture adds the small prop itself. A word that applyWord knows but this
    // list lacks, such as "meh", takes the prop layout as a main word and shows an "M" badge
    // beside a small face.
    static const QStringList faceWords = {
        QStringLiteral("sad"),        QStringLiteral("sick"),      QStringLiteral("shy"),    QStringLiteral("unsure"),
        QStringLiteral("devil"),      QStringLiteral("angel"),     QStringLiteral("cool"),   QStringLiteral("angry"),
        QStringLiteral("spy"),        QStringLiteral("smile"),     QStringLiteral("tongue"), QStringLiteral("frog"),
        QStringLiteral("shades"),     QStringLiteral("bloodshot"), QStringLiteral("fever"),  QStringLiteral("boy"),
        QStringLiteral("worker"),     QStringLiteral("hardhat"),   QStringLiteral("grad"),   QStringLiteral("party"),
        QStringLiteral("headphones"), QStringLiteral("headset"),   QStringLiteral("sleep"),  QStringLiteral("eating"),
        QStringLiteral("student")};
    return faceWords.contains(w);
}

// Apart from the headphones, hats are placed from top, 0.8 of a radius above the face's centre,
// and sized in radii, so they follow the face's size and place but not its tilt. An invalid tint
// means the hat's usual colour. A word without a hat matches no branch and paints nothing, which
// lets the caller pass the main word untested. The face has to be painted already, since the hat
// covers its upper edge.
void hat(QPainter &p, const QString &w, const Face &f, const QColor &tint)
{
    const QPointF top = f.centre + QPointF(0, -f.radius * 0.8);
    const qreal r = f.radius;
    if (w == QLatin1String("party")) {
        QPolygonF cone;
        cone << top + QPointF(-r * 0.45, r * 0.1) << top + QPointF(r * 0.1, -r * 0.9)
             << top + QPointF(r * 0.5, r * 0.1);
        p.setPen(outlinePen(1.2));
        p.setBrush(tint.isValid() ? tint : ink::purple);
        p.drawPolygon(cone);
        drawStar(p, top + QPointF(r * 0.1, -r * 0.9), r * 0.35, ink::gold);
    } else if (w == QLatin1String("grad") || w == QLatin1String("student")) {
        QPolygonF board;
        board << top + QPointF(-r * 0.8, -r * 0.1) << top + QPointF(0, -r * 0.45) << top + QPointF(r * 0.8, -r * 0.1)
              << top + QPointF(0, r * 0.2);
        p.setPen(outlinePen(1.2));
        // The band goes in before the board, which covers its upper part. Both stay dark: the tint
        // is not used for this hat.
        p.setBrush(ink::dark);
        p.drawRect(QRectF(top.x() - r * 0.4, top.y() - r * 0.1, r * 0.8, r * 0.35));
        p.drawPolygon(board);
        line(p, top + QPointF(r * 0.1, -r * 0.1), top + QPointF(r * 0.7, r * 0.35), 1.4, ink::gold);
    } else if (w == QLatin1String("hardhat") || w == QLatin1String("worker")) {
        p.setPen(outlinePen(1.2));
        p.setBrush(tint.isValid() ? tint : ink::gold);
        // The dome is a half ellipse whose flat side lies -0.45 + 0.55 = 0.1 radii below top. The
        // brim, from 0.05 to 0.23, is drawn over it and hides that edge.
        p.drawChord(QRectF(top.x() - r * 0.75, top.y() - r * 0.45, r * 1.5, r * 1.1), 0, 180 * 16);
        p.drawRoundedRect(QRectF(top.x() - r * 0.95, top.y() + r * 0.05, r * 1.9, r * 0.18), 2, 2);
    } else if (w == QLatin1String("boy")) {
        p.setPen(outlinePen(1.2));
        p.setBrush(tint.isValid() ? tint : ink::blue);
        p.drawChord(QRectF(top.x() - r * 0.78, top.y() - r * 0.35, r * 1.56, r * 0.9), 0, 180 * 16);
        p.drawRoundedRect(QRectF(top.x(), top.y() + r * 0.02, r * 1.1, r * 0.16), 2, 2);
    } else if (w == QLatin1String("spy")) {
        p.setPen(outlinePen(1.2));
        p.setBrush(QColor(0x5a, 0x4a, 0x3a));
        p.drawRoundedRect(QRectF(top.x() - r * 1.0, top.y() + r * 0.02, r * 2.0, r * 0.16), 2, 2);
        p.drawRoundedRect(QRectF(top.x() - r * 0.55, top.y() - r * 0.5, r * 1.1, r * 0.6), 4, 4);
    } else if (w == QLatin1String("headphones") || w == QLatin1String("headset")) {
        drawHeadphones(p, f.centre, f.radius, tint.isValid() ? tint : ink::dark);
        if (w == QLatin1String("headset"))
            line(p, f.centre + QPointF(-r * 1.0, r * 0.3), f.centre + QPointF(-r * 0.35, r * 0.65), 1.8, ink::dark);
    }
}

} // namespace

// name must have at least one word after the first, because removeFirst and takeFirst both need a
// list that is not empty. The first word is dropped whatever it says. For "dax-phone-2-sad" main
// is "phone", the variant becomes 1 and look.words holds "sad"; a blue phone then goes to the
// upper left and a sad face to the lower right.
void paintDaxPicture(QPainter &p, const QString &name)
{
    QStringList words = name.split(QLatin1Char('-'));
    words.removeFirst(); // "dax"
    // Two-word props.
    if (words.size() >= 2 && words[0] == QLatin1String("id") && words[1] == QLatin1String("card"))
        words.removeAt(1);
    Look look;
    const QString main = words.takeFirst();
    // Sorts the remaining words, trying colours first. With two colours the later one wins, and
    // likewise with "2" and "3". The main word does not pass through here, so in "dax-green" the
    // colour is no tint but the subject, and the picture shows a blue "G" badge.
    for (const QString &w : std::as_const(words)) {
        bool ok = false;
        const QColor colour = colourWord(w, &ok);
        if (ok)
            look.tint = colour;
        else if (w == QLatin1String("2"))
            look.variant = 1;
        else if (w == QLatin1String("3"))
            look.variant = 2;
        else
            look.words << w;
    }

    Face f;
    // Defaults from the variant come before applyWord so that an expression word can replace them:
    // "dax-mail-2" has open eyes, "dax-mail-2-sad" has sad ones.
    f.eyes = look.variant == 1 ? Eyes::Open : Eyes::Happy;
    f.mouth = look.variant == 2 ? Mouth::Grin : Mouth::Smile;
    if (look.has("pale") || main == QLatin1String("sick"))
        f.skin = QColor(0xf3, 0xe6, 0xa8);
    // Fixes the layout for the rest of the function. Leftover words do not count, so "dax-sad" is
    // one large face but "dax-phone-sad" is a phone with a small one.
    const bool faceOnly = isFaceWord(main) || main == QLatin1String("smile");
    // Expression words, wherever they stand.
    const auto applyWord = [&](const QString &w) {
        // A word sets the fields it cares about and leaves the others as they are. The main word
        // is applied first, then the leftovers in name order, so for the same field the later word
        // wins: "dax-devil-sad" keeps the red skin and takes the sad eyes and mouth. A word that
        // matches no branch changes nothing.
        if (w == QLatin1String("sad") || w == QLatin1String("no")) {
            f.eyes = Eyes::Sad;
            f.mouth = Mouth::Sad;
        } else if (w == QLatin1String("happy") || w == QLatin1String("ok") || w == QLatin1String("smile")) {
            f.eyes = Eyes::Happy;
            f.mouth = Mouth::Grin;
        } else if (w == QLatin1String("meh") || w == QLatin1String("unsure")) {
            f.eyes = Eyes::Side;
            f.look = QPointF(0.7, -0.2);
            f.mouth = Mouth::Wavy;
        } else if (w == QLatin1String("shades") || w == QLatin1String("cool") || w == QLatin1String("spy")) {
            f.eyes = Eyes::Shades;
            f.mouth = Mouth::Smirk;
        } else if (w == QLatin1String("shy")) {
            f.eyes = Eyes::Happy;
            f.blush = true;
            f.mouth = Mouth::Smile;
            // An assignment, not a sum; on a large face the variant is added later, which gives -2
            // for "dax-shy-2" and -18 for "dax-shy-3".
            f.tilt = -10;
        } else if (w == QLatin1String("devil")) {
            f.skin = QColor(0xe0, 0x4a, 0x3a);
            f.eyes = Eyes::Angry;
            f.mouth = Mouth::Evil;
        } else if (w == QLatin1String("angry")) {
            f.skin = QColor(0xff, 0x8a, 0x3c);
            f.eyes = Eyes::Angry;
            f.mouth = Mouth::Teeth;
        } else if (w == QLatin1String("sick")) {
            f.eyes = Eyes::Sleepy;
            f.mouth = Mouth::Wavy;
            f.skin = QColor(0xc6, 0xdc, 0x7a);
        } else if (w == QLatin1String("fever")) {
            f.eyes = Eyes::Sleepy;
            f.mouth = Mouth::O;
            f.mouthOpen = 0.4;
            f.skin = QColor(0xff, 0x9a, 0x6a);
        } else if (w == QLatin1String("bloodshot")) {
            f.eyes = Eyes::Wide;
            f.mouth = Mouth::Flat;
            f.skin = QColor(0xff, 0xc0, 0x4a);
        } else if (w == QLatin1String("tongue")) {
            f.eyes = Eyes::Wink;
            f.eyeOpen = 0;
            f.mouth = Mouth::Tongue;
        } else if (w == QLatin1String("frog")) {
            f.skin = QColor(0x8c, 0xd0, 0x4a);
            f.eyes = Eyes::Wide;
            f.mouth = Mouth::Smile;
        } else if (w == QLatin1String("sleep")) {
            f.eyes = Eyes::Closed;
            f.mouth = Mouth::O;
            f.mouthOpen = 0.3;
        } else if (w == QLatin1String("eating")) {
            f.eyes = Eyes::Happy;
            f.mouth = Mouth::Kiss;
            f.blush = true;
        } else if (w == QLatin1String("angel")) {
            f.eyes = Eyes::Happy;
            f.blush = true;
        } else if (w == QLatin1String("face")) {
            f.eyes = Eyes::Happy;
        }
    };
    applyWord(main);
    for (const QString &w : std::as_const(look.words))
        applyWord(w);
    // Comes after applyWord so that a colour word beats the skin of an expression:
    // "dax-devil-green" is green. "boy" is left out because its tint goes to the cap alone; other
    // hats that use a tint share it with the skin.
    if (look.tint && faceOnly && main != QLatin1String("boy"))
        f.skin = *look.tint;
    // Has to follow the assignment above, which it overrides. A tinted "sad" in its first variant
    // gets this one skin whatever the colour word was; with "-2" or "-3" the named colour stays.
    if (main == QLatin1String("sad") && look.variant == 0 && look.tint)
        f.skin = QColor(0xb9, 0xd8, 0x5a);

    if (faceOnly) {
        // The circle spans x 8 to 56 and y 11 to 59, so it sits low and leaves room above for hats
        // and for the halo, whose centre is at y = 9. The face is painted before these extras so
        // that they lie over it.
        f.centre = QPointF(32, 35);
        f.radius = 24;
        if (look.variant == 1)
            f.tilt += 8;
        if (look.variant == 2)
            f.tilt -= 8;
        drawFace(p, f);
        if (main == QLatin1String("devil"))
            drawHorns(p, f.centre, f.radius, QColor(0x7a, 0x18, 0x10));
        if (main == QLatin1String("angel"))
            drawHalo(p, f.centre + QPointF(0, -26), 30, 1);
        if (main == QLatin1String("bloodshot")) {
            p.setPen(featurePen(0.9, ink::red));
            for (int side : {-1, 1}) {
                // The eye centres come out at x 23.5 and 40.5, y 30. Two strokes per eye run in
                // from 4.5 on either side and stop 2 short, which leaves the middle free. The
                // offsets are plain numbers that belong to radius 24 and have to change with it.
                const QPointF e = f.centre + QPointF(side * 8.5, -5);
                p.drawLine(e + QPointF(-4.5, -1), e + QPointF(-2, 0));
                p.drawLine(e + QPointF(4.5, 1), e + QPointF(2, 0));
            }
        }
        // The small props of a large face are asked for by their own word, not by main: "sick" and
        // "fever" both get the "sick" thermometer, here at (43, 50). look goes along, so a colour
        // word reaches the parts of these props that use the tint.
        if (main == QLatin1String("sick") || main == QLatin1String("fever"))
            drawProp(p, QStringLiteral("sick"), f.centre + QPointF(11, 15), 18, look);
        if (main == QLatin1String("sleep"))
            drawProp(p, QStringLiteral("sleep"), QPointF(50, 14), 22, look);
        if (main == QLatin1String("eating"))
            drawProp(p, QStringLiteral("eat"), QPointF(48, 52), 18, look);
        if (main == QLatin1String("sick") && look.has("boy"))
            hat(p, QStringLiteral("boy"), f, QColor());
        if (main == QLatin1String("spy"))
            hat(p, QStringLiteral("spy"), f, QColor());
        hat(p, main, f, look.tint.value_or(QColor()));
        return;
    }

    // A prop with a face in front of it, bottom left; "-2" and "-3" move things about.
    const bool mirrored = look.variant == 1;
    // The two layouts mirror each other about x = 32: 42 and 22 for the prop, 21 and 43 for the
    // face. Unmirrored, the prop's square covers x 24 to 60 and y 4 to 40 and the face x 4 to 38
    // and y 26 to 60, so they overlap near the middle.
    const QPointF propCentre = mirrored ? QPointF(22, 22) : QPointF(42, 22);
    f.centre = mirrored ? QPointF(43, 43) : QPointF(21, 43);
    f.radius = 17;
    // Variant 2 keeps the places of variant 0. It differs by this tilt, which replaces the -10 of
    // "shy" rather than adding to it, and by the grin set earlier unless a word changed the mouth.
    if (look.variant == 2)
        f.tilt = -8;
    if (!drawProp(p, main, propCentre, 36, look)) {
        // Nothing to draw for the word: the face carries its first letter on a badge.
        drawBadgeText(p, propCentre, 24, main.left(1).toUpper(), look.tint.value_or(ink::blue));
    }
    // Painted after the prop so that the face covers the corner where they overlap. The small
    // badges below come later still and lie on top of both.
    drawFace(p, f);
    // A star-... or home-... name also shows its second thing as a small badge.
    for (const QString &w : std::as_const(look.words)) {
        // Such a word may already have changed the face in applyWord: "dax-mail-no" gets a sad
        // face and also a small "blocked" sign at (54, 34). Passing Look{} instead of look keeps a
        // tint meant for the main prop out of the badge. The loop goes on after a match, so "star"
        // and "clock" in one name both appear, one above and one below the prop's centre.
        if (w == QLatin1String("star"))
            drawStar(p, propCentre + QPointF(14, -12), 14, ink::gold);
        else if (w == QLatin1String("clock"))
            drawProp(p, QStringLiteral("away"), propCentre + QPointF(14, 12), 18, Look{});
        else if (w == QLatin1String("burger"))
            drawProp(p, QStringLiteral("burger"), propCentre + QPointF(12, 12), 18, Look{});
        else if (w == QLatin1String("user"))
            drawProp(p, QStringLiteral("user"), propCentre + QPointF(12, 10), 18, Look{});
        else if (w == QLatin1String("no"))
            drawProp(p, QStringLiteral("blocked"), propCentre + QPointF(12, 12), 16, Look{});
        else if (w == QLatin1String("ok"))
            drawProp(p, QStringLiteral("check"), propCentre + QPointF(12, 12), 16, Look{});
        else if (w == QLatin1String("face") || w == QLatin1String("boy") || w == QLatin1String("cal"))
            continue;
    }
}

} // namespace smiley_art
