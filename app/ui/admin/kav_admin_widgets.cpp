#include "varnel/ui/admin/kav_admin_widgets.h"

#include "varnel/service/admin/admin_records.h"
#include "varnel/ui/admin/admin_metrics.h"
#include "varnel/ui/admin/admin_texts.h"
#include "varnel/ui/controls/kav_controls_paint.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_icons.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace varnel::ui {

using M = KavAdminMetrics;

QString adminFailureText(const std::exception_ptr &failure)
{
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const AdminException &error) {
        return error.message();
    } catch (const std::exception &error) {
        const QString text = QString::fromUtf8(error.what());
        if (!text.isEmpty())
            return text;
    } catch (...) {
    }
    return QStringLiteral("Command failed");
}

qreal adminLineHeight(qreal size)
{
    return size * KavType::sansLineHeight(size);
}

namespace {

QFont sansFont(qreal size, int weight)
{
    return KavType::sansStyle({.size = size, .weight = weight}).font;
}

} // namespace

// ---- KavAdminText ---------------------------------------------------------------------------------

KavAdminText::KavAdminText(const QString &text, qreal size, int weight, KavColorRole color, QWidget *parent)
    : QWidget(parent), text_(text), size_(size), weight_(weight), color_(color)
{
    kavRepaintOnThemeChange(this);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void KavAdminText::setText(const QString &text)
{
    if (text == text_)
        return;
    text_ = text;
    updateGeometry();
    update();
}

void KavAdminText::setColor(KavColorRole color)
{
    color_ = color;
    update();
}

void KavAdminText::setWrap(bool wrap)
{
    wrap_ = wrap;
    // A fixed height would be the height at the hinted width: wrapped text takes what its width needs.
    QSizePolicy policy(QSizePolicy::Preferred, wrap ? QSizePolicy::Preferred : QSizePolicy::Fixed);
    policy.setHeightForWidth(wrap);
    setSizePolicy(policy);
    updateGeometry();
}

void KavAdminText::setLineHeight(qreal height)
{
    lineHeight_ = height;
    updateGeometry();
}

void KavAdminText::setAlignment(Qt::Alignment alignment)
{
    alignment_ = alignment;
    update();
}

void KavAdminText::setLetterSpacing(qreal spacing)
{
    letterSpacing_ = spacing;
    updateGeometry();
}

void KavAdminText::setMonospace(bool mono)
{
    mono_ = mono;
    updateGeometry();
}

QFont KavAdminText::font() const
{
    QFont f = mono_ ? KavType::monoStyle(std::nullopt, size_).font : sansFont(size_, weight_);
    if (letterSpacing_ != 0)
        f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing_);
    return f;
}

int KavAdminText::lineHeight() const
{
    if (lineHeight_ > 0)
        return qCeil(size_ * lineHeight_);
    return qCeil(adminLineHeight(size_));
}

QSize KavAdminText::sizeHint() const
{
    const QFontMetrics metrics(font());
    if (wrap_) {
        const int width = qMin(metrics.horizontalAdvance(text_) + 1, M::kHintsMaxWidth);
        return {width, heightForWidth(width)};
    }
    return {metrics.horizontalAdvance(text_) + 1, lineHeight()};
}

QSize KavAdminText::minimumSizeHint() const
{
    return {0, wrap_ ? lineHeight() : lineHeight()};
}

namespace {

// The lines of `text` wrapped at word boundaries (anywhere when a word does not fit) to `width`.
QStringList wrapLines(const QString &text, const QFont &font, int width)
{
    QStringList lines;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(qMax(1, width));
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

} // namespace

int KavAdminText::heightForWidth(int width) const
{
    if (!wrap_)
        return lineHeight();
    return int(qMax<qsizetype>(1, wrapLines(text_, font(), width).size())) * lineHeight();
}

void KavAdminText::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setFont(font());
    p.setPen(kav().*color_);
    if (!wrap_) {
        const QFontMetrics metrics(font());
        p.drawText(rect(), int(alignment_) | Qt::TextSingleLine, metrics.elidedText(text_, Qt::ElideRight, width()));
        return;
    }
    // Line by line at the line height asked for.
    const int step = lineHeight();
    int y = 0;
    for (const QString &line : wrapLines(text_, font(), width())) {
        p.drawText(QRect(0, y, width(), step), int(alignment_ & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter, line);
        y += step;
    }
}

// ---- buttons -----------------------------------------------------------------------------------

namespace {

QSize labelButtonSize(const QString &label)
{
    const QFontMetrics metrics(sansFont(M::kButtonText, KavWeight::bold));
    // A pixel to spare: the label is measured and drawn at fractional widths.
    return {metrics.horizontalAdvance(label) + 2 * M::kButtonPadH + 2,
            qCeil(adminLineHeight(M::kButtonText)) + 2 * M::kButtonPadV};
}

void paintLabel(QPainter &p, const QRectF &box, const QString &label, const QColor &color)
{
    p.setFont(sansFont(M::kButtonText, KavWeight::bold));
    p.setPen(color);
    const QFontMetrics metrics(p.font());
    p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, metrics.elidedText(label, Qt::ElideRight, int(box.width())));
}

} // namespace

