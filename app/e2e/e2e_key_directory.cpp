/*
 * Builds and reads the documents that carry an account's device keys, and signs and checks the
 * device list. Signing and checking never work on the XML: both rebuild the same canonical text
 * from the fields and run Ed25519 over it, so the markup's layout does not matter. On the way out
 * a list is signed first, then written with that signature. On the way in the XML is parsed into
 * fields, which prove nothing until verifyDeviceList accepts them.
 */
#include "varnel/e2e/e2e_key_directory.h"

#include "varnel/e2e/e2e_crypto.h"
#include "varnel/e2e/e2e_errors.h"
#include "varnel/e2e/e2e_xml.h"

#include "sorvo/xml/xml_parser.h"
#include "sorvo/xml/xml_writer.h"

#include "varnel_e2e_labels.h"

#include <algorithm>

namespace varnel::e2e {

namespace {

constexpr qsizetype kKeySize = 32;

// Strict base64 (standard alphabet, padded or not, nothing around it) of exactly 32 bytes.
bool isKeyText(const QString &text)
{
    try {
        return crypto::fromBase64(text, "key").size() == kKeySize;
    } catch (const E2eFormatError &) {
        return false;
    }
}

} // namespace

// Neither signature field enters the text, so it can be built before they are filled in.
QString E2eBundle::canonical() const
{
    return canonicalBundle(curve25519, ed25519, fallbackKey, fallbackKeyId);
}

QString canonicalDeviceList(const QList<E2eDeviceEntry> &devices, const QString &msk, qint64 version)
{
    // The caller's order must not matter, so a copy is sorted by rid. With version 3, msk M and
    // devices 7 and 2, the lines after the label are 3, M, 2, its two keys, 7, its two keys, with
    // no line feed at the end. Entries sharing a rid keep their given order, so for those the
    // order does change the text.
    QList<E2eDeviceEntry> sorted = devices;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const E2eDeviceEntry &a, const E2eDeviceEntry &b) { return a.rid < b.rid; });
    QString text =
        QStringLiteral(VARNEL_E2E_DEVICE_LIST_LABEL "\n") + QString::number(version) + QLatin1Char('\n') + msk;
    for (const E2eDeviceEntry &device : sorted) {
        text += QLatin1Char('\n') + QString::number(device.rid) + QLatin1Char('\n') + device.curve25519 +
                QLatin1Char('\n') + device.ed25519;
    }
    return text;
}

QString canonicalBundle(const QString &curve25519, const QString &ed25519, const QString &fallbackKey,
                        const QString &fallbackKeyId)
{
    // The id goes before the key, the reverse of the parameters. All four are plain strings, so a
    // swap would compile and show only as signatures that no longer match.
    return QStringLiteral(VARNEL_E2E_BUNDLE_LABEL "\n") + curve25519 + QLatin1Char('\n') + ed25519 + QLatin1Char('\n') +
           fallbackKeyId + QLatin1Char('\n') + fallbackKey;
}

QString signDeviceList(const QList<E2eDeviceEntry> &devices, const QString &mskPub, const QString &mskSecret,
                       qint64 version)
{
    // The signed text holds mskPub exactly as passed, while the bytes decoded below are trimmed.
    // Pass it without surrounding white space, since verifyDeviceList refuses an msk that has any.
    const QByteArray message = canonicalDeviceList(devices, mskPub, version).toUtf8();
    const QByteArray seed = crypto::fromBase64(mskSecret.trimmed(), "master signing key");
    const QByteArray pub = crypto::fromBase64(mskPub.trimmed(), "master signing public key");
    return crypto::toBase64(crypto::ed25519Sign(seed, pub, message));
}

bool verifyDeviceList(const QList<E2eDeviceEntry> &devices, const QString &msk, const QString &signature,
                      qint64 version)
{
    const QByteArray message = canonicalDeviceList(devices, msk, version).toUtf8();
    const QByteArray sig = crypto::fromBase64(signature.trimmed(), "device list signature");
    const QByteArray pub = crypto::fromBase64(msk.trimmed(), "master signing public key");
    // The canonical text joins its fields with line feeds, so a field that could hold one would
    // let a signed list be read as another one: a device folded into its neighbour's key text
    // drops out of the list and the signature still holds. Keys of exactly 32 bytes in strict
    // base64 hold no line feed.
    if (!isKeyText(msk))
        return false;
    for (const E2eDeviceEntry &device : devices) {
        if (!isKeyText(device.curve25519) || !isKeyText(device.ed25519))
            return false;
    }
    return crypto::ed25519Verify(pub, message, sig);
}

