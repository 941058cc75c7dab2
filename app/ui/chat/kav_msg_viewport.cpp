#include "varnel/ui/chat/kav_msg_viewport.h"

#include "varnel/ui/chat/chat_metrics.h"
#include "varnel/ui/chat/kav_nudge_shake.h"
#include "varnel/ui/chat/send_handoff.h"
#include "varnel/ui/kit/kav_picture_cache.h"
#include "varnel/ui/kit/kav_theme.h"

#include <QEvent>
#include <QHash>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace varnel::ui {

using V = KavViewportMetrics;

// What shakes: the watermark painted behind the list and the composer, then the panels.
class KavMsgViewport::Stack final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        const qreal w = V::kWatermarkSide, h = V::kWatermarkSide;
        const QPoint at(width() - V::kWatermarkRight - V::kWatermarkSide,
                        height() - V::kWatermarkBottom - V::kWatermarkSide);
        const QRect mark(at, QSize(V::kWatermarkSide, V::kWatermarkSide));
        if (!event->region().intersects(mark))
            return;
        QPainter p(this);
        const QColor a = kav().accentLight;
        // Every frame of a scrolling list repaints what lies under it; the mark is drawn once.
        watermark_.draw(p, at, mark.size(), qHash(a.rgba64()), [&](QPainter &q) {
            q.setRenderHint(QPainter::Antialiasing);
            q.setOpacity(V::kWatermarkOpacity);
            const QColor b = KavColors::withOpacity(a, a.alphaF() * V::kWatermarkPetalAlpha);
            auto oval = [&](qreal cx, qreal cy, qreal ow, qreal oh, const QColor &c) {
                q.setPen(Qt::NoPen);
                q.setBrush(c);
                q.drawEllipse(QPointF(cx * w, cy * h), ow * w / 2, oh * h / 2);
            };
            oval(0.5, 0.54, 0.68, 0.6, a);
            oval(0.34, 0.38, 0.28, 0.36, b);
            oval(0.66, 0.38, 0.28, 0.36, b);
            oval(0.5, 0.28, 0.24, 0.32, b);
            q.setBrush(V::kWatermarkCentre);
            q.drawEllipse(QPointF(0.5 * w, 0.52 * h), 0.1 * w, 0.1 * w);
        });
    }

private:
    KavPictureCache watermark_;
};

KavMsgViewport::KavMsgViewport(QWidget *list, QWidget *composer, SendHandoff *handoff, qint64 nudgeEpoch,
                               QWidget *parent)
    : QWidget(parent), shake_(new KavNudgeShake(nudgeEpoch, this)), stack_(new Stack), list_(list), composer_(composer),
      handoff_(handoff)
{
    setAttribute(Qt::WA_TranslucentBackground);
    kavRepaintOnThemeChange(this);
    kavRepaintOnThemeChange(stack_);
    shake_->setChild(stack_);
    list_->setParent(stack_);
    composer_->setParent(stack_);
    composer_->installEventFilter(this);
    // A child asking for a new size posts its layout request to the stack.
    stack_->installEventFilter(this);
    list_->show();
    composer_->show();
}

KavMsgViewport::~KavMsgViewport()
{
    // Children going away hide one by one; none of that is a layout request any more.
    closing_ = true;
}

void KavMsgViewport::setNudgeEpoch(qint64 epoch)
{
    shake_->setEpoch(epoch);
}

void KavMsgViewport::setSafetyPanel(QWidget *panel)
{
    if (safety_ && safety_ != panel)
        safety_->deleteLater();
    safety_ = panel;
    if (panel) {
        panel->setParent(stack_);
        panel->installEventFilter(this);
        panel->show();
    }
    relayout();
}

void KavMsgViewport::setTopBanner(QWidget *banner)
{
    if (banner_ && banner_ != banner)
        banner_->deleteLater();
    banner_ = banner;
    if (banner) {
        banner->setParent(stack_);
        banner->installEventFilter(this);
        banner->show();
    }
    relayout();
}

void KavMsgViewport::setRestingBanner(QWidget *banner)
{
    if (resting_ && resting_ != banner)
        resting_->deleteLater();
    resting_ = banner;
    if (banner) {
        banner->setParent(stack_);
        banner->installEventFilter(this);
    }
    relayout();
}

QWidget *KavMsgViewport::inside() const
{
    return stack_;
}

QRect KavMsgViewport::frameInside() const
{
    return frameInside(size());
}

QRect KavMsgViewport::frameInside(QSize size)
{
    const int b = int(V::kBorder);
    return QRect(QPoint(0, 0), size).adjusted(b, b, -b, -b - int(std::ceil(V::kShadowBlur + V::kShadowDy)));
}

void KavMsgViewport::relayout()
{
    if (closing_ || !list_ || !composer_)
        return;
    const QRect inside = frameInside();
    shake_->setGeometry(inside);
    // The moving content is cut at the rounded edge.
    QPainterPath clip;
    clip.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(inside.size())), V::kRadius, V::kRadius);
    shake_->setMask(QRegion(clip.toFillPolygon().toPolygon()));
    const int w = inside.width(), h = inside.height();
    // The composer first, at its natural height; its height goes to the hand-off before the
    // list (and so its rows) is laid out.
    const int natural = composer_->hasHeightForWidth() ? composer_->heightForWidth(w) : composer_->sizeHint().height();
    const int c = qBound(0, natural, qMax(0, h));
    if (handoff_)
        handoff_->composerHeight = c;
    composer_->setGeometry(0, h - c, w, c);
    list_->setGeometry(0, 0, w, qBound(0, h - c, h));
    if (safety_) {
        const int ph = safety_->sizeHint().height();
        safety_->setGeometry(V::kSafetyInsetH, V::kSafetyInsetTop, qMax(0, w - 2 * V::kSafetyInsetH), ph);
        safety_->raise();
    }
    // One slot at the top: the top banner when there is one, else the resting one.
    QWidget *top = banner_ ? banner_.data() : resting_.data();
    if (resting_ && resting_ != top && !resting_->isHidden())
        resting_->hide();
    if (top) {
        const int bh = qBound(top->minimumHeight(), top->sizeHint().height(), top->maximumHeight());
        // The search floats as a card inside the frame; the resting strip runs edge to edge
        // along the frame's top, its bottom border closing it off from the messages.
        const int inset = top == resting_ ? 0 : V::kBannerInset;
        top->setGeometry(inset, inset, qMax(0, w - 2 * inset), bh);
        if (top == resting_ && top->isHidden())
            top->show();
        top->raise();
    }
}

