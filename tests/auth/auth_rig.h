#pragma once
// A client over the scripted server (tests/support), with the account, the password and the
// connection's security chosen by the test: it plays the server's frames and reads the
// client's, and records the events that tell how signing in went.

#include "support/scripted_server.h"

#include "sorvo/client/sorvo.h"
#include "sorvo/log/log.h"

#include <QStringList>

#include <memory>

using varnel::test::kFramingOpen;

// A features element offering these mechanisms (and any further children given as XML).
inline QString featuresWith(const QStringList &mechanisms, const QString &more = QString())
{
    QString xml = QStringLiteral("<stream:features xmlns:stream='http://etherx.jabber.org/streams'>") + more;
    if (!mechanisms.isEmpty()) {
        xml += QStringLiteral("<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>");
        for (const QString &name : mechanisms)
            xml += QStringLiteral("<mechanism>%1</mechanism>").arg(name);
        xml += QStringLiteral("</mechanisms>");
    }
    return xml + QStringLiteral("</stream:features>");
}

inline const QString kBoundFeatures =
    QStringLiteral("<stream:features xmlns:stream='http://etherx.jabber.org/streams'><bind "
                   "xmlns='urn:ietf:params:xml:ns:xmpp-bind'/></stream:features>");

struct AuthRig : varnel::test::ScriptedServer {
    std::shared_ptr<sorvo::Log> log = sorvo::Log::create();
    std::unique_ptr<sorvo::Sorvo> client;
    QStringList events; // "name" or "name data" of the events that matter here, in order

    AuthRig(const QString &jid, const QString &password, bool secure = true)
    {
        client = makeClient(jid, password, 5281, secure, log);
        for (const sorvo::Event<void> &event : {sorvo::kStartSessionEvent, sorvo::kStreamNegotiatedEvent}) {
            const QString name = event.key();
            client->addEventHandler(event, [this, name] { events.append(name); });
        }
        for (const sorvo::Event<QString> &event : {sorvo::kFailedAuthenticationEvent, sorvo::kConnectionFailureEvent}) {
            const QString name = event.key();
            client->addEventHandler(
                event, [this, name](const QString &text) { events.append(name + QLatin1Char(' ') + text); });
        }
    }

    sorvo::Transport &transport() { return client->transport(); }
    bool connected() { return client->transport().connection().hasNative(); }

    // Connected, stream opened, these features received.
    void open(const QString &features)
    {
        client->connect();
        pump();
        receive(kFramingOpen);
        receive(features);
    }

    // The mechanism names of the auth elements among the frames.
    static QStringList authMechanisms(const QStringList &frames)
    {
        QStringList out;
        for (const QString &frame : frames) {
            if (!frame.startsWith(QLatin1String("<auth ")))
                continue;
            const qsizetype at = frame.indexOf(QLatin1String("mechanism=\""));
            out.append(at < 0 ? QString() : frame.mid(at + 11, frame.indexOf(QLatin1Char('"'), at + 11) - at - 11));
        }
        return out;
    }
};
