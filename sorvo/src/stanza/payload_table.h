#pragma once
// The payload dispatch table: child-element key to payload reader, in a fixed order where the
// first row with an equal key decides. Keys are "{namespace}local-name" with the namespace
// taken from the child's own "xmlns" attribute (SorvoUtils::generateNamespacedElement).
//
// The rows live in payload_table.cpp. A payload class enters the table by filling its row
// there (the library is static, so a class that registered itself from its own file would be
// dropped by the linker whenever nothing else referenced that file). set() exists for tests
// and for readers that a program adds at run time.

#include "sorvo/stanza/stanza.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>

namespace sorvo {

using PayloadReader = std::function<StanzaPtr(const XmlElement &element)>;

// The reader of a payload class T with a static T::fromXML(const XmlElement &).
template <class T>
StanzaPtr readPayload(const XmlElement &element)
{
    return std::make_shared<T>(T::fromXML(element));
}

class PayloadTable {
public:
    struct Row {
        QString key;
        PayloadReader read;  // empty while the library has no class for the key
    };

    static PayloadTable &instance();

    // The reader of the first row whose key equals tag; empty when no row has a reader.
    PayloadReader reader(const QString &tag) const;
    // Fills the reader of the first row with that key, or appends a row.
    void set(const QString &key, PayloadReader read);
    const QList<Row> &rows() const { return rows_; }

private:
    PayloadTable();

    QList<Row> rows_;
    QHash<QString, qsizetype> firstRow_;
};

}  // namespace sorvo
