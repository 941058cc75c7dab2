#pragma once
// A bare-bones XMPP session for server-side tests: the real native transport over ws:// on
// loopback, SASL PLAIN, resource binding and initial presence, then stanzas as text out and
// parsed elements in. It stands in for the library client where a test only needs to talk to
// the server's own modules.

#include "sorvo/async/completion.h"
#include "sorvo/native/transport_ffi.h"
#include "sorvo/xml/xml_parser.h"
#include "support/wait.h"
#include "varnel/service/admin/xmpp_admin_service.h"

#include <QList>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>

namespace varnel::test {

class RawXmppSession {
public:
    RawXmppSession()
    {
        port_.setListener([this](const sorvo::NativeEvent &event) { onEvent(event); });
    }

    ~RawXmppSession()
    {
        const auto waiting = std::exchange(waiting_, {});
        for (const auto &[id, waiter] : waiting)
            waiter->complete(std::nullopt);
        if (native_) {
            native_->disconnect();
            native_->destroy();
        }
    }

    RawXmppSession(const RawXmppSession &) = delete;
    RawXmppSession &operator=(const RawXmppSession &) = delete;

    // Connects, authenticates and binds; false with error() set on any failure. A SASL failure
    // leaves its condition in saslFailure().
    bool signIn(quint16 httpPort, const QString &domain, const QString &user, const QString &password,
                const QString &resource)
    {
        domain_ = domain;
        sorvo::NativeTransportConfig config;
        config.host = QStringLiteral("localhost");
        config.serverName = config.host;
        config.port = httpPort;
        config.plainWs = true;
        native_ = sorvo::SorvoTransportNative::create(sorvo::TransportLibrary::system(), config, &port_);
        if (!native_ || native_->connect() != 0)
            return fail(QStringLiteral("no native transport"));
        native_->startPolling();
        if (!waitFor([this] { return connected_ || closed_; }) || closed_)
            return fail(QStringLiteral("WebSocket did not open"));
        if (!openStream(u"mechanisms"))
            return false;
        const QByteArray plain = QByteArray(1, '\0') + user.toUtf8() + QByteArray(1, '\0') + password.toUtf8();
        sendText(QStringLiteral("<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>%1</auth>")
                     .arg(QString::fromLatin1(plain.toBase64())));
        const sorvo::XmlElement *outcome = nullptr;
        if (!waitFor(
                [&] { return (outcome = firstNamed(u"success")) || (outcome = firstNamed(u"failure")) || closed_; }) ||
            !outcome)
            return fail(QStringLiteral("no SASL outcome"));
        if (outcome->localName() == QLatin1String("failure")) {
            const sorvo::XmlElement *condition = outcome->firstChildElement();
            saslFailure_ = condition ? condition->localName() : QStringLiteral("failure");
            return fail(QStringLiteral("SASL failure: ") + saslFailure_);
        }
        received_.clear();
        if (!openStream(u"bind"))
            return false;
        const std::optional<sorvo::XmlElement> bound = request(
            QStringLiteral("<iq type='set' id='bind1'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><resource>%1"
                           "</resource></bind></iq>")
                .arg(resource),
            QStringLiteral("bind1"));
        const sorvo::XmlElement *jid = bound ? bound->selectFirst(u"bind/jid") : nullptr;
        if (!jid)
            return fail(QStringLiteral("bind failed: ") + (bound ? bound->toString() : QStringLiteral("no reply")));
        fullJid_ = jid->text();
        // The server takes a stream's stanzas in order: its answer to a ping sent after the
        // presence says the session is available, so a message another session sends from now
        // on is routed to it rather than to the offline or archive road.
        sendText(QStringLiteral("<presence/>"));
        const QString readyId = QStringLiteral("available1");
        if (!request(QStringLiteral("<iq type='get' id='%1' to='%2'><ping xmlns='urn:xmpp:ping'/></iq>")
                         .arg(readyId, domain_),
                     readyId))
            return fail(QStringLiteral("no answer after the initial presence"));
        received_.removeIf([&readyId](const sorvo::XmlElement &stanza) {
            return stanza.localName() == QLatin1String("iq") && stanza.attributeValue(u"id") == readyId;
        });
        return true;
    }

    const QString &fullJid() const { return fullJid_; }
    QString bareJid() const { return fullJid_.section(QLatin1Char('/'), 0, 0); }
    const QString &error() const { return error_; }
    const QString &saslFailure() const { return saslFailure_; }
    bool isClosed() const { return closed_; }

    // Adds the client namespace to a root start tag without one, as the WebSocket framing wants.
    void sendText(const QString &text)
    {
        QString framed = text;
        const qsizetype end = framed.indexOf(QLatin1Char('>'));
        if (end > 0 && !framed.left(end).contains(QLatin1String("xmlns="))) {
            qsizetype nameEnd = 1;
            while (nameEnd < end && !framed.at(nameEnd).isSpace() && framed.at(nameEnd) != QLatin1Char('/'))
                ++nameEnd;
            framed.insert(nameEnd, QStringLiteral(" xmlns='jabber:client'"));
        }
        native_->send(framed.toUtf8());
    }

