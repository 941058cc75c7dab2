#pragma once
// The media views of a message row's single attachment, and the choice between them.
//
// chooseAttachmentView decides from the URL and MIME type, first test that holds: a picture, a
// video, audio (an "audio/" type, or an address ending in a known audio extension), else a file.
// KavAttachmentPreview places the view: the video message (kav_video_message.h), the audio
// player below, or the file chip. Pictures are the row's own (the file chip until the picture
// view draws them). A received message whose address is not http(s) never gets a player: it is
// an inert file chip, because such an address could only name a file on this machine.
//
// KavMediaPreview, the audio player: a voice pill over a LazyMediaPlayer that exists only after
// the first tap. A tap opens and plays (and asks for the waveform, once), a tap while playing
// pauses, a tap while opening does nothing. Positions redraw at most every 250 ms; the label is
// the total length. When the media cannot be opened or the player reports an error, the file
// chip takes the pill's place for the rest of the view's life. Disposal stops playback.
//
// GUI thread only; every continuation checks the view is still there.

#include "varnel/ui/media/lazy_media_player.h"
#include "varnel/ui/media/media_playback_state.h"

#include "sorvo/async/clock.h"
#include "sorvo/async/guard.h"

#include <QList>
#include <QMetaObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace varnel {
class MediaUploadProgress;
}

namespace varnel::ui {

class KavFileAttachmentChip;
class KavVideoMessage;
class KavVoicePill;

enum class AttachmentView { image, video, audio, file };
AttachmentView chooseAttachmentView(const QString &url, const std::optional<QString> &mime);

// What a media view plays and how the row lets the system open it.
struct KavMediaSource {
    QString url;
    std::optional<QString> mime;
    std::optional<QString> key;
    std::optional<QString> nonce;
    std::optional<QString> name;
    std::optional<qint64> size;
    // The message's text, shown under a video.
    std::optional<QString> caption;
    bool own = false;
    // Written on this device: only then may the address be a local path.
    bool createdHere = false;
    // An own message still on its way; the upload key names its progress.
    bool uploading = false;
    QString uploadKey;
    // The account's upload progress, which the veil over an uploading video follows; none: no veil.
    MediaUploadProgress *progress = nullptr;
    // Opens the attachment with the system (the chip's tap); none: the chip is inert.
    std::function<void()> openExternal;
};

class KavMediaPreview final : public QWidget {
    Q_OBJECT
public:
    explicit KavMediaPreview(sorvo::Clock &clock = sorvo::Clock::system(), QWidget *parent = nullptr);
    ~KavMediaPreview() override;

    // A new source keeps the state: a new URL is used only while no player exists, and a
    // waveform once asked for stays the one of its URL.
    void setSource(KavMediaSource source);
    const KavMediaSource &source() const { return source_; }

    void toggle();

    bool isLoading() const { return loading_; }
    bool isPlaying() const { return playback_.playing; }
    bool isFailed() const { return playback_.failed; }
    double position() const { return playback_.position; }
    double duration() const { return playback_.duration; }
    const QList<double> &bars() const { return bars_; }
    KavVoicePill *pill() const { return pill_; }
    KavFileAttachmentChip *chip() const { return chip_; }
    LazyMediaPlayer &holder() { return holder_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QCoro::Task<> runToggle();
    QCoro::Task<> ensureWaveform();
    void sync();

    KavMediaSource source_;
    LazyMediaPlayer holder_;
    MediaPlaybackState playback_;
    bool loading_ = false;
    bool waveformRequested_ = false;
    QList<double> bars_;
    KavVoicePill *pill_ = nullptr;
    KavFileAttachmentChip *chip_ = nullptr;
    sorvo::LifetimeToken lifetime_;
};

// The view of one message's attachment in its row: the video message, the audio player or the
// file chip, chosen anew when the attachment's kind changes.
class KavAttachmentPreview final : public QWidget {
    Q_OBJECT
public:
    explicit KavAttachmentPreview(QWidget *parent = nullptr);
    void setSource(const KavMediaSource &source);

    AttachmentView view() const { return view_; }
    // The one that is shown; the others are null.
    KavVideoMessage *video() const { return video_; }
    KavMediaPreview *audio() const { return audio_; }
    KavFileAttachmentChip *chip() const { return chip_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *shown() const;

    AttachmentView view_ = AttachmentView::file;
    bool inert_ = false;
    KavVideoMessage *video_ = nullptr;
    KavMediaPreview *audio_ = nullptr;
    KavFileAttachmentChip *chip_ = nullptr;
};

} // namespace varnel::ui
