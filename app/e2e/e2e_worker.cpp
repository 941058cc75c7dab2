/*
 * Runs the encryption operations on a thread of their own and lets coroutines on the main thread
 * await the results. send() records a waiter under a fresh number and queues the request; the
 * thread passes it to E2eRequestHandler and puts the reply in an outbox; a posted event then makes
 * the main thread collect the outbox and resume each waiter by number. The queue and the outbox
 * each have their own mutex, while the table of waiters has none and belongs to the main thread.
 * spawn() must finish before other calls, and stop() joins the thread and fails whatever still
 * waits.
 */
#include "varnel/e2e/e2e_worker.h"

#include "sorvo/async/guard.h"
#include "varnel/e2e/e2e_errors.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QEvent>
#include <QMutex>
#include <QPointer>
#include <QThread>
#include <QWaitCondition>

#include <deque>

namespace varnel::e2e {

namespace {

// "Replies are waiting": one event per burst of replies (see E2eWorkerThread::deliver).
const QEvent::Type kRepliesEvent = QEvent::Type(QEvent::registerEventType());
// Posted once by the thread when its binding and handler exist; it lets spawn() go on.
const QEvent::Type kReadyEvent = QEvent::Type(QEvent::registerEventType());

// Names used inside coroutines (GCC 12 cannot expand QStringLiteral there).
const QString kWorkerError = QStringLiteral("E2E worker error");
const QString kNotReady = QStringLiteral("E2E worker not ready");
const QString kNotBool = QStringLiteral("E2E worker reply is not a bool");
const QString kBadKeysShape = QStringLiteral("E2E worker reply to publishKeys has the wrong shape");
// The error for requests still unanswered when the worker stops.
const QString kStopped = QStringLiteral("E2E worker stopped");
const QString kBareJid = QStringLiteral("bareJid");
const QString kBundle = QStringLiteral("bundle");
const QString kCreateAccount = QStringLiteral("createAccount");
const QString kCreateOutboundSession = QStringLiteral("createOutboundSession");
const QString kDecryptInbound = QStringLiteral("decryptInbound");
const QString kDeviceId = QStringLiteral("deviceId");
const QString kEd25519 = QStringLiteral("ed25519");
const QString kEncryptToDevice = QStringLiteral("encryptToDevice");
const QString kEncryptManyToDevice = QStringLiteral("encryptManyToDevice");
const QString kPlaintexts = QStringLiteral("plaintexts");
const QString kHasSendSession = QStringLiteral("hasSendSession");
const QString kIdentityKeys = QStringLiteral("identityKeys");
const QString kInit = QStringLiteral("init");
const QString kLastDecryptedAt = QStringLiteral("lastDecryptedAt");
const QString kLastUsed = QStringLiteral("lastUsed");
const QString kMessage = QStringLiteral("message");
const QString kOneTimeKeys = QStringLiteral("oneTimeKeys");
const QString kOtk = QStringLiteral("otk");
const QString kPersistAccount = QStringLiteral("persistAccount");
const QString kPersistSession = QStringLiteral("persistSession");
const QString kPickleSession = QStringLiteral("pickleSession");
const QString kVersion = QStringLiteral("version");
const QString kPickle = QStringLiteral("pickle");
const QString kPickleKey = QStringLiteral("pickleKey");
const QString kPlaintext = QStringLiteral("plaintext");
const QString kPublishKeys = QStringLiteral("publishKeys");
const QString kRestoreAccount = QStringLiteral("restoreAccount");
const QString kRestoreSession = QStringLiteral("restoreSession");
const QString kSessionId = QStringLiteral("sessionId");
const QString kSign = QStringLiteral("sign");
const QString kSignature = QStringLiteral("signature");
const QString kTheirCurve25519 = QStringLiteral("theirCurve25519");
const QString kType = QStringLiteral("type");
const QString kVerify = QStringLiteral("verify");

// One queued operation. The number in req is copied into the reply and is the only link back to
// the waiting caller.
struct E2eRequest {
    qint64 req = 0;
    QString op;
    QVariantMap args;
};

// Argument maps are built by plain functions: GCC 12 miscompiles braced initializer lists
// inside coroutines.
void addArgs(QVariantMap &) {}

// Takes one key and value off the front and recurses until the empty overload ends it. Keys and
// values must come in pairs: a leftover key matches neither overload and does not compile.
template <typename... Rest>
void addArgs(QVariantMap &map, const QString &key, const QVariant &value, const Rest &...rest)
{
    map.insert(key, value);
    addArgs(map, rest...);
}

template <typename... Args> QVariantMap makeArgs(const Args &...args)
{
    QVariantMap map;
    addArgs(map, args...);
    return map;
}

// A null reply becomes an empty map, so the complaint comes later from whichever field is read
// first. Any other type throws here, because toMap() would quietly give an empty map for it.
QVariantMap dataMap(const QVariant &data)
{
    if (data.isNull())
        return {};
    if (data.typeId() != QMetaType::QVariantMap)
        throw E2eWorkerException(QStringLiteral("E2E worker reply is not a map"));
    return data.toMap();
}

// The type is checked because toString() would turn a number into its digits and a null into an
// empty string without any error.
QString dataText(const QVariant &data)
{
    if (data.typeId() != QMetaType::QString)
        throw E2eWorkerException(QStringLiteral("E2E worker reply is not text"));
    return data.toString();
}

// A missing key yields a null value, which dataText() refuses, so a field read this way is
// mandatory.
QString mapText(const QVariantMap &map, const char *key)
{
    return dataText(map.value(QLatin1String(key)));
}

qint64 mapInteger(const QVariantMap &map, const char *key)
{
    const QVariant value = map.value(QLatin1String(key));
    bool ok = false;
    const qint64 v = value.toLongLong(&ok);
    // Text is refused even when it would parse: "5" is an error, 5 is fine. A missing field is
    // null and fails as well.
    if (value.isNull() || !ok || value.typeId() == QMetaType::QString)
        throw E2eWorkerException(QStringLiteral("E2E worker reply field %1 is not a number").arg(QLatin1String(key)));
    return v;
}

// Replies are turned into records outside the coroutines: GCC 12 mishandles braced
// initialisers inside coroutine bodies.
E2eWorkerPickle pickleOf(const QVariantMap &map)
{
    E2eWorkerPickle pickle{mapText(map, "pickle"), mapInteger(map, "version")};
    // The service leaves this field out for a session that has not decrypted anything, so its
    // absence is valid and leaves the optional empty.
    if (!map.value(QStringLiteral("lastDecryptedAt")).isNull())
        pickle.lastDecryptedAt = mapInteger(map, "lastDecryptedAt");
    return pickle;
}

// The flag must match what the request asked for. With it set, a reply without "pickle" and
// "version" throws; without it those fields are not looked at.
E2eWorkerEncrypted encryptedOf(const QVariantMap &map, bool pickle)
{
    return E2eWorkerEncrypted{mapText(map, "message"), mapText(map, "sessionId"), int(mapInteger(map, "type")),
                              pickle ? pickleOf(map) : E2eWorkerPickle()};
}

QVariantMap encryptManyArgs(const QString &bareJid, qint64 deviceId, const QString &theirCurve25519,
                            const std::optional<QString> &otk, const QStringList &plaintexts)
{
    QVariantList texts;
    texts.reserve(plaintexts.size());
    for (const QString &text : plaintexts)
        texts.append(text);
    // The pickle is requested every time here, which is why encryptedManyOf() reads it without a
    // flag.
    QVariantMap args = makeArgs(kBareJid, bareJid, kDeviceId, deviceId, kTheirCurve25519, theirCurve25519, kPlaintexts,
                                texts, kPickle, true);
    // Left out when there is none; the handler then reads an empty key, which is fine as long as a
    // session already exists.
    if (otk)
        args.insert(kOtk, *otk);
    return args;
}

E2eWorkerEncryptedMany encryptedManyOf(const QVariantMap &map)
{
    E2eWorkerEncryptedMany out;
    const QVariantList messages = map.value(QStringLiteral("messages")).toList();
    const QVariantList types = map.value(QStringLiteral("types")).toList();
    // The lists are matched by position, so unequal lengths would pair a message with the wrong
    // type or read past the end.
    if (messages.size() != types.size())
        throw E2eWorkerException(QStringLiteral("E2E worker reply to encryptManyToDevice has the wrong shape"));
    for (qsizetype i = 0; i < messages.size(); ++i)
        out.messages.append(qMakePair(dataText(messages.at(i)), types.at(i).toInt()));
    out.sessionId = mapText(map, "sessionId");
    out.session = pickleOf(map);
    return out;
}

E2eWorkerDecrypted decryptedOf(const QVariantMap &map, bool pickle)
{
    return E2eWorkerDecrypted{mapText(map, "bareJid"), mapInteger(map, "deviceId"), mapText(map, "plaintext"),
                              mapText(map, "sessionId"), pickle ? pickleOf(map) : E2eWorkerPickle()};
}

// Undoes the service's map and gives the Curve25519 key first and the Ed25519 key second.
std::pair<QString, QString> keyPair(const QVariant &data)
{
    const QVariantMap map = dataMap(data);
    return {mapText(map, "curve25519"), mapText(map, "ed25519")};
}

E2eWorkerSession sessionOf(const QVariant &data)
{
    const QVariantMap map = dataMap(data);
    return {mapText(map, "bareJid"), mapInteger(map, "deviceId"), mapText(map, "sessionId")};
}

} // namespace

// The worker thread: serves requests one at a time, in arrival order, with the binding and
// the service that it alone owns.
class E2eWorkerThread : public QThread {
public:
    // Only stores its arguments; the thread starts later, from spawn(). The reply target is not
    // owned and must outlive the running thread, since events are posted to it.
    E2eWorkerThread(QObject *replyTarget, E2eWorkerOptions options)
        : replyTarget_(replyTarget), options_(std::move(options))
    {
        setObjectName(QStringLiteral("e2e-worker"));
    }

