#pragma once
// The administration console's invite requests tab: the pending requests (e-mail address and
// time), each answered with "Invite" (a one-time link in a dialog, then the request removed) or
// dismissed; the address can be copied. Every successful load reports the number of requests.
// Failures of a load show in the error line with "Retry"; failures of an invite or a dismissal
// as an error toast. GUI thread only; results after the tab is gone are dropped.

#include "varnel/service/admin/admin_records.h"
#include "varnel/ui/controls/ui_language.h"

#include <QCoroTask>
#include <QDateTime>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace varnel {
class XmppAdminService;
}

namespace varnel::ui {

class KavAdminErrorLine;
class KavAdminGroupBox;
class KavAdminSpinner;
class KavAdminText;
class KavAdminIconBtn;

// "—" without a time; else local "yyyy-MM-dd HH:mm".
QString adminRequestDate(const std::optional<QDateTime> &time);

class KavAdminRequestsContent final : public QWidget {
    Q_OBJECT
public:
    KavAdminRequestsContent(XmppAdminService *service, std::function<void(int)> onInviteRequestCount,
                            UiLanguage language, QWidget *parent = nullptr);
    ~KavAdminRequestsContent() override;

    const QList<AdminInviteRequest> &requests() const { return requests_; }
    bool isLoading() const { return loading_; }
    QString error() const;
    QString countText() const;
    KavAdminIconBtn *refreshButton() const { return refresh_; }
    // The row widgets in list order (their buttons are named "invite", "dismiss" and "copy").
    QList<QWidget *> rowWidgets() const { return rowWidgets_; }

    void load();
    void invite(const AdminInviteRequest &request);
    void dismiss(const AdminInviteRequest &request);

signals:
    void loaded();
    // An invite or a dismissal has run to its end (also after a failure).
    void actionFinished();

private:
    QCoro::Task<void> loadTask();
    QCoro::Task<void> inviteTask(AdminInviteRequest request);
    QCoro::Task<void> dismissTask(AdminInviteRequest request);
    void refresh();
    void rebuildRows();

    XmppAdminService *service_;
    std::function<void(int)> onCount_;
    UiLanguage language_;
    QList<AdminInviteRequest> requests_;
    bool loading_ = true;

    KavAdminText *count_;
    KavAdminIconBtn *refresh_;
    KavAdminErrorLine *errorLine_;
    KavAdminGroupBox *box_;
    KavAdminSpinner *spinner_;
    KavAdminText *empty_;
    QWidget *rows_;
    QVBoxLayout *rowsLayout_;
    QList<QWidget *> rowWidgets_;
};

} // namespace varnel::ui
