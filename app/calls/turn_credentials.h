#pragma once
// TURN credentials for a call, fetched afresh for every call's media with one IQ to the
// account's own server in "urn:varnel:turn:0" (server/prosody/modules/mod_varnel_turn.lua makes
// them for a coturn shared secret). Nothing caches them.
//
// Failure: every failure (no session, no reply, an error reply, a reply from anyone but the
// request's addressee, missing username or password) gives none; nothing is thrown and nothing
// is shown. The call then goes on without an ICE server.
//
// Threads: the main thread. The service holds no state but the request counter; the raw-IQ
// function is the account's XmppService::sendIqXml, which outlives the call session.

#include "varnel/service/connection/iq_requests.h"

#include "sorvo/async/clock.h"
#include "sorvo/xml/xml_element.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace varnel {
class XmppService;
}

namespace varnel::calls {

struct TurnCredentials {
    QString username;
    QString credential; // the TURN password; never logged
    int ttl = 0;        // seconds, as the server states it; 0 when absent or not a number
    QStringList urls;   // TURN or STUN URIs, trimmed, in reply order, without empty ones

    // "TurnCredentials(uris: N, ttl: Ts)": what the diagnostic log may show.
    QString toString() const;
    bool operator==(const TurnCredentials &) const = default;
};

class TurnCredentialsService {
public:
    // ownBareJid: the account; its domain is the TURN service's address. clock: the time in
    // request ids (null: the system clock).
    TurnCredentialsService(QString ownBareJid, RawIqFunction rawIq, sorvo::Clock *clock = nullptr);
    static TurnCredentialsService forXmpp(XmppService &service);

    const QString &ownBareJid() const { return ownBareJid_; }
    // The part of the own bare JID after its last "@" (the whole JID without one).
    QString domain() const;

    // Credentials from the own server, or none.
    QCoro::Task<std::optional<TurnCredentials>> fetch();

    // The request: <iq type="get" id=ID to=DOMAIN><credentials xmlns=NS/></iq>.
    static QString requestXml(const QString &id, const QString &domain);
    // The reply counts only from the request's addressee: no `from`, the domain, or the own bare
    // JID (the request id alone can be guessed).
    static bool fromAddressee(const sorvo::XmlElement &reply, const QString &domain, const QString &ownBareJid);
    // The credentials of a reply: its first `credentials` child in the TURN namespace with both
    // username and password; none otherwise (an error reply that repeats the request, too).
    static std::optional<TurnCredentials> parseCredentials(const sorvo::XmlElement &reply);

private:
    QString nextId();

    QString ownBareJid_;
    RawIqFunction rawIq_;
    sorvo::Clock *clock_;
    qint64 lastMicros_ = 0;
};

} // namespace varnel::calls
