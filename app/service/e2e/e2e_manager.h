#pragma once
// E2eManager: the encryption road of one account, owned by its XmppService. It brings the
// encryption layer up on this device (worker, device account, sessions, account keys, the
// published key directory), sends every message between people once per recipient device, and
// queues what arrives encrypted in the store before the drain decrypts it.
//
// Its parts live in files of their own: the bootstrap and key publishing (e2e_bootstrap.cpp),
// sending (e2e_sending.cpp), receiving and the drain's callbacks (e2e_receiving.cpp), the history
// backup, its restore and the recovery phrase (e2e_backup_flow.cpp), joining a second device of
// the account (e2e_linking_flow.cpp); device lists and trust are E2eDeviceLists. Everything runs
// on the service's thread; its timers (the 50 ms drain, the backup timers) run on the service's
// clock and stop with the manager.

#include "sorvo/async/clock.h"
#include "sorvo/async/completion.h"
#include "sorvo/async/guard.h"
#include "sorvo/async/turns.h"
#include "sorvo/xml/xml_element.h"
#include "varnel/e2e/e2e_backup.h"
#include "varnel/e2e/e2e_envelope.h"
#include "varnel/e2e/e2e_linking.h"
#include "varnel/e2e/e2e_worker.h"
#include "varnel/service/e2e/e2e_link_state.h"
#include "varnel/service/outbound/outbox.h"
#include "varnel/store/chat_message.h"
#include "varnel/store/e2e_records.h"
#include "varnel/store/inbound_ciphertext.h"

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
#include <set>
#include <utility>

namespace varnel::e2e {
class E2eBackupClient;
class E2eInboxDrain;
struct E2eDrainCallbacks;
struct E2eDrainRun;
class E2eKeystore;
class E2eOtkClient;
class E2eSecretStorageClient;
struct E2eAccountKeys;
struct E2eClaimedKey;
} // namespace varnel::e2e

namespace varnel {

class ArchiveQueryLookup;
class ChatDatabase;
class E2eDeviceLists;
class XmppService;
struct PeerDevice;

struct E2eManagerOptions {
    e2e::E2eWorkerOptions worker;
    // The least time from one drain pass to the drain that a newly queued ciphertext starts; the
    // first drain after the worker is attached waits this long as well.
    std::chrono::milliseconds drainDelay{50};
};

class E2eManager {
public:
    static constexpr std::chrono::milliseconds kDrainDelay{50};
    static constexpr std::chrono::hours kWedgedRecoveryInterval{1};
    static constexpr std::chrono::seconds kBackupInterval{300};
    static constexpr std::chrono::seconds kBackupSoonDelay{20};
    // The device-list node of every account, and its one item.
    static constexpr char16_t kDevicesNode[] = u"urn:varnel:e2e:devices:0";
    // Names the native library's pickle format in the stored device identity (never read).
    static constexpr char16_t kPickleVersion[] = u"olm-3.2/pickle-aes256";

    using Options = E2eManagerOptions;

    // keystore: the account's protected secrets; it outlives the manager.
    E2eManager(XmppService &service, e2e::E2eKeystore &keystore, Options options = {});
    // Cancels the timers, stops the worker and frees its sessions; work still waiting on a
    // request ends at its next step.
    ~E2eManager();
    E2eManager(const E2eManager &) = delete;
    E2eManager &operator=(const E2eManager &) = delete;

    E2eDeviceLists &deviceLists() const { return *deviceLists_; }
    e2e::E2eKeystore &keystore() const { return keystore_; }
    e2e::E2eWorker *worker() const { return worker_.get(); }
    std::optional<qint64> deviceId() const { return deviceId_; }
    bool attached() const { return worker_ && otkClient_ && deviceId_; }
    bool needsLink() const { return needsLink_; }
    bool bootstrapStarted() const { return bootstrapStarted_; }
    bool bootstrapping() const { return bootstrapping_; }
    // A run of the bootstrap has begun and not yet ended, its key-store reads included.
    bool bootstrapRunning() const { return starting_ || bootstrapping_; }
    // How often this manager stretched the recovery phrase (32 MiB of Argon2id each): to seal the
    // account keys or to open them from the server.
    int phraseStretches() const { return phraseStretches_; }

