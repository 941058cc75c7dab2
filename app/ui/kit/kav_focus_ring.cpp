/*
 * Tracks the focused widget through one event filter on the application object and keeps an
 * outline widget placed around it. Key presses and pointer presses flip keyboard_, focus events
 * set target_ through follow() or clear it through drop(), and place() alone decides whether and
 * where the ring shows. place() also fills watched_ with the widgets whose geometry the ring
 * depends on, and their move, resize, show, hide and enable events run it again. The pinned ring
 * uses the same Ring class but follows its control through its own filter, apart from this shared
 * state.
 */
#include "varnel/ui/kit/kav_focus_ring.h"

#include "varnel/ui/kit/kav_colors.h"
#include "varnel/ui/kit/kav_layout.h"
#include "varnel/ui/kit/kav_theme.h"

#include <QApplication>

#include <QEvent>
#include <QPainter>
#include <algorithm>

namespace varnel::ui {

namespace {

constexpr char kOwnFocusLook[] = "varnelOwnFocusLook";
constexpr char kArrowStop[] = "varnelArrowStop";

// A field sits inside the frame that draws its focus, sometimes two levels down.
bool drawsOwnFocus(const QWidget *widget)
{
    int depth = 0;
    // Looks at the widget, its parent and its grandparent (depth 0 to 2) and stops before a
    // window, so the property has no effect when set on a window or three levels up.
    for (const QWidget *w = widget; w && depth < 3 && !w->isWindow(); w = w->parentWidget(), ++depth) {
        if (w->property(kOwnFocusLook).toBool())
            return true;
    }
    return false;
}

// A control with Qt::ClickFocus alone gets no ring unless it is marked as an arrow stop;
// Qt::StrongFocus contains the TabFocus bit and passes.
bool takesRing(const QWidget *widget)
{
    return widget && !widget->isWindow() &&
           ((widget->focusPolicy() & Qt::TabFocus) || widget->property(kArrowStop).toBool()) && widget->isEnabled() &&
           !drawsOwnFocus(widget);
}

} // namespace

// Only stores a dynamic property; a ring already on screen takes it into account the next time
// place() runs.
void kavSetOwnFocusLook(QWidget *widget, bool own)
{
    widget->setProperty(kOwnFocusLook, own);
}

void kavSetArrowStop(QWidget *widget, bool stop)
{
    widget->setProperty(kArrowStop, stop);
}

class KavFocusRing::Ring final : public QWidget {
public:
    explicit Ring(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        // Without a focus policy the ring cannot take the focus from the control it surrounds.
        setFocusPolicy(Qt::NoFocus);
        setObjectName(QStringLiteral("kavFocusRing"));
        kavRepaintOnThemeChange(this);
    }

    // Stays around `control` (a sibling) from now on.
    void pin(QWidget *control)
    {
        pinned_ = control;
        control->installEventFilter(this);
        follow();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A match with a live `watched` also proves pinned_ is not null, which follow() relies on.
        // Returning false lets the control handle its own event.
        if (watched == pinned_.data() && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
            follow();
        return false;
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal w = KavFocusRingMetrics::kWidth;
        p.setPen(QPen(kav().accent, w));
        p.setBrush(Qt::NoBrush);
        // The pen is centred on its path, so the path moves in by half the width to keep the whole
        // stroke inside the widget; with a width of 2 that is 1 px on each side.
        p.drawRoundedRect(QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2), KavFocusRingMetrics::kRadius,
                          KavFocusRingMetrics::kRadius);
    }

private:
    void follow()
    {
        const int offset = KavFocusRingMetrics::kOffset;
        setGeometry(pinned_->geometry().adjusted(-offset, -offset, offset, offset));
        raise();
    }

