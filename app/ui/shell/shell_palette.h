#pragma once
// What the shell hands the command palette and what it reads back: the palette's inputs, the
// items it activates, and the small interface the shell drives an open palette through. The
// palette widget itself is made by the window's parts (AdaptiveChatShellParts).

#include "varnel/store/chat_session.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QKeyEvent;
class QWidget;

namespace varnel::ui {

enum class CmdkKind { conversation, room, contact, view, action };

// The row's leading mark; `avatar` is a letter tile, the others line icons.
enum class CmdkGlyph {
    avatar,
    hash,
    messageCircle,
    settings,
    users,
    mail,
    notebookPen,
    calendar,
    bell,
    bot,
    search,
    messageSquare,
    link,
    squarePen,
    scanSearch,
    close,
    phone,
};

// One activatable row; the shell reads only its id (grammar in shell_actions.h).
struct CmdkItem {
    QString id;
    QString title;
    CmdkKind kind = CmdkKind::action;
    QString subtitle;
    QString preview;
    QString hint;
    QStringList keywords;
    int unread = 0;
    bool attention = false;
    CmdkGlyph glyph = CmdkGlyph::avatar;
    bool operator==(const CmdkItem &) const = default;
};

// A demo contact offered by the palette.
struct CmdkContact {
    QString name;
    QString jid;
    QString role;
    QString group;
    bool operator==(const CmdkContact &) const = default;
};

// Room commands; the root passes an empty one and the shell hands it on unchanged.
struct CmdkRoomHooks {
    bool operator==(const CmdkRoomHooks &) const = default;
};

struct KavCommandPaletteInputs {
    QList<ChatSession> sessions; // own conversation first, then online, then newest
    QList<CmdkContact> contacts;
    std::optional<QString> ownJid;
    std::optional<QString> activeJid;
    bool messagesView = true;
    bool demoChrome = false;
    bool isAdmin = false;
    // Calls can be placed: the palette offers the calls view and a call to the open chat.
    bool calls = false;
    CmdkRoomHooks roomHooks;
    QList<CmdkItem> extraCommands;
    // The chat JIDs whose messages hold the query.
    std::function<QCoro::Task<QSet<QString>>(QString query)> bodySearch;
    std::function<void(const CmdkItem &)> onActivate;
    std::function<void()> onClose;
};

// An open palette as the shell drives it.
class KavCommandPaletteState {
public:
    virtual ~KavCommandPaletteState() = default;
    // The palette's content; the shell opens it on the window's overlay, which owns it.
    virtual QWidget *widget() = 0;
    // New lists while open; the palette follows the conversation list.
    virtual void setInputs(const KavCommandPaletteInputs &inputs) = 0;
    // Escape closes (through onClose), Down and Up move the selection, Enter runs it; true
    // when handled.
    virtual bool handleKey(QKeyEvent *event) = 0;
};

} // namespace varnel::ui
