#pragma once
// The process-wide diagnostic log: the recent debug output of the whole program, kept in memory
// and written to a report file when the user sends feedback.
//
// Each entry is the local time (ISO-8601 without zone, milliseconds), a blank and one message; a
// message of several lines stays one entry. The entries together hold at most 65,536 characters
// (each counted with the line break the dump puts after it); the oldest go first, but the newest
// entry is always kept, however long.
//
// Fed by the Qt message handler (the application's own bracketed log lines, Qt's warnings) and
// by the XMPP library's log hook (its errors, warnings and info lines). Thread-safe: the library
// may log from the transport's network thread.
//
// The report goes to the profile's private cache folder (created 0700, file 0600, replaced
// atomically), never to a predictable name in the shared temporary directory, where another
// local user could pre-create or read it. The wipe of the profile removes it, and empties the
// log in memory.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>

namespace varnel {

class FeedbackLogError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class FeedbackLog {
public:
    static constexpr qsizetype kCapacity = 65536;
    static inline const QString kReportFileName = QStringLiteral("varnel-log.txt");

    // The process-wide log, created on first use.
    static FeedbackLog &instance();

    FeedbackLog() = default;
    FeedbackLog(const FeedbackLog &) = delete;
    FeedbackLog &operator=(const FeedbackLog &) = delete;

    // Installs the Qt message handler (keeping the previous one, which still gets every message)
    // and points the library's log hook at this log. One log per process takes the hooks: the
    // first that installs; later calls do nothing. Called once, early, on instance().
    void install();
    bool installed() const;

    // Appends one message: CR LF becomes LF, trailing white space goes, nothing is left of a
    // blank message.
    void add(const QString &text);
    // The entries joined by line breaks.
    QString dump() const;
    QStringList entries() const;
    // The sum over the entries of their length plus one.
    qsizetype total() const;
    // Forgets every entry (the wipe: what was logged named the account and its contacts).
    void clear();

    // Writes the report file: the report text without trailing white space, the "--- log ---"
    // separator and the dump. Returns the file's path; throws FeedbackLogError when the
    // directory cannot be made private or the file cannot be written.
    QString writeReport(const QString &reportText) const;
    QString writeReport(const QString &reportText, const QString &directory) const;
    // The profile cache directory's "feedback" folder (data_dir.h), which the profile's wipe removes.
    static QString defaultReportDirectory();

    // The report file's content, as writeReport writes it.
    QString reportContent(const QString &reportText) const;

    // The time source of the entries' stamps (tests fix it).
    void setClock(std::function<QDateTime()> clock);
    // "yyyy-MM-ddTHH:mm:ss.zzz" of a local time.
    static QString stamp(const QDateTime &time);

private:
    mutable std::mutex mutex_;
    std::deque<QString> entries_;
    qsizetype total_ = 0;
    bool installed_ = false;
    std::function<QDateTime()> clock_;
};

} // namespace varnel
