/*
 * Shows a long message list with widgets only for the rows near the view. Keys run newest first
 * and positions are measured upwards from the bottom, so pixels_ is 0 at the newest message and
 * grows towards older ones. Wheel, scroll bar, glides and jumps all move the list through
 * setPixelsInternal(), which hands over to relayout(). That estimates the unmeasured heights,
 * makes and measures the rows in reach, repeats while heights change, then places the widgets and
 * updates the bar. An anchor row, noted after each layout, keeps the visible messages still when
 * others arrive or change height.
 */
#include "varnel/ui/chat/kav_message_scroll_view.h"

#include "varnel/core/diagnostics/frame_trace.h"
#include "varnel/ui/chat/chat_metrics.h"
#include "varnel/ui/kit/kav_accessible.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_focus_ring.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/kit/kav_picture_cache.h"
#include "varnel/ui/kit/kav_style.h"
#include "varnel/ui/kit/kav_theme.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace varnel::ui {

namespace {

// Measuring a row can shift offsets and bring further rows into reach, which calls for another
// pass. The limit ends a layout whose heights will not settle.
constexpr int kLayoutPasses = 4;
// About what a viewport-sized jump swaps out of a tall window's reach.
constexpr std::size_t kSpareRows = 24;
// Qt gives wheel angles in eighths of a degree, and a usual notch is 15 degrees, which makes 120.
constexpr qreal kAngleUnitsPerNotch = 120;

// The bar moves on every frame of a scroll; the stock one has the style paint the whole control
// each time. This one blits the kit's thumb, painted once per size and colour.
class ThumbBar final : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QStyleOptionSlider bar;
        initStyleOption(&bar);
        const QRect thumb = kavScrollBarPart(bar, QStyle::SC_ScrollBarSlider);
        // With nothing to scroll there is no thumb to draw.
        if (thumb.isEmpty() || bar.maximum <= bar.minimum)
            return;
        QPainter p(this);
        // The colour is part of the cache key, so a theme change paints a new picture. The painter
        // is shifted back by the thumb's position because the picture starts at the thumb's
        // corner, while the kit paints in the bar's coordinates.
        thumb_.draw(p, thumb.topLeft(), thumb.size(), qHash(kav().scrollThumb.rgba64()), [&](QPainter &q) {
            q.translate(-thumb.topLeft());
            paintKavScrollBar(q, bar);
        });
    }

private:
    KavPictureCache thumb_;
};

} // namespace

namespace {

// The list reads as a list of its shown rows, oldest first; the scroll bar is no stop of it.
class MessageListInterface final : public QAccessibleWidget {
public:
    explicit MessageListInterface(KavMessageScrollView *view) : QAccessibleWidget(view, QAccessible::List) {}
    KavMessageScrollView *view() const { return static_cast<KavMessageScrollView *>(widget()); }

    // Count, child and index all come from shownRows(), so they agree as long as they are asked
    // between two layouts.
    int childCount() const override { return int(view()->shownRows().size()); }
    QAccessibleInterface *child(int index) const override
    {
        const QList<KavMessageRowBase *> rows = view()->shownRows();
        return index >= 0 && index < rows.size() ? QAccessible::queryAccessibleInterface(rows.at(index)) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // An object that is no row casts to null, and as shownRows() holds no null, the search
        // answers -1.
        return child ? int(view()->shownRows().indexOf(qobject_cast<KavMessageRowBase *>(child->object()))) : -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        // Screen readers ask in screen coordinates, so each row's rectangle is mapped to the
        // screen before the test.
        for (KavMessageRowBase *row : view()->shownRows()) {
            if (QRect(row->mapToGlobal(QPoint(0, 0)), row->size()).contains(x, y))
                return QAccessible::queryAccessibleInterface(row);
        }
        return nullptr;
    }
};

} // namespace

