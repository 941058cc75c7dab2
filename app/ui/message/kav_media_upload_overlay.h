#pragma once
// KavMediaUploadOverlay: the veil over an outgoing picture while it is still being sent. The whole
// area darkens a little; in its centre a dark disc holds a white progress ring: an arc of the
// upload's fraction while it runs (0 < p < 1), spinning without a value before the upload has
// begun and after it has finished. It follows the service's progress for one message
// (UploadProgressWatcher) and takes no pointer events, so taps and drags reach the picture.
//
// The caller shows it while the message is outgoing and still at delivery status 0; it goes when
// the caller stops passing `active`, not when the progress reaches 1. GUI thread only.

#include "varnel/core/chat/upload_progress_watcher.h"

#include <QPointer>
#include <QWidget>

namespace varnel::ui {

class KavMediaUploadOverlay final : public QWidget {
    Q_OBJECT
public:
    explicit KavMediaUploadOverlay(QWidget *parent = nullptr);
    ~KavMediaUploadOverlay() override;

    // An inactive overlay, or one with an empty key or no progress, draws nothing and listens to
    // nothing.
    void follow(MediaUploadProgress *progress, const QString &uploadKey, bool active);

    bool isActive() const { return watcher_ != nullptr; }
    UploadIndicator indicator() const;
    bool isSpinning() const { return ticking_; }
    // The spinning arc's start angle, in degrees (moves with the animation clock).
    qreal spinAngle() const { return angle_; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void syncSpin();
    void onTick(qint64 nowMs);

    QPointer<UploadProgressWatcher> watcher_;
    bool ticking_ = false;
    qint64 spinStart_ = -1;
    qreal angle_ = 0;
    QMetaObject::Connection tick_;
};

} // namespace varnel::ui
