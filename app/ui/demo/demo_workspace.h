#pragma once
// The demo workspace's data: mail, notes, calendar, reminders, an agent-operated mailbox,
// contacts and rooms, held in memory from a fixed seed. Nothing is loaded or saved; the only
// change the data ever sees is an item marked read.
//
// Items are values (one struct per kind, held in a variant); the repository is a change
// notifier that the shell makes once per signed-in window. GUI thread only.

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <optional>
#include <variant>

namespace varnel::ui {

// The order matters wherever a kind is chosen by position.
enum class WorkspaceKind { mail, notes, calendar, reminders, agentmail, contacts, rooms };
inline constexpr WorkspaceKind kWorkspaceKinds[] = {
    WorkspaceKind::mail,      WorkspaceKind::notes,    WorkspaceKind::calendar, WorkspaceKind::reminders,
    WorkspaceKind::agentmail, WorkspaceKind::contacts, WorkspaceKind::rooms};

enum class AgentMailAction { info, replied, draft, forward, sent };

// "WorkspaceKind.mail" and so on; fromString gives none for any other text.
QString toString(WorkspaceKind kind);
std::optional<WorkspaceKind> workspaceKindFromString(const QString &text);
QString toString(AgentMailAction action);
std::optional<AgentMailAction> agentMailActionFromString(const QString &text);

struct MailItem {
    QString id;
    QString sender;
    QString address;
    QString subject;
    QString snippet;
    QString body;
    QString time;
    bool unread = false;
    std::optional<AgentMailAction> agentAction; // none for plain mail
    bool operator==(const MailItem &) const = default;
};

struct NoteItem {
    QString id;
    QString title;
    QString preview;
    QString body;
    QString when;
    bool pinned = false;
    bool operator==(const NoteItem &) const = default;
};

struct CalendarItem {
    QString id;
    QString title;
    QString time;
    QString day;
    QString location; // may be empty
    QString notes;
    bool operator==(const CalendarItem &) const = default;
};

struct ReminderItem {
    QString id;
    QString title;
    QString due;
    QString list;
    bool done = false;
    bool operator==(const ReminderItem &) const = default;
};

struct ContactItem {
    QString id;
    QString name;
    QString address;  // a bare JID
    QString presence; // "online", "away" or "offline"
    QString role;
    QString group; // "team", "friends" or "beta"
    std::optional<QString> status;
    bool operator==(const ContactItem &) const = default;
};

struct RoomItem {
    QString id;
    QString name;
    QString topic;
    int members = 0;
    int unreadCount = 0;
    QString lastLine;
    bool operator==(const RoomItem &) const = default;
};

using WorkspaceItem = std::variant<MailItem, NoteItem, CalendarItem, ReminderItem, ContactItem, RoomItem>;

QString workspaceItemId(const WorkspaceItem &item);
// Mail by its flag, a room while it has unread messages; nothing else is ever unread.
bool workspaceItemUnread(const WorkspaceItem &item);
// The lower-cased text a search matches against.
QString workspaceSearchHay(const WorkspaceItem &item);
// A copy with the read state changed: a mail's flag, a room's count (0 when read).
WorkspaceItem workspaceCopyWithUnread(const WorkspaceItem &item, bool unread);
// The query trimmed and lower-cased; empty matches everything, otherwise a substring of the hay.
bool workspaceMatchesSearch(const WorkspaceItem &item, const QString &query);

// The workspace data behind the views; changed() follows every change.
class WorkspaceRepository : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // A copy of the kind's items in seed order: changes made later do not reach it.
    virtual QList<WorkspaceItem> itemsFor(WorkspaceKind kind) const = 0;
    virtual std::optional<WorkspaceItem> item(WorkspaceKind kind, const QString &id) const = 0;
    // Reminders count the open ones, notes and calendar all items, rooms the sum of their
    // unread counts, every other kind its unread items.
    virtual int badgeFor(WorkspaceKind kind) const = 0;
    // The first item of the kind with that id, when unread, becomes read; nothing else notifies.
    virtual void markRead(WorkspaceKind kind, const QString &id) = 0;

signals:
    void changed();
};

class DemoWorkspaceRepository final : public WorkspaceRepository {
    Q_OBJECT
public:
    explicit DemoWorkspaceRepository(QObject *parent = nullptr);

    QList<WorkspaceItem> itemsFor(WorkspaceKind kind) const override;
    std::optional<WorkspaceItem> item(WorkspaceKind kind, const QString &id) const override;
    int badgeFor(WorkspaceKind kind) const override;
    void markRead(WorkspaceKind kind, const QString &id) override;

    // The data every new repository starts from.
    static QMap<WorkspaceKind, QList<WorkspaceItem>> seed();

private:
    QMap<WorkspaceKind, QList<WorkspaceItem>> items_;
};

} // namespace varnel::ui
