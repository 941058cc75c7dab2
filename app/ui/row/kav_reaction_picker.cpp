/*
 * Shows a grid of emoji as a popup and plays a short burst of dots. showKavReactionPicker converts
 * the anchor to the coordinates of the overlay's parent, puts a card in a route and returns a
 * handle that can close it. The card finds its own place through reactionPickerRect, and its
 * painting, hover and clicks all go through cellRect, which includes the scroll offset. A pick is
 * reported before the route is finished. The burst is a separate widget that draws what
 * burstParticle computes for the elapsed time and deletes itself when its lifetime ends.
 */
#include "varnel/ui/row/kav_reaction_picker.h"

#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/row/kav_message_reactions.h"
#include "varnel/ui/row/kav_row_metrics.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QToolTip>
#include <QWheelEvent>
#include <QtMath>

#include <algorithm>

namespace varnel::ui {

namespace {

using P = KavReactionPickerMetrics;
using B = KavReactionBurstMetrics;

// The card: a grid of cells, scrolled by the wheel when the window is too low for it.
class PickerCard final : public QWidget {
public:
    PickerCard(QStringList mine, ReactionPickCallback onPick, QWidget *overlay, QRect anchor)
        : mine_(std::move(mine)), onPick_(std::move(onPick)), overlay_(overlay), anchor_(anchor),
          opening_(140, KavCurves::easeOut())
    {
        setMouseTracking(true);
        setFocusPolicy(Qt::StrongFocus);
        kavRepaintOnThemeChange(this);
        // Each step of the opening animation repaints the card, and paintEvent reads the current
        // value from it.
        connect(&opening_, &KavAnimation::valueChanged, this, qOverload<>(&QWidget::update));
        opening_.start();
    }

    void setRoute(KavRoute *route) { route_ = route; }
    // Computed afresh from the overlay's present size, so a changed window gives a new place,
    // while the anchor stays as it was at opening.
    QRect wanted() const { return reactionPickerRect(anchor_, overlay_ ? overlay_->size() : size()); }
    void place()
    {
        // The overlay places popups by its own rule; the picker keeps to its own.
        if (placing_ || !overlay_)
            return;
        // setGeometry can deliver move and resize events at once, and both handlers call place
        // again; the flag ends that recursion.
        placing_ = true;
        if (geometry() != wanted())
            setGeometry(wanted());
        placing_ = false;
    }
    QRect cellRect(int index) const
    {
        const int column = index % P::kColumns;
        const int line = index / P::kColumns;
        return QRect(P::kInset + column * (P::kCell + P::kCellGap),
                     P::kInset + line * (P::kCell + P::kCellGap) - scroll_, P::kCell, P::kCell);
    }

protected:
    void moveEvent(QMoveEvent *) override { place(); }
    void resizeEvent(QResizeEvent *) override { place(); }

    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        const bool dark = kavIsDark();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Once the animation has stopped the card is drawn at its final state, whatever value the
        // animation holds.
        const qreal t = opening_.isRunning() ? opening_.value() : 1;
        p.setOpacity(t);
        const QPointF centre = QRectF(rect()).center();
        // Moving to the centre, scaling and moving back makes the card grow about its middle. At t
        // = 0 it is 0.96 of its size and 4 px low; at t = 0.5 it is 0.98 and 2 px low.
        p.translate(centre.x(), centre.y() + (1 - t) * 4);
        p.scale(0.96 + 0.04 * t, 0.96 + 0.04 * t);
        p.translate(-centre);
        // The half pixel inset keeps the 1 px border inside the widget instead of cutting it at
        // the edge.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(c.border, 1));
        p.setBrush(dark ? c.bgPanel : c.bgElevated);
        p.drawRoundedRect(box, P::kRadius, P::kRadius);
        QPainterPath clip;
        clip.addRoundedRect(box, P::kRadius, P::kRadius);
        // Scrolled cells would otherwise be drawn over the rounded corners and the border.
        p.setClipPath(clip);
        const QStringList &emoji = reactionPickerEmoji();
        for (int i = 0; i < emoji.size(); ++i) {
            QRectF cell = cellRect(i);
            const bool mine = mine_.contains(emoji[i]);
            // The hovered cell grows about its own centre in the painting only; hitAt keeps using
            // the plain cell, so neighbours do not lose area to it.
            if (hovered_ == i)
                cell = QRectF(cell.center() - QPointF(cell.width(), cell.height()) * P::kCellHoverScale / 2,
                              cell.size() * P::kCellHoverScale);
            // The user's own reaction keeps its accent tint under the pointer, and hovering then
            // shows only in the larger cell.
            if (mine || hovered_ == i) {
                p.setPen(Qt::NoPen);
                p.setBrush(mine ? KavColors::withOpacity(c.accent, P::kMineTint) : c.hoverTint);
                p.drawRoundedRect(cell, P::kCellRadius, P::kCellRadius);
            }
            p.setPen(c.text);
            ReactionGlyph::paint(p, cell, emoji[i], P::kCellGlyph);
        }
    }

