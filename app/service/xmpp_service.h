#pragma once
// XmppService: the one gateway between a signed-in account and the server. The root state
// creates one per account after opening the account's ChatDatabase and drops it at tear-down.
// Everything it learns from the server it writes into the database first and then announces on
// its signals.
//
// The service itself is a small owner and facade over its parts, each in files of its own:
// ConnectionManager (the library client, connect, drops and back-off, the session gate),
// IqRequests (raw IQ requests and user search), PresenceManager (presence, subscriptions, chat
// states) and OutboundDelivery (sending, the delivery chains, the outbox flushes and what the
// library's stream management hands back). It makes them in that order, wires them to each other
// and to its signals, forwards its public calls to them, and drops them in the reverse order.
//
// It also owns the layers built beside it and drives them through the protected virtual "seams"
// below: the inbound dispatcher stores and announces what arrives, the archive and deletion syncs
// run in the catch-up chain, the message operations send retractions and reactions, the push
// inbox imports after a system resume, and the admin service uses the raw IQ road. The
// encryption road is the E2eManager it owns: the bootstrap seam starts it and the timer seam
// stops its timers.

#include "sorvo/async/clock.h"
#include "sorvo/async/guard.h"
#include "varnel/service/archive/archive_queries.h"
#include "varnel/service/connection/connection_manager.h"
#include "varnel/service/connection/iq_requests.h"
#include "varnel/service/connection/presence_manager.h"
#include "varnel/service/connection/reconnect_scheduler.h"
#include "varnel/service/connection/service_async.h"
#include "varnel/service/e2e/e2e_backup_state.h"
#include "varnel/service/e2e/e2e_link_state.h"
#include "varnel/service/inbound/inbound_keeper.h"
#include "varnel/service/inbound/stanza_parser.h"
#include "varnel/service/media/media_upload.h"
#include "varnel/service/outbound/outbound_delivery.h"
#include "varnel/service/service_settings.h"
#include "varnel/service/xmpp_event.h"

#include "sorvo/transport/transport.h"
#include "sorvo/xml/xml_element.h"
#include "varnel/e2e/e2e_linking.h"
#include "varnel/e2e/e2e_worker.h"
#include "varnel/store/chat_message.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sorvo {
class Sorvo;
class Message;
} // namespace sorvo

namespace varnel::e2e {
class E2eKeystore;
}

namespace varnel {

class ArchiveSync;
class ChatDatabase;
class DeletionSync;
class E2eManager;
class InboundDispatcher;
class MessageOperations;
class PushInbox;
class ReadMarks;
class XmppAdminService;

// What a test or a special build changes: the clock of every service timer, the library
// client's transport options (a scripted transport library, its timing), and where the
// encryption layer keeps its secrets and finds its native library.
struct XmppServiceOptions {
    sorvo::Clock *clock = nullptr; // null: the system clock
    sorvo::Transport::Options transport;
    // Makes the resource suffix (8 characters of a new random UUID when empty).
    std::function<QString()> resourceSuffix;
    // The account's secrets; it outlives the service. Null: the service makes the system key
    // store (the operating system's protected storage) and owns it.
    e2e::E2eKeystore *keystore = nullptr;
    e2e::E2eWorkerOptions e2eWorker;
    // The least time between the encryption road's drain passes for newly queued ciphertexts.
    std::chrono::milliseconds e2eDrainDelay{50};
    // Where upload progress is published; null: the application's one.
    MediaUploadProgress *uploadProgress = nullptr;
    // The picture caches of the layers above: the uploaded bytes under their URL, and the local
    // file of a picture about to go out. Empty: nothing to tell.
    std::function<void(const QString &url, const QByteArray &bytes, const QString &mime)> seedImage;
    std::function<void(const QString &localPath)> armImage;
    // How many live stanzas that found the disk full are kept in memory before the rest are left
    // with the server, unacknowledged.
    InboundKeeper::Limits inboundKeep;
};

class XmppService : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kRawIqSessionWait = IqRequests::kRawIqSessionWait;
    static constexpr std::chrono::milliseconds kRawIqReplyWait = IqRequests::kRawIqReplyWait;
    static constexpr std::chrono::milliseconds kSearchTimeout = IqRequests::kSearchTimeout;
    static constexpr std::chrono::milliseconds kRawSendSessionWait = ConnectionManager::kRawSendSessionWait;
    static constexpr std::chrono::milliseconds kComposingClearDelay = PresenceManager::kComposingClearDelay;
    static constexpr std::chrono::milliseconds kLoginChatStateQuiet = PresenceManager::kLoginChatStateQuiet;
    static constexpr std::chrono::milliseconds kE2eSessionWait{8000};
    static constexpr std::chrono::seconds kDefaultFlushTimeout = OutboundDelivery::kDefaultFlushTimeout;

