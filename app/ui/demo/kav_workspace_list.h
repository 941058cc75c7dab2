#pragma once
// The roster column of a demo workspace view: the items of one kind that match the roster's
// search, as rows; contacts in three folding groups (Team, Friends, Beta testers).
//
// The list is long-lived: it makes one row per item of its kind once (the seed never gains or
// loses items) and afterwards only updates the rows' values, order, selection and visibility.
// A row tap hands the item's id to onSelect; the shell marks it read. GUI thread only.

#include "varnel/ui/controls/kav_painted_button.h"
#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/demo/demo_workspace.h"

#include <QHash>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace varnel::ui {

// Row texts: the title ("✓ " before a done reminder), the meta right of it and the preview line.
QString workspaceRowTitle(const WorkspaceItem &item);
QString workspaceRowMeta(const WorkspaceItem &item);
QString workspaceRowPreview(const WorkspaceItem &item);
// Upper-cased first letters of the first two words; "?" for an empty or blank name.
QString workspaceInitials(const QString &name);
// The line glyph that stands for an item of the kind.
QString workspaceKindGlyph(WorkspaceKind kind);

class KavWorkspaceRow final : public KavPaintedButton {
    Q_OBJECT
public:
    KavWorkspaceRow(WorkspaceKind kind, WorkspaceItem item, QWidget *parent = nullptr);

    void setItem(const WorkspaceItem &item);
    const WorkspaceItem &item() const { return item_; }
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    bool isHovered() const { return isOver(); }
    void setOnTap(std::function<void()> onTap) { onTap_ = std::move(onTap); }

    // What the row shows, for tests: the badge text (empty without one), whether the meta shows,
    // and the opacity it is drawn at.
    QString badgeText() const;
    bool showsMeta() const;
    qreal opacity() const;
    bool titleBold() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    WorkspaceKind kind_;
    WorkspaceItem item_;
    bool selected_ = false;
    std::function<void()> onTap_;
};

// A folding group of contacts: the roster tree's framed box with its head.
class KavWorkspaceGroup final : public QWidget {
    Q_OBJECT
public:
    KavWorkspaceGroup(QString id, QWidget *parent = nullptr);
    const QString &id() const { return id_; }
    void setTitle(const QString &title);
    QString title() const { return title_; }
    void setCount(int count);
    void setCollapsed(bool collapsed);
    bool isCollapsed() const { return collapsed_; }
    void setOnToggle(std::function<void()> onToggle) { onToggle_ = std::move(onToggle); }
    QVBoxLayout *rows() const { return rows_; }
    QRect headRect() const;
    // The head: a button that folds or unfolds the group.
    KavPaintedButton *head() const { return head_; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    class Head;

    QString id_;
    QString title_;
    int count_ = 0;
    bool collapsed_ = false;
    KavPaintedButton *head_;
    QWidget *body_;
    QVBoxLayout *rows_;
    std::function<void()> onToggle_;
};

class KavWorkspaceList final : public QScrollArea {
    Q_OBJECT
public:
    KavWorkspaceList(WorkspaceKind kind, WorkspaceRepository *repository, QWidget *parent = nullptr);

    WorkspaceKind kind() const { return kind_; }
    void setQuery(const QString &query);
    void setSelectedId(const std::optional<QString> &id);
    void setOnSelect(std::function<void(const QString &id)> onSelect) { onSelect_ = std::move(onSelect); }
    // The contact groups' collapse map (by group id) and its toggle.
    void setTreeCollapse(const QHash<QString, bool> &collapse, std::function<void(const QString &)> onToggle);
    void setLanguage(UiLanguage language);

    // What is shown, in order: ids of the visible rows, and the visible groups (contacts).
    QStringList visibleIds() const;
    QStringList visibleGroups() const;
    KavWorkspaceRow *row(const QString &id) const { return rows_.value(id); }
    KavWorkspaceGroup *group(const QString &id) const;
    bool showsEmptyText() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void refreshContacts(const QList<WorkspaceItem> &matching);

    WorkspaceKind kind_;
    QPointer<WorkspaceRepository> repository_;
    QString query_;
    std::optional<QString> selectedId_;
    QHash<QString, bool> collapse_;
    std::function<void(const QString &)> onToggle_;
    std::function<void(const QString &)> onSelect_;
    UiLanguage language_ = UiLanguage::English;
    QWidget *content_;
    QVBoxLayout *column_;
    QLabel *empty_;
    QHash<QString, KavWorkspaceRow *> rows_;
    QList<KavWorkspaceGroup *> groups_;
};

} // namespace varnel::ui
