// sorvo-tool login: signs in to a server over the native transport, binds a resource, and
// optionally asks the server's software version or the account's identity, sends a chat message
// or listens for chat messages; then it closes the stream cleanly. The password comes from the environment
// (SORVO_PASSWORD), never from the command line, where other users of the machine could read it.
//
//   mechanism NAME              the SASL mechanism that signed in
//   bound FULLJID               the resource the server bound
//   streamNegotiated            the stream is ready
//   failedAuthentication TEXT   a mechanism failed; exit 1 once none is left
//   version NAME VERSION        the software-version reply (--iq-version)
//   account TYPE...             the account identities of the disco#info reply to a request
//                               without "to" (--iq-account), which the server sends from the
//                               account's bare JID: for an anonymous account, the bound one
//   sent ID                     the chat message went out (--send)
//   listening                   initial presence sent (--listen)
//   message FROM BODY           each chat message received while listening
//   sm enabled ID               stream management enabled (--sm)
//   sm resumed H                the previous stream resumed; H is the server's count (--sm)
//   connection lost             the connection ended without a close (--reconnect reconnects)
//
// --sm keeps the stream-management store in --data DIR, so a later run resumes as well.
// --reconnect connects again after a lost connection, after a short back-off (250 ms, doubling,
// at most five attempts in a row). --test-drop is a test hook: right after the first negotiation
// (and --send) the connection is dropped without a close, the way a lost network does.
#include "command.h"

#include "sorvo/client/sorvo.h"
#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/log/log.h"
#include "sorvo/plugins/disco.h"
#include "sorvo/plugins/version.h"
#include "sorvo/sm/sm_session.h"
#include "sorvo/stanza/iq.h"
#include "sorvo/stanza/message.h"
#include "sorvo/stanza/presence.h"
#include "sorvo/stanza/sorvo_utils.h"

#include <QEventLoop>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <functional>
#include <utility>

namespace sorvotool {
namespace {

constexpr int kNegotiationTimeoutMs = 30000;
constexpr int kCloseTimeoutMs = 15000;
constexpr int kReconnectBaseMs = 250;
constexpr int kMaxReconnectAttempts = 5;

struct LoginOptions {
    QString url, jid, ca, resource, versionDomain, sendTo, sendText, data;
    int listenSeconds = -1;
    bool account = false, streamManagement = false, reconnect = false, testDrop = false;
};

QCoro::Task<> askVersion(sorvo::Transport &transport, QString domain, std::function<void(QString)> done)
{
    auto request = std::make_shared<sorvo::IQ>(true);
    request->type = QStringLiteral("get");
    request->to = sorvo::JabberID(domain);
    request->payload = std::make_shared<sorvo::Version>();
    QString line;
    try {
        QCoro::Task<std::shared_ptr<sorvo::IQ>> sending = transport.sendIQ(request, std::chrono::seconds(10));
        const std::shared_ptr<sorvo::IQ> reply = co_await std::move(sending);
        auto version = std::dynamic_pointer_cast<sorvo::Version>(reply->payload);
        if (reply->type && *reply->type == u"error")
            line = QStringLiteral("error: version request refused");
        else if (!version)
            line = QStringLiteral("error: version reply without a version");
        else
            line = QStringLiteral("version %1 %2")
                       .arg(version->softwareName.value_or(QString()), version->version.value_or(QString()));
    } catch (const sorvo::SorvoException &e) {
        line = QStringLiteral("error: ") + e.toString();
    }
    done(line);
}

QCoro::Task<> askAccount(sorvo::Transport &transport, std::function<void(QString)> done)
{
    auto request = std::make_shared<sorvo::IQ>(true);
    request->type = QString::fromLatin1("get");
    request->payload = std::make_shared<sorvo::DiscoInformation>();
    QString line;
    try {
        QCoro::Task<std::shared_ptr<sorvo::IQ>> sending = transport.sendIQ(request, std::chrono::seconds(10));
        const std::shared_ptr<sorvo::IQ> reply = co_await std::move(sending);
        auto information = std::dynamic_pointer_cast<sorvo::DiscoInformation>(reply->payload);
        if (reply->type && *reply->type == u"error") {
            line = QString::fromLatin1("error: account information refused");
        } else if (!information) {
            line = QString::fromLatin1("error: account information without a query");
        } else {
            line = QString::fromLatin1("account");
            for (const sorvo::Identity &identity : information->identities) {
                if (identity.category.value_or(QString()) == u"account")
                    line += QLatin1Char(' ') + identity.type.value_or(QString());
            }
        }
    } catch (const sorvo::SorvoException &e) {
        line = QString::fromLatin1("error: ") + e.toString();
    }
    done(line);
}

int runLogin(const QStringList &args)
{
    LoginOptions o;
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        auto value = [&]() -> QString { return i + 1 < args.size() ? args[++i] : QString(); };
        if (arg == QLatin1String("--url"))
            o.url = value();
        else if (arg == QLatin1String("--jid"))
            o.jid = value();
        else if (arg == QLatin1String("--ca"))
            o.ca = value();
        else if (arg == QLatin1String("--resource"))
            o.resource = value();
        else if (arg == QLatin1String("--iq-version"))
            o.versionDomain = value();
        else if (arg == QLatin1String("--iq-account"))
            o.account = true;
        else if (arg == QLatin1String("--send")) {
            o.sendTo = value();
            o.sendText = value();
        } else if (arg == QLatin1String("--listen")) {
            bool ok = false;
            o.listenSeconds = value().toInt(&ok);
            if (!ok || o.listenSeconds < 0)
                return fail(QStringLiteral("--listen takes a number of seconds"));
        } else if (arg == QLatin1String("--sm"))
            o.streamManagement = true;
        else if (arg == QLatin1String("--reconnect"))
            o.reconnect = true;
        else if (arg == QLatin1String("--data"))
            o.data = value();
        else if (arg == QLatin1String("--test-drop"))
            o.testDrop = true;
        else if (arg == QLatin1String("--password"))
            return fail(QStringLiteral("the password is read from SORVO_PASSWORD, not from the command line"));
        else
            return fail(QStringLiteral("unknown argument: ") + arg);
    }
    const QUrl endpoint(o.url, QUrl::StrictMode);
    const QString scheme = endpoint.scheme();
    if (!endpoint.isValid() || endpoint.host().isEmpty() ||
        (scheme != QLatin1String("ws") && scheme != QLatin1String("wss")))
        return fail(QStringLiteral("--url must be ws://HOST[:PORT]/PATH or wss://HOST[:PORT]/PATH"));
    if (o.jid.isEmpty())
        return fail(QStringLiteral("--jid is required"));
    if (!o.sendTo.isEmpty() && o.sendText.isEmpty())
        return fail(QStringLiteral("--send takes a JID and a text"));
    // Without a directory the store would land in the working directory.
    if (o.streamManagement && o.data.isEmpty())
        return fail(QStringLiteral("--sm needs --data DIR for its store"));
    const QString password = qEnvironmentVariable("SORVO_PASSWORD");

