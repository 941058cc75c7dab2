#include "varnel/ui/gallery/scenes/row/media_scenes.h"

#include "varnel/ui/kit/kav_gallery.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/media/media_player.h"
#include "varnel/ui/media/voice_waveform.h"
#include "varnel/ui/message/kav_message_metrics.h"
#include "varnel/ui/row/kav_file_attachment.h"
#include "varnel/ui/row/kav_media_preview.h"
#include "varnel/ui/row/kav_message_row.h"
#include "varnel/ui/row/kav_video_message.h"
#include "varnel/ui/row/kav_voice_pill.h"

#include "sorvo/async/detached.h"

#include <QBuffer>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace varnel::ui {

namespace {

using MS = KavMessageSceneMetrics;

// The frame the stand-in players show: a dusk sky over hills, painted here.
QImage sceneFrame()
{
    QImage frame(640, 360, QImage::Format_RGB32);
    QPainter p(&frame);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 360);
    sky.setColorAt(0, QColor(38, 52, 110));
    sky.setColorAt(0.6, QColor(226, 132, 94));
    sky.setColorAt(1, QColor(250, 204, 140));
    p.fillRect(frame.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(250, 236, 190));
    p.drawEllipse(QPointF(450, 170), 34, 34);
    QPainterPath hills;
    hills.moveTo(0, 360);
    // Steps of 8 end exactly on 640, so the ridge meets the right edge. The two waves move it at
    // most 30 + 14 = 44 pixels from 260, between 216 and 304, well inside the 360-pixel frame.
    for (int x = 0; x <= 640; x += 8)
        hills.lineTo(x, 260 + 30 * std::sin(x / 70.0) + 14 * std::sin(x / 23.0));
    hills.lineTo(640, 360);
    p.setBrush(QColor(44, 66, 54));
    p.drawPath(hills);
    return frame;
}

// A player that opens at once and shows the painted frame.
class ScenePlayer final : public MediaPlayer {
public:
    QCoro::Task<> open(QString) override
    {
        // The frame is stored before any signal goes out, so a slot that asks for currentFrame()
        // or videoWidth() gets the new one. Nothing here suspends, and a QCoro task starts when
        // called, so all of this is done by the time open() returns.
        frame_ = sceneFrame();
        setPlaying(true);
        emit videoWidthChanged(frame_.width());
        emit frameChanged();
        co_return;
    }
    void play() override { setPlaying(true); }
    void pause() override { setPlaying(false); }
    // Just stores the position; unlike report(), it sends no positionChanged.
    void seek(qint64 ms) override { position_ = ms; }
    void setLooping(bool) override {}
    bool isPlaying() const override { return playing_; }
    qint64 positionMs() const override { return position_; }
    qint64 durationMs() const override { return duration_; }
    // 0 until open() has run, as a null QImage has no width.
    int videoWidth() const override { return frame_.width(); }
    QImage currentFrame() const override { return frame_; }
    QCoro::Task<QByteArray> stillJpeg() override
    {
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        // Encodes a newly painted frame and not frame_, so a still can be had from a player that
        // was never opened.
        sceneFrame().save(&buffer, "JPEG");
        co_return jpeg;
    }

    // Puts the player at a chosen moment. Both fields are set before either signal, and the length
    // is announced first, so a listener working out the played share never mixes a new position
    // with an old length.
    void report(qint64 position, qint64 duration)
    {
        position_ = position;
        duration_ = duration;
        emit durationChanged(duration);
        emit positionChanged(position);
    }

private:
    void setPlaying(bool playing)
    {
        if (playing_ != playing) {
            playing_ = playing;
            emit playingChanged(playing);
        }
    }
    QImage frame_;
    bool playing_ = false;
    qint64 position_ = 0;
    qint64 duration_ = 0;
};

// The gallery plays nothing: every player it makes is a stand-in.
void useScenePlayers()
{
    // Has to run before a view makes its player; buildVideoMessageScene casts the player it finds
    // to ScenePlayer and relies on this factory.
    setMediaPlayerFactory([](const MediaPlayerOptions &) { return std::make_unique<ScenePlayer>(); });
}

class MediaSceneSurface final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // The colour is looked up on each paint, while mediaCaption takes its colour once, when
        // the label is built.
        p.fillRect(rect(), kav().surface);
    }
};

QLabel *mediaCaption(const QString &text)
{
    auto *label = new QLabel(text);
    // Keeps QLabel from guessing at rich text, so a caption shows exactly as written.
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, kav().textMuted);
    label->setPalette(palette);
    return label;
}

