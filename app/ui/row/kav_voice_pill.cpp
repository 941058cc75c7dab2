/*
 * Paints an audio message as one clickable pill and animates its waveform from one state to the
 * next. setContent is the way in: it compares the new content with the old, keeps the old bars and
 * progress as a starting point when the picture changes, and starts the animation, whose ticks do
 * nothing but repaint. paintEvent then blends from that starting point to the current content,
 * fitting the bars into whatever width the orb and the label leave free.
 */
#include "varnel/ui/row/kav_voice_pill.h"

#include "varnel/ui/controls/kav_shared_controls.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_icons.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/row/kav_media_paint.h"
#include "varnel/ui/row/kav_row_metrics.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace varnel::ui {

namespace {

using VP = KavVoicePillMetrics;

const QString kPlayGlyph = QStringLiteral("play");
const QString kPauseGlyph = QStringLiteral("pause");
// The widest label the pill reserves room for.
const QString kWidestLabel = QStringLiteral("00:00");

// Shared by labelWidth() and paintEvent, so the width measured for the label matches the font it
// is drawn in.
KavTextStyle pillLabelStyle()
{
    return KavType::sansStyle({.size = VP::kLabelSize});
}

} // namespace

KavVoicePill::KavVoicePill(QWidget *parent)
    : KavPaintedButton(parent), barsMove_(std::make_unique<KavAnimation>(VP::kBarAnimationMs, KavCurves::easeOut()))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // The callback is copied before the call: a tap that calls setOnTap, or deletes the pill,
    // would otherwise destroy the function while it runs.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onTap_) {
            const std::function<void()> tap = onTap_;
            tap();
        }
    });
    connect(barsMove_.get(), &KavAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

// Defined here because the header only forward-declares KavAnimation, and the unique_ptr needs the
// full type to delete it.
KavVoicePill::~KavVoicePill() = default;

void KavVoicePill::setContent(const Content &content)
{
    // Progress counts as a move only when it changes the number of filled bars: with 40 bars,
    // going from 0.50 to 0.51 gives 20 both times, so frequent position updates don't restart the
    // animation.
    const bool barsMoved =
        content.bars != content_.bars || filledBars(content.progress, int(content.bars.size())) !=
                                             filledBars(content_.progress, int(content_.bars.size()));
    // The first bars appear at once, as there is nothing to move from. The old state must be saved
    // before content_ is overwritten below.
    if (barsMoved && !content_.bars.isEmpty()) {
        barsFrom_ = content_.bars;
        progressFrom_ = content_.progress;
        barsMove_->start();
    }
    const bool labelChanged = content.label != content_.label;
    content_ = content;
    spinner_.setSpinning(this, content_.loading);
    // The label is the only part of the content that minimumSizeHint() depends on.
    if (labelChanged)
        updateGeometry();
    update();
}

int KavVoicePill::filledBars(double progress, int count)
{
    // Clamped before rounding, so progress outside 0 to 1 still gives a valid count, and no bars
    // give 0. For example, 0.33 of 40 bars is 13.2, hence 13.
    return int(std::lround(std::clamp(progress * count, 0.0, double(count))));
}

double KavVoicePill::barWidth(double width, int count)
{
    if (count <= 0)
        return 0;
    // The 2 px per bar leave room for the margins on its two sides. A width of 180 with 40 bars
    // gives (180 - 80) / 40 = 2.5, while a width of 60 would go negative and gives 0.
    return std::clamp((width - 2.0 * count) / count, 0.0, VP::kBarMaxWidth);
}

qreal KavVoicePill::labelWidth() const
{
    const QFontMetricsF fm(pillLabelStyle().font);
    // Short labels take the room of the widest usual one, so the bars keep their place as the
    // digits change; a longer label takes more.
    return std::ceil(std::max(fm.horizontalAdvance(content_.label), fm.horizontalAdvance(kWidestLabel)));
}

QSize KavVoicePill::sizeHint() const
{
    return {int(VP::kMaxWidth), int(VP::kHeight)};
}

QSize KavVoicePill::minimumSizeHint() const
{
    return {int(VP::kPadLeft + VP::kOrb + 2 * VP::kGap + labelWidth() + VP::kPadRight), int(VP::kHeight)};
}

void KavVoicePill::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = std::min<qreal>(width(), VP::kMaxWidth);
    const QRectF box =
        QRectF(0, 0, w, VP::kHeight).adjusted(VP::kBorder / 2, VP::kBorder / 2, -VP::kBorder / 2, -VP::kBorder / 2);
    QPainterPath shape;
    shape.addRoundedRect(box, VP::kRadius, VP::kRadius);
    p.fillPath(shape, c.bgPanel);
    if (isDown())
        p.fillPath(shape, c.hoverTint);
    p.setPen(QPen(c.border, VP::kBorder));
    p.drawPath(shape);

    // The orb, holding the spinner while loading, else play or pause.
    const QRectF orb(VP::kPadLeft, (VP::kHeight - VP::kOrb) / 2, VP::kOrb, VP::kOrb);
    KavLimeOrb::paintOrb(p, orb);
    if (content_.loading) {
        spinner_.paint(
            p, QRectF(orb.center() - QPointF(VP::kSpinner, VP::kSpinner) / 2, QSizeF(VP::kSpinner, VP::kSpinner)),
            VP::kSpinnerColor, VP::kSpinnerStroke);
    } else {
        const QRectF glyph(orb.center() - QPointF(VP::kGlyph, VP::kGlyph) / 2, QSizeF(VP::kGlyph, VP::kGlyph));
        KavOrbGlyph::paint(p, content_.playing ? kPauseGlyph : kPlayGlyph, glyph, c.onAccent);
    }

    // The label at the right, the bars between.
    const KavTextStyle label = pillLabelStyle();
    const qreal labelW = labelWidth();
    const QRectF labelBox(w - VP::kPadRight - labelW, 0, labelW, VP::kHeight);
    p.setFont(label.font);
    p.setPen(c.textMuted);
    p.drawText(labelBox, Qt::AlignRight | Qt::AlignVCenter, content_.label);

    const int n = int(content_.bars.size());
    if (n == 0)
        return;
    const qreal barsLeft = orb.right() + VP::kGap;
    const qreal barsWidth = std::max<qreal>(0, labelBox.left() - VP::kGap - barsLeft);
    const qreal bw = barWidth(barsWidth, n);
    // Without a running animation t is 1, so bars are drawn at their final height and colour.
    const qreal t = barsMove_->isRunning() ? barsMove_->value() : 1.0;
    const int filled = filledNow();
    const int filledBefore = barsMove_->isRunning() ? filledBars(progressFrom_, n) : filled;
    QColor played = c.accent;
    QColor unplayed = c.fgFaint;
    unplayed.setAlphaF(unplayed.alphaF() * VP::kUnplayedOpacity);
    p.setPen(Qt::NoPen);
    qreal x = barsLeft;
    for (int i = 0; i < n; ++i) {
        const double target = content_.bars[i];
        // A bar with no counterpart in the old list starts at its target height, so only its
        // colour can move.
        const double from = i < barsFrom_.size() && barsMove_->isRunning() ? barsFrom_[i] : target;
        const qreal h = (from + (target - from) * t) * VP::kBarUnit + VP::kBarBase;
        const QColor now = i < filled ? played : unplayed;
        const QColor before = i < filledBefore ? played : unplayed;
        // Only bars between the old and new counts change colour: going from 12 to 15 filled,
        // those at indices 12 to 14 blend.
        const QColor colour = mixColors(before, now, t);
        x += VP::kBarMargin;
        const QRectF bar(x, (VP::kHeight - h) / 2, bw, h);
        p.setBrush(colour);
        p.drawRoundedRect(bar, bw / 2, bw / 2);
        x += bw + VP::kBarMargin;
    }
}

} // namespace varnel::ui
