/*
 * Registers an account over HTTPS in a single exchange and turns each ending into a JID or one of
 * two exception types. registerWithInvite builds the request, posts it, and suspends until the
 * reply finishes or the time limit passes. A timeout or a missing HTTP status throws a transport
 * error. With a status, the body is decoded to a JSON object and inviteRegisterOutcome decides. An
 * unreadable body becomes an empty object, so it ends as the generic refusal and not as a separate
 * error.
 */
#include "varnel/core/invite/invite_registration.h"

#include "varnel/core/account/account_network.h"
#include "varnel/service/connection/http_tls.h"

#include "sorvo/async/completion.h"
#include "varnel/store/jid_helpers.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QStringDecoder>

#include <memory>

namespace varnel {

namespace {

const QString kFailed = QStringLiteral("failed");
const QString kTimedOut = QStringLiteral("invite registration timed out");

// One JSON string with its exact escaping.
QByteArray jsonString(const QString &value)
{
    // QJsonDocument holds only an array or an object at its top level, so the string is wrapped in
    // an array and the brackets are cut off: ["a"] becomes "a" with its quotes kept.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// The charset parameter of a Content-Type, lower-cased and unquoted; empty when there is none.
QByteArray charsetOf(const QByteArray &contentType)
{
    const QList<QByteArray> parts = contentType.split(';');
    // Part 0 is the media type, so parameters start at 1.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts.at(i).trimmed();
        const qsizetype equals = part.indexOf('=');
        if (equals < 0 || part.left(equals).trimmed().toLower() != "charset")
            continue;
        QByteArray value = part.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value.toLower();
    }
    return {};
}

std::optional<QString> decodeText(const QByteArray &body, const QByteArray &contentType)
{
    const QByteArray mediaType = contentType.split(';').first().trimmed().toLower();
    QByteArray charset = charsetOf(contentType);
    if (charset.isEmpty())
        charset = mediaType == "application/json" ? QByteArray("utf-8") : QByteArray("iso-8859-1");
    // Stateless makes a multi-byte sequence cut off at the end count as an error; otherwise the
    // decoder would hold it back for a next call. A charset name Qt does not know leaves the
    // decoder invalid.
    QStringDecoder decoder(charset.constData(), QStringDecoder::Flag::Stateless);
    if (!decoder.isValid())
        return std::nullopt;
    // decode() is lazy: the conversion to QString does the work, so hasError() means something
    // only after this line.
    QString text = decoder.decode(body);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Aborts and drops the reply, then the manager that made it: the client goes on every path.
struct ExchangeOwner {
    std::unique_ptr<QNetworkAccessManager> network = std::make_unique<QNetworkAccessManager>();
    QPointer<QNetworkReply> reply;

    ~ExchangeOwner()
    {
        // The destructor body runs before the members are destroyed, so the reply goes while its
        // manager still exists. The QPointer is null if the reply is already gone.
        if (reply) {
            // abort() emits finished, so the signals are cut first to keep the completion from
            // being called during teardown.
            reply->disconnect();
            if (reply->isRunning())
                reply->abort();
            delete reply.data();
        }
    }
};

} // namespace

// text_ is built from code_ through toString(), so code_ must stay declared before text_ in the
// class. Keeping the bytes as a member gives what() a pointer that lives as long as the exception.
InviteRegisterException::InviteRegisterException(QString code) : code_(std::move(code)), text_(toString().toUtf8()) {}

QString InviteRegisterException::toString() const
{
    return QStringLiteral("InviteRegisterException(") + code_ + QLatin1Char(')');
}

QUrl inviteRegisterUrl(const QString &domain)
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(domain);
    url.setPath(QStringLiteral("/varnel-invite/register"));
    return url;
}

QByteArray inviteRegisterBody(const QString &username, const QString &password, const QString &token)
{
    // Joined by hand because QJsonObject sorts its keys and would send password first.
    return "{\"username\":" + jsonString(username) + ",\"password\":" + jsonString(password) +
           ",\"token\":" + jsonString(token) + '}';
}

QJsonObject decodeInviteResponse(const QByteArray &body, const QByteArray &contentType)
{
    const std::optional<QString> text = decodeText(body, contentType);
    if (!text)
        return {};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    return document.object();
}

QString inviteRegisterOutcome(int status, const QJsonObject &answer)
{
    const QJsonValue jid = answer.value(QStringLiteral("jid"));
    // The comparison is by JSON type as well as value: "ok": 1 or "ok": "true" is not a success,
    // nor is a 200 without a text jid.
    if (status == 200 && answer.value(QStringLiteral("ok")) == QJsonValue(true) && jid.isString())
        return jid.toString();
    const QJsonValue error = answer.value(QStringLiteral("error"));
    // The status is not consulted here, so an error code counts even in a 200 answer. An empty or
    // non-text error falls through to "failed".
    if (error.isString() && !error.toString().isEmpty())
        throw InviteRegisterException(error.toString());
    throw InviteRegisterException(kFailed);
}

// The texts and options are taken by value because the coroutine suspends, and references to a
// caller's temporaries could dangle by the time it resumes.
QCoro::Task<QString> registerWithInvite(QString username, QString password, QString token,
                                        InviteRegistrationOptions options)
{
    sorvo::Clock &clock = options.clock ? *options.clock : sorvo::Clock::system();
    const QUrl endpoint = options.endpoint.isEmpty() ? inviteRegisterUrl(defaultServiceDomain()) : options.endpoint;

    QNetworkRequest request(endpoint);
    request.setRawHeader("Content-Type", "application/json");
    // The caller's CA when it names one, else the account's TLS like every other HTTP client.
    request.setSslConfiguration(options.testCaFile.isEmpty() ? accountTlsConfiguration()
                                                             : httpTlsConfiguration(options.testCaFile));
    const QByteArray body = inviteRegisterBody(username, password, token);

    ExchangeOwner exchange;
    exchange.reply = exchange.network->post(request, body);
    // Shared with the lambda, so the completion exists as long as either the coroutine or the
    // connection can still use it.
    auto done = std::make_shared<sorvo::Completion<bool>>();
    QObject::connect(exchange.reply.data(), &QNetworkReply::finished, exchange.reply.data(),
                     [done] { done->complete(true); });
    done->expireAfter(clock, options.timeout, false);
    sorvo::Completion<bool> &arrived = *done;
    co_await arrived;

    // Throwing destroys the exchange, which aborts the request still running.
    if (done->timedOut())
        throw InviteTransportError(kTimedOut, true);
    QNetworkReply *reply = exchange.reply.data();
    // HTTP error statuses such as 400 also set this attribute, so the server's refusals go on to
    // the body and do not end as transport errors.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No HTTP answer at all: the network's own failure, passed on as it is.
    if (!status.isValid())
        throw InviteTransportError(reply->errorString(), false);
    const QJsonObject answer = decodeInviteResponse(reply->readAll(), reply->rawHeader("Content-Type"));
    co_return inviteRegisterOutcome(status.toInt(), answer);
}

} // namespace varnel
