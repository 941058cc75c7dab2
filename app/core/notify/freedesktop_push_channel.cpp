/*
 * Turns the bridge's method calls into D-Bus calls to the desktop's notification service, and the
 * service's signals back into host calls. invoke() picks notify() or closeWhere() by name, and
 * both send through call(), which makes an error reply an exception. shown_ maps the ids the
 * service assigned to the chat and message behind them: notify() fills it, closing empties it, and
 * a tap is looked up in it. Coroutines that touch members after a suspension check an OwnerGuard
 * first, because the channel can be destroyed while a reply is outstanding.
 */
#include "varnel/core/notify/freedesktop_push_channel.h"

#include "sorvo/log/log.h"
#include "sorvo/xml/xml_writer.h"

#include <QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QVariantMap>

namespace varnel {

namespace {

// Notify's "expire_timeout": the server's own default.
constexpr int kServerDefaultTimeout = -1;

} // namespace

FreedesktopPushChannel::FreedesktopPushChannel(QDBusConnection bus, QObject *parent)
    : QObject(parent), bus_(std::move(bus))
{
    // The slots are named as strings, so their names and parameter types must be kept in step with
    // these by hand; a mismatch shows only at run time, as a signal that never arrives.
    bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                 SLOT(onActionInvoked(uint, QString)));
    bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                 SLOT(onNotificationClosed(uint, uint)));
}

FreedesktopPushChannel::~FreedesktopPushChannel()
{
    // Coroutines still waiting for a reply then find their guard false and leave the members
    // alone.
    lifetime_.end();
}

void FreedesktopPushChannel::setHandler(Handler handler)
{
    handler_ = std::move(handler);
}

QCoro::Task<QVariant> FreedesktopPushChannel::invoke(QString method, QVariant argument)
{
    if (method == QLatin1String("ready"))
        co_return QVariant();
    if (method == QLatin1String("showLocal")) {
        QCoro::Task<QVariant> showing = notify(argument.toMap());
        co_return co_await std::move(showing);
    }
    if (method == QLatin1String("clearChat")) {
        QCoro::Task<QVariant> closing = closeWhere(argument.toString());
        co_return co_await std::move(closing);
    }
    if (method == QLatin1String("wipeAll")) {
        QCoro::Task<QVariant> closing = closeWhere(QString());
        co_return co_await std::move(closing);
    }
    // This type is not a PushChannelError, so the bridge's refusal logging lets it through.
    throw PushChannelMissing(method);
}

QCoro::Task<QDBusMessage> FreedesktopPushChannel::call(QDBusMessage message)
{
    QDBusPendingCall pending = bus_.asyncCall(message);
    const QDBusMessage reply = co_await pending;
    if (reply.type() == QDBusMessage::ErrorMessage)
        throw PushChannelError(reply.errorName(), reply.errorMessage());
    co_return reply;
}

QCoro::Task<bool> FreedesktopPushChannel::rendersMarkup()
{
    // One answer is kept for the channel's life. An error reply throws out of call() before
    // anything is stored, so the next notification asks again.
    if (markup_)
        co_return *markup_;
    const sorvo::OwnerGuard guard(lifetime_);
    QDBusMessage asking =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    QCoro::Task<QDBusMessage> answering = call(asking);
    const QDBusMessage reply = co_await std::move(answering);
    const bool markup = !reply.arguments().isEmpty() &&
                        reply.arguments().constFirst().toStringList().contains(QStringLiteral("body-markup"));
    if (guard)
        markup_ = markup;
    co_return markup;
}

QCoro::Task<QVariant> FreedesktopPushChannel::notify(QVariantMap arguments)
{
    const sorvo::OwnerGuard guard(lifetime_);
    const QString jid = arguments.value(QStringLiteral("jid")).toString();
    const QString id = arguments.value(QStringLiteral("id")).toString();
    QCoro::Task<bool> probing = rendersMarkup();
    const bool markup = co_await std::move(probing);
    if (!guard)
        co_return QVariant();

    // The same id again replaces what it showed before instead of stacking up.
    uint replaces = 0;
    // Searched after the capabilities reply, so that changes made to shown_ during that wait are
    // seen. A value of 0 asks Notify for a new notification; an empty id matches nothing, so
    // messages without one do not replace each other.
    for (auto it = shown_.cbegin(); it != shown_.cend(); ++it) {
        if (!id.isEmpty() && it->id == id && it->jid == jid)
            replaces = it.key();
    }
    QString body = arguments.value(QStringLiteral("body")).toString();
    // Body markup is read as XML text: the writer's text escaping keeps it plain and drops the
    // characters that would make the server refuse the whole body.
    if (markup)
        body = sorvo::XmlWriter::escapeText(body);
    // Notify reads this list as pairs of key and label; the key is what ActionInvoked sends back.
    QStringList actions;
    actions << kDefaultAction << QStringLiteral("Open");
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), kDesktopEntry);
    hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));

    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // Notify fixes the order and D-Bus types of these arguments: replaces must stay a uint and the
    // timeout an int, or the call no longer matches its signature.
    message << kAppName << replaces << QString() << arguments.value(QStringLiteral("title")).toString() << body
            << actions << hints << kServerDefaultTimeout;
    QCoro::Task<QDBusMessage> sending = call(message);
    const QDBusMessage reply = co_await std::move(sending);
    if (!guard || reply.arguments().isEmpty())
        co_return QVariant();
    const uint shownId = reply.arguments().constFirst().toUInt();
    // The service may answer a replacement with a new id. If replaces is 7 and the reply is 9,
    // entry 7 goes and 9 is stored, so one message never has two entries.
    if (replaces != 0 && replaces != shownId)
        shown_.remove(replaces);
    shown_.insert(shownId, Shown{jid, id});
    co_return QVariant();
}

QCoro::Task<QVariant> FreedesktopPushChannel::closeWhere(QString jid)
{
    // The ids are collected first because the loop below removes entries, and shown_ can also
    // change during each wait; either would invalidate an iterator.
    QList<uint> closing;
    for (auto it = shown_.cbegin(); it != shown_.cend(); ++it) {
        if (jid.isEmpty() || it->jid == jid)
            closing.append(it.key());
    }
    const sorvo::OwnerGuard guard(lifetime_);
    for (const uint notificationId : closing) {
        if (!guard)
            co_return QVariant();
        // Removed before the call, so the NotificationClosed signal that follows finds nothing
        // left to do.
        shown_.remove(notificationId);
        QDBusMessage message =
            QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
        message << notificationId;
        QCoro::Task<QDBusMessage> sending = call(message);
        co_await std::move(sending);
    }
    co_return QVariant();
}

void FreedesktopPushChannel::onActionInvoked(uint notificationId, const QString &actionKey)
{
    // The service's signals also reach this slot for other programs' notifications, so an unknown
    // id is ignored.
    const auto found = shown_.constFind(notificationId);
    if (found == shown_.cend() || actionKey != kDefaultAction || !handler_)
        return;
    // Copied because the handler may close this chat's notifications, which would invalidate the
    // iterator.
    const QString jid = found->jid;
    handler_(QStringLiteral("tapped"), QVariant(jid));
}

void FreedesktopPushChannel::onNotificationClosed(uint notificationId, uint)
{
    shown_.remove(notificationId);
}

} // namespace varnel
