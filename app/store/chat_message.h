#pragma once
// ChatMessage: the stored form of one message of one conversation, with the operations the record
// carries itself (delivery-status raise, order time, reactions, retraction, wire target id) and
// the canonical order every message query sorts by. Knows nothing of how it is stored.

#include "varnel/store/attachment.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace varnel {

// Delivery status values of outgoing messages.
namespace DeliveryStatus {
inline constexpr int kSending = 0;
inline constexpr int kSent = 1;
inline constexpr int kDisplayed = 2;
inline constexpr int kFailed = 3;
} // namespace DeliveryStatus

// Words of the wireFormat field: the default, end-to-end encrypted; and a person's message that
// came in the clear, which the rows mark as not encrypted.
inline const QString kE2eWireFormat = QStringLiteral("e2e");
inline const QString kPlainWireFormat = QStringLiteral("plain");

// Which messages of a conversation a lookup by id accepts: sent by this account (outgoing),
// received from the peer (incoming), or either.
enum class MessageDirection { Any, Incoming, Outgoing };

// Words stored in the text fields decryptState, callOutcome and callDirection. The fields stay
// texts, so a word written by a newer version survives a round trip; these give the known ones
// a type. fromString is exact (case-sensitive) and yields none for anything else.
enum class DecryptState { Ok, Pending, kFailed, NotForThisDevice };
enum class CallOutcome { Completed, Missed, Declined, Canceled, NoAnswer, Busy };
enum class CallDirection { Outgoing, Incoming };

QString toString(DecryptState state);
QString toString(CallOutcome outcome);
QString toString(CallDirection direction);
std::optional<DecryptState> decryptStateFromString(const QString &text);
std::optional<CallOutcome> callOutcomeFromString(const QString &text);
std::optional<CallDirection> callDirectionFromString(const QString &text);

// Reactions of one message decoded: emoji to reactor ids, in the order the emoji first got a
// reaction. A small ordered map; messages carry a handful of emoji at most.
class ReactionMap {
public:
    using Entry = std::pair<QString, QStringList>;

    bool contains(const QString &emoji) const { return indexOf(emoji) >= 0; }
    QStringList value(const QString &emoji) const;
    // Replaces the reactors of an emoji in place, or appends the emoji at the end.
    void insert(const QString &emoji, const QStringList &reactors);
    void remove(const QString &emoji);
    const QList<Entry> &entries() const & { return entries_; }
    QList<Entry> entries() && { return std::move(entries_); } // safe on a temporary map
    qsizetype size() const { return entries_.size(); }
    bool isEmpty() const { return entries_.isEmpty(); }
    bool operator==(const ReactionMap &) const = default;

private:
    qsizetype indexOf(const QString &emoji) const;
    QList<Entry> entries_;
};

// The reactor id of this account, whichever of its devices reacted.
inline const QString kMyReactor = QStringLiteral("me");

struct ChatMessage {
    qint64 id = 0; // 0 until the store assigns one
    QString chatJid{};
    QString localId{};
    std::optional<QString> stanzaId{};
    QString fromJid{};
    QString toJid{};
    QString body{};
    qint64 timestamp = 0;
    std::optional<qint64> serverTimestamp{};
    bool isRead = false;
    bool isOutgoing = false;
    bool pushPreview = false;
    int deliveryStatus = DeliveryStatus::kSending;
    Attachment attachment{};
    QString wireFormat = QStringLiteral("e2e");
    std::optional<qint64> senderDeviceId{};
    QString decryptState = QStringLiteral("ok");
    std::optional<QString> mamId{};
    std::optional<QString> replyToLocalId{};
    std::optional<QString> replyToStanzaId{};
    bool isEdited = false;
    bool isRetracted = false;
    std::optional<qint64> editedAt{};
    std::optional<QString> forwardFromName{};
    std::optional<QString> forwardFromChat{};
    std::optional<QString> forwardBody{};
    std::optional<QString> forwardPayloadXml{};
    std::optional<QString> callOutcome{};
    std::optional<QString> callDirection{};
    std::optional<qint64> callDurationSeconds{};
    // One entry per emoji: the emoji and its reactor ids joined by NUL (U+0000).
    QStringList reactionsRaw{};
    // One entry per reactor whose set came with a time: the reactor id and the time (ms since
    // the epoch, by the reactor's clock) joined by NUL. Kept after the reactor's set empties, so
    // that an older set arriving late (an archive copy, a re-sent update) cannot bring it back.
    QStringList reactionStamps{};
    // Where the message stands among those of the same time: the order the server gave them
    // (archive order, then arrival order). Stamps have whole seconds at best, and many messages
    // share one. Given when the row is first stored and kept from then on; 0 until then.
    qint64 arrivalSeq = 0;
    // The place (timestamp, arrivalSeq) came from an archive page: a later walk over the same
    // second numbers it again, and a walk that stops half-way would leave the rows it renumbered
    // after those it did not reach.
    bool placeSettled = false;

