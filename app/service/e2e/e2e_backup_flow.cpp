// The account's history backup on the server: each run merges what the server holds into the
// store first, then seals the whole history under the next version and uploads it in chunks.
// Runs take turns, since two uploads of one version with different content would leave a mixed
// blob; a run that finds the history as it was last backed up uploads nothing. The server's
// backup is read piece by piece and kept as Latin-1 bytes, its payload as UTF-8: a history of
// 100,000 messages is about 60 MB sealed. A refusal the server gives for good stops the
// periodic runs (see E2eBackupStateNotifier); any other failure waits for the next. Also the restore
// of that backup, and the two ways a recovery phrase comes in: joining this device to the
// account's keys, and pulling the history with them.

#include "varnel/service/e2e/e2e_manager.h"

#include "varnel/service/connection/service_async.h"
#include "varnel/service/xmpp_service.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/log/log.h"
#include "varnel/e2e/e2e_backup.h"
#include "varnel/e2e/e2e_backup_client.h"
#include "varnel/e2e/e2e_jobs.h"
#include "varnel/e2e/e2e_keystore.h"
#include "varnel/e2e/e2e_secret_storage.h"
#include "varnel/e2e/e2e_secret_storage_client.h"
#include "varnel/e2e/e2e_xml.h"
#include "varnel/store/chat_database.h"

#include <QCryptographicHash>

#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace varnel {

namespace {

namespace xml = e2e::xml;

QString errorText()
{
    return sorvo::errorText(std::current_exception());
}

QByteArray digestOf(const QByteArray &historyUtf8)
{
    return QCryptographicHash::hash(historyUtf8, QCryptographicHash::Sha256);
}

// The digest of a long history (tens of megabytes) takes a good part of a second: off this thread.
QCoro::Task<QByteArray> digestOffThread(QByteArray historyUtf8)
{
    return e2e::jobs::run(&digestOf, std::move(historyUtf8));
}

// A run reads, writes and seals the whole history: hundreds of megabytes for a long one, freed
// again in pieces the allocator keeps. They go back to the system once the run is over.
void releaseFreedMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

e2e::E2eRestoreResult restoreResult(e2e::E2eLinkFailure failure, int rows = 0)
{
    e2e::E2eRestoreResult result;
    result.failure = failure;
    result.rows = rows;
    return result;
}

} // namespace

// ---- scheduling ---------------------------------------------------------------------------------

QCoro::Task<> E2eManager::runBackup()
{
    if (backupRunActive_) {
        // The run in progress goes once more when it is done, so it sees what changed meanwhile.
        backupAgain_ = true;
        co_return;
    }
    backupRunActive_ = true;
    const sorvo::OwnerGuard guard(lifetime_);
    do {
        backupAgain_ = false;
        try {
            QCoro::Task<std::optional<QString>> reading = keystore_.backupKey(ownBareJid());
            const std::optional<QString> backupKey = co_await std::move(reading);
            if (!guard)
                co_return;
            // A device that is not joined has nothing to seal with; after a refusal for good the
            // server would only refuse again.
            if (!backupKey || service_.backupState().refusal())
                break;
            QCoro::Task<qint64> uploading = uploadInTurn(*backupKey, BackupProgress(), true);
            co_await std::move(uploading);
        } catch (...) {
            if (!guard)
                co_return;
            sorvo::Log::warning(QLatin1String("[e2e] periodic backup failed: ") + errorText());
        }
        if (!guard)
            co_return;
    } while (backupAgain_);
    backupAgain_ = false;
    backupRunActive_ = false;
    releaseFreedMemory();
}

QCoro::Task<qint64> E2eManager::backupHistoryToServer(QString backupKey, BackupProgress onProgress)
{
    return uploadInTurn(std::move(backupKey), std::move(onProgress), false);
}

QCoro::Task<qint64> E2eManager::uploadInTurn(QString backupKey, BackupProgress onProgress, bool skipUnchanged)
{
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<bool> waiting = backupTurns_.take();
    const bool mine = co_await std::move(waiting);
    if (!guard || !mine)
        co_return 0;
    qint64 version = 0;
    try {
        QCoro::Task<qint64> uploading = uploadHistory(std::move(backupKey), std::move(onProgress), skipUnchanged);
        version = co_await std::move(uploading);
    } catch (...) {
        if (guard)
            backupTurns_.pass();
        throw;
    }
    if (guard)
        backupTurns_.pass();
    co_return version;
}

// ---- one upload ---------------------------------------------------------------------------------

