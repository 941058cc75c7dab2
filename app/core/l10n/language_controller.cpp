/*
 * Turns the language preference held by the settings into a language code, a QLocale and a cached
 * set of texts. The preference is read afresh on every call, so the signals wired in the
 * constructor only tell listeners to ask again. resolve() and localizations() both go through
 * resolvedLanguageCode(), which keeps them on the same language.
 */
#include "varnel/core/l10n/language_controller.h"

#include <utility>

namespace varnel {

namespace {

const QString kEn = QStringLiteral("en");
const QString kRu = QStringLiteral("ru");
const QString kUk = QStringLiteral("uk");

} // namespace

LanguageController::LanguageController(AppSettings &settings, std::function<QLocale()> systemLocale, QObject *parent)
    : QObject(parent), settings_(settings), systemLocale_(std::move(systemLocale))
{
    // A load notifies once, after every entry is in force.
    connect(&settings_, &AppSettings::languagePrefChanged, this, [this] {
        if (!settings_.loading())
            emit changed();
    });
    connect(&settings_, &AppSettings::loaded, this, &LanguageController::changed);
}

LanguageController::~LanguageController() = default;

bool LanguageController::isAcceptedPref(const QString &pref)
{
    return AppSettings::isLanguagePref(pref);
}

const AppLocalizations &LanguageController::localizations() const
{
    // "system" may resolve differently once the platform's locale moves.
    if (!localizations_ || localizations_->localeName() != resolvedLanguageCode())
        localizations_ = lookupAppLocalizations(resolve());
    // The reference points into the cached object, which a later call replaces once the resolved
    // code differs.
    return *localizations_;
}

QString LanguageController::resolvedLanguageCode() const
{
    const QString &pref = settings_.languagePref();
    if (pref == kEn || pref == kRu || pref == kUk)
        return pref;
    // Reached for "system" and for any value outside the three codes; an empty callback counts as
    // English.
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
