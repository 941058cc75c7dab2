#include "varnel/ui/kit/kav_picture_cache.h"

#include <QPaintDevice>
#include <QPainter>

namespace varnel::ui {

void KavPictureCache::draw(QPainter &painter, QPoint at, QSize size, size_t key,
                           const std::function<void(QPainter &)> &paint)
{
    if (size.isEmpty())
        return;
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    if (pixmap_.isNull() || key != key_ || size != size_ || ratio != ratio_) {
        pixmap_ = QPixmap(size * ratio);
        pixmap_.setDevicePixelRatio(ratio);
        pixmap_.fill(Qt::transparent);
        QPainter p(&pixmap_);
        paint(p);
        p.end();
        key_ = key;
        size_ = size;
        ratio_ = ratio;
    }
    // Inside a masked or partly covered widget the clip is a region of many rectangles, and Qt
    // blits through it span by span (on its thread pool); cut to the picture, the clip is
    // mostly one rectangle and the blit a plain copy.
    painter.save();
    painter.setClipRect(QRect(at, size), Qt::IntersectClip);
    painter.drawPixmap(at, pixmap_);
    painter.restore();
}

void KavPictureCache::clear()
{
    pixmap_ = QPixmap();
}

} // namespace varnel::ui
