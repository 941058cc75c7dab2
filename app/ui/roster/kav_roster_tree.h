#pragma once
// The conversation list of the Messages view: a grouped tree (Unread, Friends, Groups) when the
// shell hands in its collapse map and toggle, else a flat list. It is one painted scroll area:
// rows are values (RosterRowView) drawn into their boxes, so hundreds of conversations cost a
// few painted rows per frame.
//
// Repaints follow the values: a new session list or a change of the open chat or own JID works
// out every row's view again, and only the rows whose view changed are repainted (everything is,
// when the row sequence moved). Hover repaints the two rows it moves between.
//
// A click on a row sends SelectChat; a secondary click on a person opens "Delete chat" in the
// linked popup (a second click within 3 s sends DeleteConversation). The pointer resting on a
// person's presence badge or status icons shows its hint after 350 ms (the clock's timer). A nudge from a chat that is
// not open shakes that row once per rise of the nudge epoch. GUI thread only.

#include "varnel/store/chat_session.h"
#include "varnel/store/ui_prefs_store.h"
#include "varnel/ui/kit/kav_accessible.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/roster/kav_conv_row.h"
#include "varnel/ui/roster/kav_roster_context.h"
#include "varnel/ui/roster/roster_texts.h"

#include "sorvo/async/guard.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QPointer>

#include <memory>
#include <optional>
#include <span>
#include <unordered_map>

namespace varnel::ui {

class KavLinkedPopup;

struct RosterTreeBuckets {
    QList<ChatSession> unread;
    QList<ChatSession> friends;
    QList<ChatSession> groups;

    // Unread first whatever the kind, then rooms, then everyone else; each bucket own chat first,
    // online first, newest first.
    static RosterTreeBuckets fromSessions(const QList<ChatSession> &sessions, const std::optional<QString> &pinnedJid);
};

struct RosterTreeGroupInfo {
    const char *id;
    UiText title;
    bool defaultCollapsed;
    int topGap;
};
// "unread", "friends", "groups", in the order they are shown.
std::span<const RosterTreeGroupInfo> rosterTreeGroups();

using TreeCollapseMap = QHash<QString, bool>;
// As the map says for the id, else the group's default.
bool rosterGroupCollapsed(const TreeCollapseMap &map, const QString &id);
TreeCollapseMap treeCollapseMap(const TreeCollapse &groups);

// The shell's collapse map, loaded from and saved to "treeCollapse" in ui_prefs.json. A toggle
// flips the value in memory at once and saves in the background.
class RosterCollapseKeeper : public QObject {
    Q_OBJECT
public:
    explicit RosterCollapseKeeper(UiPrefsStore store, QObject *parent = nullptr);
    QCoro::Task<> load();
    const TreeCollapseMap &map() const { return map_; }
    void toggle(const QString &id);
    // The save of the last toggle, for whoever needs it on disk (tests, sign-out).
    QCoro::Task<> flush();

signals:
    void changed();

private:
    UiPrefsStore store_;
    TreeCollapseMap map_;
    TreeCollapse order_;
    std::optional<QCoro::Task<>> lastSave_;
    sorvo::LifetimeToken lifetime_;
};

// To assistive technology the tree is a list: group heads (expandable) and conversation rows,
// each read with its title, preview, time and unread count; the open chat is the selected row.
class KavRosterTree final : public QAbstractScrollArea, public KavAccessibleRows {
    Q_OBJECT
public:
    explicit KavRosterTree(KavRosterContext context, QWidget *parent = nullptr);
    ~KavRosterTree() override;

    // The conversations to show, already filtered by the shell. Grouped, the tree orders them
    // itself; a flat list shows them in the order given.
    void setSessions(QList<ChatSession> sessions);
    // Grouped while both are set; a flat list otherwise.
    void setTreeCollapse(std::optional<TreeCollapseMap> collapse, std::function<void(const QString &)> onToggle);
    // The group titles, the rows' texts and the empty text follow at once.
    void setLanguage(UiLanguage language);
    UiLanguage language() const { return context_.language; }

    bool isGrouped() const { return collapse_.has_value() && bool(onToggle_); }
    // Introspection of what is laid out, in viewport coordinates.
    QStringList groupJids(const QString &groupId) const;
    bool isGroupCollapsed(const QString &groupId) const;
    QRect groupHeadRect(const QString &groupId) const;
    // The group's title as painted; empty for a group not laid out.
    QString groupTitle(const QString &groupId) const;
    QRect rowRect(const QString &jid) const;
    const RosterRowView *rowView(const QString &jid) const;
    bool showsEmptyText() const { return entries_.empty(); }
    // The row or group head the keyboard stands on (a JID, or "#" and a group id); empty when
    // none. Up, Down, Home and End move it; Enter or Space opens the row or folds the group; the
    // Menu key or Shift+F10 opens the row's actions. Focused, it is ringed.
    QString keyboardRow() const { return cursor_; }
    // Puts the keyboard on the conversation's row, if the tree shows it.
    void placeKeyboardOn(const QString &jid);
    // Rows painted so far, per JID and in all; shakes started per JID.
    int rowPaints(const QString &jid) const { return paints_.value(jid); }
    int totalRowPaints() const { return totalPaints_; }
    int shakes(const QString &jid) const;
    qreal shakeOffset(const QString &jid) const;
    // The opacity of a group's rows: below 1 while they fade in after an expand.
    qreal groupOpacity(const QString &groupId) const;

