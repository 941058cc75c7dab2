/*
 * Turns pointer, touch and keyboard input on a row into the shared strip's state and into calls of
 * the chat's callbacks. Three flags carry the state: hovered_, actionsOpen_ (pinned) and
 * deleteArmed_. A method changes its flag first and then calls stripStateChanged(), which copies
 * the whole state to the strip and places it again. The strip may pass to another row, so code
 * here reaches it through strip() or the host's take(), and does nothing to it when this row is
 * not the owner. Callbacks that can run later hold a guard on lifetime_ and test it before
 * touching the row.
 */
#include "varnel/ui/row/kav_message_row.h"

#include "sorvo/async/detached.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/message/kav_message_helpers.h"
#include "varnel/ui/row/kav_hover_actions.h"
#include "varnel/ui/row/kav_message_actions_sheet.h"
#include "varnel/ui/row/kav_message_reactions.h"
#include "varnel/ui/row/kav_reaction_details_sheet.h"
#include "varnel/ui/row/kav_reaction_picker.h"
#include "varnel/ui/row/kav_row_metrics.h"
#include "varnel/ui/row/kav_row_strip_host.h"

#include <QAbstractScrollArea>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTouchEvent>

#include <chrono>

// The row's actions: hover and the strip, Delete's arm, the reaction picker and details, and the
// pointer: long press, right click, double click, and touch (tap and swipe to reply).

