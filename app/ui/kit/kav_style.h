#pragma once
// The look of the stock Qt widgets that the interface still uses (scroll bars, plain line
// edits, tool tips): a proxy over Fusion that draws them from the palette and metrics of the
// kit, so a stock widget sits next to a custom-painted one without a seam.
//
// - Scroll bars: 6 px thick in every state, a rounded thumb (radius 3) in scrollThumb on a
//   transparent track, no arrow buttons, no margins.
// - Line edits: the input decoration, a radius-8 outline of inputBorder, accent and 1.5 px wide
//   while focused, filled with bgElevated.
// - Push buttons: the default button is the filled one (accent, onAccent label, radius 9), the
//   others are text buttons (textSecondary label, hover tint).
// - No dotted focus rectangles; the focused outline says it.
// - Emoji in item texts (labels, buttons) come from the colour emoji font.
//
// It reads kav() while painting, so it follows the theme without being rebuilt.

#include <QProxyStyle>

class QLineEdit;
class QStyleOptionSlider;

namespace varnel::ui {

// A scroll bar's parts as the kit lays them out: the thumb over the whole length, at least
// kScrollbarMinThumb long, no arrow buttons. Custom scroll bars paint from this too, so what
// they draw is what the style hit-tests.
QRect kavScrollBarPart(const QStyleOptionSlider &bar, QStyle::SubControl sub);
// The thumb: a pill in scrollThumb (radius kScrollbarRadius, or half a thinner bar's thickness)
// over a transparent track. Nothing is drawn when there is nothing to scroll.
void paintKavScrollBar(QPainter &painter, const QStyleOptionSlider &bar);

class KavStyle final : public QProxyStyle {
    Q_OBJECT
public:
    KavStyle();

    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption *option = nullptr, const QWidget *widget = nullptr,
                  QStyleHintReturn *returnData = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sub,
                         const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget = nullptr) const override;
    void polish(QWidget *widget) override;
    // Item texts (labels, buttons) put their emoji in the colour font, as the kit's own painting
    // does: the text font's black-and-white emoji would win the font fallback otherwise.
    void drawItemText(QPainter *painter, const QRect &rect, int flags, const QPalette &pal, bool enabled,
                      const QString &text, QPalette::ColorRole textRole = QPalette::NoRole) const override;

    // Installs the style on the application (once; later calls do nothing).
    static void install();
};

// The edit hides a password behind "•", whatever the platform would pick, and is drawn as the
// kit draws every other edit (its palette's colours kept, unlike a style sheet's).
void kavEchoBullets(QLineEdit *edit);

} // namespace varnel::ui
