#pragma once
// KavVideoMessage: a message's video in its row. A black frame shows the video's first frame as
// a still (made once per URL, VideoThumbnailService) until it is played; a click plays it inline
// with small controls (play or pause, a seek bar, the time, the full-window player and "open with
// the system"); the message's text stands under it as a caption.
//
// Playback goes through a LazyMediaPlayer. When the inline open of an http(s) address fails it
// is tried once more from a local copy (the decrypted or downloaded file); a local path or a
// second failure, and any later player error, put the file chip in the frame's place until the
// URL changes. A new URL (an own video's path replaced by its uploaded address) starts over with
// a new holder and hands the still on to the new address.
//
// KavVideoPopup, the full-window player, shares the message's player: pausing in one shows in
// the other, and closing it leaves the video playing inline. When the message's view goes away
// while the popup is open, the popup takes the player over and closes it when it closes, so it
// never draws a player that is gone.
//
// GUI thread only; every continuation checks the view is still there.

#include "varnel/ui/controls/kav_painted_button.h"
#include "varnel/ui/media/lazy_media_player.h"
#include "varnel/ui/media/media_playback_state.h"
#include "varnel/ui/row/kav_media_paint.h"
#include "varnel/ui/row/kav_media_preview.h"

#include "sorvo/async/clock.h"
#include "sorvo/async/guard.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace varnel::ui {

class KavAnimation;
class KavFileAttachmentChip;
class KavMediaUploadOverlay;
class KavMessageBody;
class KavVideoPopup;
class KavWhenVisible;

// A 28 px square control on the video: a translucent tile with a line icon.
class KavMiniControl final : public KavPaintedButton {
    Q_OBJECT
public:
    KavMiniControl(QString icon, QColor color, QWidget *parent = nullptr);
    void setIcon(const QString &icon);
    QString icon() const { return icon_; }
    void setOnTap(std::function<void()> onTap) { onTap_ = std::move(onTap); }
    // The share of the control bar's fade it is drawn at.
    void setOpacity(qreal opacity);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal opacity_ = 1;
    QString icon_;
    QColor color_;
    std::function<void()> onTap_;
};

// The seek bar: a click or a drag chooses a share of the length (change), letting go settles it
// (changeEnd). Disabled, it is dimmed, without a thumb, and takes no input.
class KavVideoSeekBar final : public QWidget {
    Q_OBJECT
public:
    explicit KavVideoSeekBar(QWidget *parent = nullptr);
    void setValue(double value);
    double value() const { return value_; }
    void setActive(bool enabled) { active_ = enabled, update(); }
    bool isActive() const { return active_; }
    void setOnChange(std::function<void(double)> onChange) { onChange_ = std::move(onChange); }
    void setOnChangeEnd(std::function<void(double)> onChangeEnd) { onChangeEnd_ = std::move(onChangeEnd); }
    // The share of the control bar's fade it is drawn at.
    void setOpacity(qreal opacity);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    double at(const QPointF &position) const;

    double value_ = 0;
    qreal opacity_ = 1;
    bool active_ = false;
    bool dragging_ = false;
    double last_ = 0;
    std::function<void(double)> onChange_;
    std::function<void(double)> onChangeEnd_;
};

class KavVideoMessage final : public QWidget {
    Q_OBJECT
public:
    explicit KavVideoMessage(sorvo::Clock &clock = sorvo::Clock::system(), QWidget *parent = nullptr);
    ~KavVideoMessage() override;

    void setSource(KavMediaSource source);
    const KavMediaSource &source() const { return source_; }

    void toggle();
    void openPopup();
    void openExternal();
    // Seeks to a share of the length, as the seek bar's release does.
    void seekTo(double share);

    bool isLoading() const { return loading_; }
    bool isPlaying() const { return playback_.playing; }
    bool isFailed() const { return playback_.failed; }
    bool isHovering() const { return hovering_; }
    bool videoShown() const { return surfaceBound_; }
    bool controlsVisible() const;
    // How much of the control bar shows: it fades in and out over 140 ms as controlsVisible()
    // changes, and takes input only while it is to be visible.
    qreal controlsOpacity() const { return controlsOpacity_; }
    double position() const { return playback_.position; }
    double duration() const { return playback_.duration; }
    QString timeText() const;
    std::optional<QString> thumbnail() const { return thumbnailPath_; }
    // Shows a still as the thumbnail service's would show (the gallery's pictures).
    void setThumbnail(const QImage &still);
    LazyMediaPlayer &holder() { return *holder_; }
    KavVideoSeekBar *seekBar() const { return seek_; }
    KavFileAttachmentChip *chip() const { return chip_; }
    KavVideoPopup *popup() const { return popup_; }
    KavMiniControl *playControl() const { return playControl_; }
    KavMiniControl *expandControl() const { return expand_; }
    // The veil over an own video while it uploads.
    KavMediaUploadOverlay *uploadVeil() const { return uploadVeil_; }

    // The frame's box in the view.
    QRect frameRect() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QCoro::Task<> runToggle();
    QCoro::Task<> ensureOpen();
    QCoro::Task<> retryOpenFromCache();
    QCoro::Task<> runPopup();
    QCoro::Task<> loadThumb();
    void replaceHolder();
    void watchForStill();
    void bindSurface(MediaPlayer *player);
    void placeControls();
    void syncControls();
    void fadeControls(bool visible);
    void setControlsOpacity(qreal opacity);
    int captionHeight(int width) const;

    KavMediaSource source_;
    sorvo::Clock &sorvoClock_;
    std::unique_ptr<LazyMediaPlayer> holder_;
    MediaPlaybackState playback_;
    QMetaObject::Connection frames_;
    bool surfaceBound_ = false;
    bool loading_ = false;
    bool hovering_ = false;
    std::optional<double> scrub_;
    std::optional<QString> thumbnailPath_;
    QImage thumbnail_;
    bool thumbAsked_ = false;
    bool pressed_ = false;
    KavMediaSpinner spinner_;

    KavVideoSeekBar *seek_ = nullptr;
    KavMiniControl *playControl_ = nullptr;
    KavMiniControl *expand_ = nullptr;
    KavMiniControl *external_ = nullptr;
    KavMediaUploadOverlay *uploadVeil_ = nullptr;
    KavAnimation *controlsFade_ = nullptr;
    bool controlsShown_ = false;
    qreal controlsOpacity_ = 0;
    qreal fadeFrom_ = 0;
    KavFileAttachmentChip *chip_ = nullptr;
    KavMessageBody *caption_ = nullptr;
    QPointer<KavWhenVisible> stillGate_;
    QPointer<KavVideoPopup> popup_;
    sorvo::LifetimeToken lifetime_;
};

// The full-window player over the window's overlay.
class KavVideoPopup final : public QWidget {
    Q_OBJECT
public:
    explicit KavVideoPopup(MediaPlayer *player, QWidget *parent = nullptr);
    ~KavVideoPopup() override;

    // The message's view is going away: the popup keeps its player (and the decrypted copy it
    // reads) until it closes.
    void adopt(std::unique_ptr<MediaPlayer> player, QString scratch);
    void toggle();
    void close();
    MediaPlayer *player() const { return player_; }
    bool isPlaying() const { return playing_; }
    bool ownsPlayer() const { return owned_ != nullptr; }
    KavMiniControl *closeControl() const { return close_; }

    QSize sizeHint() const override;

signals:
    void closeRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QPointer<MediaPlayer> player_;
    std::unique_ptr<MediaPlayer> owned_;
    QString scratch_;
    bool playing_ = false;
    KavMiniControl *close_ = nullptr;
};

} // namespace varnel::ui
