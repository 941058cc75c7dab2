/*
 * Paints and lays out the widgets of a call. State comes in through setters, which store it and
 * schedule a repaint; clicks go out as signals, and the widgets do not flip their own toggles, so
 * a button looks pressed in only after its owner calls the setter again. The two rows decide size,
 * icon and text for buttons that know only how to paint what they were given. For motion, a
 * CallLoop holds the shared animation clock while it runs, its ticks call update(), and the orb's
 * painting reads the phase afresh each time.
 */
#include "varnel/ui/call/call_controls.h"

#include "varnel/ui/call/call_metrics.h"
#include "varnel/ui/call/call_texts.h"
#include "varnel/ui/call/call_view_state.h"
#include "varnel/ui/controls/kav_controls_paint.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/smileys/dax_smileys.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>

namespace varnel::ui {

namespace {

namespace T = call_texts;
using CM = KavCallControlMetrics;

// `from` moved toward `to` by t, channel by channel.
QColor mixed(const QColor &from, const QColor &to, qreal t)
{
    // A plain linear step per channel, alpha included: from 0.2 to 0.6 at t = 0.25 gives 0.3. With
    // t between 0 and 1 the result stays between the two inputs, as fromRgbF() needs.
    const auto channel = [t](qreal a, qreal b) { return a + (b - a) * t; };
    return QColor::fromRgbF(channel(from.redF(), to.redF()), channel(from.greenF(), to.greenF()),
                            channel(from.blueF(), to.blueF()), channel(from.alphaF(), to.alphaF()));
}

// The orb's glossy fill, shared by the card's avatar and the detail's avatar.
QRadialGradient orbGradient(const QRectF &box, const KavColors &c)
{
    // Centred at (-0.3, -0.4) of the box's half extents, radius 0.85 of the shorter half side.
    const QPointF centre(box.center().x() - 0.3 * box.width() / 2, box.center().y() - 0.4 * box.height() / 2);
    // For a box 100 wide and high the centre lies 15 left of and 20 above the middle, and the
    // radius is 42.5. What lies farther out keeps the last stop's colour, which makes the dark
    // lower right edge.
    QRadialGradient gradient(centre, 0.85 * qMin(box.width(), box.height()) / 2);
    gradient.setColorAt(0, KavColors::composite(KavColors::withOpacity(c.accent, 0.38), Qt::white));
    gradient.setColorAt(0.58, c.accent);
    gradient.setColorAt(1, c.accentDeep);
    return gradient;
}

} // namespace

// The shadow goes down first so that the disc covers its inner part. The corner radius of half the
// width makes the shadow round, which fits the ellipse only if the box is square.
void paintCallOrbDisc(QPainter &p, const QRectF &box, const QString &initials, qreal fontSize)
{
    const KavColors &c = kav();
    paintKavShadow(p, box, box.width() / 2, {KavColors::withOpacity(c.accent, 0.3), QPointF(0, 10), 26, 0});
    p.setPen(Qt::NoPen);
    p.setBrush(orbGradient(box, c));
    p.drawEllipse(box);
    p.setFont(KavType::sansStyle({.size = fontSize, .weight = KavWeight::bold, .height = 1}).font);
    p.setPen(Qt::white);
    p.drawText(box, Qt::AlignCenter, initials);
}

// ---- CallLoop --------------------------------------------------------------------------------

CallLoop::CallLoop(int periodMs, QObject *parent) : QObject(parent), period_(periodMs) {}

CallLoop::~CallLoop()
{
    // Gives back the frame hold if the loop is still running; otherwise the clock would keep a
    // hold that nobody could release.
    setRunning(false);
}

// Running is the same as having a clock. A start notes the time and takes one frame hold, and a
// stop releases it.
void CallLoop::setRunning(bool running)
{
    // Keeps holds and releases paired: a second start takes no second hold and does not restart
    // the phase. If the clock was destroyed meanwhile, the QPointer is null, the loop counts as
    // stopped and there is nothing to release.
    if (running == isRunning())
        return;
    if (running) {
        KavAnimationClock &clock = KavAnimationClock::current();
        // The clock is remembered so that value() and the release go to the one the hold was taken
        // on, whatever current() returns later.
        clock_ = &clock;
        startMs_ = clock.nowMs();
        clock.holdFrames();
        tick_ = connect(&clock, &KavAnimationClock::tick, this, [this] { emit ticked(); });
        return;
    }
    disconnect(tick_);
    if (clock_)
        clock_->releaseFrames();
    clock_ = nullptr;
    // One last tick, sent after the clock is cleared, so that listeners repaint with isRunning()
    // false and value() 0 instead of leaving the last moving frame on screen.
    emit ticked();
}

// The phase comes from the time since the start, not from counting ticks, so dropped frames do not
// slow the motion. With a period of 900 ms, 2000 ms after the start gives 200 / 900, about 0.22.
qreal CallLoop::value() const
{
    if (!clock_ || period_ <= 0)
        return 0;
    const qint64 elapsed = clock_->nowMs() - startMs_;
    // The remainder is taken twice because % keeps the sign in C++: an elapsed time of -100 with
    // period 900 becomes 800, not -100, so the phase stays at or above 0 and below 1.
    return qreal(((elapsed % period_) + period_) % period_) / period_;
}

// ---- KavCallButton ------------------------------------------------------------------------------

KavCallButton::KavCallButton(CallButtonVariant variant, QString icon, QWidget *parent)
    : KavPaintedButton(parent), variant_(variant), icon_(std::move(icon))
{
    setCursor(Qt::PointingHandCursor);
    // Reachable with the Tab key only; a click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setHoverDuration(CM::kHoverMs);
}

void KavCallButton::setIcon(const QString &icon)
{
    if (icon_ == icon)
        return;
    icon_ = icon;
    update();
}

void KavCallButton::setActive(bool active)
{
    if (active_ == active)
        return;
    active_ = active;
    update();
}

// Sets the size the button asks for and the shape it paints, not its geometry. A layout picks the
// size up through sizeHint(), while a holder without one, such as CallAnswerRow, must call
// setGeometry() too.
void KavCallButton::setBox(int width, int height, qreal radius, int iconSize)
{
    width_ = width;
    height_ = height;
    radius_ = radius;
    iconSize_ = iconSize;
    updateGeometry();
    update();
}

void KavCallButton::setLabel(const QString &label, qreal labelSize)
{
    label_ = label;
    labelSize_ = labelSize;
    // The visible label doubles as the accessible name, so an empty label clears that name as
    // well.
    setAccessibleName(label);
    updateGeometry();
    update();
}

QSize KavCallButton::sizeHint() const
{
    return {width_, height_};
}

// The cursor follows the enabled state here because Qt does not change it by itself: a disabled
// button shows the plain arrow.
void KavCallButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange)
        setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    KavPaintedButton::changeEvent(event);
}

