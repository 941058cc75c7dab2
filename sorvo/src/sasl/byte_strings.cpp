/*
 * Converts between binary data, text and base64 for the SASL exchange. The functions keep no
 * state; only atob() reports failure, as an empty optional.
 */
#include "sorvo/sasl/byte_strings.h"

namespace sorvo::bytes {

namespace {

bool isBase64Letter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' || u == '/';
}

} // namespace

QString btoa(const QByteArray &data)
{
    return QString::fromLatin1(data.toBase64());
}

std::optional<QByteArray> atob(QStringView base64)
{
    const qsizetype length = base64.size();
    // Empty input passes this and the later checks and gives an empty array, not a failure.
    if (length % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    // Stopping at two makes "Q===" fail below, as the remaining "=" is then tested as a letter.
    while (padding < 2 && padding < length && base64[length - 1 - padding] == u'=')
        ++padding;
    for (qsizetype i = 0; i < length - padding; ++i) {
        if (!isBase64Letter(base64[i]))
            return std::nullopt;
    }
    auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded;
}

QByteArray utf16to8(const QString &text)
{
    return text.toUtf8();
}

QString unicode(const QByteArray &utf8)
{
    return QString::fromUtf8(utf8);
}

QString bytesToLatin1(const QByteArray &data)
{
    return QString::fromLatin1(data);
}

QByteArray latin1ToBytes(QStringView text)
{
    QByteArray out(text.size(), Qt::Uninitialized);
    // U+0141 becomes 0x41: the high byte is dropped without notice.
    for (qsizetype i = 0; i < text.size(); ++i)
        out[i] = static_cast<char>(text[i].unicode() & 0xFF);
    return out;
}

QByteArray xorBytes(const QByteArray &a, const QByteArray &b)
{
    QByteArray out = a;
    // A longer b is cut off: the result has the length of a.
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i)
        out[i] = static_cast<char>(a[i] ^ b[i]);
    return out;
}

} // namespace sorvo::bytes
