// The profile's settings loaded from whatever the preferences file ("ui_prefs.json") holds, as the
// program does at start. Nothing throws and the load never waits. Every entry comes out as one of
// its accepted values; loaded() fires once, and an entry signals only when its value moved; the
// file is left as it was. Each entry then set to another value is saved, and a second load from
// the file reads back exactly what was set, while the members the settings do not own survive.

#include "fuzz_check.h"

#include "support/wait.h"
#include "varnel/store/app_settings.h"
#include "varnel/store/json_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

using varnel::AppSettings;

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes the bytes so that the next read sees them: the reader keeps what it read last by the
// file's identity, which a rewrite within one clock tick may not change.
void place(const QString &path, const QByteArray &bytes)
{
    QFile::remove(path);
    varnel::JsonFile::read(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        fuzz::fail("cannot write the scratch file", path);
}

struct Loaded {
    int loaded = 0;
    int moved = 0;
};

// Loads the settings, which must not wait for anything (the file is read on this thread).
Loaded load(AppSettings &settings, const QString &detail)
{
    Loaded out;
    QObject::connect(&settings, &AppSettings::loaded, [&out] { ++out.loaded; });
    const auto moved = [&out] { ++out.moved; };
    QObject::connect(&settings, &AppSettings::languagePrefChanged, moved);
    QObject::connect(&settings, &AppSettings::notificationStyleChanged, moved);
    QObject::connect(&settings, &AppSettings::themeDarkChanged, moved);
    QObject::connect(&settings, &AppSettings::showDemoChromeChanged, moved);
    QObject::connect(&settings, &AppSettings::callsWhoChanged, moved);
    QObject::connect(&settings, &AppSettings::callPrefsChanged, moved);
    QCoro::Task<> loading = settings.load();
    FUZZ_CHECK(loading.isReady(), detail + QStringLiteral("\nthe load waits"));
    QObject::disconnect(&settings, nullptr, nullptr, nullptr);
    return out;
}

int differences(const AppSettings &settings)
{
    const varnel::calls::CallPrefsData defaults;
    return int(settings.languagePref() != AppSettings::kSystemLanguage) +
           int(settings.notificationStyle() != AppSettings::kCustomNotifications) + int(settings.themeDark()) +
           int(settings.showDemoChrome()) + int(settings.callsWho() != AppSettings::kEveryone) +
           int(!(settings.callPrefs() == defaults));
}

QString other(const QString &value, const QStringList &accepted)
{
    return accepted.at((accepted.indexOf(value) + 1) % accepted.size());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::silenceLog();
    fuzz::startApplication<QCoreApplication>();
    fuzz::scratchFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz::bytesOf(data, size);
    const QString detail = QString::fromUtf8(input);
    const QString directory = fuzz::scratchFolder();
    const QString path = QDir(directory).filePath(QStringLiteral("ui_prefs.json"));
    place(path, input);

    const QStringList languages{"system", "en", "ru", "uk"};
    const QStringList styles{"custom", "native"};
    const QStringList whos{"everyone", "contacts", "nobody"};
    AppSettings settings(directory);
    const Loaded first = load(settings, detail);
    FUZZ_CHECK(first.loaded == 1, detail);
    FUZZ_CHECK(first.moved == differences(settings), detail);
    FUZZ_CHECK(languages.contains(settings.languagePref()), detail);
    FUZZ_CHECK(styles.contains(settings.notificationStyle()), detail);
    FUZZ_CHECK(whos.contains(settings.callsWho()), detail);
    FUZZ_CHECK(contentOf(path) == input, detail + QStringLiteral("\nthe load changed the file"));

    // Another value for every entry, saved and read back by a second load; a file that cannot be
    // read is never overwritten, and a second load then reads what the first did.
    const varnel::JsonFile::Content read = varnel::JsonFile::read(path);
    const bool unreadable = read.state == varnel::JsonFile::State::Unreadable;
    const QString loadedLanguage = settings.languagePref();
    const QString loadedStyle = settings.notificationStyle();
    const QString loadedWho = settings.callsWho();
    const varnel::calls::CallPrefsData loadedPrefs = settings.callPrefs();
    const QString language = other(settings.languagePref(), languages);
    const QString style = other(settings.notificationStyle(), styles);
    const QString who = other(settings.callsWho(), whos);
    const bool dark = !settings.themeDark();
    const bool demo = !settings.showDemoChrome();
    const varnel::calls::CallPrefsData prefs = settings.callPrefs().withLowData(!settings.callPrefs().lowData);
    settings.setLanguagePref(language);
    settings.setNotificationStyle(style);
    settings.setThemeDark(dark);
    settings.setShowDemoChrome(demo);
    settings.setCallsWho(who);
    settings.setCallPrefs(prefs);
    QCoro::Task<> settling = varnel::JsonFile::settled(path);
    varnel::test::await(settling);

    AppSettings again(directory);
    load(again, detail);
    if (unreadable) {
        FUZZ_CHECK(contentOf(path) == input, detail + QStringLiteral("\nan unreadable file was overwritten"));
        FUZZ_CHECK(again.languagePref() == loadedLanguage && again.notificationStyle() == loadedStyle &&
                       again.callsWho() == loadedWho && again.themeDark() == !dark && again.showDemoChrome() == !demo &&
                       again.callPrefs() == loadedPrefs,
                   detail + QStringLiteral("\na second load read other values"));
        return 0;
    }
    FUZZ_CHECK(again.languagePref() == language && again.notificationStyle() == style && again.callsWho() == who &&
                   again.themeDark() == dark && again.showDemoChrome() == demo && again.callPrefs() == prefs,
               detail + QStringLiteral("\nread back other values than were set"));

    // Members that are not the settings' own (the window's geometry, the tree) are kept.
    if (read.state == varnel::JsonFile::State::Object) {
        const varnel::JsonFile::Content saved = varnel::JsonFile::read(path);
        for (auto it = read.object.begin(); it != read.object.end(); ++it) {
            if (!QStringList{"languagePref", "notificationStyle", "themeDark", "showDemoChrome", "callsWho",
                             "callPrefs"}
                     .contains(it.key()))
                FUZZ_CHECK(saved.object.value(it.key()) == it.value(), detail + QStringLiteral("\nlost ") + it.key());
        }
    }
    return 0;
}