// Chooses border, fill, shadow and ink by variant, then paints from back to front: shadow, rounded
// body, top highlight, and last the icon with its label as one centred group.
void KavCallButton::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(CM::kDisabledOpacity);
    // The body is smaller than the widget to leave room for the shadow, most of it below. A 46 by
    // 46 button paints a body of 42 by 41.
    const QRectF box = QRectF(rect()).adjusted(2, 1, -2, -4);
    // Caps the radius at half the shorter side, so 23 becomes 20.5 for that 42 by 41 body and its
    // ends stay true arcs.
    const qreal radius = qMin(radius_, qMin(box.width(), box.height()) / 2);
    QColor border, ink;
    QBrush fill;
    KavShadow shadow = KavShadow::drop(CM::kShade, QPointF(0, 1), 2);
    QLinearGradient vertical(box.topLeft(), box.bottomLeft());
    switch (variant_) {
    case CallButtonVariant::plain:
        if (active_) {
            border = c.accent;
            vertical.setColorAt(0, KavColors::composite(KavColors::withOpacity(c.accent, 0.22), c.bgElevated));
            vertical.setColorAt(1, KavColors::composite(KavColors::withOpacity(c.accent, 0.40), c.bgElevated));
            // The accent on its own tint needs a different shade per theme: the plain accent on
            // dark, the deeper one on light.
            ink = kavIsDark() ? c.accent : c.accentDeep;
        } else {
            // The border darkens with the hover animation's progress and jumps to the full strong
            // colour while the button is held down.
            border = mixed(c.border, c.borderStrong, isDown() ? 1 : overFraction());
            vertical.setColorAt(0, c.cardTop);
            vertical.setColorAt(1, c.cardBottom);
            ink = c.text;
        }
        fill = vertical;
        break;
    case CallButtonVariant::accept:
        border = KavColors::composite(KavColors::withOpacity(c.accent, 0.5), c.border);
        fill = c.gradient(box);
        shadow = {KavColors::withOpacity(c.accent, 0.38), QPointF(0, 3), 12, 0};
        ink = Qt::white;
        break;
    case CallButtonVariant::decline:
    case CallButtonVariant::end:
        border = KavColors::composite(KavColors::withOpacity(c.danger, 0.45), c.border);
        vertical.setColorAt(0, KavColors::composite(KavColors::withOpacity(c.danger, 0.78), Qt::white));
        vertical.setColorAt(1, c.danger);
        fill = vertical;
        shadow = {KavColors::withOpacity(c.danger, 0.36), QPointF(0, 2), 10, 0};
        ink = Qt::white;
        break;
    }
    paintKavShadow(p, box, radius, shadow);
    p.setPen(QPen(border, 1));
    p.setBrush(fill);
    // Moving in by half a pixel centres the one pixel pen on whole pixels, which keeps the
    // straight edges sharp.
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    // The highlight runs along the straight part of the top edge only. On a round button there is
    // none: for the 42 by 41 body with radius 20.5, 42 is not more than 43, so the line is left
    // out.
    if (variant_ == CallButtonVariant::plain && box.width() > 2 * radius + 2) {
        const KavShadow gloss = KavColors::glossyHighlight();
        p.setPen(QPen(gloss.color, 1));
        p.drawLine(QPointF(box.left() + radius, box.top() + 1.5), QPointF(box.right() - radius, box.top() + 1.5));
    }

    const QFont font = KavType::sansStyle({.size = labelSize_, .weight = KavWeight::semibold}).font;
    // The gap counts as part of the label's width, so without a label the icon alone is centred.
    // With a 20 wide icon, an 8 wide gap and 40 of text the group is 68 wide and starts 34 left of
    // the centre.
    const qreal labelWidth = label_.isEmpty() ? 0 : QFontMetricsF(font).horizontalAdvance(label_) + CM::kLabelGap;
    const qreal contentWidth = iconSize_ + labelWidth;
    const qreal left = box.center().x() - contentWidth / 2;
    const QRectF iconBox(left, box.center().y() - iconSize_ / 2.0, iconSize_, iconSize_);
    paintKavIcon(p, icon_, iconBox, ink, 2);
    if (!label_.isEmpty()) {
        p.setFont(font);
        p.setPen(ink);
        p.drawText(QRectF(iconBox.right() + CM::kLabelGap, box.top(), labelWidth, box.height()),
                   Qt::AlignVCenter | Qt::AlignLeft, label_);
    }
}