// Walks the built range backwards because index 0 is the newest: a range of 0 to 2 gives rows 2,
// 1, 0. It includes rows in reach just outside the view. The size check matters after setKeys()
// has shortened the list while the view has no size, since the built range is then still the old
// one.
QList<KavMessageRowBase *> KavMessageScrollView::shownRows() const
{
    QList<KavMessageRowBase *> rows;
    if (firstBuilt_ < 0)
        return rows;
    for (int i = lastBuilt_; i >= firstBuilt_; --i) {
        KavMessageRowBase *row = i < keys_.size() ? rowsByKey_.value(keys_.at(i)) : nullptr;
        if (row && !row->isHidden())
            rows << row;
    }
    return rows;
}

KavMessageScrollView::KavMessageScrollView(sorvo::Clock &clock, QWidget *parent)
    : QAbstractScrollArea(parent), clock_(clock), wheelQuiet_(clock.createTimer())
{
    static const bool described = (kavRegisterAccessible("varnel::ui::KavMessageScrollView",
                                                         [](QObject *object) -> QAccessibleInterface * {
                                                             auto *view = qobject_cast<KavMessageScrollView *>(object);
                                                             return view ? new MessageListInterface(view) : nullptr;
                                                         }),
                                   true);
    Q_UNUSED(described);
    setFrameShape(QFrame::NoFrame);
    auto *thumbBar = new ThumbBar(Qt::Vertical, this);
    kavRepaintOnThemeChange(thumbBar);
    setVerticalScrollBar(thumbBar);
    // A bar that is always there keeps the viewport's width the same however long the list grows.
    // A changed width would discard every measured height.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setAttribute(Qt::WA_TranslucentBackground);
    // A stop of the keyboard between the header and the composer: the arrows and Page keys
    // scroll it. A click leaves the focus in the composer.
    setFocusPolicy(Qt::TabFocus);
    QScrollBar *bar = verticalScrollBar();
    // sliderDown_ is cleared before endScroll() on release, because endScroll() refuses to end a
    // scroll while the slider is held.
    connect(bar, &QScrollBar::sliderPressed, this, [this] {
        sliderDown_ = true;
        beginScroll();
    });
    connect(bar, &QScrollBar::sliderReleased, this, [this] {
        sliderDown_ = false;
        endScroll();
    });
}

KavMessageScrollView::~KavMessageScrollView()
{
    // The pending callback holds a bare pointer to this view, so it must not run after the view is
    // gone.
    wheelQuiet_->cancel();
}

void KavMessageScrollView::setRowFactory(KavMessageRowFactory factory)
{
    factory_ = std::move(factory);
    // Rows kept for reuse are of the old kind.
    for (KavMessageRowBase *row : std::exchange(spare_, {}))
        row->deleteLater();
}

void KavMessageScrollView::setPadding(const QMarginsF &padding)
{
    padding_ = padding;
    relayout();
}

qreal KavMessageScrollView::listWidth() const
{
    return qMax<qreal>(0, viewport()->width() - padding_.left() - padding_.right());
}

// Replaces the list while keeping what is still valid: heights and widgets are looked up by key,
// so a message that moved to another index is not measured from nothing. Keys must be unique; a
// repeated one would share a single widget, and index_ would know only its last place.
void KavMessageScrollView::setKeys(const QStringList &keys)
{
    keys_ = keys;
    index_.clear();
    index_.reserve(keys.size());
    // A copy of the known heights by index, -1 for unmeasured, so that a layout pass need not look
    // up every key in the hash.
    measuredAt_.assign(keys.size(), -1);
    for (int i = 0; i < keys.size(); ++i) {
        index_.insert(keys.at(i), i);
        measuredAt_[i] = measured_.value(keys.at(i), -1);
    }
    // Heights of rows that left the list go with them: kept, they grew with every page of a long
    // scroll (a hundred thousand entries by the oldest message).
    measured_.removeIf([this](const auto &entry) {
        if (index_.contains(entry.key()))
            return false;
        measuredSum_ -= entry.value();
        return true;
    });
    // Rows that left go; the others keep their widgets and are filled again.
    for (auto it = rowsByKey_.begin(); it != rowsByKey_.end();) {
        if (!index_.contains(it.key())) {
            retire(it.value());
            it = rowsByKey_.erase(it);
        } else {
            ++it;
        }
    }
    // A kept row may now stand at another index with other neighbours, so each one in reach is
    // configured again.
    refreshAll_ = true;
    relayout();
}

