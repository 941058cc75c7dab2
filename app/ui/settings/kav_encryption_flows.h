#pragma once
// The encryption tab's tasks for one account's service, over the tab's window overlay:
// - the recovery code: the phrase this device stored when it made the account, selectable in
//   monospace, or the notice that a linked device keeps none;
// - linking a device: the sheet that asks which side this device takes, then the link flows;
// - restoring history: a code typed in a dialog (trimmed) restores the server's history; a code
//   that does not open the backup changes nothing and is only logged.
// Each step after a wait goes on only while the tab and the service are still there.

#include "varnel/ui/settings/kav_settings_content.h"

#include <QCoroTask>
#include <QPointer>

class QAbstractButton;
class QLineEdit;

namespace varnel {
class XmppService;
}

namespace varnel::ui {

class KavDialogFrame;
class KavOverlay;
class KavRoute;
class KavSettingsButton;

KavEncryptionActions kavEncryptionActionsFor(QPointer<XmppService> service);

// The recovery-code dialog: the phrase, or the notice when `phrase` is empty. One "OK".
KavDialogFrame *makeKavRecoveryCodeDialog(const QString &phrase, UiLanguage language);
// The restore dialog: a field and Cancel / OK; OK closes the route with the trimmed text.
struct KavRestoreHistoryDialog {
    KavDialogFrame *dialog = nullptr;
    QLineEdit *field = nullptr;
    QAbstractButton *cancel = nullptr;
    QAbstractButton *ok = nullptr;
};
KavRestoreHistoryDialog makeKavRestoreHistoryDialog(UiLanguage language);
KavRoute *openKavRestoreHistoryDialog(KavOverlay *overlay, UiLanguage language);

QCoro::Task<> runKavManageRecovery(QPointer<QWidget> tab, QPointer<XmppService> service, UiLanguage language);
QCoro::Task<> runKavRestoreHistory(QPointer<QWidget> tab, QPointer<XmppService> service, UiLanguage language);

} // namespace varnel::ui
