#pragma once
// A picture painted once and blitted on every later paint while its key and size hold. For what
// a frame repaints without change: the frame and shadow under a scrolling list, the watermark
// behind it, a resting button over it, a message's bubble. Antialiased fills of large shapes cost
// a rasterization each (and Qt hands big ones to its thread pool, a wake and a wait per fill); an
// unscaled blit costs neither. GUI thread.

#include <QMargins>
#include <QPixmap>
#include <QPoint>
#include <QSize>

#include <functional>

class QPainter;

namespace varnel::ui {

class KavPictureCache {
public:
    // Draws the picture of `size` with its top left at `at`, first painting it with `paint` (on a
    // transparent picture, origin at its top left) when `key`, the size or the painter's device
    // pixel ratio changed since the last paint. The key holds whatever `paint` reads: colours,
    // state, fractional offsets.
    void draw(QPainter &painter, QPoint at, QSize size, size_t key, const std::function<void(QPainter &)> &paint);
    // As draw(), for a shape whose rows between `slice.top()` and the bottom slice are all alike
    // and whose columns between the left and right slices are alike (a rounded rect and its
    // rim): `paint` draws the shape filling a picture of the size it is given. The shape is
    // painted once per key, slice and ratio at a small size, and each new picture is copied from
    // it row by row, so a new bubble costs no antialiased fill. Caches drawing the same key, size
    // and ratio share one picture (a few recent ones are kept). A size none has a picture of is
    // first blitted from the sample as paintSliced() does; its picture is made at its second
    // paint. The result is the same, pixel for pixel, as painting it at full size.
    void drawSliced(QPainter &painter, QPoint at, QSize size, size_t key, QMargins slice,
                    const std::function<void(QPainter &, QSize)> &paint);
    // The picture drawSliced() paints, blitted straight from its small sample (corners copied,
    // the alike middle row and column stretched) without a picture of the full size: for a shape
    // painted once per frame and too big to copy into a picture of its own on every paint.
    static void paintSliced(QPainter &painter, QPoint at, QSize size, size_t key, QMargins slice,
                            const std::function<void(QPainter &, QSize)> &paint);
    // Forgets the picture (a widget going idle for long gives its memory back).
    void clear();
    bool isCached() const { return !pixmap_.isNull(); }

    // The picture drawSliced() paints, without a painter: `paint` at `size`, copied from its
    // small sample where the ratio is whole and the size holds the slices.
    static QPixmap sliced(QSize size, qreal ratio, size_t key, QMargins slice,
                          const std::function<void(QPainter &, QSize)> &paint);

private:
    // The cached picture at `at`, made again by `make` (given the painter's ratio) when the key,
    // size or ratio changed.
    void blit(QPainter &painter, QPoint at, QSize size, size_t key, const std::function<QPixmap(qreal)> &make);

    QPixmap pixmap_;
    size_t key_ = 0;
    QSize size_;
    qreal ratio_ = 0;
    // What the last paint blitted from the sample without a picture; 0 for none.
    size_t directlyPainted_ = 0;
};

} // namespace varnel::ui
