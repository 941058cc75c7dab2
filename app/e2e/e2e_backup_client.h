#pragma once
// The history backup on the server: stored whole or in chunks that can resume, its upload
// status, and reading it back.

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

QString backupPutIq(const QString &blob, const QString &id, const QString &to, qint64 version);
QString backupChunkIq(const QString &chunk, const QString &id, bool last, qint64 seq, const QString &to, qint64 total,
                      qint64 version);
QString backupStatusIq(const QString &id, const QString &to);
QString backupGetIq(const QString &id, const QString &to);
E2eBackupStatus parseBackupStatusResult(const sorvo::XmlElement &reply);
E2eBackupResult parseBackupResult(const sorvo::XmlElement &reply);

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
    // (0, 0, 0) when no reply came.
    QCoro::Task<E2eBackupStatus> status(QString id, QString to);
    // ("", 0) when no reply came.
    QCoro::Task<E2eBackupResult> get(QString id, QString to);
    // None when no reply came or the reply is an error: a backup run must not take a failed
    // read for an empty server and replace history only the server holds.
    QCoro::Task<std::optional<E2eBackupResult>> getOrNull(QString id, QString to);

private:
    struct Interrupted {
        qint64 version = 0;
        qint64 total = 0;
        QByteArray digest; // SHA-256 of the blob text
    };

    E2eRawIq rawIq_;
    std::optional<Interrupted> interrupted_;
};

} // namespace varnel::e2e
