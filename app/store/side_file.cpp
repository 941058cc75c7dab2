/*
 * Keeps a few values in one JSON file, without a cache: each getter parses the file again through
 * read(), and each setter hands a lambda to update(), which re-reads, edits and writes the whole
 * object. The deletion markers map a bare JID to the time, and perhaps the server revision, of a
 * deletion. Messages and server deletions are weighed against that marker, and newer traffic
 * removes it.
 */
#include "varnel/store/side_file.h"

#include "varnel/store/jid_helpers.h"
#include "varnel/store/json_file.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonValue>
#include <cmath>

namespace varnel {

namespace {

const QString kLastActiveChat = QStringLiteral("lastActiveChat");
const QString kDeleted = QStringLiteral("deletedConversations");
const QString kLastFullSync = QStringLiteral("lastFullMamSyncAt");

// A file that does not read as an object is replaced by the next update; what it held (a
// person may still mend it) is kept beside it first, once.
void keepUnreadableCopy(const QString &path)
{
    // A missing or empty file has size 0 and gets no copy. An existing copy is left alone, so the
    // first unreadable content is the one that stays.
    const QString copy = path + SideFile::kUnreadableSuffix;
    if (QFileInfo(path).size() > 0 && !QFileInfo::exists(copy))
        QFile::copy(path, copy);
}

} // namespace

std::optional<qint64> jsonTruncatedInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // Casting a double outside [-2^63, 2^63) to qint64 is undefined: such numbers are not ours.
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (!std::isfinite(d) || d < -limit || d >= limit)
        return std::nullopt;
    // Whole numbers keep their exact 64-bit value; fractions are cut towards zero.
    const qint64 exact = value.toInteger(std::numeric_limits<qint64>::min());
    // The smallest qint64 doubles as the answer for "not a whole number": 3.7 and -3.7 arrive here
    // as it and are cut to 3 and -3 below. A real -2^63 takes the same way and comes out
    // unchanged.
    if (exact != std::numeric_limits<qint64>::min())
        return exact;
    return qint64(std::trunc(d));
}

QJsonObject DeletedConversationMarker::toJson() const
{
    QJsonObject json{{QStringLiteral("at"), at}};
    if (rev)
        json.insert(QStringLiteral("rev"), *rev);
    return json;
}

DeletedConversationMarker DeletedConversationMarker::fromJson(const QJsonObject &json)
{
    // The store only ever writes a number for "at"; anything else reads as the epoch, which
    // keeps the conversation hidden until newer traffic arrives.
    DeletedConversationMarker marker;
    marker.at = jsonTruncatedInteger(json.value(QStringLiteral("at"))).value_or(0);
    marker.rev = jsonTruncatedInteger(json.value(QStringLiteral("rev")));
    return marker;
}

QJsonObject SideFile::read() const
{
    const JsonFile::Content content = JsonFile::read(path_);
    return content.state == JsonFile::State::Object ? content.object : QJsonObject();
}

QCoro::Task<> SideFile::update(std::function<bool(QJsonObject &)> change)
{
    const JsonFile::Content content = JsonFile::read(path_);
    QJsonObject object = content.state == JsonFile::State::Object ? content.object : QJsonObject();
    // A false from `change` leaves the file as it is, even an unreadable one.
    if (!change(object))
        co_return;
    // The copy has to come before the write, which replaces the content it saves.
    if (content.state == JsonFile::State::Unreadable || content.state == JsonFile::State::NotObject)
        keepUnreadableCopy(path_);
    QCoro::Task<bool> writing = JsonFile::write(path_, object);
    co_await std::move(writing); // a failed write is dropped: the change is lost
}

