/*
 * Lays out and paints an in-window dialog box and turns Enter into a button click. The constructor
 * stacks the painted text, the body and the button row in one layout whose margins leave room for
 * the shadow; the frame paints shadow and card, and its children land on top. TextBlock measures
 * and paints with the same styles, flags and wrappedHeight(), which keeps the layout's height in
 * step with the drawn text. Screen readers get title and message through DialogInterface, as
 * painted text alone tells them nothing.
 */
#include "varnel/ui/kit/kav_dialog_frame.h"
#include "varnel/ui/kit/kav_accessible.h"

#include "varnel/ui/kit/kav_keep_clear.h"
#include "varnel/ui/kit/kav_painting.h"

#include "varnel/ui/kit/kav_layout.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace varnel::ui {

void paintKavBottomSheet(QPainter &p, const QRect &rect, qreal radius)
{
    const KavColors &c = kav();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on the left, top and right centres the 1 px outline on whole pixels, so it
    // stays crisp under antialiasing.
    const QRectF sheet = QRectF(rect).adjusted(0.5, 0.5, -0.5, 0);
    QPainterPath shape;
    // Made taller by radius so that the lower curves fall outside the clip: for a rect 200 high
    // with radius 16 the shape reaches down to 216 and the visible sides end straight.
    shape.addRoundedRect(sheet.adjusted(0, 0, 0, radius), radius, radius);
    p.setClipRect(rect);
    p.setPen(QPen(c.border, 1));
    p.setBrush(c.bgElevated);
    p.drawPath(shape);
    p.restore();
}

namespace {

constexpr int kTextFlags = Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop;

KavTextStyle titleStyle()
{
    return KavType::sansStyle({.size = 15, .weight = KavWeight::bold});
}

KavTextStyle messageStyle()
{
    return KavType::sansStyle({.size = 12});
}

// Height of `text` wrapped to `width`, in lines of the style's line height.
int wrappedHeight(const KavTextStyle &style, const QString &text, int width)
{
    if (text.isEmpty() || width <= 0)
        return 0;
    const QFontMetrics metrics(style.font);
    const QRect box = metrics.boundingRect(QRect(0, 0, width, 100000), kTextFlags, text);
    // The font's own spacing serves only to count lines, which then take the style's line height:
    // a 54 px box at 18 px spacing is 3 lines, and a line height of 20 makes that 60.
    const int lines = qMax(1, qRound(qreal(box.height()) / metrics.lineSpacing()));
    return qCeil(lines * style.lineHeightPx());
}

} // namespace

// The title and the message, painted so they follow the theme frame by frame.
class KavDialogFrame::TextBlock final : public QWidget {
public:
    explicit TextBlock(KavDialogFrame *frame) : QWidget(frame), frame_(frame)
    {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        kavRepaintOnThemeChange(this);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // The gap belongs to the message, so without one the block is as tall as its title.
        // paintEvent() repeats this sum to place the message; change both together.
        int height = wrappedHeight(titleStyle(), frame_->title_, width);
        if (!frame_->message_.isEmpty())
            height += kGap + wrappedHeight(messageStyle(), frame_->message_, width);
        return height;
    }
    QSize sizeHint() const override
    {
        const int width = KavThemeMetrics::kDialogMinWidth - 2 * KavThemeMetrics::kDialogPadding;
        return {width, heightForWidth(width)};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        QPainter p(this);
        const KavTextStyle title = titleStyle();
        const int titleHeight = wrappedHeight(title, frame_->title_, width());
        p.setFont(title.font);
        p.setPen(c.text);
        p.drawText(QRect(0, 0, width(), titleHeight), kTextFlags, frame_->title_);
        if (frame_->message_.isEmpty())
            return;
        const KavTextStyle message = messageStyle();
        p.setFont(message.font);
        p.setPen(c.textSecondary);
        p.drawText(QRect(0, titleHeight + kGap, width(), height() - titleHeight - kGap), kTextFlags, frame_->message_);
    }

private:
    static constexpr int kGap = KavThemeMetrics::kDialogSpacing / 2;
    KavDialogFrame *frame_;
};

namespace {

// A reader hears the dialog by its painted title, and its message as the description.
class DialogInterface final : public QAccessibleWidget {
public:
    explicit DialogInterface(KavDialogFrame *frame) : QAccessibleWidget(frame, QAccessible::Dialog) {}
    KavDialogFrame *frame() const { return static_cast<KavDialogFrame *>(widget()); }
    QString text(QAccessible::Text t) const override
    {
        // A name set on the widget wins; the painted title stands in only when there is none.
        if (t == QAccessible::Name && frame()->accessibleName().isEmpty())
            return frame()->title();
        if (t == QAccessible::Description && frame()->accessibleDescription().isEmpty())
            return frame()->message();
        return QAccessibleWidget::text(t);
    }
};

} // namespace

