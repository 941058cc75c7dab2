/*
 * Shows a video inside a message row: a still or the live picture, a fading control bar, a
 * caption, and a full-window view of the same player. A click opens the player lazily through
 * runToggle and ensureOpen, and bindSurface then ties its frames to this widget. Playback, hover,
 * scrub and loading changes meet in syncControls, which derives the look of the controls from
 * them. When an open started by a click throws, it is tried once more with a fresh holder, and a
 * second failure swaps the view for a file chip. The coroutines check an owner guard after
 * waiting, because the widget may be gone by then.
 */
#include "varnel/ui/row/kav_video_message.h"

#include "varnel/core/media/e2e_media_resolver.h"
#include "varnel/core/media/picture_source.h"
#include "varnel/core/media/url_file_cache.h"
#include "varnel/ui/controls/kav_shared_controls.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_icons.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/media/video_thumbnail_service.h"
#include "varnel/ui/message/kav_media_upload_overlay.h"
#include "varnel/ui/message/kav_message_body.h"
#include "varnel/ui/message/kav_when_visible.h"
#include "varnel/ui/row/kav_file_attachment.h"
#include "varnel/ui/row/kav_row_metrics.h"

#include "sorvo/async/detached.h"

#include <QFile>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace varnel::ui {

namespace {

using V = KavVideoMessageMetrics;

const QString kPlay = QStringLiteral("play");
const QString kPause = QStringLiteral("pause");
const QString kExpand = QStringLiteral("maximize-2");
const QString kExternal = QStringLiteral("external-link");
const QString kClose = QStringLiteral("x");
const QString kTimeJoin = QStringLiteral(" / ");

QColor white(qreal opacity)
{
    return KavColors::withOpacity(V::kWhite, opacity);
}

QColor black(qreal opacity)
{
    return KavShadow::ink(opacity);
}

// The image scaled to cover the box (cut at the sides) or to fit in it (bands at the sides).
void drawScaled(QPainter &p, const QRectF &box, const QImage &image, bool cover)
{
    // A player without a frame yet gives a null image, and nothing is drawn over the ground then.
    if (image.isNull() || box.isEmpty())
        return;
    // For a 400x400 image in a 300x200 box, cover gives 300x300 and loses 50 at the top and the
    // bottom; fit gives 200x200 and leaves bands of 50 at the left and right.
    const QSizeF size =
        QSizeF(image.size()).scaled(box.size(), cover ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    QRectF target(QPointF(0, 0), size);
    target.moveCenter(box.center());
    p.save();
    // Intersecting keeps the rounded clip the message has already set; replacing it would let the
    // picture paint over the corners.
    p.setClipRect(box, Qt::IntersectClip);
    p.drawImage(target, image);
    p.restore();
}

void paintPlayOrb(QPainter &p, const QPointF &centre)
{
    const QRectF orb(centre - QPointF(V::kPlayOrb, V::kPlayOrb) / 2, QSizeF(V::kPlayOrb, V::kPlayOrb));
    KavLimeOrb::paintOrb(p, orb);
    const QRectF glyph(centre - QPointF(V::kPlayGlyph, V::kPlayGlyph) / 2, QSizeF(V::kPlayGlyph, V::kPlayGlyph));
    KavIcons::instance().paint(p, glyph, kPlay, kav().onAccent, 2);
}

} // namespace

// ---- the small controls ---------------------------------------------------------------------------------

KavMiniControl::KavMiniControl(QString icon, QColor color, QWidget *parent)
    : KavPaintedButton(parent), icon_(std::move(icon)), color_(std::move(color))
{
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onTap_) {
            // The callback runs from a copy, because a tap may replace onTap_ or take this control
            // down while it is still running.
            const std::function<void()> tap = onTap_;
            tap();
        }
    });
    setFixedSize(sizeHint());
}

void KavMiniControl::setIcon(const QString &icon)
{
    if (icon_ != icon) {
        icon_ = icon;
        update();
    }
}

QSize KavMiniControl::sizeHint() const
{
    return {int(V::kMini), int(V::kMini)};
}

void KavMiniControl::setOpacity(qreal opacity)
{
    // The comparison is relative, so 0 matches nothing but 0 and the last step of a fade out is
    // not swallowed.
    if (qFuzzyCompare(opacity_, opacity))
        return;
    opacity_ = opacity;
    update();
}

