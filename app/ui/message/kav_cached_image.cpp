/*
 * Shows one picture in a widget and decides when it is loaded. setArgs() works out whether the
 * source or the needed size changed, then loads at once or leaves arm() to be called on
 * visibility, which queues the start in the gate. startLoad() tries the memory cache before the
 * PictureSource; a picture from either ends in decoded(), a null result in fail(), and
 * paintEvent() draws a pixmap scaled from what they leave. The gate is one state shared by the
 * views and has no lock, so it must stay on one thread.
 */
#include "varnel/ui/message/kav_cached_image.h"

#include "sorvo/async/guard.h"
#include "varnel/core/media/e2e_media_resolver.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/message/kav_media_metrics.h"
#include "varnel/ui/message/kav_message_metrics.h"
#include "varnel/ui/message/kav_when_visible.h"

#include <QPainter>
#include <QWindow>

#include <cmath>

namespace varnel::ui {

namespace {

using CI = KavCachedImageMetrics;

// ---- the gate --------------------------------------------------------------------------------------

struct GateState {
    struct Start {
        // Becomes null when the view is destroyed; pumpGate() then skips the start but still gives
        // its slot back.
        QPointer<QObject> context;
        std::function<void()> run;
    };
    std::deque<Start> queue;
    // Starts handed to the frame scheduler and not yet run. A slot is free again when the start
    // returns, not when the decode it began is finished.
    int inFlight = 0;
    bool paused = false;
    // Raised by reset(), so that callbacks the scheduler already holds can tell they belong to an
    // earlier state.
    int epoch = 0;
};

GateState &gate()
{
    static GateState state;
    return state;
}

// Moves starts from the queue to the scheduler until the slots are full. With five queued, two go
// out and three wait; each of the two, once run, frees its slot and pumps again, which lets the
// next one follow. A pause stops only this hand-over: a start already in flight still runs.
void pumpGate()
{
    GateState &g = gate();
    if (g.paused)
        return;
    while (g.inFlight < KavImageDecodeGate::kPerFrame && !g.queue.empty()) {
        GateState::Start start = std::move(g.queue.front());
        g.queue.pop_front();
        ++g.inFlight;
        const int epoch = g.epoch;
        KavFrameScheduler &scheduler = KavFrameScheduler::instance();
        // The scheduler is given as its own context instead of the view, so the slot's return does
        // not hang on the view's life. Two callbacks lost that way would leave inFlight at 2 and
        // nothing more would be admitted.
        scheduler.afterNextFrame(&scheduler, [start = std::move(start), epoch] {
            GateState &g = gate();
            if (epoch != g.epoch)
                return;
            // The start is counted as finished even when its view went away meanwhile.
            if (start.context && start.run)
                start.run();
            --g.inFlight;
            if (!g.queue.empty())
                pumpGate();
        });
    }
}

} // namespace

// ---- decode width ------------------------------------------------------------------------------------

std::optional<int> kavImageDecodeWidth(std::optional<qreal> boxWidth, std::optional<qreal> layoutWidth, qreal ratio)
{
    qreal w = CI::kDefaultLayoutWidth;
    // A box width that is not finite falls through to the layout width, but a finite one is final:
    // 0 gives no width even when a good layout width is there.
    if (boxWidth && std::isfinite(*boxWidth))
        w = *boxWidth;
    else if (layoutWidth)
        w = *layoutWidth;
    if (!std::isfinite(w) || std::isnan(w) || w <= 0)
        return std::nullopt;
    // At ratio 2, a width of 200 gives 400, 10 gives 20 and is raised to 32, and 800 gives 1600
    // and is cut to 1280.
    return qBound(CI::kMinDecodeWidth, int(std::lround(w * ratio)), CI::kMaxDecodeWidth);
}

// ---- KavImageDecodeGate ------------------------------------------------------------------------------

void KavImageDecodeGate::schedule(QObject *context, std::function<void()> start)
{
    gate().queue.push_back({context, std::move(start)});
    pumpGate();
}

void KavImageDecodeGate::pause()
{
    gate().paused = true;
}

void KavImageDecodeGate::resume()
{
    if (!gate().paused)
        return;
    gate().paused = false;
    pumpGate();
}

bool KavImageDecodeGate::paused()
{
    return gate().paused;
}

int KavImageDecodeGate::queued()
{
    return int(gate().queue.size());
}

int KavImageDecodeGate::inFlight()
{
    return gate().inFlight;
}

void KavImageDecodeGate::reset()
{
    GateState &g = gate();
    g.queue.clear();
    g.inFlight = 0;
    g.paused = false;
    // Callbacks still held by the scheduler now see another epoch and return before they run or
    // count down. Without this they would take inFlight from 0 to -1 and let an extra start
    // through.
    ++g.epoch;
}

// ---- KavCachedImage --------------------------------------------------------------------------------

KavCachedImage::KavCachedImage(QWidget *parent) : QWidget(parent), source_(new PictureSource(this))
{
    connect(source_, &PictureSource::loaded, this, &KavCachedImage::loaded);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    kavRepaintOnThemeChange(this);
}

KavCachedImage::~KavCachedImage() = default;

bool KavCachedImage::isLocal() const
{
    return E2eMediaResolver::isLocalMediaPath(args_.url);
}

std::optional<int> KavCachedImage::decodeWidth() const
{
    // There is no window handle until the native window exists, so a view set up earlier uses the
    // fixed ratio.
    const QWindow *handle = window() ? window()->windowHandle() : nullptr;
    const qreal ratio = handle ? handle->devicePixelRatio() : CI::kUnknownRatio;
    // The box the caller names, not the widget's passing size: a cell is decoded for the album it
    // stands in before its first layout.
    return kavImageDecodeWidth(std::nullopt, args_.layoutWidth, ratio);
}

PictureFit KavCachedImage::fitNow() const
{
    PictureFit fit;
    fit.width = decodeWidth();
    // A band is asked for only along with a width; a full-size decode keeps the whole picture, and
    // paintEvent() does the cutting.
    if (args_.fit == KavImageFit::cover && fit.width)
        fit.coverAspect = args_.boxAspect;
    return fit;
}

QString KavCachedImage::cacheKeyFor(const PictureFit &fit) const
{
    // The memory cache holds only plaintext that passed its tag, under the URL, key and nonce that
    // were checked: the same URL with another message's key or nonce decrypts for itself.
    QString size = QLatin1Char('@') + (fit.width ? QString::number(*fit.width) : QStringLiteral("full"));
    // Three decimals keep nearly equal boxes on one entry: width 640 and aspect 1.5 end the key
    // with "@640x1.500", and no width ends it with "@full".
    if (fit.coverAspect)
        size += QLatin1Char('x') + QString::number(*fit.coverAspect, 'f', 3);
    if (E2eMediaResolver::isE2e(args_.mediaKey))
        return QStringLiteral("e2e:") + E2eMediaResolver::cacheKey(args_.url, args_.mediaKey, args_.mediaNonce) + size;
    return args_.url + size;
}

void KavCachedImage::setArgs(const KavCachedImageArgs &next)
{
    // Equal arguments still pass while waiting, as a new view starts in that state: one given an
    // empty URL must get through to become failed.
    if (next == args_ && state_ != State::waiting)
        return;
    const KavCachedImageArgs previous = args_;
    const bool sourceChanged = previous.url != next.url || previous.mediaKey != next.mediaKey ||
                               previous.mediaNonce != next.mediaNonce || previous.localAllowed != next.localAllowed;
    // Must be read before args_ is replaced, since decodeWidth() takes the layout width from
    // there.
    const std::optional<int> widthBefore = decodeWidth();
    args_ = next;
    // A box that grew past the decoded width is decoded again; the smaller picture stays until the
    // sharper one is in. A shrunk box keeps what it has.
    const std::optional<int> widthNow = decodeWidth();
    // No width means full size, so it counts as sharper than any width, and a picture already
    // decoded at full size is never asked for again. At ratio 2, a layout width going from 200 to
    // 400 asks for 800 in place of 400. A failed view is not retried for a new size.
    const bool sharper = !sourceChanged && armed_ && (state_ == State::shown || state_ == State::loading) &&
                         widthBefore && (!widthNow || *widthNow > *widthBefore);
    if (!sourceChanged && !sharper && state_ != State::waiting) {
        update();
        return;
    }
    // A start still queued in the gate carries the old number and drops itself; cancel() deals
    // with a load already running.
    ++generation_;
    source_->cancel();
    // The message's own file turned into its uploaded address: its picture stays until the
    // remote one is drawn.
    const bool wasLocal = E2eMediaResolver::isLocalMediaPath(previous.url);
    holding_ = (sharper || (wasLocal && !isLocal())) && !image_.isNull();
    if (!holding_) {
        image_ = QImage();
        scaled_ = QPixmap();
    }
    const bool lazy = args_.lazy && !isLocal();
    const bool armedBefore = armed_;
    // Once armed, a view stays armed for the same URL, so a new size or key does not send it back
    // to wait for visibility.
    armed_ = !lazy || KavArmedImageCache::contains(args_.url) || (armedBefore && previous.url == next.url);
    // The old wait goes before a new one is made, or it could still call arm() for arguments that
    // were replaced. Deleting the object also clears the QPointer.
    delete gate_;
    if (args_.url.isEmpty()) {
        setState(State::failed);
        update();
        return;
    }
    if (armed_) {
        startLoad();
    } else {
        setState(State::waiting);
        gate_ = new KavWhenVisible(this, KavWhenVisibleMetrics::kImageMargin, [this] { arm(); });
    }
    update();
}

// Called when the view comes near the window. Arming happens only inside the admitted start, so
// several queued starts of one generation lead to one load: the first sets armed_ and the rest
// return.
void KavCachedImage::arm()
{
    if (armed_)
        return;
    const int generation = generation_;
    const sorvo::OwnerGuard guard(this);
    KavImageDecodeGate::schedule(this, [this, guard, generation] {
        if (!guard || armed_ || generation_ != generation)
            return;
        KavArmedImageCache::add(args_.url);
        armed_ = true;
        startLoad();
    });
}

void KavCachedImage::startLoad()
{
    const PictureFit fit = fitNow();
    const QString key = cacheKeyFor(fit);
    std::optional<QImage> cached = KavDecodedImageCache::find(key);
    // A plain picture may also come from the entry its URL has under "@*", whatever size is
    // wanted. An encrypted one may not, as that name carries neither its key nor its nonce.
    if (!cached && !E2eMediaResolver::isE2e(args_.mediaKey))
        cached = KavDecodedImageCache::find(args_.url + QStringLiteral("@*"));
    if (cached) {
        source_->cancel();
        // The empty key tells decoded() that the picture came from the cache and need not be
        // stored again.
        decoded(QString(), *cached);
        return;
    }
    setState(State::loading);
    // Kept from the request rather than worked out on arrival: the window's pixel ratio may change
    // meanwhile, and the picture would be stored under a size it was not decoded for.
    loadingKey_ = key;
    source_->load({args_.url, args_.mediaKey, args_.mediaNonce, args_.localAllowed}, fit);
}

void KavCachedImage::loaded(const QImage &image)
{
    if (image.isNull()) {
        fail();
        return;
    }
    decoded(std::exchange(loadingKey_, QString()), image);
}

void KavCachedImage::decoded(const QString &cacheKey, QImage image)
{
    if (!cacheKey.isEmpty()) {
        // The memory holds a few screens of the window these views stand in.
        if (const QWidget *top = window())
            KavDecodedImageCache::fitWindow(top->size() * devicePixelRatioF());
        // Stored before the move below, which leaves `image` empty.
        KavDecodedImageCache::insert(cacheKey, image);
    }
    image_ = std::move(image);
    scaled_ = QPixmap();
    holding_ = false;
    setState(State::shown);
    update();
}

// A smaller picture held during a sharper decode stays too, so the state can be failed while
// image() still has something to draw.
void KavCachedImage::fail()
{
    // A held local picture stays; anything else gives way to the background.
    if (!holding_) {
        image_ = QImage();
        scaled_ = QPixmap();
    }
    setState(State::failed);
    update();
}

// Signals changes of state only: a view that goes from one shown picture straight to another found
// in the cache emits nothing.
void KavCachedImage::setState(State state)
{
    if (state_ == state)
        return;
    state_ = state;
    emit stateChanged(state);
}

void KavCachedImage::resizeEvent(QResizeEvent *)
{
    scaled_ = QPixmap();
}

void KavCachedImage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (!args_.transparent)
        p.fillRect(rect(), args_.background.value_or(kav().bgPanel));
    if (image_.isNull() || width() <= 0 || height() <= 0)
        return;
    const qreal ratio = devicePixelRatioF();
    // Rounded up to whole device pixels, so a fractional ratio leaves no bare edge: 101 px at 1.25
    // is 126.25 and becomes 127.
    const QSize box(int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio)));
    if (scaled_.isNull() || scaled_.size() != box) {
        // Scaled once per size, not per paint; a fast transform, as the picture is already near
        // its drawn size.
        const QSizeF source = image_.size();
        QImage fitted;
        if (args_.fit == KavImageFit::cover) {
            // The larger factor makes the picture fill both sides, and dividing the box by it
            // gives the part to cut out, in source pixels. A 400 x 200 picture in a 100 x 100 box
            // has factors 0.25 and 0.5; 0.5 wins, the cut is 200 x 200 and starts at x = 100.
            const qreal s = qMax(box.width() / source.width(), box.height() / source.height());
            const QSizeF crop(box.width() / s, box.height() / s);
            const QRect from(int((source.width() - crop.width()) / 2), int((source.height() - crop.height()) / 2),
                             int(std::ceil(crop.width())), int(std::ceil(crop.height())));
            fitted = image_.copy(from).scaled(box, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        } else {
            fitted = image_.scaled(box, Qt::KeepAspectRatio, Qt::FastTransformation);
        }
        scaled_ = QPixmap::fromImage(fitted);
        scaled_.setDevicePixelRatio(ratio);
    }
    // Back to widget units for centring. A contained picture gets equal margins, and a cover
    // rounded up above hangs over evenly: 127 / 1.25 is 101.6, so it starts at -0.3 in a 101 px
    // view.
    const QSizeF drawn = QSizeF(scaled_.size()) / ratio;
    p.drawPixmap(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), scaled_);
}

} // namespace varnel::ui
