#include "varnel/ui/chat/chat_text_measurer.h"

#include "varnel/ui/kit/kav_type.h"

#include <QFontMetricsF>
#include <QTextOption>

#include <cmath>

namespace varnel::ui {

ChatTextMeasurer &ChatTextMeasurer::instance()
{
    static ChatTextMeasurer measurer;
    return measurer;
}

QFont ChatTextMeasurer::font(qreal px, int weight) const
{
    KavSansArgs args;
    args.size = px;
    args.weight = weight;
    return KavType::sansStyle(args).font;
}

qreal ChatTextMeasurer::advance(const QString &text, const QFont &font)
{
    // Bounded: a long session meets many names; dropping them all now and then is cheap.
    constexpr qsizetype kMaxRemembered = 4096;
    std::pair<QFont, QString> key(font, text);
    const auto found = advances_.constFind(key);
    if (found != advances_.constEnd())
        return *found;
    if (advances_.size() >= kMaxRemembered)
        advances_.clear();
    const qreal width = QFontMetricsF(font).horizontalAdvance(text);
    advances_.insert(std::move(key), width);
    return width;
}

int ChatTextMeasurer::layoutText(QTextLayout &layout, const QString &text, qreal maxWidth, qreal px, qreal lineHeight,
                                 int weight) const
{
    layout.setText(text);
    layout.setFont(font(px, weight));
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    const qreal step = px * lineHeight;
    int lines = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(qMax<qreal>(1, maxWidth));
        // Centre the font's own line box in the taller step.
        line.setPosition(QPointF(0, lines * step + (step - line.height()) / 2));
        ++lines;
    }
    layout.endLayout();
    return lines;
}

int ChatTextMeasurer::textHeight(const QString &text, qreal maxWidth, qreal px, qreal lineHeight)
{
    if (text.isEmpty())
        return 0;
    QTextLayout layout;
    const int lines = layoutText(layout, text, maxWidth, px, lineHeight);
    return int(std::ceil(lines * px * lineHeight - 1e-6));
}

int ChatTextMeasurer::textWidth(const QString &text, qreal maxWidth, qreal px)
{
    if (text.isEmpty())
        return 0;
    QTextLayout layout;
    const int lines = layoutText(layout, text, maxWidth, px, 1);
    qreal widest = 0;
    for (int i = 0; i < lines; ++i)
        widest = qMax(widest, layout.lineAt(i).naturalTextWidth());
    return int(std::ceil(widest));
}

} // namespace varnel::ui
