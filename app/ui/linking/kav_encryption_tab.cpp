#include "varnel/ui/linking/kav_encryption_tab.h"

#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/linking/kav_link_label.h"
#include "varnel/ui/linking/kav_linking_metrics.h"
#include "varnel/ui/linking/linking_texts.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace varnel::ui {

using M = KavEncryptionTabMetrics;
namespace T = linking_text;

KavOptionsOutlineButton::KavOptionsOutlineButton(const QString &label, QWidget *parent) : QAbstractButton(parent)
{
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFont(KavType::sansStyle({.size = M::kButtonPx, .weight = KavWeight::bold}).font);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    kavRepaintOnThemeChange(this);
}

QSize KavOptionsOutlineButton::sizeHint() const
{
    const QFontMetricsF metrics(font());
    return QSize(int(std::ceil(metrics.horizontalAdvance(text()) + 2 * M::kButtonPadH)),
                 int(std::ceil(metrics.height() + 2 * M::kButtonPadV)));
}

void KavOptionsOutlineButton::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal inset = M::kButtonBorder / 2;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    painter.setPen(QPen(hasFocus() ? c.accent : c.border, M::kButtonBorder));
    painter.setBrush(isDown() ? c.pressedBg : c.bgElevated);
    painter.drawRoundedRect(box, M::kButtonRadius, M::kButtonRadius);
    if (hovered_ && !isDown()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(c.hoverTint);
        painter.drawRoundedRect(box, M::kButtonRadius, M::kButtonRadius);
    }
    painter.setPen(c.text);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

void KavOptionsOutlineButton::enterEvent(QEnterEvent *event)
{
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void KavOptionsOutlineButton::leaveEvent(QEvent *event)
{
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

KavEncryptionTab::KavEncryptionTab(UiLanguage language, QWidget *parent) : QWidget(parent)
{
    kavRepaintOnThemeChange(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(M::kPadding, M::kPadding, M::kPadding, M::kPadding);
    column->setSpacing(0);
    title_ = makeKavLinkLabel({}, M::kTitlePx, 600, &KavColors::text, this);
    column->addWidget(title_);
    column->addSpacing(M::kTitleGap);
    hint_ = makeKavLinkLabel({}, M::kHintPx, 400, &KavColors::textMuted, this);
    hint_->setMaximumWidth(M::kHintMaxWidth);
    column->addWidget(hint_);
    column->addSpacing(M::kHintGap);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(M::kButtonSpacing);
    link_ = new KavOptionsOutlineButton({}, this);
    buttons->addWidget(link_);
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addStretch(1);
    // Runs from a copy: the flow it starts may outlive this tab.
    connect(link_, &QAbstractButton::clicked, this, [this] {
        const std::function<void()> onLinkDevice = onLinkDevice_;
        if (onLinkDevice)
            onLinkDevice();
    });
    setLanguage(language);
}

void KavEncryptionTab::setLanguage(UiLanguage language)
{
    title_->setText(T::kEncryptionTitle.in(language));
    hint_->setText(T::kEncryptionHint.in(language));
    link_->setText(T::kDialogTitle.in(language));
    link_->setAccessibleName(link_->text());
    link_->updateGeometry();
}

void KavEncryptionTab::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), kav().surface);
}

} // namespace varnel::ui