namespace varnel::ui {

namespace {

using R = KavMessageRowMetrics;
using H = KavHoverActionsMetrics;
using S = KavSwipeReplyMetrics;

} // namespace

qreal stripOffsetForOpen(bool isNewest, std::optional<qreal> stackTopGlobal, qreal topInset, qreal bottomGlobal)
{
    // The result counts from the stack's top while the strip is meant to stand relative to the row
    // box, so the inset is taken off: an inset of 10 turns the usual 4 px into -6.
    const qreal base = H::kTopOffset - topInset;
    if (!isNewest)
        return base;
    // Without a position the overflow can't be measured, so the newest row gets a fixed lift
    // instead.
    if (!stackTopGlobal)
        return base - H::kUnlaidLift;
    // How far the strip would reach past the allowed bottom. With inset 0, a stack top at 700 and
    // the list ending at 740: 700 + 4 + 52 - (740 - 8) = 24, so the result is 4 - 24 = -20 and the
    // strip spans 680 to 732. A negative overflow means there is room, and the base stands.
    const qreal overflow = *stackTopGlobal + base + H::kAssumedHeight - (bottomGlobal - H::kBottomClearance);
    return overflow > 0 ? base - overflow : base;
}

// ---- hover and the strip -------------------------------------------------------------------------------------

KavHoverActions *KavMessageRow::strip() const
{
    // Ownership is asked of the host each time rather than cached, because another row can take
    // the strip at any moment.
    KavRowStripHost &host = KavRowStripHost::instance();
    return host.owner() == this ? host.strip() : nullptr;
}

void KavMessageRow::enterEvent(QEnterEvent *)
{
    setHovered(true);
}

void KavMessageRow::leaveEvent(QEvent *)
{
    // Not setHovered(false): the pointer may have gone onto the strip, which still counts as
    // hovering this row.
    reevaluateHover();
}

void KavMessageRow::reevaluateHover()
{
    // Leaving the row for its strip (or back) sends a leave and an enter in one go: decide once
    // both have arrived.
    if (hoverCheckQueued_)
        return;
    // Set until the queued check has run, so a burst of enter and leave events costs one check.
    hoverCheckQueued_ = true;
    const sorvo::OwnerGuard guard(lifetime_);
    QMetaObject::invokeMethod(
        this,
        [this, guard] {
            if (!guard)
                return;
            hoverCheckQueued_ = false;
            KavHoverActions *s = strip();
            // The strip is no child of the row, so underMouse() on the row is false while the
            // pointer is over the strip; both have to be asked.
            setHovered(underMouse() || (s && s->isVisible() && s->underMouse()));
        },
        Qt::QueuedConnection);
}

void KavMessageRow::setHovered(bool hovered)
{
    // Forced to false instead of returning, so that a row which was hovered before it became an
    // exit ghost still goes through the un-hover path below and gives up its strip.
    if (inputs().isExitGhost || inputs().message.callOutcome)
        hovered = false;
    if (hovered == hovered_)
        return;
    hovered_ = hovered;
    if (reactions_)
        reactions_->setShowAdd(hovered);
    update();
    // A retracted message is still marked hovered and repainted, but takes no strip.
    const bool canShow = !inputs().message.isRetracted;
    if (hovered && canShow) {
        // The strip has to be taken before the next two calls: both go through strip(), which
        // yields null for a row that does not own it.
        KavHoverActions *s = KavRowStripHost::instance().take(this);
        stripStateChanged();
        placeStrip();
        s->setShown(true);
    } else if (!hovered) {
        disarmDelete();
        // A pinned strip outlives the hover, so it is only refreshed here; an inline one is handed
        // back to the host.
        if (!actionsOpen_)
            KavRowStripHost::instance().release(this, true);
        else if (strip())
            stripStateChanged();
    }
}

void KavMessageRow::stripLost()
{
    // Another row took the strip: this one is neither pinned nor armed any more.
    actionsOpen_ = false;
    // Runs after actionsOpen_ is cleared, since disarming may call stripStateChanged(), which
    // reads that flag.
    disarmDelete();
    stripDy_ = H::kTopOffset - layoutFor(width()).topInset;
}

// Points the strip's callbacks at this row. They look up actions() and inputs() when they fire,
// not when they are wired, so inputs set in between are respected.
void KavMessageRow::wireStrip(KavHoverActions *s)
{
    const sorvo::OwnerGuard guard(lifetime_);
    s->onToggleReaction = [this, guard](const QString &emoji, const QPoint &at) {
        if (guard)
            handleToggleReaction(emoji, at);
    };
    s->onMoreReactions = [this, guard](const QRect &anchor) {
        if (guard && strip())
            openReactionPicker(strip(), anchor);
    };
    // Builds a handler from a pointer to a member of KavMessageRowActions, so Forward, Copy and
    // Edit share one sequence: close the strip, then run the action. The action comes last because
    // it hands control to the chat, and nothing of the row is touched after it.
    auto closing = [this, guard](std::function<void(const ChatMessage &)> KavMessageRowActions::*which) {
        return [this, guard, which] {
            if (!guard)
                return;
            closeActions();
            runAction(actions().*which);
        };
    };
    s->onReply = [this, guard] {
        if (!guard)
            return;
        closeActions();
        reply();
    };
    s->onForward = closing(&KavMessageRowActions::onForward);
    s->onCopy = closing(&KavMessageRowActions::onCopy);
    s->onEdit = closing(&KavMessageRowActions::onEdit);
    s->onDelete = [this, guard] {
        if (!guard)
            return;
        // The first click only arms and leaves the strip open; a click that finds the flag still
        // set deletes.
        if (!deleteArmed_) {
            armDelete();
            return;
        }
        closeActions();
        disarmDelete();
        runAction(actions().onDelete);
    };
    // Cleared first, so that no More handler from an earlier wiring stays on the strip in a layout
    // without it.
    s->onMore = nullptr;
    if (env_.handset) {
        s->onMore = [this, guard] {
            if (guard)
                openActionsSheet();
        };
    }
    s->onHoverChanged = [this, guard] {
        if (guard)
            reevaluateHover();
    };
    s->onKeyboardLeave = [this, guard] {
        if (!guard)
            return;
        // The strip goes away with the keyboard still in it, so the focus is given back to the row
        // explicitly.
        closeActions();
        setFocus(Qt::OtherFocusReason);
    };
    s->onKeyboardReturn = [this, guard] {
        if (guard)
            setFocus(Qt::OtherFocusReason);
    };
}

// Rebuilds the strip's state from the inputs and flags in full, so a caller need not say what
// changed. Does nothing when another row owns the strip.
void KavMessageRow::stripStateChanged()
{
    KavHoverActions *s = strip();
    if (!s)
        return;
    const ChatMessage &m = inputs().message;
    KavHoverActionsState state;
    state.canCopy = copyableMessageText(m).has_value();
    state.canEdit = m.isOutgoing;
    state.canDelete = m.isOutgoing;
    state.deleteArmed = deleteArmed_;
    // One picture is no album: a single URL gives false, two give true.
    state.album = inputs().albumUrls.size() > 1;
    state.large = actionsOpen_;
    state.handset = env_.handset;
    state.myReactions = m.myReactions();
    state.language = inputs().language;
    s->setState(state);
    // Placed after setState(), because the box read there may differ between the inline and the
    // large strip.
    placeStrip();
}

void KavMessageRow::placeStrip()
{
    KavHoverActions *s = strip();
    if (!s || !s->parentWidget() || width() <= 0)
        return;
    const Layout &l = layoutFor(width());
    // A pinned strip keeps the offset chosen when it opened; an inline one uses the resting offset
    // of the current layout.
    const qreal dy = actionsOpen_ ? stripDy_ : H::kTopOffset - l.topInset;
    const QPoint corner = mapTo(s->parentWidget(), QPoint(width(), int(std::round(l.stackTop + dy))));
    const QRect box = s->boxRect();
    // Aligns the strip's visible box, not its widget, with the row's right edge. QRect::right() is
    // the last column inside the box, hence the extra 1: with a row edge at 400 and a box from 10
    // to 189, the strip moves to 210 and the box covers 220 to 399.
    s->move(corner.x() - box.right() - 1, corner.y() - box.top());
    clipStrip(s);
}

void KavMessageRow::clipStrip(KavHoverActions *s) const
{
    // The inline strip belongs to the row, so the list's edges cut it as they cut the row; it
    // stands in the window's layer, which the list does not clip. Without this a row cut by the
    // list's top edge leaves its strip over whatever lies above the list, where it keeps the
    // pointer and stays. The pinned strip is the overlay's and stands whole. Neither is ever
    // drawn over the window's top layers (the call surface).
    const QAbstractScrollArea *area = nullptr;
    // Walks up to the nearest enclosing scroll area; with none, the strip is not cut to a list.
    for (const QWidget *w = parentWidget(); w && !area; w = w->parentWidget())
        area = qobject_cast<const QAbstractScrollArea *>(w);
    QRegion shown(s->rect());
    if (!actionsOpen_ && area) {
        const QWidget *list = area->viewport();
        // A mask is in the strip's own coordinates, so the viewport is mapped through global ones
        // into them.
        shown &= QRect(s->mapFromGlobal(list->mapToGlobal(QPoint(0, 0))), list->size());
    }
    shown -= KavTopLayers::instance().coverOver(s);
    // The mask of an earlier placement would otherwise stay on a strip that now stands whole.
    if (shown == QRegion(s->rect()))
        s->clearMask();
    else if (shown.isEmpty())
        s->setMask(QRegion(-1, -1, 1, 1)); // an empty mask would be no mask
    else
        s->setMask(shown);
}

// Reads layout_ as it stands and does not compute it, so the caller has to run layoutFor() first,
// as toggleActions() does.
qreal KavMessageRow::computeStripDyForOpen() const
{
    const Layout &l = layout_;
    std::optional<qreal> top;
    // Left empty for a row that is hidden or has no layout; stripOffsetForOpen() then falls back
    // to its fixed lift on the newest row.
    if (l.width >= 0 && isVisible())
        top = mapToGlobal(QPointF(0, l.stackTop)).y();
    qreal bottom = 0;
    const QAbstractScrollArea *area = nullptr;
    for (const QWidget *w = parentWidget(); w && !area; w = w->parentWidget())
        area = qobject_cast<const QAbstractScrollArea *>(w);
    if (area)
        bottom = area->viewport()->mapToGlobal(QPointF(0, area->viewport()->height())).y();
    else if (const QScreen *screen = this->screen())
        bottom = screen->geometry().height();
    return stripOffsetForOpen(inputs().isNewest, top, l.topInset, bottom);
}

void KavMessageRow::toggleActions()
{
    if (inputs().message.isRetracted || inputs().isExitGhost || inputs().message.callOutcome)
        return;
    if (actionsOpen_) {
        closeActions();
        return;
    }
    // The order matters: the layout feeds the offset, and both the offset and actionsOpen_ must be
    // set before stripStateChanged(), which sizes and places the strip by them.
    layoutFor(width());
    stripDy_ = computeStripDyForOpen();
    actionsOpen_ = true;
    KavHoverActions *s = KavRowStripHost::instance().take(this);
    stripStateChanged();
    s->setShown(true, false);
}

void KavMessageRow::closeActions(bool fromOutside)
{
    // A press on the strip itself never reaches here as "outside" (the filter skips it).
    Q_UNUSED(fromOutside);
    KavHoverActions *s = strip();
    // An inline strip with Delete armed is not pinned but still has something to undo, so both
    // flags are tested.
    if (!actionsOpen_ && !deleteArmed_)
        return;
    // Cleared before disarmDelete(), which may refresh the strip and would otherwise draw it
    // pinned once more.
    const bool wasOpen = std::exchange(actionsOpen_, false);
    disarmDelete();
    stripDy_ = H::kTopOffset - layoutFor(width()).topInset;
    // Under the pointer the strip stays and only shrinks back to its inline form through the
    // refresh below.
    if (wasOpen && s && !hovered_)
        s->setShown(false, false);
    stripStateChanged();
}

void KavMessageRow::armDelete()
{
    deleteArmed_ = true;
    stripStateChanged();
    const sorvo::OwnerGuard guard(lifetime_);
    // When the time runs out the arm is dropped, so a later click counts as a first one again.
    deleteTimer_->start(std::chrono::milliseconds(R::kDeleteArmMs), [this, guard] {
        if (guard)
            disarmDelete();
    });
}

void KavMessageRow::disarmDelete()
{
    // The timer is stopped even when nothing is armed; the strip is refreshed only on a real
    // change, which makes this cheap to call from each path that closes or loses the strip.
    deleteTimer_->cancel();
    if (!deleteArmed_)
        return;
    deleteArmed_ = false;
    stripStateChanged();
}

void KavMessageRow::openActionsSheet()
{
    // What the sheet may offer is worked out up front; the handlers themselves pass on the message
    // the row holds when they are pressed.
    const ChatMessage &m = inputs().message;
    const bool canCopy = copyableMessageText(m).has_value();
    const bool own = m.isOutgoing;
    closeActions();
    // The sheet's barrier covers the row: its inline strip goes too.
    setHovered(false);
    const sorvo::OwnerGuard guard(lifetime_);
    // The sheet may outlive the row (a list refresh): each handler checks it is still there.
    auto handler = [this, guard](std::function<void(const ChatMessage &)> KavMessageRowActions::*which) {
        return std::function<void()>([this, guard, which] {
            if (guard)
                runAction(actions().*which);
        });
    };
    QCoro::Task<> sheet =
        showKavMessageActionsSheet(this, handler(&KavMessageRowActions::onCopy),
                                   handler(&KavMessageRowActions::onDelete), handler(&KavMessageRowActions::onEdit),
                                   handler(&KavMessageRowActions::onForward), canCopy, own, own, inputs().language);
    sorvo::runDetached(std::move(sheet), QStringLiteral("[row] actions sheet"));
}

void KavMessageRow::runAction(const std::function<void(const ChatMessage &)> &action)
{
    // A callback the chat has not set is skipped silently.
    if (action)
        action(inputs().message);
}

void KavMessageRow::reply()
{
    // The common gate for the strip's Reply, the double click and the swipe.
    if (inputs().isExitGhost || inputs().message.isRetracted)
        return;
    runAction(actions().onReply);
}

// ---- reactions -------------------------------------------------------------------------------------------

void KavMessageRow::handleToggleReaction(const QString &emoji, const QPoint &globalPos)
{
    // Worked out before the callback runs, since the callback may change the message's reactions.
    // Both sides go through emojiPresentation(), so two spellings it maps to one form count as the
    // same reaction. The burst is shown for an added reaction, not for a removed one.
    bool had = false;
    for (const QString &mine : inputs().message.myReactions())
        had = had || emojiPresentation(mine) == emojiPresentation(emoji);
    if (actions().onToggleReaction)
        actions().onToggleReaction(inputs().message, emoji);
    if (!had)
        showReactionBurst(this, globalPos, kav().accent);
}

bool KavMessageRow::isPickerOpen() const
{
    return picker_ && picker_->isOpen();
}

void KavMessageRow::openReactionPicker(QWidget *anchor, const QRect &anchorRect)
{
    // Asking again while the picker is open closes it, so the same button works as a toggle.
    if (isPickerOpen()) {
        closeReactionPicker();
        return;
    }
    const sorvo::OwnerGuard guard(lifetime_);
    // Runs when the picker goes away: drops the scroll connection and the handle, so that
    // isPickerOpen() turns false and the next request opens a new one.
    auto onClosed = [this, guard] {
        if (!guard)
            return;
        disconnect(pickerScroll_);
        picker_.reset();
    };
    auto onPick = [this, guard](const QString &emoji, const QPoint &at) {
        if (guard)
            handleToggleReaction(emoji, at);
    };
    std::shared_ptr<KavReactionPickerHandle> handle =
        showKavReactionPicker(anchor, anchorRect, inputs().message.myReactions(), onClosed, onPick);
    if (!handle)
        return;
    picker_ = handle;
    // Any scroll of the list closes the picker.
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        if (auto *area = qobject_cast<QAbstractScrollArea *>(w)) {
            // The nearest scroll area is enough. With the row as context object, Qt drops the
            // connection when the row is destroyed.
            pickerScroll_ =
                connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { closeReactionPicker(); });
            break;
        }
    }
}