void KavMiniControl::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setOpacity(opacity_);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(white(isDown() ? 2 * V::kMiniFill : V::kMiniFill));
    p.drawRoundedRect(rect(), V::kMiniRadius, V::kMiniRadius);
    const QRectF glyph(QPointF(width() - V::kMiniGlyph, height() - V::kMiniGlyph) / 2,
                       QSizeF(V::kMiniGlyph, V::kMiniGlyph));
    KavIcons::instance().paint(p, glyph, icon_, color_, 2);
}

KavVideoSeekBar::KavVideoSeekBar(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize KavVideoSeekBar::sizeHint() const
{
    return {int(V::kMaxWidth), int(V::kSeekHeight)};
}

void KavVideoSeekBar::setValue(double value)
{
    if (value_ != value) {
        value_ = value;
        update();
    }
}

// The share of the bar under the pointer, held to the ends while a drag runs past them: at width
// 300, x = 75 gives 0.25 and x = -20 gives 0. The width must not be 0, which the press and move
// handlers check before they call.
double KavVideoSeekBar::at(const QPointF &position) const
{
    return std::clamp(position.x() / width(), 0.0, 1.0);
}

void KavVideoSeekBar::setOpacity(qreal opacity)
{
    if (qFuzzyCompare(opacity_, opacity))
        return;
    opacity_ = opacity;
    update();
}

void KavVideoSeekBar::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setOpacity(opacity_);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const qreal w = width();
    const QRectF track(0, (height() - V::kTrack) / 2, w, V::kTrack);
    p.setBrush(KavColors::withOpacity(c.fgFaint, active_ ? V::kTrackOpacity : V::kTrackDisabledOpacity));
    p.drawRoundedRect(track, V::kTrack / 2, V::kTrack / 2);
    const qreal v = std::clamp(value_, 0.0, 1.0);
    p.setBrush(active_ ? c.accent : KavColors::withOpacity(c.accent, V::kFillDisabledOpacity));
    p.drawRoundedRect(QRectF(track.topLeft(), QSizeF(v * w, V::kTrack)), V::kTrack / 2, V::kTrack / 2);
    if (active_) {
        const QRectF thumb(v * w - V::kThumb / 2, (height() - V::kThumb) / 2, V::kThumb, V::kThumb);
        p.setBrush(c.accent);
        p.setPen(QPen(white(V::kThumbBorderOpacity), V::kThumbBorder));
        p.drawEllipse(thumb);
    }
}

void KavVideoSeekBar::mousePressEvent(QMouseEvent *event)
{
    // An ignored press goes on to the parent, and so does its release below. On the video message
    // a click on an inactive bar therefore counts as a click on the frame and toggles playback.
    if (!active_ || width() == 0 || event->button() != Qt::LeftButton)
        return event->ignore();
    dragging_ = true;
    last_ = at(event->position());
    if (onChange_)
        onChange_(last_);
}

void KavVideoSeekBar::mouseMoveEvent(QMouseEvent *event)
{
    if (!dragging_ || width() == 0)
        return;
    last_ = at(event->position());
    if (onChange_)
        onChange_(last_);
}

void KavVideoSeekBar::mouseReleaseEvent(QMouseEvent *event)
{
    if (!dragging_)
        return event->ignore();
    dragging_ = false;
    // The end reports the share of the last press or move; the release's own position is not read.
    if (width() > 0 && onChangeEnd_)
        onChangeEnd_(last_);
}

// ---- the message ----------------------------------------------------------------------------------------

KavVideoMessage::KavVideoMessage(sorvo::Clock &clock, QWidget *parent)
    : QWidget(parent), sorvoClock_(clock), playback_(clock)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setMouseTracking(true);
    kavRepaintOnThemeChange(this);
    // The holder has to exist from the start: setSource, the open paths and the destructor use it
    // without a null check.
    replaceHolder();
    // Under the controls: the bar stays in reach while the video uploads.
    uploadVeil_ = new KavMediaUploadOverlay(this);
    seek_ = new KavVideoSeekBar(this);
    // While scrub_ is set it outranks the playback position, so position updates during a drag do
    // not pull the thumb away from the pointer.
    seek_->setOnChange([this](double v) {
        scrub_ = v;
        syncControls();
    });
    seek_->setOnChangeEnd([this](double v) {
        // The seek is requested while the scrub still holds the bar; only then does the bar follow
        // the playback position again.
        seekTo(v);
        scrub_.reset();
        syncControls();
    });
    playControl_ = new KavMiniControl(kPlay, kav().accent, this);
    playControl_->setOnTap([this] { toggle(); });
    expand_ = new KavMiniControl(kExpand, white(V::kIconOpacity), this);
    expand_->setOnTap([this] { openPopup(); });
    external_ = new KavMiniControl(kExternal, white(V::kIconOpacity), this);
    external_->setOnTap([this] { openExternal(); });
    controlsFade_ = new KavAnimation(V::kControlsFadeMs, QEasingCurve(QEasingCurve::Linear), this);
    // The fade runs from the opacity at its start to its goal, so one that turns round midway does
    // not jump: turned at 0.4 towards hidden, it stands at 0.2 when v is 0.5.
    connect(controlsFade_, &KavAnimation::valueChanged, this,
            [this](qreal v) { setControlsOpacity(fadeFrom_ + ((controlsShown_ ? 1.0 : 0.0) - fadeFrom_) * v); });
    connect(controlsFade_, &KavAnimation::finished, this, [this] {
        // Faded out: the controls take no more clicks.
        if (!controlsShown_) {
            for (QWidget *w : std::initializer_list<QWidget *>{seek_, playControl_, expand_, external_})
                w->hide();
        }
    });
    setControlsOpacity(0);
    for (QWidget *w : std::initializer_list<QWidget *>{seek_, playControl_, expand_, external_})
        w->hide();
    // This comes last because it touches the veil, the bar, the buttons and the animation made
    // above.
    syncControls();
}