    // The thread has to be finished before its queue and mutexes are destroyed, and Qt aborts the
    // program when a running QThread is destroyed.
    ~E2eWorkerThread() override { stopAndWait(); }

    // Called on the main thread. There is one consumer, so waking one waiter is enough.
    void post(E2eRequest request)
    {
        QMutexLocker lock(&mutex_);
        queue_.push_back(std::move(request));
        wake_.wakeOne();
    }

    // Main thread: every reply that has come in since the last call, in request order.
    std::vector<E2eWorkerReply> takeReplies()
    {
        // The swap empties the outbox in a moment, and callers are resumed after the lock is gone.
        // announced_ is reset under the same lock: were it reset later, a reply arriving in
        // between would see an event as pending and stay unannounced.
        QMutexLocker lock(&outboxMutex_);
        std::vector<E2eWorkerReply> replies;
        replies.swap(outbox_);
        announced_ = false;
        return replies;
    }

    // Drops requests that have not started and blocks until the running one is done. Calling it
    // again is harmless, as wait() returns at once for a finished thread.
    void stopAndWait()
    {
        {
            // This lock must be released before wait(): the thread needs the same mutex to see
            // stopping_, and holding it here would deadlock.
            QMutexLocker lock(&mutex_);
            stopping_ = true;
            queue_.clear();
            wake_.wakeOne();
        }
        wait();
    }

protected:
    void run() override
    {
        // Built inside run() so that both belong to this thread. The binding is declared first and
        // thus destroyed last, because the handler and its service keep references to it.
        E2eFfi ffi(options_.libraryName);
        E2eRequestHandler handler(ffi, options_.clock);
        // Sent only once the handler can take requests.
        QCoreApplication::postEvent(replyTarget_, new QEvent(kReadyEvent));
        for (;;) {
            E2eRequest request;
            {
                QMutexLocker lock(&mutex_);
                // The loop covers spurious wake-ups, and testing the condition first covers a
                // request posted before the thread began to wait.
                while (queue_.empty() && !stopping_)
                    wake_.wait(&mutex_);
                if (stopping_)
                    break;
                // The request is moved out under the lock but handled outside it, so post() does
                // not have to wait for a cryptographic operation.
                request = std::move(queue_.front());
                queue_.pop_front();
            }
            E2eWorkerReply reply;
            reply.req = request.req;
            // No exception may leave run(), so failures become error text in the reply. ok is set
            // only after handle() has returned.
            try {
                reply.data = handler.handle(request.op, request.args);
                reply.ok = true;
            } catch (const E2eError &error) {
                reply.error = error.toString();
            } catch (const std::exception &error) {
                reply.error = QString::fromUtf8(error.what());
            }
            deliver(std::move(reply));
        }
        // Tear-down: the account and every session are freed with the thread.
        if (E2eService *service = handler.service())
            service->dispose();
    }

private:
    // Waking the main thread costs more than a small request, so replies are announced once per
    // burst: at once when nothing else is queued (no added latency for a lone request), else
    // when the queue runs dry or kBurst replies are waiting.
    static constexpr std::size_t kBurst = 16;

