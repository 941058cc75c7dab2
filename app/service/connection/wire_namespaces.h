#pragma once
// The XML namespaces of this application's own protocol, and the variants of standard ones that
// peers send. Standard protocol namespaces are the library's (sorvo::ns in
// "sorvo/stanza/sorvo_utils.h"); none of them is repeated here.

#include "sorvo/stanza/sorvo_utils.h"

#include <QString>

namespace varnel {

namespace wire {
inline const QString kMedia = QStringLiteral("varnel:media");
inline const QString kConversationDelete = QStringLiteral("urn:yourapp:conversation-delete:1");
inline const QString kInviteRequest = QStringLiteral("urn:varnel:invite-request");
inline const QString kStandardStatus = QStringLiteral("varnel:standard");
inline const QString kExtendedStatus = QStringLiteral("varnel:xstatus");
inline const QString kPush = QStringLiteral("urn:varnel:push:0");
// Calls: the invitation steps (jingle message initiation), the negotiation and end of a call,
// the media description of an invitation, and the server's TURN credentials.
inline const QString kJingleMessage = QStringLiteral("urn:xmpp:jingle-message:0");
inline const QString kCall = QStringLiteral("urn:varnel:call:0");
inline const QString kJingleRtp = QStringLiteral("urn:xmpp:jingle:apps:rtp:1");
inline const QString kTurn = QStringLiteral("urn:varnel:turn:0");
// Read, never written: what some peers send for receipts and chat states.
inline const QString kReceiptsLegacy = QStringLiteral("urn:xmpp:receipts:0");
inline const QString kChatStatesShort = QStringLiteral("urn:xmpp:chatstates");
} // namespace wire

} // namespace varnel
