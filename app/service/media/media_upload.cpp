/*
 * Sends attachments by HTTP upload: a message row is stored with a local path first, and the bytes
 * follow on a later event-loop turn. One chain then runs: size limit, sealing, slot request over
 * XMPP, PUT, and the reloaded row gets the download URL and is delivered. Failures come back as an
 * Outcome and mark the row failed, its local path kept so that a new attempt can read the file.
 * Coroutines check an owner guard after a wait before touching members, since the part may be gone
 * by then. inFlight_ admits one upload per local id, which is also the progress key.
 */
#include "varnel/service/media/media_upload.h"

#include "varnel/service/media/picture_decode.h"

#include "varnel/service/connection/http_tls.h"
#include "varnel/service/connection/service_async.h"
#include "varnel/service/media/local_preview.h"
#include "varnel/service/outbound/outbound_stanzas.h"

#include "sorvo/async/completion.h"
#include "sorvo/async/guard.h"
#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/log/log.h"
#include "varnel/e2e/e2e_media.h"
#include "varnel/store/app_paths.h"
#include "varnel/store/chat_database.h"
#include "varnel/store/jid_helpers.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace varnel {

namespace {

// Used twice: as the namespace of the slot request and reply, and as the FORM_TYPE that marks the
// form holding the size limit.
const QString kUploadNamespace = QStringLiteral("urn:xmpp:http:upload:0");
const QString kDiscoInfo = QStringLiteral("http://jabber.org/protocol/disco#info");
const QString kDataForms = QStringLiteral("jabber:x:data");
const QString kEncryptedContentType = QStringLiteral("application/octet-stream");
// What sealing adds to the bytes: the AES-GCM tag after the ciphertext.
constexpr qint64 kTagSize = 16;

// XEP-0363 lets a slot set only these; anything else (Host, Content-Length, a second
// Content-Type) could redirect or corrupt the request.
const QList<QByteArray> kSlotHeaders{QByteArrayLiteral("Authorization"), QByteArrayLiteral("Cookie"),
                                     QByteArrayLiteral("Expires")};

// A fresh id for each request; rawIq gets it beside the stanza text, and both must carry the same
// one.
QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

bool isHttpUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == u"http" || scheme == u"https");
}

void debugLine(const QString &text)
{
    qDebug().noquote() << QStringLiteral("[upload] ") + text;
}

// The upload body, handed to the HTTP request at most one chunk per read. Reads are the
// progress: the request pulls the next chunk only as it sends, and a request that is sent again
// (after a dropped connection) starts over without moving the count back.
class ChunkedBody final : public QIODevice {
public:
    // Opened unbuffered, so that QIODevice does not read ahead into a buffer of its own; reads
    // would then no longer follow what the request takes.
    ChunkedBody(QByteArray data, std::function<void(qint64)> handedOver)
        : data_(std::move(data)), handedOver_(std::move(handedOver))
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    // Random access lets the network code seek back to the start and send the body again on a new
    // connection.
    bool isSequential() const override { return false; }
    qint64 size() const override { return data_.size(); }

protected:
    qint64 readData(char *out, qint64 maxSize) override
    {
        // The position at which this read starts; QIODevice moves it on only after readData
        // returns.
        const qint64 from = pos();
        const qint64 count = std::min({maxSize, MediaUpload::kChunkSize, qint64(data_.size()) - from});
        // Past the last byte the answer is -1, the end of the data; a read of zero bytes before
        // the end gives 0, which does not end the body.
        if (count <= 0)
            return from >= data_.size() ? -1 : 0;
        std::memcpy(out, data_.constData() + from, size_t(count));
        // Only bytes beyond the furthest point reached so far are reported. After 300 of 1000
        // bytes and a restart, the reads up to 300 are silent and the next report is above 300. A
        // resend therefore does not restart the stall timer until it passes the old mark.
        if (from + count > handed_) {
            handed_ = from + count;
            handedOver_(handed_);
        }
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray data_;
    std::function<void(qint64)> handedOver_;
    // The furthest offset handed over so far; it never goes down, even when the position does.
    qint64 handed_ = 0;
};

// The first child element with that local name (and, when given, that namespace in scope).
const sorvo::XmlElement *findChild(const sorvo::XmlElement &element, QStringView name,
                                   const std::optional<QString> &ns = std::nullopt)
{
    // Looks at direct children only; without a namespace the local name alone decides.
    for (const sorvo::XmlElement *child : element.childElements()) {
        if (child->localName() == name && (!ns || child->namespaceUri() == *ns))
            return child;
    }
    return nullptr;
}

// Header values come from the server's reply. A line break inside one could start a further header
// line in the PUT, so CR, LF and NUL are dropped: "a", CR, LF, "b" becomes "ab".
QByteArray withoutLineBreaks(const QString &value)
{
    QByteArray out = value.toUtf8();
    out.removeIf([](char c) { return c == '\r' || c == '\n' || c == '\0'; });
    return out;
}

} // namespace

