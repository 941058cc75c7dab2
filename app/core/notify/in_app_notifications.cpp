/*
 * Moves message cards from arrival to removal. show() first tries to count the message on the
 * chat's existing card, then replaces a card of the same key, and otherwise puts a new card in
 * visible_ or queue_. A visible card leaves through startLeaving(), and finishLeaving() removes it
 * and lets promote() fill the gap. Display timers are held by key, because dismissal is by key;
 * leave timers are held by serial, because two cards can briefly share a key.
 */
#include "varnel/core/notify/in_app_notifications.h"

#include "sorvo/log/log.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>

namespace varnel {

QString toString(NotificationCorner corner)
{
    switch (corner) {
    case NotificationCorner::bottomRight:
        return QStringLiteral("NotificationCorner.bottomRight");
    }
    return {};
}

InAppNotifications &InAppNotifications::instance()
{
    // The application object owns the model. The QPointer turns null when the model is deleted, so
    // a later call builds a new one instead of returning a dangling reference.
    static QPointer<InAppNotifications> model;
    if (!model)
        model = new InAppNotifications(nullptr, QCoreApplication::instance());
    return *model;
}

InAppNotifications::InAppNotifications(sorvo::Clock *clock, QObject *parent)
    : QObject(parent), clock_(clock ? *clock : sorvo::Clock::system())
{
}

InAppNotifications::~InAppNotifications()
{
    // The callbacks capture this, so no timer may fire once the model is gone.
    for (const auto &timer : std::as_const(timers_))
        timer->cancel();
    for (const auto &timer : std::as_const(leaveTimers_))
        timer->cancel();
}

void InAppNotifications::show(const QString &body, const QString &key, const QString &chatJid, const QString &title)
{
    if (chatJid.isEmpty())
        return;
    const QString cardKey = key.isEmpty() ? chatJid : key;
    // The last argument says whether a match has a display timer to restart; queued cards have
    // none until promote() arms them.
    if (countOn(visible_, chatJid, cardKey, title, body, true) ||
        countOn(queue_, chatJid, cardKey, title, body, false)) {
        emit changed();
        return;
    }
    // countOn() has already taken a live card of this chat, so a match here is either leaving or
    // belongs to another chat.
    for (qsizetype i = 0; i < visible_.size(); ++i) {
        if (visible_.at(i).key != cardKey)
            continue;
        // Replaced at once; a leave in progress for it ends here too.
        if (const auto leaving = leaveTimers_.take(visible_.at(i).serial))
            leaving->cancel();
        visible_.removeAt(i);
        cancelTimer(cardKey);
        break;
    }
    InAppNotification card{cardKey, chatJid, title, body, false, nextSerial_++};
    // Leaving cards still fill a place: with three cards up and one of them leaving, a new card
    // waits in the queue until that leave ends.
    if (visible_.size() >= kMaxVisible) {
        queue_.append(card);
    } else {
        visible_.append(card);
        arm(card);
    }
    emit changed();
}

bool InAppNotifications::countOn(QList<InAppNotification> &cards, const QString &chatJid, const QString &key,
                                 const QString &title, const QString &body, bool visible)
{
    for (InAppNotification &card : cards) {
        if (card.chatJid != chatJid || card.dismissing)
            continue;
        // Same card (its serial), so it neither leaves nor enters again: only what it says moves.
        // The same key again is that message shown anew, not one more.
        if (card.key != key) {
            // Timers are found by key, so the old one must go before the key changes; otherwise it
            // would stay in the map under a key the card no longer has.
            if (visible)
                cancelTimer(card.key);
            // A card for m1 has count 1; m2 of the same chat makes it 2 and gives it the key m2,
            // and m2 delivered again leaves it at 2.
            ++card.count;
        }
        card.key = key;
        card.title = title;
        card.body = body;
        if (visible)
            arm(card);
        return true;
    }
    return false;
}

void InAppNotifications::arm(const InAppNotification &card)
{
    // Ends a running timer of this key first, so a card has one deadline and a counted card gets
    // the full time again.
    cancelTimer(card.key);
    std::shared_ptr<sorvo::Timer> timer = clock_.createTimer();
    // The callback holds the key and not the card, because a reference into the list would not
    // survive its changes.
    const QString key = card.key;
    timer->start(kDisplayTime, [this, key] {
        // The timer outlives its own callback, which drops it from the map.
        const std::shared_ptr<sorvo::Timer> running = timers_.value(key);
        dismiss(key);
    });
    timers_.insert(key, std::move(timer));
}

void InAppNotifications::cancelTimer(const QString &key)
{
    if (const auto timer = timers_.take(key))
        timer->cancel();
}

void InAppNotifications::dismiss(const QString &key)
{
    for (InAppNotification &card : visible_) {
        if (card.key != key)
            continue;
        if (card.dismissing)
            return;
        startLeaving(card);
        emit changed();
        return;
    }
}

void InAppNotifications::startLeaving(InAppNotification &card)
{
    cancelTimer(card.key);
    // The flag also hides the card from countOn(), so a message arriving during the leave gets a
    // card of its own.
    card.dismissing = true;
    std::shared_ptr<sorvo::Timer> timer = clock_.createTimer();
    const quint64 serial = card.serial;
    timer->start(kLeaveTime, [this, serial] { finishLeaving(serial); });
    leaveTimers_.insert(serial, std::move(timer));
}

void InAppNotifications::finishLeaving(quint64 serial)
{
    // The timer is still running this callback: drop it from the map after the call.
    const std::shared_ptr<sorvo::Timer> running = leaveTimers_.take(serial);
    for (qsizetype i = 0; i < visible_.size(); ++i) {
        if (visible_.at(i).serial != serial)
            continue;
        const QString key = visible_.at(i).key;
        visible_.removeAt(i);
        // A newer card of the same key keeps its own timer.
        const bool keyStillShown =
            std::any_of(visible_.cbegin(), visible_.cend(), [&](const auto &card) { return card.key == key; });
        if (!keyStillShown)
            cancelTimer(key);
        break;
    }
    promote();
    emit changed();
}

void InAppNotifications::promote()
{
    while (visible_.size() < kMaxVisible && !queue_.isEmpty()) {
        visible_.append(queue_.takeFirst());
        arm(visible_.last());
    }
}

void InAppNotifications::dismissAll()
{
    for (InAppNotification &card : visible_)
        if (!card.dismissing)
            startLeaving(card);
    // Emptied before the leave timers fire, so the places they free are not filled with these
    // cards.
    queue_.clear();
    emit changed();
}

void InAppNotifications::clearChat(const QString &chatJid)
{
    for (InAppNotification &card : visible_)
        if (card.chatJid == chatJid && !card.dismissing)
            startLeaving(card);
    // Queued cards have no timers to cancel, and those of other chats keep their order.
    queue_.removeIf([&](const InAppNotification &card) { return card.chatJid == chatJid; });
    emit changed();
}

} // namespace varnel
