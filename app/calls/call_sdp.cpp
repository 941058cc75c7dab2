/*
 * Works on SDP as plain lines. The readers split at the line feed and trim, so both line endings
 * are read alike; the one writer, withLowDataBitrate(), splits and joins at CRLF so that lines it
 * does not touch come back as they were. The Opus functions first look up the payload type from
 * the rtpmap line and use it to find the matching fmtp line. Without Opus, the reader of the cap
 * returns none and the writer returns the text unchanged.
 */
#include "varnel/calls/call_sdp.h"

#include <QRegularExpression>

namespace varnel::calls {

namespace {

const QString kCrLf = QStringLiteral("\r\n");
const QString kFmtp = QStringLiteral("a=fmtp:");
const QString kMaxAverageBitrate = QStringLiteral("maxaveragebitrate");

// The fmtp line of one payload type: "a=fmtp:111 "; the blank keeps "11" from matching "111".
bool isFmtpOf(const QString &line, const QString &payloadType)
{
    return line.startsWith(kFmtp + payloadType + QLatin1Char(' '));
}

// Gives what follows the payload type: "a=fmtp:111 minptime=10;useinbandfec=1" yields
// "minptime=10;useinbandfec=1". Only the first matching line is read.
std::optional<QString> opusFmtpParameters(const QString &sdp)
{
    const std::optional<QString> payloadType = opusPayloadType(sdp);
    if (!payloadType)
        return std::nullopt;
    for (const QString &raw : sdp.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (isFmtpOf(line, *payloadType))
            return line.mid(kFmtp.size() + payloadType->size() + 1);
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> fingerprintFromSdp(const QString &sdp)
{
    static const QString prefix = QStringLiteral("a=fingerprint:");
    for (const QString &raw : sdp.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (!line.startsWith(prefix))
            continue;
        const QString value = line.mid(prefix.size()).trimmed();
        const qsizetype blank = value.indexOf(QLatin1Char(' '));
        // A line without a hash name before the value is skipped, and a later one may still serve.
        if (blank < 0)
            continue;
        // "sha-256 AB:CD" gives "abcd", the form in which both sides' fingerprints are compared.
        const QString hex = value.mid(blank + 1).remove(QLatin1Char(':')).trimmed();
        if (!hex.isEmpty())
            return hex.toLower();
    }
    return std::nullopt;
}

std::optional<QString> opusPayloadType(const QString &sdp)
{
    static const QString prefix = QStringLiteral("a=rtpmap:");
    for (const QString &raw : sdp.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (!line.startsWith(prefix) || !line.toLower().contains(u"opus"))
            continue;
        const QString rest = line.mid(prefix.size());
        const qsizetype blank = rest.indexOf(QLatin1Char(' '));
        // "111 opus/48000/2" gives "111".
        const QString payloadType = blank < 0 ? rest : rest.left(blank);
        if (!payloadType.isEmpty())
            return payloadType;
    }
    return std::nullopt;
}

QString withLowDataBitrate(const QString &sdp)
{
    if (sdp.isEmpty())
        return sdp;
    const std::optional<QString> payloadType = opusPayloadType(sdp);
    if (!payloadType)
        return sdp;
    const QString head = kFmtp + *payloadType + QLatin1Char(' ');
    const QString cap = QStringLiteral("maxaveragebitrate=%1").arg(kLowDataOpusBitrate);
    QStringList lines = sdp.split(kCrLf);
    for (QString &line : lines) {
        if (!line.startsWith(head))
            continue;
        // No cap yet: "minptime=10" becomes "minptime=10;maxaveragebitrate=24000".
        if (!line.contains(kMaxAverageBitrate, Qt::CaseInsensitive)) {
            line += QLatin1Char(';') + cap;
            continue;
        }
        // A second cap in one line would leave the far side to pick either: replace the one
        // that is there.
        QStringList parameters = line.mid(head.size()).split(QLatin1Char(';'));
        for (QString &parameter : parameters) {
            // Other parameters keep their place: "maxaveragebitrate=64000;stereo=0" becomes
            // "maxaveragebitrate=24000;stereo=0".
            if (parameter.trimmed().startsWith(kMaxAverageBitrate + QLatin1Char('='), Qt::CaseInsensitive))
                parameter = cap;
        }
        line = head + parameters.join(QLatin1Char(';'));
    }
    return lines.join(kCrLf);
}

std::optional<int> opusMaxAverageBitrate(const QString &sdp)
{
    const std::optional<QString> parameters = opusFmtpParameters(sdp);
    if (!parameters)
        return std::nullopt;
    for (const QString &parameter : parameters->split(QLatin1Char(';'))) {
        const qsizetype equals = parameter.indexOf(QLatin1Char('='));
        if (equals < 0 || parameter.left(equals).trimmed().toLower() != kMaxAverageBitrate)
            continue;
        bool ok = false;
        const int value = parameter.mid(equals + 1).trimmed().toInt(&ok);
        // Zero, a negative number or text that is no number counts as no cap, and the search goes
        // on.
        if (ok && value > 0)
            return value;
    }
    return std::nullopt;
}

// The position in the list is the m-line index, so an m-line adds an empty entry at once and its
// mid fills that entry later. A mid ahead of the first m-line belongs to none and is ignored.
QStringList sdpMids(const QString &sdp)
{
    QStringList mids;
    for (const QString &raw : sdp.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(u"m="))
            mids.append(QString());
        else if (line.startsWith(u"a=mid:") && !mids.isEmpty())
            mids.last() = line.mid(6).trimmed();
    }
    return mids;
}

QString candidateType(const QString &candidateLine)
{
    static const QRegularExpression typ(QStringLiteral(" typ (\\w+)"));
    const QRegularExpressionMatch match = typ.match(candidateLine);
    return match.hasMatch() ? match.captured(1) : QStringLiteral("?");
}

QString describeCandidateCounts(const QMap<QString, int> &counts)
{
    QStringList parts;
    // QMap iterates in key order, so equal counts always give the same text; an empty map gives
    // "{}".
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        parts.append(it.key() + QStringLiteral(": ") + QString::number(it.value()));
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

} // namespace varnel::calls
