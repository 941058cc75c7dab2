/*
 * Lays out and paints the frame of a gallery page, and paints a mock window to stand behind
 * dialogs. A page gets its content either from widgets in the lazily made body() layout or from a
 * subclass that overrides contentHeight() and paintContent(). sizeHint() takes the width from the
 * context and asks heightForWidth(), which adds the padding and title band to contentHeight();
 * paintEvent() takes the same amounts off again to get the content area.
 */
#include "varnel/ui/kit/kav_gallery_page.h"

#include "varnel/ui/kit/kav_theme.h"

#include <QPainter>
#include <QVBoxLayout>

namespace varnel::ui {

KavGalleryPage::KavGalleryPage(const KavGalleryContext &ctx, const QString &title, QWidget *parent)
    : QWidget(parent), context_(ctx), title_(title)
{
    kavRepaintOnThemeChange(this);
}

QVBoxLayout *KavGalleryPage::body()
{
    // body_ stays null on a painted page, and contentHeight() uses that to tell the two kinds
    // apart. The top margin of 24 + 40 = 64 keeps widgets below the painted title.
    if (!body_) {
        body_ = new QVBoxLayout(this);
        body_->setContentsMargins(kPadding, kPadding + kTitleHeight, kPadding, kPadding);
        body_->setSpacing(kPadding / 2);
    }
    return body_;
}

int KavGalleryPage::contentHeight(int width) const
{
    if (!body_)
        return 0;
    // The layout's height already includes its margins, so it is asked at the full page width and
    // the 2 × 24 + 40 = 88 that heightForWidth() adds is taken off. A layout 300 high gives 212
    // here and 300 again for the page.
    const int inner =
        body_->hasHeightForWidth() ? body_->heightForWidth(width + 2 * kPadding) : body_->sizeHint().height();
    return inner - 2 * kPadding - kTitleHeight;
}

int KavGalleryPage::heightForWidth(int width) const
{
    return 2 * kPadding + kTitleHeight + contentHeight(width - 2 * kPadding);
}

QSize KavGalleryPage::sizeHint() const
{
    const int width = context_.width > 0 ? context_.width : 960;
    return {width, heightForWidth(width)};
}

int KavGalleryPage::paintSection(QPainter &p, const QRect &area, int y, const QString &title) const
{
    const KavColors &c = kav();
    const KavTextStyle style = KavType::sansStyle({.size = 11, .weight = KavWeight::bold, .letterSpacing = 0.6});
    p.setFont(style.font);
    p.setPen(c.heading);
    const QRect line(area.left(), y + 8, area.width(), int(style.lineHeightPx()) + 2);
    p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, title.toUpper());
    const int textRight = area.left() + p.fontMetrics().horizontalAdvance(title.toUpper()) + 10;
    p.setPen(QPen(c.border, 1));
    // The half pixel puts the 1 px pen on the middle of a pixel row, so antialiasing does not
    // smear the rule over two rows.
    p.drawLine(QPointF(textRight, line.center().y() + 0.5), QPointF(area.right(), line.center().y() + 0.5));
    return y + kSectionHeight;
}

void KavGalleryPage::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), c.appBg);
    const KavTextStyle title = KavType::sansStyle({.size = 18, .weight = KavWeight::bold});
    p.setFont(title.font);
    p.setPen(c.text);
    p.drawText(QRect(kPadding, kPadding - 4, width() - 2 * kPadding, kTitleHeight - 8), Qt::AlignLeft | Qt::AlignTop,
               title_);
    paintContent(
        p, QRect(kPadding, kPadding + kTitleHeight, width() - 2 * kPadding, height() - 2 * kPadding - kTitleHeight));
}

KavGalleryBackdrop::KavGalleryBackdrop(int width, int sideWidth) : sideWidth_(sideWidth)
{
    setFixedSize(width, kHeight);
    kavRepaintOnThemeChange(this);
}

void KavGalleryBackdrop::paintEvent(QPaintEvent *)
{
    constexpr int kRow = 58;
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), c.appBg);
    // The side list takes at most a third of the width: 320 asked at a width of 600 gives 200.
    const int side = std::min(sideWidth_, width() / 3);
    p.fillRect(QRect(0, 0, side, height()), c.bgMuted);
    p.setPen(Qt::NoPen);
    p.setBrush(c.bgSheet);
    for (int y = 16; y + kRow < height(); y += kRow) {
        p.drawEllipse(QRectF(14, y, 34, 34));
        // Bars start at 58, right of the 34 px circle, and end 26 before the edge of the list:
        // with a side of 200 they are 116 wide.
        p.drawRoundedRect(QRectF(58, y + 5, side - 84, 8), 4, 4);
        p.drawRoundedRect(QRectF(58, y + 21, (side - 84) * 0.6, 6), 3, 3);
    }
    // Even bubbles stand at the left and odd ones at the right, 56 apart. With a width of 600 and
    // a side of 200, the first is 200 wide at x = 224 and the second 140 wide at x = 436.
    for (int i = 0, y = 28; y + 40 < height(); ++i, y += 56) {
        const qreal w = (width() - side) * (i % 2 ? 0.35 : 0.5);
        const qreal x = i % 2 ? width() - 24 - w : side + 24;
        p.setBrush(i % 2 ? c.selectedBg : c.bubbleInBg);
        p.drawRoundedRect(QRectF(x, y, w, 38), 14, 14);
    }
}

} // namespace varnel::ui