// Keeps measured_, measuredAt_ and measuredSum_ in step; the average height depends on the sum
// being exact. When a row goes from 40 to 52, 40 is taken off before 52 is added.
void KavMessageScrollView::remember(int index, int height)
{
    const auto it = measured_.find(keys_.at(index));
    if (it == measured_.end()) {
        measured_.insert(keys_.at(index), height);
    } else {
        measuredSum_ -= *it;
        *it = height;
    }
    measuredSum_ += height;
    measuredAt_[index] = height;
}

// Takes a row out of view, into the spares if it is at rest and there is room. The caller removes
// it from rowsByKey_. Deletion is deferred because this can run inside the row's own revealChanged
// signal, where deleting at once would destroy the sender.
void KavMessageScrollView::retire(KavMessageRowBase *row)
{
    // Hiding the focused row would hand the focus to the window's next control.
    if (row->hasFocus())
        holdFocus();
    row->hide();
    if (spare_.size() < kSpareRows && row->isReusable()) {
        spare_.push_back(row);
        return;
    }
    // Spares keep their connection, but a row about to be deleted must no longer trigger layouts.
    row->disconnect(this);
    row->deleteLater();
}

// A spare still holds its last message, so the caller has to configure it before showing it.
KavMessageRowBase *KavMessageScrollView::takeRow()
{
    if (!spare_.empty()) {
        KavMessageRowBase *row = spare_.back();
        spare_.pop_back();
        return row;
    }
    return makeRow();
}

KavMessageRowBase *KavMessageScrollView::makeRow()
{
    KavMessageRowBase *row = factory_ ? factory_(viewport()) : new KavPlainMessageRow(viewport());
    kavSetArrowStop(row);
    // Connected once for the widget's whole life. Connecting again on each reuse would lay the
    // list out several times per signal.
    connect(row, &KavMessageRowBase::revealChanged, this, &KavMessageScrollView::relayout);
    return row;
}

// Makes, fills and measures a hidden spare in advance, so that this cost does not fall on a later
// scroll or first showing. It returns null once the spares are full; the returned row still
// belongs to the view.
KavMessageRowBase *KavMessageScrollView::keepRowAhead(const KavMessageRowInputs &sample)
{
    if (spare_.size() >= kSpareRows)
        return nullptr;
    KavMessageRowBase *row = makeRow();
    row->hide();
    row->setInputs(sample);
    const int width = int(listWidth());
    if (width > 0)
        row->resize(width, row->naturalHeight(width));
    spare_.push_back(row);
    return row;
}

void KavMessageScrollView::refreshRows()
{
    // Only rows in reach are refilled. The others have no widget and are configured when they get
    // one.
    refreshAll_ = true;
    relayout();
}

KavMessageRowBase *KavMessageScrollView::rowFor(const QString &key) const
{
    return rowsByKey_.value(key, nullptr);
}

// The bottom edge of a row, measured from the bottom of the content. offsets_ has one entry more
// than there are rows, so the row count itself gives the end of the oldest row. Anything outside
// gives 0.
qreal KavMessageScrollView::layoutOffset(int index) const
{
    if (index < 0 || index >= int(offsets_.size()))
        return 0;
    return offsets_[index];
}

qreal KavMessageScrollView::rowExtent(int index) const
{
    if (index < 0 || index >= int(heights_.size()))
        return 0;
    return heights_[index];
}

