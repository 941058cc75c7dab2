#pragma once
// The HTTP side of the signed-in account: the one TLS configuration its requests carry, and the
// network access manager that puts it on every request. Every HTTP client of the program (media
// downloads, link previews, invite registration, update checks) takes its manager from here, so a
// server that the account's XMPP connection trusts is trusted by each of them alike.
//
// The configuration is process-wide: the program sets it from its service settings at start-up,
// and opening an account sets it again from that account's settings (one account is signed in at
// a time). A manager reads it for each request, so one made before the account opened follows it.
// Main thread only.

#include <QNetworkAccessManager>
#include <QSslConfiguration>

#include <memory>
#include <optional>

namespace varnel {

struct ServiceSettings;

// The account's HTTP TLS; until it is set, the system's default configuration.
QSslConfiguration accountTlsConfiguration();
void setAccountTlsConfiguration(const QSslConfiguration &tls);
// The configuration the settings' connection trusts (httpTlsConfiguration of its test CA).
void setAccountTlsConfiguration(const ServiceSettings &settings);

// A network access manager whose https requests carry the account's configuration (or a fixed
// one given here), whatever configuration the request itself names.
class AccountNetworkAccessManager : public QNetworkAccessManager {
    Q_OBJECT
public:
    explicit AccountNetworkAccessManager(QObject *parent = nullptr);
    AccountNetworkAccessManager(QSslConfiguration fixed, QObject *parent = nullptr);

    // What a request made now goes out with.
    QSslConfiguration tlsConfiguration() const;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;

private:
    std::optional<QSslConfiguration> fixed_;
};

// A manager of the account for a client that owns its own.
std::unique_ptr<QNetworkAccessManager> makeAccountNetwork(QObject *parent = nullptr);

} // namespace varnel
