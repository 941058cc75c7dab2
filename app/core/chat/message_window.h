#pragma once
// MessageWindow: the rows of the open chat the message list shows, newest first, and the rules
// that move them, apart from where the rows come from. ChatBloc reads pages from the store and
// the server archive and hands them here; the window says what it holds afterwards, and the
// bloc publishes that as ChatState::activeMessages.
//
// The window is a contiguous run of the chat's messages in the store's order (time, then
// arrival). A page joins at either end; a page that takes it past kLimit rows drops as many at
// the far end, so a long scroll costs the same at any depth. While it reaches the newest
// messages it is attached: the store watch of the newest rows flows into it. Paged far back, or
// re-centred on a search hit, it is detached: its rows stay, only what they show follows the
// store, and the messages that arrived past its newest row are counted instead. The first rows
// of an attached window are remembered for the last kRememberedChats chats, so a chat opened
// again shows at once.
//
// A plain value holder on the main thread: no reads, no timers, no signals.

#include "varnel/core/chat/chat_state.h"
#include "varnel/store/chat_message.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace varnel {

class MessageWindow {
public:
    static constexpr int kLimit = 1000;
    static constexpr int kRememberedChats = 8;
    static constexpr int kRememberedRows = 50;

    // Which end a page may push rows out of, past kLimit: paging back drops the newest rows,
    // paging forward the oldest.
    enum class Trim { none, newest, oldest };

    // What the store watch of the newest rows makes of the window.
    struct Followed {
        QList<ChatMessage> rows;
        // Detached only: how many watched messages are newer than the newest row the window held
        // when it left them.
        std::optional<qint64> newerBeyond;
    };

    const QList<ChatMessage> &rows() const { return *rows_; }
    // The same rows keep the same list object, so readers that compare pointers skip them.
    const MessageList &shared() const { return rows_; }
    bool isEmpty() const { return rows_->isEmpty(); }
    const ChatMessage &newest() const { return rows_->first(); }
    const ChatMessage &oldest() const { return rows_->last(); }
    bool holds(const QString &localId) const;
    QList<qint64> times() const;
    // `list` has the window's ids in the window's order.
    bool sameSequence(const QList<ChatMessage> &list) const;
    // `list` shows what the window shows: ids, texts, edits, delivery, retraction, media, reactions.
    bool showsSame(const QList<ChatMessage> &list) const;

    bool isDetached() const { return detached_; }
    // The first page was read: until then paging means reading it.
    bool isReady() const { return ready_; }
    void setReady(bool ready) { ready_ = ready; }
    // Nothing older is in the store.
    bool atLocalStart() const { return atLocalStart_; }
    void setAtLocalStart(bool atStart) { atLocalStart_ = atStart; }
    bool canPageOlder() const { return ready_ && !atLocalStart_ && !isEmpty(); }
    bool canPageNewer() const { return ready_ && detached_ && !isEmpty(); }

    // Another chat opens: attached, its first page not yet read. The rows stay until replaced.
    void restart();
    // Replaces the rows; true when the id sequence changed.
    bool replace(QList<ChatMessage> rows);
    // Joins rows (a page at either end, a filled hole, a single search hit) and trims past the
    // limit at the `trim` end. Trimming the newest rows detaches the window. nullopt when every
    // row was there already (the window is unchanged); otherwise whether the id sequence changed.
    std::optional<bool> merge(const QList<ChatMessage> &page, Trim trim = Trim::none);
    // What the watched newest rows of the chat (newest first) make of the window: attached, they
    // are its head and the older rows it holds beyond them stay; detached, its rows stay and
    // only take what the store now says of them. The window itself does not change.
    Followed follow(const QList<ChatMessage> &fresh) const;
    // The own messages it holds whose delivery mark can still change (any not yet displayed), in
    // its order.
    QStringList ownUnsettled() const;
    // `rows` take the stored marks (by local id) of their own messages, except those of
    // `watched`: the watch's copy of a row is never older than the marks.
    static void takeMarks(QList<ChatMessage> &rows, const QHash<QString, int> &marks,
                          const QList<ChatMessage> &watched);
    // `rows` follow what the store says of their retractions and corrections (`altered`: the rows
    // among them that were retracted or edited): a retracted row leaves, wherever it stands, and
    // an edited one takes its new text, except those of `watched`, whose copy is never older.
    // True when a row left or changed.
    static bool takeAltered(QList<ChatMessage> &rows, const QList<ChatMessage> &altered,
                            const QList<ChatMessage> &watched);
    // The window leaves the newest messages (re-centred on a search hit); a detached window
    // keeps the head it left.
    void detach();
    // The window reaches the newest messages again (or starts over).
    void attach();

    // Remembers the first rows for `jid` unless the window is detached: reopening paints the
    // remembered rows until the newest page is read, never a far slice.
    void remember(const QString &jid);
    QList<ChatMessage> remembered(const QString &jid) const;

private:
    MessageList rows_ = emptyMessageList();
    bool ready_ = false;
    bool atLocalStart_ = false;
    bool detached_ = false;
    // The newest message the window held when it left the newest messages: what the watch
    // reports beyond it arrived since.
    std::optional<ChatMessage> detachedFrom_;
    QList<QPair<QString, QList<ChatMessage>>> remembered_; // oldest inserted first
};

} // namespace varnel