void KavMessageRow::closeReactionPicker()
{
    disconnect(pickerScroll_);
    // picker_ is emptied before close(), so a close callback that runs inside it finds nothing
    // left to reset; the local handle keeps the picker's object alive during the call.
    if (std::shared_ptr<KavReactionPickerHandle> handle = std::exchange(picker_, nullptr))
        handle->close();
}

void KavMessageRow::showReactionDetails(const QString &emoji)
{
    closeReactionPicker();
    const KavMessageRowInputs &in = inputs();
    const sorvo::OwnerGuard guard(lifetime_);
    // The empty point does for a reaction the user already has: handleToggleReaction() then shows
    // no burst and never uses it.
    auto onRemove = [this, guard](const QString &which) {
        if (guard)
            handleToggleReaction(which, QPoint());
    };
    QCoro::Task<> sheet =
        showKavReactionDetailsSheet(this, emoji, in.isGroupChat, in.message, onRemove, in.peerName, in.language);
    sorvo::runDetached(std::move(sheet), QStringLiteral("[row] reaction details"));
}

// ---- pointer ----------------------------------------------------------------------------------------------

void KavMessageRow::mousePressEvent(QMouseEvent *event)
{
    // An ignored press goes on to the parent widget, as Qt does with mouse events, and starts no
    // long press.
    if (event->button() != Qt::LeftButton || inputs().isExitGhost) {
        event->ignore();
        return;
    }
    pressPos_ = event->position().toPoint();
    const sorvo::OwnerGuard guard(lifetime_);
    longPress_->start(std::chrono::milliseconds(R::kLongPressMs), [this, guard] {
        if (guard)
            toggleActions();
    });
}

