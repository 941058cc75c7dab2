/*
 * Builds the admin console's dialogs and carries their answers back to the code that opened them.
 * A command dialog fills the shell's body in its constructor, checks its input in submit() and
 * hands a lambda to runCommand(), which awaits it while the buttons are inactive and ends in
 * either succeeded() or the error line. The coroutines at the end put a dialog in a route, push it
 * on the overlay and turn the dialog's signals into the awaited result. Because a dialog can be
 * gone before its command ends, the lambdas carry copies of what they need and not the dialog
 * itself.
 */
#include "varnel/ui/admin/kav_admin_dialogs.h"

#include "varnel/service/admin/xmpp_admin_service.h"
#include "varnel/ui/admin/admin_metrics.h"
#include "varnel/ui/admin/admin_texts.h"
#include "varnel/ui/admin/kav_admin_widgets.h"
#include "varnel/ui/controls/kav_inputs.h"
#include "varnel/ui/kit/kav_labels.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"

#include "sorvo/async/detached.h"
#include "sorvo/async/guard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace varnel::ui {

using M = KavAdminMetrics;
namespace T = admin_text;

namespace {

// Compared with QString::size(), so it counts UTF-16 code units, not visible characters. The
// message below spells the number out, so change both together.
constexpr int kMinPasswordLength = 6;

QString minPasswordMessage()
{
    return QStringLiteral("Password must be at least 6 characters");
}
QString mismatchMessage()
{
    return QStringLiteral("Passwords do not match");
}

} // namespace

// ---- the frame ---------------------------------------------------------------------------------

AdminDialogShell::AdminDialogShell(const QString &title, const QString &submitLabel, bool danger, UiLanguage language,
                                   QWidget *parent)
    : KavDialogFrame(title.toUpper(), parent), language_(language), content_(new QVBoxLayout),
      cancel_(new KavAdminOutlineButton(T::kCancel.in(language), false, this)),
      submit_(new KavAdminOutlineButton(submitLabel, danger, this))
{
    // The holder fixes the body's width and takes ownership of content_ through setLayout().
    // Widgets that are created with the dialog as parent move under the holder once they are added
    // to content_.
    auto *holder = new QWidget(this);
    holder->setFixedWidth(M::kDialogBody);
    content_->setParent(nullptr);
    holder->setLayout(content_);
    content_->setContentsMargins(0, 0, 0, 0);
    content_->setSpacing(0);
    body()->addWidget(holder);
    actions()->setSpacing(M::kGap);
    actions()->addWidget(cancel_);
    actions()->addWidget(submit_);
    setDefaultButton(submit_);
    connect(cancel_, &QAbstractButton::clicked, this, &AdminDialogShell::cancelled);
    // The rule is tested again at the click, so a click that arrives while the button is drawn
    // inactive does nothing. The gate is here and not in submit(), so a direct call to submit()
    // does not pass through it.
    connect(submit_, &QAbstractButton::clicked, this, [this] {
        if (submitActs())
            submit();
    });
}

// Empty both before addErrorLine() has run and while the line is hidden. isHidden() looks at the
// label's own hide state, so the text is reported even when the dialog is not on screen yet, where
// isVisible() would say false.
QString AdminDialogShell::error() const
{
    return error_ && !error_->isHidden() ? error_->text() : QString();
}

// The two flags are kept apart so that the end of a run restores the dialog's own rule: if
// setSubmitAllowed(false) was called, clearing busy does not bring the button back.
bool AdminDialogShell::submitActs() const
{
    return !busy_ && allowed_;
}

// Does nothing until addErrorLine() has created the label, so a dialog that can fail must call
// that in its constructor. Empty text hides the line.
void AdminDialogShell::setError(const QString &text)
{
    if (!error_)
        return;
    error_->setText(text);
    error_->setVisible(!text.isEmpty());
    // Showing or hiding the line changes the height the dialog needs, so an embedded dialog is
    // resized to its new hint at once. Without a parent the size is left alone.
    updateGeometry();
    if (parentWidget())
        resize(sizeHint());
}

void AdminDialogShell::setSubmitAllowed(bool allowed)
{
    allowed_ = allowed;
    updateButtons();
}

void AdminDialogShell::setBusy(bool busy)
{
    busy_ = busy;
    updateButtons();
}