KavDialogFrame::KavDialogFrame(const QString &title, QWidget *parent)
    : QWidget(parent), title_(title), text_(new TextBlock(this)), body_(new QVBoxLayout), actions_(new QHBoxLayout)
{
    // The static local runs the registration once per process, at the first dialog; the comma
    // operator drops the call's result and leaves true. The factory answers nullptr for an object
    // that isn't a KavDialogFrame.
    static const bool described = (kavRegisterAccessible("varnel::ui::KavDialogFrame",
                                                         [](QObject *object) -> QAccessibleInterface * {
                                                             auto *frame = qobject_cast<KavDialogFrame *>(object);
                                                             return frame ? new DialogInterface(frame) : nullptr;
                                                         }),
                                   true);
    Q_UNUSED(described);
    setAttribute(Qt::WA_TranslucentBackground);
    auto *outer = new QVBoxLayout(this);
    const int pad = KavThemeMetrics::kDialogPadding + KavThemeMetrics::kDialogShadowReach;
    outer->setContentsMargins(pad, pad, pad, pad);
    outer->setSpacing(KavThemeMetrics::kDialogSpacing);
    outer->addWidget(text_);
    body_->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(body_);
    // Added before the buttons, so the stretch takes the spare width and pushes them right. It
    // counts as a layout item itself, hence the test for more than one below.
    actions_->addStretch();
    actions_->setSpacing(KavThemeMetrics::kDialogSpacing / 2);
    outer->addLayout(actions_);
    kavRepaintOnThemeChange(this);
    // The buttons that end the dialog stay uncovered by floating notices (the stretch alone
    // is no button).
    KavKeepClear::instance().mark(this, [this] { return actions_->count() > 1 ? actions_->geometry() : QRect(); });
}

QWidget *KavDialogFrame::textBlock() const
{
    return text_;
}

void KavDialogFrame::setMessage(const QString &message)
{
    message_ = message;
    // A new message can change the wrapped height, so the layout has to ask again; update() alone
    // would repaint within the old size.
    text_->updateGeometry();
    text_->update();
}

void KavDialogFrame::setPreferredWidth(int width)
{
    preferredWidth_ = qMax(0, width);
    updateGeometry();
}

QSize KavDialogFrame::sizeHint() const
{
    const int reach = 2 * KavThemeMetrics::kDialogShadowReach;
    // The layout's hint includes the shadow, while the bounds apply to the box alone: the reach is
    // taken off, the box clamped, the reach added back. With 40 for both sides, a hint of 340 is
    // clamped as 300. A preferred width skips the bounds.
    const int width = preferredWidth_ > 0
                          ? preferredWidth_
                          : qBound(KavThemeMetrics::kDialogMinWidth, layout()->sizeHint().width() - reach,
                                   KavThemeMetrics::kDialogMaxWidth) +
                                reach;
    return {width, layout()->hasHeightForWidth() ? layout()->heightForWidth(width) : layout()->sizeHint().height()};
}

void KavDialogFrame::setDefaultButton(QAbstractButton *button)
{
    // Held in a QPointer, so a button deleted meanwhile reads as null and Enter goes to the base
    // class.
    default_ = button;
}

void KavDialogFrame::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The keypad's Enter arrives with KeypadModifier, so that one is masked out; with Shift, Ctrl
    // or Alt the key is left to the base class.
    if (!enter || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    // A focused button of the dialog that let Enter pass (a plain push button) is the one meant.
    auto *focused = qobject_cast<QAbstractButton *>(QApplication::focusWidget());
    QAbstractButton *target = focused && isAncestorOf(focused) ? focused : default_.data();
    if (!target || !target->isVisible() || !target->isEnabled()) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Accepted before the click, and nothing of the frame is touched afterwards, since a click may
    // end the dialog. Repeats from a held key are swallowed without clicking.
    event->accept();
    if (!event->isAutoRepeat())
        target->click();
}

void KavDialogFrame::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int reach = KavThemeMetrics::kDialogShadowReach;
    const QRectF box = QRectF(rect()).adjusted(reach, reach, -reach, -reach);
    const qreal radius = KavThemeMetrics::kDialogRadius;

    // A soft shadow: rings of the theme's shadow colour, fainter as they spread, a little lower
    // than the box.
    const QColor shadow = KavThemeController::instance().theme().shadow();
    p.setPen(Qt::NoPen);
    // Each ring is a filled shape, drawn from the largest inwards, so the overlaps build up
    // towards the box. The opacity factor is 0 at i = reach and then rises: with a reach of 20, i
    // = 10 gives 0.16 * 0.5 = 0.08.
    for (int i = reach; i > 0; i -= 2) {
        QColor ring = shadow;
        ring.setAlphaF(shadow.alphaF() * 0.16 * (1.0 - qreal(i) / reach));
        p.setBrush(ring);
        p.drawRoundedRect(box.adjusted(-i, -i + reach / 4, i, i + reach / 4), radius + i, radius + i);
    }

    paintKavCard(p, box, radius, {.borderWidth = KavThemeMetrics::kDialogBorderWidth});
}

} // namespace varnel::ui
