#pragma once
// The application-wide preferences file "ui_prefs.json" in the instance data directory. Nothing
// is cached in the object: several stores over one directory see each other's saves. Loads fall
// back to their defaults and saves are dropped on any failure; the caller is never told.
// A save keeps its own copy of the path from its first line, so the store may go while the
// save is on its way to disk: the save lands, and its caller resumes without the store.

#include "varnel/store/call_preferences.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>
#include <utility>

namespace varnel {

struct WindowGeometryData {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
    bool maximized = false;

    bool operator==(const WindowGeometryData &) const = default;
};

// Collapsed state per roster and contacts group, in the file's fixed key order.
using TreeCollapse = QList<std::pair<QString, bool>>;

class UiPrefsStore {
public:
    explicit UiPrefsStore(QString dataDirectory);
    const QString &filePath() const { return path_; }

    QCoro::Task<std::optional<bool>> loadThemeDark() const;
    QCoro::Task<> saveThemeDark(bool value) const;
    QCoro::Task<std::optional<QString>> loadNotificationStyle() const;
    QCoro::Task<> saveNotificationStyle(QString style) const;
    QCoro::Task<QString> loadLanguagePref() const;
    QCoro::Task<> saveLanguagePref(QString pref) const;
    QCoro::Task<bool> loadShowDemoChrome() const;
    QCoro::Task<> saveShowDemoChrome(bool value) const;
    // "everyone", "contacts" or "nobody"; anything else is none.
    QCoro::Task<std::optional<QString>> loadCallsWho() const;
    QCoro::Task<> saveCallsWho(QString who) const;
    // Each flag that is not stored as a boolean keeps its default; none when nothing is stored.
    QCoro::Task<std::optional<calls::CallPrefsData>> loadCallPrefs() const;
    QCoro::Task<> saveCallPrefs(calls::CallPrefsData prefs) const;
    QCoro::Task<TreeCollapse> loadTreeCollapse() const;
    QCoro::Task<> saveTreeCollapse(TreeCollapse groups) const;
    QCoro::Task<std::optional<WindowGeometryData>> loadWindowGeometry() const;
    QCoro::Task<> saveWindowGeometry(WindowGeometryData data) const;
    QCoro::Task<> clearWindowGeometry() const;

    static TreeCollapse defaultTreeCollapse();

private:
    QString path_;
};

} // namespace varnel
