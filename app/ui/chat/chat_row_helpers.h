#pragma once
// What the message list needs to know about messages and rows before it draws them: which
// messages form one row (image albums), which ones group together, where the unread divider
// goes, and the message tests the height estimate reads (voice, video, nudge, a lone smiley, a
// link). The full message row brings its own painting; these rules are shared with it.

#include "varnel/store/chat_message.h"
#include "varnel/ui/message/kav_message_helpers.h"
#include "varnel/ui/message/link_preview_utils.h"
#include "varnel/ui/smileys/inline_smileys.h"

#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace varnel::ui {

// One list row: a message, and for a message with pictures their URLs (oldest first), their
// key/nonce records, their file names, and whether each may be read as a local file (only a
// message written on this device may name one). A row of several pictures' messages keeps the
// older ones too (newest first), which go with it when it is deleted.
struct ChatRowItem {
    ChatMessage message;
    QStringList albumUrls;
    QStringList albumKeys;
    QStringList albumNames;
    QStringList albumNonces;
    QList<bool> albumLocal;
    QList<ChatMessage> albumOlder;
};

// Adjacent single images of one sender within this span collapse into one album row.
inline constexpr qint64 kAlbumRunMs = 60000;

// Rows in message order (newest first); a run of single pictures of one sender group, each
// within a minute of the next and every older one without text, becomes one row keyed by its
// newest message (whose text is the album's caption). A message with pictures carries them.
// Messages named in `keepApart` (rows on their way out) never join a run.
// A message that is the same as in a row of `previous` and stands alone (no pictures) takes that
// row over rather than being copied again: a page joins a window of a thousand rows.
QList<ChatRowItem> collapseImageAlbums(const QList<ChatMessage> &messages, const QSet<QString> &keepApart = {},
                                       QList<ChatRowItem> previous = {});
// The same into `rows`, whose storage is kept when it is large enough; the rows of `previous`
// that were taken over are left moved from.
void collapseImageAlbums(QList<ChatRowItem> &rows, const QList<ChatMessage> &messages, const QSet<QString> &keepApart,
                         QList<ChatRowItem> &previous);
// The fold's two tests: not retracted, no reply, exactly one picture; and two such messages that
// join (same group, the older without text, 0..60 000 ms apart).
bool isImageBurstPart(const ChatMessage &message);
bool imageBurstAdjacent(const ChatMessage &newer, const ChatMessage &older);

// The index of the n-th incoming row from index 0; -1 when n <= 0 or there are fewer.
int unreadDividerRowIndex(const QList<ChatRowItem> &rows, qint64 n);

// Whether the row draws a bubble: not for retracted, nudge and smiley-only messages.
bool messageHasBubble(bool isOutgoing, bool isNudge, const ChatMessage &message, bool isSmileyOnly);

// The frame height of a single image in a list of that width.
qreal singleAlbumHeightForExtent(std::optional<qint64> imageWidth, std::optional<qint64> imageHeight, qreal cap,
                                 qreal listWidth);

} // namespace varnel::ui
