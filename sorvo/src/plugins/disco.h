#pragma once
// XEP-0030 service discovery: the disco#info query with its identities and features, and the
// disco#items query with its items. Entries are plain values built by their parent's reader.

#include "sorvo/stanza/stanza.h"

#include <QList>
#include <QString>

#include <optional>

namespace sorvo {

class Identity {
public:
    std::optional<QString> name;
    std::optional<QString> category;
    std::optional<QString> type;

    // Throws SorvoInternalException::invalidNode unless the element is an "identity".
    static Identity fromXML(const XmlElement &element);
    XmlElement toXML() const;

    friend bool operator==(const Identity &, const Identity &) = default;
};

size_t qHash(const Identity &identity, size_t seed = 0) noexcept;

class Feature {
public:
    std::optional<QString> var;

    // Throws invalidNode unless the element is a "feature".
    static Feature fromXML(const XmlElement &element);
    XmlElement toXML() const;
};

class DiscoInformation : public IQStanza {
public:
    explicit DiscoInformation(std::optional<QString> node = std::nullopt) : node(std::move(node)) {}

    std::optional<QString> node;
    QList<Identity> identities;
    QList<Feature> features;

    // Throws invalidNode unless the element is a "query"; children of other names are skipped.
    static DiscoInformation fromXML(const XmlElement &element);

    QString name() const override { return QStringLiteral("query"); }
    XmlElement toXML() const override;
};

class DiscoItem {
public:
    std::optional<QString> jid; // as written; not parsed
    std::optional<QString> node;
    std::optional<QString> name;

    // Throws invalidNode unless the element is an "item".
    static DiscoItem fromXML(const XmlElement &element);
    XmlElement toXML() const;
};

class DiscoItems : public IQStanza {
public:
    explicit DiscoItems(std::optional<QString> node = std::nullopt) : node(std::move(node)) {}

    std::optional<QString> node;
    QList<DiscoItem> items;

    // The element's own name is not checked; only "item" children are read.
    static DiscoItems fromXML(const XmlElement &element);

    QString name() const override { return QStringLiteral("query"); }
    XmlElement toXML() const override;
};

} // namespace sorvo
