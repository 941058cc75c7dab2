/*
 * Replaces Fusion's geometry and painting for scroll bars, line edits, push buttons and emoji
 * texts, and passes other requests on to the proxied base. Scroll bars have one source of
 * geometry: the painting function and the style's subControlRect both take their rectangles from
 * it, so a change there moves the picture and the clickable area together. A push button is drawn
 * in two steps, panel and label, which pick their colours separately from the same DefaultButton
 * flag. A small second style wraps this one for line edits that need a fixed password character.
 */
#include "varnel/ui/kit/kav_style.h"

#include "varnel/ui/kit/kav_emoji_text.h"
#include "varnel/ui/kit/kav_layout.h"
#include "varnel/ui/kit/kav_theme.h"

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>

namespace varnel::ui {

// The thumb takes the share of the bar that one page takes of the whole content, range + pageStep.
// A 300 px bar with values 0 to 700 and a page of 300 gets a thumb of 300 * 300 / 1000 = 90 px, if
// the minimum is no larger; at value 350 it starts halfway along the 210 px left, at 105. With an
// empty range the thumb fills the bar.
QRect kavScrollBarPart(const QStyleOptionSlider &bar, QStyle::SubControl sub)
{
    const QRect r = bar.rect;
    const bool horizontal = bar.orientation == Qt::Horizontal;
    const int length = horizontal ? r.width() : r.height();
    // 64 bits, because the distance between two ints can exceed an int, as can length * pageStep
    // below.
    const qint64 range = qint64(bar.maximum) - bar.minimum;
    int thumb = length;
    if (range > 0) {
        thumb = int(qint64(length) * bar.pageStep / (range + bar.pageStep));
        // The lower bound is cut to the bar's length: on a bar shorter than the minimum thumb,
        // qBound would otherwise get a minimum above its maximum.
        thumb = qBound(qMin(KavThemeMetrics::kScrollbarMinThumb, length), thumb, length);
    }
    // The thumb travels length - thumb pixels, not length, so at the maximum its far end meets the
    // end of the bar.
    const int pos =
        QStyle::sliderPositionFromValue(bar.minimum, bar.maximum, bar.sliderPosition, length - thumb, bar.upsideDown);
    // Offsets run along the bar, and visualRect mirrors the part in right-to-left layouts. A
    // vertical part is as wide as the bar, so mirroring leaves it in place.
    const auto span = [&](int from, int size) {
        const QRect part =
            horizontal ? QRect(r.x() + from, r.y(), size, r.height()) : QRect(r.x(), r.y() + from, r.width(), size);
        return QStyle::visualRect(bar.direction, r, part);
    };
    // Sub-page, thumb and add-page join without gap or overlap: in the example above 0 to 105, 105
    // to 195 and 195 to 300.
    switch (sub) {
    case QStyle::SC_ScrollBarSlider:
        return span(pos, thumb);
    case QStyle::SC_ScrollBarSubPage:
        return span(0, pos);
    case QStyle::SC_ScrollBarAddPage:
        return span(pos + thumb, length - pos - thumb);
    case QStyle::SC_ScrollBarGroove:
        return r;
    default:
        // No arrow buttons.
        return {};
    }
}

void paintKavScrollBar(QPainter &painter, const QStyleOptionSlider &bar)
{
    // The track stays transparent; only the thumb is drawn.
    const QRect thumb = kavScrollBarPart(bar, QStyle::SC_ScrollBarSlider);
    // With an empty range the thumb is as long as the bar and not empty, so the range needs its
    // own test.
    if (thumb.isEmpty() || bar.maximum <= bar.minimum)
        return;
    // Half the thinner side caps the radius, so the ends stay round: a thumb 4 px thick gets at
    // most 2.
    const qreal radius =
        std::min<qreal>(KavThemeMetrics::kScrollbarRadius, std::min(thumb.width(), thumb.height()) / 2.0);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kav().scrollThumb);
    painter.drawRoundedRect(QRectF(thumb), radius, radius);
    painter.restore();
}

