/*
 * Reads and writes single members of one JSON object on disk, with a typed load and save for each
 * preference. A load reads the file afresh through member() and then checks the type or wording of
 * what it finds, so a hand-edited or outdated value turns into a default or none. Saves go through
 * saveMember(), which reads the object, changes one member and writes the whole object back. Saves
 * do not check what they are given; the filtering happens on the next load. Only clearing the
 * window geometry bypasses saveMember(), because it removes a member instead of setting one.
 */
#include "varnel/store/ui_prefs_store.h"

#include "varnel/store/json_file.h"

#include <QJsonObject>
#include <QJsonValue>

namespace varnel {

namespace {

// These names are the file's format. After a rename here the stored value reads as missing, while
// the old member stays in the file, since saves carry unknown members along.
const QString kThemeDark = QStringLiteral("themeDark");
const QString kNotificationStyle = QStringLiteral("notificationStyle");
const QString kLanguagePref = QStringLiteral("languagePref");
const QString kShowDemoChrome = QStringLiteral("showDemoChrome");
const QString kCallsWho = QStringLiteral("callsWho");
const QString kCallPrefs = QStringLiteral("callPrefs");
const QString kTreeCollapse = QStringLiteral("treeCollapse");
const QString kWindowGeometry = QStringLiteral("windowGeometry");

// The member of the file's object, or undefined when the file is missing or not an object.
QJsonValue member(const QString &path, const QString &key)
{
    const JsonFile::Content content = JsonFile::read(path);
    // Undefined fails isBool() and isObject() and gives an empty string from toString(), so the
    // loads need no separate branch for a missing file.
    if (content.state != JsonFile::State::Object)
        return QJsonValue(QJsonValue::Undefined);
    return content.object.value(key);
}

// Sets one member and rewrites the file. A file that holds no JSON at all (for example an
// empty one) is left alone; valid JSON that is not an object is replaced.
QCoro::Task<> saveMember(QString path, QString key, QJsonValue value)
{
    // Read again at each save so that the other members survive: saving languagePref "uk" over
    // {"themeDark": true} leaves both in the file.
    const JsonFile::Content content = JsonFile::read(path);
    if (content.state == JsonFile::State::Unreadable)
        co_return;
    QJsonObject object = content.state == JsonFile::State::Object ? content.object : QJsonObject();
    object.insert(key, value);
    // The bool result is dropped when the task is awaited, so a failed write looks like a finished
    // one to the caller.
    QCoro::Task<bool> writing = JsonFile::write(path, object);
    co_await std::move(writing);
}

// The comparison is exact, including case: "contacts" passes, "Contacts" and the empty string of a
// missing member give none.
std::optional<QString> acceptedCallsWho(const QString &value)
{
    for (const char *accepted : {"everyone", "contacts", "nobody"}) {
        if (value == QLatin1String(accepted))
            return value;
    }
    return std::nullopt;
}

// Takes real JSON booleans only; a stored 1 or "true" gives the fallback.
bool storedFlag(const QJsonObject &stored, const char *key, bool fallback)
{
    const QJsonValue v = stored.value(QLatin1String(key));
    return v.isBool() ? v.toBool() : fallback;
}

// An object without known flags still gives a result, made of defaults; none is returned only when
// the value is not an object.
std::optional<calls::CallPrefsData> callPrefsOf(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject stored = value.toObject();
    calls::CallPrefsData prefs;
    // The field's initial value doubles as the fallback, so the defaults live in CallPrefsData
    // alone. With {"lowData": true} only lowData is taken from the file.
    prefs.allowP2p = storedFlag(stored, "allowP2p", prefs.allowP2p);
    prefs.lowData = storedFlag(stored, "lowData", prefs.lowData);
    prefs.native = storedFlag(stored, "native", prefs.native);
    return prefs;
}

} // namespace

// Only builds the path and does not touch the disk. The slash is added here, so the directory
// comes without one.
UiPrefsStore::UiPrefsStore(QString dataDirectory) : path_(dataDirectory + QStringLiteral("/ui_prefs.json")) {}

// This list also decides which keys loadTreeCollapse() looks up and in which order it returns
// them; a group missing here is never restored from the file.
TreeCollapse UiPrefsStore::defaultTreeCollapse()
{
    return {{QStringLiteral("unread"), false},          {QStringLiteral("friends"), false},
            {QStringLiteral("groups"), true},           {QStringLiteral("contact-team"), false},
            {QStringLiteral("contact-friends"), false}, {QStringLiteral("contact-beta"), true}};
}

// None means that no boolean is stored, which the caller can tell apart from a stored false.
QCoro::Task<std::optional<bool>> UiPrefsStore::loadThemeDark() const
{
    const QJsonValue v = member(path_, kThemeDark);
    co_return v.isBool() ? std::optional<bool>(v.toBool()) : std::nullopt;
}

QCoro::Task<> UiPrefsStore::saveThemeDark(bool value) const
{
    QCoro::Task<> saving = saveMember(path_, kThemeDark, value);
    co_await std::move(saving);
}

QCoro::Task<std::optional<QString>> UiPrefsStore::loadNotificationStyle() const
{
    const QString v = member(path_, kNotificationStyle).toString();
    if (v == QLatin1String("native") || v == QLatin1String("custom"))
        co_return v;
    co_return std::nullopt;
}

// A style other than "native" or "custom" is written all the same, but loads as none.
QCoro::Task<> UiPrefsStore::saveNotificationStyle(QString style) const
{
    QCoro::Task<> saving = saveMember(path_, kNotificationStyle, style);
    co_await std::move(saving);
}

QCoro::Task<QString> UiPrefsStore::loadLanguagePref() const
{
    const QString v = member(path_, kLanguagePref).toString();
    for (const char *accepted : {"en", "ru", "uk", "system"}) {
        if (v == QLatin1String(accepted))
            co_return v;
    }
    // Reached for a missing, non-string or unlisted value, so the caller gets one of the four
    // accepted words in every case.
    co_return QStringLiteral("system");
}

QCoro::Task<> UiPrefsStore::saveLanguagePref(QString pref) const
{
    QCoro::Task<> saving = saveMember(path_, kLanguagePref, pref);
    co_await std::move(saving);
}

QCoro::Task<bool> UiPrefsStore::loadShowDemoChrome() const
{
    const QJsonValue v = member(path_, kShowDemoChrome);
    // Unlike loadThemeDark(), a missing value and a stored false are the same here: both give
    // false.
    co_return v.isBool() && v.toBool();
}

QCoro::Task<> UiPrefsStore::saveShowDemoChrome(bool value) const
{
    QCoro::Task<> saving = saveMember(path_, kShowDemoChrome, value);
    co_await std::move(saving);
}

QCoro::Task<std::optional<QString>> UiPrefsStore::loadCallsWho() const
{
    co_return acceptedCallsWho(member(path_, kCallsWho).toString());
}

QCoro::Task<> UiPrefsStore::saveCallsWho(QString who) const
{
    QCoro::Task<> saving = saveMember(path_, kCallsWho, who);
    co_await std::move(saving);
}

QCoro::Task<std::optional<calls::CallPrefsData>> UiPrefsStore::loadCallPrefs() const
{
    co_return callPrefsOf(member(path_, kCallPrefs));
}

QCoro::Task<> UiPrefsStore::saveCallPrefs(calls::CallPrefsData prefs) const
{
    // The whole object replaces the stored one, so members other than these three do not survive
    // inside callPrefs.
    QJsonObject object;
    object.insert(QLatin1String("allowP2p"), prefs.allowP2p);
    object.insert(QLatin1String("lowData"), prefs.lowData);
    object.insert(QLatin1String("native"), prefs.native);
    QCoro::Task<> saving = saveMember(path_, kCallPrefs, object);
    co_await std::move(saving);
}

QCoro::Task<TreeCollapse> UiPrefsStore::loadTreeCollapse() const
{
    TreeCollapse groups = defaultTreeCollapse();
    const QJsonValue v = member(path_, kTreeCollapse);
    if (!v.isObject())
        co_return groups;
    const QJsonObject stored = v.toObject();
    // Walks the defaults, not the file. Stored {"friends": true, "other": true} collapses
    // "friends", ignores "other" and leaves the remaining groups at their defaults.
    for (auto &[key, collapsed] : groups) {
        const QJsonValue s = stored.value(key);
        if (s.isBool())
            collapsed = s.toBool();
    }
    co_return groups;
}

QCoro::Task<> UiPrefsStore::saveTreeCollapse(TreeCollapse groups) const
{
    // Holds just the groups passed in; one left out loses its stored state and loads with its
    // default next time.
    QJsonObject object;
    for (const auto &[key, collapsed] : groups)
        object.insert(key, collapsed);
    QCoro::Task<> saving = saveMember(path_, kTreeCollapse, object);
    co_await std::move(saving);
}

QCoro::Task<std::optional<WindowGeometryData>> UiPrefsStore::loadWindowGeometry() const
{
    const QJsonValue v = member(path_, kWindowGeometry);
    if (!v.isObject())
        co_return std::nullopt;
    const QJsonObject o = v.toObject();
    // Position and size count only together: a single missing or non-numeric member discards the
    // geometry, so no window gets a stored x with a default width.
    for (const char *key : {"x", "y", "w", "h"}) {
        if (!o.value(QLatin1String(key)).isDouble())
            co_return std::nullopt;
    }
    WindowGeometryData data;
    data.x = o.value(QLatin1String("x")).toDouble();
    data.y = o.value(QLatin1String("y")).toDouble();
    data.w = o.value(QLatin1String("w")).toDouble();
    data.h = o.value(QLatin1String("h")).toDouble();
    // Optional, unlike the four numbers: when it is missing or not a boolean, the geometry is
    // still used, as not maximized.
    data.maximized = o.value(QLatin1String("maximized")).isBool() && o.value(QLatin1String("maximized")).toBool();
    // Written as a negated "greater than" so that NaN would be refused along with zero and
    // negative sizes. Negative x and y pass.
    if (!(data.w > 0) || !(data.h > 0))
        co_return std::nullopt;
    co_return data;
}

QCoro::Task<> UiPrefsStore::saveWindowGeometry(WindowGeometryData data) const
{
    QJsonObject object;
    object.insert(QLatin1String("x"), data.x);
    object.insert(QLatin1String("y"), data.y);
    object.insert(QLatin1String("w"), data.w);
    object.insert(QLatin1String("h"), data.h);
    object.insert(QLatin1String("maximized"), data.maximized);
    QCoro::Task<> saving = saveMember(path_, kWindowGeometry, object);
    co_await std::move(saving);
}

QCoro::Task<> UiPrefsStore::clearWindowGeometry() const
{
    const QString path = path_;
    const JsonFile::Content content = JsonFile::read(path);
    // Without the member there is nothing to remove, so the file is not rewritten; a clear
    // therefore neither creates a file nor replaces one that holds something else.
    if (content.state != JsonFile::State::Object || !content.object.contains(kWindowGeometry))
        co_return;
    QJsonObject object = content.object;
    object.remove(kWindowGeometry);
    QCoro::Task<bool> writing = JsonFile::write(path, object);
    co_await std::move(writing);
}

} // namespace varnel
