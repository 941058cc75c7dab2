/*
 * Makes short-lived certificates for test servers by running the openssl command line tool: a
 * self-signed authority, and server certificates signed by it. Both kinds start from a fresh P-256
 * key, and each step goes through one helper that blocks until the tool ends. The authority comes
 * first, because its certificate and key files are what a server certificate is signed with. The
 * first failing step ends the work with false and leaves the files written so far.
 */
#include "test_certificates.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>

namespace varnel::test {

// `dir` should be absolute: it becomes the tool's working directory, and the callers also build
// the file arguments from it, so a relative one would be applied twice.
bool TestCertificates::openssl(const QString &dir, const QStringList &arguments, QString *error)
{
    QProcess process;
    process.setWorkingDirectory(dir);
    // openssl explains its failures on stderr; merged, that text reaches the error message through
    // readAll().
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    // waitForFinished is also false when the tool could not be started or is still running after
    // 30 s; in the latter case the QProcess destructor kills it. The exit status is checked before
    // the code, which means nothing after a crash.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (error) {
            *error = QStringLiteral("openssl %1 failed: %2 %3")
                         .arg(arguments.join(QLatin1Char(' ')), process.errorString(),
                              QString::fromLocal8Bit(process.readAll()));
        }
        return false;
    }
    return true;
}

static bool makeKey(const QString &dir, const QString &keyFile, QString *error)
{
    // No cipher is named, so the key is written unencrypted and no later step stops to ask for a
    // passphrase.
    return TestCertificates::openssl(dir,
                                     {QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("EC"),
                                      QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"),
                                      QStringLiteral("-out"), keyFile},
                                     error);
}

bool TestCertificates::makeAuthority(const QString &dir, const QString &baseName, const QString &commonName,
                                     CertificateFiles *out, QString *error)
{
    CertificateFiles files{QDir(dir).filePath(baseName + QStringLiteral(".crt")),
                           QDir(dir).filePath(baseName + QStringLiteral(".key"))};
    if (!makeKey(dir, files.key, error))
        return false;
    // CA:TRUE and keyCertSign are what let a verifier accept this certificate as the issuer of
    // others.
    if (!openssl(dir,
                 {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-new"), QStringLiteral("-key"),
                  files.key, QStringLiteral("-sha256"), QStringLiteral("-days"), QStringLiteral("2"),
                  QStringLiteral("-subj"), QStringLiteral("/CN=") + commonName, QStringLiteral("-addext"),
                  QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                  QStringLiteral("keyUsage=critical,keyCertSign,cRLSign"), QStringLiteral("-out"), files.certificate},
                 error))
        return false;
    // Written only on success, so a caller's earlier value survives a failure.
    if (out)
        *out = files;
    return true;
}

bool TestCertificates::makeServerCertificate(const QString &dir, const QString &baseName,
                                             const CertificateFiles &authority, const QStringList &names,
                                             CertificateFiles *out, QString *error)
{
    // The first name becomes the subject below, and first() on an empty list is not allowed.
    if (names.isEmpty()) {
        if (error)
            *error = QStringLiteral("a server certificate needs at least one name");
        return false;
    }
    const QDir base(dir);
    CertificateFiles files{base.filePath(baseName + QStringLiteral(".crt")),
                           base.filePath(baseName + QStringLiteral(".key"))};
    const QString request = base.filePath(baseName + QStringLiteral(".csr"));
    const QString extensions = base.filePath(baseName + QStringLiteral(".ext"));

    QStringList alternativeNames;
    for (const QString &name : names) {
        QHostAddress address;
        alternativeNames.append(address.setAddress(name) ? QStringLiteral("IP:") + name
                                                         : QStringLiteral("DNS:") + name);
    }
    QFile ext(extensions);
    if (!ext.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error)
            *error = ext.errorString();
        return false;
    }
    ext.write(QStringLiteral("subjectAltName=%1\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                             "extendedKeyUsage=serverAuth\n")
                  .arg(alternativeNames.join(QLatin1Char(',')))
                  .toUtf8());
    // Closing flushes the text to disk, where the signing step reads it as a separate process.
    ext.close();

    if (!makeKey(dir, files.key, error))
        return false;
    if (!openssl(dir,
                 {QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-key"), files.key,
                  QStringLiteral("-subj"), QStringLiteral("/CN=") + names.first(), QStringLiteral("-out"), request},
                 error))
        return false;
    // The extensions are given here because the request carries none. With -CAcreateserial the
    // tool makes the authority's serial number file if there is none yet.
    if (!openssl(dir,
                 {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), request, QStringLiteral("-CA"),
                  authority.certificate, QStringLiteral("-CAkey"), authority.key, QStringLiteral("-CAcreateserial"),
                  QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-sha256"), QStringLiteral("-extfile"),
                  extensions, QStringLiteral("-out"), files.certificate},
                 error))
        return false;
    if (out)
        *out = files;
    return true;
}

} // namespace varnel::test