    // ---- bootstrap and key publishing (e2e_bootstrap.cpp) ----------------------------------
    // Once per manager; never throws. The recovery-phrase entry clears the once-flag first.
    QCoro::Task<> ensureBootstrapped();
    void clearBootstrapStarted() { bootstrapStarted_ = false; }
    // phrase: the one stored on this device, or none. Never throws.
    QCoro::Task<> bootstrap(QString pickleKey, std::optional<QString> phrase);
    // Sending and the drain can work from here on. Called again, it keeps the drain it made.
    void attach(qint64 deviceId);
    // The key store holds both the master signing key and the backup key.
    QCoro::Task<bool> isProvisioned();
    QCoro::Task<bool> publishBundle(qint64 deviceId, QString xml);
    QCoro::Task<bool> publishDeviceList(QString xml);
    // True when the server answered the publish at all.
    QCoro::Task<bool> publishPepXml(QString node, QString xml);
    static QString pepPublishRawIq(const QString &id, const QString &node, const QString &to, const QString &itemXml);
    static QString pepConfigureIq(const QString &id, const QString &node, const QString &to);
    // A positive device id below 2^31 from the time in microseconds.
    static qint64 newDeviceId(qint64 nowUs);

    // ---- sending (e2e_sending.cpp) ------------------------------------------------------------
    // One attempt to deliver a stored outgoing message, made only while a session is up (the
    // caller's send line waits for the session and keeps the conversation's order). Never
    // throws: a failed attempt leaves the message in the outbox.
    QCoro::Task<DeliveryAttempt> deliverOnce(QString peer, ChatMessage message);
    // Encrypts the envelope for every active device of the peer and the other own devices and
    // sends one stanza into the stream of the session it began on. True when stream management
    // holds it, false when it went out on a stream without it; throws when it was not written
    // (that session ended meanwhile, or nothing reachable).
    // after: a stanza written before this one (to the same peer), waited for right before the
    // write, so that encryption runs side by side while the stanzas keep their order.
    using WriteTurn = std::shared_ptr<sorvo::Completion<bool>>;
    QCoro::Task<bool> sendEnvelope(QString envelope, QString id, QString to, bool pushNone = false,
                                   WriteTurn after = nullptr);
    // Several envelopes to one peer, each its own stanza with its id, in their order; each
    // device's session encrypts them in one request and is stored once. True when stream
    // management holds them all; throws as sendEnvelope does.
    QCoro::Task<bool> sendEnvelopes(QStringList envelopes, QStringList ids, QString to, bool pushNone = false,
                                    WriteTurn after = nullptr);
    // The inner content of a message envelope.
    static QString buildContent(const QString &peer, const ChatMessage &message);
    // The store holds a current device list of the account, and this device is subscribed to
    // it. deviceId: a device known to exist (the sender of a received stanza). Never throws.
    QCoro::Task<> ensurePeerDevices(QString jid, std::optional<qint64> deviceId = std::nullopt);
    QCoro::Task<bool> peerHasDevice(QString jid, bool refresh = false);
    // A control envelope, sent without waiting; dropped without a session. Signals to one peer
    // queued during a drain pass or one turn of the event loop leave together (sendEnvelopes),
    // each its own stanza; of their displayed markers only the last.
    void sendSignal(QString content, e2e::E2eKind kind, QString peer);
    // Like sendSignal, for a caller that wants to know whether it went out (the outbox of
    // corrections and reaction sets). `madeAt`: when the person made what it carries, the
    // envelope's stamp (none: now), so a set re-sent later still reads as made when it was.
    QCoro::Task<bool> sendSignalNow(QString content, e2e::E2eKind kind, QString peer,
                                    std::optional<qint64> madeAt = std::nullopt);
    // The address of the server's encryption extension: the own domain.
    QString serverJid() const;

