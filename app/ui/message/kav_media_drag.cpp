/*
 * Turns a picture of the conversation into a private local copy and offers that copy in a system
 * drag. startMediaDragOut() runs the sequence: prepareMediaDragFile() finds readable local bytes
 * through resolveLocal(), has copyForDrag() name and copy them on a pool thread, and resumes on
 * the GUI thread, where the mime data is built and the drag runs. The drag flag and the private
 * folder are process-wide and have no lock, so they are touched only on the GUI thread; the pool
 * thread receives plain values. A step that fails yields no file, and the drag then does not
 * start.
 */
#include "varnel/ui/message/kav_media_drag.h"

#include "varnel/core/media/attachment_opener.h"
#include "varnel/core/media/e2e_media_resolver.h"
#include "varnel/core/media/url_file_cache.h"
#include "varnel/core/start/data_dir.h"

#include "sorvo/async/completion.h"
#include "sorvo/async/detached.h"

#include <QCoreApplication>

#include <QDateTime>
#include <QDir>
#include <QDrag>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QPointer>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QUrl>
#include <QWidget>

#include <memory>

namespace varnel::ui {

namespace {

// A longer URL segment is passed over, not shortened, and the generated name is used instead.
constexpr int kMaxSegment = 64;

// True only while QDrag::exec() runs, not while the copy is being prepared.
bool dragActive = false;

bool nonEmptyFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.size() > 0;
}

QByteArray readHeader(const QString &path)
{
    QFile file(path);
    // Twelve bytes cover the longest test in sniffImage(), where "WEBP" stands at bytes 8 to 11. A
    // file that cannot be opened gives an empty header, which counts as an unknown type.
    return file.open(QIODevice::ReadOnly) ? file.read(12) : QByteArray();
}

std::unique_ptr<QTemporaryDir> &privateDir()
{
    // Handed out by reference so that mediaDragDirectory() can replace it. QTemporaryDir deletes
    // its folder when destroyed, which for this static happens at normal program exit.
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}

// The source is taken by value, so the coroutine owns its strings while it is suspended. The order
// of the cases matters: a local path is settled first, then encrypted media, and only an address
// with neither reaches the plain cache.
QCoro::Task<std::optional<QString>> resolveLocal(MediaDragSource source)
{
    if (E2eMediaResolver::isLocalMediaPath(source.url)) {
        // A peer's path is not a pointer into this machine.
        if (!source.localAllowed)
            co_return std::nullopt;
        const QString path = E2eMediaResolver::toPath(source.url);
        co_return nonEmptyFile(path) ? std::optional<QString>(path) : std::nullopt;
    }
    if (!source.key.isEmpty()) {
        // Authenticated plaintext or nothing; no other source is tried for encrypted media.
        try {
            QCoro::Task<QString> resolving = E2eMediaResolver::localPath(source.url, source.key, source.nonce);
            const QString path = co_await std::move(resolving);
            co_return nonEmptyFile(path) ? std::optional<QString>(path) : std::nullopt;
        } catch (...) {
            co_return std::nullopt;
        }
    }
    // A failed fetch and an empty file end the same way, without a result, so the caller has a
    // single case to test.
    try {
        QCoro::Task<QString> fetching = UrlFileCache::instance().ensureLocal(source.url);
        const QString path = co_await std::move(fetching);
        if (nonEmptyFile(path))
            co_return path;
    } catch (...) {
    }
    co_return std::nullopt;
}

} // namespace

bool mediaDragOutActive()
{
    return dragActive;
}