// ---- progress -----------------------------------------------------------------------------------

MediaUploadProgress &MediaUploadProgress::instance()
{
    static MediaUploadProgress *progress = new MediaUploadProgress; // lives as long as the process
    return *progress;
}

void MediaUploadProgress::set(const QString &key, double fraction)
{
    if (key.isEmpty())
        return;
    // Out-of-range fractions are pulled to the nearest end, so 1.2 is stored as 1.
    const double value = std::clamp(fraction, 0.0, 1.0);
    const auto found = values_.constFind(key);
    // An unchanged value emits nothing, so setting 0 in sendMedia and again when the upload starts
    // gives listeners one signal.
    if (found != values_.constEnd() && *found == value)
        return;
    values_.insert(key, value);
    emit changed(key);
}

// None means that no upload is known under the key, which differs from a stored 0, an upload that
// has begun but sent nothing.
std::optional<double> MediaUploadProgress::of(const QString &key) const
{
    const auto found = values_.constFind(key);
    if (found == values_.constEnd())
        return std::nullopt;
    return *found;
}

void MediaUploadProgress::clear(const QString &key)
{
    // Signals only when an entry was really there, so clearing twice is harmless and listeners
    // hear of it once.
    if (values_.remove(key) > 0)
        emit changed(key);
}

