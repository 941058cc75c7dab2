/*
 * Keeps the demo workspace in memory: seed() builds a map from each kind to its list of items, and
 * the repository answers from that map. Items of different types share one variant, WorkspaceItem,
 * and the free functions read an id, an unread state or a search text from it without the caller
 * knowing the type. markRead() is the one method here that changes stored items; it swaps in a
 * changed copy and then emits changed(), after which views must fetch again, since they hold
 * copies. Nothing is saved, so a new repository starts from the seed again.
 */
#include "varnel/ui/demo/demo_workspace.h"

#include <QStringList>

namespace varnel::ui {

namespace {

// Indexed by the enumerator's integer value, so the names must stand in the order of
// WorkspaceKind, with one for each enumerator; a missing name would make toString() read past the
// end.
constexpr const char *kKindNames[] = {"mail", "notes", "calendar", "reminders", "agentmail", "contacts", "rooms"};
// The same rule holds for AgentMailAction. The length of this table also bounds the loop in
// agentMailActionFromString().
constexpr const char *kActionNames[] = {"info", "replied", "draft", "forward", "sent"};

// Lower-cases the text to suit the lower-cased query in workspaceMatchesSearch(). The space keeps
// the last word of one field apart from the first of the next, yet a query may span both: "invites
// today" finds the reminder "Send the beta invites" due "Today".
QString joinHay(const QStringList &parts)
{
    return parts.join(QLatin1Char(' ')).toLower();
}

// Shared by the mail and agentmail seeds. Decoding as UTF-8 matters because some texts hold
// characters outside ASCII, such as a dash. Without an action the item keeps an empty optional,
// which is how ordinary mail differs from the agent's.
MailItem mail(const char *id, const char *sender, const char *address, const char *subject, const char *snippet,
              const char *body, const char *time, bool unread, std::optional<AgentMailAction> action = std::nullopt)
{
    return MailItem{QString::fromUtf8(id),
                    QString::fromUtf8(sender),
                    QString::fromUtf8(address),
                    QString::fromUtf8(subject),
                    QString::fromUtf8(snippet),
                    QString::fromUtf8(body),
                    QString::fromUtf8(time),
                    unread,
                    action};
}

// A contact without a status text keeps an empty optional, which is not the same as an empty
// string.
ContactItem contact(const char *id, const char *name, const char *address, const char *presence, const char *role,
                    const char *group, std::optional<QString> status = std::nullopt)
{
    return ContactItem{
        QString::fromUtf8(id),   QString::fromUtf8(name),  QString::fromUtf8(address), QString::fromUtf8(presence),
        QString::fromUtf8(role), QString::fromUtf8(group), std::move(status)};
}

} // namespace

// The type name is part of the result: a kind of value 3 gives "WorkspaceKind.reminders". The
// index is not checked, so the kind must be a real enumerator.
QString toString(WorkspaceKind kind)
{
    return QStringLiteral("WorkspaceKind.") + QLatin1String(kKindNames[int(kind)]);
}

// Compares with what toString() makes of each kind, so both directions rest on one table. The
// match is exact: "mail" without its prefix, or in another case, gives no kind.
std::optional<WorkspaceKind> workspaceKindFromString(const QString &text)
{
    for (WorkspaceKind kind : kWorkspaceKinds) {
        if (toString(kind) == text)
            return kind;
    }
    return std::nullopt;
}

QString toString(AgentMailAction action)
{
    return QStringLiteral("AgentMailAction.") + QLatin1String(kActionNames[int(action)]);
}

// Casts each table index to an action and compares its full name, so the index never leaves the
// table. Unknown text gives an empty optional.
std::optional<AgentMailAction> agentMailActionFromString(const QString &text)
{
    for (int i = 0; i < int(std::size(kActionNames)); ++i) {
        if (toString(AgentMailAction(i)) == text)
            return AgentMailAction(i);
    }
    return std::nullopt;
}

QString workspaceItemId(const WorkspaceItem &item)
{
    // The generic lambda is compiled for each type in the variant, so a new item type must have an
    // id of the same type as the others or this won't build.
    return std::visit([](const auto &value) { return value.id; }, item);
}

// A message carries a flag and a room a count, where one or more means unread. The agent's mail is
// a MailItem too, so the first test covers it.
bool workspaceItemUnread(const WorkspaceItem &item)
{
    if (const auto *m = std::get_if<MailItem>(&item))
        return m->unread;
    if (const auto *r = std::get_if<RoomItem>(&item))
        return r->unreadCount > 0;
    // Notes, events, reminders and contacts have no unread state and always count as read.
    return false;
}

QString workspaceSearchHay(const WorkspaceItem &item)
{
    // One overload for each item type. A type added to the variant without one here stops the
    // build instead of being left out of the search.
    struct Hay {
        QString operator()(const MailItem &m) const
        {
            // The time and the agent's action are not searched, so a query for "09:41" doesn't
            // find the message by its time.
            return joinHay({m.sender, m.address, m.subject, m.snippet, m.body});
        }
        QString operator()(const NoteItem &n) const { return joinHay({n.title, n.preview, n.body}); }
        QString operator()(const CalendarItem &c) const
        {
            return joinHay({c.title, c.location, c.notes, c.day, c.time});
        }
        QString operator()(const ReminderItem &r) const { return joinHay({r.title, r.due, r.list}); }
        // Presence and the status text are left out: "drawing" doesn't find the contact whose
        // status is "Drawing icons until five".
        QString operator()(const ContactItem &c) const { return joinHay({c.name, c.address, c.role, c.group}); }
        QString operator()(const RoomItem &r) const { return joinHay({r.name, r.topic, r.lastLine}); }
    };
    return std::visit(Hay{}, item);
}

// Works on a copy, so the caller's item stays as it was. A message takes the flag as given. A room
// can only be cleared, since a flag doesn't say how many lines are unread: a count of 2 becomes 0
// for false and stays 2 for true. Other types come back unchanged.
WorkspaceItem workspaceCopyWithUnread(const WorkspaceItem &item, bool unread)
{
    WorkspaceItem copy = item;
    if (auto *m = std::get_if<MailItem>(&copy))
        m->unread = unread;
    else if (auto *r = std::get_if<RoomItem>(&copy); r && !unread)
        r->unreadCount = 0;
    return copy;
}

bool workspaceMatchesSearch(const WorkspaceItem &item, const QString &query)
{
    // Trimming lets " Design " match "design" and turns a query of blanks into an empty one, which
    // matches every item. Spaces inside the query are kept, so the words must stand together in
    // the item's text just as typed.
    const QString needle = query.trimmed().toLower();
    return needle.isEmpty() || workspaceSearchHay(item).contains(needle);
}

// ---- repository --------------------------------------------------------------------------------

DemoWorkspaceRepository::DemoWorkspaceRepository(QObject *parent) : WorkspaceRepository(parent), items_(seed()) {}

QList<WorkspaceItem> DemoWorkspaceRepository::itemsFor(WorkspaceKind kind) const
{
    // value() gives an empty list for a kind that isn't in the map and doesn't add it. The caller
    // gets its own list, so a later markRead() doesn't show in it.
    return items_.value(kind);
}

// Walks the list and returns a copy of the first item with this id, so ids must be unique within a
// kind. An unknown kind or id gives an empty optional.
std::optional<WorkspaceItem> DemoWorkspaceRepository::item(WorkspaceKind kind, const QString &id) const
{
    for (const WorkspaceItem &item : items_.value(kind)) {
        if (workspaceItemId(item) == id)
            return item;
    }
    return std::nullopt;
}

// What is counted depends on the kind. With the seed, mail gives 2, agentmail 3, notes 5, calendar
// 3, reminders 6, rooms 8 and contacts 0.
int DemoWorkspaceRepository::badgeFor(WorkspaceKind kind) const
{
    const QList<WorkspaceItem> items = items_.value(kind);
    int badge = 0;
    for (const WorkspaceItem &item : items) {
        switch (kind) {
        case WorkspaceKind::reminders:
            // Only open reminders count. std::get throws if the item is of another type, so the
            // list under a kind must hold that kind's type alone.
            badge += std::get<ReminderItem>(item).done ? 0 : 1;
            break;
        case WorkspaceKind::notes:
        case WorkspaceKind::calendar:
            // Every note and event counts, as they have no read state; markRead() never lowers
            // these badges.
            ++badge;
            break;
        case WorkspaceKind::rooms:
            // Adds up the unread lines, not the rooms: 0 + 2 + 5 + 1 gives 8, though three rooms
            // have something unread.
            badge += std::get<RoomItem>(item).unreadCount;
            break;
        default:
            // Reached by both mail kinds, one for each unread message, and by contacts, which add
            // nothing.
            badge += workspaceItemUnread(item) ? 1 : 0;
            break;
        }
    }
    return badge;
}

void DemoWorkspaceRepository::markRead(WorkspaceKind kind, const QString &id)
{
    // find() leaves the map alone when the kind is missing, whereas operator[] would insert an
    // empty list.
    auto list = items_.find(kind);
    if (list == items_.end())
        return;
    for (WorkspaceItem &item : *list) {
        if (workspaceItemId(item) != id)
            continue;
        // An item already read, or of a type without an unread state, ends the call with no
        // signal. A view that calls markRead() again in answer to changed() therefore doesn't
        // start an endless round.
        if (!workspaceItemUnread(item))
            return;
        // The loop variable is a reference, so this replaces the item inside the stored list and
        // keeps its place.
        item = workspaceCopyWithUnread(item, false);
        // Emitted after the item is replaced, so a slot that reads the list or the badge at once
        // gets the new state.
        emit changed();
        // Leaves at once, as a slot may have called back into the repository and the loop's
        // reference should not be used after that.
        return;
    }
}

// Builds the whole map anew on each call. The lists keep the order written here, since nothing
// sorts them later, and each kind has its own id letter, so no id occurs twice. Days and times are
// fixed words, not dates: "Today" stays "Today" whatever the clock says.
QMap<WorkspaceKind, QList<WorkspaceItem>> DemoWorkspaceRepository::seed()
{
    QMap<WorkspaceKind, QList<WorkspaceItem>> s;

    s[WorkspaceKind::mail] = {
        mail("m1", "Lena Hartmann", "lena.hartmann@northwind.example", "Release notes for 2.4",
             "Draft is in the shared folder, two sections still open.",
             "Hi,\n\nthe draft of the 2.4 release notes is in the shared folder. The voice message and the "
             "device-link sections are still open; could you look at them before Thursday?\n\nThanks,\nLena",
             "09:41", true),
        mail("m2", "Oskar Lind", "oskar@lindstudio.example", "Icons for the status picker",
             "Attached the second round of line icons.",
             "Hello,\n\nattached is the second round of status icons, drawn on the 24-unit grid. I kept the "
             "stroke at 1.75 so they sit well next to the roster glyphs.\n\nOskar",
             "08:15", true),
        mail("m3", "Server monitor", "monitor@varnel.example", "Weekly uptime report",
             "All nodes green, 99.98 % over the last seven days.",
             "Uptime over the last seven days: 99.98 %.\nMessage archive: 1.2 GB, 3 % growth.\nUpload "
             "component: 412 files, 2.1 GB.",
             "Mon", false),
        mail("m4", "Priya Raman", "priya.raman@northwind.example", "Beta feedback round-up",
             "Most asked-for: search in chats and message pinning.",
             "Hi team,\n\nthe beta feedback is in. Most asked-for: search inside a chat, message pinning and a "
             "compact roster. Two crash reports, both fixed in the nightly.\n\nPriya",
             "Sun", false),
    };

    // The same item type as mail, but each message names an action, and the five messages show
    // each action once.
    s[WorkspaceKind::agentmail] = {
        mail("a1", "Varnel Agent", "agent@varnel.example", "About this inbox",
             "An assistant sorts, drafts and forwards mail here.",
             "This inbox is looked after by an assistant. It answers routine questions, prepares drafts for "
             "you to check, and forwards what needs a person.\n\nEvery action it takes is tagged, so you can "
             "always see what it did.",
             "Pinned", false, AgentMailAction::info),
        mail("a2", "Marco Bellini", "marco@bellini.example", "Invoice for November",
             "The agent confirmed receipt and filed the invoice.",
             "Dear team,\n\nplease find the November invoice attached.\n\n— The agent replied with a receipt "
             "and filed the invoice under Accounts.",
             "10:02", true, AgentMailAction::replied),
        mail("a3", "Varnel Agent", "agent@varnel.example", "Reply to Hana: workshop dates",
             "Draft ready for review: proposes 14 or 16 January.",
             "Hi Hana,\n\nthanks for the invitation. Either 14 or 16 January works for us; the afternoon "
             "suits best.\n\nBest regards",
             "09:30", true, AgentMailAction::draft),
        mail("a4", "Jonas Weber", "jonas.weber@partner.example", "Contract renewal question",
             "Needs a decision on the renewal term.",
             "Hello,\n\nbefore we renew: would you prefer one year or two? The two-year term comes with the "
             "priority support tier.\n\nJonas",
             "Yesterday", true, AgentMailAction::forward),
        mail("a5", "Varnel Agent", "agent@varnel.example", "Sent: meeting notes to the team",
             "The notes of Monday's planning went out to everyone.",
             "The notes of Monday's planning meeting were sent to the team list, with the action items at "
             "the top.",
             "Mon", false, AgentMailAction::sent),
    };

    s[WorkspaceKind::notes] = {
        NoteItem{QStringLiteral("n1"), QStringLiteral("Roadmap, first quarter"),
                 QStringLiteral("Search, pinning, compact roster"),
                 QStringLiteral("• In-chat search with jump to message\n• Pinned messages per chat\n"
                                "• Compact roster density\n• Faster first sync"),
                 QStringLiteral("Today"), true},
        NoteItem{QStringLiteral("n2"), QStringLiteral("Release checklist"),
                 QStringLiteral("Translations, changelog, signing"),
                 QStringLiteral("• Translations checked (en, ru, uk)\n• Changelog written\n• Builds signed\n"
                                "• Update feed published"),
                 QStringLiteral("Yesterday"), false},
        NoteItem{QStringLiteral("n3"), QStringLiteral("Ideas for the smiley sheet"),
                 QStringLiteral("A winter set and a few work smileys"),
                 QStringLiteral("A small winter set for December.\nWork smileys: coffee, deadline, "
                                "rubber duck.\nAsk Oskar about the animation timing."),
                 QStringLiteral("Mon"), false},
        NoteItem{QStringLiteral("n4"), QStringLiteral("Server migration"),
                 QStringLiteral("Move the archive before the upload store"),
                 QStringLiteral("1. Snapshot the archive.\n2. Move the upload store.\n3. Switch the DNS "
                                "records.\n4. Watch the reconnect rate for a day."),
                 QStringLiteral("12 Dec"), false},
        NoteItem{QStringLiteral("n5"), QStringLiteral("Books to read"),
                 QStringLiteral("Three on design, one on networks"),
                 QStringLiteral("• The Design of Everyday Things\n• Refactoring UI\n• Thinking with Type\n"
                                "• High Performance Browser Networking"),
                 QStringLiteral("2 Dec"), false},
    };

    s[WorkspaceKind::calendar] = {
        CalendarItem{QStringLiteral("c1"), QStringLiteral("Design review"), QStringLiteral("10:00"),
                     QStringLiteral("Today"), QStringLiteral("Room Aurora"),
                     QStringLiteral("Walk through the new status pickers and the options window.")},
        CalendarItem{QStringLiteral("c2"), QStringLiteral("Lunch with Priya"), QStringLiteral("12:30"),
                     QStringLiteral("Tomorrow"), QStringLiteral("Café Linde"),
                     QStringLiteral("Talk about the beta feedback and the next round of testers.")},
        CalendarItem{QStringLiteral("c3"), QStringLiteral("Release planning"), QStringLiteral("15:00"),
                     QStringLiteral("Friday"), QStringLiteral("Video call"),
                     QStringLiteral("Agree on the 2.4 date and who writes the announcement.")},
    };

    // One of the seven is done, which is why the badge shows 6.
    s[WorkspaceKind::reminders] = {
        ReminderItem{QStringLiteral("r1"), QStringLiteral("Renew the server certificate"), QStringLiteral("Today"),
                     QStringLiteral("Operations"), false},
        ReminderItem{QStringLiteral("r2"), QStringLiteral("Send the beta invites"), QStringLiteral("Today"),
                     QStringLiteral("Beta"), false},
        ReminderItem{QStringLiteral("r3"), QStringLiteral("Check the Ukrainian strings"), QStringLiteral("Tomorrow"),
                     QStringLiteral("Release"), false},
        ReminderItem{QStringLiteral("r4"), QStringLiteral("Book the workshop room"), QStringLiteral("Thursday"),
                     QStringLiteral("Office"), false},
        ReminderItem{QStringLiteral("r5"), QStringLiteral("Back up the archive"), QStringLiteral("Friday"),
                     QStringLiteral("Operations"), false},
        ReminderItem{QStringLiteral("r6"), QStringLiteral("Order new headsets"), QStringLiteral("Yesterday"),
                     QStringLiteral("Office"), true},
        ReminderItem{QStringLiteral("r7"), QStringLiteral("Write the 2.4 announcement"), QStringLiteral("Next week"),
                     QStringLiteral("Release"), false},
    };

    // These addresses differ from the ones the same people write from in the mail seeds, so a
    // message can't be matched to its contact by address.
    s[WorkspaceKind::contacts] = {
        contact("p1", "Lena Hartmann", "lena@varnel.example", "online", "Product lead", "team"),
        contact("p2", "Oskar Lind", "oskar@varnel.example", "away", "Designer", "team",
                QStringLiteral("Drawing icons until five")),
        contact("p3", "Priya Raman", "priya@varnel.example", "online", "Quality", "team"),
        contact("p4", "Tomás Ferreira", "tomas@varnel.example", "offline", "Server engineer", "team"),
        contact("p5", "Anna Kovalenko", "anna@varnel.example", "online", "Photographer", "friends"),
        contact("p6", "Ben Okafor", "ben@varnel.example", "offline", "Climbing partner", "friends"),
        contact("p7", "Hana Sato", "hana@varnel.example", "online", "Beta tester", "beta"),
        contact("p8", "Marco Bellini", "marco@varnel.example", "offline", "Beta tester", "beta"),
        contact("p9", "Ivan Petrenko", "ivan@varnel.example", "offline", "Beta tester", "beta"),
        contact("p10", "Sofia Novak", "sofia@varnel.example", "offline", "Beta tester", "beta"),
    };

    // The second number is the unread count, which markRead() sets to 0; "general" starts at 0, so
    // marking it read emits nothing.
    s[WorkspaceKind::rooms] = {
        RoomItem{QStringLiteral("g1"), QStringLiteral("general"), QStringLiteral("Everything about Varnel"), 24, 0,
                 QStringLiteral("Lena: the nightly has the new roster")},
        RoomItem{QStringLiteral("g2"), QStringLiteral("design"), QStringLiteral("Icons, palettes and type"), 6, 2,
                 QStringLiteral("Oskar: second round of status icons is up")},
        RoomItem{QStringLiteral("g3"), QStringLiteral("beta-testers"), QStringLiteral("Feedback from the beta"), 18, 5,
                 QStringLiteral("Hana: voice messages work great now")},
        RoomItem{QStringLiteral("g4"), QStringLiteral("ops"), QStringLiteral("Servers, uploads and certificates"), 4, 1,
                 QStringLiteral("Tomás: certificate renewal scheduled")},
    };
    return s;
}

} // namespace varnel::ui
