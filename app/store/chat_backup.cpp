#include "varnel/store/chat_backup.h"

#include "varnel/store/chat_database_p.h"
#include "varnel/store/jid_helpers.h"
#include "varnel/store/message_writes.h"
#include "varnel/store/store_exception.h"
#include "varnel/store/store_tables.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <algorithm>

namespace varnel {

namespace {

// A compact JSON writer that keeps members in the order they are written (QJsonObject sorts
// them), so the document reads the same on every device.
class JsonOut {
public:
    explicit JsonOut(QByteArray &out) : out_(out) {}

    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray(const char *key = nullptr)
    {
        if (key)
            name(key);
        open('[');
    }
    void endArray() { close(']'); }

    void member(const char *key, const QString &value)
    {
        name(key);
        string(value);
    }
    void member(const char *key, const std::optional<QString> &value)
    {
        name(key);
        value ? string(*value) : raw("null");
    }
    void member(const char *key, qint64 value)
    {
        name(key);
        raw(QByteArray::number(value));
    }
    void member(const char *key, const std::optional<qint64> &value)
    {
        name(key);
        value ? raw(QByteArray::number(*value)) : raw("null");
    }
    void member(const char *key, bool value)
    {
        name(key);
        raw(value ? "true" : "false");
    }
    void member(const char *key, const QStringList &list)
    {
        beginArray(key);
        for (const QString &s : list) {
            comma();
            string(s);
        }
        endArray();
    }

private:
    void open(char c)
    {
        comma();
        out_.append(c);
        first_ = true;
    }
    void close(char c)
    {
        out_.append(c);
        first_ = false;
    }
    void comma()
    {
        if (!first_ && pendingValue_ == false)
            out_.append(',');
        first_ = false;
        pendingValue_ = false;
    }
    void name(const char *key)
    {
        comma();
        out_.append('"').append(key).append("\":");
        pendingValue_ = true;
    }
    void raw(const QByteArray &text)
    {
        out_.append(text);
        pendingValue_ = false;
    }
    void string(const QString &value)
    {
        out_.append('"');
        qsizetype plain = 0; // start of the run of characters that need no escape
        const auto flush = [&](qsizetype end) {
            if (end > plain)
                out_.append(QStringView(value).mid(plain, end - plain).toUtf8());
        };
        for (qsizetype i = 0; i < value.size(); ++i) {
            const char16_t u = value[i].unicode();
            const bool pair = QChar::isHighSurrogate(u) && i + 1 < value.size() && value[i + 1].isLowSurrogate();
            if (pair) {
                ++i;
                continue;
            }
            const bool lone = QChar::isSurrogate(u);
            if (u >= 0x20 && u != '"' && u != '\\' && !lone)
                continue;
            flush(i);
            plain = i + 1;
            switch (u) {
            case '"':
                out_.append("\\\"");
                break;
            case '\\':
                out_.append("\\\\");
                break;
            case '\b':
                out_.append("\\b");
                break;
            case '\f':
                out_.append("\\f");
                break;
            case '\n':
                out_.append("\\n");
                break;
            case '\r':
                out_.append("\\r");
                break;
            case '\t':
                out_.append("\\t");
                break;
            default:
                out_.append(QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0')).toLatin1());
            }
        }
        flush(value.size());
        out_.append('"');
        pendingValue_ = false;
    }

    QByteArray &out_;
    bool first_ = true;
    bool pendingValue_ = false;
};

[[noreturn]] void malformed(const QString &what)
{
    throw StoreException(StoreException::Kind::Format, QStringLiteral("Malformed chat backup: ") + what);
}

// Typed member access with the backup's rules: required members must be present with their
// type; optional ones may be absent or null.
class Members {
public:
    Members(const QJsonValue &value, const char *what, qsizetype index) : what_(what), index_(index)
    {
        if (!value.isObject())
            fail(QStringLiteral("not an object"));
        o_ = value.toObject();
    }