qreal KavMessageScrollView::offsetToReveal(int index, qreal alignment) const
{
    // Alignment 0 puts the row's bottom at the view's bottom, 1 its top at the view's top. For an
    // offset of 1000, a height of 100, a view of 500 and alignment 0.5 it is 1000 - 0.5 * 400 =
    // 800. The result is not bounded here; setPixelsInternal() does that.
    return layoutOffset(index) - alignment * (viewportExtent() - rowExtent(index));
}

// Adds the heights upwards from the bottom padding: a padding of 10 with heights 50 and 30 gives
// offsets 10, 60 and 90. Content shorter than the view leaves maxExtent_ at 0, so the list cannot
// scroll.
void KavMessageScrollView::computeOffsets()
{
    const int n = int(keys_.size());
    offsets_.resize(n + 1);
    qreal at = padding_.bottom();
    for (int i = 0; i < n; ++i) {
        offsets_[i] = at;
        at += heights_[i];
    }
    offsets_[n] = at;
    contentExtent_ = at + padding_.top();
    maxExtent_ = qMax<qreal>(0, contentExtent_ - viewportExtent());
}

// Two binary searches, which rely on offsets_ rising with the index. With three rows of 100, no
// padding, a view of 150, pixels_ at 120 and no reach, the window is 120 to 270: row 0 ends at 100
// and is out, so the result is 1 to 2. {-1, -1} means that no row is wanted.
std::pair<int, int> KavMessageScrollView::wantedRange(qreal reach) const
{
    const int n = int(keys_.size());
    if (n == 0)
        return {-1, -1};
    const qreal low = pixels_ - reach;
    const qreal high = pixels_ + viewportExtent() + reach;
    // First row whose top is above `low`, last row whose bottom is below `high`.
    auto tops = [this](int i) { return offsets_[i] + heights_[i]; };
    int lo = 0, hi = n;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (tops(mid) > low)
            hi = mid;
        else
            lo = mid + 1;
    }
    const int first = lo;
    const int last = int(std::lower_bound(offsets_.begin(), offsets_.begin() + n, high) - offsets_.begin()) - 1;
    if (first >= n || last < first)
        return {-1, -1};
    return {first, last};
}

