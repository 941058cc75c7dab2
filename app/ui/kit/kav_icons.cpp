/*
 * Loads the SVG text of every glyph once from the resources, then renders it on demand by
 * replacing the colour and stroke marks in that text. paint() and the widget overload only work
 * out a device pixel ratio and go through the main pixmap(), which is where the cache is read and
 * filled.
 */
#include "varnel/ui/kit/kav_icons.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QSvgRenderer>
#include <QWidget>

#include <cmath>

namespace varnel::ui {

namespace {

constexpr char kIconDir[] = ":/varnel/kit/icons";
// What each glyph's root element carries, and what rendering replaces.
constexpr char kColourMark[] = "currentColor";
// Matched as plain text, so a glyph that spells its stroke width differently keeps its own width
// whatever is asked.
constexpr char kStrokeMark[] = "stroke-width=\"2\"";

// Everything that changes the pixels must be part of the key. An opaque #336699 at size 16, stroke
// 2 and ratio 1 gives "name|16|ff336699|2|1"; the leading ff is the alpha, so translucent variants
// are kept apart.
QString cacheKey(const QString &name, int size, const QColor &color, qreal stroke, qreal dpr)
{
    return QString("%1|%2|%3|%4|%5").arg(name).arg(size).arg(color.rgba(), 8, 16).arg(stroke).arg(dpr);
}

} // namespace

KavIcons &KavIcons::instance()
{
    static KavIcons icons;
    return icons;
}

KavIcons::KavIcons()
{
    const QDir dir(kIconDir);
    for (const QFileInfo &info : dir.entryInfoList({"*.svg"}, QDir::Files)) {
        QFile file(info.filePath());
        if (file.open(QIODevice::ReadOnly))
            sources_.insert(info.completeBaseName(), file.readAll());
    }
}

bool KavIcons::has(const QString &name) const
{
    return sources_.contains(name);
}

QStringList KavIcons::names() const
{
    QStringList list = sources_.keys();
    list.sort();
    return list;
}

// Drops the rendered pixmaps only; the sources and the render count stay.
void KavIcons::clearCache()
{
    cache_.clear();
}

QByteArray KavIcons::source(const QString &name) const
{
    return sources_.value(name);
}

QPixmap KavIcons::pixmap(const QString &name, int size, const QColor &color, qreal strokeWidth, qreal dpr)
{
    // A refused request is neither cached nor counted as a render.
    if (size <= 0 || !has(name))
        return {};
    const QString key = cacheKey(name, size, color, strokeWidth, dpr);
    if (const auto it = cache_.constFind(key); it != cache_.constEnd())
        return *it;

    // The glyph is drawn opaque and its alpha applied afterwards, so crossing strokes of a
    // translucent colour do not darken where they overlap.
    QByteArray svg = source(name);
    svg.replace(kColourMark, QColor(color.rgb()).name(QColor::HexRgb).toLatin1());
    svg.replace(kStrokeMark, QByteArray("stroke-width=\"") + QByteArray::number(strokeWidth) + '"');
    QSvgRenderer renderer(svg);
    // Rounds up so a fractional ratio does not cut the glyph: 15 px at 1.25 is 18.75 and becomes
    // 19 device pixels.
    const int side = int(std::ceil(size * dpr));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p, QRectF(0, 0, side, side));
        if (color.alpha() < 255) {
            // DestinationIn keeps the drawn colour and scales its alpha by that of the fill, so
            // alpha 128 leaves the whole glyph at about half strength.
            p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            p.fillRect(image.rect(), QColor(0, 0, 0, color.alpha()));
        }
    }
    // Set only after painting, because the render above works in device pixels and a ratio on the
    // image would scale the painter.
    image.setDevicePixelRatio(dpr);
    ++renders_;
    QPixmap pixmap = QPixmap::fromImage(std::move(image));
    cache_.insert(key, pixmap);
    return pixmap;
}

QPixmap KavIcons::pixmap(const QString &name, int size, const QColor &color, qreal strokeWidth, const QWidget *widget)
{
    return pixmap(name, size, color, strokeWidth, widget ? widget->devicePixelRatioF() : 1.0);
}

void KavIcons::paint(QPainter &painter, const QRectF &box, const QString &name, const QColor &color, qreal strokeWidth)
{
    const int size = qRound(qMin(box.width(), box.height()));
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QPixmap glyph = pixmap(name, size, color, strokeWidth, dpr);
    if (glyph.isNull())
        return;
    // Centres the glyph along the longer side: a 24×20 box at the origin gets a 20 px glyph at x =
    // 2, y = 0.
    const QPointF at(box.center().x() - size / 2.0, box.center().y() - size / 2.0);
    painter.drawPixmap(at, glyph);
}

} // namespace varnel::ui
