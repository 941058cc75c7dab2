/*
 * Maps a child element's key to the function that builds its payload. libraryRows lists the keys
 * with their readers, the constructor derives a hash from those rows, and reader answers a look-up
 * through the hash. Keys are built here by SorvoUtils::tag and by the caller from a received
 * element, and match only when equal character for character. Rows and hash are const after
 * construction, so the positions stored in the hash stay valid.
 */
#include "sorvo/stanza/payload_table.h"

#include "sorvo/plugins/bind.h"
#include "sorvo/plugins/command.h"
#include "sorvo/plugins/delay.h"
#include "sorvo/plugins/disco.h"
#include "sorvo/plugins/form.h"
#include "sorvo/plugins/forwarded.h"
#include "sorvo/plugins/id.h"
#include "sorvo/plugins/inbox.h"
#include "sorvo/plugins/mam.h"
#include "sorvo/plugins/mood.h"
#include "sorvo/plugins/pubsub.h"
#include "sorvo/plugins/push.h"
#include "sorvo/plugins/rsm.h"
#include "sorvo/plugins/tune.h"
#include "sorvo/plugins/vcard4.h"
#include "sorvo/plugins/version.h"
#include "sorvo/stanza/sorvo_utils.h"

namespace sorvo {

namespace {

// Two keys may share a reader: pubsub and its "#owner" namespace both build PubSubStanza, and each
// inbox class is read from two namespaces. The same local name may also lead to different classes,
// as "query" does, so the namespace must be part of every key.
QList<PayloadTable::Row> libraryRows()
{
    using U = SorvoUtils;
    // Joins a namespace and an ASCII local name, so ns::kDelay with "delay" gives
    // "{urn:xmpp:delay}delay".
    auto key = [](const QString &uri, const char *local) { return U::tag(uri, QString::fromLatin1(local)); };
    // The order is part of the behaviour: the first equal key decides. A row without a reader
    // is a key whose class the library does not have yet; it answers like an unknown key.
    return {
        {U::bindTag(), &readPayload<Bind>},
        {U::discoInformationTag(), &readPayload<DiscoInformation>},
        {U::discoItemsTag(), &readPayload<DiscoItems>},
        {key(U::getNamespace(QStringLiteral("VERSION")), "query"), &readPayload<Version>},
        {U::formsTag(), &readPayload<Form>},
        {key(ns::kTune, "tune"), &readPayload<Tune>},
        {key(ns::kMood, "mood"), &readPayload<Mood>},
        {U::pubsubTag(), &readPayload<PubSubStanza>},
        {U::pubsubOwnerTag(), &readPayload<PubSubStanza>},
        {U::pubsubEventTag(), &readPayload<PubSubEvent>},
        {key(ns::kSid, "stanza-id"), &readPayload<StanzaID>},
        {key(ns::kSid, "origin-id"), &readPayload<OriginID>},
        {key(ns::kVcard4, "vcard"), &readPayload<VCard4>},
        {key(ns::kCommands, "command"), &readPayload<Command>},
        {key(ns::kPush, "enable"), &readPayload<Enable>},
        {key(ns::kPush, "disable"), &readPayload<Disable>},
        {key(ns::kDelay, "delay"), &readPayload<DelayStanza>},
        {key(U::getNamespace(QStringLiteral("RSM")), "set"), &readPayload<RSMSet>},
        {key(ns::kMam, "query"), &readPayload<MAMQuery>},
        {key(ns::kMam, "fin"), &readPayload<MAMFin>},
        {key(ns::kMam, "metadata"), &readPayload<MAMMetadata>},
        {key(ns::kMam, "result"), &readPayload<MAMResult>},
        {key(ns::kForward, "forwarded"), &readPayload<Forwarded>},
        {U::inboxQueryTag(), &readPayload<InboxQuery>},
        {key(ns::kInboxPreStandard, "inbox"), &readPayload<InboxQuery>},
        {U::inboxFinTag(), &readPayload<InboxFin>},
        {key(ns::kInboxPreStandard, "fin"), &readPayload<InboxFin>},
        {U::inboxResultTag(), &readPayload<InboxResult>},
        {key(ns::kInboxPreStandard, "result"), &readPayload<InboxResult>},
    };
}

} // namespace

// The index is built from the member rows_, not from the parameter, which has been moved from by
// then. This relies on rows_ being declared before firstRow_ in the class, since members are
// initialised in declaration order.
PayloadTable::PayloadTable(QList<Row> rows) : rows_(std::move(rows)), firstRow_(indexOf(rows_)) {}

QHash<QString, qsizetype> PayloadTable::indexOf(const QList<Row> &rows)
{
    // For keys A, B, A the loop inserts positions 2, 1 and 0; the last insert overwrites A's 2,
    // leaving A at 0 and B at 1.
    QHash<QString, qsizetype> first;
    // Filled from the back so that the first row of a repeated key is the one kept.
    for (qsizetype i = rows.size() - 1; i >= 0; --i)
        first.insert(rows[i].key, i);
    return first;
}

const PayloadTable &PayloadTable::instance()
{
    static const PayloadTable table(libraryRows());
    return table;
}

PayloadReader PayloadTable::reader(const QString &tag) const
{
    const auto found = firstRow_.constFind(tag);
    // An unknown key gives an empty function, the same answer as a row without a reader. Callers
    // must test the result before calling it, because calling an empty std::function throws.
    if (found == firstRow_.constEnd())
        return {};
    return rows_[*found].read;
}

} // namespace sorvo