void KavMessageScrollView::relayout()
{
    // Filling a row can start its enter animation, whose signal leads straight back here. The
    // nested call only leaves a note, and the loop below takes another pass.
    if (layingOut_) {
        relayoutAgain_ = true;
        return;
    }
    // Without a size nothing can be measured. refreshAll_ stays set, so the first layout with a
    // size still fills the rows.
    if (viewport()->width() <= 0 || viewport()->height() <= 0)
        return;
    layingOut_ = true;
    const qreal before = pixels_;
    const qreal maxBefore = maxExtent_;
    const int width = int(listWidth());
    // Text wraps differently at another width, so every stored height is void and the sum starts
    // again with them.
    if (width != measuredWidth_) {
        measured_.clear();
        measuredAt_.assign(keys_.size(), -1);
        measuredSum_ = 0;
        measuredWidth_ = width;
    }
    // Decided once, from the position before any height changes. While the user scrolls, the list
    // is not pulled to the bottom even when it is close to it.
    const bool stick = stick_ && stick_() && !scrolling_ && pixels_ <= KavChatListMetrics::kNearBottom;
    // The first build makes only the rows in view; those in the wider reach wait for the next
    // frame, which keeps their cost out of the first one.
    if (rowsByKey_.isEmpty() && !keys_.isEmpty() && !reachDeferred_) {
        reachDeferred_ = true;
        KavFrameScheduler::instance().afterNextFrame(this, [this] {
            reachDeferred_ = false;
            relayout();
        });
    }
    const qreal reach = reachDeferred_ ? 0 : KavChatListMetrics::kCacheExtent;
    int passes = 0;
    do {
        relayoutAgain_ = false;
        const int n = int(keys_.size());
        heights_.resize(n);
        // Unmeasured rows count with the average, measured ones with their own height. Rows that
        // have a widget then take their last revealed height, which is smaller than the natural
        // one while a row grows or collapses.
        for (int i = 0; i < n; ++i)
            heights_[i] = measuredAt_[i] >= 0 ? qreal(measuredAt_[i]) : averageHeight_;
        for (auto it = rowsByKey_.constBegin(); it != rowsByKey_.constEnd(); ++it) {
            const int i = index_.value(it.key(), -1);
            if (i >= 0)
                heights_[i] = lastReveal_.value(it.key(), heights_[i]);
        }
        computeOffsets();
        // Otherwise the anchor row keeps its distance from the view's bottom. If it stood at 300
        // with pixels_ at 250, the distance is 50; a new row of 60 below moves it to 360, and
        // pixels_ follows to 310, so nothing visible moves.
        if (stick) {
            pixels_ = 0;
        } else if (anchorKey_ && index_.contains(*anchorKey_)) {
            pixels_ = offsets_[index_.value(*anchorKey_)] - anchorDistance_;
        }
        pixels_ = qBound<qreal>(0, pixels_, maxExtent_);

        // Make and measure the rows in reach; drop the others.
        const auto [first, last] = wantedRange(reach);
        bool changed = false;
        for (auto it = rowsByKey_.begin(); it != rowsByKey_.end();) {
            const int i = index_.value(it.key(), -1);
            // While the reach waits, a row made on an estimate that turned out too low stays.
            if (i < 0 || ((i < first || i > last) && !reachDeferred_)) {
                retire(it.value());
                // The reveal is forgotten with the widget, so that a row coming back starts from
                // its measured height.
                lastReveal_.remove(it.key());
                it = rowsByKey_.erase(it);
            } else {
                ++it;
            }
        }
        int made = 0, filled = 0;
        if (first >= 0) {
            for (int i = first; i <= last; ++i) {
                const QString &key = keys_.at(i);
                KavMessageRowBase *row = rowsByKey_.value(key, nullptr);
                if (!row) {
                    row = takeRow();
                    ++made;
                    rowsByKey_.insert(key, row);
                    // Filled before it is shown, or a reused widget could show its previous
                    // message.
                    if (configure_)
                        configure_(row, i);
                    row->show();
                } else if (refreshAll_ && configure_) {
                    configure_(row, i);
                    ++filled;
                }
                const qreal natural = row->naturalHeight(width);
                // The natural height is remembered, while layout uses the revealed one. A row that
                // is just growing in therefore does not drag the average down.
                remember(i, int(natural));
                const qreal h = row->reveal(width).height;
                lastReveal_.insert(key, h);
                // The 1 added to both sides is needed because qFuzzyCompare is of no use near
                // zero, and a row can be revealed at height 0. Any difference means that the
                // offsets of this pass were built on an old height.
                if (!qFuzzyCompare(h + 1, heights_[i] + 1))
                    changed = true;
            }
        }
        VARNEL_FRAME_MARK("rows made", made);
        VARNEL_FRAME_MARK("rows filled", filled);
        // Cleared inside the loop, so that further passes measure the rows but do not fill them
        // all again.
        refreshAll_ = false;
        firstBuilt_ = first;
        lastBuilt_ = last;
        // The mean of the measured heights stands in for the rest: a sum of 180 over 3 rows gives
        // 60.
        if (!rowsByKey_.isEmpty() && !measured_.isEmpty())
            averageHeight_ = qreal(measuredSum_) / measured_.size();
        if (changed)
            relayoutAgain_ = true;
    } while (relayoutAgain_ && ++passes < kLayoutPasses);
    laidOut_ = true;
    placeRows();
    syncScrollBar();
    // Still set while rows are placed and the bar is synced, so signals from those steps cannot
    // start a nested layout. It is cleared before the signals below, so their receivers may scroll
    // or lay out again.
    layingOut_ = false;
    if (!qFuzzyCompare(maxBefore + 1, maxExtent_ + 1))
        emit metricsChanged();
    if (!qFuzzyCompare(before + 1, pixels_ + 1))
        emit positionChanged();
    emit laidOut();
}

