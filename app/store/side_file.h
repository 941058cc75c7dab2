#pragma once
// The per-account side file ("<name>_ui.json" next to the database): the last opened chat, the
// deleted-conversation markers, the archive cursors and the time of the last full archive sync.
// Members it does not know survive every update. An unreadable file reads as empty; the update
// that replaces it first keeps a copy of it beside it ("<path>.unreadable").
//
// A handle is a path and nothing more, cheap to copy. An operation whose write is in flight
// when its handle goes completes that write and stops there; the store hands copies to work
// that must outlive it.

#include "sorvo/async/guard.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

namespace varnel {

struct DeletedConversationMarker {
    qint64 at = 0;               // ms since the epoch
    std::optional<qint64> rev{}; // the server's revision, once it reported one

    bool operator==(const DeletedConversationMarker &) const = default;
    QJsonObject toJson() const;
    static DeletedConversationMarker fromJson(const QJsonObject &json);
};

// A JSON number truncated to an integer; none for anything else, and for numbers beyond 64 bits.
std::optional<qint64> jsonTruncatedInteger(const QJsonValue &value);

class SideFile {
public:
    static inline const QString kUnreadableSuffix = QStringLiteral(".unreadable");

    explicit SideFile(QString path) : path_(std::move(path)) {}
    const QString &path() const { return path_; }

    // The file's object; empty when it is missing or not a readable JSON object.
    QJsonObject read() const;
    // Reads the newest content, lets `change` edit it and writes it back when `change` returns
    // true. Read and change happen at once on the calling thread, so overlapping updates never
    // lose each other's members.
    QCoro::Task<> update(std::function<bool(QJsonObject &)> change);

    std::optional<QString> lastActiveChat() const;
    QCoro::Task<> setLastActiveChat(std::optional<QString> jid);
    std::optional<qint64> lastFullMamSyncAt() const;
    QCoro::Task<> setLastFullMamSyncAt(qint64 ms);

    QCoro::Task<> markConversationDeleted(QString jid, qint64 at, std::optional<qint64> revision);
    QCoro::Task<> clearConversationDeleted(QString jid);
    std::optional<DeletedConversationMarker> conversationDeleted(const QString &jid) const;
    QSet<QString> deletedConversationPeers() const;
    QCoro::Task<> noteFreshConversationTraffic(QString jid, qint64 messageMs);
    bool shouldDropDeletedConversationMessage(const QString &jid, qint64 messageMs) const;
    bool shouldApplyServerDeletion(const QString &jid, qint64 at, qint64 rev) const;
    QCoro::Task<> clearLocalDeletionsExcept(QSet<QString> keep);

private:
    QString path_;
    sorvo::LifetimeToken lifetime_;
};

} // namespace varnel
