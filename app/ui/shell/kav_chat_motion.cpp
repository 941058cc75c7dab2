/*
 * Runs a value between 0 and 1 as a pane turns active or inactive, and draws it as a shadow beside
 * the pane and a fainter, less saturated roster. setActive starts the animation, each tick stores
 * the new value and then emits valueChanged, and both subclasses hang their drawing on that
 * signal. The shadow lives in a sibling strip that follows the pane through an event filter, while
 * the dim filters the roster's pixels in a graphics effect. Each has its own value, so showing
 * both means activating both.
 */
#include "varnel/ui/shell/kav_chat_motion.h"

#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/shell/shell_metrics.h"

#include <QEvent>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QWidget>

#include <cmath>

namespace varnel::ui {

namespace {

// How far the pane's shadow reaches left of it: the blurred edge of the pane's box moved left
// by the offset, fading out half a blur beyond.
int shadowReach()
{
    // Same distance as from `left` to `outer` in paintEvent, rounded up so that the strip never
    // cuts the fade short. An offset of -4 and a blur of 24 would give 4 + 12 = 16 pixels.
    return int(std::ceil(-KavStackMetrics::kTabletShadowDx + KavStackMetrics::kTabletShadowBlur / 2));
}

// The shadow beside the pane at strength `amount`: full at the pane's edge (the strip's right
// edge), half at the moved edge, nothing half a blur beyond it.
class ElevationStrip final : public QWidget {
public:
    qreal amount = 0;
    explicit ElevationStrip(QWidget *parent) : QWidget(parent)
    {
        // The strip lies over the roster, so clicks there have to pass through to it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (amount <= 0)
            return;
        const qreal left = width();
        const qreal edge = left + KavStackMetrics::kTabletShadowDx;
        const qreal outer = edge - KavStackMetrics::kTabletShadowBlur / 2;
        QColor full = KavStackMetrics::kTabletShadow;
        full.setAlphaF(KavStackMetrics::kTabletShadowAlpha * amount);
        QColor half = full;
        half.setAlphaF(full.alphaF() / 2);
        QColor clear = full;
        clear.setAlpha(0);
        QLinearGradient fade(outer, 0, left, 0);
        fade.setColorAt(0, clear);
        // The half-strength stop sits where the moved edge falls within the fade: with an offset
        // of -4 and a blur of 24 that is 12 / 16 = 0.75.
        fade.setColorAt((edge - outer) / (left - outer), half);
        fade.setColorAt(1, full);
        QPainter p(this);
        p.fillRect(QRectF(outer, 0, left - outer, height()), fade);
    }
};

} // namespace

// The weights add up to 1, so each colour row does too and greys keep their value. At s = 1 this
// is the identity; at s = 0 all three rows are equal, and pure red (255, 0, 0) becomes grey 54.
std::array<std::array<qreal, 5>, 4> saturationMatrix(qreal s)
{
    constexpr qreal r = 0.2126, g = 0.7152, b = 0.0722;
    const qreal t = 1 - s;
    return {{
        {r * t + s, g * t, b * t, 0, 0},
        {r * t, g * t + s, b * t, 0, 0},
        {r * t, g * t, b * t + s, 0, 0},
        {0, 0, 0, 1, 0},
    }};
}

KavActiveValue::KavActiveValue(QObject *parent)
    : QObject(parent), animation_(new KavAnimation(KavStackMetrics::kTabletMs, KavCurves::ease(), this))
{
    connect(animation_, &KavAnimation::valueChanged, this, [this](qreal t) {
        value_ = from_ + (to_ - from_) * t;
        emit valueChanged(value_);
    });
}

void KavActiveValue::setActive(bool active)
{
    if (active_ == active)
        return;
    active_ = active;
    // Starting from the current value keeps a reversal from jumping: turned inactive at 0.6, the
    // value is 0.45 a quarter of the way through.
    from_ = value_;
    to_ = active ? 1 : 0;
    animation_->start();
}

KavTabletChatElevation::KavTabletChatElevation(QWidget *pane)
    : KavActiveValue(pane), pane_(pane), strip_(new ElevationStrip(pane->parentWidget()))
{
    strip_->hide();
    pane->installEventFilter(this);
    connect(this, &KavActiveValue::valueChanged, this, [this](qreal v) {
        static_cast<ElevationStrip *>(strip_)->amount = v;
        place();
        strip_->update();
    });
}

bool KavTabletChatElevation::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == pane_) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ZOrderChange:
            place();
            break;
        default:
            break;
        }
    }
    return KavActiveValue::eventFilter(watched, event);
}

void KavTabletChatElevation::place()
{
    // isHidden asks about the pane's own flag, so a pane whose window is not on screen yet still
    // gets its strip placed.
    const bool shown = value() > 0 && !pane_->isHidden();
    if (!shown) {
        strip_->hide();
        return;
    }
    const QRect pane = pane_->geometry();
    const int reach = shadowReach();
    strip_->setGeometry(pane.left() - reach, pane.top(), reach, pane.height());
    strip_->show();
    // Over the roster, under the pane and whatever lies over the pane (the rail's drawer).
    strip_->stackUnder(pane_);
}

KavRosterDimEffect::KavRosterDimEffect(QObject *parent) : QGraphicsEffect(parent) {}

void KavRosterDimEffect::setAmount(qreal amount)
{
    // qFuzzyCompare is of no use against 0, hence the 1 added to both sides.
    if (qFuzzyCompare(amount_ + 1, amount + 1))
        return;
    amount_ = amount;
    // While disabled, the roster paints directly, without the detour through a pixmap.
    setEnabled(amount_ > 0);
    update();
}

void KavRosterDimEffect::draw(QPainter *painter)
{
    QPoint offset;
    const QPixmap source = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::NoPad);
    if (source.isNull())
        return;
    // Not premultiplied, so the matrix works on the true colours of translucent pixels.
    QImage image = source.toImage().convertToFormat(QImage::Format_ARGB32);
    const auto m = saturationMatrix(1 - KavStackMetrics::kDimDesaturate * amount_);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb px = line[x];
            const qreal r = qRed(px), g = qGreen(px), b = qBlue(px);
            auto channel = [&](int row) {
                return qBound(0, qRound(m[row][0] * r + m[row][1] * g + m[row][2] * b), 255);
            };
            line[x] = qRgba(channel(0), channel(1), channel(2), qAlpha(px));
        }
    }
    const QTransform saved = painter->worldTransform();
    // The pixmap and its offset are in device coordinates already; the painter's transform would
    // be applied twice.
    painter->setWorldTransform(QTransform());
    painter->setOpacity(1 - KavStackMetrics::kDimOpacity * amount_);
    painter->drawImage(offset, image);
    painter->setWorldTransform(saved);
}

KavTabletRosterDim::KavTabletRosterDim(QWidget *roster)
    : KavActiveValue(roster), effect_(new KavRosterDimEffect(roster))
{
    // Has to be done here: setAmount(0) returns early on a fresh effect and would leave it
    // enabled.
    effect_->setEnabled(false);
    roster->setGraphicsEffect(effect_);
    connect(this, &KavActiveValue::valueChanged, effect_, &KavRosterDimEffect::setAmount);
}

} // namespace varnel::ui
