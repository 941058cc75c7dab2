#pragma once
// The drawing kit of the smiley pictures: one face and its features, and the small props the
// smileys hold, all in a 64 x 64 unit box (the painter is scaled to the picture's size).
//
// The pictures are the project's own art: a warm round face with a soft top light and a dark
// rim, simple features, and flat props with a thin dark outline.

#include <QColor>
#include <QPainter>
#include <QPointF>
#include <QString>

namespace smiley_art {

inline constexpr qreal kBox = 64;

enum class Eyes { Open, Happy, Wink, Wide, Closed, Angry, Sad, Dizzy, Side, Sleepy, Crazy, Hearts, Shades, Up };
enum class Mouth { Smile, Grin, Laugh, Sad, O, Flat, Tongue, Kiss, Wavy, Smirk, Teeth, Yawn, Evil };

struct Face {
    QPointF centre{32, 34};
    qreal radius = 24;
    QColor skin{0xff, 0xd2, 0x3c};
    Eyes eyes = Eyes::Open;
    Mouth mouth = Mouth::Smile;
    // Eye and mouth animation: 0 shut/closed .. 1 fully open.
    qreal mouthOpen = 1;
    qreal eyeOpen = 1;
    // Where the pupils look, -1..1 in each direction.
    QPointF look{0, 0};
    bool blush = false;
    qreal blushStrength = 1;
    // Brows: 0 none, >0 raised, <0 frowning (angry).
    qreal brows = 0;
    bool sadBrows = false;
    // Degrees, clockwise.
    qreal tilt = 0;
};

// Colours of the art (the pictures' own, not the interface palette).
namespace ink {
inline const QColor outline{0x4a, 0x2c, 0x0a};
inline const QColor feature{0x3a, 0x22, 0x10};
inline const QColor white{0xff, 0xff, 0xff};
inline const QColor red{0xe5, 0x39, 0x35};
inline const QColor pink{0xff, 0x7a, 0xa8};
inline const QColor tongue{0xf0, 0x6a, 0x7a};
inline const QColor blue{0x3d, 0x8b, 0xf2};
inline const QColor tear{0x6c, 0xc4, 0xff};
inline const QColor green{0x5c, 0xb8, 0x3c};
inline const QColor leaf{0x3f, 0x9a, 0x3a};
inline const QColor brown{0x8d, 0x5a, 0x2b};
inline const QColor grey{0x9a, 0xa3, 0xad};
inline const QColor dark{0x33, 0x38, 0x40};
inline const QColor gold{0xf2, 0xb8, 0x1b};
inline const QColor orange{0xf5, 0x8a, 0x1f};
inline const QColor purple{0x8e, 0x5c, 0xd8};
inline const QColor paper{0xfa, 0xf7, 0xee};
inline const QColor skinHand{0xff, 0xc8, 0x30};
} // namespace ink

// The face with its features, turned by face.tilt around its centre.
void drawFace(QPainter &p, const Face &face);
// Just the round head (for faces whose features are drawn by hand).
void drawHead(QPainter &p, QPointF centre, qreal radius, const QColor &skin);

// Props, each around a centre point with a size in units.
void drawHand(QPainter &p, QPointF c, qreal size, qreal angle = 0, bool thumbUp = false);
void drawHeart(QPainter &p, QPointF c, qreal size, const QColor &colour = ink::red);
void drawStar(QPainter &p, QPointF c, qreal size, const QColor &colour = ink::gold, int points = 5);
void drawNote(QPainter &p, QPointF c, qreal size, const QColor &colour = ink::dark);
void drawTear(QPainter &p, QPointF c, qreal size);
void drawSign(QPainter &p, const QRectF &r, const QString &text, const QColor &fill, const QColor &textColour);
void drawBadgeText(QPainter &p, QPointF c, qreal size, const QString &text, const QColor &fill,
                   const QColor &textColour = ink::white);
void drawEnvelope(QPainter &p, const QRectF &r, bool open = false);
void drawRose(QPainter &p, QPointF c, qreal size);
void drawFlower(QPainter &p, QPointF c, qreal size, const QColor &petals);
void drawClover(QPainter &p, QPointF c, qreal size, const QColor &colour = ink::green);
void drawGlass(QPainter &p, QPointF c, qreal size, const QColor &drink);
void drawBomb(QPainter &p, QPointF c, qreal size, qreal spark);
void drawHalo(QPainter &p, QPointF c, qreal width, qreal glow);
void drawHorns(QPainter &p, QPointF centre, qreal radius, const QColor &colour);
void drawShades(QPainter &p, QPointF centre, qreal radius);
void drawHeadphones(QPainter &p, QPointF centre, qreal radius, const QColor &colour);
void drawBubble(QPainter &p, QPointF c, qreal r, const QColor &colour);
void drawQuestion(QPainter &p, QPointF c, qreal size, const QColor &colour = ink::blue);
void drawSparkle(QPainter &p, QPointF c, qreal size, const QColor &colour = ink::gold);

// A stroke in the feature colour of width `w`, round caps.
QPen featurePen(qreal w, const QColor &colour = ink::feature);
QPen outlinePen(qreal w = 1.6);

} // namespace smiley_art
