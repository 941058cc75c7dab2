/*
 * Reads a picture from the system clipboard as PNG bytes, passes on pictures delivered by a paste
 * control, and stores pasted bytes in a private file. read() and hasImage() ask answerClipboard()
 * by method name and check the type of the answer before using it. Delivered pictures are emitted
 * through the shared instance, and only once ensureListening() has been called. Saving is a
 * separate step that uses no clipboard state.
 */
#include "varnel/core/media/clipboard_image.h"

#include "varnel/core/start/data_dir.h"

#include <QBuffer>
#include <QClipboard>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include <chrono>

namespace varnel {

namespace {

// Each failure, from a missing application to a failed encoding, gives an empty array, which
// read() turns into no value.
QByteArray clipboardPng()
{
    // Without a GUI application there is no clipboard to read.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()) == nullptr)
        return {};
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    if (data == nullptr || !data->hasImage())
        return {};
    const QImage image = qvariant_cast<QImage>(data->imageData());
    if (image.isNull())
        return {};
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return {};
    return png;
}

// Wall-clock time, so a value can repeat or step back; savePastedImage() therefore does not rely
// on it being unique.
qint64 microsecondsNow()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::microseconds>(now).count();
}

} // namespace

ClipboardImage &ClipboardImage::instance()
{
    // Created on first use and never deleted, so it stays valid while other static objects are
    // destroyed at exit.
    static ClipboardImage *image = new ClipboardImage();
    return *image;
}

QVariant ClipboardImage::answerClipboard(const QString &method)
{
    if (method == QLatin1String("getImage"))
        return clipboardPng();
    if (method == QLatin1String("hasImage")) {
        if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()) == nullptr)
            return false;
        const QMimeData *data = QGuiApplication::clipboard()->mimeData();
        return data != nullptr && data->hasImage();
    }
    // An unknown method gives an invalid QVariant, which fails the type checks in read() and
    // hasImage().
    return {};
}

std::optional<QByteArray> ClipboardImage::read()
{
    const QVariant answer = answerClipboard(QStringLiteral("getImage"));
    if (answer.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    const QByteArray bytes = answer.toByteArray();
    if (bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

bool ClipboardImage::hasImage()
{
    const QVariant answer = answerClipboard(QStringLiteral("hasImage"));
    return answer.typeId() == QMetaType::Bool && answer.toBool();
}

void ClipboardImage::ensureListening()
{
    instance().listening_ = true;
}

bool ClipboardImage::isListening()
{
    return instance().listening_;
}

QVariant ClipboardImage::deliverPasteControl(const QString &method, const QVariant &argument)
{
    ClipboardImage &self = instance();
    // Pictures delivered before ensureListening() are dropped, not queued.
    if (!self.listening_ || method != QLatin1String("onPasteImage"))
        return {};
    if (argument.typeId() != QMetaType::QByteArray)
        return {};
    emit self.pasted(argument.toByteArray());
    return {};
}

QString ClipboardImage::defaultPasteDirectory()
{
    return QDir(profileCacheDirectory()).filePath(QStringLiteral("pasted"));
}

QString ClipboardImage::savePastedImage(const QByteArray &bytes, const QString &directory)
{
    // With the directory "/c/pasted" and the time 1700000000000000, the file becomes
    // "/c/pasted/varnel_paste_1700000000000000/pasted.png".
    const QString folder = directory + QStringLiteral("/varnel_paste_") + QString::number(microsecondsNow());
    // The folder must be new: an existing one (a second paste in the same microsecond, or
    // something planted) is never written into.
    if (!ensurePrivateDirectory(directory, QFileInfo(directory).absolutePath()) || !QDir().mkdir(folder) ||
        !QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        qWarning() << "[paste] cannot create a folder for the pasted image";
        return {};
    }
    QFile file(folder + QStringLiteral("/pasted.png"));
    // NewOnly makes the open fail if the file already exists, so nothing is overwritten.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        qWarning() << "[paste] cannot write the pasted image";
        return {};
    }
    // Narrowed to the owner before any picture bytes are written.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The flush brings out errors that buffering would hide until the file closes. On failure the
    // partial file is removed, while its folder stays.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.remove();
        qWarning() << "[paste] cannot write the pasted image";
        return {};
    }
    return file.fileName();
}

} // namespace varnel
