#pragma once
// The base of the SASL mechanisms and the part of the client they work on.

#include "sorvo/jid/jabber_id.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

namespace sorvo {

// What SASL reads and writes on the client object. The client owns one for its whole life
// and hands it to every registry it builds; mechanisms keep a reference to it.
struct SaslClientState {
    // Credential name -> text; a name that is not in the map is an absent credential. The
    // client puts a non-empty password here; a successful choice replaces the whole map with
    // the chosen mechanism's prepared credentials.
    QMap<QString, QString> credentials;
    // One exchange's SCRAM values: "cnonce", "clientFirstMessageBare", "server-signature".
    QMap<QString, QByteArray> scratch;
    // The JID the client asked to sign in as.
    JabberID requestedJid;

    // The "password" credential; the empty text when there is none.
    QString password() const { return credentials.value(QStringLiteral("password")); }
};

// How the server's proof in a SASL success checked out. Anything but passed means the server
// could not show it knows the password: the caller must drop the connection, not restart the
// stream.
enum class ServerSignatureCheck {
    passed,
    missing,  // no data, data that is not base64, or no "v" attribute
    mismatch, // a "v" that differs from the signature this client computed
};
QString toString(ServerSignatureCheck check);

class Mechanism {
public:
    Mechanism(SaslClientState &client, QString name, int priority, QStringList requiredCredentials = {},
              QStringList optionalCredentials = {}, QStringList securityOptions = {});
    virtual ~Mechanism() = default;
    Mechanism(const Mechanism &) = delete;
    Mechanism &operator=(const Mechanism &) = delete;

    // The "mechanism" attribute of the auth element.
    const QString &name() const { return name_; }
    // Higher is preferred.
    int priority() const { return priority_; }
    const QStringList &requiredCredentials() const { return requiredCredentials_; }
    const QStringList &optionalCredentials() const { return optionalCredentials_; }
    const QStringList &securityOptions() const { return securityOptions_; }

    // The initial response (raw bytes; the caller base64-encodes them).
    virtual QByteArray process() = 0;
    // The response to a decoded server challenge. Throws SASLException.
    virtual QByteArray challenge(const QByteArray &data) = 0;
    // Takes the prepared credentials and the security option names: adds the names to the
    // mechanism's options and replaces the client's credential map. Throws SASLException.
    virtual void setup(const QMap<QString, QString> &credentials, const QStringList &securityOptions);

    // Checks the data of the server's success element (base64 text, possibly empty). Only
    // SCRAM carries a server proof; the others always pass.
    virtual bool hasServerProof() const { return false; }
    virtual ServerSignatureCheck verifySuccess(const QString &successData) const;

protected:
    SaslClientState &client_;

private:
    QString name_;
    int priority_;
    QStringList requiredCredentials_;
    QStringList optionalCredentials_;
    QStringList securityOptions_;
};

} // namespace sorvo