    // database: the account's store, which outlives the service; host: the server's domain
    // (the build's WebSocket endpoint on it); dataDirectory: where the library keeps its
    // stream-management database (empty: its default place); jid: the account's bare JID.
    XmppService(ChatDatabase &database, QString host, QString dataDirectory, QString jid, QString password,
                QObject *parent = nullptr);
    // The same with explicit connection settings (a local server) and options.
    XmppService(ChatDatabase &database, ServiceSettings settings, QString dataDirectory, QString jid, QString password,
                XmppServiceOptions options = {}, QObject *parent = nullptr);
    ~XmppService() override;

    ChatDatabase &database() const { return database_; }
    const QString &host() const { return settings_.domain; }
    const ServiceSettings &settings() const { return settings_; }
    const QString &dataDirectory() const { return dataDirectory_; }
    sorvo::Clock &clock() const { return clock_; }

    // The bare form of the account JID.
    const QString &ownBareJid() const { return ownBareJid_; }
    // The part of the own bare JID after its last "@".
    QString ownDomain() const;
    // Trimmed, bare, and completed with the account's domain when it has no "@".
    QString normalizeJid(const QString &text) const;
    // The text names this account (any resource, or the bare local part).
    bool isSelf(const QString &text) const;

    // The archive queries sent and not yet finished; archive results are believed only for these.
    OutstandingArchiveQueries &archiveQueries() { return archiveQueries_; }
    // What the inbound parser needs to know about this account.
    InboundContext inboundContext() const { return InboundContext{ownBareJid_, &archiveQueries_}; }

    // ---- the layers the service drives --------------------------------------------------------
    InboundDispatcher &dispatcher() const { return *dispatcher_; }
    ArchiveSync &archiveSync() const { return *archive_; }
    DeletionSync &deletionSync() const { return *deletions_; }
    ReadMarks &readMarks() const { return *readMarks_; }
    MessageOperations &messageOperations() const { return *operations_; }
    PushInbox &pushInbox() const { return *pushInbox_; }
    XmppAdminService &admin() const { return *admin_; }
    E2eManager &e2e() const { return *e2e_; }
    MediaUpload &media() const { return *media_; }

    // ---- connection -------------------------------------------------------------------------
    // Creates the library client once and registers its handlers.
    void initialize();
    // Starts (or restarts) connecting; completes at once, the outcome arrives on `state`.
    QCoro::Task<> connect();
    // The user's retry after a failure.
    void retryConnect();
    // The operating system resumed the application.
    void onSystemResume();
    // Stops for good: no reconnect until the next connect().
    QCoro::Task<> disconnect();

    bool clientCreated() const { return connection_->clientCreated(); }
    bool isSessionReady() const { return connection_->isSessionReady(); }
    std::optional<qint64> sessionStartedAt() const { return connection_->sessionStartedAt(); }
    const QString &resourceJid() const { return connection_->resourceJid(); }
    sorvo::Sorvo *client() const { return connection_->client(); }
    const ReconnectScheduler &reconnect() const { return connection_->reconnect(); }
    bool inBackgroundSync() const { return connection_->inBackgroundSync(); }
    void setInBackgroundSync(bool on) { connection_->setInBackgroundSync(on); }
    void setBackgroundConnect(bool on) { connection_->setBackgroundConnect(on); }