    sorvo::Log::setOutput([](const QString &line) {
        const QByteArray bytes = line.toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
    });

    sorvo::ConnectionConfiguration connection;
    connection.host = endpoint.host();
    connection.secure = scheme == QLatin1String("wss");
    if (endpoint.port() > 0)
        connection.port = quint16(endpoint.port());
    if (!endpoint.path().isEmpty())
        connection.path = endpoint.path();
    connection.caFile = o.ca;

    std::unique_ptr<sorvo::Sorvo> client;
    std::optional<sorvo::JabberID> sendTo;
    try {
        QString jid = o.jid;
        if (!o.resource.isEmpty())
            jid = sorvo::JabberID(o.jid).toBare().full() + QLatin1Char('/') + o.resource;
        if (!o.sendTo.isEmpty())
            sendTo = sorvo::JabberID(o.sendTo);
        client = std::make_unique<sorvo::Sorvo>(connection, o.data, jid, sorvo::Log::create(), password);
        if (o.streamManagement)
            client->useStreamManagement();
    } catch (const sorvo::SorvoException &e) {
        return fail(e.toString());
    }

    QEventLoop loop;
    int exitCode = 1;
    QString failure = QStringLiteral("timed out before the stream was negotiated");
    bool negotiated = false;
    bool closing = false;
    bool ended = false;
    int resultCode = 0; // what a clean close reports
    int reconnectAttempts = 0;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [&] { loop.quit(); });
    deadline.start(kNegotiationTimeoutMs);

    // Clean close: what is queued, the footer, the server's close.
    auto closeStream = [&](int code) {
        if (closing)
            return;
        closing = true;
        exitCode = code;
        deadline.start(kCloseTimeoutMs);
        QTimer::singleShot(0, &loop, [&] {
            if (client->transport().connection().hasNative()) {
                client->disconnect();
            } else {
                // Between reconnects: nothing to close.
                ended = true;
                loop.quit();
            }
        });
    };

    client->addEventHandler(sorvo::kStateEvent, [&](const sorvo::TransportState &state) {
        if (state == sorvo::TransportState::disconnected || state == sorvo::TransportState::killed) {
            if (o.reconnect && negotiated && !closing && reconnectAttempts < kMaxReconnectAttempts) {
                out(QStringLiteral("connection lost"));
                const int delay = kReconnectBaseMs << reconnectAttempts++;
                deadline.start(kNegotiationTimeoutMs + delay);
                QTimer::singleShot(delay, &loop, [&] {
                    if (!closing)
                        client->connect();
                });
                return;
            }
            ended = true;
            if (!closing && failure.startsWith(QLatin1String("timed out")))
                failure = QStringLiteral("the connection ended (%1)").arg(sorvo::toString(state));
            QTimer::singleShot(0, &loop, [&] { loop.quit(); });
        }
    });
    client->addEventHandler(sorvo::kConnectionFailureEvent, [&](const QString &text) {
        if (failure.startsWith(QLatin1String("timed out")))
            failure = text;
    });
    client->addEventHandler(sorvo::kFailedAuthenticationEvent, [&](const QString &text) {
        out(QStringLiteral("failedAuthentication ") + text);
        failure = QStringLiteral("authentication failed");
        // Decided after the feature has tried its next mechanism, if any is left.
        QTimer::singleShot(0, &loop, [&] {
            if (!client->mechanisms().inProgress() && !negotiated)
                closeStream(1);
        });
    });
    client->addEventHandler(sorvo::kMessageEvent, [&](const std::shared_ptr<sorvo::Message> &message) {
        if (o.listenSeconds < 0 || !message || !message->body || message->type.value_or(QString()) != u"chat")
            return;
        out(QStringLiteral("message %1 %2").arg(message->from ? message->from->full() : QString(), *message->body));
    });

