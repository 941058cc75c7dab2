/*
 * Shows a message's text and the card for its first address, keeping state and widgets apart.
 * primeFromCache() sets url_, preview_ and loading_; rebuildParts() makes the child widgets match
 * them, and placeParts() gives those their geometry. The visibility gate calls
 * fetchPreviewWhenVisible(), whose result passes through commitPreview() and applyPreview() back
 * into rebuildParts(). Since the text can change during a fetch or a scroll, a result counts only
 * while its address still equals url_.
 */
#include "varnel/ui/message/kav_message_body.h"

#include "sorvo/async/detached.h"
#include "varnel/core/media/link_preview_service.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/message/kav_link_preview.h"
#include "varnel/ui/message/kav_message_metrics.h"
#include "varnel/ui/message/kav_scroll_anchor.h"
#include "varnel/ui/message/kav_when_visible.h"
#include "varnel/ui/message/link_preview_utils.h"
#include "varnel/ui/message/preview_text_layout.h"

#include <QPainter>

namespace varnel::ui {

namespace {

using PM = KavLinkPreviewMetrics;

// Adds up the same gaps, strip and bars that paintEvent() walks through, so the two must change
// together. Rounding up keeps a fractional sum from cutting the bottom edge.
int skeletonHeight()
{
    qreal h = PM::kTopGap + PM::kImageHeight + PM::kPadTop + PM::kPadBottom;
    for (const PM::Bar &bar : PM::kBars)
        h += bar.gapBefore + bar.height;
    return int(std::ceil(h));
}

} // namespace

// ---- source ----

KavLinkPreviewSource KavLinkPreviewSource::of(LinkPreviewService &service)
{
    // Both functions hold the service weakly and may outlive it.
    QPointer<LinkPreviewService> guarded(&service);
    KavLinkPreviewSource source;
    source.cached = [guarded](const QString &url) -> std::optional<LinkPreviewData> {
        if (!guarded)
            return std::nullopt;
        return guarded->cached(url);
    };
    // A plain function that hands on the service's task, not a coroutine, so the throw leaves the
    // call itself; fetchPreview() makes that call inside its try block and keeps the placeholder.
    source.fetch = [guarded](QString url) -> QCoro::Task<LinkPreviewData> {
        if (!guarded)
            throw std::runtime_error("link previews are gone");
        return guarded->fetch(std::move(url));
    };
    return source;
}

// ---- skeleton ----

KavLinkPreviewSkeleton::KavLinkPreviewSkeleton(bool outgoing, QWidget *parent) : QWidget(parent), outgoing_(outgoing)
{
    setObjectName(QStringLiteral("linkPreviewSkeleton"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    kavRepaintOnThemeChange(this);
}

void KavLinkPreviewSkeleton::setOutgoing(bool outgoing)
{
    if (outgoing_ != outgoing) {
        outgoing_ = outgoing;
        update();
    }
}

int KavLinkPreviewSkeleton::heightForWidth(int) const
{
    return skeletonHeight();
}

QSize KavLinkPreviewSkeleton::sizeHint() const
{
    return QSize(int(PM::kWidth), skeletonHeight());
}

void KavLinkPreviewSkeleton::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = linkPreviewBoxWidth(width());
    const QRectF box(0, PM::kTopGap, w, height() - PM::kTopGap);
    paintLinkPreviewBox(p, box, linkPreviewBoxColors(c, kavIsDark(), outgoing_));
    p.setPen(Qt::NoPen);
    p.setBrush(c.bgPanel);
    const QRectF strip(box.left() + PM::kBorder, box.top() + PM::kBorder, box.width() - 2 * PM::kBorder,
                       PM::kImageHeight);
    p.drawPath(topRoundedPath(strip, PM::kImageRadius));
    // Clamped so that a box narrower than its own padding does not give the bars a negative width.
    const qreal inner = std::max<qreal>(0, box.width() - 2 * PM::kPadH);
    qreal y = box.top() + PM::kImageHeight + PM::kPadTop;
    for (const PM::Bar &bar : PM::kBars) {
        y += bar.gapBefore;
        // A bar width of 0 stands for the full inner width; a set width is capped to it, so bars
        // stay inside a narrow box.
        const qreal barWidth = bar.width > 0 ? std::min(bar.width, inner) : inner;
        p.drawRoundedRect(QRectF(box.left() + PM::kPadH, y, barWidth, bar.height), PM::kBarRadius, PM::kBarRadius);
        y += bar.height;
    }
}

// ---- body ----

KavTextStyle KavMessageBodyArgs::defaultStyle()
{
    return KavType::sansStyle({.size = KavMessageBodyMetrics::kTextSize, .height = KavMessageBodyMetrics::kLineHeight});
}

KavMessageBody::KavMessageBody(KavLinkPreviewSource source, KavMessageBodyArgs args, QWidget *parent)
    : QWidget(parent), source_(std::move(source)), args_(std::move(args))
{
    setObjectName(QStringLiteral("messageBody"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Priming comes before the parts are built, so a preview already in memory goes straight to a
    // card and no placeholder is made for it.
    primeFromCache();
    rebuildParts();
    armGate();
}

KavMessageBody::~KavMessageBody()
{
    // A fetchPreview() still suspended now finds its guard false when it resumes, and leaves
    // without touching a member.
    lifetime_.end();
}

void KavMessageBody::setArgs(KavMessageBodyArgs args)
{
    // Compared before args_ is overwritten. Other changes, such as style or callbacks, leave the
    // preview and a fetch under way alone.
    const bool reprime = args.text != args_.text || args.showLinkPreview != args_.showLinkPreview;
    args_ = std::move(args);
    if (reprime) {
        fetchRequested_ = false;
        primeFromCache();
    }
    rebuildParts();
    if (reprime)
        armGate();
}

void KavMessageBody::armGate()
{
    // One gate per text: an edited text whose preview is not in memory gets its own chance to
    // fetch once it is on screen, rather than keeping the placeholder for good.
    if (gate_ && !gate_->hasFired()) {
        // The gate's callback reads url_ and args_ when it runs, so a gate that has not fired yet
        // serves the new text as well.
        gate_->recheckAfterFrame();
        return;
    }
    delete gate_;
    gate_ = new KavWhenVisible(this, KavMessageBodyMetrics::kPreviewMargin, [this] { fetchPreviewWhenVisible(); });
}

void KavMessageBody::primeFromCache()
{
    const std::optional<QString> address =
        args_.showLinkPreview ? firstUrlInText(args_.text) : std::optional<QString>();
    if (!address) {
        // Clearing url_ also turns away a late result for the old address, because an empty
        // optional equals no address.
        preview_.reset();
        url_.reset();
        loading_ = false;
        return;
    }
    // An edit around an unchanged address keeps the preview it has, without asking the cache
    // again.
    if (url_ == address && preview_)
        return;
    url_ = address;
    std::optional<LinkPreviewData> cached = source_.cached ? source_.cached(*address) : std::nullopt;
    if (cached) {
        preview_ = std::move(cached);
        loading_ = false;
    } else {
        preview_.reset();
        loading_ = true;
    }
}

void KavMessageBody::fetchPreviewWhenVisible()
{
    if (fetchRequested_ || !args_.showLinkPreview)
        return;
    const std::optional<QString> address = url_ ? url_ : firstUrlInText(args_.text);
    if (!address)
        return;
    if (preview_ && url_ == address)
        return;
    // Set before the outcome is known and not cleared on failure, which limits a text to one
    // attempt; setArgs() clears it when the text or the preview flag changes.
    fetchRequested_ = true;
    url_ = address;
    // Asked again because the cache may have been filled between priming and the body's coming
    // near the window.
    if (std::optional<LinkPreviewData> cached = source_.cached ? source_.cached(*address) : std::nullopt) {
        commitPreview(*address, *cached);
        return;
    }
    if (source_.fetch)
        sorvo::runDetached(fetchPreview(*address), QStringLiteral("[preview] message body fetch"));
}

// The address is taken by value so that the coroutine's frame owns it while suspended; the
// caller's copy is gone by then.
QCoro::Task<> KavMessageBody::fetchPreview(QString address)
{
    // Taken before the first suspension, while the body surely exists.
    const sorvo::OwnerGuard guard(lifetime_);
    std::optional<LinkPreviewData> result;
    try {
        QCoro::Task<LinkPreviewData> fetching = source_.fetch(address);
        result = co_await fetching;
    } catch (...) {
        // A failed fetch keeps the placeholder; nothing is retried for this text.
        co_return;
    }
    // The guard is tested first: if the body is gone, url_ must not be read at all.
    if (!guard || url_ != address)
        co_return;
    commitPreview(address, *result);
}

void KavMessageBody::commitPreview(const QString &address, const LinkPreviewData &preview)
{
    KavScrollActivity *activity = KavScrollActivity::of(this);
    if (!activity || !activity->isScrolling()) {
        applyPreview(address, preview);
        return;
    }
    // The address travels with the connection, so applyPreview() can compare it again once the
    // scroll ends. With the body as context, its destruction drops the connection.
    connect(
        activity, &KavScrollActivity::scrollingChanged, this,
        [this, address, preview](bool scrolling) {
            if (!scrolling)
                applyPreview(address, preview);
        },
        Qt::SingleShotConnection);
}

void KavMessageBody::applyPreview(const QString &address, const LinkPreviewData &preview)
{
    if (url_ != address)
        return;
    preview_ = preview;
    loading_ = false;
    // The card takes the placeholder's place inside the anchor, which reports the growth.
    rebuildParts();
}

void KavMessageBody::openUrl(const QString &url)
{
    openWebUrl(url);
}

// The colour is stored as well as passed on, because a link-only text has no text part now;
// rebuildParts() gives the stored colour to a part made later.
void KavMessageBody::setBackdrop(std::optional<QColor> colour)
{
    backdrop_ = colour;
    if (text_)
        text_->setBackdrop(colour);
}

// Brings the child widgets in line with args_, preview_ and loading_, reusing those that still
// fit. It may run any number of times; with unchanged state it creates nothing new.
void KavMessageBody::rebuildParts()
{
    const std::optional<QString> address = firstUrlInText(args_.text);
    const bool hideText = address && isLinkOnlyText(args_.text, *address);

    KavAutolinkText::Args textArgs{args_.text,
                                   args_.smileySize,
                                   args_.style,
                                   args_.selectable,
                                   [this](const QString &url) { openUrl(url); },
                                   args_.onDoubleClick};
    if (hideText) {
        delete text_;
        text_ = nullptr;
    } else if (text_) {
        text_->setArgs(std::move(textArgs));
    } else {
        text_ = new KavAutolinkText(std::move(textArgs), this);
        text_->setBackdrop(backdrop_);
        text_->show();
    }

    if (preview_) {
        delete skeleton_;
        skeleton_ = nullptr;
        // A card whose data still equal preview_ stays, so a change of other arguments does not
        // recreate it.
        if (!card_ || card_->preview() != *preview_) {
            delete card_;
            card_ = new KavLinkPreview(*preview_, args_.outgoing, slot());
            anchor_->setChild(card_);
        }
    } else {
        delete card_;
        card_ = nullptr;
        // While loading there is one placeholder, and an existing one is kept; when neither a
        // preview nor a load is left, it goes.
        if (loading_ && !skeleton_) {
            skeleton_ = new KavLinkPreviewSkeleton(args_.outgoing, slot());
            anchor_->setChild(skeleton_);
        } else if (!loading_) {
            delete skeleton_;
            skeleton_ = nullptr;
        }
    }
    if (skeleton_)
        skeleton_->setOutgoing(args_.outgoing);
    // Only when both pointers are null: the placeholder is the anchor's child, so deleting an
    // occupied anchor would leave skeleton_ dangling.
    if (!card_ && !skeleton_) {
        delete anchor_;
        anchor_ = nullptr;
    }
    // Comes before the early returns, so the parent layout hears of the new size hints even when
    // placing is put off.
    updateGeometry();
    // A body not sized yet (just made) places its parts on the resize that is still to come,
    // rather than laying the text out at a width nobody gave it. A hidden one (a row the list
    // fills again before it shows it) waits for its new size the same way: placed now, the new
    // text would be laid out at the width of the text it showed before.
    if (testAttribute(Qt::WA_PendingResizeEvent))
        return;
    if (!isVisible()) {
        partsStale_ = true;
        return;
    }
    placeParts();
}

void KavMessageBody::settleParts()
{
    // With a resize pending nothing is placed here, since resizeEvent() will do it at the right
    // width.
    if (partsStale_ && !testAttribute(Qt::WA_PendingResizeEvent))
        placeParts();
}

int KavMessageBody::idealWidthFor(int available) const
{
    int w = 0;
    if (text_)
        w = text_->idealWidthFor(available);
    if (card_ || skeleton_)
        w = std::max(w, int(std::ceil(linkPreviewBoxWidth(available))));
    return w;
}

// Must add up the same parts as placeParts(), or the layout would reserve a height the parts do
// not fill or do not fit.
int KavMessageBody::heightForWidth(int width) const
{
    int h = 0;
    if (text_)
        h += text_->heightForWidth(width);
    if (card_)
        h += card_->heightForWidth(width);
    else if (skeleton_)
        h += skeleton_->heightForWidth(width);
    return h;
}

QSize KavMessageBody::sizeHint() const
{
    int w = text_ ? text_->sizeHint().width() : 0;
    if (card_ || skeleton_)
        w = std::max(w, int(KavLinkPreviewMetrics::kWidth));
    return QSize(w, heightForWidth(w));
}

QSize KavMessageBody::minimumSizeHint() const
{
    return QSize(0, 0);
}

void KavMessageBody::resizeEvent(QResizeEvent *event)
{
    placeParts();
    QWidget::resizeEvent(event);
}

void KavMessageBody::showEvent(QShowEvent *event)
{
    settleParts();
    QWidget::showEvent(event);
}

// Stacks the text and then the anchor at full width. With a text 40 px high and a card of 200, the
// text takes y 0 to 40 and the anchor starts at 40; without text the anchor starts at 0.
void KavMessageBody::placeParts()
{
    partsStale_ = false;
    const int w = width();
    int y = 0;
    if (text_) {
        const int h = text_->heightForWidth(w);
        text_->setGeometry(0, y, w, h);
        y += h;
    }
    if (anchor_)
        anchor_->setGeometry(0, y, w, card_ ? card_->heightForWidth(w) : skeleton_ ? skeleton_->heightForWidth(w) : 0);
}

// Makes the anchor on first need. Its callback looks up args_.onBlockResize at the time of the
// report, so setArgs() can change the receiver without a new anchor.
KavScrollAnchor *KavMessageBody::slot()
{
    if (!anchor_) {
        anchor_ = new KavScrollAnchor(
            [this](qreal growth, bool belowViewport) {
                if (args_.onBlockResize)
                    args_.onBlockResize(growth, belowViewport);
            },
            this);
        // Qt leaves a child hidden when it is added to a parent that is already visible, so it is
        // shown explicitly.
        anchor_->show();
    }
    return anchor_;
}

} // namespace varnel::ui
