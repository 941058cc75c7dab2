#pragma once
// The user's language preference and the locale it stands for. The preference is "system",
// "en", "ru" or "uk", kept as "languagePref" in the application preferences (UiPrefsStore);
// "system" follows the platform's locale: Ukrainian and Russian as themselves, anything else
// English.
//
// changed() fires when the preference moves and after every load, whether or not the loaded
// value differs: the interface then re-reads resolve() and switches language at once, without a
// restart. The core stops at a QLocale; the interface maps it to its own language enum.
//
// Failure: a missing or unreadable preference loads as "system"; a failed save is silent and the
// new language stays in force until the process ends (both inside UiPrefsStore).
//
// Threads: main thread only. The controller may be destroyed while a save is on its way; the
// save still lands.

#include "varnel/core/app_localizations.h"
#include "varnel/store/ui_prefs_store.h"

#include <QCoro/QCoroTask>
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
    explicit LanguageController(UiPrefsStore prefs, std::function<QLocale()> systemLocale = &QLocale::system,
                                QObject *parent = nullptr);
    ~LanguageController() override;

    const QString &languagePref() const { return languagePref_; }

    // Reads the stored preference and notifies.
    QCoro::Task<> load();
    // Takes "system", "en", "ru" or "uk"; ignores anything else and a repeat of the current
    // value. A new value notifies first and is saved after.
    QCoro::Task<> setPref(QString pref);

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
    void applyPref(const QString &pref);

    UiPrefsStore prefs_;
    std::function<QLocale()> systemLocale_;
    QString languagePref_ = kSystem;
    mutable std::unique_ptr<AppLocalizations> localizations_;
};

} // namespace varnel