void KavMessageScrollView::placeRows()
{
    const qreal h = viewportExtent();
    const int x = int(padding_.left());
    const int w = int(listWidth());
    for (auto it = rowsByKey_.constBegin(); it != rowsByKey_.constEnd(); ++it) {
        const int i = index_.value(it.key(), -1);
        if (i < 0)
            continue;
        // Turns the upward position into widget coordinates. With a view of 500, an offset of 300,
        // pixels_ at 250 and a height of 60, the bottom edge lies at 450 and the top at 390.
        const qreal bottom = h - (offsets_[i] - pixels_);
        const qreal rowH = heights_[i];
        // A row that moved is repainted by setGeometry; one that stands still keeps its pixels,
        // so a layout pass (an arrival, a reveal's last frames) does not repaint the whole list.
        it.value()->setGeometry(x, int(std::round(bottom - rowH)), w, int(std::ceil(rowH)));
    }
    // The lowest row that shows, and how far its bottom edge stands from the view's bottom.
    anchorKey_.reset();
    const int n = int(keys_.size());
    for (int i = qMax(0, firstBuilt_); i >= 0 && i < n && i <= lastBuilt_; ++i) {
        // The first row whose top edge is above the view's bottom. Its distance is negative when
        // the view's bottom edge cuts through it.
        if (offsets_[i] + heights_[i] > pixels_) {
            anchorKey_ = keys_.at(i);
            anchorDistance_ = offsets_[i] - pixels_;
            break;
        }
    }
}

void KavMessageScrollView::syncScrollBar()
{
    syncing_ = true;
    QScrollBar *bar = verticalScrollBar();
    const int max = int(std::ceil(maxExtent_));
    bar->setRange(0, max);
    bar->setPageStep(int(viewportExtent()));
    bar->setSingleStep(int(KavChatListMetrics::kWheelNotchPx));
    // The bar counts from the top and pixels_ from the bottom, hence the reversal: with a maximum
    // of 1000 and pixels_ at 200 the bar stands at 800. syncing_ keeps scrollContentsBy() from
    // taking this for a move by the user.
    bar->setValue(int(std::round(maxExtent_ - pixels_)));
    syncing_ = false;
}

void KavMessageScrollView::setPixelsInternal(qreal pixels)
{
    pixels = qBound<qreal>(0, pixels, maxExtent_);
    if (qFuzzyCompare(pixels + 1, pixels_ + 1))
        return;
    // The user moved the list: what shows now is what stays put.
    const qreal delta = pixels - pixels_;
    pixels_ = pixels;
    // The anchor's distance must move with the list, or relayout() would pull the position back to
    // where it was. A distance of 50 becomes 30 after scrolling up by 20.
    if (anchorKey_)
        anchorDistance_ -= delta;
    relayout();
    // relayout() compares against the position already moved, so the move itself has to be
    // reported here.
    emit positionChanged();
}

void KavMessageScrollView::jumpTo(qreal pixels)
{
    // A jump cuts a glide short: the glide's scroll ends with it, or whatever waits for the list
    // to rest (picture decodes, visibility checks, smileys) would wait for the next wheel.
    const bool gliding = glide_ && glide_->isRunning();
    // Whether a glide was running is noted before it is stopped. Left running, its next tick would
    // undo the jump.
    if (glide_)
        glide_->stop();
    setPixelsInternal(pixels);
    if (gliding)
        endScroll();
}

void KavMessageScrollView::animateTo(qreal pixels, int durationMs, const QEasingCurve &curve)
{
    animateTo([pixels] { return pixels; }, durationMs, curve);
}