    // ---- receiving (e2e_receiving.cpp) --------------------------------------------------------
    // The dispatcher's first look at a message stanza: true when it was encrypted and taken over.
    // arrivalSeq: the place its message takes among those of the same time, when the caller took
    // one as the stanza arrived.
    // archiveLookup: the archive queries the stanza may answer; none: those outstanding now.
    // The stanza (and the lookup) are read before this returns: the task keeps no reference.
    QCoro::Task<bool> takeEncrypted(const sorvo::XmlElement &stanza, std::optional<qint64> arrivalSeq = std::nullopt,
                                    const ArchiveQueryLookup *archiveLookup = nullptr);
    // The rest of takeEncrypted, on what it read from the stanza.
    QCoro::Task<bool> takeContext(e2e::E2eStanzaContext context);
    // Queues a received encrypted stanza, or only stamps the stored copy.
    QCoro::Task<> ingest(e2e::E2eStanzaContext context);
    // A stanza the push channel delivered; never throws.
    QCoro::Task<> ingestPush(QString xml, QString expectedId);
    void scheduleDrain();
    QCoro::Task<> runDrain();
    e2e::E2eDrainCallbacks drainCallbacks();
    e2e::E2eDrainRun drainRun();
    // After a failed pass: the drain again after a pause that grows with each failure.
    void retryFailedDrain();
    // A session started and its catch-up has not yet fetched what the archive kept meanwhile.
    // Until it has, the drain waits: decrypting the live messages first would turn the sender's
    // ratchet past the archived ones, and libolm keeps only the five newest receiving chains of a
    // session, so a message overtaken by more turns than that could never be read. A session lost
    // during its catch-up keeps the drain waiting for the next session's catch-up.
    //
    // The held drain still takes what the catch-up's walk has passed: the walk reports how far
    // its handed-on pages reach in the archive's order (catchUpReached), and once every stanza
    // taken before that report is queued, the rows up to that reach run, in order, as far as the
    // first row the walk has not itself queued or moved to the archive's place (a row that came
    // live carries this machine's clock, not the archive's, until its archived copy comes) or
    // that lies beyond it. Rows behind such a row wait, so no sender's rows run out of order.
    void holdDrainForCatchUp();
    void catchUpEnded();
    // The catch-up's walk has handed on every result up to the archive time ms and, among those
    // of that time, the arrival number arrivalSeq.
    void catchUpReached(qint64 ms, qint64 arrivalSeq);
    bool draining() const { return draining_; }
    // Encrypted stanzas taken but not yet queued, or not yet moved to the archive's place.
    bool taking() const { return !takings_.empty(); }

    // Stops the drain and backup timers (disconnect, tear-down).
    void cancelTimers();

    // ---- history backup, restore and the recovery phrase (e2e_backup_flow.cpp) -------------
    // (done, total) chunks of an upload.
    using BackupProgress = std::function<void(qint64 done, qint64 total)>;
    // (Re)starts the periodic run; each tick runs runBackup().
    void scheduleBackups();
    // (Re)starts the one-shot run after new messages: a stream of them yields one backup.
    void scheduleBackupSoon();
    bool backupSoonPending() const { return backupSoonTimer_->isPending(); }
    // The timers' run: backs the history up under the stored backup key (nothing without one),
    // uploading nothing when the history is the same as in the last backup this device
    // committed or as what the server holds. A run asked for while one runs becomes a single
    // follow-up run. Never throws.
    QCoro::Task<> runBackup();
    bool backupRunning() const { return backupRunActive_; }
    // Merges the server's backup into the store, then seals the whole history under the next
    // version and uploads it: the version uploaded, or 0 when nothing was stored (the read got
    // no answer, or the upload failed). An upload that failed part-way resumes after the chunks
    // the server holds only when the next upload seals the same history under the same
    // version, and so sends the very same text. Uploads take turns: a call waits for the one in
    // progress. Export, seal and upload errors propagate.
    QCoro::Task<qint64> backupHistoryToServer(QString backupKey, BackupProgress onProgress = BackupProgress());
    // Imports the server's backup. minVersion (when at least 1) refuses an older copy as stale.
    // Import errors propagate.
    QCoro::Task<e2e::E2eRestoreResult> restoreHistoryFromServer(QString backupKey, qint64 minVersion = 0);
    // Joins this device to the account's keys with the phrase (trimmed): true when the key
    // store now holds them. A phrase that does not open the secret storage gives false and
    // stores nothing.
    QCoro::Task<bool> submitRecoveryPhrase(QString phrase);
    // The rows of the server's history restored with the keys the phrase opens; the keys are
    // not kept. A wrong phrase throws the opening error (E2eAuthError) and changes nothing.
    QCoro::Task<int> restoreFromRecoveryPhrase(QString phrase);

private:
    friend class E2eManagerTestAccess;