KavAdminPrimaryButton::KavAdminPrimaryButton(const QString &label, bool fullWidth, QWidget *parent)
    : KavAdminButtonBase(parent), fullWidth_(fullWidth)
{
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(fullWidth ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize KavAdminPrimaryButton::sizeHint() const
{
    return labelButtonSize(text());
}

void KavAdminPrimaryButton::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(c.glossyBorder, 1));
    p.setBrush(c.gradient(box));
    p.drawRoundedRect(box, M::kButtonRadius, M::kButtonRadius);
    // The glossy highlight: a light line under the top edge.
    const KavShadow gloss = KavColors::glossyHighlight();
    p.setPen(QPen(gloss.color, 1));
    p.drawLine(QPointF(box.left() + M::kButtonRadius, box.top() + gloss.offset.y()),
               QPointF(box.right() - M::kButtonRadius, box.top() + gloss.offset.y()));
    if ((isOver() || isDown()) && isActive()) {
        p.setPen(Qt::NoPen);
        p.setBrush(isDown() ? c.pressedBg : c.hoverTint);
        p.drawRoundedRect(box, M::kButtonRadius, M::kButtonRadius);
    }
    paintLabel(p, QRectF(rect()).adjusted(M::kButtonPadH, 0, -M::kButtonPadH, 0), text(), c.onAccent);
}

KavAdminOutlineButton::KavAdminOutlineButton(const QString &label, bool danger, QWidget *parent)
    : KavAdminButtonBase(parent), danger_(danger)
{
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize KavAdminOutlineButton::sizeHint() const
{
    return labelButtonSize(text());
}

void KavAdminOutlineButton::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor fill =
        danger_ ? KavColors::composite(KavColors::withOpacity(c.danger, M::kDangerFill), c.bgElevated) : c.bgElevated;
    const QColor border =
        danger_ ? KavColors::composite(KavColors::withOpacity(c.danger, M::kDangerBorder), c.border) : c.border;
    p.setPen(QPen(border, 1));
    p.setBrush(fill);
    p.drawRoundedRect(box, M::kButtonRadius, M::kButtonRadius);
    if ((isOver() || isDown()) && isActive()) {
        p.setPen(Qt::NoPen);
        p.setBrush(isDown() ? c.pressedBg : c.hoverTint);
        p.drawRoundedRect(box, M::kButtonRadius, M::kButtonRadius);
    }
    paintLabel(p, QRectF(rect()).adjusted(M::kButtonPadH, 0, -M::kButtonPadH, 0), text(), danger_ ? c.danger : c.text);
}

KavAdminIconBtn::KavAdminIconBtn(const QString &icon, const QString &tooltip, bool danger, QWidget *parent)
    : KavAdminButtonBase(parent), icon_(icon), danger_(danger), glyph_(M::kIconGlyph)
{
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void KavAdminIconBtn::setIcon(const QString &icon, const QString &tooltip)
{
    icon_ = icon;
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    update();
}

void KavAdminIconBtn::setGlyph(int size, KavColorRole color)
{
    glyph_ = size;
    glyphColor_ = color;
    update();
}

QSize KavAdminIconBtn::sizeHint() const
{
    return {M::kIconButton, M::kIconButton};
}

void KavAdminIconBtn::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if ((isOver() || isDown()) && isActive()) {
        p.setPen(Qt::NoPen);
        p.setBrush(isDown() ? c.pressedBg : c.hoverTint);
        p.drawRoundedRect(QRectF(rect()), M::kButtonRadius, M::kButtonRadius);
    }
    QColor color;
    if (!isActive())
        color = KavColors::withOpacity(c.textMuted, M::kDisabledIconOpacity);
    else if (glyphColor_)
        color = c.*glyphColor_;
    else
        color = danger_ ? c.danger : c.textSecondary;
    QRectF glyph(0, 0, glyph_, glyph_);
    glyph.moveCenter(QRectF(rect()).center());
    KavIcons::instance().paint(p, glyph, icon_, color, M::kIconStroke);
}