// The target is asked for on every tick, so a glide follows a row whose offset changes as heights
// are measured on the way. Going from 100 to 300, half way is 200; if the target has meanwhile
// become 400, it is 250. Whatever the function captures must live as long as the glide.
void KavMessageScrollView::animateTo(std::function<qreal()> target, int durationMs, const QEasingCurve &curve)
{
    glide_ = std::make_unique<KavAnimation>(durationMs, curve);
    glideFrom_ = pixels_;
    glideTo_ = std::move(target);
    connect(glide_.get(), &KavAnimation::valueChanged, this, [this](qreal v) {
        const qreal to = glideTo_();
        setPixelsInternal(glideFrom_ + (to - glideFrom_) * v);
        updateScroll();
    });
    connect(glide_.get(), &KavAnimation::finished, this, [this] { endScroll(); });
    // Has no effect if a scroll is already on, so a glide that replaces another continues the same
    // scroll without a second scrollStarted.
    beginScroll();
    glide_->start();
}

void KavMessageScrollView::beginScroll()
{
    if (scrolling_)
        return;
    scrolling_ = true;
    emit scrollStarted();
}

void KavMessageScrollView::updateScroll()
{
    if (scrolling_)
        emit scrollUpdated();
}

void KavMessageScrollView::endScroll()
{
    // A held slider, a recent wheel step and a running glide each keep the scroll open, so
    // scrollEnded comes only after the last of them has finished.
    if (!scrolling_ || sliderDown_ || wheelQuiet_->isPending() || (glide_ && glide_->isRunning()))
        return;
    scrolling_ = false;
    emit scrollEnded();
}

void KavMessageScrollView::wheelBy(qreal dy)
{
    // The scroll has to begin before the move: relayout() snaps a resting list near the bottom
    // back to 0 while stick_ holds, so a small first step would be lost.
    beginScroll();
    // Each step starts the quiet time again, so a run of wheel steps counts as one scroll.
    wheelQuiet_->start(std::chrono::milliseconds(KavChatListMetrics::kWheelQuietMs), [this] { endScroll(); });
    setPixelsInternal(pixels_ + dy);
    updateScroll();
}

void KavMessageScrollView::wheelEvent(QWheelEvent *event)
{
    qreal dy = 0;
    // Exact pixel distances, where the device gives them, are used as they are. Otherwise the
    // angle is scaled: 120 units move by one kWheelNotchPx, 60 by half of it. A positive dy leads
    // to older messages.
    if (!event->pixelDelta().isNull())
        dy = event->pixelDelta().y();
    else
        dy = event->angleDelta().y() / kAngleUnitsPerNotch * KavChatListMetrics::kWheelNotchPx;
    if (event->inverted())
        dy = -dy;
    if (dy != 0)
        wheelBy(dy);
    // Accepted even when the list is at its end, so the wheel does not go on to scroll something
    // around it.
    event->accept();
}

void KavMessageScrollView::scrollContentsBy(int, int)
{
    if (syncing_)
        return;
    // The scroll bar moved (a drag, a click on its track, its arrows).
    const bool own = !scrolling_;
    // A click on the track is a whole scroll of its own and is closed below. During a drag the
    // scroll was opened by sliderPressed and stays open until the release.
    if (own)
        beginScroll();
    setPixelsInternal(maxExtent_ - verticalScrollBar()->value());
    updateScroll();
    if (own)
        endScroll();
}

void KavMessageScrollView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The anchor keeps the lowest visible message at its distance from the bottom as the height
    // changes; a new width also has all rows measured again.
    relayout();
}

bool KavMessageScrollView::viewportEvent(QEvent *event)
{
    // Mouse drags on the content do not scroll; everything else as usual.
    return QAbstractScrollArea::viewportEvent(event);
}

// Takes the focus to the list itself. The flag stops focusInEvent() from passing it straight on to
// a row, and is restored when this returns.
void KavMessageScrollView::holdFocus()
{
    const QScopedValueRollback holding(holdingFocus_, true);
    setFocus(Qt::OtherFocusReason);
}

