/*
 * Lays out and paints the text and shapes of a link-preview box. Text is first cut into strings by
 * clampedLines() or siteLine(); drawPreviewLines() then places them at a fixed line height without
 * wrapping again, so the cut has to use the same font as the drawing. The painting functions save
 * and restore the painter around their changes.
 */
#include "varnel/ui/message/preview_text_layout.h"

#include "varnel/ui/kit/kav_emoji_text.h"
#include "varnel/ui/message/kav_link_preview.h"
#include "varnel/ui/message/kav_message_metrics.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

namespace varnel::ui {

namespace {

const QChar kBreak = QChar::LineSeparator;

QString stripBreaks(QString text)
{
    // Takes off the break or space that a wrapped line keeps at its end, so neither gets drawn or
    // stands before an ellipsis.
    while (!text.isEmpty() && (text.back() == kBreak || text.back().isSpace()))
        text.chop(1);
    return text;
}

} // namespace

QStringList clampedLines(const QString &text, const QFont &font, qreal width, int maxLines)
{
    QString flowing = text;
    // The pair goes first; replaced one by one, "\r\n" would become two breaks and give an empty
    // line.
    flowing.replace(QStringLiteral("\r\n"), QString(kBreak));
    flowing.replace(u'\n', kBreak);
    flowing.replace(u'\r', kBreak);
    const QFontMetricsF metrics(font);
    QTextLayout layout(flowing, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    while (lines.size() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(std::max<qreal>(width, 1));
        if (lines.size() + 1 < maxLines) {
            lines << stripBreaks(flowing.mid(line.textStart(), line.textLength()));
            continue;
        }
        // The last line allowed takes the rest, cut with an ellipsis.
        QString rest = flowing.mid(line.textStart());
        // elidedText works on a single line, so the rest is cut at its first hard break. With
        // "a\nb\nc" and two lines allowed, the rest is "b" and "c"; "c" is dropped and the last
        // line becomes "b…".
        const qsizetype hardBreak = rest.indexOf(kBreak);
        bool more = false;
        if (hardBreak >= 0) {
            // Only white space after the break does not count as left-over text and brings no
            // ellipsis.
            more = !rest.mid(hardBreak + 1).trimmed().isEmpty();
            rest = rest.left(hardBreak);
        }
        if (more)
            rest = stripBreaks(rest) + QChar(0x2026);
        lines << metrics.elidedText(rest, Qt::ElideRight, width);
    }
    layout.endLayout();
    return lines;
}

QString siteLine(const QString &text, const QFont &font, qreal width)
{
    return QFontMetricsF(font).elidedText(text, Qt::ElideRight, width);
}

void drawPreviewLines(QPainter &p, const QStringList &lines, const KavTextStyle &style, const QColor &color, qreal left,
                      qreal top)
{
    const QFontMetricsF metrics(style.font);
    const qreal lineHeight = style.lineHeightPx();
    // Centres ascent plus descent in the line: with a line height of 18, ascent 12 and descent 4,
    // the baseline lies at 1 + 12 = 13.
    const qreal baseline = (lineHeight - (metrics.ascent() + metrics.descent())) / 2 + metrics.ascent();
    p.save();
    p.setFont(style.font);
    p.setPen(color);
    for (int i = 0; i < lines.size(); ++i)
        kavDrawTextAt(p, QPointF(left, top + i * lineHeight + baseline), lines.at(i));
    p.restore();
}

QPainterPath topRoundedPath(const QRectF &rect, qreal radius)
{
    // Capped at half of each side, so the two corner arcs cannot overlap in a small rectangle.
    const qreal r = std::min({radius, rect.width() / 2, rect.height() / 2});
    QPainterPath path;
    path.moveTo(rect.left(), rect.bottom());
    path.lineTo(rect.left(), rect.top() + r);
    // Qt counts angles counter-clockwise from three o'clock: this starts at the left and sweeps
    // clockwise to the top.
    path.arcTo(QRectF(rect.left(), rect.top(), 2 * r, 2 * r), 180, -90);
    path.lineTo(rect.right() - r, rect.top());
    path.arcTo(QRectF(rect.right() - 2 * r, rect.top(), 2 * r, 2 * r), 90, -90);
    path.lineTo(rect.right(), rect.bottom());
    path.closeSubpath();
    return path;
}

void paintLinkPreviewBox(QPainter &p, const QRectF &box, const LinkPreviewBoxColors &colors)
{
    using M = KavLinkPreviewMetrics;
    // The pen is centred on its path. Moving the path in by 0.5 keeps the 1 px border inside the
    // box, and the radius 7.5 gives the outer edge a radius of 8.
    const qreal half = M::kBorder / 2;
    p.save();
    p.setPen(QPen(colors.border, M::kBorder));
    p.setBrush(colors.background);
    p.drawRoundedRect(box.adjusted(half, half, -half, -half), M::kRadius - half, M::kRadius - half);
    p.restore();
}

} // namespace varnel::ui
