#pragma once
// Raw access to the Secret Service beside the code under test, the way QtKeychain's libsecret
// backend reads and writes: attributes "user" (the key), "server" (the service), "type"
// ("plaintext", or "base64" for binary values) and "xdg:schema" = "org.qt.keychain", the service
// as label, content type text/plain, in the default collection. What an older version of the
// program (or another program) left, and what it would read of ours.
//
// Blocking D-Bus calls over a plain session: test code only, on a session bus with an unlocked
// keyring (tests/server/with-keyring.sh).

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace varnel::test {

struct KeychainItem {
    QString label;
    QMap<QString, QString> attributes;
    QByteArray secret;
    QString contentType;
};

// Creates or replaces the item; binary values are stored base64-encoded under type "base64".
bool writeKeychainItem(const QString &service, const QString &key, const QByteArray &value, bool binary = false);
// The "plaintext" item's value, else the "base64" item's decoded; nullopt when neither exists.
std::optional<QByteArray> readKeychainItem(const QString &service, const QString &key);
// Deletes every item of the key, whatever its type.
void deleteKeychainItems(const QString &service, const QString &key);
// Every item of the key, whatever its type, as stored.
QList<KeychainItem> keychainItems(const QString &service, const QString &key);

} // namespace varnel::test
