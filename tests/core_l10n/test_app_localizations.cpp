// The three localisation classes and their lookup, and the language preference: which values it
// takes, when it notifies, how it is stored, and what "system" resolves to.

#include "support/wait.h"
#include "varnel/core/l10n/app_localizations.h"
#include "varnel/core/l10n/language_controller.h"
#include "varnel/store/json_file.h"
#include "varnel/store/ui_prefs_store.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace varnel;
using varnel::test::await;

namespace {

// A localisation of a fourth language: the texts fall back to English.
class AppLocalizationsDe final : public AppLocalizations {
public:
    // Only the locale name is passed on. No text is overridden, so whatever this class returns
    // comes from the base class.
    AppLocalizationsDe() : AppLocalizations(QStringLiteral("de")) {}
};

// Reads the raw file instead of going through the settings, so a test sees what is really on disk.
// A missing file and content that does not parse both give an empty object, and a comparison
// against an expected entry then fails.
QJsonObject prefsFile(const UiPrefsStore &store)
{
    QFile file(store.filePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Replaces the whole file behind the settings' back. That is how a test plants entries which
// setLanguagePref would not store, such as "EN" or the number 7. The file is closed when the
// function returns, so a load started afterwards finds the complete text.
void writePrefs(const UiPrefsStore &store, const QJsonObject &object)
{
    QFile file(store.filePath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(object).toJson());
}

// Sets the language entry and waits for its save to land.
void setPref(AppSettings &settings, const QString &pref)
{
    settings.setLanguagePref(pref);
    // The store is built only to name the file; settled() takes a path, so a second store object
    // on the same directory is enough. ignoresOtherValues also comes through here with values that
    // are not saved, so the wait has to end when there was no write too.
    await(JsonFile::settled(UiPrefsStore(settings.dataDirectory()).filePath()));
}

} // namespace

// Qt Test runs the private slots in the order of their declaration and feeds each row of a _data
// slot to the slot of the same name. The tests up to lookupRefusesOtherLanguages need neither
// settings nor disk. The later ones build a fresh AppSettings and LanguageController per row, so
// no preference is carried over in memory.
class TestAppLocalizations : public QObject {
    Q_OBJECT

private slots:
    void texts_data();
    void texts();
    void foreignClassSpeaksEnglish();
    void lookup_data();
    void lookup();
    void lookupRefusesOtherLanguages();

    void acceptsTheFourValues_data();
    void acceptsTheFourValues();
    void ignoresOtherValues();
    void repeatDoesNotNotify();
    void persistedAndReloaded();
    void loadFoldsStrayValues_data();
    void loadFoldsStrayValues();
    void systemFollowsPlatformLocale_data();
    void systemFollowsPlatformLocale();
    void explicitPrefWinsOverSystem();

private:
    // Shared by the rows of systemFollowsPlatformLocale alone. They set no preference and so leave
    // nothing here for the next row; a test that saves needs its own directory.
    QTemporaryDir dir_;
};

void TestAppLocalizations::texts_data()
{
    QTest::addColumn<QString>("en");
    QTest::addColumn<QString>("ru");
    QTest::addColumn<QString>("uk");
    // Each row carries the call to make, so one test body can check different methods.
    // std::function deduces its signature from the lambda, and Qt Test stops on a value whose type
    // is not exactly the column's. A lambda here must therefore take a const AppLocalizations &
    // and return a QString.
    QTest::addColumn<std::function<QString(const AppLocalizations &)>>("text");

    QTest::newRow("expired invite") << "This invite has expired or was already used."
                                    << "Инвайт истёк или его уже использовали."
                                    << "Інвайт закінчився або його вже використали."
                                    << std::function([](const AppLocalizations &l) {
                                           return l.inviteErrorText(QStringLiteral("invalid_token"));
                                       });
    // "quota" has no text of its own, so a code that the classes do not know must still give a
    // readable sentence, and a translated one.
    QTest::newRow("unknown invite code is the generic failure")
        << "Could not create the account."
        << "Не получилось создать аккаунт."
        << "Не вдалося створити акаунт."
        << std::function([](const AppLocalizations &l) { return l.inviteErrorText(QStringLiteral("quota")); });
    QTest::newRow("invalid username") << "Username: letters, digits, _ . -"
                                      << "Логин: буквы, цифры, _ . -"
                                      << "Логін: літери, цифри, _ . -" << std::function([](const AppLocalizations &l) {
                                             return l.inviteErrorText(QStringLiteral("invalid_username"));
                                         });
    QTest::newRow("invalid invite link") << "That invite link is not valid."
                                         << "Ссылка недействительна."
                                         << "Посилання недійсне." << std::function([](const AppLocalizations &l) {
                                                return l.inviteLinkInvalid();
                                            });
    // The name goes in unchanged, whatever its script: the Cyrillic name stands in front of the
    // English verb as well.
    QTest::newRow("value after the name")
        << "Мирослава nudged you"
        << "Мирослава толкнул вас"
        << "Мирослава підштовхнув вас"
        << std::function([](const AppLocalizations &l) { return l.nudgedYou(QStringLiteral("Мирослава")); });
    // The Russian and Ukrainian classes answer in English where they have no translation, rather
    // than with an empty text. Translating this text means changing the second and third columns
    // here.
    QTest::newRow("untranslated stays English")
        << "Couldn't reach the server"
        << "Couldn't reach the server"
        << "Couldn't reach the server"
        << std::function([](const AppLocalizations &l) { return l.serverUnreachable(); });
}

void TestAppLocalizations::texts()
{
    QFETCH(QString, en);
    QFETCH(QString, ru);
    QFETCH(QString, uk);
    QFETCH(std::function<QString(const AppLocalizations &)>, text);
    QCOMPARE(text(AppLocalizationsEn()), en);
    QCOMPARE(text(AppLocalizationsRu()), ru);
    QCOMPARE(text(AppLocalizationsUk()), uk);
}

void TestAppLocalizations::foreignClassSpeaksEnglish()
{
    const AppLocalizationsDe german;
    QCOMPARE(german.localeName(), QStringLiteral("de"));
    QCOMPARE(german.inviteLinkInvalid(), QStringLiteral("That invite link is not valid."));
    // Goes through the code lookup as well as the text: both the choice by error code and the
    // sentence it picks have to work in a class that defines neither.
    QCOMPARE(german.inviteErrorText(QStringLiteral("weak_password")),
             QStringLiteral("Password must be at least 8 characters."));
}

void TestAppLocalizations::lookup_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("localeName");
    QTest::addColumn<QString>("invalidLink");
    QTest::newRow("English") << "en"
                             << "en"
                             << "That invite link is not valid.";
    QTest::newRow("English with a country") << "en_GB"
                                            << "en"
                                            << "That invite link is not valid.";
    QTest::newRow("Russian") << "ru_RU"
                             << "ru"
                             << "Ссылка недействительна.";
    QTest::newRow("Ukrainian with a country") << "uk_UA"
                                              << "uk"
                                              << "Посилання недійсне.";
}

void TestAppLocalizations::lookup()
{
    QFETCH(QString, locale);
    QFETCH(QString, localeName);
    QFETCH(QString, invalidLink);
    // The result is owned by the caller and known only by its base type, so the locale name and
    // one translated text together show which class was made.
    const std::unique_ptr<AppLocalizations> found = lookupAppLocalizations(QLocale(locale));
    QCOMPARE(found->localeName(), localeName);
    QCOMPARE(found->inviteLinkInvalid(), invalidLink);
    // The check and the lookup must agree: a locale that can be looked up is also reported as
    // supported, with or without a country.
    QVERIFY(isSupportedAppLocale(QLocale(locale)));
}

void TestAppLocalizations::lookupRefusesOtherLanguages()
{
    const QLocale german(QStringLiteral("de_DE"));
    QVERIFY(!isSupportedAppLocale(german));
    // QFAIL leaves the test function, so it is reached only if the lookup returns instead of
    // throwing. The try block is written out because the message is examined too: it must name the
    // full locale, "de_DE" and not just "de".
    try {
        lookupAppLocalizations(german);
        QFAIL("a German locale was looked up");
    } catch (const AppLocalizationsError &error) {
        QVERIFY(
            QString::fromUtf8(error.what())
                .startsWith(QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"de_DE\".")));
    }
    const QList<QLocale> supported = supportedAppLocales();
    // A failed QCOMPARE returns at once, so the size is settled before the list is indexed below.
    // The order is part of the contract as well, with English first.
    QCOMPARE(supported.size(), 3);
    QCOMPARE(localeLanguageCode(supported[0]), QStringLiteral("en"));
    QCOMPARE(localeLanguageCode(supported[1]), QStringLiteral("ru"));
    QCOMPARE(localeLanguageCode(supported[2]), QStringLiteral("uk"));
}