QString toString(UploadFailure failure)
{
    switch (failure) {
    case UploadFailure::tooLarge:
        return QStringLiteral("UploadFailure.tooLarge");
    case UploadFailure::noSlot:
        return QStringLiteral("UploadFailure.noSlot");
    case UploadFailure::putRefused:
        return QStringLiteral("UploadFailure.putRefused");
    case UploadFailure::stalled:
        return QStringLiteral("UploadFailure.stalled");
    case UploadFailure::network:
        return QStringLiteral("UploadFailure.network");
    case UploadFailure::unreadable:
        return QStringLiteral("UploadFailure.unreadable");
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new one is not handled.
    return QString();
}

// ---- the wire -----------------------------------------------------------------------------------

sorvo::XmlElement buildUploadSlotRequest(const QString &id, const QString &uploadJid, const QString &fileName,
                                         qint64 size, const QString &contentType)
{
    sorvo::XmlElement iq(QStringLiteral("iq"));
    iq.setAttribute(QStringLiteral("type"), QStringLiteral("get"));
    iq.setAttribute(QStringLiteral("id"), id);
    iq.setAttribute(QStringLiteral("to"), uploadJid);
    sorvo::XmlElement request(QStringLiteral("request"));
    request.setAttribute(QStringLiteral("xmlns"), kUploadNamespace);
    request.setAttribute(QStringLiteral("filename"), fileName);
    // This must be the length of the body the PUT will carry, which for a sealed file is the
    // ciphertext and not the file the user picked.
    request.setAttribute(QStringLiteral("size"), QString::number(size));
    request.setAttribute(QStringLiteral("content-type"), contentType);
    iq.appendElement(std::move(request));
    return iq;
}

// Gives a slot only when the reply is a result with both a put and a get address on http or https;
// whatever else is wrong with the reply gives none, which upload() turns into noSlot. Unknown or
// empty headers are skipped without losing the slot.
std::optional<UploadSlot> parseUploadSlot(const sorvo::XmlElement &reply)
{
    if (reply.attributeValue(u"type") != u"result")
        return std::nullopt;
    const sorvo::XmlElement *slot = findChild(reply, u"slot", kUploadNamespace);
    if (!slot)
        return std::nullopt;
    const sorvo::XmlElement *put = findChild(*slot, u"put");
    const sorvo::XmlElement *get = findChild(*slot, u"get");
    if (!put || !get)
        return std::nullopt;
    UploadSlot out;
    out.putUrl = QUrl(put->attributeValue(u"url"), QUrl::StrictMode);
    out.getUrl = QUrl(get->attributeValue(u"url"), QUrl::StrictMode);
    // Only web addresses: a slot naming a file:// or other URL would have the client write or
    // announce something that is not an upload.
    if (!isHttpUrl(out.putUrl) || !isHttpUrl(out.getUrl))
        return std::nullopt;
    for (const sorvo::XmlElement *header : put->childElements(u"header")) {
        const std::optional<QString> name = header->attribute(u"name");
        const QString text = header->text();
        if (!name || text.isEmpty())
            continue;
        // The name is matched without regard to case but stored in the spelling of kSlotHeaders,
        // so "authorization" goes out as "Authorization" and the duplicate check below can compare
        // exactly.
        const auto allowed = std::find_if(kSlotHeaders.cbegin(), kSlotHeaders.cend(), [&](const QByteArray &known) {
            return name->compare(QLatin1String(known), Qt::CaseInsensitive) == 0;
        });
        if (allowed == kSlotHeaders.cend())
            continue;
        const QByteArray value = withoutLineBreaks(text);
        // A header given twice keeps only its last value: the earlier entry goes before the new
        // one is appended.
        out.headers.removeIf([&](const QPair<QByteArray, QByteArray> &h) { return h.first == *allowed; });
        out.headers.append({*allowed, value});
    }
    return out;
}

// Reads the limit out of a service discovery reply. None covers both a reply that is not a usable
// result and one that states no limit; maxFileSize() checks the reply type itself to tell the two
// apart.
std::optional<qint64> advertisedMaxFileSize(const sorvo::XmlElement &discoReply)
{
    if (discoReply.attributeValue(u"type") != u"result")
        return std::nullopt;
    const sorvo::XmlElement *query = findChild(discoReply, u"query", kDiscoInfo);
    if (!query)
        return std::nullopt;
    for (const sorvo::XmlElement *form : query->childElements(u"x")) {
        if (form->namespaceUri() != kDataForms)
            continue;
        // Both fields are collected before judging the form, because FORM_TYPE may stand after the
        // limit it gives meaning to.
        std::optional<QString> formType;
        std::optional<QString> maxSize;
        for (const sorvo::XmlElement *field : form->childElements(u"field")) {
            const sorvo::XmlElement *value = findChild(*field, u"value");
            if (!value)
                continue;
            const QString var = field->attributeValue(u"var");
            if (var == u"FORM_TYPE")
                formType = value->text().trimmed();
            else if (var == u"max-file-size")
                maxSize = value->text().trimmed();
        }
        // An absent FORM_TYPE also differs from the namespace, so an untyped form is skipped just
        // like one of another type.
        if (formType != kUploadNamespace || !maxSize)
            continue;
        bool ok = false;
        const qint64 limit = maxSize->toLongLong(&ok);
        // A limit that is zero, negative or not a number does not count; the search goes on with
        // the next form.
        if (ok && limit > 0)
            return limit;
    }
    return std::nullopt;
}

std::optional<std::pair<int, int>> imageSizeFromBytes(const QByteArray &bytes)
{
    PictureRequest request;
    request.autoTransform = false;
    // The size the header states is not enough: only a frame that decodes counts.
    const QImage frame = decodePicture(bytes, request).image;
    // Undecodable bytes give none rather than a zero size, and sendMedia then leaves the
    // attachment's width and height unset.
    if (frame.isNull() || frame.width() < 1 || frame.height() < 1)
        return std::nullopt;
    return std::pair{frame.width(), frame.height()};
}

// ---- the part -----------------------------------------------------------------------------------

MediaUpload::MediaUpload(ChatDatabase &database, sorvo::Clock &clock, Settings settings, MediaUploadProgress &progress,
                         Link link, QObject *parent)
    : QObject(parent), database_(database), clock_(clock), settings_(std::move(settings)), progress_(progress),
      link_(std::move(link))
{
    // Registers the enum with Qt's meta-type system, which a queued connection needs to carry it
    // as a signal argument.
    qRegisterMetaType<UploadFailure>();
}

MediaUpload::~MediaUpload()
{
    // Ended before anything else, so that a coroutine that resumes during or after destruction
    // finds its guard false and leaves the members alone.
    lifetime_.end();
    // Running replies go with the network manager (a child); their waits end on `destroyed`.
    for (const QString &localId : std::as_const(inFlight_))
        progress_.clear(localId);
}

QNetworkAccessManager &MediaUpload::network()
{
    // Created at first use. As a child of this object it goes with the part, and its replies go
    // with it.
    if (!network_) {
        network_ = new QNetworkAccessManager(this);
        network_->setTransferTimeout(0); // the stall timer on the service's clock decides
    }
    return *network_;
}

// Stores the message and returns it before the upload has begun. The picture size, the local copy
// and the row come first, so the chat can show the attachment at once; the upload is only
// scheduled here and reports its result through the row and the uploadFailed signal.
QCoro::Task<ChatMessage> MediaUpload::sendMedia(QString to, QByteArray bytes, QString fileName, QString localPath,
                                                QString mime, MediaSendOptions options)
{
    const sorvo::OwnerGuard guard(lifetime_);
    const QString peer = link_.normalizeJid(to);
    int width = 0;
    int height = 0;
    if (mime.startsWith(QLatin1String("image/"))) {
        if (const auto size = imageSizeFromBytes(bytes)) {
            width = size->first;
            height = size->second;
        }
    }
    // The copy holds the plaintext until it is uploaded: the account's private folder, never the
    // shared temporary one. Without a copy the message still goes out once uploaded.
    QString path;
    try {
        path = ensureLocalMediaPath(bytes, fileName, localPath, settings_.outgoingDirectory);
    } catch (const LocalPreviewError &error) {
        sorvo::Log::warning(QStringLiteral("[media] no local copy: ") + QString::fromUtf8(error.what()));
    }
    // True only for a file made just now: ensureLocalMediaPath returns localPath unchanged when
    // that file exists. With no copy at all the path is empty and there is nothing to delete.
    const bool temporaryCopy = !path.isEmpty() && path != localPath;
    Attachment attachment;
    // Without a local file the row still needs a local marker, so no delivery sends it early.
    attachment.url = path.isEmpty() ? QStringLiteral("attachment") : path;
    attachment.mime = mime;
    if (width > 0)
        attachment.width = width;
    if (height > 0)
        attachment.height = height;
    const QString body = options.body.value_or(QString()).trimmed();
    QCoro::Task<ChatMessage> storing = link_.storeOutgoing(peer, body, attachment, options.replyToStanzaId);
    ChatMessage message = co_await std::move(storing);
    // An empty local id means there is no row to upload for, so nothing is scheduled; the id is
    // the key of the row, the progress and inFlight_.
    if (!guard || message.localId.isEmpty())
        co_return message;
    if (mime.startsWith(QLatin1String("image/")) && link_.armImage && !path.isEmpty())
        link_.armImage(path);
    progress_.set(message.localId, 0);
    // A file made for this message goes after a successful upload even if the caller did not ask
    // for it; the user's own file goes only on request.
    const bool deleteLocal = options.deleteLocalAfterUpload || temporaryCopy;
    startLater(peer, message.localId, std::move(bytes), deleteLocal, fileName, path, mime);
    co_return message;
}

std::function<void(double)> MediaUpload::progressFor(const QString &localId)
{
    // The callback ends up in the request body, which may be read after the progress object is
    // gone, so it holds a QPointer and not a reference.
    QPointer<MediaUploadProgress> progress(&progress_);
    return [progress, localId](double fraction) {
        if (progress)
            progress->set(localId, fraction);
    };
}

void MediaUpload::startLater(const QString &peer, const QString &localId, QByteArray bytes, bool deleteLocal,
                             const QString &fileName, const QString &localPath, const QString &mime)
{
    const sorvo::OwnerGuard guard(this);
    // On a later turn: the caller has its message before anything of the upload happens.
    sorvo::postToEventLoop([this, guard, peer, localId, bytes, deleteLocal, fileName, localPath, mime] {
        if (guard)
            runDetached(uploadThenDeliver(peer, localId, bytes, deleteLocal, fileName, localPath, mime),
                        QStringLiteral("[upload]"));
    });
}

// Sends a recording from a file and deletes that file once it is uploaded. A file that is missing,
// unreadable or empty gives none, and no message is stored. Since the file exists, sendMedia uses
// it in place and makes no second copy.
QCoro::Task<std::optional<ChatMessage>> MediaUpload::sendVoiceMessage(QString to, QString filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0)
        co_return std::nullopt;
    QByteArray bytes = file.readAll();
    file.close();
    if (bytes.isEmpty())
        co_return std::nullopt;
    MediaSendOptions options;
    options.deleteLocalAfterUpload = true;
    QCoro::Task<ChatMessage> sending = sendMedia(to, std::move(bytes), QFileInfo(filePath).fileName(), filePath,
                                                 QString::fromLatin1(kVoiceMime), options);
    ChatMessage message = co_await std::move(sending);
    co_return message;
}

