#pragma once
// The line icons of the look: 24-unit outline glyphs (icons/*.svg, drawn for this project),
// named by what they show ("search", "send", "phone", ...). Each is rendered through Qt Svg in
// the colour and stroke width asked for, at the device pixel ratio of where it is shown, and
// kept in a cache keyed by name, size, colour, stroke width and ratio, so a glyph is rendered
// once per look and then only copied.
//
// The stroke width is in the glyph's 24-unit grid (2 is the set's own weight), so a 16 px icon
// with width 2 draws lines of 16/24 × 2 px. GUI thread only.

#include <QColor>
#include <QHash>
#include <QPixmap>
#include <QString>
#include <QStringList>

class QPainter;
class QWidget;

namespace varnel::ui {

class KavIcons {
public:
    static KavIcons &instance();

    static constexpr qreal kDefaultStroke = 2;

    // The glyph as a square pixmap of `size` logical pixels at `dpr`; a null pixmap for an
    // unknown name.
    QPixmap pixmap(const QString &name, int size, const QColor &color, qreal strokeWidth = kDefaultStroke,
                   qreal dpr = 1);
    // At the ratio of the screen `widget` is on.
    QPixmap pixmap(const QString &name, int size, const QColor &color, qreal strokeWidth, const QWidget *widget);
    // Draws the glyph into `box` (square, logical pixels) at the painter's device ratio.
    void paint(QPainter &painter, const QRectF &box, const QString &name, const QColor &color,
               qreal strokeWidth = kDefaultStroke);

    bool has(const QString &name) const;
    // Every glyph of the set, sorted.
    QStringList names() const;

    // Renders made so far (cache misses); the cache answers the rest.
    int renderCount() const { return renders_; }
    void clearCache();

private:
    KavIcons();
    QByteArray source(const QString &name) const;

    QHash<QString, QByteArray> sources_;
    QHash<QString, QPixmap> cache_;
    int renders_ = 0;
};

} // namespace varnel::ui
