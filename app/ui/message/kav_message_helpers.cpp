/*
 * Decides from a message's data how its row is treated: what kind of body or attachment it has,
 * whether neighbours share a group, which colour a sender gets and what can be copied. The
 * functions keep no state beyond their compiled patterns, so a result depends on the arguments
 * alone. Several build on each other: grouping asks isVoiceMessage(), the picture list falls back
 * on isImageAttachment(), and the copied text leaves out what isNudgeBody() accepts.
 */
#include "varnel/ui/message/kav_message_helpers.h"

#include "varnel/service/media/picture_decode.h"
#include "varnel/store/jid_helpers.h"
#include "varnel/ui/message/message_texts.h"
#include "varnel/ui/smileys/dax_smileys.h"
#include "varnel/ui/smileys/inline_smileys.h"
#include "varnel/ui/smileys/smiley_manifest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace varnel::ui {

namespace {

bool matchesExtension(const QString &url, const QRegularExpression &pattern)
{
    return pattern.match(url).hasMatch();
}

// Text compared with the result must itself be lower case; " Nudge " becomes "nudge".
QString folded(const QString &text)
{
    return text.trimmed().toLower();
}

} // namespace

const MessageRowChrome MessageRowChrome::kNone{};

MessageRowChrome MessageRowChrome::forMessage(bool isOut, bool isNudge, const ChatMessage &message, bool isSmileyOnly)
{
    if (message.isRetracted || isNudge || isSmileyOnly)
        return kNone;
    // The first two flags are opposites, so a plain message has exactly one of them set, by its
    // direction.
    return {isOut, !isOut, true};
}

bool isNudgeBody(const QString &text)
{
    return folded(text) == u"*nudge*";
}

// Wider than isNudgeBody(): the bare word counts here too, while as a message body it stays
// ordinary text.
bool isNudgePreview(const QString &text)
{
    return !text.isEmpty() && (isNudgeBody(text) || folded(text) == u"nudge");
}

bool isVoiceMessage(const ChatMessage &message)
{
    return message.attachment.mime && message.attachment.mime->startsWith(u"audio/");
}

bool isVideoAttachment(const std::optional<QString> &url, const std::optional<QString> &mime)
{
    // Anchored at the end, so an address with a query after the extension, such as clip.mp4?x=1,
    // is recognised by its MIME type only.
    static const QRegularExpression kVideo(QStringLiteral(R"(\.(mp4|mov|mkv|webm|m4v)$)"),
                                           QRegularExpression::CaseInsensitiveOption);
    if (!url || url->isEmpty())
        return false;
    // A video type settles it, but another type does not rule the ending out: clip.mp4 sent as
    // application/octet-stream is still a video.
    if (mime && mime->startsWith(u"video/"))
        return true;
    return matchesExtension(*url, kVideo);
}

bool isImageAttachment(const std::optional<QString> &url, const std::optional<QString> &mime)
{
    static const QRegularExpression kImage(QStringLiteral(R"(\.(png|jpe?g|gif|webp)$)"),
                                           QRegularExpression::CaseInsensitiveOption);
    if (!url || url->isEmpty())
        return false;
    // Only the formats a picture is decoded in; any other image type is shown as a file.
    if (mime && isPictureMime(*mime))
        return true;
    return matchesExtension(*url, kImage);
}

QStringList imageUrlsFromMessage(const ChatMessage &message)
{
    const QString url = message.attachment.url.value_or(QString());
    const QString mime = message.attachment.mime.value_or(QString());
    const QString trimmed = url.trimmed();
    if (url.isEmpty())
        return {};
    // Either sign is enough to try the text as JSON: the album type, or brackets around the
    // trimmed text.
    if (mime == kAlbumMime || (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']')))) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(trimmed.toUtf8(), &error);
        // Only a list is an album; anything else is read as one address below.
        if (error.error == QJsonParseError::NoError && document.isArray()) {
            // The list ["a.png", {"url": "b.png"}] gives a.png and b.png. Entries that yield no
            // text, such as numbers or objects without a url, are skipped; the rest are not
            // checked for being pictures. An empty list returns here and is not read as an
            // address.
            QStringList out;
            for (const QJsonValue &v : document.array()) {
                const QString item = v.isObject() ? v.toObject().value(QStringLiteral("url")).toString() : v.toString();
                if (!item.isEmpty())
                    out << item;
            }
            return out;
        }
    }
    // A picture sent without a MIME type is known by its address's ending.
    if (isImageAttachment(url, message.attachment.mime))
        return {url};
    return {};
}

// Judged by prefix alone: any other non-empty text counts as local, file: addresses included.
bool isLocalMediaPath(const QString &path)
{
    return !path.isEmpty() && !path.startsWith(u"http://") && !path.startsWith(u"https://");
}