    // Completes when the session is ready, or with false after the limit (none: no limit).
    QCoro::Task<bool> waitUntilSession(std::optional<std::chrono::milliseconds> limit = std::nullopt);
    // The push registration's send: waits up to 20 s for a session, then the raw send; dropped
    // without a client.
    QCoro::Task<> sendRawWhenSessionReady(QString xml);

    // ---- raw IQ and search ------------------------------------------------------------------
    // Sends the IQ text (its id attribute is `id`) and gives the reply element ("result" or
    // "error"), or nothing: no session within 8 s, no reply within 8 s, unreadable text. Only
    // a reply from the request's addressee counts (for a request without `to`: no `from`, the
    // own bare JID or the own domain). Never throws.
    QCoro::Task<std::optional<sorvo::XmlElement>> sendIqXml(QString xml, QString id);
    RawIqFunction rawIqFunction();
    // XEP-0055 search on the own domain, the text offered as nickname and e-mail. Empty for
    // fewer than two characters and on every failure.
    QCoro::Task<QList<SearchResult>> searchUsers(QString query);

    // ---- presence, subscriptions, chat states ----------------------------------------------
    void broadcastStatus(std::optional<QString> show, std::optional<QString> standardId,
                         std::optional<QString> statusText, bool birthday, std::optional<QString> xstatusDesc,
                         std::optional<QString> xstatusId);
    void subscribePresence(const QString &jid);
    void sendChatState(const QString &to, const QString &state);
    // A call-signalling stanza text, sent as it is.
    void sendSignal(const QString &xml);
    // The call's DTLS fingerprint to the peer, only ever end-to-end encrypted (an envelope of kind
    // call, sent without push); not awaited, nothing without an encrypted session.
    void sendCallFingerprint(const QString &peer, const QString &sessionId, const QString &fingerprint);
    // The content of that envelope: an empty `fingerprint` in the call namespace with the session
    // and the value.
    static QString callFingerprintContent(const QString &sessionId, const QString &fingerprint);
    // One archive page of the chat, whose call signals come back on callSignals (a callee that
    // answered before the caller's offer arrived). Errors are swallowed.
    QCoro::Task<> refreshCallHistory(QString jid);
    // A received chat state (the inbound dispatcher calls it).
    QCoro::Task<> applyChatState(XmppEvent event);
    // A message from the contact arrived: its composing state ends.
    void clearComposing(const QString &jid);
    bool hasComposingTimer(const QString &jid) const { return presence_->hasComposingTimer(jid); }

    // ---- outbound messages -------------------------------------------------------------------
    // Stores the outgoing message and (unless told otherwise) delivers it once.
    QCoro::Task<ChatMessage> sendMessage(QString to, QString body, SendOptions options = {});
    // The user's retry of a failed outgoing message.
    void resendMessage(ChatMessage message);
    void flushPendingForPeer(QString peer, bool ignoreWindow = false);
    // Delivers the outbox within the time limit; the number of messages whose delivery it awaited.
    QCoro::Task<int> flushPendingOutbound(std::chrono::milliseconds timeout = kDefaultFlushTimeout);
    bool wasSentThisSession(const QString &localId) const { return outbound_->wasSentThisSession(localId); }
    // Handed-back stanzas without a message row still waiting for a stream.
    int heldStanzaCount() const { return outbound_->heldStanzaCount(); }
    // Completes when every stream-management hand-back received so far is written to the store.
    QCoro::Task<> handBacksSettled();
    // Received message stanzas waiting for room on the disk, not acknowledged to the server.
    int keptInboundCount() const { return keeper_->keptCount(); }

    // ---- media ---------------------------------------------------------------------------------
    // Stores the media message at once (attachment URL: the local file) and returns it; the
    // upload through the server's HTTP upload and the delivery go on behind it.
    QCoro::Task<ChatMessage> sendMedia(QString to, QByteArray bytes, QString fileName, QString localPath, QString mime,
                                       MediaSendOptions options = {});
    // A voice recording as "audio/mp4", removed after its upload; none for a missing or empty file.
    QCoro::Task<std::optional<ChatMessage>> sendVoiceMessage(QString to, QString filePath);
    // One upload as it is: the download URL, or none on any failure.
    QCoro::Task<std::optional<QString>> uploadFile(QByteArray bytes, QString fileName, QString contentType,
                                                   std::function<void(double)> onProgress = {});