    bool operator==(const ChatMessage &) const = default;

    // Raises the status to `level` when that is above it and at most 2; failure (3) is final.
    bool raiseDeliveryStatus(int level);
    // A known server time becomes the order time.
    void normalizeOrderTime();
    // Another copy of this message came (a live repeat, a carbon, an archive result, a re-sent
    // copy, the server's echo of an own message) with the server's stamp `serverStamp` and, for
    // an archive result, the number its page gave it (`copySeq`, 0 for none). Applies the place
    // rule below; true when the row moved.
    bool settlePlace(std::optional<qint64> serverStamp, qint64 copySeq);
    // Deleted for everyone: the text goes, everything else stays.
    void retract();
    // The id by which other messages on the wire point at this one.
    QString wireTargetId() const;

    ReactionMap reactions() const;
    void setReactions(const ReactionMap &map);
    QStringList myReactions() const;
    bool hasReactions() const { return !reactionsRaw.isEmpty(); }
    // Makes `emojis` the complete set of reactions of `reactor`.
    void setReactorReactions(const QString &reactor, const QStringList &emojis);
    // When the reactor's current set was made; none when it came without a time.
    std::optional<qint64> reactionStamp(const QString &reactor) const;
    // The reactor's set made at `stamp`: taken unless a set made later is stored already (the
    // newest set of each reactor wins, in whatever order the sets arrive; of two made at the
    // same time the later to arrive). False when it was not taken.
    bool applyReactorReactions(const QString &reactor, const QStringList &emojis, qint64 stamp);
    // Adds or removes "me" under `emoji`; true when it was added.
    bool toggleMyReaction(const QString &emoji);
};

// One archived message of a batch and what it adds to its conversation's unread count.
struct ArchiveUpsert {
    ChatMessage message;
    qint64 unreadDelta = 0;
};

// Emoji with their reactor counts, largest count first: "emoji NUL count" per entry.
QStringList reactionSummaryForMessage(const ChatMessage &message);

// Canonical order: timestamp, then arrival sequence (then localId, for records not stored yet),
// all in the same direction. The store's queries sort by the same two keys.
//
// Where a row stands: its place (timestamp, arrivalSeq) is the earliest one the server gave the
// message, whichever way its copies arrive and in whatever order they are merged:
//  - first stored, a row stands where its copy put it: a live message or carbon where it came
//    (this machine's clock, and the order the stream delivered it), an archive result at the
//    archive's stamp and in its page's order, an own message where it was sent;
//  - a copy stamped earlier than the row's time moves the row to that stamp, with the copy's
//    archive number when it has one: the archive's copy of a message taken live (the archive
//    stamps the second the server took it), the first archiving of a message the server
//    archived twice (a re-sent copy met first). A row without a server time yet (an own
//    message before its echo) takes the first stamp that comes;
//  - an archive copy of the row's own second puts it in the archive's order among the messages
//    of that second when its number is higher (a page of a forward walk, numbered after all
//    stored) and the row's place did not come from an archive page yet: messages the server
//    delivered late, or out of turn, take their archive places;
//  - once an archive page gave the row its place (placeSettled), that place stays: a later walk
//    over the same second (the start's catch-up, then the chat's opening, a hole's page) moves
//    it only back to an earlier stamp, never to its own numbers. Each walk numbers its pages
//    oldest lowest, so the first walk's order holds, and a later walk that ends half-way
//    cannot put the rows it reached after the ones it did not. Every write keeps a settled
//    place, not only the copies offered here;
//  - every other copy moves nothing: a re-sent copy archived seconds later, a live repeat, a
//    walk back (numbered before all stored). A copy fills in only what the row lacks (stanza
//    id, archive id).
// Stamps thus only ever move a row back to when the server first took it, never forward to
// whichever copy was merged last.
bool canonicalLessAsc(const ChatMessage &a, const ChatMessage &b);
bool canonicalLessDesc(const ChatMessage &a, const ChatMessage &b);

// Copy of a record with some fields changed: copyWith(m, [](ChatMessage &c) { c.body = "x"; }).
template <typename Record, typename Change> Record copyWith(Record record, Change &&change)
{
    change(record);
    return record;
}

} // namespace varnel