    QSize sizeHint() const override;
    // The hint on screen for the pointer's place, or empty.
    QString shownHint() const { return hintShown_ ? hint_.text : QString(); }

    int accessibleRowCount() const override;
    KavAccessibleRow accessibleRow(int index) const override;
    QString accessibleRowKey(int index) const override;
    void activateAccessibleRow(int index) override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    enum class EntryKind { Head, Row, Strip };
    struct Entry {
        EntryKind kind;
        QString id; // group id for heads and strips, JID for rows
        int group = -1;
        int top = 0;
        int height = 0;
        friend bool operator==(const Entry &, const Entry &) = default;
    };
    struct Group {
        QString id;
        QString title;
        int count = 0;
        bool collapsed = false;
        int top = 0;
        int bottom = 0;
        friend bool operator==(const Group &, const Group &) = default;
    };
    struct Shake;
    struct Selection {
        std::optional<QString> active;
        std::optional<QString> own;
        bool operator==(const Selection &) const = default;
    };
    struct NudgeSignal {
        qint64 epoch = 0;
        std::optional<QString> jid;
        std::optional<QString> active;
        bool operator==(const NudgeSignal &) const = default;
    };

    void rebuild();
    // The entries a reader walks: heads and rows, not the strips of collapsed groups.
    std::vector<int> spokenEntries() const;
    void relayout(std::vector<Entry> entries, std::vector<Group> groups);
    void updateScrollBar();
    int contentHeight() const;
    QRectF rowBox(const Entry &entry) const;
    QRect entryRect(const Entry &entry) const;
    const Entry *entryAt(const QPoint &viewportPos) const;
    const Entry *findRow(const QString &jid) const;
    // The entry a hover or press key names (a JID, or "#" and a group id); -1 when none.
    int entryIndex(const QString &key) const;
    void setHovered(const QString &key);
    void repaintKey(const QString &key);
    void openMenu(const QString &jid, const QPoint &viewportPos);
    int cursorIndex() const;
    void moveCursor(int index);
    void activateCursor();
    void openCursorMenu();
    QString keyOf(const Entry &entry) const;
    qint64 rowNudgeEpoch(const QString &jid) const;
    void startFade(const QString &groupId);
    qreal fadeOf(int group) const;
    void onNudge(const NudgeSignal &signal);
    void maybeShake(const QString &jid, qint64 epoch);
    void startShake(const QString &jid);
    struct Hint {
        QString text; // plain text
        QRect area;   // in the viewport
        bool operator==(const Hint &) const = default;
    };
    // The presence or status hint under the point, or none.
    std::optional<Hint> hintAt(const QPoint &viewportPos) const;
    void followHint(const QPoint &viewportPos);
    void dropHint();

    KavRosterContext context_;
    QList<ChatSession> sessions_;
    std::optional<TreeCollapseMap> collapse_;
    std::function<void(const QString &)> onToggle_;
    void reselect(const Selection &selection);
    Selection selection_;
    NudgeSignal nudge_;
    int rowHeight_;
    int headHeight_;
    std::vector<Entry> entries_;
    std::vector<Group> groups_;
    // Heads by group id: "#" and the id, as hover and press keys name them.
    QHash<QString, int> headIndex_;
    // Each shown conversation's values, and what they were built from: a rebuild builds again
    // only the rows whose conversation or selection changed. `source` points into sessions_,
    // which is only ever read and replaced whole, so it stays valid until the next rebuild.
    // Values are worked out when a row is first painted or asked for: of a long list only a
    // screenful ever is, and a row never worked out has nothing on screen to repaint.
    struct Row {
        const ChatSession *source = nullptr;
        bool fresh = false; // false: compare again (language, own JID or minute changed)
        bool selected = false;
        quint64 pass = 0;         // the rebuild that last placed the row
        quint64 listed = 0;       // the rebuild that last found its conversation in the list
        int entry = -1;           // its place in entries_
        std::optional<bool> room; // the JID names a room: asked once per row, not on every rebuild
        // Apart: held inline it made every row of a long list as big as a worked-out one.
        mutable std::unique_ptr<RosterRowView> view;
    };
    const RosterRowView &viewOf(const Row &row) const;
    // Node based: a rebuild keeps a reference to each conversation's row while it adds others.
    std::unordered_map<QString, Row> rows_;
    quint64 pass_ = 0;
    std::optional<QString> sourcesOwn_;
    UiLanguage sourcesLanguage_{};
    qint64 sourcesMinute_ = -1;
    QString hovered_;
    QString pressed_;
    QString cursor_;
    QHash<QString, int> paints_;
    int totalPaints_ = 0;
    std::unordered_map<QString, std::unique_ptr<Shake>> shakes_;
    // Rows of a group that was just expanded fade in; one animation per group id.
    std::unordered_map<QString, std::unique_ptr<KavAnimation>> fades_;
    QPointer<KavLinkedPopup> menu_;
    QString menuJid_;
    Hint hint_;
    QPoint hintAt_;
    bool hintShown_ = false;
    std::unique_ptr<sorvo::Timer> hintTimer_;
};

} // namespace varnel::ui
