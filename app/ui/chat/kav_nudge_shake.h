#pragma once
// The nudge felt: KavNudgeShake shakes what it holds sideways and plays the nudge sound each time
// its epoch counter rises (several rises before the next frame give one shake), and
// KavNudgeSound plays the sound through the media engine, one shared player for the process, in
// the devices library the first sound opens (varnel/core/devices/system_devices.h).

#include <QUrl>
#include <QWidget>

#include <memory>
#include <optional>

namespace varnel::ui {

class KavAnimation;

// The media engine as the nudge needs it: play one sound, restarting it when it still plays.
class KavSoundPlayer {
public:
    virtual ~KavSoundPlayer() = default;
    virtual void play(const QUrl &source) = 0;
};

class KavNudgeSound {
public:
    // Plays the nudge sound on the shared player.
    static void play();
    // The sound's file.
    static QUrl source();
    // Replaces the shared player (tests); null goes back to the media engine's. Not owned.
    static void setPlayer(KavSoundPlayer *player);
};

// The sideways offset at eased time t (0..1): through 0, -4, 4, -3, 3, 0 px in five equal steps.
qreal nudgeShakeOffset(qreal t);

class KavNudgeShake final : public QWidget {
    Q_OBJECT
public:
    // Starts at `epoch`: nudges that already happened do not shake.
    explicit KavNudgeShake(qint64 epoch = 0, QWidget *parent = nullptr);
    ~KavNudgeShake() override;

    // The shaken content; it fills the shake's box, moved sideways while it shakes.
    void setChild(QWidget *child);
    void setEpoch(qint64 epoch);
    qint64 lastPlayed() const { return played_; }
    qreal offset() const { return offset_; }
    bool isShaking() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();

    QWidget *child_ = nullptr;
    std::unique_ptr<KavAnimation> controller_;
    qint64 epoch_ = 0;
    qint64 played_ = 0;
    std::optional<qint64> pending_;
    qreal offset_ = 0;
};

} // namespace varnel::ui
