#include "varnel/ui/shell/kav_phone_chat_stack.h"

#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/shell/shell_metrics.h"

#include <QApplication>
#include <QBackingStore>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <utility>

namespace varnel::ui {

namespace {

// The dimmed roster under the detail, and the detail's shadow along its left edge. The shadow is
// painted here rather than as a graphics effect on the detail: an effect renders the whole detail
// into a pixmap and blurs it on every repaint of anything inside it (each frame of the slide, each
// scrolled row), which costs tens of milliseconds on a full-height pane.
//
// While the detail slides in, the roster's picture is painted here at the roster's place, and the
// backdrop is opaque: the roster under it is not painted again on every frame only to move.
class Backdrop final : public QWidget {
public:
    std::function<void()> onTap;
    qreal opacity = 0;
    std::optional<int> detailLeft; // none: no detail shown
    int rosterX = 0;
    explicit Backdrop(QWidget *parent) : QWidget(parent) {}

    void setRosterPicture(QPixmap picture)
    {
        rosterPicture_ = std::move(picture);
        setAttribute(Qt::WA_OpaquePaintEvent, !rosterPicture_.isNull());
    }
    bool hasRosterPicture() const { return !rosterPicture_.isNull(); }
    QPixmap takeRosterPicture()
    {
        setAttribute(Qt::WA_OpaquePaintEvent, false);
        return std::exchange(rosterPicture_, QPixmap());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        if (!rosterPicture_.isNull()) {
            p.drawPixmap(rosterX, 0, rosterPicture_);
            // What the moved roster left uncovered lies under the detail.
            const int right = rosterX + qRound(rosterPicture_.deviceIndependentSize().width());
            if (right < width())
                p.fillRect(QRect(right, 0, width() - right, height()), palette().window());
        }
        p.setOpacity(opacity);
        p.fillRect(rect(), KavStackMetrics::kBackdrop);
        p.setOpacity(1);
        if (detailLeft && *detailLeft > 0)
            paintDetailShadow(p, *detailLeft);
    }
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        event->accept();
        if (onTap)
            onTap();
    }

private:
    QPixmap rosterPicture_;

    // The blurred edge of the detail's box moved left by the shadow's offset: full strength at
    // the detail's edge, half at the moved edge, nothing half a blur beyond it.
    void paintDetailShadow(QPainter &p, int left)
    {
        using M = KavStackMetrics;
        const qreal edge = left + M::kDetailShadowDx;
        const qreal outer = edge - M::kDetailShadowBlur / 2;
        QColor clear = M::kDetailShadow;
        clear.setAlpha(0);
        QColor half = M::kDetailShadow;
        half.setAlphaF(M::kDetailShadow.alphaF() / 2);
        QLinearGradient fade(outer, 0, left, 0);
        fade.setColorAt(0, clear);
        fade.setColorAt((edge - outer) / (left - outer), half);
        fade.setColorAt(1, M::kDetailShadow);
        p.fillRect(QRectF(outer, 0, left - outer, height()), fade);
    }
};

// Whether a shown widget of the window other than those in `except` lies over `widget`: where
// it does, the window's pixels are not the widget's own.
bool coveredByOthers(const QWidget *widget, std::initializer_list<const QWidget *> except)
{
    const QWidget *top = widget->window();
    const QRect area(widget->mapTo(top, QPoint()), widget->size());
    for (const QWidget *w = widget; w != top; w = w->parentWidget()) {
        // Siblings later in the list are stacked above.
        const QObjectList &siblings = w->parentWidget()->children();
        for (qsizetype i = siblings.indexOf(w) + 1; i < siblings.size(); ++i) {
            const auto *sibling = qobject_cast<const QWidget *>(siblings.at(i));
            if (!sibling || sibling->isWindow() || sibling->isHidden() ||
                std::find(except.begin(), except.end(), sibling) != except.end())
                continue;
            if (QRect(sibling->mapTo(top, QPoint()), sibling->size()).intersects(area))
                return true;
        }
    }
    return false;
}

// Where the window's pixels for `widget` lie in the image its back-end keeps between frames
// (the raster back-ends paint into one): none where there is no image to read, where the widget
// paints to a surface of its own, or where another widget (but those in `except`) lies over it.
// Copying them costs a copy, where painting the widget again costs its whole paint.
struct ShownArea {
    const QImage *frame = nullptr;
    QRect pixels;
    qreal ratio = 1;
};

ShownArea shownArea(const QWidget *widget, std::initializer_list<const QWidget *> except)
{
    const QWidget *top = widget->window();
    const QWindow *handle = top->windowHandle();
    if (!handle || !handle->isExposed() || !widget->isVisible())
        return {};
    for (const QWidget *w = widget; w != top; w = w->parentWidget()) {
        if (w->testAttribute(Qt::WA_NativeWindow))
            return {};
    }
    QBackingStore *store = top->backingStore();
    QPaintDevice *device = store ? store->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image || coveredByOthers(widget, except))
        return {};
    const auto *frame = static_cast<const QImage *>(device);
    const qreal ratio = top->devicePixelRatioF();
    const QRect area(widget->mapTo(top, QPoint()), widget->size());
    const QRect pixels(QPoint(qRound(area.x() * ratio), qRound(area.y() * ratio)),
                       QSize(qRound(area.width() * ratio), qRound(area.height() * ratio)));
    if (pixels.isEmpty() || !frame->rect().contains(pixels) || frame->depth() % 8 != 0)
        return {};
    return {frame, pixels, ratio};
}

} // namespace

