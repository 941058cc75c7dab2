/*
 * Draws one call record as a centred pill and works out its texts. setMessage turns the message
 * into an outcome, a duration text and a time text, then asks for a new layout and a repaint;
 * measuring and painting read just those stored texts. pillWidth adds up the same parts, gaps and
 * fonts that paintEvent steps through, so a part added to one must be added to the other, or the
 * text no longer fits the pill.
 */
#include "varnel/ui/row/kav_call_chip_row.h"

#include "varnel/ui/kit/kav_icons.h"
#include "varnel/ui/kit/kav_painting.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/row/kav_row_head.h"
#include "varnel/ui/row/kav_row_metrics.h"
#include "varnel/ui/row/row_texts.h"

#include <QFontMetricsF>
#include <QPainter>

namespace varnel::ui {

namespace {

using namespace row_text;

using CM = KavCallChipMetrics;

// The deep accent is the dark theme's background colour, which would hide the glyph on the dark
// pill; the dark theme draws it in the plain accent.
QColor callIconColor(const KavColors &c)
{
    return kavIsDark() ? c.accent : c.accentDeep;
}

struct OutcomeRow {
    const char *outcome;
    const char *icon;
    UiText label;
    bool negative;
};

// Tested in this order; "canceled" is the caller's own choice, so it is not drawn as a loss.
const OutcomeRow kOutcomes[] = {
    {"missed", "phone-missed", row_text::kMissed, true},   {"declined", "phone-off", row_text::kDeclined, true},
    {"canceled", "phone-off", row_text::kCanceled, false}, {"noAnswer", "phone-missed", row_text::kNoAnswer, true},
    {"busy", "phone-off", row_text::kBusy, true},
};

KavTextStyle labelStyle()
{
    return KavType::sansStyle({.size = CM::kTextSize, .weight = CM::kLabelWeight});
}

// Tabular digits share one width, so two times with the same number of digits measure alike.
KavTextStyle figureStyle()
{
    return KavType::sansStyle({.size = CM::kTextSize, .tabular = true});
}

} // namespace

// Looks the outcome up by exact, case-sensitive match. An absent outcome becomes "completed",
// which has no row in the table, so it falls through to the direction just as an unknown text
// does. Only "outgoing" gives the outgoing chip; an absent or unknown direction shows as incoming.
CallChipOutcome callChipOutcome(UiLanguage language, const std::optional<QString> &outcome,
                                const std::optional<QString> &direction)
{
    const QString value = outcome.value_or(QStringLiteral("completed"));
    for (const OutcomeRow &row : kOutcomes) {
        if (value == QLatin1String(row.outcome))
            return {QString::fromLatin1(row.icon), row.label.in(language), row.negative};
    }
    if (direction == QStringLiteral("outgoing"))
        return {QStringLiteral("phone-outgoing"), kOutgoing.in(language), false};
    return {QStringLiteral("phone-incoming"), kIncoming.in(language), false};
}

// 65 gives 65 / 60 = 1 and 65 % 60 = 5, padded to two digits: "1:05". 3725 gives "62:05", and -3
// gives "0:00".
QString callChipDuration(qint64 seconds)
{
    const qint64 s = qMax<qint64>(0, seconds);
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

KavCallChipRow::KavCallChipRow(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    kavRepaintOnThemeChange(this);
}

void KavCallChipRow::setMessage(const ChatMessage &message, UiLanguage language)
{
    outcome_ = callChipOutcome(language, message.callOutcome, message.callDirection);
    const qint64 duration = message.callDurationSeconds.value_or(0);
    // An absent, zero or negative duration leaves the text empty, and pillWidth and paintEvent
    // then drop both the part and its gap.
    duration_ = duration > 0 ? callChipDuration(duration) : QString();
    time_ = formatMessageTime(message.timestamp);
    updateGeometry();
    update();
}

qreal KavCallChipRow::pillWidth() const
{
    qreal width =
        2 * CM::kPadH + CM::kIcon + CM::kIconGap + QFontMetricsF(labelStyle().font).horizontalAdvance(outcome_.label);
    const QFontMetricsF figures(figureStyle().font);
    if (!duration_.isEmpty())
        width += CM::kPartGap + figures.horizontalAdvance(duration_);
    width += CM::kPartGap + figures.horizontalAdvance(time_);
    // Rounded up so that the int conversion in pillRect cannot cut a fraction off the width.
    return std::ceil(width);
}

QSize KavCallChipRow::sizeHint() const
{
    return {int(pillWidth() + 2 * CM::kOuterH), minimumSizeHint().height()};
}

QSize KavCallChipRow::minimumSizeHint() const
{
    const qreal pill = 2 * CM::kPadV + qMax<qreal>(CM::kIcon, labelStyle().lineHeightPx());
    return {int(pillWidth() + 2 * CM::kOuterH), int(std::ceil(pill + 2 * CM::kOuterV))};
}

QRect KavCallChipRow::pillRect() const
{
    const int width = int(pillWidth());
    const int height = int(std::ceil(2 * CM::kPadV + qMax<qreal>(CM::kIcon, labelStyle().lineHeightPx())));
    return QRect((this->width() - width) / 2, int(CM::kOuterV), width, height);
}

void KavCallChipRow::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF outer(pillRect());
    // The radius is half the height left inside the border, which makes the pill's ends round.
    paintKavCard(p, outer, (outer.height() - CM::kBorder) / 2, {.borderWidth = CM::kBorder});
    const QRectF pill = outer.adjusted(CM::kBorder / 2, CM::kBorder / 2, -CM::kBorder / 2, -CM::kBorder / 2);

    qreal x = pill.left() + CM::kPadH;
    const QRectF icon(x, pill.center().y() - CM::kIcon / 2.0, CM::kIcon, CM::kIcon);
    KavIcons::instance().paint(p, icon, outcome_.icon, outcome_.negative ? c.danger : callIconColor(c));
    x = icon.right() + CM::kIconGap;
    // Draws one part at x and moves x past it by the measured advance. The extra pixel in the box
    // leaves room for rounding; it is not added to x, because pillWidth does not count it.
    const auto text = [&](const KavTextStyle &style, const QColor &color, const QString &value) {
        p.setFont(style.font);
        p.setPen(color);
        const qreal width = QFontMetricsF(style.font).horizontalAdvance(value);
        p.drawText(QRectF(x, pill.top(), width + 1, pill.height()), Qt::AlignLeft | Qt::AlignVCenter, value);
        x += width;
    };
    text(labelStyle(), c.text, outcome_.label);
    if (!duration_.isEmpty()) {
        x += CM::kPartGap;
        text(figureStyle(), c.textSecondary, duration_);
    }
    x += CM::kPartGap;
    text(figureStyle(), c.textMuted, time_);
}

} // namespace varnel::ui
