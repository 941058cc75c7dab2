/*
 * Builds and parses the stanzas that carry the backup text to and from the server, and runs the
 * exchange over rawIq_. upload() sends a small text in one stanza and a larger one chunk by chunk,
 * and after a failure keeps in interrupted_ what a later call needs to continue. read() fetches
 * the pieces a few ahead and joins them in order, starting over when the server reports that the
 * backup was replaced. The other transfer methods are thin forms of these that return less detail.
 */
#include "varnel/e2e/e2e_backup_client.h"

#include "varnel/e2e/e2e_backup.h"

#include <QCryptographicHash>

#include <algorithm>
#include <deque>

namespace varnel::e2e {

QString backupPutIq(const QString &blob, const QString &id, const QString &to, qint64 version)
{
    sorvo::XmlElement backup =
        xml::element(QStringLiteral("backup"), {{QStringLiteral("version"), QString::number(version)}});
    backup.appendText(blob);
    return xml::iqText(QStringLiteral("set"), id, to, std::move(backup));
}

// seq counts from 0 while total is a count, so the final chunk of three carries seq 2, total 3 and
// last "1".
QString backupChunkIq(const QString &chunk, const QString &id, bool last, qint64 seq, const QString &to, qint64 total,
                      qint64 version)
{
    sorvo::XmlElement backup = xml::element(
        QStringLiteral("backup-chunk"), {{QStringLiteral("version"), QString::number(version)},
                                         {QStringLiteral("seq"), QString::number(seq)},
                                         {QStringLiteral("total"), QString::number(total)},
                                         {QStringLiteral("last"), last ? QStringLiteral("1") : QStringLiteral("0")}});
    backup.appendText(chunk);
    return xml::iqText(QStringLiteral("set"), id, to, std::move(backup));
}

QString backupStatusIq(const QString &id, const QString &to)
{
    return xml::iqText(QStringLiteral("get"), id, to, xml::element(QStringLiteral("backup-status")));
}

QString backupPieceIq(const QString &id, const QString &to, qint64 seq, std::optional<qint64> version)
{
    QList<sorvo::XmlAttribute> attributes{{QStringLiteral("seq"), QString::number(seq)}};
    // Left out for the first piece, when the reader does not yet know the version. Later requests
    // name it, which ties them to the backup that the first piece came from.
    if (version)
        attributes.append({QStringLiteral("version"), QString::number(*version)});
    return xml::iqText(QStringLiteral("get"), id, to, xml::element(QStringLiteral("backup"), std::move(attributes)));
}

E2eBackupStatus parseBackupStatusResult(const sorvo::XmlElement &reply)
{
    // An error reply or one without the element gives a default status, not a failure.
    const sorvo::XmlElement *status = xml::child(reply, u"backup-status");
    if (!status)
        return {};
    return {xml::decimal(status->attribute(u"received")), xml::decimal(status->attribute(u"total")),
            xml::decimal(status->attribute(u"version"))};
}

E2eBackupResult parseBackupResult(const sorvo::XmlElement &reply)
{
    const sorvo::XmlElement *backup = xml::child(reply, u"backup");
    if (!backup)
        return {};
    // Whitespace around the base64 is trimmed, as it would upset the length check in read().
    return {backup->text().trimmed(), xml::decimal(backup->attribute(u"version"))};
}

E2eBackupPiece parseBackupPiece(const sorvo::XmlElement &reply)
{
    E2eBackupPiece piece;
    const sorvo::XmlElement *backup = xml::child(reply, u"backup");
    if (!backup)
        return piece;
    E2eBackupResult text = parseBackupResult(reply);
    piece.text = std::move(text.blob);
    piece.version = text.version;
    piece.seq = xml::decimal(backup->attribute(u"seq"));
    // Absence is kept apart from a number here: read() takes a missing total as a backup given
    // whole.
    piece.total = xml::decimalOrNone(backup->attribute(u"total"));
    piece.size = xml::decimal(backup->attribute(u"size"));
    return piece;
}

bool isPermanentRefusal(const sorvo::XmlElement &reply)
{
    if (!xml::isErrorReply(reply))
        return false;
    const sorvo::XmlElement *error = xml::child(reply, u"error");
    if (!error)
        return false;
    // Conditions and an optional text element are siblings under the error, so each child is
    // looked at. An error with none of these three names is not permanent, and upload() can resume
    // after it.
    for (const sorvo::XmlElement *condition : error->childElements()) {
        const QString name = condition->localName();
        if (name == u"not-acceptable" || name == u"not-allowed" || name == u"forbidden")
            return true;
    }
    return false;
}

namespace {

QString errorText(const sorvo::XmlElement &reply)
{
    const sorvo::XmlElement *error = xml::child(reply, u"error");
    const sorvo::XmlElement *text = error ? xml::child(*error, u"text") : nullptr;
    return text ? text->text().trimmed() : QString();
}

// read() takes this condition as the sign that the version it asked for has been replaced.
bool isConflict(const sorvo::XmlElement &reply)
{
    const sorvo::XmlElement *error = xml::child(reply, u"error");
    return error && xml::child(*error, u"conflict");
}

// Replaced backups read again from their first piece, so that a busy account still gets read.
constexpr int kReadAttempts = 3;
// Counts the piece being waited for as well, so at most four requests are out in one attempt's
// window.
constexpr qint64 kPiecesAhead = 4;

} // namespace

// The id must be the one written into the stanza, as the callers here do. No reply, or an error
// that is not a permanent refusal, leaves the result's outcome at its default; a reason is filled
// in only for a refusal.
QCoro::Task<E2eUploadResult> E2eBackupClient::send(QString iq, QString id)
{
    QCoro::Task<std::optional<sorvo::XmlElement>> requesting = rawIq_(std::move(iq), std::move(id));
    const std::optional<sorvo::XmlElement> reply = co_await std::move(requesting);
    E2eUploadResult result;
    if (reply && !xml::isErrorReply(*reply)) {
        result.outcome = E2eUploadResult::Outcome::stored;
    } else if (reply && isPermanentRefusal(*reply)) {
        result.outcome = E2eUploadResult::Outcome::refused;
        result.reason = errorText(*reply);
    }
    co_return result;
}

QCoro::Task<bool> E2eBackupClient::put(QString blob, QString id, QString to, qint64 version)
{
    QCoro::Task<E2eUploadResult> sending = send(backupPutIq(blob, id, to, version), id);
    const E2eUploadResult result = co_await std::move(sending);
    // The bool merges a refusal with a failure worth retrying; upload() is the call that tells
    // them apart.
    co_return result.stored();
}

QCoro::Task<bool> E2eBackupClient::putChunk(QString chunk, QString id, bool last, qint64 seq, QString to, qint64 total,
                                            qint64 version)
{
    QCoro::Task<E2eUploadResult> sending = send(backupChunkIq(chunk, id, last, seq, to, total, version), id);
    const E2eUploadResult result = co_await std::move(sending);
    co_return result.stored();
}

QCoro::Task<bool> E2eBackupClient::putChunked(QString blob, QString id, Progress onProgress, QString to, qint64 version)
{
    // Base64 is plain ASCII, so the conversion loses nothing; a character outside Latin-1 would be
    // replaced.
    return putChunked(blob.toLatin1(), std::move(id), std::move(onProgress), std::move(to), version);
}

QCoro::Task<bool> E2eBackupClient::putChunked(QByteArray text, QString id, Progress onProgress, QString to,
                                              qint64 version)
{
    QCoro::Task<E2eUploadResult> uploading =
        upload(std::move(text), std::move(id), std::move(onProgress), std::move(to), version);
    const E2eUploadResult result = co_await std::move(uploading);
    co_return result.stored();
}

QCoro::Task<E2eUploadResult> E2eBackupClient::upload(QByteArray text, QString id, Progress onProgress, QString to,
                                                     qint64 version)
{
    const qint64 total = backup::chunkCount(text.size());
    // An empty text has 0 chunks and also goes as a single stanza. The caller's id is used for
    // that stanza; in a chunked upload it serves only the status request, and each chunk gets a
    // new one.
    if (total <= 1) {
        QCoro::Task<E2eUploadResult> putting = send(backupPutIq(QString::fromLatin1(text), id, to, version), id);
        co_return co_await std::move(putting);
    }

    // The text is base64, so its UTF-8 is these bytes: the digest of the same blob as text.
    const QByteArray digest = QCryptographicHash::hash(text, QCryptographicHash::Sha256);
    qint64 start = 0;
    // Only this client's own interrupted upload of the same text can be continued.
    if (interrupted_ && interrupted_->digest == digest && interrupted_->version == version &&
        interrupted_->total == total) {
        QCoro::Task<E2eBackupStatus> asking = status(id, to);
        const E2eBackupStatus held = co_await std::move(asking);
        // The count of chunks held is also the seq of the next one: with 5 of 8 received, sending
        // goes on at seq 5. The clamp keeps a count outside 0 to total from giving a bad start.
        if (held.version == version && held.total == total)
            start = std::clamp<qint64>(held.received, 0, total);
    }
    // Forgotten before sending, so that only a failure in this run can set it again; success and
    // refusal leave nothing to resume.
    interrupted_.reset();
    // Reported before the first chunk, so a resumed upload shows its earlier progress straight
    // away.
    if (onProgress)
        onProgress(start, total);
    for (qint64 c = start; c < total; ++c) {
        const QString chunkId = xml::newRequestId();
        // Each chunk is answered before the next is sent, so a failure at chunk c means that the
        // chunks this run sent before it were stored. The slice matches backup::chunk(), one byte
        // per base64 character.
        QCoro::Task<E2eUploadResult> storing =
            send(backupChunkIq(QString::fromLatin1(text.mid(c * backup::kChunkSize, backup::kChunkSize)), chunkId,
                               c + 1 == total, c, to, total, version),
                 chunkId);
        E2eUploadResult result = co_await std::move(storing);
        if (!result.stored()) {
            // A refused upload is not resumed: the server has dropped its chunks.
            if (result.outcome == E2eUploadResult::Outcome::failed) {
                Interrupted interrupted;
                interrupted.version = version;
                interrupted.total = total;
                interrupted.digest = digest;
                interrupted_ = std::move(interrupted);
            }
            co_return result;
        }
        if (onProgress)
            onProgress(c + 1, total);
    }
    E2eUploadResult stored;
    stored.outcome = E2eUploadResult::Outcome::stored;
    co_return stored;
}

QCoro::Task<E2eBackupStatus> E2eBackupClient::status(QString id, QString to)
{
    QCoro::Task<std::optional<sorvo::XmlElement>> requesting = rawIq_(backupStatusIq(id, to), id);
    const std::optional<sorvo::XmlElement> reply = co_await std::move(requesting);
    // No reply gives the same default status as a reply without the element.
    co_return reply ? parseBackupStatusResult(*reply) : E2eBackupStatus();
}

QCoro::Task<E2eBackupResult> E2eBackupClient::get(QString id, QString to)
{
    QCoro::Task<std::optional<E2eBackupResult>> reading = getOrNull(std::move(id), std::move(to));
    const std::optional<E2eBackupResult> held = co_await std::move(reading);
    // A failed read becomes a default result here; callers that must notice the failure use
    // getOrNull().
    co_return held.value_or(E2eBackupResult());
}

QCoro::Task<std::optional<E2eBackupResult>> E2eBackupClient::getOrNull(QString id, QString to)
{
    QCoro::Task<std::optional<E2eBackupText>> reading = read(std::move(id), std::move(to));
    const std::optional<E2eBackupText> held = co_await std::move(reading);
    if (!held)
        co_return std::nullopt;
    E2eBackupResult result;
    result.blob = QString::fromLatin1(held->text);
    result.version = held->version;
    co_return result;
}

QCoro::Task<std::optional<E2eBackupText>> E2eBackupClient::read(QString id, QString to)
{
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        // The caller's id serves the first attempt alone, so a late reply to it cannot be taken
        // for an answer to a later one.
        const QString firstId = attempt == 0 ? id : xml::newRequestId();
        QCoro::Task<std::optional<sorvo::XmlElement>> asking =
            rawIq_(backupPieceIq(firstId, to, 0, std::nullopt), firstId);
        const std::optional<sorvo::XmlElement> first = co_await std::move(asking);
        if (!first || xml::isErrorReply(*first))
            co_return std::nullopt;
        const E2eBackupPiece head = parseBackupPiece(*first);
        E2eBackupText held;
        held.version = head.version;
        // A backup of one piece, or one given whole, is complete with this text and skips the size
        // check further down.
        held.text = head.text.toLatin1();
        // A server that gives the backup whole, or one of a single piece.
        if (!head.total || *head.total <= 1)
            co_return held;
        // The size only guides the buffer: a wrong one costs a reallocation, never a read past it.
        held.text.reserve(qsizetype(std::clamp<qint64>(head.size, 0, qint64(1) << 30)));
        bool replaced = false;
        // A few pieces asked for ahead, so that each does not wait out a round trip of its own;
        // those still out when the read ends early finish unread.
        std::deque<QCoro::Task<std::optional<sorvo::XmlElement>>> asked;
        // The first piece not yet asked for. The queue holds the requests from seq up to next - 1
        // in order: with a total of 6, the first turn asks for pieces 1 to 4, the second for 5,
        // and later turns for none.
        qint64 next = 1;
        for (qint64 seq = 1; seq < *head.total; ++seq) {
            while (next < *head.total && next < seq + kPiecesAhead) {
                const QString pieceId = xml::newRequestId();
                asked.push_back(rawIq_(backupPieceIq(pieceId, to, next, head.version), pieceId));
                ++next;
            }
            // The window always includes seq itself, so the queue is not empty here and its front
            // is the request for seq.
            QCoro::Task<std::optional<sorvo::XmlElement>> fetching = std::move(asked.front());
            asked.pop_front();
            const std::optional<sorvo::XmlElement> reply = co_await std::move(fetching);
            if (reply && xml::isErrorReply(*reply) && isConflict(*reply)) {
                // The text gathered so far belongs to a backup that is gone, so the attempt is
                // dropped and the next one begins at piece 0.
                replaced = true;
                break;
            }
            if (!reply || xml::isErrorReply(*reply))
                co_return std::nullopt;
            const E2eBackupPiece piece = parseBackupPiece(*reply);
            // Pieces are joined blindly, so each must carry the expected place and the first
            // piece's version and total. A mismatch ends the whole read and, unlike a conflict, is
            // not tried again.
            if (piece.version != head.version || piece.seq != seq || piece.total != head.total)
                co_return std::nullopt;
            held.text.append(piece.text.toLatin1());
        }
        if (replaced)
            continue;
        // size is compared with the length of the joined base64 text, not of the decoded blob, so
        // a piece that came short or long shows up here.
        if (held.text.size() != head.size)
            co_return std::nullopt;
        co_return held;
    }
    // Reached when the backup was replaced during every one of the kReadAttempts attempts.
    co_return std::nullopt;
}

} // namespace varnel::e2e
