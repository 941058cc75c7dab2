/*
 * Stores buffered push items as provisional chat rows, builds the two push request stanzas, and
 * runs a time-limited catch-up sync in the background. What it needs from the connection and the
 * encryption layer comes through callbacks in link_, which may be empty and are tested before use.
 * An import goes from ingestPushInbox through runImport and importBody to importItem, with run_ as
 * the one shared record of a running import. A background sync runs syncSteps and then
 * finishBackgroundSync, whatever the steps ended with. Coroutines that use members after a wait
 * hold an OwnerGuard on lifetime_ and stop once the owner is gone.
 */
#include "varnel/service/inbound/push_inbox.h"

#include "varnel/service/connection/service_async.h"
#include "varnel/service/connection/service_jid.h"
#include "varnel/service/connection/wire_namespaces.h"
#include "varnel/service/outbound/outbound_stanzas.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/log/log.h"
#include "varnel/store/chat_database.h"
#include "varnel/store/chat_message.h"

#include <QDateTime>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <limits>

namespace varnel {

namespace {

// The session or the archive did not answer within the background sync's limits.
class BackgroundTimeout : public std::runtime_error {
public:
    BackgroundTimeout() : std::runtime_error("timed out") {}
};

// A text value of an item: missing or null gives the empty text, any other type is an error.
QString itemText(const PushInboxItem &item, const QString &key)
{
    const QVariant value = item.value(key);
    // An explicit null is a valid QVariant of type Nullptr, so it needs its own test beside the
    // one for a missing key.
    if (!value.isValid() || value.typeId() == QMetaType::Nullptr)
        return QString();
    if (value.typeId() != QMetaType::QString)
        throw PushInboxError("push inbox item: \"" + key.toStdString() + "\" is not a text");
    return value.toString();
}

// Unlike itemText this does not throw: a wrongly typed "e2e" counts as no payload here, and the
// type error is left to importItem, which reads the same key through itemText.
bool hasEncryptedPayload(const PushInboxItem &item)
{
    const QVariant value = item.value(QStringLiteral("e2e"));
    return value.typeId() == QMetaType::QString && !value.toString().trimmed().isEmpty();
}

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

using Outcome = std::optional<std::exception_ptr>; // none: the limit ran out

// Runs the task to its end and turns the result into a value: a null exception_ptr for success,
// the caught exception otherwise. The optional around it is set in both cases, which tells a
// finished task from the empty Outcome of an expired limit.
QCoro::Task<> follow(QCoro::Task<> task, std::shared_ptr<sorvo::Completion<Outcome>> done)
{
    std::exception_ptr error;
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done->complete(Outcome(error));
}

// The task keeps running after the limit; only the wait for it ends.
std::shared_ptr<sorvo::Completion<Outcome>> withLimit(sorvo::Clock &clock, QCoro::Task<> task,
                                                      std::chrono::milliseconds limit)
{
    // Shared by the waiter and the detached follower, so a task that ends after the limit still
    // has a live object to report to.
    auto done = std::make_shared<sorvo::Completion<Outcome>>();
    done->expireAfter(clock, limit, Outcome());
    runDetached(follow(std::move(task), done), QStringLiteral("[bgSync]"));
    return done;
}

// The recount has to come second, since before the marking it would still count rows that are
// about to become read. The JID and time are taken by value because the task runs detached and
// outlives the caller's hash of marks; db is only referenced and must outlive the task.
QCoro::Task<> markReadThenRecount(ChatDatabase &db, QString jid, qint64 throughMs)
{
    QCoro::Task<> marking = db.markIncomingRead(jid, throughMs);
    co_await std::move(marking);
    QCoro::Task<> recount = db.refreshSessionUnread(jid);
    co_await std::move(recount);
}

} // namespace

namespace {

sorvo::XmlElement setIq(const QString &id)
{
    sorvo::XmlElement iq(QStringLiteral("iq"));
    iq.setAttribute(QStringLiteral("type"), QStringLiteral("set"));
    iq.setAttribute(QStringLiteral("id"), id);
    return iq;
}

sorvo::XmlElement textChild(const QString &name, const QString &text)
{
    sorvo::XmlElement out(name);
    out.appendText(text);
    return out;
}

} // namespace

QString pushRegisterIq(const QString &id, bool sandbox, const QString &token, const QString &clientVersion)
{
    sorvo::XmlElement iq = setIq(id);
    sorvo::XmlElement reg(QStringLiteral("register"));
    reg.setAttribute(QStringLiteral("xmlns"), wire::kPush);
    reg.appendElement(textChild(QStringLiteral("token"), token));
    reg.appendElement(textChild(QStringLiteral("platform"), QStringLiteral("unknown")));
    reg.appendElement(textChild(QStringLiteral("sandbox"), sandbox ? QStringLiteral("true") : QStringLiteral("false")));
    // Trimmed before the test, so a version of blanks adds no element and " 1.2 " is sent as
    // "1.2".
    const QString version = clientVersion.trimmed();
    if (!version.isEmpty())
        reg.appendElement(textChild(QStringLiteral("version"), version));
    iq.appendElement(std::move(reg));
    return stanzaText(iq);
}

QString pushSyncReadIq(qint64 badge, const QString &jid, const QString &id)
{
    sorvo::XmlElement iq = setIq(id);
    sorvo::XmlElement sync(QStringLiteral("sync"));
    sync.setAttribute(QStringLiteral("xmlns"), wire::kPush);
    sorvo::XmlElement read(QStringLiteral("read"));
    read.setAttribute(QStringLiteral("jid"), jid);
    // A badge of -3 is sent as "0" and one of 12000 as "9999".
    read.setAttribute(QStringLiteral("badge"), QString::number(std::clamp<qint64>(badge, 0, 9999)));
    sync.appendElement(std::move(read));
    iq.appendElement(std::move(sync));
    return stanzaText(iq);
}

// The JID is cut to its bare form once, so importItem can compare senders with it and store it as
// the recipient unchanged. The database and the clock are held by reference and must outlive this
// object.
PushInbox::PushInbox(ChatDatabase &db, sorvo::Clock &clock, QString ownBareJid, Link link)
    : db_(db), clock_(clock), ownBareJid_(bareOf(ownBareJid)), link_(std::move(link))
{
}

PushInbox::~PushInbox() = default;

std::optional<qint64> PushInbox::itemTime(const QVariant &value)
{
    // The stored type decides, not a conversion: QVariant would also turn a text such as "1500"
    // into a number, whereas here a text falls to the default and gives no time.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UInt:
    case QMetaType::UShort:
        return value.toLongLong();
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong v = value.toULongLong();
        // A larger unsigned value would turn negative in the cast below.
        if (v > qulonglong(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(v);
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        // Cuts 1234.9 to 1234 and -1.9 to -1.
        const double v = std::trunc(value.toDouble());
        // 2^63 itself is out of range; anything not finite is no time at all.
        if (!std::isfinite(v) || v >= 9223372036854775808.0 || v < -9223372036854775808.0)
            return std::nullopt;
        // Converting a double outside the qint64 range is undefined behaviour, so the range check
        // has to come first. The lower bound -2^63 is itself representable and passes.
        return qint64(v);
    }
    default:
        return std::nullopt;
    }
}

// ---- import -------------------------------------------------------------------------------------

QCoro::Task<> PushInbox::ingestPushInbox()
{
    // The local copy keeps the completion alive for this caller, since runImport drops run_ before
    // it completes the run.
    std::shared_ptr<Run> run = run_;
    if (!run) {
        run = std::make_shared<Run>();
        // Set before the task starts: a QCoro task runs at once up to its first suspension, so
        // runImport may finish, and clear run_, before runDetached returns. Storing the run
        // afterwards would leave a finished one in run_, and later calls would join it instead of
        // importing.
        run_ = run;
        runDetached(runImport(run), QStringLiteral("[push] inbox"));
    }
    const std::exception_ptr error = co_await *run;
    if (error)
        std::rethrow_exception(error);
}

QCoro::Task<> PushInbox::runImport(std::shared_ptr<Run> run)
{
    const sorvo::OwnerGuard guard(lifetime_);
    std::exception_ptr error;
    // Everything is caught so that complete() is reached on failure too; otherwise the callers
    // waiting in ingestPushInbox would never resume.
    try {
        QCoro::Task<> body = importBody();
        co_await std::move(body);
    } catch (...) {
        error = std::current_exception();
    }
    // Cleared before complete(), so a caller that resumes and calls ingestPushInbox again starts a
    // new import. When the owner is gone only the shared run is touched.
    if (guard && run_ == run)
        run_.reset();
    run->complete(error);
}

QCoro::Task<> PushInbox::importBody()
{
    const sorvo::OwnerGuard guard(lifetime_);
    if (!link_.takePushInbox)
        co_return;
    QCoro::Task<std::optional<QList<PushInboxItem>>> taking = link_.takePushInbox();
    const std::optional<QList<PushInboxItem>> items = co_await std::move(taking);
    if (!items || items->isEmpty() || !guard)
        co_return;

    // The bootstrap is asked for only when a client exists and at least one item carries
    // ciphertext.
    if (link_.clientCreated && link_.clientCreated() && link_.ensureE2eBootstrapped &&
        std::any_of(items->cbegin(), items->cend(), hasEncryptedPayload)) {
        try {
            link_.ensureE2eBootstrapped();
        } catch (...) {
            // The import does not depend on it; the bootstrap runs again at the next session.
        }
    }
    // One item at a time: when a sender's id occurs twice in the buffer, the lookup for the second
    // finds the row stored for the first and the repeat is dropped.
    for (const PushInboxItem &item : *items) {
        QCoro::Task<> importing = importItem(item);
        co_await std::move(importing);
        if (!guard)
            co_return;
    }
}

QCoro::Task<> PushInbox::importItem(PushInboxItem item)
{
    const sorvo::OwnerGuard guard(lifetime_);
    const QString id = itemText(item, key("id")).trimmed();
    const QString from = normalizeJid(itemText(item, key("from")), ownBareJid_);
    const QString text = itemText(item, key("body")).trimmed();
    // Missing values arrive here as empty texts and drop the item quietly; only a wrong type
    // throws. The '@' test drops senders that are a bare domain, and the last test drops the
    // account's own messages.
    if (id.isEmpty() || !from.contains(u'@') || text.isEmpty() || sameBareJid(from, ownBareJid_))
        co_return;
    // A missing or unusable "ts" gives the present time, so the row always has a timestamp.
    const qint64 time = itemTime(item.value(key("ts"))).value_or(clock_.nowMs());

    const QString payload = itemText(item, key("e2e")).trimmed();
    // The ciphertext is handed over before the duplicate lookups, so it is queued even when the
    // message already has a row.
    if (!payload.isEmpty() && link_.ingestPushE2e) {
        QCoro::Task<> queueing = link_.ingestPushE2e(payload, id);
        co_await std::move(queueing);
        if (!guard)
            co_return;
    }

    // Only the sender's own conversation is searched: an id the sender chose must not hide or
    // overwrite a message of any other conversation.
    QCoro::Task<std::optional<ChatMessage>> byLocal = db_.getByLocalIdInChat(from, id, MessageDirection::Any);
    const std::optional<ChatMessage> knownLocal = co_await std::move(byLocal);
    if (knownLocal || !guard)
        co_return;
    // The pushed id may be stored as a row's local id or as its stanza id, so both are tried. A
    // hit on either ends the import of this item, which keeps a preview from overwriting a message
    // that is already there.
    QCoro::Task<std::optional<ChatMessage>> byStanza = db_.getByStanzaIdInChat(from, id, MessageDirection::Any);
    const std::optional<ChatMessage> knownStanza = co_await std::move(byStanza);
    if (knownStanza || !guard)
        co_return;

    const std::optional<QString> active = link_.activeConversation ? link_.activeConversation() : std::nullopt;
    // A row for the open conversation is stored as read and skips the session bump at the end.
    const bool open = active && sameBareJid(*active, from);
    // The placeholder is not the sender's text, so such a row gets an empty body and the Pending
    // state; any other text is stored with the state Ok.
    const bool hidden = text == QStringView(kHiddenPushText);

    ChatMessage row;
    row.localId = id;
    row.chatJid = from;
    row.fromJid = from;
    row.toJid = ownBareJid_;
    row.body = hidden ? QString() : text;
    row.decryptState = toString(hidden ? DecryptState::Pending : DecryptState::Ok);
    row.timestamp = time;
    row.isOutgoing = false;
    row.isRead = open;
    row.pushPreview = true;
    row.deliveryStatus = DeliveryStatus::kSent;
    QCoro::Task<ChatMessage> storing = db_.upsertMessage(row);
    co_await std::move(storing);
    if (!guard || open)
        co_return;
    QCoro::Task<> bumping = db_.bumpSessionActivity(from, time, 1);
    co_await std::move(bumping);
}

// ---- push registration -------------------------------------------------------------------------

QCoro::Task<> PushInbox::registerPushToken(QString token, bool sandbox, QString clientVersion)
{
    if (token.isEmpty() || !link_.sendRawWhenSessionReady)
        co_return;
    const QString id = link_.newId ? link_.newId() : QUuid::createUuid().toString(QUuid::WithoutBraces);
    QCoro::Task<> sending = link_.sendRawWhenSessionReady(pushRegisterIq(id, sandbox, token, clientVersion));
    co_await std::move(sending);
}

// ---- background sync ----------------------------------------------------------------------------

QCoro::Task<> PushInbox::backgroundSync()
{
    // Tested before the background flag is raised, so this early return leaves nothing for
    // finishBackgroundSync to undo.
    if (!link_.clientCreated || !link_.clientCreated())
        co_return;
    const sorvo::OwnerGuard guard(lifetime_);
    if (link_.setInBackgroundSync)
        link_.setInBackgroundSync(true);
    // Both handlers swallow the error, so the clean-up below runs after success, timeout and
    // failure alike and is skipped only when the owner is gone.
    try {
        QCoro::Task<> steps = syncSteps();
        co_await std::move(steps);
    } catch (const BackgroundTimeout &) {
        sorvo::Log::warning(QLatin1String("[bgSync] timed out"));
    } catch (...) {
        sorvo::Log::warning(QLatin1String("[bgSync] error: ") + sorvo::errorText(std::current_exception()));
    }
    if (guard)
        finishBackgroundSync();
}

QCoro::Task<> PushInbox::syncSteps()
{
    const sorvo::OwnerGuard guard(lifetime_);
    if (!link_.sessionReady || !link_.sessionReady()) {
        // Switched on before connect, so the attempt starts in background mode.
        // finishBackgroundSync switches it off again if no session is ready by then.
        if (link_.setBackgroundConnect)
            link_.setBackgroundConnect(true);
        if (link_.connect)
            link_.connect();
        // Stays false when there is no waitUntilSession link, and the sync then ends like a
        // timeout.
        bool ready = false;
        if (link_.waitUntilSession) {
            QCoro::Task<bool> waiting = link_.waitUntilSession(kSessionWait);
            ready = co_await std::move(waiting);
        }
        if (!guard)
            co_return;
        if (!ready)
            throw BackgroundTimeout();
    }
    if (link_.syncDeletedConversations) {
        QCoro::Task<> deletions = link_.syncDeletedConversations();
        co_await std::move(deletions);
        if (!guard)
            co_return;
    }
    // Push previews count: the archive is asked from the newest thing this device has seen.
    QCoro::Task<std::optional<qint64>> latestTask = db_.globalLatestTimestamp(false);
    const std::optional<qint64> latest = co_await std::move(latestTask);
    if (!guard || !link_.requestHistory)
        co_return;
    // With nothing stored, since stays empty and the whole archive is requested. A newest time of
    // 1500 ms gives "1970-01-01T00:00:01.500Z".
    std::optional<QString> since;
    if (latest)
        since = QDateTime::fromMSecsSinceEpoch(*latest, Qt::UTC).toString(Qt::ISODateWithMs);
    const std::shared_ptr<sorvo::Completion<Outcome>> history =
        withLimit(clock_, link_.requestHistory(since), kHistoryWait);
    const Outcome outcome = co_await *history;
    // Three results are possible: no Outcome means kHistoryWait passed, a null exception pointer
    // inside it means success, and any other pointer is rethrown for backgroundSync to log.
    if (!outcome)
        throw BackgroundTimeout();
    if (*outcome)
        std::rethrow_exception(*outcome);
}

void PushInbox::finishBackgroundSync()
{
    if (link_.setInBackgroundSync)
        link_.setInBackgroundSync(false);
    // No session here means that the connect failed or the connection dropped during the sync.
    // Background mode ends and, if a client still exists, a reconnect is scheduled; a ready
    // session is left as it is.
    if (!link_.sessionReady || !link_.sessionReady()) {
        if (link_.setBackgroundConnect)
            link_.setBackgroundConnect(false);
        if (link_.clientCreated && link_.clientCreated() && link_.scheduleReconnect)
            link_.scheduleReconnect();
    }
    if (link_.cancelChatStateTimers)
        link_.cancelChatStateTimers();
    runDetached(db_.clearStaleComposing(), QStringLiteral("[bgSync] composing"));
    if (!link_.ownReadMarks)
        return;
    // Applied after the history request, so that messages it brought in are covered by the marks
    // as well.
    const QHash<QString, qint64> marks = link_.ownReadMarks();
    for (auto it = marks.cbegin(); it != marks.cend(); ++it)
        runDetached(markReadThenRecount(db_, it.key(), it.value()), QStringLiteral("[bgSync] read"));
}

} // namespace varnel
