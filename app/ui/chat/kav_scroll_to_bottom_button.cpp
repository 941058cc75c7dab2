/*
 * Paints a round button that fades and scales in and out as a scroll controller says whether it
 * should show. The controller's signal sets a target, an animation carries the shown value towards
 * it, and each step repaints. While the value is moving the button is painted directly; once fully
 * shown it is drawn through a picture cache. The badge count is read from the controller at paint
 * time, so a changed count needs only a repaint.
 */
#include "varnel/ui/chat/kav_scroll_to_bottom_button.h"

#include "varnel/ui/chat/chat_metrics.h"
#include "varnel/ui/chat/chat_text_measurer.h"
#include "varnel/ui/chat/message_list_scroll_controller.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_icons.h"
#include "varnel/ui/kit/kav_picture_cache.h"
#include "varnel/ui/kit/kav_theme.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>

namespace varnel::ui {

using M = KavJumpButtonMetrics;

// The controller is kept by reference and must outlive the button.
KavScrollToBottomButton::KavScrollToBottomButton(MessageListScrollController &controller, std::function<void()> onTap,
                                                 QWidget *parent)
    : KavPaintedButton(parent), controller_(controller), onTap_(std::move(onTap)),
      animation_(std::make_unique<KavAnimation>(M::kAnimMs, KavCurves::easeOut()))
{
    setAttribute(Qt::WA_TranslucentBackground);
    // It starts hidden, so clicks pass through until follow() first shows it.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setCursor(Qt::PointingHandCursor);
    // Not a Tab stop: it comes and goes with the scroll, and the keyboard stays with the list.
    setFocusPolicy(Qt::NoFocus);
    resize(sizeHint());
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onTap_)
            onTap_();
    });
    connect(animation_.get(), &KavAnimation::valueChanged, this, [this](qreal v) {
        // Runs from where the value stood when the target changed, so a reversal halfway does not
        // jump: from 0.4 towards 0, half the way gives 0.2.
        value_ = from_ + (target_ - from_) * v;
        update();
    });
    connect(&controller, &MessageListScrollController::showJumpChanged, this, &KavScrollToBottomButton::follow);
    connect(&controller, &MessageListScrollController::unseenCountChanged, this, [this] { update(); });
    // Picks up a state that was set before the connection; if that is hidden, follow() returns at
    // once, as value and target are already 0.
    follow(controller.showJump());
}

KavScrollToBottomButton::~KavScrollToBottomButton() = default;

QSize KavScrollToBottomButton::sizeHint() const
{
    // The margin on both sides leaves room inside the widget for the shadow and for the badge that
    // sticks out of the disc.
    const int side = M::kDiameter + 2 * M::kMargin;
    return {side, side};
}

QString KavScrollToBottomButton::badgeText() const
{
    const int n = controller_.unseenCount();
    if (n < 1)
        return QString();
    return n > M::kBadgeCap ? QStringLiteral("99+") : QString::number(n);
}

void KavScrollToBottomButton::follow(bool show)
{
    const qreal target = show ? 1 : 0;
    // A repeated signal must not restart a run already heading there, nor animate a value that has
    // arrived.
    if (target == target_ && (animation_->isRunning() || value_ == target))
        return;
    target_ = target;
    from_ = value_;
    // Hidden, it lets clicks through to the list.
    setAttribute(Qt::WA_TransparentForMouseEvents, !show);
    animation_->start();
}

void KavScrollToBottomButton::paintEvent(QPaintEvent *)
{
    if (value_ <= 0)
        return;
    QPainter p(this);
    const QString badge = badgeText();
    // Growing or shrinking (the animation's end lands on 1 up to rounding).
    if (value_ < 1 - 1e-9) {
        paintButton(p, badge);
        return;
    }
    // At rest the button is repainted with every frame of the list under it: drawn once.
    const KavColors &c = kav();
    // The key has to hold whatever paintButton() reads that can change at rest: badge, pressed
    // state, theme and colours. A new input left out here would keep showing the old picture. The
    // shown value is absent because it is 1 by now.
    const size_t key = qHashMulti(0, badge, isDown(), kavIsDark(), c.accent.rgba64(), c.bgSheet.rgba64(),
                                  c.surface.rgba64(), c.border.rgba64(), c.pressedBg.rgba64(), c.danger.rgba64());
    picture_.draw(p, QPoint(0, 0), size(), key, [&](QPainter &q) { paintButton(q, badge); });
}

