/*
 * Shows an explanation next to a small element, as a delayed hover tip or, in touch mode, as a
 * card opened by a press. Entering the element starts a timer that shows the tip, while leaving,
 * pressing or hiding cancels the timer and hides the tip. The card is a child of the element's
 * window and goes away on a press outside it, which an application-wide event filter watches for.
 * The x-status variant paints its own icons and derives the message, touch text and detail for the
 * shared hint from one status.
 */
#include "varnel/ui/controls/kav_status_hint.h"

#include "varnel/ui/controls/kav_controls_metrics.h"
#include "varnel/ui/controls/kav_controls_paint.h"
#include "varnel/ui/controls/status_l10n.h"
#include "varnel/ui/controls/status_pictures.h"
#include "varnel/ui/kit/kav_painting.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

namespace varnel::ui {

namespace {

using HM = KavStatusHintMetrics;

// Set explicitly because QLabel's default format guesses rich text from the content.
void makePlain(QLabel *label)
{
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setOpenExternalLinks(false);
}

QPalette inkPalette(const QPalette &base, const QColor &ink)
{
    QPalette palette = base;
    palette.setColor(QPalette::WindowText, ink);
    palette.setColor(QPalette::Text, ink);
    return palette;
}

// Closes the card on a press outside it, letting the press go on.
class CardDismisser final : public QObject {
public:
    // The filter is a child of the card, so it is removed from the application when the card is
    // destroyed.
    explicit CardDismisser(QWidget *card) : QObject(card), card_(card) { qApp->installEventFilter(this); }
    ~CardDismisser() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::TouchBegin)
            return false;
        auto *pointer = static_cast<QPointerEvent *>(event);
        if (pointer->pointCount() == 0 || !card_)
            return false;
        // Compared in global coordinates, because the filter sees events for every widget and
        // their local positions have different origins. Only the first touch point counts.
        const QPointF global = pointer->point(0).globalPosition();
        if (!QRectF(card_->mapToGlobal(QPointF(0, 0)), QSizeF(card_->size())).contains(global))
            card_->deleteLater();
        return false;
    }

private:
    // Becomes null once the card is destroyed, and eventFilter() checks it before each use.
    QPointer<QWidget> card_;
};

} // namespace

// The left edge follows the element but is clamped to the margins: with a margin of 8, an element
// at x = 3 in a wide window puts the card at 8. In a window too narrow for the card and both
// margins, the left margin wins and the card may run past the right edge.
QRect statusHintCardGeometry(const QRect &element, const QSize &window, int bottomInset, int cardHeight)
{
    const int x = element.x();
    const int y = element.y();
    const int h = element.height();
    const int maxLeft = window.width() - HM::kCardWidth - HM::kEdgeMargin;
    const int left = maxLeft >= HM::kEdgeMargin ? std::clamp(x, int(HM::kEdgeMargin), maxLeft) : HM::kEdgeMargin;
    const int below = y + h + HM::kGap;
    // The side is chosen by a fixed room, not by cardHeight, which only sets the box and how far
    // up the card starts when it goes above.
    if (below + HM::kCardRoom < window.height() - bottomInset)
        return QRect(left, below, HM::kCardWidth, cardHeight);
    return QRect(left, y - HM::kGap - cardHeight, HM::kCardWidth, cardHeight);
}

// ---- the hover tip ----

KavHintTip::KavHintTip(QWidget *parent) : QLabel(parent, Qt::ToolTip | Qt::FramelessWindowHint)
{
    makePlain(this);
    setAttribute(Qt::WA_TranslucentBackground);
    // Keeps the active window and its keyboard focus as they are when the tip appears.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWordWrap(false);
    setFont(KavType::sansStyle({.size = HM::kDetailSize}).font);
    const int padH = qRound(HM::kCardPadH), padV = qRound(HM::kCardPadV / 2);
    setContentsMargins(padH, padV, padH, padV);
    kavRepaintOnThemeChange(this);
}

// The text must be set and the size adjusted before placing, since centring and the fit test use
// the tip's own width and height.
void KavHintTip::showFor(QWidget *element, const QString &text)
{
    setText(text);
    setPalette(inkPalette(palette(), kav().text));
    adjustSize();
    const QRect box(element->mapToGlobal(QPoint(0, 0)), element->size());
    const QScreen *screen = element->screen();
    const QRect area = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), box.bottomRight() + QPoint(1, 1));
    // QRect::bottom() is the last row inside the box, hence the + 1: a box at y = 100 with height
    // 16 has bottom 115, so the gap starts at 116.
    QPoint at(box.center().x() - width() / 2, box.bottom() + 1 + HM::kGap);
    if (at.y() + height() > area.bottom())
        at.setY(box.top() - HM::kGap - height());
    // std::clamp needs its upper bound not to be below the lower one. The max ensures that for a
    // tip wider than the screen, which then starts at the left margin.
    at.setX(std::clamp(at.x(), area.left() + HM::kEdgeMargin,
                       std::max(area.left() + HM::kEdgeMargin, area.right() - HM::kEdgeMargin - width())));
    move(at);
    show();
    raise();
}

