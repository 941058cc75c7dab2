#pragma once
// What the administration console gets back from the server: users, online sessions and
// invite requests, the readers of the commands' note texts, and the one error type.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <exception>
#include <optional>

namespace varnel {

// Every failure of an administration command; the console shows the message as it is.
class AdminException : public std::exception {
public:
    explicit AdminException(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}
    const QString &message() const { return message_; }
    const char *what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

struct AdminUserRow {
    QString username; // the local part
    QString jid;
    bool online = false;
    bool disabled = false;

    bool operator==(const AdminUserRow &) const = default;
};

struct AdminOnlineSession {
    QString bareJid;
    QString user; // the local part
    std::optional<QString> resource;

    // bareJid/resource, or bareJid without a (non-empty) resource.
    QString fullJid() const;
    // One value of the server's online-users list: everything after the first "/" is the
    // resource, further "/" included.
    static AdminOnlineSession fromJid(const QString &value);

    bool operator==(const AdminOnlineSession &) const = default;
};

struct AdminInviteRequest {
    QString email;
    std::optional<QDateTime> requestedAt; // local time

    bool operator==(const AdminInviteRequest &) const = default;
};

// Lines "JID[\tFLAG]"; FLAG "1", "disabled", "true" or "yes" (any case) marks a disabled
// account. Lines without "@" are skipped. A row is online only when it is not disabled and
// its JID is in onlineJids. Sorted by username (UTF-16 code units).
QList<AdminUserRow> parseAdminUserList(const QString &text, const QSet<QString> &onlineJids);

// Lines "EMAIL[\tUNIX-SECONDS]" in their order; lines without "@" are skipped; a missing,
// unreadable or non-positive time gives none.
QList<AdminInviteRequest> parseInviteRequests(const QString &text);

} // namespace varnel
