#include "varnel/ui/row/kav_hover_actions.h"

#include "varnel/ui/kit/kav_icons.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/row/kav_message_reactions.h"
#include "varnel/ui/row/kav_row_metrics.h"

#include <QEnterEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace varnel::ui {

namespace {

using M = KavHoverActionsMetrics;

const UiText kReact{"React", "Реакция", "Реакція"};
const UiText kMoreReactions{"More reactions", "Ещё реакции", "Ще реакції"};
const UiText kReply{"Reply", "Ответить", "Відповісти"};
const UiText kForward{"Forward", "Переслать", "Переслати"};
const UiText kCopy{"Copy", "Копировать", "Копіювати"};
const UiText kEdit{"Edit", "Изменить", "Редагувати"};
const UiText kDelete{"Delete", "Удалить", "Видалити"};
const UiText kClickAgain{"Click again to delete", "Нажмите ещё раз, чтобы удалить", "Натисніть ще раз, щоб видалити"};

// Room around the box for the soft shadow: the light theme's 14 px blur 4 px down fits.
constexpr int kShadowSide = 10;
constexpr int kShadowTop = 6;
constexpr int kShadowBottom = 14;
constexpr int kShadowLayers = 6;

} // namespace

const QStringList &quickReactions()
{
    static const QStringList emoji{QStringLiteral("\U0001F44D"), QStringLiteral("\u2764\uFE0F"),
                                   QStringLiteral("\U0001F602")};
    return emoji;
}

KavHoverActions::KavHoverActions(QWidget *parent) : QWidget(parent), fade_(M::kFadeMs)
{
    setMouseTracking(true);
    setAttribute(Qt::WA_NoSystemBackground);
    connect(&fade_, &KavAnimation::valueChanged, this, [this] { update(); });
    connect(&fade_, &KavAnimation::finished, this, [this] {
        if (!shownTarget_)
            hide();
    });
    kavRepaintOnThemeChange(this);
    relayout();
    hide();
}

QMargins KavHoverActions::shadowMargins()
{
    return {kShadowSide, kShadowTop, kShadowSide, kShadowBottom};
}

QRect KavHoverActions::boxRect() const
{
    return QRect(QPoint(0, 0), size_).marginsRemoved(shadowMargins());
}

void KavHoverActions::setState(const KavHoverActionsState &state)
{
    if (state == state_)
        return;
    state_ = state;
    relayout();
    update();
}

void KavHoverActions::relayout()
{
    const UiLanguage lang = state_.language;
    const int side = state_.large ? M::kLargeButton : M::kButton;
    // Large buttons are for fingers and a pinned strip: no tooltips there.
    auto tip = [this, lang](const UiText &text) { return state_.large ? QString() : text.in(lang); };
    QList<Button> buttons;
    for (const QString &emoji : quickReactions())
        buttons.append({HoverAction::React, emoji, {}, tip(kReact), {}, state_.myReactions.contains(emoji), false});
    buttons.append({HoverAction::MoreReactions, {}, QStringLiteral("smile-plus"), tip(kMoreReactions)});
    buttons.append({HoverAction::Reply, {}, QStringLiteral("corner-up-left"), tip(kReply)});
    buttons.append({HoverAction::Forward, {}, QStringLiteral("forward"), tip(kForward)});
    if (state_.canCopy)
        buttons.append({HoverAction::Copy, {}, QStringLiteral("copy"), tip(kCopy)});
    if (state_.canEdit)
        buttons.append({HoverAction::Edit, {}, QStringLiteral("pencil"), tip(kEdit)});
    if (state_.canDelete) {
        if (state_.deleteArmed)
            buttons.append({HoverAction::Delete, {}, QStringLiteral("x"), tip(kClickAgain), {}, false, true});
        else
            buttons.append({HoverAction::Delete, {}, QStringLiteral("trash-2"), tip(kDelete)});
    }
    const QMargins shadow = shadowMargins();
    int x = shadow.left() + M::kBorder + M::kPadLeft;
    const int top = shadow.top() + M::kBorder + M::kPadTop;
    for (int i = 0; i < buttons.size(); ++i) {
        if (i > 0)
            x += M::kGap;
        if (buttons[i].action == HoverAction::Reply) {
            x += M::kSeparatorPad;
            separator_ = QRect(x, top + (side - M::kSeparatorHeight) / 2, M::kSeparatorWidth, M::kSeparatorHeight);
            x += M::kSeparatorWidth + M::kSeparatorPad + M::kGap;
        }
        buttons[i].rect = QRect(x, top, side, side);
        x += side;
    }
    x += M::kPadRight + M::kBorder + shadow.right();
    buttons_ = buttons;
    const QSize size(x, top + side + M::kPadBottom + M::kBorder + shadow.bottom());
    if (size != size_) {
        size_ = size;
        resize(size_);
        updateGeometry();
    }
    hovered_ = pressed_ = -1;
}

const KavHoverActions::Button *KavHoverActions::button(HoverAction action, int n) const
{
    for (const Button &b : buttons_) {
        if (b.action == action && n-- == 0)
            return &b;
    }
    return nullptr;
}

QRect KavHoverActions::buttonRect(HoverAction action, int n) const
{
    const Button *b = button(action, n);
    return b ? b->rect : QRect();
}

QSize KavHoverActions::sizeHint() const
{
    return size_;
}

void KavHoverActions::setShown(bool shown, bool animate)
{
    if (shown == shownTarget_ && (isVisible() || !shown))
        return;
    shownTarget_ = shown;
    fadeFrom_ = opacity();
    fade_.stop();
    if (shown) {
        show();
        raise();
    }
    if (!animate || KavMotion::reduced()) {
        fadeFrom_ = shown ? 1 : 0;
        if (!shown)
            hide();
        update();
        return;
    }
    fade_.start();
}

