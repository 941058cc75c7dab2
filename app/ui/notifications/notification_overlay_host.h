#pragma once
// NotificationOverlayHost: the layer that draws the in-app notification cards above the whole
// application. It holds the application's content as its child and, while cards are visible,
// a column of them 16 px from the window's right and bottom edges: the newest at the bottom,
// older ones above, and a "Hide all" chip on top while more than one card is visible or any is
// queued. The column stands above any part of the window marked to stay clear (a dialog's
// buttons, the options' Cancel and OK) that reaches into it. The card widgets are long-lived:
// the host keeps a few and hands them to the cards of the model as they come and go.
//
// A card fades in over 200 ms while it slides up from 40 % of its height below its place
// (cubic ease-out), and leaves the same way; frames come from the clock seam, and the reduced-
// motion flag (VARNEL_REDUCE_MOTION) shows and hides cards at once.
//
// A tap on a card dismisses it, then hands its chat to the tap handler; the close button only
// dismisses. A failing tap handler is logged, never passed on to the event loop.

#include "varnel/core/notify/in_app_notifications.h"

#include "sorvo/async/clock.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace varnel::ui {

class KavHideAllChip;
class KavNotificationCard;

class NotificationOverlayHost : public QWidget {
    Q_OBJECT

public:
    using TapHandler = std::function<void(const QString &chatJid)>;
    static constexpr std::chrono::milliseconds kAnimation{200};
    static constexpr std::chrono::milliseconds kFrame{16};
    static constexpr qreal kSlideFraction = 0.4;

    explicit NotificationOverlayHost(InAppNotifications &model, TapHandler onTap = {},
                                     NotificationCorner corner = NotificationCorner::bottomRight,
                                     sorvo::Clock *clock = nullptr, QWidget *parent = nullptr);
    ~NotificationOverlayHost() override;

    // The application's content, drawn beneath the cards and sized to the host.
    void setChild(QWidget *child);
    QWidget *child() const { return child_; }
    NotificationCorner corner() const { return corner_; }

    // Cards appear and leave without animation (the process flag sets it at start).
    void setReducedMotion(bool reduced);
    // "en", "ru" or "uk" (anything else reads as English).
    void setLanguage(const QString &language);
    static QString hideAllText(const QString &language);

    // The cards on screen, oldest first, and the chip (for tests and the gallery).
    QList<KavNotificationCard *> cards() const;
    KavHideAllChip *hideAllChip() const { return chip_; }

signals:
    void tapped(const QString &chatJid);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Slot {
        quint64 serial = 0;
        QString key;
        QString chatJid;
        KavNotificationCard *card = nullptr;
        std::chrono::milliseconds enteredAt{0};
        std::optional<std::chrono::milliseconds> leftAt;
    };

    void sync();
    void relayout();
    void scheduleFrame();
    qreal appearance(const Slot &slot) const;
    bool animating() const;
    KavNotificationCard *takeCard();
    void onCardTapped(KavNotificationCard *card);
    void onCardClosed(KavNotificationCard *card);
    const Slot *slotOf(const KavNotificationCard *card) const;

    InAppNotifications &model_;
    TapHandler onTap_;
    NotificationCorner corner_;
    sorvo::Clock &clock_;
    std::unique_ptr<sorvo::Timer> frame_;
    QPointer<QWidget> child_;
    KavHideAllChip *chip_;
    QList<Slot> slots_; // the model's visible cards, oldest first
    QList<KavNotificationCard *> spare_;
    bool reduceMotion_;
};

} // namespace varnel::ui
