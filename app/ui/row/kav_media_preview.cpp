/*
 * Picks the view for a message's attachment and runs the inline audio player.
 * KavAttachmentPreview::setSource chooses a video, audio or file child, replaces the old one when
 * the kind changes, and hands it the source. In KavMediaPreview a tap starts runToggle, which
 * opens the player and loads the waveform alongside; both coroutines change fields and then call
 * sync, which shows either the pill or a file chip. Each coroutine checks its lifetime guard after
 * a wait before it touches the widget again.
 */
#include "varnel/ui/row/kav_media_preview.h"

#include "varnel/core/media/attachment_opener.h"
#include "varnel/ui/media/voice_waveform.h"
#include "varnel/ui/row/kav_file_attachment.h"
#include "varnel/ui/row/kav_row_metrics.h"
#include "varnel/ui/row/kav_video_message.h"
#include "varnel/ui/row/kav_voice_pill.h"

#include "sorvo/async/detached.h"

#include <QRegularExpression>

#include <algorithm>

namespace varnel::ui {

namespace {

using VP = KavVoicePillMetrics;

const QString kNoLength = QStringLiteral("--:--");

bool isHttp(const QString &text)
{
    return text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"));
}

// A player only for what may be played: any http(s) address, a local one only when written here.
bool mayPlay(const KavMediaSource &source)
{
    return isHttp(source.url) || (source.createdHere && !source.url.isEmpty());
}

// Without details the name and size keep their defaults and the chip is not marked as own; sync
// asks for that after playback has failed. A source that chipMayOpen turns down gets a null onTap.
void setChip(KavFileAttachmentChip *chip, const KavMediaSource &source, bool withDetails)
{
    KavFileAttachmentChip::Content content;
    content.url = source.url;
    content.mime = source.mime;
    if (withDetails) {
        content.name = source.name;
        content.size = source.size;
    }
    content.own = withDetails && source.own;
    content.onTap =
        chipMayOpen(ChatAttachment{source.url, {}, {}, {}, {}, source.createdHere}) ? source.openExternal : nullptr;
    chip->setContent(std::move(content));
}

} // namespace

// The first match wins: image, video, audio, then file. Audio needs an audio/ mime type or an
// address that ends in a listed extension in any letter case, so "song.MP3" without a mime type
// can match, while "song.mp3?x=1" does not by its ending.
AttachmentView chooseAttachmentView(const QString &url, const std::optional<QString> &mime)
{
    const QString type = mime.value_or(QString());
    // The core's checks, qualified: the message helpers have their own of the same names.
    if (varnel::isImageAttachment(url, type))
        return AttachmentView::image;
    if (varnel::isVideoAttachment(url, type))
        return AttachmentView::video;
    static const QRegularExpression kAudioEnding(QStringLiteral(R"(\.(mp3|m4a|aac|ogg|opus|wav|flac)$)"),
                                                 QRegularExpression::CaseInsensitiveOption);
    if ((mime && mime->startsWith(QLatin1String("audio/"))) || kAudioEnding.match(url).hasMatch())
        return AttachmentView::audio;
    return AttachmentView::file;
}

// ---- the audio player --------------------------------------------------------------------------------

KavMediaPreview::KavMediaPreview(sorvo::Clock &clock, QWidget *parent) : QWidget(parent), playback_(clock)
{
    bars_ = placeholderVoiceBars();
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    pill_ = new KavVoicePill(this);
    pill_->setOnTap([this] { toggle(); });
    chip_ = new KavFileAttachmentChip(this);
    chip_->hide();
    sync();
}

KavMediaPreview::~KavMediaPreview()
{
    // Ended first, so that a coroutine still waiting finds its guard false when it resumes and
    // leaves the members alone.
    lifetime_.end();
    playback_.stopListening();
    holder_.dispose();
}

void KavMediaPreview::setSource(KavMediaSource source)
{
    source_ = std::move(source);
    // Set before any tap can open the player, so the holder follows the same createdHere rule as
    // mayPlay.
    holder_.setLocalAllowed(source_.createdHere);
    sync();
}

void KavMediaPreview::toggle()
{
    sorvo::runDetached(runToggle(), QStringLiteral("[media] voice play"));
}

// A tap while loading or after a failure does nothing, and a tap while playing pauses. Any other
// tap asks the holder for a player and listens to it; sync then runs on each change the listener
// reports.
QCoro::Task<> KavMediaPreview::runToggle()
{
    if (loading_ || playback_.failed)
        co_return;
    if (holder_.hasPlayer() && playback_.playing) {
        holder_.player()->pause();
        co_return;
    }
    const sorvo::OwnerGuard guard(lifetime_);
    loading_ = true;
    sync();
    sorvo::runDetached(ensureWaveform(), QStringLiteral("[media] waveform"));
    // Kept in a local because the widget may be gone when the open throws: no member may be
    // written until the guard below has been checked.
    bool failed = false;
    try {
        QCoro::Task<MediaPlayer *> opening = holder_.open(source_.url, source_.key, source_.nonce);
        MediaPlayer *player = co_await std::move(opening);
        if (!guard)
            co_return;
        playback_.listen(player, this, [this] { sync(); });
    } catch (...) {
        failed = true;
    }
    if (!guard)
        co_return;
    if (failed)
        playback_.failed = true;
    loading_ = false;
    sync();
}

QCoro::Task<> KavMediaPreview::ensureWaveform()
{
    if (waveformRequested_)
        co_return;
    // Set before the wait, so another tap during the load does not start a second one.
    waveformRequested_ = true;
    const sorvo::OwnerGuard guard(lifetime_);
    // A received message's local path names nothing of ours: its bars come from the address.
    const QString url = source_.url;
    QList<double> bars;
    if (mayPlay(source_)) {
        QCoro::Task<QList<double>> loading = loadVoiceWaveform(url, source_.mime, source_.key, source_.nonce);
        bars = co_await std::move(loading);
    } else {
        bars = fallbackVoiceBars(url);
    }
    if (!guard)
        co_return;
    bars_ = bars;
    sync();
}

// Rebuilds what is shown from the fields, so whatever changes one of them calls this afterwards. A
// failed or unplayable source shows the chip, anything else the pill.
void KavMediaPreview::sync()
{
    if (playback_.failed || !mayPlay(source_)) {
        setChip(chip_, source_, !playback_.failed);
        pill_->hide();
        chip_->show();
    } else {
        KavVoicePill::Content content;
        content.loading = loading_;
        content.playing = playback_.playing;
        // The duration is 0 until it is known, hence the test before dividing. Position 15 of 60
        // gives 0.25, and a position past the end is held at 1.
        content.progress = playback_.duration > 0 ? std::clamp(playback_.position / playback_.duration, 0.0, 1.0) : 0.0;
        content.label = playback_.duration > 0 ? formatMediaTime(playback_.duration) : kNoLength;
        content.bars = bars_;
        pill_->setContent(content);
        chip_->hide();
        pill_->show();
    }
    updateGeometry();
    // Swapping pill and chip need not change this widget's size, so Qt may send no resize; the
    // handler ignores its event, which makes null fine here.
    resizeEvent(nullptr);
}

QSize KavMediaPreview::sizeHint() const
{
    // isVisibleTo also answers before the preview itself is on screen, when isVisible would be
    // false for both children.
    return chip_->isVisibleTo(this) ? chip_->sizeHint() : pill_->sizeHint();
}

QSize KavMediaPreview::minimumSizeHint() const
{
    return chip_->isVisibleTo(this) ? chip_->minimumSizeHint() : pill_->minimumSizeHint();
}

int KavMediaPreview::heightForWidth(int) const
{
    return sizeHint().height();
}

void KavMediaPreview::resizeEvent(QResizeEvent *)
{
    const int w = std::min(width(), sizeHint().width());
    pill_->setGeometry(0, 0, std::min<int>(w, int(VP::kMaxWidth)), int(VP::kHeight));
    chip_->setGeometry(0, 0, w, chip_->sizeHint().height());
}

// ---- the row's attachment view ---------------------------------------------------------------------

KavAttachmentPreview::KavAttachmentPreview(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void KavAttachmentPreview::setSource(const KavMediaSource &source)
{
    AttachmentView view = chooseAttachmentView(source.url, source.mime);
    // A received message's non-http address could only name a file here: an inert chip.
    const bool inert = !isHttp(source.url) && !source.createdHere;
    // Images have no view of their own here, so they share the chip with inert sources.
    if (view == AttachmentView::image || inert)
        view = AttachmentView::file;
    // While kind and inertness stay the same the child is kept and only gets the new source, so a
    // refresh does not throw away a running player.
    if (view != view_ || inert != inert_ || !shown()) {
        delete video_;
        delete audio_;
        delete chip_;
        // shown() picks the child by whichever pointer is set, so the deleted ones must be cleared
        // before a new one is made.
        video_ = nullptr;
        audio_ = nullptr;
        chip_ = nullptr;
        view_ = view;
        inert_ = inert;
        switch (view_) {
        case AttachmentView::video:
            video_ = new KavVideoMessage(sorvo::Clock::system(), this);
            break;
        case AttachmentView::audio:
            audio_ = new KavMediaPreview(sorvo::Clock::system(), this);
            break;
        default:
            chip_ = new KavFileAttachmentChip(this);
            break;
        }
        // A child created after its parent became visible stays hidden until it is shown
        // explicitly.
        shown()->show();
    }
    if (video_)
        video_->setSource(source);
    else if (audio_)
        audio_->setSource(source);
    else
        setChip(chip_, source, true);
    updateGeometry();
    resizeEvent(nullptr);
}

QWidget *KavAttachmentPreview::shown() const
{
    if (video_)
        return video_;
    if (audio_)
        return audio_;
    return chip_;
}

QSize KavAttachmentPreview::sizeHint() const
{
    return shown() ? shown()->sizeHint() : QSize();
}

QSize KavAttachmentPreview::minimumSizeHint() const
{
    return shown() ? shown()->minimumSizeHint() : QSize();
}

int KavAttachmentPreview::heightForWidth(int width) const
{
    // Null until the first setSource, which gives a height of 0.
    QWidget *w = shown();
    if (!w)
        return 0;
    return w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
}

void KavAttachmentPreview::resizeEvent(QResizeEvent *)
{
    // The child gets the full width and the height it asks for at that width, not the height of
    // this widget.
    if (QWidget *w = shown())
        w->setGeometry(0, 0, width(), heightForWidth(width()));
}

} // namespace varnel::ui
