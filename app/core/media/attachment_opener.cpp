/*
 * Turns an attachment into either a launched URL or a file saved where the user chooses.
 * localFileFor() finds or fetches the bytes, then askAndSave() shows the dialog and copies them;
 * opening from a message row and saving from the lightbox share both steps and differ in how they
 * report the outcome. Failures travel as exceptions up to those two entry points, which log them
 * and turn them into a notice or a result. Names that come with a message pass through
 * safeFileName() before they reach the dialog.
 */
#include "varnel/core/media/attachment_opener.h"

#include "varnel/core/media/e2e_media_resolver.h"
#include "varnel/core/media/url_file_cache.h"
#include "varnel/service/media/picture_decode.h"

#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

namespace varnel {

namespace {

// Thrown by the helpers below and caught as std::exception by the open and save coroutines; its
// text goes to the log and, when opening, to fetchEnded().
class AttachmentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Files are copied in pieces of 65536 bytes, so a large video is not held in memory whole.
constexpr qint64 kCopyChunk = 64 * 1024;
// Built here, not inside the coroutines below (GCC 12 mishandles QStringLiteral in their bodies).
const QString kCouldNotDownload = QStringLiteral("Could not download file");
const QString kSaved = QStringLiteral("Saved ");

QString fileNameOf(const QString &path)
{
    return QFileInfo(path).fileName();
}

// The local file that holds the attachment's bytes, for saving.
QCoro::Task<QString> localFileFor(ChatAttachment attachment, AttachmentSources sources, bool fromMessageRow)
{
    // The order of the cases matters: an empty address fails first, then local paths are settled,
    // then keyed media is decrypted, and only a plain remote address is left to download.
    const QString url = attachment.url;
    if (url.isEmpty())
        throw AttachmentError("The attachment has no address");
    // Tested before the key, so an attachment still waiting for its upload is read straight from
    // disk even if it already carries a key.
    if (isLocalMediaPath(url)) {
        if (!attachment.createdHere)
            throw AttachmentError("A received attachment does not name a local file");
        co_return url.startsWith(QLatin1String("file://")) ? QUrl(url).toLocalFile() : url;
    }
    if (!attachment.key.isEmpty()) {
        if (!sources.decrypt)
            throw AttachmentError("Encrypted media cannot be opened here");
        QCoro::Task<QString> decrypting =
            sources.decrypt(url, attachment.key, attachment.nonce, extensionForMime(attachment.mime));
        QString path = co_await std::move(decrypting);
        co_return path;
    }
    // downloadChatAttachment() passes false, so that pictures, video and audio are downloaded for
    // saving as well; openChatAttachmentUrl() hands the keyless ones to the launcher before
    // getting here.
    if (fromMessageRow && !chatAttachmentPreferLocalOpen(url, attachment.mime))
        co_return url;
    QCoro::Task<QString> downloading = sources.download(url);
    QString path = co_await std::move(downloading);
    co_return path;
}

// Copies the file to the chosen path through a temporary file, so that a failed copy leaves
// whatever was there before.
void copyToChosen(const QString &localPath, const QString &chosen)
{
    const QFileInfo source(localPath);
    const QFileInfo target(chosen);
    // Choosing the source itself counts as success with nothing to copy. The comparison is made on
    // cleaned absolute paths, so "/tmp/x/../a.png" equals "/tmp/a.png", but symbolic links are not
    // resolved.
    if (QDir::cleanPath(source.absoluteFilePath()) == QDir::cleanPath(target.absoluteFilePath()))
        return;
    if (!source.isFile())
        throw AttachmentError("The attachment's file is missing");
    if (!QDir().mkpath(target.absolutePath()))
        throw AttachmentError("Cannot create the folder to save into");
    QFile in(localPath);
    if (!in.open(QIODevice::ReadOnly))
        throw AttachmentError("Cannot read the attachment's file");
    QSaveFile out(chosen);
    if (!out.open(QIODevice::WriteOnly))
        throw AttachmentError("Cannot write the chosen file");
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(kCopyChunk);
        // An empty chunk alone is not a failure; only an error reported by the device is,
        // otherwise atEnd() decides whether the loop goes on.
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError)
            throw AttachmentError("Cannot read the attachment's file");
        // A short write counts as a failure. The exception destroys the QSaveFile uncommitted,
        // which discards its temporary file.
        if (out.write(chunk) != chunk.size())
            throw AttachmentError("Cannot write the chosen file");
    }
    // Only the commit puts the new content at the chosen path, and it also reports write errors
    // that had not surfaced earlier.
    if (!out.commit())
        throw AttachmentError("Cannot write the chosen file");
}

