#pragma once
// The framed box under the chat header: the message list above the composer, a faint emblem in
// the lower right corner, and the panels that float over the messages. The composer stands at
// its natural height at the bottom and the list takes exactly the height left above it; the
// composer's height goes to the send hand-off on every layout pass, before the list lays out its
// rows. A nudge shakes everything inside the frame while the frame itself stays still.

#include "varnel/ui/kit/kav_picture_cache.h"

#include <QPointer>
#include <QWidget>

namespace varnel::ui {

class KavNudgeShake;
class SendHandoff;

class KavMsgViewport final : public QWidget {
    Q_OBJECT
public:
    // The list and the composer strip become children; the hand-off may be none.
    KavMsgViewport(QWidget *list, QWidget *composer, SendHandoff *handoff, qint64 nudgeEpoch,
                   QWidget *parent = nullptr);
    ~KavMsgViewport() override;

    void setNudgeEpoch(qint64 epoch);
    // The safety-number panel and the top banner (the search), or none; a replaced one goes.
    void setSafetyPanel(QWidget *panel);
    void setTopBanner(QWidget *banner);
    // What the top slot holds while no top banner is set (the key-change slot); it stays for
    // good and is only hidden while a top banner takes the place.
    void setRestingBanner(QWidget *banner);
    QWidget *restingBanner() const { return resting_; }
    void setDropEnabled(bool enabled) { dropEnabled_ = enabled; }
    bool dropEnabled() const { return dropEnabled_; }

    KavNudgeShake *shake() const { return shake_; }
    QWidget *list() const { return list_; }
    QWidget *composer() const { return composer_; }
    // What a nudge shakes and a drop zone covers: the list, the composer and the panels.
    QWidget *inside() const;
    // Lays the inside out now (also on every resize and composer size change).
    void relayout();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class Stack;
    QRect frameInside() const;
    static QRect frameInside(QSize size);

    KavNudgeShake *shake_;
    Stack *stack_;
    QPointer<QWidget> list_;
    QPointer<QWidget> composer_;
    bool closing_ = false;
    SendHandoff *handoff_;
    QPointer<QWidget> safety_;
    QPointer<QWidget> banner_;
    QPointer<QWidget> resting_;
    bool dropEnabled_ = false;
};

// Where the composer stands: until a composer is placed in it, a strip of its resting height
// along the frame's bottom edge; then exactly the composer, at the composer's height.
class KavComposerSlot final : public QWidget {
    Q_OBJECT
public:
    explicit KavComposerSlot(QWidget *parent = nullptr);
    void setHeight(int height);
    // Takes ownership of the composer.
    void setContent(QWidget *content);
    QWidget *content() const { return content_; }
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int height_;
    QWidget *content_ = nullptr;
};

} // namespace varnel::ui
