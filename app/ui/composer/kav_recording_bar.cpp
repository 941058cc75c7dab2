/*
 * Lays out a cancel button, a pulsing dot, an elapsed-time label and a send button in a fixed-size
 * card. The owner drives it: restart zeroes the count and starts the ticking, and stop ends it.
 * Cancel and send only emit signals, so a click does not halt the counter by itself. The dot runs
 * apart from that counter and pulses whenever it is shown, unless motion is reduced.
 */
#include "varnel/ui/composer/kav_recording_bar.h"

#include "varnel/ui/composer/composer_metrics.h"
#include "varnel/ui/composer/kav_composer_controls.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_colors.h"
#include "varnel/ui/kit/kav_painting.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace varnel::ui {

using R = KavRecordingMetrics;

QString formatRecordingElapsed(int seconds)
{
    // Negative input counts as zero. Minutes have no upper limit and there is no hours part: 5
    // gives "0:05", 75 gives "1:15" and 3600 gives "60:00".
    const int s = std::max(0, seconds);
    return QString::number(s / 60) + QLatin1Char(':') + QStringLiteral("%1").arg(s % 60, 2, 10, QLatin1Char('0'));
}

namespace {

// The red dot breathes: its opacity runs between 0.35 and 1, a second up and a second down.
class RecordingDot : public QWidget {
public:
    explicit RecordingDot(QWidget *parent) : QWidget(parent), pulse_(R::kDotPulseMs, QEasingCurve::InOutQuad)
    {
        setFixedSize(R::kDot, R::kDot);
        connect(&pulse_, &KavAnimation::valueChanged, this, [this] { update(); });
        connect(&pulse_, &KavAnimation::finished, this, [this] {
            // Each run covers half a breath, so the direction flips before the next one. The
            // checks end the chain once the dot is hidden or motion is reduced.
            rising_ = !rising_;
            if (isVisible() && !KavMotion::reduced())
                pulse_.start();
        });
    }

protected:
    void showEvent(QShowEvent *) override
    {
        // Starts with the falling half, so the dot appears at full opacity.
        rising_ = false;
        if (!KavMotion::reduced())
            pulse_.start();
    }
    void hideEvent(QHideEvent *) override { pulse_.stop(); }
    void paintEvent(QPaintEvent *) override
    {
        const qreal v = pulse_.isRunning() ? pulse_.value() : 1.0;
        // The animation value goes up in both halves; falling mirrors it. At v = 0.25 a falling
        // dot has t = 0.75 and an opacity of 0.35 + 0.65 * 0.75, about 0.84.
        const qreal t = rising_ ? v : 1 - v;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A dot at rest is fully opaque, which is also how it looks with reduced motion.
        p.setOpacity(pulse_.isRunning() ? R::kDotMin + (1 - R::kDotMin) * t : 1.0);
        p.setPen(Qt::NoPen);
        p.setBrush(kav().danger);
        p.drawEllipse(rect());
    }

private:
    KavAnimation pulse_;
    bool rising_ = false;
};

} // namespace

KavRecordingBar::KavRecordingBar(const QString &cancelTooltip, sorvo::Clock &clock, QWidget *parent)
    : QWidget(parent), clock_(clock), timer_(clock.createTimer())
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(R::kPadH, R::kPadV, R::kPadH, R::kPadV);
    row->setSpacing(0);
    cancel_ = new KavComposerIconButton(QStringLiteral("x"), cancelTooltip, KavComposerMetrics::kIconBox,
                                        R::kCancelGlyph, this);
    row->addWidget(cancel_);
    row->addSpacing(R::kGap);
    row->addWidget(new RecordingDot(this));
    row->addSpacing(R::kDotGap);
    // Starts at "0:00", so the label has a width before the first restart.
    auto *time = new QLabel(formatRecordingElapsed(0), this);
    time->setTextFormat(Qt::PlainText);
    time->setFont(KavType::monoStyle(std::nullopt, R::kTimeSize).font);
    time_ = time;
    row->addWidget(time);
    row->addSpacing(R::kGap);
    send_ = new KavSendButton(this);
    row->addWidget(send_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(cancel_, &QAbstractButton::clicked, this, &KavRecordingBar::cancelRequested);
    connect(send_, &QAbstractButton::clicked, this, &KavRecordingBar::stopRequested);
    kavRepaintOnThemeChange(this);
}

void KavRecordingBar::setCancelTooltip(const QString &tooltip)
{
    cancel_->setTooltipText(tooltip);
}

void KavRecordingBar::restart()
{
    elapsed_ = 0;
    static_cast<QLabel *>(time_)->setText(formatRecordingElapsed(0));
    // The first tick comes one interval later, so "0:00" stays up until then.
    timer_->start(std::chrono::milliseconds(R::kTickMs), [this] { tick(); });
}

void KavRecordingBar::stop()
{
    // The label keeps its last reading until the next restart.
    timer_->cancel();
}

void KavRecordingBar::tick()
{
    // Counts ticks and does not measure time, so late ticks make the display lag behind the clock.
    ++elapsed_;
    static_cast<QLabel *>(time_)->setText(formatRecordingElapsed(elapsed_));
    // Starts the timer again for the next tick, which keeps the count going until stop cancels it.
    timer_->start(std::chrono::milliseconds(R::kTickMs), [this] { tick(); });
}

void KavRecordingBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintKavCard(p, QRectF(rect()), R::kRadius);
}

} // namespace varnel::ui