    QString ownBareJid() const;
    ChatDatabase &database() const;

    // Bootstrap steps.
    struct DeviceAccount {
        qint64 deviceId = 0;
        QString curve25519;
        QString ed25519;
    };
    QCoro::Task<> startBootstrap();
    QCoro::Task<> runBootstrap(QString pickleKey, std::optional<QString> phrase);
    // The device's account in the worker, attached: loaded with its sessions on the first run,
    // as the worker holds it on a later one.
    QCoro::Task<DeviceAccount> attachDevice();
    QCoro::Task<DeviceAccount> loadDeviceAccount();
    QCoro::Task<> restoreSessions();
    QCoro::Task<std::optional<e2e::E2eAccountKeys>> obtainAccountKeys(qint64 deviceId, std::optional<QString> phrase);
    // `paired`: only keys whose master key is the account identity's, never a network read.
    QCoro::Task<std::optional<e2e::E2eAccountKeys>> keysFromKeystore(bool paired = false);
    QCoro::Task<e2e::E2eAccountKeys> makeAccountKeys(std::optional<QString> phrase);
    QCoro::Task<> publishBundleAndOtks(qint64 deviceId);
    QCoro::Task<> storeAccountPickle();
    QCoro::Task<> publishOwnDeviceList(QString curve25519, qint64 deviceId, QString ed25519, e2e::E2eAccountKeys keys);
    QCoro::Task<> configurePepAccess(QString node);
    // The periodic backup: each tick arms the next.
    void armBackupTimer();

    // The signals waiting for the end of the drain pass or of this turn.
    struct QueuedSignal {
        QString content;
        e2e::E2eKind kind;
    };
    void flushSignals();
    void buildSignalEnvelopes(const QString &peer, const QList<QueuedSignal> &queued, QStringList &envelopes,
                              QStringList &ids) const;
    QCoro::Task<> sendSignalBatch(QString peer, QList<QueuedSignal> queued);

    // Per peer, the write turn of the newest message delivery: a delivery that finds its
    // subscription or keys under way must not overtake the one before it.
    QHash<QString, WriteTurn> writeTurns_;
    class WriteTurnEnd;
    // Per peer, the encryption turn of the newest envelope: olm numbers a session's messages as it
    // encrypts them, and a receiver that meets one more than 40 places ahead of those before it
    // loses the keys of the oldest it skipped. Envelopes are encrypted in the order their stanzas
    // are written (the order of the calls), not in the order their waits happen to end.
    QHash<QString, std::shared_ptr<sorvo::Completion<bool>>> encryptTurns_;
    class EncryptTurnEnd;

    // The stored record of a session the worker has just pickled, used now.
    OlmSession sessionRecord(const QString &bareJid, qint64 deviceId, const QString &sessionId,
                             const e2e::E2eWorkerPickle &pickle) const;
    // Keys claimed for devices without a session, checked against each device's signing key.
    QCoro::Task<QHash<QString, QString>> claimVerifiedKeys(QList<PeerDevice> devices);