void TestAppLocalizations::acceptsTheFourValues_data()
{
    // The preference to start from. It has to differ from the second column, because repeating the
    // current value does not notify and the count of one signal would fail.
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("pref");
    QTest::addColumn<QString>("resolved");
    QTest::newRow("en") << "system"
                        << "en"
                        << "en";
    QTest::newRow("ru") << "system"
                        << "ru"
                        << "ru";
    QTest::newRow("uk") << "system"
                        << "uk"
                        << "uk";
    // Starts from "uk" because a new controller is already at "system". The result is "en": the
    // test's platform locale is German, which is not supported, so "system" falls back to English.
    QTest::newRow("back to system") << "uk"
                                    << "system"
                                    << "en";
}

void TestAppLocalizations::acceptsTheFourValues()
{
    QFETCH(QString, first);
    QFETCH(QString, pref);
    QFETCH(QString, resolved);
    QTemporaryDir dir;
    AppSettings settings(dir.path());
    // With a German platform "system" can give only English, so a result of "ru" or "uk" must come
    // from the preference.
    LanguageController controller(settings, [] { return QLocale(QLocale::German); });
    setPref(settings, first);
    // Created after the first preference is in place, so that only the second change is counted.
    QSignalSpy changed(&controller, &LanguageController::changed);
    setPref(settings, pref);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(controller.languagePref(), pref);
    QCOMPARE(controller.resolvedLanguageCode(), resolved);
    QCOMPARE(controller.localizations().localeName(), resolved);
    // "system" is written out as a value like the others; going back to it does not remove the
    // entry.
    QCOMPARE(prefsFile(UiPrefsStore(dir.path())).value(QStringLiteral("languagePref")).toString(), pref);
}

