#pragma once
// What one conversation row shows, worked out from its ChatSession and the few values of
// ChatState the row selects (the open chat and the own JID): the kind of row, the title, the
// presence, the preview, the time label, the reaction chips, the avatar and the unread badge.
//
// RosterRowView is a plain value with equality, so the tree repaints a row only when its view
// changed. Colours are not part of it: the painter reads the palette at paint time, and a theme
// change repaints everything anyway.
//
// Peer texts (names, previews, status texts) are carried as they are and always drawn as plain
// text. Cuts go by code point, never through a surrogate pair.

#include "varnel/store/chat_session.h"
#include "varnel/ui/controls/ui_language.h"

#include <QList>
#include <QString>

#include <optional>

namespace varnel::ui {

enum class RosterRowKind { Person, Group, Self };

// The row kind: the own notes chat, a room, or a person.
RosterRowKind rosterRowKind(const ChatSession &session, const std::optional<QString> &ownJid);

// At most `maxCodePoints` code points of `text`; a surrogate pair is kept whole or left out whole.
QString cutAtCodePoints(const QString &text, int maxCodePoints);
// The first code point of the text, upper-cased, or "?" for the empty text. An emoji outside the
// Basic Multilingual Plane comes back whole (both halves of its pair).
QString rosterInitialOf(const QString &text);

// The preview of the newest message: empty without one, the nudge sentences, the forward mark
// and "You: " as the row's rules say.
QString rosterLastPreview(const ChatSession &session, bool isGroup, UiLanguage language);
// The last activity in local time as HH:mm; never a date.
QString kavRosterTime(qint64 msSinceEpoch);

struct RosterChip {
    QString emoji;
    int count = 0;
    bool operator==(const RosterChip &) const = default;
};
struct RosterChips {
    QList<RosterChip> shown; // at most three, in stored order
    int overflow = 0;        // entries beyond the third; the chip reads "+" and this number
    bool operator==(const RosterChips &) const = default;
};
// The readable entries of a reaction summary; unreadable ones are dropped before counting.
RosterChips rosterReactionChips(const QStringList &entries);
QString rosterOverflowLabel(int overflow);

// A person's presence as the row shows it.
struct RosterPresence {
    bool online = false;
    QString standardId;  // empty while offline
    QString label;       // the status label ("Online" without a status); "offline" while offline
    QString badgeIcon;   // asset path of the presence badge
    QString xstatusId;   // empty without an extended status
    QString xstatusIcon; // asset path, empty without one
    bool operator==(const RosterPresence &) const = default;
};
RosterPresence rosterPresence(const ChatSession &session, UiLanguage language);

struct RosterRowView {
    QString jid;
    RosterRowKind kind = RosterRowKind::Person;
    QString title;
    bool bold = false;
    QString initial;
    RosterPresence presence;
    bool birthday = false;
    QString xstatusTip; // the hover text of the inline x-status icons, empty without them
    QString time;       // empty without a last message
    QString preview;
    bool previewMedium = false;
    RosterChips chips;
    qint64 unread = 0;
    bool selected = false;
    bool operator==(const RosterRowView &) const = default;

    bool hasInlineStatus() const
    {
        return kind == RosterRowKind::Person && (!presence.xstatusIcon.isEmpty() || birthday);
    }
};

RosterRowView rosterRowView(const ChatSession &session, const std::optional<QString> &ownJid,
                            const std::optional<QString> &activeJid, UiLanguage language);

} // namespace varnel::ui
