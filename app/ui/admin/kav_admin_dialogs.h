#pragma once
// The administration console's dialogs, all in-window dialogs on the window's overlay:
// - AdminDialogShell, the frame of every command dialog: upper-cased title, a 360 px body, Cancel
//   and the submit button (neither acts while busy), and the error line;
// - the kick dialog and the four user dialogs (add, reset password, ban or unban, delete), each
//   checking its input, running its one command through XmppAdminService, and closing with true
//   only when that succeeded; any failure (an AdminException or anything else) shows its text,
//   clears busy and leaves the dialog open and closable;
// - the invite link dialog (copy and OK, no result) and the shutdown confirmation.
//
// A result that arrives after a dialog closed changes nothing. GUI thread only; the service
// must outlive the dialogs.

#include "varnel/service/admin/admin_records.h"
#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/kit/kav_dialog_frame.h"

#include <QCoroTask>
#include <QList>
#include <QSet>

#include <functional>
#include <optional>

namespace varnel {
class XmppAdminService;
}

namespace varnel::ui {

class KavAdminText;
class KavAdminOutlineButton;
class KavLoginTextInput;

class AdminDialogShell : public KavDialogFrame {
    Q_OBJECT
public:
    AdminDialogShell(const QString &title, const QString &submitLabel, bool danger, UiLanguage language,
                     QWidget *parent = nullptr);

    QVBoxLayout *content() const { return content_; }
    bool isBusy() const { return busy_; }
    QString error() const;
    KavAdminOutlineButton *cancelButton() const { return cancel_; }
    KavAdminOutlineButton *submitButton() const { return submit_; }
    // Whether the submit button acts now (not busy, and the dialog's own rule).
    bool submitActs() const;

    // Runs the dialog's check and command; what the submit button does.
    virtual void submit() = 0;

signals:
    void cancelled();
    // The command succeeded: the dialog closes with true.
    void succeeded();

protected:
    void setError(const QString &text);
    // Extra rule for the submit button (the delete dialog's typed confirmation).
    void setSubmitAllowed(bool allowed);
    // Busy on and the error cleared, then the command; success closes, failure shows its text.
    void runCommand(std::function<QCoro::Task<void>()> command);
    // A labelled sign-in field in the body.
    KavLoginTextInput *addField(const QString &label, bool obscure, const QString &placeholder = QString());
    void addErrorLine(int gapBefore = 0);
    UiLanguage language() const { return language_; }

private:
    QCoro::Task<void> run(std::function<QCoro::Task<void>()> command);
    void setBusy(bool busy);
    void updateButtons();

    UiLanguage language_;
    QVBoxLayout *content_;
    KavAdminOutlineButton *cancel_;
    KavAdminOutlineButton *submit_;
    KavAdminText *error_ = nullptr;
    bool busy_ = false;
    bool allowed_ = true;
};

class AdminAddUserDialog final : public AdminDialogShell {
    Q_OBJECT
public:
    AdminAddUserDialog(XmppAdminService *service, QString ownDomain, QSet<QString> takenNames, UiLanguage language,
                       QWidget *parent = nullptr);
    // The availability or problem line under the name; empty when none.
    QString hint() const;
    bool hintIsAvailable() const;
    void submit() override;

    KavLoginTextInput *nameField() const { return name_; }
    KavLoginTextInput *passwordField() const { return password_; }
    KavLoginTextInput *confirmField() const { return confirm_; }