// ---- the rows --------------------------------------------------------------------------------

CallControlRow::CallControlRow(QWidget *parent) : QWidget(parent)
{
    speaker_ = new KavCallButton(CallButtonVariant::plain, QStringLiteral("volume-1"), this);
    mute_ = new KavCallButton(CallButtonVariant::plain, QStringLiteral("mic"), this);
    video_ = new KavCallButton(CallButtonVariant::plain, QStringLiteral("video"), this);
    // Video stays disabled and has no signal connected; setState() only gives it a tooltip.
    video_->setEnabled(false);
    end_ = new KavCallButton(CallButtonVariant::end, QStringLiteral("phone-off"), this);
    connect(speaker_, &QAbstractButton::clicked, this, &CallControlRow::speakerClicked);
    connect(mute_, &QAbstractButton::clicked, this, &CallControlRow::muteClicked);
    connect(end_, &QAbstractButton::clicked, this, &CallControlRow::endClicked);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(CM::kRowGap);
    // Equal stretches before and after the buttons keep the group in the middle of a wider row.
    row->addStretch(1);
    for (KavCallButton *button : {speaker_, mute_, video_, end_})
        row->addWidget(button);
    row->addStretch(1);
    // Gives the buttons a size, icons and tooltips from the start, so the row is complete before
    // its owner first sets a state.
    setLarge(false);
    setState(false, false, UiLanguage::English);
}