void KavVideoMessage::fadeControls(bool visible)
{
    // syncControls calls this on every playback change, and without this check each call would
    // restart the running fade.
    if (visible == controlsShown_)
        return;
    controlsShown_ = visible;
    fadeFrom_ = controlsOpacity_;
    // Fading in needs the widgets visible from its first step. Fading out leaves them visible
    // until the animation has finished, where they are hidden.
    if (visible) {
        for (QWidget *w : std::initializer_list<QWidget *>{seek_, playControl_, expand_, external_})
            w->show();
    }
    controlsFade_->start();
}

void KavVideoMessage::setControlsOpacity(qreal opacity)
{
    controlsOpacity_ = opacity;
    seek_->setOpacity(opacity);
    for (KavMiniControl *control : {playControl_, expand_, external_})
        control->setOpacity(opacity);
    // The shade and the time text are painted by this widget with the same opacity, so it has to
    // repaint along with the controls.
    update();
}

KavVideoMessage::~KavVideoMessage()
{
    // Ending the lifetime first makes the guards of suspended coroutines fail, so none of them
    // touches this object when it resumes.
    lifetime_.end();
    playback_.stopListening();
    if (popup_ && holder_->hasPlayer()) {
        // The full-window player outlives this view: it keeps the player until it closes.
        LazyMediaPlayer::Released released = holder_->release();
        // The scratch path goes along with the player, because the popup deletes that file once it
        // has let the player go.
        popup_->adopt(std::move(released.player), std::move(released.scratch));
    }
    holder_->dispose();
}

// Puts an empty holder in place of the current one, for a new URL and before a retry. Whatever was
// bound to the old player is undone here, so callers stop listening to or clear playback_ first.
void KavVideoMessage::replaceHolder()
{
    if (holder_)
        holder_->dispose();
    MediaPlayerOptions options;
    options.video = true;
    holder_ = std::make_unique<LazyMediaPlayer>(options);
    // The new holder knows nothing of the source, so the permission to open local paths is handed
    // on again.
    holder_->setLocalAllowed(source_.createdHere);
    if (frames_)
        disconnect(frames_);
    frames_ = {};
    // If this stayed set, bindSurface would return early and the next player's frames would never
    // trigger a repaint.
    surfaceBound_ = false;
}

void KavVideoMessage::watchForStill()
{
    // The still is made once the frame comes within reach of the window while the list is still;
    // a new URL gets a gate of its own.
    delete stillGate_;
    stillGate_ = new KavWhenVisible(this, V::kVisibleMargin,
                                    [this] { sorvo::runDetached(loadThumb(), QStringLiteral("[media] video still")); });
}

