/*
 * Keeps one Olm account and the pairwise sessions with other devices, and answers named requests
 * about them. A request enters E2eRequestHandler::handle(), which reads its arguments from a map,
 * calls the service and turns the result back into plain QVariant data. The service holds native
 * handles from the FFI binding and must free them itself. Sessions are grouped per device, and
 * their lastUsed and lastDecryptedAt times decide eviction, the order of decryption attempts and
 * which session sends. An "init" request has to come first, and whatever touches the account needs
 * createAccount or restoreAccount before it.
 */
#include "varnel/e2e/e2e_service.h"

#include "varnel/e2e/e2e_errors.h"

#include <QDateTime>

#include <algorithm>

namespace varnel::e2e {

namespace {

// The range of dates a stored time may hold (about 273,000 years either side of 1970).
constexpr qint64 kMaxTimeMs = 8'640'000'000'000'000;

QVariantMap keyMap(const E2eKeyEntry &entry)
{
    return {{QStringLiteral("id"), entry.id}, {QStringLiteral("key"), entry.key}};
}

QVariantList keyMaps(const QList<E2eKeyEntry> &entries)
{
    QVariantList list;
    list.reserve(entries.size());
    for (const E2eKeyEntry &entry : entries)
        list.append(keyMap(entry));
    return list;
}

// The pair holds the Curve25519 key first and the Ed25519 key second, as createAccount() returns
// it. Both are plain strings, so a swap would compile without complaint.
QVariantMap keysMap(const std::pair<QString, QString> &keys)
{
    return {{QStringLiteral("curve25519"), keys.first}, {QStringLiteral("ed25519"), keys.second}};
}

// An absent argument and one present but null fail alike. An empty string counts as present and
// passes.
QVariant required(const QVariantMap &args, const char *name)
{
    const auto it = args.constFind(QLatin1String(name));
    if (it == args.constEnd() || it->isNull())
        throw E2eFormatError(QStringLiteral("E2E: missing argument \"%1\"").arg(QLatin1String(name)));
    return *it;
}

QString text(const QVariantMap &args, const char *name)
{
    return required(args, name).toString();
}

// Text that reads as a number is accepted too: "42" gives 42, while "abc" throws.
qint64 integer(const QVariantMap &args, const char *name)
{
    bool ok = false;
    const QVariant value = required(args, name);
    const qint64 v = value.toLongLong(&ok);
    if (!ok)
        throw E2eFormatError(QStringLiteral("E2E: argument \"%1\" is not a number").arg(QLatin1String(name)));
    return v;
}

// The fallback stands in only for an absent or null argument. Zero is a valid count and is kept; a
// negative value throws, because the service later casts the count to an unsigned type, where -1
// would become a huge number.
int count(const QVariantMap &args, const char *name, int fallback)
{
    const QVariant value = args.value(QLatin1String(name));
    if (value.isNull())
        return fallback;
    bool ok = false;
    const int v = value.toInt(&ok);
    if (!ok || v < 0)
        throw E2eFormatError(QStringLiteral("E2E: argument \"%1\" is not a count").arg(QLatin1String(name)));
    return v;
}

// A number of milliseconds becomes a time; anything else (null included) is no time.
std::optional<qint64> msToDate(const QVariant &value)
{
    // The type is checked before any conversion, because toLongLong() would also parse text: the
    // string "1000" is no time here, while the number 1000 is one.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        break;
    default:
        return std::nullopt;
    }
    bool ok = false;
    const qint64 ms = value.toLongLong(&ok);
    if (!ok)
        throw E2eFormatError(QStringLiteral("E2E: time out of range"));
    // Both limits are themselves allowed. A number beyond them throws instead of counting as "no
    // time", so a damaged timestamp fails the request rather than passing as a missing one.
    if (ms > kMaxTimeMs || ms < -kMaxTimeMs)
        throw E2eFormatError(QStringLiteral("E2E: time out of range: %1").arg(ms));
    return ms;
}

// Names a session by the three values findSession() needs to look it up again. The native handle
// stays out of the reply.
QVariantMap sessionMap(const E2eSessionRef &ref)
{
    return {{QStringLiteral("sessionId"), ref.sessionId},
            {QStringLiteral("bareJid"), ref.bareJid},
            {QStringLiteral("deviceId"), ref.deviceId}};
}

// The session's pickle with what the store keeps beside it. The last decryption goes along: a
// record saved without it would, once restored, rank below any session that has one when the
// next send session is picked.
void insertPickle(E2eService &s, E2eSessionRef &ref, QVariantMap &reply)
{
    // The pickle has to be taken before the version is read, since persistSession() raises the
    // version. A session at version 4 gives a reply with version 5, the count that belongs to this
    // pickle.
    reply.insert(QStringLiteral("pickle"), s.persistSession(ref));
    reply.insert(QStringLiteral("version"), ref.version);
    // Left out when the session has not decrypted anything yet; the reader of the reply takes the
    // missing field as "never".
    if (ref.lastDecryptedAt)
        reply.insert(QStringLiteral("lastDecryptedAt"), *ref.lastDecryptedAt);
}

// Asked with "pickle": the session's state right after the operation goes back in the same
// reply, so the caller stores exactly that state without a second request.
void addPickle(E2eService &s, E2eSessionRef &ref, const QVariantMap &args, QVariantMap &reply)
{
    // A missing "pickle" argument reads as false, so callers that don't ask get no pickle and the
    // version stays as it was.
    if (args.value(QStringLiteral("pickle")).toBool())
        insertPickle(s, ref, reply);
}

} // namespace

