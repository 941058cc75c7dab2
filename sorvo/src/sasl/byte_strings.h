#pragma once
// Byte and base64 helpers of the SASL layer. Binary data travels as QByteArray here; a "byte
// string" in the wire sense (one character per byte) is its Latin-1 reading.

#include <QByteArray>
#include <QString>

#include <optional>

namespace sorvo::bytes {

// Standard alphabet, padded.
QString btoa(const QByteArray &data);
// Strict decoding: standard alphabet, length a multiple of four, "=" only as the final one or
// two characters. Anything else gives nothing, so a damaged challenge is never half-read.
std::optional<QByteArray> atob(QStringView base64);
// The text's UTF-8 encoding.
QByteArray utf16to8(const QString &text);
// Decodes UTF-8; malformed sequences become U+FFFD.
QString unicode(const QByteArray &utf8);
// One character per byte, and back. latin1ToBytes keeps the low byte of each character.
QString bytesToLatin1(const QByteArray &data);
QByteArray latin1ToBytes(QStringView text);
// a XOR b over the length of a; missing bytes of b count as zero.
QByteArray xorBytes(const QByteArray &a, const QByteArray &b);

} // namespace sorvo::bytes