    QPointer<QWidget> pinned_;
};

QWidget *KavFocusRing::pinAround(QWidget *control)
{
    if (!control->parentWidget())
        return nullptr;
    auto *ring = new Ring(control->parentWidget());
    ring->pin(control);
    // The ring is a child of the control's parent, not of the control, so the control's end has to
    // be tied to it explicitly.
    QObject::connect(control, &QObject::destroyed, ring, &QObject::deleteLater);
    ring->show();
    return ring;
}

KavFocusRing::KavFocusRing() : QObject(QCoreApplication::instance()) {}

KavFocusRing *KavFocusRing::instance()
{
    // The ring object is a child of the application and dies with it; the QPointer then reads null
    // instead of dangling.
    static QPointer<KavFocusRing> ring;
    if (!ring && QCoreApplication::instance())
        ring = new KavFocusRing;
    return ring;
}

void KavFocusRing::install()
{
    static bool installed = false;
    KavFocusRing *ring = instance();
    // `installed` is set only once a ring exists, so a call made before the application object
    // does not use up the one installation.
    if (installed || !ring)
        return;
    installed = true;
    QCoreApplication::instance()->installEventFilter(ring);
}

QWidget *KavFocusRing::ringedWidget() const
{
    return ring_ && ring_->isVisible() ? target_.data() : nullptr;
}

QWidget *KavFocusRing::ringWidget() const
{
    return ring_ && ring_->isVisible() ? ring_.data() : nullptr;
}

// Returns false for every event, so the filter observes input without swallowing it.
bool KavFocusRing::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        // Only the first key after a pointer press has to look up the focus widget; from then on
        // FocusIn reports each change.
        if (!keyboard_) {
            keyboard_ = true;
            follow(QApplication::focusWidget());
        }
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (keyboard_) {
            keyboard_ = false;
            drop();
        }
        break;
    case QEvent::FocusIn:
        // The application filter also sees events of objects that are not widgets, so the type
        // check must come before the cast. After a click this still records the target, but
        // place() keeps the ring hidden while keyboard_ is false.
        if (watched->isWidgetType() && watched == QApplication::focusWidget())
            follow(static_cast<QWidget *>(watched));
        break;
    case QEvent::FocusOut:
        if (watched == target_.data())
            drop();
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::EnabledChange:
        // The ring and its host are not in watched_, so the events that place() causes by moving
        // and showing the ring do not call it again.
        if (target_ && watched->isWidgetType() &&
            std::any_of(watched_.cbegin(), watched_.cend(),
                        [watched](const QPointer<QWidget> &w) { return w == watched; }))
            place();
        break;
    default:
        break;
    }
    return false;
}

void KavFocusRing::follow(QWidget *focused)
{
    target_ = focused;
    place();
}

// Hides the ring but keeps the widget, so place() can reuse it if the next control has the same
// host.
void KavFocusRing::drop()
{
    target_ = nullptr;
    watched_.clear();
    if (ring_)
        ring_->hide();
}

void KavFocusRing::place()
{
    QWidget *target = target_;
    if (!target || !keyboard_ || !takesRing(target) || !target->isVisible() || !target->parentWidget()) {
        // The target stays watched while it cannot take a ring, so a later Show or EnabledChange
        // on it brings the ring back.
        watched_.clear();
        if (target)
            watched_ << target;
        if (ring_)
            ring_->hide();
        return;
    }
    // Stand on the nearest ancestor with room for the ring, so an edge-to-edge control still
    // shows it.
    const int offset = KavFocusRingMetrics::kOffset;
    QWidget *host = target->parentWidget();
    QRect box = target->geometry().adjusted(-offset, -offset, offset, offset);
    watched_ = {target};
    // Each host passed over is watched, since its move shifts the ring too, and its position is
    // added before stepping up. With an offset of 3, a 100×30 control filling its host gives the
    // box (-3, -3, 106×36); if that host stands at (10, 10) in its parent, the box becomes (7, 7,
    // 106×36). The climb ends at a window even when the box still does not fit.
    while (!host->rect().contains(box) && host->parentWidget() && !host->isWindow()) {
        watched_ << host;
        box.translate(host->pos());
        host = host->parentWidget();
    }
    // A ring belongs to one host and is rebuilt for another. If the old host was destroyed, the
    // ring went with it, ring_ is null and the delete does nothing.
    if (!ring_ || ring_->parentWidget() != host) {
        delete ring_.data();
        ring_ = new Ring(host);
    }
    ring_->setGeometry(box);
    ring_->show();
    ring_->raise();
    ring_->update();
}

} // namespace varnel::ui
