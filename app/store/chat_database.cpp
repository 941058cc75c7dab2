#include "varnel/store/chat_database.h"

#include "sorvo/async/completion.h"
#include "sorvo/async/detached.h"

#include "varnel/store/app_paths.h"
#include "varnel/store/chat_database_p.h"
#include "varnel/store/json_file.h"
#include "varnel/store/store_open_check.h"
#include "varnel/store/store_reader.h"
#include "varnel/store/store_tables.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFileInfo>

namespace varnel {

namespace {

// Database files open in this process: a second open of the same file is refused, as two
// writers on one store would break the one-writer rule.
QSet<QString> &openFiles()
{
    static QSet<QString> files;
    return files;
}

} // namespace

ChatDatabase::ChatDatabase(QString dir, QString name, Options options)
    : dir_(std::move(dir)), name_(std::move(name)), options_(std::move(options)),
      side_(dir_ + QLatin1Char('/') + name_ + QStringLiteral("_ui.json"))
{
    qRegisterMetaType<Collections>();
    connect(this, &ChatDatabase::collectionsChanged, this, [this](Collections changed) {
        if (changed.testFlag(Collection::PeerDevice))
            activeDevices_.clear();
    });
}

ChatDatabase::~ChatDatabase()
{
    lifetime_.end();
    textFoldTimer_.reset();
    searcher_.reset();
    writeLastActiveNow(); // a selection not yet on disk is the one the next start opens
    if (writer_) {
        // Destroyed without close(): writes already requested still run, and their callers
        // hear of it before the object goes.
        closed_ = true;
        writer_->stop();
        writer_->deliver();
    }
    // A store refused because another holds the file leaves that one's claim alone.
    if (registered_ && !finished_)
        openFiles().remove(QFileInfo(databasePath()).absoluteFilePath());
}

QString ChatDatabase::databasePath() const
{
    return dir_ + QLatin1Char('/') + name_ + kFileExtension;
}

qint64 ChatDatabase::now() const
{
    return (options_.clock ? *options_.clock : sorvo::Clock::system()).nowMs();
}

SqliteDb &ChatDatabase::reader() const
{
    if (!reader_)
        throw StoreException::closed();
    return *reader_;
}

void ChatDatabase::finishWrite()
{
    activeWriteTxns_ -= 1;
    if (activeWriteTxns_ == 0)
        emit writesIdle();
}

QCoro::Task<> ChatDatabase::probeRoom()
{
    // A row in and out again: the page is written all the same.
    QCoro::Task<> writing = writeTxn([](SqliteDb &db) {
        db.exec("INSERT OR REPLACE INTO ChatMessageTextStale (id) VALUES (-1)");
        db.exec("DELETE FROM ChatMessageTextStale WHERE id = -1");
    });
    co_await std::move(writing);
}

void ChatDatabase::foldTextsWhenQuiet()
{
    if (closed_)
        return;
    if (!textFoldTimer_)
        textFoldTimer_ = (options_.clock ? *options_.clock : sorvo::Clock::system()).createTimer();
    textFoldTimer_->start(kTextFoldQuiet, [this] {
        if (closed_)
            return;
        QCoro::Task<> folding = writeTxn([](SqliteDb &db) { foldStaleMessageTexts(db); });
        sorvo::runDetached(std::move(folding), QStringLiteral("[store] text index"));
    });
}

void ChatDatabase::noteWriteOutcome(const std::exception_ptr &error)
{
    // Any other failure says nothing about the room on the disk.
    const bool full = error ? StoreException::isFull(error) : false;
    if ((error && !full) || full == storageFull_)
        return;
    storageFull_ = full;
    emit storageFullChanged(full);
}

void ChatDatabase::openConnections()
{
    const QString path = databasePath();
    const QString key = QFileInfo(path).absoluteFilePath();
    if (openFiles().contains(key))
        throw StoreException(StoreException::Kind::Open, QStringLiteral("Database %1 is already open").arg(path));
    if (!QDir(dir_).exists() && !createDataDirectory(dir_)) {
        throw StoreOpenException(StoreOpenProblem::NoAccess, dir_, QStringLiteral("the folder cannot be created"));
    }
    // A damaged file stays as it is: SQLite would take an empty one for a new store.
    checkStoreFile(path);
    isNew_ = !QFileInfo::exists(path);
    try {
        auto writerDb = SqliteDb::open(path, {});
        createStoreSchema(*writerDb);
        reader_ = SqliteDb::open(path, {.queryOnly = true});
        searcher_ = std::make_unique<StoreReader>(
            [path] { return SqliteDb::open(path, {.queryOnly = true, .cacheSizeKiB = 4096}); }, this);
        const MessageTable::ArrivalSeqRange stored = MessageTable::arrivalSeqRange(*reader_);
        arrivals_ = std::make_shared<ArrivalCounter>(stored.lowest, stored.highest);
        writer_ = std::make_unique<StoreWriter>(
            std::move(writerDb), [path] { return SqliteDb::open(path, {.cacheSizeKiB = 512}); }, this,
            [this](Collections changed) {
                if (changed.testFlag(Collection::ChatMessage))
                    foldTextsWhenQuiet();
                emit collectionsChanged(changed);
            },
            [](SqliteDb &db, Collections changed) {
                if (changed.testFlag(Collection::ChatMessage))
                    foldStaleMessageTextsWhenMany(db);
            });
    } catch (const StoreException &e) {
        reader_.reset();
        searcher_.reset();
        throw explainStoreOpenFailure(path, e);
    }
    openFiles().insert(key);
    registered_ = true;
}

QCoro::Task<std::unique_ptr<ChatDatabase>> ChatDatabase::open(QString dir, QString name, Options options)
{
    std::unique_ptr<ChatDatabase> db(new ChatDatabase(std::move(dir), std::move(name), std::move(options)));
    db->openConnections();
    QCoro::Task<> clearing = db->clearStaleComposing();
    co_await std::move(clearing);
    db->inboundMaintenance_.emplace(db->maintainInboundQueue());
    // Rows another connection or the last session left unfolded.
    db->foldTextsWhenQuiet();
    co_return db;
}

QCoro::Task<> ChatDatabase::close()
{
    if (closed_)
        co_return;
    closed_ = true;
    if (textFoldTimer_)
        textFoldTimer_->cancel();
    const sorvo::OwnerGuard guard(lifetime_);
    if (activeWriteTxns_ > 0) {
        auto idle = qCoro(this, &ChatDatabase::writesIdle, options_.closeWaitLimit);
        co_await std::move(idle);
    }
    if (!guard)
        co_return;
    // The side file's writes land before the store is done, and whatever resumes from them
    // still finds the store (closing, but there).
    writeLastActiveNow();
    QCoro::Task<> settling = JsonFile::settled(side_.path());
    co_await std::move(settling);
    if (!guard)
        co_return;
    if (activeWriteTxns_ > 0)
        writer_->interrupt(); // abandoned: rolled back, and their callers complete normally
    writer_->stop();
    writer_->deliver();
    reader_.reset();
    searcher_.reset();
    openFiles().remove(QFileInfo(databasePath()).absoluteFilePath());
    finished_ = true;
    emit closed();
}

// ---- link previews ----------------------------------------------------------------------------

QCoro::Task<> ChatDatabase::putLinkPreview(LinkPreviewData preview)
{
    LinkPreviewCache record;
    record.url = preview.url;
    record.site = preview.site;
    record.title = preview.title;
    record.description = preview.description;
    record.imageUrl = preview.imageUrl;
    record.fetchedAt = now();
    auto txn = writeTxn([record](SqliteDb &db) mutable { LinkPreviewTable::put(db, record); });
    co_await txn;
}

QCoro::Task<std::optional<LinkPreviewData>> ChatDatabase::getLinkPreview(QString url)
{
    const auto record = LinkPreviewTable::byUrl(reader(), url);
    if (!record || now() - record->fetchedAt > kLinkPreviewTtlMs)
        co_return std::nullopt;
    co_return record->toData();
}

QCoro::Task<QList<LinkPreviewData>> ChatDatabase::getAllLinkPreviews()
{
    QList<LinkPreviewData> previews;
    for (const LinkPreviewCache &record : LinkPreviewTable::fetchedAfter(reader(), now() - kLinkPreviewTtlMs))
        previews.append(record.toData());
    co_return previews;
}

// ---- side file --------------------------------------------------------------------------------
// Each operation works on a copy of the side file's handle, so it completes even when the store
// object goes away while the write is on its way to disk.

QCoro::Task<std::optional<QString>> ChatDatabase::lastActiveChat()
{
    co_return lastActive_ ? *lastActive_ : side_.lastActiveChat();
}

QCoro::Task<> ChatDatabase::setLastActiveChat(std::optional<QString> jid)
{
    // Called on every chat selection: the selection itself neither reads nor writes the file.
    lastActive_ = std::move(jid);
    lastActiveUnsaved_ = true;
    if (!lastActiveFlushing_)
        sorvo::runDetached(flushLastActiveLater(), QStringLiteral("[store] last active chat"));
    co_return;
}

QCoro::Task<> ChatDatabase::flushLastActiveLater()
{
    lastActiveFlushing_ = true;
    const sorvo::OwnerGuard guard(lifetime_);
    // After the current step, so selections made together end in one write; a write of the
    // file still in flight is waited for, and the changes made meanwhile share the next one.
    auto turn = std::make_shared<sorvo::Completion<bool>>();
    turn->complete(true);
    co_await *turn;
    while (guard && lastActiveUnsaved_) {
        QCoro::Task<> settling = JsonFile::settled(side_.path());
        co_await std::move(settling);
        if (!guard)
            co_return;
        if (!lastActiveUnsaved_)
            break;
        lastActiveUnsaved_ = false;
        SideFile file = side_;
        QCoro::Task<> writing = file.setLastActiveChat(*lastActive_);
        co_await std::move(writing);
    }
    if (guard)
        lastActiveFlushing_ = false;
}

void ChatDatabase::writeLastActiveNow()
{
    if (!lastActiveUnsaved_)
        return;
    lastActiveUnsaved_ = false;
    // The side file's handle is a copy, so the write lands even when the store goes first.
    sorvo::runDetached(SideFile(side_).setLastActiveChat(*lastActive_), QStringLiteral("[store] last active chat"));
}

QCoro::Task<std::optional<qint64>> ChatDatabase::lastFullMamSyncAt()
{
    co_return side_.lastFullMamSyncAt();
}

QCoro::Task<> ChatDatabase::setLastFullMamSyncAt(qint64 ms)
{
    SideFile file = side_;
    QCoro::Task<> writing = file.setLastFullMamSyncAt(ms);
    co_await std::move(writing);
}

QCoro::Task<> ChatDatabase::markConversationDeleted(QString jid, qint64 at, std::optional<qint64> revision)
{
    SideFile file = side_;
    QCoro::Task<> writing = file.markConversationDeleted(std::move(jid), at, revision);
    co_await std::move(writing);
}

QCoro::Task<> ChatDatabase::clearConversationDeleted(QString jid)
{
    SideFile file = side_;
    QCoro::Task<> writing = file.clearConversationDeleted(std::move(jid));
    co_await std::move(writing);
}

QCoro::Task<std::optional<DeletedConversationMarker>> ChatDatabase::getConversationDeleted(QString jid)
{
    co_return side_.conversationDeleted(jid);
}

QCoro::Task<bool> ChatDatabase::isConversationDeleted(QString jid)
{
    co_return side_.conversationDeleted(jid).has_value();
}

QCoro::Task<QSet<QString>> ChatDatabase::deletedConversationPeers()
{
    co_return side_.deletedConversationPeers();
}

QCoro::Task<> ChatDatabase::noteFreshConversationTraffic(QString jid, qint64 messageMs)
{
    SideFile file = side_;
    QCoro::Task<> writing = file.noteFreshConversationTraffic(std::move(jid), messageMs);
    co_await std::move(writing);
}

QCoro::Task<bool> ChatDatabase::shouldDropDeletedConversationMessage(QString jid, qint64 messageMs)
{
    co_return side_.shouldDropDeletedConversationMessage(jid, messageMs);
}

QCoro::Task<bool> ChatDatabase::shouldApplyServerDeletion(QString jid, qint64 at, qint64 rev)
{
    co_return side_.shouldApplyServerDeletion(jid, at, rev);
}

QCoro::Task<> ChatDatabase::clearLocalDeletionsExcept(QSet<QString> keep)
{
    SideFile file = side_;
    QCoro::Task<> writing = file.clearLocalDeletionsExcept(std::move(keep));
    co_await std::move(writing);
}

} // namespace varnel