// Asks where to save the file; the chosen path, or nothing when the user cancelled.
QCoro::Task<std::optional<QString>> askAndSave(std::shared_ptr<AttachmentHost> host, QString localPath,
                                               ChatAttachment attachment)
{
    const QString suggested = suggestedSaveName(localPath, attachment.name, attachment.url);
    const QString initial = host->downloadsDirectory();
    QCoro::Task<std::optional<QString>> choosing = host->chooseSaveFile(initial, suggested);
    std::optional<QString> chosen = co_await std::move(choosing);
    // Cancelling copies nothing and returns the empty optional; a failed copy throws instead, so
    // callers can tell the two apart.
    if (chosen)
        copyToChosen(localPath, *chosen);
    co_return chosen;
}

} // namespace

QString toString(ChatDownloadResult result)
{
    switch (result) {
    case ChatDownloadResult::savedFile:
        return QStringLiteral("ChatDownloadResult.savedFile");
    case ChatDownloadResult::cancelled:
        return QStringLiteral("ChatDownloadResult.cancelled");
    case ChatDownloadResult::failed:
        return QStringLiteral("ChatDownloadResult.failed");
    }
    return {};
}

ChatAttachment ChatAttachment::fromMessage(const ChatMessage &message)
{
    ChatAttachment attachment;
    // Absent fields become empty strings, which the functions here test with isEmpty().
    attachment.url = message.attachment.url.value_or(QString());
    attachment.key = message.attachment.key.value_or(QString());
    attachment.mime = message.attachment.mime.value_or(QString());
    attachment.name = message.attachment.name.value_or(QString());
    attachment.nonce = message.attachment.nonce.value_or(QString());
    const bool notSentYet =
        message.deliveryStatus == DeliveryStatus::kSending || message.deliveryStatus == DeliveryStatus::kFailed;
    attachment.createdHere = message.isOutgoing && !message.senderDeviceId && notSentYet;
    return attachment;
}

AttachmentHost::~AttachmentHost() = default;

bool AttachmentHost::openUrl(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

QString AttachmentHost::downloadsDirectory()
{
    // The desktop's user dirs name a downloads folder even where none was ever made; a save
    // dialog pointed at a missing folder would open in the working directory instead.
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty() && QFileInfo(downloads).isDir())
        return downloads;
    return QDir::homePath();
}

QCoro::Task<std::optional<QString>> AttachmentHost::chooseSaveFile(QString, QString)
{
    // Without a dialog the answer is the same as a cancelled one, so downloadChatAttachment()
    // reports cancelled rather than failed.
    co_return std::nullopt;
}

bool AttachmentHost::isShown() const
{
    return true;
}

void AttachmentHost::showNotice(const QString &text, std::chrono::milliseconds)
{
    // The default has no view to write in, so the notice goes to the log and the duration is
    // unused.
    qInfo().noquote() << text;
}

void AttachmentHost::fetchStarted() {}

void AttachmentHost::fetchEnded(const QString &) {}

AttachmentSources AttachmentSources::standard()
{
    AttachmentSources sources;
    sources.download = [](QString url) { return UrlFileCache::instance().ensureLocal(std::move(url)); };
    sources.decrypt = [](QString url, QString key, QString nonce, QString extension) {
        return E2eMediaResolver::localPath(std::move(url), std::move(key), std::move(nonce), std::move(extension));
    };
    return sources;
}

bool isLocalMediaPath(const QString &text)
{
    // Any text that is not http(s) counts as local, other schemes included, so such an address in
    // a received attachment is refused rather than fetched.
    return !text.isEmpty() && !UrlFileCache::isHttpUrl(text);
}

