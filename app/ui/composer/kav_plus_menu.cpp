#include "varnel/ui/composer/kav_plus_menu.h"

#include "varnel/ui/composer/composer_metrics.h"
#include "varnel/ui/composer/composer_texts.h"
#include "varnel/ui/kit/kav_icons.h"
#include "varnel/ui/kit/kav_painting.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"

#include <QPainter>
#include <QVBoxLayout>

namespace varnel::ui {

using P = KavPlusMenuMetrics;
namespace T = composer_text;

KavPlusMenuRow::KavPlusMenuRow(QString glyph, const QString &label, QWidget *parent)
    : QAbstractButton(parent), glyph_(std::move(glyph))
{
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setFont(KavType::sansStyle({.size = P::kLabelSize}).font);
    kavRepaintOnThemeChange(this);
}

QSize KavPlusMenuRow::sizeHint() const
{
    const int line = QFontMetrics(font()).height();
    return {P::kWidth - 2 * P::kPad, qMax(line, P::kGlyph) + 2 * P::kRowPadV};
}

void KavPlusMenuRow::enterEvent(QEnterEvent *)
{
    hovered_ = true;
    update();
}

void KavPlusMenuRow::leaveEvent(QEvent *)
{
    hovered_ = false;
    update();
}

void KavPlusMenuRow::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (hovered_) {
        p.setPen(Qt::NoPen);
        p.setBrush(c.hoverTint);
        p.drawRoundedRect(rect(), P::kRowRadius, P::kRowRadius);
    }
    const QRectF glyph(P::kRowPadH, (height() - P::kGlyph) / 2.0, P::kGlyph, P::kGlyph);
    KavIcons::instance().paint(p, glyph, glyph_, c.text);
    p.setPen(c.text);
    p.setFont(font());
    const QRect label = rect().adjusted(P::kRowPadH + P::kGlyph + P::kGlyphGap, 0, -P::kRowPadH, 0);
    p.drawText(label, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(font()).elidedText(text(), Qt::ElideRight, label.width()));
}

KavPlusMenu::KavPlusMenu(UiLanguage language, QWidget *parent) : QWidget(parent)
{
    setFixedWidth(P::kWidth + 2 * P::kShadow);
    kavRepaintOnThemeChange(this);
    auto *column = new QVBoxLayout(this);
    const int m = P::kPad + P::kShadow;
    column->setContentsMargins(m, m, m, m);
    column->setSpacing(0);
    const std::pair<const char *, UiText> rows[] = {
        {"mic", T::kVoiceMessage}, {"image", T::kImage}, {"paperclip", T::kFile}};
    for (int i = 0; i < 3; ++i) {
        auto *row = new KavPlusMenuRow(QString::fromLatin1(rows[i].first), rows[i].second.in(language), this);
        column->addWidget(row);
        rows_.append(row);
        connect(row, &QAbstractButton::clicked, this, [this, i] { emit chosen(Item(i)); });
    }
}

KavPlusMenuRow *KavPlusMenu::row(Item item) const
{
    return rows_.value(int(item));
}

QStringList KavPlusMenu::labels() const
{
    QStringList out;
    for (const KavPlusMenuRow *row : rows_)
        out.append(row->text());
    return out;
}

QSize KavPlusMenu::sizeHint() const
{
    return {P::kWidth + 2 * P::kShadow, layout()->sizeHint().height()};
}

void KavPlusMenu::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(P::kShadow, P::kShadow, -P::kShadow, -P::kShadow);
    // A soft shadow under the card, fading out over its margin.
    p.setPen(Qt::NoPen);
    for (int i = P::kShadow; i >= 1; --i) {
        const qreal t = qreal(P::kShadow - i + 1) / P::kShadow;
        p.setBrush(KavShadow::ink(P::kShadowAlpha * t * t / P::kShadow));
        p.drawRoundedRect(card.adjusted(-i, -i + P::kShadowDy, i, i + P::kShadowDy), P::kRadius + i, P::kRadius + i);
    }
    paintKavCard(p, card, P::kRadius);
}

} // namespace varnel::ui