    // Returns -1 in the gaps between cells and in the inset around them.
    int hitAt(const QPoint &pos) const
    {
        for (int i = 0; i < reactionPickerEmoji().size(); ++i) {
            if (cellRect(i).contains(pos))
                return i;
        }
        return -1;
    }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        const int hit = hitAt(event->position().toPoint());
        if (hit != hovered_) {
            hovered_ = hit;
            setCursor(hit >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
            update();
        }
    }
    void leaveEvent(QEvent *) override
    {
        hovered_ = -1;
        update();
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        pressed_ = hitAt(event->position().toPoint());
        // The press position is kept because the pick callback receives it, not the place of the
        // release.
        pressGlobal_ = event->globalPosition().toPoint();
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Any release uses up the stored press, so a later release cannot pair with an old one.
        const int pressed = std::exchange(pressed_, -1);
        // A pick needs press and release in the same cell; dragging to another cell before letting
        // go cancels it.
        if (event->button() != Qt::LeftButton || pressed < 0 || hitAt(event->position().toPoint()) != pressed)
            return;
        const QString emoji = reactionPickerEmoji()[pressed];
        // The callback may close the picker and destroy this card. The route and the callback are
        // therefore copied to locals, and no member is read after the call; the QPointer turns
        // null if the route has gone too.
        const QPointer<KavRoute> route = route_;
        if (onPick_) {
            const ReactionPickCallback pick = onPick_;
            pick(emoji, pressGlobal_);
        }
        if (route)
            route->finish();
    }
    void wheelEvent(QWheelEvent *event) override
    {
        // The column count also serves as the number of lines, which holds because 36 emoji at six
        // to a line make a square. A change to either number has to change this height as well.
        const int content = 2 * P::kInset + P::kColumns * P::kCell + (P::kColumns - 1) * P::kCellGap;
        // 0 when the card has its full height, so the wheel then moves nothing.
        const int most = qMax(0, content - height());
        scroll_ = std::clamp(scroll_ - event->angleDelta().y() / 4, 0, most);
        update();
    }
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::ToolTip) {
            auto *help = static_cast<QHelpEvent *>(event);
            const int hit = hitAt(help->pos());
            // Passing the cell's rectangle makes the tooltip go away when the pointer leaves that
            // cell.
            if (hit >= 0)
                QToolTip::showText(help->globalPos(), reactionPickerEmoji()[hit], this, cellRect(hit));
            else
                QToolTip::hideText();
            return true;
        }
        return QWidget::event(event);
    }

private:
    QStringList mine_;
    ReactionPickCallback onPick_;
    // Guarded, since the overlay may be destroyed first; place then does nothing.
    QPointer<QWidget> overlay_;
    // In the coordinates of the overlay's parent, as it was when the picker opened.
    QRect anchor_;
    QPointer<KavRoute> route_;
    KavAnimation opening_;
    int hovered_ = -1;
    int pressed_ = -1;
    QPoint pressGlobal_;
    int scroll_ = 0;
    bool placing_ = false;
};

