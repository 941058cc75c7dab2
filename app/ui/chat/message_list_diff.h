#pragma once
// What changed between two published message windows of the open chat, as plain decisions: the
// rows new at the bottom (and so the unseen count and the "New messages" divider), an older page
// that arrived at the top (the position is kept), the edited row that flashes, the newest row that
// plays its enter, the rows that left and collapse out as ghosts, a scroll request, and a chat
// change that starts over. No timers and no widgets: the list feeds it states and runs the
// decisions on its clocks, and tests feed it state sequences.
//
// The live list of a state is its window (newest first) without retracted messages and without
// messages of another chat. An id that leaves the live list while the same chat stays open
// collapses out (deleted here, retracted by the peer), unless the window moved by a page: a
// state with a new page epoch brought rows in at one end and may have dropped rows at the other,
// far from the view, so its new rows are no arrivals and the dropped rows simply go.

#include "varnel/core/chat/chat_state.h"
#include "varnel/ui/chat/chat_row_helpers.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace varnel::ui {

// The window of `state` as the list shows it, newest first.
QList<ChatMessage> liveMessages(const ChatState &state);

// How the list stands when a state arrives.
struct MessageListDiffContext {
    bool pinned = true;
    // The chat model's window does not reach the newest messages (a search hit's slice, or paged
    // far back).
    bool detached = false;
    // The platform asks to disable animations: nothing collapses out.
    bool reducedMotion = false;
};

struct MessageListDiffDecision {
    // The open chat changed (opened, switched or closed); a switch is from one chat to another.
    bool chatChanged = false;
    bool chatSwitch = false;
    // The window moved by a page (older or newer rows joined, rows may have left the far end).
    bool page = false;
    // Rows new at the bottom, and whether the newest row changed.
    int newAtBottom = 0;
    bool headChanged = false;
    // What the scroll controller is told: the unseen count rises by this (not pinned).
    int unseenAdded = 0;
    // Messages that arrived below a detached window since the last state: they count as unseen.
    int beyondAdded = 0;
    // More rows with the same newest row: an older page; keep the place.
    bool olderAdded = false;
    // A scroll request to this local id (the jump; unpins; history-anchored = detached).
    std::optional<QString> scrollTo;
    // The entering and flashing rows after this state (none: none).
    std::optional<QString> entering;
    bool enteringStarted = false; // a new 280 ms enter began with this state
    std::optional<QString> flash;
    bool flashStarted = false; // a new 420 ms flash began with this state
    QStringList exitsStaged;
    QStringList exitsFinished;
    // The list rebuilds for its own diff state (a ghost, an enter, a flash).
    bool rebuild = false;
};

// Grouping flags of one row.
struct RowGrouping {
    bool groupStart = true;
    bool grouped = false;
    bool isNewest = false;
    bool operator==(const RowGrouping &) const = default;
};

class MessageListDiff {
public:
    // Runs on every state whose chat, row sequence, content or scroll request changed.
    MessageListDiffDecision apply(const ChatState &state, const MessageListDiffContext &context);

    // The user's delete: the row collapses before the store drops it. False when it is already
    // a ghost or motion is reduced.
    bool stageUserDelete(const ChatMessage &message, bool reducedMotion);

    // A ghost's collapse ran to its end: true when it must stay (collapsed) because the message
    // is still live in `state`; false when it can go now (finishExit).
    bool exitAnimationComplete(const QString &id, const ChatState &state);
    // Drops the ghost; returns whether it was one.
    bool finishExit(const QString &id);

    // Timers of the list ending: clear the entering or flashing row if it is still `id`.
    bool clearEntering(const QString &id);
    bool clearFlash(const QString &id);
    // The chat model's scroll request was handled up to this epoch.
    qint64 scrollEpoch() const { return scrollEpoch_; }

    // The rows the list shows for `state`: its live list with the ghosts kept in their old
    // places, collapsed into album rows, newest first.
    // The rows `previous` held for an earlier state are taken over where they still hold.
    QList<ChatRowItem> rows(const ChatState &state, QList<ChatRowItem> previous = {});
    // Grouping flags of row i of `rows`: frozen while ghosts exist, else from its neighbours.
    RowGrouping grouping(const QList<ChatRowItem> &rows, int i) const;
    // Which row carries the "New messages" divider (-1: none). It counts incoming rows from the
    // newest, which holds only while the window reaches the newest messages: a detached window
    // keeps the divider on the message it marked when the window left them.
    int dividerRow(const QList<ChatRowItem> &rows, qint64 unreadBannerCount);

    bool isGhost(const QString &id) const { return ghosts_.contains(id); }
    QStringList ghostIds() const { return ghosts_.keys(); }
    const std::optional<QString> &enteringId() const { return enteringId_; }
    const std::optional<QString> &flashId() const { return flashEditId_; }
    int newWhileAway() const { return newWhileAway_; }
    const std::optional<QString> &chatJid() const { return chatJid_; }

private:
    bool stageExit(const QString &id, const ChatMessage &message, bool reducedMotion);
    QStringList flushGone(const QSet<QString> &liveIds);
    void noteOrder(const QList<ChatMessage> &live, const QSet<QString> &liveIds);
    void remember(const QList<ChatMessage> &live, const QSet<QString> &liveIds);
    void clearGhosts();

    // The list the rows before last were built in, emptied, its storage kept for the next rows.
    QList<ChatRowItem> spareRows_;
    bool seen_ = false;
    std::optional<QString> chatJid_;
    int lastCount_ = -1;
    std::optional<QString> headId_;
    std::optional<QString> enteringId_;
    std::optional<QString> flashEditId_;
    int newWhileAway_ = 0;
    QHash<QString, QPair<QString, bool>> seenText_;
    QHash<QString, ChatMessage> ghosts_;
    QSet<QString> exitDone_;
    QHash<QString, RowGrouping> frozenGroups_;
    bool groupsFrozen_ = false;
    QStringList order_;
    QSet<QString> knownIds_;
    QHash<QString, ChatMessage> remembered_;
    qint64 scrollEpoch_ = 0;
    qint64 pageEpoch_ = 0;
    qint64 newerBeyond_ = 0;
    bool detached_ = false;
    std::optional<QString> dividerId_;
};

// The ghost's copy of a message: the fields a collapsing row still shows, nothing else.
ChatMessage ghostCloneOf(const ChatMessage &message);

} // namespace varnel::ui