bool isImageAttachment(const QString &url, const QString &mime)
{
    if (url.isEmpty())
        return false;
    // Only the formats a picture is decoded in; any other image type is shown as a file.
    if (isPictureMime(mime))
        return true;
    static const std::array<QLatin1String, 5> kEndings{QLatin1String(".png"), QLatin1String(".jpg"),
                                                       QLatin1String(".jpeg"), QLatin1String(".gif"),
                                                       QLatin1String(".webp")};
    for (const QLatin1String ending : kEndings) {
        // The end of the whole address is compared: with "a.png?x=1" the ending does not match and
        // the MIME type has to decide.
        if (url.endsWith(ending, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool isVideoAttachment(const QString &url, const QString &mime)
{
    if (url.isEmpty())
        return false;
    if (mime.startsWith(QLatin1String("video/")))
        return true;
    static const QRegularExpression kVideoEnding(QStringLiteral("\\.(mp4|mov|mkv|webm|m4v)$"),
                                                 QRegularExpression::CaseInsensitiveOption);
    return kVideoEnding.match(url).hasMatch();
}

QString extensionForMime(const QString &mime)
{
    // Tried in this order; the first hit wins ("audio/mp4" is ".mp4", not ".m4a").
    static const std::array<std::pair<QLatin1String, QLatin1String>, 19> kTable{{
        {QLatin1String("jpeg"), QLatin1String(".jpg")},  {QLatin1String("jpg"), QLatin1String(".jpg")},
        {QLatin1String("png"), QLatin1String(".png")},   {QLatin1String("gif"), QLatin1String(".gif")},
        {QLatin1String("webp"), QLatin1String(".webp")}, {QLatin1String("heic"), QLatin1String(".heic")},
        {QLatin1String("mp4"), QLatin1String(".mp4")},   {QLatin1String("quicktime"), QLatin1String(".mov")},
        {QLatin1String("mov"), QLatin1String(".mov")},   {QLatin1String("webm"), QLatin1String(".webm")},
        {QLatin1String("mpeg"), QLatin1String(".mp3")},  {QLatin1String("mp3"), QLatin1String(".mp3")},
        {QLatin1String("m4a"), QLatin1String(".m4a")},   {QLatin1String("aac"), QLatin1String(".aac")},
        {QLatin1String("ogg"), QLatin1String(".ogg")},   {QLatin1String("opus"), QLatin1String(".ogg")},
        {QLatin1String("wav"), QLatin1String(".wav")},   {QLatin1String("flac"), QLatin1String(".flac")},
        {QLatin1String("pdf"), QLatin1String(".pdf")},
    }};
    // The needles are lower case and may match anywhere in the type, so "audio/ogg; codecs=opus"
    // finds "ogg" and gives ".ogg".
    const QString lower = mime.toLower();
    for (const auto &[needle, extension] : kTable) {
        if (lower.contains(needle))
            return extension;
    }
    return {};
}

bool chatAttachmentPreferLocalOpen(const QString &url, const QString &mime)
{
    // The second test also catches an empty address, which isLocalMediaPath() does not count as
    // local; it then fails in localFileFor() instead of reaching the launcher.
    if (isLocalMediaPath(url) || !UrlFileCache::isHttpUrl(url))
        return true;
    if (isImageAttachment(url, mime) || isVideoAttachment(url, mime))
        return false;
    // Audio is recognised by its MIME type alone; an address ending in ".mp3" without one is saved
    // as a file.
    return !mime.startsWith(QLatin1String("audio/"));
}

QString safeFileName(const QString &name)
{
    // Base names only: a peer's "../../.bashrc" or "..\\..\\run.bat" names a file in the chosen
    // folder, never one beside or above it.
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    QString safe;
    // Without a separator cut is -1 and the whole name is taken; a name that ends in a separator
    // leaves nothing.
    for (const QChar ch : name.mid(cut + 1)) {
        // The test runs on UTF-16 units. Surrogate halves have a category of their own, so
        // characters such as emoji pass through intact.
        const QChar::Category category = ch.category();
        if (category != QChar::Other_Control && category != QChar::Other_Format)
            safe.append(ch);
    }
    // Trimmed after the filtering, since removing a control character can leave a space at either
    // end.
    safe = safe.trimmed();
    if (safe.size() > kMaxSaveNameLength) {
        const qsizetype dot = safe.lastIndexOf(QLatin1Char('.'));
        // A tail counts as an extension only when the dot is not the first character and the tail,
        // dot included, is at most 16 long. A 200-character name ending in ".png" has its dot at
        // 196, so 116 characters are kept and ".png" is added, making 120.
        const QString extension = dot > 0 && safe.size() - dot <= 16 ? safe.mid(dot) : QString();
        safe = safe.left(kMaxSaveNameLength - extension.size()) + extension;
    }
    // Checked last because the filtering can produce these names: two dots with a control
    // character between them become "..".
    if (safe == QLatin1String(".") || safe == QLatin1String(".."))
        return {};
    return safe;
}

QString suggestedSaveName(const QString &localPath, const QString &name, const QString &url)
{
    const QString fromName = safeFileName(name);
    if (!fromName.isEmpty())
        return fromName;
    const QString fromLocal = safeFileName(localPath);
    if (!fromLocal.isEmpty() && fromLocal != QLatin1String(".bin"))
        return fromLocal;
    const QString fromUrl = safeFileName(QUrl(url).path());
    if (!fromUrl.isEmpty())
        return fromUrl;
    return QStringLiteral("download");
}

QCoro::Task<> openChatAttachmentUrl(std::shared_ptr<AttachmentHost> host, ChatAttachment attachment,
                                    AttachmentSources sources)
{
    // A keyed attachment is never launched, since the address would yield only encrypted bytes.
    // Local paths do not get this far either, because chatAttachmentPreferLocalOpen() returns true
    // for them.
    if (attachment.key.isEmpty() && !chatAttachmentPreferLocalOpen(attachment.url, attachment.mime)) {
        // This exception reaches the caller, unlike failures on the file path below, which end as
        // a notice.
        if (!host->openUrl(QUrl(attachment.url)))
            throw std::runtime_error("No program opens " + attachment.url.toStdString());
        co_return;
    }
    QCoro::Task<> opening = openChatFileAttachment(host, std::move(attachment), std::move(sources));
    co_await std::move(opening);
}

QCoro::Task<> openChatFileAttachment(std::shared_ptr<AttachmentHost> host, ChatAttachment attachment,
                                     AttachmentSources sources)
{
    try {
        host->fetchStarted();
        // The attachment is passed as a copy because its name and address are needed again for the
        // save dialog.
        QCoro::Task<QString> resolving = localFileFor(attachment, sources, true);
        const QString localPath = co_await std::move(resolving);
        // An empty text means the fetch succeeded.
        host->fetchEnded(QString());
        // The view may have closed during the fetch; no dialog is opened for it then, and the
        // fetched file stays where it is.
        if (!host->isShown())
            co_return;
        QCoro::Task<std::optional<QString>> saving = askAndSave(host, localPath, attachment);
        const std::optional<QString> chosen = co_await std::move(saving);
        // Asked again because the dialog suspends too. The file is already saved by now; only the
        // notice is dropped.
        if (chosen && host->isShown())
            host->showNotice(kSaved + fileNameOf(*chosen), kAttachmentNoticeDuration);
    } catch (const std::exception &error) {
        qWarning().noquote() << "[attachment] open failed:" << error.what();
        // A copy that fails after the dialog also lands here, so a host can get fetchEnded() twice
        // for one fetchStarted(), first with an empty text and then with the reason.
        host->fetchEnded(QString::fromStdString(error.what()));
        if (host->isShown())
            host->showNotice(kCouldNotDownload, kAttachmentNoticeDuration);
    }
}

QCoro::Task<ChatDownloadResult> downloadChatAttachment(std::shared_ptr<AttachmentHost> host, ChatAttachment attachment,
                                                       AttachmentSources sources)
{
    try {
        QCoro::Task<QString> resolving = localFileFor(attachment, sources, false);
        const QString localPath = co_await std::move(resolving);
        QCoro::Task<std::optional<QString>> saving = askAndSave(host, localPath, attachment);
        const std::optional<QString> chosen = co_await std::move(saving);
        // The host gets no fetch calls or notice on this route; the caller learns the outcome from
        // the result alone, and the reason for a failure is only logged.
        co_return chosen ? ChatDownloadResult::savedFile : ChatDownloadResult::cancelled;
    } catch (const std::exception &error) {
        qWarning().noquote() << "[attachment] save failed:" << error.what();
    }
    co_return ChatDownloadResult::failed;
}

} // namespace varnel