// Taking the same URL again, say with new progress or another caption, keeps the player, the still
// and the position. Only a change from one non-empty URL to another drops them; the first URL
// after an empty one has nothing to drop.
void KavVideoMessage::setSource(KavMediaSource source)
{
    const QString before = source_.url;
    const bool urlChanged = !before.isEmpty() && before != source.url;
    source_ = std::move(source);
    holder_->setLocalAllowed(source_.createdHere);
    if (urlChanged) {
        QCoro::Task<> aliasing = VideoThumbnailService::alias(before, source_.url, source_.key, source_.nonce);
        sorvo::runDetached(std::move(aliasing), QStringLiteral("[media] still alias"));
        playback_.clear();
        replaceHolder();
        loading_ = false;
        thumbnailPath_.reset();
        thumbnail_ = QImage();
        // Clearing this lets the new URL ask for a still of its own; a request still running for
        // the old URL is discarded in loadThumb by comparing URLs.
        thumbAsked_ = false;
        delete stillGate_;
    }
    const QString caption = source_.caption.value_or(QString()).trimmed();
    // A caption of nothing but blanks counts as none. The body widget is hidden rather than
    // deleted, and layout, height and painting count it only while it is visible.
    if (!caption.isEmpty()) {
        KavMessageBodyArgs args;
        args.text = caption;
        args.outgoing = source_.own;
        args.showLinkPreview = false;
        if (!caption_)
            caption_ = new KavMessageBody(KavLinkPreviewSource{}, args, this);
        else if (caption_->args().text != caption)
            caption_->setArgs(args);
        caption_->show();
    } else if (caption_) {
        caption_->hide();
    }
    // Once a still has been asked for or set, later calls with the same URL make no new gate.
    if (!stillGate_ && !thumbAsked_)
        watchForStill();
    uploadVeil_->follow(source_.progress, source_.uploadKey, source_.own && source_.uploading);
    syncControls();
    updateGeometry();
}

bool KavVideoMessage::controlsVisible() const
{
    // Without a bound player there is nothing to control, so hovering over the still shows no bar.
    // The scrub keeps the bar up when a drag leaves the widget while paused.
    return surfaceBound_ && (hovering_ || playback_.playing || scrub_.has_value());
}

QString KavVideoMessage::timeText() const
{
    if (playback_.duration > 0)
        return formatMediaTime(playback_.position) + kTimeJoin + formatMediaTime(playback_.duration);
    return formatMediaTime(playback_.position);
}

// The one rectangle that layout, painting and hit tests share. Its width is capped and shrinks
// with the widget while its height stays fixed, so the picture is cropped to fit rather than the
// frame following the video's proportions.
QRect KavVideoMessage::frameRect() const
{
    const int w = std::min<int>(width(), int(V::kMaxWidth));
    return {0, 0, w, int(V::kFrameHeight)};
}

int KavVideoMessage::captionHeight(int width) const
{
    // Visibility is asked relative to this widget, so the caption already counts while the row
    // itself is not on screen yet.
    if (!caption_ || !caption_->isVisibleTo(this))
        return 0;
    // The lower bound of 1 keeps a width smaller than the padding from asking for a negative text
    // width.
    const int inner = std::max(1, int(std::min<qreal>(width, V::kMaxWidth) - 2 * V::kCaptionPadH));
    return int(V::kCaptionPadTop + caption_->heightForWidth(inner) + V::kCaptionPadBottom);
}

QSize KavVideoMessage::sizeHint() const
{
    if (playback_.failed && chip_)
        return chip_->sizeHint();
    return {int(V::kMaxWidth), heightForWidth(int(V::kMaxWidth))};
}

QSize KavVideoMessage::minimumSizeHint() const
{
    return {int(V::kMini * 4), int(V::kFrameHeight)};
}

int KavVideoMessage::heightForWidth(int width) const
{
    // The chip is made in syncControls, so for a moment failed can be set while there is no chip
    // to measure; the frame's height holds until then.
    if (playback_.failed && chip_)
        return chip_->sizeHint().height();
    return int(V::kFrameHeight) + captionHeight(width);
}

void KavVideoMessage::toggle()
{
    sorvo::runDetached(runToggle(), QStringLiteral("[media] video play"));
}

QCoro::Task<> KavVideoMessage::runToggle()
{
    // A click during an open is dropped, so two opens never run on one holder from here.
    if (loading_ || playback_.failed)
        co_return;
    if (holder_->hasPlayer() && playback_.playing) {
        holder_->player()->pause();
        co_return;
    }
    // Taken before the first wait, so it can tell afterwards whether this widget was destroyed in
    // between.
    const sorvo::OwnerGuard guard(lifetime_);
    loading_ = true;
    syncControls();
    bool failed = false;
    try {
        QCoro::Task<> opening = ensureOpen();
        co_await std::move(opening);
    } catch (...) {
        // A handler may not contain co_await, so the failure is only noted here and the retry runs
        // after the block.
        failed = true;
    }
    if (failed && guard) {
        QCoro::Task<> retrying = retryOpenFromCache();
        co_await std::move(retrying);
    }
    // loading_ is a member, so the guard has to be checked before it is cleared.
    if (!guard)
        co_return;
    loading_ = false;
    syncControls();
}

