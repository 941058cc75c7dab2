/*
 * Builds the fonts and line heights of the sans, monospace and emoji styles. Each builder gets its
 * QFont from makeFont with its own family list, then stores the requested size beside it, because
 * the font holds a rounded one. Line heights are factors of that exact size.
 */
#include "varnel/ui/kit/kav_type.h"

#include <QtMath>

namespace varnel::ui {

namespace {

// A size of 12.5 gives a 13 px font, and anything that rounds below 1 becomes 1, as QFont rejects
// sizes of zero or less. The weight is held to 1 to 1000, the range QFont accepts.
QFont makeFont(const QStringList &families, qreal size, int weight)
{
    QFont font;
    font.setFamilies(families);
    // QFont only takes whole pixels; the style keeps the exact size for the line height.
    font.setPixelSize(qMax(1, qRound(size)));
    font.setWeight(QFont::Weight(qBound(1, weight, 1000)));
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

} // namespace

QStringList KavType::sansFamilies()
{
    return {"Tahoma", "Segoe UI", "Inter", "system-ui", "sans-serif", "DejaVu Sans", "Noto Sans"};
}

QStringList KavType::monoFamilies()
{
    return {"JetBrains Mono", "Menlo", "Consolas", "Courier New", "monospace", "DejaVu Sans Mono", "Noto Sans Mono"};
}

QStringList KavType::emojiFamilies()
{
    // The repeated family is how the look lists it; it costs nothing.
    return {"Segoe UI Emoji", "Apple Color Emoji", "Segoe UI Emoji", "Noto Color Emoji", "Noto Emoji"};
}

// Size 12 gives 16 px, 13 gives 18.85 and 14 gives 20. Only exactly 13 gets 1.45; 12.5 falls
// through to 20/14.
qreal KavType::sansLineHeight(qreal size, std::optional<qreal> height)
{
    if (height)
        return *height;
    if (size <= 12)
        return 16.0 / 12.0;
    if (size == 13)
        return 1.45;
    return 20.0 / 14.0;
}

KavTextStyle KavType::sansStyle(const KavSansArgs &args)
{
    KavTextStyle style;
    style.font = makeFont(sansFamilies(), args.size, args.weight);
    style.font.setItalic(args.italic);
    // Absolute spacing is in pixels, not a percentage of the glyph width.
    if (args.letterSpacing)
        style.font.setLetterSpacing(QFont::AbsoluteSpacing, *args.letterSpacing);
    style.size = args.size;
    style.height = sansLineHeight(args.size, args.height);
    style.color = args.color;
    style.tabular = args.tabular;
    return style;
}

KavTextStyle KavType::monoStyle(std::optional<QColor> color, qreal size, const KavMonoArgs &args)
{
    KavTextStyle style;
    style.font = makeFont(monoFamilies(), size, args.weight);
    // The hint guides Qt's choice when none of the listed families is installed.
    style.font.setStyleHint(QFont::Monospace);
    if (args.letterSpacing)
        style.font.setLetterSpacing(QFont::AbsoluteSpacing, *args.letterSpacing);
    style.size = size;
    style.height = args.height;
    style.color = color;
    style.tabular = true;
    return style;
}

KavTextStyle KavType::emojiStyle(qreal size)
{
    KavTextStyle style;
    style.font = makeFont(emojiFamilies(), size, KavWeight::regular);
    style.size = size;
    // The line is as high as the emoji size, with no extra leading; the colour stays unset.
    style.height = 1.0;
    return style;
}

} // namespace varnel::ui