    // ---- the recovery phrase ------------------------------------------------------------------
    // The link screen's phrase entry: true when this device now holds the account's keys; a
    // phrase that does not open the server's secret storage gives false and stores nothing.
    QCoro::Task<bool> submitRecoveryPhrase(QString phrase);
    // The options window's history restore: the number of rows restored. A wrong phrase throws
    // the opening error and changes nothing.
    QCoro::Task<int> restoreFromRecoveryPhrase(QString phrase);

    // Whether history backups go on, or stopped at a refusal the server gives for good.
    E2eBackupStateNotifier &backupState() const { return *backupState_; }

    // ---- joining a second device -------------------------------------------------------------
    // The progress of a device link, for the link panels; idle until a link starts.
    E2eLinkProgressNotifier &linkProgress() const { return *linkProgress_; }
    // The QR offer this device shows; none until the encryption worker is attached.
    QCoro::Task<std::optional<e2e::LinkingOffer>> startDeviceLink();
    // This device scanned the offer of a device with the account keys (it has none yet).
    QCoro::Task<bool> requestDeviceLink(e2e::LinkingOffer offer, e2e::LinkingEphemeral ephemeral);
    // This device holds the account keys and scanned the new device's offer.
    QCoro::Task<bool> completeDeviceLink(e2e::LinkingOffer offer, e2e::LinkingEphemeral ephemeral);
    // This device holds the account's keys (the master signing key and the backup key): a code it
    // scans is a new device's to complete, not one to ask for keys.
    QCoro::Task<bool> isE2eProvisioned();

signals:
    // Chat traffic: messages, edits, retractions, reactions, presence, chat states, receipts,
    // markers, subscriptions, server-side deletions, invite requests, peer devices.
    void events(const varnel::XmppEvent &event);
    // The connection and the account's encryption state.
    void state(const varnel::XmppEvent &event);
    // Incoming call signals, for the call session: payloads of direct messages, carbon copies,
    // archive results of our own queries, and end-to-end envelopes of kind call. A stanza that
    // carried one goes nowhere else.
    void callSignals(const varnel::IncomingCallSignal &signal);
    // True when the first of possibly nested archive syncs begins, false when the last ends and
    // its queued writes are done.
    void archiveSyncing(bool syncing);

protected:
    // ---- seams of the layers above ------------------------------------------------------------
    // The encryption bootstrap, once per service object, not awaited.
    virtual void startEncryptionBootstrap();
    // The server's list of deleted conversations, first step of the catch-up chain.
    virtual QCoro::Task<> syncServerDeletions();
    // History from the archive, third step of the catch-up chain.
    virtual QCoro::Task<> syncArchive();
    // A parsed inbound message event: stored and announced by the dispatcher, and noted by the
    // archive sync (a live one once it is stored). Passes the store's failure on.
    virtual QCoro::Task<> dispatchInbound(XmppEvent event);
    // One encrypted delivery to a peer, made while a session is up. Without the encryption layer
    // nothing is sent and the message stays in the outbox.
    virtual QCoro::Task<DeliveryAttempt> deliverE2eOnce(QString peer, ChatMessage message);
    // The encryption layer's timers (drain, backups), stopped on disconnect.
    virtual void cancelEncryptionTimers();
    // The push inbox import after a system resume.
    virtual void startPushInboxImport();
    // A retraction waiting for this message's delivery may go out now.
    virtual void dispatchRetract(const QString &localId);
    // Pending retractions and reaction sets, sent by the outbox flush.
    virtual void flushPendingRetractionsAndReactions();
    // A message whose attachment is still a local file: upload it first.
    virtual void reuploadMedia(ChatMessage message);

    // Announces an event on `state` or `events` (by its kind) after the current step.
    void announce(XmppEvent event);
    // Raw send on the library's raw road; nothing without a client.
    void sendRaw(const QString &xml);
    // A stanza that must reach the server (ConnectionManager::writeStanza).
    sorvo::Transport::StanzaWrite writeStanza(const QString &xml) { return connection_->writeStanza(xml); }
    quint64 sessionEpoch() const { return connection_->sessionEpoch(); }
    // Turns false once the service's tear-down has begun.
    sorvo::OwnerGuard ownerGuard() const { return sorvo::OwnerGuard(lifetime_); }

