/*
 * Shows a title and a snippet as two elided lines on a painted card. The full strings stay in
 * members, and both a content change and a resize cut them afresh, so text lost at one width
 * returns at a greater one. The close button only emits a signal; the receiver has to leave the
 * mode.
 */
#include "varnel/ui/composer/kav_context_bar.h"

#include "varnel/ui/composer/composer_metrics.h"
#include "varnel/ui/composer/composer_texts.h"
#include "varnel/ui/composer/kav_composer_controls.h"
#include "varnel/ui/kit/kav_labels.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace varnel::ui {

using B = KavContextBarMetrics;

KavContextBar::KavContextBar(QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    // The accent line is painted, not laid out, so the left margin reserves its width.
    row->setContentsMargins(B::kPadLeft + B::kAccentLine, B::kPadTop, B::kPadRight, B::kPadBottom);
    row->setSpacing(0);
    auto *column = new QVBoxLayout;
    column->setSpacing(0);
    titleLabel_ = new QLabel(this);
    snippetLabel_ = new QLabel(this);
    for (QLabel *label : {titleLabel_, snippetLabel_}) {
        label->setTextFormat(Qt::PlainText);
        label->setFont(KavType::sansStyle({.size = B::kTextSize}).font);
        // An ignored width keeps a long title or message from widening the bar.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        column->addWidget(label);
    }
    row->addLayout(column, 1);
    close_ = new KavComposerIconButton(QStringLiteral("x"), {}, B::kCloseBox, B::kCloseGlyph, this);
    row->addWidget(close_, 0, Qt::AlignVCenter);
    connect(close_, &QAbstractButton::clicked, this, &KavContextBar::closeRequested);
    kavFollowTextToken(titleLabel_, &KavColors::accent);
    kavFollowTextToken(snippetLabel_, &KavColors::textSecondary);
    kavRepaintOnThemeChange(this);
}

// The name is appended as given after the translated prefix, and is unused for the user's own
// message.
QString KavContextBar::replyLabel(UiLanguage language, const QString &name, bool ownMessage)
{
    if (ownMessage)
        return composer_text::kReplyingSelf.in(language);
    return composer_text::kReplyingTo.in(language) + name;
}

void KavContextBar::setContent(const QString &title, const QString &snippet)
{
    title_ = title;
    snippet_ = snippet;
    // Hiding an empty snippet lets the title stand alone in the column.
    snippetLabel_->setVisible(!snippet.isEmpty());
    elide();
}

void KavContextBar::resizeEvent(QResizeEvent *)
{
    // The layout has already resized the labels here, so their widths are current.
    elide();
}

void KavContextBar::elide()
{
    // One line each: a multi-line body shows its first lines run together, cut with an ellipsis.
    QString oneLine = snippet_;
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Both labels share one column, so the title's width serves the snippet too, even when that
    // was hidden until now.
    const int room = std::max(0, titleLabel_->width());
    titleLabel_->setText(titleLabel_->fontMetrics().elidedText(title_, Qt::ElideRight, room));
    snippetLabel_->setText(snippetLabel_->fontMetrics().elidedText(oneLine, Qt::ElideRight, room));
}

void KavContextBar::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(rect(), B::kRadius, B::kRadius);
    // The clip rounds the accent line's outer corners along with the card's.
    p.setClipPath(card);
    p.fillRect(rect(), c.bgPanel);
    p.fillRect(QRect(0, 0, B::kAccentLine, height()), c.accent);
}

} // namespace varnel::ui
