#pragma once
// KavCachedImage: the one picture view of a conversation (album cells, the single picture, the
// lightbox). It paints what its PictureSource (varnel/core/media/picture_source.h) gives: where the bytes
// come from, reading, decrypting and decoding all live there, off the GUI thread. The view decides
// when and at what size to ask, and holds a lazy remote picture back until it is near the window
// and the decode gate admits it.
//
// - The decode width is round(w x dpr) clamped to 32..1280 (never scaled up); a view that names
//   its box's aspect gets a tall picture cut to the band that box shows. Anything the source
//   cannot draw (a hostile or damaged file, a failed tag, a peer's local path) shows the error
//   view.
// - Decoded pictures stay in a process-wide memory cache bounded by a few screens of the window
//   the views stand in, keyed by source (URL, and key and nonce when encrypted) and size, so a
//   row scrolled back into view draws at once without a decode.
// - KavImageDecodeGate admits at most two starts per frame, in arrival order, and none while the
//   message list scrolls. KavArmedImageCache remembers (6000 URLs, in "armed_images_v1.txt") which
//   pictures were shown once: those skip the visibility wait and the gate next time.
// - When the URL turns from the local file into its uploaded address, the local picture stays up
//   until the remote one is decoded (or fails): no flicker to the background.
//
// GUI thread only; a result for a view whose source changed meanwhile is dropped.

#include "sorvo/async/clock.h"
#include "varnel/core/media/picture_source.h"
#include "varnel/ui/media/kav_image_caches.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace varnel::ui {

class KavWhenVisible;

// The decode width in device pixels: w = boxWidth, else layoutWidth, else 320; none (full size)
// when w is not a positive finite number; else round(w x ratio) clamped to 32..1280.
std::optional<int> kavImageDecodeWidth(std::optional<qreal> boxWidth, std::optional<qreal> layoutWidth, qreal ratio);

// Starts of decodes: first in, first out, two per frame, none while paused.
class KavImageDecodeGate {
public:
    static constexpr int kPerFrame = 2;
    // Queues the start; it runs after a frame unless `context` is gone (it still counts).
    static void schedule(QObject *context, std::function<void()> start);
    static void pause();
    // Unpauses and admits what waits.
    static void resume();
    static bool paused();
    static int queued();
    static int inFlight();
    // Tests: forget everything queued.
    static void reset();
};

enum class KavImageFit { cover, contain };

struct KavCachedImageArgs {
    QString url;
    KavImageFit fit = KavImageFit::cover;
    std::optional<QString> mediaKey, mediaNonce;
    // Painted under the picture and while nothing is drawn; none: the palette's bgPanel.
    std::optional<QColor> background;
    bool transparent = false;
    bool lazy = false;
    std::optional<qreal> layoutWidth;
    // The width / height of the box a cover picture fills, when the caller knows it before layout.
    std::optional<qreal> boxAspect;
    // The message was made on this device: a local path may be read.
    bool localAllowed = false;

    bool operator==(const KavCachedImageArgs &) const = default;
};

class KavCachedImage : public QWidget {
    Q_OBJECT
public:
    enum class State { waiting, loading, shown, failed };

    explicit KavCachedImage(QWidget *parent = nullptr);
    ~KavCachedImage() override;

    void setArgs(const KavCachedImageArgs &args);
    const KavCachedImageArgs &args() const { return args_; }

    State state() const { return state_; }
    bool isArmed() const { return armed_; }
    // The decoded picture on screen (a held local one while the remote one loads).
    const QImage &image() const { return image_; }
    bool isHolding() const { return holding_; }
    std::optional<int> decodeWidth() const;

signals:
    // The picture is drawn, or failed for good.
    void stateChanged(varnel::ui::KavCachedImage::State state);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void arm();
    void startLoad();
    void loaded(const QImage &image);
    void decoded(const QString &cacheKey, QImage image);
    void fail();
    void setState(State state);
    PictureFit fitNow() const;
    QString cacheKeyFor(const PictureFit &fit) const;
    bool isLocal() const;

    KavCachedImageArgs args_;
    State state_ = State::waiting;
    bool armed_ = false;
    bool holding_ = false;
    int generation_ = 0;
    QImage image_;
    QPixmap scaled_;
    PictureSource *source_ = nullptr;
    // The memory cache's key of the load running.
    QString loadingKey_;
    QPointer<KavWhenVisible> gate_;
};

} // namespace varnel::ui
