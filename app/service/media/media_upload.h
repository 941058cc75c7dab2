#pragma once
// MediaUpload: pictures, videos, files and voice messages through the server's HTTP upload
// (XEP-0363). A media message is stored at once with its local file as the attachment URL, so
// the chat shows it before anything went over the wire; then the bytes go up through an upload
// slot, and only once the message holds the download URL does the outbound pipeline deliver it.
// Media to people is sealed first (AES-256-GCM under a fresh key, run off the main thread): the
// server keeps only ciphertext under a random name, and the key, nonce and digest travel inside
// the encrypted message. Media to the feedback inbox goes up as it is.
//
// One upload per local id runs at a time (a retry while it runs does nothing). The body is
// handed to the HTTP request in 64 KiB chunks and progress is published per local id through
// MediaUploadProgress; a PUT that makes no progress for kStallTimeout (on the service's clock) is
// abandoned, so a server that accepts and never answers cannot hold the message forever. A file
// larger than the upload component advertises is refused before anything is sealed or requested.
//
// Threads: the main thread only. XmppService owns one; the store and the clock outlive it.
// Everything that resumes after a wait checks the part is still alive.

#include "sorvo/async/clock.h"
#include "sorvo/async/guard.h"
#include "sorvo/xml/xml_element.h"
#include "varnel/service/connection/iq_requests.h"

#include "varnel/e2e/e2e_media.h"

#include "varnel/store/chat_message.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QNetworkAccessManager;

namespace varnel {

class ChatDatabase;

// The upload progress of outgoing attachments, keyed by the message's local id: a fraction from
// 0 to 1 while an upload runs, no entry when none does. The sending road writes it, the upload
// overlays of the message rows read it. Listeners are told synchronously inside set and clear.
class MediaUploadProgress : public QObject {
    Q_OBJECT

public:
    // The one the application uses; made on first use, main thread only.
    static MediaUploadProgress &instance();

    MediaUploadProgress() = default;

    // Clamped to 0..1; an empty key is ignored; an unchanged value tells nobody.
    void set(const QString &key, double fraction);
    std::optional<double> of(const QString &key) const;
    // Removes the key; tells the listeners only when it was there.
    void clear(const QString &key);

signals:
    void changed(const QString &key);

private:
    QHash<QString, double> values_;
};

// Why an upload gave no URL.
enum class UploadFailure {
    tooLarge,   // larger than the upload component takes; nothing was sent
    noSlot,     // no slot: no reply, an error reply, or a reply without its URLs
    putRefused, // the PUT was answered with a status other than 200 or 201
    stalled,    // the PUT made no progress for kStallTimeout
    network,    // the PUT failed on the way (connection, TLS)
    unreadable, // the local file is missing or empty, or the bytes could not be sealed
};
QString toString(UploadFailure failure);

// An upload slot as the upload component granted it.
struct UploadSlot {
    QUrl putUrl;
    QUrl getUrl;
    // Only the headers XEP-0363 lets a slot set (Authorization, Cookie, Expires), with any CR
    // or LF taken out of their values; a later header of the same name replaces an earlier one.
    QList<QPair<QByteArray, QByteArray>> headers;

    bool operator==(const UploadSlot &) const = default;
};

// <iq type="get" id=".." to=".."><request xmlns="urn:xmpp:http:upload:0" filename=".." size=".."
// content-type=".."/></iq>, every value escaped by the element writer.
sorvo::XmlElement buildUploadSlotRequest(const QString &id, const QString &uploadJid, const QString &fileName,
                                         qint64 size, const QString &contentType);
// The slot of a "result" reply; none for any other reply or when a URL is missing.
std::optional<UploadSlot> parseUploadSlot(const sorvo::XmlElement &reply);
// The largest upload the component's disco#info result advertises (its XEP-0128 form); none when
// it states no limit.
std::optional<qint64> advertisedMaxFileSize(const sorvo::XmlElement &discoReply);
// Width and height of the image's first frame, decoded by Qt's image readers; none when it does
// not decode or a side is under 1.
std::optional<std::pair<int, int>> imageSizeFromBytes(const QByteArray &bytes);

// What sendMedia is given besides the recipient, the bytes, their name, path and type.
struct MediaSendOptions {
    std::optional<QString> body;
    // Removes the local file once it is uploaded (a voice recording); a temporary copy the
    // upload made itself is always removed then.
    bool deleteLocalAfterUpload = false;
    std::optional<QString> replyToStanzaId;
};

class MediaUpload : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 kChunkSize = 65536;
    static constexpr std::chrono::milliseconds kStallTimeout{60000};
    static constexpr const char *kVoiceMime = "audio/mp4";

