#pragma once
// The SASL elements of the stream (RFC 6120 section 6.4), all in
// "urn:ietf:params:xml:ns:xmpp-sasl". The client sends auth and response and receives
// challenge, success and failure; the router tells them apart by their packet names.

#include "sorvo/stanza/node.h"
#include "sorvo/stanza/stanza.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace sorvo {

class SASLAuth : public Stanza {
public:
    SASLAuth(QString mechanism, QString initialResponse)
        : mechanism(std::move(mechanism)), initialResponse(std::move(initialResponse))
    {
    }
    QString mechanism;       // left out of the element when empty
    QString initialResponse; // base64 text, written as it is (possibly empty)

    QString name() const override { return QStringLiteral("sasl:auth"); }
    XmlElement toXML() const override;
};

class SASLChallenge : public Stanza {
public:
    QByteArray data; // decoded

    QString name() const override { return QStringLiteral("sasl:challenge"); }
    XmlElement toXML() const override;
};

class SASLResponse : public Stanza {
public:
    explicit SASLResponse(QByteArray data = {}) : data(std::move(data)) {}
    QByteArray data; // raw; written in base64, "=" when empty

    QString name() const override { return QStringLiteral("sasl:response"); }
    XmlElement toXML() const override;
};

class SASLSuccess : public Stanza {
public:
    QString data; // as received: base64 text, possibly empty

    QString name() const override { return QStringLiteral("sasl:success"); }
    XmlElement toXML() const override;
};

class SASLFailure : public Stanza {
public:
    std::optional<QString> reason; // the text of the last "text" child
    QList<NodePtr> nodes;          // every child element (the condition among them)

    // The defined condition (the first child that is not "text"), empty when none.
    QString condition() const;

    QString name() const override { return QStringLiteral("sasl:failure"); }
    XmlElement toXML() const override;
};

// Decodes a received SASL element by its local name: challenge (its content must be base64,
// else SorvoInternalException), response, success, failure. Anything else throws
// SorvoInternalException::unexpectedPacket.
std::shared_ptr<Packet> decodeSASL(const XmlElement &element, const QString &ns);

} // namespace sorvo
