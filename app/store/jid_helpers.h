#pragma once
// Small pure helpers on JID texts that the store, the messaging service and the UI share:
// the bare forms, local part, display label, group-chat test, roster reaction entries and
// the feedback inbox.

#include <QString>
#include <optional>

namespace varnel {

// The service's default domain; a build setting (VARNEL_DEFAULT_DOMAIN).
QString defaultServiceDomain();

// The bare form of a JID text. The one strict form is the library's (sorvo::JabberID::bare: node
// case-folded, domain checked; a text that is no JID is refused). Two places cannot refuse: the
// store keys its rows by whatever peer text came in (a stanza's, a push preview's, a backup's; an
// encryption identity is found only under the letter case it was saved with), and the service
// must still name the conversation of an address that does not parse. For them there is this one
// lenient form: the text before its first "/", as it came in (for a JID, the library puts its
// resource boundary at the same place). A text without "/", and the empty text, stay unchanged.
QString bareJid(const QString &jid);
// The library's bare form where the text parses as a JID, else the lenient one (bareJid).
QString bareOf(const QString &text);
// The bare JID up to its first "@" (the whole bare JID when it has none); "" stays "".
QString localpart(const QString &jid);
// The trimmed name when it is not empty and holds no "@"; else the local part of the name when it
// holds "@", else the local part of the JID.
QString displayLabel(const std::optional<QString> &name, const QString &jid);
// True for room JIDs: "@conference." or "@muc." anywhere, or a leading "conference.", any case.
bool isGroupChatJid(const QString &jid);

struct RosterReaction {
    int count = 0;
    QString emoji;
    bool operator==(const RosterReaction &) const = default;
};
// One entry of a conversation's reaction summary: emoji, NUL, decimal count above 0.
std::optional<RosterReaction> parseRosterReaction(const QString &entry);

// "feedback" at the account's domain (or at the default domain when the account JID has none).
QString feedbackTargetJid(const QString &accountJid, const QString &defaultDomain = defaultServiceDomain());
// True only for the account's own feedback inbox: the bare form of the JID equals
// feedbackTargetJid(accountJid), ignoring letter case. "feedback" at any other domain is an
// ordinary peer and gets end-to-end encrypted messages like everybody else.
bool isFeedbackInboxJid(const QString &jid, const QString &accountJid,
                        const QString &defaultDomain = defaultServiceDomain());
QString feedbackDraft(const QString &archLabel, const QString &buildNumber, const QString &machineSpecs,
                      const QString &version);
// The build's platform and processor words for the feedback draft ("linux", "x64").
QString feedbackPlatformLabel();
QString feedbackArchLabel();

} // namespace varnel
