/*
 * Turns sessions, rooms, contacts and a fixed set of commands into the grouped entries of the
 * palette for one query. buildCommandPalette first makes every candidate, then parses the query
 * and either assembles a short default list or filters the candidates by mode and text. Nothing is
 * kept between calls, so a change of input needs a new build. Ids carry a prefix for their source
 * (c:, r:, p:, v:, a:), and the filter and the default list both rely on it.
 */
#include "varnel/ui/command/cmdk_catalog.h"

#include "varnel/store/jid_helpers.h"
#include "varnel/ui/command/command_texts.h"

#include <algorithm>

namespace varnel::ui {

namespace {

// These limits hold for the default list only; search results are passed on without a limit.
constexpr qsizetype kAttentionLimit = 6;
constexpr qsizetype kMessagesLimit = 5;
constexpr qsizetype kRoomsLimit = 4;
constexpr qsizetype kViewsLimit = 3;
constexpr qsizetype kActionsLimit = 3;

bool isComposing(const ChatSession &session)
{
    return session.chatState.value_or(QString()) == QLatin1String("composing");
}

// Removes one mark only: "#dev" becomes "dev", "##dev" becomes "#dev".
QString withoutLeadingHash(const QString &text)
{
    return text.startsWith(QLatin1Char('#')) ? text.mid(1) : text;
}

CmdkItem command(const char *id, CmdkKind kind, const QString &title, QStringList keywords, CmdkGlyph glyph)
{
    CmdkItem item;
    item.id = QString::fromLatin1(id);
    item.kind = kind;
    item.title = title;
    item.keywords = std::move(keywords);
    item.glyph = glyph;
    return item;
}

// The keywords stay the same in every interface language, so a command is found by them even when
// its title is translated.
QStringList words(std::initializer_list<const char *> list)
{
    QStringList out;
    for (const char *word : list)
        out.append(QString::fromLatin1(word));
    return out;
}

// Contacts mode admits conversations too, because a person who already has a session is left out
// of the contact candidates and would otherwise not be found with "@".
bool kindAllowed(CmdkMode mode, CmdkKind kind)
{
    switch (mode) {
    case CmdkMode::all:
        return true;
    case CmdkMode::contacts:
        return kind == CmdkKind::conversation || kind == CmdkKind::contact;
    case CmdkMode::rooms:
        return kind == CmdkKind::room;
    case CmdkMode::commands:
        return kind == CmdkKind::view || kind == CmdkKind::action;
    }
    return false;
}

// An item passes if its message texts were hit or if its own fields contain the query as one
// unbroken phrase. The query text must already be lower case, as parseCmdkQuery leaves it, since
// only the item's side is lowered here.
bool matches(const CmdkItem &item, const CmdkQuery &query, const QSet<QString> &bodyHits)
{
    // The builder leaves the subtitle of the user's own chat empty, and that is how it is
    // recognised and kept out of contacts mode.
    if (query.mode == CmdkMode::contacts && item.kind == CmdkKind::conversation && item.subtitle.isEmpty())
        return false;
    if (query.text.isEmpty())
        return true;
    // Body hits name a chat by its bare jid, so the two-character prefix is cut before the lookup:
    // "c:" plus a jid is looked up as that jid.
    if (item.id.startsWith(QLatin1String("c:")) || item.id.startsWith(QLatin1String("r:"))) {
        if (bodyHits.contains(item.id.mid(2)))
            return true;
    } else if (bodyHits.contains(item.id)) {
        return true;
    }
    // The fields are joined into one text, so a phrase may span neighbouring keywords: "options
    // prefs" finds the settings action, "prefs options" does not.
    QStringList parts{item.title, item.subtitle, item.preview, item.hint};
    parts.append(item.keywords);
    return parts.join(QLatin1Char(' ')).toLower().contains(query.text);
}

// A negative limit means no limit. The cut keeps the first items, so callers must order them
// beforehand, and an empty group is dropped so that no label stands without entries.
void addGroup(QList<CmdkGroup> &groups, const QString &label, QList<CmdkItem> items, qsizetype limit = -1)
{
    if (limit >= 0 && items.size() > limit)
        items.resize(limit);
    if (!items.isEmpty())
        groups.append(CmdkGroup{label, std::move(items)});
}

} // namespace

// Joins the groups in display order, so a position in the result runs on across group borders.
QList<CmdkItem> CommandPaletteModel::flat() const
{
    QList<CmdkItem> out;
    for (const CmdkGroup &group : groups)
        out.append(group.items);
    return out;
}

CmdkLabels CmdkLabels::in(UiLanguage language)
{
    namespace T = command_text;
    CmdkLabels l;
    l.needsAttention = T::kNeedsAttention.in(language);
    l.messages = T::kMessages.in(language);
    l.rooms = T::kRooms.in(language);
    l.contacts = T::kContacts.in(language);
    l.views = T::kViews.in(language);
    l.actions = T::kActions.in(language);
    l.settings = T::kSettings.in(language);
    l.sendFeedback = T::kSendFeedback.in(language);
    l.createInvite = T::kCreateInvite.in(language);
    l.newChat = T::kNewChat.in(language);
    l.findInChat = T::kFindInChat.in(language);
    l.typing = T::kTyping.in(language);
    l.mail = T::kMail.in(language);
    l.notes = T::kNotes.in(language);
    l.calendar = T::kCalendar.in(language);
    l.reminders = T::kReminders.in(language);
    l.agentMail = T::kAgentMail.in(language);
    l.search = T::kSearch.in(language);
    l.calls = T::kCalls.in(language);
    l.call = T::kCall.in(language);
    return l;
}

// Takes the group chats out of the sessions in their given order and puts extraRooms after them,
// without looking for duplicates.
QList<CmdkRoom> SessionCmdkRoomSource::load() const
{
    QList<CmdkRoom> rooms;
    for (const ChatSession &session : sessions) {
        if (!isGroupChatJid(session.remoteJid))
            continue;
        CmdkRoom room;
        room.jid = session.remoteJid;
        room.title = withoutLeadingHash(displayLabel(session.displayName, session.remoteJid));
        room.subject = session.groupSubject.value_or(QString()).trimmed();
        room.preview = preview ? preview(session) : QString();
        // A negative count passes through here; buildCommandPalette raises it to 0.
        room.unread = int(session.unreadCount);
        room.typing = isComposing(session);
        rooms.append(room);
    }
    rooms.append(extraRooms);
    return rooms;
}

// Only the first character after trimming chooses the mode: " > Settings " gives commands mode
// with "settings", and "@#dev" gives contacts mode with "#dev". A lone prefix leaves the text
// empty, which then matches everything the mode allows. CmdkBodySearch takes its term from here
// too, so both searches see the same text.
CmdkQuery parseCmdkQuery(const QString &text)
{
    const QString trimmed = text.trimmed();
    CmdkQuery query;
    QString rest = trimmed;
    if (trimmed.startsWith(QLatin1Char('>'))) {
        query.mode = CmdkMode::commands;
        rest = trimmed.mid(1).trimmed();
    } else if (trimmed.startsWith(QLatin1Char('@'))) {
        query.mode = CmdkMode::contacts;
        rest = trimmed.mid(1).trimmed();
    } else if (trimmed.startsWith(QLatin1Char('#'))) {
        query.mode = CmdkMode::rooms;
        rest = trimmed.mid(1).trimmed();
    }
    query.text = rest.toLower();
    return query;
}

// Example: "a<b>c</b>  d" becomes "a c d", since a tag counts as white space and a run of both
// shrinks to one space.
QString cmdkPlain(const QString &text)
{
    // One pass instead of two regular expressions ("<[^>]+>" and "\\s+", whose \\s is ASCII
    // white space only): every preview goes through here on every rebuild.
    const auto isSpace = [](char16_t c) {
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
    };
    QString out;
    out.reserve(text.size());
    // A space is only noted here and written before the next visible character, so runs collapse
    // and none is left at the end; one at the start is removed by the final trim.
    bool space = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'<') {
            const qsizetype close = text.indexOf(QLatin1Char('>'), i + 1);
            // This needs at least one character between the brackets. For "<>" or a "<" that is
            // never closed (indexOf gives -1) the test fails and the character is kept as text, so
            // "1 < 2" stays whole.
            if (close > i + 1) {
                space = true;
                i = close;
                continue;
            }
        }
        if (isSpace(c)) {
            space = true;
            continue;
        }
        if (space) {
            out.append(QLatin1Char(' '));
            space = false;
        }
        out.append(QChar(c));
    }
    return out.trimmed();
}

