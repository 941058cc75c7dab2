#include "varnel/ui/smileys/smiley_atlas.h"

#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/smileys/smiley_manifest.h"

#include <QCache>
#include <QCoroSignal>
#include <QEvent>
#include <QFile>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QImageReader>
#include <QJsonDocument>
#include <QPainter>
#include <QWindow>
#include <QtConcurrent>

#include <cmath>

namespace varnel::ui {

namespace {

// Share of the shorter side left free around a sheet smiley.
constexpr qreal kSheetInset = 0.04;

QImage decodeSheet(const QString &path)
{
    QImageReader reader(path);
    // Only the first image of the file counts; the reader is dropped with this scope.
    QImage image = reader.read();
    if (image.isNull())
        return {};
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Frames already scaled to the device pixels they are drawn at, by sheet, frame and size.
struct ScaledFrameKey {
    qint64 sheet = 0;
    int frame = 0;
    QSize pixels;
    friend bool operator==(const ScaledFrameKey &, const ScaledFrameKey &) = default;
};

size_t qHash(const ScaledFrameKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.sheet, key.frame, key.pixels.width(), key.pixels.height());
}

// About a thousand 48 px frames at twice the pixels.
constexpr int kScaledFramesKb = 32 * 1024;

QCache<ScaledFrameKey, QImage> &scaledFrames()
{
    static QCache<ScaledFrameKey, QImage> cache(kScaledFramesKb);
    return cache;
}

// The frame at exactly `pixels`, scaled once: a moving smiley is then a plain copy on every
// tick, where a smooth scale of the sheet each time costs far more (the raster engine spreads
// it over its worker threads and wakes them for every smiley).
const QImage *scaledFrame(const SmileySheet &sheet, int frame, QSize pixels)
{
    const ScaledFrameKey key{sheet.image.cacheKey(), frame, pixels};
    QCache<ScaledFrameKey, QImage> &cache = scaledFrames();
    if (const QImage *done = cache.object(key))
        return done;
    auto *image = new QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    image->fill(Qt::transparent);
    {
        QPainter p(image);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.drawImage(QRectF(QPointF(0, 0), QSizeF(pixels)), sheet.image, smileyFrameSource(sheet, frame));
    }
    const auto cost = std::max<qsizetype>(1, image->sizeInBytes() / 1024);
    cache.insert(key, image, cost);
    return cache.object(key);
}

} // namespace

int smileyFrameAt(qint64 elapsedMs, int frames, qreal fps)
{
    if (frames <= 1 || fps <= 0 || elapsedMs <= 0)
        return 0;
    const auto step = qint64(std::floor(qreal(elapsedMs) * fps / 1000.0));
    const qint64 frame = step % frames;
    return int(frame < 0 ? frame + frames : frame);
}

QRectF smileyFrameSource(const SmileySheet &sheet, int frame)
{
    const qreal w = sheet.frameWidth();
    return {frame * w + 0.5, 0.5, w - 1, qreal(sheet.image.height()) - 1};
}

void paintSmileySheet(QPainter &painter, const QRectF &box, const SmileySheet &sheet, qint64 elapsedMs)
{
    if (sheet.image.isNull() || sheet.frames <= 0)
        return;
    const qreal inset = std::min(box.width(), box.height()) * kSheetInset;
    const QRectF target = box.adjusted(inset, inset, -inset, -inset);
    const int frame = smileyFrameAt(elapsedMs, sheet.frames, sheet.fps);
    const QTransform device = painter.deviceTransform();
    if (device.type() <= QTransform::TxScale && device.m11() > 0 && device.m11() == device.m22()) {
        // Drawn pixel for pixel at whole device pixels.
        const qreal scale = device.m11();
        const QRect pixels = device.mapRect(target).toRect();
        if (pixels.isEmpty())
            return;
        if (const QImage *scaled = scaledFrame(sheet, frame, pixels.size())) {
            QImage image = *scaled;
            image.setDevicePixelRatio(scale);
            painter.drawImage(device.inverted().map(QPointF(pixels.topLeft())), image);
            return;
        }
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(target, sheet.image, smileyFrameSource(sheet, frame));
    painter.restore();
}

// --- the atlas -------------------------------------------------------------------------------

SmileyAtlas::SmileyAtlas(QString assetRoot, QObject *parent) : QObject(parent), root_(std::move(assetRoot)) {}

SmileyAtlas &SmileyAtlas::instance()
{
    // Sheets stay decoded for the life of the process, as does the atlas that keeps them.
    static auto *atlas = new SmileyAtlas(QStringLiteral(":/"));
    return *atlas;
}

const SmileySheet *SmileyAtlas::loaded(int index) const
{
    const auto it = sheets_.constFind(index);
    return it == sheets_.constEnd() ? nullptr : &*it;
}

QJsonObject SmileyAtlas::metaMap()
{
    if (meta_)
        return *meta_;
    QFile file(root_ + QLatin1String(kSmileyMetaPath));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    // Only a good map is kept: anything else is read again by the next load.
    if (!doc.isObject())
        return {};
    meta_ = doc.object();
    return *meta_;
}

std::optional<SmileyAtlas::Plan> SmileyAtlas::plan(int index)
{
    const QJsonValue entry = metaMap().value(QString::number(index));
    if (!entry.isObject())
        return std::nullopt;
    const QJsonObject o = entry.toObject();
    const int frames = int(o.value(QLatin1String("frames")).toDouble());
    const int size = int(o.value(QLatin1String("size")).toDouble());
    if (frames <= 0 || size <= 0)
        return std::nullopt;
    return Plan{root_ + smileyAssetPath(index), frames, o.value(QLatin1String("fps")).toDouble()};
}

bool SmileyAtlas::request(int index)
{
    if (sheets_.contains(index))
        return false;
    if (loading_.contains(index))
        return true;
    const std::optional<Plan> p = plan(index);
    if (!p)
        return false;
    loading_.insert(index, true);
    ++decodesStarted_;
    auto *watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, index, plan = *p] {
        watcher->deleteLater();
        settle(index, plan, watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(decodeSheet, p->path));
    return true;
}

void SmileyAtlas::settle(int index, const Plan &plan, QImage image)
{
    loading_.remove(index);
    const bool ok = !image.isNull();
    if (ok)
        sheets_.insert(index, SmileySheet{std::move(image), plan.frames, plan.fps});
    emit sheetSettled(index, ok);
}

QCoro::Task<std::optional<SmileySheet>> SmileyAtlas::sheet(int index)
{
    if (const SmileySheet *s = loaded(index))
        co_return *s;
    const bool waiting = request(index);
    if (!waiting) {
        const SmileySheet *s = loaded(index);
        co_return s ? std::optional<SmileySheet>(*s) : std::nullopt;
    }
    for (;;) {
        auto settled = qCoro(this, &SmileyAtlas::sheetSettled);
        const auto result = co_await settled;
        if (std::get<0>(result) == index)
            break;
    }
    const SmileySheet *s = loaded(index);
    co_return s ? std::optional<SmileySheet>(*s) : std::nullopt;
}

const SmileySheet *SmileyAtlas::loadNow(int index)
{
    if (const SmileySheet *s = loaded(index))
        return s;
    const std::optional<Plan> p = plan(index);
    if (!p)
        return nullptr;
    ++decodesStarted_;
    QImage image = decodeSheet(p->path);
    if (image.isNull())
        return nullptr;
    sheets_.insert(index, SmileySheet{std::move(image), p->frames, p->fps});
    return loaded(index);
}

// --- the clock -------------------------------------------------------------------------------

SmileyClock::SmileyClock(QObject *parent) : QObject(parent) {}

SmileyClock::~SmileyClock()
{
    stopTimer();
}

SmileyClock &SmileyClock::instance()
{
    static auto *clock = new SmileyClock;
    return *clock;
}

void SmileyClock::acquire()
{
    ++holders_;
    if (!paused_)
        ensureTimer();
}

void SmileyClock::release()
{
    if (holders_ <= 0)
        return;
    if (--holders_ == 0)
        stopTimer();
}

void SmileyClock::pause()
{
    if (paused_)
        return;
    paused_ = true;
    stopTimer();
}

void SmileyClock::resume()
{
    if (!paused_)
        return;
    paused_ = false;
    if (holders_ > 0)
        ensureTimer();
}

void SmileyClock::ensureTimer()
{
    if (frames_ || paused_ || holders_ <= 0)
        return;
    KavAnimationClock &clock = KavAnimationClock::current();
    frames_ = &clock;
    lastFrameMs_ = clock.nowMs();
    carryMs_ = 0;
    frameConnection_ = connect(&clock, &KavAnimationClock::tick, this, &SmileyClock::onFrame);
    // Its steps are 33 ms apart: frames any faster would only wake the program for nothing.
    clock.holdFrames(KavFramePace::slow);
}

void SmileyClock::stopTimer()
{
    disconnect(frameConnection_);
    if (frames_)
        frames_->releaseFrames(KavFramePace::slow);
    frames_ = nullptr;
    carryMs_ = 0;
}

void SmileyClock::onFrame(qint64 nowMs)
{
    if (paused_ || holders_ <= 0)
        return;
    // The frame clock ticks at the display's pace; whole 33 ms periods become ticks and the
    // rest waits for the next frame, so a tick never comes early.
    carryMs_ += std::max<qint64>(0, nowMs - lastFrameMs_);
    lastFrameMs_ = nowMs;
    const qint64 ticks = carryMs_ / kTickMs;
    if (ticks == 0)
        return;
    carryMs_ -= ticks * kTickMs;
    elapsed_ += ticks * kTickMs;
    emit ticked(elapsed_);
}

// --- holding the clock for a widget ----------------------------------------------------------

SmileyClockHold::SmileyClockHold(QWidget *widget, SmileyClock &clock) : QObject(widget), widget_(widget), clock_(&clock)
{
    widget->installEventFilter(this);
    connect(&clock, &SmileyClock::ticked, this, &SmileyClockHold::repaint);
    // The window going to the background or coming back is seen by every widget in it; the
    // application's state covers a switch to another program.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &SmileyClockHold::sync);
    // A sheet that arrives may be one this widget drew as an empty square.
    connect(&SmileyAtlas::instance(), &SmileyAtlas::sheetSettled, this, [this](int, bool ok) {
        if (ok && widget_ && widget_->isVisible())
            widget_->update();
    });
}

SmileyClockHold::~SmileyClockHold()
{
    if (holding_ && clock_)
        clock_->release();
}

void SmileyClockHold::setAnimating(bool animating)
{
    animating_ = animating;
    sync();
}

bool SmileyClockHold::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != widget_)
        return false;
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::ActivationChange:
    case QEvent::WindowStateChange:
        sync();
        break;
    case QEvent::Paint:
        // The first paint of a window that became exposed after it showed.
        if (animating_ && !holding_)
            sync();
        break;
    default:
        break;
    }
    return false;
}