// The inner scope ends the painter before QLabel opens its own on the same widget, as two cannot
// be active at once. The card goes first so the text lies on top.
void KavHintTip::paintEvent(QPaintEvent *event)
{
    {
        QPainter painter(this);
        paintKavCard(painter, QRectF(rect()), HM::kCardRadius / 2);
    }
    QLabel::paintEvent(event);
}

// ---- the touch card ----

KavStatusHintCard::KavStatusHintCard(const QString &text, const QString &detail, QWidget *parent)
    : QWidget(parent), text_(new QLabel(text, this)), detail_(new QLabel(detail.trimmed(), this))
{
    makePlain(text_);
    makePlain(detail_);
    text_->setWordWrap(true);
    detail_->setWordWrap(true);
    text_->setFont(KavType::sansStyle({.size = HM::kTitleSize, .weight = KavWeight::semibold}).font);
    detail_->setFont(KavType::sansStyle({.size = HM::kDetailSize, .height = HM::kDetailHeight}).font);
    text_->setPalette(inkPalette(text_->palette(), kav().text));
    detail_->setPalette(inkPalette(detail_->palette(), kav().textSecondary));
    // A hidden label is skipped by the layout, so a blank detail adds neither height nor spacing.
    detail_->setVisible(!detail.trimmed().isEmpty());
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(qRound(HM::kCardPadH), qRound(HM::kCardPadV), qRound(HM::kCardPadH),
                               qRound(HM::kCardPadV));
    column->setSpacing(qRound(HM::kDetailGap));
    column->addWidget(text_);
    column->addWidget(detail_);
    // The shadow falls outside the card: an effect is drawn by the parent, beyond the card's
    // own rect, where painting it here would be clipped to grey corners.
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(KavShadow::ink(HM::kShadowOpacity));
    shadow->setOffset(0, HM::kShadowOffset);
    shadow->setBlurRadius(HM::kShadowBlur);
    setGraphicsEffect(shadow);
    kavRepaintOnThemeChange(this);
}

int KavStatusHintCard::heightForWidth(int width) const
{
    return layout()->totalHeightForWidth(width);
}

void KavStatusHintCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintKavCard(painter, QRectF(rect()), HM::kCardRadius);
}

// The caller does not own the returned card: its parent is the window, and CardDismisser deletes
// it. Null means that nothing was opened.
QWidget *showKavStatusHint(QWidget *element, const QString &detail, const QString &text)
{
    if (!element || element->width() <= 0 || element->height() <= 0 || !element->isVisible())
        return nullptr;
    QWidget *window = element->window();
    auto *card = new KavStatusHintCard(text, detail, window);
    card->setAccessibleName(QStringLiteral("Dismiss"));
    const QRect box(element->mapTo(window, QPoint(0, 0)), element->size());
    // The height depends on how the text wraps at the fixed card width, so it is measured before
    // the card is placed.
    const int height = card->heightForWidth(HM::kCardWidth);
    card->setGeometry(statusHintCardGeometry(box, window->size(), 0, height));
    card->show();
    card->raise();
    new CardDismisser(card);
    return card;
}

// ---- the hint ----

KavStatusHint::KavStatusHint(QWidget *child, QWidget *parent, sorvo::Clock &clock)
    : QWidget(parent), wait_(clock.createTimer())
{
    // The layout must exist before setChild(), which adds the child to it.
    auto *box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    setChild(child);
}

// The timer's callback holds a bare `this`, so it is cancelled first. The tip has no parent and
// must be deleted here.
KavStatusHint::~KavStatusHint()
{
    wait_->cancel();
    delete tip_;
}

// The hint owns its child: replacing it deletes the old one, later, in case the call comes from
// that child's own handler. Passing the current child again must do nothing, or it would be
// deleted while still in use.
void KavStatusHint::setChild(QWidget *child)
{
    if (child == child_)
        return;
    if (child_) {
        layout()->removeWidget(child_);
        child_->deleteLater();
    }
    child_ = child;
    if (child_)
        layout()->addWidget(child_);
}