void KavMessageRow::mouseMoveEvent(QMouseEvent *event)
{
    // Measured from the press, not from the last move, so slow drift adds up too. The distance is
    // the sum of both axes: 6 px across and 5 px down count as 11.
    if ((event->position().toPoint() - pressPos_).manhattanLength() > S::kAxisSlop)
        longPress_->cancel();
}

void KavMessageRow::mouseReleaseEvent(QMouseEvent *)
{
    longPress_->cancel();
}

void KavMessageRow::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Qt sends the second press as this event instead of a press, so no new long press is started
    // for it.
    longPress_->cancel();
    if (event->button() == Qt::LeftButton)
        reply();
}

void KavMessageRow::contextMenuEvent(QContextMenuEvent *event)
{
    // The desktop's own long press: the right click pins the strip too, and so does the
    // keyboard's menu key on the row it stands on.
    if (event->reason() == QContextMenuEvent::Mouse || event->reason() == QContextMenuEvent::Keyboard)
        toggleActions();
    // Opened from the keyboard, the strip takes the keys: its buttons are reachable without a
    // pointer, and Escape brings the keyboard back to this row.
    if (event->reason() == QContextMenuEvent::Keyboard && actionsOpen_) {
        // Reached only if the toggle above has opened the strip; if it closed one, the keyboard
        // stays where it is.
        if (KavHoverActions *s = strip())
            s->takeKeyboard();
    }
    event->accept();
}