QCoro::Task<qint64> E2eManager::uploadHistory(QString backupKey, BackupProgress onProgress, bool skipUnchanged)
{
    const sorvo::OwnerGuard guard(lifetime_);
    const QString bare = ownBareJid();
    QCoro::Task<std::optional<e2e::E2eBackupText>> reading = backupClient().read(xml::newRequestId(), bare);
    std::optional<e2e::E2eBackupText> held = co_await std::move(reading);
    if (!guard)
        co_return 0;
    if (!held) {
        // Without the server's backup an upload would replace history that only the server holds.
        sorvo::Log::debug(QLatin1String("[e2e] history backup skipped: the server's backup could not be read"));
        co_return 0;
    }

    // Merge first, so that history another device backed up stays in the next backup.
    bool merged = false;
    // The server's history is kept as its digest: the text is tens of megabytes for a long one.
    std::optional<QByteArray> heldDigest;
    if (!held->text.isEmpty()) {
        try {
            QCoro::Task<e2e::E2eOpenedBackupUtf8> opening =
                e2e::openBackupUtf8(backupKey, std::exchange(held->text, QByteArray()));
            e2e::E2eOpenedBackupUtf8 opened = co_await std::move(opening);
            if (!guard)
                co_return 0;
            QCoro::Task<QByteArray> digesting = digestOffThread(opened.payloadUtf8);
            heldDigest = co_await std::move(digesting);
            if (!guard)
                co_return 0;
            QCoro::Task<int> importing = database().importBackupUtf8(std::exchange(opened.payloadUtf8, QByteArray()));
            co_await std::move(importing);
            merged = true;
        } catch (...) {
            if (!guard)
                co_return 0;
            sorvo::Log::warning(QLatin1String("[e2e] merge-before-backup failed: ") + errorText());
        }
        if (!guard)
            co_return 0;
    }

    QCoro::Task<QByteArray> exporting = database().exportBackupUtf8();
    QByteArray history = co_await std::move(exporting);
    // Nothing at all (a store closed under the run) is no history: it must not replace the server's.
    if (!guard || history.isEmpty())
        co_return 0;
    QCoro::Task<QByteArray> digesting = digestOffThread(history);
    const QByteArray digest = co_await std::move(digesting);
    if (!guard)
        co_return 0;
    // Only a backup this device could read counts as holding the history already; one it could
    // not open is replaced.
    if (skipUnchanged && merged && (digest == heldDigest || (committedDigest_ && *committedDigest_ == digest))) {
        sorvo::Log::debug(QLatin1String("[e2e] history unchanged since backup v") + QString::number(held->version) +
                          QLatin1String(": nothing uploaded"));
        co_return 0;
    }

    const qint64 version = held->version + 1;
    // A long history's text is tens of megabytes: it goes once it is sealed, before the upload.
    const qsizetype historySize = history.size();
    QByteArray sealed;
    if (interruptedUpload_ && interruptedUpload_->version == version && interruptedUpload_->digest == digest) {
        // The same text again, so the server's chunks of it still fit.
        sealed = interruptedUpload_->sealed;
        history = QByteArray();
    } else {
        QCoro::Task<QByteArray> sealing = e2e::sealBackupUtf8(backupKey, std::exchange(history, QByteArray()), version);
        sealed = co_await std::move(sealing);
        if (!guard)
            co_return 0;
    }
    interruptedUpload_.reset();

    QCoro::Task<e2e::E2eUploadResult> uploading =
        backupClient().upload(sealed, xml::newRequestId(), onProgress, bare, version);
    const e2e::E2eUploadResult result = co_await std::move(uploading);
    if (!guard)
        co_return 0;
    if (result.outcome == e2e::E2eUploadResult::Outcome::refused) {
        sorvo::Log::warning(QLatin1String("[e2e] history backup v") + QString::number(version) + QLatin1String(" (") +
                            QString::number(sealed.size()) + QLatin1String("B) refused for good: ") + result.reason);
        E2eBackupRefusal refusal;
        refusal.reason = result.reason;
        refusal.bytes = sealed.size();
        service_.backupState().set(refusal);
        co_return 0;
    }
    if (!result.stored()) {
        if (e2e::backup::chunkCount(sealed.size()) > 1) {
            InterruptedUpload interrupted;
            interrupted.version = version;
            interrupted.digest = digest;
            interrupted.sealed = sealed;
            interruptedUpload_ = interrupted;
        }
        co_return 0;
    }
    committedDigest_ = digest;
    service_.backupState().set(std::nullopt);
    sorvo::Log::debug(QLatin1String("[e2e] history backup v") + QString::number(version) +
                      QLatin1String(" uploaded (") + QString::number(historySize) + QLatin1String("B)"));
    co_return version;
}

// ---- restore ------------------------------------------------------------------------------------

