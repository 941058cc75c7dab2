#pragma once
// The command palette's catalogue: the palette's inputs become items, the query is parsed for its
// mode prefix, and the items are grouped for the default view or filtered for a search. Pure:
// no storage, no state; the overlay rebuilds the model whenever it draws.

#include "varnel/store/chat_session.h"
#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/shell/shell_palette.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace varnel::ui {

enum class CmdkMode { all, contacts, rooms, commands };

struct CmdkQuery {
    CmdkMode mode = CmdkMode::all;
    QString text; // trimmed and lower-cased, without the prefix
    bool operator==(const CmdkQuery &) const = default;
};

struct CmdkGroup {
    QString label;
    QList<CmdkItem> items; // never empty
};

struct CommandPaletteModel {
    CmdkQuery query;
    QList<CmdkGroup> groups;
    bool isDefault = true;
    // All groups' items in group order; selection indices refer to it.
    QList<CmdkItem> flat() const;
};

struct CmdkLabels {
    QString needsAttention, messages, rooms, contacts, views, actions, settings, sendFeedback, createInvite, newChat,
        findInChat, typing, mail, notes, calendar, reminders, agentMail, search, calls, call;
    static CmdkLabels in(UiLanguage language);
};

struct CmdkRoom {
    QString jid;
    QString title; // without a leading "#"
    QString subject;
    QString preview;
    int unread = 0;
    bool typing = false;
};

using CmdkSessionText = std::function<QString(const ChatSession &)>;

// Rooms derived from the conversations that are group rooms, then `extraRooms`.
struct SessionCmdkRoomSource {
    QList<ChatSession> sessions;
    QList<CmdkRoom> extraRooms;
    CmdkSessionText preview;
    QList<CmdkRoom> load() const;
};

CmdkQuery parseCmdkQuery(const QString &text);
// Markup tags become spaces, runs of white space one space, trimmed.
QString cmdkPlain(const QString &text);

struct CmdkCatalogInputs {
    QString query;
    QList<ChatSession> sessions; // roster order, the own conversation first
    QList<CmdkRoom> rooms;
    QList<CmdkContact> contacts;
    std::optional<QString> selfJid;
    std::optional<QString> activeJid;
    bool onMessagesView = true;
    bool isAdmin = false;
    bool demo = false;
    // Calls can be placed: "v:calls" for a search (never in the default list), "a:call" for an
    // open one-to-one chat on Messages.
    bool calls = false;
    QSet<QString> bodyHits;
    CmdkLabels labels;
    CmdkSessionText title;
    CmdkSessionText preview;
};

CommandPaletteModel buildCommandPalette(const CmdkCatalogInputs &in);

} // namespace varnel::ui
