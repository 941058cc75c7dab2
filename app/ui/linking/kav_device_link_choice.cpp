/*
 * The sheet stacks an instruction over two self-painted buttons and knows nothing of linking
 * itself. A click finishes the route with one of two string constants, and the opening coroutine,
 * which has been waiting on that route, hands the string to its caller. The route must therefore
 * be given to the sheet before a row can have an effect.
 */
#include "varnel/ui/linking/kav_device_link_choice.h"

#include "varnel/ui/controls/kav_controls_paint.h"
#include "varnel/ui/kit/kav_dialog_frame.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/linking/kav_link_label.h"
#include "varnel/ui/linking/kav_linking_metrics.h"
#include "varnel/ui/linking/linking_texts.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace varnel::ui {

using CM = KavLinkChoiceMetrics;
namespace T = linking_text;

// These strings travel as the route's result and callers compare against the constants, so the two
// must stay different and neither may be empty, since empty stands for a dismissed sheet.
const QString KavDeviceLinkChoiceSheet::kShow = QStringLiteral("show");
const QString KavDeviceLinkChoiceSheet::kScan = QStringLiteral("scan");

KavLinkChoiceRow::KavLinkChoiceRow(const QString &icon, const QString &label, QWidget *parent)
    : KavPaintedButton(parent), icon_(icon)
{
    // The text is kept in the button itself; both the size hint and the painting read it back from
    // there.
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFont(KavType::sansStyle({.size = CM::kRowPx}).font);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    kavRepaintOnThemeChange(this);
}

QSize KavLinkChoiceRow::sizeHint() const
{
    const qreal label = QFontMetricsF(font()).horizontalAdvance(text());
    // The conversion to int cuts off the fraction, so 1 is added to keep the label from being
    // elided at its own preferred width. With 60 for the other parts and a label of 80.4, the sum
    // 141.4 becomes 141 and leaves 81 for the label.
    return QSize(int(2 * CM::kRowPadH + CM::kRowIcon + CM::kRowIconGap + label + 1), CM::kRowHeight);
}

void KavLinkChoiceRow::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pressed row is usually under the pointer as well, so the pressed colour is chosen first.
    if (isOver() || isDown())
        painter.fillRect(rect(), isDown() ? c.pressedBg : c.hoverTint);
    if (hasFocus()) {
        painter.setPen(QPen(c.accent, 1));
        // The half-pixel inset centres the one-pixel line on the outermost pixels; on the bare
        // rectangle, half of it would fall outside the row and be clipped.
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
    const QRectF glyph(CM::kRowPadH, (height() - CM::kRowIcon) / 2.0, CM::kRowIcon, CM::kRowIcon);
    paintKavIcon(painter, icon_, glyph, c.textSecondary, CM::kRowIconStroke);
    const qreal x = glyph.right() + CM::kRowIconGap;
    // What remains up to the right padding, which equals the left one; a longer label is elided to
    // this width.
    const qreal room = width() - CM::kRowPadH - x;
    painter.setPen(c.text);
    painter.setFont(font());
    painter.drawText(QRectF(x, 0, room, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                     QFontMetricsF(font()).elidedText(text(), Qt::ElideRight, room));
}

KavDeviceLinkChoiceSheet::KavDeviceLinkChoiceSheet(UiLanguage language, QWidget *parent) : QWidget(parent)
{
    kavRepaintOnThemeChange(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, CM::kBottomPad);
    column->setSpacing(0);
    instruction_ =
        makeKavLinkLabel(T::kChoiceInstruction.in(language), CM::kInstructionPx, 400, &KavColors::textSecondary, this);
    instruction_->setContentsMargins(CM::kInstructionInset, CM::kInstructionInset, CM::kInstructionInset,
                                     CM::kInstructionBelow);
    column->addWidget(instruction_);
    show_ = new KavLinkChoiceRow(QStringLiteral("qr-code"), T::kShowCode.in(language), this);
    scan_ = new KavLinkChoiceRow(QStringLiteral("scan"), T::kScanButton.in(language), this);
    column->addWidget(show_);
    column->addWidget(scan_);
    // The route pointer is null until setRoute() is called and again once the route is destroyed;
    // a click then does nothing.
    connect(show_, &QAbstractButton::clicked, this, [this] {
        if (route_)
            route_->finish(kShow);
    });
    connect(scan_, &QAbstractButton::clicked, this, [this] {
        if (route_)
            route_->finish(kScan);
    });
}

void KavDeviceLinkChoiceSheet::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintKavBottomSheet(painter, QRectF(rect()).toRect(), CM::kSheetRadius);
}

QCoro::Task<QString> chooseKavDeviceLinkSide(KavOverlay *overlay, UiLanguage language)
{
    if (!overlay)
        co_return QString();
    auto *sheet = new KavDeviceLinkChoiceSheet(language);
    auto *route = new KavRoute(KavRouteKind::Sheet, sheet);
    // This comes before the push, so the rows already work when the sheet appears.
    sheet->setRoute(route);
    QCoro::Task<QVariant> closing = overlay->pushForResult(route);
    const QVariant result = co_await std::move(closing);
    // An invalid QVariant converts to an empty string, so a close without a choice needs no case
    // of its own.
    co_return result.toString();
}

} // namespace varnel::ui
