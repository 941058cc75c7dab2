#pragma once
// Who is in a group as far as the loaded history tells: the user and everyone who sent a message
// still visible in the chat, as a sheet at the bottom of the window; and the chat header's second
// line of a group.
//
// The list is built each time the sheet opens and is not kept. Names and JIDs are peer text,
// drawn as plain text. Rows take no click. GUI thread only.

#include "varnel/store/chat_message.h"
#include "varnel/ui/kit/kav_overlay.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <optional>

namespace varnel::ui {

// The own bare JID first when given, then the bare sender of every message that is not
// retracted, each once; sorted by local part, by UTF-16 code unit (upper case first). Equal
// local parts keep the order they were met in.
QStringList groupMemberJids(const QList<ChatMessage> &messages, const std::optional<QString> &ownJid);

// The trimmed subject, " · " and the count text; the count text alone without a subject.
QString groupChatSubtitle(const QString &countText, const std::optional<QString> &subject);

class KavGroupMembersSheet final : public QWidget {
    Q_OBJECT
public:
    struct Row {
        QString jid;
        // The local part, with " (you)" on the user's own row.
        QString title;
        QString initial;
        bool own = false;
    };

    // `title`: the group's name as the header shows it, without "# ".
    KavGroupMembersSheet(const QStringList &members, const std::optional<QString> &ownJid, const QString &title,
                         QWidget *parent = nullptr);

    const QList<Row> &rows() const { return rows_; }
    // "# " and the title.
    QString heading() const { return heading_; }
    // The list's most height before it scrolls, and the height it takes now.
    void setMaxListHeight(int height);
    int visibleListHeight() const { return listHeight(); }
    // Row `index` in this widget, scrolled.
    QRect rowRect(int index) const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    int headerHeight() const;
    int listTop() const;
    int fullListHeight() const;
    int listHeight() const;

    QList<Row> rows_;
    QString heading_;
    int maxListHeight_ = 0;
    int scroll_ = 0;
};

struct KavGroupMembersInputs {
    // The open chat's loaded messages, newest first, as the chat state holds them.
    QList<ChatMessage> messages;
    std::optional<QString> ownJid;
    // The group's title as the header shows it, without "# ".
    QString title;
};

// Opens the sheet on the overlay (a press outside or Escape closes it) and completes when it
// closes; at once without an overlay.
QCoro::Task<> runKavGroupMembers(QPointer<KavOverlay> overlay, KavGroupMembersInputs inputs);
// The route behind it; the overlay owns the sheet.
KavRoute *openKavGroupMembers(KavOverlay *overlay, KavGroupMembersSheet *sheet);

} // namespace varnel::ui
