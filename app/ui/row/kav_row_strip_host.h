#pragma once
// The one action strip of the program and its owner: the strip stands in the window's overlay
// layer (just under the overlay's routes, so a picker or sheet opens above it), and one
// application-wide filter closes a pinned strip or an armed Delete on a press anywhere outside
// its row and the strip. Private to the row's files. GUI thread only.

#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/row/kav_hover_actions.h"
#include "varnel/ui/row/kav_message_row.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QPointer>

namespace varnel::ui {

class KavRowStripHost final : public QObject {
public:
    static KavRowStripHost &instance()
    {
        static auto *host = new KavRowStripHost(QCoreApplication::instance());
        return *host;
    }

    KavHoverActions *strip() const { return strip_; }
    KavMessageRow *owner() const { return owner_; }

    KavHoverActions *take(KavMessageRow *row)
    {
        QWidget *layer = layerFor(row);
        const bool newOwner = owner_ != row;
        if (owner_ && newOwner)
            owner_->stripLost();
        owner_ = row;
        if (!strip_) {
            strip_ = new KavHoverActions(layer);
        } else if (strip_->parentWidget() != layer) {
            strip_->setParent(layer);
        }
        if (KavOverlay *overlay = KavOverlay::of(row); overlay && overlay->isVisible())
            strip_->stackUnder(overlay);
        else
            strip_->raise();
        row->wireStrip(strip_);
        if (newOwner) {
            // The strip shows the new row's state at once, without easing from the last row's.
            row->stripStateChanged();
            strip_->resetFills();
        }
        if (!filtering_) {
            QCoreApplication::instance()->installEventFilter(this);
            filtering_ = true;
        }
        return strip_;
    }

    // After rows moved under the pointer: the row under it now is hovered and the strip's owner,
    // unless pinned, lets go when the pointer is no longer over it or its strip. Once per turn.
    void followPointer(KavMessageRow *moved)
    {
        if (pointerCheckQueued_ || !moved->window()->underMouse())
            return;
        pointerCheckQueued_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                pointerCheckQueued_ = false;
                QWidget *at = QApplication::widgetAt(QCursor::pos());
                KavMessageRow *under = nullptr;
                for (QWidget *w = at; w && !under; w = w->parentWidget())
                    under = qobject_cast<KavMessageRow *>(w);
                if (at && strip_ && strip_->isVisible() && (at == strip_ || strip_->isAncestorOf(at)))
                    under = owner_;
                if (owner_ && owner_ != under && owner_->hovered_ && !owner_->actionsOpen_)
                    owner_->setHovered(false);
                if (under && !under->hovered_)
                    under->setHovered(true);
            },
            Qt::QueuedConnection);
    }

    void release(KavMessageRow *row, bool animate)
    {
        if (owner_ != row)
            return;
        if (strip_)
            strip_->setShown(false, animate);
    }

    void forget(KavMessageRow *row)
    {
        if (owner_ != row)
            return;
        owner_ = nullptr;
        if (strip_) {
            strip_->setShown(false, false);
            strip_->onHoverChanged = nullptr;
        }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::TouchBegin)
            return false;
        auto *widget = qobject_cast<QWidget *>(watched);
        KavMessageRow *row = owner_;
        if (!widget || !row || (!row->actionsOpen_ && !row->deleteArmed_))
            return false;
        if (widget == row || row->isAncestorOf(widget) ||
            (strip_ && (widget == strip_ || strip_->isAncestorOf(widget))))
            return false;
        row->closeActions(true);
        return false;
    }

private:
    explicit KavRowStripHost(QObject *parent) : QObject(parent)
    {
        // A top layer that shows, moves or goes cuts the strip anew.
        connect(&KavTopLayers::instance(), &KavTopLayers::changed, this, [this] {
            if (owner_ && strip_)
                owner_->placeStrip();
        });
    }

    static QWidget *layerFor(const QWidget *row)
    {
        if (KavOverlay *overlay = KavOverlay::of(row); overlay && overlay->parentWidget())
            return overlay->parentWidget();
        return row->window();
    }

    QPointer<KavHoverActions> strip_;
    QPointer<KavMessageRow> owner_;
    bool filtering_ = false;
    bool pointerCheckQueued_ = false;
};

} // namespace varnel::ui
