#include "varnel/ui/shell/kav_chat_motion.h"

#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/shell/shell_metrics.h"

#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QPainter>
#include <QWidget>

namespace varnel::ui {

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
    from_ = value_;
    to_ = active ? 1 : 0;
    animation_->start();
}

KavTabletChatElevation::KavTabletChatElevation(QWidget *pane)
    : KavActiveValue(pane), effect_(new QGraphicsDropShadowEffect(pane))
{
    effect_->setOffset(KavStackMetrics::kTabletShadowDx, 0);
    effect_->setBlurRadius(KavStackMetrics::kTabletShadowBlur);
    auto apply = [this](qreal v) {
        QColor color = KavStackMetrics::kTabletShadow;
        color.setAlphaF(KavStackMetrics::kTabletShadowAlpha * v);
        effect_->setColor(color);
        effect_->setEnabled(v > 0);
    };
    apply(0);
    pane->setGraphicsEffect(effect_);
    connect(this, &KavActiveValue::valueChanged, this, apply);
}

KavRosterDimEffect::KavRosterDimEffect(QObject *parent) : QGraphicsEffect(parent) {}

void KavRosterDimEffect::setAmount(qreal amount)
{
    if (qFuzzyCompare(amount_ + 1, amount + 1))
        return;
    amount_ = amount;
    setEnabled(amount_ > 0);
    update();
}

void KavRosterDimEffect::draw(QPainter *painter)
{
    QPoint offset;
    const QPixmap source = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::NoPad);
    if (source.isNull())
        return;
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
    painter->setWorldTransform(QTransform());
    painter->setOpacity(1 - KavStackMetrics::kDimOpacity * amount_);
    painter->drawImage(offset, image);
    painter->setWorldTransform(saved);
}

KavTabletRosterDim::KavTabletRosterDim(QWidget *roster)
    : KavActiveValue(roster), effect_(new KavRosterDimEffect(roster))
{
    effect_->setEnabled(false);
    roster->setGraphicsEffect(effect_);
    connect(this, &KavActiveValue::valueChanged, effect_, &KavRosterDimEffect::setAmount);
}

} // namespace varnel::ui