    // What waits for the stream to come back after --test-drop with --reconnect.
    std::function<void()> afterReconnect;
    auto streamBack = [&] {
        reconnectAttempts = 0;
        if (negotiated && !closing)
            deadline.stop();
        if (afterReconnect)
            QTimer::singleShot(0, &loop, std::exchange(afterReconnect, {}));
    };
    client->addEventHandler(sorvo::kSmEnabledEvent, [&](const QString &id) {
        out(QStringLiteral("sm enabled ") + id);
        streamBack();
    });
    client->addEventHandler(sorvo::kSmResumedEvent, [&](const quint32 &h) {
        out(QStringLiteral("sm resumed %1").arg(h));
        streamBack();
    });

    auto listenOrClose = [&] {
        if (o.listenSeconds >= 0) {
            client->send(std::make_shared<sorvo::Presence>());
            out(QStringLiteral("listening"));
            deadline.stop();
            QTimer::singleShot(o.listenSeconds * 1000, &loop, [&] { closeStream(resultCode); });
        } else {
            closeStream(resultCode);
        }
    };

    auto afterNegotiation = [&] {
        if (!o.sendTo.isEmpty()) {
            auto message = std::make_shared<sorvo::Message>();
            message->id = sorvo::SorvoUtils::generateUniqueID();
            message->type = QStringLiteral("chat");
            message->to = sendTo;
            message->body = o.sendText;
            client->send(message);
            out(QStringLiteral("sent ") + *message->id);
        }
        if (o.testDrop) {
            // In the same turn as the send: the message has not reached the server.
            sorvo::SorvoTransportNative *native = client->transport().connection().native();
            if (!native || !native->testDropConnection()) {
                failure = QStringLiteral("--test-drop: the transport library has no drop hook");
                closeStream(1);
                return;
            }
            // Without --reconnect the run ends with the lost connection; with it, the rest runs
            // once the stream is back.
            if (o.reconnect)
                afterReconnect = listenOrClose;
            return;
        }
        listenOrClose();
    };

    // The requests asked for on the command line, one after the other, then the rest.
    auto report = [&](const QString &line) {
        out(line);
        if (line.startsWith(QLatin1String("error"))) {
            failure = line.mid(7);
            resultCode = 1;
        }
    };
    std::function<void()> askAccountThenRest = [&] {
        if (!o.account) {
            afterNegotiation();
            return;
        }
        askAccount(client->transport(), [&](const QString &line) {
            report(line);
            afterNegotiation();
        });
    };
    std::function<void()> askVersionThenRest = [&] {
        if (o.versionDomain.isEmpty()) {
            askAccountThenRest();
            return;
        }
        askVersion(client->transport(), o.versionDomain, [&](const QString &line) {
            report(line);
            askAccountThenRest();
        });
    };

    client->addEventHandler(sorvo::kStreamNegotiatedEvent, [&] {
        if (negotiated)
            return;
        negotiated = true;
        deadline.stop();
        const auto &mechanism = client->mechanisms().mechanism();
        out(QStringLiteral("mechanism ") + (mechanism ? mechanism->name() : QStringLiteral("none")));
        const auto &session = client->session();
        out(QStringLiteral("bound ") + (session && session->boundJid ? session->boundJid->full() : QString()));
        out(QStringLiteral("streamNegotiated"));
        // Deferred: the walk that emitted this is still on the stack.
        QTimer::singleShot(0, &loop, askVersionThenRest);
    });

    client->connect();
    loop.exec();
    if (client->transport().connection().hasNative())
        client->transport().disconnect(false);
    client.reset();
    if (negotiated && closing && exitCode == 0)
        return ended ? 0 : fail(QStringLiteral("the server did not close the stream"));
    return exitCode == 0 || !failure.startsWith(QLatin1String("authentication")) ? fail(failure) : 1;
}

const bool kRegistered = registerCommand(
    {QStringLiteral("login"),
     QStringLiteral(
         "login --url ws[s]://HOST:PORT/xmpp-websocket --jid JID [--ca FILE] [--resource R] "
         "[--iq-version DOMAIN] [--iq-account] [--send JID TEXT] [--listen SECONDS] [--sm --data DIR] [--reconnect] "
         "[--test-drop]   "
         "(password: SORVO_PASSWORD)"),
     QStringLiteral("sign in, bind a resource, optionally query a version or the account, send or listen for chat "
                    "messages, "
                    "with stream management and reconnects"),
     &runLogin});

} // namespace
} // namespace sorvotool
