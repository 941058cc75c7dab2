#pragma once
// The stream-management state of one account: the server's stream id and the three counters
// of XEP-0198, which are unsigned 32-bit and wrap.

#include <QJsonObject>
#include <QString>

#include <optional>
#include <stdexcept>

namespace sorvo {

struct SMState {
    std::optional<QString> id; // from <enabled/>; sent back as previd
    quint32 sequence = 0;      // outbound counter
    quint32 handled = 0;       // inbound counter (the h we report)
    quint32 lastAck = 0;       // last h the server reported

    // {"id", "sequence", "handled", "last_ack"}; an absent id is written as null.
    QJsonObject toJson() const;
    // Needs all four keys: "id" a string, the counters integers in 0..2^32-1. Throws
    // std::invalid_argument naming the first key that is missing or of the wrong type.
    static SMState fromJson(const QJsonObject &json);

    SMState copyWith(std::optional<quint32> sequence = std::nullopt, std::optional<quint32> handled = std::nullopt,
                     std::optional<quint32> lastAck = std::nullopt) const;

    bool operator==(const SMState &) const = default;
};

} // namespace sorvo