void TestAppLocalizations::ignoresOtherValues()
{
    QTemporaryDir dir;
    const UiPrefsStore store(dir.path());
    AppSettings settings(dir.path());
    LanguageController controller(settings);
    QSignalSpy changed(&controller, &LanguageController::changed);
    // Near misses are ignored, not repaired: "EN" is not lowered, " ru" is not trimmed and "uk_UA"
    // is not cut down to "uk", although lookupAppLocalizations accepts a locale with a country.
    for (const char *stray : {"fr", "EN", "", " ru", "uk_UA"})
        setPref(settings, QString::fromUtf8(stray));
    QCOMPARE(changed.size(), 0);
    QCOMPARE(controller.languagePref(), QStringLiteral("system"));
    // The directory is new, so a file could only come from one of the calls above. Its absence
    // shows that ignoring a value also means not saving.
    QVERIFY2(!QFile::exists(store.filePath()), "an ignored value was saved");
}

void TestAppLocalizations::repeatDoesNotNotify()
{
    QTemporaryDir dir;
    const UiPrefsStore store(dir.path());
    AppSettings settings(dir.path());
    LanguageController controller(settings);
    setPref(settings, QStringLiteral("en"));
    // setPref has waited for the first save, so that save cannot bring the file back. If the file
    // exists at the end, the repeat wrote it.
    QFile::remove(store.filePath());
    QSignalSpy changed(&controller, &LanguageController::changed);
    setPref(settings, QStringLiteral("en"));
    QCOMPARE(changed.size(), 0);
    QVERIFY2(!QFile::exists(store.filePath()), "a repeat was saved again");
}

void TestAppLocalizations::persistedAndReloaded()
{
    QTemporaryDir dir;
    const UiPrefsStore store(dir.path());
    // An entry that has nothing to do with the language. firstSettings does not load the file
    // before saving, so the entry survives only if a save keeps what is already on disk.
    writePrefs(store, {{QStringLiteral("themeDark"), true}});
    {
        // The block ends the first settings and controller before the second pair is made, so "uk"
        // can reach the second pair only through the file.
        AppSettings firstSettings(dir.path());
        LanguageController first(firstSettings);
        setPref(firstSettings, QStringLiteral("uk"));
    }
    QCOMPARE(prefsFile(store), (QJsonObject{{QStringLiteral("themeDark"), true},
                                            {QStringLiteral("languagePref"), QStringLiteral("uk")}}));

    AppSettings secondSettings(dir.path());
    // An English platform, so the Ukrainian result further down can come only from the stored
    // preference.
    LanguageController second(secondSettings, [] { return QLocale(QLocale::English); });
    // The file already says "uk", but constructing the settings does not read it: until load() has
    // finished, the preference is "system".
    QCOMPARE(second.languagePref(), QStringLiteral("system"));
    QSignalSpy changed(&second, &LanguageController::changed);
    await(secondSettings.load());
    QCOMPARE(changed.size(), 1);
    QCOMPARE(second.languagePref(), QStringLiteral("uk"));
    QCOMPARE(second.resolve().language(), QLocale::Ukrainian);
    // A load notifies even when nothing moved: the interface re-reads after every load.
    await(secondSettings.load());
    QCOMPARE(changed.size(), 2);
}

