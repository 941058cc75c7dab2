#pragma once
// XEP-0313 message archive management ("urn:xmpp:mam:2"): the query with its filter form and
// result set, the archived message wrapper, the closing fin and the archive metadata.

#include "sorvo/plugins/form.h"
#include "sorvo/plugins/forwarded.h"
#include "sorvo/plugins/rsm.h"
#include "sorvo/stanza/node.h"
#include "sorvo/stanza/stanza.h"

#include <optional>

namespace sorvo {

class MAMQuery : public IQStanza {
public:
    std::optional<RSMSet> set;
    std::optional<Form> form; // the filter
    bool flipPage = false;    // written, never read
    // Written when not empty, never read. The reply is matched by the IQ id; the query id is what
    // ties each archived message (a result carrying it) to this query.
    std::optional<QString> queryId;

    // The result set and the form are recognised by their own key, so one that only inherits
    // its namespace is skipped. Their readers' failures pass through.
    static MAMQuery fromXML(const XmlElement &element);

    QString name() const override { return QStringLiteral("query"); }
    XmlElement toXML() const override;
};

class MAMResult : public MessageStanza {
public:
    std::optional<QString> queryId;
    std::optional<QString> id; // the archive id of the message
    std::optional<Forwarded> forwarded;

    // "queryid" exactly ("queryID" is the inbox's spelling and is not read here).
    static MAMResult fromXML(const XmlElement &element);

    QString name() const override { return QStringLiteral("result"); }
    XmlElement toXML() const override;
};

class MAMFin : public IQStanza {
public:
    std::optional<RSMSet> set;
    bool complete = false;      // "true" exactly; anything else is false
    std::optional<bool> stable; // absent when the attribute is missing

    static MAMFin fromXML(const XmlElement &element);

    QString name() const override { return QStringLiteral("fin"); }
    XmlElement toXML() const override;
};

class MAMMetadata : public IQStanza {
public:
    NodePtr start; // <start id=".." timestamp=".."/>, kept whole
    NodePtr end;

    static MAMMetadata fromXML(const XmlElement &element);

    QString name() const override { return QStringLiteral("metadata"); }
    XmlElement toXML() const override;
};

class MAM {
public:
    struct Filter {
        std::optional<QString> start = std::nullopt;
        std::optional<QString> end = std::nullopt;
        std::optional<QString> with = std::nullopt;
    };

    // A submit form: a hidden FORM_TYPE of "urn:xmpp:mam:2", then "start", "end" and "with",
    // each only when non-empty, each with its text as the single value and no type.
    //   MAM::createFilter({.start = since, .with = peer})
    static Form createFilter(const Filter &filter);
};

} // namespace sorvo
