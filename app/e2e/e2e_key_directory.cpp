#include "varnel/e2e/e2e_key_directory.h"

#include "varnel/e2e/e2e_crypto.h"
#include "varnel/e2e/e2e_errors.h"
#include "varnel/e2e/e2e_xml.h"

#include "sorvo/xml/xml_parser.h"

#include "varnel_e2e_labels.h"

#include <algorithm>

namespace varnel::e2e {

QString E2eBundle::canonical() const
{
    return canonicalBundle(curve25519, ed25519, fallbackKey, fallbackKeyId);
}

QString canonicalDeviceList(const QList<E2eDeviceEntry> &devices, const QString &msk, qint64 version)
{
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
    return QStringLiteral(VARNEL_E2E_BUNDLE_LABEL "\n") + curve25519 + QLatin1Char('\n') + ed25519 + QLatin1Char('\n') +
           fallbackKeyId + QLatin1Char('\n') + fallbackKey;
}

QString signDeviceList(const QList<E2eDeviceEntry> &devices, const QString &mskPub, const QString &mskSecret,
                       qint64 version)
{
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
    return crypto::ed25519Verify(pub, message, sig);
}

QString e2eBundleNode(qint64 rid)
{
    return QStringLiteral("urn:varnel:e2e:bundle:") + QString::number(rid);
}

namespace {

QString element(const char *name, const QString &text)
{
    return QLatin1Char('<') + QLatin1String(name) + QLatin1Char('>') + xml::text(text) + QStringLiteral("</") +
           QLatin1String(name) + QLatin1Char('>');
}

QString childText(const sorvo::XmlElement &parent, QStringView localName)
{
    const sorvo::XmlElement *child = parent.firstChildElement(localName);
    return child ? child->text() : QString();
}

} // namespace

QString buildDeviceListXml(const QList<E2eDeviceEntry> &devices, const QString &msk, const QString &signature,
                           qint64 version)
{
    QString out = QStringLiteral("<devices xmlns=\"") + xml::kNamespace + QStringLiteral("\" version=\"") +
                  QString::number(version) + QStringLiteral("\">") + element("msk", msk);
    for (const E2eDeviceEntry &device : devices) {
        out += QStringLiteral("<device rid=\"") + QString::number(device.rid) + QStringLiteral("\">") +
               element("curve25519", device.curve25519) + element("ed25519", device.ed25519) +
               QStringLiteral("</device>");
    }
    out += element("signature", signature) + QStringLiteral("</devices>");
    return out;
}

E2eDeviceList parseDeviceListXml(const QString &xml)
{
    sorvo::XmlElement root;
    try {
        root = sorvo::parseXmlDocument(xml);
    } catch (const sorvo::XmlParseError &error) {
        throw E2eFormatError(QStringLiteral("E2E: malformed device list: ") + error.toString());
    }
    if (root.localName() != QLatin1String("devices"))
        throw E2eFormatError(QStringLiteral("E2E: not a device list"));
    E2eDeviceList list;
    list.version = xml::decimal(root.attribute(u"version"));
    list.msk = childText(root, u"msk");
    list.signature = childText(root, u"signature");
    for (const sorvo::XmlElement *device : root.childElements(u"device")) {
        list.devices.append({xml::decimal(device->attribute(u"rid")), childText(*device, u"curve25519"),
                             childText(*device, u"ed25519")});
    }
    return list;
}

QString buildBundleXml(const E2eBundle &bundle, qint64 rid)
{
    return QStringLiteral("<bundle xmlns=\"") + xml::kNamespace + QStringLiteral("\" rid=\"") + QString::number(rid) +
           QStringLiteral("\">") + element("curve25519", bundle.curve25519) + element("ed25519", bundle.ed25519) +
           QStringLiteral("<fallback_key id=\"") + xml::attr(bundle.fallbackKeyId) + QStringLiteral("\">") +
           element("key", bundle.fallbackKey) + element("signature", bundle.fallbackSignature) +
           QStringLiteral("</fallback_key>") + element("signature", bundle.signature) + QStringLiteral("</bundle>");
}

} // namespace varnel::e2e
