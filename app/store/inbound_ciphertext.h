#pragma once
// One encrypted incoming stanza waiting in the durable queue until the encryption worker has
// handled it.

#include <QString>
#include <optional>

namespace varnel {

struct InboundCiphertext {
    qint64 id = 0;
    QString dedupeKey{}; // unique: sender bare JID, "|", message id
    QString fromJid{};
    qint64 senderDeviceId = 0;
    QString toJid{};
    QString encryptedXml{};
    std::optional<QString> mamId{};
    qint64 serverOrder = 0;
    std::optional<QString> failedReason{};
    qint64 attempts = 0;
    bool isControl = false;
    bool processed = false;
    // The place its message takes among those of the same time (ChatMessage::arrivalSeq), taken
    // when the stanza arrived; 0: placed when the message is stored.
    qint64 arrivalSeq = 0;
    // That place came from an archive page (ChatMessage::placeSettled).
    bool placeSettled = false;

    bool operator==(const InboundCiphertext &) const = default;
};

} // namespace varnel
