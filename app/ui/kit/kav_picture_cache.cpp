#include "varnel/ui/kit/kav_picture_cache.h"

#include <QCache>
#include <QCoreApplication>
#include <QHash>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace varnel::ui {

namespace {

// The middle of a sample: two pixels, so a slice boundary never falls on an edge's last
// partial pixel.
constexpr int kSampleMiddle = 2;
// Samples differ by colour, theme, ratio and fractional phase; a scroll sees a handful.
constexpr qsizetype kMaxSamples = 64;

QImage paintedImage(QSize size, qreal ratio, const std::function<void(QPainter &, QSize)> &paint)
{
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter p(&image);
    paint(p, size);
    return image;
}

// Pictures of sliced shapes by look and size, shared by every cache that draws one: the rows of
// a chat have bubbles of a few sizes (one line, the width cap), so a chat that opens makes a few
// pictures rather than one per row, each a fresh allocation of the bubble's size. Bounded in KiB.
constexpr int kSharedSlicedKiB = 2048;

struct SlicedPicture {
    size_t key = 0;
    QSize size;
    qreal ratio = 1;
    QMargins slice;
    bool operator==(const SlicedPicture &) const = default;
};

size_t qHash(const SlicedPicture &p, size_t seed = 0) noexcept
{
    return qHashMulti(seed, p.key, p.size.width(), p.size.height(), p.ratio, p.slice.left(), p.slice.top(),
                      p.slice.right(), p.slice.bottom());
}

QCache<SlicedPicture, QPixmap> &sharedSliced()
{
    static QCache<SlicedPicture, QPixmap> pictures(kSharedSlicedKiB);
    static const bool cleared = [] {
        // Pixmaps go while the application still stands.
        qAddPostRoutine([] { pictures.clear(); });
        return true;
    }();
    Q_UNUSED(cleared);
    return pictures;
}

bool sliceable(QSize size, qreal ratio, QMargins slice)
{
    // A fractional ratio puts the slices on different pixel phases at different sizes.
    const bool whole = ratio >= 1 && std::floor(ratio) == ratio;
    return whole && size.width() >= slice.left() + slice.right() + kSampleMiddle &&
           size.height() >= slice.top() + slice.bottom() + kSampleMiddle;
}

const QImage &sampleOf(QSize sampleSize, qreal ratio, size_t key, QMargins slice,
                       const std::function<void(QPainter &, QSize)> &paint)
{
    static QHash<size_t, QImage> samples;
    const size_t sampleKey = qHashMulti(0, key, ratio, slice.left(), slice.top(), slice.right(), slice.bottom());
    auto found = samples.constFind(sampleKey);
    if (found == samples.constEnd()) {
        if (samples.size() >= kMaxSamples)
            samples.clear();
        found = samples.insert(sampleKey, paintedImage(sampleSize, ratio, paint));
    }
    return *found;
}

// The middle of a sliced shape is one colour over most of its area (the whole band of a tall
// frame). Stretched from the sample, every pixel is fetched through the scaling; blitted from a
// block of that colour, the same blend runs over plain rows. A middle that is not one colour
// is left to the stretch.
bool tileMiddle(QPainter &painter, const QRect &to, const QImage &sample, const QRect &from, int ratio)
{
    const QRgb pixel = sample.pixel(from.topLeft());
    for (int y = from.top(); y <= from.bottom(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(sample.constScanLine(y));
        if (std::any_of(line + from.left(), line + from.right() + 1, [pixel](QRgb p) { return p != pixel; }))
            return false;
    }
    constexpr int kTileW = 256, kTileH = 64; // logical pixels
    static QHash<size_t, QImage> tiles;
    const size_t key = qHashMulti(0, pixel, ratio);
    auto found = tiles.constFind(key);
    if (found == tiles.constEnd()) {
        if (tiles.size() >= 16)
            tiles.clear();
        QImage tile(kTileW * ratio, kTileH * ratio, QImage::Format_ARGB32_Premultiplied);
        tile.fill(pixel);
        tile.setDevicePixelRatio(ratio);
        found = tiles.insert(key, tile);
    }
    for (int y = to.top(); y <= to.bottom(); y += kTileH) {
        const int h = qMin(kTileH, to.bottom() + 1 - y);
        for (int x = to.left(); x <= to.right(); x += kTileW) {
            const int w = qMin(kTileW, to.right() + 1 - x);
            painter.drawImage(QRect(x, y, w, h), *found, QRect(0, 0, w * ratio, h * ratio));
        }
    }
    return true;
}

} // namespace

void KavPictureCache::paintSliced(QPainter &painter, QPoint at, QSize size, size_t key, QMargins slice,
                                  const std::function<void(QPainter &, QSize)> &paint)
{
    if (size.isEmpty())
        return;
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    if (!sliceable(size, ratio, slice)) {
        painter.drawImage(at, paintedImage(size, ratio, paint));
        painter.restore();
        return;
    }
    const QSize sampleSize(slice.left() + slice.right() + kSampleMiddle, slice.top() + slice.bottom() + kSampleMiddle);
    const QImage &sample = sampleOf(sampleSize, ratio, key, slice, paint);
    const int r = int(ratio);
    // Three columns and three rows each of target and sample, in logical pixels; the sample's
    // middle row and column are alike, so stretching them without smoothing is exact.
    const int xs[] = {0, slice.left(), size.width() - slice.right(), size.width()};
    const int ys[] = {0, slice.top(), size.height() - slice.bottom(), size.height()};
    const int us[] = {0, slice.left(), sampleSize.width() - slice.right(), sampleSize.width()};
    const int vs[] = {0, slice.top(), sampleSize.height() - slice.bottom(), sampleSize.height()};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            const QRect to(at.x() + xs[col], at.y() + ys[row], xs[col + 1] - xs[col], ys[row + 1] - ys[row]);
            const QRect from(us[col] * r, vs[row] * r, (us[col + 1] - us[col]) * r, (vs[row + 1] - vs[row]) * r);
            if (to.isEmpty())
                continue;
            if (row == 1 && col == 1 && tileMiddle(painter, to, sample, from, r))
                continue;
            painter.drawImage(to, sample, from);
        }
    }
    painter.restore();
}

