/*
 * Guesses a row's height by adding fixed parts and measured text instead of building the row. The
 * estimate first settles what the message is (retracted, nudge, smiley, album, voice, video or
 * file), because those flags decide both the bubble and which parts count. It then stacks the top
 * gap, the body and the bottom gap. The constants mirror the full row's layout, so a change there
 * has to be repeated here.
 */
#include "varnel/ui/chat/chat_row_extent.h"

#include "varnel/ui/chat/chat_row_helpers.h"
#include "varnel/ui/chat/chat_text_measurer.h"

#include <cmath>

namespace varnel::ui {

namespace {

// The row's fixed parts, as the full row lays itself out.
struct Extent {
    static constexpr qreal kDayDivider = 40, kGroupStart = 18, kGrouped = 3, kLoose = 4, kBubbleTop = 2;
    static constexpr qreal kSideReserve = 96, kMinWide = 80, kMaxWide = 4000, kMaxBubble = 520;
    static constexpr qreal kMeta = 18, kMetaGapBubble = 4, kMetaGapBare = 2, kBodyGap = 2;
    static constexpr qreal kNudgeOut = 28, kNudgeIn = 40, kReply = 38, kForward = 24;
    static constexpr qreal kAlbumGap = 2, kAlbumBareGap = 4, kCaptionMin = 40, kCaptionMax = 300, kCaptionGap = 14;
    static constexpr qreal kVoice = 50, kVideoWide = 240, kVideoNarrow = 180, kVideoGap = 4, kVideoCaptionGap = 8;
    static constexpr qreal kFile = 48, kSmiley = 72, kTextInset = 12, kBubbleInset = 20, kBareInset = 20;
    static constexpr qreal kMinText = 40, kSmileyLine = 28, kLinkPreview = 280;
    static constexpr qreal kBubbleEndAlbum = 8, kBubbleEnd = 14, kMinBody = 38, kBottom = 12;
    static constexpr qreal kWideList = 600, kCapWide = 400, kCapNarrow = 320;
    static constexpr qreal kTwoWide = 200, kTwoNarrow = 160, kManyWide = 240, kManyNarrow = 200;
    static constexpr qreal kTextPx = 13, kLineHeight = 1.45;
};

qreal textHeight(const QString &text, qreal maxWidth)
{
    return ChatTextMeasurer::instance().textHeight(text, maxWidth, Extent::kTextPx, Extent::kLineHeight);
}

// Only a single picture uses the stored image size; larger albums have a fixed frame. On a 500 px
// list two pictures take 160 and three or more take 200; from 600 px these become 200 and 240.
qreal albumHeight(int count, std::optional<qint64> imageWidth, std::optional<qint64> imageHeight, qreal wide,
                  qreal width)
{
    const bool wideList = width >= Extent::kWideList;
    const qreal cap = qMin(wideList ? Extent::kCapWide : Extent::kCapNarrow, wide);
    if (count <= 1)
        return singleAlbumHeightForExtent(imageWidth, imageHeight, cap, width);
    if (count == 2)
        return wideList ? Extent::kTwoWide : Extent::kTwoNarrow;
    return wideList ? Extent::kManyWide : Extent::kManyNarrow;
}

} // namespace

qreal estimateChatRowExtent(bool groupStart, bool grouped, const QStringList &albumUrls, const ChatMessage &message,
                            bool showDayDivider, qreal width)
{
    // A group start wins over grouped, and the divider adds to either: a day's first row that
    // starts a group begins with 40 + 18 = 58.
    qreal top = (showDayDivider ? Extent::kDayDivider : 0) + (groupStart ? Extent::kGroupStart
                                                              : grouped  ? Extent::kGrouped
                                                                         : Extent::kLoose);
    // Pictures are limited by wide, text by bubble. A 400 px list gives 304 for both; at 700 px
    // wide is 604 while bubble stops at 520. The lower bound keeps a list narrower than the side
    // reserve from giving a negative width.
    const qreal wide = qBound(Extent::kMinWide, width - Extent::kSideReserve, Extent::kMaxWide);
    const qreal bubble = qMin(wide, Extent::kMaxBubble);
    const QStringList urls = albumUrls.isEmpty() ? imageUrlsFromMessage(message) : albumUrls;
    const bool isAlbum = !urls.isEmpty();
    const bool isVoice = isVoiceMessage(message);
    const bool isVideo = isVideoAttachment(message.attachment.url, message.attachment.mime);
    // Also true for voice and video attachments, which is why the chain below tests those before
    // the plain file.
    const bool hasFile = !message.attachment.url.value_or(QString()).isEmpty();
    const bool retracted = message.isRetracted;
    const bool isNudge = !retracted && isNudgeBody(message.body);
    const bool smileyOnly = !(hasFile || isNudge || retracted) && isSmileyOnlyBody(message.body);
    const bool hasBubble = messageHasBubble(message.isOutgoing, isNudge, message, smileyOnly);
    if (hasBubble && !grouped)
        top += Extent::kBubbleTop;

    // Nudges and retracted messages count no meta line, so their body starts at 0; a bubble starts
    // at 4 + 18 + 2 = 24.
    qreal body = (isNudge || retracted)
                     ? 0
                     : (hasBubble ? Extent::kMetaGapBubble : Extent::kMetaGapBare) + Extent::kMeta + Extent::kBodyGap;
    const QString trimmed = message.body.trimmed();
    if (isNudge) {
        body += message.isOutgoing ? Extent::kNudgeOut : Extent::kNudgeIn;
    } else if (retracted) {
        body += textHeight(QStringLiteral("Message deleted"), bubble);
    } else {
        if (message.replyToStanzaId || message.replyToLocalId)
            body += Extent::kReply;
        if (message.forwardFromName)
            body += Extent::kForward;
        if (isAlbum) {
            body += albumHeight(int(urls.size()), message.attachment.width, message.attachment.height, wide, width) +
                    Extent::kAlbumGap;
            if (!hasBubble)
                body += Extent::kAlbumBareGap;
            // A caption measuring 19 is raised to 40 and adds 54 with its gap; a very long one
            // stops at 300 and adds 314.
            if (!trimmed.isEmpty())
                body +=
                    qBound(Extent::kCaptionMin, textHeight(trimmed, bubble), Extent::kCaptionMax) + Extent::kCaptionGap;
        } else if (isVoice) {
            body += Extent::kVoice;
        } else if (isVideo) {
            body += (width >= Extent::kWideList ? Extent::kVideoWide : Extent::kVideoNarrow) + Extent::kVideoGap;
            if (!trimmed.isEmpty())
                body += textHeight(trimmed, bubble) + Extent::kVideoCaptionGap;
        } else if (hasFile) {
            body += Extent::kFile;
        }
        // Album and video captions are already counted above. A plain file's text is not, so it
        // shares this path with ordinary messages.
        if (!isAlbum && !isVoice && !isVideo) {
            if (smileyOnly) {
                body += Extent::kSmiley;
            } else {
                const std::optional<QString> url = firstUrlInText(message.body);
                const bool linkOnly = url && isLinkOnlyText(message.body, *url);
                qreal textWidth = bubble - Extent::kTextInset;
                if (hasBubble)
                    textWidth -= Extent::kBubbleInset;
                if (!message.isOutgoing && !hasBubble && !hasFile)
                    textWidth -= Extent::kBareInset;
                // On a 400 px list a bubble's text wraps at 304 - 12 - 20 = 272.
                textWidth = qBound(Extent::kMinText, textWidth, Extent::kMaxBubble);
                // A message that is nothing but a link counts the preview alone; a link within
                // other text counts both.
                if (!linkOnly && !trimmed.isEmpty()) {
                    body += textHeight(message.body, textWidth);
                    // Added once, however many smileys the text holds.
                    if (message.body.contains(smileyTokenRegex()))
                        body += Extent::kSmileyLine;
                }
                if (url)
                    body += Extent::kLinkPreview;
            }
        }
        if (hasBubble)
            body += isAlbum ? Extent::kBubbleEndAlbum : Extent::kBubbleEnd;
    }
    // An outgoing nudge of 28 is raised to 38, so with a loose gap of 4 and the bottom 12 its row
    // comes to 54.
    body = qMax(body, Extent::kMinBody);
    // For a grouped bubble whose text measures 19, the body is 24 + 19 + 14 = 57 and the row 3 + 2
    // + 57 + 12 = 74.
    return std::ceil(top + (hasBubble ? Extent::kBubbleTop : 0) + body + Extent::kBottom);
}

} // namespace varnel::ui