    QString text(const char *key) const
    {
        const QJsonValue v = o_.value(QLatin1String(key));
        if (!v.isString())
            fail(QStringLiteral("\"%1\" is not a string").arg(QLatin1String(key)));
        return v.toString();
    }
    std::optional<QString> optText(const char *key) const
    {
        const QJsonValue v = o_.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return std::nullopt;
        if (!v.isString())
            fail(QStringLiteral("\"%1\" is not a string").arg(QLatin1String(key)));
        return v.toString();
    }
    qint64 number(const char *key) const
    {
        const auto n = optNumber(key);
        if (!n)
            fail(QStringLiteral("\"%1\" is not a number").arg(QLatin1String(key)));
        return *n;
    }
    std::optional<qint64> optNumber(const char *key) const
    {
        const QJsonValue v = o_.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return std::nullopt;
        const auto n = v.isDouble() ? jsonTruncatedInteger(v) : std::nullopt;
        if (!n)
            fail(QStringLiteral("\"%1\" is not a number").arg(QLatin1String(key)));
        return n;
    }
    bool flag(const char *key, bool required = false) const
    {
        const QJsonValue v = o_.value(QLatin1String(key));
        if (!required && (v.isUndefined() || v.isNull()))
            return false;
        if (!v.isBool())
            fail(QStringLiteral("\"%1\" is not a bool").arg(QLatin1String(key)));
        return v.toBool();
    }
    QStringList list(const char *key) const
    {
        const QJsonValue v = o_.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return {};
        if (!v.isArray())
            fail(QStringLiteral("\"%1\" is not an array").arg(QLatin1String(key)));
        QStringList out;
        for (const QJsonValue &e : v.toArray()) {
            if (!e.isString())
                fail(QStringLiteral("\"%1\" holds an entry that is not a string").arg(QLatin1String(key)));
            out.append(e.toString());
        }
        return out;
    }

private:
    [[noreturn]] void fail(const QString &why) const
    {
        malformed(QStringLiteral("%1 %2: %3").arg(QLatin1String(what_)).arg(index_).arg(why));
    }