// A made-up waveform: three humps that get lower towards the end. t is the middle of a bar on a
// scale of 0 to 1; at t = 0.5 the height is 0.25 + 0.75 * 0.98 * 0.75, about 0.80. The formula
// itself stays between 0.25 and 1, so the clamp only matters if its numbers are changed.
QList<double> toneBars()
{
    QList<double> bars;
    for (int i = 0; i < kVoiceBarCount; ++i) {
        const double t = (i + 0.5) / kVoiceBarCount;
        bars.append(std::clamp(0.25 + 0.75 * std::abs(std::sin(t * 9.0)) * (1 - 0.5 * t), 0.1, 1.0));
    }
    return bars;
}

// Local time on one fixed day. Message times and the "now" of the rows both come from here, so
// their distance does not depend on when the gallery runs.
qint64 mediaAt(int hour, int minute)
{
    return QDateTime(QDate(2026, 3, 14), QTime(hour, minute), Qt::LocalTime).toMSecsSinceEpoch();
}

const QString kVoiceUrl = QStringLiteral("https://files.varnel.example/u/voice_1773479400000.m4a");
const QString kVideoUrl = QStringLiteral("https://files.varnel.example/u/harbour-at-dusk.mp4");

} // namespace

QWidget *buildAudioPillScene(int width)
{
    auto *scene = new MediaSceneSurface;
    auto *layout = new QVBoxLayout(scene);
    layout->setContentsMargins(MS::kPadding, MS::kPadding, MS::kPadding, MS::kPadding);
    layout->setSpacing(MS::kSpacing);
    // In each content the first flag is set for the loading pill alone and the second for the
    // playing one alone; the number after them is the played part, 0.42 of the bars in the playing
    // pill.
    const struct {
        QString label;
        KavVoicePill::Content content;
    } pills[] = {
        {QStringLiteral("Idle: placeholder bars, no length yet"),
         {false, false, 0, QStringLiteral("--:--"), placeholderVoiceBars()}},
        {QStringLiteral("Playing: the waveform, played part in the accent"),
         {false, true, 0.42, QStringLiteral("00:42"), toneBars()}},
        {QStringLiteral("Loading: the media opens"), {true, false, 0, QStringLiteral("--:--"), placeholderVoiceBars()}},
    };
    for (const auto &pill : pills) {
        layout->addWidget(mediaCaption(pill.label));
        auto *view = new KavVoicePill;
        view->setContent(pill.content);
        // Sized after the content is set, so the hint is taken with the content in place.
        view->setFixedSize(view->sizeHint());
        layout->addWidget(view);
    }
    layout->addWidget(mediaCaption(QStringLiteral("Failed: the file chip opens it with the system")));
    auto *chip = new KavFileAttachmentChip;
    chip->setContent({kVoiceUrl, QStringLiteral("audio/mp4"), std::nullopt, std::nullopt, [] {}, false});
    chip->setFixedSize(chip->sizeHint());
    layout->addWidget(chip);
    layout->addStretch(1);
    // Comes last because the hinted height counts only what the layout already holds.
    scene->resize(width, scene->sizeHint().height());
    return scene;
}

QWidget *buildVideoMessageScene(int width)
{
    useScenePlayers();
    auto *scene = new MediaSceneSurface;
    auto *layout = new QVBoxLayout(scene);
    layout->setContentsMargins(MS::kPadding, MS::kPadding, MS::kPadding, MS::kPadding);
    layout->setSpacing(MS::kSpacing);
    KavMediaSource source;
    source.url = kVideoUrl;
    source.mime = QStringLiteral("video/mp4");
    source.caption = QStringLiteral("The harbour at dusk, from the ferry");
    source.openExternal = [] {};

    auto *row = new QWidget;
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(MS::kPadding);
    auto *stillColumn = new QVBoxLayout;
    stillColumn->addWidget(mediaCaption(QStringLiteral("The still, before it is played")));
    auto *still = new KavVideoMessage;
    still->setSource(source);
    // Given the painted frame directly and never toggled, so this one stays a still.
    still->setThumbnail(sceneFrame());
    still->setFixedSize(400, still->heightForWidth(400));
    stillColumn->addWidget(still);
    rowLayout->addLayout(stillColumn);

    auto *playingColumn = new QVBoxLayout;
    playingColumn->addWidget(mediaCaption(QStringLiteral("Playing, with its controls")));
    auto *playing = new KavVideoMessage;
    // A copy, so dropping the caption and marking the video as own leaves the still's source
    // alone.
    KavMediaSource own = source;
    own.own = true;
    own.caption.reset();
    playing->setSource(own);
    playing->setFixedSize(400, playing->heightForWidth(400));
    playing->toggle();
    // The cast holds because the factory set at the top makes nothing but ScenePlayer. Without a
    // player the report is skipped; with one the controls stand at 0:37 of 1:34, about 39 percent.
    if (auto *player = static_cast<ScenePlayer *>(playing->holder().player()))
        player->report(37000, 94000);
    playingColumn->addWidget(playing);
    playingColumn->addStretch(1);
    rowLayout->addLayout(playingColumn);
    rowLayout->addStretch(1);
    layout->addWidget(row);

    layout->addWidget(mediaCaption(QStringLiteral("The full-window player, paused")));
    auto *player = new ScenePlayer;
    auto *popup = new KavVideoPopup(player);
    // The popup needs the player in its constructor, so the parent is set afterwards; from then on
    // the popup deletes it.
    player->setParent(popup);
    sorvo::runDetached(player->open(kVideoUrl), QStringLiteral("[gallery] popup"));
    // Must follow open(), which sets the player playing before it returns; pausing first would
    // leave the popup playing.
    player->pause();
    // Follows the scene's width less its padding but never drops below 400.
    popup->setFixedSize(std::max(400, width - 2 * MS::kPadding), 340);
    layout->addWidget(popup);
    layout->addStretch(1);
    scene->resize(width, scene->sizeHint().height());
    return scene;
}

