/*
 * Shows a floating strip of buttons for a message: quick reactions first, then the message's
 * actions. setState rebuilds the list through relayout, which places the buttons, sizes the widget
 * and ends in retargetFills for the colour fades. Mouse and keyboard both end in run, which calls
 * the callback that belongs to the button; the strip changes no message itself. hovered_ is the
 * one mark for pointer and keyboard alike, and keyboard_ tells whether the strip owns the keys. A
 * callback may rebuild the strip while it runs, so the button is copied before run is called.
 */
#include "varnel/ui/row/kav_hover_actions.h"

#include "varnel/ui/kit/kav_icons.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/row/kav_message_reactions.h"
#include "varnel/ui/row/kav_row_metrics.h"
#include "varnel/ui/row/row_texts.h"

#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>
#include <utility>

namespace varnel::ui {

namespace {

using HM = KavHoverActionsMetrics;
using namespace row_text;

// Room around the box for the soft shadow: the light theme's 14 px blur 4 px down fits.
constexpr int kShadowSide = 10;
constexpr int kShadowTop = 6;
constexpr int kShadowBottom = 14;
constexpr int kShadowLayers = 6;

// Channel by channel, alpha included.
QColor mixChannels(const QColor &a, const QColor &b, qreal t)
{
    const auto channel = [t](int x, int y) { return qBound(0, qRound(x + (y - x) * t), 255); };
    return QColor(channel(a.red(), b.red()), channel(a.green(), b.green()), channel(a.blue(), b.blue()),
                  channel(a.alpha(), b.alpha()));
}

} // namespace

// The strip shows these first, in this order. The strings also serve as fill keys and are compared
// with myReactions, so the heart's variation selector U+FE0F is part of its identity.
const QStringList &quickReactions()
{
    static const QStringList emoji{QStringLiteral("\U0001F44D"), QStringLiteral("\u2764\uFE0F"),
                                   QStringLiteral("\U0001F602")};
    return emoji;
}

KavHoverActions::KavHoverActions(QWidget *parent) : QWidget(parent), fade_(HM::kFadeMs)
{
    // Without tracking, Qt sends moves only while a mouse button is held, and the hover mark would
    // not follow the pointer.
    setMouseTracking(true);
    setAttribute(Qt::WA_NoSystemBackground);
    connect(&fade_, &KavAnimation::valueChanged, this, [this] { update(); });
    // Only a fade towards hidden ends in hide(); a finished fade-in leaves the strip up.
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
    // An equal state must not reach relayout, which would drop the pointer's mark and a press
    // under way.
    if (state == state_)
        return;
    state_ = state;
    relayout();
    update();
}

void KavHoverActions::relayout()
{
    const UiLanguage lang = state_.language;
    const int side = state_.large ? HM::kLargeButton : HM::kButton;
    // Large buttons are for fingers and a pinned strip: no tooltips there.
    auto tip = [this, lang](const UiText &text) { return state_.large ? QString() : text.in(lang); };
    // The list is built first and placed afterwards in one pass, so a button left out leaves no
    // hole. The values go in by position: action, emoji, icon, tooltip, rect, selected, danger.
    QList<Button> buttons;
    for (const QString &emoji : quickReactions())
        buttons.append({HoverAction::React, emoji, {}, tip(kReact), {}, state_.myReactions.contains(emoji), false});
    buttons.append({HoverAction::MoreReactions, {}, QStringLiteral("smile-plus"), tip(kMoreReactions)});
    buttons.append({HoverAction::Reply, {}, QStringLiteral("corner-up-left"), tip(kReply)});
    // A handset has no room for the rest: More gathers them in the actions sheet.
    if (state_.handset)
        buttons.append({HoverAction::More, {}, QStringLiteral("more-horizontal"), tip(kMore)});
    if (!state_.handset)
        buttons.append({HoverAction::Forward, {}, QStringLiteral("forward"), tip(kForward)});
    if (!state_.handset && state_.canCopy)
        buttons.append({HoverAction::Copy, {}, QStringLiteral("copy"), tip(kCopy)});
    if (!state_.handset && state_.canEdit)
        buttons.append({HoverAction::Edit, {}, QStringLiteral("pencil"), tip(kEdit)});
    if (!state_.handset && state_.canDelete) {
        // Both looks keep the Delete action and run calls onDelete for either, so telling the
        // arming click from the confirming one is left to the callback.
        if (state_.deleteArmed)
            buttons.append({HoverAction::Delete,
                            {},
                            QStringLiteral("x"),
                            tip(state_.album ? kClickAgainAlbum : kClickAgain),
                            {},
                            false,
                            true});
        else
            buttons.append(
                {HoverAction::Delete, {}, QStringLiteral("trash-2"), tip(state_.album ? kDeleteAlbum : kDelete)});
    }
    const QMargins shadow = shadowMargins();
    int x = shadow.left() + HM::kBorder + HM::kPadLeft;
    const int top = shadow.top() + HM::kBorder + HM::kPadTop;
    for (int i = 0; i < buttons.size(); ++i) {
        if (i > 0)
            x += HM::kGap;
        // Reply is the first button after the reactions, so the separator goes before it. One gap
        // was added on its left above and another follows on its right, which leaves it centred
        // between its neighbours.
        if (buttons[i].action == HoverAction::Reply) {
            x += HM::kSeparatorPad;
            separator_ = QRect(x, top + (side - HM::kSeparatorHeight) / 2, HM::kSeparatorWidth, HM::kSeparatorHeight);
            x += HM::kSeparatorWidth + HM::kSeparatorPad + HM::kGap;
        }
        buttons[i].rect = QRect(x, top, side, side);
        x += side;
    }
    x += HM::kPadRight + HM::kBorder + shadow.right();
    // A rebuild (the armed Delete, a new reaction) keeps the keyboard's mark on its button.
    const QString markedKey =
        keyboard_ && hovered_ >= 0 && hovered_ < buttons_.size() ? fillKey(buttons_[hovered_]) : QString();
    // The old list is replaced only now, since the marked key above is read from it.
    buttons_ = buttons;
    const QSize size(x, top + side + HM::kPadBottom + HM::kBorder + shadow.bottom());
    if (size != size_) {
        size_ = size;
        resize(size_);
        updateGeometry();
    }
    // Indexes into the old list mean nothing in the new one. A mouse press under way is forgotten,
    // so its release does nothing, and the pointer's mark comes back with the next move.
    hovered_ = pressed_ = -1;
    for (int i = 0; !markedKey.isEmpty() && i < buttons_.size(); ++i) {
        if (fillKey(buttons_[i]) == markedKey)
            hovered_ = i;
    }
    // Keyboard mode needs a marked button; when the old one is gone, the first takes over.
    if (keyboard_ && hovered_ < 0 && !buttons_.isEmpty())
        hovered_ = 0;
    retargetFills();
}

// Keys must be unique within the strip because fills_ holds one fade per key: the emoji differ,
// and each other action appears at most once.
QString KavHoverActions::fillKey(const Button &button)
{
    // A button keeps its fill across a rebuild of the strip (the armed Delete is still Delete).
    return button.action == HoverAction::React ? button.emoji : QString::number(int(button.action));
}

// Danger beats selected and selected beats hovered, so hovering a reaction already given or the
// armed Delete changes no fill.
KavHoverActions::Fill KavHoverActions::fillTarget(int index) const
{
    const Button &b = buttons_[index];
    if (b.danger)
        return Fill::Danger;
    if (b.selected)
        return Fill::Selected;
    return index == hovered_ ? Fill::Hovered : Fill::Idle;
}

QColor KavHoverActions::fillColor(Fill fill)
{
    const KavColors &c = kav();
    switch (fill) {
    case Fill::Hovered:
        return c.selectedBg;
    case Fill::Selected:
        return KavColors::withOpacity(c.accent, HM::kSelectedAlpha);
    case Fill::Danger:
        return HM::kDangerFill;
    case Fill::Idle:
        break;
    }
    // An idle button is not bare: it carries this tint, and hovering moves it on to selectedBg.
    return c.hoverTint;
}

QColor KavHoverActions::currentFill(const FillFade &fade) const
{
    const QColor to = fillColor(fade.to);
    if (!fade.animation->isRunning())
        return to;
    return mixChannels(fade.from, to, fade.animation->value());
}

// Builds a new fade map for the current buttons. A fade whose button is still there moves over
// with its animation object, so the connection made at its creation stays good; what remains in
// the old map is dropped with the buttons that went.
void KavHoverActions::retargetFills()
{
    std::map<QString, FillFade> fills;
    for (int i = 0; i < buttons_.size(); ++i) {
        const QString key = fillKey(buttons_[i]);
        const Fill target = fillTarget(i);
        auto found = fills_.find(key);
        if (found == fills_.end()) {
            // A button that just appeared shows its fill at once.
            FillFade fade{{}, target, std::make_unique<KavAnimation>(HM::kFillMs)};
            connect(fade.animation.get(), &KavAnimation::valueChanged, this, [this] { update(); });
            fills.emplace(key, std::move(fade));
            continue;
        }
        FillFade fade = std::move(found->second);
        fills_.erase(found);
        if (fade.to != target) {
            // Read before the target changes, because currentFill mixes towards fade.to. If the
            // pointer leaves while a hover fade is half done, the way back starts from that
            // half-mixed colour, without a jump.
            fade.from = currentFill(fade);
            fade.to = target;
            fade.animation->start();
        }
        fills.emplace(key, std::move(fade));
    }
    fills_ = std::move(fills);
}

// With no old fades to carry over, each button counts as new and takes its target colour at once.
void KavHoverActions::resetFills()
{
    fills_.clear();
    retargetFills();
    update();
}

QColor KavHoverActions::fillOf(HoverAction action, int n) const
{
    const Button *b = button(action, n);
    if (!b)
        return {};
    const auto found = fills_.find(fillKey(*b));
    return found == fills_.end() ? QColor() : currentFill(found->second);
}

void KavHoverActions::setHoveredButton(int index)
{
    if (index == hovered_)
        return;
    hovered_ = index;
    retargetFills();
    update();
}

// Marks the first button and takes the focus. leaveKeyboard and focusOutEvent both undo the flag,
// the property and the focus policy set here, so a change to this set belongs in all three
// methods.
void KavHoverActions::takeKeyboard()
{
    if (buttons_.isEmpty())
        return;
    keyboard_ = true;
    setProperty("kavTakesEscape", true);
    setFocusPolicy(Qt::StrongFocus);
    markButton(0);
    setFocus(Qt::OtherFocusReason);
}

void KavHoverActions::markButton(int index)
{
    setHoveredButton(index);
    if (index < 0 || index >= buttons_.size())
        return;
    // A reader hears the marked button as the strip's name.
    setAccessibleName(buttons_[index].tooltip.isEmpty() ? buttons_[index].emoji : buttons_[index].tooltip);
    QAccessibleEvent named(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
}

// The flag is cleared first, so a focus loss caused by the lines below finds nothing left to do,
// and a second call returns at once. The callback runs from a copy because it may replace
// onKeyboardLeave.
void KavHoverActions::leaveKeyboard()
{
    if (!std::exchange(keyboard_, false))
        return;
    setProperty("kavTakesEscape", false);
    setFocusPolicy(Qt::NoFocus);
    setHoveredButton(-1);
    if (onKeyboardLeave) {
        auto leave = onKeyboardLeave;
        leave();
    }
}

void KavHoverActions::keyPressEvent(QKeyEvent *event)
{
    if (!keyboard_ || buttons_.isEmpty()) {
        QWidget::keyPressEvent(event);
        return;
    }
    const int last = int(buttons_.size()) - 1;
    // The pointer leaving the strip sets hovered_ to -1 even in keyboard mode; the clamp turns
    // that into the first button. The arrow keys stop at the ends and do not wrap.
    const int at = std::clamp(hovered_, 0, last);
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        markButton(std::max(0, at - 1));
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        markButton(std::min(last, at + 1));
        break;
    case Qt::Key_Home:
        markButton(0);
        break;
    case Qt::Key_End:
        markButton(last);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space: {
        // A key held down must not run the action again and again.
        if (event->isAutoRepeat())
            break;
        const Button b = buttons_[at];
        pressGlobal_ = mapToGlobal(b.rect.center());
        const QString markedKey = fillKey(b);
        // The message has the keyboard while the button acts: a button that closes the strip
        // leaves it there, one that moves it on (Reply and Edit to the composer) keeps it there.
        if (onKeyboardReturn) {
            auto giveBack = onKeyboardReturn;
            giveBack();
        }
        // Noted after the focus was given back, so the test below sees just the moves that the
        // action itself makes.
        QWidget *before = QApplication::focusWidget();
        run(b);
        // Still open and nothing else took the keyboard (the armed Delete): the strip takes it
        // back on the same button.
        if (shownTarget_ && isVisible() && QApplication::focusWidget() == before) {
            // This marks the first button; the loop then finds the old one by its key, since the
            // action may have rebuilt the list and shifted the indexes.
            takeKeyboard();
            for (int i = 0; i < buttons_.size(); ++i) {
                if (fillKey(buttons_[i]) == markedKey)
                    markButton(i);
            }
        }
        break;
    }
    case Qt::Key_Escape:
    case Qt::Key_Menu:
        leaveKeyboard();
        break;
    case Qt::Key_F10:
        // Shift+F10 closes what it opened, as the context-menu key does.
        if (event->modifiers() != Qt::ShiftModifier) {
            QWidget::keyPressEvent(event);
            return;
        }
        leaveKeyboard();
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

// Does not call onKeyboardLeave; leaveKeyboard does that for Escape, Menu and Shift+F10.
void KavHoverActions::focusOutEvent(QFocusEvent *event)
{
    // Focus gone elsewhere (a click, Tab, a picker): the mark goes, the strip stays as it is.
    if (keyboard_) {
        keyboard_ = false;
        setProperty("kavTakesEscape", false);
        setFocusPolicy(Qt::NoFocus);
        setHoveredButton(-1);
    }
    QWidget::focusOutEvent(event);
}

// n drops only on a match, as the action is tested first: React with n = 2 gives the third emoji.
// The pointer holds until the next relayout replaces the list.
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
    // Asking again for the state already set does nothing, except that a strip meant to be shown
    // but not visible goes through the showing steps again.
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
        // Qt may read a tooltip as rich text, so the words are escaped. The rectangle makes the
        // tip go away once the pointer leaves that button.
        if (i >= 0 && !buttons_[i].tooltip.isEmpty())
            QToolTip::showText(help->globalPos(), buttons_[i].tooltip.toHtmlEscaped(), this, buttons_[i].rect);
        else
            QToolTip::hideText();
        return true;
    }
    // While the strip has the keyboard, its keys are its own: Escape closes the strip, not the
    // chat or the window it lies in.
    if (event->type() == QEvent::ShortcutOverride && keyboard_) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space ||
            key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down ||
            key == Qt::Key_Home || key == Qt::Key_End) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void KavHoverActions::enterEvent(QEnterEvent *)
{
    // The callback gets no argument; the strip reports both entering and leaving through it.
    if (onHoverChanged)
        onHoverChanged();
}

void KavHoverActions::leaveEvent(QEvent *)
{
    setHoveredButton(-1);
    if (onHoverChanged)
        onHoverChanged();
}

void KavHoverActions::mouseMoveEvent(QMouseEvent *event)
{
    setHoveredButton(hitAt(event->position().toPoint()));
}

void KavHoverActions::mousePressEvent(QMouseEvent *event)
{
    // An action needs press and release on the same button. A press with another mouse button, or
    // beside the buttons, stores -1 and its release does nothing.
    pressed_ = event->button() == Qt::LeftButton ? hitAt(event->position().toPoint()) : -1;
    pressGlobal_ = event->globalPosition().toPoint();
    // A press anywhere in the box is kept from the widget below, the gaps between buttons
    // included; one in the shadow's margin is ignored and goes on to the parent.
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

// A callback that is not set makes its button do nothing. pressGlobal_ is a screen point, while
// b.rect is in the strip's own coordinates.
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
    case HoverAction::More:
        call(onMore);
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
    const QColor shadow = dark ? HM::kShadowDark : HM::kShadowLight;
    const qreal dy = dark ? HM::kShadowDyDark : HM::kShadowDyLight;
    // How far the outermost layer grows, capped so that the shadow stays inside the bottom room. A
    // 14 px blur 4 px down gives min(14, 14 - 4) / 2 = 5, so the shadow ends 4 + 5 = 9 px below
    // the box, within the 14 px kept free.
    const qreal blur = qMin<qreal>(dark ? HM::kShadowBlurDark : HM::kShadowBlurLight, kShadowBottom - dy) / 2;
    p.setPen(Qt::NoPen);
    for (int i = kShadowLayers; i >= 1; --i) {
        const qreal grow = blur * i / kShadowLayers;
        QColor layer = shadow;
        // The layers overlap, so a sixth of the alpha each adds up near the box and leaves one
        // faint layer at the outer edge.
        layer.setAlphaF(shadow.alphaF() / kShadowLayers);
        p.setBrush(layer);
        p.drawRoundedRect(box.translated(0, dy).adjusted(-grow, -grow, grow, grow), HM::kRadius + grow,
                          HM::kRadius + grow);
    }
    p.setBrush(c.surface);
    p.setPen(QPen(c.border, HM::kBorder));
    p.drawRoundedRect(box, HM::kRadius, HM::kRadius);
    if (!dark) {
        // The crisp outline of the light look.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(KavColors::withOpacity(c.border, 0.6), HM::kBorder));
        p.drawRoundedRect(box.adjusted(-1, -1, 1, 1), HM::kRadius + 1, HM::kRadius + 1);
    }
    p.fillRect(separator_, c.border);

    const int iconSize = state_.large ? HM::kLargeIcon : HM::kIcon;
    for (int i = 0; i < buttons_.size(); ++i) {
        const Button &b = buttons_[i];
        const bool hovered = i == hovered_;
        const auto fade = fills_.find(fillKey(b));
        const QColor fill = fade == fills_.end() ? fillColor(fillTarget(i)) : currentFill(fade->second);
        QColor border = c.border;
        if (b.danger)
            border = HM::kDangerBorder;
        else if (b.selected)
            border = c.accent;
        const QRectF r = QRectF(b.rect).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setBrush(fill);
        p.setPen(QPen(border, HM::kBorder));
        p.drawRoundedRect(r, HM::kButtonRadius, HM::kButtonRadius);
        // Reaction buttons carry an emoji and no icon name, so they skip the icon drawing below.
        if (b.action == HoverAction::React) {
            ReactionGlyph::paint(p, r, b.emoji, HM::kEmoji);
            continue;
        }
        const QColor ink = b.danger ? c.danger : hovered ? c.text : c.textSecondary;
        const QRectF icon(r.center() - QPointF(iconSize / 2.0, iconSize / 2.0), QSizeF(iconSize, iconSize));
        KavIcons::instance().paint(p, icon, b.icon, ink);
    }
}

} // namespace varnel::ui
