#pragma once
// KavMediaLightbox: the full-window picture viewer a tap on a conversation picture opens. One
// picture at a time over a dark veil, centred within 82 % of the window's width and 72 % of its
// height; previous and next (no wrap-around; arrows, buttons, a horizontal fling while not zoomed
// or rotated); zoom 1..6 about the window centre (buttons, "+"/"=" and "-", the mouse wheel), pan
// while zoomed, quarter turns, reset; a header with the sender, the time, a counter, Download,
// Forward, Reply and Close; the caption under the picture; a short toast after a download.
//
// The picture is a KavCachedImage (not lazy), so encrypted pictures show only as authenticated
// plaintext, and a picture that cannot load leaves the veil empty. Only key presses count (held
// keys do not repeat). The viewer lives in the window's overlay layer and takes the keyboard
// focus while open. GUI thread only.

#include "varnel/core/media/attachment_opener.h"
#include "varnel/store/chat_message.h"
#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/message/kav_media_album.h"

#include "sorvo/async/clock.h"

#include <QTransform>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;

namespace varnel::ui {

class KavCachedImage;

struct MediaLightboxCaption {
    std::optional<QString> text;
    std::optional<QString> senderLabel;
    qint64 timestampMs = 0;
    ChatMessage message;
    bool isOwn = false;
};

struct KavMediaLightboxActions {
    // Forward and Reply show only with a caption that carries a message and when given.
    std::function<void(const ChatMessage &)> onForward, onReply;
    // Saves the picture at the index; the outcome gives the toast. None: the save dialog of the
    // attachment opener.
    std::function<QCoro::Task<ChatDownloadResult>(ChatAttachment attachment)> download;
    UiLanguage language = UiLanguage::English;
    sorvo::Clock *clock = &sorvo::Clock::system();
};

class KavMediaLightbox final : public QWidget {
    Q_OBJECT
public:
    // Opens the viewer over the window of `anchor`; none for an empty list. `initialIndex` is
    // clamped into the list.
    static KavMediaLightbox *show(QWidget *anchor, std::optional<MediaLightboxCaption> caption,
                                  QList<KavMediaItem> items, int initialIndex, KavMediaLightboxActions actions = {});
    ~KavMediaLightbox() override;

    int index() const { return index_; }
    int count() const { return int(items_.size()); }
    qreal scale() const { return scale_; }
    qreal rotation() const { return rotation_; }
    bool isTransformed() const;
    const QTransform &transformation() const { return transform_; }
    QString toast() const { return toast_; }
    // Where the toast stands: centred above the bottom bar, clear of its buttons.
    QRectF toastRect() const;
    KavCachedImage *picture() const { return picture_; }
    QAbstractButton *button(const QString &name) const;
    bool hasPrevious() const { return count() >= 2 && index_ > 0; }
    bool hasNext() const { return count() >= 2 && index_ < count() - 1; }
    QString counterText() const;

    void previous();
    void next();
    void zoomBy(qreal factor);
    void rotateBy(qreal radians);
    void resetTransform();
    // A gesture on the picture ended with this horizontal velocity (px/s).
    void fling(qreal velocityX);
    void pan(QPointF delta);
    void close();
    void download();

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    KavMediaLightbox(std::optional<MediaLightboxCaption> caption, QList<KavMediaItem> items, int index,
                     KavMediaLightboxActions actions, QWidget *parent);
    void showIndex(int index);
    void setTransform(const QTransform &transform);
    void syncChrome();
    void place();
    void showToast(const QString &text);
    QRectF imageBox() const;
    qreal bottomBarHeight() const;
    // The picture at the index, decoded for the box it is shown in now.
    void loadPicture();
    QPointF viewportCenter() const { return QPointF(width() / 2.0, height() / 2.0); }
    QAbstractButton *makeButton(const QString &name, const QString &icon, const QString &tooltip, qreal size,
                                qreal iconSize, std::function<void()> action);

    std::optional<MediaLightboxCaption> caption_;
    QList<KavMediaItem> items_;
    KavMediaLightboxActions actions_;
    int index_ = 0;
    QTransform transform_;
    qreal scale_ = 1;
    qreal rotation_ = 0;
    QString toast_;
    std::unique_ptr<sorvo::Timer> toastTimer_;
    KavCachedImage *picture_ = nullptr;
    QList<QAbstractButton *> buttons_;
    QWidget *captionText_ = nullptr;
    QPointF pressAt_;
    QPointF lastMove_;
    qint64 lastMoveMs_ = 0;
    qreal velocityX_ = 0;
    bool pressed_ = false;
    bool moved_ = false;
    bool open_ = true;
};

} // namespace varnel::ui