qreal KavHoverActions::opacity() const
{
    const qreal target = shownTarget_ ? 1 : 0;
    if (!fade_.isRunning())
        return isVisible() ? target : fadeFrom_;
    return fadeFrom_ + (target - fadeFrom_) * fade_.value();
}

int KavHoverActions::hitAt(const QPoint &pos) const
{
    for (int i = 0; i < buttons_.size(); ++i) {
        if (buttons_[i].rect.contains(pos))
            return i;
    }
    return -1;
}

bool KavHoverActions::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const int i = hitAt(help->pos());
        if (i >= 0 && !buttons_[i].tooltip.isEmpty())
            QToolTip::showText(help->globalPos(), buttons_[i].tooltip.toHtmlEscaped(), this, buttons_[i].rect);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

void KavHoverActions::enterEvent(QEnterEvent *)
{
    if (onHoverChanged)
        onHoverChanged();
}

void KavHoverActions::leaveEvent(QEvent *)
{
    hovered_ = -1;
    update();
    if (onHoverChanged)
        onHoverChanged();
}

void KavHoverActions::mouseMoveEvent(QMouseEvent *event)
{
    const int i = hitAt(event->position().toPoint());
    if (i != hovered_) {
        hovered_ = i;
        update();
    }
}

void KavHoverActions::mousePressEvent(QMouseEvent *event)
{
    pressed_ = event->button() == Qt::LeftButton ? hitAt(event->position().toPoint()) : -1;
    pressGlobal_ = event->globalPosition().toPoint();
    event->setAccepted(pressed_ >= 0 || boxRect().contains(event->position().toPoint()));
}

void KavHoverActions::mouseReleaseEvent(QMouseEvent *event)
{
    const int pressed = std::exchange(pressed_, -1);
    if (pressed < 0 || hitAt(event->position().toPoint()) != pressed)
        return;
    // The handler may change the strip (an armed Delete) or close it: run on a copy.
    const Button b = buttons_[pressed];
    run(b);
}

void KavHoverActions::run(const Button &b)
{
    auto call = [](const std::function<void()> &f) {
        if (f)
            f();
    };
    switch (b.action) {
    case HoverAction::React:
        if (onToggleReaction)
            onToggleReaction(b.emoji, pressGlobal_);
        break;
    case HoverAction::MoreReactions:
        if (onMoreReactions)
            onMoreReactions(b.rect);
        break;
    case HoverAction::Reply:
        call(onReply);
        break;
    case HoverAction::Forward:
        call(onForward);
        break;
    case HoverAction::Copy:
        call(onCopy);
        break;
    case HoverAction::Edit:
        call(onEdit);
        break;
    case HoverAction::Delete:
        call(onDelete);
        break;
    }
}

void KavHoverActions::paintEvent(QPaintEvent *)
{
    const qreal alpha = opacity();
    if (alpha <= 0)
        return;
    const KavColors &c = kav();
    const bool dark = KavThemeController::instance().theme().dark;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(alpha);
    const QRectF box = QRectF(boxRect()).adjusted(0.5, 0.5, -0.5, -0.5);

    // A soft shadow from layered rounded boxes (no effect on the widget).
    const QColor shadow = dark ? M::kShadowDark : M::kShadowLight;
    const qreal dy = dark ? M::kShadowDyDark : M::kShadowDyLight;
    const qreal blur = qMin<qreal>(dark ? M::kShadowBlurDark : M::kShadowBlurLight, kShadowBottom - dy) / 2;
    p.setPen(Qt::NoPen);
    for (int i = kShadowLayers; i >= 1; --i) {
        const qreal grow = blur * i / kShadowLayers;
        QColor layer = shadow;
        layer.setAlphaF(shadow.alphaF() / kShadowLayers);
        p.setBrush(layer);
        p.drawRoundedRect(box.translated(0, dy).adjusted(-grow, -grow, grow, grow), M::kRadius + grow,
                          M::kRadius + grow);
    }
    p.setBrush(c.surface);
    p.setPen(QPen(c.border, M::kBorder));
    p.drawRoundedRect(box, M::kRadius, M::kRadius);
    if (!dark) {
        // The crisp outline of the light look.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(KavColors::withOpacity(c.border, 0.6), M::kBorder));
        p.drawRoundedRect(box.adjusted(-1, -1, 1, 1), M::kRadius + 1, M::kRadius + 1);
    }
    p.fillRect(separator_, c.border);

    const int iconSize = state_.large ? M::kLargeIcon : M::kIcon;
    for (int i = 0; i < buttons_.size(); ++i) {
        const Button &b = buttons_[i];
        const bool hovered = i == hovered_;
        QColor fill = hovered ? c.selectedBg : c.hoverTint;
        QColor border = c.border;
        if (b.danger) {
            fill = M::kDangerFill;
            border = M::kDangerBorder;
        } else if (b.selected) {
            fill = KavColors::withOpacity(c.accent, M::kSelectedAlpha);
            border = c.accent;
        }
        const QRectF r = QRectF(b.rect).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setBrush(fill);
        p.setPen(QPen(border, M::kBorder));
        p.drawRoundedRect(r, M::kButtonRadius, M::kButtonRadius);
        if (b.action == HoverAction::React) {
            ReactionGlyph::paint(p, r, b.emoji, M::kEmoji);
            continue;
        }
        const QColor ink = b.danger ? c.danger : hovered ? c.text : c.textSecondary;
        const QRectF icon(r.center() - QPointF(iconSize / 2.0, iconSize / 2.0), QSizeF(iconSize, iconSize));
        KavIcons::instance().paint(p, icon, b.icon, ink);
    }
}

} // namespace varnel::ui
