#pragma once
// The history backup on the server: stored whole or in chunks that can resume, its upload
// status, and reading it back piece by piece, so that no reply is larger than a chunk however
// long the history.

#include "varnel/e2e/e2e_xml.h"

#include <QByteArray>

#include <functional>

namespace varnel::e2e {

struct E2eBackupResult {
    QString blob;
    qint64 version = 0;
    bool operator==(const E2eBackupResult &) const = default;
};

struct E2eBackupStatus {
    qint64 received = 0;
    qint64 total = 0;
    qint64 version = 0;
    bool operator==(const E2eBackupStatus &) const = default;
};

// One piece of the stored backup as the server gives it back. A server that gives the backup
// whole names no total: the text is all of it.
struct E2eBackupPiece {
    QString text;
    qint64 version = 0;
    qint64 seq = 0;
    std::optional<qint64> total;
    qint64 size = 0; // characters of the whole backup
};

// The backup's base64 text as Latin-1 bytes: half the memory of the text as a string.
struct E2eBackupText {
    QByteArray text;
    qint64 version = 0;
};

// How an upload ended. A refusal is the server's for good (the backup is over its bound, or
// the account may not store one): sending it again gets the same answer.
struct E2eUploadResult {
    enum class Outcome { stored, failed, refused };
    Outcome outcome = Outcome::failed;
    QString reason; // the server's error text, when refused
    bool stored() const { return outcome == Outcome::stored; }
    bool operator==(const E2eUploadResult &) const = default;
};

QString backupPutIq(const QString &blob, const QString &id, const QString &to, qint64 version);
QString backupChunkIq(const QString &chunk, const QString &id, bool last, qint64 seq, const QString &to, qint64 total,
                      qint64 version);
QString backupStatusIq(const QString &id, const QString &to);
// Piece seq of the stored backup; version: the backup the earlier pieces came from.
QString backupPieceIq(const QString &id, const QString &to, qint64 seq, std::optional<qint64> version);
E2eBackupStatus parseBackupStatusResult(const sorvo::XmlElement &reply);
E2eBackupResult parseBackupResult(const sorvo::XmlElement &reply);
E2eBackupPiece parseBackupPiece(const sorvo::XmlElement &reply);
// A refusal a resend would get again: not-acceptable (over a bound), not-allowed or forbidden.
bool isPermanentRefusal(const sorvo::XmlElement &reply);

class E2eBackupClient {
public:
    using Progress = std::function<void(qint64 done, qint64 total)>;

    explicit E2eBackupClient(E2eRawIq rawIq) : rawIq_(std::move(rawIq)) {}

    // True when a reply came that is not an error.
    QCoro::Task<bool> put(QString blob, QString id, QString to, qint64 version);
    QCoro::Task<bool> putChunk(QString chunk, QString id, bool last, qint64 seq, QString to, qint64 total,
                               qint64 version);
    // Stores the blob whole (one chunk or less) or chunk by chunk; true when all of it is stored.
    // An upload that stopped part-way resumes after the chunks the server holds only when this
    // client is sending the very same blob again: the server's status names a version and a
    // chunk count, not which seal its chunks came from. The status request uses id; every chunk
    // request gets an id of its own.
    QCoro::Task<bool> putChunked(QString blob, QString id, Progress onProgress, QString to, qint64 version);
    // The same for the blob's text as Latin-1 bytes, which a long history's blob is held as while
    // it goes up: each chunk becomes text only as it is sent.
    QCoro::Task<bool> putChunked(QByteArray text, QString id, Progress onProgress, QString to, qint64 version);
    // The same, saying whether a failure was a refusal for good.
    QCoro::Task<E2eUploadResult> upload(QByteArray text, QString id, Progress onProgress, QString to, qint64 version);
    // (0, 0, 0) when no reply came.
    QCoro::Task<E2eBackupStatus> status(QString id, QString to);
    // ("", 0) when no reply came.
    QCoro::Task<E2eBackupResult> get(QString id, QString to);
    // None when no reply came or the reply is an error: a backup run must not take a failed
    // read for an empty server and replace history only the server holds.
    QCoro::Task<std::optional<E2eBackupResult>> getOrNull(QString id, QString to);
    // The stored backup, piece by piece in turn (the first request uses id); none when a piece
    // got no reply or an error. A backup replaced while it is read is read again from its first
    // piece, a few times at most.
    QCoro::Task<std::optional<E2eBackupText>> read(QString id, QString to);

private:
    QCoro::Task<E2eUploadResult> send(QString iq, QString id);

    struct Interrupted {
        qint64 version = 0;
        qint64 total = 0;
        QByteArray digest; // SHA-256 of the blob text
    };

    E2eRawIq rawIq_;
    std::optional<Interrupted> interrupted_;
};

} // namespace varnel::e2e