// A corner radius of half the box makes the buttons round; the button itself lowers it to fit its
// painted body.
void CallControlRow::setLarge(bool large)
{
    const int box = large ? CM::kRoundLarge : CM::kRound;
    const int glyph = large ? CM::kRoundGlyphLarge : CM::kRoundGlyph;
    for (KavCallButton *button : {speaker_, mute_, video_, end_})
        button->setBox(box, box, box / 2.0, glyph);
}

// Shows the given state and keeps no copy of it. The language is passed along each time, so a
// language change needs another call with the current speaker and mute values.
void CallControlRow::setState(bool speaker, bool muted, UiLanguage language)
{
    speaker_->setIcon(speaker ? QStringLiteral("volume-2") : QStringLiteral("volume-1"));
    speaker_->setToolTip((speaker ? T::kSpeaker : T::kEarpiece).in(language));
    speaker_->setActive(speaker);
    mute_->setIcon(muted ? QStringLiteral("mic-off") : QStringLiteral("mic"));
    mute_->setToolTip((muted ? T::kUnmute : T::kMute).in(language));
    mute_->setActive(muted);
    video_->setToolTip(T::kVideoSoon.in(language));
    end_->setToolTip(T::kEndCall.in(language));
}

CallAnswerRow::CallAnswerRow(QWidget *parent) : QWidget(parent)
{
    decline_ = new KavCallButton(CallButtonVariant::decline, QStringLiteral("phone-off"), this);
    answer_ = new KavCallButton(CallButtonVariant::accept, QStringLiteral("phone"), this);
    connect(decline_, &QAbstractButton::clicked, this, &CallAnswerRow::declineClicked);
    connect(answer_, &QAbstractButton::clicked, this, &CallAnswerRow::answerClicked);
    setLarge(false);
    setLanguage(UiLanguage::English);
}

void CallAnswerRow::setLarge(bool large)
{
    // Stored before the height changes, because setFixedHeight() can deliver a resize event at
    // once, and place() then reads this flag.
    large_ = large;
    const int height = large ? CM::kAnswerHeightLarge : CM::kAnswerHeight;
    setFixedHeight(height);
    // Needed even when the height stays the same or the resize event is put off while the row is
    // hidden, since label size and radius depend on the flag too.
    place();
}

void CallAnswerRow::setLanguage(UiLanguage language)
{
    const qreal size = large_ ? CM::kAnswerLabelLarge : CM::kAnswerLabel;
    decline_->setLabel(T::kDecline.in(language), size);
    answer_->setLabel(T::kAnswer.in(language), size);
}

void CallAnswerRow::resizeEvent(QResizeEvent *)
{
    place();
}

// Positions the two buttons by hand, as the row has no layout, and sets their labels again with
// the same text because the font size changes with large_. It runs on each resize, so both buttons
// must exist before the first one.
void CallAnswerRow::place()
{
    const int height = large_ ? CM::kAnswerHeightLarge : CM::kAnswerHeight;
    const qreal radius = large_ ? CM::kAnswerRadiusLarge : CM::kAnswerRadius;
    const qreal size = large_ ? CM::kAnswerLabelLarge : CM::kAnswerLabel;
    // Both buttons get the same whole width, and zero instead of a negative one when the row is
    // narrower than the gap. With a width of 301 and a gap of 10 each gets 145.
    const int each = qMax(0, (width() - CM::kRowGap) / 2);
    decline_->setBox(each, height, radius, CM::kAnswerGlyph);
    answer_->setBox(each, height, radius, CM::kAnswerGlyph);
    decline_->setLabel(decline_->labelText(), size);
    answer_->setLabel(answer_->labelText(), size);
    decline_->setGeometry(0, 0, each, height);
    // Placed from the right edge, so an odd leftover pixel widens the gap: in that example the
    // button starts at 156, leaving 11 between the two.
    answer_->setGeometry(width() - each, 0, each, height);
}

// ---- CallOrb ---------------------------------------------------------------------------------

CallOrb::CallOrb(QWidget *parent)
    : QWidget(parent), rings_(new CallLoop(CM::kRingsMs, this)), meter_(new CallLoop(CM::kLevelMs, this))
{
    kavRepaintOnThemeChange(this);
    connect(rings_, &CallLoop::ticked, this, qOverload<>(&QWidget::update));
    connect(meter_, &CallLoop::ticked, this, qOverload<>(&QWidget::update));
}

