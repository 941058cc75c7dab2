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
#include <QString>
#include <QStringList>

#include <optional>

namespace varnel::ui {

// One list row: a message, and for an album the image URLs (oldest first), their key/nonce
// records and their file names.
struct ChatRowItem {
    ChatMessage message;
    QStringList albumUrls;
    QStringList albumKeys;
    QStringList albumNames;
};

// Adjacent single images of one sender within this span collapse into one album row.
inline constexpr qint64 kAlbumRunMs = 60000;

// Rows in message order (newest first); a run of single images of one sender group becomes
// one row keyed by its newest message. Not used by the list yet: a row draws one file chip, so
// until rows draw albums every picture keeps its own row (messageRows).
QList<ChatRowItem> collapseImageAlbums(const QList<ChatMessage> &messages);
// One row per message, in message order.
QList<ChatRowItem> messageRows(const QList<ChatMessage> &messages);

// The index of the n-th incoming row from index 0; -1 when n <= 0 or there are fewer.
int unreadDividerRowIndex(const QList<ChatRowItem> &rows, qint64 n);

// Whether the row draws a bubble: not for retracted, nudge and smiley-only messages.
bool messageHasBubble(bool isOutgoing, bool isNudge, const ChatMessage &message, bool isSmileyOnly);

// The frame height of a single image in a list of that width.
qreal singleAlbumHeightForExtent(std::optional<qint64> imageWidth, std::optional<qint64> imageHeight, qreal cap,
                                 qreal listWidth);

} // namespace varnel::ui
