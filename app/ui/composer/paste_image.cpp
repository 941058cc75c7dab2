#include "varnel/ui/composer/paste_image.h"

#include "varnel/core/media/clipboard_image.h"
#include "varnel/core/start/data_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include <cerrno>
#include <memory>

#include <signal.h>
#include <unistd.h>

namespace varnel::ui {

namespace {

std::unique_ptr<QTemporaryDir> &privateDir()
{
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}

// A directory is named after the process that made it; one whose process still runs (another
// window of the application) is in use. Names from before carry no process and are old.
bool ownerRuns(const QString &name)
{
    const QString rest = name.mid(qsizetype(qstrlen(kPasteDirPrefix)));
    const qsizetype cut = rest.indexOf(QLatin1Char('_'));
    if (cut <= 0)
        return false;
    bool ok = false;
    const qint64 pid = rest.left(cut).toLongLong(&ok);
    if (!ok || pid <= 0)
        return false;
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

} // namespace

int removeStalePasteDirectories(const QString &tempRoot, const QString &keep)
{
    int removed = 0;
    const QDir root(tempRoot);
    const QString pattern = QLatin1String(kPasteDirPrefix) + QLatin1Char('*');
    for (const QFileInfo &info : root.entryInfoList({pattern}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        // Only our own directories, and never through a link someone else left there.
        if (info.isSymLink() || info.ownerId() != ::getuid() || info.absoluteFilePath() == keep ||
            ownerRuns(info.fileName()))
            continue;
        if (QDir(info.absoluteFilePath()).removeRecursively())
            ++removed;
    }
    return removed;
}

QString pasteDirectory()
{
    auto &dir = privateDir();
    // A wipe takes the folder away under a running program: the next paste makes a new one.
    if (!dir || !dir->isValid() || !QFileInfo(dir->path()).isDir()) {
        // The profile's private cache, never the shared temporary directory: the copies are the
        // person's pictures, and the wipe finds them there.
        const QString root = profileCacheFolder(QStringLiteral("paste"));
        if (root.isEmpty())
            return {};
        removeStalePasteDirectories(root);
        dir = std::make_unique<QTemporaryDir>(root + QLatin1Char('/') + QLatin1String(kPasteDirPrefix) +
                                              QString::number(::getpid()) + QStringLiteral("_XXXXXX"));
        if (!dir->isValid())
            return {};
        QFile::setPermissions(dir->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return dir->path();
}

QString writePastedImage(const QByteArray &bytes)
{
    const QString root = pasteDirectory();
    if (root.isEmpty() || bytes.isEmpty())
        return {};
    // Each paste gets a folder of its own, so two pastes never share a "pasted.png".
    for (int n = 1;; ++n) {
        const QString folder = root + QStringLiteral("/") + QString::number(n);
        if (QFileInfo::exists(folder))
            continue;
        if (!QDir().mkdir(folder))
            return {};
        QFile file(folder + QStringLiteral("/pasted.png"));
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(bytes) != bytes.size()) {
            file.remove();
            return {};
        }
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return file.fileName();
    }
}

bool stageClipboardBytes(KavAttachController &controller, const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return false;
    const QString path = writePastedImage(bytes);
    if (path.isEmpty())
        return false;
    controller.stage({AttachPick{path, std::nullopt, QStringLiteral("image/png")}});
    return true;
}

bool stageClipboardImage(KavAttachController &controller)
{
    const std::optional<QByteArray> bytes = ClipboardImage::read();
    return bytes && stageClipboardBytes(controller, *bytes);
}

QList<AttachPick> dropPicks(const QMimeData *mime)
{
    QList<AttachPick> picks;
    if (!mime)
        return picks;
    for (const QUrl &url : mime->urls()) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        if (QFileInfo(path).isDir())
            continue;
        picks.append(AttachPick{path});
    }
    return picks;
}

} // namespace varnel::ui
