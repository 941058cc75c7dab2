/*
 * Draws a round avatar from flags fixed at construction and the palette of the moment. The
 * constructor locks the widget's size, so a new initial needs a repaint but no new layout. Each
 * paint fills the disc first, then puts either a glyph or the initial over it.
 */
#include "varnel/ui/controls/kav_msg_avatar.h"

#include "varnel/ui/controls/kav_controls_metrics.h"
#include "varnel/ui/kit/kav_icons.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace varnel::ui {

KavMsgAvatar::KavMsgAvatar(QString initial, bool own, bool bookmark, bool hash, qreal diameter, QWidget *parent)
    : QWidget(parent), initial_(std::move(initial)), own_(own), bookmark_(bookmark), hash_(hash), diameter_(diameter)
{
    // Rounded up so a fractional diameter still fits: 30.5 gives a 31-px square, in which
    // paintEvent() draws a 30.5-px disc from the top left corner.
    const int side = int(std::ceil(diameter_));
    setFixedSize(side, side);
    kavRepaintOnThemeChange(this);
}

void KavMsgAvatar::setInitial(const QString &initial)
{
    if (initial_ == initial)
        return;
    initial_ = initial;
    update();
}

qreal KavMsgAvatar::initialSize(qreal diameter)
{
    // The comparison is strict, so a diameter exactly at the limit gets the small text.
    return diameter > KavAvatarMetrics::kLargeAbove ? KavAvatarMetrics::kLargeText : KavAvatarMetrics::kSmallText;
}

QSize KavMsgAvatar::sizeHint() const
{
    return size();
}

void KavMsgAvatar::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(0, 0, diameter_, diameter_);
    p.setPen(Qt::NoPen);
    if (own_)
        p.setBrush(c.gradient(circle));
    else
        p.setBrush(c.bgSheet);
    p.drawEllipse(circle);
    // The bookmark wins if both flags are set, and the early return keeps the initial from being
    // drawn over a glyph.
    if (bookmark_ || hash_) {
        const qreal size = bookmark_ ? KavAvatarMetrics::kBookmarkGlyph : KavAvatarMetrics::kHashGlyph;
        const qreal stroke = bookmark_ ? KavAvatarMetrics::kBookmarkStroke : KavAvatarMetrics::kHashStroke;
        const QRectF box(circle.center() - QPointF(size / 2, size / 2), QSizeF(size, size));
        KavIcons::instance().paint(p, box, bookmark_ ? QStringLiteral("bookmark") : QStringLiteral("hash"),
                                   c.textSecondary, stroke);
        return;
    }
    const KavTextStyle style =
        KavType::sansStyle({.size = initialSize(diameter_), .weight = KavWeight::semibold, .height = 1});
    p.setFont(style.font);
    p.setPen(own_ ? c.bgBase : c.textSecondary);
    p.drawText(circle, Qt::AlignCenter, initial_);
}

} // namespace varnel::ui
