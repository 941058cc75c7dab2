/*
 * Slides a child widget from side to side and plays a sound when a counter rises. A rise is first
 * parked until after the next frame, and only the newest parked value goes on to start the sound
 * and the animation. Each animation value becomes a pixel offset, and the child is then placed at
 * that offset. The sound goes through one process-wide player, which can be swapped.
 */
#include "varnel/ui/chat/kav_nudge_shake.h"

#include "varnel/core/devices/system_devices.h"
#include "varnel/ui/chat/chat_metrics.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <array>
#include <cmath>

namespace varnel::ui {

namespace {

constexpr std::array<qreal, 6> kShakeStops{0, -4, 4, -3, 3, 0};

// The devices library's player, opened by the first sound.
class MediaSoundPlayer final : public KavSoundPlayer {
public:
    void play(const QUrl &source) override
    {
        try {
            systemDevices().playSound(source);
        } catch (const SystemDevicesError &error) {
            // The shake goes on without its sound.
            qWarning().noquote() << "[nudge] no sound:" << error.what();
        }
    }
};

KavSoundPlayer *installedPlayer = nullptr;

KavSoundPlayer &player()
{
    // Built on the first call, so nothing is constructed until a sound is wanted.
    static MediaSoundPlayer media;
    return installedPlayer ? *installedPlayer : media;
}

} // namespace

QUrl KavNudgeSound::source()
{
    // A copy beside the executable wins; otherwise the directory fixed at build time is used.
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/assets/sounds/Glass.aiff");
    if (QFileInfo::exists(beside))
        return QUrl::fromLocalFile(beside);
    return QUrl::fromLocalFile(QStringLiteral(VARNEL_NUDGE_SOUND_DIR "/Glass.aiff"));
}

void KavNudgeSound::play()
{
    player().play(source());
}

void KavNudgeSound::setPlayer(KavSoundPlayer *p)
{
    installedPlayer = p;
}

qreal nudgeShakeOffset(qreal t)
{
    // Six stops make five segments: t = 0.3 gives 1.5, halfway from -4 to 4, so 0.
    const qreal at = qBound<qreal>(0, t, 1) * (kShakeStops.size() - 1);
    // At t = 1 the floor is 5, which has no following stop; capping it at 4 gives f = 1 and the
    // last stop.
    const int step = qMin(int(std::floor(at)), int(kShakeStops.size()) - 2);
    const qreal f = at - step;
    return kShakeStops[step] + (kShakeStops[step + 1] - kShakeStops[step]) * f;
}

KavNudgeShake::KavNudgeShake(qint64 epoch, QWidget *parent)
    : QWidget(parent),
      controller_(std::make_unique<KavAnimation>(KavNudgeMetrics::kShakeMs, KavCurves::cubic(0.42, 0, 0.58, 1))),
      epoch_(epoch), played_(epoch)
{
    connect(controller_.get(), &KavAnimation::valueChanged, this, [this](qreal v) {
        offset_ = nudgeShakeOffset(v);
        place();
    });
    connect(controller_.get(), &KavAnimation::finished, this, [this] {
        offset_ = 0;
        place();
    });
}

KavNudgeShake::~KavNudgeShake() = default;

bool KavNudgeShake::isShaking() const
{
    return controller_->isRunning();
}

void KavNudgeShake::setChild(QWidget *child)
{
    child_ = child;
    child->setParent(this);
    place();
}

void KavNudgeShake::setEpoch(qint64 epoch)
{
    const qint64 previous = std::exchange(epoch_, epoch);
    // A counter that fell and climbs again stays silent until it passes the last value played.
    if (epoch <= previous || epoch <= 0 || epoch <= played_ || pending_ == epoch)
        return;
    pending_ = epoch;
    KavFrameScheduler::instance().afterNextFrame(this, [this, epoch] {
        pending_.reset();
        // A later value arrived while this one waited; its own callback does the playing.
        if (epoch_ != epoch || played_ >= epoch)
            return;
        played_ = epoch;
        KavNudgeSound::play();
        // Under reduced motion the sound still plays; the shake lands at rest at once.
        controller_->stop();
        controller_->start();
    });
}

void KavNudgeShake::resizeEvent(QResizeEvent *)
{
    place();
}

void KavNudgeShake::place()
{
    // Only x moves and the size stays the full box, so the child is shifted, not laid out
    // narrower.
    if (child_)
        child_->setGeometry(int(std::round(offset_)), 0, width(), height());
}

} // namespace varnel::ui