KavPhoneChatStack::KavPhoneChatStack(QWidget *roster, QWidget *parent)
    : QWidget(parent), roster_(roster),
      animation_(new KavAnimation(KavStackMetrics::kForwardMs, KavCurves::standard(), this))
{
    if (roster_)
        roster_->setParent(this);
    readySpare_ = new QTimer(this);
    readySpare_->setSingleShot(true);
    readySpare_->setInterval(KavStackMetrics::kReadyPictureMs);
    connect(readySpare_, &QTimer::timeout, this, [this] { readySparePicture(); });
    auto *backdrop = new Backdrop(this);
    backdrop->onTap = [this] { close(); };
    backdrop_ = backdrop;
    connect(animation_, &KavAnimation::valueChanged, this, [this](qreal t) {
        value_ = from_ + (to_ - from_) * t;
        place();
    });
    connect(animation_, &KavAnimation::finished, this, [this] {
        if (!closing_) {
            // Landed: the detail covers the roster, which paints itself again from here on.
            releaseRosterPicture();
            return;
        }
        closing_ = false;
        if (onClose_)
            onClose_();
    });
    place();
}

void KavPhoneChatStack::setRoster(QWidget *roster)
{
    releaseRosterPicture();
    roster_ = roster;
    if (roster_) {
        roster_->setParent(this);
        roster_->show();
        roster_->lower();
    }
    place();
}

void KavPhoneChatStack::setDetail(QWidget *detail)
{
    if (detail_ == detail)
        return;
    // The owner keeps the detail it hands over; a released one is only hidden.
    if (detail_)
        detail_->hide();
    detail_ = detail;
    if (detail_)
        detail_->setParent(this);
    place();
}

void KavPhoneChatStack::setOpen(bool open)
{
    if (open == open_) {
        // A new detail after a closing slide comes in again.
        if (open_ && !animation_->isRunning() && value_ <= 0)
            slideIn();
        return;
    }
    open_ = open;
    if (open_) {
        closing_ = false;
        value_ = 0;
        slideIn();
    } else if (!animation_->isRunning() || !closing_) {
        // Shut without a slide; one coming in stops where it is rather than landing open over
        // nothing. A closing slide runs to its end.
        animation_->stop();
        releaseRosterPicture();
        value_ = 0;
        place();
    }
}

void KavPhoneChatStack::runTo(qreal target, int durationMs, int aheadMs)
{
    from_ = value_;
    to_ = target;
    animation_->setDuration(durationMs);
    animation_->start(aheadMs);
}

void KavPhoneChatStack::slideIn()
{
    // The first frame after the tap already shows the detail a frame in: one at the start point
    // would show nothing new, yet repaint the whole roster under the backdrop, and the detail's
    // content would reach the screen a frame later.
    //
    // That frame leaves the roster where it stands, undimmed: moved, or under a shown backdrop,
    // all of it would be painted again before the detail. Once it is on screen the roster is
    // pictured once, and the picture moves and dims for the rest of the slide.
    rosterStill_ = roster_ && roster_->isVisible();
    // What the detail will cover of the roster in that frame is kept as it shows now; nothing
    // may lie over the roster yet.
    rosterBefore_ = QImage();
    if (const ShownArea shown = rosterStill_ ? shownArea(roster_, {}) : ShownArea(); shown.frame) {
        if (spare_.size() == shown.pixels.size() && spare_.format() == shown.frame->format()) {
            rosterBefore_ = std::exchange(spare_, QImage());
            const int pixelBytes = shown.frame->depth() / 8;
            for (int y = 0; y < shown.pixels.height(); ++y) {
                const uchar *from = shown.frame->constScanLine(shown.pixels.y() + y) + shown.pixels.x() * pixelBytes;
                std::memcpy(rosterBefore_.scanLine(y), from, size_t(shown.pixels.width() * pixelBytes));
            }
        } else {
            rosterBefore_ = shown.frame->copy(shown.pixels);
        }
        rosterBefore_.setDevicePixelRatio(shown.ratio);
    }
    runTo(1, KavStackMetrics::kForwardMs, KavAnimationClock::kDisplayFrameMs);
    if (!rosterStill_)
        return;
    if (!animation_->isRunning()) {
        rosterStill_ = false;
        rosterBefore_ = QImage();
        place();
        return;
    }
    KavFrameScheduler::instance().afterNextFrame(this, [this] { pictureRoster(); });
}

