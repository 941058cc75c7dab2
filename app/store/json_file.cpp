#include "varnel/store/json_file.h"

#include "sorvo/async/completion.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QSaveFile>

#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace varnel::JsonFile {

namespace {

// What identifies one version of a file on disk: a rename gives a new inode, an in-place edit a
// new size or modification time.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long long mtimeNs = 0;
    bool operator==(const FileIdentity &) const = default;
};

std::optional<FileIdentity> identityOf(const QByteArray &path)
{
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
}

struct Entry {
    int pending = 0;
    Content latest;
    std::optional<FileIdentity> identity; // of the file `latest` was read from or written to
    bool known = false;
    std::vector<std::shared_ptr<sorvo::Completion<bool>>> settledWaiters; // until pending is 0
};

// Main thread only.
QHash<QString, Entry> &registry()
{
    static QHash<QString, Entry> entries;
    return entries;
}

struct WriteResult {
    bool ok = false;
    std::optional<FileIdentity> identity;
};

bool writeAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Owner-only before the first byte, whatever the umask (the rename keeps the mode).
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    if (file.write(bytes) != bytes.size() || !file.flush())
        return false;
    if (::fsync(file.handle()) != 0)
        return false;
    if (!file.commit())
        return false;
    // The rename itself reaches the disk with the directory.
    const QByteArray dir = QFileInfo(path).absolutePath().toLocal8Bit();
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return true;
}

// One thread writes every JSON file of the process, in the order the writes were requested.
class FileWriterThread {
public:
    using Done = std::function<void(WriteResult)>;

    static FileWriterThread &instance()
    {
        static FileWriterThread writer;
        return writer;
    }

    void post(QString path, QJsonObject object, Done done)
    {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back({std::move(path), std::move(object), std::move(done)});
            if (!thread_.joinable())
                thread_ = std::thread([this] { run(); });
        }
        wake_.notify_one();
    }

    ~FileWriterThread()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable())
            thread_.join();
    }

private:
    struct Job {
        QString path;
        QJsonObject object; // a shared copy, only read here: serialised off the caller's thread
        Done done;
    };

    void run()
    {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                if (queue_.empty())
                    return;
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            WriteResult result;
            result.ok = writeAtomically(job.path, QJsonDocument(job.object).toJson(QJsonDocument::Compact));
            result.identity = identityOf(job.path.toLocal8Bit());
            if (QCoreApplication *app = QCoreApplication::instance()) {
                QMetaObject::invokeMethod(
                    app, [done = std::move(job.done), result] { done(result); }, Qt::QueuedConnection);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

// Waiters for a settled file resume after the step that finished its last write, so the
// writer's own caller has gone on with its result before they do.
void releaseAfterThisStep(std::vector<std::shared_ptr<sorvo::Completion<bool>>> waiters)
{
    if (waiters.empty())
        return;
    const auto release = [waiters = std::move(waiters)] {
        for (const auto &waiter : waiters)
            waiter->complete(true);
    };
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, release, Qt::QueuedConnection);
    else
        release();
}

Content parse(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return {State::Unreadable, {}};
    if (!doc.isObject())
        return {State::NotObject, {}};
    return {State::Object, doc.object()};
}

QString keyOf(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

Content read(const QString &path)
{
    const QString key = keyOf(path);
    Entry &entry = registry()[key];
    if (entry.pending > 0)
        return entry.latest;
    const auto identity = identityOf(key.toLocal8Bit());
    if (!identity) {
        entry.latest = {State::Missing, {}};
        entry.identity.reset();
        entry.known = false;
        return entry.latest;
    }
    if (entry.known && entry.identity == identity)
        return entry.latest;
    QFile file(key);
    if (!file.open(QIODevice::ReadOnly)) {
        entry.known = false;
        return {State::Unreadable, {}};
    }
    entry.latest = parse(file.readAll());
    entry.identity = identity;
    entry.known = true;
    return entry.latest;
}

QCoro::Task<bool> write(const QString &path, const QJsonObject &object)
{
    const QString key = keyOf(path);
    {
        Entry &entry = registry()[key];
        entry.pending += 1;
        entry.latest = {State::Object, object};
    }
    auto done = std::make_shared<sorvo::Completion<WriteResult>>(sorvo::Resumption::Inline);
    FileWriterThread::instance().post(key, object, [done](WriteResult result) { done->complete(result); });
    const WriteResult result = co_await *done;
    Entry &entry = registry()[key];
    entry.pending -= 1;
    if (entry.pending == 0) {
        // After a failed write the disk decides again what the file holds.
        entry.known = result.ok && result.identity.has_value();
        entry.identity = result.identity;
        std::vector<std::shared_ptr<sorvo::Completion<bool>>> waiters;
        waiters.swap(entry.settledWaiters);
        releaseAfterThisStep(std::move(waiters));
    }
    co_return result.ok;
}

QCoro::Task<> settled(QString path)
{
    const QString key = keyOf(path);
    for (;;) {
        Entry &entry = registry()[key];
        if (entry.pending == 0)
            co_return;
        auto waiter = std::make_shared<sorvo::Completion<bool>>(sorvo::Resumption::Inline);
        entry.settledWaiters.push_back(waiter);
        co_await *waiter;
        // Another waiter resumed first may have begun a new write; wait for that one too.
    }
}

} // namespace varnel::JsonFile
