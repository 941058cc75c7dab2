#pragma once
// A vCard in the XML form of RFC 6351 as XEP-0292 carries it. Only the properties the client
// shows are kept: full name, uid, structured name, nicknames, photo, birthday, e-mail and
// gender. Values are taken as written: the photo stays encoded, the birthday is not parsed.

#include "sorvo/stanza/stanza.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace sorvo {

class VCard4 : public IQStanza {
public:
    using NameParts = QList<std::pair<QString, QString>>; // in order of first insertion

    std::optional<QString> fullName;
    std::optional<QString> uid;
    NameParts nameParts; // "surname", "given", "additional"
    QStringList nicknames;
    std::optional<QString> photoUri;
    std::optional<QString> photoBinval;
    std::optional<QString> birthday;
    std::optional<QString> email;
    std::optional<QString> gender;

    // The value of a name part, or nothing.
    std::optional<QString> namePart(const QString &key) const;
    // Replaces the value of a part in place, or appends it.
    void setNamePart(const QString &key, const QString &value);

    // Never fails. Properties are matched by local name; a value element by its full name.
    static VCard4 fromXML(const XmlElement &element);

    QString name() const override { return QStringLiteral("vcard"); }
    XmlElement toXML() const override;
};

} // namespace sorvo