    QJsonObject o_;
    const char *what_;
    qsizetype index_;
};

ChatMessage readRow(const QJsonValue &value, qsizetype index)
{
    const Members in(value, "row", index);
    ChatMessage m;
    m.chatJid = bareJid(in.text("chat"));
    m.localId = in.text("localId");
    m.stanzaId = in.optText("stanzaId");
    m.fromJid = in.text("from");
    m.toJid = in.text("to");
    m.body = in.text("body");
    m.timestamp = in.number("ts"); // the sender's order time stays; "serverTs" does not replace it
    m.serverTimestamp = in.optNumber("serverTs");
    m.isOutgoing = in.flag("out", true);
    m.isRetracted = in.flag("retracted");
    m.isEdited = in.flag("edited");
    m.reactionsRaw = in.list("reactions");
    m.replyToStanzaId = in.optText("reply");
    m.attachment.url = in.optText("mediaUrl");
    m.attachment.mime = in.optText("mediaMime");
    m.attachment.key = in.optText("mediaKey");
    m.attachment.nonce = in.optText("mediaNonce");
    m.attachment.sha256 = in.optText("mediaSha256");
    m.attachment.name = in.optText("mediaName");
    m.attachment.size = in.optNumber("mediaSize");
    m.wireFormat = QStringLiteral("e2e");
    m.deliveryStatus = DeliveryStatus::kSent;
    m.decryptState = toString(DecryptState::Ok);
    m.isRead = false;
    return m;
}

ChatSession readSession(const QJsonValue &value, qsizetype index)
{
    const Members in(value, "session", index);
    ChatSession s;
    s.remoteJid = bareJid(in.text("remoteJid"));
    s.lastActivityAt = in.number("lastActivityAt");
    s.displayName = in.optText("displayName");
    s.groupSubject = in.optText("groupSubject");
    s.avatarUrl = in.optText("avatarUrl");
    s.lastMessage = in.optText("lastMessage");
    s.unreadCount = clampUnread(in.optNumber("unreadCount").value_or(0));
    s.isMuted = in.flag("isMuted");
    s.isPinned = in.flag("isPinned");
    s.lastMessageFromMe = in.flag("lastMessageFromMe");
    s.lastMessageForwarded = in.flag("lastMessageForwarded");
    s.lastMessageReactions = in.list("lastMessageReactions");
    return s;
}

void writeRow(JsonOut &out, const ChatMessage &m)
{
    out.beginObject();
    out.member("chat", m.chatJid);
    out.member("localId", m.localId);
    out.member("stanzaId", m.stanzaId);
    out.member("from", m.fromJid);
    out.member("to", m.toJid);
    out.member("body", m.body);
    out.member("ts", m.timestamp);
    out.member("serverTs", m.serverTimestamp);
    out.member("out", m.isOutgoing);
    out.member("retracted", m.isRetracted);
    out.member("edited", m.isEdited);
    out.member("reactions", m.reactionsRaw);
    out.member("reply", m.replyToStanzaId);
    out.member("mediaUrl", m.attachment.url);
    out.member("mediaMime", m.attachment.mime);
    out.member("mediaKey", m.attachment.key);
    out.member("mediaNonce", m.attachment.nonce);
    out.member("mediaSha256", m.attachment.sha256);
    out.member("mediaName", m.attachment.name);
    out.member("mediaSize", m.attachment.size);
    out.endObject();
}

void writeSession(JsonOut &out, const ChatSession &s)
{
    out.beginObject();
    out.member("remoteJid", s.remoteJid);
    out.member("displayName", s.displayName);
    out.member("groupSubject", s.groupSubject);
    out.member("avatarUrl", s.avatarUrl);
    out.member("lastActivityAt", s.lastActivityAt);
    out.member("unreadCount", s.unreadCount);
    out.member("isMuted", s.isMuted);
    out.member("isPinned", s.isPinned);
    out.member("lastMessage", s.lastMessage);
    out.member("lastMessageFromMe", s.lastMessageFromMe);
    out.member("lastMessageForwarded", s.lastMessageForwarded);
    out.member("lastMessageReactions", s.lastMessageReactions);
    out.endObject();
}

void applyNewestRow(ChatSession &session, const ChatMessage &row)
{
    session.lastActivityAt = row.timestamp;
    session.lastMessage = rosterPreviewForMessage(row);
    session.lastMessageFromMe = row.isOutgoing;
    session.lastMessageReactions = reactionSummaryForMessage(row);
}

} // namespace

QByteArray writeBackupJson(const QList<ChatMessage> &rows, const QList<ChatSession> &sessions)
{
    return writeBackupJson(
        [&rows](const std::function<void(const ChatMessage &)> &visit) {
            for (const ChatMessage &m : rows)
                visit(m);
        },
        rows.size(), sessions);
}

QByteArray writeBackupJson(const BackupRowSource &eachRow, qsizetype expectedRows, const QList<ChatSession> &sessions)
{
    QByteArray text;
    text.reserve(256 + expectedRows * 400);
    JsonOut out(text);
    out.beginObject();
    out.member("v", qint64(kBackupVersion));
    out.beginArray("rows");
    eachRow([&out](const ChatMessage &m) { writeRow(out, m); });
    out.endArray();
    out.beginArray("sessions");
    for (const ChatSession &s : sessions)
        writeSession(out, s);
    out.endArray();
    out.endObject();
    return text;
}

ChatBackup parseBackupJson(const QByteArray &text)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        malformed(error.errorString());
    if (!doc.isObject())
        malformed(QStringLiteral("not an object"));
    const QJsonObject root = doc.object();
    const QJsonValue rows = root.value(QStringLiteral("rows"));
    if (!rows.isArray())
        malformed(QStringLiteral("\"rows\" is not an array"));
    const QJsonValue sessions = root.value(QStringLiteral("sessions"));
    if (!sessions.isUndefined() && !sessions.isNull() && !sessions.isArray())
        malformed(QStringLiteral("\"sessions\" is not an array"));
    // "v" is not read: every version so far carries the same members.
    ChatBackup backup;
    const QJsonArray rowArray = rows.toArray();
    backup.rows.reserve(rowArray.size());
    for (qsizetype i = 0; i < rowArray.size(); ++i)
        backup.rows.append(readRow(rowArray[i], i));
    const QJsonArray sessionArray = sessions.toArray();
    for (qsizetype i = 0; i < sessionArray.size(); ++i)
        backup.sessions.append(readSession(sessionArray[i], i));
    return backup;
}

int mergeBackup(SqliteDb &db, const ChatBackup &backup, const QSet<QString> &deleted, ArrivalCounter &arrivals)
{
    int written = 0;
    QStringList newestOrder;
    QHash<QString, ChatMessage> newest;
    for (ChatMessage row : backup.rows) {
        // The newest row of a chat counts even when it is not written below.
        auto it = newest.find(row.chatJid);
        if (it == newest.end()) {
            newestOrder.append(row.chatJid);
            newest.insert(row.chatJid, row);
        } else if (it->timestamp < row.timestamp) {
            *it = row;
        }
        if (auto stored = MessageTable::byChatAndLocalId(db, row.chatJid, row.localId)) {
            if (stored->decryptState == toString(DecryptState::Ok)) {
                // A readable stored message stays; it only gains reactions it lacks.
                if (stored->reactionsRaw.isEmpty() && !row.reactionsRaw.isEmpty()) {
                    stored->reactionsRaw = row.reactionsRaw;
                    MessageTable::put(db, *stored, arrivals);
                }
                continue;
            }
            // A placeholder gives way to the readable copy, in its place.
            row.id = stored->id;
            row.arrivalSeq = stored->arrivalSeq;
        }
        MessageTable::put(db, row, arrivals);
        ++written;
    }

    for (const ChatSession &imported : backup.sessions) {
        if (imported.remoteJid.isEmpty() || deleted.contains(imported.remoteJid))
            continue;
        ChatSession session;
        if (auto stored = SessionTable::byJid(db, imported.remoteJid)) {
            if (stored->lastActivityAt >= imported.lastActivityAt)
                continue;
            session = *stored;
        } else {
            session.remoteJid = imported.remoteJid;
        }
        session.lastActivityAt = imported.lastActivityAt;
        session.displayName = imported.displayName;
        session.groupSubject = imported.groupSubject;
        session.avatarUrl = imported.avatarUrl;
        session.lastMessage = imported.lastMessage;
        session.unreadCount = imported.unreadCount;
        session.isMuted = imported.isMuted;
        session.isPinned = imported.isPinned;
        session.lastMessageFromMe = imported.lastMessageFromMe;
        session.lastMessageForwarded = imported.lastMessageForwarded;
        session.lastMessageReactions = imported.lastMessageReactions;
        SessionTable::put(db, session);
    }

    for (const QString &chat : newestOrder) {
        const ChatMessage &row = newest[chat];
        if (auto stored = SessionTable::byJid(db, chat)) {
            if (stored->lastActivityAt >= row.timestamp)
                continue;
            applyNewestRow(*stored, row);
            SessionTable::put(db, *stored);
            continue;
        }
        ChatSession created;
        created.remoteJid = chat;
        created.displayName = localpart(chat);
        applyNewestRow(created, row);
        SessionTable::put(db, created);
    }
    // What the backup says of a conversation gives way to what is stored: the name as shown and
    // the newest visible message.
    QSet<QString> touched(newestOrder.cbegin(), newestOrder.cend());
    for (const ChatSession &imported : backup.sessions)
        touched.insert(imported.remoteJid);
    for (const QString &chat : std::as_const(touched)) {
        std::optional<ChatSession> session = SessionTable::byJid(db, chat);
        if (session && refreshSessionPreview(db, *session))
            SessionTable::put(db, *session);
    }
    return written;
}

QCoro::Task<QString> ChatDatabase::exportBackupJson(std::optional<int> limit)
{
    QCoro::Task<QByteArray> exporting = exportBackupUtf8(limit);
    co_return QString::fromUtf8(co_await std::move(exporting));
}

QCoro::Task<QByteArray> ChatDatabase::exportBackupUtf8(std::optional<int> limit)
{
    // On the writer's thread, in the writer's order: a long history takes most of a second to
    // read and write out, which on this thread froze the window at every backup run; the writes
    // queued meanwhile wait instead, and the text is one consistent moment of the store.
    auto txn = writeTxn([limit](SqliteDb &db) {
        // Only the newest `limit` rows are read when the limit cuts: the device-link payload takes
        // 50 of a history that may hold hundreds of thousands.
        const qint64 readable = MessageTable::countReadable(db);
        if (limit && *limit < readable)
            return writeBackupJson(MessageTable::newestReadable(db, std::max(0, *limit)), SessionTable::allById(db));
        // The whole history goes from the rows to the text one row at a time.
        return writeBackupJson(
            [&db](const std::function<void(const ChatMessage &)> &visit) {
                MessageTable::forEachReadableById(db, visit);
            },
            readable, SessionTable::allById(db));
    });
    co_return co_await txn;
}

QCoro::Task<int> ChatDatabase::importBackupJson(QString json)
{
    // A malformed document fails here, before anything is written.
    ChatBackup backup = parseBackupJson(json.toUtf8());
    const QSet<QString> deleted = side_.deletedConversationPeers();
    auto txn = writeTxn([backup = std::move(backup), deleted, arrivals = arrivals_](SqliteDb &db) {
        return mergeBackup(db, backup, deleted, *arrivals);
    });
    co_return co_await txn;
}

QCoro::Task<int> ChatDatabase::importBackupUtf8(QByteArray json)
{
    const QSet<QString> deleted = side_.deletedConversationPeers();
    auto txn = writeTxn([json = std::move(json), deleted, arrivals = arrivals_](SqliteDb &db) {
        // A malformed document fails here, before anything is written.
        const ChatBackup backup = parseBackupJson(json);
        return mergeBackup(db, backup, deleted, *arrivals);
    });
    co_return co_await txn;
}

} // namespace varnel
