#pragma once
// The inner envelope that every message between people travels in, the check that binds a
// decrypted envelope to the stanza that carried it, the encrypted element and outer message
// stanza that carry the per-device ciphertexts, and the reader that finds an encrypted message
// in a received stanza (direct, carbon copy or archive result).

#include "varnel/e2e/e2e_key_directory.h"

#include "sorvo/xml/xml_element.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace varnel::e2e {

enum class E2eKind { msg, edit, receipt, displayed, session, reaction, call };

// The wire name ("msg", ...); parse gives msg for an absent or unknown name.
QString e2eKindName(E2eKind kind);
E2eKind e2eKindParse(const QString &name);
// "E2eKind.msg"
QString e2eKindToString(E2eKind kind);

struct E2eEnvelopeMeta {
    QString from;
    QString to;
    QString id;
    E2eKind kind = E2eKind::msg;
    bool operator==(const E2eEnvelopeMeta &) const = default;
};

struct E2eEnvelope {
    E2eEnvelopeMeta meta;
    QString content; // the inner XML of <content>
    // The <content> element as parseEnvelope read it (null otherwise): a reader of the content's
    // elements takes them from here instead of reading `content` again. Not part of equality.
    std::shared_ptr<const sorvo::XmlElement> contentElement;
    // The sender's stamp (meta/@ts, ms since the epoch), when it reads as one. Not part of
    // equality.
    std::optional<qint64> ts;
    bool operator==(const E2eEnvelope &other) const { return meta == other.meta && content == other.content; }
};

struct E2eEnvelopeCheck {
    bool ok = false;
    QString reason; // set only when not ok
};

struct E2eStanzaContext {
    QString from;
    QString to;
    QString originId;
    QString archiveId;
    qint64 senderDeviceId = 0;
    QString encryptedXml;
    std::optional<qint64> serverStampMs;
    // When this client took the stanza off the stream: the time of one without a server stamp,
    // taken before any wait, so that a message held up behind a device-list fetch keeps its place.
    std::optional<qint64> receivedMs;
    bool fromSelf = false;
    bool pushNone = false;
    qint64 arrivalSeq = 0;    // the place its message takes among those of the same time; 0: none yet
    bool fromArchive = false; // an archive result of ours: its stamp and place are the server's
    bool operator==(const E2eStanzaContext &) const = default;
};

struct E2eRecipientPayload {
    QString message; // the ciphertext from the worker
    qint64 rid = 0;
    int type = 0;
};

// `content` is the markup the envelope carries (elements and text, as the writer wrote them).
// Throws E2eFormatError "E2E: malformed envelope content: ..." when it does not read.
QString buildEnvelope(const QString &content, const QString &from, const QString &id, E2eKind kind, const QString &to,
                      qint64 ts);
// Throws E2eFormatError: "E2E: malformed envelope: ...", "E2E: not an envelope",
// "E2E: unsupported envelope version ...", "E2E: envelope has no <meta>".
E2eEnvelope parseEnvelope(const QString &text);
E2eEnvelopeCheck checkEnvelope(const E2eEnvelope &envelope, const QString &from, const QString &outerOriginId,
                               const QString &to, const E2eDeviceEntry &senderDevice, const QString &sessionKey);

sorvo::XmlElement buildEncryptedElement(const QList<E2eRecipientPayload> &payloads, qint64 sid);
QString buildE2eMessageStanza(const sorvo::XmlElement &encrypted, const QString &id, bool pushNone, const QString &to);

// None when the stanza carries no encrypted element of the encryption namespace where one may
// stand: directly in the message, or in the message forwarded by a carbon or an archive result.
// A carbon or archive result counts only when its outer `from` is absent or the account's own
// bare JID, and an archive result only when isOutstandingQuery takes its query id (without it,
// no archive result counts). The archive id is the result's id, else the last stanza id that
// the account's server (by = the own bare JID) put on the message.
std::optional<E2eStanzaContext>
extractE2eContext(const sorvo::XmlElement &stanza, const QString &ownBareJid,
                  const std::function<bool(const QString &queryId)> &isOutstandingQuery = {});

} // namespace varnel::e2e
