/*
 * Pins a popup to an anchor widget by watching the whole application's events, and builds the
 * conversation menu that can fill it. showKavLinkedPopup() empties the process slot, creates the
 * popup and passes the builder's widget to setBody(), which sizes it and calls follow() to show
 * it. After that eventFilter() drives the popup: geometry and visibility events around the anchor
 * lead to follow(), presses elsewhere to closePopup(). closed_ marks the time between closing and
 * the deferred deletion. The menu doesn't know its popup; it runs config_.onClose before the
 * chosen action.
 */
#include "varnel/ui/controls/kav_context_menu.h"

#include "varnel/ui/controls/kav_controls_metrics.h"
#include "varnel/ui/controls/kav_controls_paint.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointingDevice>
#include <QTabletEvent>
#include <QTouchEvent>
#include <QVBoxLayout>
#include <QtMath>

namespace varnel::ui {

namespace {

// The one process-wide slot.
QPointer<KavLinkedPopup> gActivePopup;

// Doubles as the test for a press: eventFilter() ignores any event for which this gives no
// position. Only the first point counts, so a touch with several fingers is judged by that one.
std::optional<QPointF> pressPosition(QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TabletPress:
    case QEvent::TouchBegin: {
        auto *pointer = static_cast<QPointerEvent *>(event);
        if (pointer->pointCount() == 0)
            return std::nullopt;
        return pointer->point(0).globalPosition();
    }
    default:
        return std::nullopt;
    }
}

} // namespace

// The anchor must not be null, since its window becomes the parent. openedAt_ is taken here, so
// the touch grace runs from construction.
KavLinkedPopup::KavLinkedPopup(QWidget *anchor, QPoint offset, std::function<void()> onClosed, sorvo::Clock &clock)
    : QWidget(anchor->window()), anchor_(anchor), offset_(offset), onClosed_(std::move(onClosed)), clock_(clock),
      openedAt_(clock.steadyNow())
{
    setAttribute(Qt::WA_TranslucentBackground);
    // The application filter sees every press before its target does, and lets it go on.
    qApp->installEventFilter(this);
}

// The parent window may delete the popup without a close, so the slot is cleared here as well;
// onClosed_ isn't run in that case.
KavLinkedPopup::~KavLinkedPopup()
{
    qApp->removeEventFilter(this);
    if (gActivePopup == this)
        gActivePopup = nullptr;
}

int KavLinkedPopup::margin() const
{
    return qCeil(kavPopupFrameExtent());
}

// The width is fixed and the height follows from it. With a margin of 20 and a body of 212 by 100,
// the popup becomes 252 by 140 with the body at (20, 20). follow() comes last because it may show
// the popup, which needs its final size by then.
void KavLinkedPopup::setBody(QWidget *body)
{
    body_ = body;
    if (!body)
        return;
    body->setParent(this);
    const int width = KavPopupMetrics::kWidth;
    const int height = body->hasHeightForWidth() ? body->heightForWidth(width) : body->sizeHint().height();
    // The body sits inside a margin that holds its frame's shadow; the press test counts only
    // the body.
    body->setGeometry(margin(), margin(), width, height);
    resize(width + 2 * margin(), height + 2 * margin());
    follow();
}

void KavLinkedPopup::paintEvent(QPaintEvent *)
{
    if (!body_ || !body_->property(kKavFramedBody).toBool())
        return;
    QPainter painter(this);
    paintKavPopupFrameShadow(painter, QRectF(body_->geometry()));
}

// Brings position and visibility in line with the anchor. Losing sight of the anchor only hides
// the popup: it keeps its slot and comes back when the anchor is shown again.
void KavLinkedPopup::follow()
{
    QWidget *host = parentWidget();
    // mapTo() below needs the host to be an ancestor of the anchor, so an anchor moved to another
    // window counts as lost.
    const bool anchored = anchor_ && host && anchor_->isVisible() && anchor_->window() == host->window();
    if (!anchored || closed_) {
        hide();
        return;
    }
    // The margin is taken off so that the body, not the shadow, lands at the offset: an anchor at
    // (300, 40) with offset (0, 28) and margin 20 puts the popup at (280, 48) and the body at
    // (300, 68).
    move(anchor_->mapTo(host, QPoint(0, 0)) + offset_ - QPoint(margin(), margin()));
    if (!isVisible()) {
        show();
    }
    raise();
}

void KavLinkedPopup::closePopup()
{
    if (closed_)
        return;
    // Set before anything else, so that events caused by hide() and repeated calls find the popup
    // closed.
    closed_ = true;
    if (gActivePopup == this)
        gActivePopup = nullptr;
    hide();
    qApp->removeEventFilter(this);
    // Deletion is deferred because the call can come from a click handler of a row inside this
    // popup.
    deleteLater();
    // Runs last and from a local: the callback may show a new popup, which must find the slot
    // free, and no member is touched after it.
    if (auto onClosed = std::move(onClosed_))
        onClosed();
}

