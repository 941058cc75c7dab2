#pragma once
// The locale the user's language preference stands for. The preference is the settings' entry
// (AppSettings::languagePref: "system", "en", "ru" or "uk"); "system" follows the platform's
// locale: Ukrainian and Russian as themselves, anything else English.
//
// changed() fires when the entry moves and after every load of the settings, whether or not the
// loaded value differs: the interface then re-reads resolve() and switches language at once,
// without a restart. The core stops at a QLocale; the interface maps it to its own language enum.
//
// Threads: main thread only. The settings outlive the controller.

#include "varnel/core/l10n/app_localizations.h"
#include "varnel/store/app_settings.h"

#include <QLocale>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace varnel {

class LanguageController : public QObject {
    Q_OBJECT
public:
    static inline const QString kSystem = QStringLiteral("system");

    // `systemLocale` answers the platform's current locale each time it is asked (tests fix it).
    explicit LanguageController(AppSettings &settings, std::function<QLocale()> systemLocale = &QLocale::system,
                                QObject *parent = nullptr);
    ~LanguageController() override;

    const QString &languagePref() const { return settings_.languagePref(); }

    // The locale the interface speaks now: en, ru or uk.
    QLocale resolve() const;
    // resolve()'s language code: "en", "ru" or "uk".
    QString resolvedLanguageCode() const;
    // The localisation of resolve(). Valid until the next change: readers fetch it again on
    // changed().
    const AppLocalizations &localizations() const;

    static bool isAcceptedPref(const QString &pref);

signals:
    void changed();

private:
    AppSettings &settings_;
    std::function<QLocale()> systemLocale_;
    mutable std::unique_ptr<AppLocalizations> localizations_;
};

} // namespace varnel
