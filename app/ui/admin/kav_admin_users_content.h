#pragma once
// The administration console's users tab: every account of the server in one painted list
// (a model/view table from 620 px of width, stacked cards below), with ban or unban, kick,
// reset password and delete per account, ticked accounts deleted together, and the header's
// "Add user" and "Create invite". Every action runs at once through XmppAdminService in its
// dialog (kav_admin_dialogs.h); a successful one toasts and reloads the list.
//
// Invite requests from outside the tab arrive as a rising epoch. The tab remembers the last
// epoch it acted on (kept by whoever creates it, so a tab made again for the same epoch mints no
// second link) and runs one invite flow for each newer one.
//
// GUI thread only; results that arrive after the tab is gone are dropped.

#include "varnel/service/admin/admin_records.h"
#include "varnel/ui/controls/ui_language.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QListView>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>

namespace varnel {
class XmppAdminService;
}

namespace varnel::ui {

class KavAdminErrorLine;
class KavAdminGroupBox;
class KavAdminSpinner;
class KavAdminText;
class AdminTickRow;
class KavAdminOutlineButton;
class KavAdminPrimaryButton;
class KavAdminIconBtn;

struct KavAdminUsersInputs {
    XmppAdminService *service = nullptr;
    QString ownDomain;
    QString ownLocalPart;
    QSet<QString> onlineJids;
    int createInviteEpoch = 0;
    // The last epoch a users tab acted on, and where a tab reports the next one it acts on.
    int handledInviteEpoch = 0;
    std::function<void(int)> onInviteEpochHandled;
    UiLanguage language = UiLanguage::English;
};

// The parts of a row a click can reach.
enum class AdminUserPart { none, tick, ban, kick, reset, remove };

// Where a row's parts lie: a table row (`stack` false) or a stacked card.
struct AdminUserRowLayout {
    QRect tick;
    QRect name;
    QRect jid;
    QRect badge;
    QRect ban;
    QRect kick;
    QRect reset;
    QRect remove;
    QRect rule; // cards only: the line above the actions
};
AdminUserRowLayout adminUserRowLayout(const QRect &row, bool stack);
int adminUserCardHeight();
int adminUsersHeadHeight();

// The rows and the selection as the painted views read them.
class AdminUsersModel final : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    void setRows(QList<AdminUserRow> rows);
    const QList<AdminUserRow> &rows() const { return rows_; }
    void setOwnLocalPart(const QString &own);
    bool isOwn(const AdminUserRow &row) const { return row.username == own_; }
    bool isSelected(const AdminUserRow &row) const { return selected_.contains(row.jid); }
    void setSelection(QStringList jids);
    const QStringList &selection() const { return selected_; }
    // A part of a row acts: not on the own row, and kick only while online.
    bool partActs(int row, AdminUserPart part) const;

signals:
    void selectionChanged();

private:
    QList<AdminUserRow> rows_;
    QString own_;
    QStringList selected_; // in the order ticked
};

// The table: one painted list view, rows built as they scroll into view.
class AdminUsersTableView final : public QListView {
    Q_OBJECT
public:
    AdminUsersTableView(AdminUsersModel *model, UiLanguage language, QWidget *parent = nullptr);
    int hoveredRow() const { return hoverRow_; }
    AdminUserPart hoveredPart() const { return hoverPart_; }
    // The part under a point of the viewport, with its row.
    std::pair<int, AdminUserPart> partAt(const QPoint &pos) const;

signals:
    void partClicked(int row, AdminUserPart part);

protected:
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    AdminUsersModel *model_;
    UiLanguage language_;
    int hoverRow_ = -1;
    AdminUserPart hoverPart_ = AdminUserPart::none;
    std::pair<int, AdminUserPart> pressed_{-1, AdminUserPart::none};
};