// QProxyStyle takes ownership of the base style, so the Fusion instance goes when this style does.
KavStyle::KavStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}

namespace {

// Wraps a KavStyle of its own. A proxy owns its base, so wrapping the application's style would
// hand that shared object to one that dies with a single line edit.
class BulletEchoStyle final : public QProxyStyle {
public:
    BulletEchoStyle() : QProxyStyle(new KavStyle) {}
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return 0x2022;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

void kavEchoBullets(QLineEdit *edit)
{
    // The dynamic property marks an edit already treated, so a repeated call does not build a
    // second style.
    constexpr char kBullets[] = "varnelBulletEcho";
    if (edit->property(kBullets).toBool())
        return;
    edit->setProperty(kBullets, true);
    auto *style = new BulletEchoStyle;
    // QWidget::setStyle does not take ownership; the parent link deletes the style with the edit.
    style->setParent(edit);
    edit->setStyle(style);
}

void KavStyle::install()
{
    // Replacing the style makes Qt restyle the widgets, so a second call stops here.
    if (qobject_cast<KavStyle *>(QApplication::style()))
        return;
    QApplication::setStyle(new KavStyle);
}

void KavStyle::drawItemText(QPainter *painter, const QRect &rect, int flags, const QPalette &pal, bool enabled,
                            const QString &text, QPalette::ColorRole textRole) const
{
    // A mnemonic's "&" is the base's to read; texts with one carry no emoji here.
    if (text.isEmpty() || (flags & Qt::TextShowMnemonic && text.contains(QLatin1Char('&'))) ||
        kavEmojiRuns(text).isEmpty()) {
        // Plain text stays with the base, which also handles mnemonics; the colour-font path below
        // is for text with emoji runs.
        QProxyStyle::drawItemText(painter, rect, flags, pal, enabled, text, textRole);
        return;
    }
    painter->save();
    // With NoRole the painter keeps the pen the caller set.
    if (textRole != QPalette::NoRole)
        painter->setPen(pal.color(enabled ? QPalette::Active : QPalette::Disabled, textRole));
    kavDrawTextBlock(*painter, rect, flags, text);
    painter->restore();
}

int KavStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    switch (metric) {
    case PM_ScrollBarExtent:
        return int(KavThemeMetrics::kScrollbarThickness);
    // The same constant bounds the thumb in kavScrollBarPart; the two must stay equal.
    case PM_ScrollBarSliderMin:
        return KavThemeMetrics::kScrollbarMinThumb;
    case PM_ScrollView_ScrollBarSpacing:
    case PM_ScrollView_ScrollBarOverlap:
        return 0;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

int KavStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                        QStyleHintReturn *returnData) const
{
    switch (hint) {
    case SH_ScrollBar_ContextMenu:
        return 0;
    case SH_ScrollBar_LeftClickAbsolutePosition:
        // A left click on the track moves the thumb to the pointer instead of paging towards it.
        return 1;
    default:
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
}

QRect KavStyle::subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sub,
                               const QWidget *widget) const
{
    if (control == CC_ScrollBar) {
        // Qt's hit testing asks the proxy for these rectangles. The arrow buttons come back empty,
        // so no click can land on them.
        if (const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option))
            return kavScrollBarPart(*bar, sub);
    }
    return QProxyStyle::subControlRect(control, option, sub, widget);
}

void KavStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                                  const QWidget *widget) const
{
    if (control == CC_ScrollBar) {
        if (const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option))
            paintKavScrollBar(*painter, *bar);
        // Returns even when the option is of another type, so Fusion's own scroll bar is not
        // painted here.
        return;
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

void KavStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                             const QWidget *widget) const
{
    switch (element) {
    case PE_FrameFocusRect:
    case PE_FrameLineEdit:
        // The panel below draws the outline with the fill, in one pass.
        return;
    case PE_PanelLineEdit: {
        // A frameless line edit (lineWidth 0) is part of a bigger control that draws its own box.
        const auto *frame = qstyleoption_cast<const QStyleOptionFrame *>(option);
        if (frame && frame->lineWidth <= 0)
            return;
        const KavColors &c = kav();
        const bool enabled = option->state & State_Enabled;
        // A disabled edit never shows focus, whatever its state flags say.
        const bool focused = enabled && (option->state & State_HasFocus);
        const qreal width = focused ? KavThemeMetrics::kInputFocusBorderWidth : KavThemeMetrics::kInputBorderWidth;
        const QColor border = !enabled ? c.inputDisabledBorder : focused ? c.accent : c.inputBorder;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(border, width));
        painter->setBrush(enabled ? c.bgElevated : c.inputDisabledBg);
        // A pen is centred on its path, so half its width would fall outside the rectangle and be
        // clipped; a 1.5 px outline is moved in by 0.75.
        const qreal inset = width / 2;
        const qreal radius = KavThemeMetrics::kInputRadius;
        painter->drawRoundedRect(QRectF(option->rect).adjusted(inset, inset, -inset, -inset), radius, radius);
        painter->restore();
        return;
    }
    case PE_PanelButtonCommand: {
        const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
        const bool filled = button && (button->features & QStyleOptionButton::DefaultButton);
        const bool enabled = option->state & State_Enabled;
        // A pressed button counts as hovered too, so the tint stays while it is held down.
        const bool hovered = enabled && (option->state & (State_MouseOver | State_Sunken));
        const KavColors &c = kav();
        // Idle buttons are accent or transparent, hovered ones accentLight or hoverTint, the
        // filled button being the first of each pair.
        QColor fill = filled ? c.accent : hovered ? c.hoverTint : QColor(Qt::transparent);
        if (filled && hovered)
            fill = c.accentLight;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        if (!enabled)
            painter->setOpacity(0.4);
        const qreal radius = KavThemeMetrics::kFilledButtonRadius;
        painter->drawRoundedRect(QRectF(option->rect), radius, radius);
        painter->restore();
        return;
    }
    default:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
}

void KavStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                           const QWidget *widget) const
{
    if (element == CE_PushButtonLabel) {
        if (const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option)) {
            // The option is const, so the label colour goes into a copy; the base then lays out
            // and draws the label with that palette.
            QStyleOptionButton label = *button;
            const bool filled = button->features & QStyleOptionButton::DefaultButton;
            const KavColors &c = kav();
            const QColor text = filled ? c.onAccent : c.textSecondary;
            label.palette.setColor(QPalette::ButtonText, text);
            label.palette.setColor(QPalette::Disabled, QPalette::ButtonText, text);
            QProxyStyle::drawControl(element, &label, painter, widget);
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

// The content's height is ignored: a taller icon or font does not make a push button taller. The
// width gets the padding once for each side.
QSize KavStyle::sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                                 const QWidget *widget) const
{
    if (type == CT_PushButton)
        return {size.width() + 2 * KavThemeMetrics::kButtonPaddingH, KavThemeMetrics::kButtonHeight};
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}

void KavStyle::polish(QWidget *widget)
{
    QProxyStyle::polish(widget);
    // The weight is taken from isDefault() at the moment of polishing, while the colours are
    // chosen again at each paint.
    if (auto *button = qobject_cast<QPushButton *>(widget)) {
        // Label 13 px; weight 600 on the filled button.
        QFont font =
            KavType::sansStyle({.size = 13, .weight = button->isDefault() ? KavWeight::semibold : KavWeight::regular})
                .font;
        button->setFont(font);
        // WA_Hover makes Qt repaint the button when the pointer enters or leaves, which the hover
        // fill relies on.
        button->setAttribute(Qt::WA_Hover);
    }
}

} // namespace varnel::ui
