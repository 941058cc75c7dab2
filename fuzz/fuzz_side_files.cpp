// The JSON files a start reads, whatever they hold: the same bytes as an account's side file
// ("<name>_ui.json": last chat, deleted-conversation markers, archive cursors) and as the
// preferences file ("ui_prefs.json", with the window geometry the main window is put back to).
// Nothing throws. What the readers give keeps their promises: an archive cursor written and read
// again is the same cursor, a span added to it is covered, and saved window bounds resolve to
// finite bounds inside the screen area.

#include "fuzz_check.h"

#include "varnel/store/json_file.h"
#include "varnel/store/mam_cursor.h"
#include "varnel/store/side_file.h"
#include "varnel/store/ui_prefs_store.h"
#include "varnel/ui/geometry/window_geometry.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonArray>

#include <cmath>
#include <limits>
#include <memory>

namespace {

// The value of a task that completes without waiting (every load here only reads the file).
template <typename T> QCoro::Task<> take(QCoro::Task<T> task, std::optional<T> &out)
{
    T value = co_await std::move(task);
    out = std::move(value);
}

template <typename T> T now(QCoro::Task<T> task, const char *what)
{
    std::optional<T> out;
    QCoro::Task<> taking = take(std::move(task), out);
    (void)taking;
    if (!out)
        fuzz::fail("a load waits for something", QString::fromLatin1(what));
    return *out;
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

void checkCursor(const QJsonValue &value, const QString &detail)
{
    const varnel::MamCursor cursor = varnel::MamCursor::fromJson(value.toObject());
    FUZZ_CHECK(varnel::MamCursor::fromJson(cursor.toJson()) == cursor, detail);

    // The cursor's own numbers as spans and times: what a catch-up would add and ask about.
    QList<qint64> times;
    for (const varnel::MamCursor::Interval &interval : cursor.covered)
        times << interval.first << interval.second;
    if (cursor.tailTs)
        times << *cursor.tailTs;
    if (cursor.headTs)
        times << *cursor.headTs;
    varnel::MamCursor grown = cursor;
    for (qsizetype i = 0; i + 1 < times.size() && i < 16; i += 2) {
        grown.addCover(times[i], times[i + 1]);
        FUZZ_CHECK(grown.covers(times[i], times[i + 1]), detail);
        for (qsizetype j = 1; j < grown.covered.size(); ++j)
            FUZZ_CHECK(grown.covered[j].first > grown.covered[j - 1].first, detail);
    }
    std::sort(times.begin(), times.end(), std::greater<>());
    if (const auto hole = grown.firstUncoveredHole(times))
        FUZZ_CHECK(hole->first < hole->second, detail);
}

void checkSideFile(const QString &path, const QString &detail)
{
    const varnel::SideFile side(path);
    const QJsonObject object = side.read();
    side.lastActiveChat();
    side.lastFullMamSyncAt();
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    constexpr qint64 highest = std::numeric_limits<qint64>::max();
    for (const QString &peer : side.deletedConversationPeers()) {
        side.conversationDeleted(peer);
        for (const qint64 at : {lowest, qint64(0), highest}) {
            side.shouldDropDeletedConversationMessage(peer, at);
            side.shouldApplyServerDeletion(peer, at, at);
        }
    }
    const QJsonValue cursors = object.value(QStringLiteral("mamCursors"));
    if (cursors.isObject()) {
        const QJsonObject all = cursors.toObject();
        for (auto it = all.begin(); it != all.end(); ++it)
            checkCursor(it.value(), detail);
    }
}

void checkPreferences(const QString &directory, const QString &detail)
{
    const varnel::UiPrefsStore prefs(directory);
    now(prefs.loadThemeDark(), "theme");
    now(prefs.loadNotificationStyle(), "notification style");
    const QString language = now(prefs.loadLanguagePref(), "language");
    FUZZ_CHECK(QStringList({"en", "ru", "uk", "system"}).contains(language), detail);
    now(prefs.loadShowDemoChrome(), "demo chrome");
    FUZZ_CHECK(now(prefs.loadTreeCollapse(), "tree").size() == varnel::UiPrefsStore::defaultTreeCollapse().size(),
               detail);
    const std::optional<varnel::WindowGeometryData> saved = now(prefs.loadWindowGeometry(), "geometry");
    using varnel::ui::WindowGeometry;
    for (const QRectF &area : {WindowGeometry::fallbackArea(), QRectF(-1920, 0, 1920, 1080), QRectF(0, 0, 300, 200)}) {
        const QRectF bounds = WindowGeometry::resolve(saved, area).bounds;
        const QString where = detail + QStringLiteral("\narea %1 %2 %3 %4, bounds %5 %6 %7 %8")
                                           .arg(area.x())
                                           .arg(area.y())
                                           .arg(area.width())
                                           .arg(area.height())
                                           .arg(bounds.x())
                                           .arg(bounds.y())
                                           .arg(bounds.width())
                                           .arg(bounds.height());
        FUZZ_CHECK(std::isfinite(bounds.x()) && std::isfinite(bounds.y()) && std::isfinite(bounds.width()) &&
                       std::isfinite(bounds.height()),
                   where);
        const qreal slack = 1e-6 * (1 + std::abs(area.right()) + std::abs(area.bottom()));
        FUZZ_CHECK(bounds.left() >= area.left() - slack && bounds.top() >= area.top() - slack &&
                       bounds.right() <= area.right() + slack && bounds.bottom() <= area.bottom() + slack,
                   where);
    }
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
    const QString sidePath = QDir(directory).filePath(QStringLiteral("account_ui.json"));
    place(sidePath, input);
    checkSideFile(sidePath, detail);
    place(QDir(directory).filePath(QStringLiteral("ui_prefs.json")), input);
    checkPreferences(directory, detail);
    return 0;
}
