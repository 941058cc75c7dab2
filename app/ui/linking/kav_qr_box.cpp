/*
 * Paints one of two things in the same square: a turning ring while there is no payload, or a
 * rounded paper box with the QR image on it. setPayload() and setScale() only store the new value
 * and drop the cached image, and paintEvent() renders it again when it next needs one. codeRect()
 * is the one source of the geometry, so the size hint, the spinner's place and the code's place
 * agree at any scale.
 */
#include "varnel/ui/linking/kav_qr_box.h"

#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/linking/kav_frame_ticker.h"
#include "varnel/ui/linking/kav_linking_metrics.h"
#include "varnel/ui/linking/kav_qr.h"

#include <QPainter>

#include <cmath>

namespace varnel::ui {

using QM = KavQrMetrics;

KavQrBox::KavQrBox(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    new KavFrameTicker(this);
    kavRepaintOnThemeChange(this);
}

void KavQrBox::setPayload(const std::optional<QString> &payload)
{
    // An empty text becomes none here, so the rest of the class only has to test for presence.
    const std::optional<QString> next = payload && !payload->isEmpty() ? payload : std::nullopt;
    if (next == payload_)
        return;
    payload_ = next;
    code_ = {};
    update();
}

void KavQrBox::setScale(qreal scale)
{
    if (qFuzzyCompare(scale, scale_))
        return;
    scale_ = scale;
    code_ = {};
    updateGeometry();
    update();
}

QRect KavQrBox::codeRect() const
{
    const int padding = int(std::lround(QM::kBoxPadding * scale_));
    const int code = int(std::lround(QM::kCodeSize * scale_));
    return QRect(padding, padding, code, code);
}

QSize KavQrBox::sizeHint() const
{
    const QRect code = codeRect();
    // The code's left edge equals the rounded padding, so the side is built from the same whole
    // pixels that are painted.
    const int side = code.width() + 2 * code.left();
    return QSize(side, side);
}

void KavQrBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!payload_) {
        paintSpinner(painter, QRectF(codeRect()));
        return;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(QM::kPaper));
    painter.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(sizeHint())), QM::kBoxRadius * scale_,
                            QM::kBoxRadius * scale_);
    const qreal ratio = devicePixelRatioF();
    // codeRatio_ starts at 0, so the first paint renders. A code 200 wide at ratio 1.5 becomes a
    // 300-pixel image that still covers 200 logical units.
    if (code_.isNull() || codeRatio_ != ratio) {
        // Rendered at the screen's own pixels, so the modules keep hard edges on HiDPI too.
        code_ = renderQr(*payload_, int(std::lround(codeRect().width() * ratio)), QColor::fromRgba(QM::kPaper));
        code_.setDevicePixelRatio(ratio);
        codeRatio_ = ratio;
    }
    if (!code_.isNull())
        painter.drawImage(codeRect().topLeft(), code_);
}

void KavQrBox::paintSpinner(QPainter &painter, const QRectF &box) const
{
    const KavColors &c = kav();
    const qreal side = QM::kSpinnerSize;
    const QRectF ring(box.center() - QPointF(side, side) / 2, QSizeF(side, side));
    // A pen straddles its path, so half the stroke is taken off each side to keep the ring within
    // its square.
    const qreal inset = QM::kSpinnerStroke / 2;
    const QRectF arc = ring.adjusted(inset, inset, -inset, -inset);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(c.border, QM::kSpinnerStroke));
    painter.drawEllipse(arc);
    QPen pen(c.accent, QM::kSpinnerStroke);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Qt counts angles counter-clockwise from three o'clock in sixteenths of a degree. Starting at
    // 90 and subtracting turns the arc clockwise from the top: a phase of 0.25 gives 0, three
    // o'clock.
    const int start = int(90 - 360 * KavFrameTicker::phase(QM::kSpinnerTurnMs));
    painter.drawArc(arc, start * 16, -QM::kSpinnerArcDegrees * 16);
}

} // namespace varnel::ui
