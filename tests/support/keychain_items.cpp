/*
 * Talks to the desktop's Secret Service through hand-built method calls on the session bus. The
 * public functions find items by attributes through search() and then fetch each item's secret or
 * properties with further calls. Every request passes through call(), which registers the custom
 * D-Bus types first, since marshalling them depends on it. Failures surface as false, nullopt or
 * empty values rather than as errors.
 */
#include "support/keychain_items.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>

namespace varnel::test {

namespace {

// The members stand in wire order: session path, parameters, value, content type. Both stream
// operators rely on that order.
struct PlainSecret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

} // namespace
} // namespace varnel::test

// The macro must be used at global scope, which is why the namespaces close before it and reopen
// after it. QVariant::fromValue() and the D-Bus registration need the type declared here first.
Q_DECLARE_METATYPE(varnel::test::PlainSecret)

namespace varnel::test {

namespace {

// Lives in the same namespace as PlainSecret so that argument-dependent lookup finds it from
// inside Qt's templates.
QDBusArgument &operator<<(QDBusArgument &argument, const PlainSecret &secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PlainSecret &secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

using Attributes = QMap<QString, QString>;

const QString kSecrets = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kService = QStringLiteral("org.freedesktop.Secret.Service");
const QString kItem = QStringLiteral("org.freedesktop.Secret.Item");

void registerTypes()
{
    // A function-local static runs the lambda on the first call only, so later calls cost nothing.
    static const bool registered = [] {
        qDBusRegisterMetaType<PlainSecret>();
        qDBusRegisterMetaType<Attributes>();
        return true;
    }();
    Q_UNUSED(registered);
}

// Blocks until the reply or a timeout. An error also comes back as a message, so callers have to
// check the type or the arguments before using it.
QDBusMessage call(const QString &path, const QString &interface, const QString &name, const QVariantList &arguments)
{
    registerTypes();
    QDBusMessage message = QDBusMessage::createMethodCall(kSecrets, path, interface, name);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message);
}

// An array of paths can sit in the variant either still marshalled as a QDBusArgument or already
// converted to a list; both forms are accepted.
QList<QDBusObjectPath> paths(const QVariant &value)
{
    QList<QDBusObjectPath> list;
    if (value.canConvert<QDBusArgument>())
        value.value<QDBusArgument>() >> list;
    else
        list = value.value<QList<QDBusObjectPath>>();
    return list;
}

// OpenSession takes an algorithm name and its input, which "plain" does not need, and replies with
// an output variant followed by the session path, hence index 1. A reply of another shape gives an
// empty string.
QString plainSession()
{
    const QDBusMessage reply = call(kServicePath, kService, QStringLiteral("OpenSession"),
                                    {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    return reply.arguments().size() == 2 ? reply.arguments().at(1).value<QDBusObjectPath>().path() : QString();
}

QList<QDBusObjectPath> search(const Attributes &attributes)
{
    const QDBusMessage reply =
        call(kServicePath, kService, QStringLiteral("SearchItems"), {QVariant::fromValue(attributes)});
    if (reply.arguments().size() != 2)
        return {};
    // SearchItems replies with unlocked items first and locked ones second. Joining them means a
    // result may be a locked item, whose secret secretOf() may fail to get.
    return paths(reply.arguments().at(0)) + paths(reply.arguments().at(1));
}

QVariant property(const QString &path, const QString &name)
{
    const QDBusMessage reply =
        call(path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"), {kItem, name});
    // Properties.Get wraps its result in a D-Bus variant, so the inner value has to be unwrapped
    // before use.
    return reply.arguments().isEmpty() ? QVariant() : reply.arguments().first().value<QDBusVariant>().variant();
}

std::optional<PlainSecret> secretOf(const QString &item)
{
    const QDBusMessage reply =
        call(item, kItem, QStringLiteral("GetSecret"), {QVariant::fromValue(QDBusObjectPath(plainSession()))});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    PlainSecret secret;
    // A structure arrives still marshalled and has to be streamed out by the operator above.
    reply.arguments().first().value<QDBusArgument>() >> secret;
    return secret;
}

// The attributes shared by both storage types. A search matches items that carry at least the
// given attributes, so leaving out "type" finds plaintext and base64 items alike.
Attributes keyAttributes(const QString &service, const QString &key)
{
    return Attributes{{QStringLiteral("user"), key}, {QStringLiteral("server"), service}};
}

} // namespace

bool writeKeychainItem(const QString &service, const QString &key, const QByteArray &value, bool binary)
{
    const QDBusMessage alias = call(kServicePath, kService, QStringLiteral("ReadAlias"), {QStringLiteral("default")});
    if (alias.arguments().isEmpty())
        return false;
    const QString collection = alias.arguments().first().value<QDBusObjectPath>().path();
    Attributes attributes = keyAttributes(service, key);
    // The type is part of the attributes by which an existing item is replaced. Writing a key as
    // binary therefore leaves its plaintext item in place, and readKeychainItem() would still
    // return that one.
    attributes.insert(QStringLiteral("type"), binary ? QStringLiteral("base64") : QStringLiteral("plaintext"));
    attributes.insert(QStringLiteral("xdg:schema"), QStringLiteral("org.qt.keychain"));
    QVariantMap properties;
    properties.insert(QStringLiteral("org.freedesktop.Secret.Item.Label"), service);
    properties.insert(QStringLiteral("org.freedesktop.Secret.Item.Attributes"), QVariant::fromValue(attributes));
    // Binary bytes 00 FF are stored as the text "AP8=", which lets the content type stay
    // text/plain.
    const PlainSecret secret{QDBusObjectPath(plainSession()), QByteArray(), binary ? value.toBase64() : value,
                             QStringLiteral("text/plain")};
    // The final true asks for an item with the same attributes to be replaced instead of a second
    // one being added.
    const QDBusMessage reply = call(collection, QStringLiteral("org.freedesktop.Secret.Collection"),
                                    QStringLiteral("CreateItem"), {properties, QVariant::fromValue(secret), true});
    // CreateItem replies with the item path and a prompt path. Only the prompt "/" means that no
    // user confirmation is needed; any other path counts as failure, since nobody would answer the
    // prompt.
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 2 &&
           reply.arguments().at(1).value<QDBusObjectPath>().path() == QStringLiteral("/");
}

std::optional<QByteArray> readKeychainItem(const QString &service, const QString &key)
{
    for (const QString &type : {QStringLiteral("plaintext"), QStringLiteral("base64")}) {
        Attributes attributes = keyAttributes(service, key);
        attributes.insert(QStringLiteral("type"), type);
        const QList<QDBusObjectPath> found = search(attributes);
        if (found.isEmpty())
            continue;
        const std::optional<PlainSecret> secret = secretOf(found.first().path());
        // An item that exists but yields no secret ends the lookup; the base64 type is not tried
        // after it.
        if (!secret)
            return std::nullopt;
        return type == QStringLiteral("base64") ? QByteArray::fromBase64(secret->value) : secret->value;
    }
    return std::nullopt;
}

void deleteKeychainItems(const QString &service, const QString &key)
{
    // The list of matches is complete before the first deletion. Replies are not examined, so a
    // caller wanting certainty has to search again.
    for (const QDBusObjectPath &item : search(keyAttributes(service, key)))
        call(item.path(), kItem, QStringLiteral("Delete"), {});
}

// Secrets are returned undecoded, so a binary value appears as its base64 text.
QList<KeychainItem> keychainItems(const QString &service, const QString &key)
{
    QList<KeychainItem> items;
    for (const QDBusObjectPath &path : search(keyAttributes(service, key))) {
        KeychainItem item;
        item.label = property(path.path(), QStringLiteral("Label")).toString();
        const QVariant attributes = property(path.path(), QStringLiteral("Attributes"));
        if (attributes.canConvert<QDBusArgument>())
            attributes.value<QDBusArgument>() >> item.attributes;
        else
            item.attributes = attributes.value<Attributes>();
        // An item whose secret cannot be fetched is still listed, with its secret and content type
        // left empty.
        if (const std::optional<PlainSecret> secret = secretOf(path.path())) {
            item.secret = secret->value;
            item.contentType = secret->contentType;
        }
        items.append(item);
    }
    return items;
}

} // namespace varnel::test
