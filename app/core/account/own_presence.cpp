/*
 * Keeps the account's own presence across restarts and reconnects: the value is turned into JSON
 * text, held in protected storage, and sent out as a broadcast. A user's choice enters through
 * set(), which counts it, starts the save, sends it and then publishes it. A connected event runs
 * restore(), which loads the value, publishes it and sends it unless it is blank. Stores with the
 * same service name share one copy in memory, which answers loads while its write is unfinished or
 * has failed. The choice counter lets a restore notice a choice made while it was reading.
 */
#include "varnel/core/account/own_presence.h"

#include "sorvo/log/log.h"
#include "varnel/service/connection/service_async.h"

#include "varnel/platform/secret_service.h"

#include <QHash>
#include <QJsonDocument>

namespace varnel {

namespace {

// Names used inside coroutines (GCC 12 cannot expand QStringLiteral there).
const QString kStandardIdKey = QStringLiteral("standardId");
const QString kXStatusKey = QStringLiteral("xStatus");
const QString kBirthdayKey = QStringLiteral("birthday");
const QString kXstatusIdKey = QStringLiteral("xstatusId");
const QString kXstatusDescKey = QStringLiteral("xstatusDesc");
const QString kLoadFailed = QStringLiteral("[PresenceStore] load FAILED: ");
const QString kSaveFailed = QStringLiteral("[PresenceStore] save FAILED: ");
const QString kSaveOk = QStringLiteral("[PresenceStore] save OK");
const QString kOnline = QStringLiteral("online");

// The last value saved in this process, per storage service. A save that protected storage
// refused leaves it as the only copy ("pending"): later loads read it instead of the storage,
// so a machine without a Secret Service keeps the choice for the session and nowhere else.
struct MemoryCopy {
    QString json;
    // True from the start of a save until its write succeeds; while true, load() does not ask the
    // storage at all.
    bool pending = false;
};

QHash<QString, MemoryCopy> &memoryCopies()
{
    // One table for the process, so two stores on the same service see each other's pending
    // choice. It has no lock and relies on main-thread use.
    static QHash<QString, MemoryCopy> copies;
    return copies;
}

// On the system clock (built outside coroutine bodies, where GCC 12 mishandles braced lists).
SecretLimit limitOf(std::chrono::milliseconds timeout)
{
    SecretLimit limit;
    limit.timeout = timeout;
    return limit;
}

// False means only a wrong type. An absent or null key succeeds and leaves the target unset, while
// an empty string counts as a set value.
bool readText(const QJsonObject &json, const QString &key, std::optional<QString> &into)
{
    const QJsonValue value = json.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    into = value.toString();
    return true;
}

void writeText(QJsonObject &json, const QString &key, const std::optional<QString> &value)
{
    if (value)
        json.insert(key, *value);
}

// Text that does not parse, or whose top level is not an object (such as "[]" or the empty text),
// gives nothing; load() turns that into the blank value.
std::optional<StoredPresence> decode(const QString &text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return StoredPresence::fromJson(document.object());
}

} // namespace

// ---- StoredPresence ---------------------------------------------------------------------------

QJsonObject StoredPresence::toJson() const
{
    QJsonObject json;
    writeText(json, kStandardIdKey, standardId);
    writeText(json, kXStatusKey, xStatus);
    // Left out when false, which loses nothing: fromJson() reads a missing flag as false.
    if (birthday)
        json.insert(kBirthdayKey, true);
    writeText(json, kXstatusIdKey, xstatusId);
    writeText(json, kXstatusDescKey, xstatusDesc);
    return json;
}

// Builds the object member by member, because QJsonObject would write its keys sorted. With
// standardId "away" and birthday true the result is {"standardId":"away","birthday":true}; with
// nothing set it is {}.
QString StoredPresence::toJsonText() const
{
    const QJsonObject json = toJson();
    QStringList members;
    for (const QString &key : {kStandardIdKey, kXStatusKey, kBirthdayKey, kXstatusIdKey, kXstatusDescKey}) {
        if (!json.contains(key))
            continue;
        // One-member documents give each key and value its exact JSON escaping.
        const QByteArray member = QJsonDocument(QJsonObject{{key, json.value(key)}}).toJson(QJsonDocument::Compact);
        // Cuts off the outer braces: {"xStatus":"Busy"} becomes "xStatus":"Busy", ready to be
        // joined with commas.
        members.append(QString::fromUtf8(member.mid(1, member.size() - 2)));
    }
    return QLatin1Char('{') + members.join(QLatin1Char(',')) + QLatin1Char('}');
}

std::optional<StoredPresence> StoredPresence::fromJson(const QJsonObject &json)
{
    StoredPresence presence;
    // One text of the wrong type rejects the whole value, so a half-read presence is never
    // returned.
    if (!readText(json, kStandardIdKey, presence.standardId) || !readText(json, kXStatusKey, presence.xStatus) ||
        !readText(json, kXstatusIdKey, presence.xstatusId) || !readText(json, kXstatusDescKey, presence.xstatusDesc))
        return std::nullopt;
    const QJsonValue birthday = json.value(kBirthdayKey);
    presence.birthday = birthday.isBool() && birthday.toBool();
    return presence;
}

// ---- PresenceStore ----------------------------------------------------------------------------

PresenceStore::PresenceStore(QObject *parent) : PresenceStore(QStringLiteral("varnel"), kTimeout, parent) {}

PresenceStore::PresenceStore(QString service, std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent), service_(std::move(service)), timeout_(timeout)
{
}

QCoro::Task<PresenceStore::ReadOutcome> PresenceStore::readEntry()
{
    QCoro::Task<SecretOutcome> reading = readSecret(service_, kEntryKey, limitOf(timeout_));
    const SecretOutcome read = co_await std::move(reading);
    ReadOutcome outcome;
    // A missing entry is no error: both fields stay empty, and load() answers with the blank value
    // without logging a failure.
    if (read.ok())
        outcome.value = read.value;
    else if (read.status != SecretOutcome::Status::notFound)
        outcome.error = read.error;
    co_return outcome;
}

QCoro::Task<QString> PresenceStore::writeEntry(QString value)
{
    QCoro::Task<SecretOutcome> writing = writeSecret(service_, kEntryKey, std::move(value), limitOf(timeout_));
    const SecretOutcome written = co_await std::move(writing);
    co_return written.ok() ? QString() : written.error;
}

QCoro::Task<> PresenceStore::removeEntry()
{
    QCoro::Task<SecretOutcome> deleting = deleteSecret(service_, kEntryKey, limitOf(timeout_));
    co_await std::move(deleting);
}

QCoro::Task<StoredPresence> PresenceStore::load()
{
    // Copied before the first co_await, so the code that runs after it uses no member of the
    // store.
    const QString service = service_;
    const MemoryCopy kept = memoryCopies().value(service);
    if (kept.pending)
        co_return decode(kept.json).value_or(StoredPresence{});

    QCoro::Task<ReadOutcome> reading = readEntry();
    const ReadOutcome outcome = co_await std::move(reading);
    if (!outcome.error.isEmpty()) {
        sorvo::Log::warning(kLoadFailed + outcome.error);
        // A save of this session may have reached memory only meanwhile.
        const MemoryCopy latest = memoryCopies().value(service);
        co_return decode(latest.json).value_or(StoredPresence{});
    }
    if (!outcome.value || outcome.value->isEmpty())
        co_return StoredPresence{};
    co_return decode(*outcome.value).value_or(StoredPresence{});
}

QCoro::Task<> PresenceStore::save(StoredPresence presence)
{
    const QString service = service_;
    const QString json = presence.toJsonText();
    // Memory first: a load that runs while the write is on its way sees the new choice.
    memoryCopies().insert(service, MemoryCopy{json, true});

    QCoro::Task<QString> writing = writeEntry(json);
    const QString failure = co_await std::move(writing);
    if (failure.isEmpty()) {
        // Stored: the storage holds the value now, unless a later save came in meanwhile.
        MemoryCopy &kept = memoryCopies()[service];
        // If choice B is saved while A is being written, A's success finds B's text here and
        // leaves it pending. After an erase() in between, the lookup creates an empty copy, which
        // cannot match either, as the saved text is at least {}.
        if (kept.json == json)
            kept.pending = false;
        sorvo::Log::info(kSaveOk);
    } else {
        sorvo::Log::warning(kSaveFailed + failure);
    }
}

QCoro::Task<> PresenceStore::erase()
{
    // A pending copy left here would go on answering load() with the erased choice.
    memoryCopies().remove(service_);
    QCoro::Task<> removing = removeEntry();
    co_await std::move(removing);
}

// ---- sending ----------------------------------------------------------------------------------

std::optional<QString> presenceShowFor(const std::optional<QString> &standardId, const StatusShowLookup &lookup)
{
    std::optional<QString> show;
    // With a table, its answer decides. Without one, "dnd" gives "dnd", while an id outside the
    // list gives none; in both cases "online" ends as none.
    if (standardId && !standardId->isEmpty()) {
        if (lookup) {
            show = lookup(*standardId);
        } else {
            static const QStringList kShowValues{QStringLiteral("chat"), QStringLiteral("away"), QStringLiteral("dnd"),
                                                 QStringLiteral("xa")};
            if (kShowValues.contains(*standardId))
                show = standardId;
        }
    }
    if (!show || *show == kOnline)
        return std::nullopt;
    return show;
}

// The store is held by reference, so it must outlive the keeper.
OwnPresenceKeeper::OwnPresenceKeeper(PresenceStore &store, PresenceBroadcast broadcast, StatusShowLookup lookup,
                                     QObject *parent)
    : QObject(parent), store_(store), broadcast_(std::move(broadcast)), lookup_(std::move(lookup))
{
}

OwnPresenceKeeper::~OwnPresenceKeeper()
{
    // A restore() still waiting for the store finds its guard ended when it resumes, and returns
    // without touching the destroyed keeper.
    lifetime_.end();
}

void OwnPresenceKeeper::send(const StoredPresence &presence)
{
    if (!broadcast_)
        return;
    // A standard exception from the broadcast ends here, so set() still goes on to publish the
    // choice and restore() still returns its value.
    try {
        broadcast_(presenceShowFor(presence.standardId, lookup_), presence.standardId, presence.xStatus,
                   presence.birthday, presence.xstatusDesc, presence.xstatusId);
    } catch (const std::exception &error) {
        sorvo::Log::warning(QStringLiteral("[PresenceStore] broadcast failed: ") + QString::fromUtf8(error.what()));
    }
}

void OwnPresenceKeeper::set(StoredPresence presence)
{
    // Raised before anything else, so a restore already reading sees a different count when it
    // resumes and drops its result.
    ++choices_;
    presence_.loadFrom(presence);
    // The save runs up to its first wait right away, so the memory copy already holds the choice
    // when it is sent. A failed write is logged and does not hold up the broadcast.
    runDetached(store_.save(presence_.snapshot()), QStringLiteral("[PresenceStore] save"));
    send(presence_.snapshot());
    emit changed(presence_.snapshot());
}

QCoro::Task<StoredPresence> OwnPresenceKeeper::restore()
{
    const sorvo::OwnerGuard guard(lifetime_);
    const quint64 choicesBefore = choices_;
    QCoro::Task<StoredPresence> loading = store_.load();
    StoredPresence stored = co_await std::move(loading);
    // From here on members may be used only while the guard holds; otherwise the value just read
    // is returned unpublished.
    if (!guard)
        co_return stored;
    // The user chose meanwhile: what was read is older than that choice, which is already
    // stored, sent and published.
    if (choices_ != choicesBefore)
        co_return presence_.snapshot();
    // A stored description without any other field also counts as blank, so it is replaced by a
    // wholly empty value here.
    if (stored.isBlank()) {
        presence_.loadFrom(StoredPresence{});
        emit changed(presence_.snapshot());
        co_return presence_.snapshot();
    }
    presence_.loadFrom(stored);
    emit changed(presence_.snapshot());
    send(presence_.snapshot());
    co_return presence_.snapshot();
}

void OwnPresenceKeeper::onConnectionEvent(const XmppEvent &event)
{
    if (event.type != XmppEventType::connected)
        return;
    runDetached(restoreDetached(), QStringLiteral("[PresenceStore] restore"));
}

// Drops the value restore() returns; listeners get theirs through changed().
QCoro::Task<> OwnPresenceKeeper::restoreDetached()
{
    QCoro::Task<StoredPresence> restoring = restore();
    co_await std::move(restoring);
}

} // namespace varnel
