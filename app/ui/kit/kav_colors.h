/*
 * Holds a theme as plain data: the token table expands into one QColor field per row of KavColors,
 * so names and order can't drift apart. A KavColors is a value, so a palette halfway between two
 * themes has the same type as the light and dark ones, and gradients can be asked of it too.
 * Colours are written alpha first, and the themes differ in alpha as well as hue: border is opaque
 * in light but white at 0x14, 20 of 255, in dark. Code that draws with such a token must expect
 * what lies beneath to show through.
 */
#pragma once
// The palette of the look: 74 named colour tokens and four member-name colours, one constant
// palette per theme. Every widget takes its colours from here (through kav(), kav_theme.h);
// none holds a literal colour.
//
// The token table below is the single place the values live: the record's fields, their order
// (which is the order of interpolation), both palettes and the token names for the gallery all
// come from it.

#include <QBrush>
#include <QColor>
#include <QLinearGradient>
#include <QPointF>
#include <QRectF>

#include <array>

namespace varnel::ui {

// X(name, light #AARRGGBB, dark #AARRGGBB)
#define VARNEL_KAV_COLOR_TOKENS(X)                                                                                     \
    X(bgBase, 0xFFFFFFFF, 0xFF0A0A0A)                                                                                  \
    X(bgSubtle, 0xFFFAFDFB, 0xFF101010)                                                                                \
    X(bgMuted, 0xFFF3FAF5, 0xFF121212)                                                                                 \
    X(bgPanel, 0xFFEAF4EE, 0xFF1A1A1A)                                                                                 \
    X(bgElevated, 0xFFFFFFFF, 0xFF1E1E1E)                                                                              \
    X(bgSheet, 0xFFE4F0EA, 0xFF242424)                                                                                 \
    X(bgStrong, 0xFFCFE6D8, 0xFF2A2A2A)                                                                                \
    X(fgFaint, 0xFF9FBFB0, 0xFF444444)                                                                                 \
    X(fgDim, 0xFF5A8070, 0xFF888888)                                                                                   \
    X(inkSoft, 0xFF003366, 0xFFB0B0B0)                                                                                 \
    X(inkMid, 0xFF002244, 0xFFDCDCDC)                                                                                  \
    X(inkStrong, 0xFF001A33, 0xFFFFFFFF)                                                                               \
    X(accent, 0xFF78B818, 0xFF39FF14)                                                                                  \
    X(accentLight, 0xFF8CC63F, 0xFF5AFF3A)                                                                             \
    X(accentPale, 0xFFC5E896, 0xFF2DE010)                                                                              \
    X(accentDeep, 0xFF589008, 0xFF121212)                                                                              \
    X(onAccent, 0xFFFFFFFF, 0xFF121212)                                                                                \
    X(secondary, 0xFF007878, 0xFF39FF14)                                                                               \
    X(heading, 0xFF005858, 0xFF5AFF3A)                                                                                 \
    X(link, 0xFF0000CC, 0xFF7EC0FF)                                                                                    \
    X(gradTop, 0xFFF4FFD8, 0xFF5AFF3A)                                                                                 \
    X(gradMid, 0xFFA8D848, 0xFF39FF14)                                                                                 \
    X(gradBottom, 0xFF588808, 0xFF28CC0A)                                                                              \
    X(titleTop, 0xFFE0F5A0, 0xFF39FF14)                                                                                \
    X(titleMid, 0xFF88C828, 0xFF28CC0A)                                                                                \
    X(titleBottom, 0xFF488008, 0xFF28CC0A)                                                                             \
    X(railBg, 0xFFE4EEE8, 0xFF101010)                                                                                  \
    X(appBg, 0xFFF3FAF5, 0xFF121212)                                                                                   \
    X(sidebarTop, 0xFFFAFDFB, 0xFF1A1A1A)                                                                              \
    X(sidebarBottom, 0xFFEEF8F2, 0xFF121212)                                                                           \
    X(sidebarEdge, 0xFFB0D4C8, 0x0FFFFFFF)                                                                             \
    X(surface, 0xFFFFFFFF, 0xFF121212)                                                                                 \
    X(paneHeaderBg, 0xFFF8FCFA, 0xFF121212)                                                                            \
    X(floatingBg, 0xFFFFFFFF, 0xFF1A1A1A)                                                                              \
    X(text, 0xFF1A1A1A, 0xFFFFFFFF)                                                                                    \
    X(textSecondary, 0xFF3D6660, 0xFFA0A0A0)                                                                           \
    X(textMuted, 0xFF6A9488, 0xFF707070)                                                                               \
    X(senderName, 0xFF006633, 0xFFFFFFFF)                                                                              \
    X(member1, 0xFF0000CC, 0xFF7EC0FF)                                                                                 \
    X(member2, 0xFF007878, 0xFF39FF14)                                                                                 \
    X(member3, 0xFFB85C00, 0xFFFFAA44)                                                                                 \
    X(border, 0xFFA8D4CC, 0x14FFFFFF)                                                                                  \
    X(borderStrong, 0xFF7FB8A8, 0x24FFFFFF)                                                                            \
    X(hoverTint, 0x1478B818, 0x0DFFFFFF)                                                                               \
    X(pressedBg, 0xFFE2F2EA, 0xFF1E1E1E)                                                                               \
    X(selectedBg, 0xFFC8E6A0, 0xFF1E1E1E)                                                                              \
    X(railActive, 0xFF589008, 0xFF39FF14)                                                                              \
    X(clear, 0x00000000, 0x00000000)                                                                                   \
    X(danger, 0xFFCC0000, 0xFFFF4466)                                                                                  \
    X(success, 0xFF00CC00, 0xFF39FF14)                                                                                 \
    X(successBg, 0xFFE5F3D1, 0xFF162618)                                                                               \
    X(mediaOutBorder, 0xFFA0D0A5, 0x2E39FF14)                                                                          \
    X(cardBg, 0xFFFFFFFF, 0xFF1E1E1E)                                                                                  \
    X(mediaInBorder, 0xFFA8D4CC, 0x12FFFFFF)                                                                           \
    X(bubbleInBg, 0xFFF0FAF6, 0xFF1A1A1A)                                                                              \
    X(inputBg, 0xFFFFFFFF, 0xFF1A1A1A)                                                                                 \
    X(inputBorder, 0xFFA8D4CC, 0x1AFFFFFF)                                                                             \
    X(inputDisabledBg, 0xFFEBEBEB, 0xFF242424)                                                                         \
    X(inputDisabledBorder, 0xFFD0D0D0, 0xFF444444)                                                                     \
    X(inputDisabledText, 0xFF757575, 0xFF888888)                                                                       \
    X(scrollThumb, 0xFFA8C8BC, 0xFF444444)                                                                             \
    X(cardBottom, 0xFFECF6F4, 0xFF1A1A1A)                                                                              \
    X(cardBorder, 0xFFA8D0D0, 0x1AFFFFFF)                                                                              \
    X(cardTop, 0xFFF6FCFA, 0xFF1E1E1E)                                                                                 \
    X(desktopTop, 0xFFD0E4D0, 0xFF121212)                                                                              \
    X(desktopMid, 0xFFB8D4B8, 0xFF121212)                                                                              \
    X(desktopBottom, 0xFFA0C4A0, 0xFF0A0A0A)                                                                           \
    X(windowBorder, 0xFF88C0B0, 0xFF2A2A2A)                                                                            \
    X(glossyBorder, 0xFF589008, 0xFF39FF14)                                                                            \
    X(titleText, 0xFFFFFFFF, 0xFF121212)                                                                               \
    X(promoTop, 0xFFFFFEF8, 0xFF1A1A1A)                                                                                \
    X(promoBottom, 0xFFF2FAEC, 0xFF121212)                                                                             \
    X(buttonTop, 0xFFFAFFF6, 0xFF1E1E1E)                                                                               \
    X(buttonBottom, 0xFFE4F2E8, 0xFF1A1A1A)

// A box shadow as the look describes it: colour, offset, blur radius and spread.
struct KavShadow {
    // The strength of the shadow travels in this colour's alpha, as there is no separate opacity
    // field. A default-built shadow holds an invalid QColor, so set the colour rather than rely on
    // the default.
    QColor color;
    // Zero on both axes by default, which leaves the shadow centred behind its box; in Qt's widget
    // coordinates a positive y moves it down.
    QPointF offset;
    // Zero means a hard edge. drop() has no default for it, so its caller states the blur
    // outright, while the spread may be left out.
    qreal blurRadius = 0;
    // In the usual box-shadow sense, the growth of the shape on each side before blurring: a
    // spread of 2 turns a box 100 wide into a shape 104 wide.
    qreal spread = 0;
    // Compares member by member. QPointF's own equality is approximate while the two qreal members
    // are compared exactly, so a blur that went through arithmetic can differ from the constant it
    // started as.
    friend bool operator==(const KavShadow &, const KavShadow &) = default;

