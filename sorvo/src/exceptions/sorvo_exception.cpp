/*
 * Builds the text of the library's failures. The static factories fill in fixed wording, a code
 * and a suggestion and return the exception by value, so throwing it is up to the caller. Each
 * toString() joins the parts that its constructor stored. Because toString() is virtual, what()
 * gives the derived type's text even through a reference to the base, and errorText() relies on
 * the same when it turns a captured exception into a log line.
 */
#include "sorvo/exceptions/sorvo_exception.h"

namespace sorvo {

static QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Shared by AuthenticationException and SASLException, whose code and suggestion are plain
// strings. An empty part still leaves its label: message "m", code "" and suggestion "s" give "m
// [Code: ]" and then "Suggestion: s" on a second line.
static QString codeAndSuggestion(const QString &message, const QString &code, const QString &suggestion)
{
    return message + QStringLiteral(" [Code: ") + code + QStringLiteral("]\nSuggestion: ") + suggestion;
}

SorvoException::SorvoException(QString message) : message_(std::move(message)) {}

// The overrides below start from message_ instead of calling this, so the "Sorvo Exception: "
// prefix shows up only for types that keep the base form.
QString SorvoException::toString() const
{
    return QStringLiteral("Sorvo Exception: ") + message_;
}

// The returned pointer must outlive the call, so the bytes are kept in the mutable what_ member.
// It stays valid until the next what() on the same object, which rebuilds the text, or until the
// object is destroyed.
const char *SorvoException::what() const noexcept
{
    try {
        // Building the text allocates and can throw, and an exception leaving a noexcept function
        // would end the process. The literal returned below needs no allocation.
        what_ = toString().toUtf8();
    } catch (...) {
        return "SorvoException";
    }
    return what_.constData();
}

SorvoInternalException::SorvoInternalException(QString message, std::optional<QString> code,
                                               std::optional<QString> suggestion)
    : SorvoException(std::move(message)), code_(std::move(code)), suggestion_(std::move(suggestion))
{
}

// Presence decides here, not content: a code that is set but empty still writes " [Code: ]", while
// std::nullopt leaves the part out. With neither part set, the text is the bare message.
QString SorvoInternalException::toString() const
{
    QString text = message_;
    if (code_)
        text += QStringLiteral(" [Code: ") + *code_ + QLatin1Char(']');
    if (suggestion_)
        text += QStringLiteral("\nSuggestion: ") + *suggestion_;
    return text;
}

SorvoInternalException SorvoInternalException::invalidXML()
{
    return SorvoInternalException(QStringLiteral("Invalid XML - unable to parse XML document"),
                                  QStringLiteral("INVALID_XML"),
                                  QStringLiteral("Check that the XML is well-formed and matches expected XMPP format"));
}

SorvoInternalException SorvoInternalException::stanzaNotFound(const QString &localName, const QString &key)
{
    return SorvoInternalException(
        QStringLiteral("Unable to find ") + localName + QStringLiteral(" stanza for XML tag: ") + key,
        QStringLiteral("STANZA_NOT_FOUND"),
        QStringLiteral("Verify the tag format and ensure the corresponding stanza handler is registered"));
}

// Both arguments are strings, so swapping them compiles: the node that was met comes first, the
// wanted one second. invalidNode("a", "b") reads: Invalid XML node: found "a" but expected "b".
SorvoInternalException SorvoInternalException::invalidNode(const QString &found, const QString &expected)
{
    return SorvoInternalException(QStringLiteral("Invalid XML node: found ") + quoted(found) +
                                      QStringLiteral(" but expected ") + quoted(expected),
                                  QStringLiteral("INVALID_NODE"),
                                  QStringLiteral("Verify the XML structure matches the expected XMPP stanza format"));
}

SorvoInternalException SorvoInternalException::unknownNamespace(const QString &ns)
{
    return SorvoInternalException(QStringLiteral("Unknown namespace ") + quoted(ns) +
                                      QStringLiteral(" while trying to parse element"),
                                  QStringLiteral("UNKNOWN_NAMESPACE"),
                                  QStringLiteral("The namespace may require a plugin or XEP extension to be enabled"));
}

// The angle brackets go inside the quotes: localName "foo" is shown as "<foo>", which sets the
// element apart from the quoted namespace before it.
SorvoInternalException SorvoInternalException::unexpectedPacket(const QString &ns, const QString &localName)
{
    return SorvoInternalException(QStringLiteral("Unexpected XMPP packet: namespace ") + quoted(ns) +
                                      QStringLiteral(", element ") +
                                      quoted(QLatin1Char('<') + localName + QLatin1Char('>')),
                                  QStringLiteral("UNEXPECTED_PACKET"),
                                  QStringLiteral("This may indicate a protocol mismatch or unsupported XEP extension"));
}

AuthenticationException::AuthenticationException(QString message, QString code, QString suggestion)
    : SorvoException(std::move(message)), code_(std::move(code)), suggestion_(std::move(suggestion))
{
}

QString AuthenticationException::toString() const
{
    return codeAndSuggestion(message_, code_, suggestion_);
}

AuthenticationException AuthenticationException::disabledTLS()
{
    return AuthenticationException(
        QStringLiteral("TLS session requested but server doesn't support TLS"), QStringLiteral("TLS_NOT_SUPPORTED"),
        QStringLiteral(
            "Disable TLS (set useTLS to false and disableStartTLS to true) or use a server that supports TLS"));
}

// The condition is passed before the type, although toString() prints the type first. Both are
// strings, so the compiler does not notice a swap.
StanzaException::StanzaException(QString message, QString condition, QString type)
    : SorvoException(std::move(message)), condition_(std::move(condition)), type_(std::move(type))
{
}

QString StanzaException::toString() const
{
    return message_ + QStringLiteral(": Error Type: ") + type_ + QStringLiteral(", Condition: ") + condition_;
}

// timeout(5) has the text "Waiting for response from server timed out after 5s: Error Type:
// cancel, Condition: remote-server-timeout".
StanzaException StanzaException::timeout(int seconds)
{
    return StanzaException(QStringLiteral("Waiting for response from server timed out after %1s").arg(seconds),
                           QStringLiteral("remote-server-timeout"), QStringLiteral("cancel"));
}

SASLException::SASLException(QString message, QString code, QString suggestion, QString mechanism)
    : SorvoException(std::move(message)), code_(std::move(code)), suggestion_(std::move(suggestion)),
      mechanism_(std::move(mechanism))
{
}

// mechanism_ is not part of the text; a log line shows it only where a factory also wrote it into
// the message.
QString SASLException::toString() const
{
    return codeAndSuggestion(message_, code_, suggestion_);
}

// The one factory here that also stores the mechanism for mechanism(). The others leave that field
// empty and at most name the mechanism in the message.
SASLException SASLException::missingCredentials(const QString &credential, const QString &mechanism)
{
    return SASLException(QStringLiteral("Missing credential ") + quoted(credential) + QStringLiteral(" required for ") +
                             mechanism + QStringLiteral(" mechanism"),
                         QStringLiteral("MISSING_CREDENTIAL"),
                         QStringLiteral("Provide the required credential in your SASL callback function"), mechanism);
}

SASLException SASLException::noAppropriateMechanism()
{
    return SASLException(
        QStringLiteral("No appropriate SASL mechanism was found"), QStringLiteral("NO_MECHANISM"),
        QStringLiteral("Ensure your SASL callback supports at least one mechanism offered by the server"));
}

SASLException SASLException::unimplementedChallenge(const QString &mechanism)
{
    return SASLException(
        QStringLiteral("Challenge handling is not implemented for mechanism: ") + mechanism,
        QStringLiteral("UNIMPLEMENTED_CHALLENGE"),
        QStringLiteral("This mechanism may require additional implementation or a different mechanism"));
}

SASLException SASLException::cnonce()
{
    return SASLException(QStringLiteral("Client nonce is not applicable for this SASL mechanism"),
                         QStringLiteral("CNONCE_ERROR"),
                         QStringLiteral("This may indicate an internal error in SASL processing"));
}

SASLException SASLException::unknownHash(const QString &name)
{
    return SASLException(QStringLiteral("Hash algorithm ") + quoted(name) + QStringLiteral(" is not supported"),
                         QStringLiteral("UNKNOWN_HASH"),
                         QStringLiteral("Use a supported hash algorithm (SHA-1, SHA-256, SHA-512)"));
}

SASLException SASLException::scram(const QString &detail)
{
    return SASLException(QStringLiteral("SCRAM authentication error: ") + detail, QStringLiteral("SCRAM_ERROR"),
                         QStringLiteral("Verify your password and that SCRAM is properly configured"));
}

// The caller's text becomes the whole message with no prefix, so the code SASL_CANCELLED is what
// identifies this case.
SASLException SASLException::cancelled(const QString &text)
{
    return SASLException(text, QStringLiteral("SASL_CANCELLED"),
                         QStringLiteral("Authentication was cancelled by user or server"));
}

DatabaseException::DatabaseException(QString message, std::optional<QString> underlying)
    : SorvoException(std::move(message)), underlying_(std::move(underlying))
{
}

// The underlying text goes on its own line and is copied unchanged. Given SqliteError's text() for
// an unopenable file, the second line reads "Original: SqliteException(14): unable to open
// database file".
QString DatabaseException::toString() const
{
    QString text = QStringLiteral("DatabaseException: ") + message_;
    if (underlying_)
        text += QStringLiteral("\nOriginal: ") + *underlying_;
    return text;
}

// An exception_ptr cannot be inspected directly, so the exception is thrown again and sorted by
// the handlers. SorvoException has to come before std::exception, its base, or the base handler
// would take library failures too.
QString errorText(std::exception_ptr error)
{
    try {
        // Rethrowing a null pointer is undefined behaviour, hence the test. With null nothing is
        // thrown and control falls through to "unknown error", the same end as for a thrown object
        // that is no std::exception.
        if (error)
            std::rethrow_exception(error);
    } catch (const SorvoException &e) {
        return e.toString();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

} // namespace sorvo