void AdminDialogShell::updateButtons()
{
    cancel_->setActive(!busy_);
    submit_->setActive(submitActs());
}

// Returns without waiting for the command to finish; the outcome shows up only as succeeded() or
// as the error line. The function object is moved into run()'s coroutine frame, which keeps the
// lambda's captures alive for the whole await, even for a callee that holds references to them.
void AdminDialogShell::runCommand(std::function<QCoro::Task<void>()> command)
{
    sorvo::runDetached(run(std::move(command)), QStringLiteral("[admin] dialog"));
}

QCoro::Task<void> AdminDialogShell::run(std::function<QCoro::Task<void>()> command)
{
    // Created before the first suspension, while the dialog surely exists, so that it can tell
    // afterwards whether the dialog is still there.
    const sorvo::OwnerGuard guard(this);
    setBusy(true);
    setError(QString());
    // The exception is stored and not handled in the catch block, so that success and failure both
    // pass the guard check before any member is touched. The try also covers command() itself
    // throwing before it returns a task.
    std::exception_ptr failure;
    try {
        QCoro::Task<void> running = command();
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    // The dialog was destroyed during the await: from here on neither its members nor its signals
    // may be used.
    if (!guard)
        co_return;
    if (!failure) {
        // Busy stays on after success, so the buttons do not come back to life while the dialog
        // closes. Nothing follows the signal, since its receivers finish the route and the dialog
        // may go with it.
        emit succeeded();
        co_return;
    }
    setError(adminFailureText(failure));
    setBusy(false);
}

// Appends four layout items: caption, small gap, input, trailing gap. The add-user dialog relies
// on the trailing gap being last, because it removes that item to put its hint there. The caption
// is a separate widget, so the label is also set as the input's accessible name.
KavLoginTextInput *AdminDialogShell::addField(const QString &label, bool obscure, const QString &placeholder)
{
    auto *caption = new KavAdminText(label, M::kBodyText, KavWeight::semibold, &KavColors::textSecondary, this);
    content_->addWidget(caption);
    content_->addSpacing(M::kGapS);
    auto *input = new KavLoginTextInput(this);
    input->setObscure(obscure);
    input->field()->setAccessibleName(label);
    if (!placeholder.isEmpty())
        input->setHint(placeholder);
    content_->addWidget(input);
    content_->addSpacing(M::kGapM);
    return input;
}

// Call it after the fields, since the line goes at the current end of the body. The gap is a
// layout item of its own and keeps its space even while the line is hidden.
void AdminDialogShell::addErrorLine(int gapBefore)
{
    if (gapBefore > 0)
        content_->addSpacing(gapBefore);
    error_ = new KavAdminText(QString(), M::kBodyText, KavWeight::regular, &KavColors::danger, this);
    error_->setWrap(true);
    error_->hide();
    content_->addWidget(error_);
}

// ---- add user ----------------------------------------------------------------------------------

AdminAddUserDialog::AdminAddUserDialog(XmppAdminService *service, QString ownDomain, QSet<QString> takenNames,
                                       UiLanguage language, QWidget *parent)
    : AdminDialogShell(T::kAddUser.in(language), T::kCreateUser.in(language), false, language, parent),
      service_(service), domain_(std::move(ownDomain)), taken_(std::move(takenNames))
{
    name_ = addField(T::kUsername.in(language), false, QStringLiteral("jsmith"));
    name_->setAutofocus(true);
    // The line under the name sits between its field and the next label.
    delete content()->takeAt(content()->count() - 1);
    // Takes the place of the removed gap and starts hidden, as an empty name has no hint. The gap
    // added after it keeps the password label apart from the name field in both states.
    hint_ = new KavAdminText(QString(), M::kSmallText, KavWeight::regular, &KavColors::danger, this);
    hint_->hide();
    content()->addWidget(hint_);
    content()->addSpacing(M::kGap);
    password_ = addField(T::kPassword.in(language), true);
    confirm_ = addField(T::kConfirmPassword.in(language), true);
    addErrorLine();
    // Text, colour and visibility are all worked out again from the field on each change, so the
    // line keeps no state of its own that could go stale.
    connect(name_, &KavLoginTextInput::changed, this, [this] {
        const QString text = hint();
        hint_->setText(text);
        hint_->setColor(hintIsAvailable() ? &KavColors::heading : &KavColors::danger);
        hint_->setVisible(!text.isEmpty());
    });
}

// Expects trimmed input: in this pattern "$" would also match just before a final newline.
// "j.smith-2" passes; "j smith" and an empty string fail.
bool AdminAddUserDialog::nameValid(const QString &trimmedName)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_.-]+$"));
    return pattern.match(trimmedName).hasMatch();
}