void CallOrb::setInitials(const QString &initials)
{
    initials_ = initials;
    update();
}

void CallOrb::setLarge(bool large)
{
    if (large_ == large)
        return;
    large_ = large;
    updateGeometry();
    update();
}

// The size hint depends on inCall_, which adds the meter's height, so holders are told to lay out
// again. The loops are matched after both flags are stored, since syncLoops() reads them.
void CallOrb::setPhase(bool ringing, bool inCall)
{
    if (ringing_ == ringing && inCall_ == inCall)
        return;
    ringing_ = ringing;
    inCall_ = inCall;
    updateGeometry();
    syncLoops();
    update();
}

// Values outside 0 to 1 are clamped. The level is kept outside a call too, but only repaints
// during one, as the meter is not drawn otherwise.
void CallOrb::setLevel(double level)
{
    level = std::clamp(level, 0.0, 1.0);
    if (level_ == level)
        return;
    level_ = level;
    if (inCall_)
        update();
}

void CallOrb::setFaded(bool faded)
{
    if (faded_ == faded)
        return;
    faded_ = faded;
    update();
}

int CallOrb::orbSize() const
{
    return large_ ? CM::kOrbLarge : CM::kOrb;
}

int CallOrb::overflow() const
{
    // Half the orb's size is enough for the widest ring: at 1.9 times an orb of 100 it reaches 45
    // past the orb's edge, inside the 50 left here.
    return orbSize() / 2;
}

QSize CallOrb::sizeHint() const
{
    const int size = orbSize();
    return {size, size + (inCall_ ? CM::kMeterGap + CM::kMeterHeight : 0)};
}

// Qt has already updated isVisible() when the show or hide event arrives, so syncLoops() sees the
// new state in both handlers.
void CallOrb::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    syncLoops();
}

void CallOrb::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    syncLoops();
}

// Brings both loops in line with phase, visibility and the reduced motion setting, which is read
// only at these calls. Calling it again without a change does nothing, because setRunning()
// ignores a repeated value.
void CallOrb::syncLoops()
{
    // Nothing moves where nobody sees it, or where motion is reduced.
    const bool moving = isVisible() && !KavMotion::reduced();
    rings_->setRunning(moving && ringing_);
    meter_->setRunning(moving && inCall_);
}

QList<qreal> CallOrb::meterHeights() const
{
    QList<qreal> heights;
    if (!inCall_)
        return heights;
    // A stopped meter gives each bar its full height for the level instead of a frozen slice of
    // the wave.
    const bool still = !meter_->isRunning();
    for (int i = 0; i < CM::kMeterBars; ++i) {
        qreal shape = 1;
        if (!still) {
            // Turns the phase into a triangle wave, shifted for each bar: for the first bar phase
            // 0.25 gives u = -0.5 and shape 0.5, phase 0.5 gives shape 1, and both ends give 0. At
            // level 0 the shape has no effect and the bars stay at their rest height.
            const qreal u = std::fmod(meter_->value() + i * CM::kMeterPhase, 1.0) * 2 - 1;
            shape = 1 - std::abs(u);
        }
        heights.append(CM::kMeterRest + CM::kMeterSwing * level_ * shape);
    }
    return heights;
}