// ---- badge -------------------------------------------------------------------------------------

AdminBadge adminBadgeFor(bool online, bool banned)
{
    if (banned)
        return AdminBadge::banned;
    return online ? AdminBadge::online : AdminBadge::offline;
}

QString adminBadgeText(AdminBadge badge, UiLanguage language)
{
    switch (badge) {
    case AdminBadge::banned:
        return admin_text::kBanned.in(language);
    case AdminBadge::online:
        return admin_text::kOnline.in(language);
    case AdminBadge::offline:
        break;
    }
    return admin_text::kOffline.in(language);
}

QSize adminBadgeSize(AdminBadge badge, UiLanguage language)
{
    const QFontMetrics metrics(sansFont(M::kSmallText, KavWeight::semibold));
    return {metrics.horizontalAdvance(adminBadgeText(badge, language)) + 2 * M::kBadgePadH + 1,
            qCeil(adminLineHeight(M::kSmallText)) + 2 * M::kBadgePadV};
}

void paintAdminBadge(QPainter &p, const QPoint &topLeft, AdminBadge badge, UiLanguage language, int maxWidth)
{
    const KavColors &c = kav();
    QColor text = c.textMuted;
    QColor fill = c.bgSheet;
    if (badge == AdminBadge::banned) {
        text = c.danger;
        fill = KavColors::withOpacity(c.danger, M::kBadgeDangerFill);
    } else if (badge == AdminBadge::online) {
        text = c.heading;
        fill = KavColors::withOpacity(c.accent, M::kBadgeOnlineFill);
    }
    QSize size = adminBadgeSize(badge, language);
    size.setWidth(qMin(size.width(), maxWidth));
    const QRectF box(topLeft, size);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    p.setFont(sansFont(M::kSmallText, KavWeight::semibold));
    p.setPen(text);
    const QFontMetrics metrics(p.font());
    const QRectF inner = box.adjusted(M::kBadgePadH, 0, -M::kBadgePadH, 0);
    p.drawText(inner, Qt::AlignCenter | Qt::TextSingleLine,
               metrics.elidedText(adminBadgeText(badge, language), Qt::ElideRight, int(inner.width()) + 1));
    p.restore();
}

// ---- tick, box, spinner ------------------------------------------------------------------------

void paintAdminTick(QPainter &p, const QRectF &box, bool ticked, bool enabled, bool danger)
{
    const KavColors &c = kav();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QColor on = danger ? c.danger : c.accent;
    const qreal opacity = enabled ? 1 : M::kDisabledIconOpacity;
    p.setOpacity(opacity);
    const QRectF square = box.adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(ticked ? on : c.borderStrong, 1));
    p.setBrush(ticked ? on : c.inputBg);
    p.drawRoundedRect(square, M::kTickRadius, M::kTickRadius);
    if (ticked) {
        QPainterPath check;
        check.moveTo(square.left() + square.width() * 0.25, square.center().y());
        check.lineTo(square.left() + square.width() * 0.43, square.top() + square.height() * 0.7);
        check.lineTo(square.left() + square.width() * 0.76, square.top() + square.height() * 0.3);
        p.setPen(QPen(c.onAccent, 1.75, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(check);
    }
    p.restore();
}

AdminTickRow::AdminTickRow(const QString &label, QWidget *parent) : KavAdminButtonBase(parent)
{
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void AdminTickRow::setTicked(bool ticked)
{
    if (ticked_ == ticked)
        return;
    ticked_ = ticked;
    update();
}

QSize AdminTickRow::sizeHint() const
{
    const QMargins m = contentsMargins();
    const QFontMetrics metrics(sansFont(M::kBodyText, KavWeight::regular));
    return {m.left() + m.right() + M::kTickBox + M::kGap + metrics.horizontalAdvance(text()) + 1,
            m.top() + m.bottom() + qMax(M::kTickBox, qCeil(adminLineHeight(M::kBodyText)))};
}

void AdminTickRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRect inner = contentsRect();
    QRectF box(0, 0, M::kTick, M::kTick);
    box.moveCenter(QPointF(inner.left() + M::kTickBox / 2.0, inner.center().y() + 0.5));
    paintAdminTick(p, box, ticked_, true, true);
    p.setFont(sansFont(M::kBodyText, KavWeight::regular));
    p.setPen(kav().danger);
    const QRect textBox = inner.adjusted(M::kTickBox + M::kGap, 0, 0, 0);
    const QFontMetrics metrics(p.font());
    p.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               metrics.elidedText(text(), Qt::ElideRight, textBox.width()));
}

