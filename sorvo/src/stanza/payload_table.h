#pragma once
// The payload dispatch table: child-element key to payload reader, in a fixed order where the
// first row with an equal key decides. Keys are "{namespace}local-name" with the namespace
// taken from the child's own "xmlns" attribute (SorvoUtils::generateNamespacedElement).
//
// The rows live in payload_table.cpp. A payload class enters the table by filling its row
// there (the library is static, so a class that registered itself from its own file would be
// dropped by the linker whenever nothing else referenced that file).
//
// The library's table is built once, on first use (a function-local static, so the first use
// may come from any thread), and never changes afterwards: every thread reads it without a
// lock, and nothing can register a reader after stanzas have been read with it.

#include "sorvo/stanza/stanza.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>

namespace sorvo {

using PayloadReader = std::function<StanzaPtr(const XmlElement &element)>;

// The reader of a payload class T with a static T::fromXML(const XmlElement &).
template <class T> StanzaPtr readPayload(const XmlElement &element)
{
    return std::make_shared<T>(T::fromXML(element));
}

class PayloadTable {
public:
    struct Row {
        QString key;
        PayloadReader read; // empty while the library has no class for the key
    };

    // The library's table.
    static const PayloadTable &instance();

    // A table of these rows, in this order.
    explicit PayloadTable(QList<Row> rows);

    // The reader of the first row whose key equals tag; empty when that row has no reader or
    // no row has the key.
    PayloadReader reader(const QString &tag) const;
    const QList<Row> &rows() const { return rows_; }

private:
    static QHash<QString, qsizetype> indexOf(const QList<Row> &rows);

    const QList<Row> rows_;
    const QHash<QString, qsizetype> firstRow_;
};

} // namespace sorvo
