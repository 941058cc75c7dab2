#include "varnel/e2e/e2e_backup_client.h"

#include "varnel/e2e/e2e_backup.h"

#include <QCryptographicHash>

#include <algorithm>

namespace varnel::e2e {

QString backupPutIq(const QString &blob, const QString &id, const QString &to, qint64 version)
{
    sorvo::XmlElement backup =
        xml::element(QStringLiteral("backup"), {{QStringLiteral("version"), QString::number(version)}});
    backup.appendText(blob);
    return xml::iqText(QStringLiteral("set"), id, to, std::move(backup));
}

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

QString backupGetIq(const QString &id, const QString &to)
{
    return xml::iqText(QStringLiteral("get"), id, to, xml::element(QStringLiteral("backup")));
}

E2eBackupStatus parseBackupStatusResult(const sorvo::XmlElement &reply)
{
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
    return {backup->text().trimmed(), xml::decimal(backup->attribute(u"version"))};
}

QCoro::Task<bool> E2eBackupClient::put(QString blob, QString id, QString to, qint64 version)
{
    QCoro::Task<std::optional<sorvo::XmlElement>> requesting = rawIq_(backupPutIq(blob, id, to, version), id);
    const std::optional<sorvo::XmlElement> reply = co_await std::move(requesting);
    co_return reply && !xml::isErrorReply(*reply);
}

QCoro::Task<bool> E2eBackupClient::putChunk(QString chunk, QString id, bool last, qint64 seq, QString to, qint64 total,
                                            qint64 version)
{
    QCoro::Task<std::optional<sorvo::XmlElement>> requesting =
        rawIq_(backupChunkIq(chunk, id, last, seq, to, total, version), id);
    const std::optional<sorvo::XmlElement> reply = co_await std::move(requesting);
    co_return reply && !xml::isErrorReply(*reply);
}

QCoro::Task<bool> E2eBackupClient::putChunked(QString blob, QString id, Progress onProgress, QString to, qint64 version)
{
    return putChunked(blob.toLatin1(), std::move(id), std::move(onProgress), std::move(to), version);
}

QCoro::Task<bool> E2eBackupClient::putChunked(QByteArray text, QString id, Progress onProgress, QString to,
                                              qint64 version)
{
    const qint64 total = backup::chunkCount(text.size());
    if (total <= 1) {
        QCoro::Task<bool> putting = put(QString::fromLatin1(text), id, to, version);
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
        if (held.version == version && held.total == total)
            start = std::clamp<qint64>(held.received, 0, total);
    }
    interrupted_.reset();
    if (onProgress)
        onProgress(start, total);
    for (qint64 c = start; c < total; ++c) {
        QCoro::Task<bool> storing = putChunk(QString::fromLatin1(text.mid(c * backup::kChunkSize, backup::kChunkSize)),
                                             xml::newRequestId(), c + 1 == total, c, to, total, version);
        const bool stored = co_await std::move(storing);
        if (!stored) {
            Interrupted interrupted;
            interrupted.version = version;
            interrupted.total = total;
            interrupted.digest = digest;
            interrupted_ = std::move(interrupted);
            co_return false;
        }
        if (onProgress)
            onProgress(c + 1, total);
    }
    co_return true;
}

QCoro::Task<E2eBackupStatus> E2eBackupClient::status(QString id, QString to)
{
    QCoro::Task<std::optional<sorvo::XmlElement>> requesting = rawIq_(backupStatusIq(id, to), id);
    const std::optional<sorvo::XmlElement> reply = co_await std::move(requesting);
    co_return reply ? parseBackupStatusResult(*reply) : E2eBackupStatus();
}

QCoro::Task<E2eBackupResult> E2eBackupClient::get(QString id, QString to)
{
    QCoro::Task<std::optional<sorvo::XmlElement>> requesting = rawIq_(backupGetIq(id, to), id);
    const std::optional<sorvo::XmlElement> reply = co_await std::move(requesting);
    co_return reply ? parseBackupResult(*reply) : E2eBackupResult();
}

QCoro::Task<std::optional<E2eBackupResult>> E2eBackupClient::getOrNull(QString id, QString to)
{
    QCoro::Task<std::optional<sorvo::XmlElement>> requesting = rawIq_(backupGetIq(id, to), id);
    const std::optional<sorvo::XmlElement> reply = co_await std::move(requesting);
    if (!reply || xml::isErrorReply(*reply))
        co_return std::nullopt;
    co_return parseBackupResult(*reply);
}

} // namespace varnel::e2e
