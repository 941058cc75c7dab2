#pragma once
// Throwaway certificates for tests, made with the openssl command line: a CA and server
// certificates it signs, all EC P-256, valid for two days.

#include <QString>
#include <QStringList>

namespace varnel::test {

struct CertificateFiles {
    QString certificate; // PEM
    QString key;         // PEM, unencrypted
};

class TestCertificates {
public:
    // A self-signed CA "<commonName>" as DIR/<baseName>.crt and .key.
    static bool makeAuthority(const QString &dir, const QString &baseName, const QString &commonName,
                              CertificateFiles *out, QString *error);

    // A server certificate for the names (DNS names and IP literals; the first is the common
    // name) signed by the authority, as DIR/<baseName>.crt and .key.
    static bool makeServerCertificate(const QString &dir, const QString &baseName, const CertificateFiles &authority,
                                      const QStringList &names, CertificateFiles *out, QString *error);

    // Runs openssl with the arguments in DIR; false with its output in error on failure.
    static bool openssl(const QString &dir, const QStringList &arguments, QString *error);
};

} // namespace varnel::test