    // The drain's callbacks.
    QCoro::Task<> notePage(QList<InboundCiphertext> rows);
    struct PageIds {
        // The ids of the page's rows no stored message carried, each until a message is built
        // with it; complete once read (empty when the read failed).
        QSet<QString> uncarried;
        std::shared_ptr<sorvo::Completion<bool>> read =
            std::make_shared<sorvo::Completion<bool>>(sorvo::Resumption::Inline);
    };
    static QCoro::Task<> fillPageIds(QCoro::Task<std::optional<QSet<QString>>> reading, QStringList ids,
                                     std::shared_ptr<PageIds> page);
    QCoro::Task<ChatMessage> buildMessage(e2e::E2eEnvelope envelope, InboundCiphertext row);
    ChatMessage buildPlaceholder(const InboundCiphertext &row, const QString &state) const;
    QCoro::Task<> onControl(e2e::E2eEnvelope envelope, InboundCiphertext row);
    QCoro::Task<> onSignal(e2e::E2eEnvelope envelope, InboundCiphertext row);
    QCoro::Task<> onWedged(InboundCiphertext row);
    // A decrypted message is stored: announced, confirmed and, in the open chat, marked read.
    // What a session's catch-up brought is confirmed once per conversation when it is over.
    void onCommitted(const ChatMessage &message, const InboundCiphertext &row);
    // Once the catch-up is over and its rows are read: per conversation it brought messages to,
    // one displayed marker when the conversation is open, else one "received" marker when its
    // sender asked for receipts, each for the newest message. Kept for later without a session.
    void acknowledgeCaughtUp();
    // The stored copy takes the server's id and time of a second arrival.
    static bool adoptServerStamp(ChatMessage &message, const e2e::E2eStanzaContext &context);

    // History backups.
    QCoro::Task<> restoreAfterBootstrap(QString backupKey);
    QCoro::Task<qint64> uploadInTurn(QString backupKey, BackupProgress onProgress, bool skipUnchanged);
    QCoro::Task<qint64> uploadHistory(QString backupKey, BackupProgress onProgress, bool skipUnchanged);
    e2e::E2eBackupClient &backupClient();
    e2e::E2eSecretStorageClient &secretStorageClient();

    XmppService &service_;
    e2e::E2eKeystore &keystore_;
    Options options_;
    sorvo::Clock &clock_;
    std::unique_ptr<E2eDeviceLists> deviceLists_;

    std::unique_ptr<e2e::E2eWorker> worker_;
    std::optional<qint64> deviceId_;
    std::unique_ptr<e2e::E2eOtkClient> otkClient_;
    std::unique_ptr<e2e::E2eSecretStorageClient> secretStorageClient_;
    // Shared only so that tearing the manager down needs no definition of the drain: the
    // manager stays its one owner.
    std::shared_ptr<e2e::E2eInboxDrain> drain_;

    bool bootstrapStarted_ = false;
    bool bootstrapping_ = false;
    // ensureBootstrapped is reading the device's secrets or running the bootstrap.
    bool starting_ = false;
    bool needsLink_ = false;
    int phraseStretches_ = 0;
    // The secret storage could not be read: the next session runs the bootstrap again.
    bool bootstrapDeferred_ = false;
    QMetaObject::Connection sessionStarts_;
    // The public master signing key this device holds, once the bootstrap has the account keys;
    // only an own device list under it is taken.
    QString ownMskPublic_;

