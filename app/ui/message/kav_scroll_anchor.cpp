#include "varnel/ui/message/kav_scroll_anchor.h"

#include "varnel/ui/kit/kav_frame_scheduler.h"

#include <QAbstractScrollArea>
#include <QResizeEvent>

#include <utility>

namespace varnel::ui {

KavScrollAnchor::KavScrollAnchor(OnGrow onGrow, QWidget *parent) : QWidget(parent), onGrow_(std::move(onGrow))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void KavScrollAnchor::setChild(QWidget *child)
{
    child_ = child;
    if (!child)
        return;
    if (child->parentWidget() != this)
        child->setParent(this);
    child->setGeometry(rect());
    child->show();
    updateGeometry();
}

bool KavScrollAnchor::hasHeightForWidth() const
{
    return child_ && child_->hasHeightForWidth();
}

int KavScrollAnchor::heightForWidth(int width) const
{
    if (!child_)
        return 0;
    return child_->hasHeightForWidth() ? child_->heightForWidth(width) : child_->sizeHint().height();
}

QSize KavScrollAnchor::sizeHint() const
{
    return child_ ? child_->sizeHint() : QSize(0, 0);
}

void KavScrollAnchor::resizeEvent(QResizeEvent *)
{
    if (child_)
        child_->setGeometry(rect());
    // Measured once the frame that carries the new size has been laid out; several changes
    // within one frame are one measurement.
    if (measureQueued_)
        return;
    measureQueued_ = true;
    KavFrameScheduler::instance().afterNextFrame(this, [this] {
        measureQueued_ = false;
        measure();
    });
}

void KavScrollAnchor::measure()
{
    if (!parentWidget() || isHidden())
        return;
    const int h = height();
    const std::optional<int> previous = std::exchange(measured_, h);
    // The report may rebuild what holds the anchor: it is the last thing done here.
    if (previous && h > *previous && onGrow_)
        onGrow_(h - *previous, isBelowViewport());
}

bool KavScrollAnchor::isBelowViewport() const
{
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        auto *area = qobject_cast<QAbstractScrollArea *>(w);
        if (!area)
            continue;
        QWidget *viewport = area->viewport();
        if (!viewport->isAncestorOf(this))
            return false;
        // Lists here lay out from the bottom: what lies lower than the viewport's bottom edge
        // pushes the visible rows up as it grows.
        return mapTo(viewport, QPoint(0, height())).y() > viewport->height();
    }
    return false;
}

} // namespace varnel::ui