QString AdminAddUserDialog::hint() const
{
    const QString name = name_->value().trimmed();
    if (name.isEmpty())
        return QString();
    if (!nameValid(name))
        return QStringLiteral("Invalid username");
    if (taken_.contains(name))
        return QStringLiteral("Name already taken");
    return name + QLatin1Char('@') + domain_ + QStringLiteral(" — available");
}

// Must apply the same three tests as hint(), because it picks the colour for that text; if they
// drift apart, a problem could appear in the colour of an available name.
bool AdminAddUserDialog::hintIsAvailable() const
{
    const QString name = name_->value().trimmed();
    return !name.isEmpty() && nameValid(name) && !taken_.contains(name);
}

// Repeats the name checks, since the hint only informs and does not block the button. The first
// failed check sets the error and nothing is sent. The name is trimmed but the password is used
// exactly as typed, spaces included.
void AdminAddUserDialog::submit()
{
    const QString name = name_->value().trimmed();
    const QString password = password_->value();
    if (name.isEmpty())
        return setError(QStringLiteral("Enter a username"));
    if (!nameValid(name))
        return setError(QStringLiteral("Invalid username (letters, digits, _ . - only)"));
    if (taken_.contains(name))
        return setError(QStringLiteral("Name already taken"));
    if (password.size() < kMinPasswordLength)
        return setError(minPasswordMessage());
    if (confirm_->value() != password)
        return setError(mismatchMessage());
    // Copied to a local so that the lambda captures the pointer and not the dialog, which may be
    // destroyed while the command is still running.
    XmppAdminService *service = service_;
    runCommand([service, name, password]() { return service->addUser(name, password); });
}

// ---- reset password ----------------------------------------------------------------------------

AdminResetPasswordDialog::AdminResetPasswordDialog(XmppAdminService *service, QString jid, UiLanguage language,
                                                   QWidget *parent)
    : AdminDialogShell(T::kResetPassword.in(language), T::kReset.in(language), false, language, parent),
      service_(service), jid_(std::move(jid))
{
    // The text is built from jid_ because the jid parameter has already been moved from in the
    // initializer list.
    auto *intro =
        new KavAdminText(T::kResetFor.in(language) + jid_, M::kBodyText, KavWeight::regular, &KavColors::text, this);
    intro->setWrap(true);
    content()->addWidget(intro);
    content()->addSpacing(M::kGapM);
    password_ = addField(T::kNewPassword.in(language), true);
    password_->setAutofocus(true);
    confirm_ = addField(T::kConfirmPassword.in(language), true);
    addErrorLine();
}

namespace {

// Adapts a service call that yields a string to the Task<void> that runCommand() takes; the string
// is dropped, while an exception passes through to run(). The strings are taken by value so that
// they live in this coroutine's frame across the suspension.
QCoro::Task<void> resetPassword(XmppAdminService *service, QString jid, QString password)
{
    QCoro::Task<QString> running = service->resetPassword(std::move(jid), std::move(password));
    co_await std::move(running);
}

// Maps the flag to the two service calls: true disables the account, false enables it again. The
// returned string is dropped in both cases.
QCoro::Task<void> setBanned(XmppAdminService *service, QString jid, bool ban)
{
    if (ban) {
        QCoro::Task<QString> running = service->disableUser(std::move(jid));
        co_await std::move(running);
    } else {
        QCoro::Task<QString> running = service->enableUser(std::move(jid));
        co_await std::move(running);
    }
}

QCoro::Task<void> endSessions(XmppAdminService *service, QString jid)
{
    QCoro::Task<QString> running = service->endUserSession(std::move(jid));
    co_await std::move(running);
}

} // namespace

