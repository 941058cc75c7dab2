#pragma once
// InAppNotifications: the cards that announce a new message of a chat that is not on screen,
// in a corner of the window. At most three are visible, oldest first; more wait in a first-in,
// first-out queue. A visible card dismisses itself after 5 s; a dismissed card spends 200 ms
// leaving (its `dismissing` flag set, for the leave animation) and is then removed, and the
// oldest queued card takes its place with a fresh 5 s.
//
// A card's key is its identity (the message id, else the chat): showing a key that is visible
// replaces that card at once, without the leave animation. A chat has one card at most: a new
// message of a chat whose card is visible (and not leaving) or queued updates that card where it
// stands and counts it, so a burst of messages is one card that counts, not a parade of them.
// Every change of the visible cards, the queue or a card's `dismissing` flag emits changed().
//
// Timers come from the clock seam. Main thread only.

#include "sorvo/async/clock.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

namespace varnel {

struct InAppNotification {
    QString key;
    QString chatJid; // the chat a tap opens; never empty
    QString title;   // the sender's display name
    QString body;    // the message preview
    bool dismissing = false;
    // Tells apart two cards of one key (a card replaced while the old one was leaving).
    quint64 serial = 0;
    // The messages this card stands for: the body is the latest one's.
    int count = 1;

    bool operator==(const InAppNotification &) const = default;
};

enum class NotificationCorner { bottomRight };
// "NotificationCorner.bottomRight"
QString toString(NotificationCorner corner);

class InAppNotifications : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxVisible = 3;
    static constexpr std::chrono::milliseconds kDisplayTime{5000};
    static constexpr std::chrono::milliseconds kLeaveTime{200};

    // The process-wide model (system clock), created on first use.
    static InAppNotifications &instance();

    explicit InAppNotifications(sorvo::Clock *clock = nullptr, QObject *parent = nullptr);
    ~InAppNotifications() override;

    // Shows or queues a card, or counts one more on the chat's card; nothing without a chat. An
    // empty key becomes the chat. A counted visible card stays for the display time from now.
    void show(const QString &body, const QString &key, const QString &chatJid, const QString &title);
    // Starts the leave of a visible card; nothing for a key that is not visible or already leaving.
    void dismiss(const QString &key);
    // Every visible card leaves; queued cards are dropped unseen.
    void dismissAll();
    // The chat was opened: its visible cards leave and its queued ones are dropped.
    void clearChat(const QString &chatJid);

    // The visible cards, oldest first.
    QList<InAppNotification> active() const { return visible_; }
    const QList<InAppNotification> &queue() const { return queue_; }
    bool hasTimer(const QString &key) const { return timers_.contains(key); }

signals:
    void changed();

private:
    void arm(const InAppNotification &card);
    void cancelTimer(const QString &key);
    void startLeaving(InAppNotification &card);
    void finishLeaving(quint64 serial);
    void promote();
    bool countOn(QList<InAppNotification> &cards, const QString &chatJid, const QString &key, const QString &title,
                 const QString &body, bool visible);

    sorvo::Clock &clock_;
    QList<InAppNotification> visible_;
    QList<InAppNotification> queue_;
    QHash<QString, std::shared_ptr<sorvo::Timer>> timers_;      // display timers by key
    QHash<quint64, std::shared_ptr<sorvo::Timer>> leaveTimers_; // leave timers by card
    quint64 nextSerial_ = 1;
};

} // namespace varnel