void KavMessageScrollView::focusRow(int index, Qt::FocusReason reason)
{
    if (index < 0 || index >= keys_.size())
        return;
    // Copied, because the jump below emits signals whose receivers may replace the keys; from then
    // on the row is found by key and not by index.
    const QString key = keys_.at(index);
    // Whole in view: a row above the top comes down to it, one below the bottom comes up.
    const qreal bottom = layoutOffset(index);
    const qreal top = bottom + rowExtent(index);
    // With a view of 500 at 100 and a row from 800 to 900, the list jumps to 400, which puts the
    // row's top at the view's top. For a row taller than the view qMin chooses its bottom edge
    // instead.
    if (bottom < pixels_)
        jumpTo(bottom);
    else if (top > pixels_ + viewportExtent())
        jumpTo(qMin(bottom, top - viewportExtent()));
    // The jump does nothing if the position stays the same, so this makes sure the row has its
    // widget before it is asked for.
    relayout();
    KavMessageRowBase *row = rowFor(key);
    if (!row)
        return;
    keyboardKey_ = key;
    row->setFocus(reason);
}

void KavMessageScrollView::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    if (holdingFocus_ || keys_.isEmpty())
        return;
    // The row it stood on while it still shows, else the newest row that shows.
    int index = keyboardKey_ ? indexOf(*keyboardKey_) : -1;
    const KavMessageRowBase *last = index >= 0 ? rowFor(keys_.at(index)) : nullptr;
    if (!last || !last->isVisible() || !viewport()->rect().intersects(last->geometry()))
        index = -1;
    // Searches upwards from the lowest built row. If no row shows, the index stays -1 and
    // focusRow() ignores it.
    for (int i = qMax(0, firstBuilt_); index < 0 && i >= 0 && i <= lastBuilt_ && i < keys_.size(); ++i) {
        if (layoutOffset(i) + rowExtent(i) > pixels_)
            index = i;
    }
    const Qt::FocusReason reason =
        event->reason() == Qt::BacktabFocusReason ? Qt::BacktabFocusReason : Qt::TabFocusReason;
    focusRow(index, reason);
}

bool KavMessageScrollView::focusNextPrevChild(bool next)
{
    // Tab on a row leaves from the list's own place in the window's order: the rows are no stops
    // of their own, and were made long after the controls around the list.
    QWidget *focused = QApplication::focusWidget();
    if (focused && focused != this && isAncestorOf(focused))
        holdFocus();
    return QAbstractScrollArea::focusNextPrevChild(next);
}

void KavMessageScrollView::keyPressEvent(QKeyEvent *event)
{
    const int at = keyboardKey_ ? indexOf(*keyboardKey_) : -1;
    KavMessageRowBase *row = at >= 0 ? rowFor(keys_.at(at)) : nullptr;
    // If no row has the focus, the base class handles the key, which scrolls the view.
    if (!row || !row->hasFocus()) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    switch (event->key()) {
    case Qt::Key_Up:
        // Keys run newest first: older is further along.
        focusRow(qMin(at + 1, int(keys_.size()) - 1), Qt::TabFocusReason);
        break;
    case Qt::Key_Down:
        focusRow(qMax(at - 1, 0), Qt::TabFocusReason);
        break;
    case Qt::Key_F10:
        // Only Shift+F10 opens the menu and falls through to the Menu key; any other F10 goes on
        // to the base class.
        if (mods != Qt::ShiftModifier) {
            QAbstractScrollArea::keyPressEvent(event);
            return;
        }
        [[fallthrough]];
    case Qt::Key_Menu: {
        const QPoint middle = row->rect().center();
        // Sent to the row as a keyboard request at its middle, so the menu is the one a right
        // click would open. The event can live on the stack because sendEvent() delivers it before
        // returning.
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, middle, row->mapToGlobal(middle));
        QCoreApplication::sendEvent(row, &menu);
        break;
    }
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

} // namespace varnel::ui