E2eService::E2eService(E2eFfi &ffi, QString pickleKey, Clock clock)
    : ffi_(ffi), pickleKey_(std::move(pickleKey)), clock_(std::move(clock))
{
    // Calling an empty std::function throws, so now() relies on a clock being set here.
    if (!clock_)
        clock_ = [] { return QDateTime::currentMSecsSinceEpoch(); };
}

E2eService::~E2eService()
{
    // dispose() leaves nothing behind to free, so running it again here after an explicit call is
    // harmless.
    dispose();
}

QString E2eService::sessionKey(const QString &bareJid, qint64 deviceId)
{
    return bareJid + QLatin1Char('/') + QString::number(deviceId);
}

// Whether an account exists is told by the optional, not by the handle's value, so no handle
// number has a special meaning.
quint64 E2eService::requireAccount() const
{
    if (!account_)
        throw E2eStateError(QStringLiteral("E2E: no account"));
    return *account_;
}

std::pair<QString, QString> E2eService::createAccount()
{
    // The new account is made before the old one is freed: if this call throws, the service still
    // has its former account and keys. The sessions in the table are not touched either way.
    const E2eAccountInfo info = ffi_.accountNew();
    if (account_)
        ffi_.accountFree(*account_);
    account_ = info.handle;
    curve25519_ = info.curve25519;
    ed25519_ = info.ed25519;
    return {curve25519_, ed25519_};
}

std::pair<QString, QString> E2eService::restoreAccount(const QString &pickle)
{
    // Opens the pickle with the same key that persistAccount() seals it with, so a service created
    // with a different pickle key cannot read it. As in createAccount(), a failure here leaves the
    // current account in place.
    const E2eAccountInfo info = ffi_.accountFromPickle(pickleKey_, pickle);
    if (account_)
        ffi_.accountFree(*account_);
    account_ = info.handle;
    curve25519_ = info.curve25519;
    ed25519_ = info.ed25519;
    return {curve25519_, ed25519_};
}

QString E2eService::persistAccount()
{
    return ffi_.accountPickle(requireAccount(), pickleKey_);
}

std::pair<QString, QString> E2eService::identityKeys() const
{
    // Called only for its exception: without an account the cached keys are empty strings, which
    // would otherwise go out as if they were real.
    requireAccount();
    return {curve25519_, ed25519_};
}