// Starts a failed upload again from the local path still held in the row's attachment URL. An id
// that is already uploading is left alone; if no bytes can be read, the row is marked failed and
// the failure is announced.
void MediaUpload::reuploadMedia(ChatMessage message)
{
    if (inFlight_.contains(message.localId))
        return;
    QString path = message.attachment.url.value_or(QString());
    if (path.startsWith(QLatin1String("file://")))
        path = QUrl(path).toLocalFile();
    const QString peer = link_.normalizeJid(message.chatJid);
    QFile file(path);
    QByteArray bytes;
    if (!path.isEmpty() && file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    if (bytes.isEmpty()) {
        runDetached(failUnreadable(message.localId), QStringLiteral("[upload] fail"));
        emit uploadFailed(message.localId, UploadFailure::unreadable);
        return;
    }
    QString name = QFileInfo(path).fileName();
    if (name.isEmpty())
        name = QStringLiteral("attachment");
    const QString mime = message.attachment.mime && !message.attachment.mime->isEmpty()
                             ? *message.attachment.mime
                             : QStringLiteral("application/octet-stream");
    // The false keeps the local file: a repeated upload never deletes it, whatever the first
    // attempt had been asked to do.
    runDetached(uploadThenDeliver(peer, message.localId, std::move(bytes), false, name, path, mime),
                QStringLiteral("[upload]"));
}

QCoro::Task<> MediaUpload::uploadThenDeliver(QString peer, QString localId, QByteArray bytes, bool deleteLocal,
                                             QString fileName, QString localPath, QString mime)
{
    // Checked again although reuploadMedia has looked: the scheduled start of sendMedia arrives
    // here without a check. The id goes in before the first wait, so a second call cannot slip
    // between.
    if (inFlight_.contains(localId))
        co_return;
    inFlight_.insert(localId);
    const sorvo::OwnerGuard guard(lifetime_);
    // The exception is held until the id is out of inFlight_ and uploadEnded has run. Letting it
    // leave directly would keep the id marked as uploading and block each later attempt.
    std::exception_ptr error;
    try {
        QCoro::Task<> body =
            uploadThenDeliverBody(peer, localId, std::move(bytes), deleteLocal, fileName, localPath, mime);
        co_await std::move(body);
    } catch (...) {
        error = std::current_exception();
    }
    if (guard) {
        // Removed before the callback, so that uploadEnded may start a new upload of the same id.
        inFlight_.remove(localId);
        if (link_.uploadEnded)
            link_.uploadEnded(localId);
    }
    if (error)
        std::rethrow_exception(error);
}

// Ends an upload that never began: the id was not put in inFlight_, but uploadEnded is still
// called, after the row is stored as failed, so its listener sees an end as with a real upload.
QCoro::Task<> MediaUpload::failUnreadable(QString localId)
{
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<> failing = markFailed(localId);
    co_await std::move(failing);
    if (guard && link_.uploadEnded)
        link_.uploadEnded(localId);
}

// Checks the size, seals the bytes unless the peer is the feedback inbox, and uploads the result.
// The returned media holds the keys of a sealed file with its ciphertext already moved out; it
// stays empty for the feedback inbox, and the caller then writes no key to the row.
QCoro::Task<MediaUpload::Sealed> MediaUpload::sealAndUpload(QString peer, QString localId, QByteArray bytes,
                                                            QString fileName, QString mime)
{
    const sorvo::OwnerGuard guard(lifetime_);
    Sealed out;
    const bool feedback = isFeedbackInboxJid(peer, settings_.ownBareJid);
    // The size check comes before any sealing or request: a file the server will refuse costs
    // nothing but this question (asked once).
    const qint64 uploadSize = bytes.size() + (feedback ? 0 : kTagSize);
    QCoro::Task<std::optional<qint64>> asking = maxFileSize();
    const std::optional<qint64> limit = co_await std::move(asking);
    if (!guard)
        co_return out;
    // Strictly greater, so a file of just the limit passes; an unknown limit lets any size through
    // to the slot request.
    if (limit && uploadSize > *limit) {
        debugLine(QStringLiteral("%1 bytes is more than the server takes (%2)").arg(uploadSize).arg(*limit));
        out.outcome.failure = UploadFailure::tooLarge;
        co_return out;
    }
    QByteArray toUpload;
    QString uploadName = fileName;
    QString contentType = mime;
    // The feedback inbox gets the bytes as they are, under their own name and type.
    if (feedback) {
        toUpload = std::move(bytes);
    } else {
        try {
            QCoro::Task<e2e::E2eEncryptedMedia> sealing = e2e::encryptMedia(std::move(bytes));
            out.media = co_await std::move(sealing);
        } catch (...) {
            debugLine(sorvo::errorText(std::current_exception()));
        }
        if (!guard)
            co_return out;
        // Sealing that failed stops here; the plaintext is never uploaded in its place.
        if (!out.media) {
            out.outcome.failure = UploadFailure::unreadable;
            co_return out;
        }
        // The ciphertext is the only copy the upload keeps.
        toUpload = std::exchange(out.media->ciphertext, QByteArray());
        // The slot request carries a random name and a neutral type, so the upload service learns
        // neither the real file name nor the kind of content. The real name goes into the message
        // row later.
        uploadName = QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".bin");
        contentType = kEncryptedContentType;
    }
    // Drops this reference to the input, so the coroutine does not hold it through the whole
    // upload.
    bytes = QByteArray();
    std::function<void(double)> onProgress = progressFor(localId);
    // Taken before toUpload is moved away. For a sealed image this is the ciphertext, the same
    // bytes that the download address will serve, and it shares the buffer with the upload.
    const QByteArray seedBytes = mime.startsWith(QLatin1String("image/")) ? toUpload : QByteArray();
    QCoro::Task<Outcome> uploading = upload(std::move(toUpload), uploadName, contentType, onProgress);
    out.outcome = co_await std::move(uploading);
    if (guard && out.outcome.url && !seedBytes.isEmpty() && link_.seedImage)
        link_.seedImage(*out.outcome.url, seedBytes, mime);
    co_return out;
}