KavAdminGroupBox::KavAdminGroupBox(const QString &title, bool danger, QWidget *parent)
    : QWidget(parent), title_(title), danger_(danger), body_(new QVBoxLayout)
{
    kavRepaintOnThemeChange(this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(1, M::kBoxTitleH, 1, 1);
    outer->setSpacing(0);
    body_->setContentsMargins(0, 0, 0, 0);
    body_->setSpacing(0);
    outer->addLayout(body_);
}

void KavAdminGroupBox::setTitle(const QString &title)
{
    if (title_ == title)
        return;
    title_ = title;
    update();
}

void KavAdminGroupBox::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor border =
        danger_ ? KavColors::composite(KavColors::withOpacity(c.danger, M::kDangerBorder), c.border) : c.cardBorder;
    p.setPen(QPen(border, 1));
    p.setBrush(c.bgElevated);
    p.drawRoundedRect(box, M::kBoxRadius, M::kBoxRadius);
    // The title band.
    QPainterPath band;
    band.addRoundedRect(box, M::kBoxRadius, M::kBoxRadius);
    QPainterPath top;
    top.addRect(QRectF(box.left(), box.top(), box.width(), M::kBoxTitleH));
    p.setPen(Qt::NoPen);
    p.setBrush(danger_ ? KavColors::withOpacity(c.danger, M::kDangerFill) : c.cardTop);
    p.drawPath(band.intersected(top));
    p.setPen(QPen(border, 1));
    p.drawLine(QPointF(box.left(), M::kBoxTitleH - 0.5), QPointF(box.right(), M::kBoxTitleH - 0.5));
    p.setFont(sansFont(M::kSmallText, KavWeight::bold));
    p.setPen(danger_ ? c.danger : c.textSecondary);
    const QFontMetrics metrics(p.font());
    const QRect titleBox(M::kBoxPadH, 0, width() - 2 * M::kBoxPadH, M::kBoxTitleH);
    p.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               metrics.elidedText(title_, Qt::ElideRight, titleBox.width()));
}

KavAdminSpinner::KavAdminSpinner(QWidget *parent) : QWidget(parent), turn_(new KavAnimation(1000, QEasingCurve(), this))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(turn_, &KavAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    connect(turn_, &KavAnimation::finished, this, [this] {
        if (isVisible() && !KavMotion::reduced())
            turn_->start();
    });
}

KavAdminSpinner::~KavAdminSpinner() = default;

QSize KavAdminSpinner::sizeHint() const
{
    return {M::kGapXl + M::kGap / 2, M::kGapXl + M::kGap / 2};
}

void KavAdminSpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!KavMotion::reduced())
        turn_->start();
}

void KavAdminSpinner::hideEvent(QHideEvent *event)
{
    turn_->stop();
    QWidget::hideEvent(event);
}

void KavAdminSpinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    p.setPen(QPen(kav().accent, 2, Qt::SolidLine, Qt::RoundCap));
    const int start = int(-turn_->progress() * 360 * 16);
    p.drawArc(box, start, 270 * 16);
}

// ---- danger zone, hints, error line -------------------------------------------------------------

KavAdminDangerZone::KavAdminDangerZone(const QString &title, const QString &heading, const QString &description,
                                       const QString &actionLabel, QWidget *parent)
    : QWidget(parent)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *box = new KavAdminGroupBox(title, true, this);
    outer->addWidget(box);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(M::kBoxPadH, M::kGapM, M::kBoxPadH, M::kGapM);
    row->setSpacing(M::kGapL);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(M::kGapXs);
    texts->addWidget(new KavAdminText(heading, M::kButtonText, KavWeight::semibold, &KavColors::text, this));
    auto *about = new KavAdminText(description, M::kSmallText, KavWeight::regular, &KavColors::textSecondary, this);
    about->setWrap(true);
    texts->addWidget(about);
    row->addLayout(texts, 1);
    button_ = new KavAdminOutlineButton(actionLabel, true, this);
    row->addWidget(button_, 0, Qt::AlignVCenter);
    box->body()->addLayout(row);
}