// Whether a drag may slide the row. Narrower than reply(): a video can't be swiped, yet the strip
// and the double click still answer it.
bool KavMessageRow::canSwipeReply() const
{
    const KavMessageRowInputs &in = inputs();
    const ChatMessage &m = in.message;
    const bool video = m.attachment.url && isVideoAttachment(m.attachment.url, m.attachment.mime);
    return !in.isExitGhost && !m.isRetracted && !video && !m.callOutcome;
}

bool KavMessageRow::event(QEvent *event)
{
    // QWidget has no separate handler for touch, so these types are picked out here; the rest must
    // reach the base, which dispatches them to the other handlers.
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        touchEvent(static_cast<QTouchEvent *>(event));
        return true;
    default:
        return KavMessageRowBase::event(event);
    }
}

void KavMessageRow::touchEvent(QTouchEvent *event)
{
    if (event->points().isEmpty() || inputs().isExitGhost) {
        event->ignore();
        return;
    }
    // Only the first touch point is followed; further fingers have no effect on the position.
    const QPointF at = event->points().first().position();
    const bool swipe = canSwipeReply();
    switch (event->type()) {
    case QEvent::TouchBegin: {
        lastTouch_ = at;
        touchMoved_ = false;
        touchLongPressed_ = false;
        const sorvo::OwnerGuard guard(lifetime_);
        longPress_->start(std::chrono::milliseconds(R::kLongPressMs), [this, guard] {
            if (!guard)
                return;
            touchLongPressed_ = true;
            toggleActions();
        });
        // A finger landing during the slide back stops it where it is. The frames held by
        // settleReveal() are released here, because onSettleTick() will not run to its end.
        if (settling_) {
            settling_ = false;
            disconnect(settleTick_);
            settleTick_ = {};
            KavAnimationClock::current().releaseFrames();
        }
        swipe_.down();
        break;
    }
    case QEvent::TouchUpdate: {
        // The tracker is fed steps between events, not the distance from the start: positions 100,
        // 92 and 85 arrive as -8 and -7.
        const QPointF delta = at - lastTouch_;
        lastTouch_ = at;
        const qreal before = swipe_.reveal();
        swipe_.move(delta.x(), delta.y());
        touchMoved_ = touchMoved_ || swipe_.axisDecided();
        // A finger that scrolls or swipes is not holding still.
        if (touchMoved_)
            longPress_->cancel();
        // The tracker still gets the moves of a row that can't be swiped, because its axis
        // decision is what marks the touch as moved; only the sliding is suppressed.
        if (!swipe)
            swipe_.setReveal(0);
        if (swipe_.reveal() != before) {
            placePieces();
            update();
        }
        break;
    }
    case QEvent::TouchEnd: {
        longPress_->cancel();
        // up() stands first so that it runs even when swiping is not allowed; the other way round,
        // the short circuit would leave the tracker's gesture open.
        const bool fires = swipe_.up(actionsOpen_) && swipe;
        settleReveal();
        // Without the long press test, lifting the finger would toggle again and close the strip
        // that the long press has just pinned.
        if (fires)
            reply();
        else if (!touchMoved_ && !std::exchange(touchLongPressed_, false))
            toggleActions();
        break;
    }
    default:
        // event() passes on four types, so this is TouchCancel: the row slides back with neither a
        // reply nor a tap.
        longPress_->cancel();
        touchLongPressed_ = false;
        swipe_.cancel();
        settleReveal();
        break;
    }
    // Qt sends the updates and the end of a touch to a widget only if it accepted the begin.
    event->accept();
}