// Carries one upload to its end in the row. The order on success matters: the row gets the remote
// URL and is stored before the local file is removed and the message delivered, so the stored row
// does not point at a deleted file.
QCoro::Task<> MediaUpload::uploadThenDeliverBody(QString peer, QString localId, QByteArray bytes, bool deleteLocal,
                                                 QString fileName, QString localPath, QString mime)
{
    const sorvo::OwnerGuard guard(lifetime_);
    progress_.set(localId, 0);
    QCoro::Task<Sealed> uploading = sealAndUpload(peer, localId, std::move(bytes), fileName, mime);
    const Sealed uploaded = co_await std::move(uploading);
    if (!guard)
        co_return;
    const Outcome &outcome = uploaded.outcome;
    const std::optional<e2e::E2eEncryptedMedia> &sealed = uploaded.media;

    // Read afresh, since the row may have changed or gone during the upload; writing back a copy
    // from before would undo such changes.
    QCoro::Task<std::optional<ChatMessage>> loading = database_.getByLocalId(localId);
    std::optional<ChatMessage> message = co_await std::move(loading);
    if (!guard)
        co_return;
    // The message was deleted meanwhile: nothing is delivered or announced, and only the progress
    // is cleared.
    if (!message) {
        progress_.clear(localId);
        co_return;
    }
    // The attachment URL is left at its local value and the local file is kept, even one meant for
    // deletion, because reuploadMedia reads from there.
    if (!outcome.url) {
        message->deliveryStatus = DeliveryStatus::kFailed;
        QCoro::Task<ChatMessage> storing = database_.upsertMessage(*message);
        co_await std::move(storing);
        if (!guard)
            co_return;
        progress_.clear(localId);
        emit uploadFailed(localId, outcome.failure.value_or(UploadFailure::noSlot));
        co_return;
    }
    // The receiver needs these to open the ciphertext. Name and size describe the original file,
    // as the upload itself went out under a random name and is 16 bytes longer.
    if (sealed) {
        message->attachment.key = sealed->keyB64;
        message->attachment.nonce = sealed->nonceB64;
        message->attachment.sha256 = sealed->sha256B64;
        message->attachment.name = fileName;
        message->attachment.size = sealed->plaintextSize;
    }
    // Must precede the removal of the local file below, while localPath still names something the
    // callback can use.
    if (mime.startsWith(QLatin1String("video/")) && link_.aliasVideo)
        link_.aliasVideo(localPath, *outcome.url);
    progress_.set(localId, 1);
    message->attachment.url = *outcome.url;
    QCoro::Task<ChatMessage> storing = database_.upsertMessage(*message);
    ChatMessage stored = co_await std::move(storing);
    if (!guard)
        co_return;
    if (deleteLocal && !localPath.isEmpty())
        QFile::remove(localPath);
    try {
        QCoro::Task<> delivering = link_.deliver(peer, stored);
        co_await std::move(delivering);
    } catch (...) {
        // A failed delivery must not leave a full progress entry behind. The exception goes on to
        // uploadThenDeliver, which finishes its cleanup and throws it again.
        if (guard)
            progress_.clear(localId);
        throw;
    }
    if (guard)
        progress_.clear(localId);
}

