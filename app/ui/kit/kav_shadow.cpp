#include "varnel/ui/kit/kav_shadow.h"

#include <QCache>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <cmath>
#include <vector>

namespace varnel::ui {

namespace {

// Three box blurs approach a Gaussian; sigma a third of the radius keeps the tail inside it.
int boxRadiusFor(qreal blurRadius)
{
    const qreal sigma = blurRadius / 3;
    return qMax(0, int(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
}

// One pass of a box blur of `radius` over the alpha bytes, along rows or columns.
void boxBlur(std::vector<int> &alpha, int width, int height, int radius, bool rows)
{
    const int lines = rows ? height : width;
    const int length = rows ? width : height;
    const int step = rows ? 1 : width;
    const int window = 2 * radius + 1;
    std::vector<int> line(size_t(length), 0);
    for (int l = 0; l < lines; ++l) {
        const int start = rows ? l * width : l;
        for (int i = 0; i < length; ++i)
            line[size_t(i)] = alpha[size_t(start + i * step)];
        int sum = 0;
        for (int i = -radius; i <= radius; ++i)
            sum += (i >= 0 && i < length) ? line[size_t(i)] : 0;
        for (int i = 0; i < length; ++i) {
            alpha[size_t(start + i * step)] = sum / window;
            const int out = i - radius;
            const int in = i + radius + 1;
            sum += (in < length ? line[size_t(in)] : 0) - (out >= 0 ? line[size_t(out)] : 0);
        }
    }
}

// The nine-slice picture: an opaque square of 2m + 1 pixels with a margin of m around it,
// blurred and tinted. Its middle row and column are flat, so stretching them is exact.
QPixmap shadowTile(const KavShadow &shadow, int margin, qreal dpr)
{
    const int m = int(std::ceil(margin * dpr));
    const int side = 4 * m + 1;
    std::vector<int> alpha(size_t(side) * size_t(side), 0);
    for (int y = m; y < side - m; ++y)
        for (int x = m; x < side - m; ++x)
            alpha[size_t(y * side + x)] = 255;
    const int radius = boxRadiusFor(shadow.blurRadius * dpr);
    for (int pass = 0; pass < 3 && radius > 0; ++pass) {
        boxBlur(alpha, side, side, radius, true);
        boxBlur(alpha, side, side, radius, false);
    }
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    const QColor c = shadow.color;
    for (int y = 0; y < side; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < side; ++x) {
            const int a = alpha[size_t(y * side + x)] * c.alpha() / 255;
            line[x] = qRgba(c.red() * a / 255, c.green() * a / 255, c.blue() * a / 255, a);
        }
    }
    return QPixmap::fromImage(image);
}

int blurMargin(const KavShadow &shadow)
{
    return qMax(1, int(std::ceil(shadow.blurRadius)));
}

} // namespace

void paintKavShadow(QPainter &painter, const QRect &box, const KavShadow &shadow)
{
    if (box.isEmpty() || shadow.color.alpha() == 0)
        return;
    const int m = blurMargin(shadow);
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    static QCache<QString, QPixmap> tiles(8);
    const QString key = QStringLiteral("%1/%2/%3").arg(shadow.color.rgba()).arg(shadow.blurRadius).arg(dpr);
    QPixmap *tile = tiles.object(key);
    if (!tile) {
        tile = new QPixmap(shadowTile(shadow, m, dpr));
        tiles.insert(key, tile);
    }
    const QRectF target = QRectF(box.translated(shadow.offset.toPoint())).adjusted(-m, -m, m, m);
    // Slices: 2m logical pixels at each edge of the target, the tile's 2 * ceil(m * dpr)
    // device pixels at each edge of the source; the one flat middle pixel stretches.
    const qreal edge = qMin<qreal>(2 * m, qMin(target.width(), target.height()) / 2);
    const qreal source = tile->width() / 2.0 - 0.5;
    const qreal xs[] = {target.left(), target.left() + edge, target.right() - edge, target.right()};
    const qreal ys[] = {target.top(), target.top() + edge, target.bottom() - edge, target.bottom()};
    const qreal us[] = {0, source, source + 1, qreal(tile->width())};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            const QRectF to(QPointF(xs[col], ys[row]), QPointF(xs[col + 1], ys[row + 1]));
            if (!to.isEmpty())
                painter.drawPixmap(to, *tile, QRectF(QPointF(us[col], us[row]), QPointF(us[col + 1], us[row + 1])));
        }
    }
}

} // namespace varnel::ui