// A tip on screen is placed again as well as reworded, because its size changes with the text.
void KavStatusHint::setMessage(const QString &message)
{
    message_ = message;
    if (tip_ && tip_->isVisible())
        tip_->showFor(this, message_);
}

void KavStatusHint::setTouchText(const QString &touchText)
{
    touchText_ = touchText;
}

void KavStatusHint::setDetail(const QString &detail)
{
    detail_ = detail;
}

// A hidden tip is kept for reuse, so its existence alone does not mean it shows.
KavHintTip *KavStatusHint::visibleTip() const
{
    return tip_ && tip_->isVisible() ? tip_.data() : nullptr;
}

void KavStatusHint::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    if (touchMode_ || message_.isEmpty())
        return;
    wait_->start(std::chrono::milliseconds(HM::kDelayMs), [this] { showTip(); });
}

void KavStatusHint::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    hideTip();
}

void KavStatusHint::mousePressEvent(QMouseEvent *event)
{
    hideTip();
    if (!touchMode_) {
        // Without touch mode the press goes on to the parent, so the hint does not block clicks on
        // whatever contains it.
        event->ignore();
        return;
    }
    const QString text = touchText_.trimmed().isEmpty() ? message_ : touchText_;
    // The detail comes before the main text in this call; both are strings, so the compiler would
    // not catch a swap.
    showKavStatusHint(this, detail_, text);
    event->accept();
}

// The tip is a window of its own and would otherwise stay on screen after its element is hidden.
void KavStatusHint::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    hideTip();
}

// Visibility and message are checked again because both may have changed during the wait.
void KavStatusHint::showTip()
{
    if (!isVisible() || message_.isEmpty())
        return;
    if (!tip_)
        tip_ = new KavHintTip();
    tip_->showFor(this, message_);
}

void KavStatusHint::hideTip()
{
    // Cancelled even when no tip exists yet, so that a pending one does not appear after the
    // pointer has left.
    wait_->cancel();
    if (tip_)
        tip_->hide();
}

// ---- the inline x-status icons ----

KavXStatusInline::KavXStatusInline(UiLanguage language, QWidget *parent, sorvo::Clock &clock)
    : KavStatusHint(nullptr, parent, clock), language_(language)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setStatus(nullptr, false, {}, {});
}

// The title is the first that is not empty of the trimmed status text, the asset's caption, the
// birthday text and the fallback. A blank status with no asset on a birthday thus gets the
// birthday text.
void KavXStatusInline::setStatus(const XStatusAsset *asset, bool birthday, const QString &statusText,
                                 const QString &description)
{
    // Copied, so the caller's asset need not outlive this call.
    asset_ = asset ? std::optional<XStatusAsset>(*asset) : std::nullopt;
    birthday_ = birthday;
    const QString birthdayText = kBirthdayTitle.in(language_);
    const QString fallback = kXStatusFallback.in(language_);
    const QString caption = asset ? xStatusLabel(language_, asset->id) : QString();
    QString title = statusText.trimmed();
    if (title.isEmpty())
        title = !caption.isEmpty() ? caption : (birthday ? birthdayText : fallback);
    const QString detail = description.trimmed();
    setMessage(xStatusHoverText(caption, birthday, birthdayText, statusText, description, fallback));
    setTouchText(title);
    // A detail that repeats the title is dropped: status "At work" with description " At work "
    // gives a card with one line.
    setDetail(detail == title ? QString() : detail);
    // The size hint depends on the number of icons, so the parent layout has to ask again;
    // update() covers a changed icon at the same size.
    updateGeometry();
    update();
}

// Both sizeHint() and paintEvent() use this list, which keeps the reserved width and the drawn
// icons in step.
QStringList KavXStatusInline::iconPaths() const
{
    QStringList paths;
    if (asset_)
        paths << asset_->assetPath();
    if (birthday_)
        paths << kBirthdayAsset;
    return paths;
}

QSize KavXStatusInline::sizeHint() const
{
    const QStringList paths = iconPaths();
    if (paths.isEmpty())
        return {0, 0};
    return {int(paths.size()) * HM::kInlineIcon + 2 * HM::kInlinePadH, HM::kInlineIcon + 2 * HM::kInlinePadV};
}

void KavXStatusInline::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    int x = HM::kInlinePadH;
    const int y = (height() - HM::kInlineIcon) / 2;
    for (const QString &path : iconPaths()) {
        const QPixmap picture = statusPicture(path, HM::kInlineIcon, devicePixelRatioF());
        if (!picture.isNull())
            painter.drawPixmap(x, y, picture);
        // Advances even when a picture is null, so the next icon keeps the slot that sizeHint()
        // reserved.
        x += HM::kInlineIcon;
    }
}

} // namespace varnel::ui