    static bool nameValid(const QString &trimmedName);

private:
    XmppAdminService *service_;
    QString domain_;
    QSet<QString> taken_;
    KavLoginTextInput *name_;
    KavLoginTextInput *password_;
    KavLoginTextInput *confirm_;
    KavAdminText *hint_;
};

class AdminResetPasswordDialog final : public AdminDialogShell {
    Q_OBJECT
public:
    AdminResetPasswordDialog(XmppAdminService *service, QString jid, UiLanguage language, QWidget *parent = nullptr);
    void submit() override;
    KavLoginTextInput *passwordField() const { return password_; }
    KavLoginTextInput *confirmField() const { return confirm_; }

private:
    XmppAdminService *service_;
    QString jid_;
    KavLoginTextInput *password_;
    KavLoginTextInput *confirm_;
};

class AdminBanUserDialog final : public AdminDialogShell {
    Q_OBJECT
public:
    // `disabled`: the account is banned now, so the dialog unbans it.
    AdminBanUserDialog(XmppAdminService *service, QString jid, bool disabled, UiLanguage language,
                       QWidget *parent = nullptr);
    void submit() override;
    QString bodyText() const;

private:
    XmppAdminService *service_;
    QString jid_;
    bool disabled_;
    KavAdminText *body_;
};

class AdminDeleteUserDialog final : public AdminDialogShell {
    Q_OBJECT
public:
    AdminDeleteUserDialog(XmppAdminService *service, QList<AdminUserRow> rows, bool skipTyping, UiLanguage language,
                          QWidget *parent = nullptr);
    void submit() override;
    bool bulk() const { return rows_.size() > 1; }
    bool canDelete() const;
    // The word to type: the one account's local name, or the localized "DELETE".
    QString confirmationWord() const;
    // "a, b, c +2" for several rows; empty for one.
    QString namesLine() const;
    // What the deletion takes: the one account's JID, or how many accounts.
    QString introText() const { return intro_; }
    // None when skipping the typing.
    KavLoginTextInput *confirmField() const { return typed_; }

private:
    XmppAdminService *service_;
    QList<AdminUserRow> rows_;
    bool skipTyping_;
    QString intro_;
    KavLoginTextInput *typed_ = nullptr;
};

class KavAdminKickDialog final : public AdminDialogShell {
    Q_OBJECT
public:
    // `jid`: a bare JID (every session) or a full JID (that one).
    KavAdminKickDialog(XmppAdminService *service, QString jid, UiLanguage language, QWidget *parent = nullptr);
    void submit() override;

private:
    XmppAdminService *service_;
    QString jid_;
};

// "Are you sure" with Cancel (false) and a danger button (true).
class AdminConfirmDialog final : public KavDialogFrame {
    Q_OBJECT
public:
    AdminConfirmDialog(const QString &title, const QString &text, const QString &confirmLabel, UiLanguage language,
                       QWidget *parent = nullptr);
    KavAdminOutlineButton *confirmButton() const { return confirm_; }
    KavAdminOutlineButton *cancelButton() const { return cancel_; }

signals:
    void answered(bool confirmed);

private:
    KavAdminOutlineButton *cancel_;
    KavAdminOutlineButton *confirm_;
};

// The one-time link: selectable, "Copy" (then "Copied"), "OK". With an e-mail address it is the
// requests tab's form, which names the address first.
class AdminInviteLinkDialog final : public KavDialogFrame {
    Q_OBJECT
public:
    AdminInviteLinkDialog(QString link, std::optional<QString> email, UiLanguage language, QWidget *parent = nullptr);
    QString link() const { return link_; }
    bool copied() const { return copied_; }
    KavAdminOutlineButton *copyButton() const { return copy_; }
    KavAdminOutlineButton *okButton() const { return ok_; }

signals:
    void closeRequested();

private:
    QString link_;
    UiLanguage language_;
    bool copied_ = false;
    KavAdminOutlineButton *copy_;
    KavAdminOutlineButton *ok_;
};

// Opens `dialog` on the overlay of `anchor`'s window; true only when its command succeeded. No
// overlay: the dialog is dropped and the result is false.
QCoro::Task<bool> runAdminDialog(QWidget *anchor, AdminDialogShell *dialog);
QCoro::Task<bool> runAdminConfirm(QWidget *anchor, AdminConfirmDialog *dialog);
// Waits until the link dialog is closed, in whatever way.
QCoro::Task<void> runAdminInviteLink(QWidget *anchor, AdminInviteLinkDialog *dialog);

} // namespace varnel::ui