QCoro::Task<> KavVideoMessage::ensureOpen()
{
    const sorvo::OwnerGuard guard(lifetime_);
    // Without a player this opens one, binds it and listens, and leaves without calling play; the
    // play call below is for a player that is already there. Errors pass to the caller, which
    // decides whether to retry.
    if (!holder_->hasPlayer()) {
        QCoro::Task<MediaPlayer *> opening = holder_->open(source_.url, source_.key, source_.nonce);
        MediaPlayer *player = co_await std::move(opening);
        if (!guard)
            co_return;
        // Binding comes before listening so that a sync called by the listener finds the surface
        // bound and can show the controls.
        bindSurface(player);
        playback_.listen(player, this, [this] { syncControls(); });
        co_return;
    }
    // A holder whose first open failed keeps its empty player; it is replaced before a retry.
    holder_->player()->play();
}

// The second and last attempt after a failed open. An encrypted source is opened again from its
// URL with its key; any other is first fetched into the file cache and opened from there. It
// handles its own errors, so runToggle can go on and clear loading_.
QCoro::Task<> KavVideoMessage::retryOpenFromCache()
{
    const sorvo::OwnerGuard guard(lifetime_);
    // This covers https as well. A local path has no other place to be fetched from, so it fails
    // at once.
    if (!source_.url.startsWith(QLatin1String("http"))) {
        playback_.failed = true;
        syncControls();
        co_return;
    }
    bool failed = false;
    try {
        // Listening ends before the holder is replaced, because the player being listened to goes
        // with it.
        playback_.stopListening();
        replaceHolder();
        QString local;
        if (E2eMediaResolver::isE2e(source_.key)) {
            // The holder decrypts it again into its own scratch copy.
            local = source_.url;
        } else {
            QCoro::Task<QString> fetching = UrlFileCache::instance().ensureLocal(source_.url);
            local = co_await std::move(fetching);
            // The guard is checked before holder_ is touched, since the download may outlast this
            // widget.
            if (!guard)
                co_return;
            // The URL file cache's own file: a local path this device made.
            holder_->setLocalAllowed(true);
        }
        QCoro::Task<MediaPlayer *> opening = E2eMediaResolver::isE2e(source_.key)
                                                 ? holder_->open(local, source_.key, source_.nonce)
                                                 : holder_->open(local);
        MediaPlayer *player = co_await std::move(opening);
        if (!guard)
            co_return;
        bindSurface(player);
        playback_.listen(player, this, [this] { syncControls(); });
    } catch (...) {
        failed = true;
    }
    if (failed && guard) {
        // From here on runToggle and runPopup return at once while failed is set, and syncControls
        // shows the chip in place of the frame.
        playback_.failed = true;
        syncControls();
    }
}

void KavVideoMessage::bindSurface(MediaPlayer *player)
{
    if (surfaceBound_)
        return;
    // The limit is in device pixels: a ratio of 2 doubles both sides, and a ratio below 1 counts
    // as 1. Larger frames would be scaled down when painted anyway.
    player->setFrameLimit(QSize(int(V::kMaxWidth), int(V::kFrameHeight)) * std::max<qreal>(1, devicePixelRatioF()));
    frames_ = connect(player, &MediaPlayer::frameChanged, this, qOverload<>(&QWidget::update));
    surfaceBound_ = true;
}

void KavVideoMessage::seekTo(double share)
{
    if (!holder_->hasPlayer())
        return;
    // The player takes the position as the duration times 1000: a share of 0.25 of a duration of
    // 80 gives 20000. While the duration is 0, the result is 0.
    holder_->player()->seek(std::llround(std::clamp(share, 0.0, 1.0) * playback_.duration * 1000.0));
}

void KavVideoMessage::openPopup()
{
    sorvo::runDetached(runPopup(), QStringLiteral("[media] video popup"));
}

