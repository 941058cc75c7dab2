#pragma once
// The interface's languages: English, Russian and Ukrainian, one class each. A text is not a
// key in a table: each place that shows one asks the active localisation, whose class picks the
// variant (AppLocalizationsUk Ukrainian, AppLocalizationsRu Russian, any other class English),
// so English is the fallback for everything. Texts with a value in them are whole methods, so
// each language puts the value where its grammar wants it.
//
// The interface's inline texts (app/ui) keep their own three-way table, chosen by the language
// that LanguageController resolves; the texts of the core live here.

#include "varnel/core/l10n/core_texts.h"

#include <QList>
#include <QLocale>
#include <QString>

#include <memory>
#include <stdexcept>

namespace varnel {

class AppLocalizationsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class AppLocalizations {
public:
    enum class Variant { English, Russian, Ukrainian };

    virtual ~AppLocalizations() = default;

    // The canonical language name: "en", "ru" or "uk" for the three classes.
    const QString &localeName() const { return localeName_; }
    // The variant this class speaks; a class other than the three speaks English.
    virtual Variant variant() const { return Variant::English; }

    // One of three variants by this object's class.
    QString pick(const char *en, const char *ru, const char *uk) const;
    QString pick(const core_text::CoreText &text) const { return pick(text.en, text.ru, text.uk); }

    // The registration error of an invite code ("invalid_token", "username_taken",
    // "weak_password", "invalid_username"); any other code, or none, is the generic failure.
    QString inviteErrorText(const QString &code) const;
    QString couldNotCreateAccount() const;
    // The account's objects could not be made (for a reason other than its store), with the
    // system's words for why.
    QString couldNotOpenAccount(const QString &reason) const;
    QString inviteLinkInvalid() const;
    // These two have no translation: English in every language.
    QString incorrectCredentials() const;
    QString serverUnreachable() const;
    // A nudge from a person, after the sender's label.
    QString nudgedYou(const QString &senderLabel) const;

protected:
    explicit AppLocalizations(QString localeName) : localeName_(std::move(localeName)) {}

private:
    QString localeName_;
};

class AppLocalizationsEn final : public AppLocalizations {
public:
    AppLocalizationsEn() : AppLocalizations(QStringLiteral("en")) {}
};

class AppLocalizationsRu final : public AppLocalizations {
public:
    AppLocalizationsRu() : AppLocalizations(QStringLiteral("ru")) {}
    Variant variant() const override { return Variant::Russian; }
};

class AppLocalizationsUk final : public AppLocalizations {
public:
    AppLocalizationsUk() : AppLocalizations(QStringLiteral("uk")) {}
    Variant variant() const override { return Variant::Ukrainian; }
};

// A locale's language code, lower-case, with the deprecated codes already replaced ("iw" reads
// as "he"); "C" reads as "en".
QString localeLanguageCode(const QLocale &locale);

// The supported locales, in the application's order: en, ru, uk.
QList<QLocale> supportedAppLocales();
// The locale's language is one of the three.
bool isSupportedAppLocale(const QLocale &locale);

// A new localisation for the locale's language; throws AppLocalizationsError for any other
// language (isSupportedAppLocale keeps callers from asking).
std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QLocale &locale);

} // namespace varnel