QPixmap KavPictureCache::sliced(QSize size, qreal ratio, size_t key, QMargins slice,
                                const std::function<void(QPainter &, QSize)> &paint)
{
    const QSize sampleSize(slice.left() + slice.right() + kSampleMiddle, slice.top() + slice.bottom() + kSampleMiddle);
    if (!sliceable(size, ratio, slice)) {
        QPixmap direct = QPixmap::fromImage(paintedImage(size, ratio, paint));
        direct.setDevicePixelRatio(ratio);
        return direct;
    }
    const QImage &sample = sampleOf(sampleSize, ratio, key, slice, paint);
    const int r = int(ratio);
    const int left = slice.left() * r, right = slice.right() * r;
    const int top = slice.top() * r, bottom = slice.bottom() * r;
    const int sampleW = sample.width(), sampleH = sample.height();
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    const int w = image.width(), h = image.height();
    const int middle = w - left - right;
    for (int y = 0; y < h; ++y) {
        auto *out = reinterpret_cast<quint32 *>(image.scanLine(y));
        if (y > top && y < h - bottom) {
            // Every row of the middle band repeats the first one.
            std::memcpy(out, image.constScanLine(top), size_t(w) * sizeof(quint32));
            continue;
        }
        const int sy = y <= top ? y : y - (h - sampleH);
        const auto *in = reinterpret_cast<const quint32 *>(sample.constScanLine(sy));
        std::memcpy(out, in, size_t(left) * sizeof(quint32));
        std::fill_n(out + left, middle, in[left]);
        std::memcpy(out + left + middle, in + sampleW - right, size_t(right) * sizeof(quint32));
    }
    QPixmap pixmap = QPixmap::fromImage(std::move(image));
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

void KavPictureCache::drawSliced(QPainter &painter, QPoint at, QSize size, size_t key, QMargins slice,
                                 const std::function<void(QPainter &, QSize)> &paint)
{
    if (size.isEmpty())
        return;
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const SlicedPicture wanted{key, size, ratio, slice};
    const bool held = !pixmap_.isNull() && key == key_ && size == size_ && ratio == ratio_;
    if (!held && sliceable(size, ratio, slice) && !sharedSliced().contains(wanted)) {
        // The first paint at a new size blits straight from the sample: a shape painted once (a
        // chat's first screen of bubbles) costs no picture of its own, only one painted again (a
        // scroll, an animation) gets its picture, at that second paint.
        const size_t wantedHash = qHash(wanted);
        if (std::exchange(directlyPainted_, wantedHash) != wantedHash) {
            paintSliced(painter, at, size, key, slice, paint);
            return;
        }
    }
    directlyPainted_ = 0;
    blit(painter, at, size, key, [&](qreal) {
        QCache<SlicedPicture, QPixmap> &shared = sharedSliced();
        if (const QPixmap *kept = shared.object(wanted))
            return *kept;
        QPixmap made = sliced(size, ratio, key, slice, paint);
        const qint64 kib = qint64(made.width()) * made.height() * 4 / 1024;
        shared.insert(wanted, new QPixmap(made), qMax<qint64>(1, kib));
        return made;
    });
}

void KavPictureCache::draw(QPainter &painter, QPoint at, QSize size, size_t key,
                           const std::function<void(QPainter &)> &paint)
{
    blit(painter, at, size, key, [&](qreal ratio) {
        QPixmap pixmap(size * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        paint(p);
        p.end();
        return pixmap;
    });
}

void KavPictureCache::blit(QPainter &painter, QPoint at, QSize size, size_t key,
                           const std::function<QPixmap(qreal)> &make)
{
    if (size.isEmpty())
        return;
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    if (pixmap_.isNull() || key != key_ || size != size_ || ratio != ratio_) {
        pixmap_ = make(ratio);
        key_ = key;
        size_ = size;
        ratio_ = ratio;
    }
    // Inside a masked or partly covered widget the clip is a region of many rectangles, and Qt
    // blits through it span by span (on its thread pool); cut to the picture, the clip is
    // mostly one rectangle and the blit a plain copy.
    painter.save();
    painter.setClipRect(QRect(at, size), Qt::IntersectClip);
    painter.drawPixmap(at, pixmap_);
    painter.restore();
}

void KavPictureCache::clear()
{
    pixmap_ = QPixmap();
    directlyPainted_ = 0;
}

} // namespace varnel::ui