    // Sends the IQ and waits for the reply with that id (result or error).
    std::optional<sorvo::XmlElement> request(const QString &iq, const QString &id, int timeoutMs = 10000)
    {
        sendText(iq);
        const sorvo::XmlElement *reply = nullptr;
        waitFor([&] { return (reply = replyTo(id)) != nullptr; }, timeoutMs);
        return reply ? std::optional<sorvo::XmlElement>(*reply) : std::nullopt;
    }

    // The raw IQ request as the administration service takes it: sends, then completes when the
    // reply with that id arrives, or with nothing after 8 s.
    AdminRawIq rawIq()
    {
        return [this](QString iq, QString id) { return awaitReply(this, std::move(iq), std::move(id)); };
    }

    // Received stanzas (after sign-in) in order.
    const QList<sorvo::XmlElement> &received() const { return received_; }
    QList<sorvo::XmlElement> messages() const
    {
        QList<sorvo::XmlElement> found;
        for (const sorvo::XmlElement &element : received_) {
            if (element.localName() == QLatin1String("message"))
                found.append(element);
        }
        return found;
    }
    void clearReceived() { received_.clear(); }

    // Runs the event loop until the condition holds or the time is up.
    static bool waitFor(const std::function<bool()> &condition, int timeoutMs = 10000)
    {
        return varnel::test::waitUntil(condition, std::chrono::milliseconds(timeoutMs));
    }

    static QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

private:
    using Waiter = sorvo::Completion<std::optional<sorvo::XmlElement>>;

    static QCoro::Task<std::optional<sorvo::XmlElement>> awaitReply(RawXmppSession *self, QString iq, QString id)
    {
        auto waiter = std::make_shared<Waiter>(sorvo::Resumption::Inline);
        self->waiting_[id] = waiter;
        // Owned by the session, not by this frame: the frame may end inside the timer's call.
        QTimer::singleShot(8000, &self->timers_, [waiter] { waiter->complete(std::nullopt); });
        self->sendText(iq);
        std::optional<sorvo::XmlElement> reply = co_await *waiter;
        if (!reply)
            co_return reply; // the session may be gone
        self->waiting_.erase(id);
        co_return reply;
    }

    bool openStream(QStringView expectedFeature)
    {
        sendText(
            QStringLiteral("<open xmlns='urn:ietf:params:xml:ns:xmpp-framing' to='%1' version='1.0'/>").arg(domain_));
        const sorvo::XmlElement *features = nullptr;
        if (!waitFor([&] {
                features = firstNamed(u"features");
                return (features && features->selectFirst(QStringLiteral("//") + expectedFeature.toString())) ||
                       closed_;
            }) ||
            closed_)
            return fail(QStringLiteral("no stream features with ") + expectedFeature.toString());
        received_.clear();
        return true;
    }

    const sorvo::XmlElement *firstNamed(QStringView localName) const
    {
        for (const sorvo::XmlElement &element : received_) {
            if (element.localName() == localName)
                return &element;
        }
        return nullptr;
    }

    const sorvo::XmlElement *replyTo(const QString &id) const
    {
        for (const sorvo::XmlElement &element : received_) {
            if (element.localName() == QLatin1String("iq") && element.attributeValue(u"id") == id &&
                (element.attributeValue(u"type") == QLatin1String("result") ||
                 element.attributeValue(u"type") == QLatin1String("error")))
                return &element;
        }
        return nullptr;
    }

    void onEvent(const sorvo::NativeEvent &event)
    {
        if (event.kind == sorvo::NativeEventKind::state) {
            if (event.code == 2)
                connected_ = true;
            else if (event.code == 0 || event.code >= 4)
                closed_ = true;
            return;
        }
        if (event.kind == sorvo::NativeEventKind::error) {
            closed_ = true;
            return;
        }
        sorvo::XmlElement element;
        try {
            element = sorvo::parseXmlDocument(event.text);
        } catch (const sorvo::XmlParseError &) {
            return;
        }
        if (element.localName() == QLatin1String("close"))
            closed_ = true;
        if (element.localName() == QLatin1String("iq")) {
            const auto waiting = waiting_.find(element.attributeValue(u"id"));
            if (waiting != waiting_.end()) {
                const auto waiter = waiting->second;
                waiter->complete(element);
                return;
            }
        }
        received_.append(std::move(element));
    }

    bool fail(const QString &error)
    {
        error_ = error;
        return false;
    }

    QObject timers_;
    sorvo::NativeEventPort port_;
    std::unique_ptr<sorvo::SorvoTransportNative> native_;
    QString domain_;
    QString fullJid_;
    QString error_;
    QString saslFailure_;
    bool connected_ = false;
    bool closed_ = false;
    QList<sorvo::XmlElement> received_;
    std::map<QString, std::shared_ptr<Waiter>> waiting_;
};

} // namespace varnel::test