// Uploads bytes that belong to no message and returns their address. They are not sealed, so the
// plain size is compared with the limit, and a failure is announced with an empty id because there
// is no row.
QCoro::Task<std::optional<QString>> MediaUpload::uploadFile(QByteArray bytes, QString fileName, QString contentType,
                                                            std::function<void(double)> onProgress)
{
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<std::optional<qint64>> asking = maxFileSize();
    const std::optional<qint64> limit = co_await std::move(asking);
    if (!guard)
        co_return std::nullopt;
    if (limit && bytes.size() > *limit) {
        debugLine(QStringLiteral("%1 bytes is more than the server takes (%2)").arg(bytes.size()).arg(*limit));
        emit uploadFailed(QString(), UploadFailure::tooLarge);
        co_return std::nullopt;
    }
    QCoro::Task<Outcome> uploading = upload(std::move(bytes), fileName, contentType, std::move(onProgress));
    const Outcome outcome = co_await std::move(uploading);
    if (guard && !outcome.url)
        emit uploadFailed(QString(), outcome.failure.value_or(UploadFailure::noSlot));
    co_return outcome.url;
}

// Asks the upload service for its limit and remembers the answer. A result that states no limit is
// remembered too, as none, which is why a separate flag tells "no limit" from "not known yet"; a
// missing or error reply is not remembered.
QCoro::Task<std::optional<qint64>> MediaUpload::maxFileSize()
{
    if (maxFileSizeKnown_)
        co_return maxFileSize_;
    const sorvo::OwnerGuard guard(lifetime_);
    const QString id = newId();
    sorvo::XmlElement iq(QStringLiteral("iq"));
    iq.setAttribute(QStringLiteral("type"), QStringLiteral("get"));
    iq.setAttribute(QStringLiteral("id"), id);
    iq.setAttribute(QStringLiteral("to"), settings_.uploadJid);
    sorvo::XmlElement query(QStringLiteral("query"));
    query.setAttribute(QStringLiteral("xmlns"), kDiscoInfo);
    iq.appendElement(std::move(query));
    QCoro::Task<std::optional<sorvo::XmlElement>> asking = link_.rawIq(stanzaText(iq), id);
    const std::optional<sorvo::XmlElement> reply = co_await std::move(asking);
    if (!guard)
        co_return std::nullopt;
    // No answer: ask again next time; the server still refuses what it cannot take.
    if (!reply || reply->attributeValue(u"type") != u"result")
        co_return std::nullopt;
    maxFileSize_ = advertisedMaxFileSize(*reply);
    maxFileSizeKnown_ = true;
    co_return maxFileSize_;
}