QString e2eBundleNode(qint64 rid)
{
    return QStringLiteral("urn:varnel:e2e:bundle:") + QString::number(rid);
}

namespace {

QString childText(const sorvo::XmlElement &parent, QStringView localName)
{
    // An absent child and an empty one read alike. Parsing therefore accepts a device without
    // keys, and verifyDeviceList turns it down because its key text does not decode to 32 bytes.
    const sorvo::XmlElement *child = parent.firstChildElement(localName);
    return child ? child->text() : QString();
}

// A device id is decimal digits; an absent one reads as 0. Anything else refuses the list
// rather than reading as another device.
qint64 ridOf(const sorvo::XmlElement &device)
{
    const std::optional<QString> rid = device.attribute(u"rid");
    if (!rid)
        return 0;
    bool ok = !rid->isEmpty();
    // toLongLong alone would take a sign or surrounding white space, as in -5, so each character
    // is tested first. It still decides the range: 9223372036854775808 is all digits but one past
    // the largest qint64, so it clears ok and is refused.
    for (const QChar c : *rid)
        ok = ok && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const qint64 value = ok ? rid->toLongLong(&ok, 10) : 0;
    if (!ok)
        throw E2eFormatError(QStringLiteral("E2E: device list: rid is not decimal: ") + *rid);
    return value;
}

} // namespace

QString buildDeviceListXml(const QList<E2eDeviceEntry> &devices, const QString &msk, const QString &signature,
                           qint64 version)
{
    sorvo::XmlElement list =
        xml::element(QStringLiteral("devices"), {{QStringLiteral("version"), QString::number(version)}});
    list.appendElement(xml::textElement(QStringLiteral("msk"), msk));
    // Devices are written in the order given; the signature still matches because the canonical
    // text sorts them itself.
    for (const E2eDeviceEntry &device : devices) {
        sorvo::XmlElement &entry = list.appendElement(
            sorvo::XmlElement(QStringLiteral("device"), {{QStringLiteral("rid"), QString::number(device.rid)}}));
        entry.appendElement(xml::textElement(QStringLiteral("curve25519"), device.curve25519));
        entry.appendElement(xml::textElement(QStringLiteral("ed25519"), device.ed25519));
    }
    list.appendElement(xml::textElement(QStringLiteral("signature"), signature));
    return sorvo::XmlWriter::write(list);
}

E2eDeviceList parseDeviceListXml(const QString &xml)
{
    sorvo::XmlElement root;
    try {
        root = sorvo::parseXmlDocument(xml);
    } catch (const sorvo::XmlParseError &error) {
        // Rethrown as the type that the root check and ridOf use, so a caller can handle these
        // refusals in one place.
        throw E2eFormatError(QStringLiteral("E2E: malformed device list: ") + error.toString());
    }
    if (root.localName() != QLatin1String("devices"))
        throw E2eFormatError(QStringLiteral("E2E: not a device list"));
    E2eDeviceList list;
    list.version = xml::decimal(root.attribute(u"version"));
    list.msk = childText(root, u"msk");
    list.signature = childText(root, u"signature");
    for (const sorvo::XmlElement *device : root.childElements(u"device")) {
        list.devices.append({ridOf(*device), childText(*device, u"curve25519"), childText(*device, u"ed25519")});
    }
    return list;
}

QString buildBundleXml(const E2eBundle &bundle, qint64 rid)
{
    sorvo::XmlElement element = xml::element(QStringLiteral("bundle"), {{QStringLiteral("rid"), QString::number(rid)}});
    element.appendElement(xml::textElement(QStringLiteral("curve25519"), bundle.curve25519));
    element.appendElement(xml::textElement(QStringLiteral("ed25519"), bundle.ed25519));
    sorvo::XmlElement &fallback = element.appendElement(
        sorvo::XmlElement(QStringLiteral("fallback_key"), {{QStringLiteral("id"), bundle.fallbackKeyId}}));
    fallback.appendElement(xml::textElement(QStringLiteral("key"), bundle.fallbackKey));
    // Two elements are named signature: this one sits inside fallback_key, the later one directly
    // under the root. Both are copied from the bundle, so they must be made beforehand.
    fallback.appendElement(xml::textElement(QStringLiteral("signature"), bundle.fallbackSignature));
    element.appendElement(xml::textElement(QStringLiteral("signature"), bundle.signature));
    return sorvo::XmlWriter::write(element);
}

} // namespace varnel::e2e