// Makes a fallback key and the given number of one-time keys, and signs a bundle around the
// fallback key. The one-time keys go back beside the bundle, not inside it. The count must not be
// negative, because it is cast to unsigned.
E2ePublishedKeys E2eService::publishKeys(int count)
{
    const quint64 account = requireAccount();
    const QList<E2eKeyEntry> fallback = ffi_.accountGenerateFallbackKey(account);
    const QList<E2eKeyEntry> oneTimeKeys = ffi_.accountGenerateOneTimeKeys(account, quint64(count));
    ffi_.accountMarkKeysAsPublished(account);
    // first() below needs a list with at least one entry.
    if (fallback.isEmpty())
        throw E2eError(QStringLiteral("E2E: no fallback key generated"));
    E2eBundle bundle;
    bundle.curve25519 = curve25519_;
    bundle.ed25519 = ed25519_;
    bundle.fallbackKeyId = fallback.first().id;
    bundle.fallbackKey = fallback.first().key;
    bundle.fallbackSignature = ffi_.accountSign(account, bundle.fallbackKey);
    // canonical() is signed last, when the other fields are filled in. A field set after this line
    // would not be covered by what was signed.
    bundle.signature = ffi_.accountSign(account, bundle.canonical());
    return {bundle, oneTimeKeys};
}

QList<E2eKeyEntry> E2eService::replenishOneTimeKeys(int target)
{
    const quint64 account = requireAccount();
    const qsizetype have = ffi_.accountOneTimeKeys(account).size();
    // Besides saving work, this return keeps target - have positive before the cast to unsigned.
    // With 42 keys listed and a target of 50, 8 are made; with 50 or more, none.
    if (have >= target)
        return {};
    const QList<E2eKeyEntry> made = ffi_.accountGenerateOneTimeKeys(account, quint64(target - have));
    ffi_.accountMarkKeysAsPublished(account);
    return made;
}

QString E2eService::sign(const QString &message)
{
    return ffi_.accountSign(requireAccount(), message);
}

// Needs no account, since the public key comes from the caller; it works right after "init".
bool E2eService::verify(const QString &ed25519, const QString &message, const QString &signature)
{
    return ffi_.verifySignature(ed25519, message, signature);
}

// Takes ownership of the session. Each one sits in its own heap allocation, so pointers handed out
// earlier stay valid while the vector grows or drops other entries; they end when their own
// session is evicted or the service is disposed.
E2eSessionRef *E2eService::track(std::unique_ptr<E2eSessionRef> ref, bool inUse)
{
    auto &list = sessions_[sessionKey(ref->bareJid, ref->deviceId)];
    E2eSessionRef *added = ref.get();
    list.push_back(std::move(ref));
    while (list.size() > std::size_t(kMaxSessionsPerDevice)) {
        // The earliest lastUsed goes; among equal times the one added last.
        std::size_t victim = list.size();
        // A victim equal to list.size() means "none yet". With five sessions last used at 10, 20,
        // 30, 40 and 50, adding one from time 5 evicts the newcomer if it is not in use; if it is,
        // the one from 10 goes.
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (inUse && list[i].get() == added)
                continue;
            if (victim == list.size() || list[i]->lastUsed <= list[victim]->lastUsed)
                victim = i;
        }
        // Cleared before the erase below destroys the object, so the caller gets null and not a
        // dangling pointer.
        if (list[victim].get() == added)
            added = nullptr;
        // The record does not free its native handle when destroyed, so this must happen while the
        // entry can still be read.
        ffi_.sessionFree(list[victim]->handle);
        list.erase(list.begin() + qsizetype(victim));
    }
    return added;
}