    // The ink of every shadow and shade: black at `opacity` (0..1) of full.
    static QColor ink(qreal opacity);
    // A drop shadow in that ink.
    static KavShadow drop(qreal opacity, QPointF offset, qreal blurRadius, qreal spread = 0);
};

// An aggregate of colours with no field that says which theme it belongs to; a blended record
// belongs to neither. Copying it copies its colours, so a kept copy doesn't follow a later theme
// change. A default-built record holds invalid colours until its fields are filled.
struct KavColors {
// Only the name is used here; the light and dark values are dropped, since one declaration serves
// both palettes. The row for bgBase becomes the field QColor bgBase.
#define VARNEL_KAV_FIELD(name, light, dark) QColor name;
    // Declaration order is table order, so moving a row also moves the field in memory and in
    // brace initialisation by position. Renaming a row renames the field, and code that still uses
    // the old name stops compiling.
    VARNEL_KAV_COLOR_TOKENS(VARNEL_KAV_FIELD)
#undef VARNEL_KAV_FIELD
    std::array<QColor, 4> memberColors;

    // Written by hand, so it has to change together with the table: 74 rows, from bgBase at index
    // 0 to buttonBottom at index 73. The four memberColors are a field outside the table and
    // aren't counted, whereas member1 to member3 are ordinary rows and are.
    static constexpr int kTokenCount = 74;

