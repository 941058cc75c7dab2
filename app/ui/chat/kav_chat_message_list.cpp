#include "varnel/ui/chat/kav_chat_message_list.h"

#include "varnel/core/diagnostics/frame_trace.h"
#include "varnel/store/jid_helpers.h"
#include "varnel/ui/chat/chat_metrics.h"
#include "varnel/ui/chat/chat_row_extent.h"
#include "varnel/ui/chat/chat_texts.h"
#include "varnel/ui/chat/kav_chat_helpers.h"
#include "varnel/ui/chat/kav_message_scroll_view.h"
#include "varnel/ui/chat/kav_scroll_to_bottom_button.h"
#include "varnel/ui/chat/message_list_scroll_controller.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/kit/kav_layout.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/message/kav_cached_image.h"
#include "varnel/ui/message/kav_when_visible.h"
#include "varnel/ui/smileys/smiley_atlas.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QLabel>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>

namespace varnel::ui {

namespace {

using namespace chat_text;

using namespace std::chrono_literals;
using L = KavChatListMetrics;

bool sameJid(const std::optional<QString> &a, const std::optional<QString> &b)
{
    return a == b;
}

} // namespace

// One ghost's collapse: 280 ms, restarted once at 0.34 so the run that completes is a full one.
struct KavChatMessageList::Exit {
    std::unique_ptr<KavAnimation> clock;
    bool restarted = false;
    bool armed = false;
    bool held = false;
    qreal visible() const { return held ? 0 : 1 - (clock ? clock->value() : 0); }
};

KavChatMessageList::KavChatMessageList(KavChatListContext context, MessageListScrollController &controller,
                                       QWidget *parent)
    : QWidget(parent), context_(std::move(context)), model_(*context_.model), controller_(controller),
      enterTimer_(context_.clock->createTimer()), flashTimer_(context_.clock->createTimer()),
      spotlightTimer_(context_.clock->createTimer()), olderTimer_(context_.clock->createTimer())
{
    view_ = new KavMessageScrollView(*context_.clock, this);
    view_->setRowFactory(context_.rowFactory ? context_.rowFactory : KavPlainMessageRow::factory());
    view_->setConfigure([this](KavMessageRowBase *row, int index) { configureRow(row, index); });
    view_->setStickTest([this] { return controller_.pinned(); });
    view_->setPadding(KavLayout::msgListPadding(KavLayoutContext::of(this)));
    if (!controller_.view())
        controller_.bind(view_);
    connect(view_, &KavMessageScrollView::positionChanged, this, [this] {
        // A jump (to a message, to the newest) moves rows without a scroll end: pictures and
        // previews that came into view look again after the frame.
        if (!view_->isScrolling())
            KavWhenVisible::scheduleRecheck();
        maybeLoadOlder();
        maybeLoadNewer();
    });
    // While the list moves, picture decodes, visibility checks and smiley frames wait; they
    // catch up once it rests.
    auto pauseMediaWork = [this] {
        KavImageDecodeGate::pause();
        KavScrollActivity::forScrollable(view_).pause();
        SmileyClock::instance().pause();
    };
    connect(view_, &KavMessageScrollView::scrollStarted, this, [this, pauseMediaWork] {
        pauseMediaWork();
        model_.setListScrolling(true);
        emit scrollStarted();
    });
    connect(view_, &KavMessageScrollView::scrollUpdated, this, [this, pauseMediaWork] {
        pauseMediaWork();
        model_.setListScrolling(true);
        emit scrollUpdated();
    });
    connect(view_, &KavMessageScrollView::scrollEnded, this, [this] {
        KavImageDecodeGate::resume();
        KavScrollActivity::forScrollable(view_).resume();
        SmileyClock::instance().resume();
        model_.setListScrolling(false);
        emit scrollEnded();
        maybeLoadOlder();
        maybeLoadNewer();
    });

    empty_ = new QWidget(this);
    auto *column = new QVBoxLayout(empty_);
    column->setContentsMargins(L::kEmptyPadding, 0, L::kEmptyPadding, 0);
    column->setSpacing(L::kEmptyGap);
    column->addStretch();
    emptyTitle_ = new QLabel(empty_);
    emptyBody_ = new QLabel(empty_);
    for (QLabel *label : {emptyTitle_, emptyBody_}) {
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        column->addWidget(label);
    }
    column->addStretch();
    auto paintEmpty = [this] {
        const QColor muted = kav().textMuted;
        for (QLabel *label : {emptyTitle_, emptyBody_}) {
            QPalette pal = label->palette();
            pal.setColor(QPalette::WindowText, muted);
            label->setPalette(pal);
        }
    };
    paintEmpty();
    connect(&KavThemeController::instance(), &KavThemeController::colorsChanged, this, paintEmpty);
    setLanguage(context_.language);

    jump_ = new KavScrollToBottomButton(
        controller_, [this] { jumpToLatest(); }, this);
    jump_->setAccessibleName(kJumpToLatest.in(context_.language));

    StateSource<ChatState> &source = model_.source();
    last_ = source.state();
    connect(&source, &KavStateSourceBase::published, this, &KavChatMessageList::onPublished);
    // The open chat's rows are taken at once: the pane's first frame shows them.
    onMessages(last_);
}

KavChatMessageList::~KavChatMessageList()
{
    lifetime_.end();
    // A list that goes mid-scroll leaves nothing paused behind it.
    KavImageDecodeGate::resume();
    SmileyClock::instance().resume();
    enterTimer_->cancel();
    flashTimer_->cancel();
    spotlightTimer_->cancel();
    olderTimer_->cancel();
}

void KavChatMessageList::setLanguage(UiLanguage language)
{
    context_.language = language;
    view_->setAccessibleName(kMessageList.in(language));
    if (jump_)
        jump_->setAccessibleName(kJumpToLatest.in(language));
    QFont title = emptyTitle_->font();
    title.setPixelSize(int(L::kEmptyTitlePx));
    emptyTitle_->setFont(title);
    QFont body = emptyBody_->font();
    body.setPixelSize(int(L::kEmptyBodyPx));
    emptyBody_->setFont(body);
    emptyTitle_->setText(kNoMessages.in(language));
    emptyBody_->setText(kHistoryNote.in(language));
    if (view_)
        view_->refreshRows();
}

bool KavChatMessageList::isEmptyStateShown() const
{
    return empty_->isVisibleTo(this);
}

bool KavChatMessageList::isScrolling() const
{
    return view_->isScrolling();
}

qreal KavChatMessageList::ghostFraction(const QString &id) const
{
    const auto it = exits_.find(id);
    return it == exits_.end() ? 1 : it->second->visible();
}

void KavChatMessageList::resizeEvent(QResizeEvent *)
{
    placeOverlays();
}

void KavChatMessageList::placeOverlays()
{
    view_->setGeometry(rect());
    empty_->setGeometry(rect());
    const QSize s = jump_->sizeHint();
    const int inset = KavJumpButtonMetrics::kInset - KavJumpButtonMetrics::kMargin;
    jump_->setGeometry(width() - inset - s.width(), height() - inset - s.height(), s.width(), s.height());
    jump_->raise();
}

// ---- following the state -----------------------------------------------------------------------------

void KavChatMessageList::onPublished()
{
    const ChatState next = model_.state();
    const ChatState prev = std::exchange(last_, next);
    const std::optional<qreal> pixelsBefore =
        view_->hasPosition() ? std::optional<qreal>(view_->pixels()) : std::nullopt;
    // A window that left the newest messages unpins before it is laid out, so nothing below
    // the view pulls it down.
    if (model_.isDetached())
        followDetached();
    const bool chat = !sameJid(prev.activeChatJid, next.activeChatJid);
    const bool rebuildWanted = chat || prev.messagesEpoch != next.messagesEpoch ||
                               prev.unreadBannerCount != next.unreadBannerCount || prev.ownJid != next.ownJid;
    const bool diffWanted = chat || prev.messagesEpoch != next.messagesEpoch ||
                            prev.contentEpoch != next.contentEpoch || prev.scrollToEpoch != next.scrollToEpoch;
    if (diffWanted)
        onMessages(next);
    if (rebuildWanted)
        rebuild();
    else if (prev.activeMessages != next.activeMessages || prev.peerHasNoDevice != next.peerHasNoDevice)
        refreshContent();
    // Back at the newest messages: released only after the layout, so the page that reached
    // them joins below the view instead of pulling it down.
    if (!model_.isDetached())
        controller_.followDetachedWindow(false, pixelsBefore);
}

void KavChatMessageList::followDetached()
{
    controller_.followDetachedWindow(model_.isDetached());
}

void KavChatMessageList::onMessages(const ChatState &state)
{
    const std::optional<qreal> oldMax = view_->hasPosition() ? std::optional<qreal>(view_->maxExtent()) : std::nullopt;
    const std::optional<qreal> oldPixels = view_->hasPosition() ? std::optional<qreal>(view_->pixels()) : std::nullopt;
    MessageListDiffContext context;
    context.pinned = controller_.pinned();
    context.detached = model_.isDetached();
    context.reducedMotion = KavMotion::reduced();
    const MessageListDiffDecision d = diff_.apply(state, context);
    VARNEL_FRAME_MARK("diff applied", state.activeMessages->size());
    const sorvo::OwnerGuard guard(lifetime_);

    if (d.chatChanged) {
        spotlightTimer_->cancel();
        spotlightId_.reset();
        targetId_.reset();
        controller_.setHistoryAnchored(false);
        clearExitClocks();
        fillRequests_ = 0;
        enterTimer_->cancel();
        flashTimer_->cancel();
        if (d.chatSwitch && context_.onActiveChatSwitch)
            context_.onActiveChatSwitch();
        rebuild();
        KavFrameScheduler::instance().afterNextFrame(this, [this] {
            controller_.scrollToBottom(false);
            followDetached();
            fillViewportIfNeeded();
        });
        return;
    }

    if (d.scrollTo) {
        controller_.setPinned(false);
        controller_.setHistoryAnchored(model_.isDetached());
    } else {
        controller_.onMessagesChanged(d.newAtBottom, d.headChanged);
        if (d.beyondAdded > 0)
            controller_.onMessagesChanged(d.beyondAdded, true);
        if (d.olderAdded)
            controller_.compensatePaginationInsert(oldMax, oldPixels);
    }
    for (const QString &id : d.exitsStaged)
        stageExitClock(id);
    for (const QString &id : d.exitsFinished)
        exits_.erase(id);
    if (d.enteringStarted && d.entering) {
        const QString id = *d.entering;
        enterTimer_->start(std::chrono::milliseconds(L::kEnterMs), [this, guard, id] {
            if (guard && diff_.clearEntering(id))
                rebuild();
        });
    }
    if (d.flashStarted && d.flash) {
        const QString id = *d.flash;
        flashTimer_->start(std::chrono::milliseconds(L::kFlashMs), [this, guard, id] {
            if (guard && diff_.clearFlash(id))
                rebuild();
        });
    }
    if (d.rebuild || !d.exitsFinished.isEmpty())
        rebuild();
    if (d.scrollTo) {
        const QString id = *d.scrollTo;
        armSpotlight(id);
        KavFrameScheduler::instance().afterNextFrame(this, [this, id] { scrollToLocalId(id, 0); });
    }
    KavFrameScheduler::instance().afterNextFrame(this, [this] { fillViewportIfNeeded(); });
    if (d.page)
        KavFrameScheduler::instance().afterNextFrame(this, [this] { maybeLoadNewer(); });
}

void KavChatMessageList::rebuild()
{
    const ChatState &state = model_.state();
    rows_ = diff_.rows(state, std::move(rows_));
    VARNEL_FRAME_MARK("rows built", rows_.size());
    dividerRow_ = diff_.dividerRow(rows_, state.unreadBannerCount);
    peerLabel_ = displayNameFor(state, state.activeChatJid);
    groupChat_ = isGroupChatJid(state.activeChatJid.value_or(QString()));
    ownInitial_ = initialOf(state.ownJid ? localpart(*state.ownJid) : QStringLiteral("you"));
    indexMessages(state);
    const bool empty = rows_.isEmpty();
    empty_->setVisible(empty);
    view_->setVisible(!empty);
    jump_->setVisible(!empty);
    QStringList keys;
    keys.reserve(rows_.size());
    for (const ChatRowItem &row : std::as_const(rows_))
        keys << row.message.localId;
    VARNEL_FRAME_MARK("rows indexed", keys.size());
    if (keys != view_->keys())
        view_->setKeys(keys);
    else
        view_->refreshRows();
    placeOverlays();
}

void KavChatMessageList::refreshContent()
{
    // Only what rows show changed (reactions, delivery, decryption): the same rows, filled anew.
    indexMessages(model_.state());
    view_->refreshRows();
}

void KavChatMessageList::indexMessages(const ChatState &state)
{
    // Places in the shared window, not copies: a page joins a window of a thousand rows.
    byIdRows_ = state.activeMessages;
    byId_.clear();
    byId_.reserve(byIdRows_->size());
    for (qsizetype i = 0; i < byIdRows_->size(); ++i)
        byId_.insert(byIdRows_->at(i).localId, i);
}

void KavChatMessageList::configureRow(KavMessageRowBase *row, int i)
{
    if (i < 0 || i >= rows_.size())
        return;
    const ChatState &state = model_.state();
    const ChatRowItem &item = rows_.at(i);
    const QString id = item.message.localId;
    const bool ghost = diff_.isGhost(id);
    KavMessageRowInputs in;
    const auto at = byId_.constFind(id);
    in.message = ghost || at == byId_.cend() ? item.message : byIdRows_->at(*at);
    in.albumUrls = item.albumUrls;
    in.albumKeys = item.albumKeys;
    in.albumNames = item.albumNames;
    in.albumNonces = item.albumNonces;
    in.albumLocal = item.albumLocal;
    in.peerName = peerLabel_;
    in.isGroupChat = groupChat_;
    in.ownInitial = ownInitial_;
    in.isEnteringNew = !ghost && diff_.enteringId() == id;
    in.isExitGhost = ghost;
    in.flashEdit = !ghost && diff_.flashId() == id;
    in.searchSpotlight = !ghost && spotlightId_ == id;
    in.showDayDivider = !ghost && startsDay(i);
    in.showNewMessagesDivider = !ghost && i == dividerRow_;
    const RowGrouping g = diff_.grouping(rows_, i);
    in.groupStart = g.groupStart;
    in.grouped = g.grouped;
    in.isNewest = g.isNewest;
    in.peerHasNoDevice = state.peerHasNoDevice;
    in.language = context_.language;
    in.nowMs = QDateTime::currentMSecsSinceEpoch();
    if (in.nowMs < todayStartMs_ || in.nowMs >= todayEndMs_) {
        const QDate today = QDateTime::fromMSecsSinceEpoch(in.nowMs).toLocalTime().date();
        todayStartMs_ = today.startOfDay().toMSecsSinceEpoch();
        todayEndMs_ = today.addDays(1).startOfDay().toMSecsSinceEpoch();
    }
    // Every page that joins fills the rows in reach again; one that shows what it showed keeps
    // its layout. The clock only matters once the day turns, and a reply quote reads other
    // messages of the window, so a row with one is always filled anew.
    const KavMessageRowInputs &had = row->inputs();
    if (had.nowMs >= todayStartMs_ && had.nowMs < todayEndMs_)
        in.nowMs = had.nowMs;
    const bool quotes = in.message.replyToStanzaId || in.message.replyToLocalId;
    if (in.looksLike(had) && !quotes) {
        if (!(in == had))
            row->takeUnshownChange(in);
        if (ghost)
            row->setExitFraction(ghostFraction(id));
        return;
    }
    row->setInputs(in);
    if (ghost)
        row->setExitFraction(ghostFraction(id));

    KavMessageRowActions a;
    KavChatModel *model = &model_;
    a.onReply = [model](const ChatMessage &m) { model->dispatch(ReplyMessage{m}); };
    a.onForward = context_.onForward;
    a.onCopy = [this](const ChatMessage &m) { copyMessage(m); };
    a.onEdit = [model](const ChatMessage &m) { model->dispatch(StartEdit{m}); };
    a.onDelete = [this](const ChatMessage &m) { deleteMessage(m); };
    a.onRetry = [model](const ChatMessage &m) { model->dispatch(RetryMessage{m}); };
    a.onToggleReaction = [model](const ChatMessage &m, const QString &emoji) {
        model->dispatch(ToggleReaction{m, emoji});
    };
    a.onBlockResize = [this](qreal delta, bool below) { controller_.onBlockResize(delta, below); };
    a.onOpenMedia = context_.onOpenMedia;
    row->setActions(std::move(a));
}

void KavChatMessageList::copyMessage(const ChatMessage &message)
{
    const std::optional<QString> text = copyableMessageText(message);
    if (!text)
        return;
    QApplication::clipboard()->setText(*text);
    if (context_.showNotice)
        context_.showNotice(kCopied.in(context_.language));
}

// ---- ghosts ------------------------------------------------------------------------------------------

void KavChatMessageList::deleteMessage(const ChatMessage &message)
{
    // An album's row stands for all its pictures' messages: one Delete takes them all.
    DeleteMessage deleting{message};
    for (const ChatRowItem &row : std::as_const(rows_)) {
        if (row.message.localId == message.localId) {
            deleting.albumOlder = row.albumOlder;
            break;
        }
    }
    if (diff_.stageUserDelete(message, KavMotion::reduced())) {
        stageExitClock(message.localId);
        rebuild();
    }
    model_.dispatch(std::move(deleting));
}

void KavChatMessageList::stageExitClock(const QString &id)
{
    auto exit = std::make_unique<Exit>();
    exit->clock = std::make_unique<KavAnimation>(L::kExitMs);
    KavAnimation *clock = exit->clock.get();
    Exit *state = exit.get();
    connect(clock, &KavAnimation::valueChanged, this, [this, id, clock, state](qreal v) {
        const auto it = exits_.find(id);
        if (it == exits_.end() || it->second->clock.get() != clock)
            return;
        if (v > L::kExitRestartAt && !state->restarted) {
            state->restarted = true;
            clock->stop();
            clock->start();
            return;
        }
        state->armed = true;
        if (KavMessageRowBase *row = view_->rowFor(id))
            row->setExitFraction(state->visible());
    });
    connect(clock, &KavAnimation::finished, this, [this, id, clock, state] {
        const auto it = exits_.find(id);
        if (it == exits_.end() || it->second->clock.get() != clock || !state->armed)
            return;
        QPointer<KavAnimation> current = clock;
        KavFrameScheduler::instance().afterNextFrame(this, [this, id, current] {
            const auto again = exits_.find(id);
            if (current && again != exits_.end() && again->second->clock.get() == current)
                onExitAnimComplete(id);
        });
    });
    exits_[id] = std::move(exit);
    QPointer<KavAnimation> started = clock;
    KavFrameScheduler::instance().afterNextFrame(this, [this, id, started] {
        const auto it = exits_.find(id);
        if (started && it != exits_.end() && it->second->clock.get() == started)
            started->start();
    });
}

void KavChatMessageList::onExitAnimComplete(const QString &id)
{
    if (!diff_.isGhost(id))
        return;
    if (diff_.exitAnimationComplete(id, model_.state())) {
        // Still live: it stays collapsed until a later window drops it.
        const auto it = exits_.find(id);
        if (it != exits_.end())
            it->second->held = true;
        rebuild();
        return;
    }
    KavFrameScheduler::instance().afterNextFrame(this, [this, id] { finishExit(id); });
}

void KavChatMessageList::finishExit(const QString &id)
{
    if (!diff_.finishExit(id))
        return;
    if (auto it = exits_.find(id); it != exits_.end()) {
        it->second->clock.release()->deleteLater();
        exits_.erase(it);
    }
    rebuild();
    if (controller_.pinned())
        KavFrameScheduler::instance().afterNextFrame(this, [this] { controller_.scrollToBottom(false); });
}

void KavChatMessageList::clearExitClocks()
{
    for (auto &[id, exit] : exits_) {
        if (exit->clock) {
            exit->clock->stop();
            exit->clock.release()->deleteLater();
        }
    }
    exits_.clear();
}

// ---- spotlight and jumps -----------------------------------------------------------------------------

void KavChatMessageList::armSpotlight(const QString &id)
{
    spotlightTimer_->cancel();
    spotlightId_ = id;
    targetId_ = id;
    view_->refreshRows();
    const sorvo::OwnerGuard guard(lifetime_);
    spotlightTimer_->start(std::chrono::milliseconds(L::kSpotlightMs), [this, guard, id] {
        if (guard && spotlightId_ == id) {
            spotlightId_.reset();
            view_->refreshRows();
        }
    });
}

int KavChatMessageList::rowIndexOf(const QString &localId) const
{
    for (int i = 0; i < rows_.size(); ++i) {
        if (rows_.at(i).message.localId == localId)
            return i;
    }
    return -1;
}

void KavChatMessageList::scrollToLocalId(const QString &localId, int attempt)
{
    controller_.setPinned(false);
    if (attempt >= L::kJumpAttempts)
        return;
    const int index = rowIndexOf(localId);
    if (index >= 0 && view_->rowFor(localId)) {
        KavMessageScrollView *view = view_;
        auto target = [view, localId] {
            const int at = view->indexOf(localId);
            return at < 0 ? view->pixels()
                          : qBound<qreal>(0, view->offsetToReveal(at, L::kJumpAlignment), view->maxExtent());
        };
        view_->animateTo(target, L::kJumpGlideMs, KavCurves::easeOutCubic());
        return;
    }
    if (index < 0)
        return;
    jumpToward(localId);
    KavFrameScheduler::instance().afterNextFrame(this,
                                                 [this, localId, attempt] { scrollToLocalId(localId, attempt + 1); });
}

bool KavChatMessageList::jumpToward(const QString &localId)
{
    if (!view_->hasPosition())
        return false;
    const int i = rowIndexOf(localId);
    if (i < 0)
        return false;
    const int first = view_->firstBuilt(), last = view_->lastBuilt();
    if (first >= 0 && i >= first && i <= last)
        return jumpToOffset(view_->layoutOffset(i));
    if (first >= 0) {
        const qreal perRow = last == first ? L::kJumpFallbackSpacing
                                           : (view_->layoutOffset(last) - view_->layoutOffset(first)) / (last - first);
        return jumpToOffset(view_->layoutOffset(first) + (i - first) * perRow);
    }
    return jumpToOffset(estimateOffset(i));
}

bool KavChatMessageList::jumpToOffset(qreal offset)
{
    if (!view_->hasPosition())
        return false;
    offset = qBound<qreal>(0, offset, view_->maxExtent());
    if (std::abs(offset - view_->pixels()) < L::kJumpMinMove)
        return false;
    view_->jumpTo(offset);
    return true;
}

bool KavChatMessageList::startsDay(int i) const
{
    // A collapsing row is on its way out: the day's first row is the oldest one that stays, so
    // a day keeps its divider while its first message leaves.
    const QString day = dayKey(rows_.at(i).message.timestamp);
    for (int j = i + 1; j < rows_.size(); ++j) {
        const ChatMessage &older = rows_.at(j).message;
        if (!diff_.isGhost(older.localId))
            return dayKey(older.timestamp) != day;
    }
    return true;
}

qreal KavChatMessageList::estimateOffset(int index) const
{
    const qreal width = view_->hasPosition() ? view_->listWidth() : L::kFallbackListWidth;
    qreal sum = 0;
    const int end = qMin(index, int(rows_.size()));
    for (int j = 0; j < end; ++j) {
        const ChatMessage &m = rows_.at(j).message;
        const ChatMessage *older = j + 1 < rows_.size() ? &rows_.at(j + 1).message : nullptr;
        const bool day = startsDay(j);
        const bool grouped = older && !messageBreaksGroup(*older, m);
        sum += estimateChatRowExtent(!grouped, grouped, rows_.at(j).albumUrls, m, day, width);
    }
    return sum - (view_->hasPosition() ? L::kJumpAlignment * view_->viewportExtent() : 0);
}

void KavChatMessageList::jumpToLatest()
{
    if (model_.isDetached()) {
        controller_.setHistoryAnchored(false);
        controller_.setPinned(true);
        returnToLatestAndScroll();
        return;
    }
    controller_.scrollToBottom(true);
}

QCoro::Task<> KavChatMessageList::returnToLatestAndScroll()
{
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<> returning = model_.returnToLatest();
    co_await std::move(returning);
    if (!guard)
        co_return;
    controller_.scrollToBottom(true);
    followDetached();
}

// ---- paging ----------------------------------------------------------------------------------------------

bool KavChatMessageList::nearOldestEdge(qreal distance) const
{
    if (!view_->hasPosition() || view_->maxExtent() <= 0)
        return false;
    return view_->pixels() >= view_->maxExtent() - distance;
}

void KavChatMessageList::maybeLoadOlder()
{
    const bool local = model_.canLoadOlderHistory();
    if (!nearOldestEdge(local ? L::kLocalPagingDistance : L::kServerPagingDistance))
        return;
    if (local)
        requestOlder();
    else if (!olderTimer_->isPending())
        armOlderTimer();
}

void KavChatMessageList::maybeLoadNewer()
{
    if (!model_.canLoadNewerHistory() || !view_->hasPosition() || view_->pixels() > L::kLocalPagingDistance)
        return;
    model_.loadNewerMessages();
}

void KavChatMessageList::armOlderTimer()
{
    const sorvo::OwnerGuard guard(lifetime_);
    olderTimer_->start(std::chrono::milliseconds(L::kOlderRecheckMs), [this, guard] {
        if (!guard)
            return;
        if (view_->isScrolling())
            armOlderTimer();
        else if (nearOldestEdge(L::kServerPagingDistance))
            requestOlder();
    });
}

void KavChatMessageList::requestOlder()
{
    if (model_.canLoadOlderHistory() || model_.canFetchOlderFromServer())
        model_.loadOlderMessages();
}

void KavChatMessageList::fillViewportIfNeeded()
{
    if (fillRequests_ >= L::kMaxFillRequests || !view_->hasPosition() || view_->isScrolling() ||
        view_->maxExtent() > L::kFillExtent)
        return;
    if (model_.canRequestOlderHistory()) {
        ++fillRequests_;
        requestOlder();
    }
}

} // namespace varnel::ui
