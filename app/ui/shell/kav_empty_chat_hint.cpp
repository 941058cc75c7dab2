/*
 * Fills the main pane with one of two placeholders: a line of text with an optional feedback guide
 * below it, or an icon with two centred lines. The first is built from child widgets, and refresh
 * brings their texts and the guide's visibility in step with the stored language and action. The
 * second has no children and works out its whole layout on every paint, so a language change needs
 * no more than a repaint.
 */
#include "varnel/ui/shell/kav_empty_chat_hint.h"

#include "varnel/ui/controls/kav_shared_controls.h"
#include "varnel/ui/kit/kav_icons.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/shell/shell_metrics.h"
#include "varnel/ui/shell/shell_texts.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace varnel::ui {

namespace {

using namespace shell_text;

} // namespace

KavEmptyChatHint::KavEmptyChatHint(QWidget *parent) : QWidget(parent)
{
    kavRepaintOnThemeChange(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(KavHintMetrics::kSideInset, 0, KavHintMetrics::kSideInset, 0);
    column->setSpacing(0);
    // This stretch and its twin at the end share the spare height equally, which centres the
    // content vertically.
    column->addStretch(1);
    line_ = new QLabel(this);
    line_->setTextFormat(Qt::PlainText);
    line_->setAlignment(Qt::AlignHCenter);
    line_->setWordWrap(true);
    line_->setFont(KavType::sansStyle({.size = KavHintMetrics::kLineSize, .height = KavHintMetrics::kLineHeight}).font);
    column->addWidget(line_);
    column->addSpacing(KavHintMetrics::kGuideGap);
    guide_ = new KavFeedbackGuide(this);
    guide_->setMaximumWidth(KavHintMetrics::kGuideMaxWidth);
    guide_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *centred = new QHBoxLayout();
    centred->addStretch(1);
    // The factor of 100 against 1 on each side gives the guide nearly all the width until its
    // maximum stops it; the side stretches then split the rest. In a row of 510 it would get about
    // 500, but with a maximum of 300 it would stay at 300 with 105 on each side.
    centred->addWidget(guide_, 100);
    centred->addStretch(1);
    column->addLayout(centred);
    column->addStretch(1);
    connect(&KavThemeController::instance(), &KavThemeController::colorsChanged, this, &KavEmptyChatHint::applyColors);
    // Both calls use line_ or guide_, so they come after the widgets are made. With no action set
    // yet, refresh leaves the guide hidden.
    applyColors();
    refresh();
}

void KavEmptyChatHint::setFeedbackAction(std::function<void()> onFeedback)
{
    // Functions cannot be compared, so unlike setLanguage this refreshes on every call. An empty
    // function hides the guide.
    onFeedback_ = std::move(onFeedback);
    refresh();
}

void KavEmptyChatHint::setLanguage(UiLanguage language)
{
    if (language_ == language)
        return;
    language_ = language;
    refresh();
}

void KavEmptyChatHint::refresh()
{
    line_->setText(kSelect.in(language_));
    guide_->setVisible(bool(onFeedback_));
    if (onFeedback_) {
        guide_->setGuide(kChecklist.in(language_), kNote.in(language_));
        // Looks the action up when clicked rather than copying it. The check is needed because
        // refresh does not withdraw this handler when the action is cleared.
        guide_->setSend(kSendFeedback.in(language_), [this] {
            if (onFeedback_)
                onFeedback_();
        });
    }
    update();
}

void KavEmptyChatHint::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), kav().surface);
}

// The label's colour is stored in its palette, so a repaint alone would keep the old theme's
// colour; this runs again on each colour change.
void KavEmptyChatHint::applyColors()
{
    QPalette palette = line_->palette();
    palette.setColor(QPalette::WindowText, kav().textSecondary);
    line_->setPalette(palette);
}

KavLandingView::KavLandingView(QWidget *parent) : QWidget(parent)
{
    kavRepaintOnThemeChange(this);
}

void KavLandingView::setLanguage(UiLanguage language)
{
    if (language_ == language)
        return;
    language_ = language;
    update();
}

void KavLandingView::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), c.surface);
    const KavTextStyle title = KavType::sansStyle({.size = KavHintMetrics::kTitleSize, .weight = KavWeight::semibold});
    const KavTextStyle subtitle = KavType::sansStyle({.size = KavHintMetrics::kSubtitleSize});
    // Heights come from the fonts, so the block stays centred whatever their size. With an icon of
    // 48, gaps of 16 and 8 and text heights of 24 and 20, the total is 116: in a pane 516 high the
    // icon starts at 200, the title at 264 and the subtitle at 296.
    const qreal titleH = QFontMetricsF(title.font).height();
    const qreal subtitleH = QFontMetricsF(subtitle.font).height();
    const qreal total =
        KavHintMetrics::kSearchIcon + KavHintMetrics::kSearchIconGap + titleH + KavHintMetrics::kTitleGap + subtitleH;
    // Negative when the pane is shorter than the block, which then loses the same amount at top
    // and bottom.
    qreal y = (height() - total) / 2;
    const qreal icon = KavHintMetrics::kSearchIcon;
    KavIcons::instance().paint(p, QRectF((width() - icon) / 2, y, icon, icon), QStringLiteral("search"), c.textMuted,
                               KavHintMetrics::kSearchIconStroke);
    y += icon + KavHintMetrics::kSearchIconGap;
    p.setFont(title.font);
    p.setPen(c.text);
    p.drawText(QRectF(0, y, width(), titleH), Qt::AlignHCenter | Qt::AlignTop, kSearch.in(language_));
    y += titleH + KavHintMetrics::kTitleGap;
    p.setFont(subtitle.font);
    p.setPen(c.textSecondary);
    p.drawText(QRectF(0, y, width(), subtitleH), Qt::AlignHCenter | Qt::AlignTop, kComingSoon.in(language_));
}

} // namespace varnel::ui