QCoro::Task<e2e::E2eRestoreResult> E2eManager::restoreHistoryFromServer(QString backupKey, qint64 minVersion)
{
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<std::optional<e2e::E2eBackupText>> reading = backupClient().read(xml::newRequestId(), ownBareJid());
    std::optional<e2e::E2eBackupText> held = co_await std::move(reading);
    if (!guard || !held || held->text.isEmpty())
        co_return restoreResult(e2e::E2eLinkFailure::noBackup);

    e2e::E2eOpenedBackupUtf8 opened;
    try {
        QCoro::Task<e2e::E2eOpenedBackupUtf8> opening =
            e2e::openBackupUtf8(backupKey, std::exchange(held->text, QByteArray()));
        opened = co_await std::move(opening);
    } catch (...) {
        if (guard)
            sorvo::Log::warning(QLatin1String("[e2e] history restore: decrypt failed: ") + errorText());
        co_return restoreResult(e2e::E2eLinkFailure::decrypt);
    }
    if (!guard)
        co_return restoreResult(e2e::E2eLinkFailure::decrypt);
    if (minVersion >= 1 && opened.version < minVersion) {
        // An older copy the server still serves is not the one the other device just uploaded.
        sorvo::Log::warning(QLatin1String("[e2e] history restore: server blob v") + QString::number(opened.version) +
                            QLatin1String(" is older than the expected v") + QString::number(minVersion) +
                            QString::fromUtf8(" — rejecting"));
        co_return restoreResult(e2e::E2eLinkFailure::stale);
    }
    // The pieces read and the text decoded and opened are freed on other threads than the store's
    // writer, whose read of the history comes next: given back now, they do not add to it.
    releaseFreedMemory();
    QCoro::Task<int> importing = database().importBackupUtf8(std::exchange(opened.payloadUtf8, QByteArray()));
    const int rows = co_await std::move(importing);
    releaseFreedMemory();
    sorvo::Log::debug(QLatin1String("[e2e] history restore v") + QString::number(opened.version) + QLatin1String(": ") +
                      QString::number(rows) + QLatin1String(" rows"));
    co_return restoreResult(e2e::E2eLinkFailure::none, rows);
}

// The bootstrap's last step before it arms the first run: a restore failure does not stop it.
QCoro::Task<> E2eManager::restoreAfterBootstrap(QString backupKey)
{
    const sorvo::OwnerGuard guard(lifetime_);
    try {
        QCoro::Task<e2e::E2eRestoreResult> restoring = restoreHistoryFromServer(std::move(backupKey));
        const e2e::E2eRestoreResult restored = co_await std::move(restoring);
        if (guard && restored.rows > 0)
            sorvo::Log::debug(QLatin1String("[e2e] restored ") + QString::number(restored.rows) +
                              QLatin1String(" history rows"));
    } catch (...) {
        if (guard)
            sorvo::Log::warning(QLatin1String("[e2e] history restore failed: ") + errorText());
    }
}

// ---- the recovery phrase ------------------------------------------------------------------------

QCoro::Task<bool> E2eManager::submitRecoveryPhrase(QString phrase)
{
    const sorvo::OwnerGuard guard(lifetime_);
    const QString bare = ownBareJid();
    const QString trimmed = phrase.trimmed();
    if (trimmed.isEmpty())
        co_return false;
    QCoro::Task<e2e::E2eSecretStorageResult> reading = secretStorageClient().get(xml::newRequestId(), bare);
    const e2e::E2eSecretStorageResult stored = co_await std::move(reading);
    if (!guard || stored.blob.isEmpty())
        co_return false;
    // Only checked here: the bootstrap below opens the storage again and keeps the keys.
    try {
        ++phraseStretches_;
        QCoro::Task<e2e::E2eAccountKeys> opening = e2e::openSecretStorage(trimmed, stored.blob);
        co_await std::move(opening);
    } catch (...) {
        if (guard)
            sorvo::Log::warning(QLatin1String("[e2e] recovery phrase rejected: ") + errorText());
        co_return false;
    }
    if (!guard)
        co_return false;
    QCoro::Task<bool> storing = keystore_.setRecoveryPhrase(bare, trimmed);
    co_await std::move(storing);
    if (!guard)
        co_return false;
    needsLink_ = false;
    bootstrapStarted_ = false;
    QCoro::Task<> bootstrapping = ensureBootstrapped();
    co_await std::move(bootstrapping);
    if (!guard || needsLink_)
        co_return false;
    QCoro::Task<bool> asking = isProvisioned();
    co_return co_await std::move(asking);
}

QCoro::Task<int> E2eManager::restoreFromRecoveryPhrase(QString phrase)
{
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<e2e::E2eSecretStorageResult> reading = secretStorageClient().get(xml::newRequestId(), ownBareJid());
    const e2e::E2eSecretStorageResult stored = co_await std::move(reading);
    if (!guard || stored.blob.isEmpty())
        co_return 0;
    // A wrong phrase throws to the caller before anything is read or written.
    ++phraseStretches_;
    QCoro::Task<e2e::E2eAccountKeys> opening = e2e::openSecretStorage(phrase, stored.blob);
    const e2e::E2eAccountKeys keys = co_await std::move(opening);
    if (!guard)
        co_return 0;
    QCoro::Task<e2e::E2eRestoreResult> restoring = restoreHistoryFromServer(keys.bk);
    const e2e::E2eRestoreResult restored = co_await std::move(restoring);
    co_return restored.rows;
}

// ---- clients ------------------------------------------------------------------------------------

e2e::E2eBackupClient &E2eManager::backupClient()
{
    if (!backupClient_)
        backupClient_ = std::make_unique<e2e::E2eBackupClient>(service_.rawIqFunction());
    return *backupClient_;
}

e2e::E2eSecretStorageClient &E2eManager::secretStorageClient()
{
    if (!secretStorageClient_)
        secretStorageClient_ = std::make_unique<e2e::E2eSecretStorageClient>(service_.rawIqFunction());
    return *secretStorageClient_;
}

} // namespace varnel
