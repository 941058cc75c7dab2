#include "varnel/ui/chat/chat_row_helpers.h"

namespace varnel::ui {

namespace {

constexpr qreal kWideList = 600;
constexpr qreal kWideSingleImage = 240;

QString urlOf(const ChatMessage &m)
{
    return m.attachment.url.value_or(QString());
}

bool isSingleImage(const ChatMessage &m)
{
    return !m.isRetracted && !m.replyToLocalId && !m.replyToStanzaId &&
           m.attachment.mime.value_or(QString()).startsWith(QLatin1String("image/")) && !urlOf(m).isEmpty();
}

} // namespace

QList<ChatRowItem> collapseImageAlbums(const QList<ChatMessage> &messages)
{
    QList<ChatRowItem> rows;
    rows.reserve(messages.size());
    qsizetype i = 0;
    while (i < messages.size()) {
        const ChatMessage &head = messages.at(i);
        qsizetype end = i + 1;
        if (isSingleImage(head)) {
            while (end < messages.size()) {
                const ChatMessage &older = messages.at(end);
                const ChatMessage &newer = messages.at(end - 1);
                if (!isSingleImage(older) || messageBreaksGroup(older, newer) ||
                    newer.timestamp - older.timestamp > kAlbumRunMs)
                    break;
                ++end;
            }
        }
        ChatRowItem row{head, {}, {}, {}};
        if (end - i > 1) {
            for (qsizetype j = end - 1; j >= i; --j) {
                const ChatMessage &m = messages.at(j);
                row.albumUrls << urlOf(m);
                row.albumKeys << m.attachment.key.value_or(QString());
                row.albumNames << m.attachment.name.value_or(QString());
            }
        }
        rows << std::move(row);
        i = end;
    }
    return rows;
}

QList<ChatRowItem> messageRows(const QList<ChatMessage> &messages)
{
    QList<ChatRowItem> rows;
    rows.reserve(messages.size());
    for (const ChatMessage &m : messages)
        rows << ChatRowItem{m, {}, {}, {}};
    return rows;
}

int unreadDividerRowIndex(const QList<ChatRowItem> &rows, qint64 n)
{
    if (n <= 0)
        return -1;
    qint64 seen = 0;
    for (int i = 0; i < rows.size(); ++i) {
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
    if (w <= 0 || h <= 0)
        return qMin(cap, kWideSingleImage);
    return qMin(cap, cap * h / w);
}

} // namespace varnel::ui
