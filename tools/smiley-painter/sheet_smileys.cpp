// The 49 animated smileys: each a face with a motion or a prop that fits its name, painted at
// one moment of its loop (phase 0..1).
#include "smiley_art.h"

#include <QPainterPath>

#include <cmath>

namespace smiley_art {

namespace {

// Turns a name and a loop phase into one frame of an animated smiley. The name picks a branch,
// which adjusts a default Face, hands it to drawFace and adds props around it. Motion comes from
// two periodic helpers, a signed wave and a 0 to 1 pulse, or straight from the phase for things
// that drift and start over. Nothing is remembered between calls, so frames can be painted in any
// order. What is drawn later covers what came before, so the order of calls within a branch
// matters.
constexpr qreal kTau = 6.28318530717958647692;

// Swings between -1 and 1, starting at 0. Cycles should be a whole number, or the motion jumps
// where the loop wraps.
qreal wave(qreal t, qreal cycles = 1)
{
    return std::sin(kTau * t * cycles);
}

// 0 -> 1 -> 0 over the loop, eased.
qreal pulse(qreal t)
{
    return 0.5 - 0.5 * std::cos(kTau * t);
}

} // namespace

// Names are matched exactly. Branches leave their pen, brush and font set on the painter, so the
// caller has to save and restore it around each frame.
void paintSheetSmiley(QPainter &p, const QString &name, qreal t)
{
    // Starts from the defaults, so a branch sets only what differs from the plain face.
    Face f;
    // Kept apart because branches overwrite f.centre; offsets from home stay relative to the
    // default position.
    const QPointF home = f.centre;
    const qreal bob = wave(t);
    if (name == QLatin1String("angel")) {
        f.centre = home + QPointF(0, 3 + bob * 1.5);
        f.eyes = Eyes::Happy;
        f.blush = true;
        f.radius = 22;
        drawFace(p, f);
        // The halo follows the face at a third of its travel: the face moves by 1.5 * bob, and the
        // extra -bob leaves 0.5 * bob, so the gap between them breathes.
        drawHalo(p, f.centre + QPointF(0, -27 - bob), 30, pulse(t));
    } else if (name == QLatin1String("smile")) {
        f.centre = home + QPointF(0, bob * 1.5);
        // A short blink. With eight frames only phase 0.875 falls inside the window, so the eyes
        // close for a single frame.
        f.eyeOpen = (t > 0.8 && t < 0.95) ? 0.1 : 1;
        drawFace(p, f);
    } else if (name == QLatin1String("sad")) {
        f.eyes = Eyes::Sad;
        f.mouth = Mouth::Sad;
        f.skin = QColor(0xf7, 0xcf, 0x4a);
        f.look = QPointF(0, 0.6);
        f.centre = home + QPointF(0, 1 + pulse(t));
        drawFace(p, f);
        // The tear uses the raw phase, so it slides down steadily and starts again at the eye when
        // the loop wraps.
        drawTear(p, f.centre + QPointF(-9, 2 + t * 16), 5);
    } else if (name == QLatin1String("wink")) {
        f.eyes = Eyes::Wink;
        // The threshold makes the smooth pulse a two-state eye, shut around the middle of the
        // loop, while the tilt still eases.
        f.eyeOpen = pulse(t) > 0.5 ? 0 : 1;
        f.mouth = Mouth::Smirk;
        f.tilt = -6 * pulse(t);
        drawFace(p, f);
    } else if (name == QLatin1String("tongue")) {
        f.mouth = Mouth::Tongue;
        f.mouthOpen = pulse(t);
        f.eyes = Eyes::Happy;
        f.tilt = 5 * bob;
        drawFace(p, f);
    } else if (name == QLatin1String("chewgum")) {
        f.mouth = Mouth::Kiss;
        f.look = QPointF(0.5, 0);
        drawFace(p, f);
        // The bubble swells until phase 0.85 and then pops. At phase 0.75 grow is about 0.88 and
        // the size about 11.8; at 0.875 grow is 0 and no bubble is drawn.
        const qreal grow = t < 0.85 ? t / 0.85 : 0;
        if (grow > 0)
            drawBubble(p, f.centre + QPointF(4, 14), 3 + grow * 10, ink::pink);
    } else if (name == QLatin1String("biggrin")) {
        f.eyes = Eyes::Happy;
        f.mouth = Mouth::Grin;
        // The absolute value gives two hops per loop, both upwards, since y grows downwards and
        // the offset is never positive.
        f.centre = home + QPointF(0, -std::abs(bob) * 3);
        drawFace(p, f);
    } else if (name == QLatin1String("blush")) {
        f.blush = true;
        f.blushStrength = 0.45 + 0.55 * pulse(t);
        f.look = QPointF(0.5, 0.7);
        f.mouth = Mouth::Smile;
        f.eyes = Eyes::Happy;
        f.tilt = -8;
        drawFace(p, f);
    } else if (name == QLatin1String("shok")) {
        f.eyes = Eyes::Wide;
        f.mouth = Mouth::O;
        f.mouthOpen = 0.6 + 0.4 * pulse(t);
        f.brows = 3;
        f.centre = home + QPointF(wave(t, 4) * 1.5, 0);
        drawFace(p, f);
    } else if (name == QLatin1String("kiss2")) {
        f.mouth = Mouth::Kiss;
        f.eyes = Eyes::Closed;
        f.blush = true;
        drawFace(p, f);
        drawHeart(p, QPointF(48 + t * 6, 22 - t * 16), 7 + 4 * t);
    } else if (name == QLatin1String("cray")) {
        f.eyes = Eyes::Closed;
        f.mouth = Mouth::Laugh;
        f.mouthOpen = 0.5 + 0.3 * pulse(t);
        f.sadBrows = true;
        f.centre = home + QPointF(0, wave(t, 2) * 1);
        drawFace(p, f);
        for (int side : {-1, 1}) {
            // The right tear runs half a loop behind the left, so one is falling while the other
            // starts. The fmod wraps it: phase 0.75 becomes 1.25 and then 0.25.
            const qreal drop = std::fmod(t + (side > 0 ? 0.5 : 0), 1.0);
            drawTear(p, f.centre + QPointF(side * (12 + drop * 8), -2 + drop * 18), 5);
        }
    } else if (name == QLatin1String("secret")) {
        f.mouth = Mouth::Flat;
        f.eyes = Eyes::Side;
        // Only the sign of the wave is used, so the glance flicks from side to side instead of
        // sliding.
        f.look = QPointF(wave(t) > 0 ? 0.9 : -0.9, 0);
        drawFace(p, f);
        p.setPen(outlinePen(1.2));
        p.setBrush(ink::skinHand);
        // The finger and fist come after the face so that they lie over it.
        p.drawRoundedRect(QRectF(30, 36, 4.5, 14), 2.2, 2.2);
        p.drawRoundedRect(QRectF(26, 46, 12, 10), 4, 4);
    } else if (name == QLatin1String("aggressive")) {
        f.eyes = Eyes::Angry;
        f.mouth = Mouth::Teeth;
        // For darker(), 100 means unchanged and larger values divide the brightness, so the skin
        // throbs between its base colour and 112, slightly darker.
        f.skin = QColor(0xff, 0x8a, 0x3c).darker(100 + int(12 * pulse(t)));
        f.centre = home + QPointF(wave(t, 4) * 2, 0);
        drawFace(p, f);
    } else if (name == QLatin1String("fool")) {
        f.eyes = Eyes::Crazy;
        // The look direction walks once round the unit circle per loop, which makes the eyes roll.
        f.look = QPointF(std::cos(kTau * t), std::sin(kTau * t));
        f.mouth = Mouth::Tongue;
        f.tilt = 10 * bob;
        drawFace(p, f);
    } else if (name == QLatin1String("beee")) {
        f.eyes = Eyes::Closed;
        f.mouth = Mouth::Tongue;
        f.mouthOpen = 0.6 + 0.4 * std::abs(wave(t, 2));
        f.tilt = 8 * wave(t, 2);
        drawFace(p, f);
    } else if (name == QLatin1String("mosking")) {
        f.eyes = Eyes::Side;
        f.look = QPointF(0.8, -0.2);
        f.mouth = Mouth::Smirk;
        f.brows = 2 + 2 * pulse(t);
        drawFace(p, f);
        drawHand(p, QPointF(53, 46), 11, -30 + 20 * bob);
    } else if (name == QLatin1String("diablo")) {
        f.skin = QColor(0xe0, 0x4a, 0x3a);
        f.eyes = Eyes::Angry;
        f.mouth = Mouth::Evil;
        f.centre = home + QPointF(0, 3);
        f.radius = 23;
        // Painted before the face, so the face covers the parts of the horns that overlap it.
        drawHorns(p, f.centre, f.radius, QColor(0x7a, 0x18, 0x10));
        drawFace(p, f);
        drawSparkle(p, QPointF(52, 14), 5 + 4 * pulse(t), ink::orange);
    } else if (name == QLatin1String("music2")) {
        f.eyes = Eyes::Closed;
        f.mouth = Mouth::Smile;
        f.tilt = 8 * bob;
        drawFace(p, f);
        drawHeadphones(p, f.centre, f.radius, ink::purple);
        drawNote(p, QPointF(52 + 3 * bob, 16 - 6 * t), 11, ink::purple);
        // Half a loop out of step with the other note, so the two don't jump back down at the same
        // moment.
        drawNote(p, QPointF(10, 20 - 6 * std::fmod(t + 0.5, 1.0)), 9, ink::blue);
    } else if (name == QLatin1String("air-kiss")) {
        f.mouth = Mouth::Kiss;
        f.eyes = Eyes::Wink;
        f.eyeOpen = 0;
        f.centre = home + QPointF(-4, 0);
        drawFace(p, f);
        // The heart flies up and outwards while growing: from (44, 38) at size 5 to (58, 17) at
        // about 9.4 in the last of eight frames.
        drawHeart(p, QPointF(44 + t * 16, 38 - t * 24), 5 + 5 * t);
    } else if (name == QLatin1String("bad")) {
        f.skin = QColor(0xb9, 0xd8, 0x5a);
        f.eyes = Eyes::Sleepy;
        f.mouth = Mouth::Wavy;
        f.tilt = 6 * bob;
        drawFace(p, f);
        drawTear(p, f.centre + QPointF(16, -14 + 2 * pulse(t)), 5);
    } else if (name == QLatin1String("boredom")) {
        f.eyes = Eyes::Sleepy;
        // The yawn shows only near the top of the pulse. Of eight frames, 3 to 5 pass with 0.85, 1
        // and 0.85; the others keep the flat mouth.
        f.mouth = pulse(t) > 0.6 ? Mouth::Yawn : Mouth::Flat;
        f.mouthOpen = pulse(t);
        f.tilt = -6;
        drawFace(p, f);
        QFont font = p.font();
        font.setBold(true);
        // Pixel sizes are whole numbers, so the letter grows in steps of 9, 10 and 11 as it floats
        // away.
        font.setPixelSize(9 + int(3 * t));
        p.setFont(font);
        p.setPen(ink::blue);
        p.drawText(QPointF(46 + 4 * t, 16 - 6 * t), QStringLiteral("z"));
    } else if (name == QLatin1String("stop")) {
        f.eyes = Eyes::Angry;
        f.mouth = Mouth::Flat;
        f.centre = home + QPointF(-6, 2);
        f.radius = 21;
        drawFace(p, f);
        p.save();
        // Moves the origin to the middle of the sign, so that octagon and lettering rock together
        // around it.
        p.translate(50, 30);
        p.rotate(8 * bob);
        QPolygonF oct;
        for (int i = 0; i < 8; ++i) {
            // Starting at 22.5 degrees, half of the 45 degree step, puts flat edges at the top,
            // bottom and sides instead of corners.
            const qreal a = kTau / 16 + i * kTau / 8;
            oct << QPointF(std::cos(a) * 12, std::sin(a) * 12);
        }
        p.setPen(featurePen(1.5, ink::white));
        p.setBrush(ink::red);
        p.drawPolygon(oct);
        QFont font = p.font();
        font.setBold(true);
        font.setPixelSize(7);
        p.setFont(font);
        p.drawText(QRectF(-12, -12, 24, 24), Qt::AlignCenter, QStringLiteral("STOP"));
        p.restore();
    } else if (name == QLatin1String("kiss3")) {
        f.mouth = Mouth::Kiss;
        f.eyes = Eyes::Closed;
        f.blush = true;
        f.blushStrength = pulse(t);
        f.tilt = 6;
        drawFace(p, f);
        drawHeart(p, QPointF(50, 14), 9 + 4 * pulse(t));
    } else if (name == QLatin1String("give-rose")) {
        f.eyes = Eyes::Happy;
        f.blush = true;
        f.centre = home + QPointF(-5, 0);
        drawFace(p, f);
        p.save();
        p.translate(48, 38);
        p.rotate(12 * bob);
        drawRose(p, QPointF(0, -4), 20);
        p.restore();
        // Drawn after the restore, so the hand stays still while the rose sways, and it lies over
        // the stem.
        drawHand(p, QPointF(47, 45), 11, 0, true);
    } else if (name == QLatin1String("good")) {
        f.eyes = Eyes::Happy;
        f.mouth = Mouth::Grin;
        f.centre = home + QPointF(-5, 0);
        drawFace(p, f);
        drawHand(p, QPointF(50, 44 - 4 * pulse(t)), 14, 0, true);
    } else if (name == QLatin1String("drinks")) {
        f.eyes = Eyes::Happy;
        f.mouth = Mouth::Grin;
        f.blush = true;
        f.radius = 20;
        f.centre = QPointF(32, 28);
        drawFace(p, f);
        const qreal clink = pulse(t);
        // Both glasses move inwards by 6. At the peak they sit at x 24 and 40, which is 16 apart,
        // the same as their size.
        drawGlass(p, QPointF(18 + 6 * clink, 52), 16, QColor(0xf0, 0xc0, 0x30));
        drawGlass(p, QPointF(46 - 6 * clink, 52), 16, QColor(0xc0, 0x30, 0x50));
        // Sparks only around the touch; of eight frames, 3 to 5 exceed 0.8.
        if (clink > 0.8)
            drawSparkle(p, QPointF(32, 40), 8);
    } else if (name == QLatin1String("heart")) {
        f.eyes = Eyes::Hearts;
        f.mouth = Mouth::Smile;
        f.blush = true;
        drawFace(p, f);
        drawHeart(p, QPointF(50, 48), 12 + 4 * pulse(t));
    } else if (name == QLatin1String("bomb")) {
        f.eyes = Eyes::Wide;
        f.look = QPointF(0.8, 0.4);
        f.mouth = Mouth::O;
        f.mouthOpen = 0.5;
        f.centre = home + QPointF(-8, 0);
        f.radius = 21;
        drawFace(p, f);
        // Three pulses per loop. The fraction of t * 3 restarts each one: phase 0.5 gives 1.5,
        // fraction 0.5, and so a full pulse.
        drawBomb(p, QPointF(49, 46), 16, pulse(t * 3 - std::floor(t * 3)));
    } else if (name == QLatin1String("help")) {
        f.eyes = Eyes::Sad;
        f.mouth = Mouth::O;
        f.mouthOpen = 0.5;
        f.centre = QPointF(32, 40);
        f.radius = 21;
        drawFace(p, f);
        const QRectF sign(12, 3 + 2 * bob, 40, 14);
        p.setPen(featurePen(2, ink::brown));
        // The post hangs from the sign's own rectangle, so it moves with the bobbing board.
        p.drawLine(QPointF(32, sign.bottom()), QPointF(32, sign.bottom() + 5));
        drawSign(p, sign, QStringLiteral("HELP"), ink::paper, ink::red);
    } else if (name == QLatin1String("new-russian")) {
        f.eyes = Eyes::Shades;
        f.mouth = Mouth::Smirk;
        f.tilt = -6 + 4 * bob;
        drawFace(p, f);
        p.setPen(featurePen(2.2, ink::gold));
        p.setBrush(Qt::NoBrush);
        // Qt measures arcs in sixteenths of a degree, counter-clockwise from three o'clock. From
        // 200 over 140 degrees to 340 is the lower curve of the ellipse, so the chain sags.
        p.drawArc(QRectF(18, 44, 28, 16), 200 * 16, 140 * 16);
        drawSparkle(p, QPointF(46 + 4 * t, 54), 6 * pulse(t) + 2);
    } else if (name == QLatin1String("wacko2")) {
        f.eyes = Eyes::Dizzy;
        f.mouth = Mouth::Wavy;
        f.tilt = 14 * bob;
        drawFace(p, f);
        for (int i = 0; i < 3; ++i) {
            // Three stars a third of a turn apart circle a flat ellipse, 18 wide and 4 high in
            // radius, above the head. Each of eight frames advances them by 45 degrees.
            const qreal a = kTau * (t + i / 3.0);
            drawStar(p, QPointF(32 + std::cos(a) * 18, 8 + std::sin(a) * 4), 7, ink::gold);
        }
    } else if (name == QLatin1String("ok")) {
        f.eyes = Eyes::Wink;
        f.eyeOpen = 0;
        f.mouth = Mouth::Smile;
        f.centre = home + QPointF(-6, 0);
        drawFace(p, f);
        drawBadgeText(p, QPointF(50, 46 - 3 * pulse(t)), 18, QStringLiteral("OK"), ink::green);
    } else if (name == QLatin1String("mamba")) {
        f.eyes = Eyes::Happy;
        f.mouth = Mouth::Grin;
        f.centre = home + QPointF(6 * bob, -std::abs(bob) * 2);
        f.radius = 21;
        f.tilt = -10 * bob;
        drawFace(p, f);
        // The hands are placed relative to the moving face and take bob with opposite signs, so
        // one rises as the other sinks.
        drawHand(p, f.centre + QPointF(-22, -10 + 8 * bob), 10, -20);
        drawHand(p, f.centre + QPointF(22, -10 - 8 * bob), 10, 20);
    } else if (name == QLatin1String("sorry")) {
        f.eyes = Eyes::Sad;
        f.look = QPointF(0, 0.8);
        f.mouth = Mouth::Flat;
        f.blush = true;
        f.centre = home + QPointF(0, 2 + 2 * pulse(t));
        f.tilt = -4 * pulse(t);
        drawFace(p, f);
        drawHand(p, QPointF(26, 54), 9, -15);
        drawHand(p, QPointF(38, 54), 9, 15);
    } else if (name == QLatin1String("clapping")) {
        f.eyes = Eyes::Happy;
        f.mouth = Mouth::Grin;
        f.centre = QPointF(32, 28);
        f.radius = 22;
        drawFace(p, f);
        // The gap runs from 2 to 10, and the absolute value of two cycles closes it four times per
        // loop. With eight frames the hands alternate between touching and fully apart, and the
        // spark below appears on the touching frames.
        const qreal gap = 2 + 8 * std::abs(wave(t, 2));
        drawHand(p, QPointF(32 - gap, 52), 12, 70);
        drawHand(p, QPointF(32 + gap, 52), 12, -70);
        if (gap < 4)
            drawSparkle(p, QPointF(32, 42), 7);
    } else if (name == QLatin1String("rofl")) {
        f.eyes = Eyes::Closed;
        f.mouth = Mouth::Laugh;
        // One full turn per loop, 45 degrees per frame. The last frame is at 315, so the wrap to 0
        // continues the roll evenly.
        f.tilt = 360 * t;
        f.centre = QPointF(32 + 4 * wave(t), 34);
        drawFace(p, f);
    } else if (name == QLatin1String("pardon")) {
        f.eyes = Eyes::Open;
        f.brows = 3;
        f.mouth = Mouth::Flat;
        f.centre = QPointF(32, 30);
        f.radius = 21;
        drawFace(p, f);
        const qreal lift = 4 * pulse(t);
        drawHand(p, QPointF(8, 48 - lift), 11, -30);
        drawHand(p, QPointF(56, 48 - lift), 11, 30);
    } else if (name == QLatin1String("nea")) {
        f.eyes = Eyes::Closed;
        f.mouth = Mouth::Flat;
        f.brows = -1;
        // Sideways shift and tilt share one wave, so the head leans into each of its two shakes.
        f.centre = home + QPointF(5 * wave(t, 2), 0);
        f.tilt = 8 * wave(t, 2);
        drawFace(p, f);
    } else if (name == QLatin1String("crazy")) {
        f.eyes = Eyes::Crazy;
        f.look = QPointF(wave(t, 2), 0);
        f.mouth = Mouth::Grin;
        f.tilt = 12 * wave(t, 2);
        f.skin = QColor(0xff, 0xc4, 0x3a);
        drawFace(p, f);
    } else if (name == QLatin1String("unknw")) {
        f.eyes = Eyes::Up;
        f.look = QPointF(0.4, -0.8);
        f.mouth = Mouth::Smirk;
        f.centre = QPointF(30, 34);
        f.radius = 21;
        drawFace(p, f);
        drawQuestion(p, QPointF(52, 14 - 3 * bob), 16);
        drawHand(p, QPointF(8, 50 - 3 * pulse(t)), 10, -30);
        drawHand(p, QPointF(52, 52 - 3 * pulse(t)), 10, 30);
    } else if (name == QLatin1String("dance4")) {
        f.eyes = Eyes::Happy;
        f.mouth = Mouth::Grin;
        f.centre = QPointF(32 + 4 * bob, 36 - 6 * std::abs(bob));
        f.radius = 21;
        f.tilt = 12 * bob;
        drawFace(p, f);
        drawNote(p, QPointF(10, 14 - 5 * pulse(t)), 10, ink::purple);
        // Half a loop later the pulse is 1 minus its current value, so this note is up when the
        // other is down.
        drawNote(p, QPointF(54, 12 - 5 * pulse(std::fmod(t + 0.5, 1.0))), 10, ink::blue);
    } else if (name == QLatin1String("yippee")) {
        f.eyes = Eyes::Happy;
        f.mouth = Mouth::Laugh;
        const qreal jump = std::abs(wave(t));
        f.centre = QPointF(32, 38 - 8 * jump);
        f.radius = 20;
        drawFace(p, f);
        // Hands are tied to the face centre and rise with it; the angles also open from 25 to 45
        // degrees at the top of each jump.
        drawHand(p, f.centre + QPointF(-22, -18), 10, -25 - 20 * jump);
        drawHand(p, f.centre + QPointF(22, -18), 10, 25 + 20 * jump);
    } else if (name == QLatin1String("preved")) {
        f.eyes = Eyes::Wide;
        f.mouth = Mouth::Laugh;
        f.brows = 3;
        f.centre = QPointF(32, 38);
        f.radius = 21;
        drawFace(p, f);
        const qreal lift = 5 * pulse(t);
        drawHand(p, QPointF(9, 18 - lift), 12, -20);
        drawHand(p, QPointF(55, 18 - lift), 12, 20);
    } else if (name == QLatin1String("bye")) {
        f.eyes = Eyes::Happy;
        f.mouth = Mouth::Smile;
        f.centre = home + QPointF(-5, 0);
        drawFace(p, f);
        drawHand(p, QPointF(52, 22), 14, 25 * bob);
    } else if (name == QLatin1String("yes3")) {
        f.eyes = Eyes::Happy;
        f.mouth = Mouth::Grin;
        f.centre = home + QPointF(0, 4 * wave(t, 2));
        f.tilt = 0;
        drawFace(p, f);
    } else if (name == QLatin1String("acute")) {
        f.eyes = Eyes::Side;
        f.look = QPointF(0.6, -0.3);
        f.mouth = Mouth::Smirk;
        f.brows = 2;
        drawFace(p, f);
        drawSparkle(p, QPointF(52, 12), 6 + 6 * pulse(t), ink::gold);
    } else if (name == QLatin1String("dash1")) {
        // Cutting off the negative half makes the head strike in the first half of the loop and
        // rest in the second. Of eight frames only phase 0.25 passes 0.8, so dizzy eyes and stars
        // last one frame.
        const qreal hit = std::max(0.0, wave(t));
        f.eyes = hit > 0.8 ? Eyes::Dizzy : Eyes::Closed;
        f.mouth = Mouth::Teeth;
        // At full hit the centre is at x 36, and with radius 21 the face reaches 57, just short of
        // the wall at 58.
        f.centre = QPointF(26 + 10 * hit, 34);
        f.radius = 21;
        f.tilt = 12 * hit;
        // The wall goes down before the face, so the head stays in front of it.
        p.setPen(outlinePen(1.2));
        p.setBrush(QColor(0xc8, 0x6a, 0x3a));
        p.drawRect(QRectF(58, 0, 6, 64));
        p.setPen(featurePen(1, QColor(0x8a, 0x40, 0x20)));
        for (int y = 8; y < 64; y += 10)
            p.drawLine(QPointF(58, y), QPointF(64, y));
        drawFace(p, f);
        if (hit > 0.8) {
            drawStar(p, QPointF(54, 14), 8, ink::gold);
            drawStar(p, QPointF(48, 8), 6, ink::gold);
        }
    } else if (name == QLatin1String("mail1")) {
        f.eyes = Eyes::Happy;
        f.mouth = Mouth::Smile;
        f.centre = QPointF(26, 32);
        f.radius = 21;
        drawFace(p, f);
        const QRectF env(36, 34 - 4 * pulse(t), 24, 17);
        drawEnvelope(p, env);
        // Placed from the envelope's centre, so the heart moves with it as a seal.
        drawHeart(p, env.center() + QPointF(0, 2), 7);
    } else if (name == QLatin1String("scratch-head")) {
        f.eyes = Eyes::Up;
        f.look = QPointF(-0.5, -0.7);
        f.mouth = Mouth::Wavy;
        f.sadBrows = true;
        f.centre = QPointF(30, 36);
        f.radius = 22;
        drawFace(p, f);
        drawHand(p, QPointF(46 + 3 * wave(t, 2), 12 + 2 * wave(t, 4)), 12, 30);
    } else {
        // A name without a branch still gets a picture: the default face, the same in every frame.
        drawFace(p, f);
    }
}

} // namespace smiley_art
