#pragma once
// The administration console's online sessions tab: the sessions connected now (account and
// resource), read when the tab opens and on request, each with a kick that ends that session
// after the kick dialog. The administrator's own sessions are listed but cannot be kicked here.
// GUI thread only; results after the tab is gone are dropped.

#include "varnel/service/admin/admin_records.h"
#include "varnel/ui/controls/ui_language.h"

#include "sorvo/async/clock.h"

#include <QCoroTask>
#include <QDateTime>
#include <QWidget>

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

class KavAdminOnlineContent final : public QWidget {
    Q_OBJECT
public:
    // `clock` gives the "Last updated" time.
    KavAdminOnlineContent(XmppAdminService *service, UiLanguage language, sorvo::Clock &clock = sorvo::Clock::system(),
                          QWidget *parent = nullptr);
    ~KavAdminOnlineContent() override;

    const QList<AdminOnlineSession> &sessions() const { return sessions_; }
    bool isLoading() const { return loading_; }
    QString error() const;
    QString statusText() const;
    QString boxTitle() const;
    KavAdminIconBtn *refreshButton() const { return refresh_; }
    // The kick button of each line, in list order.
    QList<KavAdminIconBtn *> kickButtons() const { return kicks_; }
    bool isSelf(const AdminOnlineSession &session) const;

    void load();
    void kick(const AdminOnlineSession &session);

signals:
    void loaded();

protected:
    // Shown again (the tab picked again, Options opened again): the sessions are read anew.
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QCoro::Task<void> loadTask();
    QCoro::Task<void> kickTask(AdminOnlineSession session);
    void refresh();
    void rebuildRows();

    XmppAdminService *service_;
    UiLanguage language_;
    sorvo::Clock &clock_;
    QList<AdminOnlineSession> sessions_;
    bool loading_ = true;
    bool hiddenSinceLoad_ = false;
    std::optional<QDateTime> refreshedAt_;

    KavAdminText *status_;
    KavAdminIconBtn *refresh_;
    KavAdminErrorLine *errorLine_;
    KavAdminGroupBox *box_;
    KavAdminSpinner *spinner_;
    KavAdminText *empty_;
    QWidget *rows_;
    QVBoxLayout *rowsLayout_;
    QList<KavAdminIconBtn *> kicks_;
};

} // namespace varnel::ui
