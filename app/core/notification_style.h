#pragma once
// How a new message is announced: not at all, by an in-app card, or by an operating-system
// notification, and the user's preference between the two kinds ("custom" cards or "native").
//
// NotificationStyleController keeps the preference in the preferences file; it is "custom"
// until loaded, and anything but "native" or "custom" counts as "custom". Main thread only.

#include "varnel/store/ui_prefs_store.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace varnel {

class NotificationStyleController : public QObject {
    Q_OBJECT

public:
    static inline const QString kNative = QStringLiteral("native");
    static inline const QString kCustom = QStringLiteral("custom");

    explicit NotificationStyleController(UiPrefsStore prefs, QObject *parent = nullptr);

    const QString &style() const { return style_; }
    bool usesCustom() const { return style_ == kCustom; }

    // Reads the stored preference; always notifies.
    QCoro::Task<> load();
    // Ignores anything but "native" and "custom"; a change notifies, then is stored.
    QCoro::Task<> setStyle(QString style);

signals:
    void changed();

private:
    UiPrefsStore prefs_;
    QString style_ = kCustom;
};

enum class NotificationChoice { none, inApp, system };

// What is known when a message arrives. An unanswered window query is none.
struct NotificationContext {
    bool chatOpen = false;               // the message's chat is the open one
    bool muted = false;                  // the user muted the chat
    std::optional<bool> windowFocused{}; // none counts as focused
    bool customStyle = true;             // the style is "custom"
    std::optional<bool> windowVisible{}; // none counts as visible
};

// Muted chats stay quiet; the open chat of a focused window needs no announcement. Otherwise the
// custom style shows a card while the window can be seen and an operating-system notification
// when it is hidden or minimised; the native style always uses the operating system.
NotificationChoice chooseNotification(const NotificationContext &context);

} // namespace varnel