// One burst, centred on a point of its host. It needs no owner to clean it up: the end of life_
// schedules its deletion, and the host, as its parent, deletes it if that goes first.
class ReactionBurst final : public QWidget {
public:
    ReactionBurst(QWidget *host, const QPoint &centre, const QColor &color)
        : QWidget(host), color_(color), flight_(B::kAnimationMs), life_(B::kLifetimeMs)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        // The farthest possible flight plus a whole disc, so that no dot is cut off at the
        // widget's edge.
        const int reach = int(std::ceil(B::kMinDistance + B::kDistanceSpread + B::kDisc));
        setGeometry(QRect(centre - QPoint(reach, reach), QSize(2 * reach, 2 * reach)));
        QRandomGenerator random(QRandomGenerator::global()->generate());
        // The distances are drawn once here; drawing them during painting would make the dots jump
        // from frame to frame.
        for (int i = 0; i < B::kParticles; ++i)
            distances_.append(B::kMinDistance + B::kDistanceSpread * random.generateDouble());
        connect(&flight_, &KavAnimation::valueChanged, this, qOverload<>(&QWidget::update));
        connect(&life_, &KavAnimation::finished, this, &QObject::deleteLater);
        // A child added to a parent that is already visible stays hidden until it is shown, and
        // raising it puts it above its siblings in the host.
        show();
        raise();
        flight_.start();
        life_.start();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QPointF centre = QRectF(rect()).center();
        // Turns the animation's progress back into the milliseconds that burstParticle works in.
        const qreal elapsed = flight_.progress() * B::kAnimationMs;
        for (int i = 0; i < distances_.size(); ++i) {
            const BurstParticle dot = burstParticle(i, elapsed, distances_[i]);
            if (!dot.visible)
                continue;
            p.setOpacity(dot.opacity);
            p.setBrush(color_);
            const qreal r = B::kDisc / 2 * dot.scale;
            p.drawEllipse(centre + dot.offset, r, r);
        }
    }

private:
    QColor color_;
    QList<qreal> distances_;
    KavAnimation flight_;
    KavAnimation life_;
};

} // namespace

const QStringList &reactionPickerEmoji()
{
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    static const QStringList kEmoji = [] {
        const char32_t codes[][2] = {
            {0x1F44D, 0}, {0x2764, 0xFE0F}, {0x1F602, 0}, {0x1F389, 0}, {0x1F525, 0}, {0x1F440, 0},
            {0x1F64F, 0}, {0x2705, 0},      {0x1F62E, 0}, {0x1F622, 0}, {0x1F621, 0}, {0x1F680, 0},
            {0x1F44E, 0}, {0x1F970, 0},     {0x1F44F, 0}, {0x1F601, 0}, {0x1F914, 0}, {0x1F92F, 0},
            {0x1F631, 0}, {0x1F92C, 0},     {0x1F929, 0}, {0x1F92E, 0}, {0x1F4A9, 0}, {0x1F44C, 0},
            {0x1F4AF, 0}, {0x1F923, 0},     {0x1F494, 0}, {0x1F60D, 0}, {0x1F917, 0}, {0x1F60E, 0},
            {0x1F91D, 0}, {0x1F48B, 0},     {0x26A1, 0},  {0x1F3C6, 0}, {0x1F47B, 0}, {0x1F634, 0},
        };
        QStringList list;
        for (const auto &code : codes) {
            // A second code of 0 means there is none. Converting it too would put a null character
            // into the string, which would then no longer equal the stored reaction in the card's
            // comparison.
            const int count = code[1] ? 2 : 1;
            list << QString::fromUcs4(code, count);
        }
        return list;
    }();
    return kEmoji;
}