    // The outbox flush after each session start.
    virtual QCoro::Task<> flushPending();

private:
    // The encryption road announces its events and sends its stanzas through the service.
    friend class E2eManager;

    void createParts(ConnectionManager::Account account);
    void createComponents();
    void createMediaUpload(MediaUploadProgress &progress, const XmppServiceOptions &options);
    void wireClient(sorvo::Sorvo &client);
    void onSessionStarted();
    void onMessage(const std::shared_ptr<sorvo::Message> &message);
    // archiveQuery: the query the stanza answered as an archive result when it came, if any.
    QCoro::Task<> routeMessage(sorvo::XmlElement stanza, qint64 arrivalSeq, std::optional<QString> archiveQuery);
    // An archive result's road; a failure is the walk's to know.
    QCoro::Task<> routeArchived(sorvo::XmlElement stanza, qint64 arrivalSeq, std::optional<QString> archiveQuery);
    // A message stanza on its road: a live one (with its acknowledgement) through the keeper.
    void routeDetached(sorvo::XmlElement stanza, qint64 arrivalSeq, std::optional<QString> archiveQuery,
                       sorvo::InboundAckPtr ack);
    QCoro::Task<> catchUpChain();
    // Routes the held message stanzas, in the order they came.
    void handOnHeldStanzas();
    // The encryption road can send from now on (its first attach).
    void encryptionAttached();

    ChatDatabase &database_;
    ServiceSettings settings_;
    QString dataDirectory_;
    QString jid_;
    QString ownBareJid_;
    sorvo::Clock &clock_;
    OutstandingArchiveQueries archiveQueries_;
    bool bootstrapStarted_ = false;
    // The session whose catch-up chain has started its outbox flush.
    quint64 flushedSession_ = 0;
    // Archive results wait here until the archive sync hands them on (after the next page's
    // query has left: ArchiveSync::Queues::handOnResults), and every message stanza that comes
    // while one waits queues behind it, so stanzas are still routed in the order they came.
    struct HeldStanza {
        sorvo::XmlElement stanza;
        qint64 arrivalSeq = 0;
        std::optional<QString> archiveQuery;
        sorvo::InboundAckPtr ack; // a live one's
    };
    std::deque<HeldStanza> heldStanzas_;

    // The parts, made in this order and dropped in the reverse one (never null).
    std::unique_ptr<ConnectionManager> connection_;
    std::unique_ptr<IqRequests> iq_;
    std::unique_ptr<PresenceManager> presence_;
    std::unique_ptr<OutboundDelivery> outbound_;

    // The layers the service drives (made after the parts, dropped before them; never null).
    std::unique_ptr<InboundDispatcher> dispatcher_;
    std::unique_ptr<ArchiveSync> archive_;
    std::unique_ptr<DeletionSync> deletions_;
    std::unique_ptr<ReadMarks> readMarks_;
    std::unique_ptr<MessageOperations> operations_;
    std::unique_ptr<PushInbox> pushInbox_;
    std::unique_ptr<XmppAdminService> admin_;
    std::unique_ptr<InboundKeeper> keeper_;
    InboundKeeper::Limits keepLimits_;

    // The encryption road, made after the layers and dropped first; the key store the service
    // made itself (null when the options brought one) outlives it.
    std::unique_ptr<e2e::E2eKeystore> ownKeystore_;
    std::unique_ptr<E2eLinkProgressNotifier> linkProgress_;
    std::unique_ptr<E2eBackupStateNotifier> backupState_;
    std::unique_ptr<E2eManager> e2e_;
    // Media uploads, made last and dropped first: they store and deliver through the parts.
    std::unique_ptr<MediaUpload> media_;

    std::vector<std::function<void()>> unsubscribe_; // the service's own library event handlers
    sorvo::LifetimeToken lifetime_;
};

} // namespace varnel
