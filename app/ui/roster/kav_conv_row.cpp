/*
 * Turns a chat session into the plain values a roster row draws: title, initial, time, preview,
 * presence and reaction chips. rosterRowView is where it comes together: it settles the row's kind
 * first, and the kind then decides the title, whether presence is worked out at all, and which
 * preview applies. The other functions are steps of that path and keep no state between calls,
 * apart from one cached icon path. Optional session fields that are absent are read as empty text.
 */
#include "varnel/ui/roster/kav_conv_row.h"

#include "varnel/store/jid_helpers.h"
#include "varnel/ui/controls/status_assets.h"
#include "varnel/ui/controls/status_l10n.h"
#include "varnel/ui/kit/kav_local_time.h"
#include "varnel/ui/roster/roster_metrics.h"
#include "varnel/ui/roster/roster_texts.h"

namespace varnel::ui {

namespace {

namespace T = roster_text;

// The nudge text as a preview: "*nudge*" or "nudge", any case, blanks around.
bool isNudgePreview(const QString &text)
{
    // Asked for every row on every roster rebuild: compared in place, without copies.
    const QStringView t = QStringView(text).trimmed();
    // The whole trimmed text has to match: " *Nudge* " counts, "nudge me" stays an ordinary
    // message.
    return t.compare(QLatin1String("*nudge*"), Qt::CaseInsensitive) == 0 ||
           t.compare(QLatin1String("nudge"), Qt::CaseInsensitive) == 0;
}

QString trimmedOr(const std::optional<QString> &text)
{
    return text ? text->trimmed() : QString();
}

} // namespace

// The own address is tested before the group test, so it wins. A missing or empty own address
// matches no session, and the comparison is exact.
RosterRowKind rosterRowKind(const ChatSession &session, const std::optional<QString> &ownJid)
{
    if (ownJid && !ownJid->isEmpty() && session.remoteJid == *ownJid)
        return RosterRowKind::Self;
    return isGroupChatJid(session.remoteJid) ? RosterRowKind::Group : RosterRowKind::Person;
}

// Cuts by code points while QString counts UTF-16 units, so a surrogate pair is never split. With
// "a😀b" (4 units) and a limit of 2, the first step moves the end to 1, the second takes the pair
// and moves it to 3, giving "a😀". A lone surrogate counts as one; a limit of zero or less gives
// empty text.
QString cutAtCodePoints(const QString &text, int maxCodePoints)
{
    if (maxCodePoints <= 0)
        return {};
    if (text.size() <= maxCodePoints)
        return text; // fewer code units than asked for: fewer code points too
    qsizetype end = 0;
    for (int taken = 0; taken < maxCodePoints && end < text.size(); ++taken) {
        const bool pair = text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate();
        end += pair ? 2 : 1;
    }
    return text.left(end);
}

// Cutting by code point keeps an emoji at the start of a name whole; an empty name gives "?".
QString rosterInitialOf(const QString &text)
{
    const QString first = cutAtCodePoints(text, 1);
    return first.isEmpty() ? QStringLiteral("?") : first.toUpper();
}

QString rosterLastPreview(const ChatSession &session, bool isGroup, UiLanguage language)
{
    const QString text = session.lastMessage.value_or(QString());
    if (text.isEmpty())
        return {};
    // Tested before the forwarded flag, so a forwarded nudge reads as a nudge.
    if (isNudgePreview(text)) {
        if (session.lastMessageFromMe)
            return T::kSentNudge.in(language);
        const QString who = displayLabel(session.displayName, session.remoteJid);
        return who + (isGroup ? T::kNudgedChat : T::kNudgedYou).in(language);
    }
    if (session.lastMessageForwarded) {
        const QString forwarded = T::kForwarded.in(language) + text;
        // The "you" prefix goes before the forwarded mark only outside groups; an own message that
        // is not forwarded gets it in groups too.
        return session.lastMessageFromMe && !isGroup ? T::kYou.in(language) + forwarded : forwarded;
    }
    return session.lastMessageFromMe ? T::kYou.in(language) + text : text;
}

QString kavRosterTime(qint64 msSinceEpoch)
{
    return kavLocalClockText(msSinceEpoch);
}

// Counting goes on after the visible chips are full, because the overflow needs the total of
// readable entries. If the limit were 3, five readable entries and one unreadable would give three
// chips and an overflow of 2.
RosterChips rosterReactionChips(const QStringList &entries)
{
    RosterChips chips;
    int readable = 0;
    for (const QString &entry : entries) {
        const std::optional<RosterReaction> reaction = parseRosterReaction(entry);
        if (!reaction)
            continue;
        if (++readable <= KavConvRowMetrics::kVisibleChips)
            chips.shown.append({reaction->emoji, reaction->count});
    }
    chips.overflow = qMax(0, readable - KavConvRowMetrics::kVisibleChips);
    return chips;
}

QString rosterOverflowLabel(int overflow)
{
    return QLatin1Char('+') + QString::number(overflow);
}

RosterPresence rosterPresence(const ChatSession &session, UiLanguage language)
{
    RosterPresence presence;
    presence.online = session.isOnline;
    if (session.isOnline) {
        // The explicit status id comes first; when it is absent or unknown, the status is worked
        // out from the show value and the status text.
        const StandardStatus *status = standardStatusById(session.standardId.value_or(QString()));
        if (!status)
            status = &resolveStandardStatus(session.show.value_or(QString()), session.statusText.value_or(QString()));
        presence.standardId = status->id;
        presence.label = stdStatusLabel(language, status->id);
        presence.badgeIcon = standardIconById(status->id);
    } else {
        presence.label = T::kOffline.in(language);
        // Looked up once, at the first offline session, then reused for later rows.
        static const QString offlineIcon = standardStatusIcon(QStringLiteral("offline"));
        presence.badgeIcon = offlineIcon;
    }
    // Outside the online branch, so an offline session can carry an extended status too.
    if (const XStatusAsset *x =
            resolveXStatusAsset(session.statusText.value_or(QString()), session.xstatusId.value_or(QString()))) {
        presence.xstatusId = x->id;
        presence.xstatusIcon = x->assetPath();
    }
    return presence;
}

RosterRowView rosterRowView(const ChatSession &session, const std::optional<QString> &ownJid,
                            const std::optional<QString> &activeJid, UiLanguage language)
{
    RosterRowView view;
    view.jid = session.remoteJid;
    view.kind = rosterRowKind(session, ownJid);
    view.unread = session.unreadCount;
    view.bold = session.unreadCount > 0;
    view.selected = activeJid && *activeJid == session.remoteJid;
    const QString label = displayLabel(session.displayName, session.remoteJid);
    view.initial = rosterInitialOf(label);
    switch (view.kind) {
    case RosterRowKind::Self:
        view.title = T::kSavedMessages.in(language);
        break;
    case RosterRowKind::Group:
        view.title = T::kGroupPrefix.in(language) + label;
        break;
    case RosterRowKind::Person:
        view.title = label;
        view.presence = rosterPresence(session, language);
        view.birthday = session.xstatusBirthday;
        // Asked only once presence and birthday are in the view, since the answer comes from the
        // view itself. The caption stays empty when no extended status was resolved.
        if (view.hasInlineStatus()) {
            const QString caption =
                view.presence.xstatusId.isEmpty() ? QString() : xStatusLabel(language, view.presence.xstatusId);
            view.xstatusTip = xStatusHoverText(caption, view.birthday, T::kBirthday.in(language),
                                               session.statusText.value_or(QString()),
                                               session.xstatusDesc.value_or(QString()), T::kXStatus.in(language));
        }
        break;
    }

    // Without message text the time keeps its default, even if the session has an activity stamp.
    const bool hasMessage = session.lastMessage && !session.lastMessage->isEmpty();
    if (hasMessage)
        view.time = kavRosterTime(session.lastActivityAt);
    const bool isGroup = view.kind == RosterRowKind::Group;
    // The first match wins: a Self row shows its message or the note prompt and never typing;
    // elsewhere typing hides the last message. Only a Person row reaches the last branch, so
    // reading presence there is sound: it is not filled for the other kinds.
    QString preview;
    if (view.kind == RosterRowKind::Self)
        preview = hasMessage ? rosterLastPreview(session, false, language) : T::kWriteNote.in(language);
    else if (session.chatState && *session.chatState == kComposing)
        preview = T::kTyping.in(language);
    else if (hasMessage)
        preview = rosterLastPreview(session, isGroup, language);
    else if (isGroup)
        preview = trimmedOr(session.groupSubject);
    else
        preview = view.presence.online ? view.presence.label : T::kOffline.in(language);
    // Only a line's worth is ever drawn; a long message is cut on a code point boundary first so
    // the painter never measures (or splits) more than it shows.
    view.preview = cutAtCodePoints(preview, KavConvRowMetrics::kPreviewCodePoints);
    // Unlike bold, which follows the unread count alone, this is also off while the row is
    // selected.
    view.previewMedium = session.unreadCount > 0 && !view.selected;
    view.chips = rosterReactionChips(session.lastMessageReactions);
    return view;
}

} // namespace varnel::ui