// The table with its head from 620 px, the stacked cards below.
class KavAdminUsersTable final : public QWidget {
    Q_OBJECT
public:
    KavAdminUsersTable(AdminUsersModel *model, UiLanguage language, QWidget *parent = nullptr);
    bool showsCards() const { return cards_; }
    AdminUsersTableView *view() const { return view_; }
    QWidget *cardsWidget() const;
    QWidget *head() const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

signals:
    void partClicked(int row, AdminUserPart part);
    void selectAllClicked(bool ticked);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    class Head;
    class Cards;
    void applyMode();
    int tableHeight() const;

    AdminUsersModel *model_;
    Head *head_;
    AdminUsersTableView *view_;
    Cards *cardsWidget_;
    bool cards_ = false;
};

class KavAdminUsersContent final : public QWidget {
    Q_OBJECT
public:
    explicit KavAdminUsersContent(KavAdminUsersInputs inputs, QWidget *parent = nullptr);
    ~KavAdminUsersContent() override;

    // New inputs from the pane: new online flags apply at once unless a load runs; a newer
    // invite epoch starts one invite flow.
    void setInputs(KavAdminUsersInputs inputs);

    // The skip-typing flag: one for the process, off at start, never stored.
    static bool skipTyping();
    static void setSkipTyping(bool skip);

    // State, for the tests and the gallery.
    const QList<AdminUserRow> &rows() const { return model_->rows(); }
    bool isLoading() const { return loading_; }
    QString error() const;
    QStringList selection() const { return model_->selection(); }
    QString summary() const;
    // The count beside the delete button while accounts are ticked.
    QString selectedCountText() const;
    AdminUsersModel *model() const { return model_; }
    KavAdminUsersTable *table() const { return table_; }
    KavAdminPrimaryButton *addButton() const { return add_; }
    KavAdminPrimaryButton *inviteButton() const { return invite_; }
    KavAdminIconBtn *reloadButton() const { return reload_; }
    KavAdminOutlineButton *deleteSelectedButton() const { return deleteSelected_; }
    AdminTickRow *skipTick() const { return skipTick_; }
    KavAdminErrorLine *errorLine() const { return errorLine_; }
    // Loads run since the tab was made.
    int loadsStarted() const { return loadsStarted_; }

    // The operations behind the buttons.
    void load();
    void toggleSelected(int row, bool ticked);
    void toggleSelectAll(bool ticked);
    void deleteSelected();
    void rowAction(int row, AdminUserPart part);
    void addUser();
    void createInvite();

signals:
    // After every load, success or failure.
    void loaded();

protected:
    // Shown again (the tab picked again, Options opened again): the accounts are read anew, so
    // a person who registered meanwhile is listed.
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QCoro::Task<void> loadTask();
    QCoro::Task<void> inviteTask();
    QCoro::Task<void> dialogTask(QWidget *dialog, QString toast, bool reload, QString unselect, bool clearSelection);
    void applyOnlineFlags();
    // Online: seen by the roster or holding a session on the server at the last load.
    QSet<QString> onlineJids() const;
    void refresh();
    QList<AdminUserRow> selectedRows() const;
    void takeEpoch(int epoch);

    KavAdminUsersInputs inputs_;
    AdminUsersModel *model_;
    bool loading_ = true;
    int loadsRunning_ = 0;
    int loadsStarted_ = 0;
    bool pendingFirstFrameInvite_ = false;
    bool hiddenSinceLoad_ = false;
    QSet<QString> serverOnline_;

    KavAdminText *summary_;
    KavAdminPrimaryButton *invite_;
    KavAdminPrimaryButton *add_;
    KavAdminIconBtn *reload_;
    KavAdminErrorLine *errorLine_;
    AdminTickRow *skipTick_;
    QWidget *selectedRow_;
    KavAdminText *selectedCount_;
    KavAdminOutlineButton *deleteSelected_;
    KavAdminGroupBox *box_;
    KavAdminSpinner *spinner_;
    KavAdminText *empty_;
    KavAdminUsersTable *table_;
};

} // namespace varnel::ui