CommandPaletteModel buildCommandPalette(const CmdkCatalogInputs &in)
{
    const CmdkLabels &l = in.labels;
    QList<CmdkItem> conversations, rooms, contacts, views, actions;
    // The jids that became conversations. The sessions must be walked before the contacts, or a
    // person would be listed twice.
    QSet<QString> known;

    for (const ChatSession &session : in.sessions) {
        // The user's own chat stays among the conversations even if its jid reads as a group.
        const bool own = in.selfJid && session.remoteJid == *in.selfJid;
        if (isGroupChatJid(session.remoteJid) && !own)
            continue;
        CmdkItem item;
        item.id = QStringLiteral("c:") + session.remoteJid;
        item.kind = CmdkKind::conversation;
        item.title = in.title ? in.title(session) : displayLabel(session.displayName, session.remoteJid);
        item.subtitle = own ? QString() : session.remoteJid;
        // A typing notice takes the place of the preview, except in the user's own chat.
        item.preview =
            !own && isComposing(session) ? l.typing : cmdkPlain(in.preview ? in.preview(session) : QString());
        // Clamped before it is narrowed, so a negative count becomes 0 and does not ask for
        // attention.
        item.unread = int(qMax<qint64>(0, session.unreadCount));
        item.attention = item.unread > 0;
        item.glyph = CmdkGlyph::avatar;
        conversations.append(item);
        known.insert(session.remoteJid);
    }
    for (const CmdkRoom &room : in.rooms) {
        CmdkItem item;
        item.id = QStringLiteral("r:") + room.jid;
        item.kind = CmdkKind::room;
        item.title = withoutLeadingHash(room.title);
        item.subtitle = room.subject;
        item.preview = room.typing ? l.typing : cmdkPlain(room.preview);
        item.unread = qMax(0, room.unread);
        item.glyph = CmdkGlyph::hash;
        rooms.append(item);
    }
    for (const CmdkContact &contact : in.contacts) {
        if (known.contains(contact.jid))
            continue;
        CmdkItem item;
        item.id = QStringLiteral("p:") + contact.jid;
        item.kind = CmdkKind::contact;
        item.title = contact.name;
        item.subtitle = contact.jid;
        item.preview = contact.role;
        item.keywords = QStringList{contact.role, contact.group};
        item.glyph = CmdkGlyph::avatar;
        contacts.append(item);
    }

    using K = CmdkKind;
    using G = CmdkGlyph;
    views.append(command("v:messages", K::view, l.messages, words({"messages"}), G::messageCircle));
    views.append(command("v:settings", K::view, l.settings, words({"settings"}), G::settings));
    if (in.demo) {
        views.append(command("v:rooms", K::view, l.rooms, words({"rooms"}), G::hash));
        views.append(command("v:contacts", K::view, l.contacts, words({"contacts"}), G::users));
        views.append(command("v:mail", K::view, l.mail, words({"mail"}), G::mail));
        views.append(command("v:notes", K::view, l.notes, words({"notes"}), G::notebookPen));
        views.append(command("v:calendar", K::view, l.calendar, words({"calendar"}), G::calendar));
        views.append(command("v:reminders", K::view, l.reminders, words({"reminders"}), G::bell));
        views.append(command("v:agentmail", K::view, l.agentMail, words({"agentmail"}), G::bot));
        views.append(command("v:search", K::view, l.search, words({"search"}), G::search));
    }
    // Found by a search only: the default list shows the views of the table, and the rail's
    // Calls is not one of them.
    if (in.calls)
        views.append(command("v:calls", K::view, l.calls, words({"calls", "phone"}), G::phone));
    // The open chat's call leads: the default list keeps only the first few actions.
    if (in.calls && in.onMessagesView && in.activeJid && !in.activeJid->isEmpty() && !isGroupChatJid(*in.activeJid) &&
        in.activeJid != in.selfJid) {
        CmdkItem call = command("a:call", K::action, l.call, words({"call", "phone", "voice"}), G::phone);
        // Without a session for the open chat the entry keeps an empty subtitle; without a title
        // callback it shows the jid.
        for (const ChatSession &session : in.sessions) {
            if (session.remoteJid == *in.activeJid)
                call.subtitle = in.title ? in.title(session) : session.remoteJid;
        }
        actions.append(call);
    }
    // The order decides what the default list shows, as it keeps three. With a call entry these
    // are call, new chat and feedback; without one but with an open chat in the messages view, new
    // chat, feedback and find; with no open chat, new chat, feedback and settings.
    actions.append(command("a:new-chat", K::action, l.newChat, words({"new", "chat", "compose"}), G::squarePen));
    actions.append(command("a:feedback", K::action, l.sendFeedback, words({"feedback", "bug"}), G::messageSquare));
    if (in.activeJid && !in.activeJid->isEmpty() && in.onMessagesView)
        actions.append(command("a:find", K::action, l.findInChat, words({"find", "search"}), G::search));
    actions.append(command("a:settings", K::action, l.settings, words({"options", "prefs"}), G::settings));
    if (in.isAdmin)
        actions.append(command("a:invite", K::action, l.createInvite, words({"invite", "admin"}), G::link));

    CommandPaletteModel model;
    model.query = parseCmdkQuery(in.query);
    // A lone prefix such as ">" is not the default: it takes the search path below and lists all
    // the commands.
    model.isDefault = model.query.mode == CmdkMode::all && model.query.text.isEmpty();

    if (model.isDefault) {
        // The open chat is left out of the chat groups, as choosing it would lead nowhere new. The
        // id is built with the same prefixes as the items above, or the comparisons would never
        // match.
        QString openId;
        if (in.activeJid && !in.activeJid->isEmpty())
            openId = (isGroupChatJid(*in.activeJid) ? QStringLiteral("r:") : QStringLiteral("c:")) + *in.activeJid;
        QList<CmdkItem> attention, messages, roomList;
        QSet<QString> attentionIds;
        for (const QList<CmdkItem> *source : {&conversations, &rooms}) {
            for (const CmdkItem &item : *source) {
                if (item.attention && item.id != openId) {
                    attention.append(item);
                    attentionIds.insert(item.id);
                }
            }
        }
        // Only conversations with nothing unread come here. With eight unread ones, six stand
        // under attention and the other two are reached by typing a query.
        for (const CmdkItem &item : conversations) {
            if (item.unread == 0 && item.id != openId)
                messages.append(item);
        }
        for (const CmdkItem &item : rooms) {
            if (!attentionIds.contains(item.id) && item.id != openId)
                roomList.append(item);
        }
        // Unread rooms move ahead of read ones before the list is cut to four. The stable sort
        // keeps the given order within a tier: unread counts 0, 3, 0, 1 come out as 3, 1, 0, 0,
        // not ordered by size.
        const auto tier = [](const CmdkItem &item) { return item.attention ? 0 : item.unread >= 1 ? 1 : 2; };
        std::stable_sort(roomList.begin(), roomList.end(),
                         [&tier](const CmdkItem &a, const CmdkItem &b) { return tier(a) < tier(b); });
        addGroup(model.groups, l.needsAttention, attention, kAttentionLimit);
        addGroup(model.groups, l.messages, messages, kMessagesLimit);
        addGroup(model.groups, l.rooms, roomList, kRoomsLimit);
        QList<CmdkItem> defaultViews;
        for (const CmdkItem &item : views) {
            if (item.id != u"v:calls")
                defaultViews.append(item);
        }
        addGroup(model.groups, l.views, defaultViews, kViewsLimit);
        addGroup(model.groups, l.actions, actions, kActionsLimit);
        return model;
    }

    // The mode is tested once for the whole list, and a list it excludes comes back empty, so
    // addGroup drops its group. Matches keep the order of their source; they are not ranked.
    const auto filtered = [&](const QList<CmdkItem> &items, CmdkKind kind) {
        QList<CmdkItem> out;
        if (!kindAllowed(model.query.mode, kind))
            return out;
        for (const CmdkItem &item : items) {
            if (matches(item, model.query, in.bodyHits))
                out.append(item);
        }
        return out;
    };
    // In contacts mode the matching conversations still stand under the messages label, ahead of
    // the contacts without a session.
    addGroup(model.groups, l.messages, filtered(conversations, K::conversation));
    addGroup(model.groups, l.rooms, filtered(rooms, K::room));
    addGroup(model.groups, l.contacts, filtered(contacts, K::contact));
    addGroup(model.groups, l.views, filtered(views, K::view));
    addGroup(model.groups, l.actions, filtered(actions, K::action));
    return model;
}

} // namespace varnel::ui