QWidget *buildAttachmentsScene(int width)
{
    useScenePlayers();
    auto *scene = new MediaSceneSurface;
    auto *layout = new QVBoxLayout(scene);
    layout->setContentsMargins(MS::kPadding, MS::kPadding, MS::kPadding, MS::kPadding);
    layout->setSpacing(0);
    KavMessageRowEnv env;
    env.openAttachment = [](const ChatMessage &) {};
    struct Kind {
        QString url, mime, name, body;
        qint64 size;
        bool own;
    };
    const Kind kinds[] = {
        {QStringLiteral("https://files.varnel.example/u/boat.jpg"), QStringLiteral("image/jpeg"),
         QStringLiteral("boat.jpg"), QStringLiteral("The boat"), 284113, false},
        {kVideoUrl, QStringLiteral("video/mp4"), QStringLiteral("harbour-at-dusk.mp4"),
         QStringLiteral("The harbour at dusk"), 9241113, true},
        {kVoiceUrl, QStringLiteral("audio/mp4"), QStringLiteral("voice_1773479400000.m4a"), QString(), 40212, false},
        {QStringLiteral("https://files.varnel.example/u/timetable.pdf"), QStringLiteral("application/pdf"),
         QStringLiteral("Ferry timetable.pdf"), QStringLiteral("Times for Sunday"), 184220, true},
    };
    // Counts up per row, so the messages are stamped 9:02 to 9:05 in the order of the table.
    int minute = 2;
    for (const Kind &kind : kinds) {
        ChatMessage m;
        m.localId = kind.name;
        m.stanzaId = QStringLiteral("s-") + kind.name;
        m.body = kind.body;
        m.isOutgoing = kind.own;
        m.fromJid = kind.own ? QStringLiteral("alice@varnel.example") : QStringLiteral("bob@varnel.example");
        m.timestamp = mediaAt(9, minute++);
        m.deliveryStatus = DeliveryStatus::kDisplayed;
        m.attachment.url = kind.url;
        m.attachment.mime = kind.mime;
        m.attachment.name = kind.name;
        m.attachment.size = kind.size;
        auto *row = new KavMessageRow(env);
        KavMessageRowInputs in;
        in.message = m;
        in.peerName = QStringLiteral("Bob");
        in.ownInitial = QStringLiteral("A");
        in.nowMs = mediaAt(23, 0);
        row->setInputs(in);
        const int w = width - 2 * MS::kPadding;
        // The height is asked for after the inputs are set and at the width the row really gets,
        // the scene less its padding on both sides.
        row->setFixedSize(w, row->naturalHeight(w));
        // Rows without a preview, or whose preview has no video part, are passed over; a video
        // gets the painted frame as its still.
        if (KavAttachmentPreview *preview = row->attachmentPreview()) {
            if (KavVideoMessage *video = preview->video())
                video->setThumbnail(sceneFrame());
        }
        layout->addWidget(row);
    }
    layout->addStretch(1);
    scene->resize(width, scene->sizeHint().height());
    return scene;
}

void registerPlaybackScenes(KavGalleryRegistry &registry)
{
    // The builders take a bare width so they can be called without a gallery context; the lambdas
    // only pick it out.
    registry.add({QStringLiteral("audio-pill"),
                  QStringLiteral("The voice pill: idle with placeholder bars, playing with its waveform, loading, "
                                 "and the file chip a failed player leaves"),
                  [](const KavGalleryContext &context) -> QWidget * { return buildAudioPillScene(context.width); }});
    registry.add({QStringLiteral("video-message"),
                  QStringLiteral("The video message: its still, playing with its controls, and the full-window player"),
                  [](const KavGalleryContext &context) -> QWidget * { return buildVideoMessageScene(context.width); },
                  // The full-window player needs a window's width beside the row.
                  900});
    registry.add({QStringLiteral("attachments"),
                  QStringLiteral("A message row of each attachment kind: picture, video, voice message, file"),
                  [](const KavGalleryContext &context) -> QWidget * { return buildAttachmentsScene(context.width); }});
}

} // namespace varnel::ui
