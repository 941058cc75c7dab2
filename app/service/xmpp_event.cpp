#include "varnel/service/xmpp_event.h"

#include <array>
#include <utility>

namespace varnel {

namespace {

constexpr std::array<std::pair<XmppEventType, const char *>, 19> kNames{{
    {XmppEventType::connected, "connected"},
    {XmppEventType::disconnected, "disconnected"},
    {XmppEventType::reconnecting, "reconnecting"},
    {XmppEventType::authFailed, "authFailed"},
    {XmppEventType::message, "message"},
    {XmppEventType::edited, "edited"},
    {XmppEventType::retracted, "retracted"},
    {XmppEventType::reactions, "reactions"},
    {XmppEventType::presence, "presence"},
    {XmppEventType::chatState, "chatState"},
    {XmppEventType::delivered, "delivered"},
    {XmppEventType::displayed, "displayed"},
    {XmppEventType::subscriptionGranted, "subscriptionGranted"},
    {XmppEventType::conversationDeleted, "conversationDeleted"},
    {XmppEventType::keyBackupRequired, "keyBackupRequired"},
    {XmppEventType::inviteRequest, "inviteRequest"},
    {XmppEventType::e2eNeedsLink, "e2eNeedsLink"},
    {XmppEventType::e2eLinked, "e2eLinked"},
    {XmppEventType::peerDevices, "peerDevices"},
}};

const QString kPrefix = QStringLiteral("XmppEventType.");

} // namespace

QString xmppEventTypeName(XmppEventType type)
{
    for (const auto &[kind, name] : kNames) {
        if (kind == type)
            return QString::fromLatin1(name);
    }
    return QString::number(static_cast<int>(type));
}

QString toString(XmppEventType type)
{
    return kPrefix + xmppEventTypeName(type);
}

std::optional<XmppEventType> xmppEventTypeFromString(const QString &text)
{
    const QStringView name = text.startsWith(kPrefix) ? QStringView(text).mid(kPrefix.size()) : QStringView(text);
    for (const auto &[kind, known] : kNames) {
        if (name == QLatin1String(known))
            return kind;
    }
    return std::nullopt;
}

bool isStateEvent(XmppEventType type)
{
    switch (type) {
    case XmppEventType::connected:
    case XmppEventType::disconnected:
    case XmppEventType::reconnecting:
    case XmppEventType::authFailed:
    case XmppEventType::keyBackupRequired:
    case XmppEventType::e2eNeedsLink:
    case XmppEventType::e2eLinked:
        return true;
    default:
        return false;
    }
}

} // namespace varnel