void TestAppLocalizations::loadFoldsStrayValues_data()
{
    // Stored as a JSON value rather than text, so that a row can also hold a number or no value at
    // all.
    QTest::addColumn<QJsonValue>("stored");
    QTest::newRow("upper case") << QJsonValue(QStringLiteral("EN"));
    QTest::newRow("another language") << QJsonValue(QStringLiteral("de"));
    QTest::newRow("not text") << QJsonValue(7);
    // Undefined means that the file gets no languagePref entry; it then holds only themeDark.
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined);
}

void TestAppLocalizations::loadFoldsStrayValues()
{
    QFETCH(QJsonValue, stored);
    QTemporaryDir dir;
    const UiPrefsStore store(dir.path());
    QJsonObject object{{QStringLiteral("themeDark"), false}};
    if (!stored.isUndefined())
        object.insert(QStringLiteral("languagePref"), stored);
    writePrefs(store, object);
    AppSettings settings(dir.path());
    // A Russian platform keeps the outcomes apart: "ru" can come only from "system", while "en"
    // would mean that the earlier preference had stayed.
    LanguageController controller(settings, [] { return QLocale(QLocale::Russian); });
    // Moves the preference away from its default first. Without this step the test would pass even
    // if load() ignored the file, since a new controller is at "system" anyway.
    setPref(settings, QStringLiteral("en"));
    // The save in setPref has just put "en" into the file, so the stray entry has to be written
    // again before the load.
    writePrefs(store, object);
    await(settings.load());
    QCOMPARE(controller.languagePref(), QStringLiteral("system"));
    QCOMPARE(controller.resolvedLanguageCode(), QStringLiteral("ru"));
}

void TestAppLocalizations::systemFollowsPlatformLocale_data()
{
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("resolved");
    QTest::newRow("Ukrainian") << "uk_UA"
                               << "uk";
    QTest::newRow("Ukrainian without a country") << "uk"
                                                 << "uk";
    // The language alone decides; a country other than Russia makes no difference.
    QTest::newRow("Russian in Kazakhstan") << "ru_KZ"
                                           << "ru";
    // A related language is not mapped to Russian or Ukrainian. Whatever is not supported becomes
    // English.
    QTest::newRow("Belarusian") << "be_BY"
                                << "en";
    QTest::newRow("German") << "de_DE"
                            << "en";
    QTest::newRow("English") << "en_US"
                             << "en";
    // The C locale names no human language, so it takes the same fallback to English.
    QTest::newRow("POSIX C") << "C"
                             << "en";
}

void TestAppLocalizations::systemFollowsPlatformLocale()
{
    QFETCH(QString, system);
    QFETCH(QString, resolved);
    AppSettings settings(dir_.path());
    LanguageController controller(settings, [system] { return QLocale(system); });
    // Nothing was set or loaded, so the controller is at its default and the platform function
    // decides.
    QCOMPARE(controller.languagePref(), QStringLiteral("system"));
    QCOMPARE(controller.resolvedLanguageCode(), resolved);
    // The three ways to ask, by code, by locale and by text class, must give the same language.
    QCOMPARE(localeLanguageCode(controller.resolve()), resolved);
    QCOMPARE(controller.localizations().localeName(), resolved);
}

void TestAppLocalizations::explicitPrefWinsOverSystem()
{
    QTemporaryDir dir;
    // The controller's function captures this by reference, so assigning to it later plays a
    // change of the platform's locale. It is declared before the controller and therefore outlives
    // it.
    QLocale platform(QLocale::Ukrainian);
    AppSettings settings(dir.path());
    LanguageController controller(settings, [&platform] { return platform; });
    QCOMPARE(controller.localizations().localeName(), QStringLiteral("uk"));
    setPref(settings, QStringLiteral("ru"));
    // The platform is Ukrainian at this point, so Russian can come only from the preference.
    QCOMPARE(controller.resolve().language(), QLocale::Russian);
    setPref(settings, QStringLiteral("system"));
    // The platform's locale moves while the preference is "system": the next read follows it.
    platform = QLocale(QLocale::Russian);
    QCOMPARE(controller.localizations().localeName(), QStringLiteral("ru"));
}

// Runs the tests under a QCoreApplication, which gives the awaited saves and loads an event loop
// without needing a display. The moc include below is required because the Q_OBJECT class is
// defined in this .cpp.
QTEST_GUILESS_MAIN(TestAppLocalizations)
#include "test_app_localizations.moc"
