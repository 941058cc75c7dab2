#pragma once
// JID texts as the service compares them: the domain of a bare JID, the comparison of two, and a
// peer name completed with the account's domain. The bare forms themselves (bareOf, and the one
// lenient bareJid) are in varnel/store/jid_helpers.h with the rest of the family.

#include "varnel/store/jid_helpers.h"

#include <QString>

namespace varnel {

// The part of a bare JID after its last "@" (the whole text when it has none).
QString domainOf(const QString &bareJid);

// Two bare JIDs name the same account: the node is already case-folded by parsing, and a
// domain compares without regard to case. The empty text matches nothing.
bool sameBareJid(const QString &a, const QString &b);

// Trimmed and reduced to the bare form; a name without "@" gets "@" and the account's domain.
// An empty or blank text gives the empty text.
QString normalizeJid(const QString &text, const QString &ownBareJid);

} // namespace varnel