std::optional<QString> SideFile::lastActiveChat() const
{
    const QJsonValue v = read().value(kLastActiveChat);
    // A missing member and the JSON null that setLastActiveChat writes for no chat both read as
    // none.
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

QCoro::Task<> SideFile::setLastActiveChat(std::optional<QString> jid)
{
    auto txn = update([jid](QJsonObject &o) {
        o.insert(kLastActiveChat, jid ? QJsonValue(*jid) : QJsonValue(QJsonValue::Null));
        return true;
    });
    co_await txn;
}

std::optional<qint64> SideFile::lastFullMamSyncAt() const
{
    return jsonTruncatedInteger(read().value(kLastFullSync));
}

QCoro::Task<> SideFile::setLastFullMamSyncAt(qint64 ms)
{
    auto txn = update([ms](QJsonObject &o) {
        o.insert(kLastFullSync, ms);
        return true;
    });
    co_await txn;
}

// Replaces the peer's whole earlier marker without comparing times; a call without a revision also
// drops a stored one.
QCoro::Task<> SideFile::markConversationDeleted(QString jid, qint64 at, std::optional<qint64> revision)
{
    // Setting, clearing and looking up a marker all go through bareJid, or they would miss each
    // other's keys.
    const QString key = bareJid(jid);
    auto txn = update([key, at, revision](QJsonObject &o) {
        QJsonObject deleted = o.value(kDeleted).toObject(); // a non-object starts afresh
        deleted.insert(key, DeletedConversationMarker{at, revision}.toJson());
        o.insert(kDeleted, deleted);
        return true;
    });
    co_await txn;
}

QCoro::Task<> SideFile::clearConversationDeleted(QString jid)
{
    const QString key = bareJid(jid);
    auto txn = update([key](QJsonObject &o) {
        const QJsonValue v = o.value(kDeleted);
        // With no marker to remove, false spares a needless rewrite of the file.
        if (!v.isObject() || !v.toObject().contains(key))
            return false;
        QJsonObject deleted = v.toObject();
        deleted.remove(key);
        o.insert(kDeleted, deleted);
        return true;
    });
    co_await txn;
}

std::optional<DeletedConversationMarker> SideFile::conversationDeleted(const QString &jid) const
{
    const QJsonValue deleted = read().value(kDeleted);
    if (!deleted.isObject())
        return std::nullopt;
    const QJsonValue marker = deleted.toObject().value(bareJid(jid));
    if (!marker.isObject())
        return std::nullopt;
    return DeletedConversationMarker::fromJson(marker.toObject());
}

QSet<QString> SideFile::deletedConversationPeers() const
{
    QSet<QString> peers;
    const QJsonValue deleted = read().value(kDeleted);
    if (!deleted.isObject())
        return peers;
    const QJsonObject object = deleted.toObject();
    for (auto it = object.begin(); it != object.end(); ++it)
        peers.insert(bareJid(it.key()));
    return peers;
}

QCoro::Task<> SideFile::noteFreshConversationTraffic(QString jid, qint64 messageMs)
{
    const auto marker = conversationDeleted(jid);
    // Strictly newer, to match shouldDropDeletedConversationMessage: with a marker at 1000, a
    // message at 1000 is dropped and one at 1001 clears the marker.
    if (marker && messageMs > marker->at) {
        QCoro::Task<> clearing = clearConversationDeleted(jid);
        co_await std::move(clearing);
    }
}

bool SideFile::shouldDropDeletedConversationMessage(const QString &jid, qint64 messageMs) const
{
    const auto marker = conversationDeleted(jid);
    return marker && messageMs <= marker->at;
}

// The revision decides and the time only breaks a tie. Against a local marker of revision 5 at
// 1000, revision 6 applies at any time, revision 5 from 1001 on, and revision 4 not at all.
bool SideFile::shouldApplyServerDeletion(const QString &jid, qint64 at, qint64 rev) const
{
    const auto marker = conversationDeleted(jid);
    if (!marker)
        return true;
    // A deletion without a server revision counts as revision 0, so any positive one beats it.
    const qint64 localRev = marker->rev.value_or(0);
    if (rev > localRev)
        return true;
    return rev == localRev && at > marker->at;
}

QCoro::Task<> SideFile::clearLocalDeletionsExcept(QSet<QString> keep)
{
    // One read and one write per cleared marker, each against the newest content.
    const sorvo::OwnerGuard guard(lifetime_);
    // The set is taken before the first wait, so markers added meanwhile are not visited. `keep`
    // has to hold bare JIDs, as this set does.
    for (const QString &jid : deletedConversationPeers()) {
        if (keep.contains(jid))
            continue;
        QCoro::Task<> clearing = clearConversationDeleted(jid);
        co_await std::move(clearing);
        // The handle may have gone during the wait, and the next turn would use its path.
        if (!guard)
            co_return;
    }
}

} // namespace varnel
