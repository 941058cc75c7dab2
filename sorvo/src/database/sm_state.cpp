/*
 * Turns the state into JSON and back; reading refuses the null that writing gives for an absent
 * id, so only a state with an id survives the round trip.
 */
#include "sorvo/database/sm_state.h"

#include <QJsonValue>

#include <cmath>

namespace sorvo {

namespace {

// JSON numbers are read as doubles, which hold every 32-bit integer exactly, so the tests lose
// nothing: 4294967295 passes, while 4294967296, -1 and 1.5 throw. They come before the cast, which
// is undefined for a double out of range.
quint32 counter(const QJsonObject &json, const QString &key)
{
    const QJsonValue value = json.value(key);
    const double number = value.toDouble(-1);
    if (!value.isDouble() || number < 0 || number > 4294967295.0 || std::floor(number) != number)
        throw std::invalid_argument(
            QStringLiteral("SMState: \"%1\" is missing or not an unsigned 32-bit integer").arg(key).toStdString());
    return static_cast<quint32>(number);
}

} // namespace

QJsonObject SMState::toJson() const
{
    return QJsonObject{
        {QStringLiteral("id"), id ? QJsonValue(*id) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("sequence"), static_cast<qint64>(sequence)},
        {QStringLiteral("handled"), static_cast<qint64>(handled)},
        {QStringLiteral("last_ack"), static_cast<qint64>(lastAck)},
    };
}

SMState SMState::fromJson(const QJsonObject &json)
{
    const QJsonValue id = json.value(QStringLiteral("id"));
    if (!id.isString())
        throw std::invalid_argument("SMState: \"id\" is missing or not a string");
    SMState state;
    state.id = id.toString();
    state.sequence = counter(json, QStringLiteral("sequence"));
    state.handled = counter(json, QStringLiteral("handled"));
    state.lastAck = counter(json, QStringLiteral("last_ack"));
    return state;
}

// An argument left out keeps the old value, while 0 is a value like any other and sets the
// counter; the id is carried over unchanged.
SMState SMState::copyWith(std::optional<quint32> newSequence, std::optional<quint32> newHandled,
                          std::optional<quint32> newLastAck) const
{
    SMState copy = *this;
    if (newSequence)
        copy.sequence = *newSequence;
    if (newHandled)
        copy.handled = *newHandled;
    if (newLastAck)
        copy.lastAck = *newLastAck;
    return copy;
}

} // namespace sorvo