    // Handed out by const reference, so asking copies none of the 78 colours; a caller who wants
    // to alter a value copies the record first.
    static const KavColors &light();
    // Some tokens that are opaque in the light palette are translucent here: sidebarEdge goes from
    // alpha 0xFF to 0x0F, about 6 per cent, so its look depends on the surface painted under it.
    static const KavColors &dark();

    // Field by field, channel by channel: t = 0 gives `a`, t = 1 gives `b`. t is not clamped, so
    // an overshooting curve overshoots the colours too (each channel stays within 0..255).
    static KavColors lerp(const KavColors &a, const KavColors &b, qreal t);
    // Source-over blending of a translucent colour onto an opaque base; the result is opaque.
    static QColor composite(const QColor &over, const QColor &base);
    // `c` with its alpha replaced by `opacity` (0..1) of full.
    static QColor withOpacity(const QColor &c, qreal opacity);

    // Tokens by position in the table, for the gallery and for sweeping checks.
    static const char *tokenName(int index);
    // Valid indexes run from 0 to kTokenCount - 1, and tokenName() takes the same index, so one
    // loop can pair each name with its value. The colour comes back as a reference: when the
    // palette is a temporary, such as the result of lerp(), copy the colour before the temporary
    // goes.
    const QColor &token(int index) const;

    // The shared gradients, laid over `rect` (vertical ones from top centre to bottom centre).
    QLinearGradient gradient(const QRectF &rect) const;
    // The rectangle has to be the one being painted, in the painter's coordinates. The gradient's
    // ends come from it, so a widget that was resized needs a new gradient.
    QLinearGradient gradTitle(const QRectF &rect) const;
    // Asked of a particular record, like the other gradients; use the same record as for the flat
    // colours around it, or the two can come from different moments of a theme change.
    QLinearGradient gradSidebar(const QRectF &rect) const;
    // Diagonal from (-0.8, -1) to (0.8, 1) in unit coordinates centred on the rectangle.
    QLinearGradient desktopBg(const QRectF &rect) const;
    // Static and without arguments, so it needs no palette at hand, and the fields of a blended
    // record have no influence on it.
    static KavShadow windowShadow();
    // Comes in the same KavShadow form as windowShadow(), so offset, blur and spread read the same
    // way in both.
    static KavShadow glossyHighlight();
    // The caller states the theme, since the record can't tell light from dark. During a blend the
    // flag still has just two values, so the caller decides which side a halfway palette counts
    // as.
    QColor nudgeBorder(bool dark) const;
    // Pass the same flag as to nudgeBorder(), on the same record, or the fill and its outline may
    // be picked for different themes.
    QColor nudgeBg(bool dark) const;

    // Covers memberColors as well as the tokens, and a new table row joins in by itself. QColor
    // equality compares the colour specification too, so an HSV colour isn't equal to the RGB
    // colour it looks like.
    friend bool operator==(const KavColors &, const KavColors &) = default;
};

} // namespace varnel::ui
