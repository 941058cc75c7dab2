#pragma once
// The left column of the chat shell: a header with the current view's title and buttons, the
// search box, the view's body (the conversation tree for Messages) and the footer.
//
// The panel is long-lived: the shell sets what changes (view, sessions, collapse map, connection
// state, layout flags) and the panel updates the widgets it already has. The search text lives
// in the search field, which the shell reads and filters by (matchRosterSessions). Bodies of
// the views built elsewhere (Options tabs, calls, demo workspace lists) are handed in by the
// shell; a view without one shows the placeholder.

#include "varnel/ui/kit/kav_shell_view.h"
#include "varnel/ui/roster/kav_roster_context.h"
#include "varnel/ui/roster/kav_roster_tree.h"

#include <QAbstractButton>
#include <QHash>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QStackedLayout;

namespace varnel::ui {

class KavRosterFooter;
class KavSearchField;

QString kavShellViewTitle(KavShellView view, UiLanguage language);
QString kavRosterSearchPlaceholder(KavShellView view, UiLanguage language);
// The glyph of the view's header action; empty for a view without one.
QString kavShellViewActionGlyph(KavShellView view);

class KavRosterPanel final : public QWidget {
    Q_OBJECT
public:
    explicit KavRosterPanel(KavRosterContext context, QWidget *parent = nullptr);

    void setView(KavShellView view);
    KavShellView view() const { return view_; }
    // Single pane: fills its parent with 44-px header buttons; else 280 px (260 as a tablet).
    void setLayoutMode(bool fullWidth, bool tabletLayout);
    void setSessions(QList<ChatSession> sessions);
    void setTreeCollapse(std::optional<TreeCollapseMap> collapse, std::function<void(const QString &)> onToggle);
    void setConnection(bool connecting, std::optional<QString> error);
    // The notice above the footer that the disk has no room for new messages; shown while set.
    void setStorageFull(bool full);
    QLabel *storageNotice() const { return storageNotice_; }
    void setOnRetry(std::function<void()> onRetry);
    void setOnNewChat(std::function<void()> onNewChat);
    // A "Ctrl+K" chip in the search box that opens the command palette; none: a plain box.
    void setOnOpenPalette(std::function<void()> onOpen);
    // None hides the theme toggle.
    void setThemeToggle(bool isDark, std::function<void()> onToggleTheme);
    // None hides the drawer button.
    void setOnOpenRailDrawer(std::function<void()> onOpen);
    void setShowDemoChrome(bool show);
    // The title, the search hint, the placeholder, the tree and the footer follow at once.
    void setLanguage(UiLanguage language);
    // The body of a view made by its own part; null goes back to the placeholder.
    void setViewBody(KavShellView view, QWidget *body);
    // A widget after the title (the version badge).
    void setTitleBadge(QWidget *badge);

    KavSearchField *searchField() const { return search_; }
    KavRosterTree *tree() const { return tree_; }
    KavRosterFooter *footer() const { return footer_; }
    QString title() const;
    QAbstractButton *actionButton() const { return action_; }
    QAbstractButton *themeButton() const { return theme_; }
    QAbstractButton *drawerButton() const { return drawer_; }
    bool showsPlaceholder() const;

signals:
    void searchTextChanged(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void placePaletteChip();

    KavRosterContext context_;
    KavShellView view_ = KavShellView::messages;
    bool fullWidth_ = false;
    bool tablet_ = false;
    bool dark_ = false;
    bool demo_ = false;
    std::function<void()> onNewChat_;
    std::function<void()> onToggleTheme_;
    std::function<void()> onOpenDrawer_;
    QWidget *header_;
    QLabel *title_;
    QWidget *badge_ = nullptr;
    QAbstractButton *drawer_;
    QAbstractButton *theme_;
    QAbstractButton *action_;
    QWidget *searchWrap_;
    KavSearchField *search_;
    QAbstractButton *paletteChip_ = nullptr;
    QStackedLayout *bodies_;
    KavRosterTree *tree_;
    QWidget *placeholder_;
    QHash<int, QWidget *> viewBodies_;
    KavRosterFooter *footer_;
    QLabel *storageNotice_;
};

} // namespace varnel::ui
