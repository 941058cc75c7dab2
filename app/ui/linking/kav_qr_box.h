#pragma once
// The QR code as a view: a white rounded box with the code of a link offer, or, while there is
// no offer yet, a spinner of the same size in its place, so nothing around it moves when the
// code arrives. The code is rendered once per payload and screen ratio, not per paint.

#include <QImage>
#include <QWidget>

#include <optional>

namespace varnel::ui {

class KavQrBox final : public QWidget {
    Q_OBJECT
public:
    explicit KavQrBox(QWidget *parent = nullptr);

    // None (or empty) shows the spinner.
    void setPayload(const std::optional<QString> &payload);
    std::optional<QString> payload() const { return payload_; }
    bool showsCode() const { return payload_.has_value(); }

    // The whole box drawn smaller (a screen too small for its card); 1 is full size.
    void setScale(qreal scale);
    qreal scale() const { return scale_; }

    // Where the code itself sits, inside the padding.
    QRect codeRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void paintSpinner(QPainter &painter, const QRectF &box) const;

    std::optional<QString> payload_;
    QImage code_;
    qreal codeRatio_ = 0;
    qreal scale_ = 1;
};

} // namespace varnel::ui
