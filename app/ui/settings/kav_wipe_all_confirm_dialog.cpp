/*
 * Asks for a typed word before it lets a wipe be confirmed, and returns the answer to a coroutine.
 * Each edit of the field compares the text with the word and switches the confirm button. A press
 * on that button compares once more, then answered finishes the route and the coroutine resumes
 * with the bool. A dismissal brings no bool and so reads as a no.
 */
#include "varnel/ui/settings/kav_wipe_all_confirm_dialog.h"

#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/settings/kav_settings_metrics.h"
#include "varnel/ui/settings/kav_settings_widgets.h"
#include "varnel/ui/settings/settings_texts.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

namespace varnel::ui {

namespace T = settings_text;
using A = KavAccountMetrics;
using M = KavSettingsControlMetrics;

namespace {

// One spelling for every composition of the same word.
QString comparable(const QString &text)
{
    // Full-width "ｄｅｌｅｔｅ" becomes "delete" under KC and then "DELETE"; " Delete " ends up the same
    // after trimming. toUpper does not depend on the system locale, so the result is the same on
    // every machine.
    return text.normalized(QString::NormalizationForm_KC).trimmed().toUpper();
}

// The field takes Enter without acting on it.
class WordField final : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // Accepting the event keeps it from travelling up to the dialog, where Enter could reach
        // the default button. Returning before the base class also means that returnPressed is not
        // emitted.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            event->accept();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
};

} // namespace

bool kavWipeWordMatches(const QString &typed, UiLanguage language)
{
    return comparable(typed) == comparable(T::kWipeWord.in(language));
}

KavWipeAllConfirmDialog::KavWipeAllConfirmDialog(UiLanguage language, QWidget *parent)
    : KavDialogFrame(T::kWipeDialogTitle.in(language), parent), language_(language)
{
    setPreferredWidth(A::kDialogWidth);
    setMessage(T::kWipeDialogBody.in(language));
    body()->addSpacing(A::kDialogGap);
    field_ = new WordField(this);
    field_->setPlaceholderText(T::kWipeWord.in(language));
    // The placeholder is just the word itself, so a screen reader gets the whole instruction as
    // the field's name.
    field_->setAccessibleName(T::kWipeDialogBody.in(language));
    field_->setInputMethodHints(Qt::ImhPreferUppercase | Qt::ImhNoPredictiveText);
    field_->setFont(KavType::sansStyle({.size = M::kTextPx + 1}).font);
    field_->setMinimumHeight(M::kFieldHeight);
    // The framed field's own inset leaves the text against its border.
    field_->setTextMargins(M::kFieldPadH, 0, M::kFieldPadH, 0);
    body()->addWidget(field_);
    cancel_ = new KavSettingsButton(T::kCancel.in(language), KavSettingsButton::Kind::plain, this);
    confirm_ = new KavSettingsButton(T::kWipeButton.in(language), KavSettingsButton::Kind::filled, this);
    // textChanged fires on a change, not for the empty text the field starts with, so the button
    // has to start disabled by hand.
    confirm_->setEnabled(false);
    actions()->addWidget(cancel_);
    actions()->addWidget(confirm_);
    setDefaultButton(confirm_);
    connect(field_, &QLineEdit::textChanged, this,
            [this](const QString &typed) { confirm_->setEnabled(kavWipeWordMatches(typed, language_)); });
    connect(cancel_, &QAbstractButton::clicked, this, [this] { emit answered(false); });
    // The text is compared again at the press, so a yes rests on what the field holds now and not
    // on the button's state.
    connect(confirm_, &QAbstractButton::clicked, this, [this] {
        if (kavWipeWordMatches(field_->text(), language_))
            emit answered(true);
    });
    setFocusProxy(field_);
}

KavRoute *openWipeAllConfirmDialog(KavOverlay *overlay, UiLanguage language)
{
    auto *dialog = new KavWipeAllConfirmDialog(language);
    auto *route = new KavRoute(KavRouteKind::Dialog, dialog);
    QObject::connect(dialog, &KavWipeAllConfirmDialog::answered, route,
                     [route](bool confirmed) { route->finish(confirmed); });
    overlay->push(route);
    dialog->field()->setFocus();
    return route;
}

QCoro::Task<bool> showWipeAllConfirmDialog(KavOverlay *overlay, UiLanguage language)
{
    if (!overlay)
        co_return false;
    KavRoute *route = openWipeAllConfirmDialog(overlay, language);
    KavRoute::ResultAwaiter closing = route->result();
    const QVariant result = co_await closing;
    // The type is tested before the value because toBool converts: a QVariant holding the number 1
    // would also give true.
    co_return result.typeId() == QMetaType::Bool &&result.toBool();
}

} // namespace varnel::ui