bool isSmileyOnlyBody(const QString &text)
{
    static const QRegularExpression kDigits(QStringLiteral(R"(^\d+$)"));
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    const QRegularExpressionMatch match = smileyTokenRegex().match(trimmed);
    // The token must span the whole trimmed text, so a word before or after it makes the body
    // ordinary text.
    if (!match.hasMatch() || match.capturedStart() != 0 || match.capturedEnd() != trimmed.size())
        return false;
    const QString name = match.captured(1);
    // An all-digit name is judged as a sheet index and is not looked up by name afterwards.
    if (kDigits.match(name).hasMatch()) {
        // Only the sheet's indexes count; a number too long for an int is none of them.
        bool ok = false;
        const int index = name.toInt(&ok);
        return ok && index >= 0 && index < kSheetSmileyCount;
    }
    return smileyByName(name).has_value() || isDaxSmiley(name);
}

// Gives the same answer with a and b swapped. A retracted message, a reply or a voice message on
// either side breaks the group, whoever sent it.
bool messageBreaksGroup(const ChatMessage &a, const ChatMessage &b)
{
    if (a.isRetracted || b.isRetracted)
        return true;
    if (a.replyToStanzaId || a.replyToLocalId || b.replyToStanzaId || b.replyToLocalId)
        return true;
    if (isVoiceMessage(a) || isVoiceMessage(b))
        return true;
    if (a.isOutgoing != b.isOutgoing)
        return true;
    // Both are outgoing at this point, so the user's own messages group without comparing fromJid.
    if (a.isOutgoing)
        return false;
    return a.fromJid != b.fromJid;
}

bool messageSameGroup(const ChatMessage &a, const ChatMessage &b)
{
    return !messageBreaksGroup(a, b);
}

QColor incomingSenderNameColor(bool isGroupChat, const ChatMessage &message, const KavColors &colors)
{
    if (message.isOutgoing)
        return colors.senderName;
    if (isGroupChat)
        return memberColorForSender(message.fromJid, colors);
    return colors.heading;
}

int memberColorSlot(const QString &jid)
{
    const QString key = localpart(jid).toLower();
    quint32 h = 0;
    // Unsigned arithmetic wraps without harm, and the mask keeps h below 2^31. For the key "ab",
    // 97 * 31 + 98 = 3105, and 3105 % 3 gives slot 0. Changing this formula would recolour
    // existing members.
    for (const QChar c : key)
        h = (h * 31u + c.unicode()) & 0x7fffffffu;
    return int(h % 3u);
}

QColor memberColorForSender(const QString &jid, const KavColors &colors)
{
    // The demo server's accounts keep fixed colours, so they stay apart in a demo room.
    const QString key = localpart(jid).toLower();
    if (key == u"admin")
        return colors.member1;
    if (key == u"alice")
        return colors.member2;
    if (key == u"bob")
        return colors.member3;
    // memberColorSlot() returns 0, 1 or 2, so the default case is slot 2.
    switch (memberColorSlot(jid)) {
    case 0:
        return colors.member1;
    case 1:
        return colors.member2;
    default:
        return colors.member3;
    }
}

bool shouldShowForwardFromChat(const std::optional<QString> &forwardFromChat,
                               const std::optional<QString> &forwardFromName, bool isGroupChat)
{
    if (!isGroupChat || !forwardFromChat)
        return false;
    const QString chat = forwardFromChat->trimmed();
    if (chat.isEmpty())
        return false;
    // Hides a source that would only repeat the name: chat "Team" with name " team " gives false.
    // A missing name counts as empty, which the chat is not here, so the chat is shown.
    return chat.toLower() != folded(forwardFromName.value_or(QString()));
}

std::optional<QString> copyableMessageText(const ChatMessage &message)
{
    if (message.isRetracted || isNudgeBody(message.body))
        return std::nullopt;
    QStringList parts;
    const QString body = message.body.trimmed();
    if (!body.isEmpty())
        parts << body;
    if (message.forwardBody) {
        const QString forwarded = message.forwardBody->trimmed();
        // A forwarded text equal to the body is taken once. Body "hi" with forward "hello" gives
        // both, with a blank line between them.
        if (!forwarded.isEmpty() && forwarded != body)
            parts << forwarded;
    }
    // Returns nullopt instead of an empty string, so a caller can tell that there is nothing to
    // copy.
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QStringLiteral("\n\n"));
}

// States are matched exactly, case included; any other state gives nullopt, meaning no placeholder
// text.
std::optional<QString> decryptPlaceholderText(UiLanguage language, const QString &decryptState)
{
    using namespace message_text;
    if (decryptState == u"notForThisDevice")
        return kNotForThisDevice.in(language);
    if (decryptState == u"failed")
        return kDecryptFailed.in(language);
    if (decryptState == u"pending")
        return kDecrypting.in(language);
    return std::nullopt;
}

} // namespace varnel::ui