SniffedImage sniffImage(const QByteArray &h)
{
    // Past the end this gives 0x100, which no byte can equal, so a short header cannot match by
    // accident. The cast to quint8 matters where char is signed: 0x89 would otherwise compare as a
    // negative number.
    auto at = [&](int i) { return i < h.size() ? quint8(h.at(i)) : 0x100; };
    if (h.size() >= 4 && at(0) == 0x89 && h.mid(1, 3) == "PNG")
        return {QStringLiteral("png"), QStringLiteral("image/png")};
    if (h.size() >= 3 && at(0) == 0xFF && at(1) == 0xD8 && at(2) == 0xFF)
        return {QStringLiteral("jpg"), QStringLiteral("image/jpeg")};
    if (h.startsWith("GIF8"))
        return {QStringLiteral("gif"), QStringLiteral("image/gif")};
    // Other formats, such as WAV, also begin with "RIFF", so the form name at byte 8 decides; the
    // four bytes between are the size and are not looked at.
    if (h.size() >= 12 && h.startsWith("RIFF") && h.mid(8, 4) == "WEBP")
        return {QStringLiteral("webp"), QStringLiteral("image/webp")};
    // An unknown type still gets an extension for the generated name, but its empty MIME type
    // keeps copyForDrag() from loading bytes to offer.
    return {QStringLiteral("png"), QString()};
}

QString suggestedDragName(const QString &url, const QString &ext, const QString &name, qint64 nowMs)
{
    // Each candidate goes through safeFileName(), and an empty answer means the next rule is
    // tried. A name taken from the message, the local file or the URL keeps its own extension;
    // `ext` serves only the generated name.
    const QString given = safeFileName(name.trimmed());
    if (!given.isEmpty())
        return given;
    if (E2eMediaResolver::isLocalMediaPath(url)) {
        const QString own = safeFileName(QFileInfo(E2eMediaResolver::toPath(url)).fileName());
        if (!own.isEmpty() && own.contains(QLatin1Char('.')) && !own.startsWith(QLatin1Char('.')))
            return own;
    } else {
        const QUrl parsed(url);
        // Decoded before it is split, so an encoded slash separates too: "a%2Fb.jpg" yields
        // "b.jpg". A path ending in "/" has an empty last segment and falls through to the
        // generated name.
        const QString path = parsed.path(QUrl::FullyDecoded);
        const QString segment = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        if (!segment.isEmpty() && segment.size() <= kMaxSegment && segment.contains(QLatin1Char('.')) &&
            !segment.startsWith(QLatin1Char('.')) && !segment.endsWith(QLatin1String(".bin"), Qt::CaseInsensitive)) {
            const QString safe = safeFileName(segment);
            if (!safe.isEmpty())
                return safe;
        }
    }
    return QStringLiteral("varnel_photo_%1.%2").arg(nowMs).arg(ext);
}

