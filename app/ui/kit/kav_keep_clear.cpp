/*
 * Holds a table of marked widgets and works out their rectangles afresh on each rectsIn() call, so
 * no stored geometry can go stale. changed() carries no data; a listener asks rectsIn() again.
 */
#include "varnel/ui/kit/kav_keep_clear.h"

#include "varnel/ui/kit/kav_layout.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace varnel::ui {

KavKeepClear &KavKeepClear::instance()
{
    static KavKeepClear *keeper = new KavKeepClear(QCoreApplication::instance());
    return *keeper;
}

void KavKeepClear::mark(QWidget *widget, std::function<QRect()> part)
{
    if (!widget)
        return;
    // Marking a widget again replaces its part; the filter and the destroyed connection are made
    // only the first time.
    const bool known = marked_.contains(widget);
    marked_.insert(widget, std::move(part));
    if (!known) {
        widget->installEventFilter(this);
        connect(widget, &QObject::destroyed, this, [this, widget] {
            // The widget is already being destroyed here, so its pointer serves only as a key.
            marked_.remove(widget);
            emit changed();
        });
    }
    emit changed();
}

QList<QRect> KavKeepClear::rectsIn(const QWidget *area) const
{
    QList<QRect> rects;
    for (auto it = marked_.cbegin(); it != marked_.cend(); ++it) {
        QWidget *widget = it.key();
        // isVisibleTo() ignores whether `area` itself is shown, so parts count even before their
        // window appears.
        if (!area->isAncestorOf(widget) || !widget->isVisibleTo(area))
            continue;
        const QRect part = it.value() ? it.value()() : widget->rect();
        if (part.isEmpty())
            continue;
        // A part at (10, 0) of a widget standing at (200, 300) in `area` comes out at (210, 300).
        rects.append(part.translated(widget->mapTo(area, QPoint(0, 0))));
    }
    return rects;
}

bool KavKeepClear::eventFilter(QObject *watched, QEvent *event)
{
    if (kavMovesOrShows(*event))
        emit changed();
    return QObject::eventFilter(watched, event);
}

} // namespace varnel::ui