void KavLinkedPopup::remove()
{
    closed_ = true;
    onClosed_ = nullptr;
    if (gActivePopup == this)
        gActivePopup = nullptr;
    hide();
    qApp->removeEventFilter(this);
    deleteLater();
}

// Two tests, because a press can pass the filter for the native window object before it reaches a
// widget. Ancestry settles it for the body's own widgets; anything else is compared by global
// position with the body's rectangle, so a press on the shadow margin counts as outside.
bool KavLinkedPopup::pressIsInside(QObject *watched, QPointF globalPos) const
{
    if (body_ && watched->isWidgetType() && (watched == body_ || body_->isAncestorOf(static_cast<QWidget *>(watched))))
        return true;
    return body_ && isVisible() && QRectF(body_->mapToGlobal(QPointF(0, 0)), QSizeF(body_->size())).contains(globalPos);
}

bool KavLinkedPopup::touchIsFresh() const
{
    // Strictly less: for a popup opened at 1000, a touch at 1399 is fresh and one at 1400 closes
    // it.
    return clock_.steadyNow() - openedAt_ < std::chrono::milliseconds(KavPopupMetrics::kTouchGraceMs);
}

bool KavLinkedPopup::pressCloses(QEvent *event) const
{
    if (event->type() == QEvent::TouchBegin)
        return !touchIsFresh();
    if (event->type() == QEvent::TabletPress)
        return true;
    auto *mouse = static_cast<QMouseEvent *>(event);
    switch (mouse->deviceType()) {
    case QInputDevice::DeviceType::TouchScreen:
        // A press Qt made up from a touch follows the touch's rule.
        return !touchIsFresh();
    case QInputDevice::DeviceType::Mouse:
    case QInputDevice::DeviceType::TouchPad:
        return mouse->buttons().testFlag(Qt::LeftButton);
    default:
        return true;
    }
}

bool KavLinkedPopup::eventFilter(QObject *watched, QEvent *event)
{
    if (closed_)
        return false;
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        // Ancestors count too: when a container moves, the anchor shifts on screen without a move
        // event of its own. The popup's own events are left out, since follow() causes them.
        if (watched->isWidgetType() && watched != this && anchor_ &&
            (watched == anchor_ || static_cast<QWidget *>(watched)->isAncestorOf(anchor_)))
            follow();
        return false;
    default:
        break;
    }
    const std::optional<QPointF> position = pressPosition(event);
    if (!position || pressIsInside(watched, *position))
        return false;
    if (pressCloses(event))
        closePopup();
    // Never consumed: the press goes on to what it was aimed at.
    return false;
}

KavLinkedPopup *showKavLinkedPopup(QWidget *context, QWidget *anchor, QPoint offset,
                                   const KavLinkedPopup::Builder &builder, std::function<void()> onClosed,
                                   sorvo::Clock &clock)
{
    dismissActiveLinkedPopup();
    // Without an anchor the context takes its place; with one, the context is not used and the
    // anchor's window holds the popup. One of them must be set.
    QWidget *target = anchor ? anchor : context;
    auto *popup = new KavLinkedPopup(target, offset, std::move(onClosed), clock);
    // The body may keep its close callback longer than the popup lives; the guarded pointer then
    // turns the call into nothing.
    QPointer<KavLinkedPopup> guard(popup);
    KavLinkedPopup::Close close = [guard] {
        if (guard)
            guard->closePopup();
    };
    // Taken before the builder runs, so a builder that closes at once also frees the slot. The
    // popup still exists for setBody() then, and follow() keeps it hidden.
    gActivePopup = popup;
    popup->setBody(builder(popup, close));
    return popup;
}

void dismissActiveLinkedPopup()
{
    if (KavLinkedPopup *popup = gActivePopup)
        popup->remove();
    gActivePopup = nullptr;
}

KavLinkedPopup *activeLinkedPopup()
{
    return gActivePopup;
}

// ---- rows ----

KavContextMenuRow::KavContextMenuRow(QString icon, QString label, std::function<void()> onTap,
                                     std::optional<QColor> color, bool emphasis, QWidget *parent)
    : KavPaintedButton(parent), icon_(std::move(icon)), label_(std::move(label)), onTap_(std::move(onTap)),
      color_(std::move(color)), emphasis_(emphasis)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The label is painted by hand and not set as button text, so this is how screen readers learn
    // it.
    setAccessibleName(label_);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // The tap may delete this row (closing its menu): run it from a copy.
        if (const std::function<void()> tap = onTap_)
            tap();
    });
}

void KavContextMenuRow::setLabel(const QString &label, bool emphasis)
{
    if (label == label_ && emphasis == emphasis_)
        return;
    label_ = label;
    emphasis_ = emphasis;
    setAccessibleName(label_);
    updateGeometry();
    update();
}

void KavContextMenuRow::setColor(std::optional<QColor> color)
{
    color_ = std::move(color);
    update();
}

