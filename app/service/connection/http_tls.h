#pragma once
// The TLS every HTTP request of an account goes out with: the system's trusted authorities and,
// for a local test server, the one extra authority the account's XMPP connection trusts
// (ServiceSettings::testCaFile). Media downloads, uploads, link previews, invite registration and
// update checks all take this one configuration, so an address that the connection trusts is
// trusted by each of them, and nothing else is.

#include <QSslConfiguration>
#include <QString>

namespace varnel {

// The system's default configuration with the PEM authorities of `extraCaFile` added; the default
// itself when the path is empty or names no certificate.
QSslConfiguration httpTlsConfiguration(const QString &extraCaFile);

} // namespace varnel
