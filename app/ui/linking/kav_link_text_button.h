#pragma once
// The flat text buttons of the link views: an optional line icon and a label in the accent's
// heading colour, a soft tint under the pointer and a focus ring. Plain text only.

#include "varnel/ui/controls/kav_painted_button.h"

namespace varnel::ui {

class KavLinkTextButton final : public KavPaintedButton {
    Q_OBJECT
public:
    // `icon` names a glyph of the kit's set; empty for none.
    KavLinkTextButton(const QString &label, const QString &icon = {}, QWidget *parent = nullptr);
    QString icon() const { return icon_; }
    // Drawn smaller as a whole (a screen too small for its card); 1 is full size.
    void setScale(qreal scale);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString icon_;
    qreal scale_ = 1;
    // Its own, not the widget's font: a style's polish must not change what sizeHint measured.
    QFont labelFont_;
};

} // namespace varnel::ui
