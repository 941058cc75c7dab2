#pragma once
// Where an account's service connects: the service domain, the WebSocket endpoint and, for a
// local test server only, an extra certificate authority. The build defaults live here and
// nowhere else.

#include "sorvo/transport/connection.h"
#include "varnel/store/jid_helpers.h"

#include <QString>
#include <QUrl>

namespace varnel {

namespace buildDefaults {
// The deployment's service domain: the build setting VARNEL_DEFAULT_DOMAIN.
inline QString serviceDomain()
{
    return defaultServiceDomain();
}
// The WebSocket endpoint of a domain: wss on port 443 at "/xmpp-websocket".
inline QUrl webSocketUrlFor(const QString &domain)
{
    return QUrl(QStringLiteral("wss://%1:443/xmpp-websocket").arg(domain));
}
} // namespace buildDefaults

struct ServiceSettings {
    QString domain = buildDefaults::serviceDomain();
    // Empty: buildDefaults::webSocketUrlFor(domain). A local server overrides it (ws on
    // loopback, a port of its own).
    QUrl webSocketUrl;
    // A PEM file of an extra trusted CA, for a test server only; empty in a real build. It goes
    // to the transport library in the connection's own settings.
    QString testCaFile;
    // The HTTP upload component; empty: "upload." and the domain.
    QString uploadService;

    QString uploadJid() const { return uploadService.isEmpty() ? QStringLiteral("upload.") + domain : uploadService; }

    static ServiceSettings forDomain(const QString &domain)
    {
        ServiceSettings settings;
        settings.domain = domain;
        return settings;
    }

    QUrl effectiveUrl() const { return webSocketUrl.isEmpty() ? buildDefaults::webSocketUrlFor(domain) : webSocketUrl; }
    // effectiveUrl() as a person reads it: the port only where it is not the scheme's own.
    QString endpointText() const
    {
        QUrl url = effectiveUrl();
        const bool secure = url.scheme() == QLatin1String("wss") || url.scheme() == QLatin1String("https");
        if (url.port() == (secure ? 443 : 80))
            url.setPort(-1);
        return url.toString();
    }

    // The library's connection settings: host, port, ws or wss, path.
    sorvo::ConnectionConfiguration connection() const
    {
        const QUrl url = effectiveUrl();
        sorvo::ConnectionConfiguration config;
        config.host = url.host();
        config.secure = url.scheme() != QLatin1String("ws");
        if (url.port() > 0)
            config.port = quint16(url.port());
        if (!url.path().isEmpty())
            config.path = url.path();
        config.caFile = testCaFile;
        return config;
    }
};

} // namespace varnel
