#pragma once
// The drop target over the message viewport: files dragged in from outside show a "Drop to
// attach" overlay and, dropped, go to the drop callback (folders left out). A drag this
// application started itself (an image dragged out of a message) is recognised by its source
// and neither shows the overlay nor stages anything.

#include "varnel/ui/composer/kav_attach.h"

#include <QWidget>

#include <functional>

namespace varnel::ui {

class KavChatDropZone : public QWidget {
    Q_OBJECT
public:
    explicit KavChatDropZone(std::function<void(const QList<AttachPick> &)> onDrop, QWidget *parent = nullptr);
    // A zone over `area` (the message viewport's inside): drags that reach `area`, or a child of
    // it that takes no drops itself, come here, and the overlay covers all of `area`. The zone
    // is a child of `area` that lets the pointer through.
    static KavChatDropZone *cover(QWidget *area, std::function<void(const QList<AttachPick> &)> onDrop);

    // Without an open chat the zone takes nothing.
    void setDropEnabled(bool enabled);
    bool isDropEnabled() const { return enabled_; }
    int hoverDepth() const { return depth_; }
    // The process-wide mark of a drag of the application's own media, for drags whose source
    // the platform does not report (a drag handed to the system as files).
    static void setOwnDragActive(bool active);
    static bool isOwnDragActive();
    bool isOverlayShown() const { return !overlay_->isHidden(); }

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void resizeEvent(QResizeEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setDepth(int depth);

    std::function<void(const QList<AttachPick> &)> onDrop_;
    bool enabled_ = true;
    int depth_ = 0;
    QWidget *overlay_;
    QWidget *area_ = nullptr;
};

} // namespace varnel::ui
