// sorvo-tool connect: connects a client object over the native transport, opens the stream and
// prints what happens until the server's stream features arrive; then it closes the stream
// cleanly and exits 0.
//
//   state NAME      each transport state change
//   recv XML        each frame received, as sent by the server
#include "command.h"

#include "sorvo/client/sorvo.h"
#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/log/log.h"

#include <QEventLoop>
#include <QTimer>
#include <QUrl>

#include <cstdio>

namespace sorvotool {
namespace {

constexpr int kOverallTimeoutMs = 30000;
// A failed attempt reports its error event right after the failure state; wait that long for it.
constexpr int kFailureGraceMs = 2000;

int runConnect(const QStringList &args)
{
    QString url, domain, ca;
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        auto value = [&]() -> QString { return i + 1 < args.size() ? args[++i] : QString(); };
        if (arg == QLatin1String("--url"))
            url = value();
        else if (arg == QLatin1String("--domain"))
            domain = value();
        else if (arg == QLatin1String("--ca"))
            ca = value();
        else
            return fail(QStringLiteral("unknown argument: ") + arg);
    }
    const QUrl endpoint(url, QUrl::StrictMode);
    const QString scheme = endpoint.scheme();
    if (!endpoint.isValid() || endpoint.host().isEmpty() ||
        (scheme != QLatin1String("ws") && scheme != QLatin1String("wss")))
        return fail(QStringLiteral("--url must be ws://HOST[:PORT]/PATH or wss://HOST[:PORT]/PATH"));
    if (domain.isEmpty())
        return fail(QStringLiteral("--domain is required"));
    // The library's own warnings go to standard error, so standard output is the conversation.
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
    // A test server's CA; a diagnostic run against one needs it.
    connection.caFile = ca;

    std::unique_ptr<sorvo::Sorvo> client;
    try {
        // The domain as the account: the stream is opened to it and never authenticated.
        client = std::make_unique<sorvo::Sorvo>(connection, QString(), domain, sorvo::Log::create(), QString());
        // Nothing to negotiate: the walk over the first features ends at once.
        client->features().clear();
    } catch (const sorvo::SorvoException &e) {
        return fail(e.toString());
    }

    QEventLoop loop;
    int exitCode = 1;
    QString failure = QStringLiteral("timed out waiting for stream features");
    bool featuresSeen = false;
    bool closing = false;
    auto finish = [&](int code) {
        exitCode = code;
        loop.quit();
    };
    QTimer grace;
    grace.setSingleShot(true);
    QObject::connect(&grace, &QTimer::timeout, [&] { finish(featuresSeen ? 0 : 1); });
    QTimer::singleShot(kOverallTimeoutMs, &loop, [&] { finish(1); });

    client->transport().setNativeEventObserver([&](const sorvo::NativeEvent &event) {
        if (event.kind == sorvo::NativeEventKind::stanza)
            out(QStringLiteral("recv ") + event.text);
        else if (event.kind == sorvo::NativeEventKind::error)
            failure = QStringLiteral("transport error %1: %2").arg(event.code).arg(event.text);
    });
    client->addEventHandler(sorvo::kStateEvent, [&](const sorvo::TransportState &state) {
        out(QStringLiteral("state ") + sorvo::toString(state));
        switch (state) {
        case sorvo::TransportState::disconnected:
        case sorvo::TransportState::killed:
            if (!featuresSeen && failure.startsWith(QLatin1String("timed out")))
                failure = QStringLiteral("the server closed the connection");
            finish(featuresSeen ? 0 : 1);
            break;
        case sorvo::TransportState::connectionFailure:
            grace.start(kFailureGraceMs);
            break;
        default:
            break;
        }
    });
    client->addEventHandler(sorvo::kConnectionFailureEvent, [&](const QString &text) {
        if (failure.startsWith(QLatin1String("timed out")))
            failure = text;
    });
    client->addEventHandler(sorvo::kStreamNegotiatedEvent, [&] {
        featuresSeen = true;
        if (!closing) {
            closing = true;
            // Deferred: the walk that emitted this is still on the stack.
            QTimer::singleShot(0, &loop, [&] { client->disconnect(); });
        }
    });

    client->connect();
    loop.exec();
    if (client->transport().connection().hasNative())
        client->transport().disconnect(false);
    client.reset();
    return exitCode == 0 ? 0 : fail(failure);
}

const bool kRegistered = registerCommand(
    {QStringLiteral("connect"),
     QStringLiteral("connect --url ws[s]://HOST:PORT/xmpp-websocket --domain DOMAIN [--ca FILE]"),
     QStringLiteral("open the XMPP WebSocket, print states and frames until the stream features arrive"), &runConnect});

} // namespace
} // namespace sorvotool
