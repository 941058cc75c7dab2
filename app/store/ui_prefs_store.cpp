#include "varnel/store/ui_prefs_store.h"

#include "varnel/store/json_file.h"

#include <QJsonObject>
#include <QJsonValue>

namespace varnel {

namespace {

const QString kThemeDark = QStringLiteral("themeDark");
const QString kNotificationStyle = QStringLiteral("notificationStyle");
const QString kLanguagePref = QStringLiteral("languagePref");
const QString kShowDemoChrome = QStringLiteral("showDemoChrome");
const QString kTreeCollapse = QStringLiteral("treeCollapse");
const QString kWindowGeometry = QStringLiteral("windowGeometry");

// The member of the file's object, or undefined when the file is missing or not an object.
QJsonValue member(const QString &path, const QString &key)
{
    const JsonFile::Content content = JsonFile::read(path);
    if (content.state != JsonFile::State::Object)
        return QJsonValue(QJsonValue::Undefined);
    return content.object.value(key);
}

// Sets one member and rewrites the file. A file that holds no JSON at all (for example an
// empty one) is left alone; valid JSON that is not an object is replaced.
QCoro::Task<> saveMember(QString path, QString key, QJsonValue value)
{
    const JsonFile::Content content = JsonFile::read(path);
    if (content.state == JsonFile::State::Unreadable)
        co_return;
    QJsonObject object = content.state == JsonFile::State::Object ? content.object : QJsonObject();
    object.insert(key, value);
    co_await JsonFile::write(path, object);
}

} // namespace

UiPrefsStore::UiPrefsStore(QString dataDirectory) : path_(dataDirectory + QStringLiteral("/ui_prefs.json")) {}

TreeCollapse UiPrefsStore::defaultTreeCollapse()
{
    return {{QStringLiteral("unread"), false},          {QStringLiteral("friends"), false},
            {QStringLiteral("groups"), true},           {QStringLiteral("contact-team"), false},
            {QStringLiteral("contact-friends"), false}, {QStringLiteral("contact-beta"), true}};
}

QCoro::Task<std::optional<bool>> UiPrefsStore::loadThemeDark() const
{
    const QJsonValue v = member(path_, kThemeDark);
    co_return v.isBool() ? std::optional<bool>(v.toBool()) : std::nullopt;
}

QCoro::Task<> UiPrefsStore::saveThemeDark(bool value) const
{
    co_await saveMember(path_, kThemeDark, value);
}

QCoro::Task<std::optional<QString>> UiPrefsStore::loadNotificationStyle() const
{
    const QString v = member(path_, kNotificationStyle).toString();
    if (v == QLatin1String("native") || v == QLatin1String("custom"))
        co_return v;
    co_return std::nullopt;
}

QCoro::Task<> UiPrefsStore::saveNotificationStyle(QString style) const
{
    co_await saveMember(path_, kNotificationStyle, style);
}

QCoro::Task<QString> UiPrefsStore::loadLanguagePref() const
{
    const QString v = member(path_, kLanguagePref).toString();
    for (const char *accepted : {"en", "ru", "uk", "system"}) {
        if (v == QLatin1String(accepted))
            co_return v;
    }
    co_return QStringLiteral("system");
}

QCoro::Task<> UiPrefsStore::saveLanguagePref(QString pref) const
{
    co_await saveMember(path_, kLanguagePref, pref);
}

QCoro::Task<bool> UiPrefsStore::loadShowDemoChrome() const
{
    const QJsonValue v = member(path_, kShowDemoChrome);
    co_return v.isBool() && v.toBool();
}

QCoro::Task<> UiPrefsStore::saveShowDemoChrome(bool value) const
{
    co_await saveMember(path_, kShowDemoChrome, value);
}

QCoro::Task<TreeCollapse> UiPrefsStore::loadTreeCollapse() const
{
    TreeCollapse groups = defaultTreeCollapse();
    const QJsonValue v = member(path_, kTreeCollapse);
    if (!v.isObject())
        co_return groups;
    const QJsonObject stored = v.toObject();
    for (auto &[key, collapsed] : groups) {
        const QJsonValue s = stored.value(key);
        if (s.isBool())
            collapsed = s.toBool();
    }
    co_return groups;
}

QCoro::Task<> UiPrefsStore::saveTreeCollapse(TreeCollapse groups) const
{
    QJsonObject object;
    for (const auto &[key, collapsed] : groups)
        object.insert(key, collapsed);
    co_await saveMember(path_, kTreeCollapse, object);
}

QCoro::Task<std::optional<WindowGeometryData>> UiPrefsStore::loadWindowGeometry() const
{
    const QJsonValue v = member(path_, kWindowGeometry);
    if (!v.isObject())
        co_return std::nullopt;
    const QJsonObject o = v.toObject();
    for (const char *key : {"x", "y", "w", "h"}) {
        if (!o.value(QLatin1String(key)).isDouble())
            co_return std::nullopt;
    }
    WindowGeometryData data{o.value(QLatin1String("x")).toDouble(), o.value(QLatin1String("y")).toDouble(),
                            o.value(QLatin1String("w")).toDouble(), o.value(QLatin1String("h")).toDouble(),
                            o.value(QLatin1String("maximized")).isBool() &&
                                o.value(QLatin1String("maximized")).toBool()};
    if (!(data.w > 0) || !(data.h > 0))
        co_return std::nullopt;
    co_return data;
}

QCoro::Task<> UiPrefsStore::saveWindowGeometry(WindowGeometryData data) const
{
    const QJsonObject object{{QStringLiteral("x"), data.x},
                             {QStringLiteral("y"), data.y},
                             {QStringLiteral("w"), data.w},
                             {QStringLiteral("h"), data.h},
                             {QStringLiteral("maximized"), data.maximized}};
    co_await saveMember(path_, kWindowGeometry, object);
}

QCoro::Task<> UiPrefsStore::clearWindowGeometry() const
{
    const QString path = path_;
    const JsonFile::Content content = JsonFile::read(path);
    if (content.state != JsonFile::State::Object || !content.object.contains(kWindowGeometry))
        co_return;
    QJsonObject object = content.object;
    object.remove(kWindowGeometry);
    co_await JsonFile::write(path, object);
}

} // namespace varnel