QRect reactionPickerRect(const QRect &anchor, const QSize &window)
{
    const int w = window.width();
    const int h = window.height();
    // A low window shortens the card and leaves the rest to scrolling: with an 8 px margin, a
    // window 200 px high allows at most 184.
    const int height = qMin(P::kHeight, h - 2 * P::kMargin);
    // Centred on the anchor, then pushed inside the margins. In a window too narrow for the card
    // the upper bound would fall below the lower one, which std::clamp does not allow; the qMax
    // prevents that and the card starts at the left margin.
    const int left = std::clamp(int(std::floor(anchor.x() + anchor.width() / 2.0 - P::kWidth / 2.0)), P::kMargin,
                                qMax(P::kMargin, w - P::kWidth - P::kMargin));
    int top = anchor.top() - height - P::kGap;
    if (top < P::kMargin)
        top = anchor.bottom() + 1 + P::kGap;
    // When neither side has room the card stays inside the window and may cover the anchor.
    top = std::clamp(top, P::kMargin, qMax(P::kMargin, h - height - P::kMargin));
    return QRect(left, top, P::kWidth, height);
}

void KavReactionPickerHandle::close()
{
    if (route_)
        route_->finish();
}

bool KavReactionPickerHandle::isOpen() const
{
    return route_ && route_->isOpen();
}

std::shared_ptr<KavReactionPickerHandle> showKavReactionPicker(QWidget *anchor, const QRect &anchorRect,
                                                               const QStringList &myReactions,
                                                               std::function<void()> onClosed,
                                                               ReactionPickCallback onPick)
{
    // On these early returns no route exists, so neither callback will run.
    if (!anchor || !anchor->isVisible())
        return nullptr;
    KavOverlay *overlay = KavOverlay::of(anchor);
    if (!overlay || !overlay->parentWidget())
        return nullptr;
    const QWidget *host = overlay->parentWidget();
    // mapTo needs an ancestor of the widget, and the host need not be one of the anchor. Both
    // points are mapped to the shared window and subtracted, which gives the anchor's place within
    // the host.
    const QRect inHost(anchor->mapTo(host->window(), anchorRect.topLeft()) - host->mapTo(host->window(), QPoint()),
                       anchorRect.size());
    auto *card = new PickerCard(myReactions, std::move(onPick), overlay, inHost);
    auto *route = new KavRoute(KavRouteKind::Popup, card);
    card->setRoute(route);
    // Connected before the push, so that a close cannot happen unheard.
    QObject::connect(route, &KavRoute::closed, route, [onClosed = std::move(onClosed)](const QVariant &) {
        if (onClosed)
            onClosed();
    });
    overlay->push(route);
    // The push may have placed the card by the overlay's rule, so its own place is set again
    // afterwards.
    card->place();
    // The handle only watches the route; dropping it leaves the picker open.
    return std::make_shared<KavReactionPickerHandle>(route);
}

BurstParticle burstParticle(int index, qreal elapsedMs, qreal distance)
{
    BurstParticle dot;
    // Each dot starts one stagger after the one before it, so dot 2 waits two. The bounds hold it
    // hidden before its start and at its end state after its flight.
    const qreal t = qBound<qreal>(0, (elapsedMs - B::kStaggerMs * index) / B::kFlightMs, 1);
    if (t <= 0)
        return dot;
    const qreal u = KavCurves::easeOut().valueForProgress(t);
    // The dots share the full circle evenly: with seven, dot 0 flies right and dot 1 about 51
    // degrees further, clockwise on screen because y grows downwards.
    const qreal angle = qDegreesToRadians(index * 360.0 / B::kParticles);
    dot.visible = true;
    dot.offset = QPointF(qCos(angle), qSin(angle)) * distance * u;
    // Size and opacity follow the same eased value as the distance, so a dot is fully transparent
    // just as it reaches its farthest point.
    dot.scale = 1 - B::kShrink * u;
    dot.opacity = 1 - u;
    return dot;
}

QWidget *showReactionBurst(QWidget *context, const QPoint &globalPos, const QColor &color)
{
    if (KavMotion::reduced() || !context)
        return nullptr;
    KavOverlay *overlay = KavOverlay::of(context);
    if (!overlay || !overlay->parentWidget())
        return nullptr;
    QWidget *host = overlay->parentWidget();
    // The layer deletes itself, so a caller that keeps the pointer should hold it in a QPointer.
    return new ReactionBurst(host, host->mapFromGlobal(globalPos), color);
}

} // namespace varnel::ui