    std::unique_ptr<sorvo::Timer> drainTimer_;
    bool draining_ = false;
    bool drainAgain_ = false;
    bool drainHeld_ = false;
    // Passes failed in a row; the retry's pause doubles with each, up to 2^6 drain delays.
    int failedPasses_ = 0;
    static constexpr int kDrainRetryDoublings = 6;
    std::optional<std::chrono::milliseconds> lastPassAt_; // the clock's steady time
    QHash<QString, qint64> wedgedRecoveryAt_;             // sender bare JID "/" device id -> ms
    QSet<QString> receiptWanted_;                         // decrypted, not yet committed, asked for a receipt
    QSet<QString> liveRows_;                              // queued messages that came live, not from the archive
    // Messages a session's catch-up queued from the archive (row keys) until committed, and of
    // those the ones whose sender asked for a receipt (local ids). Per conversation, the newest
    // such message committed, and the newest that asked, by place in the archive's order; they
    // are acknowledged together once the catch-up is over (acknowledgeCaughtUp).
    QSet<QString> caughtUpRows_;
    QSet<QString> caughtUpReceiptWanted_;
    using CaughtUpMark = std::pair<std::pair<qint64, qint64>, QString>; // (server order, arrival number), local id
    QHash<QString, CaughtUpMark> caughtUpNewest_;
    QHash<QString, CaughtUpMark> caughtUpAsked_;
    bool caughtUpCommitted_ = false; // in the drain run under way
    // What the drain's current page read found (see notePage).
    std::shared_ptr<PageIds> pageIds_;
    // Encrypted stanzas being taken (numbered as they come), and the reaches of the held
    // catch-up waiting for the stanzas taken before them; the reach in force, and the rows the
    // walk has queued or placed meanwhile (see holdDrainForCatchUp).
    quint64 lastTaking_ = 0;
    std::set<quint64> takings_;
    using Reach = std::pair<qint64, qint64>; // server order, arrival number
    std::deque<std::pair<quint64, Reach>> reachesWaiting_;
    std::optional<Reach> catchUpReach_;
    QSet<QString> walkedRows_;
    void takingEnded(quint64 taking);
    void applyReaches();
    bool heldDrainAdmits(const InboundCiphertext &row) const;
    QHash<QString, QList<QueuedSignal>> queuedSignals_; // by peer, in their order
    QStringList signalPeers_;                           // the peers of queuedSignals_, first queued first
    bool signalFlushPosted_ = false;

    // History backups: the timers, the uploads' turns, and what the last uploads left.
    std::unique_ptr<sorvo::Timer> backupTimer_;
    std::unique_ptr<sorvo::Timer> backupSoonTimer_;
    std::unique_ptr<e2e::E2eBackupClient> backupClient_;
    // One upload at a time; waiters wake with false when the manager goes away.
    sorvo::TurnQueue backupTurns_;
    bool backupRunActive_ = false;
    bool backupAgain_ = false;
    // SHA-256 of the history text this device last committed to the server.
    std::optional<QByteArray> committedDigest_;
    // An upload that stopped part-way, kept so that the same history goes up as the same text.
    struct InterruptedUpload {
        qint64 version = 0;
        QByteArray digest; // of the history text
        QByteArray sealed; // the blob's base64 text
    };
    std::optional<InterruptedUpload> interruptedUpload_;

    // ---- device linking (e2e_linking_flow.cpp) ------------------------------------------------
public:
    // On the device that shows the QR code: a new offer, replacing any earlier one. None before
    // the worker is attached.
    QCoro::Task<std::optional<e2e::LinkingOffer>> startDeviceLink();
    // On the new device, after it scanned an offer: asks the offering device for the keys.
    QCoro::Task<bool> requestDeviceLink(e2e::LinkingOffer offer, e2e::LinkingEphemeral ephemeral);
    // On the device with the account keys: uploads a fresh history backup and sends the keys,
    // its version and the newest messages, sealed for the offer's device. Never throws.
    QCoro::Task<bool> completeDeviceLink(e2e::LinkingOffer offer, e2e::LinkingEphemeral ephemeral);
    // On the new device: opens a received payload, keeps the keys, joins the device list and
    // restores the history. False when no link was expected or the payload did not open.
    QCoro::Task<bool> acceptDeviceLink(QString eph, QString sealed);
    // The dispatcher's road for the link messages: true when the stanza held one, which goes
    // nowhere else. It is acted on only when it comes from this account to this device while a
    // link waits for that kind of answer.
    bool takeDeviceLink(const sorvo::XmlElement &stanza);

private:
    QCoro::Task<> onLinkRequest(QString eph, qint64 nid);
    // From a catch block: logs the failure being handled and reports the link as failed.
    void failDeviceLink();
    void setLinkProgress(E2eLinkPhase phase, E2eLinkFailure failure = E2eLinkFailure::none, qint64 done = 0,
                         qint64 total = 0);

    PendingDeviceLink pendingLink_;

    sorvo::LifetimeToken lifetime_;
};

} // namespace varnel