// Applies the same length and match rules as the add-user dialog, in the same order, so a short
// password is reported before a mismatch.
void AdminResetPasswordDialog::submit()
{
    const QString password = password_->value();
    if (password.size() < kMinPasswordLength)
        return setError(minPasswordMessage());
    if (confirm_->value() != password)
        return setError(mismatchMessage());
    XmppAdminService *service = service_;
    const QString jid = jid_;
    runCommand([service, jid, password]() { return resetPassword(service, jid, password); });
}

// ---- ban ---------------------------------------------------------------------------------------

AdminBanUserDialog::AdminBanUserDialog(XmppAdminService *service, QString jid, bool disabled, UiLanguage language,
                                       QWidget *parent)
    : AdminDialogShell(disabled ? T::kUnbanUser.in(language) : T::kBanUser.in(language),
                       disabled ? T::kUnban.in(language) : T::kBan.in(language), !disabled, language, parent),
      service_(service), jid_(std::move(jid)), disabled_(disabled)
{
    // One flag switches the whole dialog: title, button label, body text and, through !disabled in
    // the initializer list, the danger style, which only the ban form has.
    const QString text = disabled ? T::kUnbanBodyA.in(language) + jid_ + T::kUnbanBodyB.in(language)
                                  : T::kBanBodyA.in(language) + jid_ + T::kBanBodyB.in(language);
    body_ = new KavAdminText(text, M::kBodyText, KavWeight::regular, &KavColors::text, this);
    body_->setWrap(true);
    content()->addWidget(body_);
    addErrorLine(M::kGapM);
}

QString AdminBanUserDialog::bodyText() const
{
    return body_->text();
}

void AdminBanUserDialog::submit()
{
    XmppAdminService *service = service_;
    const QString jid = jid_;
    // The action is the opposite of the current state: disabled_ true gives ban false, which leads
    // to enableUser().
    const bool ban = !disabled_;
    runCommand([service, jid, ban]() { return setBanned(service, jid, ban); });
}

// ---- delete ------------------------------------------------------------------------------------

AdminDeleteUserDialog::AdminDeleteUserDialog(XmppAdminService *service, QList<AdminUserRow> rows, bool skipTyping,
                                             UiLanguage language, QWidget *parent)
    : AdminDialogShell(T::kDeleteUser.in(language), T::kDelete.in(language), true, language, parent), service_(service),
      rows_(std::move(rows)), skipTyping_(skipTyping)
{
    // bulk() reads rows_, which the initializer list has already filled; the moved-from rows
    // parameter must not be used here. value(0) yields a default-built row for an empty list,
    // where at(0) would be out of range.
    intro_ = bulk() ? T::kDeleteMany.in(language, rows_.size())
                    : T::kDeleteOneA.in(language) + rows_.value(0).jid + T::kDeleteOneB.in(language);
    auto *intro = new KavAdminText(intro_, M::kBodyText, KavWeight::regular, &KavColors::text, this);
    intro->setWrap(true);
    content()->addWidget(intro);
    if (bulk()) {
        content()->addSpacing(M::kGap);
        auto *names = new KavAdminText(namesLine(), M::kBodyText, KavWeight::regular, &KavColors::textSecondary, this);
        names->setWrap(true);
        content()->addWidget(names);
    }
    // When typing is skipped, typed_ stays null, so code that uses the field has to allow for
    // that.
    if (!skipTyping_) {
        content()->addSpacing(M::kGapM);
        typed_ = addField(T::kTypeA.in(language) + confirmationWord() + T::kTypeB.in(language), false);
        typed_->setAutofocus(true);
        connect(typed_, &KavLoginTextInput::changed, this, [this] { setSubmitAllowed(canDelete()); });
    }
    addErrorLine();
    // The shell starts with submitting allowed, so the rule has to be applied once here; otherwise
    // the button would be active until the first keystroke.
    setSubmitAllowed(canDelete());
}

QString AdminDeleteUserDialog::confirmationWord() const
{
    return bulk() ? T::kDeleteWord.in(language()) : rows_.value(0).username;
}

// Lists at most eight usernames and counts the rest: ten rows give eight names followed by " +2",
// while exactly eight rows get no suffix.
QString AdminDeleteUserDialog::namesLine() const
{
    if (!bulk())
        return QString();
    constexpr int kShown = 8;
    QStringList names;
    for (int i = 0; i < rows_.size() && i < kShown; ++i)
        names.append(rows_.at(i).username);
    QString line = names.join(QStringLiteral(", "));
    if (rows_.size() > kShown)
        line += QStringLiteral(" +") + QString::number(rows_.size() - kShown);
    return line;
}

