#include "varnel/ui/message/kav_cached_image.h"

#include "varnel/core/e2e_media_resolver.h"
#include "varnel/core/varnel_image_cache.h"
#include "varnel/e2e/e2e_media.h"
#include "varnel/service/picture_decode.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/message/kav_media_metrics.h"
#include "varnel/ui/message/kav_message_metrics.h"
#include "varnel/ui/message/kav_when_visible.h"

#include "sorvo/async/detached.h"
#include "sorvo/async/guard.h"

#include <QFile>
#include <QPainter>
#include <QThreadPool>
#include <QWindow>

#include <cmath>

namespace varnel::ui {

namespace {

using CI = KavCachedImageMetrics;

// ---- the gate --------------------------------------------------------------------------------------

struct GateState {
    struct Start {
        QPointer<QObject> context;
        std::function<void()> run;
    };
    std::deque<Start> queue;
    int inFlight = 0;
    bool paused = false;
    int epoch = 0;
};

GateState &gate()
{
    static GateState state;
    return state;
}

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

// ---- decoding ----------------------------------------------------------------------------------------

struct DecoderState {
    QThreadPool pool;
    int started = 0;
    int running = 0;
    DecoderState() { pool.setMaxThreadCount(qBound(1, QThread::idealThreadCount() / 2, CI::kDecodeThreads)); }
};

DecoderState &decoder()
{
    static DecoderState *state = new DecoderState;
    return *state;
}

} // namespace

// ---- decode width ------------------------------------------------------------------------------------

std::optional<int> kavImageDecodeWidth(std::optional<qreal> boxWidth, std::optional<qreal> layoutWidth, qreal ratio)
{
    qreal w = CI::kDefaultLayoutWidth;
    if (boxWidth && std::isfinite(*boxWidth))
        w = *boxWidth;
    else if (layoutWidth)
        w = *layoutWidth;
    if (!std::isfinite(w) || std::isnan(w) || w <= 0)
        return std::nullopt;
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
    ++g.epoch;
}

// ---- KavImageDecoder -------------------------------------------------------------------------------

QImage KavImageDecoder::decodeNow(const QString &path, const QByteArray &bytes, std::optional<int> width)
{
    PictureRequest request;
    request.maxWidth = width;
    const DecodedPicture decoded = bytes.isEmpty() ? decodePictureFile(path, request) : decodePicture(bytes, request);
    QImage image = decoded.image;
    if (image.isNull())
        return {};
    // One format for every picture: painting never converts.
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
}

void KavImageDecoder::decode(QString path, QByteArray bytes, std::optional<int> width, QObject *context,
                             std::function<void(QImage)> done)
{
    DecoderState &d = decoder();
    ++d.started;
    ++d.running;
    QPointer<QObject> guard(context);
    QObject *home = QCoreApplication::instance();
    d.pool.start([path = std::move(path), bytes = std::move(bytes), width, guard, home, done = std::move(done)] {
        QImage image = decodeNow(path, bytes, width);
        QMetaObject::invokeMethod(
            home,
            [guard, done, image = std::move(image)] {
                --decoder().running;
                if (guard)
                    done(image);
            },
            Qt::QueuedConnection);
    });
}

int KavImageDecoder::started()
{
    return decoder().started;
}

int KavImageDecoder::running()
{
    return decoder().running;
}

void KavImageDecoder::waitForDone()
{
    decoder().pool.waitForDone();
    QCoreApplication::sendPostedEvents();
}

// ---- KavCachedImage --------------------------------------------------------------------------------

KavCachedImage::KavCachedImage(QWidget *parent) : QWidget(parent)
{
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
    const QWindow *handle = window() ? window()->windowHandle() : nullptr;
    const qreal ratio = handle ? handle->devicePixelRatio() : CI::kUnknownRatio;
    // The box the caller names, not the widget's passing size: a cell is decoded for the album it
    // stands in before its first layout.
    return kavImageDecodeWidth(std::nullopt, args_.layoutWidth, ratio);
}

QString KavCachedImage::cacheKeyFor(std::optional<int> width) const
{
    // The memory cache holds only plaintext that passed its tag, under the URL, key and nonce that
    // were checked: the same URL with another message's key or nonce decrypts for itself.
    const QString size = QLatin1Char('@') + (width ? QString::number(*width) : QStringLiteral("full"));
    if (E2eMediaResolver::isE2e(args_.mediaKey))
        return QStringLiteral("e2e:") + E2eMediaResolver::cacheKey(args_.url, args_.mediaKey, args_.mediaNonce) + size;
    return args_.url + size;
}

void KavCachedImage::setArgs(const KavCachedImageArgs &next)
{
    if (next == args_ && state_ != State::waiting)
        return;
    const KavCachedImageArgs previous = args_;
    const bool sourceChanged = previous.url != next.url || previous.mediaKey != next.mediaKey ||
                               previous.mediaNonce != next.mediaNonce || previous.localAllowed != next.localAllowed;
    const std::optional<int> widthBefore = decodeWidth();
    args_ = next;
    // A box that grew past the decoded width is decoded again; the smaller picture stays until the
    // sharper one is in. A shrunk box keeps what it has.
    const std::optional<int> widthNow = decodeWidth();
    const bool sharper = !sourceChanged && armed_ && (state_ == State::shown || state_ == State::loading) &&
                         widthBefore && (!widthNow || *widthNow > *widthBefore);
    if (!sourceChanged && !sharper && state_ != State::waiting) {
        update();
        return;
    }
    ++generation_;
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
    armed_ = !lazy || KavArmedImageCache::contains(args_.url) || (armedBefore && previous.url == next.url);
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

void KavCachedImage::arm()
{
    if (armed_)
        return;
    const int generation = generation_;
    QPointer<KavCachedImage> self(this);
    KavImageDecodeGate::schedule(this, [self, generation] {
        if (!self || self->armed_ || self->generation_ != generation)
            return;
        KavArmedImageCache::add(self->args_.url);
        self->armed_ = true;
        self->startLoad();
    });
}

void KavCachedImage::startLoad()
{
    const int generation = generation_;
    const std::optional<int> width = decodeWidth();
    const QString key = cacheKeyFor(width);
    std::optional<QImage> cached = KavDecodedImageCache::find(key);
    if (!cached && !E2eMediaResolver::isE2e(args_.mediaKey))
        cached = KavDecodedImageCache::find(args_.url + QStringLiteral("@*"));
    if (cached) {
        decoded(generation, QString(), *cached);
        return;
    }
    setState(State::loading);
    if (isLocal()) {
        if (!args_.localAllowed) {
            // A peer's text is not a pointer into this machine.
            fail(generation);
            return;
        }
        KavImageDecoder::decode(E2eMediaResolver::toPath(args_.url), QByteArray(), width, this,
                                [this, generation, key](QImage image) { decoded(generation, key, std::move(image)); });
        return;
    }
    loadRemote(generation, width);
}

void KavCachedImage::loadRemote(int generation, std::optional<int> width)
{
    const QString key = cacheKeyFor(width);
    const QString url = args_.url;
    const std::optional<QString> mediaKey = args_.mediaKey;
    const std::optional<QString> nonce = args_.mediaNonce;
    QPointer<KavCachedImage> self(this);
    QCoro::Task<> loading = [](QPointer<KavCachedImage> self, int generation, QString key, QString url,
                               std::optional<QString> mediaKey, std::optional<QString> nonce,
                               std::optional<int> width) -> QCoro::Task<> {
        QString path;
        QByteArray plain;
        bool ok = true;
        try {
            QCoro::Task<QString> fetching = VarnelImageCache::instance().fetchFile(url);
            path = co_await std::move(fetching);
            if (E2eMediaResolver::isE2e(mediaKey)) {
                // Only plaintext that passed its tag is drawn; no nonce, no picture.
                if (!nonce || nonce->isEmpty())
                    throw std::runtime_error("E2E: media nonce missing");
                QFile file(path);
                if (!file.open(QIODevice::ReadOnly))
                    throw std::runtime_error("cannot read the cached image");
                QByteArray blob = file.readAll();
                QCoro::Task<QByteArray> opening = e2e::decryptMedia(std::move(blob), *mediaKey, *nonce);
                plain = co_await std::move(opening);
                path.clear();
            }
        } catch (...) {
            ok = false;
        }
        if (!self || self->generation_ != generation)
            co_return;
        if (!ok) {
            self->fail(generation);
            co_return;
        }
        KavImageDecoder::decode(path, plain, width, self, [self, generation, key](QImage image) {
            if (self)
                self->decoded(generation, key, std::move(image));
        });
    }(self, generation, key, url, mediaKey, nonce, width);
    sorvo::runDetached(std::move(loading), QStringLiteral("[images] load"));
}

void KavCachedImage::decoded(int generation, const QString &cacheKey, QImage image)
{
    if (generation != generation_)
        return;
    if (image.isNull()) {
        fail(generation);
        return;
    }
    if (!cacheKey.isEmpty())
        KavDecodedImageCache::insert(cacheKey, image);
    image_ = std::move(image);
    scaled_ = QPixmap();
    holding_ = false;
    setState(State::shown);
    update();
}

void KavCachedImage::fail(int generation)
{
    if (generation != generation_)
        return;
    // A held local picture stays; anything else gives way to the background.
    if (!holding_) {
        image_ = QImage();
        scaled_ = QPixmap();
    }
    setState(State::failed);
    update();
}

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
    const QSize box(int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio)));
    if (scaled_.isNull() || scaled_.size() != box) {
        // Scaled once per size, not per paint; a fast transform, as the picture is already near
        // its drawn size.
        const QSizeF source = image_.size();
        QImage fitted;
        if (args_.fit == KavImageFit::cover) {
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
    const QSizeF drawn = QSizeF(scaled_.size()) / ratio;
    p.drawPixmap(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), scaled_);
}

} // namespace varnel::ui