QString mediaDragDirectory()
{
    std::unique_ptr<QTemporaryDir> &dir = privateDir();
    // A wipe takes the folder away under a running program: the next drag makes a new one.
    if (!dir || !dir->isValid() || !QFileInfo(dir->path()).isDir()) {
        // The profile's private cache, never the shared temporary directory: the copies are the
        // person's media, and the wipe finds them there.
        const QString root = profileCacheFolder(QStringLiteral("drag"));
        if (root.isEmpty())
            return {};
        // Assigning the new folder destroys the previous QTemporaryDir object. If creation fails,
        // the invalid object stays, and the isValid() test above makes the next call try again.
        dir = std::make_unique<QTemporaryDir>(root + QStringLiteral("/varnel_drag_XXXXXX"));
        if (!dir->isValid())
            return {};
        QFile::setPermissions(dir->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return dir->path();
}

namespace {

// The copy into its own folder under `root`, and the bytes a known image type offers. Files only:
// it runs on a pool thread.
std::optional<MediaDragFile> copyForDrag(const QString &local, const QString &url, const QString &given, qint64 nowMs,
                                         const QString &root)
{
    const SniffedImage type = sniffImage(readHeader(local));
    const QString name = suggestedDragName(url, type.ext, given, nowMs);
    // A folder per drag keeps the suggested name as it is, and two drags apart.
    QString folder;
    // Takes the first free number: with folders 1 and 2 present the copy goes into 3. mkdir()
    // fails on an existing folder, so two pool threads trying the same number cannot both get it.
    // The bound ends the loop when no folder can be made at all, for example because `root` has
    // been removed.
    for (int n = 1; folder.isEmpty(); ++n) {
        const QString candidate = QDir(root).filePath(QString::number(n));
        if (!QFileInfo::exists(candidate) && QDir().mkdir(candidate))
            folder = candidate;
        if (n > 100000)
            return std::nullopt;
    }
    const QString target = QDir(folder).filePath(name);
    // The name is one component by construction; a copy never lands outside the folder.
    if (QFileInfo(target).absolutePath() != QFileInfo(folder).absoluteFilePath() || !QFile::copy(local, target))
        return std::nullopt;
    // QFile::copy() carries over the permissions of the original, so they are set afresh on the
    // copy.
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    MediaDragFile file;
    file.path = target;
    file.type = type;
    // Without a known type, or when the copy cannot be opened, `bytes` stays empty and the drag
    // offers the file's URL alone.
    if (!type.mime.isEmpty()) {
        QFile in(target);
        if (in.open(QIODevice::ReadOnly))
            file.bytes = in.readAll();
    }
    return file;
}

} // namespace

QCoro::Task<std::optional<MediaDragFile>> prepareMediaDragFile(MediaDragSource source, qint64 nowMs)
{
    // The source is copied into this call, since its url and name are still needed for the copy
    // below.
    QCoro::Task<std::optional<QString>> resolving = resolveLocal(source);
    const std::optional<QString> local = co_await std::move(resolving);
    if (!local)
        co_return std::nullopt;
    // Called here and not in the pool job, because the shared folder object may be replaced during
    // the call; the job gets only the path.
    const QString root = mediaDragDirectory();
    if (root.isEmpty())
        co_return std::nullopt;
    // The picture is read and copied on a pool thread; the GUI thread only takes the outcome.
    auto done = std::make_shared<sorvo::Completion<std::optional<MediaDragFile>>>();
    QObject *home = QCoreApplication::instance();
    QThreadPool::globalInstance()->start(
        [done, home, local = *local, url = source.url, given = source.name, nowMs, root]() mutable {
            std::optional<MediaDragFile> made = copyForDrag(local, url, given, nowMs, root);
            // The application object lives in the main thread, so the queued call completes the
            // wait there and the coroutine goes on in that thread. The shared pointer keeps the
            // completion alive until then, whichever side lets go first.
            QMetaObject::invokeMethod(
                home, [done = std::move(done), made = std::move(made)] { done->complete(made); }, Qt::QueuedConnection);
        });
    std::optional<MediaDragFile> made = co_await *done;
    co_return made;
}

QMimeData *mediaDragMimeData(const MediaDragFile &file)
{
    // The caller owns the object until it is given to a QDrag, which then takes it over.
    auto *data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(file.path)});
    if (!file.type.mime.isEmpty() && !file.bytes.isEmpty())
        data->setData(file.type.mime, file.bytes);
    return data;
}

void startMediaDragOut(QWidget *source, MediaDragSource media)
{
    if (media.url.isEmpty() || dragActive)
        return;
    // The widget may be destroyed while the copy is being made; the guard then turns null and no
    // drag is started.
    QPointer<QWidget> guard(source);
    // Guard and media are parameters, not captures: parameters are kept in the coroutine's frame,
    // whereas captures would vanish with the temporary lambda at the end of this statement.
    QCoro::Task<> running = [](QPointer<QWidget> guard, MediaDragSource media) -> QCoro::Task<> {
        QCoro::Task<std::optional<MediaDragFile>> preparing =
            prepareMediaDragFile(std::move(media), QDateTime::currentMSecsSinceEpoch());
        const std::optional<MediaDragFile> file = co_await std::move(preparing);
        // The flag is tested again because another drag may have begun while this one was waiting
        // for its copy.
        if (!file || !guard || dragActive)
            co_return;
        auto *drag = new QDrag(guard.data());
        drag->setMimeData(mediaDragMimeData(*file));
        // exec() handles events until the drop is over, so code run in the meantime sees the flag
        // set, and another startMediaDragOut() returns at once.
        dragActive = true;
        drag->exec(Qt::CopyAction, Qt::CopyAction);
        dragActive = false;
    }(guard, std::move(media));
    sorvo::runDetached(std::move(running), QStringLiteral("[drag] media"));
}

} // namespace varnel::ui