// Asks for a slot and PUTs the bytes into it. Errors do not leave as exceptions: what is thrown on
// the way becomes UploadFailure::network. An outcome with neither URL nor failure means that the
// part went away during the slot request.
QCoro::Task<MediaUpload::Outcome> MediaUpload::upload(QByteArray bytes, QString fileName, QString contentType,
                                                      std::function<void(double)> onProgress)
{
    const sorvo::OwnerGuard guard(lifetime_);
    Outcome outcome;
    try {
        const QString id = newId();
        const QString request =
            stanzaText(buildUploadSlotRequest(id, settings_.uploadJid, fileName, bytes.size(), contentType));
        QCoro::Task<std::optional<sorvo::XmlElement>> asking = link_.rawIq(request, id);
        const std::optional<sorvo::XmlElement> reply = co_await std::move(asking);
        if (!guard)
            co_return outcome;
        const std::optional<UploadSlot> slot = reply ? parseUploadSlot(*reply) : std::nullopt;
        if (!slot) {
            debugLine(reply ? QStringLiteral("no usable slot in the reply") : QStringLiteral("no slot reply"));
            outcome.failure = UploadFailure::noSlot;
            co_return outcome;
        }
        QCoro::Task<Outcome> putting = put(*slot, std::move(bytes), contentType, std::move(onProgress));
        outcome = co_await std::move(putting);
    } catch (...) {
        debugLine(sorvo::errorText(std::current_exception()));
        // Cleared so that an outcome never holds both an address and a failure; callers test the
        // address first.
        outcome.url.reset();
        outcome.failure = UploadFailure::network;
    }
    co_return outcome;
}

// One running PUT: its end (finished, stalled, or gone with the part), its stall timer and reply.
struct MediaUpload::PutState {
    // Shared apart from the state, because the reply's destroyed handler and the waiting coroutine
    // both need it even when the state is gone.
    std::shared_ptr<sorvo::Completion<bool>> done = std::make_shared<sorvo::Completion<bool>>();
    std::unique_ptr<sorvo::Timer> stall;
    QPointer<QNetworkReply> reply;
    // Tells a stall from an ordinary end. The value given to done cannot do this, since aborting
    // the reply also makes it finish.
    bool stalled = false;
    // The highest count of response bytes seen, so that a repeated report of the same count is not
    // taken for movement.
    qint64 received = 0;
};

