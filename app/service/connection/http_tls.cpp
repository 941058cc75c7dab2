/*
 * Builds on a copy of Qt's default TLS configuration, so an added authority affects only requests
 * given the result.
 */
#include "varnel/service/connection/http_tls.h"

#include <QSslCertificate>

namespace varnel {

QSslConfiguration httpTlsConfiguration(const QString &extraCaFile)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (!extraCaFile.isEmpty())
        tls.addCaCertificates(QSslCertificate::fromPath(extraCaFile, QSsl::Pem));
    return tls;
}

} // namespace varnel