namespace {

// The widget's window is on screen and the one the person works in.
bool windowInFront(const QWidget &widget)
{
    const QWidget *window = widget.window();
    const QWindow *handle = window->windowHandle();
    return handle && handle->isExposed() && !window->isMinimized() && window->isActiveWindow();
}

} // namespace

void SmileyClockHold::repaint()
{
    if (!holding_ || !widget_)
        return;
    // Only what shows moves: of a widget only the smileys' own boxes are drawn again, and only
    // the part of them that shows. Most ticks fall between two frames of every sheet and stop at
    // the first step.
    const qint64 from = std::exchange(drawnMs_, clock_ ? clock_->elapsedMs() : 0);
    QRegion dirty = area_ ? area_(from, drawnMs_) : QRegion(widget_->rect());
    if (dirty.isEmpty())
        return;
    // A tick that finds the window gone to the background lets the clock go.
    if (!windowInFront(*widget_)) {
        sync();
        return;
    }
    dirty &= widget_->visibleRegion();
    if (!dirty.isEmpty())
        widget_->update(dirty);
}

void SmileyClockHold::sync()
{
    const bool want = animating_ && widget_ && widget_->isVisible() && windowInFront(*widget_);
    if (want == holding_ || !clock_)
        return;
    holding_ = want;
    drawnMs_ = clock_->elapsedMs();
    if (want)
        clock_->acquire();
    else
        clock_->release();
}

