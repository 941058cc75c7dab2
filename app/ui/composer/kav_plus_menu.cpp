/*
 * Paints a card with a soft shadow and stacks three button rows inside it. The widget is larger
 * than the card by the shadow's margin on each side, so placing the menu has to allow for that. A
 * clicked row is turned into its Item and emitted through chosen; the menu neither closes itself
 * nor runs the action.
 */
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

using PM = KavPlusMenuMetrics;
namespace T = composer_text;

KavPlusMenuRow::KavPlusMenuRow(QString glyph, const QString &label, QWidget *parent)
    : KavPaintedButton(parent), glyph_(std::move(glyph))
{
    setText(label);
    setCursor(Qt::PointingHandCursor);
    // Clicking a row leaves keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setFont(KavType::sansStyle({.size = PM::kLabelSize}).font);
    kavRepaintOnThemeChange(this);
}

QSize KavPlusMenuRow::sizeHint() const
{
    // The taller of text and glyph sets the height, so a larger font can't be cut off. The width
    // equals what the menu's margins leave for a row.
    const int line = QFontMetrics(font()).height();
    return {PM::kWidth - 2 * PM::kPad, qMax(line, PM::kGlyph) + 2 * PM::kRowPadV};
}

void KavPlusMenuRow::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (isOver()) {
        p.setPen(Qt::NoPen);
        p.setBrush(c.hoverTint);
        p.drawRoundedRect(rect(), PM::kRowRadius, PM::kRowRadius);
    }
    const QRectF glyph(PM::kRowPadH, (height() - PM::kGlyph) / 2.0, PM::kGlyph, PM::kGlyph);
    KavIcons::instance().paint(p, glyph, glyph_, c.text);
    p.setPen(c.text);
    p.setFont(font());
    // The label starts after the glyph and its gap, and is elided to the space before the right
    // padding.
    const QRect label = rect().adjusted(PM::kRowPadH + PM::kGlyph + PM::kGlyphGap, 0, -PM::kRowPadH, 0);
    p.drawText(label, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(font()).elidedText(text(), Qt::ElideRight, label.width()));
}

KavPlusMenu::KavPlusMenu(UiLanguage language, QWidget *parent) : QWidget(parent)
{
    setFixedWidth(PM::kWidth + 2 * PM::kShadow);
    kavRepaintOnThemeChange(this);
    auto *column = new QVBoxLayout(this);
    const int m = PM::kPad + PM::kShadow;
    column->setContentsMargins(m, m, m, m);
    column->setSpacing(0);
    // The order must match the Item enum, because the loop index is cast to Item and row() uses
    // the enum value as an index.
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
    // An item outside the list gives null.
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
    // The layout's height already includes the shadow margins; only the width is added up here.
    return {PM::kWidth + 2 * PM::kShadow, layout()->sizeHint().height()};
}

void KavPlusMenu::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(PM::kShadow, PM::kShadow, -PM::kShadow, -PM::kShadow);
    // A soft shadow under the card, fading out over its margin.
    p.setPen(Qt::NoPen);
    // Draws from the largest outline inward, each with more ink. With a shadow of 10, t runs from
    // 0.1 to 1, so the outermost layer has a hundredth of the innermost one's strength; the
    // overlaps add up towards the card.
    for (int i = PM::kShadow; i >= 1; --i) {
        const qreal t = qreal(PM::kShadow - i + 1) / PM::kShadow;
        p.setBrush(KavShadow::ink(PM::kShadowAlpha * t * t / PM::kShadow));
        p.drawRoundedRect(card.adjusted(-i, -i + PM::kShadowDy, i, i + PM::kShadowDy), PM::kRadius + i,
                          PM::kRadius + i);
    }
    // Painted last, to cover the shadow's layers within the card.
    paintKavCard(p, card, PM::kRadius);
}

} // namespace varnel::ui