KavAdminCommandHints::KavAdminCommandHints(UiLanguage language, QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, M::kGapS, 0, 0);
    column->setSpacing(M::kGapXs + 1);
    for (const UiText &hint : admin_text::kHints) {
        auto *line =
            new KavAdminText(hint.in(language), M::kSmallText, KavWeight::regular, &KavColors::textMuted, this);
        line->setWrap(true);
        line->setLineHeight(M::kHintLineHeight);
        line->setMaximumWidth(M::kHintsMaxWidth);
        column->addWidget(line);
    }
}

namespace {

// "Retry": a text button in the accent colour.
class AdminTextButton final : public KavAdminButtonBase {
public:
    AdminTextButton(const QString &label, QWidget *parent) : KavAdminButtonBase(parent)
    {
        setText(label);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return labelButtonSize(text()); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (isOver() || isDown()) {
            p.setPen(Qt::NoPen);
            p.setBrush(isDown() ? c.pressedBg : c.hoverTint);
            p.drawRoundedRect(QRectF(rect()), M::kButtonRadius, M::kButtonRadius);
        }
        paintLabel(p, QRectF(rect()), text(), c.accentDeep);
    }
};

} // namespace

KavAdminErrorLine::KavAdminErrorLine(UiLanguage language, bool retryBelow, QWidget *parent)
    : QWidget(parent), text_(new KavAdminText(QString(), M::kBodyText, KavWeight::regular, &KavColors::danger, this)),
      retry_(new AdminTextButton(admin_text::kRetry.in(language), this))
{
    text_->setWrap(true);
    QBoxLayout *layout = retryBelow ? static_cast<QBoxLayout *>(new QVBoxLayout(this))
                                    : static_cast<QBoxLayout *>(new QHBoxLayout(this));
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(retryBelow ? M::kGap6 : M::kGap);
    layout->addWidget(text_, retryBelow ? 0 : 1);
    layout->addWidget(retry_, 0, Qt::AlignLeft);
    connect(retry_, &QAbstractButton::clicked, this, &KavAdminErrorLine::retryClicked);
    hide();
}

void KavAdminErrorLine::setError(const QString &text)
{
    text_->setText(text);
    setVisible(!text.isEmpty());
}

QString KavAdminErrorLine::error() const
{
    return isHidden() ? QString() : text_->text();
}

// ---- toasts ------------------------------------------------------------------------------------

class KavAdminToastHost::Toast final : public QWidget {
public:
    explicit Toast(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        kavRepaintOnThemeChange(this);
        hide();
    }

    void set(const QString &message, bool error)
    {
        message_ = message;
        error_ = error;
        update();
    }
    void setOpacity(qreal opacity)
    {
        opacity_ = opacity;
        update();
    }
    qreal opacity() const { return opacity_; }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(sansFont(M::kSmallText, KavWeight::semibold));
        const int reach = qCeil(kavPopupFrameExtent());
        return {2 * reach + 2 * M::kToastPadH + M::kToastGlyph + M::kGap + metrics.horizontalAdvance(message_) + 1,
                2 * reach + 2 * M::kToastPadV + qMax(M::kToastGlyph, qCeil(adminLineHeight(M::kSmallText)))};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(opacity_);
        const qreal reach = kavPopupFrameExtent();
        const QRectF box = QRectF(rect()).adjusted(reach, reach, -reach, -reach);
        paintKavPopupFrameShadow(p, box);
        const QColor tone = error_ ? c.danger : c.accent;
        // White in both themes: the toast is the one light card over the pane.
        p.setPen(QPen(KavColors::composite(KavColors::withOpacity(tone, M::kToastBorderBlend), c.border), 1));
        p.setBrush(KavColors::light().bgElevated);
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), M::kToastRadius, M::kToastRadius);
        const QColor ink = error_ ? c.danger : c.heading;
        const QRectF inner = box.adjusted(M::kToastPadH, M::kToastPadV, -M::kToastPadH, -M::kToastPadV);
        QRectF glyph(inner.left(), 0, M::kToastGlyph, M::kToastGlyph);
        glyph.moveTop(inner.center().y() - M::kToastGlyph / 2.0);
        KavIcons::instance().paint(p, glyph, error_ ? QStringLiteral("alert-circle") : QStringLiteral("check-circle-2"),
                                   ink, 2);
        p.setFont(sansFont(M::kSmallText, KavWeight::semibold));
        p.setPen(ink);
        const QRectF textBox = inner.adjusted(M::kToastGlyph + M::kGap, 0, 0, 0);
        const QFontMetrics metrics(p.font());
        p.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   metrics.elidedText(message_, Qt::ElideRight, int(textBox.width()) + 1));
    }