void KavScrollToBottomButton::paintButton(QPainter &p, const QString &badge) const
{
    const KavColors &c = kav();
    const bool dark = kavIsDark();
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(qBound<qreal>(0, value_, 1));
    const qreal scale = M::kHiddenScale + (1 - M::kHiddenScale) * value_;
    const QPointF centre(width() / 2.0, height() / 2.0);
    // Moving the origin to the centre and back makes the scale grow from the middle instead of the
    // top left corner.
    p.translate(centre);
    p.scale(scale, scale);
    p.translate(-centre);
    const QRectF circle(M::kMargin, M::kMargin, M::kDiameter, M::kDiameter);
    const QColor fill = dark ? c.bgSheet : c.surface;
    // A soft shadow: a few widening rings of falling alpha.
    const qreal alpha = dark ? M::kShadowAlphaDark : M::kShadowAlphaLight;
    p.setPen(Qt::NoPen);
    // Rings go from widest to narrowest and overlap, so the shadow darkens towards the disc. With
    // a blur of 8 there are four rings: the outermost has weight 1 - 4/5 = 0.2, the innermost 0.8.
    for (int i = int(M::kShadowBlur / 2); i >= 1; --i) {
        p.setBrush(KavColors::withOpacity(M::kShadow,
                                          alpha / (M::kShadowBlur / 2) * (1 - qreal(i) / (M::kShadowBlur / 2 + 1))));
        p.drawEllipse(circle.translated(0, M::kShadowDy).adjusted(-i, -i, i, i));
    }
    p.setBrush(isDown() ? c.pressedBg : fill);
    p.setPen(QPen(c.border, 1));
    p.drawEllipse(circle);
    const QRectF glyph(circle.center().x() - M::kGlyph / 2.0, circle.center().y() - M::kGlyph / 2.0, M::kGlyph,
                       M::kGlyph);
    KavIcons::instance().paint(p, glyph, QStringLiteral("chevron-down"), c.accent, M::kGlyphStroke);

    if (badge.isEmpty())
        return;
    const QFont font = ChatTextMeasurer::instance().font(M::kBadgeText, KavWeight::bold);
    p.setFont(font);
    const qreal textW = QFontMetricsF(font).horizontalAdvance(badge);
    // Never narrower than it is high, so a single digit sits in a circle.
    const qreal w = qMax<qreal>(M::kBadgeHeight, textW + 2 * M::kBadgePadding);
    // The right edge is fixed relative to the disc, so longer text widens the pill to the left.
    const QRectF pill(circle.right() + M::kBadgeOutside - w, circle.top() - M::kBadgeOutside, w, M::kBadgeHeight);
    // The outline takes the disc's own fill, which cuts the badge visibly out of the button.
    p.setPen(QPen(fill, M::kBadgeBorder));
    p.setBrush(c.danger);
    p.drawRoundedRect(pill, M::kBadgeHeight / 2.0, M::kBadgeHeight / 2.0);
    p.setPen(M::kOnBadge);
    p.drawText(pill, Qt::AlignCenter, badge);
}

bool KavScrollToBottomButton::hitButton(const QPoint &pos) const
{
    // Tests the full-size disc even while the button is drawn smaller during the animation.
    QPainterPath disc;
    disc.addEllipse(QRectF(M::kMargin, M::kMargin, M::kDiameter, M::kDiameter));
    return disc.contains(QPointF(pos));
}

} // namespace varnel::ui
