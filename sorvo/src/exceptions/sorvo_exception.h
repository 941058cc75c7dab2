#pragma once
// The library's exception family. Every failure the library itself raises derives from
// SorvoException, so callers can tell library failures apart from any other error.
// Each type has a fixed text form (toString), which is what log lines show; what()
// returns the same text in UTF-8.

#include <QString>
#include <exception>
#include <memory>
#include <optional>

namespace sorvo {

class SorvoException : public std::exception {
public:
    explicit SorvoException(QString message);
    ~SorvoException() override = default;

    const QString &message() const { return message_; }
    virtual QString toString() const;
    const char *what() const noexcept override;

protected:
    QString message_;

private:
    mutable QByteArray what_;
};

class SorvoInternalException : public SorvoException {
public:
    explicit SorvoInternalException(QString message, std::optional<QString> code = std::nullopt,
                                    std::optional<QString> suggestion = std::nullopt);

    const std::optional<QString> &code() const { return code_; }
    const std::optional<QString> &suggestion() const { return suggestion_; }
    QString toString() const override;

    static SorvoInternalException invalidXML();
    static SorvoInternalException stanzaNotFound(const QString &localName, const QString &key);
    static SorvoInternalException invalidNode(const QString &found, const QString &expected);
    static SorvoInternalException unknownNamespace(const QString &ns);
    static SorvoInternalException unexpectedPacket(const QString &ns, const QString &localName);

private:
    std::optional<QString> code_;
    std::optional<QString> suggestion_;
};

// message + " [Code: " + code + "]" + "\nSuggestion: " + suggestion, both parts always written.
class AuthenticationException : public SorvoException {
public:
    AuthenticationException(QString message, QString code, QString suggestion);
    const QString &code() const { return code_; }
    const QString &suggestion() const { return suggestion_; }
    QString toString() const override;

    static AuthenticationException disabledTLS();

private:
    QString code_;
    QString suggestion_;
};

// message + ": Error Type: " + type + ", Condition: " + condition
class StanzaException : public SorvoException {
public:
    StanzaException(QString message, QString condition, QString type);
    const QString &condition() const { return condition_; }
    const QString &type() const { return type_; }
    QString toString() const override;

    static StanzaException timeout(int seconds);

private:
    QString condition_;
    QString type_;
};

class SASLException : public SorvoException {
public:
    SASLException(QString message, QString code, QString suggestion, QString mechanism = QString());
    const QString &code() const { return code_; }
    const QString &suggestion() const { return suggestion_; }
    const QString &mechanism() const { return mechanism_; }
    QString toString() const override;

    static SASLException missingCredentials(const QString &credential, const QString &mechanism);
    static SASLException noAppropriateMechanism();
    static SASLException unimplementedChallenge(const QString &mechanism);
    static SASLException cnonce();
    static SASLException unknownHash(const QString &name);
    static SASLException scram(const QString &detail);
    static SASLException cancelled(const QString &text);

private:
    QString code_;
    QString suggestion_;
    QString mechanism_;
};

// "DatabaseException: " + message, then "\nOriginal: " + the underlying error's text.
class DatabaseException : public SorvoException {
public:
    explicit DatabaseException(QString message, std::optional<QString> underlying = std::nullopt);
    const std::optional<QString> &underlying() const { return underlying_; }
    QString toString() const override;

private:
    std::optional<QString> underlying_;
};

// Text form is the base form: "Sorvo Exception: " + message.
class JabberIDException : public SorvoException {
public:
    using SorvoException::SorvoException;
};

class NativeTransportException : public SorvoException {
public:
    using SorvoException::SorvoException;
};

// The text of any captured failure for log lines: a library exception by its text form, any
// other std::exception by what(), anything else (or nothing) as "unknown error".
QString errorText(std::exception_ptr error);

} // namespace sorvo