void KavMessageRow::settleReveal()
{
    const qreal v = swipe_.reveal();
    if (v == 0)
        return;
    if (KavMotion::reduced()) {
        swipe_.setReveal(0);
        placePieces();
        update();
        return;
    }
    KavAnimationClock &clock = KavAnimationClock::current();
    // A slide already under way starts afresh from the current position; the clock's frames are
    // held just once, as settling_ tells.
    settleFrom_ = v;
    settleStart_ = clock.nowMs();
    if (!settling_) {
        settling_ = true;
        clock.holdFrames();
        settleTick_ = connect(&clock, &KavAnimationClock::tick, this, &KavMessageRow::onSettleTick);
    }
}

void KavMessageRow::onSettleTick(qint64 nowMs)
{
    // Taken from the time since the start, not from the last frame, so skipped frames don't slow
    // the slide: started at 1000, a tick at 1048 asks for the value at 48 ms.
    qreal v = swipeSpringValue(settleFrom_, qreal(nowMs - settleStart_));
    // The tail of the spring is cut to exactly 0, and the hold on the frames ends. The drawing
    // below still runs, so the last frame shows the row at rest.
    if (v < S::kSettled) {
        v = 0;
        settling_ = false;
        disconnect(settleTick_);
        settleTick_ = {};
        KavAnimationClock::current().releaseFrames();
    }
    swipe_.setReveal(v);
    placePieces();
    update();
}

} // namespace varnel::ui
