#pragma once
// The XML namespaces of this application's own protocol, and the variants of standard ones that
// peers send. Standard protocol namespaces are the library's (sorvo::ns in
// "sorvo/stanza/sorvo_utils.h"); none of them is repeated here.

#include "sorvo/stanza/sorvo_utils.h"

#include <QString>

namespace varnel {

namespace wire {
inline const QString media = QStringLiteral("varnel:media");
inline const QString conversationDelete = QStringLiteral("urn:yourapp:conversation-delete:1");
inline const QString inviteRequest = QStringLiteral("urn:varnel:invite-request");
inline const QString standardStatus = QStringLiteral("varnel:standard");
inline const QString extendedStatus = QStringLiteral("varnel:xstatus");
inline const QString push = QStringLiteral("urn:varnel:push:0");
// Read, never written: what some peers send for receipts and chat states.
inline const QString receiptsLegacy = QStringLiteral("urn:xmpp:receipts:0");
inline const QString chatStatesShort = QStringLiteral("urn:xmpp:chatstates");
} // namespace wire

} // namespace varnel