// --- the view --------------------------------------------------------------------------------

KavSmileyWebp::KavSmileyWebp(int index, qreal size, bool animate, QWidget *parent)
    : QWidget(parent), index_(index), size_(size), animate_(animate), hold_(new SmileyClockHold(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
    connect(&SmileyAtlas::instance(), &SmileyAtlas::sheetSettled, this, [this](int index, bool) {
        // A result for an index this view has left is not ours.
        if (index != index_)
            return;
        const SmileySheet *s = SmileyAtlas::instance().loaded(index);
        sheet_ = s ? std::optional<SmileySheet>(*s) : std::nullopt;
        update();
    });
    load();
    hold_->setAnimating(animate_);
}

void KavSmileyWebp::load()
{
    SmileyAtlas &atlas = SmileyAtlas::instance();
    if (const SmileySheet *s = atlas.loaded(index_)) {
        sheet_ = *s;
        return;
    }
    atlas.request(index_);
}

void KavSmileyWebp::setIndex(int index)
{
    if (index == index_)
        return;
    index_ = index;
    sheet_.reset();
    load();
    update();
}

void KavSmileyWebp::setAnimate(bool animate)
{
    if (animate == animate_)
        return;
    animate_ = animate;
    hold_->setAnimating(animate);
    update();
}

void KavSmileyWebp::setSmileySize(qreal size)
{
    size_ = size;
    setFixedSize(sizeHint());
    update();
}

QSize KavSmileyWebp::sizeHint() const
{
    const int edge = int(std::ceil(size_));
    return {edge, edge};
}

void KavSmileyWebp::paintEvent(QPaintEvent *)
{
    if (!sheet_)
        return;
    QPainter p(this);
    const qint64 t = animate_ ? SmileyClock::instance().elapsedMs() : 0;
    paintSmileySheet(p, QRectF(0, 0, size_, size_), *sheet_, t);
}

} // namespace varnel::ui