void KavPhoneChatStack::pictureRoster()
{
    if (!std::exchange(rosterStill_, false))
        return;
    auto *backdrop = static_cast<Backdrop *>(backdrop_);
    if (open_ && !closing_ && !dragging_ && animation_->isRunning() && roster_ && detail_) {
        QPixmap shown = rosterAsShown();
        backdrop->setRosterPicture(shown.isNull() ? roster_->grab() : std::move(shown));
    }
    rosterBefore_ = QImage();
    place();
}

QPixmap KavPhoneChatStack::rosterAsShown()
{
    // The roster still stands where the first frame showed it, the backdrop hidden: beside the
    // detail the window shows the roster as painted now, and under the detail it showed the
    // roster before. The picture taken before takes the part beside the detail in place, so that
    // the open costs one image, not two.
    if (rosterBefore_.isNull() || roster_->pos() != QPoint(0, 0) || backdrop_->isVisible())
        return {};
    const ShownArea now = shownArea(roster_, {detail_.data()});
    if (!now.frame || now.pixels.size() != rosterBefore_.size() || now.frame->format() != rosterBefore_.format())
        return {};
    const int pixelBytes = now.frame->depth() / 8;
    const int beside = qBound(0, int(std::floor(detail_->x() * now.ratio)), now.pixels.width());
    for (int y = 0; y < now.pixels.height() && beside > 0; ++y) {
        const uchar *from = now.frame->constScanLine(now.pixels.y() + y) + now.pixels.x() * pixelBytes;
        std::memcpy(rosterBefore_.scanLine(y), from, size_t(beside * pixelBytes));
    }
    return QPixmap::fromImage(std::exchange(rosterBefore_, QImage()));
}

void KavPhoneChatStack::releaseRosterPicture()
{
    rosterStill_ = false;
    if (spare_.isNull())
        spare_ = std::exchange(rosterBefore_, QImage());
    rosterBefore_ = QImage();
    auto *backdrop = static_cast<Backdrop *>(backdrop_);
    if (!backdrop->hasRosterPicture())
        return;
    // Its image serves the next slide's picture.
    QImage done = backdrop->takeRosterPicture().toImage();
    if (spare_.isNull() && !done.isNull())
        spare_ = std::move(done);
    place();
}

void KavPhoneChatStack::readySparePicture()
{
    const ShownArea shown = roster_ ? shownArea(roster_, {backdrop_, detail_.data()}) : ShownArea();
    if (!shown.frame) {
        spare_ = QImage();
        return;
    }
    if (spare_.size() == shown.pixels.size() && spare_.format() == shown.frame->format())
        return;
    spare_ = QImage(shown.pixels.size(), shown.frame->format());
    // Its pages are touched now rather than at the click.
    spare_.fill(0);
}

bool KavPhoneChatStack::paintsRosterPicture() const
{
    return static_cast<Backdrop *>(backdrop_)->hasRosterPicture();
}

void KavPhoneChatStack::close()
{
    releaseRosterPicture();
    if (!canClose()) {
        if (onClose_)
            onClose_();
        return;
    }
    closing_ = true;
    runTo(0, KavStackMetrics::kReverseMs);
}

bool KavPhoneChatStack::closesOnRelease(qreal value, qreal velocityPxPerSecond)
{
    return value < KavStackMetrics::kCloseBelow || velocityPxPerSecond > KavStackMetrics::kCloseVelocity;
}

void KavPhoneChatStack::beginDrag()
{
    if (!open_)
        return;
    animation_->stop();
    dragging_ = true;
    releaseRosterPicture();
}

void KavPhoneChatStack::dragBy(qreal dx)
{
    if (!dragging_ || width() <= 0)
        return;
    value_ = qBound<qreal>(0, value_ - dx / width(), 1);
    place();
}

void KavPhoneChatStack::endDrag(qreal velocityPxPerSecond)
{
    if (!dragging_)
        return;
    dragging_ = false;
    if (closesOnRelease(value_, velocityPxPerSecond))
        close();
    else
        runTo(1, KavStackMetrics::kForwardMs);
}

void KavPhoneChatStack::resizeEvent(QResizeEvent *)
{
    readySpare_->start();
    // The picture has the old size; the roster is laid out anew.
    static_cast<Backdrop *>(backdrop_)->setRosterPicture(QPixmap());
    place();
}

