/*
 * Folds messages into list rows and answers the small layout questions the list and the height
 * estimate share. The fold walks the messages once, newest first: it takes over an unchanged row
 * without pictures where it can, and otherwise makes a new row and extends it over the older
 * pictures that belong to the same run.
 */
#include "varnel/ui/chat/chat_row_helpers.h"

#include "varnel/core/media/attachment_opener.h"

#include <QHash>

namespace varnel::ui {

namespace {

constexpr qreal kWideList = 600;
constexpr qreal kWideSingleImage = 240;

// Each picture of the message with the message's key record, name and origin.
void appendPictures(ChatRowItem &row, const ChatMessage &m, const QStringList &urls)
{
    // The five lists stay parallel, one entry per picture in each. A missing key, nonce or name is
    // stored as an empty string to hold its place.
    const bool createdHere = ChatAttachment::fromMessage(m).createdHere;
    for (const QString &url : urls) {
        row.albumUrls << url;
        row.albumKeys << m.attachment.key.value_or(QString());
        row.albumNonces << m.attachment.nonce.value_or(QString());
        row.albumNames << m.attachment.name.value_or(QString());
        row.albumLocal << createdHere;
    }
}

} // namespace

bool isImageBurstPart(const ChatMessage &message)
{
    return !message.isRetracted && message.replyToLocalId.value_or(QString()).isEmpty() &&
           imageUrlsFromMessage(message).size() == 1;
}

// Only the older message must be without text, so a caption can sit on the newest picture but ends
// the run when it appears further back. A negative gap, from messages out of time order, also
// keeps the two apart.
bool imageBurstAdjacent(const ChatMessage &newer, const ChatMessage &older)
{
    const qint64 gap = newer.timestamp - older.timestamp;
    return messageSameGroup(older, newer) && isImageBurstPart(newer) && isImageBurstPart(older) &&
           older.body.trimmed().isEmpty() && gap >= 0 && gap <= kAlbumRunMs;
}

QList<ChatRowItem> collapseImageAlbums(const QList<ChatMessage> &messages, const QSet<QString> &keepApart,
                                       QList<ChatRowItem> previous)
{
    QList<ChatRowItem> rows;
    // previous is this function's own copy, so moving rows out of it leaves the caller's list
    // intact.
    collapseImageAlbums(rows, messages, keepApart, previous);
    return rows;
}

void collapseImageAlbums(QList<ChatRowItem> &rows, const QList<ChatMessage> &messages, const QSet<QString> &keepApart,
                         QList<ChatRowItem> &previous)
{
    QHash<QString, qsizetype> before;
    before.reserve(previous.size());
    for (qsizetype k = 0; k < previous.size(); ++k) {
        if (previous.at(k).albumUrls.isEmpty())
            before.insert(previous.at(k).message.localId, k);
    }
    // rows and previous must be different lists: clearing a shared one would destroy the rows
    // about to be taken over.
    rows.clear();
    rows.reserve(messages.size());
    qsizetype i = 0;
    while (i < messages.size()) {
        const ChatMessage &m = messages.at(i);
        if (const auto at = before.constFind(m.localId); at != before.cend()) {
            ChatRowItem &kept = previous[*at];
            if (kept.message == m && imageUrlsFromMessage(m).isEmpty()) {
                rows.append(std::move(kept));
                // The row is now moved from, so a second message with the same localId must not
                // find it.
                before.erase(at);
                ++i;
                continue;
            }
        }
        // Made in place: a message is copied once, not copied and then moved.
        ChatRowItem &row =
            rows.emplaceBack(m, QStringList(), QStringList(), QStringList(), QStringList(), QList<bool>());
        // Each gap is measured between neighbours, not across the run: pictures at 100000, 70000
        // and 20000 ms have gaps of 30000 and 50000 and form one row, though they span 80000.
        qsizetype j = i;
        if (isImageBurstPart(m) && !keepApart.contains(m.localId)) {
            while (j + 1 < messages.size() && !keepApart.contains(messages.at(j + 1).localId) &&
                   imageBurstAdjacent(messages.at(j), messages.at(j + 1)))
                ++j;
        }
        // Oldest first: j down to i.
        for (qsizetype k = j; k >= i; --k)
            appendPictures(row, messages.at(k), imageUrlsFromMessage(messages.at(k)));
        for (qsizetype k = i + 1; k <= j; ++k)
            row.albumOlder.append(messages.at(k));
        i = j + 1;
    }
}

int unreadDividerRowIndex(const QList<ChatRowItem> &rows, qint64 n)
{
    if (n <= 0)
        return -1;
    qint64 seen = 0;
    for (int i = 0; i < rows.size(); ++i) {
        // Outgoing rows stop the test before the increment. With incoming, outgoing, incoming and
        // n = 2, the result is index 2.
        if (!rows.at(i).message.isOutgoing && ++seen == n)
            return i;
    }
    return -1;
}

bool messageHasBubble(bool, bool isNudge, const ChatMessage &message, bool isSmileyOnly)
{
    return !message.isRetracted && !isNudge && !isSmileyOnly;
}

qreal singleAlbumHeightForExtent(std::optional<qint64> imageWidth, std::optional<qint64> imageHeight, qreal cap,
                                 qreal listWidth)
{
    if (listWidth >= kWideList)
        return kWideSingleImage;
    // Narrow: the image's own proportions at the capped width, never taller than the cap.
    const qreal w = qreal(imageWidth.value_or(0));
    const qreal h = qreal(imageHeight.value_or(0));
    // Without a usable size there are no proportions to follow, and a zero width would divide by
    // zero.
    if (w <= 0 || h <= 0)
        return qMin(cap, kWideSingleImage);
    // With a cap of 320, a 1600 x 900 image gives 180, while a 900 x 1600 one would give about 569
    // and is held at 320.
    return qMin(cap, cap * h / w);
}

} // namespace varnel::ui