// Opens the full-window view on the same player, opening that player first when needed. Unlike
// runToggle it does not retry from the cache: a failed open leads straight to the chip. While a
// popup is up, another request does nothing.
QCoro::Task<> KavVideoMessage::runPopup()
{
    if (loading_ || playback_.failed || popup_)
        co_return;
    const sorvo::OwnerGuard guard(lifetime_);
    if (!holder_->hasPlayer()) {
        loading_ = true;
        syncControls();
        bool failed = false;
        try {
            QCoro::Task<> opening = ensureOpen();
            co_await std::move(opening);
        } catch (...) {
            failed = true;
        }
        if (!guard)
            co_return;
        loading_ = false;
        if (failed)
            playback_.failed = true;
        syncControls();
        if (failed)
            co_return;
    }
    KavOverlay *overlay = KavOverlay::of(this);
    // Waiting may have changed the state, so overlay, surface and player are checked afresh before
    // the popup is built.
    if (!overlay || !surfaceBound_ || !holder_->hasPlayer())
        co_return;
    // The popup only borrows the player here; it becomes the owner through adopt if this view is
    // destroyed first.
    auto *popup = new KavVideoPopup(holder_->player());
    popup_ = popup;
    auto *route = new KavRoute(KavRouteKind::Dialog, popup);
    // Edge to edge and black: the picture is the point, no band of the window around it.
    route->setFillsWindow(true);
    // With the route as context, the connection ends with the route and cannot call finish on a
    // deleted one.
    connect(popup, &KavVideoPopup::closeRequested, route, [route] { route->finish(); });
    overlay->push(route);
}

void KavVideoMessage::openExternal()
{
    if (source_.openExternal) {
        // Called through a copy, since the callback may lead to a new source_ or to the end of
        // this view.
        const std::function<void()> open = source_.openExternal;
        open();
    }
}

QCoro::Task<> KavVideoMessage::loadThumb()
{
    if (thumbAsked_ || source_.url.isEmpty())
        co_return;
    // Set before the first wait, so a second call cannot start another request. A path refused
    // below counts as asked too and is not tried again for this URL.
    thumbAsked_ = true;
    // A received message's local path names nothing of ours.
    if (!source_.url.startsWith(QLatin1String("http")) && !source_.createdHere)
        co_return;
    const sorvo::OwnerGuard guard(lifetime_);
    // This copy is compared with source_.url after the lookup and again after decoding, so a late
    // still never lands on a video that has changed in the meantime.
    const QString url = source_.url;
    QCoro::Task<std::optional<QString>> getting =
        VideoThumbnailService::get(url, source_.key, source_.nonce, source_.createdHere);
    const std::optional<QString> file = co_await std::move(getting);
    if (!guard || !file || url != source_.url)
        co_return;
    // Read and decoded on the picture workers; the row only takes the outcome.
    PictureDecoder::decode(*file, QByteArray(), PictureFit{}, this, [this, url, path = *file](QImage image) {
        if (image.isNull() || url != source_.url)
            return;
        thumbnailPath_ = path;
        thumbnail_ = std::move(image);
        update();
    });
}

void KavVideoMessage::setThumbnail(const QImage &still)
{
    // Marks the still as asked for, so a gate that opens later does not load another over it.
    thumbAsked_ = true;
    thumbnail_ = still;
    update();
}

// Brings the controls in line with the current state. It may be called at any time and as often as
// needed: setters and the fade act only on a change, and the failed state is settled first because
// it replaces the whole view.
void KavVideoMessage::syncControls()
{
    if (playback_.failed) {
        if (!chip_) {
            chip_ = new KavFileAttachmentChip(this);
            KavFileAttachmentChip::Content content;
            content.url = source_.url;
            content.mime = source_.mime;
            content.own = source_.own;
            content.onTap = [this] { openExternal(); };
            chip_->setContent(std::move(content));
        }
        chip_->show();
        // The null check is for the caption, which exists only once a source had one; the others
        // are made in the constructor.
        for (QWidget *w : std::initializer_list<QWidget *>{seek_, playControl_, expand_, external_, caption_}) {
            if (w)
                w->hide();
        }
        spinner_.setSpinning(this, false);
        // The size hint now comes from the chip instead of the frame, so the layout has to ask
        // again.
        updateGeometry();
        placeControls();
        update();
        return;
    }
    if (chip_)
        chip_->hide();
    const bool visible = controlsVisible();
    const double progress =
        playback_.duration > 0 ? std::clamp(playback_.position / playback_.duration, 0.0, 1.0) : 0.0;
    // A scrub wins over playback: at position 15 of 60 the bar shows 0.25, but 0.8 while the user
    // drags there. An unknown duration gives 0 instead of a division by zero.
    seek_->setValue(std::clamp(scrub_.value_or(progress), 0.0, 1.0));
    seek_->setActive(surfaceBound_ && playback_.duration > 0);
    playControl_->setIcon(playback_.playing ? kPause : kPlay);
    fadeControls(visible);
    spinner_.setSpinning(this, loading_);
    placeControls();
    update();
}

