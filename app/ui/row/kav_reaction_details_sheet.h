#pragma once
// Who reacted with one emoji: a sheet at the bottom of the window with the emoji and the count,
// then one line per reactor (initial and name, the user's own line in the sender colour). Only
// the user's own line takes a click: it closes the sheet, then takes the reaction back. The
// list scrolls past 45 % of the window's height. Main thread only.

#include "varnel/store/chat_message.h"
#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/kit/kav_overlay.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace varnel::ui {

class KavReactionDetailsSheet final : public QWidget {
    Q_OBJECT
public:
    struct Entry {
        QString initial;
        QString name;
        bool own = false;
    };

    KavReactionDetailsSheet(const QString &emoji, const QList<Entry> &entries, std::function<void()> onRemoveOwn,
                            QWidget *parent = nullptr);
    void setRoute(KavRoute *route) { route_ = route; }
    // The list's most height before it scrolls (45 % of the window's height).
    void setMaxListHeight(int height) { maxListHeight_ = height; }

    const QList<Entry> &entries() const { return entries_; }
    // The line of entry `index` in this widget (scrolled).
    QRect entryRect(int index) const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    int listTop() const;
    int listHeight() const;
    int ownAt(const QPoint &pos) const;

    QString emoji_;
    QList<Entry> entries_;
    std::function<void()> onRemoveOwn_;
    QPointer<KavRoute> route_;
    int scroll_ = 0;
    int maxListHeight_ = 0;
};

// The entries of one emoji of a message, in stored order.
QList<KavReactionDetailsSheet::Entry> reactionDetailsEntries(const ChatMessage &message, const QString &emoji,
                                                             bool isGroupChat, const QString &peerName,
                                                             UiLanguage language);

// Opens the sheet in the overlay of `context`'s window and completes when it closes; at once
// when there is no overlay. `onRemove(emoji)` runs after the sheet closed from the own line.
QCoro::Task<> showKavReactionDetailsSheet(QWidget *context, QString emoji, bool isGroupChat, ChatMessage message,
                                          std::function<void(const QString &)> onRemove, QString peerName,
                                          UiLanguage language);

} // namespace varnel::ui
