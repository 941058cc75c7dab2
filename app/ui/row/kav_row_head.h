#pragma once
// The time and delivery mark after the sender name in a message row's head. Incoming messages
// show the time alone; own messages add one mark: the waiting clock while the message is held
// for a peer that has no encryption device yet, a red "retry" link once it failed, one check
// while sending or sent, two once displayed. A person's message that came in the clear adds an
// open lock and "not encrypted", so it never passes for an encrypted one. Main thread only.

#include "varnel/ui/chat/delivery_mark.h"
#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/kit/kav_animation.h"

#include <QWidget>

#include <functional>

namespace varnel::ui {

// Local wall-clock "HH:mm", 24-hour.
QString formatMessageTime(qint64 timestampMs);
// The mark of a message that came in the clear.
QString notEncryptedLabel(UiLanguage language);

// A 13 px circle whose hand turns once per 1600 ms on the animation clock, pointing up and still
// when motion is reduced.
class KavWaitingClock final : public QWidget {
    Q_OBJECT
public:
    explicit KavWaitingClock(QWidget *parent = nullptr);
    // The hand's turn, 0..1 from straight up, clockwise.
    qreal turn() const { return turn_.isRunning() ? turn_.progress() : 0; }
    bool isTurning() const { return turn_.isRunning(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void restart();
    KavAnimation turn_;
};

// The time and the mark. Long-lived: the row sets new values as the message changes.
class KavRowHeadMeta final : public QWidget {
    Q_OBJECT
public:
    struct Values {
        qint64 timestampMs = 0;
        bool isOutgoing = false;
        int deliveryStatus = 0;
        bool peerHasNoDevice = false;
        QString peerName;
        UiLanguage language = UiLanguage::English;
        // The message came unencrypted from a person.
        bool notEncrypted = false;
        friend bool operator==(const Values &, const Values &) = default;
    };

    explicit KavRowHeadMeta(QWidget *parent = nullptr);
    void setValues(const Values &values);
    void setOnRetry(std::function<void()> onRetry) { onRetry_ = std::move(onRetry); }

    DeliveryMark mark() const { return mark_; }
    QString timeText() const { return time_; }
    // Where the retry link sits (empty unless the mark is Retry).
    QRect retryRect() const;
    // The "not encrypted" mark's text, empty when it is not shown.
    QString notEncryptedText() const { return values_.notEncrypted ? notEncryptedLabel(values_.language) : QString(); }
    KavWaitingClock *waitingClock() const { return clock_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    qreal timeWidth() const;
    qreal markWidth() const;
    qreal plainWidth() const;

    Values values_;
    DeliveryMark mark_ = DeliveryMark::None;
    QString time_;
    qreal timeWidth_ = -1;
    KavWaitingClock *clock_;
    std::function<void()> onRetry_;
};

} // namespace varnel::ui
