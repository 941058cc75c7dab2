#pragma once
// KavMediaAlbum: a message's pictures in the conversation. One to four cells in a framed grid
// (single, duo, tri, quad; from five pictures on the fourth cell carries "+N" over a dark veil),
// the upload veil over the grid while an own picture is still going out, and the caption under
// it. Each cell is a KavCachedImage (cover, lazy for remote pictures, decoded at most at the
// album's width, a tall picture cut to the band its cell shows); a click on a cell opens that index, a drag takes the
// picture out of the window (kav_media_drag.h). A cell that cannot load stays a plain panel; the other cells are
// unaffected.
//
// The frame sizes of the message list (the desktop frame) live here too. GUI thread only.

#include "varnel/core/chat/upload_progress_watcher.h"
#include "varnel/ui/message/kav_cached_image.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace varnel::ui {

class InlineSmileys;
class KavMediaUploadOverlay;

enum class KavMediaLayout { single, duo, tri, quad };
QString toString(KavMediaLayout layout);
KavMediaLayout kavMediaLayoutFor(int count);

// Frame sizes in the message list.
qreal chatMediaMaxWidth();
qreal chatMediaAlbumDuoHeight();
qreal chatMediaAlbumGridHeight();
qreal singleChatMediaFrameHeight(std::optional<qint64> storedWidth, std::optional<qint64> storedHeight, qreal maxWidth);
qreal legacyPhoneSingleAlbumHeight(std::optional<qint64> storedWidth, std::optional<qint64> storedHeight,
                                   qreal maxWidth);

struct KavMediaItem {
    QString url;
    QString key;
    QString nonce;
    QString name;
    bool localAllowed = false;
    bool operator==(const KavMediaItem &) const = default;
};

struct KavMediaAlbumArgs {
    QList<KavMediaItem> items;
    std::optional<QString> caption;
    bool isOwn = false;
    std::optional<qint64> attachmentWidth, attachmentHeight;
    // The upload veil: the service's progress and the message's local id, while it goes out.
    MediaUploadProgress *progress = nullptr;
    QString uploadKey;
    bool uploading = false;
    bool operator==(const KavMediaAlbumArgs &) const = default;
};

// One cell: the picture, an optional "+N" over a veil, a click and a drag.
class KavMediaCell final : public KavCachedImage {
    Q_OBJECT
public:
    explicit KavMediaCell(QWidget *parent = nullptr);
    // `boxAspect`: the cell's width / height, so that a tall picture is kept only as the band shown.
    void setItem(const KavMediaItem &item, int index, const QString &label, qreal layoutWidth,
                 std::optional<qreal> boxAspect = std::nullopt);
    const KavMediaItem &item() const { return item_; }
    int index() const { return index_; }
    QString label() const { return label_; }
    std::function<void(int)> onOpen;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    KavMediaItem item_;
    int index_ = 0;
    QString label_;
    QPoint pressAt_;
    bool pressed_ = false;
};

class KavMediaAlbum final : public QWidget {
    Q_OBJECT
public:
    explicit KavMediaAlbum(QWidget *parent = nullptr);

    void setArgs(const KavMediaAlbumArgs &args);
    const KavMediaAlbumArgs &args() const { return args_; }
    void setOnOpen(std::function<void(int index)> onOpen) { onOpen_ = std::move(onOpen); }

    KavMediaLayout layoutKind() const { return kavMediaLayoutFor(int(args_.items.size())); }
    int extra() const { return qMax(0, int(args_.items.size()) - 4); }
    QList<KavMediaCell *> cells() const;
    KavMediaUploadOverlay *overlay() const { return overlay_; }
    InlineSmileys *caption() const { return caption_; }
    // The frame's width inside `available`, and the album's height at that width.
    int widthFor(int available) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    // Where cell i stands (album coordinates).
    QRectF cellRect(int index, int width) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    qreal gridHeight() const;
    void place();

    KavMediaAlbumArgs args_;
    QList<QPointer<KavMediaCell>> cells_;
    QWidget *grid_ = nullptr;
    KavMediaUploadOverlay *overlay_ = nullptr;
    InlineSmileys *caption_ = nullptr;
    std::function<void(int)> onOpen_;
};

} // namespace varnel::ui