void KavMsgViewport::resizeEvent(QResizeEvent *)
{
    relayout();
}

bool KavMsgViewport::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show || event->type() == QEvent::Hide)
        relayout();
    return QWidget::eventFilter(watched, event);
}

void KavMsgViewport::paintEvent(QPaintEvent *event)
{
    const KavColors &c = kav();
    const bool dark = kavIsDark();
    QPainter p(this);
    // Small parts deep inside the frame (moving smileys) are plain surface: one fill each, not
    // the frame's picture over a region of many pieces.
    const QRectF edge =
        QRectF(frameInside()).adjusted(-V::kBorder / 2, -V::kBorder / 2, V::kBorder / 2, V::kBorder / 2);
    const QRectF plain = edge.adjusted(V::kRadius + V::kBorder, V::kRadius + V::kBorder, -V::kRadius - V::kBorder,
                                       -V::kRadius - V::kBorder);
    // The same for the inside of a whole-list repaint (every frame of a scroll): only the rim
    // takes the frame's picture, instead of a blended copy of the picture as large as the list.
    const QRect inner(QPoint(int(std::ceil(plain.left())), int(std::ceil(plain.top()))),
                      QPoint(int(std::floor(plain.right())) - 1, int(std::floor(plain.bottom())) - 1));
    const QRegion flat = event->region().intersected(inner);
    for (const QRect &r : flat)
        p.fillRect(r, c.surface);
    const QRegion rim = event->region().subtracted(flat);
    if (rim.isEmpty())
        return;
    p.setClipRegion(rim);
    // The list scrolls over this frame. Its corners and shadow rings are rasterized once per
    // theme for every pane and size, at a small size, and stretched along the straight edges:
    // a new pane or a new height costs no antialiased fill as large as the list.
    const int slice = int(std::ceil(V::kRadius + V::kShadowBlur + V::kShadowDy + 2 * V::kBorder));
    static const char frameTag = 0; // the samples are shared with other pictures
    const size_t key = qHashMulti(0, &frameTag, c.surface.rgba64(), c.border.rgba64(), dark);
    KavPictureCache::paintSliced(
        p, QPoint(0, 0), size(), key, QMargins(slice, slice, slice, slice), [&](QPainter &q, QSize at) {
            q.setRenderHint(QPainter::Antialiasing);
            const QRectF box =
                QRectF(frameInside(at)).adjusted(-V::kBorder / 2, -V::kBorder / 2, V::kBorder / 2, V::kBorder / 2);
            // The shadow: a soft edge below the frame.
            const qreal alpha = dark ? V::kShadowAlphaDark : V::kShadowAlphaLight;
            q.setPen(Qt::NoPen);
            for (int i = int(V::kShadowBlur); i >= 1; --i) {
                q.setBrush(KavColors::withOpacity(V::kShadow, alpha / V::kShadowBlur));
                q.drawRoundedRect(box.translated(0, V::kShadowDy).adjusted(-i / 2.0, -i / 2.0, i / 2.0, i / 2.0),
                                  V::kRadius + i / 2.0, V::kRadius + i / 2.0);
            }
            q.setBrush(c.surface);
            q.setPen(QPen(c.border, V::kBorder));
            q.drawRoundedRect(box, V::kRadius, V::kRadius);
        });
}

KavComposerSlot::KavComposerSlot(QWidget *parent) : QWidget(parent), height_(KavComposerSlotMetrics::kRestingHeight)
{
    kavRepaintOnThemeChange(this);
}

void KavComposerSlot::setHeight(int height)
{
    height_ = height;
    updateGeometry();
}

void KavComposerSlot::setContent(QWidget *content)
{
    if (content_ == content)
        return;
    delete content_;
    content_ = content;
    if (content_) {
        content_->setParent(this);
        content_->setGeometry(rect());
        content_->show();
    }
    updateGeometry();
    update();
}

QSize KavComposerSlot::sizeHint() const
{
    return content_ ? QSize(0, content_->sizeHint().height()) : QSize(0, height_);
}

bool KavComposerSlot::hasHeightForWidth() const
{
    return content_ && content_->hasHeightForWidth();
}

int KavComposerSlot::heightForWidth(int width) const
{
    return content_ && content_->hasHeightForWidth() ? content_->heightForWidth(width) : sizeHint().height();
}

bool KavComposerSlot::event(QEvent *event)
{
    // The composer asking for another size is the slot asking the viewport for one.
    if (event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QWidget::event(event);
}

void KavComposerSlot::resizeEvent(QResizeEvent *)
{
    if (content_)
        content_->setGeometry(rect());
}

void KavComposerSlot::paintEvent(QPaintEvent *)
{
    if (content_)
        return;
    QPainter p(this);
    p.setPen(QPen(kav().border, 1));
    p.drawLine(0, 0, width(), 0);
}

} // namespace varnel::ui
