/*
 * Gives an outgoing attachment a path on disk: the caller's own file when it exists, otherwise a
 * new file written from the bytes. The new name joins a microsecond stamp, a counter when needed
 * and the cleaned file name, and creating the file is itself the test that the name is free.
 * Failures to make the folder or the file leave as LocalPreviewError.
 */
#include "varnel/service/media/local_preview.h"

#include "varnel/store/app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <chrono>

namespace varnel {

namespace {

// Two copies in one microsecond get a counter; a folder that keeps refusing new names is broken.
constexpr int kNameAttempts = 100;

qint64 microsecondsNow()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::microseconds>(now).count();
}

} // namespace

QString defaultLocalPreviewDirectory(const QString &dataDirectory)
{
    // The result is empty when no directory is given and the platform names none either.
    const QString base =
        dataDirectory.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) : dataDirectory;
    return base.isEmpty() ? QString() : QDir(base).filePath(QStringLiteral("outgoing_media"));
}

QString safeAttachmentFileName(const QString &fileName)
{
    QString safe = fileName;
    // Works on UTF-16 units, so a character outside the basic plane gives two underscores; "a
    // b.png" becomes "a_b.png".
    for (QChar &c : safe) {
        const char16_t u = c.unicode();
        const bool kept = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' ||
                          u == '_' || u == '-';
        if (!kept)
            c = QLatin1Char('_');
    }
    return safe.isEmpty() ? QStringLiteral("attach.bin") : safe;
}

QString ensureLocalMediaPath(const QByteArray &bytes, const QString &fileName, const QString &localPath,
                             const QString &directory)
{
    if (!localPath.isEmpty() && QFileInfo(localPath).isFile())
        return localPath;
    if (!createDataDirectory(directory))
        throw LocalPreviewError("Cannot create the folder for outgoing files");
    const QString stem =
        directory + QStringLiteral("/varnel_up_") + QString::number(microsecondsNow()) + QLatin1Char('_');
    const QString safe = safeAttachmentFileName(fileName);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const QString path = attempt == 0 ? stem + safe : stem + QString::number(attempt) + QLatin1Char('_') + safe;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // Only a taken name earns another try, with "1_", "2_" and so on before the file name;
            // other errors end the loop at once.
            if (file.error() == QFileDevice::OpenError && QFileInfo::exists(path))
                continue;
            throw LocalPreviewError("Cannot write an outgoing file: " + file.errorString().toStdString());
        }
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // A short write or a failed flush removes the file, so that no partial copy stays behind
        // under a path the caller never got.
        if (file.write(bytes) != bytes.size() || !file.flush()) {
            file.remove();
            throw LocalPreviewError("Cannot write an outgoing file: " + file.errorString().toStdString());
        }
        return path;
    }
    throw LocalPreviewError("No free name for an outgoing file");
}

} // namespace varnel