void KavVideoMessage::placeControls()
{
    if (chip_ && playback_.failed) {
        chip_->setGeometry(0, 0, std::min(width(), chip_->sizeHint().width()), chip_->sizeHint().height());
        return;
    }
    const QRect frame = frameRect();
    uploadVeil_->setGeometry(frame);
    // The bar is stacked upwards from the frame's lower edge: padding, button row, gap, seek bar.
    // QRect::bottom() is the last row inside, so a frame 200 high at the top reports 199, and the
    // added 1 gives the true edge.
    const int rowTop = int(frame.bottom() + 1 - V::kBarPadBottom - V::kMini);
    const int seekTop = int(rowTop - V::kControlsGap - V::kSeekHeight);
    seek_->setGeometry(int(V::kBarPadH), seekTop, int(frame.width() - 2 * V::kBarPadH), int(V::kSeekHeight));
    playControl_->move(int(V::kBarPadH), rowTop);
    external_->move(int(frame.right() + 1 - V::kBarPadH - V::kMini), rowTop);
    // Placed from external_'s new x, so external_ has to be moved first.
    expand_->move(int(external_->x() - V::kMiniGapSmall - V::kMini), rowTop);
    if (caption_ && caption_->isVisibleTo(this)) {
        const int inner = int(frame.width() - 2 * V::kCaptionPadH);
        caption_->setGeometry(int(V::kCaptionPadH), int(frame.bottom() + 1 + V::kCaptionPadTop), inner,
                              caption_->heightForWidth(inner));
    }
}

void KavVideoMessage::resizeEvent(QResizeEvent *)
{
    placeControls();
}

void KavVideoMessage::paintEvent(QPaintEvent *)
{
    if (playback_.failed)
        return;
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect frame = frameRect();
    const QColor border = source_.own ? c.mediaOutBorder : (kavIsDark() ? c.mediaInBorder : c.border);
    const int total = frame.height() + captionHeight(width());
    // A pen paints half its width on either side of its line. Drawn in by half the border, the
    // outline stays wholly inside the widget; the clip goes in by another half, so the picture
    // ends where the border begins.
    const QRectF outer =
        QRectF(0, 0, frame.width(), total).adjusted(V::kBorder / 2, V::kBorder / 2, -V::kBorder / 2, -V::kBorder / 2);
    QPainterPath clip;
    clip.addRoundedRect(outer.adjusted(V::kBorder / 2, V::kBorder / 2, -V::kBorder / 2, -V::kBorder / 2),
                        V::kClipRadius, V::kClipRadius);
    p.fillPath(clip, black(1));
    p.save();
    p.setClipPath(clip);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Once bound, the still is no longer drawn, so the frame stays black until the player delivers
    // its first picture.
    const QImage frameImage = surfaceBound_ && holder_->hasPlayer() ? holder_->player()->currentFrame() : QImage();
    if (surfaceBound_)
        drawScaled(p, frame, frameImage, true);
    else if (!thumbnail_.isNull())
        drawScaled(p, frame, thumbnail_, true);
    if (!(surfaceBound_ && playback_.playing)) {
        // With neither a bound player nor a still, the dim is fully black, which gives the orb a
        // plain ground.
        const qreal dim = surfaceBound_ ? V::kDimVideo : (!thumbnail_.isNull() ? V::kDimThumb : 1.0);
        p.fillRect(frame, black(dim));
    }
    const QPointF centre = QRectF(frame).center();
    if (!playback_.playing && !loading_)
        paintPlayOrb(p, centre);
    if (loading_)
        spinner_.paint(p, QRectF(centre - QPointF(V::kSpinner, V::kSpinner) / 2, QSizeF(V::kSpinner, V::kSpinner)),
                       V::kWhite, V::kSpinnerStroke);
    if (controlsOpacity_ > 0) {
        p.setOpacity(controlsOpacity_);
        const qreal top = seek_->y() - V::kBarPadTop;
        // The gradient runs upwards from the frame's lower edge and is clear at the top of the
        // bar, so the shade has no visible edge over the picture.
        QLinearGradient shade(QPointF(0, frame.bottom()), QPointF(0, top));
        shade.setColorAt(0, black(V::kBarShade));
        shade.setColorAt(1, black(0));
        p.fillRect(QRectF(0, top, frame.width(), frame.bottom() + 1 - top), shade);
        const KavTextStyle time = KavType::sansStyle({.size = V::kTimeSize});
        p.setFont(time.font);
        p.setPen(white(V::kTimeOpacity));
        const qreal left = playControl_->geometry().right() + 1 + V::kMiniGap;
        p.drawText(QRectF(left, playControl_->y(), expand_->x() - left, V::kMini), Qt::AlignLeft | Qt::AlignVCenter,
                   timeText());
    }
    // This drops the rounded clip and the controls' opacity together; otherwise the caption ground
    // and the border would fade with the bar.
    p.restore();
    if (caption_ && caption_->isVisibleTo(this)) {
        const QRectF captionBox(outer.left(), frame.bottom() + 1, outer.width(), outer.bottom() - frame.bottom() - 1);
        p.save();
        p.setClipPath(clip);
        p.fillRect(captionBox, c.bgElevated);
        p.restore();
        p.setPen(QPen(border, V::kBorder));
        p.drawLine(QPointF(outer.left(), frame.bottom() + 1), QPointF(outer.right(), frame.bottom() + 1));
    }
    // The outline comes last, over picture and caption, and outside the clip that would cut into
    // it.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(border, V::kBorder));
    p.drawRoundedRect(outer, V::kRadius, V::kRadius);
}