E2eSessionRef &E2eService::createOutboundSession(const QString &bareJid, qint64 deviceId,
                                                 const QString &theirCurve25519, const QString &otk)
{
    const E2eSessionInfo info = ffi_.accountCreateOutboundSession(requireAccount(), theirCurve25519, otk);
    auto ref = std::make_unique<E2eSessionRef>();
    *ref = {bareJid, deviceId, info.sessionId, info.handle, now(), std::nullopt};
    // With inUse set, track() cannot pick the new session as victim, so its result is not null
    // here. The session starts without a decryption time and therefore ranks behind any that has
    // one in pickSendSession().
    return *track(std::move(ref), true);
}

E2eDecrypted E2eService::createInboundSession(const QString &bareJid, qint64 deviceId, const QString &theirCurve25519,
                                              const QString &prekey)
{
    // One call both sets up the session and yields the first plaintext, which is why a brand-new
    // session already has a decryption time. Both times come from a single clock reading.
    const E2eInboundResult result = ffi_.accountCreateInboundSession(requireAccount(), theirCurve25519, prekey);
    const qint64 at = now();
    auto ref = std::make_unique<E2eSessionRef>();
    *ref = {bareJid, deviceId, result.sessionId, result.handle, at, at};
    return {result.plaintext, track(std::move(ref), true)};
}

// Puts a stored session back into the table. Without a lastUsed it counts as used now and so ranks
// among the newest. The version continues from the stored one: restored at 7, its next pickle is
// 8.
E2eSessionRef E2eService::restoreSession(const QString &bareJid, qint64 deviceId, const QString &pickle,
                                         std::optional<qint64> lastUsed, std::optional<qint64> lastDecryptedAt,
                                         qint64 version)
{
    const E2eSessionInfo info = ffi_.sessionFromPickle(pickleKey_, pickle);
    auto ref = std::make_unique<E2eSessionRef>();
    *ref = {bareJid, deviceId, info.sessionId, info.handle, lastUsed.value_or(now()), lastDecryptedAt, version};
    // Copied before the move, because track() may destroy the record at once. The copy is for
    // naming the session only; its handle may already be freed.
    const E2eSessionRef restored = *ref;
    track(std::move(ref), false);
    return restored;
}

QString E2eService::persistSession(E2eSessionRef &ref)
{
    // The version rises only after the pickle was made, so a failing call does not use up a
    // number.
    QString pickle = ffi_.sessionPickle(ref.handle, pickleKey_);
    ++ref.version;
    return pickle;
}

E2eEncryptResult E2eService::encrypt(E2eSessionRef &ref, const QString &plaintext)
{
    // Encrypting moves the session's ratchet on, so a pickle taken earlier no longer matches it.
    // lastUsed changes only if this call succeeds.
    E2eEncryptResult result = ffi_.sessionEncrypt(ref.handle, plaintext);
    ref.lastUsed = now();
    return result;
}

QString E2eService::decrypt(E2eSessionRef &ref, int type, const QString &message)
{
    // A throw here leaves both times as they were, so failed attempts in tryDecryptAny() do not
    // change how sessions rank.
    QString plaintext = ffi_.sessionDecrypt(ref.handle, quint64(type), message);
    const qint64 at = now();
    ref.lastUsed = at;
    ref.lastDecryptedAt = at;
    return plaintext;
}

std::optional<E2eDecrypted> E2eService::tryDecryptAny(const QString &bareJid, qint64 deviceId, const QString &message,
                                                      int type)
{
    const auto it = sessions_.find(sessionKey(bareJid, deviceId));
    if (it == sessions_.end())
        return std::nullopt;
    // Sorting works on a separate list of pointers. The table keeps its order of insertion, which
    // track() relies on to break ties.
    std::vector<E2eSessionRef *> order;
    for (const auto &entry : it->second)
        order.push_back(entry.get());
    std::stable_sort(order.begin(), order.end(),
                     [](const E2eSessionRef *a, const E2eSessionRef *b) { return a->lastUsed > b->lastUsed; });
    // Most recently used first. Only an E2eError leads on to the next session; any other exception
    // leaves the method. The first success ends the loop, and decrypt() has then already updated
    // that session's times.
    for (E2eSessionRef *ref : order) {
        try {
            QString plaintext = decrypt(*ref, type, message);
            return E2eDecrypted{std::move(plaintext), ref};
        } catch (const E2eError &) {
            // Not this session; try the next one.
        }
    }
    return std::nullopt;
}

