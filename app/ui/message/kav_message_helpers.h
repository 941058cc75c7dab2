#pragma once
// Pure functions over messages and texts that the message row, the message list, the media
// views and the roster preview share: type tests, the grouping of consecutive messages, the
// bubble chrome of a row, sender labels and colours, the copyable text and the decryption
// placeholders. No state; main thread or any other.

#include "varnel/core/chat/forward_labels.h"
#include "varnel/store/chat_message.h"
#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/kit/kav_colors.h"

#include <QColor>
#include <QString>
#include <QStringList>

#include <optional>

namespace varnel::ui {

inline const QString kAlbumMime = QStringLiteral("application/x-varnel-album+json");

// Which bubble a row draws. Retracted messages, nudges and smiley-only texts draw none.
struct MessageRowChrome {
    bool ownBubble = false;
    bool peerBubble = false;
    bool hasBubble = false;

    static const MessageRowChrome kNone;
    static MessageRowChrome forMessage(bool isOut, bool isNudge, const ChatMessage &message, bool isSmileyOnly);

    friend bool operator==(const MessageRowChrome &, const MessageRowChrome &) = default;
};

// Type tests.
bool isNudgeBody(const QString &text);
// The roster's last-message preview also counts the bare word.
bool isNudgePreview(const QString &text);
bool isVoiceMessage(const ChatMessage &message);
bool isVideoAttachment(const std::optional<QString> &url, const std::optional<QString> &mime);
bool isImageAttachment(const std::optional<QString> &url, const std::optional<QString> &mime);
// The image URLs of a message: an album's items, else an image attachment's URL, else none.
QStringList imageUrlsFromMessage(const ChatMessage &message);
// Anything that is not an http(s) URL: a path, a file URL.
bool isLocalMediaPath(const QString &path);
// The trimmed text is one smiley token that names a smiley of one of the sets.
bool isSmileyOnlyBody(const QString &text);

// Grouping; the message list passes the older message first.
bool messageBreaksGroup(const ChatMessage &a, const ChatMessage &b);
bool messageSameGroup(const ChatMessage &a, const ChatMessage &b);

// Labels and colours.
using varnel::incomingSenderLabel;
QColor incomingSenderNameColor(bool isGroupChat, const ChatMessage &message, const KavColors &colors);
QColor memberColorForSender(const QString &jid, const KavColors &colors);
// The member colour's slot (0..2) of a local part: the string hash of its lower-cased UTF-16
// units, mod 3.
int memberColorSlot(const QString &jid);
using varnel::forwardFromChatLabel;
bool shouldShowForwardFromChat(const std::optional<QString> &forwardFromChat,
                               const std::optional<QString> &forwardFromName, bool isGroupChat);

// Texts.
std::optional<QString> copyableMessageText(const ChatMessage &message);
std::optional<QString> decryptPlaceholderText(UiLanguage language, const QString &decryptState);

} // namespace varnel::ui