// Shared by sizeHint() and paintEvent(), so the measured width fits the weight that is drawn.
QFont KavContextMenuRow::labelFont() const
{
    return KavType::sansStyle(
               {.size = KavPopupMetrics::kRowTextSize, .weight = emphasis_ ? KavWeight::semibold : KavWeight::regular})
        .font;
}

// The fixed parts take 40 of the width, so a label 80 wide asks for 120. In the menu a row gets
// 212 - 2 * 8 = 196, which leaves 156 for the label before paintEvent() elides it.
QSize KavContextMenuRow::sizeHint() const
{
    const QFontMetricsF metrics(labelFont());
    const qreal line = KavType::sansLineHeight(KavPopupMetrics::kRowTextSize);
    const qreal height = std::max(line, KavPopupMetrics::kRowIcon) + 2 * KavPopupMetrics::kRowPadV;
    const qreal width = 2 * KavPopupMetrics::kRowPadH + KavPopupMetrics::kRowIcon + KavPopupMetrics::kRowGap +
                        metrics.horizontalAdvance(label_);
    return QSizeF(width, height).toSize();
}

void KavContextMenuRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const KavColors &c = kav();
    if (isOver()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(c.hoverTint);
        painter.drawRoundedRect(QRectF(rect()), KavPopupMetrics::kRowRadius, KavPopupMetrics::kRowRadius);
    }
    // An unset colour is looked up at each paint and so follows the theme; a set one stays until
    // setColor().
    const QColor ink = color_.value_or(c.text);
    const qreal iconSize = KavPopupMetrics::kRowIcon;
    const QRectF iconBox(KavPopupMetrics::kRowPadH, (height() - iconSize) / 2, iconSize, iconSize);
    paintKavIcon(painter, icon_, iconBox, ink, KavPopupMetrics::kRowIconStroke);
    painter.setFont(labelFont());
    painter.setPen(ink);
    const qreal textLeft = iconBox.right() + KavPopupMetrics::kRowGap;
    const QRectF textBox(textLeft, 0, width() - textLeft - KavPopupMetrics::kRowPadH, height());
    painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                     QFontMetricsF(painter.font()).elidedText(label_, Qt::ElideRight, textBox.width()));
}

// ---- the chat action menu ----

KavChatActionMenu::KavChatActionMenu(KavChatActionMenuConfig config, UiLanguage language, QWidget *parent,
                                     sorvo::Clock &clock)
    : QWidget(parent), config_(std::move(config)), language_(language), disarm_(clock.createTimer())
{
    setAttribute(Qt::WA_TranslucentBackground);
    setProperty(kKavFramedBody, true);
    auto *column = new QVBoxLayout(this);
    const int pad = qRound(KavPopupMetrics::kFramePadding);
    column->setContentsMargins(pad, pad, pad, pad);
    column->setSpacing(0);
    // Needs both the permission and a callback; otherwise the row isn't created and callRow()
    // gives null.
    if (config_.canCall && config_.onCall) {
        callRow_ = new KavContextMenuRow(QStringLiteral("phone"), kMenuCall.in(language_), [this] {
            // Copied first, because close() may end in the deletion of this menu and its config_.
            auto call = config_.onCall;
            close();
            call();
        });
        column->addWidget(callRow_);
    }
    if (config_.canVerify && config_.onVerify) {
        verifyRow_ = new KavContextMenuRow(QStringLiteral("shield-check"), kMenuVerify.in(language_), [this] {
            auto verify = config_.onVerify;
            close();
            verify();
        });
        column->addWidget(verifyRow_);
    }
    deleteRow_ = new KavContextMenuRow(
        QStringLiteral("trash"), kMenuDelete.in(language_), [this] { onDelete(); }, kav().danger);
    column->addWidget(deleteRow_);
    // The danger colour follows the theme as it changes.
    connect(&KavThemeController::instance(), &KavThemeController::colorsChanged, this,
            [this] { deleteRow_->setColor(kav().danger); });
    kavRepaintOnThemeChange(this);
}

KavChatActionMenu::~KavChatActionMenu()
{
    disarm_->cancel();
}

void KavChatActionMenu::setArmed(bool armed)
{
    armed_ = armed;
    deleteRow_->setLabel(armed ? kMenuDeleteArmed.in(language_) : kMenuDelete.in(language_), armed);
}

void KavChatActionMenu::onDelete()
{
    if (armed_) {
        disarm_->cancel();
        auto remove = config_.onDelete;
        close();
        if (remove)
            remove();
        return;
    }
    setArmed(true);
    // The timer belongs to the menu and dies with it, so a late shot never reaches a gone menu.
    disarm_->start(std::chrono::milliseconds(KavPopupMetrics::kDeleteArmedMs), [this] { setArmed(false); });
}

// The timer is stopped before onClose runs, and no member is used afterwards, since the callback
// may destroy the menu.
void KavChatActionMenu::close()
{
    disarm_->cancel();
    if (auto onClose = config_.onClose)
        onClose();
}

void KavChatActionMenu::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintKavPopupFrame(painter, QRectF(rect()));
}

} // namespace varnel::ui
