/*
 * Keeps one optional TLS configuration for the process and puts it on outgoing requests. The
 * setters overwrite that slot; a manager reads it as each request is created, unless it was built
 * with a fixed configuration, which then wins for its whole life. Since nothing here locks the
 * slot, setters and requests have to share one thread.
 */
#include "varnel/core/account/account_network.h"

#include "varnel/service/connection/http_tls.h"
#include "varnel/service/service_settings.h"

#include <QNetworkRequest>

namespace varnel {

namespace {

std::optional<QSslConfiguration> &accountTls()
{
    // Built on first use and returned by reference, so the setter's assignment lands in the same
    // object the getter reads.
    static std::optional<QSslConfiguration> tls;
    return tls;
}

} // namespace

QSslConfiguration accountTlsConfiguration()
{
    return accountTls().value_or(QSslConfiguration::defaultConfiguration());
}

void setAccountTlsConfiguration(const QSslConfiguration &tls)
{
    accountTls() = tls;
}

void setAccountTlsConfiguration(const ServiceSettings &settings)
{
    setAccountTlsConfiguration(httpTlsConfiguration(settings.testCaFile));
}

AccountNetworkAccessManager::AccountNetworkAccessManager(QObject *parent) : QNetworkAccessManager(parent) {}

AccountNetworkAccessManager::AccountNetworkAccessManager(QSslConfiguration fixed, QObject *parent)
    : QNetworkAccessManager(parent), fixed_(std::move(fixed))
{
}

QSslConfiguration AccountNetworkAccessManager::tlsConfiguration() const
{
    return fixed_ ? *fixed_ : accountTlsConfiguration();
}

QNetworkReply *AccountNetworkAccessManager::createRequest(Operation op, const QNetworkRequest &request,
                                                          QIODevice *outgoingData)
{
    // The request arrives const, so the configuration goes on a copy, replacing whatever the
    // caller had set there.
    QNetworkRequest withTls(request);
    withTls.setSslConfiguration(tlsConfiguration());
    return QNetworkAccessManager::createRequest(op, withTls, outgoingData);
}

std::unique_ptr<QNetworkAccessManager> makeAccountNetwork(QObject *parent)
{
    return std::make_unique<AccountNetworkAccessManager>(parent);
}

} // namespace varnel
