#pragma once
// Received message and presence stanzas turned into service events.
//
// A message gives at most one event: a new message, an edit, a retraction, reactions, a chat
// state, a delivery receipt, a displayed marker, a server-side conversation deletion or an
// invite-request notice. Three shapes are read: the direct message, the carbon copy (a `sent` or
// `received` wrapper around a forwarded message) and the archive result. Decrypted inner content,
// wrapped in a plain `message` element by the encryption road, goes through the same entry.
//
// Who may say what. Wrappers speak for a third party, so they are believed only from the
// account's own side: a carbon only when the stanza has no `from` or comes from the own bare
// JID; an archive result, in addition, only when it answers an outstanding query of ours. Server
// notices (invite requests, conversation deletions) only from the own domain, the own bare JID
// or without `from`. The sender of a forwarded copy names the conversation only under the same
// rule as a carbon; from anybody else the copy lands in the forwarder's conversation. A server
// stanza id counts only when it names our own archive (by = the own bare JID), and of several
// such the last, since a sender's own survives on the server ahead of the one it adds; an
// archived copy's server id is the archive's id for it. A wrapper or notice that is not
// believed is ignored and the stanza is read as an ordinary message of its sender.
//
// The parser never throws for a malformed stanza: a missing element, attribute or number leaves
// that field unset, and a stanza that fits no rule gives nothing.

#include "varnel/service/archive/archive_queries.h"
#include "varnel/service/connection/wire_namespaces.h"
#include "varnel/service/xmpp_event.h"

#include "sorvo/plugins/mam.h"
#include "sorvo/stanza/message.h"
#include "sorvo/stanza/presence.h"
#include "sorvo/xml/xml_element.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace varnel {

// What the parser needs to know about the account.
struct InboundContext {
    QString ownBareJid; // bare, as bareOf gives it
    // The outstanding archive queries; none accepts no archive result at all.
    const ArchiveQueryLookup *archiveQueries = nullptr;

    QString ownDomain() const;
    // No sender, or the account itself: may speak for the account's other devices.
    bool speaksForAccount(const QString &senderBare) const;
    // No sender, the account itself, or its server.
    bool isServerSide(const QString &senderBare) const;
};

// What a received presence asks of the service.
struct InboundPresence {
    enum class Kind {
        status,           // a contact's availability and status, to store and announce
        subscribeRequest, // a contact asks for our presence
    };
    Kind kind = Kind::status;
    QString peer; // the sender's bare JID
    bool online = false;
    bool clearExtended = false; // online, and the contact chose no status at all
    std::optional<QString> show;
    std::optional<QString> standardId;
    std::optional<QString> statusText;
    bool birthday = false;
    std::optional<QString> xstatusDesc;
    std::optional<QString> xstatusId;
    std::optional<QString> mood;
    std::optional<QString> moodText;

    bool operator==(const InboundPresence &) const = default;
};

// A believed archive result, read in place from the stanza that carries it.
struct ArchiveResult {
    std::optional<QString> queryId;
    std::optional<QString> id;                  // the archive's id for the copy
    const sorvo::XmlElement *message = nullptr; // the archived copy; null when the result holds none
    std::optional<qint64> stamp;                // the copy's delay, in milliseconds
};

class StanzaParser {
public:
    // The one entry for messages.
    static std::optional<XmppEvent> fromMessage(const sorvo::Message &message, const InboundContext &context);
    // The same on a `message` element (decrypted inner content, or a stanza kept as XML).
    static std::optional<XmppEvent> fromElement(const sorvo::XmlElement &stanza, const InboundContext &context);

    // A contact's presence; none for presences the service ignores (no sender, a sender without
    // "@", subscription answers and probes).
    static std::optional<InboundPresence> fromPresence(const sorvo::Presence &presence);

    // The archive result of the stanza when it is believed (see above); none otherwise, and none
    // when the library would not read it. It points into the stanza.
    static std::optional<ArchiveResult> trustedArchiveResult(const sorvo::XmlElement &stanza,
                                                             const InboundContext &context);
    // The query id of the archive result the stanza carries when it is believed, read without
    // the forwarded message (whose reading is left to the one who needs it); none otherwise.
    static std::optional<QString> trustedArchiveQueryId(const sorvo::XmlElement &stanza, const InboundContext &context);
    // The believed carbon wrapper (`received` wins over `sent`), else null.
    static const sorvo::XmlElement *trustedCarbon(const sorvo::XmlElement &stanza, const InboundContext &context);

    // Small readers, shared with the presence, key-directory and call code.
    //
    // The first direct child with that local name and, when given, that namespace. An element's
    // namespace is its own "xmlns" attribute when present, else the one its prefix (or, without
    // one, the default declaration in scope) binds.
    static const sorvo::XmlElement *findChild(const sorvo::XmlElement *element, QStringView localName,
                                              std::optional<QStringView> namespaceUri = std::nullopt);
    static const sorvo::XmlElement *findReceiptChild(const sorvo::XmlElement *element, QStringView localName);
    // What acknowledges delivery: a receipt, else the chat marker "received" (a catch-up's one
    // acknowledgement of a conversation's newest message).
    static const sorvo::XmlElement *findDeliveredChild(const sorvo::XmlElement *element);
    // The local name of the first chat-state child (either namespace generation).
    static std::optional<QString> findChatState(const sorvo::XmlElement &element);
    // Trimmed texts of the `reaction` children, empty ones skipped, duplicates kept.
    static QStringList reactionEmojis(const sorvo::XmlElement &reactions);
    // The time of the `delay` child as the library reads it (sorvo::DelayStanza::stampMs); none
    // when there is none or it does not read.
    static std::optional<qint64> serverStamp(const sorvo::XmlElement &element);
    // The message of the `forwarded` child (urn:xmpp:forward:0), in place: the last one, as the
    // library takes it; null when there is none or the library would not read the copy.
    static const sorvo::XmlElement *forwardedMessage(const sorvo::XmlElement &element);
    // The attachment of the first direct child in "varnel:media" (its own xmlns) named image or
    // file with a url.
    static std::optional<Attachment> findMedia(const sorvo::XmlElement &element);
    // All text of the first `body` child in any namespace.
    static std::optional<QString> body(const sorvo::XmlElement &element);
    // The trimmed text of the `status` child; none when missing or blank.
    static std::optional<QString> childText(const sorvo::XmlElement &element);
    // The `id` of the last `stanza-id` assigned by our own archive (by = the own bare JID).
    static std::optional<QString> serverStanzaId(const sorvo::XmlElement &element, const InboundContext &context);
    static QString namespaceOf(const sorvo::XmlElement &element);
};

} // namespace varnel