    // What the part needs of the service it belongs to.
    struct Link {
        // The raw IQ road (8 s for the session, 8 s for the reply).
        RawIqFunction rawIq;
        // Stores the outgoing message without delivering it.
        std::function<QCoro::Task<ChatMessage>(QString peer, QString body, Attachment attachment,
                                               std::optional<QString> replyToStanzaId)>
            storeOutgoing;
        // One delivery through the outbound pipeline; rethrows its failure.
        std::function<QCoro::Task<>(QString peer, ChatMessage message)> deliver;
        std::function<QString(const QString &)> normalizeJid;
        // An upload of a stored message ended, delivered or not (empty: nothing to tell).
        std::function<void(const QString &localId)> uploadEnded;
        // The media caches of the layers above (empty: nothing to tell): seed the image cache with
        // the uploaded bytes under the URL, let the local video's thumbnail serve the URL, and
        // show a just-sent local picture at once.
        std::function<void(const QString &url, const QByteArray &bytes, const QString &mime)> seedImage;
        std::function<void(const QString &fromPath, const QString &toUrl)> aliasVideo;
        std::function<void(const QString &localPath)> armImage;
    };

    struct Settings {
        QString ownBareJid;
        // The HTTP upload component, e.g. "upload.example.org".
        QString uploadJid;
        // Where copies of picked or pasted bytes wait for their upload (made 0700).
        QString outgoingDirectory;
        // A PEM file of an extra trusted CA (a local test server only).
        QString testCaFile;
    };

    MediaUpload(ChatDatabase &database, sorvo::Clock &clock, Settings settings, MediaUploadProgress &progress,
                Link link, QObject *parent = nullptr);
    ~MediaUpload() override;

    // Stores the media message at once (its attachment URL the local file) and returns it; the
    // upload and the delivery go on behind it. A path that names no file gets a private copy of
    // the bytes, removed after the upload.
    QCoro::Task<ChatMessage> sendMedia(QString to, QByteArray bytes, QString fileName, QString localPath, QString mime,
                                       MediaSendOptions options = {});
    // The recording as "audio/mp4", removed after its upload; none when the file is missing or
    // empty.
    QCoro::Task<std::optional<ChatMessage>> sendVoiceMessage(QString to, QString filePath);
    // One upload through a fresh slot: the download URL, or none on any failure (which is logged
    // and told through uploadFailed with an empty local id). onProgress gets 0..1.
    QCoro::Task<std::optional<QString>> uploadFile(QByteArray bytes, QString fileName, QString contentType,
                                                   std::function<void(double)> onProgress = {});
    // An outgoing message whose attachment is still a local file (a retry, the outbox flush):
    // uploads it again, or fails it when the file is gone.
    void reuploadMedia(ChatMessage message);

    bool isUploading(const QString &localId) const { return inFlight_.contains(localId); }
    // Where this account's uploads publish their progress, for the views that show it.
    MediaUploadProgress &progress() const { return progress_; }
    // The component's limit once it was asked (none: not asked yet, or it states none).
    std::optional<qint64> knownMaxFileSize() const { return maxFileSize_; }

signals:
    // An upload ended without a URL; the message (when there is one) is in status 3.
    void uploadFailed(const QString &localId, varnel::UploadFailure failure);

private:
    struct Outcome {
        std::optional<QString> url;
        std::optional<UploadFailure> failure;
    };
    struct Sealed {
        Outcome outcome;
        std::optional<e2e::E2eEncryptedMedia> media; // the key material of a sealed upload
    };
    QCoro::Task<> uploadThenDeliver(QString peer, QString localId, QByteArray bytes, bool deleteLocal, QString fileName,
                                    QString localPath, QString mime);
    QCoro::Task<> failUnreadable(QString localId);
    QCoro::Task<> uploadThenDeliverBody(QString peer, QString localId, QByteArray bytes, bool deleteLocal,
                                        QString fileName, QString localPath, QString mime);
    QCoro::Task<Sealed> sealAndUpload(QString peer, QString localId, QByteArray bytes, QString fileName, QString mime);
    QCoro::Task<Outcome> upload(QByteArray bytes, QString fileName, QString contentType,
                                std::function<void(double)> onProgress);
    QCoro::Task<std::optional<qint64>> maxFileSize();
    struct PutState;
    std::shared_ptr<PutState> startPut(const UploadSlot &slot, QByteArray bytes, const QString &contentType,
                                       std::function<void(double)> onProgress);
    QCoro::Task<Outcome> put(UploadSlot slot, QByteArray bytes, QString contentType,
                             std::function<void(double)> onProgress);
    std::function<void(double)> progressFor(const QString &localId);
    void startLater(const QString &peer, const QString &localId, QByteArray bytes, bool deleteLocal,
                    const QString &fileName, const QString &localPath, const QString &mime);
    QCoro::Task<> markFailed(QString localId);
    QNetworkAccessManager &network();

    ChatDatabase &database_;
    sorvo::Clock &clock_;
    Settings settings_;
    MediaUploadProgress &progress_;
    Link link_;
    QSet<QString> inFlight_;
    std::optional<qint64> maxFileSize_;
    bool maxFileSizeKnown_ = false;
    QNetworkAccessManager *network_ = nullptr; // made on the first PUT, a child of this part
    sorvo::LifetimeToken lifetime_;
};

} // namespace varnel

Q_DECLARE_METATYPE(varnel::UploadFailure)
