/*
 * Supplies the core's interface texts in the language of the active localisation object and
 * creates that object from a locale. Each translated text goes through pick(), which asks the
 * virtual variant(), so a subclass changes language without overriding any text method. On the
 * locale side, support checks and creation both reduce a locale to its language code first, so
 * territory plays no part.
 */
#include "varnel/core/l10n/app_localizations.h"

namespace varnel {

QString AppLocalizations::pick(const char *en, const char *ru, const char *uk) const
{
    switch (variant()) {
    case Variant::Russian:
        return QString::fromUtf8(ru);
    case Variant::Ukrainian:
        return QString::fromUtf8(uk);
    case Variant::English:
        break;
    }
    // English leaves the switch instead of returning inside it, so this line also serves as the
    // fallback.
    return QString::fromUtf8(en);
}

QString AppLocalizations::inviteErrorText(const QString &code) const
{
    // Codes are matched exactly, including case: "Invalid_Token" would get the generic text.
    if (code == QLatin1String("invalid_token"))
        return pick(core_text::kInviteExpired);
    if (code == QLatin1String("username_taken"))
        return pick(core_text::kUsernameTaken);
    if (code == QLatin1String("weak_password"))
        return pick(core_text::kWeakPassword);
    if (code == QLatin1String("invalid_username"))
        return pick(core_text::kInvalidUsername);
    return couldNotCreateAccount();
}

QString AppLocalizations::couldNotCreateAccount() const
{
    return pick(core_text::kCouldNotCreateAccount);
}

QString AppLocalizations::couldNotOpenAccount(const QString &reason) const
{
    return pick(core_text::kCouldNotOpenAccount).arg(reason);
}

QString AppLocalizations::inviteLinkInvalid() const
{
    return pick(core_text::kInviteLinkInvalid);
}

QString AppLocalizations::incorrectCredentials() const
{
    return QStringLiteral("Incorrect username or password.");
}

QString AppLocalizations::serverUnreachable() const
{
    return QStringLiteral("Couldn't reach the server");
}

QString AppLocalizations::nudgedYou(const QString &senderLabel) const
{
    return pick(core_text::kNudgedYou).arg(senderLabel);
}

QString localeLanguageCode(const QLocale &locale)
{
    // QLocale already reads the withdrawn codes as their replacements ("iw" is Hebrew).
    if (locale.language() == QLocale::C)
        return QStringLiteral("en");
    // Only the language is kept, so en_US and en_GB both give "en".
    return QLocale::languageToCode(locale.language()).toLower();
}

QList<QLocale> supportedAppLocales()
{
    return {QLocale(QLocale::English), QLocale(QLocale::Russian), QLocale(QLocale::Ukrainian)};
}

bool isSupportedAppLocale(const QLocale &locale)
{
    // The C locale passes too, since its code reads as "en".
    const QString code = localeLanguageCode(locale);
    return code == QLatin1String("en") || code == QLatin1String("ru") || code == QLatin1String("uk");
}

std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QLocale &locale)
{
    // These branches must cover the same codes as isSupportedAppLocale; a code accepted there but
    // absent here would reach the throw in a caller that had checked first.
    const QString code = localeLanguageCode(locale);
    if (code == QLatin1String("en"))
        return std::make_unique<AppLocalizationsEn>();
    if (code == QLatin1String("ru"))
        return std::make_unique<AppLocalizationsRu>();
    if (code == QLatin1String("uk"))
        return std::make_unique<AppLocalizationsUk>();
    // The message carries the full locale name, such as "fr_FR", although only its language
    // decided the outcome.
    throw AppLocalizationsError(
        QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"%1\". The set of "
                       "supported locales is fixed when the localisation classes are generated, so this "
                       "is a fault of that step: add the language there.")
            .arg(locale.name())
            .toStdString());
}

} // namespace varnel