void CallOrb::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (faded_)
        p.setOpacity(KavCallSurfaceMetrics::kEndedOpacity);
    const int size = orbSize();
    // The orb starts overflow() below the widget's top and is centred across, so the widget must
    // be given the larger size that includes the overflow, not its bare size hint.
    const QRectF orb((width() - size) / 2.0, overflow(), size, size);
    if (rings_->isRunning()) {
        // Two rings half a cycle apart, so one is under way while the other starts again.
        for (const qreal phase : {0.0, 0.5}) {
            const qreal t = std::fmod(rings_->value() + phase, 1.0);
            // Fades in two straight pieces that meet at 0.06: from 0.75 at t = 0 down to 0.06 at t
            // = 0.78, then to 0 at t = 1. The ring is thus invisible when it jumps back to its
            // small start size.
            const qreal strength = t < 0.78 ? 0.75 - (t / 0.78) * 0.69 : (1 - (t - 0.78) / 0.22) * 0.06;
            // Grows from 0.85 to 1.9 times the orb. The ring starts behind the disc, which is
            // painted after it, and comes out at the edge when the scale passes 1, at about t =
            // 0.14.
            const qreal scale = 0.85 + 1.05 * t;
            const QRectF ring(orb.center().x() - size * scale / 2, orb.center().y() - size * scale / 2, size * scale,
                              size * scale);
            p.setPen(QPen(KavColors::withOpacity(c.accent, std::clamp(0.55 * strength, 0.0, 1.0)), CM::kRingBorder));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(ring);
        }
    }
    paintCallOrbDisc(p, orb, initials_, large_ ? CM::kOrbFontLarge : CM::kOrbFont);
    const QList<qreal> heights = meterHeights();
    if (heights.isEmpty())
        return;
    const qreal total = CM::kMeterBars * CM::kMeterBar + (CM::kMeterBars - 1) * CM::kMeterBarGap;
    qreal x = (width() - total) / 2;
    // The bars share this bottom line and grow upwards from it.
    const qreal bottom = orb.bottom() + CM::kMeterGap + CM::kMeterHeight;
    p.setPen(Qt::NoPen);
    p.setBrush(c.accent);
    for (const qreal h : heights) {
        p.drawRoundedRect(QRectF(x, bottom - h, CM::kMeterBar, h), CM::kMeterBar / 2.0, CM::kMeterBar / 2.0);
        x += CM::kMeterBar + CM::kMeterBarGap;
    }
}

// ---- CallQuality -----------------------------------------------------------------------------

CallQuality::CallQuality(QWidget *parent) : QWidget(parent)
{
    kavRepaintOnThemeChange(this);
    // The size comes from constants alone, so it is fixed once and no level or language changes
    // it.
    setFixedSize(sizeHint());
}

void CallQuality::setLevel(int level, UiLanguage language)
{
    // Stored as given, without a range check; lit() and the painting both hand this same value on,
    // so the count and the colours rest on one level.
    level_ = level;
    setToolTip(T::kConnectionQuality.in(language));
    setAccessibleName(T::kConnectionQuality.in(language));
    update();
}

int CallQuality::lit() const
{
    return callQualityLit(level_);
}

QSize CallQuality::sizeHint() const
{
    return {CM::kQualityBars * CM::kQualityBar + (CM::kQualityBars - 1) * CM::kQualityGap, CM::kQualityHeight};
}

void CallQuality::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Bar heights from left to right, aligned at the bottom. The list must fit kQualityBars: a
    // smaller count would not compile, and a larger one would leave the added bars with height 0.
    const int heights[CM::kQualityBars] = {5, 8, 11, 14};
    for (int i = 0; i < CM::kQualityBars; ++i) {
        p.setBrush(callQualityBarColor(kav(), level_, i));
        const qreal x = i * (CM::kQualityBar + CM::kQualityGap);
        p.drawRoundedRect(QRectF(x, CM::kQualityHeight - heights[i], CM::kQualityBar, heights[i]), CM::kQualityRadius,
                          CM::kQualityRadius);
    }
}

// ---- KavCallKeyChips ----------------------------------------------------------------------------

namespace {

// One smiley of the key as a button. Its two fields are plain data that setKey() fills in, so
// whoever writes them must call update() as well.
class KeyChip final : public KavPaintedButton {
public:
    QString smiley;
    int smileySize = CM::kChipSmiley;
    explicit KeyChip(QWidget *parent) : KavPaintedButton(parent) { setCursor(Qt::PointingHandCursor); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(isOver() ? c.accent : c.border, 1));
        p.setBrush(c.bgElevated);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), CM::kChipRadius, CM::kChipRadius);
        const QRectF box((width() - smileySize) / 2.0, (height() - smileySize) / 2.0, smileySize, smileySize);
        paintDaxSmiley(p, box, daxSmileyImage(smiley));
    }
};

} // namespace

KavCallKeyChips::KavCallKeyChips(QWidget *parent) : QWidget(parent)
{
    kavRepaintOnThemeChange(this);
}

int KavCallKeyChips::chipSize() const
{
    return large_ ? CM::kChipLarge : CM::kChip;
}