void KavVideoMessage::enterEvent(QEnterEvent *)
{
    hovering_ = true;
    syncControls();
}

void KavVideoMessage::leaveEvent(QEvent *)
{
    hovering_ = false;
    syncControls();
}

void KavVideoMessage::mousePressEvent(QMouseEvent *event)
{
    // Presses on the caption or on the chip view are ignored and so go on to the row.
    if (event->button() != Qt::LeftButton || playback_.failed || !frameRect().contains(event->position().toPoint()))
        return event->ignore();
    pressed_ = true;
}

void KavVideoMessage::mouseReleaseEvent(QMouseEvent *event)
{
    if (!pressed_)
        return event->ignore();
    pressed_ = false;
    // Letting go outside the frame cancels the click.
    if (frameRect().contains(event->position().toPoint()))
        toggle();
}

// ---- the full-window player ---------------------------------------------------------------------------

KavVideoPopup::KavVideoPopup(MediaPlayer *player, QWidget *parent) : QWidget(parent), player_(player)
{
    // Qt then clears no background before a paint, so paintEvent has to fill the whole rectangle
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    close_ = new KavMiniControl(kClose, V::kWhite, this);
    close_->setOnTap([this] { close(); });
    if (player) {
        // The signal below reports only changes, so the state at opening is read here.
        playing_ = player->isPlaying();
        connect(player, &MediaPlayer::playingChanged, this, [this](bool playing) {
            playing_ = playing;
            update();
        });
        connect(player, &MediaPlayer::frameChanged, this, qOverload<>(&QWidget::update));
        // A player that goes (its owner closed it) is not drawn again: the popup closes.
        connect(player, &QObject::destroyed, this, [this] {
            if (!owned_)
                close();
        });
    }
}

// Signals are cut before an owned player is destroyed, so its end calls nothing in a popup that is
// itself going. The scratch file is removed after the player, which may still have been reading
// it. A borrowed player is left alone.
KavVideoPopup::~KavVideoPopup()
{
    // Closing the popup stops what only it was keeping.
    if (owned_)
        disconnect(owned_.get(), nullptr, this, nullptr);
    owned_.reset();
    if (!scratch_.isEmpty())
        QFile::remove(scratch_);
}

// Takes ownership of the player already on show, so the connections made in the constructor stay
// and the picture goes on.
void KavVideoPopup::adopt(std::unique_ptr<MediaPlayer> player, QString scratch)
{
    owned_ = std::move(player);
    scratch_ = std::move(scratch);
}

void KavVideoPopup::toggle()
{
    if (!player_)
        return;
    // playing_ is not changed here; it follows the player's signal, and so does the orb.
    if (playing_)
        player_->pause();
    else
        player_->play();
}

// Hides QWidget::close and only asks: the route connected in runPopup finishes and takes the popup
// down.
void KavVideoPopup::close()
{
    emit closeRequested();
}

QSize KavVideoPopup::sizeHint() const
{
    // As large as the overlay lets it be.
    return parentWidget() ? parentWidget()->size() : QSize(int(V::kMaxWidth * 2), int(V::kFrameHeight * 2));
}

void KavVideoPopup::resizeEvent(QResizeEvent *)
{
    close_->move(int(width() - V::kPopupCloseRight - V::kMini), int(V::kPopupCloseTop));
}

void KavVideoPopup::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), black(V::kPopupFill));
    // Fitted rather than cropped, so the whole picture shows, with bands of the ground where the
    // proportions differ.
    if (player_)
        drawScaled(p, rect(), player_->currentFrame(), false);
    if (!playing_) {
        p.setRenderHint(QPainter::Antialiasing);
        paintPlayOrb(p, QRectF(rect()).center());
    }
}

void KavVideoPopup::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        toggle();
}

} // namespace varnel::ui
