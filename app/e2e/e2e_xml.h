#pragma once
// Shared pieces of the encryption layer's stanza texts and replies: the raw-IQ function that
// the request clients are given, the element builders every request uses, and the small
// readers every reply parser needs. Requests are element trees written by the library's
// writer, so no value can open or close markup.

#include "sorvo/xml/xml_element.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace varnel::e2e {

// Sends one IQ given as text with its id; the reply's iq element, or nothing after a time-out.
// Never throws.
using E2eRawIq = std::function<QCoro::Task<std::optional<sorvo::XmlElement>>(QString iq, QString id)>;

namespace xml {

inline const QString kNamespace = QStringLiteral("urn:varnel:e2e:0");

// An element in the encryption namespace, its other attributes after the declaration.
sorvo::XmlElement element(const QString &name, QList<sorvo::XmlAttribute> attributes = {});
// An element holding only this text (no namespace of its own).
sorvo::XmlElement textElement(const QString &name, const QString &text);
// <iq type=.. id=.. to=..> around one payload, as written on the wire.
QString iqText(const QString &type, const QString &id, const QString &to, sorvo::XmlElement payload);

// A decimal integer ("-" allowed, digits only, in range); none when absent or anything else.
std::optional<qint64> decimalOrNone(const std::optional<QString> &value);
// The same with 0 for none.
qint64 decimal(const std::optional<QString> &value);

// The first direct child with that local name in the encryption namespace (declared on the
// child or inherited), or null.
const sorvo::XmlElement *payload(const sorvo::XmlElement &iq, QStringView localName);
// The first direct child with that local name, namespace not checked, or null.
const sorvo::XmlElement *child(const sorvo::XmlElement &element, QStringView localName);

bool isErrorReply(const sorvo::XmlElement &iq);

// A fresh request id (a version-4 UUID without braces).
QString newRequestId();

} // namespace xml

} // namespace varnel::e2e