void KavPhoneChatStack::place()
{
    const int w = width();
    const int rosterX = rosterStill_ ? 0 : qRound(-KavStackMetrics::kRosterShift * w * value_);
    if (roster_) {
        roster_->setGeometry(rosterX, 0, w, height());
        // Covered whole by the open detail, the roster is out of the keyboard's reach.
        roster_->setVisible(!(open_ && detail_ && value_ >= 1 && !dragging_));
    }
    const bool showDetail = open_ || value_ > 0;
    // Shown, the backdrop would have the roster under it painted again.
    backdrop_->setVisible(showDetail && !rosterStill_);
    if (showDetail && !rosterStill_) {
        auto *backdrop = static_cast<Backdrop *>(backdrop_);
        backdrop->setGeometry(rect());
        backdrop->rosterX = rosterX;
        backdrop->opacity = KavCurves::easeOut().valueForProgress(value_);
        backdrop->detailLeft = detail_ ? std::optional<int>(qRound(w * (1 - value_))) : std::nullopt;
        backdrop_->update();
        backdrop_->raise();
    }
    if (detail_) {
        detail_->setVisible(showDetail);
        detail_->setGeometry(qRound(w * (1 - value_)), 0, w, height());
        detail_->raise();
    }
}

void KavPhoneChatStack::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    readySpare_->start();
    // The edge strip watches the pointer on its way into the window rather than lying over the
    // detail, so a click or hover there still reaches the buttons, avatars and text below. On
    // the window, not the application: a filter there would see every event of the program.
    QWindow *handle = window()->windowHandle();
    if (handle == watchedWindow_)
        return;
    if (watchedWindow_)
        watchedWindow_->removeEventFilter(this);
    watchedWindow_ = handle;
    if (watchedWindow_)
        watchedWindow_->installEventFilter(this);
}

bool KavPhoneChatStack::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
        break;
    default:
        return false;
    }
    if (watched != watchedWindow_ || !isVisible())
        return false;
    return onEdgeMouse(static_cast<QMouseEvent *>(event));
}

bool KavPhoneChatStack::onEdgeMouse(QMouseEvent *event)
{
    const QPointF global = event->globalPosition();
    if (event->type() == QEvent::MouseButtonPress) {
        if (edgePress_ || event->button() != Qt::LeftButton || !canClose() || !detail_)
            return false;
        const QPointF at = mapFromGlobal(global);
        if (at.x() < 0 || at.x() >= KavStackMetrics::kSwipeStrip || at.y() < 0 || at.y() >= height())
            return false;
        // Only a press on the detail itself, not on a popup over it.
        QWidget *top = window();
        QWidget *under = top->childAt(top->mapFromGlobal(global.toPoint()));
        if (!under || (under != detail_ && !detail_->isAncestorOf(under)))
            return false;
        edgePress_.emplace();
        edgePress_->receiver = under;
        edgePress_->start = global;
        edgePress_->last = global.x();
        edgePress_->clock.start();
        return false;
    }
    if (!edgePress_)
        return false;
    if (event->type() == QEvent::MouseButtonRelease) {
        // The release goes on to the window either way: what was pressed (and let go at the
        // swipe's start) ignores it, and the window ends its hold on the pointer.
        const bool swiped = dragging_;
        const qreal velocity = edgePress_->velocity;
        edgePress_.reset();
        if (swiped)
            endDrag(velocity);
        return false;
    }
    if (!dragging_) {
        const QPointF moved = global - edgePress_->start;
        const int threshold = QApplication::startDragDistance();
        if (qAbs(moved.y()) > threshold && qAbs(moved.y()) >= qAbs(moved.x())) {
            // A scroll or a selection going up or down: not a swipe.
            edgePress_.reset();
            return false;
        }
        if (qAbs(moved.x()) <= threshold)
            return false;
        // It is a swipe: what was pressed lets go without acting, as when the pointer leaves it.
        if (QWidget *pressed = edgePress_->receiver) {
            const QPointF away(-QWIDGETSIZE_MAX, -QWIDGETSIZE_MAX);
            QMouseEvent release(QEvent::MouseButtonRelease, away, away, away, Qt::LeftButton, Qt::NoButton,
                                event->modifiers(), event->pointingDevice());
            QCoreApplication::sendEvent(pressed, &release);
        }
        beginDrag();
        if (!dragging_) {
            edgePress_.reset();
            return true;
        }
        dragBy(global.x() - edgePress_->last);
        edgePress_->last = global.x();
        edgePress_->clock.restart();
        return true;
    }
    const qreal elapsed = qMax<qint64>(1, edgePress_->clock.restart());
    edgePress_->velocity = (global.x() - edgePress_->last) * 1000 / elapsed;
    dragBy(global.x() - edgePress_->last);
    edgePress_->last = global.x();
    return true;
}

} // namespace varnel::ui
