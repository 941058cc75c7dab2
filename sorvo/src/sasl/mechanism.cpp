/*
 * Supplies what the SASL mechanisms share: the properties set at construction, the step that hands
 * over credentials, and a default result for mechanisms without a server proof.
 */
#include "sorvo/sasl/mechanism.h"

namespace sorvo {

QString toString(ServerSignatureCheck check)
{
    switch (check) {
    case ServerSignatureCheck::passed:
        return QStringLiteral("passed");
    case ServerSignatureCheck::missing:
        return QStringLiteral("missing");
    case ServerSignatureCheck::mismatch:
        return QStringLiteral("mismatch");
    }
    // Reached only by a value outside the enumeration; a new enumerator needs its own case above.
    return QString();
}

Mechanism::Mechanism(SaslClientState &client, QString name, int priority, QStringList requiredCredentials,
                     QStringList optionalCredentials, QStringList securityOptions)
    : client_(client), name_(std::move(name)), priority_(priority),
      requiredCredentials_(std::move(requiredCredentials)), optionalCredentials_(std::move(optionalCredentials)),
      securityOptions_(std::move(securityOptions))
{
}

void Mechanism::setup(const QMap<QString, QString> &credentials, const QStringList &securityOptions)
{
    for (const QString &option : securityOptions) {
        if (!securityOptions_.contains(option))
            securityOptions_.append(option);
    }
    // The whole map is replaced, so names absent from the new one are gone for later attempts too.
    client_.credentials = credentials;
}

ServerSignatureCheck Mechanism::verifySuccess(const QString &) const
{
    return ServerSignatureCheck::passed;
}

} // namespace sorvo
