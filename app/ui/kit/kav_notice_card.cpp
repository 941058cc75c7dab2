/*
 * Shows a notice as a QLabel with a card painted behind its text: the constructor fixes font and
 * padding, and paintEvent draws the card before the label draws the text.
 */
#include "varnel/ui/kit/kav_notice_card.h"
#include "varnel/ui/kit/kav_painting.h"

#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"

#include <QPainter>

namespace varnel::ui {

KavNoticeCard::KavNoticeCard(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    setFont(KavType::sansStyle({.size = KavNoticeMetrics::kTextSize}).font);
    setContentsMargins(KavNoticeMetrics::kPadH, KavNoticeMetrics::kPadV, KavNoticeMetrics::kPadH,
                       KavNoticeMetrics::kPadV);
    kavRepaintOnThemeChange(this);
}

void KavNoticeCard::paintEvent(QPaintEvent *event)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintKavCard(p, QRectF(rect()), KavNoticeMetrics::kRadius);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, c.text);
    setPalette(pal);
    // Ended before QLabel paints, because only one painter may be active on a widget at a time.
    p.end();
    QLabel::paintEvent(event);
}

} // namespace varnel::ui
