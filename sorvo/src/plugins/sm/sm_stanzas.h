#pragma once
// XEP-0198 stream management elements, all in "urn:xmpp:sm:3".
//
// Counters (h) are unsigned 32-bit protocol values: a value outside 0..2^32-1 is as malformed
// as one that is not a number.

#include "sorvo/stanza/node.h"
#include "sorvo/stanza/stanza.h"

#include <memory>
#include <optional>

namespace sorvo {

// <enable xmlns="urn:xmpp:sm:3" resume="true"/>; sent only.
class SMEnable : public Stanza {
public:
    QString name() const override { return QStringLiteral("sm:enable"); }
    XmlElement toXML() const override;
};

class SMEnabled : public Stanza {
public:
    std::optional<QString> id;
    std::optional<QString> location;
    std::optional<QString> resume;
    std::optional<qint64> max;

    static SMEnabled fromXML(const XmlElement &element);
    QString name() const override { return QStringLiteral("sm:enabled"); }
    // id, location and resume when present, max when present and not 0.
    XmlElement toXML() const override;
};

// <resume xmlns="urn:xmpp:sm:3" h=".." previd=".."/>; sent only.
class SMResume : public Stanza {
public:
    std::optional<quint32> h;
    std::optional<QString> previd;

    QString name() const override { return QStringLiteral("sm:resume"); }
    XmlElement toXML() const override;
};

class SMResumed : public Stanza {
public:
    std::optional<QString> previd;
    std::optional<quint32> h;

    static SMResumed fromXML(const XmlElement &element);
    QString name() const override { return QStringLiteral("sm:resumed"); }
    XmlElement toXML() const override;
};

class SMFailed : public Stanza {
public:
    NodePtr condition; // the last child element, as a generic node

    static SMFailed fromXML(const XmlElement &element);
    QString name() const override { return QStringLiteral("sm:failed"); }
    XmlElement toXML() const override;
};

// <r xmlns="urn:xmpp:sm:3"/>: the acknowledgement request. One shared instance.
class SMRequest : public Stanza {
public:
    static std::shared_ptr<SMRequest> instance();
    QString name() const override { return QStringLiteral("sm:request"); }
    XmlElement toXML() const override;
};

// <a xmlns="urn:xmpp:sm:3" h=".."/>: the acknowledgement answer.
class SMAnswer : public Stanza {
public:
    SMAnswer() = default;
    explicit SMAnswer(std::optional<quint32> h) : h(h) {}

    std::optional<quint32> h; // absent counts as 0 for the session

    static SMAnswer fromXML(const XmlElement &element);
    QString name() const override { return QStringLiteral("sm:answer"); }
    XmlElement toXML() const override;
};

class StreamManagement {
public:
    // Decodes one inbound element of "urn:xmpp:sm:3" by its local name (prefix ignored):
    // enabled, resumed, r, a, failed. Any other name throws
    // SorvoInternalException::unexpectedPacket; a malformed h or max throws FormatError.
    static StanzaPtr parse(const XmlElement &element);
};

} // namespace sorvo