// Several accounts ask for a fixed word, so case is ignored there: both sides are upper-cased and
// "delete" is accepted for "DELETE". A single account asks for its username with exact case, so
// "Anna" does not confirm "anna". Spaces around the typed text are ignored in both forms.
bool AdminDeleteUserDialog::canDelete() const
{
    if (skipTyping_)
        return true;
    const QString typed = typed_ ? typed_->value().trimmed() : QString();
    if (bulk())
        return typed.toUpper() == confirmationWord().toUpper();
    return typed == confirmationWord();
}

void AdminDeleteUserDialog::submit()
{
    // Checked again because submit() is public and can be called without going through the button
    // and its gate.
    if (!canDelete())
        return;
    QStringList jids;
    for (const AdminUserRow &row : rows_)
        jids.append(row.jid);
    // All JIDs go out in one deleteUsers() call, for a single row too, so the dialog gets one
    // outcome for the whole selection.
    XmppAdminService *service = service_;
    runCommand([service, jids]() { return service->deleteUsers(jids); });
}

// ---- kick --------------------------------------------------------------------------------------

KavAdminKickDialog::KavAdminKickDialog(XmppAdminService *service, QString jid, UiLanguage language, QWidget *parent)
    : AdminDialogShell(T::kKickSession.in(language), T::kKick.in(language), true, language, parent), service_(service),
      jid_(std::move(jid))
{
    auto *body = new KavAdminText(T::kKickBodyA.in(language) + jid_ + T::kKickBodyB.in(language), M::kBodyText,
                                  KavWeight::regular, &KavColors::text, this);
    body->setWrap(true);
    content()->addWidget(body);
    addErrorLine(M::kGapM);
}

// Asks for no input, so there is nothing to check. The JID is passed on unchanged, which keeps the
// difference between a bare and a full one.
void KavAdminKickDialog::submit()
{
    XmppAdminService *service = service_;
    const QString jid = jid_;
    runCommand([service, jid]() { return endSessions(service, jid); });
}

// ---- confirmation and invite link ----------------------------------------------------------------

AdminConfirmDialog::AdminConfirmDialog(const QString &title, const QString &text, const QString &confirmLabel,
                                       UiLanguage language, QWidget *parent)
    : KavDialogFrame(title, parent), cancel_(new KavAdminOutlineButton(T::kCancel.in(language), false, this)),
      confirm_(new KavAdminOutlineButton(confirmLabel, true, this))
{
    // Unlike the shell, this dialog runs no command and has no busy state or error line; it only
    // reports the answer, and the caller acts on it.
    auto *body = new KavAdminText(text, M::kBodyText, KavWeight::regular, &KavColors::text, this);
    body->setWrap(true);
    body->setFixedWidth(M::kDialogBody);
    // The local label named body hides the frame's body() method, hence the explicit this->.
    this->body()->addWidget(body);
    actions()->setSpacing(M::kGap);
    actions()->addWidget(cancel_);
    actions()->addWidget(confirm_);
    setDefaultButton(confirm_);
    connect(cancel_, &QAbstractButton::clicked, this, [this] { emit answered(false); });
    connect(confirm_, &QAbstractButton::clicked, this, [this] { emit answered(true); });
}

