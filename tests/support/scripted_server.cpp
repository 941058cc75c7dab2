/*
 * Plays the server to a client whose transport runs on a fake library and a manual clock. Incoming
 * frames and state codes are queued on the native instance, and pump() then moves time so the
 * client polls them. Written frames stay on that instance, and takeSent() reads them from a
 * remembered position.
 */
#include "support/scripted_server.h"

#include "support/wait.h"

#include "sorvo/client/sorvo.h"
#include "sorvo/native/transport_ffi.h"

#include <QCoreApplication>

namespace varnel::test {

std::unique_ptr<sorvo::Sorvo> ScriptedServer::makeClient(const QString &jid, const QString &password, quint16 port,
                                                         bool secure, std::shared_ptr<sorvo::Log> log)
{
    sorvo::ConnectionConfiguration connection;
    connection.host = QStringLiteral("localhost");
    connection.port = port;
    connection.secure = secure;
    sorvo::Transport::Options options;
    options.library = &library;
    options.clock = &clock;
    return std::make_unique<sorvo::Sorvo>(connection, QString(), jid, std::move(log), password, options);
}

void ScriptedServer::pump(int ms)
{
    QCoreApplication::sendPostedEvents();
    clock.advance(ms);
    // What the timers posted runs; what that armed at no delay fires; until neither is left.
    do {
        // Settling can arm zero-delay timers and firing those can post more work, so the two
        // alternate until advance(0) fires nothing.
        settle([this] { return idle(); });
    } while (clock.advance(0) > 0);
}

void ScriptedServer::receive(const QString &frame)
{
    if (!native())
        return;
    native()->events.push_back(FakeEvent::stanza(frame.toUtf8()));
    // Moves time by exactly the idle poll delay, so that the tick which picks up the event comes
    // due.
    pump(int(sorvo::SorvoTransportNative::kIdleDelay.count()));
}

void ScriptedServer::receiveState(int code)
{
    if (!native())
        return;
    native()->events.push_back(FakeEvent::state(code));
    pump(int(sorvo::SorvoTransportNative::kIdleDelay.count()));
}

QStringList ScriptedServer::takeSent()
{
    QStringList out;
    if (!native())
        return out;
    // A reconnect brings a new instance with its own list, so the old count must not carry over.
    if (native() != takenFrom_) {
        takenFrom_ = native();
        taken_ = 0;
    }
    // With three frames written and two already taken, this returns the third and the count
    // becomes 3.
    for (const QByteArray &frame : native()->sent.mid(taken_))
        out.append(QString::fromUtf8(frame));
    taken_ = int(native()->sent.size());
    return out;
}

} // namespace varnel::test
