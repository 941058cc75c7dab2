#pragma once
// Invite tokens and the links that carry them. The service is invite-only: a new user gets a
// link holding a token and registers with it on the sign-in screen (invite_registration.h).
//
// A token is 8 to 128 of [A-Za-z0-9_-]. It is found in any text that may hold one, in this order:
//   1. "preauth=TOKEN" anywhere (the XMPP invite URI that the server's invites module mints);
//   2. varnel://join?token=TOKEN (the app's own scheme);
//   3. https or http on the service's web host or its www subdomain: /join/TOKEN or
//      /join?token=TOKEN;
//   4. when bare tokens are allowed, the whole text.
// Extraction never fails: malformed input yields nothing. Main thread only for the bus.

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace varnel {

// The token of the first form that gives one, or nothing. The web host is the service's domain
// (a build setting) unless a caller names another.
std::optional<QString> inviteTokenFromText(const QString &text, bool allowBare = false);
std::optional<QString> inviteTokenFromText(const QString &text, bool allowBare, const QString &webHost);

// Forms 2 and 3 on a parsed link.
std::optional<QString> inviteTokenFromUri(const QUrl &uri, const QString &webHost);
// The trimmed value when it is a whole token, else nothing.
std::optional<QString> cleanInviteToken(const std::optional<QString> &value);

// The "varnel/invite" channel: the application host hands over the link the program was opened
// with and every later one (a second launch forwarding its argument, a desktop URL handler).
class InviteLinkBus : public QObject {
    Q_OBJECT

public:
    static inline const QString kChannel = QStringLiteral("varnel/invite");

    explicit InviteLinkBus(QObject *parent = nullptr);

    // "getInitialLink": the launch link, or nothing. Never fails.
    QCoro::Task<std::optional<QString>> initial();
    // Installs the "onLink" handler, replacing an earlier one.
    void listen(std::function<void(const QString &link)> callback);

    // The host's side: what "getInitialLink" answers, and a call arriving from the host. Only
    // "onLink" with a text argument reaches the handler; every other call is dropped. The
    // answer is always nothing.
    void setInitialLink(std::optional<QString> link) { initialLink_ = std::move(link); }
    QVariant deliver(const QString &method, const QVariant &argument);

private:
    std::optional<QString> initialLink_;
    std::function<void(const QString &)> handler_;
};

} // namespace varnel
