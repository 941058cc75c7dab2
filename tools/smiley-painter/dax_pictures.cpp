// The 200 still smileys of the second set: a face and the prop its name asks for, read from the
// name's words ("dax-phone-sad": a phone and a sad face; "-green", "-pink" and the like recolour,
// "-2" and "-3" are the same idea drawn another way).
#include "dax_props.h"
#include "smiley_art.h"

#include <QPainterPath>
#include <QStringList>

#include <cmath>

namespace smiley_art {

namespace {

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

// Words that are about the face rather than a prop.
bool isFaceWord(const QString &w)
{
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
        p.setBrush(ink::dark);
        p.drawRect(QRectF(top.x() - r * 0.4, top.y() - r * 0.1, r * 0.8, r * 0.35));
        p.drawPolygon(board);
        p.setPen(featurePen(1.4, ink::gold));
        p.drawLine(top + QPointF(r * 0.1, -r * 0.1), top + QPointF(r * 0.7, r * 0.35));
    } else if (w == QLatin1String("hardhat") || w == QLatin1String("worker")) {
        p.setPen(outlinePen(1.2));
        p.setBrush(tint.isValid() ? tint : ink::gold);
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
        if (w == QLatin1String("headset")) {
            p.setPen(featurePen(1.8, ink::dark));
            p.drawLine(f.centre + QPointF(-r * 1.0, r * 0.3), f.centre + QPointF(-r * 0.35, r * 0.65));
        }
    }
}

} // namespace

void paintDaxPicture(QPainter &p, const QString &name)
{
    QStringList words = name.split(QLatin1Char('-'));
    words.removeFirst(); // "dax"
    // Two-word props.
    if (words.size() >= 2 && words[0] == QLatin1String("id") && words[1] == QLatin1String("card"))
        words.removeAt(1);
    Look look;
    const QString main = words.takeFirst();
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
    f.eyes = look.variant == 1 ? Eyes::Open : Eyes::Happy;
    f.mouth = look.variant == 2 ? Mouth::Grin : Mouth::Smile;
    if (look.has("pale") || main == QLatin1String("sick"))
        f.skin = QColor(0xf3, 0xe6, 0xa8);
    const bool faceOnly = isFaceWord(main) || main == QLatin1String("smile");
    // Expression words, wherever they stand.
    const auto applyWord = [&](const QString &w) {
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
    if (look.tint && faceOnly && main != QLatin1String("boy"))
        f.skin = *look.tint;
    if (main == QLatin1String("sad") && look.variant == 0 && look.tint)
        f.skin = QColor(0xb9, 0xd8, 0x5a);

    if (faceOnly) {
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
                const QPointF e = f.centre + QPointF(side * 8.5, -5);
                p.drawLine(e + QPointF(-4.5, -1), e + QPointF(-2, 0));
                p.drawLine(e + QPointF(4.5, 1), e + QPointF(2, 0));
            }
        }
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
    const QPointF propCentre = mirrored ? QPointF(23, 23) : QPointF(41, 23);
    f.centre = mirrored ? QPointF(45, 45) : QPointF(19, 45);
    f.radius = 16.5;
    if (look.variant == 2)
        f.tilt = -8;
    if (!drawProp(p, main, propCentre, 44, look)) {
        // Nothing to draw for the word: the face carries its first letter on a badge.
        drawBadgeText(p, propCentre, 28, main.left(1).toUpper(), look.tint.value_or(ink::blue));
    }
    drawFace(p, f);
    // A star-... or home-... name also shows its second thing as a small badge.
    for (const QString &w : std::as_const(look.words)) {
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
