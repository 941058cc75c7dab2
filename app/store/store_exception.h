#pragma once
// Failures of the local store: the database could not be opened, a statement failed, or the
// store was already closed when a read came in, a document given to the store is malformed, or
// there was no room on the disk for a write. An account's store that cannot be opened says why
// and where (StoreOpenException), so the person in front of it can be told what to fix.

#include <QString>
#include <exception>
#include <stdexcept>

namespace varnel {

class StoreException : public std::runtime_error {
public:
    // Full: the disk (or the database's size limit) has no room for the write; it was rolled back.
    enum class Kind { Open, Statement, Closed, Interrupted, Format, Full };

    // `code`: the SQLite result code (extended) behind the failure, 0 when there is none.
    StoreException(Kind kind, const QString &message, int code = 0)
        : std::runtime_error(message.toStdString()), kind_(kind), message_(message), code_(code)
    {
    }

    Kind kind() const { return kind_; }
    const QString &message() const { return message_; }
    int code() const { return code_; }

    static StoreException closed() { return {Kind::Closed, QStringLiteral("Store is closed")}; }
    // The failure is a StoreException of kind Full.
    static bool isFull(const std::exception_ptr &error);

private:
    Kind kind_;
    QString message_;
    int code_;
};

// What stands between the program and an account's store.
enum class StoreOpenProblem {
    // The file is there but is no store: empty, cut short, or something else.
    Damaged,
    // The file or its folder may not be read (or the folder not entered or created).
    NoAccess,
    // The file can be read, but it or its folder may not be written.
    ReadOnly,
    Other,
};

class StoreOpenException : public StoreException {
public:
    StoreOpenException(StoreOpenProblem problem, const QString &path, const QString &detail, int code = 0)
        : StoreException(Kind::Open, QStringLiteral("Cannot open the store %1: %2").arg(path, detail), code),
          problem_(problem), path_(path), detail_(detail)
    {
    }

    StoreOpenProblem problem() const { return problem_; }
    // The file (or the folder) that could not be used.
    const QString &path() const { return path_; }
    // What the system said, as it said it.
    const QString &detail() const { return detail_; }

private:
    StoreOpenProblem problem_;
    QString path_;
    QString detail_;
};

inline bool StoreException::isFull(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const StoreException &e) {
        return e.kind() == Kind::Full;
    } catch (...) {
    }
    return false;
}

} // namespace varnel
