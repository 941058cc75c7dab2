/*
 * Keeps the language preference in memory, loads and saves it through the preferences store, and
 * derives the locale and the texts from it. load() and setPref() store the value before they emit
 * changed(), so a listener that asks back during the signal already gets the new language. The
 * texts are built on demand and rebuilt when the resolved code no longer matches theirs.
 */
#include "varnel/core/language_controller.h"

#include "sorvo/async/guard.h"

#include <utility>

namespace varnel {

namespace {

const QString kEn = QStringLiteral("en");
const QString kRu = QStringLiteral("ru");
const QString kUk = QStringLiteral("uk");

} // namespace

LanguageController::LanguageController(UiPrefsStore prefs, std::function<QLocale()> systemLocale, QObject *parent)
    : QObject(parent), prefs_(std::move(prefs)), systemLocale_(std::move(systemLocale))
{
}

LanguageController::~LanguageController() = default;

bool LanguageController::isAcceptedPref(const QString &pref)
{
    return pref == kSystem || pref == kEn || pref == kRu || pref == kUk;
}

QCoro::Task<> LanguageController::load()
{
    // The controller may be destroyed while the read is suspended, so the guard is tested before
    // any member is touched again.
    const sorvo::OwnerGuard guard(this);
    QCoro::Task<QString> reading = prefs_.loadLanguagePref();
    const QString pref = co_await std::move(reading);
    if (!guard)
        co_return;
    // The store already folds anything but the four values into "system".
    applyPref(isAcceptedPref(pref) ? pref : kSystem);
    emit changed();
}

QCoro::Task<> LanguageController::setPref(QString pref)
{
    if (!isAcceptedPref(pref) || pref == languagePref_)
        co_return;
    applyPref(pref);
    emit changed();
    // The store keeps its own copy of the path: the save lands even if this controller goes.
    QCoro::Task<> saving = prefs_.saveLanguagePref(pref);
    // The controller may be gone after this await, so nothing that follows it may use a member.
    co_await std::move(saving);
}

void LanguageController::applyPref(const QString &pref)
{
    languagePref_ = pref;
}

const AppLocalizations &LanguageController::localizations() const
{
    // "system" may resolve differently once the platform's locale moves.
    if (!localizations_ || localizations_->localeName() != resolvedLanguageCode())
        localizations_ = lookupAppLocalizations(resolve());
    return *localizations_;
}

QString LanguageController::resolvedLanguageCode() const
{
    // "system" equals none of the three codes and falls through to the platform's locale.
    if (languagePref_ == kEn || languagePref_ == kRu || languagePref_ == kUk)
        return languagePref_;
    const QString system = systemLocale_ ? localeLanguageCode(systemLocale_()) : kEn;
    if (system.startsWith(kUk))
        return kUk;
    if (system.startsWith(kRu))
        return kRu;
    return kEn;
}

QLocale LanguageController::resolve() const
{
    const QString code = resolvedLanguageCode();
    if (code == kUk)
        return QLocale(QLocale::Ukrainian);
    if (code == kRu)
        return QLocale(QLocale::Russian);
    return QLocale(QLocale::English);
}

} // namespace varnel
