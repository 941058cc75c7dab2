#pragma once
// Failures of the local store: the database could not be opened, a statement failed, or the
// store was already closed when a read came in, a document given to the store is malformed, or
// there was no room on the disk for a write.

#include <QString>
#include <exception>
#include <stdexcept>

namespace varnel {

class StoreException : public std::runtime_error {
public:
    // Full: the disk (or the database's size limit) has no room for the write; it was rolled back.
    enum class Kind { Open, Statement, Closed, Interrupted, Format, Full };

    StoreException(Kind kind, const QString &message)
        : std::runtime_error(message.toStdString()), kind_(kind), message_(message)
    {
    }

    Kind kind() const { return kind_; }
    const QString &message() const { return message_; }

    static StoreException closed() { return {Kind::Closed, QStringLiteral("Store is closed")}; }
    // The failure is a StoreException of kind Full.
    static bool isFull(const std::exception_ptr &error);

private:
    Kind kind_;
    QString message_;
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
