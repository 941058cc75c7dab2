/*
 * Carries calls between the application and the notification host through one process-wide
 * BridgeState. Outgoing calls go through invokeHost(), mostly by way of invokeLoggingRefusal(),
 * which turns a PushChannelError into a log line. The first listen call installs handleHostCall()
 * on the channel; it hands taps, replies and read syncs to their listeners, or stores them until a
 * listener is set. Background jobs instead wait a limited time for their handler. Separate helpers
 * build the preview text, the push stanzas and the client version.
 */
#include "varnel/core/notify/push_bridge.h"

#include "varnel/service/connection/wire_namespaces.h"

#include "sorvo/async/completion.h"
#include "sorvo/log/log.h"
#include "sorvo/xml/xml_element.h"
#include "sorvo/xml/xml_writer.h"

#include <QCoreApplication>
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <exception>

namespace varnel {

namespace {

const QString kReady = QStringLiteral("ready");
const QString kShowLocal = QStringLiteral("showLocal");
const QString kClearChat = QStringLiteral("clearChat");
const QString kWipeAll = QStringLiteral("wipeAll");

// A read sync that came before its listener, with the badge already reduced to an int by
// badgeOf().
struct PendingReadSync {
    QString jid;
    int badge = 0;
};

// All the state of the bridge. Each pending list grows only while its listener is empty. The clock
// is not owned, so one passed to setClock() must stay alive as long as it is in use here.
struct BridgeState {
    std::shared_ptr<PushChannel> channel;
    sorvo::Clock *clock = &sorvo::Clock::system();
    bool handlerInstalled = false;
    VarnelPush::TapListener tapListener;
    VarnelPush::ReplyListener replyListener;
    VarnelPush::ReadSyncListener readSyncListener;
    std::function<void()> resumeHandler;
    VarnelPush::Job backgroundSyncHandler;
    VarnelPush::FlushJob flushOutboxHandler;
    QStringList pendingTaps;
    QList<QPair<QString, QString>> pendingReplies;
    QList<PendingReadSync> pendingReadSyncs;
    QString clientVersion;
};

BridgeState &bridge()
{
    // reset() assigns to this object and does not replace it, so references to it stay valid.
    static BridgeState state;
    return state;
}

QCoro::Task<QVariant> invokeHost(QString method, QVariant argument)
{
    // A copy: the channel may be replaced while the call is out.
    const std::shared_ptr<PushChannel> channel = bridge().channel;
    // Without a channel a call fails in the same way as a refusal by the host, so
    // invokeLoggingRefusal() logs it too.
    if (!channel)
        throw PushChannelError(QStringLiteral("unavailable"), QStringLiteral("no notification host"));
    QCoro::Task<QVariant> call = channel->invoke(std::move(method), std::move(argument));
    co_return co_await std::move(call);
}

// Logs a refusal of the host and keeps it from the caller; anything else goes on up.
QCoro::Task<> invokeLoggingRefusal(QString method, QVariant argument)
{
    // Built before the call, because method is moved from below and the catch block still needs
    // its name.
    const QString tag = QStringLiteral("[push] ") + method + QStringLiteral(" failed: ");
    try {
        QCoro::Task<QVariant> call = invokeHost(std::move(method), std::move(argument));
        co_await std::move(call);
    } catch (const PushChannelError &e) {
        sorvo::Log::warning(tag + e.code() + QLatin1Char(' ') + e.message());
    }
}

QCoro::Task<> sayReady()
{
    // ensureHandler() drops this task without awaiting it, so no exception could reach anyone and
    // all of them end here.
    try {
        QCoro::Task<QVariant> call = invokeHost(kReady, QVariant());
        co_await std::move(call);
    } catch (...) {
        // The host may not answer "ready" at all.
    }
}

void ensureHandler()
{
    BridgeState &state = bridge();
    if (state.handlerInstalled)
        return;
    // Set even when there is no channel yet; setChannel() reads it to install the handler on a
    // channel that comes later.
    state.handlerInstalled = true;
    if (state.channel)
        state.channel->setHandler(&VarnelPush::handleHostCall);
    // Sent after the handler is in place, so that calls the host makes in answer to "ready" are
    // received.
    sayReady();
}

QCoro::Task<> pause(std::chrono::milliseconds delay)
{
    // Nothing but the timeout completes this, so awaiting it is a plain sleep on the bridge's
    // clock.
    auto elapsed = std::make_shared<sorvo::Completion<bool>>();
    elapsed->expireAfter(*bridge().clock, delay, true);
    co_await *elapsed;
}

// The host may ask before an account is connected: look for the handler for a while.
template <typename Handler> QCoro::Task<Handler> waitForHandler(Handler BridgeState::*member)
{
    // The member is read afresh on each round, since it may be set during a pause. Waiting time is
    // counted in polls, not measured: if the poll were 100 ms and the wait 250 ms, it would look
    // at 0, 100, 200 and 300 ms and then give up with an empty handler.
    for (auto waited = std::chrono::milliseconds(0);; waited += VarnelPush::kHandlerPoll) {
        if (bridge().*member)
            co_return bridge().*member;
        if (waited >= VarnelPush::kHandlerWait)
            co_return Handler();
        QCoro::Task<> waiting = pause(VarnelPush::kHandlerPoll);
        co_await std::move(waiting);
    }
}

QCoro::Task<> runBackgroundSync()
{
    QCoro::Task<VarnelPush::Job> finding = waitForHandler(&BridgeState::backgroundSyncHandler);
    // A copy, so replacing the handler while the job runs does not destroy the function being run.
    const VarnelPush::Job job = co_await std::move(finding);
    if (!job)
        co_return;
    // A failing job ends in the log, and the host's call still finishes normally.
    try {
        QCoro::Task<> running = job();
        co_await std::move(running);
    } catch (const std::exception &e) {
        sorvo::Log::warning(QStringLiteral("[push] backgroundSync failed: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        sorvo::Log::warning(QStringLiteral("[push] backgroundSync failed"));
    }
}

QCoro::Task<> runFlushOutbox()
{
    QCoro::Task<VarnelPush::FlushJob> finding = waitForHandler(&BridgeState::flushOutboxHandler);
    const VarnelPush::FlushJob job = co_await std::move(finding);
    if (!job)
        co_return;
    try {
        // The time limit is only handed to the job; nothing here cuts the job short.
        QCoro::Task<> running = job(VarnelPush::kFlushTimeout);
        co_await std::move(running);
    } catch (const std::exception &e) {
        sorvo::Log::warning(QStringLiteral("[push] flushOutbox failed: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        sorvo::Log::warning(QStringLiteral("[push] flushOutbox failed"));
    }
}

// A number's integer part; anything that is not a number counts as 0.
int badgeOf(const QVariant &value)
{
    // The stored type decides, not whether the value could be converted: the string "5" counts as
    // 0.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        // Clamped before narrowing: 3000000000 becomes 2147483647 instead of wrapping to a
        // negative number.
        return int(std::clamp<qint64>(value.toLongLong(), INT_MIN, INT_MAX));
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        // NaN and the infinities have no integer part, and converting them to int would be
        // undefined. Finite values are cut towards zero: 7.9 gives 7 and -7.9 gives -7.
        if (!std::isfinite(number))
            return 0;
        return int(std::clamp<double>(std::trunc(number), INT_MIN, INT_MAX));
    }
    default:
        return 0;
    }
}

sorvo::XmlElement textElement(const QString &name, const QString &text)
{
    sorvo::XmlElement element(name);
    element.appendText(text);
    return element;
}

} // namespace

// The base class is initialised before the members, so both strings are still whole when the
// combined text is built and are moved only afterwards.
PushChannelError::PushChannelError(QString code, QString message)
    : std::runtime_error((code + QLatin1Char(' ') + message).toStdString()), code_(std::move(code)),
      message_(std::move(message))
{
}

PushChannelMissing::PushChannelMissing(const QString &method)
    : std::runtime_error(("no handler for " + method).toStdString())
{
}

void VarnelPush::setChannel(std::shared_ptr<PushChannel> channel)
{
    BridgeState &state = bridge();
    state.channel = std::move(channel);
    // Covers a channel set after the first listen call; for one set earlier, ensureHandler() does
    // this. A null channel is allowed and makes later calls fail as unavailable.
    if (state.channel && state.handlerInstalled)
        state.channel->setHandler(&VarnelPush::handleHostCall);
}

void VarnelPush::setClock(sorvo::Clock &clock)
{
    bridge().clock = &clock;
}

void VarnelPush::reset()
{
    // Drops the channel, the listeners, the stored events and the client version together and
    // returns to the system clock. The handler flag is cleared too, so the next listen call
    // installs the handler again.
    bridge() = BridgeState();
}

void VarnelPush::listenTaps(TapListener listener)
{
    BridgeState &state = bridge();
    // Stored before ensureHandler(), so a tap that arrives during that call goes straight to the
    // listener.
    state.tapListener = std::move(listener);
    ensureHandler();
    // The list is emptied before the loop, so a listener that registers again from inside its
    // callback does not receive the same taps twice.
    const QStringList pending = std::exchange(state.pendingTaps, {});
    for (const QString &jid : pending) {
        // Tested on each turn, because the listener may be empty from the start or be cleared by
        // the call before.
        if (state.tapListener)
            state.tapListener(jid);
    }
}

void VarnelPush::listenReplies(ReplyListener listener)
{
    BridgeState &state = bridge();
    state.replyListener = std::move(listener);
    ensureHandler();
    // These were trimmed and checked for emptiness when they arrived, so they go out as stored,
    // oldest first.
    const auto pending = std::exchange(state.pendingReplies, {});
    for (const auto &[jid, text] : pending) {
        if (state.replyListener)
            state.replyListener(jid, text);
    }
}

void VarnelPush::listenReadSync(ReadSyncListener listener)
{
    BridgeState &state = bridge();
    state.readSyncListener = std::move(listener);
    ensureHandler();
    // Delivered in order of arrival, so the last badge the listener sees is the newest.
    const QList<PendingReadSync> pending = std::exchange(state.pendingReadSyncs, {});
    for (const PendingReadSync &read : pending) {
        if (state.readSyncListener)
            state.readSyncListener(read.jid, read.badge);
    }
}

void VarnelPush::setResumeHandler(std::function<void()> handler)
{
    bridge().resumeHandler = std::move(handler);
}

void VarnelPush::setBackgroundSyncHandler(Job handler)
{
    // A host call already polling in waitForHandler() finds this at its next look.
    bridge().backgroundSyncHandler = std::move(handler);
}

void VarnelPush::setFlushOutboxHandler(FlushJob handler)
{
    bridge().flushOutboxHandler = std::move(handler);
}

QCoro::Task<> VarnelPush::showLocal(QString body, QString jid, QString id, QString title)
{
    // The host reads these values by name, so the keys must match those in
    // FreedesktopPushChannel::notify().
    QVariantMap arguments;
    arguments.insert(QStringLiteral("title"), title);
    arguments.insert(QStringLiteral("body"), body);
    arguments.insert(QStringLiteral("jid"), jid);
    arguments.insert(QStringLiteral("id"), id);
    QCoro::Task<> call = invokeLoggingRefusal(kShowLocal, QVariant(arguments));
    co_await std::move(call);
}

QCoro::Task<> VarnelPush::clearChat(QString jid)
{
    QCoro::Task<> call = invokeLoggingRefusal(kClearChat, QVariant(jid));
    co_await std::move(call);
}

QCoro::Task<> VarnelPush::wipeNativeState()
{
    // invokeLoggingRefusal() absorbs only PushChannelError, so a missing method still arrives here
    // as an exception.
    try {
        QCoro::Task<> call = invokeLoggingRefusal(kWipeAll, QVariant());
        co_await std::move(call);
    } catch (const PushChannelMissing &) {
        // A host without notifications of its own has nothing to wipe.
    }
}

QCoro::Task<> VarnelPush::handleHostCall(QString method, QVariant argument)
{
    // A method name that matches no branch is ignored. Taps, replies and read syncs without a JID
    // are dropped, since there is no chat to apply them to.
    BridgeState &state = bridge();
    if (method == QLatin1String("tapped")) {
        const QString jid = argument.toString();
        if (jid.isEmpty())
            co_return;
        if (state.tapListener)
            state.tapListener(jid);
        else
            state.pendingTaps.append(jid);
    } else if (method == QLatin1String("replied")) {
        const QVariantMap map = argument.toMap();
        const QString jid = map.value(QStringLiteral("jid")).toString();
        // Trimmed before the test, so a reply of nothing but spaces is dropped.
        const QString text = map.value(QStringLiteral("text")).toString().trimmed();
        if (jid.isEmpty() || text.isEmpty())
            co_return;
        if (state.replyListener)
            state.replyListener(jid, text);
        else
            state.pendingReplies.append(qMakePair(jid, text));
    } else if (method == QLatin1String("systemResume")) {
        // Unlike a tap, a resume that finds no handler is not kept for later.
        if (state.resumeHandler)
            state.resumeHandler();
    } else if (method == QLatin1String("backgroundSync")) {
        // Awaited, so the host's call ends only when the job has finished or no handler turned up
        // in time.
        QCoro::Task<> running = runBackgroundSync();
        co_await std::move(running);
    } else if (method == QLatin1String("flushOutbox")) {
        QCoro::Task<> running = runFlushOutbox();
        co_await std::move(running);
    } else if (method == QLatin1String("readSync")) {
        const QVariantMap map = argument.toMap();
        const QString jid = map.value(QStringLiteral("jid")).toString();
        if (jid.isEmpty())
            co_return;
        // A missing badge gives an invalid QVariant, which counts as 0.
        const int badge = badgeOf(map.value(QStringLiteral("badge")));
        if (state.readSyncListener)
            state.readSyncListener(jid, badge);
        else
            state.pendingReadSyncs.append(PendingReadSync{jid, badge});
    }
}

QString VarnelPush::previewBody(const QString &body, const QString &mime)
{
    // The media type goes before the text: "image/png" with the body "Hi" gives "Photo". Lower
    // case makes the prefix tests ignore the sender's spelling.
    const QString type = mime.toLower();
    if (type.startsWith(QLatin1String("audio/")))
        return QStringLiteral("Voice message");
    if (type.startsWith(QLatin1String("image/")))
        return QStringLiteral("Photo");
    if (type.startsWith(QLatin1String("video/")))
        return QStringLiteral("Video");
    if (!type.isEmpty())
        return QStringLiteral("File");
    const QString text = body.trimmed();
    if (text.isEmpty())
        return QStringLiteral("New message");
    // Without a media type, these exact bodies stand for an attachment; the comparison is
    // case-sensitive and made after trimming.
    if (text == QLatin1String("[voice message]"))
        return QStringLiteral("Voice message");
    if (text == QLatin1String("[photo]"))
        return QStringLiteral("Photo");
    if (text.startsWith(QLatin1String("[file]"))) {
        // 6 is the length of "[file]": "[file] notes.pdf" gives "notes.pdf", and the marker alone
        // gives "File".
        const QString name = text.mid(6).trimmed();
        return name.isEmpty() ? QStringLiteral("File") : name;
    }
    return text;
}

QString VarnelPush::syncReadIq(int badge, const QString &jid, const QString &id)
{
    sorvo::XmlElement iq(QStringLiteral("iq"),
                         {{QStringLiteral("type"), QStringLiteral("set")}, {QStringLiteral("id"), id}});
    // appendElement() returns the element inside the tree, so what is set on sync and read
    // afterwards is written out with iq.
    sorvo::XmlElement &sync = iq.appendElement(sorvo::XmlElement(QStringLiteral("sync"), wire::kPush));
    sorvo::XmlElement &read = sync.appendElement(sorvo::XmlElement(QStringLiteral("read")));
    read.setAttribute(QStringLiteral("jid"), jid);
    // Kept from 0 to kMaxSyncBadge: a badge of -3 is sent as "0".
    read.setAttribute(QStringLiteral("badge"), QString::number(std::clamp(badge, 0, kMaxSyncBadge)));
    return sorvo::XmlWriter::write(iq);
}

QString VarnelPush::registerIq(const QString &id, bool sandbox, const QString &token, const QString &clientVersion)
{
    sorvo::XmlElement iq(QStringLiteral("iq"),
                         {{QStringLiteral("type"), QStringLiteral("set")}, {QStringLiteral("id"), id}});
    sorvo::XmlElement &registration = iq.appendElement(sorvo::XmlElement(QStringLiteral("register"), wire::kPush));
    registration.appendElement(textElement(QStringLiteral("token"), token));
    registration.appendElement(textElement(QStringLiteral("platform"), QStringLiteral("unknown")));
    registration.appendElement(
        textElement(QStringLiteral("sandbox"), sandbox ? QStringLiteral("true") : QStringLiteral("false")));
    // A blank version leaves the element out instead of sending an empty one.
    const QString version = clientVersion.trimmed();
    if (!version.isEmpty())
        registration.appendElement(textElement(QStringLiteral("version"), version));
    return sorvo::XmlWriter::write(iq);
}

void VarnelPush::loadClientVersion()
{
    BridgeState &state = bridge();
    // Only a version that was found is kept for good; after an empty result the next call looks
    // again.
    if (!state.clientVersion.isEmpty())
        return;
    QString version = QCoreApplication::applicationVersion().trimmed();
    const QCoreApplication *app = QCoreApplication::instance();
    // The build number comes from a property of the application object. Version "1.4.0" with build
    // "27" gives "1.4.0+27"; a build without a version is not used.
    const QString build = app ? app->property("buildNumber").toString().trimmed() : QString();
    if (!version.isEmpty() && !build.isEmpty())
        version += QLatin1Char('+') + build;
    state.clientVersion = version;
}

QString VarnelPush::clientVersion()
{
    // Empty until loadClientVersion() has found a version, and again after reset().
    return bridge().clientVersion;
}

} // namespace varnel
