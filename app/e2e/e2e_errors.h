#pragma once
// Failures of the encryption layer. They derive from QException so that a short job run with
// QtConcurrent hands its failure, with its type, to the coroutine that awaits it.
// toString() is the text that travels in a worker's error reply and into log lines.

#include <QException>
#include <QString>

namespace varnel::e2e {

class E2eError : public QException {
public:
    explicit E2eError(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}

    const QString &message() const { return message_; }
    const QString &error() const { return message_; }
    virtual QString toString() const { return message_; }
    const char *what() const noexcept override { return utf8_.constData(); }
    void raise() const override { throw *this; }
    E2eError *clone() const override { return new E2eError(*this); }

private:
    QString message_;
    QByteArray utf8_;
};

#define VARNEL_E2E_ERROR(Name)                                                                                         \
    class Name : public E2eError {                                                                                     \
    public:                                                                                                            \
        using E2eError::E2eError;                                                                                      \
        void raise() const override { throw *this; }                                                                   \
        Name *clone() const override { return new Name(*this); }                                                       \
    }

// A failure reported by the native library (its reply's "error").
VARNEL_E2E_ERROR(E2eException);
// The native library could not be loaded ("E2E native library not available").
VARNEL_E2E_ERROR(E2eStateError);
// The library lacks an export; the text names the symbol.
VARNEL_E2E_ERROR(E2eLookupError);
// Malformed input: base64, UTF-8, JSON syntax, lengths.
VARNEL_E2E_ERROR(E2eFormatError);
// Well-formed input with a member missing or of the wrong type.
VARNEL_E2E_ERROR(E2eTypeError);
// A sealed blob that does not authenticate: wrong key, wrong phrase or damaged data.
VARNEL_E2E_ERROR(E2eAuthError);
// The error reply of a worker request.
VARNEL_E2E_ERROR(E2eWorkerException);

#undef VARNEL_E2E_ERROR

} // namespace varnel::e2e
