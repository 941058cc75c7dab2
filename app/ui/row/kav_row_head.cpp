/*
 * Draws the small line of a message row that holds the time, one delivery mark and an optional
 * unencrypted label, and reports clicks on the retry link. setValues() is the entry point: it
 * stores the input, derives the time text and the mark, and places the child clock. sizeHint(),
 * retryRect() and paintEvent() then work from that stored state and add up the same widths and
 * gaps from left to right, so a change to one must be made in the others. The child clock animates
 * itself and starts or stops with its visibility.
 */
#include "varnel/ui/row/kav_row_head.h"

#include "varnel/store/chat_message.h"
#include "varnel/ui/chat/chat_text_measurer.h"
#include "varnel/ui/kit/kav_icons.h"
#include "varnel/ui/kit/kav_local_time.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/row/kav_row_metrics.h"
#include "varnel/ui/row/row_texts.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QtMath>

namespace varnel::ui {

namespace {

using namespace row_text;

using RH = KavRowHeadMetrics;

// The same word in every language.
const QString kRetry = QStringLiteral("retry");

KavTextStyle timeStyle()
{
    return KavType::sansStyle({.size = RH::kTimeSize});
}

KavTextStyle retryStyle()
{
    return KavType::sansStyle({.size = RH::kRetrySize});
}

KavTextStyle plainStyle()
{
    return KavType::sansStyle({.size = RH::kPlainSize});
}

} // namespace

QString formatMessageTime(qint64 timestampMs)
{
    return kavLocalClockText(timestampMs);
}

QString notEncryptedLabel(UiLanguage language)
{
    return kNotEncrypted.in(language);
}

KavWaitingClock::KavWaitingClock(QWidget *parent) : QWidget(parent), turn_(RH::kClockTurnMs)
{
    setFixedSize(RH::kClock, RH::kClock);
    // Presses and moves over the clock go on to the parent widget instead of ending here.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    kavRepaintOnThemeChange(this);
    connect(&turn_, &KavAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    // One turn after another for as long as the clock is shown.
    connect(&turn_, &KavAnimation::finished, this, &KavWaitingClock::restart);
}

QSize KavWaitingClock::sizeHint() const
{
    return {RH::kClock, RH::kClock};
}

// Starts a turn, again whenever one finishes. With reduced motion or while hidden it stops
// instead; turn() is then 0, so the repaint shows the hand straight up.
void KavWaitingClock::restart()
{
    if (KavMotion::reduced() || !isVisible()) {
        turn_.stop();
        update();
        return;
    }
    turn_.start();
}

void KavWaitingClock::showEvent(QShowEvent *)
{
    if (!turn_.isRunning())
        restart();
}

void KavWaitingClock::hideEvent(QHideEvent *)
{
    turn_.stop();
}

void KavWaitingClock::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(kav().textMuted, RH::kClockStroke);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QPointF centre = QRectF(rect()).center();
    // In the 13 px square r is 13 / 2 - 1 = 5.5. The outline reaches half its 1.5 px stroke
    // further, to 6.25, still inside the 6.5 px from centre to edge.
    const qreal r = qMin(width(), height()) / 2.0 - 1;
    p.drawEllipse(centre, r, r);
    // y grows downwards, so taking off a quarter turn puts 0 at the top: turn 0 gives the
    // direction (0, -1) and turn 0.25 gives (1, 0), clockwise to the right.
    const qreal angle = turn() * 2 * M_PI - M_PI / 2;
    p.drawLine(centre, centre + QPointF(qCos(angle), qSin(angle)) * RH::kClockHand * r);
}

KavRowHeadMeta::KavRowHeadMeta(QWidget *parent) : QWidget(parent), clock_(new KavWaitingClock(this))
{
    clock_->hide();
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setMouseTracking(true);
    kavRepaintOnThemeChange(this);
    // Measures a first time text, since timeWidth_ starts at -1 and sizeHint() may be asked before
    // the row sets its values.
    setValues({});
}

// The order matters: the clock's place depends on timeWidth() and sizeHint(), which read
// timeWidth_, mark_ and values_, so these are set first.
void KavRowHeadMeta::setValues(const Values &values)
{
    values_ = values;
    const QString time = formatMessageTime(values.timestampMs);
    // Shaping the time is the costly part of a row's head: the width of each time is shared by
    // every row that shows it.
    if (time != time_ || timeWidth_ < 0) {
        time_ = time;
        timeWidth_ = ChatTextMeasurer::instance().advance(time_, timeStyle().font);
    }
    mark_ = deliveryMarkFor(values.isOutgoing, values.deliveryStatus, values.peerHasNoDevice);
    // Both marks are shown by the child clock, and paintEvent() draws nothing for them.
    const bool waiting = mark_ == DeliveryMark::WaitingClock || mark_ == DeliveryMark::Sending;
    const QString clockName = clockLabel(mark_, values.language, values.peerName);
    if (clock_->accessibleName() != clockName)
        clock_->setAccessibleName(clockName);
    if (waiting)
        clock_->move(int(std::ceil(timeWidth() + RH::kMarkGap)), (sizeHint().height() - RH::kClock) / 2);
    // Its show and hide events start and stop the turn. While the clock stays shown, new values
    // leave the turn running.
    clock_->setVisible(waiting);
    // Clears the hand cursor left by a retry link that has gone, without waiting for the next
    // mouse move.
    if (!testAttribute(Qt::WA_SetCursor) || cursor().shape() != Qt::ArrowCursor)
        setCursor(Qt::ArrowCursor);
    updateGeometry();
    update();
}

qreal KavRowHeadMeta::timeWidth() const
{
    return timeWidth_;
}

qreal KavRowHeadMeta::markWidth() const
{
    switch (mark_) {
    case DeliveryMark::None:
        return 0;
    case DeliveryMark::WaitingClock:
    case DeliveryMark::Sending:
        return RH::kClock;
    case DeliveryMark::Retry:
        return RH::kRetryIcon + RH::kRetryGap + QFontMetricsF(retryStyle().font).horizontalAdvance(kRetry);
    case DeliveryMark::Check:
    case DeliveryMark::CheckCheck:
        return RH::kCheck;
    }
    return 0;
}

qreal KavRowHeadMeta::plainWidth() const
{
    if (!values_.notEncrypted)
        return 0;
    return RH::kPlainIcon + RH::kPlainIconGap +
           QFontMetricsF(plainStyle().font).horizontalAdvance(notEncryptedLabel(values_.language));
}

QSize KavRowHeadMeta::sizeHint() const
{
    const qreal mark = markWidth();
    const qreal plain = plainWidth();
    // A gap counts only with the part it precedes. A 28 px time, a check and a 70 px label give 28
    // + 4 + 13 + 6 + 70 = 121.
    const qreal width = timeWidth() + (mark > 0 ? RH::kMarkGap + mark : 0) + (plain > 0 ? RH::kPlainGap + plain : 0);
    const qreal height = qMax<qreal>(timeStyle().lineHeightPx(), RH::kCheck);
    return {int(std::ceil(width)), int(std::ceil(height))};
}

// The hit area spans the full height. For other marks it is empty and contains no point, so the
// mouse handlers need no test of the mark.
QRect KavRowHeadMeta::retryRect() const
{
    if (mark_ != DeliveryMark::Retry)
        return {};
    const int left = int(std::ceil(timeWidth() + RH::kMarkGap));
    return QRect(left, 0, int(std::ceil(markWidth())), height());
}

void KavRowHeadMeta::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const KavTextStyle time = timeStyle();
    p.setFont(time.font);
    p.setPen(c.textMuted);
    p.drawText(QRectF(0, 0, timeWidth() + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, time_);
    const qreal left = timeWidth() + RH::kMarkGap;
    const auto iconBox = [&](int size) { return QRectF(left, (height() - size) / 2.0, size, size); };
    switch (mark_) {
    case DeliveryMark::None:
    case DeliveryMark::WaitingClock:
    case DeliveryMark::Sending:
        break;
    case DeliveryMark::Check:
        KavIcons::instance().paint(p, iconBox(RH::kCheck), QStringLiteral("check"), c.textMuted);
        break;
    case DeliveryMark::CheckCheck:
        KavIcons::instance().paint(p, iconBox(RH::kCheck), QStringLiteral("check-check"), c.success);
        break;
    case DeliveryMark::Retry: {
        KavIcons::instance().paint(p, iconBox(RH::kRetryIcon), QStringLiteral("send"), c.danger);
        p.setFont(retryStyle().font);
        p.setPen(c.danger);
        const qreal textLeft = left + RH::kRetryIcon + RH::kRetryGap;
        p.drawText(QRectF(textLeft, 0, width() - textLeft, height()), Qt::AlignLeft | Qt::AlignVCenter, kRetry);
        break;
    }
    }
    if (values_.notEncrypted) {
        const qreal mark = markWidth();
        // Has to repeat the sum in sizeHint(), or the label would overlap the mark or run out of
        // the widget's width.
        const qreal plainLeft = timeWidth() + (mark > 0 ? RH::kMarkGap + mark : 0) + RH::kPlainGap;
        const QRectF lock(plainLeft, (height() - RH::kPlainIcon) / 2.0, RH::kPlainIcon, RH::kPlainIcon);
        KavIcons::instance().paint(p, lock, QStringLiteral("lock-open"), c.textMuted);
        p.setFont(plainStyle().font);
        p.setPen(c.textMuted);
        const qreal textLeft = lock.right() + RH::kPlainIconGap;
        p.drawText(QRectF(textLeft, 0, width() - textLeft, height()), Qt::AlignLeft | Qt::AlignVCenter,
                   notEncryptedLabel(values_.language));
    }
}

void KavRowHeadMeta::mouseMoveEvent(QMouseEvent *event)
{
    const bool overRetry = retryRect().contains(event->position().toPoint());
    setCursor(overRetry ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QWidget::mouseMoveEvent(event);
}

// An accepted press makes Qt send the matching release to this widget; an ignored one passes to
// the parent.
void KavRowHeadMeta::mousePressEvent(QMouseEvent *event)
{
    // Only the retry link takes the press; the rest of the head belongs to the row.
    if (event->button() != Qt::LeftButton || !retryRect().contains(event->position().toPoint()))
        event->ignore();
}

void KavRowHeadMeta::mouseReleaseEvent(QMouseEvent *event)
{
    // The release must still be over the link, so dragging off it cancels the retry.
    if (event->button() == Qt::LeftButton && retryRect().contains(event->position().toPoint()) && onRetry_) {
        // The copy keeps the callable alive while it runs, even if it replaces onRetry_ through
        // setOnRetry().
        const std::function<void()> retry = onRetry_;
        retry();
        return;
    }
    event->ignore();
}

} // namespace varnel::ui
