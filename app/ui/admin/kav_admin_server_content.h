#pragma once
// The administration console's server tab: the server's loaded modules in two columns, the
// configuration reload, and the shutdown behind a confirmation. The server decides who may run
// the last two (its global administrators): a refusal shows as an error toast with the server's
// text. GUI thread only; results after the tab is gone are dropped.

#include "varnel/ui/controls/ui_language.h"

#include <QCoroTask>
#include <QStringList>
#include <QWidget>

namespace varnel {
class XmppAdminService;
}

namespace varnel::ui {

class KavAdminErrorLine;
class KavAdminGroupBox;
class KavAdminSpinner;
class KavAdminText;
class KavAdminDangerZone;
class KavAdminOutlineButton;

// The module names split in two top-aligned columns: the first ceil(n/2) and the rest.
class KavAdminModuleList final : public QWidget {
    Q_OBJECT
public:
    explicit KavAdminModuleList(QWidget *parent = nullptr);
    void setModules(QStringList modules);
    QStringList firstColumn() const;
    QStringList secondColumn() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int lineHeight() const;
    QStringList modules_;
};

class KavAdminServerContent final : public QWidget {
    Q_OBJECT
public:
    KavAdminServerContent(XmppAdminService *service, UiLanguage language, QWidget *parent = nullptr);
    ~KavAdminServerContent() override;

    const QStringList &modules() const { return modules_; }
    bool isLoading() const { return loading_; }
    bool isBusy() const { return busy_; }
    QString error() const;
    QString modulesTitle() const;
    KavAdminModuleList *moduleList() const { return list_; }
    KavAdminOutlineButton *reloadButton() const { return reload_; }
    KavAdminOutlineButton *shutdownButton() const;

    void load();
    void reloadConfig();
    void confirmShutdown();

signals:
    void loaded();
    // A reload or a shutdown (or its cancelled confirmation) has run to its end.
    void commandFinished();

private:
    QCoro::Task<void> loadTask();
    QCoro::Task<void> reloadTask();
    QCoro::Task<void> shutdownTask();
    void refresh();

    XmppAdminService *service_;
    UiLanguage language_;
    QStringList modules_;
    bool loading_ = true;
    bool busy_ = false;

    KavAdminErrorLine *errorLine_;
    KavAdminGroupBox *modulesBox_;
    KavAdminSpinner *spinner_;
    QWidget *spinnerBox_;
    KavAdminModuleList *list_;
    KavAdminOutlineButton *reload_;
    KavAdminDangerZone *danger_;
};

} // namespace varnel::ui