// Sets up the request, its body and its handlers and returns without waiting. The handlers see the
// state only through weak pointers; the coroutine in put() owns it, and once that ends they do
// nothing.
std::shared_ptr<MediaUpload::PutState> MediaUpload::startPut(const UploadSlot &slot, QByteArray bytes,
                                                             const QString &contentType,
                                                             std::function<void(double)> onProgress)
{
    // Taken before the bytes are moved into the body; it serves as the content length and the base
    // of the progress fraction.
    const qint64 total = bytes.size();
    QNetworkRequest request(slot.putUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    request.setHeader(QNetworkRequest::ContentLengthHeader, total);
    for (const auto &[name, value] : std::as_const(slot.headers))
        request.setRawHeader(name, value);
    if (slot.putUrl.scheme() == u"https")
        request.setSslConfiguration(httpTlsConfiguration(settings_.testCaFile));

    auto state = std::make_shared<PutState>();
    state->stall = clock_.createTimer();
    // The timer lives inside the state, so a strong pointer in its callback would keep the state
    // alive in a cycle.
    std::weak_ptr<PutState> weak = state;
    // Any forward movement (a chunk handed over, response bytes) restarts the stall timer.
    auto moved = [weak] {
        const auto s = weak.lock();
        if (!s)
            return;
        s->stall->start(kStallTimeout, [weak] {
            const auto s = weak.lock();
            if (!s || s->stalled)
                return;
            // Set before abort(), which emits finished at once: whoever is woken by that signal
            // must already see the stall.
            s->stalled = true;
            if (s->reply)
                s->reply->abort();
            s->done->complete(false);
        });
    };
    auto *body = new ChunkedBody(std::move(bytes), [moved, onProgress, total](qint64 handed) {
        moved();
        // Measures bytes handed to the network code: 250 of 1000 gives 0.25. It can reach 1 before
        // the server has answered, so success is decided in put() from the status.
        if (onProgress && total > 0)
            onProgress(double(handed) / double(total));
    });
    QNetworkReply *reply = network().put(request, body);
    // The request reads from the body until it is over, so the body must live as long as the reply
    // and go with it.
    body->setParent(reply);
    state->reply = reply;
    QObject::connect(reply, &QNetworkReply::finished, reply, [weak] {
        if (const auto s = weak.lock())
            s->done->complete(true);
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [weak, moved](qint64 received, qint64) {
        const auto s = weak.lock();
        if (s && received > s->received) {
            s->received = received;
            moved();
        }
    });
    // Arriving response headers count as movement too, which gives a server that answers slowly
    // after the last chunk a fresh period.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, moved);
    // The reply goes with the network manager when this part does; the wait ends then too.
    std::shared_ptr<sorvo::Completion<bool>> done = state->done;
    QObject::connect(reply, &QObject::destroyed, [done] { done->complete(false); });
    // Starts the timer before any byte has moved, so a connection that is never made also ends as
    // a stall.
    moved();
    return state;
}

// Waits for the PUT to end and turns its end into an outcome. The stall flag is judged first, then
// the HTTP status; only 200 and 201 yield the download address.
QCoro::Task<MediaUpload::Outcome> MediaUpload::put(UploadSlot slot, QByteArray bytes, QString contentType,
                                                   std::function<void(double)> onProgress)
{
    const sorvo::OwnerGuard guard(lifetime_);
    const std::shared_ptr<PutState> state = startPut(slot, std::move(bytes), contentType, std::move(onProgress));
    const std::shared_ptr<sorvo::Completion<bool>> done = state->done;
    co_await *done;
    Outcome outcome;
    if (!guard)
        co_return outcome;
    // The wait is over, so the timer must not fire and abort a reply that has already finished.
    state->stall->cancel();
    QNetworkReply *reply = state->reply.data();
    // The reply was destroyed while the part lives on; with no status to read, this counts as a
    // network failure.
    if (!reply) {
        outcome.failure = UploadFailure::network;
        co_return outcome;
    }
    // Deleted later and not here, because the wait may have been ended from inside the reply's own
    // finished signal.
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Comes before the status, as an aborted reply may already carry one if its headers had
    // arrived.
    if (state->stalled) {
        debugLine(QStringLiteral("PUT made no progress for %1 s").arg(kStallTimeout.count() / 1000));
        outcome.failure = UploadFailure::stalled;
    } else if (status == 200 || status == 201) {
        // The address comes from the slot, not from the PUT's answer, and is percent-encoded in
        // full, so a space in it is written as %20.
        outcome.url = slot.getUrl.toString(QUrl::FullyEncoded);
    } else if (status == 0) {
        // A missing status attribute converts to 0, which means that no HTTP answer came; any
        // other code is the server's refusal.
        debugLine(QStringLiteral("PUT failed: ") + reply->errorString());
        outcome.failure = UploadFailure::network;
    } else {
        sorvo::Log::error(QStringLiteral("[upload] PUT failed: %1").arg(status));
        outcome.failure = UploadFailure::putRefused;
    }
    co_return outcome;
}

// Changes only the delivery status of the stored row, so the attachment keeps its URL. A row that
// no longer exists is not created again.
QCoro::Task<> MediaUpload::markFailed(QString localId)
{
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<std::optional<ChatMessage>> loading = database_.getByLocalId(localId);
    std::optional<ChatMessage> stored = co_await std::move(loading);
    if (!stored || !guard)
        co_return;
    stored->deliveryStatus = DeliveryStatus::kFailed;
    QCoro::Task<ChatMessage> storing = database_.upsertMessage(*stored);
    co_await std::move(storing);
}

} // namespace varnel
