/*
 * A single routine walks the items and either measures or places them, so the height promised for
 * a width and the geometry set later break the lines at the same items. The preferred size puts
 * everything on one line, while the minimum needs only the widest item's width and leaves the rest
 * to wrapping. Empty items take no room and no gap. The layout owns the items it holds until one
 * is taken out.
 */
#include "varnel/ui/kit/kav_wrap_layout.h"

#include <QWidget>

namespace varnel::ui {

KavWrapLayout::KavWrapLayout(int gap, QWidget *parent) : QLayout(parent), gap_(gap)
{
    setContentsMargins(0, 0, 0, 0);
}

KavWrapLayout::~KavWrapLayout()
{
    for (QLayoutItem *item : items_)
        delete item;
}

void KavWrapLayout::addItem(QLayoutItem *item)
{
    items_.push_back(item);
    invalidate();
}

int KavWrapLayout::count() const
{
    return int(items_.size());
}

QLayoutItem *KavWrapLayout::itemAt(int index) const
{
    return index >= 0 && index < count() ? items_[size_t(index)] : nullptr;
}

QLayoutItem *KavWrapLayout::takeAt(int index)
{
    // An index out of range gives null, which is how Qt's callers learn that no items are left.
    if (index < 0 || index >= count())
        return nullptr;
    QLayoutItem *item = items_[size_t(index)];
    items_.erase(items_.begin() + index);
    invalidate();
    // From here the caller owns the item; the destructor no longer sees it.
    return item;
}

int KavWrapLayout::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), false);
}

QSize KavWrapLayout::sizeHint() const
{
    // One line when there is room for it.
    int width = 0;
    int height = 0;
    for (const QLayoutItem *item : items_) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        width += (width > 0 ? gap_ : 0) + hint.width();
        height = qMax(height, hint.height());
    }
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

QSize KavWrapLayout::minimumSize() const
{
    // As narrow as the widest widget, one above the other.
    QSize size;
    for (const QLayoutItem *item : items_) {
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize().expandedTo(item->sizeHint()));
    }
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void KavWrapLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int KavWrapLayout::arrange(const QRect &rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int lineHeight = 0;
    for (QLayoutItem *item : items_) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        // The first test keeps an item wider than the whole line from leaving an empty line above
        // it. QRect::right() is one less than the true edge, hence the + 1. With width 100, gap 8
        // and items 60 and 40 wide, the second would end at 68 + 40 = 108, so it wraps.
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            x = area.x();
            y += lineHeight + gap_;
            lineHeight = 0;
        }
        if (apply)
            item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + gap_;
        lineHeight = qMax(lineHeight, hint.height());
    }
    const QMargins m = contentsMargins();
    // The top margin is already in y, so only the bottom one is added.
    return y + lineHeight - rect.y() + m.bottom();
}

} // namespace varnel::ui