// Reuses the chips it has and only adds or deletes at the end of the list, so after each change
// there is one chip per smiley, in the same order. A change of language, size or verification
// alone keeps the widgets and refreshes their contents.
void KavCallKeyChips::setKey(const QStringList &key, bool verified, bool large, UiLanguage language)
{
    if (key_ == key && verified_ == verified && large_ == large && language_ == language)
        return;
    key_ = key;
    verified_ = verified;
    large_ = large;
    language_ = language;
    while (chips_.size() > key_.size())
        delete chips_.takeLast();
    while (chips_.size() < key_.size()) {
        auto *chip = new KeyChip(this);
        connect(chip, &QAbstractButton::clicked, this, &KavCallKeyChips::verifyRequested);
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        chip->show();
        chips_.append(chip);
    }
    for (int i = 0; i < key_.size(); ++i) {
        // The cast holds because KeyChip is the only kind of button this list receives, in the
        // loop above.
        auto *chip = static_cast<KeyChip *>(chips_[i]);
        chip->smiley = key_[i];
        chip->smileySize = large_ ? CM::kChipSmileyLarge : CM::kChipSmiley;
        chip->setToolTip(T::kCompareKey.in(language_));
        chip->setAccessibleName(T::kCompareKey.in(language_));
        chip->update();
    }
    updateGeometry();
    // Called directly because a new key or size needs new chip positions even when the widget
    // itself is not resized.
    place();
    update();
}

QString KavCallKeyChips::caption() const
{
    // Upper case is applied here so that paintEvent() measures and draws the same string that
    // callers get.
    return T::kEndToEndEncrypted.in(language_).toUpper();
}

QSize KavCallKeyChips::sizeHint() const
{
    const int n = int(key_.size());
    // There is one gap fewer than chips; without the lower bound an empty key would give a width
    // of minus one gap. place() uses the same sum, so the two must change together.
    const int width = n * chipSize() + qMax(0, n - 1) * CM::kChipGap;
    const qreal captionSize = large_ ? CM::kCaptionLarge : CM::kCaption;
    const int caption = int(std::ceil(callLinePx(captionSize)));
    return {width, chipSize() + CM::kCaptionGap + caption};
}

void KavCallKeyChips::resizeEvent(QResizeEvent *)
{
    place();
}

void KavCallKeyChips::place()
{
    const int n = int(chips_.size());
    const int total = n * chipSize() + qMax(0, n - 1) * CM::kChipGap;
    int x = (width() - total) / 2;
    for (QAbstractButton *chip : chips_) {
        chip->setGeometry(x, 0, chipSize(), chipSize());
        x += chipSize() + CM::kChipGap;
    }
}

// Draws only the caption and the check mark below the chips, which are child widgets and paint
// themselves.
void KavCallKeyChips::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal size = large_ ? CM::kCaptionLarge : CM::kCaption;
    QFont font = KavType::sansStyle({.size = size, .weight = KavWeight::bold}).font;
    // Set before the text is measured, because the added spacing is part of the width used for
    // centring.
    font.setLetterSpacing(QFont::AbsoluteSpacing, size * CM::kCaptionSpacing);
    const QString text = caption();
    const qreal checkSize = large_ ? CM::kCheckLarge : CM::kCheck;
    QFont checkFont = KavType::sansStyle({.size = checkSize, .weight = KavWeight::bold}).font;
    const qreal textWidth = QFontMetricsF(font).horizontalAdvance(text);
    const QString check = QStringLiteral("✓");
    // Gap and mark count towards the centred width only when verified, so the caption moves left
    // by half of that when the mark appears.
    const qreal checkWidth = verified_ ? CM::kCheckGap + QFontMetricsF(checkFont).horizontalAdvance(check) : 0;
    const qreal left = (width() - textWidth - checkWidth) / 2;
    const QRectF line(left, chipSize() + CM::kCaptionGap, textWidth, height() - chipSize() - CM::kCaptionGap);
    p.setFont(font);
    p.setPen(c.textMuted);
    p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, text);
    if (verified_) {
        p.setFont(checkFont);
        p.setPen(c.accent);
        p.drawText(QRectF(line.right() + CM::kCheckGap, line.top(), checkWidth, line.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, check);
    }
}

} // namespace varnel::ui
