#include "varnel/ui/chat/chat_row_helpers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace varnel::ui {

namespace {

constexpr qreal kWideList = 600;
constexpr qreal kWideSingleImage = 240;

const QStringList &videoExtensions()
{
    static const QStringList list{QStringLiteral(".mp4"), QStringLiteral(".mov"), QStringLiteral(".webm"),
                                  QStringLiteral(".mkv"), QStringLiteral(".m4v"), QStringLiteral(".avi")};
    return list;
}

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

const QRegularExpression &smileyTokenRegex()
{
    static const QRegularExpression re(QStringLiteral(":(?:[a-z][a-z0-9-]*|\\d{1,3}):"));
    return re;
}

bool isVoiceMessage(const ChatMessage &message)
{
    return message.attachment.mime.value_or(QString()).startsWith(QLatin1String("audio/"));
}

bool isVideoAttachment(const std::optional<QString> &url, const std::optional<QString> &mime)
{
    if (!url || url->isEmpty())
        return false;
    if (mime && mime->startsWith(QLatin1String("video/")))
        return true;
    const QString path = url->section(QLatin1Char('?'), 0, 0).toLower();
    for (const QString &ext : videoExtensions()) {
        if (path.endsWith(ext))
            return true;
    }
    return false;
}

bool isNudgeBody(const QString &body)
{
    return body.trimmed().toLower() == QLatin1String("*nudge*");
}

bool isSmileyOnlyBody(const QString &body)
{
    const QString t = body.trimmed();
    if (t.isEmpty())
        return false;
    const QRegularExpressionMatch m = smileyTokenRegex().match(t);
    return m.hasMatch() && m.capturedStart() == 0 && m.capturedLength() == t.size();
}

std::optional<QString> firstUrlInText(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("https?://[^\\s<>\"]+"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(0);
}

bool isLinkOnlyText(const QString &text, const QString &url)
{
    return text.trimmed() == url;
}

QStringList imageUrlsFromMessage(const ChatMessage &message)
{
    const QString url = urlOf(message);
    const QString mime = message.attachment.mime.value_or(QString());
    const QString trimmed = url.trimmed();
    if (mime == kAlbumMime || (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']')))) {
        QStringList out;
        for (const QJsonValue &v : QJsonDocument::fromJson(trimmed.toUtf8()).array()) {
            const QString item = v.isObject() ? v.toObject().value(QStringLiteral("url")).toString() : v.toString();
            if (!item.isEmpty())
                out << item;
        }
        return out;
    }
    if (mime.startsWith(QLatin1String("image/")) && !url.isEmpty())
        return {url};
    return {};
}

bool messageBreaksGroup(const ChatMessage &older, const ChatMessage &newer)
{
    auto isReply = [](const ChatMessage &m) { return m.replyToLocalId.has_value() || m.replyToStanzaId.has_value(); };
    if (older.isRetracted || newer.isRetracted || isReply(older) || isReply(newer) || isVoiceMessage(older) ||
        isVoiceMessage(newer))
        return true;
    if (older.isOutgoing != newer.isOutgoing)
        return true;
    return !older.isOutgoing && older.fromJid != newer.fromJid;
}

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

std::optional<QString> copyableMessageText(const ChatMessage &message)
{
    if (message.isRetracted || isNudgeBody(message.body))
        return std::nullopt;
    const QString body = message.body.trimmed();
    const QString forward = message.forwardBody.value_or(QString()).trimmed();
    QStringList parts;
    if (!body.isEmpty())
        parts << body;
    if (!forward.isEmpty() && forward != body)
        parts << forward;
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QStringLiteral("\n\n"));
}

} // namespace varnel::ui