std::optional<E2eDecrypted> E2eService::decryptInbound(const QString &bareJid, qint64 deviceId, const QString &message,
                                                       const QString &theirCurve25519, int type)
{
    // Existing sessions come first even for type 0: an Olm peer keeps sending pre-key messages
    // until it hears back, so such a message often belongs to a session that is already here.
    if (auto decrypted = tryDecryptAny(bareJid, deviceId, message, type))
        return decrypted;
    // Only a pre-key message, type 0, carries what is needed to set up a new session.
    if (type != 0)
        return std::nullopt;
    try {
        return createInboundSession(bareJid, deviceId, theirCurve25519, message);
    } catch (const E2eError &) {
        return std::nullopt;
    }
}

// Picks the session to send on, or null when there is none. One that has decrypted something is
// known to be held by the peer, so it wins over one that has not. Example: A decrypted at 100 and
// was used at 500, B decrypted at 200, C never decrypted but was used at 900; the order is B, A,
// C.
E2eSessionRef *E2eService::pickSendSession(const QString &bareJid, qint64 deviceId)
{
    const auto it = sessions_.find(sessionKey(bareJid, deviceId));
    if (it == sessions_.end() || it->second.empty())
        return nullptr;
    std::vector<E2eSessionRef *> order;
    for (const auto &entry : it->second)
        order.push_back(entry.get());
    std::stable_sort(order.begin(), order.end(), [](const E2eSessionRef *a, const E2eSessionRef *b) {
        if (a->lastDecryptedAt.has_value() != b->lastDecryptedAt.has_value())
            return a->lastDecryptedAt.has_value();
        // Past the check above, either both have a time or neither has, so testing one side is
        // enough before reading both.
        if (a->lastDecryptedAt && *a->lastDecryptedAt != *b->lastDecryptedAt)
            return *a->lastDecryptedAt > *b->lastDecryptedAt;
        return a->lastUsed > b->lastUsed;
    });
    return order.front();
}

// Throws for an unknown session instead of returning null. The reference is good until that
// session is evicted or the service disposed, so it should not be kept across requests.
E2eSessionRef &E2eService::findSession(const QString &bareJid, qint64 deviceId, const QString &sessionId)
{
    const auto it = sessions_.find(sessionKey(bareJid, deviceId));
    if (it != sessions_.end()) {
        for (const auto &entry : it->second) {
            if (entry->sessionId == sessionId)
                return *entry;
        }
    }
    throw E2eError(QStringLiteral("unknown session %1/%2/%3").arg(bareJid).arg(deviceId).arg(sessionId));
}

// Returns copies: changing them does not reach the table, and their handles still belong to the
// service.
QList<E2eSessionRef> E2eService::sessionsFor(const QString &bareJid, qint64 deviceId) const
{
    QList<E2eSessionRef> out;
    const auto it = sessions_.find(sessionKey(bareJid, deviceId));
    if (it != sessions_.end()) {
        for (const auto &entry : it->second)
            out.append(*entry);
    }
    return out;
}

void E2eService::dispose()
{
    // The native handles go first, since clearing the table would lose the only record of them.
    for (auto &[key, list] : sessions_) {
        for (const auto &entry : list)
            ffi_.sessionFree(entry->handle);
    }
    sessions_.clear();
    if (account_)
        ffi_.accountFree(*account_);
    account_.reset();
    curve25519_.clear();
    ed25519_.clear();
}

E2eRequestHandler::E2eRequestHandler(E2eFfi &ffi, E2eService::Clock clock) : ffi_(ffi), clock_(std::move(clock)) {}

E2eRequestHandler::~E2eRequestHandler() = default;

