#pragma once
// Creating an account with an invite token: one HTTPS POST of {"username", "password", "token"}
// to the service's "/varnel-invite/register", answered with {"ok": true, "jid": ...} or with an
// "error" code. The server's own refusals ("invalid_token", "username_taken", "weak_password",
// "invalid_username", anything else) come back as InviteRegisterException; a time-out (20 s on
// the clock seam) or a connection, DNS or TLS failure as InviteTransportError. Nothing retries.
//
// The password goes only into the request body; nothing here logs it. Main thread only: each
// call makes its own network access manager and drops it on every path.

#include "sorvo/async/clock.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <exception>
#include <stdexcept>

namespace varnel {

// The server refused the registration; code() is its "error" value, or "failed".
class InviteRegisterException : public std::exception {
public:
    explicit InviteRegisterException(QString code);
    const QString &code() const { return code_; }
    // "InviteRegisterException(CODE)"
    QString toString() const;
    const char *what() const noexcept override { return text_.constData(); }

private:
    QString code_;
    QByteArray text_;
};

// The exchange itself failed: no answer within the time limit, or the network's own error.
class InviteTransportError : public std::runtime_error {
public:
    InviteTransportError(const QString &message, bool timedOut)
        : std::runtime_error(message.toStdString()), timedOut_(timedOut)
    {
    }
    bool timedOut() const { return timedOut_; }

private:
    bool timedOut_;
};

struct InviteRegistrationOptions {
    static constexpr std::chrono::milliseconds kTimeout{20000};

    // Empty: inviteRegisterUrl() of the service's domain (a build setting).
    QUrl endpoint;
    sorvo::Clock *clock = nullptr; // null: the system clock
    // A PEM file of an extra trusted CA, for a test server only.
    QString testCaFile;
    std::chrono::milliseconds timeout = kTimeout;
};

// https://DOMAIN/varnel-invite/register
QUrl inviteRegisterUrl(const QString &domain);

// The request body, keys in the order the server documents: username, password, token.
QByteArray inviteRegisterBody(const QString &username, const QString &password, const QString &token);

// The response body as a JSON object: decoded by its declared charset, as UTF-8 for
// "application/json" without one, else as ISO-8859-1. A body that does not decode, or is not a
// JSON object, is the empty object.
QJsonObject decodeInviteResponse(const QByteArray &body, const QByteArray &contentType);

// The new account's JID from a decoded answer, or throws InviteRegisterException.
QString inviteRegisterOutcome(int status, const QJsonObject &answer);

QCoro::Task<QString> registerWithInvite(QString username, QString password, QString token,
                                        InviteRegistrationOptions options = {});

} // namespace varnel