AdminInviteLinkDialog::AdminInviteLinkDialog(QString link, std::optional<QString> email, UiLanguage language,
                                             QWidget *parent)
    : KavDialogFrame(T::kInviteLink.in(language), parent), link_(std::move(link)), language_(language),
      copy_(new KavAdminOutlineButton(T::kCopy.in(language), false, this)),
      ok_(new KavAdminOutlineButton(T::kOk.in(language), false, this))
{
    auto *holder = new QWidget(this);
    holder->setFixedWidth(M::kDialogBody);
    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The opening sentence and its gap are added only when an address was given; otherwise the
    // link is the first item.
    if (email) {
        auto *first = new KavAdminText(T::kInviteForA.in(language) + *email + QLatin1Char('.'), M::kBodyText,
                                       KavWeight::regular, &KavColors::text, holder);
        first->setWrap(true);
        column->addWidget(first);
        column->addSpacing(M::kGap);
    }
    // Selectable with the platform's usual menu; the link is plain text.
    auto *shown = new QLabel(holder);
    shown->setTextFormat(Qt::PlainText);
    shown->setText(link_);
    shown->setWordWrap(true);
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    shown->setFont(KavType::monoStyle(std::nullopt, M::kBodyText).font);
    kavFollowTextToken(shown, &KavColors::text);
    shown->setObjectName(QStringLiteral("inviteLink"));
    // The label's height at the body's width, whatever width the frame measures it at first.
    shown->setMinimumHeight(shown->heightForWidth(M::kDialogBody));
    column->addWidget(shown);
    column->addSpacing(M::kGapM);
    auto *note = new KavAdminText(T::kInviteNote.in(language), M::kBodyText, KavWeight::regular,
                                  &KavColors::textSecondary, holder);
    note->setWrap(true);
    column->addWidget(note);
    body()->addWidget(holder);
    actions()->setSpacing(M::kGap);
    actions()->addWidget(copy_);
    actions()->addWidget(ok_);
    setDefaultButton(ok_);
    // Copying leaves the dialog open. copied_ is never reset, so the button keeps its new label
    // until the dialog goes; updateGeometry() lets the layout fit the changed text.
    connect(copy_, &QAbstractButton::clicked, this, [this] {
        QGuiApplication::clipboard()->setText(link_);
        copied_ = true;
        copy_->setText(T::kCopied.in(language_));
        copy_->updateGeometry();
    });
    connect(ok_, &QAbstractButton::clicked, this, &AdminInviteLinkDialog::closeRequested);
}

// ---- opening -----------------------------------------------------------------------------------

QCoro::Task<bool> runAdminDialog(QWidget *anchor, AdminDialogShell *dialog)
{
    // The anchor is used only here, before the first suspension, so it does not have to outlive
    // the wait. A null anchor is treated like a window without an overlay.
    KavOverlay *overlay = anchor ? KavOverlay::of(anchor) : nullptr;
    if (!overlay) {
        // This function takes over the dialog from the caller, so it has to free it when there is
        // no route to put it in. The caller must not use the pointer after that.
        delete dialog;
        co_return false;
    }
    auto *route = new KavRoute(KavRouteKind::Dialog, dialog);
    // Connected before the route is pushed, so no signal from the shown dialog can be missed. The
    // route is the context object, so the lambdas cannot run once it is destroyed.
    QObject::connect(dialog, &AdminDialogShell::succeeded, route, [route] { route->finish(true); });
    QObject::connect(dialog, &AdminDialogShell::cancelled, route, [route] { route->finish(); });
    QCoro::Task<QVariant> waiting = overlay->pushForResult(route);
    const QVariant result = co_await std::move(waiting);
    // An invalid QVariant converts to false, so a route that ends without a value counts as not
    // done.
    co_return result.toBool();
}

QCoro::Task<bool> runAdminConfirm(QWidget *anchor, AdminConfirmDialog *dialog)
{
    KavOverlay *overlay = anchor ? KavOverlay::of(anchor) : nullptr;
    if (!overlay) {
        delete dialog;
        co_return false;
    }
    auto *route = new KavRoute(KavRouteKind::Dialog, dialog);
    // Both answers travel as the route's value, so Cancel gives an explicit false.
    QObject::connect(dialog, &AdminConfirmDialog::answered, route, [route](bool yes) { route->finish(yes); });
    QCoro::Task<QVariant> waiting = overlay->pushForResult(route);
    const QVariant result = co_await std::move(waiting);
    co_return result.toBool();
}

QCoro::Task<void> runAdminInviteLink(QWidget *anchor, AdminInviteLinkDialog *dialog)
{
    KavOverlay *overlay = anchor ? KavOverlay::of(anchor) : nullptr;
    if (!overlay) {
        delete dialog;
        co_return;
    }
    auto *route = new KavRoute(KavRouteKind::Dialog, dialog);
    QObject::connect(dialog, &AdminInviteLinkDialog::closeRequested, route, [route] { route->finish(); });
    QCoro::Task<QVariant> waiting = overlay->pushForResult(route);
    // The result is dropped: the caller learns only that the dialog is closed, not whether the
    // link was copied.
    co_await std::move(waiting);
}

} // namespace varnel::ui
