#pragma once
// The namespace table, element keys, tag getters, unique ids and the element builder that
// every payload writer uses.

#include "sorvo/xml/xml_element.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace sorvo {

class SorvoUtils {
public:
    // The 28-entry namespace table, in its fixed order (ATOM ... INBOX).
    static const QList<std::pair<QString, QString>> &namespaceTable();
    // The namespace of the table entry whose key equals the given key in upper case ("inbox"
    // finds INBOX). An unknown key gives the empty text.
    static QString getNamespace(const QString &key);

    // The element's key: "{" + its own "xmlns" attribute + "}" + its local name. An element
    // without its own "xmlns" has "null" between the braces, so it never matches a payload.
    // Inherited and prefix-bound namespaces are deliberately not used.
    static QString generateNamespacedElement(const XmlElement &element);
    // The same key written into out (its storage reused), for lookups that do not keep it.
    static void namespacedElementKey(const XmlElement &element, QString &out);
    static QString tag(const QString &namespaceUri, const QString &localName);

    static QString bindTag();
    static QString discoInformationTag();
    static QString discoItemsTag();
    static QString formsTag();
    static QString pubsubTag();
    static QString pubsubOwnerTag();
    static QString pubsubEventTag();
    static QString inboxQueryTag();
    static QString inboxFinTag();
    static QString inboxResultTag();

    // "xxxxx-2113-yxxx-xxxxxxxx" with every x a random hex digit and y one of 8, 9, a, b, from
    // the cryptographic random source; with a suffix, ":" and the suffix follow.
    static QString generateUniqueID(const QString &suffix = QString());

    // Builds an element: "xmlns" = namespaceUri first when given, then the attributes in the
    // given order (entries with an empty name or no value are skipped; a repeated name
    // replaces the earlier value in place, so an "xmlns" entry overrides the namespace without
    // moving it), then the text when given.
    using AttributeList = QList<std::pair<QString, std::optional<QString>>>;
    static XmlElement xmlElement(const QString &name, const AttributeList &attributes = {},
                                 const std::optional<QString> &namespaceUri = std::nullopt,
                                 const std::optional<QString> &text = std::nullopt);
};

// Namespaces the library names, and those of the protocol extensions the application uses: one
// place for each text. The namespace table above keeps its fixed 28 keyed entries.
namespace ns {
inline const QString kClient = QStringLiteral("jabber:client");
inline const QString kStreams = QStringLiteral("http://etherx.jabber.org/streams");
inline const QString kStanzas = QStringLiteral("urn:ietf:params:xml:ns:xmpp-stanzas");
inline const QString kStreamErrors = QStringLiteral("urn:ietf:params:xml:ns:xmpp-streams");
inline const QString kSasl = QStringLiteral("urn:ietf:params:xml:ns:xmpp-sasl");
inline const QString kFraming = QStringLiteral("urn:ietf:params:xml:ns:xmpp-framing");
inline const QString kSm = QStringLiteral("urn:xmpp:sm:3");
inline const QString kDelay = QStringLiteral("urn:xmpp:delay");
inline const QString kSid = QStringLiteral("urn:xmpp:sid:0");
inline const QString kForward = QStringLiteral("urn:xmpp:forward:0");
inline const QString kMam = QStringLiteral("urn:xmpp:mam:2");
inline const QString kInbox = QStringLiteral("urn:xmpp:inbox:1");
// The inbox namespace of one server family from before urn:xmpp:inbox:1; read, never written.
inline const QString kInboxPreStandard = QStringLiteral("erlang-solutions.com:xmpp:inbox:0");
inline const QString kTune = QStringLiteral("http://jabber.org/protocol/tune");
inline const QString kMood = QStringLiteral("http://jabber.org/protocol/mood");
inline const QString kCommands = QStringLiteral("http://jabber.org/protocol/commands");
inline const QString kPush = QStringLiteral("urn:xmpp:push:0");
inline const QString kVcard4 = QStringLiteral("urn:ietf:params:xml:ns:vcard-4.0");
inline const QString kDataForms = QStringLiteral("jabber:x:data");
inline const QString kSearch = QStringLiteral("jabber:iq:search");
inline const QString kServiceAdmin = QStringLiteral("http://jabber.org/protocol/admin");
// Message extensions that the library carries as they are and the application reads and writes.
inline const QString kCarbons = QStringLiteral("urn:xmpp:carbons:2");
inline const QString kChatStates = QStringLiteral("http://jabber.org/protocol/chatstates");
inline const QString kReceipts = QStringLiteral("urn:xmpp:receipts");
inline const QString kMarkers = QStringLiteral("urn:xmpp:chat-markers:0");
inline const QString kMessageCorrect = QStringLiteral("urn:xmpp:message-correct:0");
inline const QString kMessageRetract = QStringLiteral("urn:xmpp:message-retract:1");
inline const QString kReactions = QStringLiteral("urn:xmpp:reactions:0");
inline const QString kReply = QStringLiteral("urn:xmpp:message-reply:0");
inline const QString kHints = QStringLiteral("urn:xmpp:hints");
} // namespace ns

} // namespace sorvo
