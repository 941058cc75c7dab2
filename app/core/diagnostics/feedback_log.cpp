/*
 * Gathers the program's log messages in one bounded in-memory queue and writes them to a file
 * beneath the user's report text. Qt's handler and the library's hook both end in add(), which
 * cleans and stamps a message, then evicts old entries under the mutex. A report goes the other
 * way, from writeReport() through reportContent() and dump() to entries(), which holds the mutex
 * just for the copy, so no file work blocks a thread that logs.
 */
#include "varnel/core/diagnostics/feedback_log.h"

#include "varnel/core/start/data_dir.h"

#include "sorvo/log/log.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <atomic>
#include <cstdio>

#include <unistd.h>

namespace varnel {

namespace {

std::atomic<QtMessageHandler> previousHandler{nullptr};
std::atomic<FeedbackLog *> installedLog{nullptr};

void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (FeedbackLog *log = installedLog.load())
        log->add(message);
    // Null here means the message came after Qt switched handlers but before install() stored the
    // old one; it is then printed in Qt's own message pattern.
    if (QtMessageHandler previous = previousHandler.load())
        previous(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qUtf8Printable(qFormatLogMessage(type, context, message)));
}

QString withoutTrailingSpace(QString text)
{
    // Leading space stays, so indented text keeps its shape; a text of blanks alone shrinks to
    // empty, which add() tests for.
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    text.truncate(end);
    return text;
}

// Makes the directory (and its parents), then insists that it is a real directory of this user
// that nobody else can enter.
void makePrivateDirectory(const QString &directory)
{
    if (directory.isEmpty() || !ensurePrivateDirectory(directory, QFileInfo(directory).absolutePath()))
        throw FeedbackLogError("cannot make the report directory private: " + directory.toStdString());
}

} // namespace

FeedbackLog &FeedbackLog::instance()
{
    static FeedbackLog log;
    return log;
}

void FeedbackLog::install()
{
    FeedbackLog *none = nullptr;
    // The exchange succeeds only from null. A second install, even by the same log, would
    // otherwise store captureMessage as its own previous handler and recurse without end.
    if (!installedLog.compare_exchange_strong(none, this))
        return; // the hooks feed one log per process
    {
        std::lock_guard lock(mutex_);
        installed_ = true;
    }
    previousHandler.store(qInstallMessageHandler(&captureMessage));
    FeedbackLog *self = this;
    sorvo::Log::setAppHook([self](const QString &text) { self->add(text); });
}

bool FeedbackLog::installed() const
{
    std::lock_guard lock(mutex_);
    return installed_;
}

void FeedbackLog::setClock(std::function<QDateTime()> clock)
{
    // add() calls the clock with this mutex held, so a clock must not log or call back into this
    // object.
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}

QString FeedbackLog::stamp(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

void FeedbackLog::add(const QString &text)
{
    QString message = text;
    message.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    message = withoutTrailingSpace(std::move(message));
    if (message.isEmpty())
        return;
    std::lock_guard lock(mutex_);
    const QDateTime now = clock_ ? clock_() : QDateTime::currentDateTime();
    QString entry = stamp(now) + u' ' + message;
    // Counted before the move empties the entry. "ok" costs 27: a stamp of 23, a blank, 2
    // characters and the line break.
    total_ += entry.size() + 1;
    entries_.push_back(std::move(entry));
    // At 65,530, a new entry of 27 makes 65,557, so entries leave the front until the sum is back
    // within 65,536.
    while (total_ > kCapacity && entries_.size() > 1) {
        total_ -= entries_.front().size() + 1;
        entries_.pop_front();
    }
}

QString FeedbackLog::dump() const
{
    // No lock here: entries() takes the mutex, which is not recursive.
    return entries().join(u'\n');
}

QStringList FeedbackLog::entries() const
{
    std::lock_guard lock(mutex_);
    return QStringList(entries_.begin(), entries_.end());
}

qsizetype FeedbackLog::total() const
{
    std::lock_guard lock(mutex_);
    return total_;
}

void FeedbackLog::clear()
{
    std::lock_guard lock(mutex_);
    entries_.clear();
    total_ = 0;
}

QString FeedbackLog::reportContent(const QString &reportText) const
{
    const QString dumped = dump();
    QString content = withoutTrailingSpace(reportText) + QStringLiteral("\n\n--- log ---\n");
    content += dumped.isEmpty() ? QStringLiteral("(no log lines yet)") : dumped;
    return content + u'\n';
}

QString FeedbackLog::defaultReportDirectory()
{
    return QDir(profileCacheDirectory()).filePath(QStringLiteral("feedback"));
}

QString FeedbackLog::writeReport(const QString &reportText) const
{
    // Every folder from the program's cache folder down is checked, not only the last.
    const QString directory = profileCacheFolder(QStringLiteral("feedback"));
    if (directory.isEmpty())
        throw FeedbackLogError("cannot make the report directory private: " + defaultReportDirectory().toStdString());
    return writeReport(reportText, directory);
}

QString FeedbackLog::writeReport(const QString &reportText, const QString &directory) const
{
    makePrivateDirectory(directory);
    const QString path = QDir(directory).filePath(kReportFileName);
    QSaveFile file(path);
    // The permissions are narrowed before any text is written.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw FeedbackLogError("cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
    // A failed write needs no test here: QSaveFile remembers it, and commit() then fails and
    // leaves the earlier report in place.
    file.write(reportContent(reportText).toUtf8());
    if (!file.commit())
        throw FeedbackLogError("cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
    return path;
}

} // namespace varnel
