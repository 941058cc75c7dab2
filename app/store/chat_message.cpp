/*
 * Changes a message record in place, converts its enum words to and from text, and compares
 * messages for sorting. Reactions live in the record as flat strings: the methods decode them into
 * a ReactionMap, edit that and encode it back, so reactionsRaw stays the single source. The time
 * of each reactor's set is kept apart in reactionStamps and decides whether an incoming set is
 * taken. settlePlace guards timestamp and arrivalSeq, the two fields the comparison functions look
 * at first. Nothing here saves the record; callers do that after a change.
 */
#include "varnel/store/chat_message.h"

#include <algorithm>

namespace varnel {

namespace {

// Separates the parts of a reaction entry and of a stamp entry. An emoji or reactor id that
// contained it would be cut in two on decoding.
const QChar kNul(0);

} // namespace

// ---- stored words ---------------------------------------------------------------------------

namespace {

// The index of the matching word becomes the enum value: "failed" stands at index 2 of
// kDecryptStates and gives the third enumerator. The array length is deduced, so the loop follows
// the table.
template <typename Enum, size_t N> std::optional<Enum> fromWord(const QString &text, const char *const (&words)[N])
{
    for (size_t i = 0; i < N; ++i) {
        if (text == QLatin1String(words[i]))
            return Enum(i);
    }
    return std::nullopt;
}

// Each table lists its words in the order of the enumerators. Adding or moving an enumerator means
// doing the same here, while rewording an entry makes texts already stored unreadable to fromWord.
const char *const kDecryptStates[] = {"ok", "pending", "failed", "notForThisDevice"};
const char *const kCallOutcomes[] = {"completed", "missed", "declined", "canceled", "noAnswer", "busy"};
const char *const kCallDirections[] = {"outgoing", "incoming"};

} // namespace

// The value is used directly as an index, so it must be one of the declared enumerators.
QString toString(DecryptState state)
{
    return QLatin1String(kDecryptStates[int(state)]);
}

QString toString(CallOutcome outcome)
{
    return QLatin1String(kCallOutcomes[int(outcome)]);
}

QString toString(CallDirection direction)
{
    return QLatin1String(kCallDirections[int(direction)]);
}

std::optional<DecryptState> decryptStateFromString(const QString &text)
{
    return fromWord<DecryptState>(text, kDecryptStates);
}

std::optional<CallOutcome> callOutcomeFromString(const QString &text)
{
    return fromWord<CallOutcome>(text, kCallOutcomes);
}

std::optional<CallDirection> callDirectionFromString(const QString &text)
{
    return fromWord<CallDirection>(text, kCallDirections);
}

// ---- ReactionMap ------------------------------------------------------------------------------

qsizetype ReactionMap::indexOf(const QString &emoji) const
{
    for (qsizetype i = 0; i < entries_.size(); ++i) {
        if (entries_[i].first == emoji)
            return i;
    }
    return -1;
}

QStringList ReactionMap::value(const QString &emoji) const
{
    const qsizetype i = indexOf(emoji);
    return i < 0 ? QStringList() : entries_[i].second;
}

void ReactionMap::insert(const QString &emoji, const QStringList &reactors)
{
    const qsizetype i = indexOf(emoji);
    if (i < 0)
        entries_.append({emoji, reactors});
    else
        entries_[i].second = reactors;
}

// An unknown emoji is ignored. One that is removed and inserted again goes to the end, losing its
// earlier position.
void ReactionMap::remove(const QString &emoji)
{
    const qsizetype i = indexOf(emoji);
    if (i >= 0)
        entries_.removeAt(i);
}

// ---- ChatMessage ------------------------------------------------------------------------------

bool ChatMessage::raiseDeliveryStatus(int level)
{
    if (deliveryStatus == DeliveryStatus::kFailed)
        return false;
    if (level <= deliveryStatus)
        return false;
    // Failure has the highest number and would pass the test above, so it is refused here; this
    // method only reports progress. From 0 a level of 2 is taken at once, and a late 1 is then
    // ignored.
    if (level >= DeliveryStatus::kFailed)
        return false;
    deliveryStatus = level;
    return true;
}

void ChatMessage::normalizeOrderTime()
{
    if (serverTimestamp)
        timestamp = *serverTimestamp;
}

bool ChatMessage::settlePlace(std::optional<qint64> serverStamp, qint64 copySeq)
{
    if (!serverStamp)
        return false;
    // Stamped later than the row stands: a later archiving of it moves nothing.
    if (serverTimestamp && *serverStamp > timestamp)
        return false;
    // The same second: the archive's order among its messages wins over the order they came
    // in, and a later page's numbers are above an earlier one's; a place an archive page gave
    // stays.
    if (serverTimestamp && *serverStamp == timestamp) {
        // With the row at number 7, a copy numbered 9 is taken and settles the place; a further
        // copy numbered 12 is then refused. A copy without a number carries 0 and cannot win
        // against a positive one.
        if (placeSettled || copySeq <= arrivalSeq)
            return false;
        arrivalSeq = copySeq;
        placeSettled = true;
        return true;
    }
    // Worked out before the assignments, which would make the values equal. A first server stamp
    // counts as a move even when it equals the local time, because serverTimestamp changes.
    const bool moved =
        timestamp != *serverStamp || serverTimestamp != serverStamp || (copySeq != 0 && copySeq != arrivalSeq);
    timestamp = *serverStamp;
    serverTimestamp = serverStamp;
    // A copy without an archive number changes the time only; arrivalSeq and placeSettled stay as
    // they were.
    if (copySeq != 0) {
        arrivalSeq = copySeq;
        placeSettled = true;
    }
    return moved;
}

void ChatMessage::retract()
{
    isRetracted = true;
    body.clear();
}

QString ChatMessage::wireTargetId() const
{
    // End-to-end encrypted messages are always referred to by localId, and others fall back to it
    // while they have no stanzaId.
    if (wireFormat != QLatin1String("e2e") && stanzaId)
        return *stanzaId;
    return localId;
}

// Decodes each entry by splitting at NUL: heart, me, anna becomes heart with the reactors me and
// anna. Entries without an emoji or without any reactor are dropped.
ReactionMap ChatMessage::reactions() const
{
    ReactionMap map;
    for (const QString &entry : reactionsRaw) {
        const QStringList parts = entry.split(kNul);
        if (parts.isEmpty() || parts.first().isEmpty())
            continue;
        QStringList reactors;
        for (qsizetype i = 1; i < parts.size(); ++i) {
            if (!parts[i].isEmpty())
                reactors.append(parts[i]);
        }
        if (reactors.isEmpty())
            continue;
        map.insert(parts.first(), reactors);
    }
    return map;
}

// The reverse of reactions(). Emoji without reactors are left out, so hasReactions turns false
// once the last reactor is gone.
void ChatMessage::setReactions(const ReactionMap &map)
{
    QStringList raw;
    for (const auto &[emoji, reactors] : map.entries()) {
        if (reactors.isEmpty())
            continue;
        raw.append(emoji + kNul + reactors.join(kNul));
    }
    reactionsRaw = raw;
}

QStringList ChatMessage::myReactions() const
{
    QStringList mine;
    const ReactionMap map = reactions();
    for (const auto &[emoji, reactors] : map.entries()) {
        if (reactors.contains(kMyReactor))
            mine.append(emoji);
    }
    return mine;
}

// Builds a new map: first everyone else's reactions, then this reactor's. With heart from me and
// anna and fire from anna, setting anna to star leaves heart from me and star from anna. An empty
// list withdraws all of the reactor's reactions.
void ChatMessage::setReactorReactions(const QString &reactor, const QStringList &emojis)
{
    ReactionMap next;
    const ReactionMap current = reactions();
    for (const auto &[emoji, reactors] : current.entries()) {
        QStringList kept = reactors;
        kept.removeAll(reactor);
        if (!kept.isEmpty())
            next.insert(emoji, kept);
    }
    for (const QString &emoji : emojis) {
        if (emoji.isEmpty())
            continue;
        next.insert(emoji, next.value(emoji) << reactor);
    }
    setReactions(next);
}

std::optional<qint64> ChatMessage::reactionStamp(const QString &reactor) const
{
    for (const QString &entry : reactionStamps) {
        const qsizetype cut = entry.indexOf(kNul);
        if (cut < 0 || QStringView(entry).first(cut) != reactor)
            continue;
        bool ok = false;
        const qint64 stamp = QStringView(entry).sliced(cut + 1).toLongLong(&ok);
        // A time that cannot be read counts as none, so applyReactorReactions accepts the next
        // set.
        return ok ? std::optional<qint64>(stamp) : std::nullopt;
    }
    return std::nullopt;
}

bool ChatMessage::applyReactorReactions(const QString &reactor, const QStringList &emojis, qint64 stamp)
{
    if (const std::optional<qint64> stored = reactionStamp(reactor); stored && *stored > stamp)
        return false;
    setReactorReactions(reactor, emojis);
    // The old entry goes before the new one is added, because reactionStamp stops at the first
    // match and would keep finding the outdated time.
    reactionStamps.removeIf([&reactor](const QString &entry) { return entry.section(kNul, 0, 0) == reactor; });
    reactionStamps.append(reactor + kNul + QString::number(stamp));
    return true;
}

// Works on the "me" entry of one emoji and leaves other emoji and reactionStamps untouched.
bool ChatMessage::toggleMyReaction(const QString &emoji)
{
    ReactionMap map = reactions();
    QStringList reactors = map.value(emoji);
    if (reactors.contains(kMyReactor)) {
        reactors.removeOne(kMyReactor);
        if (reactors.isEmpty())
            map.remove(emoji);
        else
            map.insert(emoji, reactors);
        setReactions(map);
        return false;
    }
    reactors.append(kMyReactor);
    map.insert(emoji, reactors);
    setReactions(map);
    return true;
}

QStringList reactionSummaryForMessage(const ChatMessage &message)
{
    if (message.reactionsRaw.isEmpty())
        return {};
    QList<ReactionMap::Entry> entries = message.reactions().entries();
    // The stable sort keeps the order of first reaction among equal counts: heart 1, fire 3, star
    // 1 becomes fire, heart, star.
    std::stable_sort(entries.begin(), entries.end(), [](const ReactionMap::Entry &a, const ReactionMap::Entry &b) {
        return a.second.size() > b.second.size();
    });
    QStringList summary;
    for (const auto &[emoji, reactors] : entries)
        summary.append(emoji + kNul + QString::number(reactors.size()));
    return summary;
}

bool canonicalLessAsc(const ChatMessage &a, const ChatMessage &b)
{
    if (a.timestamp != b.timestamp)
        return a.timestamp < b.timestamp;
    if (a.arrivalSeq != b.arrivalSeq)
        return a.arrivalSeq < b.arrivalSeq;
    return a.localId < b.localId;
}

bool canonicalLessDesc(const ChatMessage &a, const ChatMessage &b)
{
    // Swapping the arguments keeps equal messages unordered. Negating the result would report each
    // of two equal messages as before the other, which breaks sorting.
    return canonicalLessAsc(b, a);
}

} // namespace varnel