private:
    QString message_;
    bool error_ = false;
    qreal opacity_ = 1;
};

KavAdminToastHost::KavAdminToastHost(QWidget *child, sorvo::Clock &clock, QWidget *parent)
    : QWidget(parent), clock_(clock), toast_(new Toast(this)),
      fade_(new KavAnimation(M::kToastFadeMs, QEasingCurve(), this)),
      slide_(new KavAnimation(M::kToastSlideMs, KavCurves::easeOut(), this))
{
    setChild(child);
    // Only fading out is animated; a toast comes back at full opacity.
    connect(fade_, &KavAnimation::valueChanged, this, [this](qreal value) { toast_->setOpacity(1 - value); });
    connect(slide_, &KavAnimation::valueChanged, this, [this] { place(); });
}

KavAdminToastHost::~KavAdminToastHost()
{
    hideTimer_.reset();
    removeTimer_.reset();
}

void KavAdminToastHost::setChild(QWidget *child)
{
    if (child_ == child)
        return;
    if (child_)
        child_->deleteLater();
    child_ = child;
    if (child) {
        child->setParent(this);
        child->setGeometry(rect());
        child->show();
        toast_->raise();
    }
}

KavAdminToastHost *KavAdminToastHost::of(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *host = qobject_cast<KavAdminToastHost *>(const_cast<QWidget *>(w)))
            return host;
    }
    return nullptr;
}

QWidget *KavAdminToastHost::toast() const
{
    return message_.isEmpty() ? nullptr : toast_;
}

void KavAdminToastHost::show(const QString &message, bool error)
{
    hideTimer_.reset();
    removeTimer_.reset();
    fade_->stop();
    slide_->stop();
    message_ = message;
    error_ = error;
    visible_ = true;
    toast_->set(message, error);
    toast_->setOpacity(1);
    place();
    toast_->show();
    toast_->raise();
    hideTimer_ = clock_.createTimer();
    hideTimer_->start(std::chrono::milliseconds(M::kToastShowMs), [this] { hideToast(); });
}

void KavAdminToastHost::hideToast()
{
    visible_ = false;
    fade_->start();
    slide_->start();
    removeTimer_ = clock_.createTimer();
    removeTimer_->start(std::chrono::milliseconds(M::kToastRemoveMs), [this] { removeToast(); });
}

void KavAdminToastHost::removeToast()
{
    message_.clear();
    fade_->stop();
    slide_->stop();
    toast_->hide();
}

void KavAdminToastHost::place()
{
    const QSize hint = toast_->sizeHint();
    const int reach = qCeil(kavPopupFrameExtent());
    const int width = qMin(hint.width(), qMax(0, this->width() - 2 * (M::kToastMargin - reach)));
    const int slide = visible_ ? 0 : qRound(slide_->value() * M::kToastSlideShare * hint.height());
    const QRect box((this->width() - width) / 2, height() - (M::kToastMargin - reach) - hint.height() + slide, width,
                    hint.height());
    toast_->setGeometry(box);
}

void KavAdminToastHost::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (child_)
        child_->setGeometry(rect());
    place();
}

void showKavAdminToast(const QWidget *from, const QString &message, bool error)
{
    if (KavAdminToastHost *host = KavAdminToastHost::of(from)) {
        host->show(message, error);
        return;
    }
    KavOverlay *overlay = from ? KavOverlay::of(from) : nullptr;
    if (!overlay)
        return;
    // One such toast at a time: the last one wins.
    for (KavRoute *route : overlay->routes()) {
        if (route->kind() == KavRouteKind::Toast && route->property("kavAdminToast").toBool())
            route->finish();
    }
    auto *label =
        new KavAdminText(message, M::kSmallText, KavWeight::semibold, error ? &KavColors::danger : &KavColors::heading);
    label->setContentsMargins(M::kToastPadH, M::kToastPadV, M::kToastPadH, M::kToastPadV);
    auto *route = new KavRoute(KavRouteKind::Toast, label);
    route->setProperty("kavAdminToast", true);
    overlay->push(route);
    QTimer::singleShot(M::kSnackMs, route, [route] { route->finish(); });
}

} // namespace varnel::ui
