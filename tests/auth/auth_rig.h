#pragma once
// A client over the scripted fake of libsorvo_transport on a manual clock, with the account, the
// password and the connection's security chosen by the test: it plays the server's frames and
// reads the client's, and records the events that tell how signing in went.

#include "fake_transport.h"
#include "manual_clock.h"

#include "sorvo/client/sorvo.h"
#include "sorvo/log/log.h"

#include <QCoreApplication>
#include <QStringList>

#include <memory>

inline const QString serverOpen =
    QStringLiteral("<open xmlns='urn:ietf:params:xml:ns:xmpp-framing' from='localhost' id='s1' version='1.0' xml:lang='en'/>");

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

inline const QString boundFeatures = QStringLiteral(
    "<stream:features xmlns:stream='http://etherx.jabber.org/streams'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/></stream:features>");

struct AuthRig {
    FakeTransportLibrary fake;
    sorvo::TransportLibrary library{FakeTransportLibrary::table()};
    std::shared_ptr<ManualClock> clock = ManualClock::make();
    std::shared_ptr<sorvo::Log> log = sorvo::Log::create();
    std::unique_ptr<sorvo::Sorvo> client;
    QStringList events;  // "name" or "name data" of the events that matter here, in order

    AuthRig(const QString &jid, const QString &password, bool secure = true)
    {
        sorvo::ConnectionConfiguration connection;
        connection.host = QStringLiteral("localhost");
        connection.port = 5281;
        connection.secure = secure;
        sorvo::Transport::Options options;
        options.library = &library;
        options.timing = clock->timing();
        client = std::make_unique<sorvo::Sorvo>(connection, QString(), jid, log, password, options);
        for (const sorvo::Event<void> &event : {sorvo::startSessionEvent, sorvo::streamNegotiatedEvent}) {
            const QString name = event.key();
            client->addEventHandler(event, [this, name] { events.append(name); });
        }
        for (const sorvo::Event<QString> &event : {sorvo::failedAuthenticationEvent, sorvo::connectionFailureEvent}) {
            const QString name = event.key();
            client->addEventHandler(event, [this, name](const QString &text) { events.append(name + QLatin1Char(' ') + text); });
        }
    }

    sorvo::Transport &transport() { return client->transport(); }
    FakeTransport *native() const { return fake.last(); }
    bool connected() { return client->transport().connection().hasNative(); }

    void pump(int ms = 0)
    {
        for (int round = 0; round < 4; ++round) {
            QCoreApplication::sendPostedEvents();
            clock->advance(round == 0 ? ms : 0);
        }
        QCoreApplication::sendPostedEvents();
    }

    void receive(const QString &frame)
    {
        if (!native())
            return;
        native()->events.push_back(FakeEvent::stanza(frame.toUtf8()));
        pump(sorvo::SorvoTransportNative::idleDelay.count());
    }

    // Connected, stream opened, these features received.
    void open(const QString &features)
    {
        client->connect();
        pump();
        receive(serverOpen);
        receive(features);
    }

    QStringList takeSent()
    {
        QStringList out;
        if (!native())
            return out;
        if (native() != takenFrom_) {
            takenFrom_ = native();
            taken_ = 0;
        }
        for (const QByteArray &frame : native()->sent.mid(taken_))
            out.append(QString::fromUtf8(frame));
        taken_ = int(native()->sent.size());
        return out;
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

private:
    FakeTransport *takenFrom_ = nullptr;
    int taken_ = 0;
};