    // Stores the reply and decides whether to wake the main thread. The two mutexes are taken one
    // after the other, not nested, so they cannot deadlock against each other.
    void deliver(E2eWorkerReply reply)
    {
        bool backlog = false;
        {
            QMutexLocker lock(&mutex_);
            // Only this thread takes requests out, so a backlog seen here means that deliver()
            // will run again, unless a stop clears the queue, and stop() fails those callers
            // itself. A request arriving just after the check costs at most an extra event.
            backlog = !queue_.empty() && !stopping_;
        }
        bool announce = false;
        {
            QMutexLocker lock(&outboxMutex_);
            outbox_.push_back(std::move(reply));
            // Example: 40 requests are queued and the main thread collects promptly. Events go out
            // after replies 16, 32 and 40, the last because the queue is empty, so 3 instead of
            // 40. While an event is pending, further replies just join the outbox.
            if (!announced_ && (!backlog || outbox_.size() >= kBurst)) {
                announced_ = true;
                announce = true;
            }
        }
        if (announce)
            QCoreApplication::postEvent(replyTarget_, new QEvent(kRepliesEvent));
    }

    // Receives the events; it is the E2eWorker that owns this thread.
    QObject *replyTarget_;
    E2eWorkerOptions options_;
    // Guards queue_ and stopping_.
    QMutex mutex_;
    QWaitCondition wake_;
    std::deque<E2eRequest> queue_;
    // Not reset once set, so a stopped thread object cannot serve again.
    bool stopping_ = false;
    // Guards outbox_ and announced_.
    QMutex outboxMutex_;
    std::vector<E2eWorkerReply> outbox_;
    // True from the decision to post an event until takeReplies() collects, which keeps at most
    // one replies event on its way.
    bool announced_ = false;
};

E2eWorker::E2eWorker(Options options) : thread_(std::make_unique<E2eWorkerThread>(this, std::move(options))) {}

E2eWorker::~E2eWorker()
{
    stop();
}

QCoro::Task<std::unique_ptr<E2eWorker>> E2eWorker::spawn(QString pickleKey, Options options)
{
    std::unique_ptr<E2eWorker> worker(new E2eWorker(std::move(options)));
    worker->thread_->start();
    // The ready event is handled by this thread's event loop, which gets no turn between start()
    // and the wait, so the signal cannot be missed.
    if (!worker->ready_) {
        auto ready = qCoro(worker.get(), &E2eWorker::readyChanged);
        co_await std::move(ready);
    }
    // The first request in the queue, so the service exists before any later operation runs. If it
    // fails, the exception leaves this coroutine and the worker is destroyed, which stops the
    // thread.
    QCoro::Task<QVariant> initializing = worker->send(kInit, makeArgs(kPickleKey, pickleKey));
    co_await std::move(initializing);
    co_return worker;
}

QCoro::Task<std::unique_ptr<E2eWorker>> E2eWorker::spawn(QString pickleKey, QString libraryName)
{
    Options options;
    options.libraryName = std::move(libraryName);
    QCoro::Task<std::unique_ptr<E2eWorker>> spawning = spawn(std::move(pickleKey), std::move(options));
    co_return co_await std::move(spawning);
}

void E2eWorker::stop()
{
    if (stopped_)
        return;
    // Set before joining, so a second call returns at once and customEvent() stops handing out
    // replies.
    stopped_ = true;
    thread_->stopAndWait();
    // Fail what is still waiting, from the event loop rather than from inside this call.
    auto waiting = std::move(pending_);
    // A moved-from map is valid but its content is unspecified, so it is emptied explicitly.
    pending_.clear();
    // This includes requests whose reply was already in the outbox but not collected. A "stopped"
    // error therefore does not prove that the operation did not run.
    for (auto &[id, waiter] : waiting) {
        waiter->reply = E2eWorkerReply{id, false, QVariant(), kStopped};
        if (const std::coroutine_handle<> handle = waiter->handle) {
            // Without an application object there is no event loop to defer to, so the caller is
            // resumed right here.
            if (QCoreApplication::instance())
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
            else
                handle.resume();
        }
    }
}

void E2eWorker::customEvent(QEvent *event)
{
    if (event->type() == kReadyEvent) {
        // Set before the signal, so code resumed by it already finds the worker ready.
        ready_ = true;
        Q_EMIT readyChanged();
    } else if (event->type() == kRepliesEvent) {
        // A resumed caller may stop or destroy this worker; then the rest is not delivered
        // (stop() has already failed those requests).
        const sorvo::OwnerGuard guard(this);
        for (E2eWorkerReply &reply : thread_->takeReplies()) {
            // The guard is tested first, because stopped_ is a member and may be read only while
            // the worker exists. The replies are owned by this loop and survive the worker's
            // destruction.
            if (!guard || stopped_)
                break;
            deliver(std::move(reply));
        }
    }
}

void E2eWorker::deliver(E2eWorkerReply reply)
{
    const auto it = pending_.find(reply.req);
    if (it == pending_.end())
        return; // nobody waits for this number any more
    Waiter *waiter = it->second;
    // Removed before the caller is resumed, since that caller may send again and change the table,
    // or destroy the worker. For the same reason nothing touches a member after resume().
    pending_.erase(it);
    waiter->reply = std::move(reply);
    if (waiter->handle)
        waiter->handle.resume();
}

QCoro::Task<QVariant> E2eWorker::send(QString op, QVariantMap args)
{
    // Fails at once instead of queueing, so no request can get ahead of the start-up in spawn().
    if (!isReady())
        throw E2eWorkerException(kNotReady);
    const qint64 id = ++nextId_;
    // Lives in this coroutine's frame while the table holds only a bare pointer to it. deliver()
    // and stop() take the entry out before resuming, so the pointer does not outlive the frame.
    Waiter waiter;
    pending_.emplace(id, &waiter);
    E2eRequest request;
    request.req = id;
    request.op = std::move(op);
    request.args = std::move(args);
    thread_->post(std::move(request));
    // After this point the worker may be gone: only the reply is touched.
    WaitForReply waiting(&waiter);
    E2eWorkerReply reply = co_await waiting;
    // A failure on the thread turns up here as an exception in the awaiting caller, with a general
    // text when the reply carries none.
    if (!reply.ok)
        throw E2eWorkerException(reply.error.isEmpty() ? kWorkerError : reply.error);
    co_return reply.data;
}

QCoro::Task<std::pair<QString, QString>> E2eWorker::createAccount()
{
    QCoro::Task<QVariant> sending = send(kCreateAccount);
    co_return keyPair(co_await std::move(sending));
}

// The pickle must have been made under the same pickle key that was given to spawn().
QCoro::Task<std::pair<QString, QString>> E2eWorker::restoreAccount(QString pickle)
{
    QCoro::Task<QVariant> sending = send(kRestoreAccount, makeArgs(kPickle, pickle));
    co_return keyPair(co_await std::move(sending));
}

QCoro::Task<std::pair<QString, QString>> E2eWorker::identityKeys()
{
    QCoro::Task<QVariant> sending = send(kIdentityKeys);
    co_return keyPair(co_await std::move(sending));
}

QCoro::Task<QString> E2eWorker::persistAccount()
{
    QCoro::Task<QVariant> sending = send(kPersistAccount);
    co_return dataText(co_await std::move(sending));
}

QCoro::Task<E2eWorkerKeys> E2eWorker::publishKeys()
{
    QCoro::Task<QVariant> sending = send(kPublishKeys, makeArgs(kOneTimeKeys, 50));
    const QVariantMap map = dataMap(co_await std::move(sending));
    const QVariant bundle = map.value(kBundle);
    const QVariant keys = map.value(kOneTimeKeys);
    // Both parts are checked before converting, because toMap() and toList() would turn a wrong
    // type into an empty result, and that would look like success without keys.
    if (bundle.typeId() != QMetaType::QVariantMap || keys.typeId() != QMetaType::QVariantList)
        throw E2eWorkerException(kBadKeysShape);
    E2eWorkerKeys published;
    published.bundle = bundle.toMap();
    published.oneTimeKeys = keys.toList();
    co_return published;
}

QCoro::Task<E2eWorkerSession> E2eWorker::createOutboundSession(QString bareJid, qint64 deviceId,
                                                               QString theirCurve25519, QString otk)
{
    QCoro::Task<QVariant> sending =
        send(kCreateOutboundSession,
             makeArgs(kBareJid, bareJid, kDeviceId, deviceId, kTheirCurve25519, theirCurve25519, kOtk, otk));
    co_return sessionOf(co_await std::move(sending));
}

QCoro::Task<E2eWorkerSession> E2eWorker::restoreSession(QString bareJid, qint64 deviceId, QString pickle,
                                                        std::optional<qint64> lastUsedMs,
                                                        std::optional<qint64> lastDecryptedAtMs, qint64 version)
{
    // An absent time travels as a null value. The service then counts the session as used now, or
    // as not having decrypted anything.
    QVariantMap args = makeArgs(kBareJid, bareJid, kDeviceId, deviceId, kPickle, pickle, kLastUsed,
                                lastUsedMs ? QVariant(*lastUsedMs) : QVariant(), kLastDecryptedAt,
                                lastDecryptedAtMs ? QVariant(*lastDecryptedAtMs) : QVariant());
    args.insert(kVersion, version);
    QCoro::Task<QVariant> sending = send(kRestoreSession, std::move(args));
    // The names come back even if the session was too old to be kept. A later request for it then
    // fails as unknown.
    co_return sessionOf(co_await std::move(sending));
}

// Returns the pickle without its version, though the version is raised; pickleSession() gives
// both, which a store comparing versions needs.
QCoro::Task<QString> E2eWorker::persistSession(QString bareJid, qint64 deviceId, QString sessionId)
{
    QCoro::Task<QVariant> sending =
        send(kPersistSession, makeArgs(kBareJid, bareJid, kDeviceId, deviceId, kSessionId, sessionId));
    co_return dataText(co_await std::move(sending));
}

QCoro::Task<E2eWorkerPickle> E2eWorker::pickleSession(QString bareJid, qint64 deviceId, QString sessionId)
{
    QCoro::Task<QVariant> sending =
        send(kPickleSession, makeArgs(kBareJid, bareJid, kDeviceId, deviceId, kSessionId, sessionId));
    const QVariantMap map = dataMap(co_await std::move(sending));
    co_return pickleOf(map);
}

// Sends on an existing session or sets one up from the one-time key. Without a key and without a
// session the request fails with an exception.
QCoro::Task<E2eWorkerEncrypted> E2eWorker::encryptToDevice(QString bareJid, qint64 deviceId, QString theirCurve25519,
                                                           std::optional<QString> otk, QString plaintext, bool pickle)
{
    QVariantMap args =
        makeArgs(kBareJid, bareJid, kDeviceId, deviceId, kTheirCurve25519, theirCurve25519, kPlaintext, plaintext);
    if (otk)
        args.insert(kOtk, *otk);
    if (pickle)
        args.insert(kPickle, true);
    QCoro::Task<QVariant> sending = send(kEncryptToDevice, std::move(args));
    const QVariantMap map = dataMap(co_await std::move(sending));
    co_return encryptedOf(map, pickle);
}

// Encrypts the texts in order on one session and returns one pickle, taken after the last. An
// error in any of them fails the whole call.
QCoro::Task<E2eWorkerEncryptedMany> E2eWorker::encryptManyToDevice(QString bareJid, qint64 deviceId,
                                                                   QString theirCurve25519, std::optional<QString> otk,
                                                                   QStringList plaintexts)
{
    QVariantMap args = encryptManyArgs(bareJid, deviceId, theirCurve25519, otk, plaintexts);
    QCoro::Task<QVariant> sending = send(kEncryptManyToDevice, std::move(args));
    const QVariantMap map = dataMap(co_await std::move(sending));
    co_return encryptedManyOf(map);
}

QCoro::Task<bool> E2eWorker::hasSendSession(QString bareJid, qint64 deviceId)
{
    QCoro::Task<QVariant> sending = send(kHasSendSession, makeArgs(kBareJid, bareJid, kDeviceId, deviceId));
    const QVariant data = co_await std::move(sending);
    // A strict type check, so that a malformed reply is an error and not a quiet "false".
    if (data.typeId() != QMetaType::Bool)
        throw E2eWorkerException(kNotBool);
    co_return data.toBool();
}

QCoro::Task<std::optional<E2eWorkerDecrypted>> E2eWorker::decryptInbound(QString bareJid, qint64 deviceId,
                                                                         QString theirCurve25519, int type,
                                                                         QString message, bool pickle)
{
    QVariantMap args = makeArgs(kBareJid, bareJid, kDeviceId, deviceId, kTheirCurve25519, theirCurve25519, kType, type,
                                kMessage, message);
    if (pickle)
        args.insert(kPickle, true);
    QCoro::Task<QVariant> sending = send(kDecryptInbound, std::move(args));
    const QVariant data = co_await std::move(sending);
    // Null means that the message could not be decrypted, which is an expected outcome. It must be
    // caught before dataMap(), which would make an empty map of it and lead to an exception about
    // missing fields.
    if (data.isNull())
        co_return std::nullopt;
    const QVariantMap map = dataMap(data);
    co_return decryptedOf(map, pickle);
}

QCoro::Task<QString> E2eWorker::sign(QString message)
{
    QCoro::Task<QVariant> sending = send(kSign, makeArgs(kMessage, message));
    co_return dataText(co_await std::move(sending));
}

// False means that the signature does not match; a request that failed throws instead, so the two
// cannot be confused.
QCoro::Task<bool> E2eWorker::verify(QString ed25519, QString message, QString signature)
{
    QCoro::Task<QVariant> sending =
        send(kVerify, makeArgs(kEd25519, ed25519, kMessage, message, kSignature, signature));
    const QVariant data = co_await std::move(sending);
    if (data.typeId() != QMetaType::Bool)
        throw E2eWorkerException(kNotBool);
    co_return data.toBool();
}

} // namespace varnel::e2e