E2eService &E2eRequestHandler::requireService(const QString &op)
{
    if (!service_)
        throw E2eStateError(QStringLiteral("E2E: worker not initialised (op %1)").arg(op));
    return *service_;
}

QVariant E2eRequestHandler::handle(const QString &op, const QVariantMap &args)
{
    if (op == QLatin1String("init")) {
        // A second "init" builds the new service before the old one is destroyed, which frees the
        // old account and sessions. If the key argument is missing, the old service stays.
        service_ = std::make_unique<E2eService>(ffi_, text(args, "pickleKey"), clock_);
        return QVariant();
    }
    if (op == QLatin1String("dispose")) {
        requireService(op).dispose();
        service_.reset();
        return QVariant();
    }
    // From here on a service is required, so even an unknown operation is reported as "not
    // initialised" before "init".
    E2eService &s = requireService(op);
    if (op == QLatin1String("createAccount"))
        return keysMap(s.createAccount());
    if (op == QLatin1String("restoreAccount"))
        return keysMap(s.restoreAccount(text(args, "pickle")));
    if (op == QLatin1String("persistAccount"))
        return s.persistAccount();
    if (op == QLatin1String("identityKeys"))
        return keysMap(s.identityKeys());
    if (op == QLatin1String("publishKeys")) {
        // Fifty one-time keys unless the request names another number.
        const E2ePublishedKeys keys = s.publishKeys(count(args, "oneTimeKeys", 50));
        const QVariantMap bundle{{QStringLiteral("curve25519"), keys.bundle.curve25519},
                                 {QStringLiteral("ed25519"), keys.bundle.ed25519},
                                 {QStringLiteral("fallbackKeyId"), keys.bundle.fallbackKeyId},
                                 {QStringLiteral("fallbackKey"), keys.bundle.fallbackKey},
                                 {QStringLiteral("fallbackSignature"), keys.bundle.fallbackSignature},
                                 {QStringLiteral("signature"), keys.bundle.signature}};
        return QVariantMap{{QStringLiteral("bundle"), bundle},
                           {QStringLiteral("oneTimeKeys"), keyMaps(keys.oneTimeKeys)}};
    }
    if (op == QLatin1String("replenishOneTimeKeys"))
        return keyMaps(s.replenishOneTimeKeys(count(args, "target", 50)));
    if (op == QLatin1String("sign"))
        return s.sign(text(args, "message"));
    if (op == QLatin1String("verify"))
        return s.verify(text(args, "ed25519"), text(args, "message"), text(args, "signature"));
    if (op == QLatin1String("createOutboundSession")) {
        return sessionMap(s.createOutboundSession(text(args, "bareJid"), integer(args, "deviceId"),
                                                  text(args, "theirCurve25519"), text(args, "otk")));
    }
    if (op == QLatin1String("createInboundSession")) {
        const E2eDecrypted result = s.createInboundSession(text(args, "bareJid"), integer(args, "deviceId"),
                                                           text(args, "theirCurve25519"), text(args, "prekey"));
        QVariantMap reply = sessionMap(*result.ref);
        reply.insert(QStringLiteral("plaintext"), result.plaintext);
        return reply;
    }
    if (op == QLatin1String("restoreSession")) {
        // An absent "version" reads as 0. A missing or non-numeric "lastUsed" makes the session
        // count as used now.
        const QString bareJid = text(args, "bareJid");
        const qint64 deviceId = integer(args, "deviceId");
        // A restored session older than the five kept is freed at once; its reply still names it.
        return sessionMap(s.restoreSession(bareJid, deviceId, text(args, "pickle"),
                                           msToDate(args.value(QStringLiteral("lastUsed"))),
                                           msToDate(args.value(QStringLiteral("lastDecryptedAt"))),
                                           args.value(QStringLiteral("version")).toLongLong()));
    }
    // Answers with the pickle text alone although the version goes up as well; "pickleSession"
    // returns both.
    if (op == QLatin1String("persistSession"))
        return s.persistSession(
            s.findSession(text(args, "bareJid"), integer(args, "deviceId"), text(args, "sessionId")));
    if (op == QLatin1String("pickleSession")) {
        E2eSessionRef &ref = s.findSession(text(args, "bareJid"), integer(args, "deviceId"), text(args, "sessionId"));
        QVariantMap reply;
        insertPickle(s, ref, reply);
        return reply;
    }
    if (op == QLatin1String("encrypt")) {
        E2eSessionRef &ref = s.findSession(text(args, "bareJid"), integer(args, "deviceId"), text(args, "sessionId"));
        const E2eEncryptResult result = s.encrypt(ref, text(args, "plaintext"));
        return QVariantMap{{QStringLiteral("type"), result.type}, {QStringLiteral("message"), result.message}};
    }
    if (op == QLatin1String("decrypt")) {
        E2eSessionRef &ref = s.findSession(text(args, "bareJid"), integer(args, "deviceId"), text(args, "sessionId"));
        return s.decrypt(ref, int(integer(args, "type")), text(args, "message"));
    }
    if (op == QLatin1String("decryptInbound")) {
        const auto result = s.decryptInbound(text(args, "bareJid"), integer(args, "deviceId"), text(args, "message"),
                                             text(args, "theirCurve25519"), int(integer(args, "type")));
        // A null reply means that no session could read the message and none could be set up from
        // it. That is a normal result, not an error.
        if (!result)
            return QVariant();
        QVariantMap reply = sessionMap(*result->ref);
        reply.insert(QStringLiteral("plaintext"), result->plaintext);
        if (result->ref)
            addPickle(s, *result->ref, args, reply);
        return reply;
    }
    if (op == QLatin1String("encryptToDevice") || op == QLatin1String("encryptManyToDevice")) {
        const QString bareJid = text(args, "bareJid");
        const qint64 deviceId = integer(args, "deviceId");
        // An existing session is preferred, and the one-time key in the request then stays unused.
        // "otk" and "theirCurve25519" are read only when a new session has to be made.
        E2eSessionRef *ref = s.pickSendSession(bareJid, deviceId);
        if (!ref) {
            const QString otk = args.value(QStringLiteral("otk")).toString();
            if (otk.isEmpty())
                throw E2eError(QStringLiteral("no session and no OTK for %1/%2").arg(bareJid).arg(deviceId));
            ref = &s.createOutboundSession(bareJid, deviceId, text(args, "theirCurve25519"), otk);
        }
        QVariantMap reply{{QStringLiteral("sessionId"), ref->sessionId}};
        if (op == QLatin1String("encryptToDevice")) {
            const E2eEncryptResult result = s.encrypt(*ref, text(args, "plaintext"));
            reply.insert(QStringLiteral("type"), result.type);
            reply.insert(QStringLiteral("message"), result.message);
        } else {
            // Several plaintexts in their order on one session, as separate messages.
            QVariantList types;
            QVariantList messages;
            // The two lists run in parallel: types[i] belongs to messages[i]. If one encryption
            // throws, the whole request fails and no partial list goes back.
            for (const QVariant &plaintext : args.value(QStringLiteral("plaintexts")).toList()) {
                const E2eEncryptResult result = s.encrypt(*ref, plaintext.toString());
                types.append(result.type);
                messages.append(result.message);
            }
            reply.insert(QStringLiteral("types"), types);
            reply.insert(QStringLiteral("messages"), messages);
        }
        // Taken after the last encryption, so one pickle covers all the messages and the version
        // rises by one, not by one per message.
        addPickle(s, *ref, args, reply);
        return reply;
    }
    // True for any session held for the device, including one that has not decrypted anything yet.
    if (op == QLatin1String("hasSendSession"))
        return s.pickSendSession(text(args, "bareJid"), integer(args, "deviceId")) != nullptr;
    throw E2eError(QStringLiteral("unknown E2E op: ") + op);
}

} // namespace varnel::e2e
